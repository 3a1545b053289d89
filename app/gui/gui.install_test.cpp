/*
 * gui.install_test.cpp - the installation wizard, the installation screen
 * and the System pages, driven in-process as on the board: the toolkit on a
 * frame buffer in memory, taps through the pointer queue, the wizard's
 * timers run by the toolkit's ticks, the microcontroller's readings through
 * the real status receiver and its FIFO, the G-sensor through the real
 * driver over the accelerometer model, the setup files written to the
 * board root and read back with inih.
 *
 * Every screen is saved as a PNG in the test's board root (kept with
 * KX_KEEP_ROOT=1).
 */
#include "gui.install.h"
#include "gui.internal.h"

#include "commonipc.h"
#include "disk.manager.h"
#include "fcfg.h"
#include "io.gsensor.h"
#include "kx_board.h"
#include "process.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "micom.receiver.h"
#include "screen_png.h"
#include "share.manager.h"
#include "system.cfg.h"
#include "system.msg.h"
#include "system.service.h"
#include "system.setup.h"
#include "ui.api.h"
#include "ui.data.h"
#include "xobj_script.h"

#include <ini.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/* ---- step rule and tilt evaluation -------------------------------------- */

TEST(InstallRules, ArrowStepsStayInsideTheirRange)
{
    // Each row is one arrow press: value plus or minus 10, then held inside lo..hi. 105 down is
    // 95, which comes back to 100; 395 up is 405, which comes back to 390. 65531 is what -5
    // becomes in an unsigned 16-bit field: 65521 is still far above 200, so the result is 200 and
    // not 0. -20 up is -10, which is raised to 0.
    struct Case {
        int value, dir, lo, hi, want;
        const char *why;
    } cases[] = {
        {130, 1, 100, 390, 140, "one step up"},
        {130, -1, 100, 390, 120, "one step down"},
        {390, 1, 100, 390, 390, "camera height stays at its highest"},
        {100, -1, 100, 390, 100, "camera height stays at its lowest"},
        {290, 1, 100, 290, 290, "vehicle width stays at its highest"},
        {105, -1, 100, 290, 100, "an odd value below a step lands on the limit"},
        {395, 1, 100, 390, 390, "a value above the range comes back to it"},
        {0, -1, 0, 200, 0, "distance 0 stays 0"},
        {5, -1, 0, 200, 0, "distance 5 goes to 0, never wraps to the top"},
        {200, 1, 0, 200, 200, "distance 200 stays 200"},
        {195, 1, 0, 200, 200, "distance 195 goes to 200"},
        {65531, -1, 0, 200, 200, "a wrapped value read back is held at the top"},
        {-20, 1, 0, 200, 0, "a negative distance comes back to 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Install_StepValue(c.value, c.dir, c.lo, c.hi), c.want) << c.why;
}

// Feeds Tilt_Evaluate whole series of deviations and checks only the state after the last one. The
// arrow shows on the first, third and every further odd evaluation and is off on the even ones, so
// the length of a series decides whether an arrow is expected: one value of 11 shows the up arrow,
// two values of -11 end with the blink off.
TEST(InstallRules, TiltIsAcceptedAfterElevenEvaluationsInsideTheWindow)
{
    // In the restart row, eleven zeros accept the tilt, the single 11 lies outside the window of
    // 10 and takes the acceptance back, and the ten zeros after it are one too few to accept
    // again. The row of alternating +10 and -10 shows that both limits belong to the window.
    struct Case {
        const char *what;
        std::vector<int> d;
        int accepted;
        int last_arrows;
    } cases[] = {
        {"ten inside are not enough", std::vector<int>(10, 0), 0, TILT_ARROWS_NONE},
        {"the eleventh inside accepts: ok arrow with the blink", std::vector<int>(11, 0), 1,
         TILT_ARROW_OK},
        {"twelve: still accepted, the blink is off", std::vector<int>(12, 0), 1, TILT_ARROWS_NONE},
        {"+10 and -10 are inside", {10, -10, 10, -10, 10, -10, 10, -10, 10, -10, 10}, 1,
         TILT_ARROW_OK},
        {"one outside restarts the count",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, TILT_ARROWS_NONE},
        {"too high: up arrow while blinking", {11}, 0, TILT_ARROW_UP},
        {"too low: down arrow while blinking", {-11}, 0, TILT_ARROW_DOWN},
        {"too low, blink off: no arrow", {-11, -11}, 0, TILT_ARROWS_NONE},
    };
    for (const Case &c : cases) {
        // A zeroed check for each case, so that count and blink start over. The -1 in arrows is no
        // arrow state and cannot match by accident.
        TiltCheck t = {};
        int arrows = -1, sound = 0;
        // sound is not cleared between the calls. The row of twelve passes only because
        // Tilt_Evaluate writes 0 itself when no sound is due; otherwise the 1 from the eleventh
        // evaluation would still be there.
        for (int d : c.d)
            arrows = Tilt_Evaluate(&t, d, &sound);
        EXPECT_EQ(t.accepted, c.accepted) << c.what;
        EXPECT_EQ(arrows, c.last_arrows) << c.what;
        EXPECT_EQ(sound, c.last_arrows == TILT_ARROW_OK ? 1 : 0) << "the sound goes with the ok arrow: " << c.what;
    }
}

/* ---- screens ------------------------------------------------------------- */

using IniFile = std::map<std::string, std::string>; /* "section.key" -> value */

// Handler for ini_parse: user is the IniFile to fill, and a key that occurs twice keeps its last
// value.
int collect(void *user, const char *section, const char *key, const char *value)
{
    (*static_cast<IniFile *>(user))[std::string(section) + "." + key] = value;
    // inih takes a nonzero return as success; 0 would make ini_parse report an error for this
    // entry.
    return 1;
}

// The disk state the setup code sees, through disk_status. It outlives a single test, so SetUp
// puts it back to DISK_READY before the next one.
int g_disk = DISK_READY;
int disk_status() { return g_disk; }

// Fixture that runs the toolkit on fb with the default configuration and the shipped images, fonts
// and script. Every test gets the screen; the microcontroller and the G-sensor run only after
// start_mcu and start_gsensor, and writer_, mcu_ and gsensor_ record what TearDown has to undo.
class Screens : public kxtest::BoardTest {
  protected:
    static constexpr int kW = 320, kH = 240;

    // The order matters: board files and folders first, then the configuration, then the toolkit,
    // and last the assets the pages draw with.
    void SetUp() override
    {
        kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D DEBUG_LEVEL 1\n");
        kx_devmodels_prepare();
        fcfg_lock_init();
        g_disk = DISK_READY;
        SetupCfgSetDiskStatusSource(disk_status);
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1   31154688 mmcblk0p1\n");
        // The folders must exist before a page saves the setup or the install-mode marker is
        // written; board.path places them inside the test's own root.
        for (const char *dir : {"/mnt/mmc/cfg", "/mnt/config"})
            kxtest::run_command("mkdir -p " + board.path(dir));
        // The pages edit tmpUsetup while stUsetup stays the live setup. All copies start out
        // equal, so a difference seen later comes from what the test itself did.
        DefaultSetupConfig();
        DefaultProductConfig();
        DefaultFeatureConfig();
        tmpUsetup = stUsetup;
        mirrorUsetup = stUsetup;

        // The ticks come from run_ms, which calls XObj_Tick itself. A thread ticking beside it
        // would make the timer checks depend on real time.
        UIApp_SetTickThread(0);
        // The buffer gets its full size before its address goes into cfg. The toolkit draws into
        // that memory until XObj_End, so fb must not be resized or reassigned in between.
        fb.assign(static_cast<size_t>(kW) * kH, 0);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        set_ui_start_flag(1);
        const std::string bin = kx_bin_dir();
        set_nbf_image_name((bin + "/wyd_image.nbf").c_str());
        set_nbf_font16_name((bin + "/fnt16.nbf").c_str());
        set_nbf_font18_name((bin + "/fnt18.nbf").c_str());
        Script_Load((bin + "/script.xml").c_str());
    }

    // Runs after a failed assertion too, so every optional part is closed only if it was started.
    // The objects go while the toolkit is still up, then the toolkit ends, then its port is
    // cleared.
    void TearDown() override
    {
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
        if (writer_ >= 0)
            close(writer_);
        // The receiver stops first; the message queue and the shared memory are released only
        // after nothing delivers readings any more.
        if (mcu_) {
            mcu_pipe_receive_stop();
            SysMsgClose();
            close_sharemanager();
            ui_bb_shm_detach(&daemon_);
        }
        if (gsensor_)
            close_gsensor();
        SetupCfgSetDiskStatusSource(nullptr);
    }

    /* The microcontroller's readings through the real receiver. */
    void start_mcu()
    {
        // The daemon's shared memory has to exist before this process attaches to it, and the
        // share manager and the message queue are opened before the receiver starts to deliver
        // records.
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        SysMsgOpen();
        // Set before the receiver starts, so that TearDown also cleans up when the FIFO below
        // cannot be opened.
        mcu_ = true;
        mcu_pipe_receive_start();
        std::string fifo = board.path(MCU_FIFO_PATH);
        // A non-blocking open of a FIFO for writing fails as long as nobody has it open for
        // reading. Trying again until it succeeds therefore also waits for the receiver to be
        // listening.
        ASSERT_TRUE(kxtest::wait_until([&] {
            writer_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        }));
    }

    /* One status record: ignition, turn-signal ADC values. */
    void mcu(int ig, int turn_left = 0, int turn_right = 0)
    {
        // A record is ten 16-bit words, 20 bytes in little-endian order. Word 3 is the ignition
        // reading, words 5 and 6 are the left and right turn signals; the others stay the same in
        // every record.
        const uint16_t words[10] = {212, 2, 295, static_cast<uint16_t>(ig), 40,
                                    static_cast<uint16_t>(turn_left), static_cast<uint16_t>(turn_right),
                                    0, 0, 1};
        uint8_t raw[20];
        for (int i = 0; i < 10; i++)
            kx_shm_put_le16(raw + 2 * i, words[i]);
        // Read before the write: if it were read afterwards, a quick receiver could already have
        // counted the record and the wait below would never see a change.
        unsigned long before = mcu_receiver_records();
        ASSERT_EQ(write(writer_, raw, sizeof(raw)), 20);
        // Returns only once the receiver has counted the record, so the next tap or timer works
        // with the new readings.
        ASSERT_TRUE(kxtest::wait_until([&] { return mcu_receiver_records() != before; }));
    }

    void start_gsensor()
    {
        ASSERT_EQ(open_gsensor(), 0);
        gsensor_ = true;
    }

    // Handles waiting messages and pointer events, at most n steps, so a handler that keeps
    // posting new messages cannot hold the test forever.
    void step_all(int n = 10)
    {
        for (int i = 0; i < n && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }

    /* Runs the toolkit's timers for ms. */
    void run_ms(int ms)
    {
        // Time is simulated: each round is one tick and one step to handle what the tick brought
        // up. An ms that is no multiple of the tick is rounded up. Callers pass 1100 for a page
        // that changes after a second, and so leave some ticks to spare.
        for (int t = 0; t < ms; t += XTIMER_TICK_MS) {
            XObj_Tick();
            XObj_Step();
        }
    }

    // Press and release get a step each, so the press has been handled before the release is
    // posted. step_all then works off what the release set in motion, such as the building of the
    // next page.
    void tap(int x, int y)
    {
        UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, x, y, XPOST_REPLACE);
        XObj_Step();
        UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, x, y, XPOST_REPLACE);
        XObj_Step();
        step_all();
    }

    /* The visible object showing image `name` (the language folder
     * included), 0 when none. */
    int find(const std::string &name)
    {
        // Handles start at 1, which leaves 0 free to mean that nothing was found. UIobj_Check must
        // pass before the object's fields are read. If several objects show the same image, the
        // one with the lowest handle is returned.
        for (int h = 1; h <= XOBJ_MAX; h++) {
            XOBJ *o = UIobj_Get(h);
            if (UIobj_Check(h, 0) == 0 && o->image_name != nullptr && name == o->image_name)
                return h;
        }
        return 0;
    }

    // Taps the middle of the object. ASSERT_GT leaves only this helper: with handle 0 the failure
    // is recorded, nothing is tapped and the calling test goes on.
    void tap_object(int h)
    {
        ASSERT_GT(h, 0);
        XRECT r = UIobj_Get(h)->rect;
        tap(r.x + r.w / 2, r.y + r.h / 2);
    }

    void tap_image(const std::string &name)
    {
        int h = find(name);
        ASSERT_GT(h, 0) << name << " is not on the screen";
        tap_object(h);
    }

    /* Saves the frame buffer as <name>.png in the board root. */
    void shot(const std::string &name)
    {
        // Draws everything again first, so that the copy of fb holds the complete screen and not
        // just the parts drawn last.
        XObj_RedrawAll();
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = fb;
        std::string err;
        EXPECT_TRUE(png_write(board.root() + "/" + name + ".png", pic, err)) << err;
    }

    // ini_parse returns 0 only if the file could be opened and every line was accepted, so an
    // absent file fails here. A key that is not in the file reads as an empty string in the
    // caller's comparison.
    IniFile ini(const char *board_path)
    {
        IniFile out;
        EXPECT_EQ(ini_parse(board.path(board_path).c_str(), collect, &out), 0) << board_path;
        return out;
    }

    // The install-mode marker: only its existence counts, not its content.
    bool marker() { return access(board.path("/mnt/config/install_mode.txt").c_str(), F_OK) == 0; }

    // Returned as std::string, so that EXPECT_EQ compares the text of the name and not two
    // pointers.
    std::string page() { return Install_WizardPage(); }

    std::vector<uint32_t> fb;
    shmeminfo daemon_ = {};
    int writer_ = -1;
    bool mcu_ = false, gsensor_ = false;
};

/* ---- wizard -------------------------------------------------------------- */

const char *const kOk = "lang_main/rect_btn_insmod_ok_up";
// The names contain the main language's folder and are found only while the menu language is 0;
// tests that switch the language spell out lang_sub.
const char *const kPrev = "lang_main/rect_btn_insmod_prev_up";
const char *const kYes = "lang_main/rect_btn_insmod_yes_up";
const char *const kNo = "lang_main/rect_btn_insmod_no_up";

// Goes through the wizard in its page order. The answers collect in tmpUsetup, and the live setup,
// the two files and the marker change only at the last step.
TEST_F(Screens, WizardFromPowerCheckToTiltSavesTheAnswersAndEndsInstallMode)
{
    start_mcu();
    start_gsensor();
    ASSERT_EQ(ui_util_check_install_mode(1), 0);
    mcu(295);

    Draw_Settings_Up_Start(0, nullptr);
    shot("wizard_start");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerSelect");
    shot("wizard_power_select");
    tap_image(kYes);
    EXPECT_EQ(tmpUsetup.usPwrInstallType, 1);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerOffVerify");
    shot("wizard_power_off_verify");

    /* ignition still on: the off check fails and OK returns to its page */
    tap_image(kOk);
    // While the error picture is up, page() names the check that failed and not a page of its own.
    EXPECT_EQ(page(), "Check_Settings_Up_PowerOff");
    EXPECT_NE(find("lang_main/install_mode_err_acc_bg"), 0);
    shot("wizard_error_ignition");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerOffVerify");
    mcu(9); /* 9 counts as off */
    tap_image(kOk);
    EXPECT_NE(find("lang_main/install_mode_con_ok_bg"), 0);
    shot("wizard_confirmed");
    // The confirmation has no button: a timer opens the next page, so the toolkit needs its ticks
    // here.
    run_ms(1100);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerOnVerify");
    shot("wizard_power_on_verify");
    mcu(200); /* 200 is not on */
    tap_image(kOk);
    EXPECT_NE(find("lang_main/install_mode_err_acc_bg"), 0);
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerOnVerify");
    // The on check needs more than 200: 200 was refused above, 201 is the first value to pass.
    mcu(201);
    tap_image(kOk);
    run_ms(1100);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalSelect");
    shot("wizard_turn_signal_select");

    /* turn signals: lamps lit above the threshold (polarity 1) */
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalVerifyStart");
    shot("wizard_turn_signal_verify_start");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalBothOff");
    mcu(295, 0, 0);
    // The arrows are redrawn by the page's timer and not by the arrival of a record, so some ticks
    // must pass before the pictures are checked.
    run_ms(250);
    EXPECT_NE(find("icon/turn_arrow_insmode_left_off"), 0);
    EXPECT_NE(find("icon/turn_arrow_insmode_right_off"), 0);
    shot("wizard_turn_signal_both_off");
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalLeft");
    mcu(295, 1000, 0);
    run_ms(250);
    EXPECT_NE(find("icon/turn_arrow_insmode_left_on"), 0) << "the live arrow follows the lamp";
    EXPECT_NE(find("icon/turn_arrow_insmode_right_off"), 0);
    shot("wizard_turn_signal_left");
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalRight");
    mcu(295, 0, 1000);
    run_ms(250);
    EXPECT_NE(find("icon/turn_arrow_insmode_right_on"), 0);
    shot("wizard_turn_signal_right");
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalOk");
    run_ms(1100);
    EXPECT_EQ(page(), "Draw_Settings_Up_SpecStart");
    shot("wizard_spec_start");

    /* vehicle data */
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_SpecHeight");
    // Thirty presses are 300 cm, more than the whole range from 100 to 390, so the value ends at
    // the top wherever it started. The single press back below gives the 380 that is checked and
    // saved later.
    for (int i = 0; i < 30; i++)
        tap_image("icon/insmod_num_arrow_right");
    EXPECT_NE(find("number/digit_29x45_3"), 0);
    EXPECT_NE(find("number/digit_29x45_9"), 0) << "390 is the highest height the setup keeps";
    tap_image("icon/insmod_num_arrow_left");
    shot("wizard_spec_height");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_SpecWidth");
    // Two steps down from the default of 180 give the 160 expected further on.
    tap_image("icon/insmod_num_arrow_left");
    tap_image("icon/insmod_num_arrow_left");
    shot("wizard_spec_width");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_Position");
    EXPECT_NE(find("icon/insmod_tgl_on"), 0) << "the stored position is marked";
    // The choices lie 68 pixels apart starting at x 72, so x 213 is inside the third one, which
    // stores position 2.
    tap(72 + 68 * 2 + 5, 125);
    shot("wizard_position");
    tap_image(kOk);
    EXPECT_EQ(tmpUsetup.usInstall_AttachedPos, 2);
    EXPECT_EQ(page(), "Draw_Settings_Up_PositionDistance");
    // Starting from 0, three steps up and one down make 20 cm.
    tap_image("icon/insmod_num_arrow_right");
    tap_image("icon/insmod_num_arrow_right");
    tap_image("icon/insmod_num_arrow_right");
    tap_image("icon/insmod_num_arrow_left");
    shot("wizard_position_distance");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_CautionAdas");
    EXPECT_EQ(tmpUsetup.sDevicePosX, 20);
    shot("wizard_caution");
    tap_image(kOk);
    EXPECT_EQ(tmpUsetup.usInstall_CamHeight, 380);
    EXPECT_EQ(tmpUsetup.usInstall_CarWidth, 160);
    EXPECT_EQ(page(), "Draw_Settings_Up_CamInitStart");
    shot("wizard_cam_init_start");

    /* tilt: the product's base is what the sensor reads now */
    int z = 0;
    // With the present reading as the base, the deviation is 0 and every evaluation falls inside
    // the window.
    ASSERT_EQ(UIAPI_GET_GsensorXYZ(nullptr, nullptr, &z, 5), 0);
    stMsetup.uAccBaseZ = static_cast<int16_t>(z);
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_CamInitFix");
    int ok = find("icon/rect_btn_insmode_ok_clear");
    EXPECT_NE(ok, 0) << "OK is disabled until the tilt is accepted";
    // The wizard evaluates on every fifth reading, so 50 calls are ten evaluations and the next
    // five calls are the eleventh. No ticks run in between, so the page's own timer adds no
    // readings and the count is exact.
    for (int i = 0; i < 5 * 10; i++)
        Install_WizardGsensorCheck(0, nullptr);
    EXPECT_NE(find("icon/rect_btn_insmode_ok_clear"), 0) << "ten evaluations are not enough";
    for (int i = 0; i < 5; i++)
        Install_WizardGsensorCheck(0, nullptr);
    EXPECT_NE(find(kOk), 0) << "the eleventh accepts";
    XOBJ *text = nullptr;
    // The deviation is drawn as text and has no image to search for, so it is found by its first
    // two characters. The number is right-aligned in four columns after them.
    for (int h = 1; h <= XOBJ_MAX; h++)
        if (UIobj_Check(h, 0) == 0 && strncmp(UIobj_Get(h)->text, "G:", 2) == 0)
            text = UIobj_Get(h);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->text, "G:   0");
    shot("wizard_cam_init_fix");

    /* the end: the answers are the live setup, saved, then the marker goes */
    ASSERT_TRUE(marker());
    tap_image(kOk);
    EXPECT_EQ(page(), "Click_Settings_Up_CamReset_Popup");
    shot("wizard_finish");
    EXPECT_FALSE(marker());
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 380);
    // The setup is kept twice, on the card and in the internal memory, and both copies must hold
    // every answer.
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
        IniFile f = ini(file);
        EXPECT_EQ(f["IO.usIoTurnActive"], "1") << file;
        EXPECT_EQ(f["INSTALL.usInstall_CamHeight"], "380") << file;
        EXPECT_EQ(f["INSTALL.usInstall_CarWidth"], "160") << file;
        EXPECT_EQ(f["INSTALL.usInstall_AttachedPos"], "2") << file;
        EXPECT_EQ(f["INSTALL.sDevicePosX"], "20") << file;
        EXPECT_EQ(f["DSP.usPwrInstallType"], "1") << file;
    }
    run_ms(1100);
    EXPECT_NE(find("lang_main/settings_system_info_bg"), 0) << "the information page follows";
}

