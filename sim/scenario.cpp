/*
 * scenario.cpp - the board's start, the scenarios and the power-down.
 *
 * The board's order: log daemon and command server (outside processes), the
 * microcontroller simulator and mculinkd, which creates the shared-memory
 * segments and /tmp/share_pid, then torvan. Ignition and battery steps go to
 * the microcontroller; until torvan's power policy follows them, ignition
 * steps also post the power messages that policy will post. torvan's power
 * commands travel to the microcontroller through mculinkd, and the board is
 * off once mculinkd has switched the PMIC outputs and the power pins off.
 */
#include "scenario.h"

#include "board_root.h"
#include "card_history.h"
#include "kx_devmodels.h"
#include "recording_fixture.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"
#include "riff_walk.h"
#include "ffprobe_check.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Monotonic milliseconds for deadlines and durations: setting the system's time does not move
// them. They share no zero point with wall_now(), so the two must not be mixed. 12 s and 345678901
// ns give 12345.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls cond every 20 ms. The extra call after the deadline catches a condition that came true
// during the last sleep, and has cond tried once even with a timeout of 0.
bool wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    long long end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}

bool board_file_exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

// Takes torvan's ids, as mcu_message_of() returns them, not the raw numbers of the simulator's
// record; its -1 for an unmatched number comes out as "unknown".
const char *mcu_command_name(int id)
{
    switch (id) {
    case MCU_MSG_POWER_OFF: return "power off";
    case MCU_MSG_POWER_ON: return "power on";
    case MCU_MSG_POWER_REBOOT: return "reboot";
    case MCU_MSG_SUSPEND_MODE: return "suspend";
    case MCU_MSG_PARKING_MODE: return "parking mode";
    case MCU_MSG_WATCHDOG_RESET_MODE: return "watchdog reset";
    default: return "unknown";
    }
}

/* Changes what the microcontroller simulator reads (ignition, battery ...). */
void set_mcu_reading(const std::string &setting)
{
    // The setting goes to a temporary file that is then renamed over mcusim.ctl, so a reader finds
    // the old text or the new one, not half a line. Each call replaces the whole file: only the
    // latest setting stays in it.
    std::string tmp = kx_sim_path("mcusim.ctl.tmp");
    {
        // The inner block closes the stream, and so flushes it, before the rename below; without
        // it the file could be put in place still empty.
        std::ofstream out(tmp);
        out << setting << "\n";
    }
    rename(tmp.c_str(), kx_sim_path("mcusim.ctl").c_str());
}

/* torvan's command id for a power command the microcontroller received. */
int mcu_message_of(int power)
{
    switch (power) {
    case 0: return MCU_MSG_POWER_OFF;
    case 1: return MCU_MSG_POWER_ON;
    case 2: return MCU_MSG_POWER_REBOOT;
    case 3: return MCU_MSG_SUSPEND_MODE;
    case 4: return MCU_MSG_PARKING_MODE;
    case 7: return MCU_MSG_WATCHDOG_RESET_MODE;
    default: return -1;
    }
}

/* Posts a power message on torvan's bus, as torvan's power policy does. */
bool post_power(int id)
{
    // With no IPC_CREAT flag this finds an existing queue and creates none: while the bus does not
    // exist the post fails and the step that asked for it counts as failed.
    int qid = msgget(kx_ipc_key(KX_KEY_MSG_BUS), 0);
    SYS_MSG msg = {MSG_TYPE_POWER, id, 0, 0};
    // IPC_NOWAIT makes a full queue a failure instead of blocking the launcher, which would hold
    // up the scenario's clock.
    return qid >= 0 && msgsnd(qid, &msg, SYS_MSG_BODY_SIZE, IPC_NOWAIT) == 0;
}

} // namespace

