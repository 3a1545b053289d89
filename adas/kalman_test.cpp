/*
 * kalman_test.cpp - the single-precision Kalman library against an
 * independent double-precision filter written here, plus its checks.
 */
#include "kalman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

/* ---- double-precision reference ------------------------------------------------- */

struct Dm {
    // Elements are stored row-major at i * c + j, the same layout as Matrix, which is what lets
    // from() copy element by element without working out rows and columns.
    int r = 0, c = 0;
    std::vector<double> v;
    Dm() = default;
    // Elements start at zero, and operator* depends on it because it accumulates its sums straight
    // into a fresh matrix.
    Dm(int rows, int cols) : r(rows), c(cols), v(static_cast<size_t>(rows * cols), 0.0) {}
    // Indices are not range-checked: in a 2 x 3 matrix, (0, 3) stays inside the vector but lands
    // on element (1, 0).
    double &operator()(int i, int j) { return v[static_cast<size_t>(i * c + j)]; }
    double operator()(int i, int j) const { return v[static_cast<size_t>(i * c + j)]; }
    static Dm eye(int n)
    {
        Dm m(n, n);
        for (int i = 0; i < n; ++i)
            m(i, i) = 1.0;
        return m;
    }
};

// Precondition: a.c equals b.r. The inner sum runs over a.c without comparing the two, and the
// result is a.r x b.c.
Dm operator*(const Dm &a, const Dm &b)
{
    Dm o(a.r, b.c);
    for (int i = 0; i < a.r; ++i)
        for (int j = 0; j < b.c; ++j)
            for (int k = 0; k < a.c; ++k)
                o(i, j) += a(i, k) * b(k, j);
    return o;
}
// The left operand is taken by value, so the copy serves as the result and the caller's matrix
// keeps its contents. Both operands must have the same shape; the loop length comes from a alone.
Dm operator+(Dm a, const Dm &b)
{
    for (size_t i = 0; i < a.v.size(); ++i)
        a.v[i] += b.v[i];
    return a;
}
Dm operator-(Dm a, const Dm &b)
{
    for (size_t i = 0; i < a.v.size(); ++i)
        a.v[i] -= b.v[i];
    return a;
}
// The result is built in a new matrix of swapped shape, so non-square input such as the 6 x 4 H
// works too.
Dm tr(const Dm &a)
{
    Dm o(a.c, a.r);
    for (int i = 0; i < a.r; ++i)
        for (int j = 0; j < a.c; ++j)
            o(j, i) = a(i, j);
    return o;
}
/* Gauss-Jordan with full row pivoting, in double. */
Dm inv(Dm a)
{
    int n = a.r;
    // b receives every row operation applied to a. Once a has been reduced to the identity, b
    // holds the inverse.
    Dm b = Dm::eye(n);
    for (int k = 0; k < n; ++k) {
        // Picks the row at or below k with the largest magnitude in column k. For the pivot matrix
        // of InverseEdges, column 0 is 0, 0, 4, so p becomes 2 and rows 0 and 2 change places.
        // When p stays k, the swaps below change nothing.
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a(i, k)) > std::fabs(a(p, k)))
                p = i;
        for (int j = 0; j < n; ++j) {
            std::swap(a(k, j), a(p, j));
            std::swap(b(k, j), b(p, j));
        }
        // Saved before the loop because a(k, k) is itself overwritten with 1 at j == k; dividing
        // by the element directly would leave the later columns unscaled. The input must be
        // invertible, since d is used as a divisor without a test.
        double d = a(k, k);
        for (int j = 0; j < n; ++j) {
            a(k, j) /= d;
            b(k, j) /= d;
        }
        for (int i = 0; i < n; ++i)
            if (i != k) {
                // Copied for the same reason as d: a(i, k) becomes 0 at j == k, and the columns
                // after it still need the old factor.
                double f = a(i, k);
                for (int j = 0; j < n; ++j) {
                    a(i, j) -= f * a(k, j);
                    b(i, j) -= f * b(k, j);
                }
            }
    }
    return b;
}

// Widening float to double is exact, so a reference started from these values begins with the same
// numbers as the library.
Dm from(const Matrix &m)
{
    Dm o(m.rows, m.cols);
    for (int i = 0; i < m.rows * m.cols; ++i)
        o.v[static_cast<size_t>(i)] = m.data[i];
    return o;
}

