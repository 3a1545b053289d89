/*
 * adas.pump.cpp - the driver-assistance frame pump (adas.pump.h).
 *
 * Threads: none of its own; the frame callbacks run on the media layer's
 * raw-data thread, which alone touches the slot indexes and the frame
 * count. The statistics are atomics for readers elsewhere.
 *
 * DESIGN: the hand-over is lock-free through each slot's uNew word: the
 * pump writes the three planes and the frame number, then stores uNew = 1
 * with release ordering; the engine reads uNew with acquire ordering before
 * it reads the planes and stores 0 (release) only when it is done with
 * them, which the pump reads (acquire) before it writes the slot again. A
 * frame that is not a 640x560 three-plane picture is refused and counted,
 * never copied.
 */
#include "adas.pump.h"

#include "KXL_GXVO.h"
#include "ViduLog.h"
#include "adas.trans.h"
#include "commonipc.h"
#include "kx_board.h"
#include "micom.receiver.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "ui.api.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/times.h>
#include <unistd.h>

/* The power policy's parking state, where it is built. */
int is_mcu_parking_mode(void) __attribute__((weak));

namespace {

constexpr uint32_t kWidth = ADAS_IMG_W, kHeight = ADAS_IMG_H;
constexpr int32_t kYSize = ADAS_Y_SIZE, kCSize = ADAS_UV_SIZE;
constexpr int kFirstFrame = 100; /* the first 99 frames after start are not copied */

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

int32_t adas_info[4];         /* frames received per channel */
int s_slot;                   /* the next front slot */
int s_decode_slot;            /* the next slot for decoded frames */
int s_rear_slot;              /* the next rear slot */
uint32_t s_rear_calls;
std::atomic<uint32_t> s_copied, s_dropped, s_refused, s_rear_skips, s_refused_logged;
std::atomic<double> s_copy_seconds{0};
clock_t s_copy_start;
int s_last_direction;
bool s_dumped;

uint32_t hand_over_word(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_acquire);
}

void publish(uint32_t &w)
{
    std::atomic_ref<uint32_t>(w).store(1, std::memory_order_release);
}

/* A 640x560 picture of three planes of the sizes the slots hold. */
bool frame_fits(const KX_VID_BUFFER *f, int width, int height)
{
    const bool ok = f != nullptr && width == static_cast<int>(kWidth) &&
                    height == static_cast<int>(kHeight) && f->plane_num >= 3 &&
                    f->virt[0] != nullptr && f->virt[1] != nullptr && f->virt[2] != nullptr &&
                    f->sizes[0] >= kYSize && f->sizes[1] >= kCSize && f->sizes[2] >= kCSize;
    if (!ok) {
        s_refused.fetch_add(1);
        /* the checks the frame failed, once for the first and every 900th */
        if (s_refused_logged.fetch_add(1) % 900 == 0)
            dbgMsg(4, "[%s:%d(%s):: Invalid! ADAS frame %dx%d, planes %d: sz_y == ((640 * 560) >> 0), "
                      "sz_cb == ((640 * 560) >> 2), sz_cr == ((640 * 560) >> 2) expected]\n",
                   __FILE__, __LINE__, __func__, width, height, f != nullptr ? f->plane_num : 0);
    }
    return ok;
}

/* Puts the frame into slot *next of the main segment unless it is busy;
 * true when it went in (the engine had taken the slot's last frame). */
bool copy_into_slot(KX_VID_BUFFER *frame, int *next, const char *who)
{
    _IMAGE_DATA &slot = g_pSharedMemory->main.ImgProc.Img[*next & 1];
    const uint32_t state = hand_over_word(slot.uNew);
    if (state != 0) {
        s_dropped.fetch_add(1);
        return false;
    }
    BL_Trace(__FILE__, __LINE__, who, 22, 3, "%s %d %d\n", who, *next, state);
    adas_pre_process_callback();
    memcpy(slot.arYbuf, frame->virt[0], kYSize);
    memcpy(slot.arUbuf, frame->virt[1], kCSize);
    memcpy(slot.arVbuf, frame->virt[2], kCSize);
    adas_post_process_callback();
    slot.uLock = static_cast<uint32_t>(adas_info[0]);
    publish(slot.uNew);
    *next = *next == 0 ? 1 : 0;
    s_copied.fetch_add(1);
    return true;
}

/* ---- the engine's watch ------------------------------------------------------------
 * Nothing restarts the engine from here: torvan starts no other program.
 * When the engine is gone (its pid file names no running adas_engine) or
 * takes no frame for a while (both slots stay full), the driver is shown
 * that the assistance is off and the log says why; when frames are taken
 * again, both say so. */

