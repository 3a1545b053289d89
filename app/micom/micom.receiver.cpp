/*
 * micom.receiver.cpp - the MCU status receiver and the power policy.
 *
 * Callers: AppStart (mcu_pipe_receive_start); the getters from the user
 * interface, the camera, key and G-sensor threads, the service port and the
 * ADAS result handler. Threads owned: ThreadMcuPipeReceive, which reads the
 * 20-byte records mculinkd writes into /tmp/mcu_fifo every 100 ms and runs
 * the policy on each; creating and opening the FIFO is what lets mculinkd's
 * start-up go on.
 *
 * DESIGN: per record the thread converts the readings (B+ and temperature
 * tables), publishes the turn and brake signals and the MCU speed, learns
 * the speed-pulse factor from GPS when asked to, feeds the high-temperature
 * monitor, then runs checkPowerState. The policy switches no power itself:
 * it posts power messages on the bus (parking, power off, reset, suspend,
 * MCU reset) and the power loop sends the MCU commands. It only ever lowers
 * the power status to 0 (power-off under way: nothing more is posted) or
 * raises it to 4 (parking); the user interface sets 2.
 *
 * Sound behaviour where the board's design was loose:
 *   - /tmp/mcu_fifo is owner-only and must be a FIFO of this user: a file
 *     or symlink planted there is refused like a FIFO that cannot be opened
 *     (the SoC watchdog is armed and resets the board);
 *   - one record posts at most one power message;
 *   - every interval (link watch, parking time, install-mode timer, pulse
 *     samples) is on the monotonic clock: torvan steps the wall clock;
 *   - a host ADC that cannot be read is not a 0 V battery: it never counts
 *     toward a power-off;
 *   - the readings are published as one snapshot under a lock, so a getter
 *     never sees half a record;
 *   - a learnt pulse factor or an MCU speed that does not fit 16 bits is
 *     not wrapped (a factor is refused, a speed held at 65535, which the
 *     speed monitor treats as no speed).
 */
#include "micom.receiver.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "event.manager.h"
#include "io.adc.h"
#include "io.wdt.h"
#include "kx_board.h"
#include "micom.save_log.h"
#include "micom.tables.h"
#include "micom.temp_monitor.h"
#include "share.manager.h"
#include "system.service.h"
#include "system.setup.h"
#include "system.time.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

GPS_PULSE gpspulse[MCU_SPEED_SAMPLES];
int uSpeedKeepCnt;
McuTempCallback mcu_temp_callback;