TEST_F(Screens, WizardWithoutACardKeepsInstallMode)
{
    ASSERT_EQ(ui_util_check_install_mode(1), 0);
    // From here on the setup code is told that there is no card, so the save at the end of the
    // wizard cannot succeed.
    g_disk = NO_DISK;
    Draw_Settings_Up_CamInitFix(0, nullptr);
    Click_Settings_Up_CamReset_Popup(0, nullptr);
    EXPECT_TRUE(marker()) << "answers that could not be saved leave the wizard to come again";
}

TEST_F(Screens, WizardPrevButtonsAndPolarity)
{
    start_mcu();
    /* no to the power question: vehicle data's prev goes back to it */
    Draw_Settings_Up_PowerSelect(0, nullptr);
    // No stores 0 and leaves out the ignition and turn-signal pages; the wizard goes on with the
    // vehicle data.
    tap_image(kNo);
    EXPECT_EQ(tmpUsetup.usPwrInstallType, 0);
    EXPECT_EQ(page(), "Draw_Settings_Up_SpecStart");
    tap_image(kPrev);
    EXPECT_EQ(page(), "Draw_Settings_Up_PowerSelect");
    /* the caution page's prev: the width page; the tilt start's: the distance */
    Draw_Settings_Up_CautionAdas(0, nullptr);
    tap_image(kPrev);
    EXPECT_EQ(page(), "Draw_Settings_Up_SpecWidth");
    Draw_Settings_Up_CamInitStart(0, nullptr);
    tap_image(kPrev);
    EXPECT_EQ(page(), "Draw_Settings_Up_PositionDistance");
    shot("wizard_prev");

    /* both lamps on, then the polarity page: lamps lit at or below the
     * threshold (polarity 0); the live check then reads a dark lamp as lit */
    tmpUsetup.usIoTurnActive = 1;
    Draw_Settings_Up_TurnSignalBoth(0, nullptr);
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnActive");
    tap(166 + 5, 125);
    shot("wizard_turn_active");
    tap_image(kOk);
    EXPECT_EQ(tmpUsetup.usIoTurnActive, 0);
    EXPECT_EQ(stUsetup.usIoTurnActive, 1) << "the live setup keeps its polarity until the end";
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalBothOff");
    // Left 0 and right 1000 are read with the polarity just chosen in tmpUsetup: left counts as
    // lit, right as dark. With the live setup's polarity, still 1, both arrows would be the other
    // way round.
    mcu(295, 0, 1000);
    run_ms(250);
    EXPECT_NE(find("icon/turn_arrow_insmode_left_on"), 0);
    EXPECT_NE(find("icon/turn_arrow_insmode_right_off"), 0);

    /* a failed answer: the error page, back to the verify start */
    tap_image(kNo);
    // No on the both-off page asks about both lamps, no again asks about a single one, and yes to
    // that leads to the error page.
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalBoth");
    tap_image(kNo);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalOneOn");
    tap_image(kYes);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalError");
    shot("wizard_turn_signal_error");
    tap_image(kOk);
    EXPECT_EQ(page(), "Draw_Settings_Up_TurnSignalVerifyStart");
}

