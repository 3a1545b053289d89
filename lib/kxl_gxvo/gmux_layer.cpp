/*
 * gmux_layer.cpp - the compositor's layers: starting the compositor,
 * binding buffer sets, placing, showing, zooming and flipping layers, and
 * the buffers the compositor allocates itself.
 *
 * Callers: the media layer's display element, the main application, tests;
 * any thread. The render thread (gmux_render.cpp) takes the changes up on
 * its next frame.
 *
 * DESIGN: a caller stores under the compositor's lock and hands work to
 * the render thread through flags set last (a new binding, a buffer to
 * show, a reset); the render thread copies out what it needs and clears
 * them. Waits for the render thread poll every millisecond and are
 * bounded, so a caller never hangs on a compositor that stopped drawing.
 */
#include "KXL_GXVO_IPC.h"
#include "gmux.h"

#include "ion.h"
#include "kx_board.h"
#include "kx_memory_watch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace gmux {

// The one compositor state that the entry points below share with the render thread. Two locks
// order the work: m guards the layer fields and is held briefly, while update_m spans a whole
// bind, unbind or reset. Where both are needed, update_m is taken first and m second; taking them
// the other way round could deadlock. The flags and counters that are atomics, such as the pause
// and acknowledge flags, are read and written without m.
Gmux g_gmux;

namespace {

/* Two frames take 66 ms on the board; the bound is only there for a render
 * thread that no longer draws, and leaves room for a busy software GPU. */
constexpr auto kWaitBound = std::chrono::seconds(10);
constexpr auto kStartBound = std::chrono::seconds(10);
constexpr unsigned int kIonHeapMask = 0x40;

/* Polls cond every millisecond, at most bound; cond()'s last answer. */
template <class Cond> bool poll(Cond cond, std::chrono::milliseconds bound)
{
    // A steady clock keeps the bound right when the system time is set during the wait.
    const auto end = std::chrono::steady_clock::now() + bound;
    // The condition is asked before the time is looked at, so even a bound of zero asks once, and
    // an answer that comes true during the last sleep still counts.
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* Byte sizes of the planes the compositor allocates for a format. */
int plane_sizes(int format, int w, int h, size_t sizes[3])
{
    // Both factors are widened before the multiplication, so a large picture does not overflow
    // int.
    const size_t wh = static_cast<size_t>(w) * static_cast<size_t>(h);
    switch (format) {
    case KX_GX_PIXFMT_ARGB8888:
        sizes[0] = 4 * wh;
        return 1;
    case KX_GX_PIXFMT_YUV420:
        sizes[0] = wh;
        sizes[1] = sizes[2] = wh / 2;
        return 3;
    case KX_GX_PIXFMT_YUV422:
    case KX_GX_PIXFMT_YUV420_COMBINED:
    case KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX:
        sizes[0] = 2 * wh;
        return 1;
    default:
        return 0;
    }
}

/* One ION buffer for plane p of b, mapped, cleared. */
int alloc_plane(int client, KX_VID_BUFFER &b, int p, size_t size)
{
    int fd = -1;
    if (ion_alloc_fd(client, size, 0, kIonHeapMask, 0, &fd) != 0)
        return -1;
    void *virt = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    uint32_t phys = 0;
    // The mapping and the physical address are checked together so that one branch undoes both
    // cases: it unmaps only if mmap worked, and it closes the descriptor either way.
    if (virt == MAP_FAILED || ion_get_phys(client, fd, &phys) != 0) {
        if (virt != MAP_FAILED)
            munmap(virt, size);
        close(fd);
        return -1;
    }
    std::memset(virt, 0, size);
    b.fds[p] = fd;
    b.virt[p] = static_cast<uint8_t *>(virt);
    b.phys[p] = phys;
    b.sizes[p] = static_cast<int32_t>(size);
    return 0;
}

KX_GX_RET unknown_layer(int32_t layer)
{
    (void)layer;
    return KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ;
}

/* Runs fn on the layer under the lock; 1 when the layer does not exist. */
template <class Fn> KX_GX_RET with_layer(int32_t layer, Fn fn)
{
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr)
        return unknown_layer(layer);
    fn(*l);
    return KX_GX_RET_OK;
}

// Asks the render thread to set the layer up again; the caller holds g_gmux.m. The flag stays 1
// however many requests arrive before it is taken up, whereas setup_gen rises with each one, so a
// later request can still be told from an earlier one.
void mark_setup(KxGlesLayerObj &l)
{
    l.VidBuf_Setup_F = 1;
    l.setup_gen++;
}

} // namespace