namespace {

constexpr const char *kSource = "micom/lmx_mcu_pipe_receiver";
constexpr int kWatchdogSeconds = 10;
constexpr int kHostIgOffMv = 100;        /* ignition off at boot: the parking time is on the card */
constexpr uint64_t kPulseSampleMs = 1000;
constexpr int kPulseMinSpeed = 60;       /* km/h of GPS speed for a pulse sample */
constexpr int kPulseMinCount = 11;       /* pulses per record for a pulse sample */
constexpr unsigned kPulseMinFactor = 1000;

#define RX_LOG(level, func, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", kSource, __LINE__, func, ##__VA_ARGS__)

/* What the getters read: the last record and its conversions. */
struct Snapshot {
    bool valid = false;
    McuStatusRecord rec = {};
    int bplus_volt = 0; /* 0.1 V */
    int celsius = 0;
    int turn_left = 0;
    int turn_right = 0;
    int brake = 0;
};

std::mutex g_snap_lock;
Snapshot g_snap;

std::atomic<int> g_power_status{MCU_POWER_NORMAL};
std::atomic<unsigned long> g_records{0};

/* The policy's own state: the receiver thread's alone. */
struct Policy {
    int parking_minutes = MCU_PARKING_MINUTES;
    uint64_t parking_start_s = 0;
    int ig_off = 0;        /* ignition-off records (normal), ignition-on records (parking) */
    int bplus_low = 0;     /* low-B+ records with the host battery gone */
    int low_volt = 0;      /* low-voltage records in parking */
    int over_temp = 0;     /* over-temperature records in parking */
    bool install_timer = false;
    uint64_t install_start_s = 0;
    bool link_error = false;
    uint64_t link_error_start_ms = 0;
    bool rectime_saved = false;
    uint64_t pulse_sample_ms = 0;
};
Policy g_policy;

std::mutex g_thread_lock;
bool g_started = false;
pthread_t g_thread;
int g_fifo = -1;
int g_stop_fd = -1;

uint64_t now_ms()
{
    return AdasGetmsTime();
}

/* The FIFO must be ours: a FIFO, not reached through a symlink, owned by
 * this user. Loose permissions on our own FIFO are tightened. */
bool fifo_is_ours(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
        return false;
    return true;
}

void post_power_off(int reboot)
{
    EventPostPower(reboot);
    g_power_status.store(MCU_POWER_OFF);
}

/* The whole minutes spent in parking leave the parking time; the rest is
 * kept on the card for the next parking. */
void save_remaining_parking(uint64_t now)
{
    int spent = static_cast<int>((now - g_policy.parking_start_s) / 60);
    g_policy.parking_minutes -= spent;
    save_parking_rectime(g_policy.parking_minutes);
    sync();
}

bool install_mode_on()
{
    return ui_util_check_install_mode(0) == 1;
}

bool card_usable(int status)
{
    return status != NO_DISK && status != DISK_DAMAGED && status != DISK_NEED_FORMAT;
}

/* ---- the policy ---------------------------------------------------------------- */

/* Returns true when the record posted a power message. */
bool policy_normal(const McuStatusRecord &r, int T, bool ap_known, int ap, uint64_t now)
{
    const char *fn = "checkPowerState";
    Policy &p = g_policy;
    if (r.ig < T && r.bplus >= T) {
        if (++p.ig_off <= MCU_IG_OFF_RECORDS)
            return false;
        if (!install_mode_on()) {
            p.install_timer = false;
            int disk = DiskManagerGetStatus();
            if (stUsetup.usEnableParking != 0 && card_usable(disk)) {
                p.ig_off = 0;
                EventParkingCountStart();
                EventPostParking();
                g_power_status.store(MCU_POWER_PARKING);
                if (int minutes = load_parking_rectime(); minutes != -1)
                    p.parking_minutes = minutes;
                p.parking_start_s = now / 1000;
                RX_LOG(5, fn, "Notice! IG Off, Start parking mode, uParkingRecordingTime:%d",
                       p.parking_minutes);
                return true;
            }
            RX_LOG(5, fn, "Notice! IG Off, Parking mode Disable! Go Power Off, ParkMode:%u SdcardStatus:%u",
                   stUsetup.usEnableParking, static_cast<unsigned>(disk));
            p.ig_off = 0;
            post_power_off(0);
            return true;
        }
        p.ig_off = 0;
        if (!p.install_timer) {
            p.install_timer = true;
            p.install_start_s = now / 1000;
            return false;
        }
        uint64_t off_s = now / 1000 - p.install_start_s;
        RX_LOG(6, fn, "Install Mode, IG Off Time:%d", static_cast<int>(off_s));
        if (off_s > MCU_INSTALL_IG_OFF_S) {
            RX_LOG(5, fn, "Notice! %s", "[POFF_I] IG Off on Install Mode\n");
            post_power_off(0);
            return true;
        }
        return false;
    }
    if (r.ig >= T && r.bplus >= T) {
        p.install_timer = false;
        p.ig_off = 0;
        p.bplus_low = 0;
        if (!p.rectime_saved) {
            p.rectime_saved = true;
            save_parking_rectime(p.parking_minutes);
        }
        return false;
    }
    /* the MCU reads no battery: believe it only when the host's own B+
     * input says the battery is gone too */
    int host_ig = adc_get_ig_value();
    RX_LOG(6, fn, "Low Boltage! uLmxPowerStatus:%u chkCnt.bplus:%d IG=%u:%u B+=%u:%d",
           static_cast<unsigned>(g_power_status.load()), p.bplus_low, r.ig,
           static_cast<unsigned>(host_ig), r.bplus, ap_known ? ap : -1);
    if (ap_known && ap < MCU_HOST_BPLUS_GONE) {
        p.bplus_low++;
        if (p.bplus_low > 1 && g_power_status.load() != MCU_POWER_OFF) {
            RX_LOG(5, fn, "IG, Bplus Both off  Go Power Off");
            post_power_off(0);
            return true;
        }
    }
    return false;
}

bool policy_parking(const McuStatusRecord &r, int T, bool ap_known, int ap, int bplus_volt,
                    int celsius, uint64_t now)
{
    const char *fn = "checkPowerState";
    Policy &p = g_policy;
    uint64_t t = now / 1000;

    if (!card_usable(DiskManagerGetStatus())) {
        dbgMsg(2, "[%s:%d(%s):: NO SD Card on Parking Mode!]\n", kSource, __LINE__, fn);
        post_power_off(0);
        return true;
    }

    int cutoff = stUsetup.usPoweroffVolt;
    if ((ap_known && ap < T) || (bplus_volt < cutoff && bplus_volt != 0)) {
        RX_LOG(6, fn, "Low Voltage in Park Mode, mcu:%d ap:%d uThresholdVolt:%d usPoweroffVolt:%d",
               bplus_volt, ap_known ? ap : -1, T, cutoff);
        p.low_volt++;
    } else {
        p.low_volt = 0;
    }
    if (p.low_volt > MCU_LOW_VOLT_RECORDS && g_power_status.load() != MCU_POWER_OFF) {
        dbgMsg(6, "%s cur %d limit %d now %d start %d )\n", "[POFF_V] Discharge Voltage\n",
               bplus_volt, cutoff, static_cast<int>(t), static_cast<int>(p.parking_start_s));
        save_remaining_parking(t);
        p.low_volt = 0;
        post_power_off(0);
        RX_LOG(5, fn, "NOTICE! PowerOff in Park Mode, mcu:%d ap:%d uThresholdVolt:%d usPoweroffVolt:%d",
               bplus_volt, ap_known ? ap : -1, T, cutoff);
        return true;
    }

    if (T < r.ig) {
        p.install_timer = false;
        p.ig_off++;
        if (install_mode_on())
            p.ig_off = 0;
        if (p.ig_off > MCU_IG_OFF_RECORDS && g_power_status.load() != MCU_POWER_OFF) {
            RX_LOG(5, fn, "Parking Mode IG On");
            p.ig_off = 0;
            post_power_off(1);
            return true;
        }
    } else {
        if (install_mode_on()) {
            if (!p.install_timer) {
                p.install_timer = true;
                p.install_start_s = t;
            } else if (t - p.install_start_s > MCU_INSTALL_IG_OFF_S) {
                RX_LOG(5, fn, "Install Mode! IG Off until 60secs, uInstallModeIgOffTime:%u",
                       static_cast<unsigned>(t - p.install_start_s));
                p.ig_off = 0;
                post_power_off(0);
                return true;
            }
        } else {
            p.install_timer = false;
        }
        p.ig_off = 0;
    }

    uint32_t end = static_cast<uint32_t>(p.parking_start_s) +
                   static_cast<uint32_t>(p.parking_minutes) * 60u;
    if (end < static_cast<uint32_t>(t)) {
        RX_LOG(5, fn, "Parking Mode End! uParkingStartTime:%u uParkingRecordingTime:%u uCurrentTime:%u",
               static_cast<unsigned>(p.parking_start_s), static_cast<unsigned>(p.parking_minutes),
               static_cast<unsigned>(t));
        post_power_off(0);
        return true;
    }

    if (static_cast<int>(stUsetup.usTempThreshold) < celsius) {
        p.over_temp++;
        dbgMsg(4, "[%s:%d(%s):: %s thres:%d ctx:%d adc:%d)\n", kSource, __LINE__, fn,
               "[POFF_T] Temperature Over\n", stUsetup.usTempThreshold, celsius, r.temp);
        if (p.over_temp > MCU_IG_OFF_RECORDS) {
            dbgMsg(6, "Temperature Over (%d - %d )\n", static_cast<int>(t),
                   static_cast<int>(p.parking_start_s));
            save_remaining_parking(t);
            RX_LOG(2, fn, "Temperature Over, chkCnt.temp:%d ctx->temperature:%d", p.over_temp,
                   celsius);
            p.over_temp = 0;
            EventPostSuspend();
            g_power_status.store(MCU_POWER_OFF);
            return true;
        }
    } else {
        p.over_temp = 0;
    }
    return false;
}

void checkPowerState(const McuStatusRecord &r, int bplus_volt, int celsius, uint64_t now)
{
    const char *fn = "checkPowerState";
    Policy &p = g_policy;
    int T = stUsetup.usBplusThresholdVolt;
    int ap = 0;
    bool ap_known = adc_read_raw(1, &ap) == 0;
    update_basevoltadc_share(r.bplus);

    if (r.comm_state < MCU_LINK_ERROR_STATE) {
        p.link_error = false;
    } else if (!p.link_error) {
        p.link_error = true;
        p.link_error_start_ms = now;
    } else if (uint64_t elapsed = now - p.link_error_start_ms; elapsed > MCU_LINK_ERROR_MS) {
        if (g_power_status.load() != MCU_POWER_OFF) {
            RX_LOG(2, fn, "MCU Comm Error, %llu", static_cast<unsigned long long>(elapsed));
            EventPostMcuReset();
            g_power_status.store(MCU_POWER_OFF);
        }
        return;
    }

    switch (g_power_status.load()) {
    case MCU_POWER_NORMAL:
        policy_normal(r, T, ap_known, ap, now);
        break;
    case MCU_POWER_PARKING:
        policy_parking(r, T, ap_known, ap, bplus_volt, celsius, now);
        break;
    case MCU_POWER_RES_RESET:
        RX_LOG(5, fn, "Resolution Reset");
        p.ig_off = 0;
        post_power_off(1);
        break;
    default:
        break;
    }
}

/* ---- speed ---------------------------------------------------------------------- */

void learn_pulse_factor(const McuStatusRecord &r, ShmMainSegment *shm)
{
    uint64_t now = now_ms();
    if (now - g_policy.pulse_sample_ms <= kPulseSampleMs)
        return;
    g_policy.pulse_sample_ms = now;
    if (shm->main.speedOverGnd >= kPulseMinSpeed && shm->main.gpsStatus == VSS_VALID_CHAR &&
        r.speedpulse >= kPulseMinCount) {
        gpspulse[uSpeedKeepCnt].speed = shm->main.speedOverGnd;
        gpspulse[uSpeedKeepCnt].pulse = r.speedpulse;
        uSpeedKeepCnt++;
    } else {
        shm->msg.bSetPulseA = 0;
        uSpeedKeepCnt = 0;
        gpspulse[0] = {0, 0};
    }
    if (uSpeedKeepCnt < MCU_SPEED_SAMPLES)
        return;
    uint16_t speeds = 0;
    uint16_t pulses = 0;
    for (int i = 2; i <= 7; i++) {
        speeds = static_cast<uint16_t>(speeds + gpspulse[i].speed);
        pulses = static_cast<uint16_t>(pulses + gpspulse[i].pulse);
    }
    unsigned avg_speed = speeds / 6u;
    unsigned avg_pulse = pulses / 6u;
    unsigned factor = avg_pulse * 7200u / (2u * avg_speed - 1u);
    if (factor > kPulseMinFactor && factor <= 0xFFFF) {
        stUsetup.usoVssPulseA = static_cast<uint16_t>(factor);
        shm->msg.bSetPulseA = 1;
        RX_LOG(5, "ThreadMcuPipeReceive", "Notice! speed pulse factor learnt, usoVssPulseA:%u",
               factor);
    }
    uSpeedKeepCnt = 0;
    gpspulse[0] = {0, 0};
}

void update_speed(const McuStatusRecord &r, ShmMainSegment *shm)
{
    unsigned p = stUsetup.usoVssPulseA;
    if (stUsetup.usVssPriority == 2) {
        if (p == 0)
            learn_pulse_factor(r, shm);
        else if (r.speedpulse != 0)
            shm->msg.bSetPulseA = 1;
    }
    p = stUsetup.usoVssPulseA;
    unsigned speed = p != 0 && r.speedpulse != 0 ? r.speedpulse * 3600u / p : 0;
    shm->main.uMcuSpeed = static_cast<uint16_t>(speed > 0xFFFF ? 0xFFFF : speed);
}

/* ---- one record ----------------------------------------------------------------- */

McuStatusRecord decode(const uint8_t *raw)
{
    McuStatusRecord r;
    uint16_t *w = &r.version;
    for (int i = 0; i < 10; i++)
        w[i] = kx_shm_get_le16(raw + 2 * i);
    return r;
}

void handle_record(const uint8_t *raw)
{
    McuStatusRecord r = decode(raw);
    if (!share_memory_attach()) {
        printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!\n");
        return;
    }
    ShmMainSegment *shm = g_pSharedMemory;

    Snapshot s;
    s.valid = true;
    s.rec = r;
    s.celsius = temp_adc_to_celsius(r.temp);
    s.bplus_volt = bplus_adc_to_volt(r.bplus);
    shm->msg.bIOTurnL = static_cast<uint8_t>(r.turnL / 8);
    shm->msg.bIOTurnR = static_cast<uint8_t>(r.turnR / 8);
    shm->msg.bIOBrake = static_cast<uint8_t>(r.brake / 8);
    s.turn_left = stUsetup.usTurnSignalThresholdVolt < r.turnL ? 1 : 0;
    s.turn_right = stUsetup.usTurnSignalThresholdVolt < r.turnR ? 1 : 0;
    s.brake = stUsetup.usBrakeThresholdVolt < r.brake ? 1 : 0;
    if (stUsetup.usIoTurnActive == 0) {
        s.turn_left = !s.turn_left;
        s.turn_right = !s.turn_right;
    }
    if (stUsetup.usIoBrakeActive == 0)
        s.brake = !s.brake;
    {
        std::lock_guard<std::mutex> guard(g_snap_lock);
        g_snap = s;
    }
    shm->main.tInTurnL = static_cast<uint16_t>(s.turn_left);
    shm->main.tInTurnR = static_cast<uint16_t>(s.turn_right);
    shm->main.tInBrake = static_cast<uint16_t>(s.brake);

    update_speed(r, shm);
    if (McuTempCallback cb = mcu_temp_callback)
        cb(r.temp);
    checkPowerState(r, s.bplus_volt, s.celsius, now_ms());
}

void *ThreadMcuPipeReceive(void *)
{
    RX_LOG(5, "ThreadMcuPipeReceive", "Thread start! tid:%ld ########",
           static_cast<long>(syscall(SYS_gettid)));
    if (!pipe_receiver_open())
        return nullptr;
    volt_diff_calibration(stUsetup.usBaseVoltADC);

    uint8_t buf[sizeof(McuStatusRecord)];
    size_t have = 0;
    for (;;) {
        struct pollfd fds[2] = {{g_fifo, POLLIN, 0}, {g_stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        ssize_t n = read(g_fifo, buf + have, sizeof(buf) - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
        if (have < sizeof(buf))
            continue;
        have = 0;
        handle_record(buf);
        g_records++;
    }
    return nullptr;
}

} // namespace

/* ---- opening ------------------------------------------------------------------- */

int pipe_receiver_open(void)
{
    const char *fn = "pipe_receiver_open";
    RX_LOG(6, fn, "Torvan Pipe Open Start");
    std::string path = kx_link_path(MCU_FIFO_PATH);
    for (int cnt = 1; mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST; cnt++) {
        int err = errno;
        RX_LOG(4, fn, "Fail! mkfifo, %s cnt:%d err:%s(%d)", MCU_FIFO_PATH, cnt, strerror(err), err);
        util_msleep(10);
    }
    RX_LOG(5, fn, "Suss! mkfifo, %s", MCU_FIFO_PATH);

    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !fifo_is_ours(fd)) {
        close(fd);
        fd = -1;
        errno = EPERM;
    }
    if (fd < 0) {
        int err = errno;
        RX_LOG(2, fn, "Fail! open, %s err:%s(%d)", MCU_FIFO_PATH, strerror(err), err);
        /* armed and never fed: the board resets */
        open_wdt();
        wdt_set_time(kWatchdogSeconds);
        return 0;
    }
    RX_LOG(5, fn, "Suss! open() %s", MCU_FIFO_PATH);
    g_fifo = fd;

    g_policy = Policy{};
    g_policy.parking_minutes = MCU_PARKING_MINUTES;
    if (adc_get_hostadc_value(3, 1) < kHostIgOffMv) {
        if (int minutes = load_parking_rectime(); minutes != -1)
            g_policy.parking_minutes = minutes;
    }
    RX_LOG(6, fn, "Torvan Pipe Open Done");
    return 1;
}

int mcu_pipe_receive_start(void)
{
    const char *fn = "mcu_pipe_receive_start";
    dbgMsg(5, "[%s:%d(%s):: mcu_pipe_receive_start, Start!\n", kSource, __LINE__, fn);
    temp_limit_init();
    mcu_temp_callback = temp_monitor_handler;
    {
        std::lock_guard<std::mutex> guard(g_thread_lock);
        if (!g_started) {
            g_stop_fd = eventfd(0, EFD_CLOEXEC);
            int rc = pthread_create(&g_thread, nullptr, ThreadMcuPipeReceive, nullptr);
            if (rc != 0) {
                RX_LOG(2, fn, "Fail! pthread_create, ThreadMcuPipeReceive err:%s(%d)",
                       strerror(rc), rc);
                close(g_stop_fd);
                g_stop_fd = -1;
            } else {
                g_started = true;
            }
        }
    }
    dbgMsg(5, "[%s:%d(%s):: mcu_pipe_receive_start, End!\n", kSource, __LINE__, fn);
    util_msleep(1);
    return 0;
}

void mcu_pipe_receive_stop(void)
{
    std::lock_guard<std::mutex> guard(g_thread_lock);
    if (!g_started)
        return;
    uint64_t one = 1;
    ssize_t n = write(g_stop_fd, &one, sizeof(one));
    (void)n;
    pthread_join(g_thread, nullptr);
    g_started = false;
    close(g_stop_fd);
    g_stop_fd = -1;
    if (g_fifo >= 0)
        close(g_fifo);
    g_fifo = -1;
    {
        std::lock_guard<std::mutex> snap(g_snap_lock);
        g_snap = Snapshot{};
    }
    g_policy = Policy{};
    g_power_status.store(MCU_POWER_NORMAL);
    g_records.store(0);
    uSpeedKeepCnt = 0;
    memset(gpspulse, 0, sizeof(gpspulse));
}

/* ---- getters ------------------------------------------------------------------- */

namespace {

Snapshot snapshot()
{
    std::lock_guard<std::mutex> guard(g_snap_lock);
    return g_snap;
}

template <typename F> int reading(F f)
{
    Snapshot s = snapshot();
    return s.valid ? f(s) : 0;
}

} // namespace

McuStatusRecord mcu_last_status(void)
{
    return snapshot().rec;
}

int get_mcu_fw_version(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.version); });
}