/* ---- installation screen ------------------------------------------------- */

TEST_F(Screens, ScriptObjectsOutsideTheTableAreRefused)
{
    // The shipped script that SetUp loaded is dropped and replaced by a small one that mixes three
    // usable elements with four that have no place in the table.
    Script_Unload();
    std::string path = board.root() + "/script.xml";
    kxtest::write_file(path,
                       "<script>\n"
                       "<state id=\"1\" x=\"0\" y=\"0\" w=\"320\" h=\"240\">\n"
                       "  <button id=\"0\" x=\"10\" y=\"20\" img=\"install_car_type_0\" "
                       "img_f=\"install_car_type_0_f\" func=\"Click_Install_carType\"></button>\n"
                       "  <button id=\"6\" x=\"1\" y=\"1\" img=\"x\"></button>\n"
                       "  <button id=\"-1\" x=\"1\" y=\"1\" img=\"x\"></button>\n"
                       "</state>\n"
                       "<state id=\"2\" x=\"0\" y=\"0\" w=\"320\" h=\"240\">\n"
                       "  <button id=\"1\" x=\"1\" y=\"1\" group=\"7\" img=\"x\"></button>\n"
                       "  <button id=\"3\" x=\"5\" y=\"6\" group=\"1\" img=\"number/digit_29x45_0\"></button>\n"
                       "</state>\n"
                       "<state id=\"4\" x=\"0\" y=\"0\" w=\"320\" h=\"240\">\n"
                       "  <button id=\"1\" x=\"1\" y=\"1\" group=\"0\" img=\"x\"></button>\n"
                       "  <button id=\"2\" x=\"72\" y=\"118\" group=\"3\" img=\"icon/cam_arrow_dn_off\" "
                       "img_f=\"icon/cam_arrow_dn_on\"></button>\n"
                       "</state>\n"
                       "</script>\n");
    ASSERT_EQ(Script_Load(path.c_str()), 1);
    // Only the bind runs under the capture, because its refusal lines go to stdout. The capture
    // ends before the checks, so their messages are still printed.
    testing::internal::CaptureStdout();
    int bound = Install_BindScriptObjects();
    std::string out = testing::internal::GetCapturedStdout();
    // The three that fit: state 1 id 0 goes to slot 4, state 2 group 1 id 3 to slot 16, state 4
    // group 3 id 2 to slot 33. Car types have ids 0 to 5, so 6 and -1 are refused.
    EXPECT_EQ(bound, 3);
    EXPECT_NE(Install_Script[4].elem, nullptr);
    // The script names this image without a folder and the bind puts the language folder in front;
    // names that already have a folder, such as number/digit_29x45_0, stay as they are.
    EXPECT_STREQ(Install_Script[4].img, "lang_main/install_car_type_0") << "car types follow the language";
    EXPECT_STREQ(Install_Script[4].img_f, "lang_main/install_car_type_0_f");
    EXPECT_NE(Install_Script[16].elem, nullptr);
    EXPECT_STREQ(Install_Script[16].img, "number/digit_29x45_0");
    EXPECT_NE(Install_Script[33].elem, nullptr);
    EXPECT_STREQ(Install_Script[33].img_f, "icon/cam_arrow_dn_on");
    // An element without a group attribute is reported as group 0. States 0 and 3 are not in this
    // script and get a line each, while the rest is still bound.
    for (const char *refused : {"state 1 group 0 id 6", "state 1 group 0 id -1", "state 2 group 7 id 1",
                                "state 4 group 0 id 1", "no state 0", "no state 3"})
        EXPECT_NE(out.find(refused), std::string::npos) << refused;
    for (int i = 0; i < INSTALL_SCRIPT_OBJECTS; i++) {
        if (i != 4 && i != 16 && i != 33) {
            EXPECT_EQ(Install_Script[i].elem, nullptr) << i;
        }
    }
    Script_Unload();
}

