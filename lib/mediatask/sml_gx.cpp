/*
 * sml_gx.cpp - the display element: puts camera pictures on the LCD and
 * HDMI by driving the layer compositor (libKXL_GXVO). At its start it
 * configures the outputs, starts the compositor, sets up the GUI's layer
 * and binds the capture buffer rings to video layers; for every frame it
 * only tells the compositor which buffer of a bound ring a layer shows.
 *
 * Callers: SML_Create_Task (t_GX_task), producers' dispatch (direct
 * display), the program (SML_GX_Display_OSD_On), the decoder and USB-camera
 * elements (binding and buffer selection), the layout operations.
 * Threads: t_GX_task, one per index.
 *
 * DESIGN: one display state per process (type, layout, picture-in-picture
 * rectangle, logical sizes) under a small lock, and one bind flag per
 * index: an index binds its source's ring on its first frame and again
 * after the flags are cleared. Which layers an index refreshes follows
 * from the display type and layout. The start-up runs once per process,
 * with the handle of whoever comes first; it reports when the compositor
 * cannot run, so nothing is shown on a compositor that is not there.
 */
#include "sml_gx.h"
#include "sml_common.h"
#include "sml_dispatch.h"
#include "sml_log.h"
#include "sml_task.h"
#include "sml_vi.h"

#include "KXL_GXVO.h"
#include "KXL_VI.h"

#include <sched.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

/* The file source's ring, when that element is built. */
extern "C" int32_t __SML_FS_Get_Channel_WidthSize(int32_t index) __attribute__((weak));
// Weak references: when the file element is not linked, their addresses are null and the program
// still links. file_source() tests one of the five for null before it calls them.
extern "C" int32_t __SML_FS_Get_Channel_HeightSize(int32_t index) __attribute__((weak));
extern "C" int32_t __SML_FS_Get_BufferIndexOfChannel(int32_t index) __attribute__((weak));
extern "C" KX_VID_BUFFER *__SML_FS_Get_Channel_BufferPoint(int32_t index) __attribute__((weak));
extern "C" int32_t __SML_FS_Get_Channel_BufferCount(int32_t index) __attribute__((weak));

