/*
 * gui.manager.cpp - the GUI's start inside torvan: the GUI thread maps the
 * GUI frame buffer (/dev/kx_gfb0, the layer the compositor shows over the
 * camera picture), hands the toolkit its port, picks the image package and
 * the fonts, checks the touch calibration, shows the loading screen and
 * runs the toolkit loop for the rest of the program's life. Also the
 * language-pack update that start-up runs before the GUI, the resource
 * names every screen uses, the start screen's handler that opens the first
 * real screen, and the firmware-update screen.
 *
 * Threads: gui_start runs on the main thread and waits for the GUI-ready
 * flag; ThreadProcUIMain is the GUI thread; gui_language_pack_update runs
 * on the main thread before the GUI exists.
 *
 * DESIGN: recording never waits for ever on the GUI. gui_start waits for
 * the ready flag at most gui_start_wait_ms() (6 s, two of its 3 s checks):
 * with no frame buffer yet, or a panel waiting for its calibration taps,
 * start-up goes on. The GUI thread keeps trying to open the frame buffer
 * once a second and comes up when it appears; a live-screen request that it
 * missed meanwhile is posted once its start screen is up. A GUI that came up
 * in time keeps its loading screen until the recorder asks for the live
 * screen, as the start-up order has it.
 */
#include "ui.api.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "gui.internal.h"
#include "gui.screens.h"
#include "io.touch.h"
#include "kx_board.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.data.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fb.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

const char *const nbffilelist[5] = {"noname_image.nbf", "wyd_image.nbf", "lmx_image.nbf",
                                    "fum_image.nbf", "lumora2_image.nbf"};

namespace {

constexpr const char *kSource = "gui/gui.manager";
constexpr const char *kMainSource = "../../../src/libkxgui/UIApp_main";
constexpr const char *kFrameBuffer = "/dev/kx_gfb0";
constexpr int kReadyPollMs = 3000;
constexpr int kFbRetryMs = 1000;

std::atomic<int> g_start_wait_ms{6000};
std::atomic<bool> g_thread_started{false};
std::atomic<bool> g_start_gave_up{false}; /* start-up stopped waiting for the GUI */
std::atomic<void *> g_fb_addr{nullptr};
std::atomic<int> g_fb_mapped{0};
std::atomic<int> g_ui_start_flag{0};

char g_image_name[256];
char g_font16[256];
char g_font18[256];
char g_font24[256];
char g_font28[256];

int set_name(char *buf, const char *name)
{
    memset(buf, 0, 256);
    if (name != nullptr)
        snprintf(buf, 256, "%s", name);
    return 0;
}

long thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}

/* Opens and maps the frame buffer; `quiet` leaves out the error lines of
 * the retries that follow a first failure. */
void *open_fb(const char *path, int *width, int *height, bool quiet)
{
    if (path == nullptr || width == nullptr || height == nullptr)
        return nullptr;
    std::string host = kx_path(path);
    int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet)
            printf("%s::%d ERROR : open(%s)!\n", kSource, __LINE__, path);
        return nullptr;
    }
    struct fb_var_screeninfo var = {};
    if (kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || var.xres == 0 || var.yres == 0 ||
        var.bits_per_pixel != 32) {
        if (!quiet)
            printf("%s::%d ERROR : screen info(%s): %s\n", kSource, __LINE__, path,
                   strerror(errno));
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(var.yres) * ((var.xres * var.bits_per_pixel) / 8);
    void *addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        if (!quiet)
            printf("%s::%d ERROR : mmap fail! size:%d, dev:%s\n", kSource, __LINE__,
                   static_cast<int>(size), path);
        close(fd);
        return nullptr;
    }
    /* The descriptor and the mapping stay for the life of the process. */
    *width = static_cast<int>(var.xres);
    *height = static_cast<int>(var.yres);
    return addr;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Resource names                                                            */
/* ------------------------------------------------------------------------ */

char *get_nbf_image_name(void)
{
    return g_image_name;
}
char *get_nbf_font16_name(void)
{
    return g_font16;
}
char *get_nbf_font18_name(void)
{
    return g_font18;
}
char *get_nbf_font24_name(void)
{
    return g_font24;
}
char *get_nbf_font28_name(void)
{
    return g_font28;
}
int set_nbf_image_name(const char *name)
{
    return set_name(g_image_name, name);
}
int set_nbf_font16_name(const char *name)
{
    return set_name(g_font16, name);
}
int set_nbf_font18_name(const char *name)
{
    return set_name(g_font18, name);
}
int set_nbf_font24_name(const char *name)
{
    return set_name(g_font24, name);
}
int set_nbf_font28_name(const char *name)
{
    return set_name(g_font28, name);
}