// A shape mismatch returns before any element is read, but ASSERT leaves just this helper: the
// calling test carries on with its next statement.
void expect_close(const Matrix &got, const Dm &want, double tol, const char *what, int step)
{
    ASSERT_EQ(got.rows, want.r) << what;
    ASSERT_EQ(got.cols, want.c) << what;
    for (int i = 0; i < want.r * want.c; ++i) {
        double w = want.v[static_cast<size_t>(i)];
        // The margin is absolute near zero and relative for large values. With tol 1e-3, an
        // expected 0 may be off by 0.001 and an expected 20 by 0.021.
        EXPECT_NEAR(got.data[i], w, tol * (1.0 + std::fabs(w)))
            << what << " element " << i << " step " << step;
    }
}

/* ---- a filter over owned storage ----------------------------------------------- */

struct Storage {
    // These vectors own the numbers and the descriptors below point into them. Tests may overwrite
    // elements or assign a list of the same length, but growing a vector after construction could
    // move its storage and leave the descriptor dangling.
    std::vector<float> F, H, x, P, B, Q, R, G, M, K;
    Matrix mF{}, mH{}, mx{}, mP{}, mB{}, mQ{}, mR{}, mG{}, mM{}, mxPred{}, mPPred{}, mK{};
    std::vector<unsigned char> buffer;
    // Holds pointers to the descriptors of this same object, so a copied Storage would still refer
    // to the matrices of the one it was copied from.
    KalmanFilter kf{};

    // n is the state size, m the measurement rows, q and r the sizes of Q and R, and b the control
    // columns. All matrix elements start at zero, so a test fills in just what it needs.
    Storage(int n, int m, int q, int r, int b)
        : F(static_cast<size_t>(n * n)), H(static_cast<size_t>(m * n)), x(static_cast<size_t>(n)),
          P(static_cast<size_t>(n * n)), B(static_cast<size_t>(n * (b > 0 ? b : 1))),
          Q(static_cast<size_t>(q * q)), R(static_cast<size_t>(r * r)),
          G(static_cast<size_t>(n * q)), M(static_cast<size_t>(m * r)),
          K(static_cast<size_t>(n * m))
    {
        auto u16 = [](int v) { return static_cast<uint16_t>(v); };
        mF = {F.data(), u16(n), u16(n)};
        mH = {H.data(), u16(m), u16(n)};
        mx = {x.data(), u16(n), 7}; /* KalmanCreate sets the column count */
        mP = {P.data(), u16(n), u16(n)};
        mB = {B.data(), u16(n), u16(b)};
        mQ = {Q.data(), u16(q), u16(q)};
        mR = {R.data(), u16(r), u16(r)};
        mG = {G.data(), u16(n), u16(q)};
        mM = {M.data(), u16(m), u16(r)};
        mK = {K.data(), u16(n), u16(m)};
        kf.F = &mF;
        kf.H = &mH;
        kf.x = &mx;
        kf.P = &mP;
        // With b == 0 the filter has no control input. B still gets one column of storage, but the
        // filter sees a null pointer and KalmanPredict is then called with a null control.
        kf.B = b > 0 ? &mB : nullptr;
        kf.Q = &mQ;
        kf.R = &mR;
        kf.G = &mG;
        kf.M = &mM;
        kf.xPred = &mxPred;
        kf.PPred = &mPPred;
        kf.K = &mK;
        buffer.resize(static_cast<size_t>(KalmanBufferBytes(u16(n), u16(m), u16(q), u16(r))));
    }
    // The size is narrowed to the uint16_t that KalmanCreate takes, so a buffer must stay below
    // 65536 bytes; the largest one whose size is checked here is 800.
    int create() { return KalmanCreate(&kf, buffer.data(), static_cast<uint16_t>(buffer.size())); }
};

/* ---- matrices ------------------------------------------------------------------ */