namespace {

// The largest logical LCD size taken from a caller; 1920x1080 itself still passes.
constexpr int32_t kMaxLcdW = 1920, kMaxLcdH = 1080;
// How long a second caller of __SML_GX_DisplayInit waits for the thread that is already doing the
// start-up.
constexpr auto kStartBound = std::chrono::seconds(30);

// Guards s_Live_dp_info only; the other state here is atomic, each variable on its own, so no lock
// ties two of them together.
std::mutex g_state_m;
SML_DISPLAY_INFO s_Live_dp_info{};
// Per index: 0 makes __SML_GX_DisplayOn bind the source's ring at the next frame that has one, any
// other value skips the binding.
std::array<std::atomic<uint32_t>, SML_MAX_INDEX> s_bind_once_run{};
// Set by whichever of SML_GX_Display_OSD_On and __SML_GX_DisplayInit comes first. The other then
// leaves the compositor start and the OSD0 layer alone.
std::atomic<int32_t> s_OSD_layer_init{0};
// Start-up progress: 0 not begun, 1 one thread is in it, 2 finished. It reaches 2 even when the
// compositor failed; s_compositor_ok tells the two outcomes apart.
std::atomic<uint32_t> s_Status{0};
std::atomic<bool> s_compositor_ok{false}; /* the compositor started (by OSD_On or the start-up) */

// The bound for s_bind_once_run and for every per-index query made of the capture library or the
// file source here.
bool index_ok(uint32_t index) { return index < SML_MAX_INDEX; }

/* a: 0 for the first channel (index 0 or 2), 1 for the second (1 or 3). */
uint32_t channel_of(uint32_t index) { return index & ~2u; }

// Together these turn a panel's physical size into a landscape one: 800x1280 becomes 1280 wide and
// 800 high.
int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

/* Starts the compositor and remembers whether it runs. */
void start_compositor()
{
    // An "already initialized" answer is no error and leaves s_compositor_ok as it was, so a
    // success recorded earlier stays valid.
    const KX_GX_RET rc = KXL_GX_Init();
    if (rc == KX_GX_RET_OK)
        s_compositor_ok.store(true);
    else if (rc != KX_GX_RET_ERR_ALREADY_INITIALIZED)
        SML_LOG("the compositor does not run (%d): nothing is shown\n", rc);
}

/* A source's size, current buffer and ring. */
struct Source {
    // The defaults mean "nothing to show": __SML_GX_DisplayOn turns away a source with a null ring
    // or a count of 0.
    int32_t w = 0, h = 0, current = 0, count = 0;
    KX_VID_BUFFER *ring = nullptr;
};

Source capture_source(uint32_t index)
{
    Source s;
    if (!index_ok(index))
        return s; /* never past the capture table */
    s.w = KXL_VI_Get_Channel_WidthSize(index);
    s.h = KXL_VI_Get_Channel_HeightSize(index);
    s.current = KXL_VI_Get_BufferIndexOfChannel(index);
    s.ring = KXL_VI_Get_Channel_BufferPoint(index);
    // Only the low 16 bits are taken as the count: 0x1000C would give 12.
    s.count = KXL_VI_Get_Channel_BufferCount(index) & 0xFFFF;
    return s;
}

Source file_source(uint32_t index)
{
    Source s;
    // Without the file element, or with an index out of range, the empty Source goes back and the
    // frame is not shown.
    if (__SML_FS_Get_Channel_BufferPoint == nullptr || !index_ok(index))
        return s;
    s.w = __SML_FS_Get_Channel_WidthSize(static_cast<int32_t>(index));
    s.h = __SML_FS_Get_Channel_HeightSize(static_cast<int32_t>(index));
    s.current = __SML_FS_Get_BufferIndexOfChannel(static_cast<int32_t>(index));
    s.ring = __SML_FS_Get_Channel_BufferPoint(static_cast<int32_t>(index));
    s.count = __SML_FS_Get_Channel_BufferCount(static_cast<int32_t>(index));
    return s;
}

// Mind the argument order: count and format come before the size here, while the library call
// takes the size first. All are plain integers, so the compiler would not notice a swap.
void bind_layer(int32_t layer, KX_VID_BUFFER *set, uint32_t count, uint32_t format, uint32_t w, uint32_t h)
{
    KXL_GX_Layer_Bind_VideoBuffer(layer, static_cast<int32_t>(w), static_cast<int32_t>(h), set,
                                  static_cast<int32_t>(count), static_cast<KX_GX_PIXFMT>(format));
}

// ---------------------------------------------------------------------------
// Direct display (in the producer's thread)

int direct_setup(SmlDirectCtx *ctx)
{
    /* A display that cannot start shows nothing; the producer goes on. */
    __SML_GX_DisplayInit(ctx->index, const_cast<SML_HANDLE *>(ctx->handle));
    // The result of the start-up can be dropped because __SML_GX_DisplayOn checks s_compositor_ok
    // again for each frame.
    return 0;
}

// Called with each frame in the producer's thread. It only works out which kind of source the
// frame belongs to; __SML_GX_DisplayOn then looks up the ring and its current buffer itself.
void direct_run(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    int32_t type = SML_STREAM_GX_TYPE_VIDEOSRC;
    switch (ctx->producer) {
    case FUNC_TYPE_SCALER:
        type = SML_STREAM_GX_TYPE_SCALEDATA;
        break;
    case FUNC_TYPE_TEXTOVERLAY:
        // A text overlay counts as scaled data only if this bit is set in the handle's sink word
        // for the index. Otherwise it falls through and is classed by the index's input, like the
        // other producers. The mask keeps the subscript within 0 to 3.
        if ((ctx->handle->sink[ctx->index & 3] & 4u) != 0) {
            type = SML_STREAM_GX_TYPE_SCALEDATA;
            break;
        }
        [[fallthrough]];
    default:
        // Asked again for each frame, so the choice follows the index's present input: anything
        // but the camera is shown from the file source's ring.
        type = __SML_VI_Get_InputStreamType(ctx->index) == static_cast<int32_t>(SML_SINK_VIDEOSRC)
                   ? SML_STREAM_GX_TYPE_VIDEOSRC
                   : SML_STREAM_GX_TYPE_TESTSRC;
        break;
    }
    __SML_GX_DisplayOn(ctx->index, width, height, buffer, type);
}

const SmlDirectOps kDisplayDirect{direct_setup, direct_run, nullptr, true};

// The initializer runs as part of static initialization, so the dispatcher knows the display's
// direct operations without any call from the program. kDisplayDirect must stay defined above it.
[[maybe_unused]] const bool g_registered = [] {
    __SML_Dispatch_Set_Direct(SmlConsumer::Display, &kDisplayDirect);
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------
// Module state

extern "C" void __SML_GX_Set_DisplayType(int32_t type)
{
    // The next frame already uses the new type, but a ring is not bound again by this alone. Going
    // from LCD0 to LCD0_HDMI, for example, __SML_GX_DisplayOn binds the HDMI layer only once the
    // index's bind flag has been cleared.
    std::lock_guard lock(g_state_m);
    s_Live_dp_info.display_type = type;
}

extern "C" int32_t __SML_GX_Get_DisplayType(void)
{
    std::lock_guard lock(g_state_m);
    return s_Live_dp_info.display_type;
}

// A null pRect changes the layout and keeps the rectangle stored before.
extern "C" void __SML_GX_Set_ChannelType(int32_t type, KX_RECT *pRect)
{
    std::lock_guard lock(g_state_m);
    s_Live_dp_info.channel_type = type;
    if (pRect != nullptr)
        s_Live_dp_info.sRect = *pRect;
}

extern "C" int32_t __SML_GX_Get_ChannelType(void)
{
    std::lock_guard lock(g_state_m);
    return s_Live_dp_info.channel_type;
}

// Returns a copy made under the lock, so the caller may use it while another thread sets a new
// rectangle.
extern "C" KX_RECT __SML_GX_Get_ChannelRect(void)
{
    std::lock_guard lock(g_state_m);
    return s_Live_dp_info.sRect;
}

// Records the size for later queries and does not itself resize an output; the start-up makes the
// KXL_VO_Set_LogicalSize calls. Device 0 is the LCD, 1 is HDMI, and other numbers are ignored.
extern "C" void __SML_GX_Set_Virtual_resolution(int32_t device, int32_t width, int32_t height)
{
    std::lock_guard lock(g_state_m);
    if (device == 0) {
        s_Live_dp_info.lcd_virtual_w = width;
        s_Live_dp_info.lcd_virtual_h = height;
        printf("[%s:%d] LCD : Logical resolution => %dx%d\n", SML_FILE, __LINE__, width, height);
    } else if (device == 1) {
        s_Live_dp_info.hdmi_virtual_w = width;
        s_Live_dp_info.hdmi_virtual_h = height;
        printf("[%s:%d] HDMI : Logical resolution => %dx%d\n", SML_FILE, __LINE__, width, height);
    }
}

// For a device other than 0 or 1, or if either pointer is null, nothing is written, so callers
// should preset their variables.
extern "C" void __SML_GX_Get_Virtual_resolution(int32_t device, int32_t *width, int32_t *height)
{
    if (width == nullptr || height == nullptr)
        return;
    std::lock_guard lock(g_state_m);
    if (device == 0) {
        *width = s_Live_dp_info.lcd_virtual_w;
        *height = s_Live_dp_info.lcd_virtual_h;
    } else if (device == 1) {
        *width = s_Live_dp_info.hdmi_virtual_w;
        *height = s_Live_dp_info.hdmi_virtual_h;
    }
}

// An index out of range reads as not bound.
extern "C" uint32_t __SML_GX_Get_bind_status(uint32_t index)
{
    return index_ok(index) ? s_bind_once_run[index].load() : 0;
}

// Storing 0 asks for a new binding at the next frame. That is needed whenever the source's ring,
// its size or the display type changes.
extern "C" void __SML_GX_Set_bind_status(uint32_t index, uint32_t val)
{
    if (index_ok(index))
        s_bind_once_run[index].store(val);
}

// Puts the module's variables back to their initial values and makes no library call, so outputs
// and layers stay as they are. The values are cleared one after another, so no other thread should
// be starting the display or showing frames meanwhile.
void __SML_GX_Reset()
{
    {
        std::lock_guard lock(g_state_m);
        s_Live_dp_info = SML_DISPLAY_INFO{};
    }
    for (auto &b : s_bind_once_run)
        b.store(0);
    s_OSD_layer_init.store(0);
    s_Status.store(0);
    s_compositor_ok.store(false);
}

// ---------------------------------------------------------------------------
// OSD switch-on and the display start-up

extern "C" SML_GX_RET SML_GX_Display_OSD_On(int32_t virtual_w, int32_t virtual_h)
{
    KXL_VO_Init();
    // Passed in as -1x-1; the panel's physical size is read from it further down, so the
    // configuration call has to come before the size is chosen.
    KX_VO_DEV_INFO info{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &info);
    printf(">>>>> [%s:%d] 0.VIRTUAL RESOLTUION %dx%d <<<<<\n", SML_FILE, __LINE__, virtual_w, virtual_h);
    // Refused means a zero side, or both sides over their limits. Negative sides are not counted
    // here; the test below replaces them as well.
    const bool refused = virtual_w == 0 || virtual_h == 0 || (virtual_w > kMaxLcdW && virtual_h > kMaxLcdH);
    printf(">>>>> [%s:%d] 1.VIRTUAL RESOLTUION %dx%d <<<<<\n", SML_FILE, __LINE__, refused ? -1 : virtual_w,
           refused ? -1 : virtual_h);
    int32_t w = virtual_w, h = virtual_h;
    // Without a usable request the panel's own size is taken, turned to landscape, so a 600x1024
    // panel gives 1024x600.
    if (refused || w < 0 || h < 0) {
        w = larger(info.PhyWidth, info.PhyHeight);
        h = smaller(info.PhyWidth, info.PhyHeight);
    }
    KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, w, h);
    KXL_VO_Start(KX_VO_DEV_LCD0);
    printf("=======> lcd_virtual_w:%d, lcd_virtual_h:%d\n", w, h);
    // Runs once per process unless the module is reset. A later call still sets the LCD's logical
    // size, but does not bind or place the OSD0 layer again.
    if (s_OSD_layer_init.load() == 0) {
        start_compositor();
        KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, w, h, nullptr, 2, KX_GX_PIXFMT_ARGB8888);
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_OSD0, KX_VO_DEV_LCD0, 0, 0, w, h, 5);
        KXL_GX_Layer_Set_Antialias(KX_GX_LAYER_OSD0, 1);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);
        KXL_GX_Set_TriggerUpdate(1);
    }
    // Set even if the compositor failed to start, so a second call does not try again but reports
    // the same SML_GX_RET_NEED_TO_INIT.
    s_OSD_layer_init.store(1);
    return s_compositor_ok.load() ? SML_GX_RET_OK : SML_GX_RET_NEED_TO_INIT;
}