int set_ui_start_flag(int flag)
{
    g_ui_start_flag.store(flag);
    return 0;
}

int get_ui_start_flag(void)
{
    return g_ui_start_flag.load();
}

int gui_is_starting(void)
{
    return g_thread_started.load() && !g_ui_start_flag.load() ? 1 : 0;
}

int UIApp_RefreshAll(void)
{
    return UIApp_IsReadyToReceiveMsg() ? XObj_RedrawAll() : 0;
}

int UIApp_RefreshObj(int hObj)
{
    return UIApp_IsReadyToReceiveMsg() ? UIobj_Invalidate(hObj) : 0;
}

/* ------------------------------------------------------------------------ */
/* Start-up                                                                  */
/* ------------------------------------------------------------------------ */

int gui_start_wait_ms(void)
{
    return g_start_wait_ms.load();
}

void gui_set_start_wait_ms(int ms)
{
    g_start_wait_ms.store(ms > 0 ? ms : 0);
}

int gui_start(void)
{
    if (!g_thread_started.exchange(true)) {
        pthread_t t;
        if (pthread_create(&t, nullptr, ThreadProcUIMain, nullptr) != 0) {
            g_thread_started = false;
            dbgMsg(2, "[%s:%d(%s):: Fail! GUI thread not started]\n", kSource, __LINE__, __func__);
            return -1;
        }
        pthread_detach(t);
    }
    int waited = 0, bound = gui_start_wait_ms();
    while (!BBoxAppIsUIReady()) {
        if (waited >= bound) {
            dbgMsg(3, "[%s:%d(%s):: Warning! GUI not ready after %d ms: start-up goes on]\n",
                   kSource, __LINE__, __func__, waited);
            g_start_gave_up.store(true);
            return -1;
        }
        int step = bound - waited < kReadyPollMs ? bound - waited : kReadyPollMs;
        util_msleep(static_cast<unsigned>(step));
        waited += step;
    }
    util_msleep(1000);
    return 0;
}

void *gui_open_fb(const char *path, int *width, int *height)
{
    return open_fb(path, width, height, false);
}

void *gui_get_fb_addr(void)
{
    return g_fb_addr.load();
}

int gui_fb_is_mapped(void)
{
    return g_fb_mapped.load();
}

void *ThreadProcUIMain(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", kSource, __LINE__,
           "ThreadProcUIMain", thread_id());
    int w = 0, h = 0;
    void *fb = gui_open_fb(kFrameBuffer, &w, &h);
    if (fb == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! gui_open_fb]\n", kSource, __LINE__, "ThreadProcUIMain");
        while ((fb = open_fb(kFrameBuffer, &w, &h, true)) == nullptr)
            util_msleep(kFbRetryMs);
        dbgMsg(5, "[%s:%d(%s):: Notice! %s is there now: the GUI comes up]\n", kSource, __LINE__,
               "ThreadProcUIMain", kFrameBuffer);
    }
    g_fb_addr.store(fb);
    g_fb_mapped.store(1);
    UIApp_ThreadMain(w, h, fb);
    dbgMsg(6, "[%s:%d(%s):: ThreadProcUIMain! Done!]\n", kSource, __LINE__, "ThreadProcUIMain");
    return nullptr;
}

int UIApp_ThreadMain(int width, int height, void *fb)
{
    XObj_SetPort(UIApp_PortOps());
    XOBJ_START_CFG cfg = {};
    cfg.width = width;
    cfg.height = height;
    cfg.ptr_depth = 0;
    cfg.msg_depth = 0;
    cfg.fb = fb;
    if (XObj_Start(&cfg) != 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! XObj_Start]\n", kSource, __LINE__, __func__);
        return -1;
    }
    UIApp_main();
    return 0;
}

int UIApp_main(void)
{
    /* The start screen is built before the loop; the UI-state thread may
     * already want the objects, so it is built between two steps. */
    XObj_StepLock();
    CheckAndSetNBF();
    struct stat st;
    if (stat(kx_path(TOUCH_CALIBRATION_FILE).c_str(), &st) != 0) {
        BBoxAppSetUIReady(0);
        if (touch_panel_present()) {
            Draw_Setting_Touch_Prepare();
        } else {
            /* a board without a panel has nobody to tap the targets */
            dbgMsg(4, "[%s:%d(%s):: Warning! no touch panel: no calibration]\n", kMainSource,
                   __LINE__, "UIApp_main");
            Draw_NowLoading();
            BBoxAppSetUIReady(1);
        }
    } else {
        Touch_LoadCalibration();
        Draw_NowLoading();
        BBoxAppSetUIReady(1);
    }
    set_ui_start_flag(1);
    dbgMsg(6, "[%s:%d(%s):: UIApp_main! Done!]\n", kMainSource, __LINE__, "UIApp_main");
    XObj_StepUnlock();
    /* A GUI that comes up after start-up stopped waiting for it may have
     * missed the application's live-screen request. */
    if (g_start_gave_up.load())
        gui_live_screen_pending();

    while (XObj_Run() == 0) {
    }
    UIobj_DestroyAll();
    return 0;
}

