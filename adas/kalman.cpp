/*
 * kalman.cpp - allocation-free Kalman filter on single-precision matrices.
 *
 * Callers: the lane tracker (linear filters, identity transition) and the
 * vehicle distance filters (extended filters through the hooks).
 * Threads: none of its own; not reentrant (static LU storage).
 *
 * DESIGN: the caller's work buffer holds xPred (n floats), PPred (n x n)
 * and then five scratch blocks of max(n, m) x max(n, m, q, r) floats each,
 * which is exactly the documented size rule 4n + 4n^2 + 20 D E bytes. Every
 * intermediate product of one predict or correct fits one block, so no two
 * live products ever share storage. All sums run in float, in increasing
 * index order, as on the board; a dimension mismatch or a singular
 * innovation covariance stops the step before x and P are written.
 */
#include "kalman.h"

#include "ldws_trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bounds the static factorisation arrays. KalmanCreate refuses more than 8 measurement rows
// because the innovation covariance is inverted here, while a longer state is allowed as long as H
// is not treated as identity.
constexpr int INV_MAX = 8;
// Must cover the highest block index in use: KalmanCorrect takes blocks 0 to 4.
constexpr int SCRATCH_BLOCKS = 5;

/* Factorisation of the last MatrixInverse (kept for CheckLU). */
float s_L[INV_MAX][INV_MAX];
float s_U[INV_MAX][INV_MAX];
// s_perm[i] is the input row that pivoting moved to row i, so row i of L U equals row s_perm[i] of
// the input.
int s_perm[INV_MAX];
float s_y[INV_MAX];
float s_x[INV_MAX];

// Floats in one scratch block. The widest products are G Q (n x q) and M R (m x r), so one side
// needs max(n, m) and the other must also cover the rows of Q and R.
int block_floats(const KalmanFilter *f)
{
    int n = f->x->rows;
    int m = f->H->rows;
    int d = std::max(n, m);
    int e = std::max({n, m, static_cast<int>(f->Q->rows), static_cast<int>(f->R->rows)});
    return d * e;
}

// The offset is recomputed from the current matrix shapes on every call, so the rows of x, H, Q
// and R must stay as they were when KalmanCreate checked the buffer size.
float *scratch(KalmanFilter *f, int i)
{
    return f->work + i * block_floats(f);
}

bool is_shape(const Matrix *a, int rows, int cols)
{
    return a != nullptr && a->rows == rows && a->cols == cols;
}

/* PPred += G Q G^T, or PPred += Q. */
int32_t add_process_noise(KalmanFilter *f, const Matrix *u)
{
    int n = f->x->rows;
    Matrix *Q = f->Q;
    if (!f->bExtended || f->bNoProcessNoiseInput)
        return MatrixAddition(f->PPred->data, Q->data, f->PPred->rows, f->PPred->cols, Q->rows,
                              Q->cols, f->PPred->data);
    // The hook sees the state before the prediction, since x is not written until KalmanCorrect.
    // Without a hook, G is used with the values it already holds.
    if (f->processNoiseJacobian != nullptr)
        f->processNoiseJacobian(f->x->data, n, u != nullptr ? u->data : nullptr,
                                u != nullptr ? u->rows : 0, Q->rows, f->G->data);
    Matrix *G = f->G;
    // Block 0 is left alone here, and the n x q product G Q and the n x n result get a block each
    // because a product may not overwrite its own input.
    float *gq = scratch(f, 1);
    float *gqg = scratch(f, 2);
    if (MatrixMultiplication(G->data, Q->data, G->rows, G->cols, Q->rows, Q->cols, gq) < 0)
        return -1;
    if (MatrixMultTranspose(gq, G->data, G->rows, Q->cols, G->rows, G->cols, gqg) < 0)
        return -1;
    return MatrixAddition(f->PPred->data, gqg, f->PPred->rows, f->PPred->cols, G->rows, G->rows,
                          f->PPred->data);
}

/* The measurement noise of the innovation covariance: R itself, or
 * M R M^T built into out. Null on a mismatch; dims in *rows. */