// Install_Script is the way to the buttons here: a slot's hObj is valid only while its page is
// shown, so each handle is read from the table right before its tap.
TEST_F(Screens, InstallScreenCarTypeDimensionsAndPosition)
{
    Draw_Install_Enter();
    // The bind fills the table anew, which is why the screen is entered once more before its
    // objects are used.
    EXPECT_EQ(Install_BindScriptObjects(), 34) << "the shipped script has every object the pages use";
    Draw_Install_Enter();
    shot("install_enter");
    tap_image("lang_main/rect_btn_insmod_ok_up");
    ASSERT_NE(find("lang_main/install_type_bg"), 0);
    shot("install_type");

    /* the type already chosen changes nothing; type 2 loads its values */
    tmpUsetup.usInstall_CamHeight = 140;
    // 140 was put in by hand as a probe: if this tap loaded the car-type table again, the value
    // would be overwritten.
    tap_object(Install_Script[4 + 0].hObj);
    EXPECT_EQ(tmpUsetup.usInstall_CamHeight, 140);
    EXPECT_NE(find("lang_main/install_car_type_warning_popup"), 0);
    shot("install_type_notice");
    tap_image("lang_main/rect_btn_yes_up");
    tap_object(Install_Script[4 + 2].hObj);
    EXPECT_EQ(tmpUsetup.usInstall_CarType, 2);
    EXPECT_EQ(tmpUsetup.usInstall_CamHeight, 160);
    EXPECT_EQ(tmpUsetup.usInstall_CarWidth, 250);
    tap_image("lang_main/rect_btn_yes_up");

    /* dimensions: arrows stop at the limits the setup keeps */
    tap_object(Install_Script[2].hObj);
    ASSERT_NE(find("lang_main/install_dimension_bg"), 0);
    // From 160, 23 presses reach 390 and the other seven must change nothing. The width goes from
    // 250 down to 100 in 15 presses, and the remaining 15 are held there.
    for (int i = 0; i < 30; i++)
        tap_object(Install_Script[17 + 1].hObj);
    EXPECT_EQ(tmpUsetup.usInstall_CamHeight, INSTALL_CAM_HEIGHT_MAX);
    // Slots 19 and 20 show the hundreds and the tens of the height, 3 and 9 for 390. The distance
    // uses slots 15 and 16 in the same way.
    EXPECT_STREQ(Install_Script[19].img, "number/digit_29x45_3");
    EXPECT_STREQ(Install_Script[20].img, "number/digit_29x45_9");
    for (int i = 0; i < 30; i++)
        tap_object(Install_Script[21 + 0].hObj);
    EXPECT_EQ(tmpUsetup.usInstall_CarWidth, INSTALL_CAR_WIDTH_MIN);
    tap_object(Install_Script[26].hObj); /* polarity 0 */
    EXPECT_EQ(tmpUsetup.usIoTurnActive, 0);
    // The chosen polarity is marked by showing the slot's second image, img_f.
    EXPECT_EQ(UIobj_Get(Install_Script[26].hObj)->image_name, std::string(Install_Script[26].img_f));
    shot("install_dimension");

    /* leaving after these changes only commits, without a question */
    tmpUsetup.sDevicePosX = stUsetup.sDevicePosX;
    tmpUsetup.usInstall_AttachedPos = stUsetup.usInstall_AttachedPos;
    // Position and distance now equal the live setup. Only a change in one of these two brings up
    // the restart question, so the new height, width and polarity are committed right away.
    Draw_Install_GobackMenu(0, nullptr);
    EXPECT_EQ(find("lang_main/bb_reset_check_popup"), 0);
    EXPECT_EQ(stUsetup.usInstall_CarWidth, INSTALL_CAR_WIDTH_MIN) << "committed";

    /* position and distance: leaving asks for the restart; no restores them */
    Draw_Install_Position(0, nullptr);
    shot("install_position");
    tap_object(Install_Script[10].hObj);
    EXPECT_EQ(tmpUsetup.usInstall_AttachedPos, 0);
    // Twenty presses take the distance from 0 to 200; the last five must leave it there.
    for (int i = 0; i < 25; i++)
        tap_object(Install_Script[13 + 1].hObj);
    EXPECT_EQ(tmpUsetup.sDevicePosX, 200);
    EXPECT_STREQ(Install_Script[15].img, "number/digit_29x45_2");
    EXPECT_STREQ(Install_Script[16].img, "number/digit_29x45_0");
    // A change that needs no restart, made together with the two that do. Answering no must put
    // back the distance 0 and position 1 but still commit this 170.
    tmpUsetup.usInstall_CamHeight = 170;
    Draw_Install_GobackMenu(0, nullptr);
    EXPECT_NE(find("lang_main/bb_reset_check_popup"), 0);
    shot("install_restart_question");
    tap_image("lang_main/rect_btn_no_up");
    EXPECT_EQ(stUsetup.sDevicePosX, 0);
    EXPECT_EQ(stUsetup.usInstall_AttachedPos, 1);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, 170) << "no keeps every other change";
}

