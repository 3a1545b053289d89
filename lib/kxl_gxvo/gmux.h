/*
 * gmux.h - the compositor's records and the operations its modules share
 * (layers and surfaces, render thread, image cache and pacing, video
 * outputs, frame-buffer link). Internal to libKXL_GXVO.
 *
 * DESIGN: one instance per process in the global record `g_gmux`. The
 * fields callers change (placement, flags that hand work to the render
 * thread, bindings) are guarded by its lock `m`, taken briefly: a caller
 * stores, the render thread copies out what a frame needs and works on
 * the copy. Binding, unbinding and resetting also take the update lock,
 * so that they never interleave with each other. Everything that touches
 * EGL or GL runs on the render thread alone, and so do the image records
 * and the textures.
 */
#pragma once

#include "KXL_GXVO.h"
#include "gles_lut.h"
#include "kx_gpu.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace gmux {

constexpr int kLayers = KX_GX_LAYER_MAX;
constexpr int kDevices = KX_VO_DEV_MAX;
constexpr int kMaxBufs = 64;    /* images per layer */
constexpr int kMaxRecords = 128; /* caller buffer records per layer */
constexpr int kCacheLimit = 64;
constexpr double kSyncFps = 30.0;

enum Program : int { SCALE = 0, CNVT420 = 1, CNVT420_COMBINED = 2, CNVT420_COMBINED2 = 3, CNVT420_LUT = 4, FILL = 5 };
constexpr int kPrograms = 6;

/* An image per bound buffer: one per plane. */
struct PixMapImgStrc {
    int width = 0, height = 0, format = 0;
    fbdev_pixmap PixMap[3]{};
    EGLImageKHR eglImage[3]{};
    int TmpData[3]{}; /* the plane descriptors the pixmaps point at */
};

struct KxGlesSurfaceObj;

struct KxGlesLayerObj {
    /* --- set by callers, under g_gmux.m -------------------------------- */
    int VoDevId = KX_VO_DEV_NONE;
    int id_self = 0;
    int alive = 0;
    int src_w = 0, src_h = 0, src_format = 0, align_fixed = 0;
    int visible = 0, flip = 0;
    int NeedToUpdate_BufAddr_F = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int AniSeq_Num = 0;
    float ax[4]{}, ay[4]{}, az[4]{};
    float zf_x = 0, zf_y = 0, zf_w = 1, zf_h = 1;
    int zf_enable = 0;
    KX_VID_BUFFER *src_pVidBuf = nullptr;
    std::array<KX_VID_BUFFER, kMaxRecords> src_VidBuf{};
    std::vector<KX_VID_BUFFER> own_bufs; /* a set the compositor allocated */
    int VidBuf_Tot = 0, VidBuf_idx = 0;
    int VidBuf_Setup_F = 0, Bind_Init_F = 0, SurfaceChange_F = 0, Has_SurfaceInfo_F = 0;
    uint32_t setup_gen = 0; /* counts the times VidBuf_Setup_F was set */
    int z_order = 0, antialias = 0, rot90 = 0;
    int reset_req = 0;
    int doublebuffer_F = 0;
    KX_VID_BUFFER doublebuffer_Out_vidbuf{};
    int doublebuffer_OutBuf_ready_F = 0;
    int doublebuffer_update_x = 0, doublebuffer_update_y = 0, doublebuffer_update_w = 0, doublebuffer_update_h = 0;
    int doublebuffer_update_req = 0;
    int LUT_En = 0, LUT_Transition_F = 0;
    _LUTStrc LUTStrc_Cur{}, LUTStrc_Prefetch{}; /* lens correction: in use, loaded next */

    /* --- the render thread's own -------------------------------------- */
    KxGlesSurfaceObj *pSurfaceObj = nullptr;
    GLint iLocPosition = -1, iLocTexCoord = -1, iMvpLocation = -1;
    GLuint hTex_LUT_X = 0, hTex_LUT_Y = 0;
    GLuint texName[6]{};
    bool has_textures = false;
    int ShaderPgmId = -1, ShaderPgmId_Pre = 0;
    PixMapImgStrc *pCurrPixMapImg = nullptr;
    PixMapImgStrc *pPixMapImg[kMaxBufs]{};
    PixMapImgStrc *doublebuffer_Out_pPixMap = nullptr;
    bool point_pending = false;  /* textures to be pointed at pCurrPixMapImg */
    /* what the program choice reads, copied from the caller fields above
     * whenever the render thread takes changes up */
    int r_format = 0, r_align_fixed = 0, r_lut_en = 0;
    /* the current lens-correction table as the textures take it */
    std::vector<LUTFMT> r_lut_x, r_lut_y;
    int r_lut_w = 0, r_lut_h = 0;
};