const std::vector<Scenario> &scenarios()
{
    // Built once and kept until the program ends, which is what keeps the pointers of
    // find_scenario() valid. The steps of a row must stand in rising time order, since play()
    // stops at the first one at or past the run's length.
    static const std::vector<Scenario> all = {
        {"drive", "start with a card, record, an impact after 30 s, switch the ignition off", 70,
         {{30000, StepAction::Impact}}},
        {"parking", "ignition off with parking after 2 s, then power off", 20,
         {{2000, StepAction::Parking}}},
        {"battery", "the battery sags to a low reading after 2 s, then power off", 20,
         {{2000, StepAction::Battery, 480}}},
        {"eject", "the card is pulled out after 15 s and put back after 25 s", 40,
         {{15000, StepAction::CardEject}, {25000, StepAction::CardInsert}}},
        {"nocard", "start without a card, a card is put in after 10 s", 30,
         {{10000, StepAction::CardInsert}}, false},
        {"restart", "power off after 1 s, change the volume on the card, power on again, run, power off", 20,
         {{1000, StepAction::PowerCycle, 7}}},
        {"smallcard", "a 1080 MiB card full of earlier days' recordings: the oldest normal ones "
                      "make room, event ones keep their share",
         240, {}, true, 1080, 150, 1},
    };
    return all;
}

// The name must match exactly; an unknown one gives nullptr, which the caller has to check.
const Scenario *find_scenario(const std::string &name)
{
    for (const Scenario &s : scenarios())
        if (name == s.name)
            return &s;
    return nullptr;
}

// Each line goes both to the report kept in memory and to stdout. The flush shows it at once even
// when stdout is a pipe or a file, where output is otherwise held back in a buffer.
void Board::note(const std::string &line)
{
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%6.1f s] ", since_start());
    report_.push_back(stamp + line);
    printf("%s%s\n", stamp, line.c_str());
    fflush(stdout);
}

// A t0_ms_ of 0 means start() has not run yet, so notes made before it are stamped 0.0 s.
double Board::since_start() const
{
    return t0_ms_ == 0 ? 0.0 : static_cast<double>(now_ms() - t0_ms_) / 1000.0;
}

// Seconds since the epoch with their fraction. Impacts are stored on this clock because
// card_care() compares them with the frame times of the recordings, which a monotonic time could
// not be held against.
double wall_now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

bool Board::insert_card(const Scenario &s, std::string &err)
{
    if (!s.card)
        return true;
    // The shift turns MiB into bytes: 1080 becomes 1132462080. The cast comes first so that the
    // shift is done in 64 bits.
    if (kx_card_insert(static_cast<uint64_t>(s.card_mib) << 20, 0) != 0) {
        err = "cannot put the card in";
        return false;
    }
    // Without history sizes both history lists stay empty, and that is how recordings() and
    // card_care() know to leave out what concerns earlier days.
    if (s.history_event_mib == 0 && s.history_margin_mib == 0)
        return true;
    CardHistory h;
    h.event_bytes = static_cast<uint64_t>(s.history_event_mib) << 20;
    h.normal_margin = static_cast<uint64_t>(s.history_margin_mib) << 20;
    // The history ends an hour before now, which keeps its recordings older than those this run
    // makes; the check that the oldest went first rests on that.
    h.ends_at = time(nullptr) - 3600;
    if (!card_history_write(h, history_normal_, history_event_, err))
        return false;
    printf("kxsim: the card holds %zu normal and %zu event recordings of earlier days\n",
           history_normal_.size(), history_event_.size());
    return true;
}

// Keeps the lowest free space seen, in MiB: 25600 available blocks of 4096 bytes are 100. A
// negative min_free_mib_ means no sample yet. While the card is out or cannot be asked, nothing is
// recorded, so a pulled card does not count as a full one.
void Board::sample_free_space()
{
    struct statfs st;
    if (!kx_card_is_mounted() || kx_statfs("/mnt/mmc", &st) != 0)
        return;
    double mib = static_cast<double>(st.f_bavail) * st.f_bsize / (1 << 20);
    if (min_free_mib_ < 0 || mib < min_free_mib_)
        min_free_mib_ = mib;
}