TEST_F(Screens, InstallScreenCameraReset)
{
    start_gsensor();
    int z = 0;
    ASSERT_EQ(UIAPI_GET_GsensorXYZ(nullptr, nullptr, &z, 5), 0);
    // The deviation is the reading minus the base, z - (z - 30) = 30. It is outside the window,
    // and the number is easy to recognise in the text.
    stMsetup.uAccBaseZ = static_cast<int16_t>(z - 30); /* the camera tilts: 30 off */
    // This and the 100 below are deliberately different from what the reset stores, 0 and 160, so
    // the checks prove that the reset wrote them.
    stUsetup.sAutoVanish = 1;
    stUsetup.sDeviceVanishX = 100;
    Draw_Install_Enter();
    Draw_Install_Reset(0, nullptr);
    // This screen evaluates on its sixth reading, one later than the wizard, so six calls give
    // exactly one value.
    for (int i = 0; i < 6; i++)
        OnGsensorCheck_main(0, nullptr);
    XOBJ *text = nullptr;
    for (int h = 1; h <= XOBJ_MAX; h++)
        if (UIobj_Check(h, 0) == 0 && strncmp(UIobj_Get(h)->text, "G:", 2) == 0)
            text = UIobj_Get(h);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->text, "G:  30") << "one value every sixth reading";
    shot("install_reset");
    tap_object(Install_Script[27].hObj);
    shot("install_reset_start");
    tap_object(Install_Script[29].hObj);
    EXPECT_EQ(stUsetup.sAutoVanish, 0);
    EXPECT_EQ(stUsetup.sDeviceVanishX, 160);
    EXPECT_EQ(tmpUsetup.sDeviceVanishX, 160);
    // The file is read while the page is still open: the reset saves by itself and does not wait
    // for the user to leave the screen.
    EXPECT_EQ(ini(SETUP_CFG_CARD)["INSTALL.sDeviceVanishX"], "160") << "saved at once";
    stMsetup.uAccBaseZ = static_cast<int16_t>(z);
    // The base is the true reading again, so the deviation is 0; 66 readings make the eleven
    // evaluations that acceptance takes.
    for (int i = 0; i < 6 * 11; i++)
        OnGsensorCheck(0, nullptr);
    EXPECT_EQ(UIobj_Get(Install_Script[30].hObj)->image_name, std::string("lang_main/rect_btn_insmod_ok_up"));
    shot("install_tilt");
    tap_object(Install_Script[30].hObj);
    EXPECT_NE(find("lang_main/install_mode_finish_bg"), 0);
    /* a second later the reset page slides in again (the slide itself needs
     * the compositor, which this test does not run) */
    int timers = 0;
    // Unlike the image and text searches, this one begins at handle 0, so that a timer held there
    // is counted too.
    for (int h = 0; h <= XOBJ_MAX; h++) {
        XOBJ *o = UIobj_Get(h);
        if (UIobj_Check(h, 0) == 0 && o->timer_word != 0) {
            timers++;
            EXPECT_EQ(o->timer_word, 1000u / XTIMER_TICK_MS) << "one-shot, 1000 ms";
        }
    }
    EXPECT_EQ(timers, 1);
}

