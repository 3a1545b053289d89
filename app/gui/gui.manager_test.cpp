/*
 * gui.manager_test.cpp - the GUI's start in torvan: the frame buffer, the
 * bounded wait of start-up, the loading screen and what follows it, the
 * GUI that comes up late, the image package choice, the firmware screen
 * and the language-pack update.
 *
 * Each case runs in a process of its own (the GUI thread lives as long as
 * its process; kxtest::in_own_process), on a board root with the GUI frame
 * buffer as a file.
 */
#include "kx_test.h"
#include "gui.internal.h"
#include "gui.screens.h"
#include "kx_board.h"
#include "kx_devmodel.h"
#include "process.h"
#include "system.msg.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"

#include "app_blackbox.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fb.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the GUI code against a board root in which the frame buffer is a plain file of 320x240
// 32-bit pixels and a device model answers its ioctl. The start-up cases call gui_start, then read
// pixels back from that file or search the object table under the step lock, polling because the
// GUI works on a thread of its own. The language-pack cases lay files in the card's folder, let
// gui_language_pack_update run its copy and remove commands through a spawned cmdserver, and
// compare the resulting files, the printed text and the server's log. Whatever a start depends on,
// such as the calibration or the wait limit, has to be arranged before gui_start.
constexpr int kW = 320, kH = 240;

/* The screen information of the GUI's frame buffer, as its driver answers. */
int fb_ioctl(const char *, unsigned long request, void *arg)
{
    // Only the variable screen information is modelled; any other request fails with ENOTTY, as it
    // does on a device that lacks the ioctl. Code that starts to need another frame buffer request
    // needs a branch here first.
    if (request != FBIOGET_VSCREENINFO) {
        errno = ENOTTY;
        return -1;
    }
    auto *var = static_cast<fb_var_screeninfo *>(arg);
    *var = {};
    // The virtual size equals the visible one, so there is a single page and no panning. At 32
    // bits per pixel that makes 320 * 240 * 4 = 307200 bytes, which has to agree with the file
    // that make_fb writes.
    var->xres = var->xres_virtual = kW;
    var->yres = var->yres_virtual = kH;
    var->bits_per_pixel = 32;
    return 0;
}

const kx_devmodel kFbModel = {"gui frame buffer", "/dev/kx_gfb0", fb_ioctl};

class GuiStart : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        // SetUp runs again for each case, but the model needs registering only once in a process,
        // hence the static flag.
        static bool registered = false;
        if (!registered) {
            kx_devmodel_register(&kFbModel);
            registered = true;
        }
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        DefaultSetupConfig();
        /* a calibrated panel: identity */
        ASSERT_EQ(Touch_WriteCalibration(1, 0, 0, 0, 1, 0), 1);
    }

    // Kept out of SetUp so that a case decides when, or whether, the frame buffer exists. The file
    // starts as zeros, so a pixel that reads 0 may simply not have been drawn yet; wait for the
    // GUI to be up before taking 0 to mean that the loading screen has gone.
    void make_fb()
    {
        kxtest::write_file(board.path("/dev/kx_gfb0"), std::string(kW * kH * 4, '\0'));
    }

    /* The frame buffer as another reader (the compositor) sees it. */
    uint32_t fb_pixel(int x, int y)
    {
        int fd = open(board.path("/dev/kx_gfb0").c_str(), O_RDONLY);
        // Stays at this value when the file cannot be opened, so a missing frame buffer never
        // passes for the cleared pixel 0 that several cases wait for.
        uint32_t v = 0xFFFFFFFF;
        if (fd >= 0) {
            // A row has kW pixels of 4 bytes: (300, 230) lies at (230 * 320 + 300) * 4 = 295600,
            // inside the 307200 bytes.
            pread(fd, &v, 4, (static_cast<off_t>(y) * kW + x) * 4);
            close(fd);
        }
        return v;
    }

    /* The loading picture's pixel, read from the package on its own. */
    uint32_t loading_pixel(int x, int y)
    {
        std::string pack = kx_bin_dir() + "/wyd_image.nbf";
        BPK_IMAGE *img = Bpk_Open(pack.c_str(), "lang_main/now_loading");
        EXPECT_NE(img, nullptr);
        // The case has already been marked as failed by the line above; returning 0 only avoids
        // reading through a null image.
        if (img == nullptr)
            return 0;
        uint16_t v;
        // The package's pixels are 16 bits wide, so the offset counts 2 bytes per pixel, with the
        // image's own width as the row length.
        memcpy(&v, img->pixels + (y * img->width + x) * 2, 2);
        Bpk_FreeImage(img);
        // Widens RGB565 to opaque ARGB8888 by shifting alone, leaving the low bits zero: white
        // 0xFFFF becomes 0xFFF8FCF8, not 0xFFFFFFFF. The comparison with the screen is exact, so
        // this has to stay the same conversion as the GUI's.
        return 0xFF000000u | ((v >> 11) & 0x1F) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3;
    }
};