TEST(KalmanMatrix, MismatchedDimensionsWriteNothing)
{
    float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 1, 1, 1, 1, 1};
    float out[9];
    // No valid product or sum of these inputs is negative, so an element that no longer reads -7
    // shows that a refused call wrote to out.
    for (float &o : out)
        o = -7.0f;
    // The plain product needs aCols == bRows, here 3 against 2. The transposed form needs aCols ==
    // bCols, so it is given a 3 x 2 matrix to fail on.
    EXPECT_EQ(MatrixMultiplication(a, b, 2, 3, 2, 3, out), -1);
    EXPECT_EQ(MatrixMultTranspose(a, b, 2, 3, 3, 2, out), -1);
    EXPECT_EQ(MatrixAddition(a, b, 2, 3, 3, 2, out), -1);
    EXPECT_EQ(MatrixSubtraction(a, b, 2, 3, 2, 2, out), -1);
    for (float o : out)
        EXPECT_EQ(o, -7.0f);
    // b is all ones, so each result element is a row sum of a: 1 + 2 + 3 = 6 and 4 + 5 + 6 = 15,
    // giving 6, 6, 15, 15.
    EXPECT_EQ(MatrixMultiplication(a, b, 2, 3, 3, 2, out), 1);
    EXPECT_FLOAT_EQ(out[0], 6.0f);
    EXPECT_FLOAT_EQ(out[3], 15.0f);
    EXPECT_EQ(MatrixMultTranspose(a, b, 2, 3, 2, 3, out), 1);
    EXPECT_FLOAT_EQ(out[1], 6.0f);
    EXPECT_FLOAT_EQ(out[2], 15.0f);
}

TEST(KalmanMatrix, InverseEdges)
{
    float one[1] = {2.0f}, outOne[1];
    EXPECT_EQ(MatrixInverse(outOne, one, 1), 0);
    EXPECT_FLOAT_EQ(outOne[0], 0.5f);

    // Column 0 has no usable pivot in any row, so the failure shows at the first elimination step.
    float zeroColumn[9] = {0, 1, 2, 0, 3, 4, 0, 5, 7}, out[9];
    EXPECT_EQ(MatrixInverse(out, zeroColumn, 3), -1);

    // The second row is twice the first. The first pivot is fine and the zero appears in the last
    // one: 4 - 2 * 2 = 0.
    float singularLast[4] = {1, 2, 2, 4};
    EXPECT_EQ(MatrixInverse(out, singularLast, 2), -1);

    /* Column 0 is non-zero only in the last row: the rows must be pivoted. */
    float pivot[9] = {0, 1, 2, 0, 3, 1, 4, 0, 1}, pinv[9];
    ASSERT_EQ(MatrixInverse(pinv, pivot, 3), 0);
    Dm want = inv(from(Matrix{pivot, 3, 3}));
    expect_close(Matrix{pinv, 3, 3}, want, 1e-5, "pivoted inverse", 0);
    // Must follow the inversion of the same matrix, because it compares against the factorisation
    // kept from the last MatrixInverse. It returns nothing, so no value is asserted here.
    CheckLU(pivot, 3);

    // Size 9 is outside 1..8, and out has room for nine floats rather than 81, so the call has to
    // refuse before writing.
    float big[81] = {};
    EXPECT_EQ(MatrixInverse(out, big, 9), -1);
}

TEST(KalmanMatrix, InverseAgainstDoubleOnRandomMatrices)
{
    // The fixed seed gives the same matrices on every run, so a reported repetition can be
    // reproduced.
    std::mt19937 rng(18);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int n = 1; n <= 8; ++n)
        for (int rep = 0; rep < 20; ++rep) {
            std::vector<float> a(static_cast<size_t>(n * n)), out(a.size());
            for (float &v : a)
                v = d(rng);
            // The draws lie between -3 and 3, so the shifted diagonal lies between 1 and 7 and
            // stays away from zero.
            for (int i = 0; i < n; ++i)
                a[static_cast<size_t>(i * n + i)] += 4.0f; /* keep it well conditioned */
            ASSERT_EQ(MatrixInverse(out.data(), a.data(), static_cast<uint16_t>(n)), 0);
            Matrix got{out.data(), static_cast<uint16_t>(n), static_cast<uint16_t>(n)};
            expect_close(got, inv(from(Matrix{a.data(), got.rows, got.cols})), 1e-4, "inverse", rep);
        }
}

/* ---- creation ------------------------------------------------------------------ */