/* ---- System pages ------------------------------------------------------- */

TEST_F(Screens, SystemPages)
{
    Draw_Settings_System();
    // ObjDvrGroup lists the objects of the page on show. Checking the count after each page proves
    // that a new page replaces the list and does not add to it.
    EXPECT_EQ(ObjDvrGroup.count, 8);
    shot("system_tab");

    Draw_Settings_System_Lcd(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 9);
    shot("system_lcd");
    tap(202 + 5, 66 + 5); /* one camera: the rear view is the front view */
    EXPECT_EQ(tmpUsetup.usDisplayMethod, 0);
    EXPECT_EQ(UIobj_Get(ObjDvrGroup.Obj[0])->image_name, std::string("icon/circle_btn_on"));
    tap(137 + 5, 165 + 5);
    EXPECT_EQ(tmpUsetup.usLcdBacklightTime, 0);

    Draw_Settings_System_Text(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 9);
    int speed = ObjDvrGroup.Obj[0];
    // Copied into a string because the object's image name is only a pointer and changes with the
    // next tap; the second tap must bring back the same picture.
    const std::string first = UIobj_Get(speed)->image_name;
    tap_object(speed);
    EXPECT_EQ(tmpUsetup.usDisplaySpeedOnOff, 0);
    EXPECT_EQ(UIobj_Get(speed)->image_name, std::string("lang_main/rect_btn_off"));
    tap_object(speed);
    EXPECT_EQ(tmpUsetup.usDisplaySpeedOnOff, 1);
    EXPECT_EQ(UIobj_Get(speed)->image_name, first);
    tap_object(ObjDvrGroup.Obj[4]);
    EXPECT_EQ(tmpUsetup.usDisplaySpeedUnit, 1);
    shot("system_text");

    Draw_Settings_System_Language(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 6);
    shot("system_language");
    // A language takes effect at once: it goes straight into the live setup, for menu and sound
    // together. The page is rebuilt by a timer, hence the ticks that follow.
    tap_object(ObjDvrGroup.Obj[1]);
    EXPECT_EQ(stUsetup.usMenuLanguage, 1);
    EXPECT_EQ(stUsetup.usSndLanguage, 1);
    run_ms(150);
    EXPECT_NE(find("lang_sub/settings_system_language_bg"), 0) << "the page again, in the sub language";
    shot("system_language_sub");
    stUsetup.usMenuLanguage = stUsetup.usSndLanguage = 0;
    // With the language choice switched off, the page shows another background and has two objects
    // fewer.
    stFeatureCfg.usLanguageEnable = 0;
    Draw_Settings_System_Language(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 4);
    EXPECT_NE(find("lang_main/settings_system_language_not_support_bg"), 0);

    /* versions: bounded, drawn as text */
    memcpy(stMsetup.bFWVersion, "%s%n%s%n%s%n%s%n", 16);
    // Seven bytes include the closing zero. The 16 characters copied above have none and are full
    // of printf conversions, so the page has to stop at the end of the field and draw the text
    // literally.
    memcpy(stMsetup.bHWVersion, "HW-1.2", 7);
    Draw_Settings_System_Info(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 5);
    std::vector<std::string> texts;
    // Collects the text of every object that draws text; the checks search the whole list, so they
    // do not depend on the order in which the page creates its objects.
    for (int h = 1; h <= XOBJ_MAX; h++)
        if (UIobj_Check(h, 0) == 0 && (UIobj_Get(h)->style & XOBJ_STYLE_TEXT))
            texts.push_back(UIobj_Get(h)->text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "%s%n%s%n%s%n%s%n"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "HW-1.2"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "F/W Version"), texts.end());
    shot("system_info");
    Draw_Setting_Info_ResetPopUp(0, nullptr);
    EXPECT_EQ(ObjDvrGroup.count, 3);
    shot("system_reset_question");
}

