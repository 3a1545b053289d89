/*
 * xobj_port_test.cpp - the port layer: touch and key input, the tick
 * thread, readiness; and the touch calibration with its 48-byte file.
 */
#include "xobj_testutil.h"

#include "kx/le_bytes.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// Feeds raw touches and keys into the port layer and checks what comes out of its two queues,
// pointer events and messages, then checks the touch calibration that maps the points. The Port
// tests send input and drain both queues with take(). The Calibration tests solve, store and load
// an affine map of six doubles, x' = a x + b y + c and y' = d x + e y + f, kept in a file under a
// board root. A loaded map stays in force between calls, so a test resets it first and writes a
// new file before loading it.
class Port : public xobjtest::Toolkit {
  protected:
    struct Taken {
        std::vector<XPOINTER_EVENT> events;
        std::vector<XOBJ_MSG> msgs;
    };
    // Pops both queues until they report nothing left, so the next take() shows the effect of
    // later input alone.
    Taken take()
    {
        Taken t;
        XPOINTER_EVENT e;
        while (XObj_PopPointerEvent(&e) == 0)
            t.events.push_back(e);
        XOBJ_MSG m;
        while (XObj_PopMessage(&m) == 0)
            t.msgs.push_back(m);
        return t;
    }
};

TEST_F(Port, AHeldFingerReportsOncePerTenPixels)
{
    UIApp_TouchInput(100, 100, 1);
    Taken t = take();
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].state, XPTR_PRESS);
    ASSERT_EQ(t.msgs.size(), 1u);
    EXPECT_EQ(t.msgs[0].id, 8);
    EXPECT_EQ(t.msgs[0].param1, 1);
    for (int i = 0; i < 20; i++)
        UIApp_TouchInput(100 + i % 9, 100 - i % 9, 1); /* within 9 pixels */
    t = take();
    EXPECT_TRUE(t.events.empty()) << "a held finger says nothing new";
    EXPECT_TRUE(t.msgs.empty());
    // The loop above ended at i = 19, at (101, 99). The new x is 10 away from the reported press
    // at 100 but 9 from that last sample, so the distance counts from the last reported point.
    UIApp_TouchInput(110, 100, 1);
    t = take();
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].state, XPTR_MOVE);
    EXPECT_EQ(t.events[0].x, 110);
    EXPECT_EQ(UIApp_GetTouchRawX(), 110);
}

TEST_F(Port, EveryReleaseIsReported)
{
    UIApp_TouchInput(50, 60, 1);
    UIApp_TouchInput(50, 60, 0);
    UIApp_TouchInput(50, 60, 0);
    Taken t = take();
    ASSERT_EQ(t.events.size(), 2u) << "press, then one release: the second replaced the first";
    EXPECT_EQ(t.events[1].state, XPTR_RELEASE);
    // Three touch calls leave one message 8 carrying the value of the last call. A reader that
    // drains late learns the final state, not how often it changed.
    ASSERT_EQ(t.msgs.size(), 1u);
    EXPECT_EQ(t.msgs[0].param1, 0) << "message 8 with 0";
    // take() has emptied the queue, so this release has no unread release to replace and arrives
    // as an event of its own, although no press came between.
    UIApp_TouchInput(50, 60, 0);
    t = take();
    EXPECT_EQ(t.events.size(), 1u) << "two releases in a row give two release events";
    EXPECT_EQ(t.events[0].state, XPTR_RELEASE);
}

TEST_F(Port, DisabledInputStillPostsMessage8)
{
    testing::internal::CaptureStdout();
    XAppIf_Enable_UI_Input(0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("XAppIf_Enable_UI_Input:0"),
              std::string::npos);
    UIApp_TouchInput(10, 10, 1);
    UIApp_KeyInput(0x8000, 1);
    // The touch and the key were both sent while input was off. The touch leaves its message but
    // no event; the key leaves neither, which is why one message is expected.
    Taken t = take();
    EXPECT_TRUE(t.events.empty());
    ASSERT_EQ(t.msgs.size(), 1u);
    EXPECT_EQ(t.msgs[0].id, 8);
    XAppIf_Enable_UI_Input(1);
    UIApp_KeyInput(0x8000, 1);
    t = take();
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].kind, XPTR_KEY);
    EXPECT_EQ(t.events[0].state, XPTR_KEYDOWN);
    // A key event carries its key code in x, the field that holds a coordinate for touches.
    EXPECT_EQ(t.events[0].x, 0x8000);
    ASSERT_EQ(t.msgs.size(), 1u);
    EXPECT_EQ(t.msgs[0].id, 9);
}