TEST(KalmanCreate, DimensionChecksAndBufferSize)
{
    {
        Storage s(4, 6, 4, 6, 0);
        EXPECT_EQ(s.buffer.size(), 800u); /* the lane tracker's size */
        // One byte short must be refused. The following create() on the same filter must still
        // succeed, so the refusal may not leave it unusable.
        EXPECT_EQ(KalmanCreate(&s.kf, s.buffer.data(), 799), -1);
        EXPECT_EQ(s.create(), 1);
        EXPECT_EQ(s.kf.created, 1u);
        EXPECT_EQ(s.mx.cols, 1);
        EXPECT_EQ(s.mxPred.rows, 4);
        EXPECT_EQ(s.mxPred.cols, 1);
        EXPECT_EQ(s.mPPred.rows, 4);
        EXPECT_EQ(s.mPPred.cols, 4);
        EXPECT_EQ(static_cast<void *>(s.mxPred.data), static_cast<void *>(s.buffer.data()));
        // The four floats of xPred come first and the sixteen of PPred follow directly: 80 of the
        // 800 bytes, which leaves 720 for the work area.
        EXPECT_EQ(s.mPPred.data, s.mxPred.data + 4);
    }
    // Each case breaks one rule. spoil runs between construction and create(), and is null where
    // the sizes passed to Storage are already wrong.
    struct Case {
        const char *why;
        int n, m, q, r, b;
        void (*spoil)(Storage &);
    } cases[] = {
        {"nine measurement rows", 4, 9, 4, 9, 0, nullptr},
        {"F not square", 4, 6, 4, 6, 0, [](Storage &s) { s.mF.cols = 3; }},
        {"P of the wrong size", 4, 6, 4, 6, 0, [](Storage &s) { s.mP.rows = 5; }},
        {"linear Q not n x n", 4, 6, 3, 6, 0, nullptr},
        {"linear R not m x m", 4, 6, 4, 5, 0, nullptr},
        {"H without n columns", 4, 6, 4, 6, 0, [](Storage &s) { s.mH.cols = 3; }},
        {"K not n x m", 4, 6, 4, 6, 0, [](Storage &s) { s.mK.cols = 5; }},
        {"B without n rows", 4, 6, 4, 6, 2, [](Storage &s) { s.mB.rows = 3; }},
        {"extended: Jacobian without its function", 2, 1, 2, 1, 0,
         [](Storage &s) {
             s.kf.bExtended = 1;
             s.kf.stateJacobian = [](const float *, uint16_t, const float *, uint16_t, float *) {};
         }},
        {"extended: noise input Jacobian needs the state function", 2, 1, 2, 1, 0,
         [](Storage &s) {
             s.kf.bExtended = 1;
             s.kf.processNoiseJacobian = [](const float *, uint16_t, const float *, uint16_t,
                                            uint16_t, float *) {};
         }},
        {"extended: G of the wrong size", 2, 1, 2, 1, 0,
         [](Storage &s) {
             s.kf.bExtended = 1;
             s.kf.stateJacobian = [](const float *, uint16_t, const float *, uint16_t, float *) {};
             // Both state hooks are supplied so that the pairing rules of the two cases above are
             // met and the refusal can come from G alone.
             s.kf.stateFunction = [](const float *, uint16_t, const float *, uint16_t, float *) {};
             s.kf.processNoiseJacobian = [](const float *, uint16_t, const float *, uint16_t,
                                            uint16_t, float *) {};
             // G has to be n x Q.rows, here 2 x 2, so a single column is a mismatch.
             s.mG.cols = 1;
         }},
    };
    for (const Case &c : cases) {
        // A fresh Storage for each case keeps one case's damage from reaching the next.
        Storage s(c.n, c.m, c.q, c.r, c.b);
        if (c.spoil != nullptr)
            c.spoil(s);
        EXPECT_EQ(s.create(), -1) << c.why;
    }
    /* An extended filter may have Q and R of any square size. */
    Storage e(2, 1, 3, 2, 0);
    // Q is 3 x 3 beside n = 2 and R is 2 x 2 beside m = 1, sizes that the linear cases above must
    // refuse.
    e.kf.bExtended = 1;
    e.kf.bNoProcessNoiseInput = 1;
    e.kf.bNoMeasureNoiseInput = 1;
    EXPECT_EQ(e.create(), 1);
}

/* ---- predict and correct ------------------------------------------------------- */