// The values set here differ from the defaults wherever the reset has to show an effect or has to
// leave something alone. Equal values would prove neither.
TEST_F(Screens, FactoryResetKeepsTheB2BSectionAndLanguages)
{
    stFeatureCfg.usLanguageEnable = 1;
    stUsetup.usMenuLanguage = stUsetup.usSndLanguage = 1;
    stUsetup.usB2BUsePassword = 1;
    stUsetup.usPassword = 4321;
    stUsetup.usFcw2_TTCSense_Ms = 1500;
    stUsetup.usInstall_CamHeight = 200;
    // Both volumes already have their default values, so the reset finds no difference in them.
    stUsetup.usSoundVolume = oCFG_Setup_Default.usSoundVolume;
    tmpUsetup = stUsetup;
    // Makes the edited copy differ from the live one, so the comparison at the end proves that the
    // reset brings both to the same state.
    tmpUsetup.usDisplayMethod = 2;
    tmpUsetup.usMicVolume = oCFG_Setup_Default.usMicVolume;
    // Taken before the reset and compared afterwards: the defaults are set in memory only, and the
    // card's file keeps its old content.
    const std::string before = kxtest::read_file(board.path(SETUP_CFG_CARD));

    Draw_Setting_Info_ResetPopUp(0, nullptr);
    tap_image("lang_sub/rect_btn_ok_up");
    EXPECT_TRUE(marker());
    EXPECT_EQ(stUsetup.usMenuLanguage, 1);
    EXPECT_EQ(stUsetup.usSndLanguage, 1);
    EXPECT_EQ(stUsetup.usB2BUsePassword, 1);
    EXPECT_EQ(stUsetup.usPassword, 4321);
    EXPECT_EQ(stUsetup.usFcw2_TTCSense_Ms, 1500);
    EXPECT_EQ(stUsetup.usInstall_CamHeight, oCFG_Setup_Default.usInstall_CamHeight);
    EXPECT_EQ(stUsetup.usDisplayMethod, oCFG_Setup_Default.usDisplayMethod);
    // Compares the complete structures, so fields that are not named above are covered as well.
    EXPECT_EQ(memcmp(&stUsetup, &tmpUsetup, sizeof(stUsetup)), 0);
    EXPECT_EQ(kxtest::read_file(board.path(SETUP_CFG_CARD)), before) << "the reset writes no file";
    EXPECT_EQ(ObjDvrGroup.count, 1);
    shot("system_reset_end");
    tap_image("icon/return");
    EXPECT_NE(find("lang_sub/settings_system_info_reset_end"), 0) << "the return icon is inert";
    tap_image("lang_sub/rect_btn_ok_up");
    EXPECT_EQ(page(), "Draw_Settings_Up_Start");

    /* without the language choice both languages go back to 0 */
    stFeatureCfg.usLanguageEnable = 0;
    // Called directly, without the question, for a second reset; the languages are still 1 from
    // the first one and so must really be cleared.
    Click_Setting_Info_Reset(0, nullptr);
    EXPECT_EQ(stUsetup.usMenuLanguage, 0);
    EXPECT_EQ(stUsetup.usSndLanguage, 0);
}

} // namespace
