/*
 * vss.control.cpp - the vehicle-speed monitor ("speed_manager").
 *
 * Callers: the device start-up (open_vsscontrol). Threads owned:
 * _thread_speed_check, every 10 ms for the life of the process.
 *
 * DESIGN: a device table over one context; the thread first updates which
 * sources are valid, by the user setup's speed priority (0 GPS, 1 the car's
 * speed pulses "EXT", 2 EXT once the pulse factor was learnt, GPS before),
 * then publishes the first valid source in the order PC tool, GPS, EXT,
 * none. A forced speed (test settings on the card) replaces the choice.
 *
 * Decisions kept as designed: once the PC tool has been answered its speed
 * wins for the rest of the run (a service session ends with a reboot); at
 * 60 km/h and above a GPS speed stays valid up to 120 s after its last fix
 * (a tunnel at speed); a forced speed holds for the whole run and is
 * published modulo 150.
 *
 * All intervals are on DVRGetmsTime, a monotonic clock.
 */
#include "vss.control.h"

#include "ViduLog.h"
#include "adas.manager.h"
#include "commonipc.h"
#include "gps.manager.h"
#include "share.manager.h"
#include "system.setup.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

MODE_VSSCONTROL mode_vsscontrol;

namespace {

constexpr int kPeriodMs = 10;
constexpr int kGpsHoldSpeed = 60;          /* km/h: at and above, a lost fix keeps the speed */
constexpr uint64_t kGpsLossMs = 3000;      /* below it, the fix counts as lost after this */
constexpr uint64_t kSourceStaleMs = 120000; /* a source without news is dropped after this */
constexpr int kForcedSpeedModulo = 150;
constexpr int kSpeedLimit = 1000;

/* Which sources hold a speed; the monitor thread's alone. */
VssSourceState g_src;

void gps_rule(VssSourceState &st, const VssReadings &in)
{
    if (in.gps_status == VSS_VALID_CHAR) {
        st.gps_valid = 1;
        st.gps_valid_at = in.now;
        st.event_at = in.now;
        st.gps_speed = in.gps_speed;
    } else if (st.gps_speed < kGpsHoldSpeed && st.gps_valid == 1 &&
               in.now - st.event_at > kGpsLossMs) {
        st.gps_valid = 0;
    }
}

void ext_news(VssSourceState &st, const VssReadings &in)
{
    st.ext_valid = 1;
    st.ext_at = in.now;
    st.event_at = in.now;
}

void vss_update_state(VssSourceState &st, const VssReadings &in)
{
    switch (in.priority) {
    case 0:
        gps_rule(st, in);
        st.ext_valid = 0;
        break;
    case 1:
        if (in.mcu_speed != 0)
            ext_news(st, in);
        st.gps_valid = 0;
        break;
    case 2:
        if (in.pulse_factor_known == 0) {
            gps_rule(st, in);
        } else {
            ext_news(st, in);
            st.gps_valid = 0;
        }
        break;
    default:
        break;
    }
}

/* The readings of this moment: clock, setup, GPS, MCU and PC tool. */
VssReadings read_sources(const ShmMainSegment *shm)
{
    VssReadings in;
    in.now = DVRGetmsTime();
    in.priority = stUsetup.usVssPriority;
    in.gps_status = gps_get_status();
    in.gps_speed = gps_get_speed();
    in.mcu_speed = shm->main.uMcuSpeed;
    in.pulse_factor_known = shm->msg.bSetPulseA;
    const PcCommInfo *pc = share_pc_info();
    in.pc_connected = pc != nullptr && pc->bConnected != 0;
    in.pc_speed = pc != nullptr ? kx_shm_get_le16(pc->pcSpeed) : 0;
    return in;
}

void vss_select_source(ShmMainSegment *shm)
{
    VssChoice c = vss_choose(g_src, read_sources(shm));
    update_vss_share(c.speed, c.source);
    if (shm->main.uInVss >= kSpeedLimit)
        shm->main.uInVss = 0;
}

void *_thread_speed_check(void *arg)
{
    auto *c = static_cast<SPEED_CTX *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__,
           "_thread_speed_check", static_cast<long>(syscall(SYS_gettid)));
    while (c->running.load()) {
        if (c->enable.load() == 0) {
            sleep(1);
            continue;
        }
        if (ShmMainSegment *shm = g_pSharedMemory; shm != nullptr) {
            int forced = c->forced_speed.load();
            if (forced > 0)
                update_vss_share(forced % kForcedSpeedModulo, "MMC");
            else
                vss_select_source(shm);
        }
        usleep(static_cast<useconds_t>(c->period_ms.load()) * 1000 + 1);
    }
    return nullptr;
}

/* ---- device operations ------------------------------------------------------ */

int speed_open(void *ctx)
{
    auto *c = static_cast<SPEED_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    c->value = 0;
    c->period_ms = 0;
    c->has_thread = 0;
    c->running = 0;
    c->enable = 0;
    c->readback = 0;
    c->forced_speed = 0;
    printf("%s %d %s\n", "speed_open", __LINE__, "speed_manager");
    return 0;
}