int CheckAndSetNBF(void)
{
    for (const char *name : nbffilelist) {
        if (access(name, F_OK) == 0) {
            set_nbf_image_name(name);
            break;
        }
        printf("[%s %s]%s not found\n", kMainSource, "CheckAndSetNBF", name);
    }
    set_nbf_font16_name("fnt16.nbf");
    set_nbf_font24_name("fnt24.nbf");
    set_nbf_font28_name("fnt28.nbf");
    set_nbf_font18_name("fnt18.nbf");
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Start screen                                                              */
/* ------------------------------------------------------------------------ */

int Draw_NowLoading(void)
{
    memset(g_hub_info, 0, sizeof(g_hub_info));
    printf("===================================================\n");
    printf("==== now loading logo start            ============\n");
    printf("===================================================\n");
    UIobj_DestroyAll();
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, 0);
    UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), "lang_main/now_loading", 0, nullptr,
                       nullptr);
    UIApp_RefreshAll();
    Menu_LoadWorkingCopy(); /* tmpUsetup */
    memcpy(&mirrorUsetup, &stUsetup, sizeof(CFG_SETUP));
    ThreadUiTimer_Start();
    printf("===================================================\n");
    printf("==== now loading logo end              ============\n");
    printf("===================================================\n");
    UIobj_SetMsgHandler(root, OnSelectMenu_SysMsg);
    return 0;
}

int OnSelectMenu_SysMsg(int, const XOBJ_MSG *msg)
{
    switch (msg->id) {
    case MSG_SYS_SECECTVIEW_LIVE:
        if (UIAPI_GET_InstallMode()) {
            UIAPI_SND_EffectInstallMode();
            Draw_Settings_Up_Start(0, nullptr);
        } else if (UIAPI_GET_NeedFormat()) {
            rect_btn_format_dn(0, nullptr);
        } else {
            Draw_Main();
        }
        break;
    case MSG_SYS_FIRMWARE_UPDATE:
        Draw_FirmwareUpdate();
        break;
    default:
        break;
    }
    return 0;
}

int Draw_FirmwareUpdate(void)
{
    UIobj_DestroyAll();
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, 0);
    UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), "firmup/firmupgrade", 0, nullptr,
                       nullptr);
    UIobj_DrawText(root, 0, 180, get_nbf_font16_name(), 0xFFFFFFFF, XOBJ_ALIGN_HCENTER, "%s",
                   "펌웨어 업그레이드를 진행중입니다");
    UIobj_DrawText(root, 0, 210, get_nbf_font16_name(), 0xFFFFFFFF, XOBJ_ALIGN_HCENTER, "%s",
                   "전원을 끄지 마십시오");
    int progress = UIobj_Create(0, root, 50, 250, 240, 20);
    SetTimer(progress, 0x1000064, Firmup_Progress_Tick);
    UIApp_RefreshAll();
    return 0;
}