// Call with g_gmux.m held, and use the pointer only while it is held, since KXL_GX_Host_Exit
// empties the table and the pool under that lock. Numbers out of range, empty slots and layers
// that are not alive all give a null pointer.
KxGlesLayerObj *layer_of(int32_t layer)
{
    if (layer < 0 || layer >= kLayers)
        return nullptr;
    KxGlesLayerObj *l = g_gmux.pGlesLayerObj[static_cast<size_t>(layer)];
    return l != nullptr && l->alive ? l : nullptr;
}

// Fills out with count buffers of the same shape, all or none: when one plane fails, the planes
// made before it are released and out is emptied. Arguments refused at the start may leave blank
// records in out, so callers go by the return value and not by its size. No compositor lock is
// needed, which lets callers allocate while the render thread draws.
int alloc_buffers(std::vector<KX_VID_BUFFER> &out, int count, int w, int h, int format)
{
    size_t sizes[3] = {};
    const int planes = plane_sizes(format, w, h, sizes);
    out.assign(static_cast<size_t>(count > 0 ? count : 0), KX_VID_BUFFER{});
    if (planes == 0 || count <= 0 || w <= 0 || h <= 0)
        return -1;
    const int client = ion_open();
    if (client < 0)
        return -1;
    int rc = 0;
    // Both loops stop at the first failure because rc is part of their conditions; the records not
    // reached are still blank.
    for (int i = 0; i < count && rc == 0; i++) {
        KX_VID_BUFFER &b = out[static_cast<size_t>(i)];
        b.plane_num = planes;
        for (int p = 0; p < planes && rc == 0; p++)
            rc = alloc_plane(client, b, p, sizes[p]);
    }
    // The client was needed for allocating alone; the buffers live on through their descriptors
    // and mappings.
    ion_close(client);
    if (rc != 0) {
        free_buffers(out.data(), count);
        out.clear();
    }
    return rc;
}

int alloc_argb(KX_VID_BUFFER &out, int w, int h)
{
    std::vector<KX_VID_BUFFER> one;
    if (alloc_buffers(one, 1, w, h, KX_GX_PIXFMT_ARGB8888) != 0)
        return -1;
    out = one[0];
    return 0;
}

// Works on partly filled records, since blank entries are skipped, and blanks each record
// afterwards, so a second call on the same buffers does nothing. The size must still be the one
// that was mapped, because munmap is given it.
void free_buffers(KX_VID_BUFFER *bufs, int count)
{
    for (int i = 0; i < count; i++) {
        KX_VID_BUFFER &b = bufs[i];
        for (int p = 0; p < 3; p++) {
            if (b.virt[p] != nullptr)
                munmap(b.virt[p], static_cast<size_t>(b.sizes[p]));
            // A blank record holds 0 in fds, so 0 stands for no descriptor here; closing it would
            // close the process's standard input.
            if (b.fds[p] > 0)
                close(b.fds[p]);
            if (b.phys[p] != 0)
                ion_host_release(b.phys[p]);
        }
        b = KX_VID_BUFFER{};
    }
}

} // namespace gmux

using namespace gmux;

// ---------------------------------------------------------------------------
// Start and stop

extern "C" KX_GX_RET KXL_GX_Init(void)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_OK; /* the compositor is another process's */
    _GMux_VFBIF_Init();
    {
        std::lock_guard lock(g_gmux.m);
        if (g_gmux.initialized) {
            printf("%s:%i : Tspi Already Initialized\n", __func__, __LINE__);
            g_gmux.GMuxThread_Pause.store(0);
            return KX_GX_RET_ERR_ALREADY_INITIALIZED;
        }
        printf("%s:%i : Tspi_Init.\n", __func__, __LINE__);
        // Tested and set under one hold of the lock, so of two threads calling at once just one
        // goes on to start the render thread.
        g_gmux.initialized = true;
    }
    printf("GMUX : Init enter\n");
    if (access(kx_path("/dev/vr").c_str(), F_OK) != 0) {
        printf("GMUX : GPU Device Driver : Not Found!!!\n");
        return KX_GX_RET_ERR_GPU_DRIVER_NOT_FOUND;
    }
    printf("GMUX : GPU Device Driver : OK\n");
    // The entry points are looked up as a chain: the first one that is missing ends the search,
    // and those after it are not asked for.
    g_gmux.eglCreateImageKHR =
        reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(kx_gpu_get_proc_address("eglCreateImageKHR"));
    if (g_gmux.eglCreateImageKHR != nullptr)
        g_gmux.eglDestroyImageKHR =
            reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(kx_gpu_get_proc_address("eglDestroyImageKHR"));
    if (g_gmux.eglDestroyImageKHR != nullptr)
        g_gmux.glEGLImageTargetTexture2DOES = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            kx_gpu_get_proc_address("glEGLImageTargetTexture2DOES"));
    if (g_gmux.glEGLImageTargetTexture2DOES != nullptr)
        g_gmux.glEGLImageTargetRenderbufferStorageOES = reinterpret_cast<PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC>(
            kx_gpu_get_proc_address("glEGLImageTargetRenderbufferStorageOES"));

    // Cleared before the thread exists; clearing it afterwards could wipe out an answer already
    // given, and the poll below would run to its bound.
    g_gmux.GMuxThread_Ack.store(0);
    // Set before the thread is created, because 0 is the value with which KXL_GX_Host_Exit tells
    // it to end.
    g_gmux._GMux_Thread_Enable.store(1);
    g_gmux.thread = std::thread(t_gmux_render);
    if (!poll([] { return g_gmux.GMuxThread_Ack.load() != 0; }, kStartBound)) {
        printf("GMUX : the render thread did not start\n");
        return KX_GX_RET_ERR_GPU_DRIVER_NOT_FOUND;
    }
    printf("GMUX : Init exit\n");
    // The acknowledgement says that the thread has got through its start, not that the start went
    // well; started_ok carries that result and is read under the lock.
    std::lock_guard lock(g_gmux.m);
    return g_gmux.started_ok ? KX_GX_RET_OK : KX_GX_RET_ERR_GPU_DRIVER_NOT_FOUND;
}