extern "C" SML_GX_RET __SML_GX_DisplayInit(uint16_t index, SML_HANDLE *p_sml_handle)
{
    // The handle is only read, through the const reference below, which is what lets
    // direct_setup() cast away const.
    if (p_sml_handle == nullptr)
        return SML_GX_RET_INVALID_HANDLE;
    const SML_HANDLE &h = *p_sml_handle;
    // A handle that names no display gets the LCD.
    const int32_t type = h.gx_display_type == SML_VO_DEV_NONE ? int32_t{SML_VO_DEV_LCD0} : int32_t{h.gx_display_type};
    printf("[%s:%d] >>>>>>> DISPLAY TYPE : %d <<<<<<<\n", SML_FILE, __LINE__, type);
    printf("[%s:%d] >>>>>>> CHANNEL TYPE : %d <<<<<<<\n", SML_FILE, __LINE__, h.gx_channel_type);
    printf(">>>>> [%s:%d] 0.VIRTUAL RESOLTUION %dx%d <<<<<\n", SML_FILE, __LINE__, h.gx_lcd_virtual_w,
           h.gx_lcd_virtual_h);
    int32_t w = static_cast<int32_t>(h.gx_lcd_virtual_w), hh = static_cast<int32_t>(h.gx_lcd_virtual_h);
    // One bad side discards both: 1280x0 becomes -1x-1, which further down means "use the panel's
    // size".
    if (w <= 0 || w > kMaxLcdW || hh <= 0 || hh > kMaxLcdH)
        w = hh = -1;
    printf(">>>>> [%s:%d] 1.VIRTUAL RESOLTUION %dx%d <<<<<\n", SML_FILE, __LINE__, w, hh);

    // Exactly one caller moves s_Status from 0 to 1 and leaves the loop to do the start-up. If the
    // exchange fails, it puts the value it found into status, so the loser goes on with 1 or 2 and
    // either waits or returns.
    for (;;) {
        uint32_t status = s_Status.load();
        if (status == 0 && s_Status.compare_exchange_strong(status, 1))
            break;
        // The start-up is over: later callers get its outcome, and the settings in their handles
        // are not applied.
        if (status == 2)
            return s_compositor_ok.load() ? SML_GX_RET_OK : SML_GX_RET_NEED_TO_INIT;
        /* Another thread is starting the display: wait, boundedly. */
        const auto end = std::chrono::steady_clock::now() + kStartBound;
        // The wait ends when the start-up finishes, after 30 seconds, or when the program is asked
        // to exit.
        while (s_Status.load() == 1 && std::chrono::steady_clock::now() < end && !__SML_CM_Exit_Requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Still unfinished, so give up. With status 2 the loop goes round once more and returns
        // the outcome above.
        if (s_Status.load() != 2)
            return SML_GX_RET_NEED_TO_INIT;
    }
    // Type and layout are stored before this function starts the compositor, because
    // __SML_GX_DisplayOn reads them for each frame it shows.
    __SML_GX_Set_DisplayType(type);
    // A copy, because the setter takes a non-const pointer and h is const.
    KX_RECT pip = h.gx_display_pip_pos;
    __SML_GX_Set_ChannelType(h.gx_channel_type, &pip);

    KXL_VO_Init();
    KX_VO_DEV_INFO info{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &info);
    if (w == -1 && hh == -1) {
        w = larger(info.PhyWidth, info.PhyHeight);
        hh = smaller(info.PhyWidth, info.PhyHeight);
    }
    // The LCD is sized and started for every display type, HDMI alone included; the OSD0 layer is
    // placed on it.
    KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, w, hh);
    __SML_GX_Set_Virtual_resolution(0, w, hh);
    KXL_VO_Start(KX_VO_DEV_LCD0);
    const bool hdmi = type == SML_VO_DEV_HDMI || type == SML_VO_DEV_LCD0_HDMI;
    if (hdmi) {
        // HDMI gets a fixed 1920x1080 for both its device and its logical size; the handle's
        // virtual size applies to the LCD only.
        KX_VO_DEV_INFO hd{1920, 1080};
        KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &hd);
        KXL_VO_Set_LogicalSize(KX_VO_DEV_HDMI, 1920, 1080);
        __SML_GX_Set_Virtual_resolution(1, 1920, 1080);
        KXL_VO_Set_Rotate(KX_VO_DEV_HDMI, 0);
        KXL_VO_Start(KX_VO_DEV_HDMI);
        printf("[%s:%d] >>>>>>> Initialize HDMI <<<<<\n", SML_FILE, __LINE__);
    } else {
        KXL_VO_Stop(KX_VO_DEV_HDMI);
    }
    // Read once so that the steps below agree. If SML_GX_Display_OSD_On came first, the compositor
    // start, the reset of all layers and the OSD0 setup are skipped, and the layer it prepared is
    // kept.
    const bool osd = s_OSD_layer_init.load() == 0;
    if (osd) {
        start_compositor();
        SML_GX_All_Layer_Reset();
        KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, w, hh, nullptr, 2, KX_GX_PIXFMT_ARGB8888);
    }
    for (int32_t layer : {KX_GX_LAYER_VIDEO0, KX_GX_LAYER_VIDEO1})
        KXL_GX_Layer_Set_Flip(layer, KX_GX_FLIP_NONE);
    if (hdmi)
        for (int32_t layer : {KX_GX_LAYER_VIDEO2, KX_GX_LAYER_VIDEO3})
            KXL_GX_Layer_Set_Flip(layer, KX_GX_FLIP_NONE);
    /* VIDEO0 and VIDEO1 show the capture rings of index and index + 1;
     * a channel beyond the capture table, or not capturing, binds nothing. */
    for (uint32_t k = 0; k < 2; k++) {
        // For the last index, index + 1 lies outside the table. The test guards the library call
        // here and, through the null ring, the use of h.stVIinout[ch] below.
        const uint32_t ch = index + k;
        KX_VID_BUFFER *ring = ch < SML_MAX_INDEX ? KXL_VI_Get_Channel_BufferPoint(ch) : nullptr;
        if (ring == nullptr)
            continue;
        // The size comes from the handle, not from the capture library. The bind flags stay 0, so
        // the first frame of each index still binds its ring through __SML_GX_Set_binding.
        bind_layer(KX_GX_LAYER_VIDEO0 + static_cast<int32_t>(k), ring,
                   static_cast<uint32_t>(KXL_VI_Get_Channel_BufferCount(ch)), KX_GX_PIXFMT_YUV420,
                   h.stVIinout[ch].Width, h.stVIinout[ch].Height);
    }
    if (osd)
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_OSD0, KX_VO_DEV_LCD0, 0, 0, w, hh, 5);
    if (hdmi) {
        // VIDEO2 fills the HDMI picture. VIDEO3 takes its top right quarter: x from 960 to 1920, y
        // from 0 to 540.
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO2, KX_VO_DEV_HDMI, 0, 0, 1920, 1080, 3);
        KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO3, KX_VO_DEV_HDMI, 960, 0, 960, 540, 4);
    }
    if (osd) {
        KXL_GX_Layer_Set_Antialias(KX_GX_LAYER_OSD0, 1);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);
    }
    if (hdmi) {
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO2, 1);
        KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO3, 1);
    }
    KXL_GX_Set_TriggerUpdate(1);
    s_OSD_layer_init.store(1);
    // Has to stay the last store: it lets the waiting threads go, and they return at once and may
    // begin to show frames.
    s_Status.store(2);
    return s_compositor_ok.load() ? SML_GX_RET_OK : SML_GX_RET_NEED_TO_INIT;
}