TEST_F(GuiStart, ComesUpOnTheFrameBufferWithTheLoadingScreen)
{
    if (!kxtest::in_own_process())
        return;
    make_fb();
    // Set before gui_start so that the check on tmpUsetup below shows the working copy being taken
    // from the live setup during the start.
    stUsetup.usSoundVolume = 7;
    testing::internal::CaptureStdout();
    UIAPI_IMG_DRAW_LiveScreen(); /* the disk manager's, before the GUI starts */
    testing::internal::GetCapturedStdout();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gui_start(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(BBoxAppIsUIReady(), 1);
    EXPECT_EQ(get_ui_start_flag(), 1);
    EXPECT_EQ(gui_fb_is_mapped(), 1);
    EXPECT_NE(gui_get_fb_addr(), nullptr);
    EXPECT_STREQ(get_nbf_image_name(), "wyd_image.nbf");
    EXPECT_STREQ(get_nbf_font16_name(), "fnt16.nbf");
    EXPECT_EQ(Touch_IsCalibrated(), 1);
    EXPECT_EQ(tmpUsetup.usSoundVolume, 7) << "the working copies start as the live setup";
    EXPECT_EQ(UIAPI_IsSetupChanged(), 0);
    EXPECT_EQ(ThreadUiTimer_IsRunning(), 1);
    for (auto [x, y] : {std::pair{160, 100}, {10, 10}, {300, 230}})
        EXPECT_EQ(fb_pixel(x, y), loading_pixel(x, y)) << "loading screen at " << x << "," << y;
    // Gives the GUI thread time to act on a leftover request. The live-screen call made before
    // gui_start must not be remembered; if it were, the loading picture would be gone after this
    // pause.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fb_pixel(160, 100), loading_pixel(160, 100))
        << "a GUI that came up in time keeps its loading screen until the recorder asks";

    /* The application asks for the live screen: the loading picture goes,
     * the camera shows through the video area and the bar comes. */
    UIAPI_IMG_DRAW_LiveScreen();
    EXPECT_TRUE(kxtest::wait_until([] { return is_ready_LiveView == 1; }, 5s));
    // A pixel of 0 has alpha 0, which lets the layer beneath show through. The bar only has to be
    // at least half opaque, alpha 0x80 or more, so its exact colour is left open.
    EXPECT_TRUE(kxtest::wait_until(
        [&] { return fb_pixel(160, 100) == 0 && (fb_pixel(300, 230) >> 24) >= 0x80; }, 5s));
}

TEST_F(GuiStart, StartUpGoesOnWithoutAFrameBufferAndTheGuiComesLater)
{
    if (!kxtest::in_own_process())
        return;
    // Shortens the wait so that the case stays quick. With no frame buffer the GUI cannot become
    // ready, so gui_start must use up the whole 300 ms and then give up waiting, while the GUI
    // thread goes on trying.
    gui_set_start_wait_ms(300);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gui_start(), -1) << "not ready, start-up goes on";
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(BBoxAppIsUIReady(), 0);

    t0 = std::chrono::steady_clock::now();
    // Unlike a call made before gui_start, this one comes while the GUI is starting: it blocks for
    // at least a second, and the request is then kept and served once the GUI is up.
    UIAPI_IMG_DRAW_LiveScreen(); /* while the GUI cannot take it */
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s) << "a starting GUI gets a second";
    // Created only after both waits have run out, so the GUI can come up from here on only by
    // trying the device again.
    make_fb();
    EXPECT_TRUE(kxtest::wait_until([] { return get_ui_start_flag() == 1; }, 10s));
    EXPECT_EQ(BBoxAppIsUIReady(), 1);
    // Checked after the start flag, because the fresh file is all zeros and would meet this
    // condition before anything was drawn.
    EXPECT_TRUE(kxtest::wait_until([&] { return fb_pixel(160, 100) == 0; }, 5s))
        << "the kept live-screen request took the loading screen away";
}