const float *measure_noise(KalmanFilter *f, bool general, float *tmp, float *out, int *rows)
{
    Matrix *R = f->R;
    // In an extended filter the no-noise-input flag selects plain R, but a measurement noise hook
    // overrides that flag when the general form is in use.
    bool direct = !f->bExtended ||
                  (f->bNoMeasureNoiseInput && (!general || f->measureNoiseJacobian == nullptr));
    if (direct) {
        if (R->rows != R->cols)
            return nullptr;
        *rows = R->rows;
        return R->data;
    }
    Matrix *M = f->M;
    // M is evaluated at the predicted state, so KalmanPredict must have filled xPred first.
    if (f->measureNoiseJacobian != nullptr)
        f->measureNoiseJacobian(f->xPred->data, f->x->rows, M->rows, M->cols, M->data);
    if (MatrixMultiplication(M->data, R->data, M->rows, M->cols, R->rows, R->cols, tmp) < 0)
        return nullptr;
    if (MatrixMultTranspose(tmp, M->data, M->rows, R->cols, M->rows, M->cols, out) < 0)
        return nullptr;
    *rows = M->rows;
    return out;
}

} // namespace

/* ---- matrices ------------------------------------------------------------------ */

int32_t MatrixAddition(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                       uint16_t bRows, uint16_t bCols, float *out)
{
    if (aRows != bRows || aCols != bCols)
        return -1;
    // Works element by element, so out may be one of the inputs; the filter adds noise to PPred in
    // place this way.
    for (int i = 0; i < aRows * aCols; ++i)
        out[i] = a[i] + b[i];
    return 1;
}

int32_t MatrixSubtraction(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                          uint16_t bRows, uint16_t bCols, float *out)
{
    if (aRows != bRows || aCols != bCols)
        return -1;
    for (int i = 0; i < aRows * aCols; ++i)
        out[i] = a[i] - b[i];
    return 1;
}

// Row-major product a b, of size aRows x bCols. Unlike addition, out must not overlap a or b,
// because input elements are read again after the first results are stored.
int32_t MatrixMultiplication(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                             uint16_t bRows, uint16_t bCols, float *out)
{
    if (aCols != bRows)
        return -1;
    for (int i = 0; i < aRows; ++i)
        for (int j = 0; j < bCols; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < aCols; ++k)
                sum += a[i * aCols + k] * b[k * bCols + j];
            out[i * bCols + j] = sum;
        }
    return 1;
}

// Computes a b^T without building the transpose: element (i, j) is row i of a times row j of b.
// Hence the column counts must agree, and the result is aRows x bRows.
int32_t MatrixMultTranspose(const float *a, const float *b, uint16_t aRows, uint16_t aCols,
                            uint16_t bRows, uint16_t bCols, float *out)
{
    if (aCols != bCols)
        return -1;
    for (int i = 0; i < aRows; ++i)
        for (int j = 0; j < bRows; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < aCols; ++k)
                sum += a[i * aCols + k] * b[j * bCols + k];
            out[i * bRows + j] = sum;
        }
    return 1;
}

// The size is in bytes, and a trailing part of a float is dropped: 10 bytes copy two floats.
void MatrixCopy(float *dst, const float *src, uint16_t bytes)
{
    std::memmove(dst, src, (bytes / sizeof(float)) * sizeof(float));
}

