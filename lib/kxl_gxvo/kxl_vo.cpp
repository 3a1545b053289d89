/*
 * kxl_vo.cpp - the video outputs of libKXL_GXVO: which devices exist,
 * their physical and logical sizes and rotation, and the HDMI path (the
 * second display controller's RGB layer linked to the HDMI transmitter,
 * through libkxv4l2).
 *
 * Callers: the media layer's display element before it starts the
 * compositor; the render thread for HDMI streaming.
 *
 * DESIGN: a configuration failure leaves its device unsupported (no
 * surface is made for it and layers placed there are never drawn) and is
 * printed; no operation reports it through its result, as callers expect.
 */
#include "gmux.h"

#include "kx_board.h"
#include "kxv4l2.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cstdio>

namespace gmux {

namespace {

// Both sides of the size must match. The number goes unchanged to v4l2_set_preset.
struct Preset {
    int w, h;
    uint32_t preset;
};
// No entry may use preset 0, which configure_hdmi takes as "no match". A size of 1280 x 720 gives
// 8, while 1280 x 800 has no entry and fails.
constexpr Preset kHdmiPresets[] = {{1920, 1080, 18}, {1280, 720, 8}, {720, 576, 2}, {720, 480, 19}};

// Guards the index into gKxGlesSurfaceObj: the cast to size_t would turn a negative device into a
// huge index, so this check has to come first.
bool device_ok(KX_VO_DEV dev) { return dev >= 0 && dev < kDevices; }

void config_error(const KX_VO_DEV_INFO &info)
{
    printf("VO : Set_DeviceConfig : ( w: %d x h: %d ) : Configure Error !!\n", info.PhyWidth, info.PhyHeight);
}

/* The HDMI path for a size with a preset; false (printed) otherwise. */
bool configure_hdmi(const KX_VO_DEV_INFO &info)
{
    uint32_t preset = 0;
    for (const Preset &p : kHdmiPresets)
        if (p.w == info.PhyWidth && p.h == info.PhyHeight)
            preset = p.preset;
    if (preset == 0) {
        printf("VO : HDMI Configure Error : ( w: %d x h: %d ) : Not found preset!\n", info.PhyWidth, info.PhyHeight);
        config_error(info);
        return false;
    }
    printf("VO : HDMI Configure : ( w: %d x  h: %d )\n", info.PhyWidth, info.PhyHeight);
    V4l2UsageScheme usage{};
    usage.useMlc1Rgb = true;
    usage.useHdmi = true;
    // The handle outlives this call: a second configuration reuses it, and KXL_VO_Stop leaves it
    // open. vo_reset closes it.
    if (g_gmux.hdmi == nullptr)
        g_gmux.hdmi = v4l2_init(&usage);
    void *h = g_gmux.hdmi;
    using Call = int (*)(void *, const KX_VO_DEV_INFO &, uint32_t);
    struct Step {
        const char *name;
        Call call;
    };
    // The order matters: the loop below runs the entries from first to last, and name completes
    // the "v4l2_..." text of the failure message. The lambdas capture nothing, so they convert to
    // the plain function pointer type Call.
    static constexpr Step kSteps[] = {
        {"link", [](void *h, const KX_VO_DEV_INFO &, uint32_t) { return v4l2_link(h, KXV4L2_NODE_MLC1, KXV4L2_NODE_HDMI); }},
        {"set_preset", [](void *h, const KX_VO_DEV_INFO &, uint32_t p) { return v4l2_set_preset(h, KXV4L2_NODE_HDMI, p); }},
        {"set_format",
         [](void *h, const KX_VO_DEV_INFO &i, uint32_t) {
             return v4l2_set_format(h, KXV4L2_NODE_MLC1_RGB, i.PhyWidth, i.PhyHeight, V4L2_PIX_FMT_RGB32);
         }},
        {"set_crop",
         [](void *h, const KX_VO_DEV_INFO &i, uint32_t) {
             return v4l2_set_crop(h, KXV4L2_NODE_MLC1_RGB, 0, 0, i.PhyWidth, i.PhyHeight);
         }},
        {"reqbuf", [](void *h, const KX_VO_DEV_INFO &, uint32_t) { return v4l2_reqbuf(h, KXV4L2_NODE_MLC1_RGB, 4); }},
    };
    // The first failing step ends the configuration. Steps already done are not undone and the
    // handle is kept, so a later call runs the whole sequence again on it.
    for (const Step &s : kSteps) {
        if (h == nullptr || s.call(h, info, preset) < 0) {
            printf("[%s:%d] HDMI v4l2_%s failed(id:%d)\n", __FILE__, __LINE__, s.name, 0);
            config_error(info);
            return false;
        }
    }
    // Set only once every step has succeeded; KXL_VO_Stop switches the stream off only while this
    // is true.
    g_gmux.hdmi_initialized = true;
    return true;
}

} // namespace

// Switches the stream on, off and on again, and only the last result decides. Then buffer 0 makes
// one round through the queue and hdmi_next returns to 0. Without an HDMI handle nothing happens.
void hdmi_start_streaming(KxGlesSurfaceObj &s)
{
    void *h = g_gmux.hdmi;
    if (h == nullptr)
        return;
    v4l2_streamon(h, KXV4L2_NODE_MLC1_RGB);
    v4l2_streamoff(h, KXV4L2_NODE_MLC1_RGB);
    if (v4l2_streamon(h, KXV4L2_NODE_MLC1_RGB) < 0) {
        printf("[%s:%d] KXL_VI_Start_HDMI failed(id:%d)\n", __FILE__, __LINE__, 0);
        return;
    }
    v4l2_qbuf(h, KXV4L2_NODE_MLC1_RGB, 1, 0, &s.pVidBuf[0], -1, nullptr);
    int index = 0;
    v4l2_dqbuf(h, KXV4L2_NODE_MLC1_RGB, 1, &index, nullptr);
    g_gmux.hdmi_next = 0;
}

// k is both the queue index and the index into pVidBuf; configure_hdmi requested four buffers, so
// it must lie in 0 to 3. One buffer is taken back for each one queued, and its index is not used.
void hdmi_queue(KxGlesSurfaceObj &s, int k)
{
    void *h = g_gmux.hdmi;
    if (h == nullptr)
        return;
    v4l2_qbuf(h, KXV4L2_NODE_MLC1_RGB, 1, k, &s.pVidBuf[k], -1, nullptr);
    int index = 0;
    v4l2_dqbuf(h, KXV4L2_NODE_MLC1_RGB, 1, &index, nullptr);
}

void vo_reset()
{
    if (g_gmux.hdmi != nullptr)
        v4l2_exit(g_gmux.hdmi);
    // With the pointer cleared, the streaming functions return at once and the next configure_hdmi
    // opens a new handle.
    g_gmux.hdmi = nullptr;
    g_gmux.hdmi_initialized = false;
    g_gmux.hdmi_next = 0;
}

} // namespace gmux

