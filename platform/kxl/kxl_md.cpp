/*
 * kxl_md.cpp - host stand-in of the SoC maker's motion detector
 * (libKXL_MD): block-wise frame differencing on the luminance plane.
 *
 * Each channel splits its picture into blocks of 16 x 16 pixels and keeps
 * the luminance plane of the last check. At every check (at most one per
 * CheckIntervalMs) a block in which at least a quarter of the pixels
 * changed by more than CheckDetectThreshold is marked detected, and stays
 * so for
 * CheckBlockDecayTimeMs. While CheckStabilizeTimeMs has not passed since
 * KXL_MD_Start, checks only learn the picture. The event status is 1 when
 * at least one block is detected and the detected blocks reach
 * CheckThresholdEventPercent of all blocks, 0 when they do not, 2 while the channel has no verdict yet (stopped, settling, or
 * no picture seen).
 *
 * Callers: the media layer's motion element and the md GStreamer element,
 * from their frame threads; the configuration from the program's thread.
 * One mutex per channel.
 */
#include "KXL_MD.h"
#include "kxl_log.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr int kChannels = 4;
constexpr uint32_t kBlock = 16;

struct Channel {
    std::mutex lock;
    KX_MD_CONFIG config{10, 100, 18, 3000, 2000, 0};
    bool started = false;
    int64_t start_ms = 0;
    int64_t last_check_ms = -1;
    uint32_t bw = 0, bh = 0;          /* blocks across and down */
    std::vector<uint8_t> luma;        /* the luminance plane of the last check */
    std::vector<int64_t> detected_at; /* per block, -1 = never */
    std::vector<uint32_t> map;        /* ARGB block map for debug drawing */
    int32_t detected = 0, total = 0;
    int status = 2;
};

std::array<Channel, kChannels> g_ch;

int64_t now_ms()
{
    struct timeval tv {};
    KXL_CM_GetMonotonicTime(&tv);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

Channel *channel(int32_t ch)
{
    if (ch < 0 || ch >= kChannels) {
        KXL_LOG("KXL_MD: no channel %d\n", ch);
        return nullptr;
    }
    return &g_ch[static_cast<size_t>(ch)];
}

void forget_picture(Channel &c)
{
    c.bw = c.bh = 0;
    c.luma.clear();
    c.detected_at.clear();
    c.map.clear();
    c.detected = c.total = 0;
    c.status = 2;
    c.last_check_ms = -1;
}

/* Pixels of block (bx, by) that changed by more than threshold. */
uint32_t changed_pixels(const uint8_t *now, const uint8_t *before, uint32_t width, uint32_t bx, uint32_t by,
                        int32_t threshold)
{
    uint32_t n = 0;
    for (uint32_t r = 0; r < kBlock; r++) {
        const size_t row = static_cast<size_t>(by * kBlock + r) * width + bx * kBlock;
        for (uint32_t k = 0; k < kBlock; k++)
            n += std::abs(now[row + k] - before[row + k]) > threshold ? 1u : 0u;
    }
    return n;
}

} // namespace

extern "C" int KXL_MD_Init(void)
{
    for (Channel &c : g_ch) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.started = false;
        forget_picture(c);
    }
    return 0;
}

extern "C" int KXL_MD_Set_Config(int32_t ch, KX_MD_CONFIG *config)
{
    Channel *c = channel(ch);
    if (c == nullptr || config == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(c->lock);
    c->config = *config;
    return 0;
}

extern "C" int KXL_MD_Get_Config(int32_t ch, KX_MD_CONFIG *config)
{
    Channel *c = channel(ch);
    if (c == nullptr || config == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(c->lock);
    *config = c->config;
    return 0;
}

extern "C" int KXL_MD_Start(int32_t ch)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(c->lock);
    forget_picture(*c);
    c->started = true;
    c->start_ms = now_ms();
    return 0;
}

extern "C" int KXL_MD_Stop(int32_t ch)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(c->lock);
    c->started = false;
    forget_picture(*c);
    return 0;
}