// Inverts by LU factorisation with row pivoting, then solves for one column of the inverse at a
// time. Success returns 0, not 1 as in the other matrix routines, so callers must test for a
// negative result. The input is copied first, so out may be the same storage.
int32_t MatrixInverse(float *out, const float *in, uint16_t n)
{
    if (n < 1 || n > INV_MAX)
        return -1;
    for (int i = 0; i < INV_MAX; ++i)
        for (int j = 0; j < INV_MAX; ++j) {
            s_U[i][j] = (i < n && j < n) ? in[i * n + j] : 0.0f;
            s_L[i][j] = i == j ? 1.0f : 0.0f;
        }
    for (int i = 0; i < INV_MAX; ++i)
        s_perm[i] = i;

    for (int k = 0; k + 1 < n; ++k) {
        int p = k;
        float best = std::fabs(s_U[k][k]);
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(s_U[i][k]) > best) {
                best = std::fabs(s_U[i][k]);
                p = i;
            }
        // The column is zero from the diagonal down, so the matrix is singular; going on would
        // divide by zero below.
        if (best == 0.0f)
            return -1;
        if (p != k) {
            // Columns left of k are already zero in both rows, so the swap can start at k.
            for (int j = k; j < n; ++j)
                std::swap(s_U[k][j], s_U[p][j]);
            // Only the multipliers found so far move with their rows; the unit diagonal of L must
            // stay in place.
            for (int j = 0; j < k; ++j)
                std::swap(s_L[k][j], s_L[p][j]);
            std::swap(s_perm[k], s_perm[p]);
        }
        for (int i = k + 1; i < n; ++i) {
            float f = s_U[i][k] / s_U[k][k];
            if (f != 0.0f) {
                s_U[i][k] = 0.0f;
                for (int j = k + 1; j < n; ++j)
                    s_U[i][j] -= f * s_U[k][j];
                s_L[i][k] = f;
            }
        }
    }
    // The elimination loop stops before the last pivot, so it is tested here; for n = 1 this is
    // the only singularity test.
    if (s_U[n - 1][n - 1] == 0.0f)
        return -1;

    // Forward then back substitution for each unit column. For rows (2, 1) and (4, 3), pivoting
    // gives U rows (4, 3) and (0, -0.5) with multiplier 0.5; column 0 then has y = (0, 1) and x =
    // (1.5, -2).
    for (int c = 0; c < n; ++c) {
        for (int i = 0; i < n; ++i) {
            float v = s_perm[i] == c ? 1.0f : 0.0f;
            for (int j = 0; j < i; ++j)
                v -= s_L[i][j] * s_y[j];
            s_y[i] = v;
        }
        s_x[n - 1] = s_y[n - 1] / s_U[n - 1][n - 1];
        for (int i = n - 2; i >= 0; --i) {
            float v = s_y[i];
            for (int j = i + 1; j < n; ++j)
                v -= s_U[i][j] * s_x[j];
            s_x[i] = v / s_U[i][i];
        }
        for (int i = 0; i < n; ++i)
            out[i * n + c] = s_x[i];
    }
    return 0;
}

// Traces the largest difference between L U and the row-permuted input. It is meaningful only
// right after a successful MatrixInverse of the same matrix and size, with a not overwritten by
// the inverse.
void CheckLU(const float *a, uint16_t n)
{
    if (n < 1 || n > INV_MAX)
        return;
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            float lu = 0.0f;
            for (int k = 0; k < n; ++k)
                lu += s_L[i][k] * s_U[k][j];
            worst = std::max(worst, std::fabs(lu - a[s_perm[i] * n + j]));
        }
    LDWS_TRACE("kalman", 3, "LU max error %g\n", static_cast<double>(worst));
}

/* ---- filter -------------------------------------------------------------------- */

int32_t KalmanBufferBytes(uint16_t n, uint16_t m, uint16_t qRows, uint16_t rRows)
{
    // With n = 4, m = 2, four rows in Q and two in R, both d and e are 4, giving 16 + 64 + 320 =
    // 400 bytes.
    int d = std::max(n, m);
    int e = std::max({n, m, qRows, rRows});
    return 4 * n + 4 * n * n + 4 * SCRATCH_BLOCKS * d * e;
}

int32_t KalmanCreate(KalmanFilter *f, void *buffer, uint16_t bufferBytes)
{
    int n = f->x->rows;
    int m = f->H->rows;
    if (!is_shape(f->F, n, n) || !is_shape(f->P, n, n))
        return -1;
    // A linear filter adds Q straight to PPred and R straight to the innovation covariance, so
    // their sizes are fixed; an extended one may map them through G and M and needs them only
    // square.
    if (!f->bExtended) {
        if (!is_shape(f->Q, n, n) || !is_shape(f->R, m, m))
            return -1;
    } else if (f->Q->rows != f->Q->cols || f->R->rows != f->R->cols) {
        return -1;
    }
    if (f->H->cols != n || m > INV_MAX)
        return -1;
    // K also holds PPred H^T during a correction, which has the same n x m shape as the gain.
    if (!is_shape(f->K, n, m))
        return -1;
    if (f->B != nullptr && f->B->rows != n)
        return -1;
    if (f->bExtended) {
        // The state hooks come as a pair: KalmanPredict tests only the Jacobian and then calls
        // both. The measurement hooks below are paired for the same reason.
        if ((f->stateJacobian != nullptr) != (f->stateFunction != nullptr))
            return -1;
        if (f->processNoiseJacobian != nullptr && f->stateFunction == nullptr)
            return -1;
        if ((f->measureJacobian != nullptr) != (f->measureFunction != nullptr))
            return -1;
        if (f->measureNoiseJacobian != nullptr && f->measureFunction == nullptr)
            return -1;
        if (f->processNoiseJacobian != nullptr && !is_shape(f->G, n, f->Q->rows))
            return -1;
        if (f->measureNoiseJacobian != nullptr && !is_shape(f->M, m, f->R->rows))
            return -1;
    }

    f->x->cols = 1;
    f->created = 1;
    // The filter keeps pointers into the caller's buffer, which must outlive it and be aligned for
    // floats. With n = 4, xPred starts at float 0, PPred at 4 and the scratch blocks at 20.
    float *base = static_cast<float *>(buffer);
    f->xPred->data = base;
    f->PPred->data = base + n;
    f->work = base + n + n * n;
    if (KalmanBufferBytes(n, m, f->Q->rows, f->R->rows) > bufferBytes)
        return -1;
    f->xPred->rows = n;
    f->xPred->cols = 1;
    f->PPred->rows = f->P->rows;
    f->PPred->cols = f->P->cols;
    return 1;
}

