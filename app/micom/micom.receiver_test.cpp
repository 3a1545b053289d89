/*
 * micom.receiver_test.cpp - the MCU status receiver and power policy,
 * driven through the real FIFO.
 *
 * Each case plays a scripted stream of 20-byte status records into
 * /tmp/mcu_fifo, as mculinkd writes them, against the real receiver thread
 * with its real tables, shared memory and message bus. The test holds the
 * process's millisecond clock and moves it between records, so time limits
 * are checked to the millisecond. What the policy posted on the bus is read
 * back from the bus, and the MCU command the power loop sends for each post
 * from its own table.
 */
#include "micom.receiver.h"

#include "commonipc.h"
#include "disk.manager.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "micom.save_log.h"
#include "share.manager.h"
#include "system.manager.h"
#include "system.msg.h"
#include "system.setup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kxtest::BoardTest;

namespace {

// Equality with this value is the edge the cases probe: an ignition reading of 150 counts as on
// while driving but as off in parking, so a value resting on the threshold changes neither state.
constexpr uint16_t kT = 150;          /* default ignition and B+ threshold (raw) */
constexpr uint16_t kBattery = 295;    /* 12.6 V at the MCU */
constexpr uint16_t kLowBattery = 271; /* 11.8 V: below the 12.3 V parking cut-off */

// The defaults describe a car with ignition on, a healthy battery and a good link, so a case names
// just the field it disturbs. Designated initializers must follow the declaration order, which is
// also the order of the words on the wire.
struct Rec {
    // 2 is a good link; the cases use 4 and 5 as link errors. An error spell may mix the two: 5,
    // then 4 after 18001 ms, still counts as one spell and resets the MCU, while a single 2 in
    // between restarts the 18000 ms watch.
    uint16_t comm = 2;
    uint16_t bplus = kBattery;
    uint16_t ig = kBattery;
    // Raw ADC value, not degrees. With a limit of 82, a raw 494 is expected to equal the limit and
    // not count as over, while 518 is over.
    uint16_t temp = 40;
    uint16_t turnL = 0;
    uint16_t turnR = 0;
    uint16_t brake = 0;
    uint16_t pulses = 0;
};

const Rec kOn{};
// The battery stays healthy here, so these records exercise the ignition counter without also
// feeding the low-voltage one.
const Rec kOff{.ig = 0};

enum class Do { Records, Advance, HostBplus, Disk, Status, Gps, Install };

// One scripted action. The meaning of value depends on what, so steps are built through the
// helpers below rather than by hand; speed is used by Gps steps alone.
struct Step {
    Do what;
    int count = 0;
    Rec rec = {};
    long long value = 0; /* ms before each record, a reading, a status */
    int speed = 0;
};

// The clock moves before each record, the first included: recs(10, r, 1001) puts the last record
// 10010 ms after the previous step. With every_ms at 0 the clock stands still, which keeps limits
// counted in records apart from limits counted in time.
Step recs(int n, Rec r, long long every_ms = 0)
{
    return {Do::Records, n, r, every_ms};
}
// Moves the clock without sending anything, so the policy reacts only at a later record. A parking
// limit of 120 minutes is 7200 s: a record after 7200000 ms still parks, one after 7201000 ms
// powers off.
Step advance(long long ms)
{
    return {Do::Advance, 0, {}, ms};
}
Step host_bplus(int raw) /* -1: the ADC file cannot be read */
{
    return {Do::HostBplus, 0, {}, raw};
}
Step disk(int status)
{
    return {Do::Disk, 0, {}, status};
}
Step power_status(int status)
{
    return {Do::Status, 0, {}, status};
}
// The status character travels in value and ends up in the 16-bit gpsStatus field. 'A' is the fix
// that allows samples, 'V' the one that does not.
Step gps(char status, int speed)
{
    return {Do::Gps, 0, {}, status, speed};
}
// The mode is marked by an empty file, so its presence is what counts. Ignition off must then last
// more than 60 s: 60000 ms after the first spell the policy still waits, and 1000 ms later it
// powers off.
Step install_mode()
{
    return {Do::Install};
}

/* The setup fields a case changes. */
struct Setup {
    int enable_parking = 1;
    int vss_priority = 0;
    // 0 means the factor is unknown, which together with vss_priority 2 lets the receiver learn it
    // from GPS.
    int pulse_factor = 4000;
    int temp_threshold = 81;
};

// The table fills these fields by position, so a field added in the middle shifts the values of
// the rows after it. The trailing fields may be left out; a row that needs a later one has to
// spell out -1 for those before it.
struct Case {
    const char *name;
    Setup setup;
    std::vector<Step> steps;
    // A record posts at most one message. In OneRecordPostsOneMessage the 11th hot record also
    // arrives after the parking time has run out, and the expected result is the power-off alone,
    // with no suspend beside it.
    std::vector<int> posts;    /* power messages on the bus, in order */
    std::vector<int> mcu_ids;  /* the MCU commands the power loop sends for them */
    int status;                /* power status at the end */
    // What remains of the 120 parking minutes when parking ends early: 30 minutes parked leaves
    // 90, and a suspend after 5 minutes leaves 115.
    int rectime = -1;          /* minutes in /mnt/mmc/rec/rectime (-1: not checked) */
    // The learning case holds 60 in GPS speed and 20 pulses over ten samples: 20 * 7200 / 119 is
    // 1210 in integer arithmetic. With 16 pulses the same formula gives 968, which is not above
    // 1000, so the factor stays 0.
    int pulse_factor = -1;     /* usoVssPulseA at the end (-1: not checked) */
    // A sample needs a fix, a GPS speed of at least 60, more than 10 pulses and more than 1 s
    // since the last sample. Records at 1001, 2001 and 2002 ms therefore give two samples, as the
    // second comes exactly 1000 ms after the first. The tenth sample ends the round and the count
    // returns to 0, whether or not the factor is kept.
    int keep_count = -1;       /* pulse samples held (-1: not checked) */
    // Pulses * 3600 / factor, truncated: 10 pulses at 4000 give 9, and 20 pulses at the learnt
    // 1210 give 59. A factor of 1 with 20 pulses would give 72000, beyond 16 bits, so 0xFFFF is
    // expected.
    int mcu_speed = -1;        /* uMcuSpeed (-1: not checked) */
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Failure messages then show the case name instead of a dump of the object.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Initialised in order of definition within this file, so it must stay below kOff and above
// kCases, which copies it. With parking disabled, a damaged card or install mode the same records
// lead elsewhere.
const Step kPark = recs(11, kOff); /* the 11th ignition-off record starts parking */

// Plays the part of mculinkd around a real receiver thread. SetUp builds the segments, the bus and
// the held clock; a test then sets its configuration, calls start() and feeds records through
// send() or run(), and TearDown takes everything down with the receiver first.
class ReceiverTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kx_devmodels_prepare();
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1    7761920 mmcblk0p1\n");
        // stUsetup is a process-wide global that the tests overwrite, so it is kept here and put
        // back in TearDown.
        saved_setup_ = stUsetup;
        stUsetup = oCFG_Setup_Default;
        // The daemon side creates the segments, so this has to come before share_memory_attach().
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0) << "mculinkd's segments";
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        SysMsgOpen();
        // Parking needs a usable card: with a damaged or absent one the policy powers off instead.
        // The global points at a fixture member, which lets a Disk step change the status in place
        // and obliges TearDown to clear the pointer before the fixture goes away.
        disk_status_.status = DISK_READY;
        disk_manager = &disk_status_;
        // Held before the receiver starts, so no real time leaks into the limits measured by a
        // case.
        kx_clock_hold(1);
    }

    void TearDown() override
    {
        // Still -1 in a test that never called start().
        if (writer_ >= 0)
            close(writer_);
        // The receiver uses the clock, the disk status, the bus and the shared memory, so its
        // thread has to end before these are released below.
        mcu_pipe_receive_stop();
        kx_clock_hold(0);
        disk_manager = nullptr;
        SysMsgClose();
        close_sharemanager();
        ui_bb_shm_detach(&daemon_);
        stUsetup = saved_setup_;
    }

    // Setup fields have to be in place before this call, as the temperature limit is loaded when
    // the receiver starts.
    void start()
    {
        mcu_pipe_receive_start();
        std::string fifo = board.path(MCU_FIFO_PATH);
        ASSERT_TRUE(kxtest::wait_until([&] {
            // A non-blocking open for writing fails with ENXIO while the FIFO has no reader, and
            // with ENOENT before it exists. Retrying until it succeeds therefore doubles as the
            // signal that the receiver thread is listening; a blocking open could hang the test.
            writer_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        })) << "the receiver opens its FIFO";
    }

    /* One record through the FIFO; returns once the receiver has handled it. */
    void send(const Rec &r)
    {
        // Ten little-endian words make the 20 bytes. The first is the firmware version and the
        // last the power command, which the getter test expects back as 212 and 1.
        const uint16_t words[10] = {212, r.comm, r.bplus, r.ig, r.temp, r.turnL, r.turnR, r.brake,
                                    r.pulses, 1};
        uint8_t raw[20];
        for (int i = 0; i < 10; i++)
            kx_shm_put_le16(raw + 2 * i, words[i]);
        // Read before the write: taken afterwards, the count might already include this record and
        // the loop below would wait for one that never comes.
        unsigned long before = mcu_receiver_records();
        ASSERT_EQ(write(writer_, raw, sizeof(raw)), 20);
        // Waiting on the record count makes the script deterministic, since the next step cannot
        // change the clock or a reading while this record is being handled. The sleep is real time
        // and leaves the held clock alone; 2000000 turns of at least 20 microseconds give up after
        // 40 s or more.
        for (int spin = 0; mcu_receiver_records() == before; spin++) {
            ASSERT_LT(spin, 2000000) << "the receiver handles the record";
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    void run(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            switch (s.what) {
            case Do::Records:
                for (int i = 0; i < s.count; i++) {
                    // Before the send, so the record is judged at the new time.
                    kx_clock_advance_ms(static_cast<unsigned long long>(s.value));
                    send(s.rec);
                }
                break;
            case Do::Advance:
                kx_clock_advance_ms(static_cast<unsigned long long>(s.value));
                break;
            case Do::HostBplus: {
                std::string f = board.path("/sys/devices/platform/kxs-adc/iio:device0/in_voltage1_raw");
                // A missing file makes the reading fail, which the cases expect to be told apart
                // from a reading of 0: it must not count as an empty battery.
                if (s.value < 0)
                    unlink(f.c_str());
                else
                    kxtest::write_file(f, std::to_string(s.value) + "\n");
                break;
            }
            case Do::Disk: disk_status_.status = static_cast<int32_t>(s.value); break;
            case Do::Status: set_mcu_power_status(static_cast<int>(s.value)); break;
            case Do::Gps:
                // Written straight into the shared memory, where the receiver picks the values up
                // while handling the next record.
                g_pSharedMemory->main.gpsStatus = static_cast<uint16_t>(s.value);
                g_pSharedMemory->main.speedOverGnd = static_cast<uint16_t>(s.speed);
                break;
            case Do::Install: kxtest::write_file(board.path("/mnt/config/install_mode.txt"), ""); break;
            }
        }
    }

    std::vector<int> posts()
    {
        std::vector<int> ids;
        SYS_MSG msg;
        // Takes the power messages off the bus until none is left, so a second call would not see
        // them again.
        while (SysMsgRecv(&msg, MSG_TYPE_POWER, 1) > 0)
            ids.push_back(msg.id);
        return ids;
    }

    int rectime()
    {
        std::string text = kxtest::read_file(board.path(PARKING_RECTIME_FILE));
        // A missing or empty file gives -1, which matches no expected number of minutes.
        return text.empty() ? -1 : std::stoi(text);
    }

    shmeminfo daemon_ = {};
    DISK_MANAGER disk_status_ = {};
    CFG_SETUP saved_setup_ = {};
    int writer_ = -1;
};