TEST_F(Port, TouchesAreMappedThroughTheCalibration)
{
    /* x' = x / 2 + 10, y' = y / 2 - 5 */
    ASSERT_EQ(Touch_WriteCalibration(0.5, 0, 10, 0, 0.5, -5), 1);
    // The two calls report success differently: writing returns 1, loading returns 0.
    ASSERT_EQ(Touch_LoadCalibration(), 0);
    // 201 / 2 + 10 = 110.5 and 101 / 2 - 5 = 45.5. Both axes land on a half, so cutting the
    // fraction off would give 110 and 45 and fail the checks.
    UIApp_TouchInput(201, 101, 1);
    Taken t = take();
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].x, 111) << "110.5 rounds up";
    EXPECT_EQ(t.events[0].y, 46);
    EXPECT_EQ(UIApp_GetTouchRawX(), 201) << "the raw point is kept";
}

TEST(PortNotReady, PostsAreRefusedBeforeTheToolkitStarts)
{
    /* readiness stays once the port has started in a process */
    if (!kxtest::in_own_process())
        return;
    // This hands over the port's functions without XObj_Start, which is the state under test: a
    // port is set, but nothing has been started.
    XObj_SetPort(UIApp_PortOps());
    /* The port is not initialised in this process: nothing is ready. */
    EXPECT_EQ(UIApp_IsReadyToReceiveMsg(), 0);
    EXPECT_EQ(UIobj_PostMsg(7, 0, 0, 1), XPOST_NOT_READY);
    EXPECT_EQ(UIApp_TouchInput(5, 5, 1), 0);
    EXPECT_EQ(UIApp_Semaphore_Wait(0), 0) << "returns at once";
    XObj_ClearPort();
}

TEST(PortTick, TheTickThreadTicksAndPostsTheClockMessage)
{
    kxtest::BoardRoot board;
    std::vector<uint32_t> fb(320 * 240);
    UIApp_SetTickThread(1);
    XObj_SetPort(UIApp_PortOps());
    // The configuration holds a bare pointer to the pixels, so fb is declared before the start and
    // outlives XObj_End below.
    XOBJ_START_CFG cfg = {320, 240, 0, 0, fb.data()};
    ASSERT_EQ(XObj_Start(&cfg), 0);
    uint32_t t0 = XObj_GetTick();
    EXPECT_TRUE(kxtest::wait_until([&] { return XObj_GetTick() >= t0 + 3; }));
    EXPECT_TRUE(kxtest::wait_until([] { return XObj_HasMessage() != 0; }, std::chrono::seconds(3)));
    XOBJ_MSG m{};
    // No input is fed in this test, so the first message in the queue has to be the clock's,
    // number 7.
    ASSERT_EQ(XObj_PopMessage(&m), 0);
    EXPECT_EQ(m.id, 7);
    XObj_End();
    XObj_ClearPort();
}

/* ------------------------------------------------------------------------ */
/* Calibration                                                               */
/* ------------------------------------------------------------------------ */

class Calibration : public ::testing::Test {
  protected:
    // Clears the map in memory and leaves the board's file alone, so a test starts uncalibrated
    // but can still load what the board holds.
    void SetUp() override { Touch_ResetCalibration(); }
    kxtest::BoardRoot board;
    std::string file() const { return board.path(TOUCH_CALIBRATION_FILE); }
};

/* Five samples of a panel whose map is m: raw points chosen so that every
 * screen point is a whole number (x a multiple of 25, y of 16). */
void affine_samples(const double m[6], int screen[5][2], int raw[5][2])
{
    const int r[5][2] = {{300, 400}, {3700, 384}, {325, 3600}, {3750, 3616}, {2000, 2000}};
    for (int i = 0; i < 5; i++) {
        raw[i][0] = r[i][0];
        raw[i][1] = r[i][1];
        // The cast drops any fraction, so a point that was not whole would no longer fit the map
        // to 1e-9. With the first case, raw (300, 400) gives 0.08 * 300 + 2 = 26 and 0.0625 * 400
        // - 10 = 15.
        screen[i][0] = static_cast<int>(m[0] * r[i][0] + m[1] * r[i][1] + m[2]);
        screen[i][1] = static_cast<int>(m[3] * r[i][0] + m[4] * r[i][1] + m[5]);
    }
}

