/*
 * fcw_kalman_test.cpp - the two distance filters against independent
 * double-precision filters written here from the model: the single-target
 * filter (distance and its rate from the bottom row) and the collision
 * filter (lateral position, distance and their rates from the centre column
 * and the bottom row), on approaching, receding and stopping targets, with
 * the published conversions and the guards for measurements at or above
 * the horizon.
 */
#include "fcw.h"
#include "fcw_kalman.h"
#include "ldws_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Bit patterns give the double filters the exact single-precision focal constants instead of a
// rounded decimal: 0x3F7A0001 is one float step above 500 / 512 = 0.9765625.
const double K1 = std::bit_cast<float>(0x3F7A0001u);    /* 500 / 512 */
const double K1_HD = std::bit_cast<float>(0x3F26AAABu); /* 333.3 / 512 */

// The camera height is in millimetres. The day mode has to be set before the Kalman set-up,
// because the collision filter picks its process noise there. The single-target state survives
// this call, which is why RefSingle reads it back.
void fresh(int32_t height = 1300, int32_t dayMode = 0)
{
    ldwstest::reset_lane_state(160, 160, height);
    m_DayMode = dayMode;
    FCW_Init();
    FCWS_KalmanInit();
}

double dt_of(int rate) { return rate >= 1 ? 1.0 / rate : 0.1; }

// Truncation is toward zero, so a row of 64.998 becomes 64 while 65.001 becomes 65. That is why
// the comparisons below allow one row of difference.
int trunc_row(double z) { return static_cast<int>(std::trunc(z * 512.0)); }

/* ---- the single-target filter, double precision ---- */
struct RefSingle {
    // States are in units of 256 m and rows in units of 512. The start value 0.078125 stands for
    // 20 m, but the constructor replaces it and the unit covariance with the filter's own.
    double k1 = K1, k2;
    double x[2] = {0.078125, 0};
    double P[2][2] = {{1, 0}, {0, 1}};
    double xp[2] = {0, 0}, Pp[2][2] = {};
    double dt = 0.1;
    /* starts where the filter stands: its covariance carries over */
    explicit RefSingle(double heightM) : k2(heightM / 256.0)
    {
        // The object must therefore be built after fresh() and before the first filter call of a
        // case; built later, it would start one or more frames ahead of the comparison.
        float fx[2], fP[4];
        vonra_SFCW_GetState(fx, fP);
        for (int i = 0; i < 2; i++) {
            x[i] = fx[i];
            for (int j = 0; j < 2; j++)
                P[i][j] = fP[i * 2 + j];
        }
    }

    // Flat-road model from distance to row. At 10 m and 1.3 m height it gives 0.9765625 x 0.13 =
    // 0.12695, which times 512 is row 65.
    double h(const double *s) const { return k1 * k2 / s[0]; }

    // Leaves the prediction in xp and Pp for correct(), and leaves x alone apart from a restart. A
    // restart replaces the state but keeps the covariance, so earlier frames still influence the
    // next gain.
    int predict(bool reinit, int r)
    {
        if (reinit) {
            // The inverse of h(). The row must be above zero here, as it is the divisor.
            x[0] = k1 * k2 / (r / 512.0);
            x[1] = 0;
        }
        xp[0] = x[0] + dt * x[1];
        xp[1] = x[1];
        /* F P F' + Q, F = [[1, dt], [0, 1]] */
        Pp[0][0] = P[0][0] + dt * (P[1][0] + P[0][1]) + dt * dt * P[1][1] + 0.001;
        Pp[0][1] = P[0][1] + dt * P[1][1];
        Pp[1][0] = P[1][0] + dt * P[1][1];
        Pp[1][1] = P[1][1] + 0.02;
        return trunc_row(h(xp));
    }