struct KxGlesSurfaceObj {
    /* --- configuration (video outputs), under g_gmux.m ------------------- */
    int Support_F = 0;
    int PhyWidth = 0, PhyHeight = 0, LogWidth = 0, LogHeight = 0;
    int Phy_Land = 0, Log_Land = 0;
    int rotate = 0;
    int CaptureReq = 0;

    /* --- the render thread's own -------------------------------------- */
    int Avail_F = 0, Custom_F = 0;
    EGLDisplay mEGLDisplay = EGL_NO_DISPLAY;
    EGLContext mEGLContext = EGL_NO_CONTEXT;
    EGLSurface mEGLSurface = EGL_NO_SURFACE;
    fbdev_window NativeFbWin{};
    fbdev_pixmap IntPixMap[2]{};
    int IntPixMapFd[2]{};
    fbdev_pixmap CapturePixMap{};
    int CapturePixMapFd = 0;
    KX_VID_BUFFER pVidBuf[2]{};
    KX_VID_BUFFER VidCapBuf{};
    int VidBuf_Tot = 0;
    GLuint hShaderProgram[kPrograms]{};
    int animate_counter = 0, EfxType = 0, AnimateLayerId_0 = 0, AnimateLayerId_1 = 0, AnimateEn = 0;
};

/* The image cache: a least-recently-used list over a fixed pool. */
struct LRUItem {
    int fd = 0, w = 0, h = 0, fmt = 0, DrvConvFds_F = 0;
    bool operator==(const LRUItem &) const = default;
};
struct TloElem {
    TloElem *pPrev = nullptr, *pNext = nullptr;
    void *pValue = nullptr;
    int uid = 0, status = 0, OrderNum = 0, val = 0;
    LRUItem lruitem{};
    PixMapImgStrc *pData = nullptr;
};
struct TloStrc {
    int nLimit = 0, nActiveElems = 0, nPool = 0;
    TloElem *pElemHead = nullptr, *pElemTail = nullptr;
    std::vector<TloElem> pElemPool;
};

void __LRU_Init(TloStrc *pTlo, int nLimit);
/* 1 when the key was in the cache (moved to the head), 0 when new. */
int __LRU_Insert(TloStrc *pTlo, const LRUItem *pItem, TloElem **ppKilledElem, TloElem **ppInsElem);
int __LRU_Delete(TloStrc *pTlo, const LRUItem *pItem);
TloElem *__LRU_GetItemFromIndex(TloStrc *pTlo, int OrderNum);
void __LRU_Reset(TloStrc *pTlo);
TloElem *Tlo_GetElem_with_lruitem(TloStrc *pTlo, const LRUItem *pItem);

/* Frame pacing against the monotonic clock. */
struct Pacer {
    bool ref_valid = false;
    int64_t ref_us = 0;
    int CurFrameTimeStampUs = 0;
};
/* The microseconds to sleep before the frame's slot (0: none), and the
 * pacer advanced by one frame; now_us is the monotonic time. */
int64_t _Gmux_SyncDelay(Pacer &p, double fps, int64_t now_us);
/* Sleeps until the next frame's slot. */
void _Gmux_SyncWithFps(Pacer &p, double fps);

/* One frame's work of the render thread: wall time and the thread's own
 * CPU time (seconds). */
struct FrameWork {
    double wall = 0, cpu = 0;
};