TEST_F(Calibration, SolverRecoversAnExactAffineMap)
{
    struct Case {
        double m[6];
        int n;
        const char *why;
    } cases[] = {
        {{0.08, 0, 2, 0, 0.0625, -10}, 5, "scale and offset, five samples"},
        {{0.08, 0.0625, 2, 0.04, 0.0625, -10}, 5, "with shear"},
        {{0.08, 0, 2, 0, 0.0625, -10}, 3, "three samples used directly"},
    };
    for (const Case &c : cases) {
        int screen[5][2], raw[5][2];
        affine_samples(c.m, screen, raw);
        double out[6];
        // Three samples are the least that can work: each axis has three unknown coefficients, and
        // each sample gives one equation per axis.
        ASSERT_EQ(Touch_SolveCalibration(screen, raw, c.n, out), 0) << c.why;
        for (int k = 0; k < 6; k++)
            EXPECT_NEAR(out[k], c.m[k], 1e-9) << c.why << ", coefficient " << k;
    }
}

TEST_F(Calibration, FileHoldsSixLittleEndianDoubles)
{
    const int screen[5][2] = {{20, 15}, {233, 15}, {13, 165}, {246, 165}, {140, 97}};
    /* raw x = 12 x + 20, raw y = 16 y + 10 */
    const int raw[5][2] = {{260, 250}, {2816, 250}, {176, 2650}, {2972, 2650}, {1700, 1562}};
    ASSERT_EQ(Touch_Calibrate(screen, raw, 5), 0);
    std::string bytes = kxtest::read_file(file());
    ASSERT_EQ(bytes.size(), 48u);
    double expect[6];
    ASSERT_EQ(Touch_SolveCalibration(screen, raw, 5, expect), 0);
    for (int i = 0; i < 6; i++) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data()) + i * 8;
        uint64_t bits = 0;
        // Byte 7 is taken first and ends up on top, so the value is rebuilt from little-endian
        // bytes whatever the byte order of the machine running the test.
        for (int k = 7; k >= 0; k--)
            bits = bits << 8 | p[k];
        double v;
        memcpy(&v, &bits, 8);
        // Exact equality is right here: the solver gets the same input twice, and the file keeps
        // all 64 bits of each double.
        EXPECT_EQ(v, expect[i]) << "coefficient " << i;
    }
    // Undoing the raw formula above gives (2816 - 20) / 12 = 233 and (250 - 10) / 16 = 15, the
    // second screen point.
    int x = 2816, y = 250;
    ASSERT_EQ(Touch_ApplyCalibration(&x, &y), 0);
    EXPECT_EQ(x, 233);
    EXPECT_EQ(y, 15);
    double a, b, c, d, e, f;
    // With the map in memory cleared, the values read next can come from the file alone. Reading
    // them also switches the map on again, as the last check shows.
    Touch_ResetCalibration();
    ASSERT_EQ(Touch_ReadCalibration(&a, &b, &c, &d, &e, &f), 0);
    EXPECT_EQ(a, expect[0]);
    EXPECT_EQ(f, expect[5]);
    EXPECT_EQ(Touch_IsCalibrated(), 1);
}

TEST_F(Calibration, IdentityAndZeroCoordinates)
{
    ASSERT_EQ(Touch_WriteCalibration(1, 0, 0, 0, 1, 0), 1);
    ASSERT_EQ(Touch_LoadCalibration(), 0);
    // Under the identity map a mapped point equals its input, so ret is what tells a mapped point
    // from one turned down for a zero coordinate.
    struct Case {
        int x, y, want_x, want_y, ret;
    } cases[] = {{5, 7, 5, 7, 0}, {319, 239, 319, 239, 0}, {0, 50, 0, 50, -1}, {50, 0, 50, 0, -1}};
    for (const Case &c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(Touch_ApplyCalibration(&x, &y), c.ret);
        EXPECT_EQ(x, c.want_x);
        EXPECT_EQ(y, c.want_y);
    }
}