using namespace gmux;

extern "C" KX_VO_RET KXL_VO_Init(void) { return KX_VO_RET_OK; }

extern "C" KX_VO_RET KXL_VO_Deinit(void) { return KX_VO_RET_OK; }

// Starts no stream; for HDMI that is done by hdmi_start_streaming.
extern "C" KX_VO_RET KXL_VO_Start(KX_VO_DEV dev)
{
    printf("VO : KXL_VO_Start (%d)\n", dev);
    return KX_VO_RET_OK;
}

extern "C" KX_VO_RET KXL_VO_Stop(KX_VO_DEV dev)
{
    // Clearing the flag makes a second stop do nothing until configure_hdmi has succeeded again.
    if (dev == KX_VO_DEV_HDMI && g_gmux.hdmi_initialized && g_gmux.hdmi != nullptr) {
        v4l2_streamoff(g_gmux.hdmi, KXV4L2_NODE_MLC1_RGB);
        g_gmux.hdmi_initialized = false;
    }
    return KX_VO_RET_OK;
}

// The framebuffer is queried even when the caller gives both sizes, so a device whose framebuffer
// cannot be read gets neither a size nor Support_F.
extern "C" KX_VO_RET KXL_VO_Set_DeviceConfig(KX_VO_DEV dev, KX_VO_DEV_INFO *info)
{
    if (!device_ok(dev) || info == nullptr)
        return KX_VO_RET_OK;
    const int fd = open(kx_path("/dev/fb0").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("/dev/fb0 Open Error!!!\n");
        return KX_VO_RET_OK;
    }
    fb_var_screeninfo var{};
    const int rc = kx_ioctl(fd, FBIOGET_VSCREENINFO, &var);
    // Closed before rc is tested, so both outcomes release the descriptor.
    close(fd);
    if (rc != 0) {
        printf("/dev/fb0 Open Error!!!\n");
        return KX_VO_RET_OK;
    }
    // -1 asks for the framebuffer's own size. The answer is written into the caller's structure,
    // which therefore holds the real size after the call.
    if (info->PhyWidth == -1)
        info->PhyWidth = static_cast<int32_t>(var.xres);
    if (info->PhyHeight == -1)
        info->PhyHeight = static_cast<int32_t>(var.yres);
    {
        // The lock covers only this block, so the device calls of configure_hdmi run without it.
        std::lock_guard lock(g_gmux.m);
        KxGlesSurfaceObj &s = g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)];
        s.PhyWidth = info->PhyWidth;
        s.PhyHeight = info->PhyHeight;
        // A square display counts as not landscape: 1920 x 1080 gives 1, 720 x 720 gives 0.
        s.Phy_Land = info->PhyHeight < info->PhyWidth ? 1 : 0;
    }
    printf("VO : Set_DisplayDevice : ( w: %d x  h: %d )\n", info->PhyWidth, info->PhyHeight);
    // The physical size is already stored at this point; a failed HDMI path only keeps Support_F
    // from being set.
    if (dev == KX_VO_DEV_HDMI && !configure_hdmi(*info))
        return KX_VO_RET_OK;
    std::lock_guard lock(g_gmux.m);
    g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)].Support_F = 1;
    return KX_VO_RET_OK;
}

