/*
 * io.gsensor_test.cpp - the G-sensor over the accelerometer model: the
 * sensor's set-up, samples, the monitoring thread's records and impact
 * detection against the thresholds, and the module's operations.
 */
#include "io.gsensor.h"

#include "devctl.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kxa_gsensor.h"
#include "system.setup.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

/* What one monitoring thread handed to its callbacks. */
struct Seen {
    // Taken by the callbacks on the monitoring thread and by the test on its own, because the
    // vector may be growing while the test looks at it.
    std::mutex m;
    std::vector<std::vector<uint8_t>> records;
    // Stays -1 until the first record arrives, then keeps the context's sample count at that
    // moment.
    int32_t samples_at_first_record = -1;
    int events = 0;
};

/* The callbacks of a context reach their Seen through this table (the
 * table's callbacks carry no user pointer). */
constexpr int kSlots = 4;
Seen g_seen[kSlots];
// on_data reads the sample counter through this table, so a slot has to be filled before its
// thread starts and may be emptied only after the thread has stopped.
KXA_GSENSOR_CTX *g_ctx[kSlots];

// The slot is a template argument, so each N yields a separate plain function whose address alone
// tells the contexts apart.
template <int N> int on_event(int level, void *)
{
    std::lock_guard<std::mutex> g(g_seen[N].m);
    if (level == 1)
        g_seen[N].events++;
    return 0;
}

template <int N> int on_data(int type, const void *rec, int len)
{
    std::lock_guard<std::mutex> g(g_seen[N].m);
    if (type == KXA_GSENSOR_DATA_TYPE) {
        const uint8_t *p = static_cast<const uint8_t *>(rec);
        // Checked before the record is appended, so an empty list marks the first one and the
        // counter is noted once.
        if (g_seen[N].records.empty())
            g_seen[N].samples_at_first_record = g_ctx[N]->samples;
        g_seen[N].records.emplace_back(p, p + len);
    }
    return 0;
}

// Returns the number of bytes written. These 3, after the 19 fixed bytes and before the closing 0,
// give the 23-byte record the test expects.
int text_abc(uint8_t *out)
{
    memcpy(out, "ABC", 3);
    return 3;
}

class GsensorTest : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_devmodels_prepare(), 0);
        DefaultSetupConfig();
        // The slots are globals that outlive a test; leftover records would satisfy the next
        // test's wait for the end of the warm-up at once.
        for (Seen &s : g_seen) {
            std::lock_guard<std::mutex> g(s.m);
            s.records.clear();
            s.samples_at_first_record = -1;
            s.events = 0;
        }
    }
    void TearDown() override
    {
        for (KXA_GSENSOR_CTX *&c : g_ctx)
            if (c != nullptr) {
                int stopped = -1;
                // The thread uses the context and calls back into the slot, so it is stopped
                // before the context is closed and deleted.
                kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_THREAD_STOP, &stopped);
                kxa_gsensor.close(c);
                delete c;
                c = nullptr;
            }
        // Covers a test that leaves the module open, as the last one does; otherwise it just
        // returns -1.
        close_gsensor();
    }

    /* A context with its thread sampling every 50 ms, monitoring on. */
    template <int N> KXA_GSENSOR_CTX *start(int threshold, const char *name = KXA_GSENSOR_NAME)
    {
        auto *c = new KXA_GSENSOR_CTX(); /* zeroed, as a calloc of ctxsize */
        g_ctx[N] = c;
        kxa_gsensor.open(c, name);
        // One value serves x, y, z and critical, so a slot reacts to the same swing on whichever
        // axis it comes.
        int t[4] = {threshold, threshold, threshold, threshold};
        int started = -1;
        // Thresholds, callbacks and interval stand ahead of the thread start, and monitoring comes
        // last, because thresholds are taken over when monitoring is switched on.
        kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_SET_SENSITIVITY, t,
                   KXA_CTRL_GSENSOR_EVENT_CALLBACK, on_event<N>, KXA_CTRL_GSENSOR_DATA_CALLBACK,
                   on_data<N>, KXA_CTRL_GSENSOR_INTERVAL, 50000, KXA_CTRL_GSENSOR_THREAD_START,
                   &started, KXA_CTRL_GSENSOR_MONITORING, 1);
        EXPECT_EQ(started, 0);
        return c;
    }
    int events(int n)
    {
        std::lock_guard<std::mutex> g(g_seen[n].m);
        return g_seen[n].events;
    }
    size_t records(int n)
    {
        std::lock_guard<std::mutex> g(g_seen[n].m);
        return g_seen[n].records.size();
    }
    /* The board holds x, y, z (mg) from now for ms, then rests. */
    void hold(int x, int y, int z, int ms)
    {
        // Both poses are scheduled up front from one time stamp, so the length of the push does
        // not depend on when the sleep returns. A push of 600 ms covers about 12 samples at 50 ms.
        double now = kx_record_now_ms();
        ASSERT_EQ(kx_accel_set_at(now, x, y, z), 0);
        ASSERT_EQ(kx_accel_set_at(now + ms, 0, 0, 1000), 0);
        usleep(static_cast<useconds_t>(ms) * 1000);
    }
};

} // namespace