int get_mcu_bplus_volt(void)
{
    return reading([](const Snapshot &s) { return s.bplus_volt; });
}

int get_mcu_bplus_adc(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.bplus); });
}

int get_mcu_ig_volt(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.ig); });
}

int get_mcu_temperature(void)
{
    return reading([](const Snapshot &s) { return s.celsius; });
}

int get_mcu_temperature_adc(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.temp); });
}

int get_mcu_turn_left(void)
{
    return reading([](const Snapshot &s) { return s.turn_left; });
}

int get_mcu_turn_right(void)
{
    return reading([](const Snapshot &s) { return s.turn_right; });
}

int get_mcu_turn_left_adc(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.turnL); });
}

int get_mcu_turn_right_adc(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.turnR); });
}

int get_mcu_brake_adc(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.brake); });
}

int get_mcu_speed_pulse(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.speedpulse); });
}

int get_mcu_power_command(void)
{
    return reading([](const Snapshot &s) { return static_cast<int>(s.rec.power_command); });
}

int get_mcu_power_status(void)
{
    return g_power_status.load();
}

void set_mcu_power_status(int status)
{
    g_power_status.store(status);
}

int is_mcu_parking_mode(void)
{
    return g_power_status.load() == MCU_POWER_PARKING ? 1 : 0;
}

unsigned long mcu_receiver_records(void)
{
    return g_records.load();
}