// Writes the prediction to xPred and PPred and leaves x and P alone, so KalmanCorrect must follow
// for the state to advance. u may be null.
int32_t KalmanPredict(KalmanFilter *f, Matrix *u)
{
    int n = f->x->rows;
    Matrix *F = f->F;
    bool hooked = f->bExtended && f->stateJacobian != nullptr;

    if (hooked) {
        const float *ud = u != nullptr ? u->data : nullptr;
        uint16_t ur = u != nullptr ? u->rows : 0;
        // Overwrites F with the Jacobian at the old state; the covariance step below reads it from
        // there.
        f->stateJacobian(f->x->data, n, ud, ur, F->data);
        f->stateFunction(f->x->data, n, ud, ur, f->xPred->data);
    } else {
        if (f->bFIdentity)
            MatrixCopy(f->xPred->data, f->x->data, static_cast<uint16_t>(n * sizeof(float)));
        else if (MatrixMultiplication(F->data, f->x->data, F->rows, F->cols, f->x->rows, 1,
                                      f->xPred->data) < 0)
            return -1;
        // Control input enters here only without state hooks; with them, u is handed to the hooks
        // instead.
        if (f->B != nullptr && u != nullptr) {
            u->cols = 1;
            if (f->bBIdentity) {
                if (MatrixAddition(f->xPred->data, u->data, n, 1, u->rows, 1, f->xPred->data) < 0)
                    return -1;
            } else {
                float *bu = scratch(f, 0);
                if (MatrixMultiplication(f->B->data, u->data, f->B->rows, f->B->cols, u->rows, 1,
                                         bu) < 0)
                    return -1;
                if (MatrixAddition(f->xPred->data, bu, n, 1, f->B->rows, 1, f->xPred->data) < 0)
                    return -1;
            }
        }
    }

    // The identity flag counts only without hooks, since a hook has just put a real Jacobian into
    // F.
    if (f->bFIdentity && !hooked) {
        MatrixCopy(f->PPred->data, f->P->data, static_cast<uint16_t>(n * n * sizeof(float)));
    } else {
        float *fp = scratch(f, 0);
        if (MatrixMultiplication(F->data, f->P->data, F->rows, F->cols, f->P->rows, f->P->cols,
                                 fp) < 0)
            return -1;
        if (MatrixMultTranspose(fp, F->data, F->rows, f->P->cols, F->rows, F->cols,
                                f->PPred->data) < 0)
            return -1;
    }
    return add_process_noise(f, u) < 0 ? -1 : 1;
}

