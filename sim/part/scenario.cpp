/*
 * scenario.cpp - the board's run: its start in the board's order, the
 * scenario's steps, the power-down, resets and power cuts. The scenarios
 * are scenario_table.cpp's; what the run comes to is read and said by
 * board_summary.cpp and card_recordings.cpp.
 *
 * The board's order: log daemon and command server, the microcontroller
 * simulator and mculinkd, which creates the shared-memory segments and
 * /tmp/share_pid, then torvan. What runs on the board's processor (the
 * log daemon, the command server, mculinkd, torvan and adas_engine, and all
 * they start) is started in the processor's cgroup and ends whole with a
 * power cut or a reset; the stand-ins of what lies outside it (the
 * microcontroller, the GPS module, the service port's peer) run on, apart
 * from the board. Ignition, battery and
 * temperature steps change what the microcontroller reads and what the
 * board's own ADC files hold; nothing else reaches torvan: its power policy
 * decides from those readings. torvan's power commands travel to the
 * microcontroller through mculinkd, and the board is off once mculinkd has
 * switched the PMIC outputs and the power pins off (for a power-off, a
 * reboot, a suspend or an MCU reset alike).
 */
#include "scenario.h"

#include "board_files.h"
#include "board_ns.h"
#include "board_records.h"
#include "board_panel.h"
#include "board_root.h"
#include "board_warnings.h"
#include "card_history.h"
#include "engine_frames.h"
#include "kx_devmodels.h"
#include "micom.receiver.h"
#include "power_down_wait.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"
#include "screen_png.h"
#include "shown_text.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

bool wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (cond())
            return true;
        if (kx_stop_signal() != 0)
            return false; /* the launcher is being stopped */
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

/* How long the processor's programs, killed at a power cut or a reset, may
 * take to be gone: a writer in the kernel ends within a moment. */
constexpr int kProcessorEndMs = 10000;

/* The most power commands and power decisions of torvan's a run takes from
 * the board's records: a run's board makes a few at each start. */
constexpr size_t kMaxPowerCommands = 256;
constexpr size_t kMaxDecisions = 256;

/* The pid a board program wrote to its pid file in the board's /tmp, as
 * the board's own pid files are read (a whole number on a line), 0 for none;
 * a FIFO in its place is not waited on. */
pid_t board_pid_file(const char *name)
{
    long long pid = 0;
    const std::string text = board_read(std::string("/tmp/") + name, 24).text;
    return board_number(text.substr(0, text.find('\n')), 1, 0x3FFFFFFF, pid) ? static_cast<pid_t>(pid) : 0;
}

bool board_file_exists(const char *board_path)
{
    return board_look(board_path, false).kind != BoardKind::None;
}

/* The first recording open on the card's normal or event folder that is
 * not one the card held when the start began (a cut left it open: torvan's
 * file manager repairs it before torvan records); "" when none is. */
std::string recording_opened(const std::map<std::string, std::pair<long long, long long>> &held)
{
    for (const std::string &name :
         recordings_open([&held](const std::string &n) { return held.count(n + ".tmp") != 0; }))
        if (!name.starts_with("parking/"))
            return name;
    return "";
}

/* Changes what the microcontroller simulator reads (ignition, battery ...). */
void set_mcu_reading(const std::string &setting)
{
    board_write("/sim/mcusim.ctl", setting + "\n");
}

/* What the launcher reads of a setup file of the board at most: torvan's
 * are a few KiB. */
constexpr size_t kSetupBytes = 256 * 1024;

/* What a setup file larger than kSetupBytes is said to be. */
std::string setup_too_large()
{
    return "larger than a setup file torvan writes (" + std::to_string(kSetupBytes / 1024) + " KiB)";
}

/* Sets key to value in a setup file of the board (an INI file of "key =
 * value" lines, each key in one section only), as a PC edits the card or
 * the launcher the flash while the board is off. 0, -ENOENT when the file
 * holds no such key, -EFBIG when it is larger than kSetupBytes, or -errno
 * of the write. */
int set_setup_key(const std::string &board_path, const std::string &key, int value)
{
    const BoardText setup = board_read(board_path, kSetupBytes);
    if (setup.more)
        return -EFBIG; /* no setup torvan writes: not one to edit */
    std::istringstream in(setup.text);
    std::string text, line;
    bool changed = false;
    while (std::getline(in, line)) {
        if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) {
            line = key + " = " + std::to_string(value);
            changed = true;
        }
        text += line + "\n";
    }
    return changed ? board_write(board_path, text) : -ENOENT;
}

/* The board's own ADC (IIO files of the root). */
void set_host_adc(const char *file, int raw)
{
    board_write(std::string("/sys/devices/platform/kxs-adc/iio:device0/") + file, std::to_string(raw) + "\n");
}

/* Piecewise-linear readings of the car's sensors: (value, ADC) rows. */
struct Curve {
    int value;
    int adc;
};

int on_curve(const std::vector<Curve> &rows, int value)
{
    if (value <= rows.front().value)
        return rows.front().adc;
    for (size_t i = 1; i < rows.size(); i++)
        if (value <= rows[i].value) {
            const Curve &a = rows[i - 1];
            const Curve &b = rows[i];
            return a.adc + (b.adc - a.adc) * (value - a.value) / (b.value - a.value);
        }
    return rows.back().adc;
}

/* The microcontroller's B+ input: 0.1 V to its ADC value. */
int mcu_bplus_adc(int tenths)
{
    static const std::vector<Curve> rows = {{70, 134},  {100, 222}, {110, 250}, {120, 276},
                                            {123, 285}, {130, 305}, {150, 356}, {200, 489},
                                            {300, 744}, {398, 1008}};
    return tenths <= 0 ? 0 : on_curve(rows, tenths);
}

/* The board's B+ input: 24 V reads 2000 of 4096. */
int host_bplus_raw(int tenths)
{
    return tenths <= 0 ? 0 : tenths * 2000 / 240;
}

/* The board's ignition input: the switched line through its divider reads
 * a ninth of the battery's voltage (1.4 V at 12.6 V), 0 with the ignition
 * off; the power loop takes it as on above 1000 mV. */
int host_ig_raw(int tenths)
{
    return tenths <= 0 ? 0 : std::min(4095, tenths * 100 / 9 * 4096 / 1800);
}

/* The microcontroller's temperature sensor: degrees C to its ADC value. */
int mcu_temp_adc(int celsius)
{
    static const std::vector<Curve> rows = {{47, 166}, {54, 218}, {66, 297}, {80, 470},
                                            {86, 532}, {100, 693}, {119, 930}};
    return on_curve(rows, celsius);
}

constexpr int kBatteryTenths = 126; /* a healthy battery at rest */

/* Files of the board's flash a scenario's start looks at. */
constexpr const char *kInstallMarker = "/mnt/config/install_mode.txt";
constexpr const char *kTouchCalibration = "/mnt/nand1/touch_calibration.txt";

const char *key_name(int code)
{
    switch (code) {
    case kMenuKey: return "menu";
    case kManualEventKey: return "manual event";
    case kVolumeUpKey: return "volume up";
    case kVolumeDownKey: return "volume down";
    default: return "unknown";
    }
}

/* A step in a few words, as the summary names one that failed. */
std::string step_said(const Step &step)
{
    const std::string name = step.name != nullptr ? step.name : "";
    switch (step.action) {
    case StepAction::None: return "the step";
    case StepAction::IgnitionOff: return "the ignition off";
    case StepAction::IgnitionOn: return "the ignition on";
    case StepAction::Battery: return "the battery's voltage";
    case StepAction::Temperature: return "the board's temperature";
    case StepAction::CardEject: return "the card pulled out";
    case StepAction::CardInsert: return "the card put in";
    case StepAction::PowerCycle: return "the power cycle";
    case StepAction::Impact: return "the impact";
    case StepAction::ServiceTool:
        return step.value == 0 ? "the service tool's switch of the driving log" : "the service tool's fetch";
    case StepAction::Key: return std::string("the key ") + key_name(step.value);
    case StepAction::RearCamera: return "the rear camera's plug";
    case StepAction::Tap: return "the tap on " + name;
    case StepAction::Shot: return "the screen " + name;
    case StepAction::Turn: return "the turn signals";
    case StepAction::Tilt: return "the camera's tilt";
    case StepAction::SetupIs: return "the setup check " + name + " = " + std::to_string(step.value);
    case StepAction::InstallMarker: return std::string("the install-mode marker ") + (step.value != 0 ? "there" : "gone");
    case StepAction::Wait: return "the wait";
    case StepAction::Still: return "the screen held still (" + name + ")";
    case StepAction::LcdShot: return "the LCD screen " + name;
    case StepAction::Kill: return "the end of " + name;
    case StepAction::PowerDownUnderWay: return "the power-down command";
    }
    return "the step";
}

