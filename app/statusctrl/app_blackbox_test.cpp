/*
 * app_blackbox_test.cpp - the application status flags, the camera-input
 * watchdog and the utilities.
 */
#include "app_blackbox.h"

#include "kx_test.h"
#include "system.msg.h"
#include "ui.api.h"

#include <cstring>
#include <regex>

using kxtest::BoardTest;

// Besides the published check value this pins a short input and the empty one, which must return
// the start value 0.
TEST(AppBlackbox, Crc16Xmodem)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(crc16_xmodem(abc, 3), 0x9DD6);
    EXPECT_EQ(crc16_xmodem(abc, 0), 0);
    const char check[] = "123456789";
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t *>(check), 9), 0x31C3)
        << "the catalogue's check value";
}

TEST(AppBlackbox, TimeStringNeedsSixteenBytes)
{
    // One byte less than the 15 characters and the nul need.
    char small[15];
    memset(small, 'q', sizeof(small));
    EXPECT_EQ(make_time_string(small, sizeof(small)), nullptr);
    for (char c : small)
        EXPECT_EQ(c, 'q') << "untouched";
    char buf[32];
    memset(buf, 'q', sizeof(buf));
    ASSERT_EQ(make_time_string(buf, sizeof(buf)), buf);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{8}_\d{6})"))) << buf;
    // The text ends at byte 15, so a zero in the last byte shows that the whole buffer was cleared
    // and not just terminated.
    EXPECT_EQ(buf[31], 0) << "the rest is cleared";
}

TEST(AppBlackbox, ModesAndFlags)
{
    EXPECT_NE(BBoxAppGetModeWord(), 0u);
    // Holds only while nothing in this process has entered parking mode, since that mode is never
    // left.
    EXPECT_EQ(BBoxAppIsParkingMode(), 0) << "the normal mode word is not parking";
    BBoxAppEnterUIMode();
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_MENU);
    BBoxAppEnterPlayMode();
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_PLAY);
    // Leaving playback must land in the menu; the live view needs the second exit below.
    BBoxAppExitPlayMode();
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_MENU);
    BBoxAppExitUIMode();
    EXPECT_EQ(BBoxAppGetMode(), BBOX_UI_LIVE);
    BBoxAppisEnterInstallMode();
    EXPECT_EQ(BBoxAppIsInstallMode(), 1);
    BBoxAppisExitInstallMode();
    EXPECT_EQ(BBoxAppIsInstallMode(), 0);
    EXPECT_EQ(BBoxAppIsSystemReady(), 1) << "the capture rate is not known yet";
    EXPECT_EQ(BBoxAppFileCallbackStub(6), 1);

    void *p = BBoxAppMalloc0(16);
    ASSERT_NE(p, nullptr);
    // The last byte stands for the whole zeroed block.
    EXPECT_EQ(static_cast<uint8_t *>(p)[15], 0);
    p = BBoxAppRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    BBoxAppFree(p);
}

TEST_F(BoardTest, CameraInputWatchdogRebootsAfterSixtyCallsWithoutFrames)
{
    SysMsgOpen();
    SysCmdSetAnswerTimeout(100);
    SYS_MSG msg;
    BBoxAppEnterUIMode();
    // These hundred calls must not count. If they did, the first live-view call below would
    // already pass the limit of 60.
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(BBoxAppNowLoadingException(0), 0);
    EXPECT_EQ(SysMsgRecv(&msg, MSG_TYPE_POWER, 1), -1) << "never in the menu";

    BBoxAppExitUIMode();
    // The counter is process-wide and never reset, so exactly sixty calls fit here only if no
    // earlier test called the watchdog in the live view.
    for (int i = 0; i < 60; i++)
        EXPECT_EQ(BBoxAppNowLoadingException(0), 1);
    EXPECT_EQ(SysMsgRecv(&msg, MSG_TYPE_POWER, 1), -1) << "sixty calls are not enough";
    // Call 61 is the first with a count above 60, and the rate is still unknown, so the reset
    // message must arrive.
    BBoxAppNowLoadingException(0);
    ASSERT_EQ(SysMsgRecv(&msg, MSG_TYPE_POWER, 1), SYS_MSG_BODY_SIZE);
    EXPECT_EQ(msg.id, MSG_POWER_RESET);

    /* parking: the mode word changes and stays */
    BBoxAppEnterParkingMode(0);
    EXPECT_EQ(BBoxAppIsParkingMode(), 1);
    SysCmdSetAnswerTimeout(0);
    SysMsgClose();
}

TEST_F(BoardTest, TheLiveViewLearnsTheCaptureRate)
{
    /* (after the watchdog case: the rate, once known, stays known) */
    EXPECT_EQ(BBoxAppIsSystemReady(), 1);
    UIAPI_IMG_DRAW_LiveScreen();
    // The result leaves 1 only when a rate of at least 1 is stored and no event is active, so the
    // test polls for it.
    EXPECT_TRUE(kxtest::wait_until([] { return BBoxAppIsSystemReady() != 1; }))
        << "the live view's timer caches the front camera's rate";
    // The call that stores the rate returns 0, so a 1 here proves that an earlier call had already
    // stored it.
    EXPECT_EQ(BBoxAppCheckCaptureFps(0, 0), 1);
}
