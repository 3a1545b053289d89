// mculinkd against the microcontroller simulator over the pty, with the
// status FIFO read as torvan reads it.
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "lmx_mcu_jtp.h"
#include "mculinkd_fixture.h"
#include "process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/shm.h>
#include <unistd.h>

using namespace mculinktest;
using kxtest::read_file;
using kxtest::write_file;

namespace {

enum Field { VERSION, STATE, BPLUS, IG, TEMP, TURNL, TURNR, BRAKE, SPEED, POWER };

bool linked(const Record &r)
{
    return r[STATE] == MCU_COMM_LINKED;
}

std::vector<Request> of_command(const std::vector<Request> &all, uint16_t cmd)
{
    std::vector<Request> out;
    for (const Request &r : all)
        if (r.cmd == cmd)
            out.push_back(r);
    return out;
}

void send_command(int id)
{
    ASSERT_GE(McuMsgQueueOpen(), 0);
    McuCmdMsg msg = {MSG_TYPE_MCU_COMMAND, id};
    ASSERT_EQ(McuMsgQueueSend(&msg), 0);
}

std::string last_power_line(const std::string &log)
{
    std::string last;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos)
            last = line.substr(sp + 1);
    }
    return last;
}

class Mculinkd : public LinkBoard {
  protected:
    /* Simulator, FIFO and daemon, and the link up. */
    void start_linked(const std::string &control = "")
    {
        start_sim(control);
        open_fifo();
        start_daemon();
        // Linked, and the first SEND_STATE reply is in (the simulator's
        // battery reading is never 0).
        ASSERT_TRUE(wait_record([](const Record &r) { return linked(r) && r[BPLUS] != 0; }, 3000))
            << daemon_output();
    }

    std::string power_log() { return read_file(board.path("/sim/mcu_power.log")); }
};

} // namespace

TEST_F(Mculinkd, LinksAndReportsAtTheirCadence)
{
    start_linked("ig=1 bplus=620 temp=41 version=212");
    ASSERT_TRUE(wait_requests(9, 4000));
    std::vector<Request> reqs = requests();

    // The first request is READY with status 0 and the 12-byte payload, the
    // rest SEND_STATE with the power command, counts one apart.
    EXPECT_EQ(reqs[0].cmd, CMD_READY);
    EXPECT_EQ(reqs[0].status, 0);
    EXPECT_EQ(reqs[0].len, 12);
    for (size_t i = 1; i < reqs.size(); i++) {
        EXPECT_EQ(reqs[i].cmd, CMD_SEND_STATE) << i;
        EXPECT_EQ(reqs[i].len, 8) << i;
        EXPECT_EQ(reqs[i].power, POWER_STATE_ON) << i;
        EXPECT_EQ(reqs[i].count, static_cast<uint16_t>(reqs[i - 1].count + 1)) << i;
    }
    // Times are the simulator's, taken when it reads each request: a late
    // read stretches its own gap and shortens the next one as much, so the
    // cadence is the middle gap, which one late read on a busy host does
    // not move (the mean over a few gaps moves by the late read's share).
    // A request leaves on the first loop turn (50 ms sleep, up to 50 ms
    // read) after 200 ms.
    std::vector<double> gaps;
    for (size_t i = 2; i < reqs.size(); i++)
        gaps.push_back(reqs[i].t - reqs[i - 1].t);
    std::sort(gaps.begin(), gaps.end());
    const double middle = gaps[gaps.size() / 2];
    EXPECT_GE(middle, 195);
    EXPECT_LE(middle, 320);

    // One 20-byte record every 100 ms with the simulator's readings.
    std::vector<Record> recs = read_records_for(1000);
    EXPECT_GE(recs.size(), 8u);
    EXPECT_LE(recs.size(), 12u);
    for (const Record &r : recs) {
        EXPECT_TRUE(r[STATE] == MCU_COMM_LINKED || r[STATE] == MCU_COMM_WAIT);
        EXPECT_EQ(r[VERSION], 212);
        EXPECT_EQ(r[BPLUS], 620);
        EXPECT_EQ(r[IG], 1);
        EXPECT_EQ(r[TEMP], 41);
        EXPECT_EQ(r[POWER], POWER_STATE_ON);
    }

    // A changed reading arrives with the next reply.
    set_control("ig=0 turnL=1 brake=1 speed=33");
    auto r = wait_record([](const Record &x) { return x[IG] == 0 && x[SPEED] == 33; }, 1500);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[TURNL], 1);
    EXPECT_EQ((*r)[BRAKE], 1);

    // The microcontroller's watchdog clock toggles every 90 ms or so.
    std::vector<PinWrite> clk = pin_writes("gpio148/value");
    ASSERT_GE(clk.size(), 10u);
    for (size_t i = clk.size() - 8; i < clk.size(); i++) {
        EXPECT_NE(clk[i].value, clk[i - 1].value);
        EXPECT_GE(clk[i].t - clk[i - 1].t, 85);
        EXPECT_LE(clk[i].t - clk[i - 1].t, 200);
    }
    std::vector<PinWrite> en = pin_writes("gpio149/value");
    ASSERT_FALSE(en.empty());
    EXPECT_EQ(en.back().value, "0") << "watchdog active";
    for (const char *pin : {"gpio56/value", "gpio58/value", "gpio59/value"}) {
        std::vector<PinWrite> w = pin_writes(pin);
        ASSERT_FALSE(w.empty()) << pin;
        EXPECT_EQ(w.back().value, "1") << pin;
    }
}