// GoogleTest builds a new fixture for each Case, so every row starts with its own segments, bus
// and receiver state and the order of rows does not matter.
class PolicyTest : public ReceiverTest, public ::testing::WithParamInterface<Case> {};

// Limits are tested in pairs, one row at the last value that does nothing and one just past it,
// such as 10 and 11 ignition-off records or 600 and 601 low-voltage ones. A change to a comparison
// in the policy should therefore break exactly one side. Several rows send further records after
// the decision to show that it is posted once.
const std::vector<Case> kCases = {
    /* ignition off in normal driving */
    {"TenIgnitionOffRecordsDoNothing", {}, {recs(10, kOff)}, {}, {}, MCU_POWER_NORMAL},
    {"EleventhIgnitionOffStartsParking", {}, {kPark}, {MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE},
     MCU_POWER_PARKING},
    {"ParkingDisabledPowersOff", {.enable_parking = 0}, {kPark}, {MSG_POWER_OFF},
     {MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"DamagedCardPowersOffInsteadOfParking", {}, {disk(DISK_DAMAGED), kPark}, {MSG_POWER_OFF},
     {MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"IgnitionEqualToThresholdIsOnWhileDriving", {}, {recs(30, {.ig = kT})}, {}, {},
     MCU_POWER_NORMAL, 120},
    {"InstallModePowersOffAfterMoreThanSixtySeconds", {},
     {install_mode(), kPark, advance(60000), recs(11, kOff), advance(1000), recs(11, kOff)},
     {MSG_POWER_OFF}, {MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"InstallModeWaitsSixtySeconds", {},
     {install_mode(), kPark, advance(60000), recs(11, kOff)}, {}, {}, MCU_POWER_NORMAL},

    /* the battery while driving */
    {"LowMcuBatteryWithTheHostBatteryPresentDoesNothing", {}, {recs(20, {.bplus = 100, .ig = 0})},
     {}, {}, MCU_POWER_NORMAL},
    {"BatteryGoneOnBothSidesForOneRecordIsNotEnough", {},
     {host_bplus(400), recs(1, {.bplus = 100})}, {}, {}, MCU_POWER_NORMAL},
    {"BatteryGoneOnBothSidesPowersOff", {}, {host_bplus(400), recs(2, {.bplus = 100})},
     {MSG_POWER_OFF}, {MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"UnreadableHostAdcIsNotAnEmptyBattery", {}, {host_bplus(-1), recs(20, {.bplus = 100})}, {},
     {}, MCU_POWER_NORMAL},

    /* the link */
    {"LinkErrorFor18000MsDoesNothing", {},
     {recs(1, {.comm = 4}), advance(18000), recs(1, {.comm = 4})}, {}, {}, MCU_POWER_NORMAL},
    {"LinkErrorFor18001MsResetsTheMcuOnce", {},
     {recs(1, {.comm = 5}), advance(18001), recs(5, {.comm = 4})}, {MSG_MCU_RESET},
     {MCU_MSG_WATCHDOG_RESET_MODE}, MCU_POWER_OFF},
    {"AGoodRecordRestartsTheLinkWatch", {},
     {recs(1, {.comm = 4}), advance(10000), recs(1, kOn), recs(1, {.comm = 4}), advance(17000),
      recs(1, {.comm = 4})},
     {}, {}, MCU_POWER_NORMAL},

    /* parking */
    {"SixHundredLowVoltageRecordsInParkingDoNothing", {},
     {kPark, recs(600, {.bplus = kLowBattery, .ig = 0})}, {MSG_PARKING_MODE},
     {MCU_MSG_PARKING_MODE}, MCU_POWER_PARKING},
    {"The601stLowVoltageRecordPowersOffAndKeepsTheRemainingMinutes", {},
     {kPark, advance(30 * 60000), recs(601, {.bplus = kLowBattery, .ig = 0})},
     {MSG_PARKING_MODE, MSG_POWER_OFF}, {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_OFF}, MCU_POWER_OFF,
     90},
    {"HostBatteryBelowThresholdInParkingIsLowVoltage", {},
     {kPark, host_bplus(100), recs(601, kOff)}, {MSG_PARKING_MODE, MSG_POWER_OFF},
     {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"UnreadableHostAdcInParkingIsNotLowVoltage", {}, {kPark, host_bplus(-1), recs(700, kOff)},
     {MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE}, MCU_POWER_PARKING},
    {"IgnitionEqualToThresholdIsOffInParking", {}, {kPark, recs(30, {.ig = kT})},
     {MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE}, MCU_POWER_PARKING},
    {"EleventhIgnitionOnRecordInParkingReboots", {}, {kPark, recs(10, kOn), recs(1, kOn)},
     {MSG_PARKING_MODE, MSG_POWER_RESET}, {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_REBOOT},
     MCU_POWER_OFF},
    {"ParkingLasts7200Seconds", {}, {kPark, advance(7200 * 1000LL), recs(1, kOff)},
     {MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE}, MCU_POWER_PARKING},
    {"ParkingEndsAtTheFirstRecordAfter7200Seconds", {},
     {kPark, advance(7201 * 1000LL), recs(3, kOff)}, {MSG_PARKING_MODE, MSG_POWER_OFF},
     {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"NoCardInParkingPowersOff", {}, {kPark, disk(NO_DISK), recs(1, kOff)},
     {MSG_PARKING_MODE, MSG_POWER_OFF}, {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"TemperatureEqualToTheLimitIsNotOver", {.temp_threshold = 82},
     {kPark, recs(30, {.ig = 0, .temp = 494})}, {MSG_PARKING_MODE}, {MCU_MSG_PARKING_MODE},
     MCU_POWER_PARKING},
    {"EleventhOverTemperatureRecordSuspends", {.temp_threshold = 82},
     {kPark, advance(5 * 60000), recs(10, {.ig = 0, .temp = 518}), recs(1, {.ig = 0, .temp = 518})},
     {MSG_PARKING_MODE, MSG_SUSPEND_MODE}, {MCU_MSG_PARKING_MODE, MCU_MSG_SUSPEND_MODE},
     MCU_POWER_OFF, 115},
    {"OneRecordPostsOneMessage", {.temp_threshold = 82},
     {kPark, recs(10, {.ig = 0, .temp = 518}), advance(7201 * 1000LL),
      recs(1, {.ig = 0, .temp = 518}), recs(5, {.ig = 0, .temp = 518})},
     {MSG_PARKING_MODE, MSG_POWER_OFF}, {MCU_MSG_PARKING_MODE, MCU_MSG_POWER_OFF}, MCU_POWER_OFF},
    {"ResolutionResetReboots", {}, {power_status(MCU_POWER_RES_RESET), recs(1, kOn)},
     {MSG_POWER_RESET}, {MCU_MSG_POWER_REBOOT}, MCU_POWER_OFF},

    /* learning the speed-pulse factor from GPS (priority 2, factor unknown) */
    {"TenGpsSamplesLearnThePulseFactor", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 60), recs(10, {.pulses = 20}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1,
     20 * 7200 / 119, 0, 20 * 3600 / (20 * 7200 / 119)},
    {"GpsBelowSixtyIsNoSample", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 59), recs(10, {.pulses = 20}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1, 0, 0, 0},
    {"GpsWithoutFixIsNoSample", {.vss_priority = 2, .pulse_factor = 0},
     {gps('V', 80), recs(3, {.pulses = 20}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1, 0, 0},
    {"TenPulsesIsNoSample", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 60), recs(3, {.pulses = 10}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1, 0, 0},
    {"ElevenPulsesIsASample", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 60), recs(3, {.pulses = 11}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1, 0, 3},
    {"SamplesComeMoreThanOneSecondApart", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 60), recs(1, {.pulses = 20}, 1001), recs(1, {.pulses = 20}, 1000),
      recs(1, {.pulses = 20}, 1)},
     {}, {}, MCU_POWER_NORMAL, -1, 0, 2},
    {"AFactorOf1000OrLessIsNotKept", {.vss_priority = 2, .pulse_factor = 0},
     {gps('A', 60), recs(10, {.pulses = 16}, 1001)}, {}, {}, MCU_POWER_NORMAL, -1, 0, 0},
    {"AKnownFactorGivesTheMcuSpeed", {.vss_priority = 2, .pulse_factor = 4000},
     {recs(1, {.pulses = 10})}, {}, {}, MCU_POWER_NORMAL, -1, 4000, -1, 10 * 3600 / 4000},
    {"AnMcuSpeedBeyond16BitsIsHeld", {.vss_priority = 0, .pulse_factor = 1},
     {recs(1, {.pulses = 20})}, {}, {}, MCU_POWER_NORMAL, -1, 1, -1, 0xFFFF},
};

TEST_P(PolicyTest, StatusStreamThroughTheFifo)
{
    const Case &c = GetParam();
    // Set before start(), which loads the temperature limit.
    stUsetup.usEnableParking = static_cast<uint16_t>(c.setup.enable_parking);
    stUsetup.usVssPriority = static_cast<uint16_t>(c.setup.vss_priority);
    stUsetup.usoVssPulseA = static_cast<uint16_t>(c.setup.pulse_factor);
    stUsetup.usTempThreshold = static_cast<uint16_t>(c.setup.temp_threshold);
    start();
    run(c.steps);

    // No waiting is needed: run() returns after the last record has been handled, so its posts are
    // already on the bus.
    std::vector<int> got = posts();
    EXPECT_EQ(got, c.posts);
    std::vector<int> ids;
    // The power loop does not run here; its table is asked directly which command belongs to each
    // message.
    for (int id : got)
        ids.push_back(AppPowerMsgMcuCommand(id));
    EXPECT_EQ(ids, c.mcu_ids);
    EXPECT_EQ(get_mcu_power_status(), c.status);
    EXPECT_EQ(is_mcu_parking_mode(), c.status == MCU_POWER_PARKING ? 1 : 0);
    if (c.rectime >= 0) {
        EXPECT_EQ(rectime(), c.rectime);
    }
    if (c.pulse_factor >= 0) {
        EXPECT_EQ(stUsetup.usoVssPulseA, c.pulse_factor);
        // The flag is expected only when a factor is known and the priority is 2. The row with
        // priority 0 and factor 1 has a factor, yet expects 0.
        EXPECT_EQ(g_pSharedMemory->msg.bSetPulseA, c.pulse_factor > 0 && c.setup.vss_priority == 2
                                                       ? 1
                                                       : 0);
    }
    if (c.keep_count >= 0) {
        EXPECT_EQ(uSpeedKeepCnt, c.keep_count);
    }
    if (c.mcu_speed >= 0) {
        EXPECT_EQ(g_pSharedMemory->main.uMcuSpeed, c.mcu_speed);
    }
}

// Test names must be unique and made of letters and digits, so Case::name has to follow that rule
// too.
INSTANTIATE_TEST_SUITE_P(Streams, PolicyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

/* ---- signals and readings -------------------------------------------------------- */

struct SignalCase {
    const char *why;
    Rec rec;
    // 1 means the input is on above the threshold, 0 that it is on below it.
    int turn_active, brake_active;
    uint16_t turn_l, turn_r, brake; /* published in MAIN_DATA */
    // ADC / 8 cut to 8 bits, independent of the polarity: 400 gives 50, 4095 gives 511 and so 255,
    // and 2048 gives 256 and so 0, although the brake is on.
    uint8_t io_l, io_r, io_brake;   /* published in ShmMsgInfo */
};

TEST_F(ReceiverTest, SignalsArePublishedFromTheirAdcValues)
{
    const SignalCase cases[] = {
        {"above the threshold is on", {.turnL = 151, .turnR = 0, .brake = 400}, 1, 1, 1, 0, 1, 18,
         0, 50},
        {"equal to the threshold is off", {.turnL = 150, .turnR = 150, .brake = 150}, 1, 1, 0, 0,
         0, 18, 18, 18},
        {"inverted inputs: below the threshold is on", {.turnL = 0, .turnR = 200, .brake = 0}, 0, 0,
         1, 0, 1, 0, 25, 0},
        {"the status byte keeps the low 8 bits of ADC / 8", {.turnL = 4095, .brake = 2048}, 1, 1, 1,
         0, 1, 255, 0, 0},
    };
    start();
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.why);
        // The receiver is already running, so the inverted case passes only if the polarity is
        // read anew for each record. Changing it here does not race with the thread, because the
        // previous send() waited for its record.
        stUsetup.usIoTurnActive = static_cast<uint16_t>(c.turn_active);
        stUsetup.usIoBrakeActive = static_cast<uint16_t>(c.brake_active);
        send(c.rec);
        const ShmMainSegment *s = g_pSharedMemory;
        EXPECT_EQ(s->main.tInTurnL, c.turn_l);
        EXPECT_EQ(s->main.tInTurnR, c.turn_r);
        EXPECT_EQ(s->main.tInBrake, c.brake);
        EXPECT_EQ(s->msg.bIOTurnL, c.io_l);
        EXPECT_EQ(s->msg.bIOTurnR, c.io_r);
        EXPECT_EQ(s->msg.bIOBrake, c.io_brake);
        EXPECT_EQ(get_mcu_turn_left(), c.turn_l);
        EXPECT_EQ(get_mcu_turn_right(), c.turn_r);
    }
}

TEST_F(ReceiverTest, GettersReadTheLastRecordAndZeroBeforeTheFirst)
{
    // Read before start(), so the zeros also show that nothing is left over from a receiver that
    // ran in an earlier test.
    EXPECT_EQ(get_mcu_fw_version(), 0);
    EXPECT_EQ(get_mcu_bplus_volt(), 0);
    start();
    send({.bplus = 305, .ig = 290, .temp = 297, .turnL = 7, .turnR = 9, .brake = 11, .pulses = 33});
    EXPECT_EQ(get_mcu_fw_version(), 212);
    EXPECT_EQ(get_mcu_bplus_adc(), 305);
    EXPECT_EQ(get_mcu_bplus_volt(), 130);
    EXPECT_EQ(get_mcu_ig_volt(), 290);
    EXPECT_EQ(get_mcu_temperature_adc(), 297);
    EXPECT_EQ(get_mcu_temperature(), 66);
    EXPECT_EQ(get_mcu_turn_left_adc(), 7);
    EXPECT_EQ(get_mcu_turn_right_adc(), 9);
    EXPECT_EQ(get_mcu_brake_adc(), 11);
    EXPECT_EQ(get_mcu_speed_pulse(), 33);
    EXPECT_EQ(get_mcu_power_command(), 1);
}

TEST_F(ReceiverTest, RecordsSplitAcrossWritesAreJoined)
{
    start();
    uint8_t raw[40] = {};
    for (int r = 0; r < 2; r++) {
        kx_shm_put_le16(raw + 20 * r, static_cast<uint16_t>(300 + r)); /* version */
        kx_shm_put_le16(raw + 20 * r + 2, 2);
        kx_shm_put_le16(raw + 20 * r + 4, kBattery);
        kx_shm_put_le16(raw + 20 * r + 6, kBattery);
    }
    // Seven bytes end in the middle of the ignition word. The second write brings the other 13
    // bytes of the first record and all 20 of the next. send() cannot be used here, as it writes
    // one whole record and waits for it.
    ASSERT_EQ(write(writer_, raw, 7), 7);
    ASSERT_EQ(write(writer_, raw + 7, 33), 33);
    ASSERT_TRUE(kxtest::wait_until([] { return mcu_receiver_records() == 2; }));
    // The version of the second record: a receiver that dropped the 7 bytes or lost alignment
    // would read something else.
    EXPECT_EQ(get_mcu_fw_version(), 301);
}

/* ---- the FIFO itself --------------------------------------------------------------- */

TEST_F(ReceiverTest, TheFifoIsOwnerOnly)
{
    start();
    struct stat st;
    // lstat does not follow links, so the FIFO itself is checked and not a target.
    ASSERT_EQ(lstat(board.path(MCU_FIFO_PATH).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Calls pipe_receiver_open() directly, without the thread, so the return value and the watchdog
// can be checked at once.
TEST_F(ReceiverTest, APlantedFileOrLinkIsRefusedAndTheWatchdogArmed)
{
    struct Planted {
        const char *what;
        void (*plant)(const std::string &fifo, const std::string &target);
    };
    const Planted planted[] = {
        {"regular file", [](const std::string &fifo, const std::string &) {
             kxtest::write_file(fifo, "not a fifo");
         }},
        {"symlink to a FIFO", [](const std::string &fifo, const std::string &target) {
             // The target is a genuine FIFO, so a check that followed the link would accept it.
             // The refusal has to come from looking at the path itself.
             mkfifo(target.c_str(), 0600);
             ASSERT_EQ(symlink(target.c_str(), fifo.c_str()), 0);
         }},
    };
    for (const Planted &p : planted) {
        SCOPED_TRACE(p.what);
        std::string fifo = board.path(MCU_FIFO_PATH);
        std::string target = board.path("/tmp/elsewhere");
        // Clears what the previous round left: an old file would make the planting fail, and an
        // old watchdog record would satisfy the check below without a new arming.
        unlink(fifo.c_str());
        unlink(target.c_str());
        unlink(board.path("/sim/watchdog").c_str());
        p.plant(fifo, target);
        EXPECT_EQ(pipe_receiver_open(), 0);
        EXPECT_NE(kxtest::read_file(board.path("/sim/watchdog")).find("timeout=10"),
                  std::string::npos)
            << "armed for 10 s and never fed: the board resets";
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_FALSE(S_ISFIFO(st.st_mode)) << "left as it was found";
    }
}

} // namespace