/* A step that changes what the board's power side reads or runs: torvan's
 * power policy may still be working through it (closing, parking, counting
 * low records), or a watchdog may be about to reset the board. */
bool changes_power_side(const Step &step)
{
    switch (step.action) {
    case StepAction::IgnitionOff:
    case StepAction::IgnitionOn:
    case StepAction::Battery:
    case StepAction::Temperature:
    case StepAction::PowerDownUnderWay:
        return true;
    case StepAction::Kill:
        return step.name != nullptr && strcmp(step.name, "mculinkd") == 0;
    default:
        return false;
    }
}

/* The touch panel's raw reading for a screen point: the inverse of the
 * driver's scaling of the panel's range to the 320 x 240 screen, whose
 * vertical axis runs the other way (the factory calibration on NAND is
 * the identity). */
constexpr int kPanelX0 = 149, kPanelXRange = 3744;
constexpr int kPanelY0 = 158, kPanelYRange = 3806;
constexpr int kScreenW = 320, kScreenH = 240;
constexpr int kTapHoldMs = 100;

constexpr int kTurnLitAdc = 1000; /* a lit turn-signal lamp's input, well above the threshold */

int raw_of(int screen, int origin, int range, int max)
{
    /* the smallest raw value the driver scales to `screen` */
    return origin + (screen * range + max - 1) / max;
}

void panel_raw_of(int x, int y, int *raw_x, int *raw_y)
{
    x = std::clamp(x, 0, kScreenW - 1);
    y = std::clamp(y, 0, kScreenH - 1);
    *raw_x = raw_of(x, kPanelX0, kPanelXRange, kScreenW - 1);
    *raw_y = raw_of(kScreenH - 1 - y, kPanelY0, kPanelYRange, kScreenH - 1);
}

const char *power_down_kind(int id)
{
    switch (id) {
    case MCU_MSG_POWER_OFF: return "power-off";
    case MCU_MSG_POWER_REBOOT: return "reboot";
    case MCU_MSG_SUSPEND_MODE: return "suspend";
    case MCU_MSG_WATCHDOG_RESET_MODE: return "MCU reset";
    default: return nullptr;
    }
}

/* The power event of a power-down command (one power_down_kind names). */
PowerEvent power_down_event(int id)
{
    switch (id) {
    case MCU_MSG_POWER_REBOOT: return PowerEvent::Reboot;
    case MCU_MSG_SUSPEND_MODE: return PowerEvent::Suspend;
    case MCU_MSG_WATCHDOG_RESET_MODE: return PowerEvent::McuReset;
    default: return PowerEvent::PowerOff;
    }
}

} // namespace

void Board::note(const std::string &line)
{
    note_at(since_start(), line);
}

void Board::note_at(double at, const std::string &line)
{
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%6.1f s] ", at);
    /* a line may quote what the board made (a recording's name, torvan's
     * log, the microcontroller's record): shown as one line */
    kx_print_shown(stdout, stamp + line);
    fflush(stdout);
}

double Board::since_start() const
{
    return t0_ms_ == 0 ? 0.0 : static_cast<double>(now_ms() - t0_ms_) / 1000.0;
}

double wall_now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

bool Board::insert_card(const Scenario &s, std::string &err)
{
    scenario_ = &s; /* the run's first step */
    if (!s.card)
        return true;
    if (kx_card_insert(static_cast<uint64_t>(s.card_mib) << 20, 0) != 0) {
        err = "cannot put the card in";
        return false;
    }
    if (s.recent_recordings > 0) {
        std::vector<std::string> normal, event;
        if (!card_recent_write(s.recent_recordings, time(nullptr), normal, event, err))
            return false;
        for (const std::vector<std::string> *written : {&normal, &event})
            for (const std::string &board_path : *written)
                scenario_own_.insert(board_path.substr(std::string_view("/mnt/mmc/").size()));
        printf("kxsim: the scenario puts %zu normal and %zu event recordings of the last hour on the card, its own "
               "for the player to show (beside whatever the card holds, under names it does not hold)\n",
               normal.size(), event.size());
    }
    if (s.history_event_mib == 0 && s.history_margin_mib == 0)
        return true;
    CardHistory h;
    h.event_bytes = static_cast<uint64_t>(s.history_event_mib) << 20;
    h.normal_margin = static_cast<uint64_t>(s.history_margin_mib) << 20;
    h.ends_at = time(nullptr) - 3600;
    if (!card_history_write(h, history_normal_, history_event_, err))
        return false;
    printf("kxsim: the card holds %zu normal and %zu event recordings of earlier days\n",
           history_normal_.size(), history_event_.size());
    return true;
}

void Board::sample_free_space()
{
    struct statfs st;
    if (!kx_card_is_mounted() || kx_statfs("/mnt/mmc", &st) != 0)
        return;
    double mib = static_cast<double>(st.f_bavail) * st.f_bsize / (1 << 20);
    if (min_free_mib_ < 0 || mib < min_free_mib_)
        min_free_mib_ = mib;
}

namespace {

/* A setting of the user setup that scenarios' steps or endings rely on.
 * Each scenario that relies on it puts it at torvan's factory value at
 * power-on, whatever an earlier run or the user left; the others leave it
 * as it is, as a card keeps it. */
struct SettingRelied {
    const char *key;                     /* in the user setup */
    int value;                           /* torvan's factory value */
    std::vector<const char *> scenarios; /* those that rely on it; none: every one */
    const char *what;                    /* the setting at that value, in words */
};

const std::vector<SettingRelied> &settings_relied()
{
    static const std::vector<SettingRelied> all = {
        /* every scenario's board records from its start, as its start
         * waits for: with infinite recording off torvan writes event
         * files only */
        {"usInfiniteEnable", 1, {}, "continuous recording"},
        /* their taps go from the live view's home button to the main menu,
         * not to the password keypad */
        {"usB2BUsePassword", 0, {"menu", "playback", "install"}, "no menu password"},
        /* what a scenario's own steps change is at its factory value first,
         * so that they change it as on a fresh root: the menu's tap switches
         * the forward-collision warning off, restart's power cycle changes
         * the speaker volume, the service tool switches the driving log on;
         * install's factory reset puts back the other settings it changes,
         * but keeps the languages its taps switch to the sub language */
        {"usFcw_On", 1, {"menu"}, "the forward-collision warning on"},
        {"usSoundVolume", 13, {"restart"}, "the speaker volume at its factory index"},
        {"usB2BUseDit", 0, {"service"}, "the driving log off"},
        {"usMenuLanguage", 0, {"install"}, "the menu in the main language"},
        {"usSndLanguage", 0, {"install"}, "the voice prompts in the main language"},
    };
    return all;
}

bool relies_on(const Scenario &s, const SettingRelied &setting)
{
    return setting.scenarios.empty() ||
           std::any_of(setting.scenarios.begin(), setting.scenarios.end(),
                       [&s](const char *name) { return strcmp(name, s.name) == 0; });
}

/* A user setup file torvan keeps: on the card, which it reads first, and on
 * NAND. */
struct UserSetup {
    std::string path; /* board path */
    const char *where;
    bool on_card;
};

/* Puts key = value in each user setup of setups (those there are: a fresh
 * card or flash has none, and torvan then starts from its defaults); where
 * says in which ("on the card and on NAND", "" in none). A setup without the
 * key (not one torvan wrote) reads it as 0: it is left so where value is 0,
 * and refused with its reason otherwise. */
bool put_setup_key(const std::vector<UserSetup> &setups, const std::string &key, int value, std::string &where,
                   std::string &err)
{
    where.clear();
    for (const UserSetup &setup : setups) {
        const int rc = set_setup_key(setup.path, key, value);
        if (rc == -ENOENT && value == 0)
            continue;
        if (rc != 0) {
            err = "cannot put " + key + " = " + std::to_string(value) + " in the user setup " + setup.where + ": " +
                  (rc == -ENOENT ? "it holds no " + key : rc == -EFBIG ? "it is " + setup_too_large() : std::string(strerror(-rc)));
            return false;
        }
        where += (where.empty() ? "" : " and ") + std::string(setup.where);
    }
    return true;
}

} // namespace

/* What the scenario needs on the card and flash before power-on, whatever
 * an earlier run on this root left there (the card and the flash are kept
 * from run to run): torvan reads it all at its start.
 *
 * Parking takes two switches. The parking feature is the manufacturer's
 * feature file on the card (feature.cfg, usParkingEnable; none means on).
 * The user's parking switch is usEnableParking of the user setup, which
 * torvan keeps on the card and on NAND and reads from the card, else from
 * NAND (none means on). Where the feature is off torvan turns the user's
 * switch off too and saves it so in both places, where it stays once the
 * feature is on again: a board that parks needs both on. The other settings
 * of the user setup a scenario relies on are those of settings_relied(). The
 * install-mode marker on NAND (which the installation menu leaves until its
 * wizard ends) changes torvan's power policy and what the GUI shows: every
 * scenario starts without it. A scenario with a calibrated touch panel finds
 * the factory's calibration where an earlier run left none. A video run has
 * every warning of the engine offered (feature.cfg) and switched on (the
 * user setup). */