TEST_F(Mculinkd, AnotherLinkKeyInTheBoardsSettingsLinksAllTheSame)
{
    /* The simulator is started as the launcher starts it, without a key
     * of its own: it takes the board's, as mculinkd does. */
    write_file(board.path("/mnt/config/mculinkd.cfg"), "link_key=00112233445566778899aabbccddeeff\n");
    start_linked("ig=1 bplus=620");
    EXPECT_EQ(daemon_output().find("JTP CHECK SUM"), std::string::npos);
}

TEST_F(Mculinkd, StartUpMakesSegmentsAndPidFiles)
{
    start_sim();
    open_fifo();
    start_daemon();
    ASSERT_TRUE(kxtest::wait_until([&] { return access(board.path("/tmp/share_pid").c_str(), F_OK) == 0; }));
    EXPECT_EQ(read_file(board.path("/tmp/micom_pid")), std::to_string(daemon_pid) + "\n");
    shmeminfo info;
    EXPECT_NE(ui_bb_shm_attach(&info), 0) << "the five segments exist";
    ui_bb_shm_detach(&info);
    ASSERT_TRUE(wait_output("action : 0", 2000)) << "no options: nothing parsed";
}

TEST_F(Mculinkd, DetachedWithConsoleOptionRunsWithoutConsole)
{
    start_sim();
    open_fifo();
    start_daemon({"-b", "-m"});
    kx_wait(daemon_pid, 2000); // the parent returns after the fork
    pid_t detached = 0;
    ASSERT_TRUE(kxtest::wait_until([&] {
        std::ifstream in(board.path("/tmp/micom_pid"));
        return static_cast<bool>(in >> detached) && detached != daemon_pid;
    }));
    daemon_pid = -1;
    ASSERT_TRUE(wait_record(linked, 3000)) << "the detached daemon runs the link";
    EXPECT_EQ(kill(detached, 0), 0);
    kill(detached, SIGKILL);
}

TEST_F(Mculinkd, ParkingAndOnKeepTheLink)
{
    start_linked();
    send_command(MCU_MSG_PARKING_MODE);
    ASSERT_TRUE(wait_record([](const Record &r) { return r[POWER] == POWER_STATE_PARKING; }, 1500));
    ASSERT_TRUE(kxtest::wait_until([&] { return last_power_line(power_log()) == "4"; }));
    send_command(MCU_MSG_POWER_ON);
    ASSERT_TRUE(kxtest::wait_until([&] { return last_power_line(power_log()) == "1"; }));
    EXPECT_EQ(power_log().size() > 0, true);
    size_t before = requests().size();
    ASSERT_TRUE(wait_requests(before + 3, 2000)) << "the link goes on";
    drain_fifo();
    auto r = read_record();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[POWER], POWER_STATE_ON);
}