constexpr int64_t kEngineStallMs = 15000; /* slots left full this long: the engine takes no frames */
constexpr int64_t kEngineCheckMs = 1000;

/* The times are single words of their own (the raw-data thread writes
 * them, a reset of the pump clears them from another): relaxed, as no other
 * state is handed over through them. */
std::atomic<int> s_engine{-1};          /* -1 not known yet, 1 takes frames, 0 out */
std::atomic<int64_t> s_taken_ms{0};     /* when a frame last found a free slot */
std::atomic<int64_t> s_checked_ms{0};

int64_t steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_engine(int running, const char *why)
{
    const int before = s_engine.exchange(running);
    if (before == running)
        return;
    if (running == 0) {
        dbgMsg(2, "[%s:%d(%s):: Alert! driver assistance off: the ADAS engine %s]\n", __FILE__, __LINE__,
               __func__, why);
        UIAPI_INMsgSys_AdasEngine(0);
    } else if (before == 0) {
        dbgMsg(5, "[%s:%d(%s):: Notice! driver assistance on again: the ADAS engine takes frames]\n",
               __FILE__, __LINE__, __func__);
        UIAPI_INMsgSys_AdasEngine(1);
    }
}

/* Called with every frame that reaches the slots (raw-data thread). */
void watch_engine(bool taken)
{
    const int64_t now = steady_ms();
    if (taken || s_taken_ms.load(std::memory_order_relaxed) == 0)
        s_taken_ms.store(now, std::memory_order_relaxed);
    if (now - s_checked_ms.load(std::memory_order_relaxed) < kEngineCheckMs)
        return;
    s_checked_ms.store(now, std::memory_order_relaxed);
    const int64_t since_taken = now - s_taken_ms.load(std::memory_order_relaxed);
    const pid_t pid = read_pid_file("adas_pid");
    if (pid > 0 && kx_pid_runs(pid, "adas_engine") == 0)
        set_engine(0, "has ended (its pid file names no running engine)");
    else if (since_taken > kEngineStallMs)
        set_engine(0, "takes no frames (both frame slots stay full)");
    else if (pid > 0 && since_taken <= kEngineCheckMs)
        set_engine(1, "");
}

/* The main segment, attached on first use; false after the message. */
bool main_segment(void)
{
    if (g_pSharedMemory == nullptr)
        share_memory_attach();
    if (g_pSharedMemory == nullptr) {
        printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!\n");
        return false;
    }
    return true;
}

bool board_file_exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

/* The first frame writes /tmp/pump_pid, which the engine waits for; while
 * the engine has not begun its frame loop that frame only asks it to
 * reload. True when the frame is to be dropped. */
bool first_frame_starts_engine(void)
{
    if (board_file_exists("/tmp/pump_pid"))
        return false;
    touch_pid("pump_pid");
    if (std::atomic_ref<uint8_t>(g_pSharedMemory->msg.bIsAdasRun).load() != 0)
        return false;
    notify_adas_param_change();
    return true;
}

void on_sigusr1(int, siginfo_t *, void *)
{
    static const char text[] = "im your father\n";
    ssize_t n = write(1, text, sizeof(text) - 1);
    (void)n;
}

} // namespace

/* ---- frames ------------------------------------------------------------------------ */

int count_adas_callcount(int width, int height, int channel)
{
    if (channel < 0 || channel > 3)
        return 0;
    const int32_t n = ++adas_info[channel];
    if (n % 900 == 0)
        printf("%s %s w[%d] h[%d]ch[%d] [%d] callback \n", "adas/adas.manager", "count_adas_callcount",
               width, height, channel, n);
    return n >= kFirstFrame ? 1 : 0;
}

int get_adas_callcount(int channel)
{
    return channel >= 0 && channel <= 3 ? adas_info[channel] : 0;
}

int32_t adas_callback(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index)
{
    (void)index;
    const int ready = count_adas_callcount(static_cast<int>(width), static_cast<int>(height), 0);
    const int parking = is_mcu_parking_mode != nullptr ? is_mcu_parking_mode() : 0;
    if (ready == 1 && parking == 0 && adas_rawdata_is_on() == 1)
        front_copy_callback(buffer, static_cast<int>(width), static_cast<int>(height));
    return 0;
}

int front_copy_callback(KX_VID_BUFFER *frame, int width, int height)
{
    if (!frame_fits(frame, width, height) || !main_segment() || first_frame_starts_engine())
        return 0;
    dit_snapshot_trigger();
    if (g_pSharedMemPcInfo != nullptr && pc_jpeg_size_word() == 0) {
        dbgMsg(7, "resize and copy (%d) (%d) ) \n", width, height);
        send_to_pc_uts_callback(frame, kYSize, kCSize, kCSize);
    }
    watch_engine(copy_into_slot(frame, &s_slot, "front_copy_callback"));
    return 0;
}