/* The process's compositor. */
struct Gmux {
    std::mutex m;         /* layer and surface fields callers change */
    std::mutex update_m;  /* _GMux_Mutex_Update: bind, unbind, reset */
    std::array<KxGlesLayerObj, kLayers> KxGlesLayerObj_Pool{};
    int KxGlesLayerObj_Total = 0;
    std::array<KxGlesLayerObj *, kLayers> pGlesLayerObj{};
    std::array<KxGlesSurfaceObj, kDevices> gKxGlesSurfaceObj{};
    bool initialized = false; /* KXL_GX_Init ran (even when it failed) */
    bool started_ok = false;  /* ... and the render thread made its surfaces */
    std::atomic<int> GMuxThread_Pause{0};
    std::atomic<int> GMuxThread_Ack{0};
    std::atomic<int> _GMux_Thread_Enable{0};
    std::atomic<int> WaitSync_F_Ack{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> images_made{0};
    std::atomic<int> vidbuf_debug{0};
    std::atomic<int> proc_time{0};
    std::atomic<double> frame_avg{0}, frame_max{0}; /* last 30 frames */
    /* the whole work of the last frames, a ring */
    std::mutex work_m;
    std::array<FrameWork, 1024> work{};
    uint64_t work_frames = 0;
    std::thread thread;
    TloStrc TloLRU_PixMapImg_Cache;
    Pacer pacer;
    /* HDMI output (video outputs). */
    void *hdmi = nullptr;
    bool hdmi_initialized = false;
    int hdmi_next = 0;
    /* the GPU driver's image entry points */
    PFNEGLCREATEIMAGEKHRPROC eglCreateImageKHR = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC eglDestroyImageKHR = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC glEGLImageTargetTexture2DOES = nullptr;
    PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC glEGLImageTargetRenderbufferStorageOES = nullptr;
};
extern Gmux g_gmux;

/* The layer record of an identifier, null when unknown or not created;
 * the caller holds g_gmux.m. */
KxGlesLayerObj *layer_of(int32_t layer);

/* Own buffers from the ION allocator: count buffers of w x h in a pixel
 * format, planes cleared. 0, or -1 with nothing allocated. */
int alloc_buffers(std::vector<KX_VID_BUFFER> &out, int count, int w, int h, int format);
int alloc_argb(KX_VID_BUFFER &out, int w, int h);
void free_buffers(KX_VID_BUFFER *bufs, int count);

/* The render thread. */
void t_gmux_render();
/* Shader programs of the current surface (one set per surface). */
void compile_programs(KxGlesSurfaceObj &s);

/* HDMI streaming, from the render thread. */
void hdmi_start_streaming(KxGlesSurfaceObj &s);
void hdmi_queue(KxGlesSurfaceObj &s, int k);
void vo_reset();

/* Frame-buffer link (the kx_gfb virtual frame buffers). */
void _GMux_VFBIF_Init();
/* Frame memory of the driver's own for device fd_id, xres x yres ARGB,
 * mapped into out as a one-plane buffer (out's descriptor and mapping are
 * the caller's, as an ION buffer's). 0, or 1 without that device or memory. */
int _GMux_VFBIF_FrameMemory(int fd_id, int xres, int yres, KX_VID_BUFFER &out);
/* Publishes a layer buffer as /dev/kx_gfbN: the driver takes only memory it
 * holds (from _GMux_VFBIF_FrameMemory). 0, 1 without that device or when
 * the driver refuses the buffer. */
int _GMux_VFBIF_LinkingToDriver(int fd_id, int xres, int yres, uint32_t pPhy);
void _GMux_VFBIF_Reset();
/* The driver's shared memory as mapped (null without a kx_gfb device). */
void *_GMux_VFBIF_pSharedMem();
size_t _GMux_VFBIF_SharedMemSize();
/* The descriptor of kx_gfb 0 (-1 without it). */
int _GMux_VFBIF_Get_fd();
void _GMux_VFBIF_Clear_SharedMem();
/* The driver closes the host descriptors it made for channel ch. */
void _GMux_VFBIF_CloseTransFd(int ch);
/* The driver empties its hand-over table. */
void _GMux_VFBIF_ResetTransFd();

/* Command channel (gmux_ipc.cpp): 1 in a process that drives another
 * process's compositor; the channel operations of gmux_layer.cpp then go
 * to that process. */
extern std::atomic<int> GmuxIsSlave;
/* Slide transitions, from the render thread under g_gmux.m: the corner
 * offsets of the two layers before a surface is drawn, the frame counter
 * after. _GMux_Efx_Reset forgets USER_GL0's binding (library reset). */
void _GMux_Efx_Compute(KxGlesSurfaceObj &s);
void _GMux_Efx_Advance(KxGlesSurfaceObj &s);
void _GMux_Efx_Reset();
/* Lens correction, from the render thread under g_gmux.m: steps a table
 * change and copies the current table for the textures. */
void _GMux_Lut_TakeUp(KxGlesLayerObj &l);
/* 1 while a transition runs on the device's surface (Efx_Transition_Check_Run). */
int _GMux_AnimateEn(int dev);

} // namespace gmux