TEST_F(GsensorTest, ThresholdsOfTheSensitivityLevels)
{
    // One setup unit is 10.2 counts: 30 gives 306, 40 gives 408, 150 gives 1530 and 110 gives
    // 1122. The critical value comes from the setup at the fixed levels too.
    stUsetup.usAccTriggerX = 30;
    stUsetup.usAccTriggerY = 40;
    stUsetup.usAccTriggerZ = 150;
    stUsetup.usAccCritical = 110;
    struct Case {
        int level;
        int want[4];
    } cases[] = {
        {0, {510, 510, 510, 1122}},
        {1, {714, 714, 714, 1122}},
        {2, {918, 918, 918, 1122}},
        {3, {306, 408, 1530, 1122}}, /* the setup's own triggers */
        {7, {306, 408, 1530, 1122}},
    };
    for (const Case &c : cases) {
        int t[4];
        gsensor_level_thresholds(c.level, t);
        EXPECT_EQ(std::vector<int>(t, t + 4), std::vector<int>(c.want, c.want + 4))
            << "level " << c.level;
    }
}

TEST_F(GsensorTest, ImpactIsASwingAboveTheThreshold)
{
    /* four sensors' worth of thresholds on one board: level 0, 1, 2 and a
     * setup's own trigger of 30 */
    start<0>(510);
    start<1>(714);
    start<2>(918);
    start<3>(306);
    ASSERT_TRUE(kxtest::wait_until([this] { return records(0) > 0 && records(3) > 0; }, 10s))
        << "the warm-up ends";
    usleep(300 * 1000);

    hold(0, 600, 1000, 600); /* a firm push sideways */
    usleep(1500 * 1000);     /* the window passes */
    // The counts are copied between the two pushes, so that the first can be judged without the
    // events of the second.
    int after_push[kSlots];
    for (int n = 0; n < kSlots; n++)
        after_push[n] = events(n);
    // 800 lies between 714 and 918: it must add events in slot 1 and still none in slot 2.
    hold(800, 0, 1000, 600); /* a harder one from the front */
    usleep(1500 * 1000);

    EXPECT_GT(after_push[0], 0) << "600 mg passes level 0 (510)";
    EXPECT_EQ(after_push[1], 0) << "but not level 1 (714)";
    EXPECT_EQ(after_push[2], 0);
    EXPECT_GT(after_push[3], 0);
    EXPECT_GT(events(1), after_push[1]) << "800 mg passes level 1";
    EXPECT_EQ(events(2), 0) << "nothing passes level 2 (918)";
}

TEST_F(GsensorTest, RecordsStartAfterTheWarmUpAndCarryTheSmoothedSample)
{
    // Dated 50 ms back and set before the start, so the pose already holds at the first sample and
    // the warm-up sees no change.
    ASSERT_EQ(kx_accel_set_at(kx_record_now_ms() - 50, 100, -200, 1000), 0);
    KXA_GSENSOR_CTX *c = start<0>(510);
    // The thread is already running here, but 41 warm-up samples at 50 ms take about 2 s, which
    // leaves time to set the callback before a record is built.
    kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_TEXT_CALLBACK, text_abc);
    ASSERT_TRUE(kxtest::wait_until([this] { return records(0) >= 3; }, 10s));

    std::vector<uint8_t> r;
    int first_at;
    {
        std::lock_guard<std::mutex> g(g_seen[0].m);
        // Copied under the lock, so the checks below run without holding up the callback.
        r = g_seen[0].records.back();
        first_at = g_seen[0].samples_at_first_record;
    }
    EXPECT_EQ(first_at, 42) << "41 samples of warm-up, then a record per sample";
    EXPECT_EQ(events(0), 0) << "a board held still raises nothing";
    ASSERT_EQ(r.size(), 23u) << "19 bytes, the text, a 0";
    // Fields of 16 bits are stored low byte first.
    auto le16 = [&](int off) { return r[off] | r[off + 1] << 8; };
    EXPECT_EQ(r[0], 'M');
    // Axis values carry an offset of 2048, which keeps negative ones positive in the record: -200
    // is stored as 1848.
    EXPECT_EQ(le16(1), 2048 + 100);
    EXPECT_EQ(le16(3), 2048 - 200);
    EXPECT_EQ(le16(5), 2048 + 1000);
    EXPECT_EQ(le16(7), 0) << "no swing";
    EXPECT_EQ(le16(9), 0);
    EXPECT_EQ(le16(11), 0);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // The year is kept as two digits: a tm_year of 124 is 2024 and is stored as 24.
    EXPECT_EQ(r[13], (tm.tm_year + 1900) % 100);
    EXPECT_EQ(r[14], tm.tm_mon + 1);
    EXPECT_EQ(r[15], tm.tm_mday);
    EXPECT_EQ(std::string(r.begin() + 19, r.begin() + 22), "ABC");
    EXPECT_EQ(r[22], 0);
}

