/*
 * ui.msg_test.cpp - the GUI message catalogue: which notification posts
 * what and when, the driver-assistance records taken by value, the
 * UI-state thread's power-off picture and the event log.
 */
#include "kx_test.h"
#include "gui.internal.h"
#include "process.h"
#include "system.msg.h"
#include "ui.api.h"

#include "kx/sys_msg.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

/* This process's standard output goes to a file while it lives, which can
 * be read at any moment (what printf holds is flushed first). */
class StdoutToFile {
  public:
    // If a step fails, saved_ ends as -1 and standard output stays where it was; ok() tells the
    // test.
    explicit StdoutToFile(std::string path) : path_(std::move(path))
    {
        // Text printed earlier must leave the buffer now, or it would end up in the file.
        fflush(stdout);
        const int to = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Keeps the old standard output on a descriptor numbered 10 or higher, so the destructor
        // can put it back.
        saved_ = to < 0 ? -1 : fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
        if (saved_ >= 0 && dup2(to, STDOUT_FILENO) != STDOUT_FILENO) {
            close(saved_);
            saved_ = -1;
        }
        // Standard output now refers to the file by itself, so this descriptor is no longer
        // needed.
        if (to >= 0)
            close(to);
    }
    ~StdoutToFile()
    {
        if (saved_ < 0)
            return;
        // Flushed while standard output is still the file; after the dup2 the remaining text would
        // go to the old output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutToFile(const StdoutToFile &) = delete;
    StdoutToFile &operator=(const StdoutToFile &) = delete;
    bool ok() const { return saved_ >= 0; }
    std::string so_far() const
    {
        fflush(stdout);
        return kxtest::read_file(path_);
    }

  private:
    std::string path_;
    int saved_ = -1;
};

class Catalogue : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        UIApp_SetTickThread(0);
        // The top byte 0xDE marks an untouched pixel. The picture's pixels are expected with 0xFF
        // there, so a drawn pixel cannot be mistaken for it.
        fb.assign(320 * 240, 0xDEADBEEF);
        XObj_SetPort(UIApp_PortOps());
        // The toolkit is given the vector's own memory, so fb must not be resized before XObj_End.
        XOBJ_START_CFG cfg = {320, 240, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        // The remembered mode, card state and live-screen flags belong to the process, not the
        // fixture; without this the result of a test would depend on those run before it.
        gui_msg_reset();
        // Makes UIAPI_IMG_DRAW_LiveScreen take the path for a GUI that is already up, without the
        // possible pause.
        set_ui_start_flag(1);
    }
    void TearDown() override
    {
        XObj_End();
        XObj_ClearPort();
    }
    // Empties the queue, so the next call returns only what was posted in between.
    std::vector<XOBJ_MSG> taken()
    {
        std::vector<XOBJ_MSG> out;
        XOBJ_MSG m;
        while (XObj_PopMessage(&m) == 0)
            out.push_back(m);
        return out;
    }
    std::vector<uint32_t> fb;
};

TEST_F(Catalogue, RecordModeIsPostedWhenItChanges)
{
    struct Case {
        int mode;
        // Depends on the case before it, so the order of the cases matters: the second 0 is silent
        // only because the first was posted.
        bool posts;
    } cases[] = {{0, true}, {0, false}, {4, true}, {4, false}, {2, true}};
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        UIAPI_INMsgSys_RecordModeChanged(c.mode);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<XOBJ_MSG> m = taken();
        ASSERT_EQ(m.size(), c.posts ? 1u : 0u) << "mode " << c.mode;
        if (c.posts) {
            EXPECT_EQ(m[0].id, MSG_SYS_RECMODE_CHANGED);
            EXPECT_EQ(m[0].param1, c.mode);
            EXPECT_NE(out.find(" UIAPI : INMsgSys : Record mode changed ("), std::string::npos);
        }
    }
}

TEST_F(Catalogue, CardReportsWaitForTheLiveScreen)
{
    UIAPI_INMsgSys_SDCardDetect(1);
    EXPECT_TRUE(taken().empty()) << "nothing before the live screen was asked for";
    UIAPI_IMG_DRAW_LiveScreen();
    std::vector<XOBJ_MSG> m = taken();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].id, MSG_SYS_SECECTVIEW_LIVE);
    // The same value as the report dropped at the start; it posts because a dropped report is not
    // remembered.
    UIAPI_INMsgSys_SDCardDetect(1);
    m = taken();
    ASSERT_EQ(m.size(), 1u) << "the first report after the request posts";
    EXPECT_EQ(m[0].id, MSG_SYS_SDCARD_DETECT);
    EXPECT_EQ(m[0].param1, 1);
    UIAPI_INMsgSys_SDCardDetect(1);
    EXPECT_TRUE(taken().empty()) << "unchanged";
    UIAPI_INMsgSys_SDCardDetect(0);
    m = taken();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].param1, 0);
}