TEST(KalmanFilterSteps, IdentityTransitionPredictsPPlusQ)
{
    Storage s(3, 2, 3, 2, 0);
    // F itself is left all zero. If the step multiplied by F in spite of the flag, the prediction
    // would come out as zeros and the comparison would fail.
    s.kf.bFIdentity = 1;
    for (int i = 0; i < 3; ++i) {
        s.x[static_cast<size_t>(i)] = 1.5f * (i + 1);
        s.Q[static_cast<size_t>(i * 3 + i)] = 0.25f;
        // Deliberately not symmetric: P(0, 1) is 3 and P(1, 0) is 2, so a transposed result would
        // be noticed.
        for (int j = 0; j < 3; ++j)
            s.P[static_cast<size_t>(i * 3 + j)] = 1.0f + i + 2 * j;
    }
    ASSERT_EQ(s.create(), 1);
    ASSERT_EQ(KalmanPredict(&s.kf, nullptr), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.mxPred.data[i], s.x[static_cast<size_t>(i)]);
        for (int j = 0; j < 3; ++j)
            EXPECT_FLOAT_EQ(s.mPPred.data[i * 3 + j],
                            s.P[static_cast<size_t>(i * 3 + j)] + s.Q[static_cast<size_t>(i * 3 + j)]);
    }
}

TEST(KalmanFilterSteps, SingularInnovationLeavesStateAlone)
{
    Storage s(2, 2, 2, 2, 0);
    s.kf.bFIdentity = 1;
    s.kf.bHIdentity = 1;
    s.x = {3.0f, 4.0f};
    /* P + Q + R is all zero: S cannot be inverted. */
    ASSERT_EQ(s.create(), 1);
    // Prediction has to succeed first, because the correction forms S from PPred. With P, Q and R
    // all zero, S is the zero matrix.
    ASSERT_EQ(KalmanPredict(&s.kf, nullptr), 1);
    float zd[2] = {1.0f, 1.0f};
    Matrix z{zd, 2, 1};
    EXPECT_EQ(KalmanCorrect(&s.kf, &z), -1);
    EXPECT_EQ(s.x[0], 3.0f);
    EXPECT_EQ(s.x[1], 4.0f);
    for (float p : s.P)
        EXPECT_EQ(p, 0.0f);
}

/* A linear filter with a full transition, a control input and a general H,
 * stepped against the same filter in double precision. */
TEST(KalmanFilterSteps, LinearFilterFollowsDoublePrecisionReference)
{
    const int n = 4, m = 6, b = 2;
    Storage s(n, m, n, m, b);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    Dm F = Dm::eye(n), H(m, n), B(n, b), Q(n, n), R(m, m), x(n, 1), P = Dm::eye(n);
    // States 0 and 2 each gain a tenth of the state after them per step; states 1 and 3 carry over
    // unchanged.
    F(0, 1) = 0.1;
    F(2, 3) = 0.1;
    // Row i holds powers of 0.3 + 0.2 * i with alternating sign. Row 0 is 1, -0.3, 0.09, -0.027.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            H(i, j) = std::pow(0.3 + 0.2 * i, j) * (j % 2 ? -1.0 : 1.0);
    B(1, 0) = 0.5;
    B(3, 1) = 0.25;
    double qd[] = {0.002, 0.02, 0.02, 0.01}, rd[] = {0.4, 0.1, 0.1, 0.1, 0.05, 0.05};
    for (int i = 0; i < n; ++i)
        Q(i, i) = qd[i];
    for (int i = 0; i < m; ++i)
        R(i, i) = rd[i];
    // Writes into the existing elements rather than replacing the vector, so the descriptors stay
    // valid. Narrowing 0.1 to float is inexact, which is part of what the tolerances absorb.
    auto load = [](std::vector<float> &dst, const Dm &src) {
        for (size_t i = 0; i < src.v.size(); ++i)
            dst[i] = static_cast<float>(src.v[i]);
    };
    load(s.F, F);
    load(s.H, H);
    load(s.B, B);
    load(s.Q, Q);
    load(s.R, R);
    load(s.P, P);
    load(s.x, x);
    s.kf.bHIdentity = 0;
    s.kf.bFIdentity = 0;
    ASSERT_EQ(s.create(), 1);

    Dm truth(n, 1);
    truth(0, 0) = 0.8;
    truth(1, 0) = -0.3;
    truth(2, 0) = 0.05;
    for (int step = 0; step < 60; ++step) {
        float ud[2] = {static_cast<float>(std::sin(step * 0.1)), 0.5f};
        // The column count is wrong on purpose: KalmanPredict must set it to 1, as checked after
        // the call.
        Matrix u{ud, 2, 3};
        Dm U(b, 1);
        U(0, 0) = ud[0];
        U(1, 0) = ud[1];
        // The true state advances before it is measured, so each measurement belongs to the same
        // instant that the filter predicts.
        truth = F * truth + B * U;
        Dm zt = H * truth;
        float zd[6];
        Dm Z(m, 1);
        for (int i = 0; i < m; ++i) {
            zd[i] = static_cast<float>(zt(i, 0)) + noise(rng);
            // The reference takes the already rounded float, so both filters see identical input
            // and differ just in their arithmetic.
            Z(i, 0) = zd[i];
        }

        ASSERT_EQ(KalmanPredict(&s.kf, &u), 1);
        EXPECT_EQ(u.cols, 1);
        Dm xp = F * x + B * U;
        Dm pp = F * P * tr(F) + Q;
        expect_close(s.mxPred, xp, 2e-3, "xPred", step);
        expect_close(s.mPPred, pp, 2e-3, "PPred", step);

        Matrix z{zd, 6, 9};
        ASSERT_EQ(KalmanCorrect(&s.kf, &z), 1);
        Dm S = H * pp * tr(H) + R;
        Dm K = pp * tr(H) * inv(S);
        // The reference continues from its own double results and not from the library's, so float
        // errors carried through all 60 steps must stay within the tolerance.
        x = xp + K * (Z - H * xp);
        P = pp - K * H * pp;
        expect_close(s.mK, K, 2e-3, "K", step);
        expect_close(s.mx, x, 2e-3, "x", step);
        expect_close(s.mP, P, 2e-3, "P", step);
    }
}