TEST_F(GsensorTest, NewThresholdsApplyOnlyOnceMonitoringIsSwitchedOffAndOn)
{
    // 2000 is far above the 900 mg push used below, so an event can only come from the lower
    // thresholds.
    KXA_GSENSOR_CTX *c = start<0>(2000);
    ASSERT_TRUE(kxtest::wait_until([this] { return records(0) > 0; }, 10s));
    int low[4] = {510, 510, 510, 510};
    kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_SET_SENSITIVITY, low);
    hold(900, 0, 1000, 600);
    usleep(1000 * 1000);
    EXPECT_EQ(events(0), 0) << "monitoring stayed on: the old threshold holds";

    kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_MONITORING, 0);
    // Four sampling intervals, enough for the thread to notice the switch before the records are
    // counted.
    usleep(200 * 1000);
    size_t before = records(0);
    kx_control(kxa_gsensor, c, KXA_CTRL_GSENSOR_MONITORING, 1);
    // About 10 samples, well short of the 41 of a warm-up, so the count must not have moved yet.
    usleep(500 * 1000);
    EXPECT_EQ(records(0), before) << "a new warm-up after monitoring comes back";
    ASSERT_TRUE(kxtest::wait_until([&] { return records(0) > before; }, 10s));
    hold(900, 0, 1000, 600);
    EXPECT_TRUE(kxtest::wait_until([this] { return events(0) > 0; }, 3s));
}

TEST_F(GsensorTest, ReadsNeedTheNamedSensorAndTheModuleNeedsAnOpenDevice)
{
    ASSERT_EQ(kx_accel_set_at(kx_record_now_ms() - 50, 100, 200, -300), 0);
    KXA_GSENSOR_CTX right{}, wrong{};
    kxa_gsensor.open(&right, KXA_GSENSOR_NAME);
    // Opening under another name is not judged here; the mismatch shows in the read below.
    kxa_gsensor.open(&wrong, "BMA250");
    int16_t s[3] = {};
    EXPECT_EQ(kxa_gsensor.read(&right, 0, s, 6), 0);
    EXPECT_EQ(std::vector<int16_t>(s, s + 3), (std::vector<int16_t>{100, 200, -300}));
    EXPECT_EQ(kxa_gsensor.read(&right, 0, s, 4), -1) << "a sample is 6 bytes";
    EXPECT_EQ(kxa_gsensor.read(&wrong, 0, s, 6), -1) << "another sensor's name";
    kxa_gsensor.close(&right);
    kxa_gsensor.close(&wrong);

    /* without open_gsensor every operation refuses */
    GSENSOR_SAMPLE g;
    // These calls have to come before open_gsensor, since they check the answers given without a
    // device.
    EXPECT_EQ(gsensor_monitoring_start(), -1);
    EXPECT_EQ(gsensor_monitoring_stop(), -1);
    EXPECT_EQ(gsensor_intaval_set(1000), -1);
    EXPECT_EQ(gsensor_sensitive_set(1), -1);
    EXPECT_EQ(gsensor_sensitive_set_detail(1, 2, 3), -1);
    EXPECT_EQ(app_gsensor_read(&g, 1), -1);
    EXPECT_EQ(close_gsensor(), -1);

    /* the module: averaged readings, also of many samples */
    ASSERT_EQ(open_gsensor(), 0);
    ASSERT_EQ(kx_accel_set_at(kx_record_now_ms() - 50, 0, -20, 1000), 0);
    // 40 samples of 1000 add up to 40000, more than an int16_t holds, so this count shows that the
    // sum is kept in a wider type.
    for (int count : {1, 4, 40}) {
        ASSERT_EQ(app_gsensor_read(&g, count), 0);
        EXPECT_EQ(g.x, 0) << count;
        EXPECT_EQ(g.y, -20) << count;
        EXPECT_EQ(g.z, 1000) << count << " samples of 1 g average to 1 g";
    }
    EXPECT_EQ(app_gsensor_read(&g, 0), -1);
    EXPECT_EQ(close_gsensor(), 0);
    EXPECT_EQ(open_gsensor(), 0) << "opens again after a close";
}