TEST_F(Calibration, DegenerateTapsAreRefusedAndTheOldMapStays)
{
    const int line_screen[5][2] = {{20, 15}, {233, 15}, {13, 165}, {246, 165}, {140, 97}};
    // Raw x equals raw y in each sample, so the points lie on one line and say nothing about
    // movement across it; the equations have no single solution.
    const int collinear[5][2] = {{100, 100}, {200, 200}, {300, 300}, {400, 400}, {500, 500}};
    const int same[3][2] = {{100, 100}, {100, 100}, {100, 100}};
    double out[6];
    EXPECT_EQ(Touch_SolveCalibration(line_screen, collinear, 5, out), -1) << "collinear taps";
    EXPECT_EQ(Touch_SolveCalibration(line_screen, same, 3, out), -1) << "three equal taps";
    EXPECT_EQ(Touch_SolveCalibration(line_screen, collinear, 2, out), -1) << "too few";
    const int zeros[5][2] = {{0, 5}, {0, 9}, {0, 100}, {0, 200}, {0, 7}};
    EXPECT_EQ(Touch_SolveCalibration(line_screen, zeros, 5, out), -1) << "a zero sum";

    ASSERT_EQ(Touch_WriteCalibration(1, 0, 3, 0, 1, 4), 1);
    ASSERT_EQ(Touch_LoadCalibration(), 0);
    EXPECT_EQ(Touch_Calibrate(line_screen, collinear, 5), -1);
    // The map in use adds 3 and 4, so (10, 10) becomes (13, 14). A point left unmapped would stay
    // at 10, which tells the kept map from no map.
    int x = 10, y = 10;
    Touch_ApplyCalibration(&x, &y);
    EXPECT_EQ(x, 13) << "the previous map is still in use";
    EXPECT_EQ(y, 14);
    std::string bytes = kxtest::read_file(file());
    EXPECT_EQ(bytes.size(), 48u) << "the file was not rewritten";

    Touch_ResetCalibration();
    // The file still holds a usable map at this point, so the check below also shows that a
    // refused calibration does not fall back to loading it.
    EXPECT_EQ(Touch_Calibrate(line_screen, collinear, 5), -1);
    EXPECT_EQ(Touch_IsCalibrated(), 0) << "a refusal never switches an empty map on";
}

TEST_F(Calibration, ShortOrDamagedFilesAreNotUsed)
{
    std::vector<uint8_t> good(48);
    // Stores coefficient i at byte i * 8 as two 32-bit halves, low half first, which together make
    // one little-endian double.
    auto put = [&](int i, double v) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        kx::put_le32(good, i * 8, static_cast<uint32_t>(bits));
        kx::put_le32(good, i * 8 + 4, static_cast<uint32_t>(bits >> 32));
    };
    const double ok[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; i++)
        put(i, ok[i]);
    struct Case {
        std::string content;
        int ret;
        const char *why;
    } cases[] = {
        {std::string(good.begin(), good.end()), 0, "48 good bytes"},
        {std::string(good.begin(), good.begin() + 40), -2, "short"},
        {std::string(good.begin(), good.end()) + "x", -2, "long"},
        {std::string(48, '\0'), -2, "all zero: folds the screen onto a point"},
        {std::string(48, '\xff'), -2, "not numbers"},
    };
    for (const Case &c : cases) {
        // The first case loads a good map; without this reset it would still be on when the
        // damaged files are checked for leaving the panel uncalibrated.
        Touch_ResetCalibration();
        kxtest::write_file(file(), c.content);
        testing::internal::CaptureStdout();
        // The table's -2 only marks a refusal: any nonzero ret is turned into the -1 that loading
        // returns.
        EXPECT_EQ(Touch_LoadCalibration(), c.ret == 0 ? 0 : -1) << c.why;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Touch_IsCalibrated(), c.ret == 0 ? 1 : 0) << c.why;
    }
    unlink(file().c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(Touch_LoadCalibration(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't Open File touch_calibration.txt"),
              std::string::npos);
}

TEST_F(Calibration, ABoardLeavesTheFactoryCalibrated)
{
    EXPECT_EQ(kxtest::read_file(file()).size(), 48u);
    // Nothing in this test writes a calibration, so the map loaded here is the one the board root
    // came with.
    ASSERT_EQ(Touch_LoadCalibration(), 0);
    int x = 123, y = 45;
    EXPECT_EQ(Touch_ApplyCalibration(&x, &y), 0);
    EXPECT_EQ(x, 123) << "the panel stand-in reports screen points";
    EXPECT_EQ(y, 45);
}

TEST_F(Calibration, TargetsAreTheFivePoints)
{
    const int want[5][2] = {{20, 20}, {350, 20}, {20, 220}, {370, 220}, {210, 130}};
    for (int i = 0; i < 5; i++) {
        int x, y;
        ASSERT_EQ(Touch_GetImageXY(&x, &y, i), 0);
        EXPECT_EQ(x, want[i][0]);
        EXPECT_EQ(y, want[i][1]);
    }
    // Index 5 is one past the last target. Both pointers are null, so the call has to return
    // before it stores anything.
    EXPECT_EQ(Touch_GetImageXY(nullptr, nullptr, 5), -1);
}

} // namespace