// Brings the programs up one after the other, each waiting for the sign that the one before is
// ready. On a failure err says why and the programs already started keep running; stop() ends
// them.
bool Board::start(std::string &err)
{
    t0_ms_ = now_ms();
    // Wall time beside the monotonic t0_ms_: card_care() subtracts it from an impact's wall time
    // to say how far into the run the impact came.
    run_started_ = time(nullptr);
    logdaemon_ = kx_spawn({"logdaemon"}, kx_sim_path("logdaemon.out"), err);
    if (logdaemon_ < 0)
        return false;
    /* torvan's first line decides where its log goes: the daemon must be up */
    if (!wait_for([] { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0) >= 0; }, 5000)) {
        err = "the log daemon did not create its queue";
        return false;
    }
    cmdserver_ = kx_spawn({"cmdserver"}, kx_sim_path("cmdserver.out"), err);
    if (cmdserver_ < 0)
        return false;
    note("log daemon and command server running");

    return start_power_side(err) && start_torvan(err);
}

// Used for the first start and again by a power cycle. The serial device has to exist before
// mculinkd is started, and the wait for share_pid means something only if no file of an earlier
// start is left, which is why the power cycle deletes it.
bool Board::start_power_side(std::string &err)
{
    mcusim_ = kx_spawn({"mcusim"}, kx_sim_path("mcusim.out"), err);
    if (mcusim_ < 0)
        return false;
    if (!wait_for([] { return access(kx_path("/dev/ttyAMA1").c_str(), F_OK) == 0; }, 5000)) {
        err = "the microcontroller simulator made no /dev/ttyAMA1";
        return false;
    }
    // Set before mculinkd can send anything: collect_mcu_commands() then takes a first "power on"
    // as the link's own and not as a command of torvan.
    link_power_on_ = true;
    mculinkd_ = kx_spawn({"mculinkd"}, kx_sim_path("mculinkd.out"), err);
    if (mculinkd_ < 0)
        return false;
    if (!wait_for([] { return read_pid_file("share_pid") > 0; }, 10000)) {
        err = "mculinkd wrote no /tmp/share_pid";
        return false;
    }
    note("microcontroller simulator and mculinkd running, /tmp/share_pid written");
    return true;
}

// Waits for two signs, the pid file and then the FIFO. Both must be absent beforehand, or files of
// an earlier start would end the waits at once and steps would be posted to a power loop that is
// not running yet.
bool Board::start_torvan(std::string &err)
{
    torvan_ = kx_spawn({"torvan"}, kx_sim_path("torvan.out"), err);
    if (torvan_ < 0)
        return false;
    note("torvan started (pid " + std::to_string(torvan_) + ")");

    if (!wait_for([] { return read_pid_file("torvan_pid") > 0; }, 10000)) {
        err = "torvan wrote no /tmp/torvan_pid";
        return false;
    }
    /* the status FIFO appears when the power loop starts its receivers */
    if (!wait_for([] { return board_file_exists(MCU_FIFO_PATH); }, 60000)) {
        err = "torvan did not reach its power loop within 60 s";
        return false;
    }
    // Only the first arrival is kept; a power cycle starts torvan again but leaves this time as it
    // was, so the summary speaks of the first start.
    if (power_loop_at_ < 0)
        power_loop_at_ = since_start();
    note("torvan in its power loop");
    return true;
}

/* Changes one key of the user setup file on the card, as a PC would while
 * the card is out of the board. */