int front_decode_copy_callback(KX_VID_BUFFER *frame, int width, int height)
{
    if (!frame_fits(frame, width, height) || !main_segment() || first_frame_starts_engine())
        return 0;
    copy_into_slot(frame, &s_decode_slot, "front_decode_copy_callback");
    return 0;
}

int rear_copy_callback(KX_VID_BUFFER *frame, int width, int height)
{
    if (!frame_fits(frame, width, height))
        return 0;
    if (g_pSharedMemRear == nullptr)
        share_memory_attach();
    if (g_pSharedMemRear == nullptr) {
        printf("g_pSharedMemRear not attached!!!!!!!!!!!!!!!!!!!!!!\n");
        return 0;
    }
    if (++s_rear_calls % 100 == 0) {
        const double per = s_copy_seconds.load() / s_rear_calls;
        BL_Trace(__FILE__, __LINE__, __func__, 22, 3, "SkipCount skip %d proc %d copy(%f)\n",
                 s_rear_skips.load(), s_rear_calls, per);
        BL_Trace(__FILE__, __LINE__, __func__, 22, 3, "width (%d) height (%d)\n", width, height);
    }
    if (g_pSharedMemory == nullptr || std::atomic_ref<uint8_t>(g_pSharedMemory->msg.bIsAdasRun).load() == 0)
        return 0;
    REAR_IMAGE_DATA &slot = g_pSharedMemRear->Img[s_rear_slot & 1];
    if (hand_over_word(slot.uNew) != 0) {
        s_rear_skips.fetch_add(1);
        usleep(25 * 1000);
        return 0;
    }
    memcpy(slot.arYbuf, frame->virt[0], kYSize);
    memcpy(slot.arUbuf, frame->virt[1], kCSize);
    memcpy(slot.arVbuf, frame->virt[2], kCSize);
    publish(slot.uNew);
    s_rear_slot = s_rear_slot == 0 ? 1 : 0;
    return 0;
}

/* ---- the engine's reload ---------------------------------------------------------- */

int notify_adas_param_change(void)
{
    if (!board_file_exists("/tmp/adas_pid"))
        return 0;
    /* torvan itself survives a stray SIGUSR1 */
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = on_sigusr1;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    const pid_t pid = signal_pid_file("adas_pid", "adas_engine", SIGUSR1);
    if (pid > 0)
        BL_Trace(__FILE__, __LINE__, __func__, 22, 1, "send pid %d (SIGUSR1) (%d)\n", pid, SIGUSR1);
    else if (pid < 0)
        dbgMsg(4, "[%s:%d(%s):: Warning! /tmp/adas_pid names no adas_engine]\n", __FILE__, __LINE__,
               __func__);
    return 0;
}

/* ---- copy time ------------------------------------------------------------------------ */

void adas_pre_process_callback(void)
{
    struct tms t;
    if (times(&t) == static_cast<clock_t>(-1)) {
        perror("adas_pre_process_callback");
        return;
    }
    s_copy_start = t.tms_utime + t.tms_stime;
}

