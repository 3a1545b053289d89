/*
 * ui.api_test.cpp - the requests the screens make of the application:
 * recording start and stop (silent or announced), the language code, the
 * setup comparison, the GUI-side flags, the card's space, and the answers
 * of requests whose service is not in the program.
 */
#include "kx_card.h"
#include "kx_test.h"
#include "system.msg.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include "kx/sys_msg.h"

#include <cstring>
#include <ctime>

namespace {

// Gives each test default settings and an open message bus, so a test can read back what a request
// posted. The flags inside ui.api.cpp are static and are not reset between tests.
class Requests : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        // stUsetup is global and the tests write to it, so each test starts again from the
        // defaults.
        DefaultSetupConfig();
        SysMsgOpen();
    }
    void TearDown() override { SysMsgClose(); }

    /* The next record-manager message on the bus. */
    bool record_message(SYS_MSG &m) { return SysMsgRecv(&m, MSG_TYPE_RECORD, 1) > 0; }
};

// Bit 64 of param2 marks a silent request: 64 when set, 0 when the start or stop is announced.
// Only infinite 1 with user 1 is expected to give an announced start.
TEST_F(Requests, RecordingIsAnnouncedOnlyForInfiniteRecordingByTheUser)
{
    struct Case {
        int infinite, user;
        int id, silent;
        const char *why;
    } cases[] = {
        {0, 1, MSG_RECORD_START, 64, "infinite off: silent"},
        {1, 1, MSG_RECORD_START, 0, "infinite on, by the user: announced"},
        {1, 0, MSG_RECORD_START, 64, "not by the user: silent"},
    };
    for (const Case &c : cases) {
        stUsetup.usInfiniteEnable = static_cast<uint16_t>(c.infinite);
        testing::internal::CaptureStdout();
        UIAPI_SET_StartRecord(c.user);
        testing::internal::GetCapturedStdout();
        SYS_MSG m;
        // Receiving here also empties the bus, so the next case reads its own message. ASSERT ends
        // the test on a miss, since m would otherwise be read unfilled.
        ASSERT_TRUE(record_message(m)) << c.why;
        EXPECT_EQ(m.id, c.id) << c.why;
        EXPECT_EQ(m.param2 & 64, c.silent) << c.why;
    }
    // The stop is checked with user 1 and both infinite settings; the setting alone decides
    // between silent and announced.
    for (int infinite : {0, 1}) {
        stUsetup.usInfiniteEnable = static_cast<uint16_t>(infinite);
        testing::internal::CaptureStdout();
        EXPECT_EQ(UIAPI_SET_StopRecord(1), 0);
        testing::internal::GetCapturedStdout();
        SYS_MSG m;
        ASSERT_TRUE(record_message(m));
        EXPECT_EQ(m.id, MSG_RECORD_STOP);
        EXPECT_EQ(m.param2 & 64, infinite ? 0 : 64);
    }
}

// The cases cover the cut to one digit: sound 2 with menu 13 gives 20 + 3 = 23, and sound 0 with
// menu 21 gives 1.
TEST_F(Requests, LanguageCodeAndSetupComparison)
{
    struct Case {
        int snd, menu, code;
    } cases[] = {{2, 13, 23}, {0, 0, 0}, {1, 1, 11}, {0, 21, 1}};
    for (const Case &c : cases) {
        stUsetup.usSndLanguage = static_cast<uint16_t>(c.snd);
        stUsetup.usMenuLanguage = static_cast<uint16_t>(c.menu);
        EXPECT_EQ(UIAPI_GET_LanguageCode(), c.code);
    }
    // Copies the whole struct, so the bytewise comparison that follows starts from equality.
    memcpy(&mirrorUsetup, &stUsetup, sizeof(CFG_SETUP));
    EXPECT_EQ(UIAPI_IsSetupChanged(), 0) << "right after a commit";
    // Flipping the lowest bit changes the volume whatever its default is.
    stUsetup.usMicVolume ^= 1;
    EXPECT_EQ(UIAPI_IsSetupChanged(), 1);
}

