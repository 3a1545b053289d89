/*
 * io.touch.cpp - the touch panel: its thread reads the panel's events,
 * converts raw coordinates to the screen and passes presses and releases to
 * the GUI; a touch while the backlight is off in high-temperature mode only
 * switches the backlight back on.
 *
 * Callers: io_open_all / io_close. Thread: ThreadProcCheckTouch.
 */
#include "io.touch.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "io.lcd.h"
#include "kx_board.h"
#include "kx_memory_watch.h"
#include "micom.temp_monitor.h"
#include "ui.api.h"
#include "xobj.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kTouchDevice = "/dev/input/event1";
constexpr const char *kTouchLog = "/mnt/nfs/touch_event.txt";
constexpr int kScreenW = 320;
constexpr int kScreenH = 240;
// The raw span of X runs from 149 to 149 + 3744 = 3893, that of Y from 158 to 158 + 3806 = 3964.
// Readings outside are pinned to the screen's edge by scale().
constexpr int kRawX0 = 149, kRawXRange = 3744;
constexpr int kRawY0 = 158, kRawYRange = 3806;

int g_fd = -1;
pthread_t g_thread;
bool g_thread_started = false;
std::atomic<int> touch_check_loop{1};
/* switches */
int Rotate90 = 0;
int FlipX = 0;
int FlipY = 1;
int log_touch_event = 0;
FILE *g_log = nullptr;

// Maps a raw reading linearly onto 0 to max. Raw X 2021 gives v = 1872, and 1872 * 319 / 3744 =
// 159. Multiplying before dividing keeps the precision; the largest product, 3806 * 319, fits an
// int easily.
int scale(int raw, int origin, int range, int max)
{
    int v = raw - origin;
    if (raw < origin)
        return 0;
    if (v > range)
        return max;
    return v * max / range;
}