bool Board::set_card_setting(const std::string &key, int value)
{
    // The file is reached through the card's folder on the host, which needs no mounted card.
    char folder[4096];
    if (kx_card_folder_r(folder, sizeof(folder)) != 0)
        return false;
    std::string path = std::string(folder) + "/cfg/data_setup.cfg";
    std::ifstream in(path);
    std::string text, line;
    bool changed = false;
    while (std::getline(in, line)) {
        // The key must be followed by a space or "=", so that a longer key beginning with the same
        // letters is left alone: "usSound" does not match "usSoundVolume = 5".
        if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) {
            line = key + " = " + std::to_string(value);
            changed = true;
        }
        text += line + "\n";
    }
    in.close();
    // A missing file yields no lines and so no change; it ends here without an empty setup file
    // being written.
    if (!changed || kx_write_file(path, text) != 0) {
        note("no " + key + " in the card's setup file to change");
        return false;
    }
    note("while the board is off, " + key + " is set to " + std::to_string(value) +
         " in the card's setup file");
    return true;
}

// Does one step at once and says whether it worked; at_ms is the caller's business. The
// ignition-off step only posts the message: waiting for the board to go off is left to
// power_down(), which play() and the power cycle call after it.
bool Board::run_step(const Step &step)
{
    switch (step.action) {
    case StepAction::IgnitionOff:
        ignition_off_at_ = since_start();
        set_mcu_reading("ig=0");
        note("ignition off: MSG_POWER_OFF to torvan's power loop");
        return post_power(MSG_POWER_OFF);
    case StepAction::Parking:
        set_mcu_reading("ig=0");
        note("ignition off, parking enabled: MSG_PARKING_MODE to torvan's power loop");
        return post_power(MSG_PARKING_MODE);
    case StepAction::Battery:
        // No message is posted here, unlike the ignition steps: only the reading changes, and what
        // follows from it is left to the programs.
        set_mcu_reading("bplus=" + std::to_string(step.value));
        note("battery reading " + std::to_string(step.value) + " at the microcontroller");
        return true;
    case StepAction::Impact:
        // The wall time is taken before the jolt is set off, so that the recording's frames can be
        // matched against it later.
        impacts_.push_back(wall_now());
        note("impact: the accelerometer measures a jolt");
        return kx_accel_shape("jolt", kx_record_now_ms()) == 0;
    case StepAction::CardEject:
        note("SD card pulled out");
        return kx_card_eject() == 0;
    case StepAction::CardInsert:
        note("SD card put in");
        return kx_card_insert(static_cast<uint64_t>(step.value) << 20, 0) == 0;
    case StepAction::PowerCycle: {
        // The cycle goes on only after a completed power-down, which has also ended torvan and
        // mculinkd; the files and registers below may then be removed without a program still
        // using them.
        if (!run_step({0, StepAction::IgnitionOff}) || !power_down())
            return false;
        /* /tmp goes with the power; the card and NAND stay */
        for (const char *f : {"/tmp/torvan_pid", "/tmp/micom_pid", "/tmp/share_pid", MCU_FIFO_PATH})
            unlink(kx_path(f).c_str());
        /* the link starts afresh on both ends; the chips and pins lost their state */
        kx_stop(mcusim_, SIGTERM, 3000);
        // Marks the simulator as ended, so that stop() does not signal a stale pid should the
        // start below fail.
        mcusim_ = -1;
        for (const char *f : {"pmic.regs", "codec.regs", "watchdog"})
            unlink(kx_sim_path(f).c_str());
        std::error_code ec;
        // A gpio59 left at 0 would make power_pins_low() true from the start, and the next
        // power-down would be reported as done as soon as the command came. The error code lets a
        // missing folder pass as an empty one.
        for (const auto &e : std::filesystem::directory_iterator(kx_path("/sys/class/gpio"), ec))
            if (e.path().filename().string().rfind("gpio", 0) == 0)
                std::filesystem::remove_all(e.path(), ec);
        // The change has to come before torvan starts again, so that it finds the new value on the
        // card. A step value of 0 leaves the setup file as it is.
        if (step.value > 0 && !set_card_setting("usSoundVolume", step.value))
            return false;
        // mcusim.ctl still says "ig=0" from the power-off; it must be changed before the simulator
        // starts, or the board would come up with the ignition off.
        set_mcu_reading("ig=1");
        note("ignition on: power on again");
        std::string err;
        // The log daemon and the command server are not started again: they are outside the board
        // and ran on through the power-off.
        if (!start_power_side(err) || !start_torvan(err)) {
            note(err);
            return false;
        }
        return true;
    }
    }
    return false;
}

