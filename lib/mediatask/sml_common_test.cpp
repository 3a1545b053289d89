/*
 * sml_common_test.cpp - common services of the media layer:
 * the semaphore pool, the watched critical sections, run and pre-buffer
 * flags, the handle summary line, the recording-queue dump and the signal
 * handler.
 */
#include "kx_test.h"
#include "sml.h"
#include "sml_common.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

/* Each case starts from the library as loaded. */
class SmlCommon : public kxtest::BoardTest {
  protected:
    // The expected values below count on this reset: pool numbers start at 0, the pre-buffer flags
    // read 1, and the critical sections are not yet set up.
    void SetUp() override { SML_Exit_Task(); }
    // Resetting here as well keeps a case that fails half way from leaving a held section, a
    // running watchdog or used pool numbers to whatever runs next in the process.
    void TearDown() override { SML_Exit_Task(); }
};

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

} // namespace

// Semaphores are never given back, so 60 calls use up the pool. Numbers come out in order, 0 to
// 59, and the 61st call returns 0xFFFF together with the limit line.
TEST_F(SmlCommon, SemaphorePoolHasSixtyAndTheSixtyFirstFails)
{
    CaptureStdout();
    for (uint16_t i = 0; i < SML_MUTEX_POOL_SIZE; i++)
        ASSERT_EQ(__SML_CM_Mutex_Init(), i);
    EXPECT_EQ(__SML_CM_Mutex_Init(), SML_MUTEX_NONE);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "MAX mutex number = 60, so You can't use mutex")) << out;
    EXPECT_TRUE(contains(out, "use Mutex num:59"));
}

TEST_F(SmlCommon, PoolSemaphoresSerialise)
{
    // The pool hands out uint16_t while IN and OUT take int16_t, so SML_MUTEX_NONE (0xFFFF)
    // arrives there as -1.
    const int16_t id = static_cast<int16_t>(__SML_CM_Mutex_Init());
    int counter = 0; /* guarded by the pool semaphore alone */
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            // Four threads of 20000 increments give 80000. The counter is a plain int, so if the
            // semaphore let two threads in at once, updates would be lost and the total would
            // normally fall short.
            for (int i = 0; i < 20000; i++) {
                __SML_CM_Mutex_IN(id);
                counter++;
                __SML_CM_Mutex_OUT(id);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);

    CaptureStdout();
    // An element whose Init found the pool empty passes this value. Both calls must print and
    // return; blocking here would hang the case.
    __SML_CM_Mutex_IN(-1);
    __SML_CM_Mutex_OUT(-1);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "__SML_CM_Mutex_IN:Not yet initialize:-1")) << out;
    EXPECT_TRUE(contains(out, "__SML_CM_Mutex_OUT:Not yet initialize:-1"));
}

TEST_F(SmlCommon, CriticalSectionReportedFromTheNineteenthPeriod)
{
    // IN returns 8 while the sections are not set up, so the caller can tell that it holds
    // nothing.
    EXPECT_EQ(__SML_CM_Critical_Section_IN(SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0, 18), 8) << "before set-up";
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    // A second set-up is refused with 2 and leaves the first in place.
    EXPECT_EQ(__SML_CM_Critical_Section_Init(), 2) << "SML_Init_Task set them up";
    // The watchdog thread would add its own counts between the calls below. With it paused, each
    // explicit check stands for exactly one 500 ms period.
    __SML_CM_Watchdog_Pause(true);
    // The limit is 18 periods, about 9 seconds. A report needs a count above the limit: checks 1
    // to 18 return -1 and check 19 reports.
    ASSERT_EQ(__SML_CM_Critical_Section_IN(SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0, 18), 0);
    for (int period = 1; period <= 18; period++)
        ASSERT_EQ(__SML_CM_Critical_Section_Check(), -1) << "period " << period;
    CaptureStderr();
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0) << "period 19";
    // Reporting does not clear the count, so the next check reports again with [20], until the
    // section is left.
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0) << "and every period";
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(contains(err, "################# WATCHDOG : SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0 [19]")) << err;
    EXPECT_TRUE(contains(err, "[20]"));

    /* A report ends the period's walk: section 7, also overdue, waits. */
    ASSERT_EQ(__SML_CM_Critical_Section_IN(SML_CRITICAL_SECTION_RECORD_NET, 0), 0);
    CaptureStderr();
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0);
    ASSERT_EQ(__SML_CM_Critical_Section_OUT(SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0), 0);
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), SML_CRITICAL_SECTION_RECORD_NET);
    // Section 7 is reported under this fallback name, so the return value is what identifies it.
    EXPECT_TRUE(contains(GetCapturedStderr(), "SML_CRITICAL_SECTION_UNKNOW"));
    __SML_CM_Critical_Section_OUT(SML_CRITICAL_SECTION_RECORD_NET);
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), -1) << "left: no more reports";
    // 8 is SML_CRITICAL_SECTION_MAX, one past the last section. The call returns 0 just as a real
    // entry does, so the check that follows is what proves nothing was entered.
    EXPECT_EQ(__SML_CM_Critical_Section_IN(8, 1), 0) << "out of range: ignored";
    EXPECT_EQ(__SML_CM_Critical_Section_Check(), -1);
}