bool Board::put_settings(const Scenario &s, std::string &err)
{
    /* the card's folder, where the card is in the slot at power-on */
    std::string card;
    if (s.card) {
        char folder[4096];
        if (kx_card_folder_r(folder, sizeof(folder)) != 0) {
            err = "the card in the slot has no folder for its files";
            return false;
        }
        card = folder;
    }
    /* torvan's own defaults as the user setup on NAND, every warning on */
    if (s.every_warning && !board_switch_every_warning_on(err))
        return false;
    if (!card.empty()) {
        const std::string feature = std::string("[BASE]\nuPdEnable = ") + (s.every_warning ? "1" : "0") +
                                    "\nuGsensorDetail = 1\nusParkingEnable = " + (s.parking ? "1" : "0") + "\n";
        if (const int rc = board_write(card + "/feature.cfg", feature); rc != 0) {
            err = "cannot write feature.cfg on the card: " + std::string(strerror(-rc));
            return false;
        }
    }
    /* the user setups there are */
    std::vector<UserSetup> setups;
    if (!card.empty() && board_has_file(card + "/cfg/data_setup.cfg"))
        setups.push_back({card + "/cfg/data_setup.cfg", "on the card", true});
    if (board_has_file("/mnt/config/data_setup.cfg"))
        setups.push_back({"/mnt/config/data_setup.cfg", "on NAND", false});
    std::string switched;
    if (!put_setup_key(setups, "usEnableParking", s.parking ? 1 : 0, switched, err))
        return false;
    note(std::string("parking ") + (s.parking ? "on" : "off") + ": " +
         (card.empty() ? "no card at power-on for feature.cfg" : "the feature in feature.cfg on the card") +
         ", the user's switch " + (switched.empty() ? "in no user setup yet" : "in the user setup " + switched));
    for (const SettingRelied &setting : settings_relied()) {
        if (!relies_on(s, setting))
            continue;
        std::string where;
        if (!put_setup_key(setups, setting.key, setting.value, where, err))
            return false;
        note(std::string(setting.what) + " (" + setting.key + " = " + std::to_string(setting.value) + "): " +
             (where.empty() ? "in no user setup yet, torvan's default" : "in the user setup " + where));
    }
    if (s.every_warning) {
        /* the card's user setup is the one torvan prefers: a video run's
         * warnings go on there too, the rest of it stays */
        for (const UserSetup &setup : setups)
            if (setup.on_card)
                for (const char *key : {"usLdw_On", "usFcw_On", "usBnw_On", "usPd_On"})
                    set_setup_key(setup.path, key, 1);
        note(std::string("every driver-assistance warning offered and switched on (") +
             (s.card ? "feature.cfg on the card, " : "") + "the user setup on NAND)");
    }
    /* torvan takes any entry of that name for the marker */
    const bool marked = board_look(kInstallMarker, false).kind != BoardKind::None;
    if (const int rc = board_remove(kInstallMarker, true); rc != 0) {
        err = std::string("cannot take away the install-mode marker an earlier run left on NAND: ") + strerror(-rc);
        return false;
    } else if (marked) {
        note("out of install mode: the install-mode marker an earlier run left on NAND taken away");
    }
    if (!s.touch_calibrated) {
        board_remove(kTouchCalibration);
        note("the touch panel has no calibration on NAND yet");
    } else if (!board_has_file(kTouchCalibration)) {
        if (const int rc = board_write(kTouchCalibration, kx_board_panel_calibration()); rc != 0) {
            err = "cannot put the touch panel's factory calibration on NAND: " + std::string(strerror(-rc));
            return false;
        }
        note("the touch panel's factory calibration put on NAND, where an earlier run left none");
    }
    if (s.wifi_cfg != nullptr && !card.empty()) {
        if (const int rc = board_write(card + "/wifi.cfg", s.wifi_cfg); rc != 0) {
            err = "cannot write wifi.cfg on the card: " + std::string(strerror(-rc));
            return false;
        }
        note("the access point's settings on the card (wifi.cfg)");
    }
    return true;
}

bool Board::start(const Scenario &s, std::string &err)
{
    t0_ms_ = now_ms();
    note_card_at_power_on();
    if (!put_settings(s, err))
        return false;
    /* the keypad and the touch panel: the launcher holds their FIFOs' other
     * end for the whole run, as the hardware is always there */
    keypad_fd_ = kx_input_open("/dev/input/event0");
    panel_fd_ = kx_input_open("/dev/input/event1");
    if (keypad_fd_ < 0 || panel_fd_ < 0) {
        err = std::string("cannot open the input FIFOs: ") + strerror(-std::min(keypad_fd_, panel_fd_));
        return false;
    }
    /* a key or a tap the board does not read (its FIFO full) fails its
     * step rather than wait for the board */
    for (int fd : {keypad_fd_, panel_fd_})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (s.rear_camera != 0) {
        board_write("/sim/rear_camera", std::to_string(s.rear_camera) + "\n");
        rear_steps_.push_back("rear camera plugged in at power-on");
        note("rear camera plugged in");
    }
    if (!start_log_daemon(err) || !start_command_server(err))
        return false;
    note("log daemon and command server running");
    /* the GPS module on /dev/ttyAMA2 drives the built-in town route, or
     * the speeds the launcher was given */
    std::vector<std::string> gps = gps_speeds_.empty()
                                       ? std::vector<std::string>{"gpssim", "--route", "drive"}
                                       : std::vector<std::string>{"gpssim", "--speeds", gps_speeds_};
    if (!gps_speeds_.empty() && gps_video_channel_ >= 0)
        gps.insert(gps.end(), {"--video-channel", std::to_string(gps_video_channel_)});
    if (!start_standin(1, gps, "/dev/ttyAMA2", "the GPS simulator", gpssim_, err))
        return false;
    /* the service tool and the hub on /dev/ttyAMA3, idle until a step
     * gives them a script */
    if (!start_standin(2, {"utspeer"}, "/dev/ttyAMA3", "the service-port peer", utspeer_, err))
        return false;

    return start_power_side(err) && start_torvan(err);
}

/* The driver-assistance engine starts after torvan, as the board's start
 * script starts it; it waits by itself for the shared memory and for the
 * frame pump's first frame. Its per-frame trace (-p 3) lets the summary
 * count the frames it processed. */
bool Board::start_adas_engine(std::string &err)
{
    /* the engine's frames before the board's restart: a spell of their own,
     * the rate over the time each start ran */
    if (cpu_to_at_ < 0 && engine_first_at_ >= 0) {
        engine_earlier_.push_back({engine_first_at_, engine_frames_from_, engine_last_at_, engine_frames_last_,
                                   engine_pauses_, engine_paused_s_, engine_longest_pause_s_});
        engine_first_at_ = engine_last_at_ = -1;
    }
    adas_engine_ = kx_spawn_processor({"adas_engine", "-p", "3"}, kx_sim_path("adas_engine.out"), err);
    if (adas_engine_ < 0)
        return false;
    note("adas_engine started (pid " + std::to_string(adas_engine_) + ")");
    return true;
}

bool Board::start_standin(size_t standin, const std::vector<std::string> &argv, const char *tty, const char *what,
                          pid_t &pid, std::string &err)
{
    pid = spawn_standin(standin, argv, err);
    if (pid < 0)
        return false;
    if (!wait_for([tty] { return board_file_exists(tty); }, 5000)) {
        err = std::string(what) + " made no " + tty + standin_said(standin);
        return false;
    }
    return true;
}

bool Board::start_power_side(std::string &err)
{
    if (!start_standin(0, {"mcusim"}, "/dev/ttyAMA1", "the microcontroller simulator", mcusim_, err))
        return false;
    link_power_on_ = true;
    mculinkd_ = kx_spawn_processor({"mculinkd"}, kx_sim_path("mculinkd.out"), err);
    if (mculinkd_ < 0)
        return false;
    if (!wait_for([] { return board_pid_file("share_pid") > 0; }, 10000)) {
        err = "mculinkd wrote no /tmp/share_pid";
        return false;
    }
    note("microcontroller simulator and mculinkd running, /tmp/share_pid written");
    return true;
}