    // Needs a predict() first, as it combines xp and Pp with the new row. The distance comes back
    // in metres and the rate in km/h, negative while the gap closes.
    int correct(int r, double &dist, double &kmh)
    {
        const double z = r / 512.0;
        const double H0 = -k1 * k2 / (x[0] * x[0]); /* at the state before the prediction */
        // With one measurement the innovation variance is a plain number, so the gain needs a
        // division and no matrix inverse. The measurement noise 0.2 keeps it above zero.
        const double S = 0.2 + H0 * Pp[0][0] * H0;
        const double K[2] = {Pp[0][0] * H0 / S, Pp[1][0] * H0 / S};
        // The expected row comes from the predicted state, although the slope H0 was taken at x.
        // H0 therefore has to be computed before the next lines overwrite x.
        const double innov = z - h(xp);
        x[0] = xp[0] + K[0] * innov;
        x[1] = xp[1] + K[1] * innov;
        double n[2][2];
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                n[i][j] = Pp[i][j] - K[i] * H0 * Pp[0][j];
        std::memcpy(P, n, sizeof P);
        dist = x[0] * 256;
        kmh = x[1] * 256 * 3.6;
        return trunc_row(h(x));
    }
};

/* ---- the collision filter, double precision ---- */
struct RefCollision {
    // State order is lateral position, its rate, distance, its rate. The q term is the process
    // noise of the distance rate alone; the other three use 0.001.
    double k1, k2, q;
    std::array<double, 4> x{0, 0, 0.078125, 0}, xp{};
    std::array<std::array<double, 4>, 4> P{}, Pp{};
    double dt = 0.1;
    // Unlike RefSingle this starts from its own defaults, 20 m ahead with unit covariance, so it
    // matches only if the set-up puts the tested filter at the same start.
    RefCollision(double focal, double heightM, double lastQ) : k1(focal), k2(heightM / 256), q(lastQ)
    {
        for (int i = 0; i < 4; i++)
            P[i][i] = 1;
    }

    // Column and row for a state. The minus sign turns a position to the right into a negative
    // column: 0.3 m at 8 m gives -500 x 0.3 / 8, or about -19.
    std::array<double, 2> h(const std::array<double, 4> &s) const
    {
        return {-k1 * s[0] / s[2], k1 * k2 / s[2]};
    }

    void predict(bool reinit, int u, int r, int &pu, int &pr)
    {
        if (reinit) {
            // Distance comes first because the lateral position is scaled by it. Row 50 gives 13
            // m, and column 25 then gives -13 x 25 / 500 = -0.65 m.
            x[2] = k1 * k2 / (r / 512.0);
            x[3] = 0;
            x[0] = -x[2] * (u / 512.0) / k1;
            x[1] = 0;
        }
        double F[4][4] = {{1, dt, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, dt}, {0, 0, 0, 1}};
        for (int i = 0; i < 4; i++) {
            xp[i] = 0;
            for (int j = 0; j < 4; j++)
                xp[i] += F[i][j] * x[j];
        }
        const double Qd[4] = {0.001, 0.001, 0.001, q};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                // Full product F P F' with the noise added on the diagonal. P stays untouched
                // until correct() has finished with Pp.
                double s = 0;
                for (int a = 0; a < 4; a++)
                    for (int b = 0; b < 4; b++)
                        s += F[i][a] * P[a][b] * F[j][b];
                Pp[i][j] = s + (i == j ? Qd[i] : 0);
            }
        // RefSingle reports the row of xp instead. After a restart x comes straight from the
        // measurement, so pu and pr repeat it apart from truncation.
        const auto z = h(x); /* at the state before this prediction */
        pu = trunc_row(z[0]);
        pr = trunc_row(z[1]);
    }

    void correct(int u, int r, int &cu, int &cr, double &lat, double &dist, double &latSpeed,
                 double &speed)
    {
        const double z[2] = {u / 512.0, r / 512.0};
        const auto hz = h(xp);
        // Slopes of h() at the predicted state, where the innovation is taken too. The rate
        // columns are zero because one frame does not show a rate; rates are corrected through
        // their covariance with the positions.
        const double H[2][4] = {{-k1 / xp[2], 0, k1 * xp[0] / (xp[2] * xp[2]), 0},
                                {0, 0, -k1 * k2 / (xp[2] * xp[2]), 0}};
        // S starts as the measurement noise, 0.2 per channel, and H P H' is added to it. PHt is
        // kept because both S and the gain need it.
        double PHt[4][2] = {}, S[2][2] = {{0.2, 0}, {0, 0.2}};
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 2; k++)
                for (int j = 0; j < 4; j++)
                    PHt[i][k] += Pp[i][j] * H[k][j];
        for (int a = 0; a < 2; a++)
            for (int b = 0; b < 2; b++)
                for (int j = 0; j < 4; j++)
                    S[a][b] += H[a][j] * PHt[j][b];
        // A closed 2 x 2 inverse. The noise on the diagonal keeps the determinant away from zero
        // as long as Pp is a valid covariance.
        const double det = S[0][0] * S[1][1] - S[0][1] * S[1][0];
        const double Si[2][2] = {{S[1][1] / det, -S[0][1] / det}, {-S[1][0] / det, S[0][0] / det}};
        double K[4][2] = {};
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 2; k++)
                for (int a = 0; a < 2; a++)
                    K[i][k] += PHt[i][a] * Si[a][k];
        const double innov[2] = {z[0] - hz[0], z[1] - hz[1]};
        for (int i = 0; i < 4; i++)
            x[i] = xp[i] + K[i][0] * innov[0] + K[i][1] * innov[1];
        /* P = P^ - K H P^ */
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                double khp = 0;
                for (int k = 0; k < 2; k++)
                    for (int a = 0; a < 4; a++)
                        khp += K[i][k] * H[k][a] * Pp[a][j];
                P[i][j] = Pp[i][j] - khp;
            }
        const auto hc = h(x);
        cu = trunc_row(hc[0]);
        cr = trunc_row(hc[1]);
        // Both speeds are in m/s here, while RefSingle returns km/h.
        lat = x[0] * 256;
        dist = x[2] * 256;
        latSpeed = x[1] * 256;
        speed = x[3] * 256;
    }
};