// Pauses the drawing and waits for the render thread to acknowledge it. The thread, the layers and
// their buffers all stay, so KXL_GX_Init or KXL_GX_Set_TriggerUpdate can resume by clearing the
// pause; ending the thread and freeing memory is the work of KXL_GX_Host_Exit.
extern "C" KX_GX_RET KXL_GX_DeInit(void)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_OK;
    printf("GMUX : Deinit\n");
    g_gmux.GMuxThread_Pause.store(1);
    g_gmux.GMuxThread_Ack.store(0);
    // Without a running thread nobody would answer, so joinable is tested first and the call fails
    // at once instead of after ten seconds.
    const bool acked = g_gmux.thread.joinable() &&
                       poll([] { return g_gmux.GMuxThread_Ack.load() != 0; }, kWaitBound);
    printf("GMUX : Deinit exit\n");
    return acked ? KX_GX_RET_OK : KX_GX_RET_ERR_INVALID_CALL;
}

// Start and Stop are kept as calls without effect: drawing begins in KXL_GX_Init, and pausing goes
// through GMuxThread_Pause.
extern "C" KX_GX_RET KXL_GX_Start(void) { return KX_GX_RET_OK; }

extern "C" void KXL_GX_Stop(void) {}

extern "C" KX_GX_RET KXL_GX_Set_TriggerUpdate(int32_t arg)
{
    (void)arg;
    if (GmuxIsSlave.load())
        return KX_GX_RET_OK;
    g_gmux.GMuxThread_Pause.store(0);
    return KX_GX_RET_OK;
}

extern "C" KX_GX_RET KXL_GX_WaitSync(void)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_WaitSync();
    if (!g_gmux.thread.joinable())
        return KX_GX_RET_ERR_INVALID_CALL;
    // The count starts at 2 and the wait ends when it has been brought to 0 or below, so that a
    // frame already half drawn at the time of the call does not satisfy it alone. A second caller
    // sets the count back to 2, which can lengthen the first caller's wait but not shorten it.
    g_gmux.WaitSync_F_Ack.store(2);
    if (!poll([] { return g_gmux.WaitSync_F_Ack.load() <= 0; }, kWaitBound)) {
        printf("GMUX : WaitSync : no frame drawn within %lld s\n", static_cast<long long>(kWaitBound.count()));
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    return KX_GX_RET_OK;
}

extern "C" void GX_VidBuf_Debug(int on) { g_gmux.vidbuf_debug.store(on != 0); }

extern "C" void KXL_GX_DispProcTime(int on) { g_gmux.proc_time.store(on != 0); }

// ---------------------------------------------------------------------------
// Binding