TEST_F(Catalogue, TheLiveScreenRequestWaitsForTheStartScreen)
{
    set_ui_start_flag(0);
    auto t0 = std::chrono::steady_clock::now();
    UIAPI_IMG_DRAW_LiveScreen();
    // Half of the one-second pause, which tells a call that slept from one that did not.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "no GUI starting: no pause";
    EXPECT_EQ(taken().size(), 1u) << "queued while the port is ready";
    set_ui_start_flag(1);
    t0 = std::chrono::steady_clock::now();
    UIAPI_IMG_DRAW_LiveScreen();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Catalogue, ReplaceAndQueueByKind)
{
    uint8_t lines[UI_ADAS_LINES_SIZE] = {};
    for (int i = 0; i < 3; i++)
        UIAPI_INMsgSys_SpeakerStatus(i);
    for (int i = 0; i < 3; i++)
        UIAPI_INMsgSys_AdasLines(i % 2, lines);
    // Sides 2 and -1 lie just outside the valid 0 and 1, one on each end.
    UIAPI_INMsgSys_AdasResult(2, lines);
    UIAPI_INMsgSys_AdasBox(-1, lines);
    std::vector<XOBJ_MSG> m = taken();
    int speaker = 0, drawn = 0;
    for (const XOBJ_MSG &x : m) {
        // The comparison adds 1 for a match and 0 otherwise.
        speaker += x.id == MSG_SYS_SPEAKER_CHANGED;
        drawn += x.id == MSG_SYS_ADAS_LINES;
        EXPECT_NE(x.id, MSG_SYS_ADAS_RESULT) << "side 2 posts nothing";
        EXPECT_NE(x.id, MSG_SYS_ADAS_BOX);
    }
    EXPECT_EQ(speaker, 1) << "replaced";
    EXPECT_EQ(drawn, 3) << "every drawing record queued";
    struct Case {
        int (*fn)(int);
        int id;
    } plain[] = {{UIAPI_INMsgSys_FormatDone, MSG_SYS_FORMAT_DONE},
                 {UIAPI_INMsgSys_SDCardEject, MSG_SYS_SDCARD_EJECT},
                 {UIAPI_INMsgSys_EnterParkingMode, MSG_SYS_AUTOPARKING_DETECT},
                 {UIAPI_INMsgSys_Goto_FormatMode, MSG_SYS_GOTO_FORMAT},
                 {UIAPI_INMsgSys_PlayClose, MSG_SYS_PLAY_CLOSE},
                 {UIAPI_INMsgSys_ClockTick, MSG_SYS_CLOCK_TICK},
                 {UIAPI_INMsgSys_WifiStatus, MSG_SYS_WIFI_CHANGED}};
    for (const Case &c : plain) {
        testing::internal::CaptureStdout();
        c.fn(1);
        testing::internal::GetCapturedStdout();
        m = taken();
        ASSERT_EQ(m.size(), 1u) << c.id;
        EXPECT_EQ(m[0].id, c.id);
        EXPECT_EQ(m[0].param1, 1);
    }
    UIAPI_INMsgSys_ButtonPush(1, 0x8000);
    UIAPI_INMsgSys_AdasStatus(3, 0x1234);
    UIAPI_INMsgSys_AdasVanish(150, 170);
    m = taken();
    // Three different ids, so none replaces another and they come out in the order they were
    // posted.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].param2, 0x8000);
    EXPECT_EQ(m[1].param2, 0x1234);
    EXPECT_EQ(m[2].param1, 150);
    EXPECT_EQ(m[2].param2, 170);
}

TEST_F(Catalogue, DriverAssistanceRecordsTravelByValue)
{
    /* The result thread reuses its ring of four: the GUI must not see the
     * later contents of the sender's buffer. */
    uint8_t sender[4][UI_ADAS_RESULT_SIZE];
    // Eight records pass through four buffers, so at the end the buffers hold 0x14 to 0x17. The
    // first four messages can read 0x10 to 0x13 only from copies made when they were posted.
    for (int i = 0; i < 8; i++) {
        memset(sender[i % 4], 0x10 + i, UI_ADAS_RESULT_SIZE);
        UIAPI_INMsgSys_AdasResult(0, sender[i % 4]);
    }
    std::vector<XOBJ_MSG> m = taken();
    ASSERT_EQ(m.size(), 8u);
    for (int i = 0; i < 8; i++) {
        uint8_t got[UI_ADAS_RESULT_SIZE];
        ASSERT_EQ(UIAPI_GetAdasRecord(&m[static_cast<size_t>(i)], got, sizeof(got)), 0);
        EXPECT_EQ(got[0], 0x10 + i) << "record " << i << " as it was posted";
        EXPECT_EQ(got[15], 0x10 + i);
    }
    /* a message that waited behind more records than the GUI keeps */
    uint8_t rec[UI_ADAS_LINES_SIZE] = {7};
    UIAPI_INMsgSys_AdasLines(1, rec);
    XOBJ_MSG old;
    ASSERT_EQ(XObj_PopMessage(&old), 0);
    // The 256th newer record already takes the slot of the old one, so 300 is safely past it.
    // Emptying the queue on each pass keeps it from filling up.
    for (int i = 0; i < 300; i++) {
        UIAPI_INMsgSys_AdasLines(0, rec);
        taken();
    }
    uint8_t out[UI_ADAS_LINES_SIZE];
    EXPECT_EQ(UIAPI_GetAdasRecord(&old, out, sizeof(out)), -1);
    XOBJ_MSG other = {MSG_SYS_CLOCK_TICK, 0, 1};
    // The id decides here: a clock tick has no ring, whatever number its param2 holds.
    EXPECT_EQ(UIAPI_GetAdasRecord(&other, out, sizeof(out)), -1);
}