// Plays the steps at their times, lets the rest of the run pass while watching torvan, then
// switches the ignition off and waits for the power cut. The result is true only if each step
// played and the power-down worked.
bool Board::play(const Scenario &s, int seconds)
{
    long long begin = now_ms();
    bool ok = true;
    for (const Step &step : s.steps) {
        // A step at exactly the run's length is left out too: with 20 s, one at 20000 ms is not
        // played.
        if (step.at_ms >= seconds * 1000)
            break;
        while (now_ms() - begin < step.at_ms)
            std::this_thread::sleep_for(20ms);
        // run_step() stands before "&& ok" so that a step is still played after an earlier one
        // failed; the other way round it would be skipped.
        ok = run_step(step) && ok;
        // In the restart scenario the cycle comes after 1 s, and the full 20 s then count from the
        // new power on. Steps after a power cycle would be timed from there as well.
        if (step.action == StepAction::PowerCycle)
            begin = now_ms(); /* the board runs its time again after power on */
    }
    long long sampled = 0;
    while (now_ms() - begin < seconds * 1000LL) {
        // kx_wait() with a timeout of 0 is a poll here; -1 means torvan still runs. Ending before
        // the ignition is off fails the run.
        if (kx_wait(torvan_, 0) != -1) {
            note("torvan ended on its own");
            return false;
        }
        collect_mcu_commands(); /* power commands before the end (parking) */
        if (now_ms() - sampled >= 1000) {
            sample_free_space();
            sampled = now_ms();
        }
        std::this_thread::sleep_for(100ms);
    }
    // The ignition goes off at the end of every run that gets here, also after a parking step, and
    // as above the call stands first so that a failed step does not skip the power-down.
    ok = run_step({0, StepAction::IgnitionOff}) && ok;
    return power_down() && ok;
}

/* New power commands in the simulator's record ("<ms> <command>" lines). */
void Board::collect_mcu_commands()
{
    std::ifstream in(kx_sim_path("mcu_power.log"));
    // Goes on where the last call stopped. The offset is kept over a power cycle as well, so it
    // holds only as long as the record is appended to.
    in.seekg(static_cast<std::streamoff>(mcu_log_seen_));
    std::string line;
    // A last line without its newline sets eof and is not taken: the simulator may still be
    // writing it. The offset stays before it and the next call reads it whole.
    while (std::getline(in, line) && !in.eof()) {
        // One more for the newline that getline() drops: "1520 4" moves the offset by 7. It moves
        // before the line is parsed, so a malformed line is passed over once and not read again.
        mcu_log_seen_ += line.size() + 1;
        std::istringstream l(line);
        double t;
        int power;
        if (!(l >> t >> power))
            continue;
        // The first command after a link start clears the flag whatever it is. A "power on" there
        // stays in mcu_received_ but not in mcu_commands_; any other command is counted as
        // torvan's.
        bool link_start = link_power_on_;
        link_power_on_ = false;
        mcu_received_.push_back(power);
        if (link_start && power == 1)
            continue; /* the link starts with "power on" by itself */
        int id = mcu_message_of(power);
        mcu_commands_.push_back(id);
        note("MCU received power command " + std::to_string(power) + ": " +
             std::to_string(id) + " (" + mcu_command_name(id) + ") from torvan");
    }
}

