/*
 * gmux_efx.cpp - slide transitions between screens: the compositor
 * captures the LCD picture into layer USER_GL0, the application redraws
 * OSD0 underneath, and over eleven frames the old picture folds away to
 * one side in perspective while the new one unfolds from the other.
 *
 * Callers: the media layer's screen changes, the command channel's host
 * (for the GUI of another process); the render thread calls
 * _GMux_Efx_Compute before drawing a surface and _GMux_Efx_Advance after.
 * Threads: the operations run in the caller's thread and wait for the
 * render thread by 1 ms polls; only the render thread changes the corner
 * offsets and the frame counter.
 */
#include "KXL_GXVO_IPC.h"
#include "gmux.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace gmux {

namespace {

/* Eleven frames take 0.37 s on the board; the bound is there only for a
 * render thread that stopped drawing, with room for a busy software GPU. */
constexpr auto kEfxBound = std::chrono::seconds(30);
constexpr float kDepth = 1.2f; /* how far a folded edge goes into the screen */
constexpr int kSteps = 10;

enum AniSeq : int { SEQ_LEFT = 0, SEQ_RIGHT = 4 };

std::atomic<int> g_hold{-1};          /* host: keep the counter at this frame */
std::atomic<int> g_last_frames{0};    /* host: frames the last transition took */
bool g_user_gl0_bound = false;         /* USER_GL0 holds the capture buffer */

template <class Cond> bool poll(Cond cond)
{
    const auto end = std::chrono::steady_clock::now() + kEfxBound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void clear_offsets(KxGlesLayerObj &l)
{
    for (int i = 0; i < 4; i++)
        l.ax[i] = l.ay[i] = l.az[i] = 0;
}

/* The four offset programs at frame n, for a layer of width w. */
void _AnimateProgram_full_to_leftNback(KxGlesLayerObj &l, int n)
{
    clear_offsets(l);
    const float k = n >= kSteps ? 1.0f : static_cast<float>(n) / kSteps;
    l.ax[1] = l.ax[3] = -static_cast<float>(l.w) * k;
    l.az[0] = l.az[2] = kDepth * k;
}

void _AnimateProgram_rightNback_to_full(KxGlesLayerObj &l, int n)
{
    clear_offsets(l);
    const float k = n >= kSteps ? 0.0f : static_cast<float>(kSteps - n) / kSteps;
    l.ax[0] = l.ax[2] = static_cast<float>(l.w) * k;
    l.az[1] = l.az[3] = kDepth * k;
}

void _AnimateProgram_full_to_rightNback(KxGlesLayerObj &l, int n)
{
    clear_offsets(l);
    const float k = n >= kSteps ? 1.0f : static_cast<float>(n) / kSteps;
    l.ax[0] = l.ax[2] = static_cast<float>(l.w) * k;
    l.az[1] = l.az[3] = kDepth * k;
}

void _AnimateProgram_leftNback_to_full(KxGlesLayerObj &l, int n)
{
    clear_offsets(l);
    const float k = n >= kSteps ? 0.0f : static_cast<float>(kSteps - n) / kSteps;
    l.ax[1] = l.ax[3] = -static_cast<float>(l.w) * k;
    l.az[0] = l.az[2] = kDepth * k;
}

KxGlesSurfaceObj &surface(KX_VO_DEV dev) { return g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)]; }

bool valid_dev(KX_VO_DEV dev) { return dev > KX_VO_DEV_NONE && dev < KX_VO_DEV_MAX; }

} // namespace

void _GMux_Efx_Compute(KxGlesSurfaceObj &s)
{
    if (!s.AnimateEn)
        return;
    const int n = s.animate_counter;
    KxGlesLayerObj *from = layer_of(s.AnimateLayerId_0), *to = layer_of(s.AnimateLayerId_1);
    if (from == nullptr || !from->Bind_Init_F)
        return;
    from->visible = 1;
    if (from->AniSeq_Num == SEQ_RIGHT)
        _AnimateProgram_full_to_rightNback(*from, n);
    else
        _AnimateProgram_full_to_leftNback(*from, n);
    if (to == nullptr || !to->Bind_Init_F)
        return;
    to->visible = 1;
    if (to->AniSeq_Num == SEQ_RIGHT)
        _AnimateProgram_leftNback_to_full(*to, n);
    else
        _AnimateProgram_rightNback_to_full(*to, n);
    if (n >= kSteps) {
        clear_offsets(*from);
        clear_offsets(*to);
        from->visible = 0;
        s.AnimateEn = 0;
        s.animate_counter = 0;
        g_last_frames.store(n + 1);
    }
}

void _GMux_Efx_Advance(KxGlesSurfaceObj &s)
{
    if (s.AnimateEn && s.animate_counter != g_hold.load())
        s.animate_counter++;
}

void _GMux_Efx_Reset() { g_user_gl0_bound = false; }

} // namespace gmux

using namespace gmux;

extern "C" KX_VID_BUFFER *KXL_GX_Efx_CaptureSurface(KX_VO_DEV dev)
{
    if (!valid_dev(dev))
        return nullptr;
    printf("GMUX : Efx_CaptureSurface Start: (%d)\n", dev);
    if (g_gmux._GMux_Thread_Enable.load() == 0) {
        /* no render thread to serve the request: no transition, no wait */
        printf("GMUX : Efx_CaptureSurface : (%d) the compositor is not running\n", dev);
        return nullptr;
    }
    auto served = [dev] {
        std::lock_guard lock(g_gmux.m);
        return surface(dev).CaptureReq == 0;
    };
    if (!poll(served))
        return nullptr;
    {
        std::lock_guard lock(g_gmux.m);
        surface(dev).CaptureReq = 1;
    }
    if (!poll(served)) {
        printf("GMUX : Efx_CaptureSurface : (%d) no frame drawn within %lld s\n", dev,
               static_cast<long long>(kEfxBound.count()));
        return nullptr;
    }
    printf("GMUX : Efx_CaptureSurface End: (%d)\n", dev);
    std::lock_guard lock(g_gmux.m);
    KxGlesSurfaceObj &s = surface(dev);
    return s.VidCapBuf.virt[0] != nullptr ? &s.VidCapBuf : nullptr;
}