/* A target's true gap (m) and lateral position (m, right +) at time t. */
struct Target {
    const char *name;
    std::function<double(double)> gap;
    std::function<double(double)> lateral;
    // Compared with the filtered speed after the last frame, so it must describe the motion at
    // that time, not at the start.
    double final_rate; /* m/s, the gap's rate at the end */
};

// Over 150 frames the gaps stay positive: the approaching target ends near 7.7 m at 10 frames per
// second. The third gap is continuous, as 24 - 3 x 5 = 9, so only its rate jumps, and about five
// seconds remain to settle.
std::vector<Target> targets()
{
    return {
        {"approaching at 1.5 m/s from 30 m", [](double t) { return 30 - 1.5 * t; },
         [](double) { return 0.0; }, -1.5},
        {"receding at 2 m/s from 8 m", [](double t) { return 8 + 2.0 * t; },
         [](double t) { return 0.3 - 0.05 * t; }, 2.0},
        {"closing at 3 m/s, then stopped at 9 m", [](double t) { return t < 5 ? 24 - 3 * t : 9.0; },
         [](double) { return -0.4; }, 0.0},
    };
}

int rows_for(double gap, double heightM) { return static_cast<int>(std::lround(500.0 * heightM / gap)); }

TEST(FcwKalman, SingleTargetFilterFollowsTheDoublePrecisionModel)
{
    for (const Target &tg : targets()) {
        // Rate 0 exercises the fallback time step.
        for (int rate : {15, 10, 0}) {
            SCOPED_TRACE(testing::Message() << tg.name << ", rate " << rate);
            fresh();
            RefSingle ref(1.3);
            ref.dt = dt_of(rate);
            const int frames = 150;
            double dist = 0, kmh = 0;
            float fd = 0, fk = 0;
            for (int i = 0; i < frames; i++) {
                const double t = i * dt_of(rate);
                const int r = rows_for(tg.gap(t), 1.3);
                int16_t pr = 0, cr = 0;
                vonra_SFCW_UpdateStateMatrices(rate);
                // Only frame 0 restarts, which drops the state left by the previous case; the
                // covariance carries on in both filters. Each step runs in the order matrices,
                // predict, correct.
                vonra_SFCW_Predict(i == 0, static_cast<int16_t>(r), &pr);
                const int wantPr = ref.predict(i == 0, r);
                vonra_SFCW_Correct(static_cast<int16_t>(r), &cr, &fd, &fk);
                const int wantCr = ref.correct(r, dist, kmh);
                /* a truncation may fall either side of a whole row */
                ASSERT_LE(std::abs(pr - wantPr), 1) << "frame " << i;
                ASSERT_LE(std::abs(cr - wantCr), 1) << "frame " << i;
                ASSERT_NEAR(fd, dist, 1e-3 * dist + 1e-3) << "frame " << i;
                ASSERT_NEAR(fk, kmh, 0.05) << "frame " << i;
            }
            /* and the model itself settles on the target */
            const double gap = tg.gap((frames - 1) * dt_of(rate));
            // This checks the reference, not the filter under test; the filter is tied to it by
            // the per-frame assertions above.
            EXPECT_NEAR(dist, gap, 0.1 * gap);
            EXPECT_NEAR(kmh / 3.6, tg.final_rate, 0.6);
        }
    }
}

