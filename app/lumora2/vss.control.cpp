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
#include "adas.pump.h"
#include "commonipc.h"
#include "gps.manager.h"
#include "share.manager.h"
#include "system.setup.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
struct SourceState {
    uint64_t now = 0;
    int gps_valid = 0;
    int gps_speed = 0;
    uint64_t gps_valid_at = 0; /* last 'A' */
    uint64_t event_at = 0;     /* last GPS or EXT news */
    int ext_valid = 0;
    uint64_t ext_at = 0;
} g_src;

void gps_rule()
{
    if (gps_get_status() == VSS_VALID_CHAR) {
        g_src.gps_valid = 1;
        g_src.gps_valid_at = g_src.now;
        g_src.event_at = g_src.now;
        g_src.gps_speed = gps_get_speed();
    } else if (g_src.gps_speed < kGpsHoldSpeed && g_src.gps_valid == 1 &&
               g_src.now - g_src.event_at > kGpsLossMs) {
        g_src.gps_valid = 0;
    }
}

void ext_news()
{
    g_src.ext_valid = 1;
    g_src.ext_at = g_src.now;
    g_src.event_at = g_src.now;
}

void vss_update_state(const ShmMainSegment *shm)
{
    g_src.now = DVRGetmsTime();
    switch (stUsetup.usVssPriority) {
    case 0:
        gps_rule();
        g_src.ext_valid = 0;
        break;
    case 1:
        if (shm->main.uMcuSpeed != 0)
            ext_news();
        g_src.gps_valid = 0;
        break;
    case 2:
        if (shm->msg.bSetPulseA == 0) {
            gps_rule();
        } else {
            ext_news();
            g_src.gps_valid = 0;
        }
        break;
    default:
        break;
    }
}

int vss_get_gps_speed()
{
    if (g_src.now - g_src.gps_valid_at > kSourceStaleMs) {
        g_src.gps_valid = 0;
        g_src.gps_speed = 0;
    }
    return g_src.gps_speed;
}

int vss_get_ext_speed(const ShmMainSegment *shm)
{
    if (g_src.now - g_src.ext_at > kSourceStaleMs)
        g_src.ext_valid = 0;
    return shm->main.uMcuSpeed;
}

void vss_select_source(ShmMainSegment *shm)
{
    vss_update_state(shm);
    const PcCommInfo *pc = share_pc_info();
    if (pc != nullptr && pc->bConnected != 0)
        update_vss_share(kx_shm_get_le16(pc->pcSpeed), "PC");
    else if (g_src.gps_valid == 1)
        update_vss_share(vss_get_gps_speed(), "GPS");
    else if (g_src.ext_valid == 1)
        update_vss_share(vss_get_ext_speed(shm), "EXT");
    else
        update_vss_share(0, "NOT");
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
    g_src = SourceState{};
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
