/*
 * kxl_sc.cpp - host stand-in of libKXL_SC: the hardware scaler.
 *
 * Callers: the media layer's scaler element and the producers that scale
 * directly; later the kzhwscale GStreamer element.
 * Threads: none of its own; every call runs on the caller's thread and is
 * thread-safe (the board's scaler is one engine shared by all callers).
 *
 * DESIGN: pictures are three-plane YUV 4:2:0 buffers of the codec-memory
 * stand-in, rows packed (Y rows of width bytes, chroma rows of (width + 1) / 2).
 * A region of interest is cut by pointing into the source planes (its left
 * and top edges rounded down to even, as the chroma planes need) and
 * scaled with libyuv's I420Scale; a region of the target's own size is a
 * plain copy. Every size is checked against the buffers it touches before
 * anything is read or written: a request that does not fit fails, it is
 * never cut down. A plane given by physical address alone (the
 * GStreamer scaler hands its frames over so) is found in codec memory,
 * with the room from there to its block's end as its size. Open and Close
 * count: the scaler stays open while any caller holds it.
 */
#include "KXL_SC.h"
#include "kxl_host.h"
#include "kxl_log.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>

namespace {

std::atomic<int> g_open{0};
std::atomic<int> g_fail_scales{0};
std::atomic<uint64_t> g_scaled{0};

bool take_injected_failure()
{
    int n = g_fail_scales.load();
    while (n > 0) {
        if (g_fail_scales.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

/* A copy of b whose planes given only by physical address point into
 * codec memory (room to the block's end as the size); null stays null. */
KX_VID_BUFFER *resolve(const KX_VID_BUFFER *b, KX_VID_BUFFER *out)
{
    if (b == nullptr)
        return nullptr;
    *out = *b;
    for (int p = 0; p < 3; p++) {
        if (out->virt[p] != nullptr || out->phys[p] == 0)
            continue;
        size_t room = 0;
        out->virt[p] = KXL_CM_Host_Phys_To_Virt(out->phys[p], &room);
        if (out->virt[p] != nullptr && (out->sizes[p] <= 0 || static_cast<size_t>(out->sizes[p]) > room))
            out->sizes[p] = static_cast<int32_t>(std::min<size_t>(room, INT32_MAX));
    }
    return out;
}

/* Bytes of one chroma row of a picture w pixels wide. */
size_t chroma_stride(uint32_t w) { return (w + 1) / 2; }

/* Whether buffer b holds a w x h three-plane picture. */
bool holds(const KX_VID_BUFFER *b, uint32_t w, uint32_t h)
{
    if (b == nullptr || w == 0 || h == 0)
        return false;
    const size_t y_bytes = size_t{w} * h;
    const size_t c_bytes = chroma_stride(w) * ((h + 1) / 2);
    for (int p = 0; p < 3; p++)
        if (b->virt[p] == nullptr)
            return false;
    return b->sizes[0] >= 0 && static_cast<size_t>(b->sizes[0]) >= y_bytes && b->sizes[1] >= 0 &&
           static_cast<size_t>(b->sizes[1]) >= c_bytes && b->sizes[2] >= 0 &&
           static_cast<size_t>(b->sizes[2]) >= c_bytes;
}

/* Scales the (x, y, w, h) region of a src_w-wide source into the (tx, ty,
 * tw, th) rectangle of a dst_w-wide target. Both were checked. */
int scale(const KX_VID_BUFFER *src, uint32_t src_w, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
          KX_VID_BUFFER *dst, uint32_t dst_w, uint32_t tx, uint32_t ty, uint32_t tw, uint32_t th)
{
    const size_t scs = chroma_stride(src_w), dcs = chroma_stride(dst_w);
    const uint8_t *sy = src->virt[0] + size_t{y} * src_w + x;
    const uint8_t *su = src->virt[1] + size_t{y / 2} * scs + x / 2;
    const uint8_t *sv = src->virt[2] + size_t{y / 2} * scs + x / 2;
    uint8_t *dy = dst->virt[0] + size_t{ty} * dst_w + tx;
    uint8_t *du = dst->virt[1] + size_t{ty / 2} * dcs + tx / 2;
    uint8_t *dv = dst->virt[2] + size_t{ty / 2} * dcs + tx / 2;
    const int rc = libyuv::I420Scale(sy, static_cast<int>(src_w), su, static_cast<int>(scs), sv,
                                     static_cast<int>(scs), static_cast<int>(w), static_cast<int>(h), dy,
                                     static_cast<int>(dst_w), du, static_cast<int>(dcs), dv, static_cast<int>(dcs),
                                     static_cast<int>(tw), static_cast<int>(th), libyuv::kFilterBilinear);
    if (rc != 0) {
        KXL_LOG("scaler: libyuv refused %ux%u -> %ux%u (%d)\n", w, h, tw, th, rc);
        return -1;
    }
    g_scaled.fetch_add(1);
    return 0;
}

} // namespace

extern "C" int KXL_SC_Open(void)
{
    g_open.fetch_add(1);
    return 0;
}

extern "C" int KXL_SC_Close(void)
{
    int n = g_open.load();
    while (n > 0 && !g_open.compare_exchange_weak(n, n - 1)) {
    }
    return 0;
}

extern "C" int KXL_SC_Scale_updown(KX_VID_BUFFER *src_in, uint32_t src_width, uint32_t src_height,
                                   KX_VID_BUFFER *dst_in, uint32_t dst_width, uint32_t dst_height)
{
    KX_VID_BUFFER src_copy, dst_copy;
    KX_VID_BUFFER *src = resolve(src_in, &src_copy), *dst = resolve(dst_in, &dst_copy);
    if (g_open.load() == 0) {
        KXL_LOG("scaler: not open\n");
        return -1;
    }
    if (!holds(src, src_width, src_height) || !holds(dst, dst_width, dst_height)) {
        KXL_LOG("scaler: %ux%u -> %ux%u does not fit the buffers\n", src_width, src_height, dst_width, dst_height);
        return -1;
    }
    if (take_injected_failure())
        return -1;
    const int rc = scale(src, src_width, 0, 0, src_width, src_height, dst, dst_width, 0, 0, dst_width, dst_height);
    if (rc == 0)
        KXL_CM_Host_Pass_Mark(src_in, dst_in); /* the picture is of the same camera frame */
    return rc;
}

extern "C" int KXL_SC_Scale_up_ROI(KX_VID_BUFFER *src, uint32_t src_width, uint32_t src_height, KX_RECT region,
                                   KX_VID_BUFFER *dst, KX_RECT target)
{
    if (g_open.load() == 0) {
        KXL_LOG("scaler: not open\n");
        return -1;
    }
    if (region.x < 0 || region.y < 0 || region.w <= 0 || region.h <= 0 || target.x < 0 || target.y < 0 ||
        target.w <= 0 || target.h <= 0) {
        KXL_LOG("scaler: bad rectangle (%d,%d %dx%d) -> (%d,%d %dx%d)\n", region.x, region.y, region.w, region.h,
                target.x, target.y, target.w, target.h);
        return -1;
    }
    /* Chroma samples cover two by two pixels: edges start on even pixels. */
    const uint32_t x = static_cast<uint32_t>(region.x) & ~1u, y = static_cast<uint32_t>(region.y) & ~1u;
    const uint32_t w = static_cast<uint32_t>(region.w), h = static_cast<uint32_t>(region.h);
    const uint32_t tx = static_cast<uint32_t>(target.x) & ~1u, ty = static_cast<uint32_t>(target.y) & ~1u;
    const uint32_t tw = static_cast<uint32_t>(target.w), th = static_cast<uint32_t>(target.h);
    if (x + w > src_width || y + h > src_height || !holds(src, src_width, src_height)) {
        KXL_LOG("scaler: region (%u,%u %ux%u) outside the %ux%u source\n", x, y, w, h, src_width, src_height);
        return -1;
    }
    /* The target buffer is a picture of the target rectangle's right and
     * bottom edges at least; its row length is taken from its Y plane. */
    const uint32_t dst_w = tx + tw;
    if (!holds(dst, dst_w, ty + th)) {
        KXL_LOG("scaler: target (%u,%u %ux%u) does not fit the target buffer\n", tx, ty, tw, th);
        return -1;
    }
    if (take_injected_failure())
        return -1;
    const int rc = scale(src, src_width, x, y, w, h, dst, dst_w, tx, ty, tw, th);
    if (rc == 0)
        KXL_CM_Host_Pass_Mark(src, dst); /* the picture is of the same camera frame */
    return rc;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" void KXL_SC_Host_Fail_Scales(int count) { g_fail_scales.store(count > 0 ? count : 0); }

extern "C" uint64_t KXL_SC_Host_Scaled(void) { return g_scaled.load(); }