TEST_F(GuiStart, AlreadyReadyReturnsAfterOneSecond)
{
    if (!kxtest::in_own_process())
        return;
    make_fb();
    // Readiness is flagged before the start, so gui_start has nothing to wait for, yet it still
    // takes its one second. The upper bound of 3 s shows that it does not sit out a longer wait.
    BBoxAppSetUIReady(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gui_start(), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 3s);
}

TEST_F(GuiStart, WithoutAPanelNorACalibrationTheGuiStillComesUp)
{
    if (!kxtest::in_own_process())
        return;
    make_fb();
    // SetUp stored an identity calibration, so both the file and the map held in memory have to
    // go; with either left, the panel could still count as calibrated.
    unlink(board.path(TOUCH_CALIBRATION_FILE).c_str());
    unlink(board.path("/dev/input/event1").c_str()); /* no touch panel */
    Touch_ResetCalibration();
    // With no panel there is nobody to tap the targets, so the start must skip the calibration and
    // succeed at once instead of returning -1 as in the next case.
    EXPECT_EQ(gui_start(), 0);
    EXPECT_EQ(Touch_IsCalibrated(), 0) << "touches pass uncalibrated";
    EXPECT_EQ(fb_pixel(160, 100), loading_pixel(160, 100));
}

TEST_F(GuiStart, APanelWithoutACalibrationAsksForFiveTouchesFirst)
{
    if (!kxtest::in_own_process())
        return;
    make_fb();
    // Here /dev/input/event1 is left in place, so the missing calibration leads to the five-touch
    // screen.
    unlink(board.path(TOUCH_CALIBRATION_FILE).c_str());
    Touch_ResetCalibration();
    gui_set_start_wait_ms(300);
    EXPECT_EQ(gui_start(), -1) << "recording does not wait for the taps";
    EXPECT_EQ(BBoxAppIsUIReady(), 0);
    // The start flag is expected before any tap is sent, whereas BBoxAppIsUIReady turns 1 only
    // after the taps; the two are not interchangeable.
    EXPECT_TRUE(kxtest::wait_until([] { return get_ui_start_flag() == 1; }, 10s));
    UIAPI_IMG_DRAW_LiveScreen(); /* while the panel is being calibrated */

    /* The black screen, its prompt, and the crosshair at each target. */
    auto crosshair = [&](XRECT *r) {
        // The GUI thread changes the object table, so the search and the copy of the rectangle
        // happen under the step lock. The loop has no early return, which means the unlock is
        // always reached.
        XObj_StepLock();
        bool found = false;
        for (int h = 1; h <= XOBJ_MAX && !found; h++) {
            XOBJ *o = UIobj_Get(h);
            // Handles run from 1 to XOBJ_MAX, and UIobj_Check returning 0 marks one in use. The
            // check stands first so that the fields of an unused slot are not read.
            if (UIobj_Check(h, 0) == 0 && o->image_name != nullptr &&
                strcmp(o->image_name, "icon/touch_calib") == 0) {
                *r = o->rect;
                found = true;
            }
        }
        XObj_StepUnlock();
        return found;
    };
    EXPECT_TRUE(kxtest::wait_until([&] { return fb_pixel(300, 230) == 0xFF000000; }, 5s));
    int lit = 0;
    // Samples one row, 6 lines below the top of the prompt. The alpha byte is masked off because
    // the black background is itself opaque, 0xFF000000.
    for (int x = 40; x < 280; x++)
        lit += (fb_pixel(x, 86) & 0x00FFFFFF) != 0;
    EXPECT_GT(lit, 10) << "the prompt at y 80";
    // Upper left corners of the crosshair, not its centres. Neighbouring entries differ in x, so
    // waiting for x alone is enough to tell that the next target has replaced the last one.
    const int want[5][2] = {{20, 20}, {233, 15}, {13, 165}, {246, 165}, {140, 97}};
    /* the panel's raw positions: the screen position moved by (5, -3) */
    for (int i = 0; i < 5; i++) {
        XRECT r = {};
        ASSERT_TRUE(kxtest::wait_until([&] { return crosshair(&r) && r.x == want[i][0]; }, 5s))
            << "target " << i << " at " << r.x << "," << r.y;
        EXPECT_EQ(r.y, want[i][1]) << "target " << i;
        // The tap goes to the centre of the crosshair, shifted like the panel's raw output, and is
        // sent as a press followed by a release at the same spot.
        int x = r.x + r.w / 2, y = r.y + r.h / 2;
        UIApp_TouchInput(x + 5, y - 3, 1);
        UIApp_TouchInput(x + 5, y - 3, 0);
        if (i == 0) {
            EXPECT_TRUE(kxtest::wait_until(
                [&] { return !fs::exists(board.path(TOUCH_CALIBRATION_FILE)); }, 5s));
        }
    }
    /* the map is stored, start-up resumes, and the recorder's request is
     * served once the loading screen is up */
    EXPECT_TRUE(kxtest::wait_until([] { return BBoxAppIsUIReady() == 1; }, 5s));
    EXPECT_TRUE(fs::exists(board.path(TOUCH_CALIBRATION_FILE)));
    EXPECT_EQ(Touch_IsCalibrated(), 1);
    // Raw (105, 47) is screen (100, 50) moved by (5, -3), so the stored map has to undo the shift.
    // One pixel of tolerance allows for rounding.
    int x = 105, y = 47;
    Touch_ApplyCalibration(&x, &y);
    EXPECT_NEAR(x, 100, 1);
    EXPECT_NEAR(y, 50, 1);
    EXPECT_TRUE(kxtest::wait_until([&] { return fb_pixel(160, 100) == 0; }, 5s))
        << "the live-screen request asked for during the calibration took the loading screen";
}