// Needs the xPred and PPred of a preceding KalmanPredict. As a one-dimensional example with H = 1,
// xPred = 10, PPred = 4, R = 4 and z = 12 give y = 2, S = 8 and K = 0.5, so x becomes 11 and P
// becomes 2.
int32_t KalmanCorrect(KalmanFilter *f, Matrix *z)
{
    int n = f->x->rows;
    Matrix *H = f->H;
    Matrix *K = f->K;
    Matrix *PPred = f->PPred;
    z->cols = 1;
    int m = z->rows;
    bool hooked = f->bExtended && f->measureFunction != nullptr;
    bool general = !f->bHIdentity || hooked;

    /* Innovation y = z - h(xPred). */
    float *y = scratch(f, 0);
    if (hooked) {
        f->measureFunction(f->xPred->data, n, m, y);
        if (MatrixSubtraction(z->data, y, m, 1, m, 1, y) < 0)
            return -1;
        f->measureJacobian(f->xPred->data, n, m, H->data);
    } else if (f->bHIdentity) {
        // Identity H compares z with the whole state, so this fails unless z has n rows.
        if (MatrixSubtraction(z->data, f->xPred->data, m, 1, n, 1, y) < 0)
            return -1;
    } else {
        if (MatrixMultiplication(H->data, f->xPred->data, H->rows, H->cols, n, 1, y) < 0)
            return -1;
        if (MatrixSubtraction(z->data, y, m, 1, H->rows, 1, y) < 0)
            return -1;
    }

    float *s = scratch(f, 1);
    float *tmp = scratch(f, 2);
    float *noise = scratch(f, 3);
    float *sInv = scratch(f, 4);
    int sRows;
    if (general) {
        /* K = PPred H^T; S = H K + noise. */
        if (MatrixMultTranspose(PPred->data, H->data, PPred->rows, PPred->cols, H->rows, H->cols,
                                K->data) < 0)
            return -1;
        // K still holds PPred H^T here, not the gain, which saves computing that product twice.
        if (MatrixMultiplication(H->data, K->data, H->rows, H->cols, K->rows, H->rows, s) < 0)
            return -1;
        sRows = H->rows;
        int nRows = 0;
        const float *r = measure_noise(f, true, tmp, noise, &nRows);
        if (r == nullptr || MatrixAddition(s, r, sRows, sRows, nRows, nRows, s) < 0)
            return -1;
    } else {
        int nRows = 0;
        const float *r = measure_noise(f, false, tmp, noise, &nRows);
        if (r == nullptr || MatrixAddition(PPred->data, r, PPred->rows, PPred->cols, nRows, nRows,
                                           s) < 0)
            return -1;
        sRows = PPred->rows;
    }
    // A failure from here on leaves x and P untouched, but in the general form K has already lost
    // its previous gain.
    if (MatrixInverse(sInv, s, static_cast<uint16_t>(sRows)) < 0)
        return -1;

    /* K = (PPred H^T) S^-1, or PPred S^-1. The product cannot land on its
     * own input, so it goes through a scratch block. */
    float *gain = tmp;
    if (general) {
        if (MatrixMultiplication(K->data, sInv, K->rows, sRows, sRows, sRows, gain) < 0)
            return -1;
    } else if (MatrixMultiplication(PPred->data, sInv, PPred->rows, PPred->cols, sRows, sRows,
                                    gain) < 0) {
        return -1;
    }
    if (K->rows != n || K->cols != sRows)
        return -1;
    // The gain must reach K before hp below reuses scratch block 2, where it was built.
    MatrixCopy(K->data, gain, static_cast<uint16_t>(n * sRows * sizeof(float)));

    /* x = K y + xPred. */
    float *ky = scratch(f, 1);
    // Block 0 still holds the innovation; block 1 can be reused because the covariance in it has
    // already been inverted.
    if (MatrixMultiplication(K->data, y, K->rows, K->cols, static_cast<uint16_t>(m), 1, ky) < 0)
        return -1;
    /* P = PPred - K (H PPred), or PPred - K PPred. */
    float *hp = scratch(f, 2);
    float *khp = scratch(f, 3);
    if (general) {
        if (MatrixMultiplication(H->data, PPred->data, H->rows, H->cols, PPred->rows,
                                 PPred->cols, hp) < 0)
            return -1;
        if (MatrixMultiplication(K->data, hp, K->rows, K->cols, H->rows, PPred->cols, khp) < 0)
            return -1;
    } else if (MatrixMultiplication(K->data, PPred->data, K->rows, K->cols, PPred->rows,
                                    PPred->cols, khp) < 0) {
        return -1;
    }
    // x and P are written only now, after every product has passed its dimension check.
    if (MatrixAddition(ky, f->xPred->data, n, 1, n, 1, f->x->data) < 0)
        return -1;
    // This short covariance update holds only for the gain computed above, so K must not be
    // altered in between.
    return MatrixSubtraction(PPred->data, khp, PPred->rows, PPred->cols, n, n, f->P->data) < 0
               ? -1
               : 1;
}