TEST_F(SmlCommon, WatchdogThreadReportsEveryHalfSecond)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    CaptureStderr();
    ASSERT_EQ(__SML_CM_Critical_Section_IN(SML_CRITICAL_SECTION_ENCODER, 1), 0);
    // With limit 1 the count of 1 at 0.5 s is silent, and those at 1.0, 1.5 and 2.0 s report,
    // which makes three. The bounds of 2 and 4 leave room for thread start and scheduling delays.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    __SML_CM_Critical_Section_OUT(SML_CRITICAL_SECTION_ENCODER);
    const std::string err = GetCapturedStderr();
    /* Counted at about 0.5, 1.0, 1.5, 2.0 s: reported from the second on. */
    size_t reports = 0;
    for (size_t at = err.find("WATCHDOG"); at != std::string::npos; at = err.find("WATCHDOG", at + 1))
        reports++;
    EXPECT_GE(reports, 2u) << err;
    EXPECT_LE(reports, 4u) << err;
}

TEST_F(SmlCommon, FirstPreBufferFlagWriteClearsAllFour)
{
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(i), 1);
    CaptureStdout();
    // This first write sets all four flags to 0 and then flag 2 to 1. The second write must not
    // clear again, or flag 2 would read 0 below.
    __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(2, 1);
    __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(3, 1);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(0), 0);
    EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(1), 0);
    EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(2), 1);
    EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(3), 1);
    EXPECT_TRUE(contains(out, "VE status INIT for KXQ's prebuffer"));
    // The first and last match being at the same position means the line occurs exactly once.
    EXPECT_EQ(out.find("VE status INIT"), out.rfind("VE status INIT")) << "printed once";
}

TEST_F(SmlCommon, RunFlagsByKindAndIndex)
{
    CaptureStdout();
    __SML_CM_Element_Set_RunStop(3, FUNC_TYPE_ENC_H264, 1);
    // Index 9 is the last pop session. The checks below show that flags are separate by kind: 9 is
    // set for the pop queue and stays 0 for the encoder.
    __SML_CM_Element_Set_RunStop(9, FUNC_TYPE_KX_POP_QUEUE, 1);
    __SML_CM_Element_Set_RunStop(3, FUNC_TYPE_ENC_H264, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Element TYPE:0x00000020, INDEX:3, Stream START"));
    EXPECT_TRUE(contains(out, "Element TYPE:0x00000020, INDEX:3, Stream STOP"));
    EXPECT_EQ(SML_Get_Status(3, FUNC_TYPE_ENC_H264), 0);
    EXPECT_EQ(SML_Get_Status(9, FUNC_TYPE_KX_POP_QUEUE), 1);
    EXPECT_EQ(SML_Get_Status(9, FUNC_TYPE_ENC_H264), 0);
    // The value 3 has two bits set, so it names no single kind and reads as stopped. 0x30 below
    // gives slot -1 for the same reason.
    EXPECT_EQ(SML_Get_Status(0, 3), 0) << "not a kind";
    EXPECT_EQ(__SML_CM_Kind_Slot(FUNC_TYPE_LDC), 17);
    EXPECT_EQ(__SML_CM_Kind_Slot(0x30), -1);
    EXPECT_STREQ(__SML_CM_Kind_Tag(FUNC_TYPE_AUDIOENC_QUEUE), "AEQ");
}

TEST_F(SmlCommon, HandleSummaryLine)
{
    SML_HANDLE h{};
    h.func_type = FUNC_TYPE_ENC_H264;
    h.index = 1;
    h.run = 1;
    // The line prints only the entries picked by the handle's index, so sink and src are filled at
    // 1 to match.
    h.sink[1] = 8;
    h.src[1] = 0x400;
    CaptureStdout();
    __SML_CM_Debug_Message(&h, reinterpret_cast<uint8_t *>(const_cast<char *>("VE")));
    // Without a tag the line starts with [SML]; without a handle nothing is printed. The
    // comparison of the whole output proves the second, as a third line would break it.
    __SML_CM_Debug_Message(&h, nullptr);
    __SML_CM_Debug_Message(nullptr, nullptr);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "[VE]func_type=0x00000020:idx= 1:run=1:sink[1]=0x00000008:src[1]=0x00000400:srcACT[1]=0x00000000\n"
                   "[SML]func_type=0x00000020:idx= 1:run=1:sink[1]=0x00000008:src[1]=0x00000400:srcACT[1]=0x00000000\n");
}