/* mculinkd's power-down drives pin 59 low once the PMIC outputs are off. */
bool Board::power_pins_low() const
{
    // A pin that is not exported, or whose file is empty, reads as not low, so a missing file
    // cannot pass for a power cut.
    std::ifstream in(kx_path("/sys/class/gpio/gpio59/value"));
    std::string v;
    return (in >> v) && v == "0";
}

// Waits up to 60 s for two things in order: a new power-off command at the microcontroller, then
// the power pins going low. The pins alone do not count.
bool Board::power_down()
{
    long long end = now_ms() + 60000;
    bool off_sent = false;
    size_t before = mcu_commands_.size(); /* commands of an earlier power-down */
    while (now_ms() < end) {
        collect_mcu_commands();
        // Only a list longer than at entry is looked at, so the power-off of an earlier cycle,
        // still last in mcu_commands_, does not count for this one.
        if (!off_sent && mcu_commands_.size() > before && mcu_commands_.back() == MCU_MSG_POWER_OFF) {
            off_sent = true;
            note("mculinkd powers the board down");
        }
        if (off_sent && power_pins_low()) {
            power_cut_at_ = since_start();
            note("power cut: PMIC outputs off, power pins low");
            // SIGKILL because a power cut leaves a program no chance to tidy up. The
            // microcontroller simulator is not among them; the power cycle or stop() ends it.
            for (pid_t *p : {&torvan_, &mculinkd_}) {
                kx_stop(*p, SIGKILL, 1000);
                *p = -1;
            }
            return true;
        }
        if (torvan_ > 0 && kx_wait(torvan_, 0) != -1) {
            note("torvan ended before asking for power off");
            torvan_ = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    note("torvan did not ask for power off within 60 s");
    return false;
}

// Ends the programs in the reverse of their start order, so the log daemon goes last and the
// others can log while they stop. Pids set to -1 are skipped, which makes a second call harmless.
void Board::stop()
{
    for (pid_t *p : {&torvan_, &mculinkd_, &mcusim_, &cmdserver_, &logdaemon_}) {
        if (*p > 0)
            kx_stop(*p, SIGTERM, 3000);
        *p = -1;
    }
}

// Negative times mean the event did not happen. The list of torvan's commands leaves out the
// link's own "power on", the list of received numbers keeps it: a plain run gives "1, 0" there but
// only the power off as torvan's.
std::vector<std::string> Board::summary() const
{
    std::vector<std::string> out;
    char line[256];
    if (power_loop_at_ >= 0)
        snprintf(line, sizeof(line), "torvan reached its power loop %.1f s after start", power_loop_at_);
    else
        snprintf(line, sizeof(line), "torvan did not reach its power loop");
    out.push_back(line);
    std::string cmds;
    for (int id : mcu_commands_)
        cmds += (cmds.empty() ? "" : ", ") + std::to_string(id) + " " + mcu_command_name(id);
    out.push_back("power commands torvan sent to the MCU: " + (cmds.empty() ? "none" : cmds));
    std::string received;
    for (int power : mcu_received_)
        received += (received.empty() ? "" : ", ") + std::to_string(power);
    out.push_back("power commands the microcontroller received: " +
                  (received.empty() ? "none" : received));
    if (power_cut_at_ >= 0 && ignition_off_at_ >= 0)
        snprintf(line, sizeof(line), "ignition off to power cut: %.1f s (clean power-off)",
                 power_cut_at_ - ignition_off_at_);
    else
        snprintf(line, sizeof(line), "no clean power-off");
    out.push_back(line);
    return out;
}

namespace {

/* Host folder of the card's top, mounted or not. */
std::string card_top()
{
    // Goes through the board's mount point while the card is mounted and through its host folder
    // otherwise, so that recordings can still be looked at after the power cut.
    char folder[4096];
    return kx_card_is_mounted() ? kx_path("/mnt/mmc")
           : kx_card_folder_r(folder, sizeof(folder)) == 0 ? std::string(folder)
                                                           : std::string();
}

// board_path must begin with /mnt/mmc: "/mnt/mmc/normal/a.avi" becomes the card's top plus
// "/normal/a.avi". No check is made, and a shorter string makes substr() throw.
std::string host_of(const std::string &board_path)
{
    return card_top() + board_path.substr(strlen("/mnt/mmc"));
}

// A binary search, so the history list must be in ascending order.
bool is_history(const std::vector<std::string> &history, const std::string &board_path)
{
    return std::binary_search(history.begin(), history.end(), board_path);
}

} // namespace

std::vector<std::string> Board::recordings() const
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::string card = card_top();
    std::vector<fs::path> files;
    std::error_code ec;
    int history_left = 0, history_faulty = 0;
    for (const char *sub : {"normal", "event", "parking"})
        for (const auto &e : fs::directory_iterator(card + "/" + sub, ec)) {
            // Recordings still being written, or cut off by the power, carry .tmp; other files in
            // these folders are not listed.
            if (e.path().extension() != ".avi" && e.path().extension() != ".tmp")
                continue;
            std::string board_path = std::string("/mnt/mmc/") + sub + "/" + e.path().filename().string();
            // Recordings of earlier days are only counted and checked, not listed one by one,
            // which keeps the report to what this run made.
            if (is_history(history_normal_, board_path) || is_history(history_event_, board_path)) {
                history_left++;
                history_faulty += riff_walk(e.path().string()).ok() ? 0 : 1;
                continue;
            }
            files.push_back(e.path());
        }
    if (!history_normal_.empty() || !history_event_.empty())
        out.push_back("recordings of earlier days left on the card: " + std::to_string(history_left) +
                      (history_faulty == 0 ? ", all RIFF ok" : ", " + std::to_string(history_faulty) + " FAULTY"));
    // Directory order is unspecified; sorting by path groups the files by folder and gives the
    // same report each time.
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        bool cut = f.extension() == ".tmp";
        // A .tmp file was not closed, so its structure may end early without being called faulty;
        // a closed .avi gets no such allowance.
        RiffReport r = riff_walk(f.string(), {.may_be_cut = cut});
        char line[512];
        snprintf(line, sizeof(line), "%s/%s  %.1f MB  RIFF %s%s", f.parent_path().filename().c_str(),
                 f.filename().c_str(), static_cast<double>(fs::file_size(f, ec)) / 1e6,
                 r.ok() ? "ok" : "FAULTY", cut ? " (not closed)" : "");
        std::string text = line;
        if (ffprobe_available())
            text += "  ffprobe: " + ffprobe_describe(f.string());
        out.push_back(text);
        if (!r.ok())
            for (const std::string &e : r.errors)
                out.push_back("    " + e);
    }
    return out;
}