/* An extended range filter: state (distance, speed), measurement the row
 * 100 / distance, process noise through G, measurement noise through M. */
TEST(KalmanFilterSteps, ExtendedFilterFollowsDoublePrecisionReference)
{
    // One noise input for two states: Q is 1 x 1 and reaches the covariance through the 2 x 1 G.
    const int n = 2, m = 1, q = 1, r = 1;
    Storage s(n, m, q, r, 0);
    s.kf.bExtended = 1;
    // The hooks are plain function pointers, so the lambdas cannot capture anything. F is written
    // row by row, all four elements.
    s.kf.stateJacobian = [](const float *, uint16_t, const float *, uint16_t, float *F) {
        F[0] = 1.0f;
        F[1] = 0.1f;
        F[2] = 0.0f;
        F[3] = 1.0f;
    };
    s.kf.stateFunction = [](const float *x, uint16_t, const float *, uint16_t, float *xp) {
        xp[0] = x[0] + 0.1f * x[1];
        xp[1] = x[1];
    };
    // For a step of 0.1, a constant acceleration changes distance by 0.1 * 0.1 / 2 = 0.005 and
    // speed by 0.1.
    s.kf.processNoiseJacobian = [](const float *, uint16_t, const float *, uint16_t, uint16_t,
                                   float *G) {
        G[0] = 0.005f;
        G[1] = 0.1f;
    };
    s.kf.measureFunction = [](const float *xp, uint16_t, uint16_t, float *z) {
        z[0] = 100.0f / xp[0];
    };
    // The derivative of 100 / distance is -100 / distance squared: -0.25 at 20. Speed does not
    // enter the measurement, hence the zero.
    s.kf.measureJacobian = [](const float *xp, uint16_t, uint16_t, float *H) {
        H[0] = -100.0f / (xp[0] * xp[0]);
        H[1] = 0.0f;
    };
    // The noise added to S is M R M^T = 2 * 0.01 * 2 = 0.04.
    s.kf.measureNoiseJacobian = [](const float *, uint16_t, uint16_t, uint16_t, float *M) {
        M[0] = 2.0f;
    };
    s.x = {20.0f, 0.0f};
    s.P = {4.0f, 0.0f, 0.0f, 1.0f};
    s.Q = {0.5f};
    s.R = {0.01f};
    // The hooks must be in place before this call, because creation checks them against each
    // other.
    ASSERT_EQ(s.create(), 1);

    Dm x(2, 1), P = Dm::eye(2), Q(1, 1), R(1, 1), G(2, 1), M(1, 1), F = Dm::eye(2);
    x(0, 0) = 20.0;
    P(0, 0) = 4.0;
    Q(0, 0) = 0.5;
    R(0, 0) = 0.01;
    G(0, 0) = 0.005;
    G(1, 0) = 0.1;
    M(0, 0) = 2.0;
    F(0, 1) = 0.1;
    // The true distance starts at 25 while the filter is told 20, so the run also tests
    // convergence. Forty steps of -0.2 end at 17, and the last check allows 0.5 either way.
    double dist = 25.0, speed = -2.0;
    for (int step = 0; step < 40; ++step) {
        dist += 0.1 * speed;
        float zd[1] = {static_cast<float>(100.0 / dist)};
        ASSERT_EQ(KalmanPredict(&s.kf, nullptr), 1);
        Dm xp = F * x;
        Dm pp = F * P * tr(F) + G * Q * tr(G);
        expect_close(s.mxPred, xp, 1e-4, "xPred", step);
        expect_close(s.mPPred, pp, 1e-4, "PPred", step);
        Matrix z{zd, 1, 1};
        ASSERT_EQ(KalmanCorrect(&s.kf, &z), 1);
        Dm H(1, 2);
        H(0, 0) = -100.0 / (xp(0, 0) * xp(0, 0));
        Dm S = H * pp * tr(H) + M * R * tr(M);
        Dm K = pp * tr(H) * inv(S);
        Dm innov(1, 1);
        // The innovation uses the nonlinear measurement itself, not H * xp. In the first step it
        // is 100 / 24.8 - 100 / 20, about -0.97; the gain is negative as well, so the distance
        // estimate rises.
        innov(0, 0) = zd[0] - 100.0 / xp(0, 0);
        x = xp + K * innov;
        P = pp - K * H * pp;
        expect_close(s.mx, x, 1e-3, "x", step);
        expect_close(s.mP, P, 1e-3, "P", step);
    }
    EXPECT_NEAR(s.x[0], dist, 0.5);
}