int speed_close(void *ctx)
{
    auto *c = static_cast<SPEED_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    printf("%s %d \n", "speed_close", __LINE__);
    if (c->running.load() == 0)
        speed_open(c);
    return 0;
}

int start_thread(SPEED_CTX *c)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__,
           "speed_monitoring_open", static_cast<long>(syscall(SYS_gettid)));
    /* running is set before the thread exists, so a stop that follows at
     * once is never overwritten by the thread */
    c->running = 1;
    if (pthread_create(&c->thread, nullptr, _thread_speed_check, c) != 0) {
        c->running = 0;
        printf("[ERROR] %s thread create falie \n", "speed_monitoring_open");
        printf("[ERROR] %s monitoring open faile\n", "speed_control");
        return -1;
    }
    c->has_thread = 1;
    return 0;
}

int stop_thread(SPEED_CTX *c)
{
    c->running = 0;
    c->enable = 1;
    if (c->has_thread == 0)
        return -1;
    c->has_thread = 0;
    return pthread_join(c->thread, nullptr) == 0 ? 0 : -1;
}

int speed_control(void *ctx, ...)
{
    auto *c = static_cast<SPEED_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    int code = static_cast<int>(kx_ctrl_next(ap));
    if (c == nullptr || code < 0 || code >= SPEED_CTRL_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != SPEED_CTRL_END; code = static_cast<int>(kx_ctrl_next(ap))) {
        if (code < 0 || code >= SPEED_CTRL_MAX)
            break; /* its arguments are unknown: the list ends here */
        intptr_t word = kx_ctrl_next(ap);
        auto *out = reinterpret_cast<int32_t *>(word);
        switch (code) {
        case SPEED_CTRL_ENABLE: c->enable = static_cast<int32_t>(word); break;
        case SPEED_CTRL_VALUE: c->value = static_cast<int32_t>(word); break;
        case SPEED_CTRL_PERIOD: c->period_ms = static_cast<int32_t>(word); break;
        case SPEED_CTRL_READ:
            if (out != nullptr)
                *out = c->readback;
            break;
        case SPEED_CTRL_START: {
            int rc = start_thread(c);
            if (out != nullptr)
                *out = rc;
            break;
        }
        case SPEED_CTRL_STOP: {
            int rc = stop_thread(c);
            if (out != nullptr)
                *out = rc;
            break;
        }
        case SPEED_CTRL_FORCE:
            if (out != nullptr)
                c->forced_speed = *out;
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

VssChoice vss_choose(VssSourceState &st, const VssReadings &in)
{
    vss_update_state(st, in);
    if (in.pc_connected)
        return {in.pc_speed, "PC"};
    if (st.gps_valid == 1) {
        if (in.now - st.gps_valid_at > kSourceStaleMs) {
            st.gps_valid = 0;
            st.gps_speed = 0;
        }
        return {st.gps_speed, "GPS"};
    }
    if (st.ext_valid == 1) {
        if (in.now - st.ext_at > kSourceStaleMs)
            st.ext_valid = 0;
        return {in.mcu_speed, "EXT"};
    }
    return {0, "NOT"};
}

const SPEED_OPERATION speed_manager = {
    "speed_manager", static_cast<int>(sizeof(SPEED_CTX)), SPEED_CTRL_MAX,
    speed_open,      speed_close,                         speed_control,
};

int open_vsscontrol(void)
{
    if (mode_vsscontrol.ctx != nullptr)
        return 0;
    auto *c = new (std::nothrow) SPEED_CTX();
    if (c == nullptr) {
        int err = errno;
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(err), err);
        return -1;
    }
    speed_manager.open(c);
    g_src = VssSourceState{};
    mode_vsscontrol.ctx = c;
    mode_vsscontrol.period_ms = kPeriodMs;
    int32_t started = 0;
    kx_control(speed_manager, c, SPEED_CTRL_PERIOD, kPeriodMs, SPEED_CTRL_START, &started,
               SPEED_CTRL_ENABLE, 1);

    int32_t forced = 0;
    adas_debug_ini_load(&forced);
    if (forced != 0)
        kx_control(speed_manager, c, SPEED_CTRL_FORCE, &forced);
    return started == 0 ? 0 : -1;
}

int close_vsscontrol(void)
{
    SPEED_CTX *c = mode_vsscontrol.ctx;
    if (c == nullptr)
        return -1;
    int32_t stopped = 0;
    kx_control(speed_manager, c, SPEED_CTRL_STOP, &stopped);
    speed_manager.close(c);
    delete c;
    mode_vsscontrol.ctx = nullptr;
    return 0;
}

int vss_set_force_speed(int speed)
{
    SPEED_CTX *c = mode_vsscontrol.ctx;
    if (c == nullptr) {
        printf("Error ctx NULL\n");
        return -1;
    }
    if (speed == 0)
        return 0;
    int32_t value = speed;
    kx_control(speed_manager, c, SPEED_CTRL_FORCE, &value);
    return 0;
}