TEST(FcwKalman, CollisionFilterFollowsTheDoublePrecisionModel)
{
    struct Case {
        bool hd;
        int32_t dayMode; /* at the set-up: the distance rate's process noise */
        int rate;
    } cases[] = {{false, 0, 15}, {false, 1, 15}, {true, 0, 15}, {false, 0, 0}};
    for (const Target &tg : targets()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << tg.name << ", hd " << c.hd << ", night "
                                            << c.dayMode << ", rate " << c.rate);
            fresh(1300, c.dayMode);
            // Has to follow fresh(), whose set-up would otherwise come last and decide the focal
            // constant.
            if (c.hd)
                CFCW_Init_HD();
            m_DayMode = 0; /* the noise follows the set-up, not the frame */
            const double focal = c.hd ? K1_HD : K1;
            RefCollision ref(focal, 1.3, c.dayMode != 0 ? 0.001 : 0.01);
            ref.dt = dt_of(c.rate);
            const double f = focal * 512; /* the filter's focal length in pixels */
            double lat = 0, dist = 0, latSpeed = 0, speed = 0;
            const int frames = 150;
            for (int i = 0; i < frames; i++) {
                const double t = i * dt_of(c.rate);
                const int r = static_cast<int>(std::lround(f * 1.3 / tg.gap(t)));
                // Inverse of the sign in h(): a target at -0.4 m and 9 m lands at column +22 with
                // the 500 pixel focal length.
                const int u = static_cast<int>(std::lround(-f * tg.lateral(t) / tg.gap(t)));
                int16_t pu, pr, cu, cr;
                float flat, fdist, flatSpeed, fspeed;
                CFCW_UpdateStateMatrices(c.rate);
                CFCW_Predict(0, i == 0, static_cast<int16_t>(u), static_cast<int16_t>(r), &pu, &pr);
                int wpu, wpr, wcu, wcr;
                ref.predict(i == 0, u, r, wpu, wpr);
                CFCW_Correct(0, static_cast<int16_t>(u), static_cast<int16_t>(r), &cu, &cr, &flat,
                             &fdist, &flatSpeed, &fspeed);
                ref.correct(u, r, wcu, wcr, lat, dist, latSpeed, speed);
                ASSERT_LE(std::abs(pu - wpu), 1) << "frame " << i;
                ASSERT_LE(std::abs(pr - wpr), 1) << "frame " << i;
                ASSERT_LE(std::abs(cu - wcu), 1) << "frame " << i;
                ASSERT_LE(std::abs(cr - wcr), 1) << "frame " << i;
                ASSERT_NEAR(fdist, dist, 1e-3 * dist + 1e-3) << "frame " << i;
                ASSERT_NEAR(flat, lat, 2e-3 * std::fabs(lat) + 2e-3) << "frame " << i;
                ASSERT_NEAR(fspeed, speed, 0.02) << "frame " << i;
                ASSERT_NEAR(flatSpeed, latSpeed, 0.02) << "frame " << i;
            }
            const double gap = tg.gap((frames - 1) * dt_of(c.rate));
            EXPECT_NEAR(dist, gap, 0.1 * gap);
            EXPECT_NEAR(speed, tg.final_rate, 0.6);
        }
    }
}

/* The published figures: rows to metres, a restart's distance and lateral
 * position, and the time step. */