/* torvan may send the parking command again while the board parks, also
 * after the link was in error: the microcontroller records a power command
 * when it changes, so the repeats are the one parking the launcher counts
 * from its record (one parking event a line), and a run that parks once
 * ends as its scenario says. */
TEST_F(Mculinkd, ARepeatedParkingCommandIsOneParkingInTheMicrocontrollersRecord)
{
    start_linked();
    send_command(MCU_MSG_PARKING_MODE);
    ASSERT_TRUE(kxtest::wait_until([&] { return last_power_line(power_log()) == "4"; }, std::chrono::seconds(15)))
        << power_log();
    const size_t from = requests().size();
    send_command(MCU_MSG_PARKING_MODE);
    /* one reply later than the link waits: the link is in error for a while
     * and comes back, and the command goes out again */
    set_control("fault=late late_ms=1500 fault_count=1");
    send_command(MCU_MSG_PARKING_MODE);
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            const std::vector<Request> all = requests();
            size_t parking = 0;
            for (size_t i = from; i < all.size(); i++)
                parking += all[i].power == POWER_STATE_PARKING;
            return parking >= 10;
        },
        std::chrono::seconds(30)))
        << daemon_output();
    const std::vector<Request> all = requests();
    size_t in_error = 0;
    for (size_t i = from; i < all.size(); i++) {
        EXPECT_TRUE(all[i].power == POWER_STATE_PARKING || all[i].power == -1) << "request " << i;
        in_error += all[i].cmd == CMD_SEND_STATE && all[i].len == 12;
    }
    EXPECT_GT(in_error, 0u) << "the link was in error meanwhile";
    std::istringstream log(power_log());
    std::vector<std::string> commands;
    for (std::string line; std::getline(log, line);)
        commands.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(commands, (std::vector<std::string>{"1", "4"})) << power_log();
}

struct EndingCommand {
    int id;
    int power;
};

class MculinkdEndingCommand : public Mculinkd,
                              public testing::WithParamInterface<EndingCommand> {};

TEST_P(MculinkdEndingCommand, ReachesTheSimulatorAndEndsTheLink)
{
    start_linked();
    send_command(GetParam().id);
    std::string want = std::to_string(GetParam().power);
    // The command goes out in the next SEND_STATE request; on a busy
    // machine a late reply puts the link in error first, and the request
    // waits for the link to come back (1 s error period, then 200 ms).
    ASSERT_TRUE(kxtest::wait_until([&] { return last_power_line(power_log()) == want; },
                                   std::chrono::seconds(15)))
        << power_log();
    // The loop ends and the power-down starts: the watchdog is disabled and
    // its clock stops; no request follows.
    ASSERT_TRUE(wait_output("MCU Watchdog Disable", 15000)) << daemon_output();
    double stopped = now_ms();
    size_t reqs = requests().size();
    usleep(600 * 1000);
    EXPECT_EQ(requests().size(), reqs);
    for (const PinWrite &w : pin_writes("gpio148/value"))
        if (w.t > stopped)
            ADD_FAILURE() << "watchdog clock after the stop at " << w.t;
    EXPECT_EQ(pin_writes("gpio149/value").back().value, "1");
    EXPECT_EQ(pin_writes("gpio115/value").back().value, "0") << "transmit pin low on close";
    drain_fifo();
    auto r = read_record();
    ASSERT_TRUE(r) << "the status records go on during the power-down";
    EXPECT_EQ((*r)[POWER], GetParam().power);
}