int open_panel(void)
{
    /* non-blocking open: on the host the panel is a FIFO, whose open would
     * wait for its writer; reads block as on the device */
    int fd = open(kx_path(kTouchDevice).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // With the flag left on, a read without waiting events would fail at once and send the thread
    // into its error path and one-second sleep.
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Does nothing unless open_touch opened the log, which it does when log_touch_event is set. Each
// line is flushed and synced, so it is handed to storage before the next event is handled.
void log_touch(int pressed, int x, int y)
{
    if (g_log == nullptr)
        return;
    fprintf(g_log, "T, %ld , %d , %d , %d \n", touch_get_ms(), pressed, x, y);
    fflush(g_log);
    fsync(fileno(g_log));
}

void *ThreadProcCheckTouch(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    // These live outside the read loop because an X, its Y and the release may arrive in different
    // reads.
    int raw_x = 0, raw_y = 0;
    bool x_seen = false, y_seen = false;
    // As many whole events as fit into 1024 bytes: 64 if an event takes 16 bytes.
    constexpr size_t kBatch = 1024 / sizeof(struct input_event);
    struct input_event ev[kBatch];
    while (touch_check_loop.load()) {
        ssize_t n = read(g_fd, ev, sizeof(ev));
        if (!touch_check_loop.load())
            break; /* closed while the read waited: the touch is not ours to report */
        // Catches a failed read (-1), end of file (0) and a partial event. The sleep keeps the
        // loop from spinning when g_fd is -1 and each read fails immediately.
        if (n < static_cast<ssize_t>(sizeof(ev[0]))) {
            printf("\nevtest: error reading");
            perror("");
            sleep(1);
            continue;
        }
        // The batch has already been read here, so events that arrive in this state are consumed
        // and dropped, not left queued for later.
        if (BBoxAppGetMode() == 0 && BBoxAppIsSystemReady() != 0 && BBoxAppIsUIReady() != 0)
            continue;
        size_t count = static_cast<size_t>(n) / sizeof(ev[0]);
        for (size_t i = 0; i < count; i++) {
            if (ev[i].type != EV_ABS)
                continue;
            if (ev[i].code == ABS_X) {
                raw_x = ev[i].value;
                x_seen = true;
            } else if (ev[i].code == ABS_Y) {
                raw_y = ev[i].value;
                y_seen = true;
            } else if (ev[i].code == ABS_PRESSURE && ev[i].value == 0) {
                // A pressure of 0 is the release. It carries no position, so the last raw X and Y
                // are used.
                int x, y;
                touch_convert(raw_x, raw_y, &x, &y);
                log_touch(0, x, y);
                // A release that wakes the backlight is not passed to the GUI. The status is also
                // 0 when no LCD device is open.
                if (lcd_bl_status_get() == 0 && is_high_temp_mode()) {
                    printf("lcd_bl_status_get() %d\n", lcd_bl_status_get());
                    lcd_bl_on();
                    reset_high_temp_mode(0);
                    printf("lcd_bl_status_get() %d\n", lcd_bl_status_get());
                } else {
                    // Forgetting both axes makes the next press wait for a new X and a new Y, so
                    // it cannot pair one of them with a position from this touch.
                    x_seen = y_seen = false;
                    UIApp_TouchInput(x, y, 0);
                }
                continue;
            }
            // An X alone is held until its Y arrives, even across reads; the pair then gives one
            // press and the flags start over, so a moving finger is reported as a series of
            // presses.
            if (x_seen && y_seen) {
                int x, y;
                touch_convert(raw_x, raw_y, &x, &y);
                log_touch(1, x, y);
                UIApp_TouchInput(x, y, 1);
                x_seen = y_seen = false;
            }
        }
    }
    return nullptr;
}

} // namespace

// Rotation swaps which raw axis feeds which screen axis; the flips come after scaling and so
// mirror the screen's axes, not the panel's. With the default switches raw (2021, 158) scales to
// (159, 0), and FlipY turns that into (159, 239).
void touch_convert(int raw_x, int raw_y, int *x, int *y)
{
    int sx, sy;
    if (Rotate90 == 0) {
        sx = scale(raw_x, kRawX0, kRawXRange, kScreenW - 1);
        sy = scale(raw_y, kRawY0, kRawYRange, kScreenH - 1);
    } else {
        sx = scale(raw_y, kRawY0, kRawYRange, kScreenW - 1);
        sy = scale(raw_x, kRawX0, kRawXRange, kScreenH - 1);
    }
    if (FlipX)
        sx = kScreenW - 1 - sx;
    if (FlipY)
        sy = kScreenH - 1 - sy;
    *x = sx;
    *y = sy;
}

long touch_get_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int open_touch(void)
{
    int result = 0;
    g_fd = open_panel();
    if (g_fd < 0) {
        printf("Can't open touch device...\n");
        // A missing panel does not stop the open: the thread is started all the same, and -1 is
        // returned at the end.
        result = -1;
    }
    if (log_touch_event) {
        g_log = fopen(kx_path(kTouchLog).c_str(), "w");
        if (g_log == nullptr)
            printf("%s::%d >> ERROR :: File open : %s\n", __FILE__, __LINE__, kTouchLog);
    }
    // Must come before the thread is created: after an earlier close the flag is 0 and a new
    // thread would leave at once.
    touch_check_loop.store(1);
    if (pthread_create(&g_thread, nullptr, ThreadProcCheckTouch, nullptr) != 0) {
        printf("[ERROR] touch thread create fali ");
        return -1;
    }
    // A detached thread releases its own resources when it ends and must not be joined.
    pthread_detach(g_thread);
    g_thread_started = true;
    return result;
}

int close_touch(void)
{
    if (g_log != nullptr) {
        fclose(g_log);
        g_log = nullptr;
    }
    // The flag does not wake a waiting read; the thread sees it when that read returns.
    touch_check_loop.store(0);
    if (g_thread_started) {
        int err = pthread_kill(g_thread, 0);
        if (err == 0) {
            printf("thread kill sucesse [%d]\n", err);
            return 0;
        }
        if (err == ESRCH) {
            printf("thread not exist [%d]\n", err);
            return 0;
        }
    }
    printf("[ERROR] touch thread join fail ");
    return -1;
}

int touch_open_device(void)
{
    g_fd = open_panel();
    if (g_fd < 0) {
        printf("Can't open touch device...\n");
        return -1;
    }
    return 0;
}

int touch_panel_present(void)
{
    return access(kx_path(kTouchDevice).c_str(), F_OK) == 0 ? 1 : 0;
}

void touch_draw_cross(int x, int y)
{
    auto *fb = static_cast<uint8_t *>(gui_get_fb_addr());
    if (fb == nullptr)
        return;
    const int points[5][2] = {{x, y}, {x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto &p : points) {
        if (p[0] < 0 || p[0] >= kScreenW || p[1] < 0 || p[1] >= kScreenH)
            continue; /* a cross at the edge stays inside the buffer */
        // Four bytes per pixel, rows of 320: pixel (10, 2) starts at (2 * 320 + 10) * 4 = 2600.
        uint8_t *px = fb + (static_cast<size_t>(p[1]) * kScreenW + static_cast<size_t>(p[0])) * 4;
        px[0] = 255;
        px[1] = 0;
        px[2] = 255;
        px[3] = 255;
    }
    kx_memory_publish(fb); /* shown as drawn on the board; a host stand-in copies it */
}