// ---------------------------------------------------------------------------
// Showing a frame

extern "C" SML_GX_RET __SML_GX_DisplayOn(uint16_t index, uint32_t width, uint32_t height, KX_VID_BUFFER *pVidBuf,
                                         int32_t video_stream_type)
{
    (void)width;
    (void)height;
    (void)pVidBuf;
    // Size and buffer arguments are unused because a layer shows a buffer by its number in the
    // bound ring; ring, size and number all come from the source itself.
    if (!s_compositor_ok.load())
        return SML_GX_RET_NEED_TO_INIT;
    Source src;
    const char *line = "[%s:%d]BINDING:VI SRC++++++++++++++Index:%d, width:%d, height:%d, maxbufcnt:%d\n";
    // Scaled data has no case of its own, so it takes the default: the capture ring is shown and
    // an extra line is printed for each frame.
    switch (video_stream_type) {
    case SML_STREAM_GX_TYPE_VIDEOSRC:
        src = capture_source(index);
        break;
    case SML_STREAM_GX_TYPE_TESTSRC:
        src = file_source(index);
        line = "[%s:%d]BINDING:FS SRC--------------Index:%d, width:%d, height:%d, maxbufcnt:%d\n";
        break;
    default:
        src = capture_source(index);
        printf("[%s:%d] ETC XXSRC:%d. %dx%d\n", SML_FILE, __LINE__, index, src.w, src.h);
        line = "[%s:%d]ETC:BINDING##############Index:%d, width:%d, height:%d, maxbufcnt:%d\n";
        break;
    }
    // Returning before the bind flag is touched matters: an index whose ring appears later is
    // still bound at its first usable frame.
    if (src.ring == nullptr || src.count <= 0)
        return SML_GX_RET_DISABLE_CHANNEL; /* nothing to show from this source */
    int32_t type, layout;
    KX_RECT rect;
    {
        // Copied under one lock, so that the library calls and printing below run without holding
        // it.
        std::lock_guard lock(g_state_m);
        type = s_Live_dp_info.display_type;
        layout = s_Live_dp_info.channel_type;
        rect = s_Live_dp_info.sRect;
    }
    // Binding is done once and the flag is set after it; each later frame only selects a buffer.
    // Layer binding depends on the display type, not the layout, so 0 is passed for the channel
    // type.
    if (__SML_GX_Get_bind_status(index) == 0) {
        __SML_GX_Set_binding(index, type, 0, src.ring, static_cast<uint32_t>(src.count), KX_GX_PIXFMT_YUV420,
                             static_cast<uint32_t>(src.w), static_cast<uint32_t>(src.h));
        printf(line, SML_FILE, __LINE__, index, src.w, src.h, src.count);
        __SML_GX_Set_bind_status(index, 1);
    }
    // The same number is passed for both channels, since only the one that belongs to index is
    // used.
    __SML_GX_Display_ch_and_Type(type, layout, &rect, src.current, src.current, index);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Set_binding(uint32_t index, int32_t display_type, int32_t channel_type,
                                           KX_VID_BUFFER *pBindAddr, uint32_t buffercnt, uint32_t yuv_plane_type,
                                           uint32_t dec_width, uint32_t dec_height)
{
    (void)channel_type;
    // Indices 0 and 2 share the first channel, 1 and 3 the second. From 4 up the value stays above
    // 1 (5 gives 5), which is refused below.
    const uint32_t a = channel_of(index);
    struct Row {
        int32_t type;
        int32_t first_lcd, first_hdmi; /* -1: none */
        const char *name;
        const char *error;
    };
    // One row per display type, saying on which outputs it needs a layer.
    static constexpr Row kRows[] = {
        {SML_VO_DEV_LCD0, 1, 0, "KX_VO_DEV_LCD0", "##1"},
        {SML_VO_DEV_HDMI, 0, 1, "KX_VO_DEV_HDMI", "##2"},
        {SML_VO_DEV_LCD0_HDMI, 1, 1, "KX_VO_DEV_LCD0_HDMI", "##3"},
    };
    const Row *row = nullptr;
    for (const Row &r : kRows)
        if (r.type == display_type)
            row = &r;
    // An unknown type or a bad index is only printed. The function still returns SML_GX_RET_OK, so
    // callers cannot tell from the result that nothing was bound.
    if (row == nullptr || a > 1) {
        printf("%s :display binding : index error! display_type:%d, index=%d, WxH :[%dx%d]\n",
               row != nullptr ? row->error : "##4", display_type, index, dec_width, dec_height);
    } else {
        // Any non-zero entry binds, 0 leaves the output out. Index 3 with LCD0_HDMI, for instance,
        // has a = 1 and binds the same ring to VIDEO1 and VIDEO3.
        if (row->first_lcd)
            bind_layer(KX_GX_LAYER_VIDEO0 + static_cast<int32_t>(a), pBindAddr, buffercnt, yuv_plane_type, dec_width,
                       dec_height);
        if (row->first_hdmi)
            bind_layer(KX_GX_LAYER_VIDEO2 + static_cast<int32_t>(a), pBindAddr, buffercnt, yuv_plane_type, dec_width,
                       dec_height);
        printf("display binding : %s->%dCH[%dx%d]\n", row->name, a + 1, dec_width, dec_height);
    }
    KXL_GX_Set_TriggerUpdate(0);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Display_ch_and_Type(int32_t display_type, int32_t channel_type, KX_RECT *psRect,
                                                   int32_t ch1_buf_index, int32_t ch2_buf_index, uint32_t idx)
{
    (void)psRect;
    // Folded as in __SML_GX_Set_binding, so the buffer number goes to the layer that was bound for
    // this index.
    const uint32_t a = channel_of(idx);
    const bool lcd = display_type == SML_VO_DEV_LCD0 || display_type == SML_VO_DEV_LCD0_HDMI;
    const bool hdmi = display_type == SML_VO_DEV_HDMI || display_type == SML_VO_DEV_LCD0_HDMI;
    if (!lcd && !hdmi) {
        printf("[ERROR] %s::%d >>> Unknown display type input (%d) \n", SML_FILE, __LINE__, display_type);
        KXL_GX_Set_TriggerUpdate(1);
        return SML_GX_RET_OK;
    }
    /* Which channel a layout refreshes. */
    bool first = false, second = false;
    // A layout with one channel refreshes that channel only; frames of the other one change no
    // layer.
    switch (channel_type) {
    case KX_VO_CH_1CH:
        first = true;
        break;
    case KX_VO_CH_2CH:
        second = true;
        break;
    case KX_VO_CH_MAIN_1CH_SUB_2CH:
    case KX_VO_CH_MAIN_2CH_SUB_1CH:
        // Both mixed layouts refresh both channels; which picture is large and which small is not
        // decided here. The message appears for LCD0 only, but with the other types a bad index
        // changes no layer either.
        first = second = true;
        if (a > 1 && display_type == SML_VO_DEV_LCD0)
            printf(channel_type == KX_VO_CH_MAIN_1CH_SUB_2CH
                       ? "[ERROR] %s::%d >>> channel type KX_VO_CH_MAIN_1CH_SUB_2CH, Bad index input (%d) \n"
                       : "[ERROR] %s::%d >>> channel type KX_VO_CH_MAIN_2CH_SUB_1CH, Bad index input (%d) \n",
                   SML_FILE, __LINE__, idx);
        break;
    default:
        break; /* other layouts change nothing */
    }
    // Example: index 3 gives a = 1. With KX_VO_CH_1CH nothing is selected; with KX_VO_CH_2CH on
    // LCD0_HDMI, VIDEO1 and VIDEO3 both switch to ch2_buf_index.
    const bool mine = (a == 0 && first) || (a == 1 && second);
    if (mine) {
        const int32_t buf = a == 0 ? ch1_buf_index : ch2_buf_index;
        if (lcd)
            KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO0 + static_cast<int32_t>(a), buf);
        if (hdmi)
            KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO2 + static_cast<int32_t>(a), buf);
    }
    KXL_GX_Set_TriggerUpdate(1);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Set_binding_for_US(uint32_t index, int32_t display_type, int32_t channel_type,
                                                  KX_VID_BUFFER *pBindAddr, uint32_t buffercnt, uint32_t yuv_plane_type,
                                                  uint32_t dec_width, uint32_t dec_height)
{
    (void)channel_type;
    // Here indices 2 and 3 have layers of their own, VIDEO4 and VIDEO5, instead of sharing VIDEO0
    // and VIDEO1 with 0 and 1. Other indices and display types bind nothing, yet the result is
    // still SML_GX_RET_OK. The bind flags are neither read nor set, so the caller must keep track
    // of what it has bound.
    if (display_type == SML_VO_DEV_LCD0 && (index == 2 || index == 3))
        bind_layer(index == 2 ? KX_GX_LAYER_VIDEO4 : KX_GX_LAYER_VIDEO5, pBindAddr, buffercnt, yuv_plane_type,
                   dec_width, dec_height);
    KXL_GX_Set_TriggerUpdate(0);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Display_ch_and_Type_for_US(int32_t display_type, int32_t channel_type, KX_RECT *psRect,
                                                          int32_t ch1_buf_index, int32_t ch2_buf_index, uint32_t idx)
{
    (void)channel_type;
    (void)psRect;
    // Index 2 takes its number from ch1_buf_index and index 3 from ch2_buf_index; the other
    // argument is ignored.
    if (display_type == SML_VO_DEV_LCD0 && idx == 2)
        KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO4, ch1_buf_index);
    else if (display_type == SML_VO_DEV_LCD0 && idx == 3)
        KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO5, ch2_buf_index);
    KXL_GX_Set_TriggerUpdate(1);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Set_visible_for_US(int32_t display_type, int32_t channel_type, uint32_t idx)
{
    (void)channel_type;
    // Only switches the layer on; there is no counterpart here that hides it, and no
    // KXL_GX_Set_TriggerUpdate call follows.
    if (display_type == SML_VO_DEV_LCD0 && (idx == 2 || idx == 3))
        KXL_GX_Layer_Set_Visible(idx == 2 ? KX_GX_LAYER_VIDEO4 : KX_GX_LAYER_VIDEO5, 1);
    return SML_GX_RET_OK;
}

// ---------------------------------------------------------------------------
// The display thread

extern "C" void *t_GX_task(void *arg)
{
    SmlCreation creation(arg);
    // The thread's own copy, used until it ends, so it does not depend on the creator's handle
    // once the creation is released.
    SML_HANDLE h = creation.handle();
    const uint16_t index = static_cast<uint16_t>(h.index);
    const uint32_t func = h.func_type;

    printf(">>>>>[%s:%d] create t_GX_task, index:%d\n", SML_FILE, __LINE__, index);
    char name[16];
    // At most 7 letters, 5 digits and the terminator, 13 of the 16 bytes. The name labels both the
    // queue and the reads from it.
    snprintf(name, sizeof name, "display%d", index);
    __SML_CM_Element_Set_RunStop(index, static_cast<int32_t>(func), static_cast<int32_t>(h.run));
    if (__SML_GX_DisplayInit(index, &h) != SML_GX_RET_OK)
        return nullptr; /* no compositor: the creator learns that there is no display */
    // The start-up runs once per process, but this part runs in every display thread: each places
    // and shows the layer its handle gives for its own index. It has to follow the start-up, which
    // may reset all layers.
    const SML_DISPLAY_POS &own = h.gx_lcd_live[index];
    KXL_GX_Layer_Set_Position(own.layer_id, KX_VO_DEV_LCD0, own.x, own.y, own.w, own.h, own.priority);
    KXL_GX_Layer_Set_Visible(own.layer_id, 1);

    /* The display has no display or lens-correction stage of its own. */
    SmlDispatch dispatch(h, index, FUNC_TYPE_DISPLAY, "t_GX_task",
                         SML_SRC_Q_DISPLAY | SML_SRC_D_DISPLAY | SML_SRC_Q_LDC);
    if (dispatch.setup(h.stVIinout[index].Width, h.stVIinout[index].Height) != 0)
        return nullptr;
    // The length follows the number of buffers the index's input has.
    KX_CM_QUEUE *q = KXL_CM_QueueInit(__SML_VI_Get_InputMaxBufferCount(index), name);
    if (q == nullptr) {
        printf("[%s:%d] s_hDisplayQueue[%d] failed : queue\n", SML_FILE, __LINE__, index);
        return nullptr;
    }
    // The release store publishes a finished queue: a producer that loads the slot with acquire
    // order sees it complete. Only then is the creation released as successful; each earlier
    // return leaves without that.
    __SML_CM_GetQueue()->slot[SML_QSLOT_DISPLAY + index].store(q, std::memory_order_release);
    creation.release(true);

    TRANSFER_TIME rate{};
    char label[96];
    void *item = nullptr;
    uint32_t width = 0, height = 0;
    // Each pass handles one frame; the thread ends when no further input is given.
    while (__SML_CM_Next_Input(q, name, index, func, item, width, height)) {
        auto *frame = static_cast<KX_VID_BUFFER *>(item);
        __SML_CM_Source_Act(&h, frame);
        const int32_t source = __SML_VI_Get_InputStreamType(index) == static_cast<int32_t>(SML_SINK_VIDEOSRC)
                                   ? SML_STREAM_GX_TYPE_VIDEOSRC
                                   : SML_STREAM_GX_TYPE_TESTSRC;
        // The result is ignored on purpose of the flow below: a frame that cannot be shown is
        // still delivered to the other consumers.
        __SML_GX_DisplayOn(index, width, height, frame, source);
        if (h.display_fps != 0) {
            snprintf(label, sizeof label, "[%s]QUEUE=>display%d:%dx%4d", "t_GX_task", index, width, height);
            KXL_CM_Transfer_time(label, &rate, 0);
        }
        // Each consumer gets the same frame and size, in this fixed order and after the display
        // call. The display itself is not among them, as its part is already done.
        dispatch.deliver_to(SmlConsumer::Scaler, frame, width, height);
        dispatch.deliver_to(SmlConsumer::TextOverlay, frame, width, height);
        dispatch.deliver_to(SmlConsumer::H264, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Jpeg, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Motion, frame, width, height);
        dispatch.deliver_to(SmlConsumer::RawData, frame, width, height);
        dispatch.deliver_to(SmlConsumer::Snapshot, frame, width, height);
    }
    return nullptr;
}