TEST_F(Mculinkd, EndingCommandWhileAReplyIsLateStillReachesTheMicrocontroller)
{
    start_linked();
    /* every reply comes 400 ms late: a command arrives while a reply is
     * awaited, and the link used to end there without sending it */
    set_control("fault=late late_ms=400");
    const size_t n = requests().size();
    ASSERT_TRUE(wait_requests(n + 2, 5000));
    send_command(MCU_MSG_POWER_OFF);
    ASSERT_TRUE(kxtest::wait_until([&] { return last_power_line(power_log()) == "0"; },
                                   std::chrono::seconds(15)))
        << power_log();
    ASSERT_TRUE(wait_output("MCU Watchdog Disable", 15000)) << daemon_output();
}

INSTANTIATE_TEST_SUITE_P(Commands, MculinkdEndingCommand,
                         testing::Values(EndingCommand{MCU_MSG_POWER_REBOOT, 2},
                                         EndingCommand{MCU_MSG_SUSPEND_MODE, 3},
                                         EndingCommand{MCU_MSG_WATCHDOG_RESET_MODE, 7}));

TEST_F(Mculinkd, PowerOffRunsThePowerDownSequenceInOrder)
{
    start_cmdserver();
    write_file(board.path("/proc/mounts"), "/dev/mmcblk0p1 /mnt/mmc vfat rw 0 0\n");
    start_linked();
    send_command(MCU_MSG_POWER_OFF);

    // Watch the card's mount while the sequence runs.
    double unmounted = 0;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            if (unmounted == 0 &&
                read_file(board.path("/proc/mounts")).find("/mnt/mmc") == std::string::npos)
                unmounted = now_ms();
            return daemon_output().find("[ERROR] mcu no reset???") != std::string::npos;
        },
        std::chrono::seconds(14)))
        << daemon_output().substr(0, 4000);
    // The terminal loop has driven its pins once when it says so a second time.
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            const std::string out = daemon_output();
            const size_t first = out.find("go to hell!");
            return first != std::string::npos && out.find("go to hell!", first + 1) != std::string::npos;
        },
        std::chrono::seconds(10)));
    kx_stop(daemon_pid, SIGKILL, 2000);
    daemon_pid = -1;

    EXPECT_EQ(last_power_line(power_log()), "0");
    std::vector<Request> reqs = requests();
    ASSERT_FALSE(reqs.empty());
    double off_sent = reqs.back().t;
    EXPECT_EQ(reqs.back().power, 0);

    auto first_after = [](const std::vector<PinWrite> &w, const std::string &value, double t) {
        for (const PinWrite &p : w)
            if (p.t >= t && p.value == value)
                return p.t;
        return 0.0;
    };
    double wd_off = first_after(pin_writes("gpio149/value"), "1", off_sent);
    ASSERT_GT(wd_off, 0);

    double codec = 0, pmic12 = 0, pmic7 = 0;
    std::ifstream i2c(board.path("/sim/i2c.log"));
    std::string line;
    while (std::getline(i2c, line)) {
        double t = atof(line.c_str());
        if (line.find("codec W 00 0280") != std::string::npos && codec == 0)
            codec = t;
        if (line.find("pmic W a1 01") != std::string::npos && pmic12 == 0)
            pmic12 = t;
        if (line.find("pmic W 61 01") != std::string::npos && pmic7 == 0)
            pmic7 = t;
    }
    double pin59 = first_after(pin_writes("gpio59/value"), "0", off_sent);
    double pin56 = first_after(pin_writes("gpio56/value"), "0", off_sent);
    double pin58 = first_after(pin_writes("gpio58/value"), "0", off_sent);

    ASSERT_GT(codec, 0) << "codec reset";
    ASSERT_GT(unmounted, 0) << "card unmounted";
    ASSERT_GT(pmic12, 0) << "OUT12 off";
    ASSERT_GT(pmic7, 0) << "OUT7 off";
    EXPECT_LT(off_sent, wd_off);
    EXPECT_LT(wd_off, codec);
    EXPECT_LT(codec, unmounted + 20); // the sampling of the mounts lags a little
    EXPECT_GE(pmic12 - unmounted, 4800) << "5 s between the unmount and the PMIC";
    EXPECT_LT(pmic12, pmic7);
    EXPECT_LT(pmic7, pin59);
    EXPECT_LT(pin59, pin56);
    EXPECT_GE(pin58 - pin56, 4800) << "the terminal loop starts 5 s later";
    EXPECT_NE(read_file(board.path("/sim/cmdserver.log")).find("umount /mnt/mmc"),
              std::string::npos);
    for (const PinWrite &w : pin_writes("gpio148/value"))
        EXPECT_TRUE(w.t < wd_off || w.value == "0") << "clock after the watchdog went off";
}