bool Board::start_torvan(std::string &err)
{
    power_step_since_start_ = {-1, ""}; /* torvan starts anew */
    card_start_begin("start");
    torvan_ = kx_spawn_processor({"torvan"}, kx_sim_path("torvan.out"), err);
    if (torvan_ < 0)
        return false;
    note("torvan started (pid " + std::to_string(torvan_) + ")");
    gui_screens_.start();
    if (!start_adas_engine(err))
        return false;

    if (!wait_for([] { return board_pid_file("torvan_pid") > 0; }, 10000)) {
        err = "torvan wrote no /tmp/torvan_pid";
        return false;
    }
    /* the status FIFO appears when the power loop starts its receivers */
    if (!wait_for(
            [this] {
                reap_log_daemon();
                return board_file_exists(MCU_FIFO_PATH);
            },
            kBoardBoundMs)) {
        err = "torvan did not reach its power loop within " + std::to_string(kBoardBoundMs / 1000) +
              " s";
        return false;
    }
    const bool first = power_loop_at_ < 0;
    if (first)
        power_loop_at_ = since_start();
    note("torvan in its power loop");
    /* With a card, the drive starts once the recorder records: on a busy
     * host the recorder can come up well after the power loop. */
    bool records = false;
    recording_at_start_.clear();
    if (kx_card_is_inserted()) {
        std::string open;
        const CardListing none;
        const CardListing &held = card_at_start_ ? card_at_start_->before : none;
        if (wait_for(
                [this, &open, &held] {
                    reap_log_daemon(); /* torvan's start ends it meanwhile */
                    return !(open = recording_opened(held)).empty();
                },
                kBoardBoundMs)) {
            records = true;
            recording_at_start_ = open;
            if (torvan_opened_.size() < kMaxOpened)
                torvan_opened_.insert(open);
            note("torvan records (" + open + ")");
            card_start_recording();
        } else if (kx_stop_signal() == 0) {
            /* a board with a card records from its start: a scenario's
             * start that does not is not the scenario */
            note("torvan opened no recording within " + std::to_string(kBoardBoundMs / 1000) + " s");
            failed_step("the recording after torvan's start");
        }
    }
    /* what the board costs is counted from here: recording, or without a
     * card, running */
    if (first) {
        cpu_from_ = cpu_now();
        cpu_from_at_ = since_start();
        cpu_from_recording_ = records;
    }
    return true;
}

BoardCpu Board::cpu_now() const
{
    BoardCpu cpu = board_cpu(root_);
    for (const auto &kept : threads_kept_)
        cpu.threads.insert(kept); /* a thread still there is counted as it is now */
    return cpu;
}

void Board::keep_threads()
{
    constexpr size_t kThreadsKeptMost = 4096; /* a run's restarts end a few hundred */
    for (const auto &[key, use] : board_threads())
        if (threads_kept_.size() < kThreadsKeptMost || threads_kept_.count(key) != 0)
            threads_kept_[key] = use;
}

void Board::reap_log_daemon()
{
    if (logdaemon_ <= 0)
        return;
    if (const int status = kx_wait(logdaemon_, 0); status != -1) {
        note("the log daemon the board's start ran ended " + kx_ended_how(status) +
             " (torvan's start ends it and runs its own)");
        logdaemon_ = -1; /* waited for: its number may be another process's from now on */
    }
}

void Board::before_ignition_off(double at, const char *moment)
{
    cpu_to_ = cpu_now();
    cpu_to_at_ = at;
    see_engine_frames(cpu_to_at_); /* the engine's frames up to this moment */
    engine_by_until_ = static_cast<long long>(engine_frames_seen_);
    cpu_to_moment_ = moment;
    ScreenPicture lcd;
    std::string err;
    const std::string path = kx_sim_path("lcd.png");
    if (screen_read("lcd", lcd, err) && png_write(path, lcd, err)) {
        lcd_shot_ = path;
        char line[512];
        snprintf(line, sizeof(line), "live view: LCD screenshot %s (%ux%u, taken before %s)",
                 board_ns_shown(path).c_str(), lcd.width, lcd.height, moment);
        lcd_shot_line_ = line;
    } else {
        lcd_shot_line_ = "live view: no LCD screenshot (" + err + ")";
    }
}

/* Changes one key of the user setup file on the card, as a PC would while
 * the card is out of the board. */
bool Board::set_card_setting(const std::string &key, int value)
{
    char folder[4096];
    if (kx_card_folder_r(folder, sizeof(folder)) != 0)
        return false;
    if (const int rc = set_setup_key(std::string(folder) + "/cfg/data_setup.cfg", key, value); rc != 0) {
        note(rc == -ENOENT ? "no " + key + " in the card's setup file to change"
                           : "cannot change " + key + " in the card's setup file: " +
                                 (rc == -EFBIG ? "it is " + setup_too_large() : std::string(strerror(-rc))));
        return false;
    }
    note("while the board is off, " + key + " is set to " + std::to_string(value) +
         " in the card's setup file");
    return true;
}

void Board::set_ignition(bool on)
{
    ignition_on_ = on;
    int reading = on ? mcu_bplus_adc(kBatteryTenths) : 0;
    set_mcu_reading("ig=" + std::to_string(reading));
    set_host_adc("in_voltage3_raw", on ? host_ig_raw(kBatteryTenths) : 0);
}