extern "C" KX_GX_RET KXL_GX_Layer_Bind_VideoBuffer(int32_t layer, int32_t src_width, int32_t src_height,
                                                   KX_VID_BUFFER *pVidBuf, int32_t NumberOfBufs, KX_GX_PIXFMT format)
{
    if (GmuxIsSlave.load()) {
        /* Only video layers go over, one caller buffer a command. */
        if (layer < KX_GX_LAYER_VIDEO0 || layer > KX_GX_LAYER_VIDEO7)
            return KX_GX_RET_OK;
        return KXL_GXIPC_Layer_Bind_VideoBuffer(layer, src_width, src_height, pVidBuf, NumberOfBufs, format);
    }
    {
        std::lock_guard lock(g_gmux.m);
        KxGlesLayerObj *l = layer_of(layer);
        if (l == nullptr)
            return unknown_layer(layer);
        /* An earlier binding the render thread has not taken up yet wins
         * (callers that bind again at once wait for two frames first); a
         * pending move to another device binds nothing and does not. */
        if ((l->VidBuf_Setup_F && l->src_pVidBuf != nullptr) || l->reset_req)
            return KX_GX_RET_OK;
    }
    /* Sets of more than the 64 images a layer has are refused. */
    if (NumberOfBufs < 1 || NumberOfBufs > kMaxBufs || src_width <= 0 || src_height <= 0) {
        printf("GMUX : Bind_VideoBuffer : (%d) %d buffers of %dx%d refused\n", layer, NumberOfBufs, src_width,
               src_height);
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    // Held to the end of the call, so another bind, an unbind or a reset cannot slip in between
    // allocating and storing. The lock m is left free during the allocation, and drawing goes on
    // meanwhile.
    std::lock_guard update(g_gmux.update_m);
    int h = src_height;
    int align_fixed = 0;
    // Heights go up to the next multiple of 16: 1080 gives 1088, so h is 1088 and align_fixed 1,
    // while 240 stays 240 with align_fixed 0. Heights below 129 keep their own value in h: 120
    // rounds to 128, which sets align_fixed, but h remains 120. The NOALIGNFIX format skips all of
    // this.
    const int rounded = (src_height + 15) / 16 * 16;
    if (format == KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX) {
        h = src_height;
    } else {
        align_fixed = rounded != src_height ? 1 : 0;
        h = src_height < 129 ? src_height : rounded;
    }
    const bool published = layer == KX_GX_LAYER_OSD0 || layer == KX_GX_LAYER_OSD1;
    std::vector<KX_VID_BUFFER> own;
    if (pVidBuf == nullptr) {
        printf("GMUX : Layer Internal Video Buffer Alloc\n");
        if (alloc_buffers(own, NumberOfBufs, src_width, h, format) != 0) {
            printf("GMUX : Layer Internal Video Buffer Alloc Fail!!!\n");
            return KX_GX_RET_ERR_BAD_ALLOC;
        }
        /* The published buffer is the frame-buffer driver's memory, the
         * only memory its device can show. */
        KX_VID_BUFFER device{};
        if (published && format == KX_GX_PIXFMT_ARGB8888 &&
            _GMux_VFBIF_FrameMemory(layer, src_width, h, device) == 0) {
            free_buffers(own.data(), 1);
            own[0] = device;
        }
    }
    uint32_t published_phys = 0;
    // Takes the replaced set out of the layer, so that it can be unmapped and closed after the
    // lock is released and no longer reachable through src_pVidBuf.
    std::vector<KX_VID_BUFFER> old_own;
    {
        std::lock_guard lock(g_gmux.m);
        KxGlesLayerObj &l = *layer_of(layer);
        l.src_w = src_width;
        l.src_h = h;
        l.align_fixed = align_fixed;
        l.src_format = format;
        if (pVidBuf != nullptr) {
            // Copies the records, so the caller's array may go away after the call; the pointer
            // then refers to the layer's own copy. The count was checked against kMaxBufs above,
            // which keeps the copy within the array.
            std::copy(pVidBuf, pVidBuf + NumberOfBufs, l.src_VidBuf.begin());
            l.src_pVidBuf = l.src_VidBuf.data();
        } else {
            old_own.swap(l.own_bufs);
            l.own_bufs = std::move(own);
            l.src_pVidBuf = l.own_bufs.data();
        }
        l.VidBuf_Tot = NumberOfBufs;
        l.VidBuf_idx = 0;
        l.Bind_Init_F = 0;
        l.NeedToUpdate_BufAddr_F = 1;
        mark_setup(l);
        // Read while the lock still protects the set, because the driver is told about it after
        // the lock is released.
        published_phys = l.src_pVidBuf[0].phys[0];
    }
    /* The images of an earlier own set map their memory themselves. */
    free_buffers(old_own.data(), static_cast<int>(old_own.size()));
    // The driver gets the height the caller asked for, not the rounded one kept in src_h.
    if (published)
        _GMux_VFBIF_LinkingToDriver(layer, src_width, src_height, published_phys);
    return KX_GX_RET_OK;
}

// Takes the source away and asks for a new setup. Since src_pVidBuf is null from here on, the
// pending setup does not hold off a following bind, which may come at once.
extern "C" KX_GX_RET KXL_GX_Layer_UnBind_VideoBuffer(int32_t layer)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_OK;
    std::lock_guard update(g_gmux.update_m);
    return with_layer(layer, [](KxGlesLayerObj &l) {
        l.src_pVidBuf = nullptr;
        l.NeedToUpdate_BufAddr_F = 1;
        l.Bind_Init_F = 0;
        mark_setup(l);
    });
}