TEST_F(Mculinkd, SignalPowersDownAtOnceAndOnlyOnce)
{
    start_linked();
    double sent = now_ms();
    kill(daemon_pid, SIGUSR1);
    ASSERT_TRUE(wait_output("MICOM ERROR SIG_TYPE:10(SIGUSR1)", 2000)) << daemon_output();
    ASSERT_TRUE(wait_output("MCU Watchdog Disable", 1000));
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return read_file(board.path("/sim/i2c.log")).find("codec W 00 0280") != std::string::npos; }));
    /* the clock stops in the cycle the watchdog goes off in: no toggle after
     * it (an order, not a time, so that a loaded host cannot fail it) */
    double wd_off = 0;
    for (const PinWrite &w : pin_writes("gpio149/value"))
        if (w.t >= sent && w.value == "1") {
            wd_off = w.t;
            break;
        }
    ASSERT_GT(wd_off, 0) << "the watchdog went off";
    std::vector<PinWrite> clk = pin_writes("gpio148/value");
    ASSERT_FALSE(clk.empty());
    for (const PinWrite &w : clk)
        EXPECT_TRUE(w.t < wd_off || w.value == "0") << "clock toggled at " << w.t - wd_off << " ms after the watchdog went off";

    kill(daemon_pid, SIGUSR1); // ignored from now on
    usleep(200 * 1000);
    EXPECT_EQ(kill(daemon_pid, 0), 0) << "a second SIGUSR1 neither ends nor restarts anything";
    std::string out = daemon_output();
    size_t first = out.find("MICOM ERROR SIG_TYPE");
    EXPECT_EQ(out.find("MICOM ERROR SIG_TYPE", first + 1), std::string::npos);
}

TEST_F(Mculinkd, NoFifoReaderMeansPromptAndWatchdogReset)
{
    write_file(board.path("/mnt/config/mculinkd.cfg"), "fifo_retry_ms=2\n");
    start_cmdserver();
    start_sim();
    const double t0 = now_ms();
    start_daemon(); // nobody makes /tmp/mcu_fifo
    ASSERT_TRUE(wait_output("torvan_wait_count:212", 30000)) << daemon_output();
    EXPECT_GE(now_ms() - t0, 212 * 2) << "every try waits out its pause";
    ASSERT_TRUE(kxtest::wait_until([&] {
        return read_file(board.path("/sim/aplay.log")).find("/mnt/nand1/torvan/pcm/00/see_sd.pcm") !=
               std::string::npos;
    }));
    ASSERT_TRUE(kxtest::wait_until([&] {
        auto en = pin_writes("gpio149/value");
        return !en.empty() && en.back().value == "0";
    }));
    usleep(300 * 1000);
    EXPECT_EQ(kill(daemon_pid, 0), 0) << "waits for the reset";
    EXPECT_LE(pin_writes("gpio148/value").size(), 1u) << "the watchdog is never clocked";
    EXPECT_TRUE(requests().empty()) << "no link without the FIFO";
}