TEST_F(GuiStart, FirmwareUpdateScreen)
{
    if (!kxtest::in_own_process())
        return;
    make_fb();
    ASSERT_EQ(gui_start(), 0);
    EXPECT_EQ(UIAPI_IMG_DRAW_FirmwareUpdate(), 0);
    /* the two lines of text are centred at y 180 and 210 in white */
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            // Row 188 crosses the first line of text, 8 lines below its top at 180. White is
            // F8FCF8 here because of the 16-bit colours, and more than 10 such pixels are asked
            // for so that stray ones do not count as text.
            int lit = 0;
            for (int x = 60; x < 260; x++)
                lit += (fb_pixel(x, 188) & 0x00FFFFFF) == 0x00F8FCF8;
            return lit > 10;
        },
        5s));
    /* the progress object lies below the 240 lines of the screen and ticks */
    XObj_StepLock();
    // No handle is returned for the progress object, so it is recognised by its place and width.
    // Handles start at 1, which lets 0 mean that it was not found.
    int bar = 0;
    for (int h = 1; h <= XOBJ_MAX; h++) {
        XOBJ *o = UIobj_Get(h);
        if (UIobj_Check(h, 0) == 0 && o->rect.y == 250 && o->rect.w == 240)
            bar = h;
    }
    XObj_StepUnlock();
    ASSERT_NE(bar, 0);
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            XObj_StepLock();
            uint32_t v = 0;
            XOBJ *o = UIobj_Get(bar);
            // The lock was released after the search, so the handle is checked again on each poll.
            // If the object has gone, v stays 0 and the wait simply goes on.
            if (UIobj_Check(bar, 0) == 0)
                memcpy(&v, o->surface.pixels + (10 * 240 + 20) * 4, 4);
            // The surface is 240 pixels wide with 4 bytes each, so this is the pixel at x 20, y
            // 10, at byte 9680. It is read from the object's own surface because y 250 is off the
            // screen and never reaches the frame buffer.
            XObj_StepUnlock();
            return v == 0xFFFFFF00;
        },
        5s))
        << "bar 1 (5 to 9 percent) is drawn";
}