bool Board::run_step(const Step &step)
{
    char text[96];
    if (changes_power_side(step))
        power_step_since_start_ = {since_start(), step_said(step)};
    switch (step.action) {
    case StepAction::None:
        return true;
    case StepAction::IgnitionOff: {
        /* one moment for the timeline, the CPU's and the engine's lines */
        const double at = since_start();
        if (cpu_to_at_ < 0)
            before_ignition_off(at); /* the board's CPU and live view while it ran */
        set_ignition(false);
        last_step_ = {at, "ignition off"};
        note_at(at, "ignition off");
        return true;
    }
    case StepAction::IgnitionOn:
        set_ignition(true);
        last_step_ = {since_start(), "ignition on"};
        note("ignition on");
        return true;
    case StepAction::Battery:
        set_mcu_reading("bplus=" + std::to_string(mcu_bplus_adc(step.value)));
        set_host_adc("in_voltage1_raw", host_bplus_raw(step.value));
        snprintf(text, sizeof(text), "battery at %d.%d V", step.value / 10, step.value % 10);
        last_step_ = {since_start(), text};
        note(text);
        return true;
    case StepAction::Temperature:
        set_mcu_reading("temp=" + std::to_string(mcu_temp_adc(step.value)));
        snprintf(text, sizeof(text), "board temperature %d C", step.value);
        last_step_ = {since_start(), text};
        note(text);
        return true;
    case StepAction::Impact: {
        /* one moment for the timeline and the card care's line on it */
        const double at = since_start();
        event_causes_.push_back({wall_now(), at, "impact"});
        note_at(at, "impact: the accelerometer measures a jolt");
        return kx_accel_shape("jolt", kx_record_now_ms()) == 0;
    }
    case StepAction::ServiceTool:
        /* the peer plays a script as soon as it appears; a setup write is
         * waited for (the option counts from the next start) */
        if (step.value == 0) {
            note("service tool: reads the user setup and writes it back with the driving log on");
            if (board_write("/sim/utspeer.script",
                              "0 PC BB 0x0114 0\nafter PC BB 0x0116 0 from=0x0114 set16=168:1\n") != 0)
                return false;
            size_t seen = 0; /* the peer's record, looked at where the last look ended */
            bool answered = false;
            wait_for(
                [&] {
                    for (const std::string &line : board_new_lines("/sim/utspeer.log", seen))
                        answered = answered || line.find("got BB->PC cmd=0x0116") != std::string::npos;
                    return answered;
                },
                30000);
            note(answered ? "service tool: torvan answered the setup write"
                          : "service tool: no answer to the setup write");
            return answered;
        }
        note("service tool: asks for the driving log and fetches it");
        return board_write("/sim/utspeer.script", "0 PC BB 0x7014 2\nafter PC BB 0x7014 3\n") == 0;
    case StepAction::Key: {
        const char *name = key_name(step.value);
        const double at = since_start();
        if (step.value == kManualEventKey)
            event_causes_.push_back({wall_now(), at, "manual event key"});
        note_at(at, std::string("key pressed: ") + name);
        return kx_input_key(keypad_fd_, step.value, 1) == 0 && kx_input_key(keypad_fd_, step.value, 0) == 0;
    }
    case StepAction::Tap: {
        const int x = step.value / 1000, y = step.value % 1000;
        int raw_x = 0, raw_y = 0;
        panel_raw_of(x, y, &raw_x, &raw_y);
        snprintf(text, sizeof(text), "tap at (%d, %d)", x, y);
        note(std::string(text) + (step.name != nullptr ? std::string(": ") + step.name : ""));
        /* a finger stays on the glass for a moment */
        bool ok = kx_input_touch(panel_fd_, raw_x, raw_y, 1) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTapHoldMs));
        return kx_input_touch(panel_fd_, raw_x, raw_y, 0) == 0 && ok;
    }
    case StepAction::Shot:
        return save_shot(step.name != nullptr ? step.name : "screen");
    case StepAction::Still:
        return screen_still(step.value, step.name);
    case StepAction::LcdShot:
        return save_lcd_shot(step.name != nullptr ? step.name : "lcd");
    case StepAction::Wait: /* cut short by a stop */
        wait_for([] { return kx_stop_signal() != 0; }, step.value);
        return kx_stop_signal() == 0;
    case StepAction::Turn:
        /* both lamps in one change of the simulator's settings */
        set_mcu_reading("turnL=" + std::to_string((step.value & 1) != 0 ? kTurnLitAdc : 0) +
                        "\nturnR=" + std::to_string((step.value & 2) != 0 ? kTurnLitAdc : 0));
        note(std::string("turn signals: left ") + ((step.value & 1) != 0 ? "lit" : "dark") + ", right " +
             ((step.value & 2) != 0 ? "lit" : "dark"));
        return true;
    case StepAction::Tilt: {
        const int z = std::clamp(step.value, -1000, 1000);
        const int y = static_cast<int>(std::lround(std::sqrt(1000.0 * 1000.0 - z * z)));
        note("the camera tilts: the accelerometer measures 0, " + std::to_string(y) + ", " +
             std::to_string(z) + " mg");
        return kx_accel_set_at(kx_record_now_ms(), 0, y, z) == 0;
    }
    case StepAction::SetupIs:
        return setup_is(step.name != nullptr ? step.name : "", step.value);
    case StepAction::InstallMarker: {
        const bool there = board_file_exists(kInstallMarker);
        note(std::string("install-mode marker ") + (there ? "present" : "gone") +
             (there == (step.value != 0) ? "" : " (not as expected)"));
        return there == (step.value != 0);
    }
    case StepAction::RearCamera:
        snprintf(text, sizeof(text), "rear camera %s", step.value != 0 ? "plugged in" : "unplugged");
        rear_steps_.push_back(std::string(text) + " at " + std::to_string(static_cast<int>(since_start())) + " s");
        note(text);
        return board_write("/sim/rear_camera", std::to_string(step.value) + "\n") == 0;
    case StepAction::Kill: {
        const std::string program = step.name != nullptr ? step.name : "";
        pid_t *pid = program == "mculinkd" ? &mculinkd_ : program == "adas_engine" ? &adas_engine_ : nullptr;
        if (pid == nullptr || *pid <= 0) {
            note("no " + program + " to end");
            return false;
        }
        /* a running program: once its pid file names it */
        const char *pid_file = program == "mculinkd" ? "micom_pid" : "adas_pid";
        const pid_t target = *pid;
        if (!wait_for([&] { return board_pid_file(pid_file) == target; }, kBoardBoundMs))
            note(program + " never wrote /tmp/" + pid_file);
        const double at = since_start(); /* its end, as the timeline and the engine's line give it */
        note_at(at, program + " ended by signal " + std::to_string(step.value) + " (" + strsignal(step.value) + ")");
        keep_threads(); /* what its threads used, to its end */
        kill(*pid, step.value);
        if (kx_wait(*pid, 10000) == -1)
            return false;
        *pid = -1; /* waited for: its number may be another process's from now on */
        if (program == "adas_engine" && cpu_to_at_ < 0) {
            see_engine_frames(at); /* the frames it wrote before it ended */
            engine_ended_at_ = at;
        }
        return true;
    }
    case StepAction::CardEject:
        note("SD card pulled out");
        return kx_card_eject() == 0;
    case StepAction::CardInsert:
        note("SD card put in");
        if (kx_card_insert(static_cast<uint64_t>(step.value) << 20, 0) != 0)
            return false;
        card_start_begin("insertion");
        return true;
    case StepAction::PowerDownUnderWay:
        return wait_power_down_under_way(step.value);
    case StepAction::PowerCycle: {
        if (!run_step({0, StepAction::IgnitionOff}) || !power_down())
            return false;
        decisions_.push_back("(power cut; the board starts again)");
        forget_volatile_state();
        if (step.name != nullptr ? !set_card_setting(step.name, step.value)
                                 : step.value > 0 && !set_card_setting("usSoundVolume", step.value))
            return false;
        set_ignition(true);
        note("ignition on: power on again");
        std::string err;
        if (!start_again(err)) {
            note(err);
            return false;
        }
        return true;
    }
    }
    return false;
}

/* Waits until ms from begin, watching the board: its watchdogs, and its
 * power, which torvan may have switched off and the microcontroller on
 * again meanwhile; false when torvan ended on its own or the board did not
 * come up again. */