TEST_F(Catalogue, PowerOffStateShowsTheEndPicture)
{
    SysMsgOpen();
    set_nbf_image_name((kx_bin_dir() + "/wyd_image.nbf").c_str());
    SysMsgPost(MSG_TYPE_UI_STATE, MSG_UI_STATE_ON, 0, 0);
    /* the thread's output in a file of the test's own, which the test can
     * look at while the thread runs: the drawing prints its last line after
     * the picture is in the frame buffer */
    StdoutToFile printed(board.path("/sim/ui_timer.out"));
    ASSERT_TRUE(printed.ok());
    ASSERT_EQ(ThreadUiTimer_Start(), 0);
    EXPECT_EQ(ThreadUiTimer_IsRunning(), 1);
    // Longer than the 500 ms between polls, so the thread has had time to look at the state more
    // than once.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(ThreadUiTimer_IsRunning(), 1) << "ON is taken and dropped";
    EXPECT_EQ(fb[120 * 320 + 160], 0xDEADBEEFu) << "nothing drawn yet";
    SysMsgPost(MSG_TYPE_UI_STATE, MSG_UI_STATE_OFF, 0, 0);
    // The flag drops before the drawing starts, so the picture and the last printed line are
    // awaited separately below. Waiting for that line also keeps the test from closing the toolkit
    // while the detached thread is still drawing.
    EXPECT_TRUE(kxtest::wait_until([] { return ThreadUiTimer_IsRunning() == 0; }, 3s));
    EXPECT_TRUE(kxtest::wait_until([&] { return fb[120 * 320 + 160] != 0xDEADBEEFu; }, 3s));
    /* the line the drawing prints once the picture is drawn */
    EXPECT_TRUE(kxtest::wait_until(
        [&] { return printed.so_far().find("[Draw_PowerOffLogo] End Log") != std::string::npos; }, 3s))
        << printed.so_far();
    BPK_IMAGE *img = Bpk_Open(get_nbf_image_name(), "lang_main/end_logo");
    ASSERT_NE(img, nullptr);
    uint16_t v;
    // Two bytes per pixel. The same coordinates are read in the picture and in the frame, so the
    // check expects the picture's corner at the frame's corner.
    memcpy(&v, img->pixels + (120 * img->width + 160) * 2, 2);
    // Widens 5-6-5 colour to 8 bits a channel by shifting, leaving the low bits zero: 0xF81F
    // becomes 0xFFF800F8.
    EXPECT_EQ(fb[120 * 320 + 160],
              0xFF000000u | ((v >> 11) & 0x1Fu) << 19 | ((v >> 5) & 0x3Fu) << 10 | (v & 0x1Fu) << 3);
    Bpk_FreeImage(img);
    SysMsgClose();
}

TEST_F(Catalogue, EventLogLines)
{
    struct Case {
        int code, x, y;
        const char *text;
    } cases[] = {
        {100, 12, 34, "IO_TOUCH DOWN X : 12, Y : 34"},
        {101, 5, 6, "IO_TOUCH UP X : 5, Y : 6"},
        {2, 0, 0, "MSG_SYS_RECMODE_CHANGED"},
        {102, 0, 0, "Draw_Main"},
        {4104, 0, 0, "MSG_SYS_SDCARD_EJECT"},
        {7, 0, 0, nullptr},
        {4096, 0, 0, nullptr},
    };
    std::string path = board.path("/mnt/mmc/EvtMsg.log");
    for (const Case &c : cases) {
        // Each case starts without a file, so what is read back is that case's line alone.
        std::filesystem::remove(path);
        testing::internal::CaptureStdout();
        UIApp_EvtMsgLog(c.code, c.x, c.y);
        testing::internal::GetCapturedStdout();
        std::string line = kxtest::read_file(path);
        if (c.text == nullptr) {
            EXPECT_EQ(line, "") << "code " << c.code << " writes nothing";
            continue;
        }
        // The text goes into the pattern unescaped, which works because none of these texts has a
        // character special to regular expressions.
        std::regex want("\\[\\d{8}_\\d{6}\\] " + std::string(c.text) + "\r\n");
        EXPECT_TRUE(std::regex_match(line, want)) << line;
    }
    // Works only because the last case writes nothing and leaves the path free; with a log file
    // still there the directory could not be created.
    std::filesystem::create_directories(path); /* cannot be opened for appending */
    testing::internal::CaptureStdout();
    // Uses a code that is logged; one without a case would return 0 before reaching the file.
    EXPECT_EQ(UIApp_EvtMsgLog(100, 1, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("EVT_MSG_LOG file open error"),
              std::string::npos);
}

} // namespace
