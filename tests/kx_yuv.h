/*
 * kx_yuv.h - pictures for the tests of the picture path: planar YUV 4:2:0
 * frames made with ffmpeg or copied out of the media layer's buffers,
 * compared by PSNR.
 */
#pragma once

#include "KXL_CM.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

/* One w x h frame: Y, then U, then V, rows packed. */
struct Yuv {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> data;

    Yuv() = default;
    Yuv(uint32_t width, uint32_t height);
    static size_t bytes(uint32_t w, uint32_t h) { return size_t{w} * h + 2 * size_t{(w + 1) / 2} * ((h + 1) / 2); }
    uint8_t *y() { return data.data(); }
    uint8_t *u() { return data.data() + size_t{w} * h; }
    uint8_t *v() { return u() + size_t{(w + 1) / 2} * ((h + 1) / 2); }
    uint8_t y_at(uint32_t x, uint32_t r) const { return data[size_t{r} * w + x]; }
};

/* Copies the w x h picture out of a three-plane buffer. */
Yuv yuv_copy(const KX_VID_BUFFER &buffer, uint32_t w, uint32_t h);
/* Every whole frame of a raw yuv420p file. */
std::vector<Yuv> yuv_read_all(const std::string &path, uint32_t w, uint32_t h);
/* Writes frames one after another. */
void yuv_write_all(const std::string &path, const std::vector<Yuv> &frames);
/* PSNR in dB over all three planes (99 for identical pictures). */
double yuv_psnr(const Yuv &a, const Yuv &b);
/* Mean absolute difference of the Y planes inside (x, y, w, h). */
double y_mean_abs_diff(const Yuv &a, const Yuv &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

} // namespace kxtest