bool Board::wait_playing(long long begin, long long ms)
{
    /* a step already due (the GUI's screens come slower than a tour's
     * steps are spaced) is not played after a stop either */
    if (kx_stop_signal() != 0)
        return false;
    while (now_ms() - begin < ms) {
        if (kx_stop_signal() != 0)
            return false;
        watch_standins();
        reap_log_daemon();
        if (watchdog_reset())
            going_down_ = false; /* the board starts again */
        if (torvan_ > 0 && kx_wait(torvan_, 0) != -1) {
            note("torvan ended on its own");
            torvan_ = -1;
            return false;
        }
        collect_mcu_commands();
        collect_decisions();
        follow_card_start();
        if (now_ms() - free_sampled_ms_ >= 1000) {
            sample_free_space();
            follow_recordings();
            free_sampled_ms_ = now_ms();
        }
        if (cpu_to_at_ < 0)
            see_engine_frames(since_start());
        if (!watch_power(true))
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void Board::follow_card_start()
{
    if (card_at_start_ && !card_at_start_->after_taken && !recording_opened(card_at_start_->before).empty())
        card_start_recording();
    card_start_say(false);
}

/* A step played: one that did not do what it should (its check failed, or
 * what it drives could not be driven) is kept for the summary's line on the
 * run, unless the launcher is being stopped. */
bool Board::played_step(const Step &step)
{
    /* the engine's frames looked at between steps too: steps that wait on
     * the screen do not watch the board as wait_playing does */
    if (cpu_to_at_ < 0)
        see_engine_frames(since_start());
    follow_card_start(); /* said when it is known, not at the next start */
    if (run_step(step))
        return true;
    if (kx_stop_signal() == 0)
        failed_step(step_said(step));
    return false;
}

void Board::failed_step(const std::string &what)
{
    char when[32];
    snprintf(when, sizeof(when), " at %.1f s", since_start());
    run_.failed_steps.push_back(what + when);
}

/* Where the scenario's end steps surely power the board down from where it
 * is, as the launcher knows it (the board up, no power-down under way):
 * - the single ignition off, on a board that does not park (the scenario
 *   puts parking off), with the ignition on and not parked, not in install
 *   mode, and left as it started: no step since torvan's last start changed
 *   what its power side reads or runs. torvan then powers it off.
 * - the single ignition on, on a parked board (parking the last power
 *   event, the ignition off), not in install mode: torvan reboots it.
 * - none, once every step of the scenario was played: its own steps end it
 *   (heat's temperature, battery's sagging battery), as a whole run does.
 * Nothing else: with the install-mode marker torvan neither parks nor powers
 * off within a minute of the ignition going off; an ignition step since the
 * start may still be under way in torvan's policy (ignagain's ignition on
 * while torvan closes has the SoC's watchdog reset the board; an ignition
 * off before parking came is no parking); mculinkd ended leaves the board
 * to the microcontroller's watchdog; and an end step after the ignition off
 * (nocard's and install's ignition on 3 s later) comes while torvan parks
 * or closes, whose outcome depends on what the board did in between. */
std::string Board::end_steps_unsure(const Scenario &s) const
{
    if (s.end.empty())
        return run_.left_out_ms >= 0 ? "only the steps left out do" : "";
    if (board_file_exists(kInstallMarker))
        return "the board was in install mode, where the ignition off neither parks nor powers it off within a "
               "minute";
    if (s.end.size() > 1)
        return "after the ignition off they go on while torvan parks or closes";
    const bool parked = !run_.events.empty() && run_.events.back() == PowerEvent::Parking;
    char when[32];
    snprintf(when, sizeof(when), " at %.1f s", power_step_since_start_.first);
    switch (s.end.front().action) {
    case StepAction::IgnitionOn:
        return parked && !ignition_on_ ? "" : "the ignition on powers down only a parked board, and it was not parked";
    case StepAction::IgnitionOff:
        if (s.parking)
            return "the board parks at the ignition off";
        if (!ignition_on_ || parked)
            return "the ignition was off already";
        if (power_step_since_start_.first >= 0)
            return "the board was not as it started: " + power_step_since_start_.second + when +
                   " since its last start";
        return "";
    default:
        return "they begin with " + step_said(s.end.front());
    }
}

/* The scenario plays on whatever the board's power does: torvan may switch
 * the board off in the middle of it and the microcontroller on again. At the
 * end the board is left to power down. A run shorter than its scenario is
 * not played whole: where its board is off at its seconds, or a power-down
 * is under way, that ends it; its end steps are played only where they
 * surely power the board down from where it is (end_steps_unsure); else its
 * power is cut at its end, as a stop cuts it. It says so, and does not fail
 * for it. */
bool Board::play(const Scenario &s, int seconds, int length_s)
{
    /* The run's seconds count from here (the board records; without a card,
     * its power loop) to its end steps, whatever the board's power does, as
     * the scenario's length counts them. A step's time counts from the
     * board's last start: a power cycle starts it again. */
    const long long first = now_ms();
    long long begin = first;
    bool ok = true;
    bool playing = true;
    run_.played = true;
    run_.seconds = seconds;
    run_.length_s = length_s;
    for (const Step &step : s.steps) {
        /* A run shorter than its scenario plays the steps that come within
         * its seconds: a step comes at its time, or later where the steps
         * before it waited on the board (a screen a tap brings, a restart).
         * A run of the scenario's length or longer plays every step. */
        const long long comes = std::max(begin + step.at_ms, now_ms()) - first;
        if (seconds < length_s && comes >= seconds * 1000LL) {
            /* the run is shorter than the scenario (said to a tenth of a second) */
            run_.left_out_ms = static_cast<int>((comes + 50) / 100 * 100);
            break;
        }
        if (!(playing = wait_playing(begin, step.at_ms)))
            break;
        ok = played_step(step) && ok;
        if (step.action == StepAction::PowerCycle)
            begin = now_ms(); /* the board runs its time again after power on */
    }
    if (!playing || !wait_playing(first, seconds * 1000LL) || kx_stop_signal() != 0)
        return false;
    collect_mcu_commands();
    run_.events_in_seconds = static_cast<int>(run_.events.size());
    bool end_steps = true;
    if (scenario_run_short(run_)) {
        if (board_off() && power_cut_at_ >= 0) {
            note("the run's " + std::to_string(seconds) + " s are over, the board powered down: its end steps are "
                 "not played");
            end_steps = false;
        } else if (going_down_) {
            note("the run's " + std::to_string(seconds) + " s are over while the board powers down for a " +
                 power_down_kind_ + ": its end steps are not played");
            end_steps = false;
        } else if (const std::string why = end_steps_unsure(s); !why.empty()) {
            if (cpu_to_at_ < 0) /* what the board cost and showed until its end */
                before_ignition_off(since_start(), "the power cut at the run's end");
            run_.cut_at_end = true;
            run_.cut_why = why;
            note("the run's " + std::to_string(seconds) + " s are over: its end steps would not surely power the "
                 "board down (" + why + ")");
            cut_power("the run's " + std::to_string(seconds) + " s are over");
            return ok;
        }
    }
    if (end_steps) {
        long long end = now_ms();
        for (const Step &step : s.end) {
            if (!(playing = wait_playing(end, step.at_ms)))
                break;
            ok = played_step(step) && ok;
        }
    }
    if (!playing || kx_stop_signal() != 0)
        return false;
    if (cpu_to_at_ < 0)
        before_ignition_off(since_start(), "the end of its steps"); /* a scenario that keeps the ignition on */
    /* A battery that sags in parking has torvan power the board off once
     * more than MCU_LOW_VOLT_RECORDS of mculinkd's status records in a row
     * read it low. Each record carries the microcontroller's last status
     * reply, and mculinkd writes torvan a record every 100 ms while it asks
     * for a reply every 200 ms: by the time the microcontroller has sent as
     * many replies, mculinkd has written torvan about as many records or
     * more, however slowly a loaded host runs the board, and the end's time
     * (torvan reading them, deciding, closing and powering down) counts
     * from there. */
    const bool battery_sags =
        std::any_of(s.steps.begin(), s.steps.end(), [](const Step &step) { return step.action == StepAction::Battery; });
    return power_down(s.end_wait_s, battery_sags ? MCU_LOW_VOLT_RECORDS + 1 : 0) && ok;
}

/* New power commands in the simulator's record ("<ms> <command>" lines). */
void Board::collect_mcu_commands()
{
    for (const std::string &line : board_new_lines("/sim/mcu_power.log", mcu_log_seen_)) {
        std::istringstream l(line);
        double t;
        int power;
        if (!(l >> t >> power))
            continue;
        /* a run's board sends a few at each start: a record that holds
         * more was written by someone else, and is not taken further */
        if (mcu_received_.size() >= kMaxPowerCommands) {
            if (mcu_commands_past_++ == 0)
                note("the microcontroller's record holds more power commands than a run sends (" +
                     std::to_string(kMaxPowerCommands) + "): the rest are not taken");
            continue;
        }
        bool link_start = link_power_on_;
        link_power_on_ = false;
        mcu_received_.push_back({power, link_start && power == 1});
        if (link_start && power == 1)
            continue; /* the link starts with "power on" by itself */
        int id = mcu_message_of(power);
        mcu_commands_.push_back(id);
        if (id == MCU_MSG_PARKING_MODE)
            run_.events.push_back(PowerEvent::Parking);
        note("MCU received power command " + std::to_string(power) + ": " +
             std::to_string(id) + " (" + mcu_command_name(id) + ") from torvan");
    }
}

void Board::see_engine_frames(double at)
{
    const double looked = engine_looked_at_;
    engine_looked_at_ = at;
    engine_out_seen_ += board_scan_lines("/sim/adas_engine.out", engine_out_seen_, kBoardLookBytes, false,
                                         [this](std::string_view line) { engine_frames_seen_ += engine_frame_line(line); })
                            .taken;
    if (engine_frames_seen_ == 0 || engine_frames_seen_ == engine_frames_last_)
        return;
    if (engine_first_at_ < 0) { /* the engine's frames flow: its rate is counted from here */
        engine_first_at_ = at;
        engine_frames_from_ = engine_frames_seen_;
        engine_pauses_ = 0;
        engine_paused_s_ = engine_longest_pause_s_ = 0;
    } else if (looked - engine_last_at_ > kEngineStoppedS) {
        /* the looks between saw no more frames for that long at least: a
         * pause (the GUI's menus and the player take the live view's
         * frames away), no time the engine ran at its rate */
        engine_pauses_++;
        engine_paused_s_ += looked - engine_last_at_;
        engine_longest_pause_s_ = std::max(engine_longest_pause_s_, looked - engine_last_at_);
    }
    engine_last_at_ = at;
    engine_frames_last_ = engine_frames_seen_;
}

/* mculinkd's power-down drives pin 59 low once the PMIC outputs are off. */
bool Board::power_pins_low() const
{
    std::istringstream in(board_read("/sys/class/gpio/gpio59/value", 64).text);
    std::string v;
    return (in >> v) && v == "0";
}

bool Board::power_down(int wait_s, long replies)
{
    /* the microcontroller's count, read only while it may move the wait's
     * end; one the simulator never writes is said once, and not counted */
    bool said_bad = false;
    auto count = [&]() -> long {
        std::string why;
        const long n = mcu_status_replies(&why);
        if (n < 0 && !said_bad) {
            note("the microcontroller simulator's state holds a count of status replies it never writes (" + why +
                 "): not counted");
            said_bad = true;
        }
        return n;
    };
    PowerDownWait wait(now_ms(), wait_s, replies, replies > 0 ? count() : 0);
    while (!board_off()) {
        if (wait.counting())
            wait.saw(now_ms(), count());
        if (now_ms() >= wait.end_ms()) {
            note("torvan did not have the board powered down within " + std::to_string(wait_s) + " s" +
                 (replies > 0 ? " after " + std::to_string(replies) + " status replies of the microcontroller" : "") +
                 (wait.at_hard_end() ? " (the wait ends " + std::to_string(wait.hard_bound_ms() / 1000) +
                                           " s after it began at the latest, whatever the board's count and resets)"
                                     : ""));
            return false;
        }
        if (kx_stop_signal() != 0)
            return false;
        watch_standins();
        reap_log_daemon();
        if (watchdog_reset()) {
            going_down_ = false; /* the board starts again and goes down anew */
            wait.restart(now_ms(), replies > 0 ? count() : 0); /* its link starts anew */
        }
        collect_mcu_commands();
        collect_decisions();
        watch_power(false);
        if (board_off())
            break;
        if (torvan_ > 0 && kx_wait(torvan_, 0) != -1) {
            note("torvan ended before asking for power off");
            torvan_ = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return power_cut_at_ >= 0;
}

bool Board::watch_power(bool may_power_on)
{
    if (!going_down_ && !board_off() && mcu_commands_.size() > power_down_seen_ &&
        power_down_kind(mcu_commands_.back()) != nullptr) {
        going_down_ = true;
        power_down_seen_ = mcu_commands_.size();
        power_down_kind_ = power_down_kind(mcu_commands_.back());
        power_down_event_ = power_down_event(mcu_commands_.back());
        note(std::string("mculinkd powers the board down for a ") + power_down_kind_);
    }
    if (going_down_ && power_pins_low()) {
        going_down_ = false;
        power_cut_at_ = since_start();
        cut_after_ = last_step_;
        run_.events.push_back(power_down_event_);
        note("power cut: PMIC outputs off, power pins low");
        end_processor();
    }
    std::string why;
    if (!may_power_on || !board_off() || power_cut_at_ < 0 || !mcu_powered_on(why))
        return true;
    return power_on(why);
}

/* New lines of the simulator's power-on record ("<ms> <why>"). */
bool Board::mcu_powered_on(std::string &why)
{
    bool on = false;
    for (const std::string &line : board_new_lines("/sim/mcu_power_on.log", mcu_power_on_seen_)) {
        why = line.substr(line.find(' ') + 1);
        on = true;
    }
    return on;
}

bool Board::power_on(const std::string &why)
{
    OffSpell spell{power_cut_at_, power_down_kind_, since_start(), why};
    note("the microcontroller powers the board on again (" + why + "): its programs start in the board's order");
    decisions_.push_back("(the microcontroller powers the board on again: " + why + ")");
    /* what the processor held went with the power; the link starts afresh
     * on both ends */
    forget_volatile_state();
    std::string err;
    const bool up = start_again(err);
    if (!up)
        note("the board did not come up again: " + err);
    if (up && kx_card_is_inserted() && !(spell.recording = recording_at_start_).empty())
        spell.records_at = since_start();
    off_spells_.push_back(spell);
    return up;
}

/* Waits until torvan has sent its power-down command (or the board is off
 * already), following the board meanwhile. */
bool Board::wait_power_down_under_way(int ms)
{
    const long long begin = now_ms();
    while (!going_down_ && !(board_off() && power_cut_at_ >= 0)) {
        if (now_ms() - begin >= ms) {
            note("no power-down command within " + std::to_string(ms / 1000) + " s");
            return false;
        }
        if (!wait_playing(now_ms(), 100))
            return false;
    }
    note(std::string("the ") + power_down_kind_ + " is under way");
    return true;
}

namespace {

/* How many entries of the board's GPIO folder a power cut takes away at
 * most: the board exports a few dozen pins. */
constexpr size_t kGpioEntries = 4096;

} // namespace

void Board::forget_volatile_state()
{
    /* /tmp goes with the processor; the card and NAND stay, unmounted */
    for (const char *f : {"/tmp/torvan_pid", "/tmp/micom_pid", "/tmp/share_pid", MCU_FIFO_PATH,
                          "/tmp/pump_pid", "/tmp/adas_pid"})
        board_remove(f);
    kx_card_power_cut();
    /* the chips and pins lose their state */
    for (const char *f : {"pmic.regs", "codec.regs", "watchdog"})
        board_remove(std::string("/sim/") + f);
    /* the exported pins: the folder holds the two controls and a folder a pin */
    for (const BoardEntry &e : board_list("/sys/class/gpio", kGpioEntries).entries)
        if (e.name.rfind("gpio", 0) == 0)
            board_remove("/sys/class/gpio/" + e.name, true);
}

bool Board::watchdog_reset()
{
    if (torvan_ <= 0 && mculinkd_ <= 0)
        return false; /* the board is off */
    /* when, on the device records' clock, each ran out (-1: it has not) */
    const double soc_over = kx_watchdog_overdue_ms();
    const double soc_at = soc_over > 0 ? kx_record_now_ms() - soc_over : -1;
    double mcu_at = -1;
    std::string mcu_said;
    for (const std::string &line : board_new_lines("/sim/mcu_reset.log", mcu_reset_seen_)) {
        if (mcu_at < 0) {
            mcu_at = atof(line.c_str());
            mcu_said = line.substr(line.find(' ') + 1);
        }
    }
    if (soc_at < 0 && mcu_at < 0)
        return false;
    /* both ran out since the last look: the first reset the board */
    char why[160];
    if (soc_at >= 0 && (mcu_at < 0 || soc_at <= mcu_at)) {
        snprintf(why, sizeof(why), "SoC watchdog ran out (unfed %.1f s past its time-out)", soc_over / 1000.0);
        reset_board(why, PowerEvent::SocWatchdogReset);
    } else {
        snprintf(why, sizeof(why), "microcontroller's watchdog ran out (%s)", mcu_said.c_str());
        reset_board(why, PowerEvent::McuWatchdogReset);
    }
    return true;
}

/* The log daemon the board's start scripts run before torvan: a program of
 * the processor, which its power or a reset ends; torvan's start ends it
 * and runs its own in its place (through the command server), on the same
 * queue and log. */
bool Board::start_log_daemon(std::string &err)
{
    logdaemon_ = kx_spawn_processor({"logdaemon"}, kx_sim_path("logdaemon.out"), err);
    if (logdaemon_ < 0)
        return false;
    /* torvan's first line decides where its log goes: the daemon must be up */
    if (!wait_for([] { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0) >= 0; }, 5000)) {
        err = "the log daemon did not create its queue";
        return false;
    }
    return true;
}

bool Board::start_command_server(std::string &err)
{
    cmdserver_ = kx_spawn_processor({"cmdserver"}, kx_sim_path("cmdserver.out"), err);
    return cmdserver_ > 0;
}

void Board::reset_board(const std::string &why, PowerEvent watchdog)
{
    char when[32];
    snprintf(when, sizeof(when), " at %.1f s", since_start());
    resets_.push_back(why + when);
    collect_mcu_commands(); /* what torvan sent before the reset comes before it */
    run_.events.push_back(watchdog);
    note("the " + why + ": the board is reset, its programs end and start again");
    decisions_.push_back("(" + why + ": board reset)");
    end_board_programs();
    std::string err;
    if (!start_again(err))
        note("the board did not come up again: " + err);
}

bool Board::start_again(std::string &err)
{
    /* the link starts afresh on both ends, with the one microcontroller
     * simulator the power side starts */
    if (mcusim_ > 0)
        kx_stop(mcusim_, SIGTERM, 3000);
    mcusim_ = -1;
    /* the log daemon ended with the processor, torvan's with it: it comes
     * up first, as at power-on */
    if (!start_log_daemon(err))
        return false;
    note("log daemon started again, as at power-on");
    /* the command server ended with the processor, with any shell command
     * under way: it starts afresh, so the next start's commands wait
     * behind none */
    if (!start_command_server(err)) {
        err = "the command server did not start again: " + err;
        return false;
    }
    return start_power_side(err) && start_torvan(err);
}

void Board::end_board_programs()
{
    collect_mcu_commands();
    collect_decisions();
    end_processor();
    forget_volatile_state();
}

void Board::end_processor()
{
    keep_threads(); /* what the board's programs' threads used, to their end */
    if (cpu_to_at_ < 0)
        see_engine_frames(since_start()); /* the engine's frames up to its end */
    std::string why;
    if (!kx_processor_end(kProcessorEndMs, why))
        note("the processor's programs did not all end: " + why);
    /* ended, or killed now where the cgroup's end left one: waited for */
    for (pid_t *p : {&adas_engine_, &torvan_, &mculinkd_, &cmdserver_, &logdaemon_}) {
        if (*p > 0)
            kx_stop(*p, SIGKILL, 1000);
        *p = -1;
    }
}

namespace {

/* The state of process pid as /proc shows it ('R', 'S', 'T' stopped, 't'
 * stopped by a tracer...), 0 when it cannot be read. */
char process_state(pid_t pid)
{
    KxProcStat stat;
    return kx_proc_stat_parse(first_line("/proc/" + std::to_string(pid) + "/stat"), stat) ? stat.state : 0;
}

} // namespace

void Board::watch_standins()
{
    /* kStandIns' order */
    pid_t *const pids[] = {&mcusim_, &gpssim_, &utspeer_};
    static_assert(std::size(pids) == std::size(kStandIns));
    for (size_t i = 0; i < std::size(pids); i++) {
        pid_t *const pid = pids[i];
        if (*pid <= 0)
            continue;
        std::string what, said;
        if (const int status = kx_wait(*pid, 0); status != -1) {
            what = "ended " + kx_ended_how(status);
            if (WIFEXITED(status))
                said = standin_said(i); /* its own reason, where it gave one */
            *pid = -1; /* waited for: its number may be another process's from now on */
        } else if (const char state = process_state(*pid); state == 'T' || state == 't') {
            /* said once: it answers nothing while it is stopped */
            if (std::find(standins_stopped_.begin(), standins_stopped_.end(), *pid) != standins_stopped_.end())
                continue;
            standins_stopped_.push_back(*pid);
            what = state == 't' ? "stopped by a tracer" : "stopped";
        } else if (std::string said = standins_live_[i].judge(*pid, since_start(), standin_look(*pid));
                   !said.empty()) {
            what = std::move(said);
        } else {
            continue;
        }
        /* a stop or a cut from outside (passed down before it stops
         * anything) ends the whole board, the stand-ins with it */
        if (kx_stop_signal() != 0)
            continue;
        char when[32];
        snprintf(when, sizeof(when), " at %.1f s", since_start());
        const std::string line =
            std::string(kStandIns[i].program) + " (" + kStandIns[i].hardware + ") " + what + when + said;
        standins_failed_.push_back(line);
        note("the stand-in " + line + ": it answers the board no more");
    }
}

namespace {

/* What of a stand-in's last line of output a line quotes at most. */
constexpr size_t kStandinSaidBytes = 240;

/* A stand-in's output, as a board path: the door opens the name itself,
 * where kx_sim_path would have followed a link the board put there. */
std::string standin_out(size_t standin)
{
    return "/sim/" + std::string(kStandIns[standin].program) + ".out";
}

} // namespace

pid_t Board::spawn_standin(size_t standin, const std::vector<std::string> &argv, std::string &err)
{
    /* the output is the board's file: its size only is taken here */
    standin_out_from_[standin] = std::max(0LL, board_read(standin_out(standin), 0).size);
    return kx_spawn_apart(argv, standin_out(standin), err);
}

std::string Board::standin_said(size_t standin) const
{
    /* the last line this start wrote: what the file holds past where it
     * began, its last kBoardLineBytes at most (the board may have grown it
     * or written in it; what is quoted is bounded and shown all the same) */
    const long long from = standin_out_from_[standin];
    const BoardText sized = board_read(standin_out(standin), 0);
    if (sized.size <= from)
        return "";
    const long long start = std::max(from, sized.size - static_cast<long long>(kBoardLineBytes));
    const BoardText tail = board_read(standin_out(standin), kBoardLineBytes, static_cast<size_t>(start));
    std::string_view text = tail.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (const size_t nl = text.rfind('\n'); nl != std::string_view::npos)
        text.remove_prefix(nl + 1);
    if (text.empty())
        return "";
    return " (its last line of output: " + kx_shown_text(board_line_kept(text, kStandinSaidBytes)) + ")";
}

void Board::cut_power(const std::string &why)
{
    cut_by_ = why;
    power_cut_at_ = since_start();
    note(why + ": the power is cut, the board's programs end");
    decisions_.push_back("(" + why + ": power cut)");
    end_board_programs();
}

/* torvan's power-policy decisions, as its log shows them. */
void Board::collect_decisions()
{
    log_looked_at_ = since_start();
    for (const std::string &line : board_new_lines("/sim/logdaemon.log", log_seen_)) {
        note_card_removal(line);
        if (const std::string report = adas_report_of(line); !report.empty()) {
            adas_report_ = report;
            adas_report_at_ = log_looked_at_;
            continue;
        }
        size_t at = line.find("(checkPowerState):: ");
        if (at == std::string::npos)
            continue;
        std::string what = line.substr(at + 20);
        if (what.rfind("Low Voltage in Park Mode", 0) == 0 || what.rfind("Low Boltage!", 0) == 0 ||
            what.rfind("Install Mode, IG Off Time", 0) == 0 || what.rfind("[POFF_T]", 0) == 0)
            continue; /* per-record lines: the decision follows */
        while (!what.empty() && (what.back() == ']' || what.back() == '\n'))
            what.pop_back();
        /* a few at each start and ignition change: a log that holds more
         * was written by someone else */
        if (decisions_.size() >= kMaxDecisions) {
            if (decisions_past_++ == 0)
                note("torvan's log holds more power decisions than a run makes (" + std::to_string(kMaxDecisions) +
                     "): the rest are not taken");
            continue;
        }
        decisions_.push_back(what);
        note("torvan: " + what);
    }
}

void Board::stop()
{
    card_start_say(true); /* what the last start did, where it was not said yet */
    gui_screens_.stop();
    /* the processor's programs still running (a run that ended otherwise
     * than by a power cut) end as they would at a stop, then what they
     * started with the processor; then the stand-ins of the hardware
     * outside it, which ran until now */
    for (pid_t *p : {&adas_engine_, &torvan_, &mculinkd_, &cmdserver_, &logdaemon_}) {
        if (*p > 0)
            kx_stop(*p, SIGTERM, 3000);
        *p = -1;
    }
    end_processor();
    watch_standins();
    for (pid_t *p : {&mcusim_, &gpssim_, &utspeer_}) {
        if (*p > 0)
            kx_stop(*p, SIGTERM, 3000);
        *p = -1;
    }
    for (int *fd : {&keypad_fd_, &panel_fd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

namespace {

/* Where a step's screenshot goes: sim/screens/<name>.png, the folder made. */
std::string screens_path(const std::string &name)
{
    board_make_folders("/sim/screens");
    return kx_sim_path("screens/" + name + ".png");
}

} // namespace

/* Saves the GUI's screen once it has changed since the last shot and
 * settled: a screen is built object by object, and a screen change can pass
 * through a 500 ms transition picture or a 1 s wait (the player's), so it
 * must stay the same for a second and a half. A screen that keeps changing (blinking icons) is saved as it is
 * some seconds after it came. A screen that did not change within the bound
 * is saved too, and the step fails. */
bool Board::save_shot(const std::string &name)
{
    constexpr int kSettleMs = 1500, kStillBoundMs = 6000, kChangeBoundMs = 30000;
    ScreenPicture pic;
    std::string refused;
    const ScreenWait got = gui_wait_screen(pic, have_shot_ ? &last_shot_ : nullptr, kSettleMs, kStillBoundMs,
                                           kChangeBoundMs, &refused);
    if (got == ScreenWait::Stopped) {
        note("GUI screen " + name + " not waited for: the launcher is being stopped");
        return false;
    }
    const std::string path = screens_path(name);
    std::string err = pic.width == 0 ? refused : "";
    if (pic.width == 0 || !png_write(path, pic, err)) {
        note("GUI screen " + name + " not saved" + (err.empty() ? "" : ": " + err));
        return false;
    }
    last_shot_ = pic;
    have_shot_ = true;
    const char *how = got == ScreenWait::Settled ? ""
                      : got == ScreenWait::Moving ? " (still moving)"
                                                  : " (unchanged since the last screen)";
    note("GUI screen " + name + ": " + board_ns_shown(path) + how +
         "; engine setup reloads so far: " + std::to_string(engine_reloads()));
    return got != ScreenWait::Unchanged;
}

bool Board::screen_still(int ms, const char *what)
{
    ScreenPicture pic;
    const ScreenWait got = have_shot_ ? gui_wait_screen(pic, &last_shot_, 0, 0, ms) : ScreenWait::Moving;
    if (got == ScreenWait::Stopped)
        return false;
    note("GUI screen " + std::string(got == ScreenWait::Unchanged ? "held still" : "changed") + " for " +
         std::to_string(ms) + " ms" + (what != nullptr ? std::string(": ") + what : ""));
    return got == ScreenWait::Unchanged;
}

bool Board::save_lcd_shot(const std::string &name)
{
    ScreenPicture lcd;
    std::string err;
    const std::string path = screens_path(name);
    if (!screen_read("lcd", lcd, err) || !png_write(path, lcd, err)) {
        note("LCD screen " + name + " not saved: " + err);
        return false;
    }
    note("LCD screen " + name + ": " + board_ns_shown(path));
    return true;
}

/* One key of the user setup on the card and on NAND, read with inih as any
 * INI reader would. */
bool Board::setup_is(const std::string &key, int want)
{
    bool ok = true;
    for (const char *file : {"/mnt/mmc/cfg/data_setup.cfg", "/mnt/config/data_setup.cfg"}) {
        std::map<std::string, std::string> ini;
        auto collect = [](void *user, const char *section, const char *name, const char *value) {
            (*static_cast<std::map<std::string, std::string> *>(user))[std::string(section) + "." + name] =
                value;
            return 1;
        };
        /* the file as the board left it: a regular file, no larger than a
         * setup file torvan writes */
        const BoardText setup = board_read(file, kSetupBytes);
        const int rc = setup.more || setup.size < 0 ? -1 : ini_parse_string(setup.text.c_str(), collect, &ini);
        const std::string got = setup.more         ? "(not read: the file is " + setup_too_large() + ")"
                                : rc == 0 && ini.count(key) != 0 ? ini[key]
                                                                 : "(none)";
        const bool same = got == std::to_string(want);
        note(std::string("setup ") + file + ": " + key + " = " + got +
             (same ? "" : " (expected " + std::to_string(want) + ")"));
        ok = ok && same;
    }
    return ok;
}

size_t Board::engine_reloads() const
{
    size_t n = 0;
    board_scan_lines("/sim/adas_engine.out", 0, 0, true,
                     [&n](std::string_view line) { n += line.find("adas_param_reload") != std::string_view::npos; });
    return n;
}
