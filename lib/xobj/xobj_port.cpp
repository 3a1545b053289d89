/*
 * xobj_port.cpp - the toolkit's port to this platform: sleeping, the four
 * port mutexes and the wake-up semaphore, memory, the frame buffer and its
 * work buffer; the 50 ms tick thread; touch and key input.
 *
 * The GUI start hands UIApp_PortOps() to XObj_SetPort; the toolkit never
 * calls the operating system itself. UIApp_Port_Init starts the tick thread,
 * makes the program's directory the working directory (relative resource
 * names such as script.xml are read from there), keeps the frame buffer and
 * allocates the work buffer, then reports ready.
 *
 * Threads: the tick thread (this file, detached, for the life of the
 * process), the touch thread of the device layer (UIApp_TouchInput), any
 * thread that posts. The ready flag, the input switch and the tick counter
 * are single atomic words; the touch state has a lock of its own because a
 * second caller (the driver-assistance test-touch path) may feed touches.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include "kx_memory_watch.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <unistd.h>

int Touch_Position_Val[2];
int Touch_Val[2];

namespace {

constexpr int kMutexCount = 4;
constexpr int kJitter = 10; /* pixels a held finger may wander */

sem_t g_sem0;
sem_t g_mutex[kMutexCount];
std::once_flag g_sem_once;
std::atomic<int> g_ready{0};

std::atomic<int> g_tick_thread_wanted{1};
std::atomic<bool> g_tick_thread_started{false};

uint8_t *g_fb = nullptr;
int g_fb_w = 0;
int g_fb_h = 0;
XSURFACE g_work;

std::atomic<uint32_t> g_random_seed{0x2F6B9D31u};

/* Touch input state */
std::mutex g_input_lock;
std::atomic<int> g_input_enabled{1};
int g_last_pressed = 0;
int g_last_x = 0, g_last_y = 0; /* previous report, before calibration */
std::atomic<int> g_raw_x{0}, g_raw_y{0};

void init_semaphores()
{
    sem_init(&g_sem0, 0, 0);
    for (sem_t &m : g_mutex)
        sem_init(&m, 0, 1);
}