extern "C" KX_GX_RET KXL_GX_Efx_Start(KX_VO_DEV dev, KX_GX_EFX_TYPE type, int32_t LayerId_From, int32_t LayerId_To)
{
    if (!valid_dev(dev))
        return KX_GX_RET_ERR_INVALID_CALL;
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *from = layer_of(LayerId_From), *to = layer_of(LayerId_To);
    if (from == nullptr || to == nullptr)
        return KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ;
    KxGlesSurfaceObj &s = surface(dev);
    s.AnimateLayerId_0 = LayerId_From;
    s.AnimateLayerId_1 = LayerId_To;
    s.EfxType = type;
    from->AniSeq_Num = to->AniSeq_Num = type == KX_GX_EFX_TRANSITION_LEFT_TO_RIGHT ? SEQ_RIGHT : SEQ_LEFT;
    s.animate_counter = 0;
    s.AnimateEn = 1;
    printf("GMUX : KXL_GX_Efx_Transition_Test: (%d)\n", type);
    return KX_GX_RET_OK;
}

extern "C" KX_GX_RET KXL_GX_Efx_WaitFinish(KX_VO_DEV dev)
{
    if (!valid_dev(dev))
        return KX_GX_RET_ERR_INVALID_CALL;
    const bool done = poll([dev] {
        std::lock_guard lock(g_gmux.m);
        return surface(dev).AnimateEn == 0;
    });
    if (!done)
        printf("GMUX : Efx_WaitFinish : (%d) the transition did not end\n", dev);
    return done ? KX_GX_RET_OK : KX_GX_RET_ERR_INVALID_CALL;
}

extern "C" KX_GX_RET KXL_GX_Efx_WaitPrepare(KX_VO_DEV dev)
{
    (void)dev;
    return KXL_GX_WaitSync();
}

extern "C" KX_GX_RET KXL_GX_Efx_Transition_Prepare(void)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Efx_Transition_Prepare();
    KX_VID_BUFFER *cap = KXL_GX_Efx_CaptureSurface(KX_VO_DEV_LCD0);
    printf("KXL_GX_Efx_Transition_Prepare START \n");
    if (cap == nullptr) {
        printf("GMUX : Efx_Transition_Prepare : no captured screen\n");
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    int phy_w = 0, phy_h = 0, log_w = 0, log_h = 0;
    {
        std::lock_guard lock(g_gmux.m);
        const KxGlesSurfaceObj &s = surface(KX_VO_DEV_LCD0);
        phy_w = s.PhyWidth;
        phy_h = s.PhyHeight;
        log_w = s.LogWidth;
        log_h = s.LogHeight;
    }
    if (!g_user_gl0_bound) {
        printf("GMUX : Bind Layer : USER_GL0\n");
        if (KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_USER_GL0, phy_w, phy_h, cap, 1, KX_GX_PIXFMT_ARGB8888) !=
            KX_GX_RET_OK)
            return KX_GX_RET_ERR_INVALID_CALL;
        g_user_gl0_bound = true;
    }
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_USER_GL0, KX_VO_DEV_LCD0, 0, 0, log_w, log_h, 100);
    KXL_GX_Layer_Set_Rot90(KX_GX_LAYER_USER_GL0, 1);
    KXL_GX_Layer_Set_Flip(KX_GX_LAYER_USER_GL0, KX_GX_FLIP_X);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_USER_GL0, 1);
    const KX_GX_RET rc = KXL_GX_Efx_WaitPrepare(KX_VO_DEV_LCD0);
    printf("KXL_GX_Efx_Transition_Prepare END \n");
    return rc;
}

extern "C" KX_GX_RET KXL_GX_Efx_Transition_Start_RightToLeft(void)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Efx_Transition_Start_RightToLeft();
    return KXL_GX_Efx_Start(KX_VO_DEV_LCD0, KX_GX_EFX_TRANSITION_RIGHT_TO_LEFT, KX_GX_LAYER_USER_GL0,
                            KX_GX_LAYER_OSD0);
}

extern "C" KX_GX_RET KXL_GX_Efx_Transition_Start_LeftToRight(void)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Efx_Transition_Start_LeftToRight();
    return KXL_GX_Efx_Start(KX_VO_DEV_LCD0, KX_GX_EFX_TRANSITION_LEFT_TO_RIGHT, KX_GX_LAYER_USER_GL0,
                            KX_GX_LAYER_OSD0);
}

extern "C" KX_GX_RET KXL_GX_Efx_Transition_Wait(void)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Efx_Transition_Wait();
    return KXL_GX_Efx_WaitFinish(KX_VO_DEV_LCD0);
}

extern "C" void KXL_GX_Host_Efx_Hold(int32_t frame) { g_hold.store(frame); }

extern "C" int32_t KXL_GX_Host_Efx_Frames(void) { return g_last_frames.load(); }

extern "C" int32_t KXL_GX_Host_Efx_Counter(void)
{
    std::lock_guard lock(g_gmux.m);
    const KxGlesSurfaceObj &s = surface(KX_VO_DEV_LCD0);
    return s.AnimateEn ? s.animate_counter : -1;
}
