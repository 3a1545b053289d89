/*
 * kx_yuv.cpp - test pictures: copies, raw files and PSNR.
 */
#include "kx_yuv.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace kxtest {

// Holds planar pictures in one packed byte vector, fills them from buffers or raw files, and
// compares them. The readers and writers rely on that packing: a frame is one block of bytes(w,
// h).
Yuv::Yuv(uint32_t width, uint32_t height) : w(width), h(height), data(bytes(width, height)) {}

Yuv yuv_copy(const KX_VID_BUFFER &buffer, uint32_t w, uint32_t h)
{
    Yuv f(w, h);
    // Chroma sides round up: a 5 x 3 picture has 3 * 2 = 6 bytes per chroma plane, 15 + 6 + 6 = 27
    // in total.
    const size_t cbytes = size_t{(w + 1) / 2} * ((h + 1) / 2);
    std::memcpy(f.y(), buffer.virt[0], size_t{w} * h);
    std::memcpy(f.u(), buffer.virt[1], cbytes);
    std::memcpy(f.v(), buffer.virt[2], cbytes);
    return f;
}

std::vector<Yuv> yuv_read_all(const std::string &path, uint32_t w, uint32_t h)
{
    std::vector<Yuv> frames;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        Yuv f(w, h);
        // A short last frame fails the read and is dropped.
        if (!in.read(reinterpret_cast<char *>(f.data.data()), static_cast<std::streamsize>(f.data.size())))
            break;
        frames.push_back(std::move(f));
    }
    return frames;
}

void yuv_write_all(const std::string &path, const std::vector<Yuv> &frames)
{
    std::ofstream out(path, std::ios::binary);
    for (const Yuv &f : frames)
        out.write(reinterpret_cast<const char *>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
}

double yuv_psnr(const Yuv &a, const Yuv &b)
{
    if (a.w != b.w || a.h != b.h || a.data.size() != b.data.size() || a.data.empty())
        return 0.0;
    double se = 0;
    for (size_t i = 0; i < a.data.size(); i++) {
        const double d = double(a.data[i]) - double(b.data[i]);
        se += d * d;
    }
    // Identical pictures would divide by zero below.
    if (se == 0)
        return 99.0;
    const double mse = se / double(a.data.size());
    // If every byte is off by one, mse is 1 and the result about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double y_mean_abs_diff(const Yuv &a, const Yuv &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    double sum = 0;
    size_t n = 0;
    // The rectangle is clipped to both pictures: x = 6, w = 4 in 8 columns compares columns 6 and
    // 7.
    for (uint32_t r = y; r < y + h && r < a.h && r < b.h; r++)
        for (uint32_t c = x; c < x + w && c < a.w && c < b.w; c++, n++)
            sum += std::abs(int(a.y_at(c, r)) - int(b.y_at(c, r)));
    return n == 0 ? 0.0 : sum / double(n);
}

} // namespace kxtest
