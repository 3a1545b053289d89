/*
 * kxl_scene.cpp - the synthetic road the host camera sees.
 *
 * Caller: the capture stand-in (kxl_vi.cpp) for every frame, the benchmarks
 * for encoder input. Deterministic: the same seed, night flag and frame
 * number always give the same picture.
 *
 * DESIGN: a forward-facing dash camera picture drawn row by row with spans:
 * sky above a horizon, a road trapezoid narrowing to a vanishing point that
 * drifts slowly left and right, two solid edge lines and a dashed centre
 * line whose dashes run towards the camera as the frame number grows, a
 * vehicle ahead in the right lane (rear lamps lit at night) and a strip of
 * black and white blocks at the bottom left that spells the frame number
 * (the time-stamp region). Day and night differ in brightness.
 */
#include "KXL_CM.h"
#include "kxl_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Palette {
    uint8_t sky_y, sky_u, sky_v;
    uint8_t ground_y, ground_u, ground_v;
    uint8_t road_y, line_y;
    uint8_t car_y, lamp_y, lamp_u, lamp_v;
};

constexpr Palette kDay{175, 150, 112, 95, 112, 118, 112, 230, 45, 120, 110, 190};
constexpr Palette kNight{22, 132, 126, 14, 126, 128, 28, 150, 10, 250, 100, 210};

/* Geometry of one frame, in picture coordinates. */
struct Geometry {
    double horizon;  // row of the horizon
    double centre;   // column of the vanishing point
    double phase;    // dash phase, grows with the frame number
    double car_near; // 0..1: how far down the road the vehicle's bottom sits
    double car_lane; // lateral offset of the vehicle, in road half-widths
};

Geometry geometry(uint32_t seed, uint64_t n, uint32_t w, uint32_t h)
{
    const double s = static_cast<double>(seed % 1000) / 1000.0;
    Geometry g{};
    g.horizon = h * (0.42 + 0.04 * s);
    g.centre = w * (0.5 + 0.06 * std::sin(n / 90.0 + 6.28 * s));
    g.phase = n * 0.35;
    g.car_near = 0.30 + 0.08 * std::sin(n / 70.0 + 3.0 * s);
    g.car_lane = 0.45 + 0.05 * s;
    return g;
}

/* Half-width of the road at row y (0 above the horizon). */
double half_width(const Geometry &g, double y, uint32_t w, uint32_t h)
{
    if (y < g.horizon)
        return 0;
    return (y - g.horizon) / (h - g.horizon) * w * 0.55 + 1.0;
}

void fill(uint8_t *row, int32_t from, int32_t to, int32_t width, uint8_t v)
{
    from = std::clamp(from, 0, width);
    to = std::clamp(to, 0, width);
    if (to > from)
        std::memset(row + from, v, static_cast<size_t>(to - from));
}

struct Car {
    int32_t left, right, top, bottom; // luma coordinates
};

Car car_box(const Geometry &g, uint32_t w, uint32_t h)
{
    const double bottom = g.horizon + (h - g.horizon) * g.car_near;
    const double hw = half_width(g, bottom, w, h);
    const double cx = g.centre + hw * g.car_lane;
    const double cw = hw * 0.55;
    const double ch = cw * 0.8;
    return Car{static_cast<int32_t>(cx - cw / 2), static_cast<int32_t>(cx + cw / 2),
               static_cast<int32_t>(bottom - ch), static_cast<int32_t>(bottom)};
}

/* Luma of one row. */
void luma_row(uint8_t *row, int32_t y, const Geometry &g, const Car &car, const Palette &p, uint32_t w,
              uint32_t h)
{
    const int32_t W = static_cast<int32_t>(w);
    if (y < g.horizon) {
        /* A gentle gradient towards the horizon. */
        const int v = p.sky_y - static_cast<int>(20.0 * (g.horizon - y) / g.horizon);
        std::memset(row, std::clamp(v, 0, 255), w);
        return;
    }
    std::memset(row, p.ground_y, w);
    const double hw = half_width(g, y, w, h);
    fill(row, static_cast<int32_t>(g.centre - hw), static_cast<int32_t>(g.centre + hw), W, p.road_y);
    const double lw = std::max(1.0, hw * 0.025);
    for (double edge : {-0.92, 0.92}) {
        const double x = g.centre + edge * hw;
        fill(row, static_cast<int32_t>(x - lw), static_cast<int32_t>(x + lw), W, p.line_y);
    }
    /* Dashes: depth goes as 1 / (rows below the horizon). */
    const double depth = 400.0 / (y - g.horizon + 4.0);
    if (std::fmod(depth + g.phase, 6.0) < 2.5)
        fill(row, static_cast<int32_t>(g.centre - lw), static_cast<int32_t>(g.centre + lw), W, p.line_y);
    if (y >= car.top && y < car.bottom) {
        fill(row, car.left, car.right, W, p.car_y);
        const int32_t lamp_w = std::max(2, (car.right - car.left) / 6);
        const int32_t lamp_top = car.bottom - (car.bottom - car.top) / 3;
        if (y >= lamp_top && y < lamp_top + std::max(2, (car.bottom - car.top) / 8)) {
            fill(row, car.left + lamp_w / 2, car.left + lamp_w * 3 / 2, W, p.lamp_y);
            fill(row, car.right - lamp_w * 3 / 2, car.right - lamp_w / 2, W, p.lamp_y);
        }
    }
}