/* The identity measurement form: S = PPred + R and K = PPred S^-1. */
TEST(KalmanFilterSteps, IdentityMeasurementFormMatchesReference)
{
    const int n = 3;
    Storage s(n, n, n, n, 0);
    // F and H both stay zero in storage; the two flags have to stand in for them in every step.
    s.kf.bFIdentity = 1;
    s.kf.bHIdentity = 1;
    s.P = {2, 0.5f, 0, 0.5f, 1, 0.1f, 0, 0.1f, 3};
    s.Q = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f};
    s.R = {0.5f, 0, 0, 0, 0.7f, 0, 0, 0, 0.2f};
    s.x = {1, 2, 3};
    ASSERT_EQ(s.create(), 1);
    Dm P(n, n), Q(n, n), R(n, n), x(n, 1);
    for (int i = 0; i < n * n; ++i) {
        P.v[static_cast<size_t>(i)] = s.P[static_cast<size_t>(i)];
        Q.v[static_cast<size_t>(i)] = s.Q[static_cast<size_t>(i)];
        R.v[static_cast<size_t>(i)] = s.R[static_cast<size_t>(i)];
    }
    for (int i = 0; i < n; ++i)
        x(i, 0) = s.x[static_cast<size_t>(i)];
    for (int step = 0; step < 10; ++step) {
        float zd[3] = {1.1f * step, 2.0f - step, 0.5f};
        Dm Z(n, 1);
        for (int i = 0; i < n; ++i)
            Z(i, 0) = zd[i];
        ASSERT_EQ(KalmanPredict(&s.kf, nullptr), 1);
        Matrix z{zd, 3, 1};
        ASSERT_EQ(KalmanCorrect(&s.kf, &z), 1);
        // P and x still hold the previous step's values here, so the reference prediction has to
        // be formed before they are overwritten below. x needs no prediction of its own, since the
        // transition is the identity.
        Dm pp = P + Q;
        Dm K = pp * inv(pp + R);
        x = x + K * (Z - x);
        P = pp - K * pp;
        expect_close(s.mx, x, 1e-4, "x", step);
        expect_close(s.mP, P, 1e-4, "P", step);
    }
}

} // namespace