// Leaves a request and returns without waiting. Until the render thread has cleared it,
// KXL_GX_Layer_Bind_VideoBuffer returns without binding, so a caller that wants to bind next
// should first call KXL_GX_WaitSync.
extern "C" KX_GX_RET KXL_GX_Layer_ResetBuffer(int32_t layer)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Layer_ResetBuffer(layer);
    std::lock_guard update(g_gmux.update_m);
    return with_layer(layer, [](KxGlesLayerObj &l) { l.reset_req = 1; });
}

// ---------------------------------------------------------------------------
// Placement

extern "C" KX_GX_RET KXL_GX_Layer_Set_Position(int32_t layer, KX_VO_DEV VoDeviceId, int32_t x, int32_t y, int32_t w,
                                               int32_t h, int32_t z_order)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Layer_Set_Position(layer, VoDeviceId, x, y, w, h, z_order);
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        l.x = x;
        l.y = y;
        l.w = w;
        l.h = h;
        l.z_order = z_order;
        // The rectangle and z order above are stored in any case. The rest runs for a real move to
        // a supported device; the same device, a number out of range or an unsupported one keeps
        // the present device and still returns KX_GX_RET_OK.
        if (VoDeviceId == l.VoDevId || VoDeviceId < 0 || VoDeviceId >= kDevices ||
            !g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(VoDeviceId)].Support_F)
            return;
        printf("GMUX : Layer's Surface Setup : (%d)-X->(%d), (%d)--->(%d)\n", layer, l.VoDevId, layer, VoDeviceId);
        l.VoDevId = VoDeviceId;
        l.SurfaceChange_F = 1;
        l.NeedToUpdate_BufAddr_F = 1;
        l.Has_SurfaceInfo_F = 1;
        // The layer has to be set up afresh on the new device's surface, with its source buffers
        // unchanged.
        l.Bind_Init_F = 0;
        mark_setup(l);
    });
}

// Any of the output pointers may be null when the caller does not want that value. The device is
// the one the layer is on, which differs from the last one asked for if that one was not accepted.
extern "C" KX_GX_RET KXL_GX_Layer_Get_Position(int32_t layer, KX_VO_DEV *dev, int32_t *x, int32_t *y, int32_t *w,
                                               int32_t *h, int32_t *z_order)
{
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        if (dev != nullptr)
            *dev = static_cast<KX_VO_DEV>(l.VoDevId);
        if (x != nullptr)
            *x = l.x;
        if (y != nullptr)
            *y = l.y;
        if (w != nullptr)
            *w = l.w;
        if (h != nullptr)
            *h = l.h;
        if (z_order != nullptr)
            *z_order = l.z_order;
    });
}

extern "C" KX_GX_RET KXL_GX_Layer_Set_Visible(int32_t layer, int32_t visible)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Layer_Set_Visible(layer, visible);
    return with_layer(layer, [&](KxGlesLayerObj &l) { l.visible = visible; });
}

extern "C" KX_GX_RET KXL_GX_Layer_Set_Flip(int32_t layer, KX_GX_FLIP flip)
{
    if (GmuxIsSlave.load())
        return KXL_GXIPC_Layer_Set_Flip(layer, flip);
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        l.flip = flip;
        printf("GMUX : Set_LayerFlip : (%d)(%d)\n", layer, flip);
    });
}

extern "C" KX_GX_RET KXL_GX_Layer_Set_Rot90(int32_t layer, int rot90)
{
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        l.rot90 = rot90;
        printf("GMUX : Set_LayerRot90 : (%d)(%d)\n", layer, rot90);
    });
}

extern "C" KX_GX_RET KXL_GX_Layer_Set_Antialias(int32_t layer, int32_t antialias)
{
    return with_layer(layer, [&](KxGlesLayerObj &l) { l.antialias = antialias; });
}