extern "C" int KXL_MD_Set_VideoBuffer(int32_t ch, uint32_t width, uint32_t height, KX_VID_BUFFER *buffer,
                                      int32_t pixfmt)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    if (buffer == nullptr || buffer->virt[0] == nullptr || width < kBlock || height < kBlock) {
        KXL_LOG("KXL_MD: channel %d: no picture to examine (%ux%u)\n", ch, width, height);
        return -1;
    }
    /* Every format this stand-in takes starts with a full-size luminance
     * plane; ARGB has none. */
    if (pixfmt == KX_MD_PIXFMT_ARGB8888 || pixfmt < 0 || pixfmt > KX_MD_PIXFMT_YUV420_COMBINED) {
        KXL_LOG("KXL_MD: channel %d: pixel format %d not examined\n", ch, pixfmt);
        return -1;
    }
    if (buffer->sizes[0] > 0 && static_cast<uint64_t>(buffer->sizes[0]) < static_cast<uint64_t>(width) * height) {
        KXL_LOG("KXL_MD: channel %d: plane of %d bytes is short of %ux%u\n", ch, buffer->sizes[0], width, height);
        return -1;
    }
    std::lock_guard<std::mutex> hold(c->lock);
    if (!c->started)
        return 0;
    const int64_t now = now_ms();
    if (c->last_check_ms >= 0 && now - c->last_check_ms < c->config.CheckIntervalMs)
        return 0;
    const uint32_t bw = width / kBlock, bh = height / kBlock;
    const uint8_t *y = buffer->virt[0];
    if (bw != c->bw || bh != c->bh) { /* first picture, or a new size: learn it */
        forget_picture(*c);
        c->bw = bw;
        c->bh = bh;
        c->luma.assign(y, y + static_cast<size_t>(width) * height);
        c->detected_at.assign(static_cast<size_t>(bw) * bh, -1);
        c->map.assign(c->detected_at.size(), 0);
        c->total = static_cast<int32_t>(c->detected_at.size());
        c->last_check_ms = now;
        return 0;
    }
    c->last_check_ms = now;
    const bool settling = now - c->start_ms < c->config.CheckStabilizeTimeMs;
    /* Rows above CheckSkipHorizonTop (the sky) are not examined. */
    const uint32_t skip = static_cast<uint32_t>(std::max(c->config.CheckSkipHorizonTop, 0));
    const uint32_t first_row = std::min<uint32_t>(bh, (skip + kBlock - 1) / kBlock);
    c->total = static_cast<int32_t>((bh - first_row) * bw);
    int32_t detected = 0;
    for (uint32_t by = first_row; by < bh; by++)
        for (uint32_t bx = 0; bx < bw; bx++) {
            const size_t i = static_cast<size_t>(by) * bw + bx;
            if (!settling &&
                changed_pixels(y, c->luma.data(), width, bx, by, c->config.CheckDetectThreshold) >= kBlock * kBlock / 4)
                c->detected_at[i] = now;
            const bool on = c->detected_at[i] >= 0 && now - c->detected_at[i] <= c->config.CheckBlockDecayTimeMs;
            detected += on ? 1 : 0;
            c->map[i] = on ? 0xC0FF0000u : 0x00000000u;
        }
    c->luma.assign(y, y + static_cast<size_t>(width) * height);
    c->detected = detected;
    if (settling)
        c->status = 2;
    else
        c->status = detected > 0 && static_cast<int64_t>(detected) * 100 >=
                                        static_cast<int64_t>(c->config.CheckThresholdEventPercent) * c->total
                        ? 1
                        : 0;
    return 0;
}

extern "C" int KXL_MD_Get_MotionEventStatus(int32_t ch, int32_t *detected, int32_t *total)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    if (detected != nullptr)
        *detected = c->detected;
    if (total != nullptr)
        *total = c->total;
    return c->started ? c->status : 2;
}

extern "C" void *KXL_MD_Test1(int32_t ch, uint32_t *width, uint32_t *height)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(c->lock);
    if (width != nullptr)
        *width = c->bw;
    if (height != nullptr)
        *height = c->bh;
    return c->map.empty() ? nullptr : c->map.data();
}
