/*
 * fwup_screen.cpp - the updater's toolkit progress screen.
 *
 * Callers: gui_manager_start (on whichever thread calls it; nothing in the
 * updater does). The toolkit's own tick thread wakes the loop every 50 ms
 * and posts the clock message once a second.
 *
 * DESIGN: the screen's one timer lives on the progress object; each tick
 * draws the steps counted so far and counts one more, wrapping at 20.
 */
#include "fwup_screen.h"

#include "kx_board.h"
#include "xobj.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr const char *kSrc = "gui/gui.manager";
// Holds the number of segments the next tick will draw, so between ticks it is usually one ahead
// of what was last drawn. It is atomic so that it can be read without the toolkit's step lock.
std::atomic<int> g_progress_step{0};

} // namespace

// Maps the frame buffer shared and returns its address, or nullptr on failure. The width and
// height are written only on success, so a caller must check the pointer before using them. The
// mapping is left to the caller.
void *gui_open_fb(const char *path, int *width, int *height)
{
    int fd = open(kx_path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("%s::%d ERROR : open(%s)!\n", kSrc, __LINE__, path);
        return nullptr;
    }
    printf("%s::%d ###### KX_GFB_FOUND!!!\n", kSrc, __LINE__);
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    // Anything but 32 bits per pixel is refused, and so is a zero dimension, which would make the
    // mapping length zero.
    if (kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || kx_ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 ||
        var.bits_per_pixel != 32 || var.xres == 0 || var.yres == 0) {
        printf("%s::%d ERROR : screen information of %s: %s\n", kSrc, __LINE__, path,
               strerror(errno));
        close(fd);
        return nullptr;
    }
    // Bytes of one visible screen: 240 x 320 at 32 bits gives 240 * 32 / 8 * 320 = 307200.
    size_t size = static_cast<size_t>(var.xres) * var.bits_per_pixel / 8 * var.yres;
    void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed, so nothing has to keep it.
    close(fd);
    if (mem == MAP_FAILED) {
        printf("%s::%d ERROR : mmap fail! size:%d, dev:%s\n", kSrc, __LINE__,
               static_cast<int>(size), path);
        return nullptr;
    }
    *width = static_cast<int>(var.xres);
    *height = static_cast<int>(var.yres);
    printf("=====================================\n");
    printf("Printing Frame Buffer Information\n");
    printf("=====================================\n");
    printf("screen width   = %d\n", var.xres);
    printf("screen height  = %d\n", var.yres);
    printf("bits per pixel = %d\n", var.bits_per_pixel);
    printf("line length    = %d\n", fix.line_length);
    printf("frame buffer memory = %d\n", fix.smem_len);
    printf("frame buffer memory (%lx)\n", reinterpret_cast<unsigned long>(mem));
    printf("###### KX_GFB SUCESS (xres:%d, yres:%d, bpp:%dbit, mem:%lx)!!!\n", var.xres, var.yres,
           var.bits_per_pixel, reinterpret_cast<unsigned long>(mem));
    return mem;
}

// Timer callback of the progress object.
int fwup_progress_tick(int hObj, void *)
{
    int steps = g_progress_step.load();
    // Segments are redrawn from the first one on each tick; segment 3 covers 15 to 19.
    for (int i = 0; i < steps; i++)
        UIobj_DrawProgressBar(hObj, 0, 0xFFFFFF00u, 5 * i, 5 * i + 4, 0);
    // With 20 steps, the tick that finds 19 fills the bar with 0 and starts over, so the stored
    // count stays within 0 to 19.
    if (steps + 1 == FWUP_PROGRESS_STEPS) {
        UIobj_Fill(hObj, 0);
        steps = 0;
    } else {
        steps++;
    }
    g_progress_step.store(steps);
    UIobj_Invalidate(hObj);
    return 0;
}

int fwup_progress_steps(void)
{
    return g_progress_step.load();
}

// Drops all existing objects first, so a second call replaces the screen. Returns the handle of
// the progress object.
int fwup_screen_build(int w, int h)
{
    UIobj_DestroyAll();
    int root = UIobj_Create(0, 0, 0, 0, w, h);
    UIobj_Fill(root, 0);
    int logo = UIobj_CreateButton(root, -1, -1, FWUP_SCREEN_IMAGES, "lang_main/end_logo", 0,
                                  nullptr, nullptr);
    UIobj_DrawText(logo, 0, 10, FWUP_SCREEN_FONT, 0xFF000000u, 1, "%s",
                   "펌웨어 업그레이드를 진행중입니다");
    UIobj_DrawText(logo, 0, 215, FWUP_SCREEN_FONT, 0xFF000000u, 1, "%s", "전원을 끄지 마십시오");
    int bar = UIobj_Create(0, logo, 50, 250, 240, 20);
    // Reset before the timer is set, so the first tick starts from an empty bar.
    g_progress_step.store(0);
    SetTimer(bar, 0x1000064, fwup_progress_tick);
    XObj_RedrawAll();
    return bar;
}

// Returns 0 once the screen is built, or -1 if the frame buffer or the toolkit fails to start.
int fwup_screen_start(void)
{
    int w = 0, h = 0;
    void *fb = gui_open_fb(FWUP_SCREEN_FB, &w, &h);
    if (fb == nullptr) {
        printf("%s::%d ERROR : gui_open_fb()!\n", kSrc, __LINE__);
        return -1;
    }
    XObj_SetPort(UIApp_PortOps());
    XOBJ_START_CFG cfg = {};
    cfg.width = w;
    cfg.height = h;
    cfg.fb = fb;
    if (XObj_Start(&cfg) != 0) {
        printf("%s::%d ERROR : XObj_Start()!\n", kSrc, __LINE__);
        return -1;
    }
    // The objects are created under the step lock because the toolkit has already been started.
    XObj_StepLock();
    fwup_screen_build(w, h);
    XObj_StepUnlock();
    return 0;
}

// Blocks the calling thread until XObj_Run returns non-zero, then returns 0; -1 means the loop was
// never entered.
int gui_manager_start(void)
{
    if (fwup_screen_start() != 0)
        return -1;
    /* the toolkit's loop: it sleeps between the tick thread's wake-ups and
     * runs the progress timer */
    while (XObj_Run() == 0) {
    }
    return 0;
}

int fwup_touch_origin(int *x, int *y)
{
    *x = 0;
    *y = 0;
    // The point 0,0 is passed in and adjusted through the same pointers; the caller's earlier
    // values are ignored.
    return Touch_ApplyCalibration(x, y);
}