TEST(GuiOpen, RefusesWhatItCannotMap)
{
    kxtest::BoardRoot board;
    int w = 0, h = 0;
    // The path and both size pointers are required; a null for any one of them is refused. The
    // last call passes valid arguments and fails because this board root has no such device file,
    // which is also the one failure whose message is checked.
    EXPECT_EQ(gui_open_fb(nullptr, &w, &h), nullptr);
    EXPECT_EQ(gui_open_fb("/dev/kx_gfb0", nullptr, &h), nullptr);
    EXPECT_EQ(gui_open_fb("/dev/kx_gfb0", &w, nullptr), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gui_open_fb("/dev/kx_gfb0", &w, &h), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR : open(/dev/kx_gfb0)!"),
              std::string::npos);
}

TEST(GuiPackages, TheFirstPackageThatExistsIsUsed)
{
    kxtest::BoardRoot board;
    struct Case {
        std::vector<std::string> present;
        const char *want;
        // One line is printed for each name tried without success, so the count gives the place of
        // the chosen package in the search order. With fum_image.nbf and wyd_image.nbf present,
        // one miss and then wyd_image.nbf shows that wyd comes second and ahead of fum. With none
        // present there are 5 misses, the length of the list.
        int not_found_lines;
    } cases[] = {
        {{"lmx_image.nbf"}, "lmx_image.nbf", 2},
        {{"fum_image.nbf", "wyd_image.nbf"}, "wyd_image.nbf", 1},
        {{"noname_image.nbf", "lumora2_image.nbf"}, "noname_image.nbf", 0},
        {{}, "", 5},
    };
    // The packages are looked up in the current directory, so each case changes into a folder of
    // its own. The old directory is restored at the end, since this test does not run in a
    // separate process.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    int i = 0;
    for (const Case &c : cases) {
        std::string dir = board.root() + "/pkg" + std::to_string(i++);
        fs::create_directories(dir);
        for (const std::string &f : c.present)
            kxtest::write_file(dir + "/" + f, "x");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // Clears the choice of the previous case, which could otherwise pass for the result of
        // this one.
        set_nbf_image_name("");
        testing::internal::CaptureStdout();
        CheckAndSetNBF();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(get_nbf_image_name(), c.want);
        size_t lines = 0;
        for (size_t at = out.find("not found"); at != std::string::npos;
             at = out.find("not found", at + 1))
            lines++;
        EXPECT_EQ(lines, static_cast<size_t>(c.not_found_lines)) << c.want;
        EXPECT_STREQ(get_nbf_font28_name(), "fnt28.nbf");
    }
    ASSERT_EQ(chdir(cwd), 0);
}

/* ------------------------------------------------------------------------ */
/* Language pack                                                             */
/* ------------------------------------------------------------------------ */

class LanguagePack : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        SysMsgOpen();
        std::string err;
        // The update's shell commands are carried out by this process, which also writes them to
        // /sim/cmdserver.log; the cases read that log to see what ran and in which order.
        server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(server_, 0) << err;
    }
    void TearDown() override
    {
        SysMsgClose();
        // server_ stays -1 until a spawn is attempted, so nothing is stopped when SetUp failed
        // before a server was running.
        if (server_ > 0)
            kx_stop(server_, SIGTERM, 2000);
    }
    bool exists(const char *p) { return fs::exists(board.path(p)); }
    std::string read(const char *p) { return kxtest::read_file(board.path(p)); }
    pid_t server_ = -1;
};

TEST_F(LanguagePack, NoPackOnTheCard)
{
    testing::internal::CaptureStdout();
    gui_language_pack_update(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("update directory is not exist in sd card"), std::string::npos);
    EXPECT_EQ(out.find("Language pack update start"), std::string::npos);
    // The log file appears only when a command is run, so its absence shows that the update
    // stopped before touching anything.
    EXPECT_FALSE(exists("/sim/cmdserver.log")) << "no command ran";
}