/* ---- card care -------------------------------------------------------------------- */

std::vector<std::string> Board::card_care(bool &ok) const
{
    namespace fs = std::filesystem;
    // Two groups of checks: each impact must lie inside an event recording, and on a card with
    // history the deletions, gaps and free space must be in order. ok starts true and any failed
    // check turns it false for good.
    std::vector<std::string> out;
    char line[512];
    ok = true;
    auto check = [&](bool pass, const std::string &what) {
        out.push_back(std::string(pass ? "ok      " : "FAILED  ") + what);
        ok = ok && pass;
    };

    /* the run's own recordings and the times they cover */
    struct Rec {
        // Times are wall-clock seconds of the first and last frame, on the same scale as impacts_.
        std::string name;
        double first = 0, last = 0;
    };
    std::vector<Rec> normal, events;
    std::string card = card_top();
    std::error_code ec;
    for (const char *sub : {"normal", "event"})
        for (const auto &e : fs::directory_iterator(card + "/" + sub, ec)) {
            std::string board_path = std::string("/mnt/mmc/") + sub + "/" + e.path().filename().string();
            if (is_history(history_normal_, board_path) || is_history(history_event_, board_path))
                continue;
            Rec r{std::string(sub) + "/" + e.path().filename().string()};
            // A file whose frame times cannot be read is left out, so it neither covers an impact
            // nor fills a gap.
            if (!recording_frame_times(e.path().string(), &r.first, &r.last))
                continue;
            (std::string(sub) == "normal" ? normal : events).push_back(r);
        }
    auto by_time = [](const Rec &a, const Rec &b) { return a.first < b.first; };
    std::sort(normal.begin(), normal.end(), by_time);
    std::sort(events.begin(), events.end(), by_time);

    for (double t : impacts_) {
        const Rec *covers = nullptr;
        // The list is sorted by start and the search does not stop at a hit: if several files
        // cover the impact, the one that began last is named.
        for (const Rec &e : events)
            if (e.first <= t && t <= e.last)
                covers = &e;
        if (covers != nullptr)
            snprintf(line, sizeof(line),
                     "impact at %.1f s: event file %s, from %.1f s before the impact to %.1f s after",
                     t - static_cast<double>(run_started_), covers->name.c_str(), t - covers->first,
                     covers->last - t);
        else
            snprintf(line, sizeof(line), "impact at %.1f s: no event file covers it",
                     t - static_cast<double>(run_started_));
        check(covers != nullptr, line);
    }

    if (history_normal_.empty() && history_event_.empty())
        return out;
    // Keeps the order of the history list, which the comparison of deleted files with its
    // beginning depends on.
    auto gone = [](const std::vector<std::string> &history) {
        std::vector<std::string> g;
        for (const std::string &p : history)
            if (!fs::exists(host_of(p)))
                g.push_back(p);
        return g;
    };
    std::vector<std::string> normal_gone = gone(history_normal_);
    std::vector<std::string> event_gone = gone(history_event_);
    snprintf(line, sizeof(line),
             "the card started with %zu normal and %zu event recordings of earlier days",
             history_normal_.size(), history_event_.size());
    out.push_back(line);
    if (!normal_gone.empty()) {
        snprintf(line, sizeof(line), "deleted to make room: %zu normal recordings, %s to %s",
                 normal_gone.size(), fs::path(normal_gone.front()).filename().c_str(),
                 fs::path(normal_gone.back()).filename().c_str());
        out.push_back(line);
    }
    check(!normal_gone.empty(), "the oldest normal recordings made room for the new ones");
    // The deleted ones must be exactly the first entries of the history. Of A, B, C, D, losing A
    // and B passes; losing A and C fails, as C meets B. An empty list passes here, which is why
    // the check above asks for at least one.
    bool oldest_first = std::equal(normal_gone.begin(), normal_gone.end(), history_normal_.begin());
    check(oldest_first, "only the oldest went: nothing newer than a recording kept was deleted");
    snprintf(line, sizeof(line), "event recordings kept their share: %zu of %zu kept",
             history_event_.size() - event_gone.size(), history_event_.size());
    check(event_gone.empty(), line);

    double largest = 0;
    // The gap is the next start minus the previous end: 100.0 s to 100.4 s is 0.4 s. Overlapping
    // files give a negative value and leave largest at 0.
    for (size_t i = 1; i < normal.size(); i++)
        largest = std::max(largest, normal[i].first - normal[i - 1].last);
    snprintf(line, sizeof(line),
             "recording never stopped: %zu normal recordings of this run follow each other, the "
             "largest gap %.1f s",
             normal.size(), largest);
    // Two recordings are the least that can show a gap; with one or none, largest would stay 0 and
    // prove nothing.
    check(normal.size() >= 2 && largest < 2.0, line);
    snprintf(line, sizeof(line), "free space on the card never below %.0f MiB", min_free_mib_);
    // Fails for a card that was filled to the last byte and also when no sample was ever taken,
    // since the value is then still negative.
    check(min_free_mib_ > 0, line);
    return out;
}