int Firmup_Progress_Tick(int hObj, void *)
{
    static int count = 0;
    for (int i = 0; i < count; i++)
        UIobj_DrawProgressBar(hObj, 0xFFFFFF00, 0xFFFFFF00, 5 * i, 5 * i + 4, 0);
    count++;
    if (count >= 20) {
        count = 0;
        UIobj_Clear(hObj);
    }
    UIApp_RefreshObj(hObj);
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Language pack                                                             */
/* ------------------------------------------------------------------------ */

namespace {

constexpr const char *kPackDir = "/mnt/mmc/langpack";
constexpr const char *kPackPcm = "/mnt/mmc/langpack/pcm";
constexpr const char *kPackImage = "/mnt/mmc/langpack/wyd_image.nbf";
constexpr const char *kNandDir = "/mnt/nand1/torvan";
constexpr const char *kNandPcm = "/mnt/nand1/torvan/pcm";
constexpr const char *kNandImage = "/mnt/nand1/torvan/wyd_image.nbf";

bool is_dir(const char *board_path)
{
    struct stat st;
    return stat(kx_path(board_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const char *board_path, off_t *size = nullptr)
{
    struct stat st;
    if (stat(kx_path(board_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size != nullptr)
        *size = st.st_size;
    return true;
}

bool exists(const char *board_path)
{
    struct stat st;
    return lstat(kx_link_path(board_path).c_str(), &st) == 0;
}

int run(const std::string &command)
{
    return SendSystemCommand(command.c_str());
}

const char *verdict(bool ok)
{
    return ok ? "SUCCESS" : "FAIL";
}

/* Whether the copy at fresh holds every folder and every whole file of
 * from: a copy cut short by a full flash leaves a file shorter than its
 * source, or none at all. Links and other special files are not voices. */
bool copied_whole(const char *from, const std::string &fresh)
{
    const fs::path src = kx_path(from), dst = kx_path(fresh.c_str());
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dst, ec)))
        return false;
    for (auto it = fs::recursive_directory_iterator(src, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e;
        const fs::file_status st = it->symlink_status(e);
        const fs::path copy = dst / fs::relative(it->path(), src, e);
        if (e)
            return false;
        if (fs::is_directory(st)) {
            if (!fs::is_directory(fs::symlink_status(copy, e)))
                return false;
        } else if (fs::is_regular_file(st)) {
            std::error_code e1, e2;
            if (!fs::is_regular_file(fs::symlink_status(copy, e1)) ||
                fs::file_size(copy, e1) != it->file_size(e2) || e1 || e2)
                return false;
        }
    }
    return !ec;
}

/* Puts a copied folder or file in place of the old one: the new copy is
 * made beside it first, and the old one goes only once the copy is there
 * whole. A copy that fails leaves the old one as it was. */
bool replace_with(const char *from, const char *to, bool folder, const char *fn)
{
    const char *what = folder ? "pcm" : "ui";
    std::string fresh = std::string(to) + ".new";
    run("rm -rf " + fresh);
    bool ran = run(std::string(folder ? "cp -rv " : "cp -v ") + from + " " + fresh) == 0;
    off_t want = 0, got = -1;
    bool copied = ran && (folder ? copied_whole(from, fresh)
                                 : (is_file(from, &want) && is_file(fresh.c_str(), &got) &&
                                    got == want));
    if (!copied) {
        printf("%s copy new %s language pack %s...\r\n", verdict(false), what, fn);
        run("rm -rf " + fresh);
        return false;
    }
    if (exists(to)) {
        run(std::string(folder ? "rm -r " : "rm -f ") + to);
        bool removed = !exists(to);
        printf("%s remove previous %s language pack %s...\r\n", verdict(removed), what, fn);
        if (!removed) {
            /* moved onto what is left, the copy would land inside it */
            printf("%s copy new %s language pack %s...\r\n", verdict(false), what, fn);
            run("rm -rf " + fresh);
            return false;
        }
    }
    bool placed = run("mv " + fresh + " " + to) == 0 && (folder ? is_dir(to) : is_file(to));
    printf("%s copy new %s language pack %s...\r\n", verdict(placed), what, fn);
    return placed;
}

} // namespace

int gui_language_pack_update(int)
{
    const char *fn = "gui_language_pack_update";
    printf("%s ++++++++++++++++++++++++++++++\r\n", fn);
    int last = 0;
    if (!is_dir(kPackDir)) {
        last = printf("%s update directory is not exist in sd card... skip language pack update\r\n",
                      fn);
    } else {
        bool pcm = is_dir(kPackPcm), image = is_file(kPackImage);
        if (pcm)
            printf("%s Find pcm directory, will update....\r\n", fn);
        if (image)
            printf("%s Find ui file, will update....\r\n", fn);
        printf("%s Language pack update start...\r\n", fn);
        bool all = true;
        if ((pcm || image) && !is_dir(kNandDir))
            run(std::string("mkdir ") + kNandDir);
        if (pcm) {
            bool ok = replace_with(kPackPcm, kNandPcm, true, fn);
            if (ok)
                read_audio_notify_data(UIAPI_GET_LanguageCode());
            all = all && ok;
        }
        if (image)
            all = replace_with(kPackImage, kNandImage, false, fn) && all;
        printf("%s remove source files start\r\n", fn);
        if (all) {
            run(std::string("rm -rf ") + kPackDir);
            printf("%s remove source files end(%s)\r\n", verdict(!exists(kPackDir)), fn);
        } else {
            /* A pack that did not go in stays on the card for the next start. */
            printf("%s remove source files end(%s): the pack stays on the card\r\n", verdict(false),
                   fn);
        }
        run("sync");
        last = printf("Language Pack update(User)\n");
    }
    printf("%s ------------------------------\r\n", fn);
    return last;
}