// Takes the window in source pixels and stores it as fractions of the source size, the form
// KXL_GX_Layer_Set_Zoom_F takes directly. On a 320x240 source, the window 80, 60, 160, 120 becomes
// 0.25, 0.25, 0.5, 0.5. The divisor is the stored height, so a 1080-line picture rounded at
// binding is divided by 1088. Before a first binding there is no size to divide by, and the call
// changes nothing.
extern "C" KX_GX_RET KXL_GX_Layer_Set_Zoom(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h)
{
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        if (l.src_w == 0 || l.src_h == 0)
            return;
        // An empty window or a negative origin is the way to switch zooming off: the window goes
        // back to the whole picture.
        if (w <= 0 || h <= 0 || x < 0 || y < 0) {
            printf("GMUX : Set_LayerZoom : (%d) RESET\n", layer);
            l.zf_x = l.zf_y = 0;
            l.zf_w = l.zf_h = 1;
            l.zf_enable = 0;
            return;
        }
        l.zf_x = static_cast<float>(x) / static_cast<float>(l.src_w);
        l.zf_y = static_cast<float>(y) / static_cast<float>(l.src_h);
        l.zf_w = static_cast<float>(w) / static_cast<float>(l.src_w);
        l.zf_h = static_cast<float>(h) / static_cast<float>(l.src_h);
        l.zf_enable = 1;
        printf("GMUX : Set_LayerZoom : (%d)(%d,%d,%d,%d), (%d), (%4.4f,%4.4f)\n", layer, x, y, w, h, l.src_w,
               static_cast<double>(l.zf_w), static_cast<double>(l.zf_h));
    });
}

// Same rules as KXL_GX_Layer_Set_Zoom, except that the values are already fractions of the source
// and are stored unchanged; 1 is the full width or height.
extern "C" KX_GX_RET KXL_GX_Layer_Set_Zoom_F(int32_t layer, float x, float y, float w, float h)
{
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        if (l.src_w == 0 || l.src_h == 0)
            return;
        if (w <= 0 || h <= 0 || x < 0 || y < 0) {
            printf("GMUX : Set_LayerZoom_F : (%d) RESET\n", layer);
            l.zf_x = l.zf_y = 0;
            l.zf_w = l.zf_h = 1;
            l.zf_enable = 0;
            return;
        }
        l.zf_x = x;
        l.zf_y = y;
        l.zf_w = w;
        l.zf_h = h;
        l.zf_enable = 1;
    });
}

extern "C" KX_GX_RET KXL_GX_Layer_Set_VideoBufferIndex(int32_t layer, int32_t idx)
{
    // A client hands over its buffers with the bind command itself, so there is no index to set,
    // and the call counts as done.
    if (GmuxIsSlave.load()) {
        printf("[GMUX] %s::%d >>> GmuxIsSlave mode on \n", __func__, __LINE__);
        return KX_GX_RET_OK;
    }
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr) {
        printf("[WARRNINIG] %s::%d >>> LayerObject is NULL !!!!!! \n", __func__, __LINE__);
        return KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ;
    }
    // The index and its flag change under one hold of the lock, so nobody who takes the lock can
    // see the flag together with the old index.
    l->VidBuf_idx = idx;
    l->NeedToUpdate_BufAddr_F = 1;
    if (g_gmux.vidbuf_debug.load()) {
        if (layer == KX_GX_LAYER_VIDEO0)
            printf("FRONT KXL_GX_Layer_Set_VideoBufferIndex = [%d] \n", idx);
        else if (layer == KX_GX_LAYER_VIDEO1)
            printf("\033[32m REAR KXL_GX_Layer_Set_VideoBufferIndex = [%d] \033[0m\n", idx);
    }
    return KX_GX_RET_OK;
}

// The lock covers the lookup, not the use of the result: the address is good for as long as the
// buffer stays mapped, so do not keep it across a new binding or KXL_GX_Host_Exit.
extern "C" uint8_t *KXL_GX_Layer_Get_VideoBufferVirtualPointer(int32_t layer, int32_t idx)
{
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr || l->src_pVidBuf == nullptr || idx < 0 || idx >= l->VidBuf_Tot)
        return nullptr;
    return l->src_pVidBuf[idx].virt[0];
}

// Answers 0 when there is no such buffer, in line with blank records, where 0 means no descriptor.
// The descriptor still belongs to whoever made the buffer; the caller must not close it.
extern "C" int32_t KXL_GX_Layer_Get_VideoBufferMemFd(int32_t layer, int32_t idx)
{
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (l == nullptr || l->src_pVidBuf == nullptr || idx < 0 || idx >= l->VidBuf_Tot)
        return 0;
    return l->src_pVidBuf[idx].fds[0];
}

// ---------------------------------------------------------------------------
// Double buffering