TEST_F(Requests, GuiSideFlags)
{
    // Holds only while nothing earlier in the same process has set the flag.
    EXPECT_EQ(UIAPI_GET_NeedFormat(), 0);
    UIAPI_SET_NeedFormat(1);
    EXPECT_EQ(UIAPI_GET_NeedFormat(), 1);
    stUsetup.usEnableParking = 1;
    EXPECT_EQ(UIAPI_GET_EnableParking(), 1);
    EXPECT_EQ(UIAPI_GET_InstallMode(), 0) << "no shared memory attached: not installing";

    // Starting out at -1 makes a getter that writes nothing fail the check for 2.
    int status = 2, out = -1;
    testing::internal::CaptureStdout();
    UIAPI_SET_ADASStatus(&status);
    UIAPI_GET_ADASStatus(&out);
    EXPECT_EQ(out, 2);
    // A negative status takes the stop path, which replaces the stored -1 with 0.
    status = -1;
    UIAPI_SET_ADASStatus(&status);
    UIAPI_GET_ADASStatus(&out);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, 0) << "a stop leaves the status 0";
    EXPECT_NE(log.find("  UIAPI : UIAPI_ADAS_LDWS_START "), std::string::npos);
    EXPECT_NE(log.find("  UIAPI : UIAPI_ADAS_LDWS_STOP "), std::string::npos);
    EXPECT_EQ(UIAPI_SET_AlarmHook(77), 77);
}

TEST_F(Requests, ClockIsReadAsUtc)
{
    int y, mo, d, h, mi, s;
    // Taken before the request, so the time of day read back should be no earlier; the comparison
    // allows one second of slack.
    time_t before = time(nullptr);
    EXPECT_EQ(UIAPI_GET_DateTime(&y, &mo, &d, &h, &mi, &s), 0);
    struct tm tm;
    gmtime_r(&before, &tm);
    EXPECT_EQ(y, tm.tm_year + 1900);
    EXPECT_EQ(mo, tm.tm_mon + 1);
    EXPECT_GE(mi * 60 + s + 3600 * h, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - 1);
}

TEST_F(Requests, ServicesThatAreNotThereAnswerAsAFailure)
{
    // An arbitrary marker that shows whether a failing duration request wrote to its output.
    int out = 12345;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileList_PausePlay(0), -1) << "no player open";
    EXPECT_EQ(FileList_ResumePlay(0), -1);
    EXPECT_EQ(FileList_GetDuration(&out), -1);
    EXPECT_EQ(out, 12345) << "the output is left alone";
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(UIAPI_GET_McuBplusVolt(), 0) << "no status record yet";
    EXPECT_EQ(UIAPI_GET_McuTurnLeft(), 0);
    testing::internal::GetCapturedStdout();
}

// The card holds 256 MiB, so the total must be 262144 KiB.
TEST_F(Requests, DiskSpaceIsTheMountedCardsInKib)
{
    const uint64_t capacity = 256ull << 20;
    ASSERT_EQ(kx_card_insert(capacity, 32768), 0);
    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr), 0);
    kxtest::write_file(board.path("/mnt/mmc/normal.avi"), std::string(1 << 20, 'x'));
    uint64_t free_kb = 1, total_kb = 1;
    EXPECT_EQ(UIAPI_GET_DiskSpace(nullptr, nullptr), 0) << "null outputs still query";
    EXPECT_EQ(UIAPI_GET_DiskSpace(&free_kb, &total_kb), 0);
    EXPECT_EQ(total_kb, capacity / 1024);
    // The 1 MiB file uses 1024 KiB, so at most 261120 KiB may be free. The next check wants more
    // than 260096, leaving under 1024 KiB for anything else counted as used.
    EXPECT_LE(free_kb, total_kb - 1024) << "the file takes its clusters";
    EXPECT_GT(free_kb, total_kb - 2048);
    // Unmounted so that the card does not stay mounted after this test.
    kx_umount2(KX_CARD_MOUNT_POINT, 0);
}

} // namespace