TEST(FcwKalman, ConversionsAndRestarts)
{
    fresh();
    const struct {
        int rows;
        double metres;
    } rows[] = {{65, 10.0}, {130, 5.0}, {50, 13.0}, {5, 130.0}};
    // Each pair is 500 x 1.3 / rows, so 65 rows give 650 / 65 = 10 m. Both filters must agree on
    // it with the standard set-up.
    for (const auto &c : rows) {
        EXPECT_NEAR(256.0f * vonra_ConvertPnyvToZn(c.rows / 512.0f), c.metres, c.metres * 1e-5);
        EXPECT_NEAR(256.0f * CFCW_ConvertPnyvToZn(c.rows / 512.0f), c.metres, c.metres * 1e-5);
    }

    /* a restart puts the single-target filter at 500 x h / r standing still:
     * the corrected speed comes from the gain on the innovation alone, and
     * with the measurement the restart came from that innovation is ~0 */
    int16_t pr, cr;
    float d, kmh;
    // Rows 40 to 59 move the target from 16.25 m to about 11 m, which must leave a clearly
    // negative speed for the restart to erase.
    for (int i = 0; i < 20; i++) { /* build up a rate first */
        vonra_SFCW_UpdateStateMatrices(15);
        vonra_SFCW_Predict(i == 0, static_cast<int16_t>(40 + i), &pr);
        vonra_SFCW_Correct(static_cast<int16_t>(40 + i), &cr, &d, &kmh);
    }
    EXPECT_LT(kmh, -1.0f);
    vonra_SFCW_Predict(1, 65, &pr);
    EXPECT_GE(pr, 64);
    EXPECT_LE(pr, 65);
    vonra_SFCW_Correct(65, &cr, &d, &kmh);
    EXPECT_NEAR(d, 10.0, 0.01);
    EXPECT_NEAR(kmh, 0.0, 0.05);

    int16_t pu, cu;
    float lat, dist, latSpeed, speed;
    CFCW_Predict(0, 1, 0, 50, &pu, &pr);
    CFCW_Correct(0, 0, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(dist, 13.0, 0.01);
    EXPECT_NEAR(lat, 0.0, 1e-4);
    CFCW_Predict(0, 1, 25, 50, &pu, &pr);
    CFCW_Correct(0, 25, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(lat, -0.65, 0.01);
    // The same 50 rows now mean 333.3 x 1.3 / 50 = 8.67 m, so a change of set-up shows up directly
    // in the distance.
    CFCW_Init_HD();
    CFCW_Predict(0, 1, 0, 50, &pu, &pr);
    CFCW_Correct(0, 0, 50, &cu, &cr, &lat, &dist, &latSpeed, &speed);
    EXPECT_NEAR(dist, 8.67, 0.01);
}

/* Bottom rows at or above the horizon (0 or fewer rows below it) are no
 * measurement: no restart, no correction, no infinity turned into a row. */
TEST(FcwKalman, MeasurementsAtOrAboveTheHorizonAreNoMeasurement)
{
    // Row 0 would divide by zero and negative rows would give negative distances. A good restart
    // at 65 rows comes first, so there is a 10 m state that the bad restart has to leave alone.
    for (int bad : {0, -1, -40}) {
        SCOPED_TRACE(bad);
        fresh();
        int16_t pr = 0, cr = 0;
        float d = 0, kmh = 0;
        vonra_SFCW_UpdateStateMatrices(15);
        vonra_SFCW_Predict(1, 65, &pr);
        vonra_SFCW_Correct(65, &cr, &d, &kmh);
        vonra_SFCW_Predict(1, static_cast<int16_t>(bad), &pr);
        vonra_SFCW_Correct(static_cast<int16_t>(bad), &cr, &d, &kmh);
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_TRUE(std::isfinite(kmh));
        EXPECT_NEAR(d, 10.0, 0.05); /* the state stands */
        // A corrected row is still delivered, derived from the standing 10 m state and not from
        // the bad measurement.
        EXPECT_GE(cr, 64);
        EXPECT_LE(cr, 65);

        int16_t pu, cu;
        float lat, dist, latSpeed, speed;
        CFCW_UpdateStateMatrices(15);
        CFCW_Predict(0, 1, 0, 65, &pu, &pr);
        CFCW_Correct(0, 0, 65, &cu, &cr, &lat, &dist, &latSpeed, &speed);
        CFCW_Predict(0, 1, 0, static_cast<int16_t>(bad), &pu, &pr);
        CFCW_Correct(0, 0, static_cast<int16_t>(bad), &cu, &cr, &lat, &dist, &latSpeed, &speed);
        EXPECT_TRUE(std::isfinite(dist));
        EXPECT_TRUE(std::isfinite(speed));
        EXPECT_NEAR(dist, 10.0, 0.05);
        EXPECT_GE(cr, 64);
        EXPECT_LE(cr, 65);
    }
}

} // namespace