extern "C" KX_GX_RET KXL_GX_Layer_DoubleBuffer_Set(int32_t layer, int enable)
{
    if (GmuxIsSlave.load())
        return KX_GX_RET_ERR_INVALID_CALL;
    int w = 0, h = 0, format = 0;
    bool allocate = false;
    {
        std::lock_guard lock(g_gmux.m);
        KxGlesLayerObj *l = layer_of(layer);
        if (l == nullptr)
            return unknown_layer(layer);
        allocate = enable != 0 && l->doublebuffer_F == 0 && l->doublebuffer_Out_vidbuf.virt[0] == nullptr;
        w = l->src_w;
        h = l->src_h;
        format = l->src_format;
    }
    std::vector<KX_VID_BUFFER> out;
    if (allocate && alloc_buffers(out, 1, w, h, format) != 0) {
        printf("GMUX : Layer Internal Video Buffer Alloc Fail!!!\n");
        return KX_GX_RET_ERR_BAD_ALLOC;
    }
    std::lock_guard lock(g_gmux.m);
    KxGlesLayerObj *l = layer_of(layer);
    if (allocate)
        l->doublebuffer_Out_vidbuf = out[0];
    l->doublebuffer_F = enable;
    printf("GMUX : Layer_DoubleBuffer_Set : (%d)(%d)\n", layer, enable);
    return KX_GX_RET_OK;
}

// Hands one changed rectangle to the render thread, after waiting until the output buffer is ready
// and the previous rectangle has been taken; without that wait the earlier one would be
// overwritten and lost. It returns when the request is stored, not when it is drawn. With double
// buffering off there is nothing to do, and that counts as success.
extern "C" KX_GX_RET KXL_GX_Layer_DoubleBuffer_UpdateArea(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h)
{
    {
        std::lock_guard lock(g_gmux.m);
        KxGlesLayerObj *l = layer_of(layer);
        if (l == nullptr)
            return unknown_layer(layer);
        if (!l->doublebuffer_F)
            return KX_GX_RET_OK;
    }
    const bool ready = poll(
        [layer] {
            // The lock is taken anew for each poll and dropped during the sleep, which gives the
            // render thread the chance to meet the condition.
            std::lock_guard lock(g_gmux.m);
            KxGlesLayerObj *l = layer_of(layer);
            return l != nullptr && l->doublebuffer_OutBuf_ready_F && !l->doublebuffer_update_req;
        },
        kWaitBound);
    if (!ready)
        return KX_GX_RET_ERR_INVALID_CALL;
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        l.doublebuffer_update_x = x;
        l.doublebuffer_update_y = y;
        l.doublebuffer_update_w = w;
        l.doublebuffer_update_h = h;
        // Set last, once the whole rectangle is in place.
        l.doublebuffer_update_req = 1;
    });
}

// ---------------------------------------------------------------------------
// Test aid

extern "C" KX_GX_RET KXL_GX_Layer_Test_RgbaIcon(int32_t layer, int32_t x, int32_t y, int32_t buf_idx)
{
    constexpr int kW = 187, kH = 119;
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        if (l.src_pVidBuf == nullptr || buf_idx < 0 || buf_idx >= l.VidBuf_Tot || l.src_format != KX_GX_PIXFMT_ARGB8888)
            return;
        uint8_t *base = l.src_pVidBuf[buf_idx].virt[0];
        if (base == nullptr)
            return; /* bound over the command channel: no address here */
        const size_t room = static_cast<size_t>(l.src_pVidBuf[buf_idx].sizes[0]);
        for (int r = 0; r < kH; r++)
            for (int c = 0; c < kW; c++) {
                // Pixels beyond the right edge are skipped, because their offset would land at the
                // start of the next row. With a width of 320, the pixel at 10, 2 lies at (2 * 320
                // + 10) * 4 = 2600; the room check below guards the end of the buffer in the same
                // way.
                if (x + c < 0 || y + r < 0 || x + c >= l.w)
                    continue;
                const size_t at = (static_cast<size_t>(y + r) * static_cast<size_t>(l.w) + static_cast<size_t>(x + c)) * 4;
                if (at + 4 > room)
                    continue;
                /* a picture of our own: red across, green down, blue fixed */
                const uint8_t rgb[3] = {static_cast<uint8_t>(c * 255 / (kW - 1)), static_cast<uint8_t>(r * 255 / (kH - 1)),
                                        160};
                // The bytes lie in memory as blue, green, red, alpha.
                base[at + 0] = rgb[2];
                base[at + 1] = rgb[1];
                base[at + 2] = rgb[0];
                // The left half is opaque and the right half fades out: column 94 still gives 93 *
                // 255 / 93 = 255, and the last column, 186, gives 255 / 93 = 2.
                base[at + 3] = c < 94 ? 255 : static_cast<uint8_t>((187 - c) * 255 / 93);
            }
        kx_memory_publish(base); /* the host's GPU copies what it shows */
    });
}

// ---------------------------------------------------------------------------
// Host

