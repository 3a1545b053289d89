/*
 * app_blackbox.cpp - torvan's process-wide flags and shutdown release.
 *
 * Callers: the power loop, the GUI, the key and touch threads, the recorder.
 * DESIGN: each flag is one word written by one module and read by several
 * threads without locks, so each is an atomic.
 */
#include "app_blackbox.h"

#include "ViduLog.h"
#include "camera.manager.h"
#include "dit.snapshot.h"
#include "event.manager.h"
#include "io.h"
#include "kx_board.h"
#include "record.manager.h"
#include "sml.glue.h"
#include "sml.h"
#include "system.cfg.h"
#include "system.msg.h"
#include "system.sound.h"
#include "adas.pump.h"
#include "ui.api.h"

#include <atomic>
#include <glib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// All state the functions below share. Each access is atomic, so a reader never gets a
// half-written value, but two words read one after the other can belong to different moments.
std::atomic<unsigned int> g_mode_word{BBOX_MODE_NORMAL};
std::atomic<int> g_ui_mode{BBOX_UI_LIVE};
std::atomic<int> g_install{0};
std::atomic<int> g_closing{0};
std::atomic<int> g_ui_ready{0};
// Below 1 means the rate is not known yet; BBoxAppCheckCaptureFps is the only writer.
std::atomic<float> g_capture_fps{0.0f};
// Counts the calls of BBoxAppNowLoadingException outside menu and playback over the whole run;
// nothing sets it back to 0.
std::atomic<int> g_input_check_count{0};

void print_mode(const char *name, int line)
{
    printf("\33[1;31m%s/%d\n\33[0m", name, line);
}

} // namespace

unsigned int BBoxAppEnterParkingMode(int)
{
    adas_rawdata_onoff(0);
    snap_monitoring_stop();
    WifiApControl(0);
    // The three calls above have returned before a reader can see parking mode, and the UI call
    // below comes after the store, so whatever it starts already reads the new mode. No function
    // here stores BBOX_MODE_NORMAL again.
    g_mode_word.store(BBOX_MODE_PARKING);
    UIAPI_INMsgSys_EnterParkingMode(0);
    return g_mode_word.load();
}

int BBoxAppIsParkingMode(void)
{
    return g_mode_word.load() == BBOX_MODE_PARKING ? 1 : 0;
}

unsigned int BBoxAppGetModeWord(void)
{
    return g_mode_word.load();
}

int BboxAppPlayClose(void)
{
    return UIAPI_INMsgSys_PlayClose(0);
}

// Sets the flag rather than asking for it; the returned 1 is fixed. BBoxAppIsInstallMode is the
// query.
int BBoxAppisEnterInstallMode(void)
{
    g_install.store(1);
    print_mode(__func__, 206);
    return 1;
}

int BBoxAppisExitInstallMode(void)
{
    g_install.store(0);
    print_mode(__func__, 214);
    return 1;
}

int BBoxAppIsInstallMode(void)
{
    return g_install.load();
}

int BBoxAppGetMode(void)
{
    return g_ui_mode.load();
}

int BBoxAppEnterUIMode(void)
{
    g_ui_mode.store(BBOX_UI_MENU);
    print_mode(__func__, 234);
    return 1;
}

int BBoxAppExitUIMode(void)
{
    g_ui_mode.store(BBOX_UI_LIVE);
    print_mode(__func__, 243);
    return 1;
}

int BBoxAppEnterPlayMode(void)
{
    g_ui_mode.store(BBOX_UI_PLAY);
    print_mode(__func__, 252);
    return 1;
}

int BBoxAppExitPlayMode(void)
{
    // Playback returns to the menu, not to the live view; reaching BBOX_UI_LIVE takes a further
    // BBoxAppExitUIMode.
    g_ui_mode.store(BBOX_UI_MENU);
    print_mode(__func__, 261);
    return 1;
}

int BBoxAppIsPlaying(void)
{
    // Asks the file list and not g_ui_mode, so the answer can differ from BBoxAppGetMode() ==
    // BBOX_UI_PLAY.
    return FileList_IsPlaying();
}

int BBoxAppSetClosing(int x)
{
    g_closing.store(1);
    return x;
}

int BBoxAppIsClosing(void)
{
    return g_closing.load();
}

int BBoxAppSetUIReady(int x)
{
    g_ui_ready.store(x);
    return x;
}

int BBoxAppIsUIReady(void)
{
    return g_ui_ready.load();
}