TEST_F(Mculinkd, SilenceTimesOutAndAsksReadyAfterNineSeconds)
{
    start_linked("bplus=620");
    double t0 = now_ms();
    set_control("fault=silence");
    auto r = wait_record([](const Record &x) { return x[STATE] == MCU_COMM_TIMEOUT; }, 2500);
    ASSERT_TRUE(r) << "time-out after 1000 ms without a reply";
    EXPECT_EQ((*r)[BPLUS], 0) << "no readings while the link is in error";

    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            for (const Request &q : requests())
                if (q.t > t0 && q.cmd == CMD_READY)
                    return true;
            return false;
        },
        std::chrono::seconds(13)));

    std::vector<Request> errs;
    for (const Request &q : requests())
        if (q.t > t0 && q.status == JTP_ERR_TIMEOUT)
            errs.push_back(q);
    ASSERT_GE(errs.size(), 9u);
    for (size_t i = 0; i < errs.size(); i++) {
        EXPECT_EQ(errs[i].len, 12) << "the READY payload, " << i;
        if (i > 0) {
            EXPECT_GE(errs[i].t - errs[i - 1].t, 950) << i;
            EXPECT_LE(errs[i].t - errs[i - 1].t, 1400) << i;
        }
    }
    EXPECT_EQ(errs.front().cmd, CMD_SEND_STATE);
    EXPECT_EQ(of_command(errs, CMD_READY).size(), 1u);
    EXPECT_EQ(errs.back().cmd, CMD_READY);
    double ready_after = errs.back().t - errs.front().t;
    EXPECT_GE(ready_after, 8950) << "READY after 9 s of error";
    EXPECT_LE(ready_after, 10500);

    // The microcontroller answers again: linked, SEND_STATE every 200 ms.
    set_control("fault=none");
    ASSERT_TRUE(wait_record(linked, 2500));
    size_t n = requests().size();
    ASSERT_TRUE(wait_requests(n + 2, 1500));
    EXPECT_EQ(requests().back().cmd, CMD_SEND_STATE);
    EXPECT_EQ(requests().back().len, 8);
}

class MculinkdFault : public Mculinkd, public testing::WithParamInterface<const char *> {};