extern "C" KX_VO_RET KXL_VO_Set_LogicalSize(KX_VO_DEV dev, int32_t Width, int32_t Height)
{
    printf("GMUX : Set_DisplaySize : (w: %d x h: %d)\n", Width, Height);
    if (!device_ok(dev))
        return KX_VO_RET_OK;
    std::lock_guard lock(g_gmux.m);
    KxGlesSurfaceObj &s = g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)];
    s.LogWidth = Width;
    s.LogHeight = Height;
    s.Log_Land = Height < Width ? 1 : 0;
    return KX_VO_RET_OK;
}

extern "C" KX_VO_RET KXL_VO_Set_Rotate(KX_VO_DEV dev, int32_t RotateDegree)
{
    if (!device_ok(dev))
        return KX_VO_RET_OK;
    {
        std::lock_guard lock(g_gmux.m);
        // The remainder keeps the sign of the angle: 450 becomes 90, but -90 stays -90, so readers
        // must expect -359 to 359.
        g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)].rotate = RotateDegree % 360;
    }
    printf("GMUX : Set_DisplayRotate : (%d)\n", RotateDegree);
    return KX_VO_RET_OK;
}

// Copies the state under the lock, so the values belong together. It returns 1 and leaves *out
// untouched on a bad argument, 0 otherwise.
extern "C" int KXL_VO_Host_Get_Surface(KX_VO_DEV dev, KXL_VO_HOST_SURFACE *out)
{
    if (!device_ok(dev) || out == nullptr)
        return 1;
    std::lock_guard lock(g_gmux.m);
    const KxGlesSurfaceObj &s = g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)];
    *out = KXL_VO_HOST_SURFACE{s.Support_F, s.Avail_F, s.Custom_F, s.PhyWidth, s.PhyHeight, s.LogWidth,
                               s.LogHeight, s.Phy_Land, s.Log_Land, s.rotate};
    return 0;
}