int BboxAppResouceFree(void)
{
    int line = 369;
    // Prints a number before each release call to show which one is about to start: 369 stands
    // before sml_encoder_stop, 377 before camera_manager_stop, 385 before BBoxAppDropCaches.
    // Adding or moving a step shifts the numbers after it.
    auto step = [&line] {
        printf("[ERROR] %s::%d >>>  \n", "BboxAppResouceFree", line);
        line += 2;
    };
    step();
    sml_encoder_stop();
    step();
    sml_decoder_stop();
    step();
    sml_display_stop();
    step();
    close_dit_snap();
    step();
    camera_manager_stop();
    step();
    deinit_event_manager();
    step();
    deinit_recoding();
    step();
    deinit_notify();
    step();
    // Runs after deinit_recoding, so its sync also covers what was written while recording shut
    // down.
    BBoxAppDropCaches();
    io_close();
    return 0;
}

int BBoxAppNowLoadingException(int)
{
    int mode = g_ui_mode.load();
    // Time spent in the menu or in playback does not count towards the limit.
    if (mode == BBOX_UI_MENU || mode == BBOX_UI_PLAY)
        return 0;
    int count = ++g_input_check_count;
    float fps = g_capture_fps.load();
    // The 61st counted call is the first to post the power event, and each later one posts again
    // while the rate stays below 1. This function never reads the rate itself; it relies on
    // BBoxAppCheckCaptureFps to store it.
    if (fps < 1.0f && count > 60) {
        dbgMsg(2, "[%s:%d(%s):: Invalid! camera input error so reset, VI_fps:%f count:%d]\n",
               "statusctrl/app_blackbox", __LINE__, "BBoxAppNowLoadingException",
               static_cast<double>(fps), count);
        EventPostPower(1);
    }
    return 1;
}

int BBoxAppCheckCaptureFps(int, int)
{
    if (g_capture_fps.load() < 1.0f) {
        // The call that learns the rate still returns 0. If 30.0 is stored here, the next call
        // returns 1 and the channel is not asked again.
        g_capture_fps.store(SML_VI_Get_CaptureChannel_FPS(0));
        return 0;
    }
    return 1;
}

int BBoxAppIsSystemReady(void)
{
    if (g_capture_fps.load() < 1.0f)
        return 1;
    return RecordIsEventActive();
}

int BBoxAppDropCaches(void)
{
    // The kernel drops only clean pages, so dirty ones are written out first.
    sync();
    const char *proc = "/proc/sys/vm/drop_caches";
    int fd = open(kx_path(proc).c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        printf("proc(%s) can not open\n", proc);
        return fd;
    }
    int rc = 0;
    // Writing 3 asks the kernel to free the page cache as well as dentries and inodes.
    if (write(fd, "3", 1) != 1) {
        printf("proc(%s) write failed\n", proc);
        rc = -1;
    }
    close(fd);
    return rc;
}

int BBoxAppFileCallbackStub(int)
{
    return 1;
}

char *make_time_string(char *buf, size_t len)
{
    // Eight date digits, the underscore, six time digits and the final nul make 16 bytes. A
    // shorter buffer is left untouched.
    if (len < 16)
        return nullptr;
    memset(buf, 0, len);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 7 at 09:05:02 give "20240307_090502".
    snprintf(buf, len, "%4d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

uint16_t crc16_xmodem(const uint8_t *data, size_t len)
{
    // Built once, on the first call; C++ makes other threads wait until a static local is
    // initialised.
    static const auto table = [] {
        struct {
            uint16_t v[256];
        } t{};
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts
            // that bit out and leaves 0x1021.
            for (int b = 0; b < 8; b++)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t.v[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    // The top CRC byte, combined with the next data byte, picks the entry. The CRC starts at 0, so
    // empty input gives 0.
    for (size_t i = 0; i < len; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ table.v[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

/* ---- allocation with trace hooks (nothing traces them yet) ------------------------ */

void *BBoxAppMemTraceAlloc(void *p)
{
    return p;
}

void *BBoxAppMemTraceFree(void *p)
{
    return p;
}

void *BBoxAppMemTraceRealloc(void *p)
{
    return p;
}

void *BBoxAppMalloc0(size_t size)
{
    // g_malloc0 ends the program when memory runs out, so null comes back only for size 0.
    return BBoxAppMemTraceAlloc(g_malloc0(size));
}

void BBoxAppFree(void *p)
{
    // The hook gets the pointer before g_free, while the block is still valid.
    g_free(BBoxAppMemTraceFree(p));
}

void *BBoxAppRealloc(void *p, size_t size)
{
    return BBoxAppMemTraceRealloc(g_realloc(p, size));
}