void adas_post_process_callback(void)
{
    struct tms t;
    if (times(&t) == static_cast<clock_t>(-1)) {
        perror("get error");
        return;
    }
    const double ticks = static_cast<double>(t.tms_utime + t.tms_stime - s_copy_start);
    s_copy_seconds.store(s_copy_seconds.load() + ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

/* ---- debugging aids ------------------------------------------------------------------------ */

int adas_dump_frame(KX_VID_BUFFER *frame)
{
    if (s_dumped || !frame_fits(frame, kWidth, kHeight))
        return 0;
    s_dumped = true;
    const std::string path = kx_path("/mnt/mmc/wvga.yuv");
    FILE *f = fopen(path.c_str(), "w+");
    if (f == nullptr) {
        printf("file open error!!!\n");
        return 0;
    }
    printf("file opened :%s\n", "/mnt/mmc/wvga.yuv");
    const bool ok = fwrite(frame->virt[0], 1, kYSize, f) == static_cast<size_t>(kYSize) &&
                    fwrite(frame->virt[1], 1, kCSize, f) == static_cast<size_t>(kCSize) &&
                    fwrite(frame->virt[2], 1, kCSize, f) == static_cast<size_t>(kCSize) &&
                    fflush(f) == 0 && fsync(fileno(f)) == 0;
    return fclose(f) == 0 && ok ? 1 : 0;
}

void adas_event_callback(int direction)
{
    if (direction == s_last_direction)
        return;
    if (direction == 1)
        printf("%s::%d >> adas_event_callback!!   <<============= \n", __FILE__, __LINE__);
    else if (direction == 2)
        printf("%s::%d >> adas_event_callback!!   =============>> \n", __FILE__, __LINE__);
    s_last_direction = direction;
}

/* ---- drawing layers of the debugging views ------------------------------------------------------ */

namespace {

/* Which buffer each drawing layer shows (its physical address), so that
 * freeing a buffer first takes it off the screen. */
std::mutex s_layers_m;
uint32_t s_layer_phys[2]; /* VIDEO4, VIDEO5 */

uint32_t &layer_phys(int32_t layer) { return s_layer_phys[layer == KX_GX_LAYER_VIDEO4 ? 0 : 1]; }

/* bytes of cleared codec memory into *buffer, bound to layer as one buffer
 * in format, placed and shown on the LCD. */
int show_drawing_layer(KX_VID_BUFFER *buffer, int w, int h, uint32_t bytes, int32_t layer, KX_GX_PIXFMT format,
                       int32_t y)
{
    if (buffer == nullptr || w <= 0 || h <= 0 || w > 4096 || h > 4096)
        return -1;
    if (KXL_CM_Alloc_OneMemory(buffer, bytes) != 0) {
        printf("adas: no memory of %u bytes for layer %d\n", bytes, layer);
        return -1;
    }
    memset(buffer->virt[0], 0, bytes);
    BL_Trace(__FILE__, __LINE__, __func__, 22, 3, "(0x%x)(%d)(%d)\n", buffer->phys[0], w, h);
    if (KXL_GX_Layer_Bind_VideoBuffer(layer, w, h, buffer, 1, format) != KX_GX_RET_OK) {
        printf("adas: layer %d refuses the %dx%d buffer\n", layer, w, h);
        KXL_CM_FreeMemory(1, buffer, 6);
        return -1;
    }
    {
        std::lock_guard lock(s_layers_m);
        layer_phys(layer) = buffer->phys[0];
    }
    KXL_GX_Layer_Set_Position(layer, KX_VO_DEV_LCD0, 0, y, 320, 240, 1);
    KXL_GX_Layer_Set_Visible(layer, 1);
    return 0;
}

} // namespace

int adas_debugfb_alloc(KX_VID_BUFFER *buffer, int w, int h, int alignment)
{
    (void)alignment;
    return show_drawing_layer(buffer, w, h, static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 3,
                              KX_GX_LAYER_VIDEO5, KX_GX_PIXFMT_YUV420, -120);
}

int adas_fb_alloc(KX_VID_BUFFER *buffer, int w, int h, int alignment)
{
    (void)alignment;
    return show_drawing_layer(buffer, w, h, static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4,
                              KX_GX_LAYER_VIDEO4, KX_GX_PIXFMT_ARGB8888, 0);
}

int adas_fb_free(KX_VID_BUFFER *buffer)
{
    if (buffer == nullptr)
        return -1;
    /* A layer that shows the buffer lets go of it before the memory goes:
     * the compositor must not draw from freed memory. */
    bool shown = false;
    for (int32_t layer : {KX_GX_LAYER_VIDEO4, KX_GX_LAYER_VIDEO5}) {
        std::lock_guard lock(s_layers_m);
        if (buffer->phys[0] != 0 && layer_phys(layer) == buffer->phys[0]) {
            KXL_GX_Layer_Set_Visible(layer, 0);
            KXL_GX_Layer_UnBind_VideoBuffer(layer);
            layer_phys(layer) = 0;
            shown = true;
        }
    }
    if (shown)
        KXL_GX_WaitSync(); /* a frame drawn without it */
    return KXL_CM_FreeMemory(1, buffer, 6);
}

/* ---- statistics ------------------------------------------------------------------------------ */

void adas_pump_get_stats(ADAS_PUMP_STATS *out)
{
    out->copied = s_copied.load();
    out->dropped = s_dropped.load();
    out->refused = s_refused.load();
    out->rear_skips = s_rear_skips.load();
    out->copy_seconds = s_copy_seconds.load();
}

void adas_pump_reset(void)
{
    memset(adas_info, 0, sizeof(adas_info));
    s_slot = s_decode_slot = s_rear_slot = 0;
    s_rear_calls = 0;
    s_copied = s_dropped = s_refused = s_rear_skips = s_refused_logged = 0;
    s_copy_seconds.store(0);
    s_dumped = false;
    s_last_direction = 0;
    s_engine.store(-1);
    s_taken_ms.store(0, std::memory_order_relaxed);
    s_checked_ms.store(0, std::memory_order_relaxed);
}

int adas_engine_state(void)
{
    return s_engine.load();
}