TEST_F(LanguagePack, NewPackReplacesTheOldAfterItIsInPlace)
{
    kxtest::write_file(board.path("/mnt/mmc/langpack/pcm/kor/hello.wav"), "new voice");
    kxtest::write_file(board.path("/mnt/mmc/langpack/wyd_image.nbf"), "new pictures");
    kxtest::write_file(board.path("/mnt/nand1/torvan/pcm/kor/old.wav"), "old voice");
    kxtest::write_file(board.path("/mnt/nand1/torvan/wyd_image.nbf"), "old pictures");
    testing::internal::CaptureStdout();
    gui_language_pack_update(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read("/mnt/nand1/torvan/pcm/kor/hello.wav"), "new voice");
    EXPECT_FALSE(exists("/mnt/nand1/torvan/pcm/kor/old.wav"));
    EXPECT_EQ(read("/mnt/nand1/torvan/wyd_image.nbf"), "new pictures");
    EXPECT_FALSE(exists("/mnt/mmc/langpack"));
    EXPECT_FALSE(exists("/mnt/nand1/torvan/pcm.new"));
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    /* the old pack went only after the new copy was there */
    std::string log = read("/sim/cmdserver.log");
    size_t copy = log.find("cp -rv /mnt/mmc/langpack/pcm /mnt/nand1/torvan/pcm.new");
    // This text is also the beginning of a removal of pcm.new, and find returns the first match. A
    // clean-up of pcm.new logged in this form before the copy would therefore break the order
    // check below.
    size_t remove = log.find("rm -r /mnt/nand1/torvan/pcm");
    ASSERT_NE(copy, std::string::npos) << log;
    ASSERT_NE(remove, std::string::npos) << log;
    EXPECT_LT(copy, remove);
}

TEST_F(LanguagePack, OnlyVoicesLeaveThePicturesAlone)
{
    kxtest::write_file(board.path("/mnt/mmc/langpack/pcm/kor/a.wav"), "voice");
    kxtest::write_file(board.path("/mnt/nand1/torvan/wyd_image.nbf"), "old pictures");
    testing::internal::CaptureStdout();
    // A pack may hold only one of its two parts. The missing pictures are not a failure, so the
    // card's folder is still removed afterwards.
    gui_language_pack_update(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read("/mnt/nand1/torvan/pcm/kor/a.wav"), "voice");
    EXPECT_EQ(read("/mnt/nand1/torvan/wyd_image.nbf"), "old pictures");
    EXPECT_FALSE(exists("/mnt/mmc/langpack"));
}