TEST_P(MculinkdFault, LinkSurvivesTheFault)
{
    const std::string fault = GetParam();
    start_linked("bplus=620 turnR=0");

    if (fault == "count") {
        set_control("fault=count fault_count=1");
        ASSERT_TRUE(wait_record([](const Record &x) { return x[STATE] == MCU_COMM_INVALID; }, 2000));
        ASSERT_TRUE(kxtest::wait_until([&] {
            for (const Request &q : requests())
                if (q.status == JTP_ERR_HEAD_ID)
                    return true;
            return false;
        }, std::chrono::seconds(2)));
        std::vector<Request> reqs = requests();
        size_t i = 0;
        while (reqs[i].status != JTP_ERR_HEAD_ID)
            i++;
        EXPECT_EQ(reqs[i].cmd, CMD_SEND_STATE);
        EXPECT_EQ(reqs[i].len, 12) << "the READY payload";
        EXPECT_GE(reqs[i].t - reqs[i - 1].t, 950) << "1000 ms after the last request";
        EXPECT_LE(reqs[i].t - reqs[i - 1].t, 1400);
        ASSERT_TRUE(wait_record(linked, 2000)) << "the next right count links again";
        return;
    }

    // Split and odd-length frames are whole frames: nothing changes.
    set_control("fault=" + fault + " split_ms=20");
    std::vector<Record> recs = read_records_for(1500);
    ASSERT_GE(recs.size(), 12u);
    for (const Record &r : recs) {
        EXPECT_TRUE(r[STATE] == MCU_COMM_LINKED || r[STATE] == MCU_COMM_WAIT) << r[STATE];
        EXPECT_EQ(r[BPLUS], 620);
    }
    EXPECT_NE(read_file(board.path("/sim/mcusim.state")).find("fault=" + fault),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, MculinkdFault, testing::Values("count", "split", "odd"));

struct BadReply {
    const char *fault;
    uint16_t status;
    const char *message;
};

void PrintTo(const BadReply &b, std::ostream *os)
{
    *os << b.fault;
}

class MculinkdBadReply : public Mculinkd, public testing::WithParamInterface<BadReply> {};

TEST_P(MculinkdBadReply, DrivesNothingAndItsStatusGoesOutInTheNextRequest)
{
    const BadReply b = GetParam();
    start_linked("bplus=620 turnR=0");
    const size_t before = requests().size();

    // Every reply is bad now and carries readings that must never be used.
    set_control(std::string("fault=") + b.fault + " turnR=1001 bplus=999");
    ASSERT_TRUE(wait_output(b.message, 3000)) << daemon_output();
    auto with_status = [&] {
        std::vector<Request> reqs = requests();
        for (size_t i = before; i < reqs.size(); i++)
            if (reqs[i].status == b.status)
                return true;
        return false;
    };
    ASSERT_TRUE(kxtest::wait_until(with_status, std::chrono::seconds(5)))
        << "no request carried 0x" << std::hex << b.status;
    const std::vector<Request> reqs = requests();
    for (size_t i = before; i < reqs.size(); i++)
        EXPECT_TRUE(reqs[i].status == 0 || reqs[i].status == b.status)
            << "0x" << std::hex << reqs[i].status << " in place of the bad frame's status";

    std::vector<Record> recs = read_records_for(1500);
    bool timed_out = false;
    for (const Record &r : recs) {
        EXPECT_NE(r[TURNR], 1001);
        EXPECT_NE(r[BPLUS], 999);
        timed_out |= r[STATE] == MCU_COMM_TIMEOUT;
    }
    EXPECT_TRUE(timed_out) << "only valid replies keep the link";
    for (const PinWrite &w : pin_writes("gpio151/value"))
        EXPECT_EQ(w.value, "0") << "a bad frame resets nothing";

    set_control("fault=none turnR=0 bplus=620");
    ASSERT_TRUE(wait_record(linked, 3000)) << "the next good reply links again";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, MculinkdBadReply,
    testing::Values(BadReply{"checksum", JTP_ERR_CHECKSUM, "JTP CHECK SUM is invalid"},
                    BadReply{"overlong", JTP_ERR_LENGTH, "JTP DATA LENGTH is too big"},
                    BadReply{"foot", JTP_ERR_FOOT, "JTP FOOT VALUE is invalid"},
                    BadReply{"command", JTP_ERR_COMMAND, "JTP COMMAND is invalid"},
                    BadReply{"ids", JTP_ERR_HEAD_ID, "JTP TARGET ID is invalid"}),
    [](const testing::TestParamInfo<BadReply> &i) { return std::string(i.param.fault); });

TEST_F(Mculinkd, ScriptedReadingsFollowTheirTimes)
{
    write_file(board.path("/sim/drive.script"), "# a short drive\n0 ig=1 speed=0\n600 speed=25 brake=1\n");
    std::string err;
    sim_pid = kx_spawn({"mcusim", "--script", board.path("/sim/drive.script")},
                       board.path("/sim/mcusim.out"), err);
    ASSERT_GT(sim_pid, 0) << err;
    ASSERT_TRUE(kxtest::wait_until([&] { return access(board.path("/dev/ttyAMA1").c_str(), F_OK) == 0; }));
    double t0 = now_ms();
    open_fifo();
    start_daemon();
    auto r = wait_record([](const Record &x) { return x[SPEED] == 25; }, 3000);
    ASSERT_TRUE(r);
    EXPECT_GE(now_ms() - t0, 550);
    EXPECT_EQ((*r)[BRAKE], 1);
}

TEST_F(Mculinkd, SegmentCreationIsRetriedCalmly)
{
    // A stale segment of the wrong size under the rear segment's key keeps
    // the creation failing until it is gone.
    int blocker = shmget(kx_ipc_key(KX_KEY_SHM_BASE + SHM_IDX_REAR), 16, IPC_CREAT | 0600);
    ASSERT_GE(blocker, 0);
    start_daemon();
    usleep(1200 * 1000);
    std::string out = daemon_output();
    size_t tries = 0;
    for (size_t at = out.find(" not attached!"); at != std::string::npos;
         at = out.find(" not attached!", at + 1))
        tries++;
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 4u) << "one try every 500 ms, not a tight loop";
    EXPECT_NE(access(board.path("/tmp/share_pid").c_str(), F_OK), 0);
    shmctl(blocker, IPC_RMID, nullptr);
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return access(board.path("/tmp/share_pid").c_str(), F_OK) == 0; }));
}