extern "C" int KXL_GX_Host_Get_Layer(int32_t layer, KXL_GX_HOST_LAYER *out)
{
    if (out == nullptr)
        return 1;
    // All fields are copied under one hold of the lock, so the snapshot does not mix two states of
    // the layer.
    return with_layer(layer, [&](KxGlesLayerObj &l) {
        *out = KXL_GX_HOST_LAYER{l.VoDevId, l.x, l.y, l.w, l.h, l.z_order, l.visible, l.flip, l.rot90, l.antialias,
                                 l.src_w, l.src_h, l.src_format, l.align_fixed, l.VidBuf_Tot, l.VidBuf_idx,
                                 l.src_pVidBuf != nullptr, l.Bind_Init_F, l.zf_x, l.zf_y, l.zf_w, l.zf_h,
                                 l.zf_enable};
    });
}

extern "C" uint64_t KXL_GX_Host_Frames(void) { return g_gmux.frames.load(); }

// The two values are loaded one after the other, so they may belong to neighbouring frames.
extern "C" void KXL_GX_Host_Frame_Time(double *avg, double *worst)
{
    if (avg != nullptr)
        *avg = g_gmux.frame_avg.load();
    if (worst != nullptr)
        *worst = g_gmux.frame_max.load();
}

// Copies the newest measurements, oldest of them first, and returns how many there were; either
// array may be null. The ring has a lock of its own, so reading it does not hold up callers that
// change layers.
extern "C" int KXL_GX_Host_Frame_Work(double *wall, double *cpu, int max)
{
    if (max <= 0)
        return 0;
    std::lock_guard lock(g_gmux.work_m);
    const uint64_t ring = g_gmux.work.size();
    const uint64_t n = std::min<uint64_t>({g_gmux.work_frames, ring, static_cast<uint64_t>(max)});
    for (uint64_t i = 0; i < n; i++) {
        // work_frames counts all frames and its remainder gives the slot. With a ring of 4, 10
        // frames and max 3, n is 3 and frames 7, 8 and 9 are read from slots 3, 0 and 1.
        const FrameWork &f = g_gmux.work[(g_gmux.work_frames - n + i) % ring];
        if (wall != nullptr)
            wall[i] = f.wall;
        if (cpu != nullptr)
            cpu[i] = f.cpu;
    }
    return static_cast<int>(n);
}

extern "C" uint64_t KXL_GX_Host_Images_Made(void) { return g_gmux.images_made.load(); }

// Ends the render thread, frees what layers and surfaces hold and puts the state back, so that a
// later KXL_GX_Init starts anew.
extern "C" void KXL_GX_Host_Exit(void)
{
    g_gmux._GMux_Thread_Enable.store(0);
    // Joined before any lock is taken: the thread uses the same locks, and waiting for it while
    // holding them could block for good. The join also leaves g_gmux.thread free to be assigned
    // again, since assigning over a joinable std::thread ends the program.
    if (g_gmux.thread.joinable())
        g_gmux.thread.join();
    std::lock_guard update(g_gmux.update_m);
    std::lock_guard lock(g_gmux.m);
    for (KxGlesLayerObj &l : g_gmux.KxGlesLayerObj_Pool) {
        // The buffers go before the object is blanked, as the blank copy would drop the last
        // record of them.
        free_buffers(l.own_bufs.data(), static_cast<int>(l.own_bufs.size()));
        free_buffers(&l.doublebuffer_Out_vidbuf, 1);
        gles_lut_free(&l.LUTStrc_Cur);
        gles_lut_free(&l.LUTStrc_Prefetch);
        l = KxGlesLayerObj{};
    }
    // With the table empty, layer_of answers null for every number until layers are made again.
    g_gmux.pGlesLayerObj.fill(nullptr);
    g_gmux.KxGlesLayerObj_Total = 0;
    for (KxGlesSurfaceObj &s : g_gmux.gKxGlesSurfaceObj) {
        free_buffers(s.pVidBuf, 2);
        free_buffers(&s.VidCapBuf, 1);
        s = KxGlesSurfaceObj{};
    }
    vo_reset();
    _GMux_Efx_Reset();
    _GMux_VFBIF_Reset();
    g_gmux.initialized = false;
    g_gmux.started_ok = false;
    g_gmux.GMuxThread_Pause.store(0);
    g_gmux.GMuxThread_Ack.store(0);
    g_gmux.WaitSync_F_Ack.store(0);
    g_gmux.frames.store(0);
    g_gmux.images_made.store(0);
    g_gmux.frame_avg.store(0);
    g_gmux.frame_max.store(0);
    {
        std::lock_guard work(g_gmux.work_m);
        g_gmux.work_frames = 0;
    }
    g_gmux.pacer = Pacer{};
}