TEST_F(LanguagePack, AFailedCopyKeepsBothPacks)
{
    kxtest::write_file(board.path("/mnt/mmc/langpack/pcm/kor/a.wav"), "voice");
    /* NAND's folder is a file: nothing can be copied into it */
    fs::remove_all(board.path("/mnt/nand1/torvan"));
    kxtest::write_file(board.path("/mnt/nand1/torvan"), "not a folder");
    testing::internal::CaptureStdout();
    gui_language_pack_update(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FAIL copy new pcm language pack"), std::string::npos) << out;
    EXPECT_TRUE(exists("/mnt/mmc/langpack/pcm/kor/a.wav")) << "the card's pack stays for next time";
    EXPECT_EQ(read("/mnt/nand1/torvan"), "not a folder");
}

/* The flash fills up during the copy: cp stops part-way through a voice
 * file. Each case runs on a flash folder of its own size: a tmpfs mounted in
 * this process's own mount namespace, which the command server started after
 * it shares; the host never sees it. */
TEST_F(LanguagePack, ACopyCutShortByAFullFlashKeepsTheOldPackAndTheCards)
{
    if (!kxtest::in_own_process())
        return;
    // The server from SetUp was started in the old mount namespace and would not see the tmpfs, so
    // its copies would land in the folder underneath. A new one is spawned after the switch and
    // kept in server_, so TearDown stops the right process.
    kx_stop(server_, SIGTERM, 2000);
    std::string no_ns;
    ASSERT_TRUE(kxtest::own_mount_namespace(&no_ns)) << no_ns;
    std::string err;
    server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    ASSERT_GT(server_, 0) << err;

    const std::string flash = board.path("/mnt/nand1/torvan");
    // hi is 300 KiB and image 100 KiB, and the flash sizes below are chosen around them. The old
    // files and a.pcm take one 4 KiB page each on the tmpfs.
    const std::string hi(307200, 'h'), image(100 * 1024, 'i');
    struct Case {
        const char *why;
        size_t flash_bytes;
        bool voices_replaced, pictures_replaced;
    } cases[] = {
        {"room for all", 2 << 20, true, true},
        {"full in the middle of hi.pcm; the pictures fit", 256 << 10, false, true},
        {"the voices fit, the pictures do not", 360 << 10, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // A case that failed to copy leaves its pack on the card, so the folder is emptied before
        // the next one is laid out.
        fs::remove_all(board.path("/mnt/mmc/langpack"));
        fs::create_directories(flash);
        std::string size = "size=" + std::to_string(c.flash_bytes);
        ASSERT_EQ(mount("kxtest", flash.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
        // Written after the mount, so the old pack lies on the small tmpfs and counts towards its
        // size.
        kxtest::write_file(flash + "/pcm/kor/old.pcm", std::string(4096, 'o'));
        kxtest::write_file(flash + "/wyd_image.nbf", "old pictures");
        kxtest::write_file(board.path("/mnt/mmc/langpack/pcm/kor/a.pcm"), std::string(4096, 'a'));
        kxtest::write_file(board.path("/mnt/mmc/langpack/pcm/kor/hi.pcm"), hi);
        kxtest::write_file(board.path("/mnt/mmc/langpack/wyd_image.nbf"), image);

        testing::internal::CaptureStdout();
        gui_language_pack_update(1);
        std::string out = testing::internal::GetCapturedStdout();

        if (c.voices_replaced) {
            // Compared inside EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print
            // 300 KiB of text.
            EXPECT_TRUE(read("/mnt/nand1/torvan/pcm/kor/hi.pcm") == hi);
            EXPECT_FALSE(exists("/mnt/nand1/torvan/pcm/kor/old.pcm"));
            EXPECT_NE(out.find("SUCCESS copy new pcm language pack"), std::string::npos) << out;
        } else {
            EXPECT_EQ(read("/mnt/nand1/torvan/pcm/kor/old.pcm"), std::string(4096, 'o'));
            EXPECT_FALSE(exists("/mnt/nand1/torvan/pcm/kor/hi.pcm"));
            EXPECT_NE(out.find("FAIL copy new pcm language pack"), std::string::npos) << out;
            // A cut copy must not be reported as a success as well, so the absence of that message
            // is checked alongside the FAIL line.
            EXPECT_EQ(out.find("SUCCESS copy new pcm"), std::string::npos) << out;
        }
        EXPECT_TRUE(read("/mnt/nand1/torvan/wyd_image.nbf") ==
                    (c.pictures_replaced ? image : "old pictures"));
        EXPECT_FALSE(exists("/mnt/nand1/torvan/pcm.new")) << "no cut copy is left behind";
        EXPECT_FALSE(exists("/mnt/nand1/torvan/wyd_image.nbf.new"));
        // The card's pack is deleted only when both parts arrived. If the voices were replaced but
        // the pictures were not, the voices stay on the card too, and a later update can repeat
        // the whole pack.
        if (c.voices_replaced && c.pictures_replaced) {
            EXPECT_FALSE(exists("/mnt/mmc/langpack"));
            EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
        } else {
            EXPECT_TRUE(read("/mnt/mmc/langpack/pcm/kor/hi.pcm") == hi) << "the card's pack stays";
            EXPECT_TRUE(read("/mnt/mmc/langpack/wyd_image.nbf") == image);
        }
        // The lazy unmount takes the tmpfs out of the tree even if something still holds it open,
        // so the next case can mount a fresh one of its own size on the same folder.
        ASSERT_EQ(umount2(flash.c_str(), MNT_DETACH), 0) << strerror(errno);
    }
    /* the flash really ran out: cp itself failed part-way */
    EXPECT_NE(read("/sim/cmdserver.log").find("cp -rv /mnt/mmc/langpack/pcm /mnt/nand1/torvan/pcm.new"
                                              "\t=> status 1"),
              std::string::npos)
        << read("/sim/cmdserver.log");
}

} // namespace