/* Chroma rows (U and V) for chroma row cy. */
void chroma_rows(uint8_t *u, uint8_t *v, int32_t cy, const Geometry &g, const Car &car, const Palette &p,
                 uint32_t w, uint32_t h)
{
    const int32_t cw = static_cast<int32_t>((w + 1) / 2);
    const int32_t y = cy * 2;
    if (y < g.horizon) {
        std::memset(u, p.sky_u, static_cast<size_t>(cw));
        std::memset(v, p.sky_v, static_cast<size_t>(cw));
        return;
    }
    std::memset(u, p.ground_u, static_cast<size_t>(cw));
    std::memset(v, p.ground_v, static_cast<size_t>(cw));
    const double hw = half_width(g, y, w, h);
    fill(u, static_cast<int32_t>((g.centre - hw) / 2), static_cast<int32_t>((g.centre + hw) / 2), cw, 128);
    fill(v, static_cast<int32_t>((g.centre - hw) / 2), static_cast<int32_t>((g.centre + hw) / 2), cw, 128);
    const int32_t lamp_top = car.bottom - (car.bottom - car.top) / 3;
    if (y >= lamp_top && y < car.bottom) {
        const int32_t lamp_w = std::max(2, (car.right - car.left) / 6);
        for (int32_t x0 : {car.left + lamp_w / 2, car.right - lamp_w * 3 / 2}) {
            fill(u, x0 / 2, (x0 + lamp_w) / 2, cw, p.lamp_u);
            fill(v, x0 / 2, (x0 + lamp_w) / 2, cw, p.lamp_v);
        }
    }
}

/* The time-stamp region: 24 blocks, one bit of the frame number each. */
void stamp(uint8_t *y_plane, uint32_t w, uint32_t h, uint64_t n)
{
    const uint32_t block = std::max<uint32_t>(2, w / 160);
    const uint32_t top = h > block * 3 ? h - block * 2 : 0;
    for (uint32_t bit = 0; bit < 24; bit++) {
        const uint8_t v = ((n >> bit) & 1) != 0 ? 235 : 16;
        const uint32_t x0 = block + bit * block;
        if (x0 + block > w)
            break;
        for (uint32_t r = top; r < std::min(h, top + block); r++)
            std::memset(y_plane + size_t{r} * w + x0, v, block);
    }
}

} // namespace

extern "C" void KXL_VI_Host_Render_Scene(uint32_t seed, int night, uint64_t frame_no, uint32_t width,
                                         uint32_t height, KX_VID_BUFFER *buffer)
{
    if (buffer == nullptr || width < 16 || height < 16 || buffer->virt[0] == nullptr ||
        buffer->virt[1] == nullptr || buffer->virt[2] == nullptr)
        return;
    const size_t cw = (width + 1) / 2;
    if (buffer->sizes[0] < static_cast<int32_t>(size_t{width} * height) ||
        buffer->sizes[1] < static_cast<int32_t>(cw * (height / 2)))
        return;
    const Palette &p = night != 0 ? kNight : kDay;
    const Geometry g = geometry(seed, frame_no, width, height);
    const Car car = car_box(g, width, height);
    for (uint32_t y = 0; y < height; y++)
        luma_row(buffer->virt[0] + size_t{y} * width, static_cast<int32_t>(y), g, car, p, width, height);
    for (uint32_t cy = 0; cy < height / 2; cy++)
        chroma_rows(buffer->virt[1] + cy * cw, buffer->virt[2] + cy * cw, static_cast<int32_t>(cy), g, car, p,
                    width, height);
    stamp(buffer->virt[0], width, height, frame_no);
}