int sem_wait_intr(sem_t *s)
{
    while (sem_wait(s) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

void start_tick_thread()
{
    if (!g_tick_thread_wanted.load() || g_tick_thread_started.exchange(true))
        return;
    pthread_t t;
    if (pthread_create(&t, nullptr, UIApp_TickThread, nullptr) != 0) {
        printf("Error : UIApp : tick thread not started\n");
        g_tick_thread_started = false;
        return;
    }
    pthread_detach(t);
}

void enter_program_dir()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return;
    *slash = '\0';
    if (chdir(path[0] != '\0' ? path : "/") == 0)
        printf("XApp Working path : %s\n", path);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* The 17 port operations                                                    */
/* ------------------------------------------------------------------------ */

int UIApp_msleep(int ms)
{
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(0, nullptr, nullptr, nullptr, &tv);
}

int UIApp_Mutex_In(int n)
{
    if (n < 0 || n >= kMutexCount)
        return -1;
    return sem_wait_intr(&g_mutex[n]);
}

int UIApp_Mutex_Out(int n)
{
    if (n < 0 || n >= kMutexCount)
        return -1;
    return sem_post(&g_mutex[n]);
}

int UIApp_Semaphore_Wait(int n)
{
    if (n != 0 || !g_ready.load(std::memory_order_acquire))
        return 0;
    return sem_wait_intr(&g_sem0);
}

int UIApp_Semaphore_Post(int n)
{
    if (n != 0 || !g_ready.load(std::memory_order_acquire))
        return 0;
    int value = 0;
    /* The GUI thread only needs to know that something happened: do not
     * let a busy poster count the semaphore towards its limit. */
    if (sem_getvalue(&g_sem0, &value) == 0 && value > 1000)
        return 0;
    return sem_post(&g_sem0);
}

void *UIApp_Port_Init(const XOBJ_START_CFG *cfg)
{
    start_tick_thread();
    enter_program_dir();
    std::call_once(g_sem_once, init_semaphores);
    while (sem_trywait(&g_sem0) == 0) {
        /* a new start begins without old wake-ups */
    }
    printf("XApp_PlatformInit_1\n");
    g_fb = static_cast<uint8_t *>(cfg->fb);
    g_fb_w = cfg->width;
    g_fb_h = cfg->height;
    if (g_work.pixels != nullptr)
        UIApp_Free(g_work.pixels);
    g_work = XSURFACE{};
    size_t size = static_cast<size_t>(g_fb_w > 0 ? g_fb_w : 0) * (g_fb_h > 0 ? g_fb_h : 0) * 4;
    g_work.pixels = size > 0 ? static_cast<uint8_t *>(UIApp_Malloc(size)) : nullptr;
    if (g_work.pixels == nullptr)
        return nullptr;
    g_work.w = g_fb_w;
    g_work.h = g_fb_h;
    g_work.pitch = g_fb_w * 4;
    g_work.format = XFMT_ARGB8888;
    g_work.bpp = 4;
    g_work.size = static_cast<uint32_t>(size);
    g_ready.store(1, std::memory_order_release);
    return &g_work;
}

int UIApp_Port_DeInit(void)
{
    UIApp_Mutex_In(XPORT_MUTEX_DRAW);
    UIApp_Free(g_work.pixels);
    g_work = XSURFACE{};
    UIApp_Mutex_Out(XPORT_MUTEX_DRAW);
    return 0;
}

int UIApp_FB_GetW(void)
{
    return g_fb_w;
}

int UIApp_FB_GetH(void)
{
    return g_fb_h;
}

int UIApp_FB_Update(XSURFACE *, const XRECT *)
{
    /* The board's display shows the frame buffer as written; a host
     * stand-in that copies it is told that a new picture is there. */
    kx_memory_publish(g_fb);
    return 0;
}

int UIApp_FBWorkBuf_to_FBBuf(XSURFACE *work, const XRECT *rect)
{
    if (g_fb == nullptr || work == nullptr || rect == nullptr)
        return -2;
    XSURFACE fb = {g_fb_w,       g_fb_h, g_fb_w * 4, XFMT_ARGB8888, 4,
                   static_cast<uint32_t>(static_cast<size_t>(g_fb_w) * g_fb_h * 4), g_fb};
    return UIobj_Surface_Blit(&fb, rect->x, rect->y, work, rect->x, rect->y, rect->w, rect->h, 0);
}

XSURFACE *UIApp_FBWorkBuf_Alloc(void)
{
    return &g_work;
}

void *UIApp_FB_GetBmpBuf(void)
{
    return g_fb;
}

int UIApp_IsReadyToReceiveMsg(void)
{
    return g_ready.load(std::memory_order_acquire);
}

void *UIApp_Malloc(size_t size)
{
    return malloc(size);
}

void UIApp_Free(void *p)
{
    free(p);
}

int UIApp_AnsiToUtf8(char *dst, int dst_size, const char *src, int src_size)
{
    if (dst == nullptr || dst_size <= 0)
        return -1;
    memset(dst, 0, static_cast<size_t>(dst_size));
    if (src == nullptr || src_size <= 0)
        return 0;
    int n = src_size < dst_size ? src_size : dst_size - 1; /* keep a terminator */
    memcpy(dst, src, static_cast<size_t>(n));
    return n;
}

const PortOps *UIApp_PortOps(void)
{
    static const PortOps ops = {
        UIApp_msleep,          UIApp_Mutex_In,       UIApp_Mutex_Out,
        UIApp_Semaphore_Wait,  UIApp_Semaphore_Post, UIApp_Port_Init,
        UIApp_Port_DeInit,     UIApp_FB_GetW,        UIApp_FB_GetH,
        UIApp_FB_Update,       UIApp_FBWorkBuf_to_FBBuf, UIApp_FBWorkBuf_Alloc,
        UIApp_FB_GetBmpBuf,    UIApp_IsReadyToReceiveMsg, UIApp_Malloc,
        UIApp_Free,            UIApp_AnsiToUtf8,
    };
    return &ops;
}

/* ------------------------------------------------------------------------ */
/* Tick thread                                                               */
/* ------------------------------------------------------------------------ */

void UIApp_SetTickThread(int start)
{
    g_tick_thread_wanted.store(start ? 1 : 0);
}

/* The clock message for a program without the GUI's message catalogue. */
__attribute__((weak)) int UIAPI_INMsgSys_ClockTick(int value)
{
    UIobj_PostMsg(7, value, 0, XPOST_REPLACE);
    return 0;
}

void *UIApp_TickThread(void *)
{
    time_t last = static_cast<time_t>(-1);
    for (;;) {
        time_t now = time(nullptr);
        if (now != last)
            UIAPI_INMsgSys_ClockTick(0);
        last = now;
        XObj_Tick();
        UIApp_msleep(XTIMER_TICK_MS);
    }
    return nullptr;
}

/* ------------------------------------------------------------------------ */
/* Input                                                                     */
/* ------------------------------------------------------------------------ */

int UIApp_TouchInput(int x, int y, int pressed)
{
    std::lock_guard<std::mutex> lock(g_input_lock);
    /* A held finger that stays within the jitter window says nothing new.
     * The window compares raw points with raw points. */
    if (pressed == 1 && g_last_pressed == 1 && x - kJitter < g_last_x && g_last_x < x + kJitter &&
        y - kJitter < g_last_y && g_last_y < y + kJitter)
        return 0;
    int state;
    uint32_t flags;
    if (g_last_pressed && pressed) {
        state = XPTR_MOVE;
        flags = XPOST_REPLACE_FULL;
    } else {
        state = pressed ? XPTR_PRESS : XPTR_RELEASE;
        flags = XPOST_REPLACE;
    }
    g_raw_x.store(x);
    g_raw_y.store(y);
    g_last_x = x;
    g_last_y = y;
    int cx = x, cy = y;
    Touch_ApplyCalibration(&cx, &cy);
    if (g_input_enabled.load())
        UIobj_PostTouch(XPTR_TOUCH, state, cx, cy, flags);
    UIobj_PostMsg(8, pressed, 0, XPOST_REPLACE);
    g_last_pressed = pressed;
    if (pressed == 1) {
        Touch_Position_Val[0] = cx;
        Touch_Position_Val[1] = cy;
    }
    return 0;
}

int UIApp_KeyInput(int key, int pressed)
{
    if (!g_input_enabled.load())
        return 0;
    UIobj_PostTouch(XPTR_KEY, pressed ? XPTR_KEYDOWN : XPTR_KEYUP, key, 0, XPOST_DROP_DUP);
    UIobj_PostMsg(9, pressed, 0, XPOST_REPLACE);
    return 0;
}

int XAppIf_Enable_UI_Input(int on)
{
    XObj_ClearPointerEvents();
    printf("XAppIf_Enable_UI_Input:%d\n", on);
    g_input_enabled.store(on);
    return 0;
}

int UIApp_GetTouchRawX(void)
{
    return g_raw_x.load();
}

int UIApp_GetTouchRawY(void)
{
    return g_raw_y.load();
}

int UIApp_PrintTouchVal(void)
{
    Touch_Val[0] = Touch_Position_Val[0];
    Touch_Val[1] = Touch_Position_Val[1];
    printf("touch val x:%d, y:%d \n", Touch_Val[0], Touch_Val[1]);
    return 0;
}

int UIApp_TimeSplit(long t, int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (gmtime_r(&tt, &tm) == nullptr)
        return -1;
    if (year != nullptr)
        *year = tm.tm_year + 1900;
    if (month != nullptr)
        *month = tm.tm_mon + 1;
    if (day != nullptr)
        *day = tm.tm_mday;
    if (hour != nullptr)
        *hour = tm.tm_hour;
    if (minute != nullptr)
        *minute = tm.tm_min;
    if (second != nullptr)
        *second = tm.tm_sec;
    return 0;
}

long UIApp_GetTime(int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    long t = static_cast<long>(time(nullptr));
    if (year != nullptr || month != nullptr || day != nullptr || hour != nullptr ||
        minute != nullptr || second != nullptr)
        UIApp_TimeSplit(t, year, month, day, hour, minute, second);
    return t;
}

uint32_t UIApp_RandomNext(void)
{
    uint32_t s = g_random_seed.load();
    uint32_t next = (s ^ 0x5DEECE66u) + 0x0000B16Bu;
    g_random_seed.store(next);
    return next;
}