namespace {

/* A recording-queue record in memory: header and payload. */
std::vector<uint8_t> record(uint32_t ch, bool key, uint32_t fps, uint32_t payload, uint8_t fill)
{
    // The fill covers the whole buffer first and the packed header then overwrites the front, so
    // only the payload keeps the fill byte.
    std::vector<uint8_t> r(KX_FSH_SIZE + payload, fill);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.v_ch_id_l = ch;
    f.v_res = 1;
    f.fshlength = KX_FSH_SIZE + payload;
    f.v_length = payload;
    f.vop_type = key ? 1 : 0;
    f.fps = fps;
    kx::fsh_pack(f, r);
    return r;
}

} // namespace

TEST_F(SmlCommon, QueueDumpStartsAtAKeyFrame)
{
    namespace fs = std::filesystem;
    // Two views of one folder: board.path gives the host directory for the file checks, while the
    // handle carries the board path that the library maps itself.
    const std::string dir = board.path("/mnt/mmc/dump");
    fs::create_directories(dir);
    SML_HANDLE h{};
    h.func_type = FUNC_TYPE_KX_POP_QUEUE;
    h.index = 0;
    h.srcAct[0] = SRC_ACT_LOCATION_FILE;
    std::strcpy(reinterpret_cast<char *>(h.filepath), "/mnt/mmc/dump");

    auto p1 = record(1, false, 30, 100, 0x11);
    __SML_CM_Source_Act(&h, p1.data());
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing until the next key frame";
    auto i1 = record(1, true, 30, 50, 0x22);
    auto p2 = record(1, false, 30, 70, 0x33);
    CaptureStdout();
    __SML_CM_Source_Act(&h, i1.data());
    __SML_CM_Source_Act(&h, p2.data());
    __SML_SystemSignalHandlerCallBack();
    const std::string out = GetCapturedStdout();
    // The size is read only after this, since data still buffered in an open file would not be
    // counted.
    __SML_CM_Reset(); /* closes the dump files */
    const std::string file = dir + "/kxq_ch01_30fps_HD_01.h264";
    ASSERT_TRUE(fs::exists(file)) << out;
    // 50 bytes of the key frame plus 70 of the frame after it. The 100 bytes of p1 came before any
    // key frame and were dropped.
    EXPECT_EQ(fs::file_size(file), 120u) << "the two payloads, no headers";
    EXPECT_TRUE(contains(out, ">>>>> OPEN  FILE : " + file + "(cnt:1)")) << out;
    EXPECT_TRUE(contains(out, "__SML_SystemSignalHandlerCallBack, You need debugging"));

    /* srcAct 0 does nothing; a missing directory only prints. */
    h.srcAct[0] = SRC_ACT_FAKESINK;
    // A key frame is used here and below because a dump can start at it; a non-key frame would be
    // skipped anyway and prove nothing.
    __SML_CM_Source_Act(&h, i1.data());
    h.srcAct[0] = SRC_ACT_LOCATION_FILE;
    std::strcpy(reinterpret_cast<char *>(h.filepath), "/mnt/mmc/none");
    CaptureStdout();
    __SML_CM_Source_Act(&h, i1.data());
    EXPECT_TRUE(contains(GetCapturedStdout(), "You can't save H.264 video data to"));
}

namespace {

// Writes to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
int32_t signal_callback()
{
    fprintf(stderr, "CALLBACK RAN\n");
    return 1;
}

} // namespace

TEST(SmlCommonDeathTest, SignalExitCallsTheCallbackAndExits)
{
    // The threadsafe style runs the test binary afresh for the child instead of only forking, so
    // threads started by other cases cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setsid(); /* its own process group: the SIGINT to the group stays inside */
            __SML_CM_OpenSignalHandler(signal_callback);
            raise(SIGTERM);
        },
        testing::ExitedWithCode(255), "CALLBACK RAN");
}
