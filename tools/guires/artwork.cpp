/*
 * artwork.cpp - the canvas of the GUI's artwork.
 */
#include "artwork.h"

#include <algorithm>
#include <cmath>

namespace guires {

namespace {

double clamp01(double v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

/* Distance from (px, py) to the segment (x0, y0)-(x1, y1). */
double seg_dist(double px, double py, double x0, double y0, double x1, double y1)
{
    double dx = x1 - x0, dy = y1 - y0;
    double len2 = dx * dx + dy * dy;
    // The projection is clamped to 0..1, so a point beyond an end is measured to that end. A
    // segment of zero length keeps t at 0 and acts as a single point, which avoids dividing by
    // zero.
    double t = len2 > 0 ? clamp01(((px - x0) * dx + (py - y0) * dy) / len2) : 0;
    double cx = x0 + t * dx, cy = y0 + t * dy;
    return std::hypot(px - cx, py - cy);
}

} // namespace

Canvas::Canvas(int w, int h, uint32_t fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill)
{
}

void Canvas::fill(uint32_t c)
{
    // Overwrites each pixel, alpha included, where the shape methods blend over what is there.
    std::fill(px_.begin(), px_.end(), c);
}

void Canvas::blend(int x, int y, uint32_t c, int coverage)
{
    // The shapes do no clipping of their own and may run past the edges; this test keeps their
    // writes inside px_.
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || coverage <= 0)
        return;
    uint32_t &d = px_[static_cast<size_t>(y) * w_ + x];
    // The colour's alpha is scaled by coverage, and the result is the source weight for the "over"
    // formula. For 0x80FF0000 at full coverage on opaque black, sa is 128/255, oa is 1 and the
    // pixel becomes 0xFF800000.
    double sa = ((c >> 24) & 0xFF) / 255.0 * std::min(coverage, 255) / 255.0;
    if (sa <= 0)
        return;
    double da = ((d >> 24) & 0xFF) / 255.0;
    double oa = sa + da * (1 - sa);
    auto ch = [&](int shift) {
        double s = (c >> shift) & 0xFF, t = (d >> shift) & 0xFF;
        // Dividing by the resulting alpha returns the weighted sum to straight alpha, the form in
        // which px_ is stored.
        double v = oa > 0 ? (s * sa + t * da * (1 - sa)) / oa : 0;
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    uint32_t a = static_cast<uint32_t>(std::lround(oa * 255));
    // The whole right side is computed before d is assigned, so the three ch calls still read the
    // old pixel.
    d = a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
}

void Canvas::rect(int x, int y, int w, int h, uint32_t c)
{
    for (int yy = y; yy < y + h; yy++)
        for (int xx = x; xx < x + w; xx++)
            blend(xx, yy, c);
}

void Canvas::frame(int x, int y, int w, int h, int t, uint32_t c)
{
    rect(x, y, w, t, c);
    rect(x, y + h - t, w, t, c);
    // The sides leave out the rows already drawn by the top and bottom bars; otherwise a
    // translucent colour would be blended twice in the corners.
    rect(x, y + t, t, h - 2 * t, c);
    rect(x + w - t, y + t, t, h - 2 * t, c);
}

void Canvas::vgradient(int x, int y, int w, int h, uint32_t top, uint32_t bottom)
{
    for (int row = 0; row < h; row++) {
        // Dividing by h - 1 makes the last row exactly the bottom colour; a single row gets the
        // top colour. Alpha is interpolated along with the colours.
        double t = h > 1 ? static_cast<double>(row) / (h - 1) : 0;
        uint32_t c = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            double a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
            c |= static_cast<uint32_t>(std::lround(a + (b - a) * t)) << shift;
        }
        rect(x, y + row, w, 1, c);
    }
}

/* Coverage of a pixel by a rounded rectangle. */
static double rr_cov(double px, double py, double x, double y, double w, double h, double r)
{
    if (px < x - 1 || py < y - 1 || px > x + w + 1 || py > y + h + 1)
        return 0;
    if (r <= 0)
        return (px >= x && px < x + w && py >= y && py < y + h) ? 1 : 0;
    // std::clamp needs its low bound no higher than its high one, so r must not exceed half of w
    // or h. Both callers cap the radius for this.
    double cx = std::clamp(px, x + r, x + w - r);
    double cy = std::clamp(py, y + r, y + h - r);
    // Distance is taken from the nearest point of the rectangle inset by r, and coverage falls
    // from 1 to 0 over one pixel around the edge. With r = 4 at (0, 0), pixel (1, 0) has its
    // centre 4.30 from (4, 4), so its coverage is about 0.2.
    return clamp01(r + 0.5 - std::hypot(px - cx, py - cy));
}

void Canvas::round_rect(int x, int y, int w, int h, int r, uint32_t c)
{
    r = std::min({r, w / 2, h / 2});
    for (int yy = y; yy < y + h; yy++)
        for (int xx = x; xx < x + w; xx++)
            blend(xx, yy, c, static_cast<int>(rr_cov(xx + 0.5, yy + 0.5, x, y, w, h, r) * 255));
}

void Canvas::round_frame(int x, int y, int w, int h, int r, int t, uint32_t c)
{
    r = std::min({r, w / 2, h / 2});
    // The inner corner shares the outer one's centre, which keeps the band t wide round the bend.
    // Once t reaches r, the inner corners are square.
    int ri = std::max(r - t, 0);
    for (int yy = y; yy < y + h; yy++)
        for (int xx = x; xx < x + w; xx++) {
            double outer = rr_cov(xx + 0.5, yy + 0.5, x, y, w, h, r);
            double inner = rr_cov(xx + 0.5, yy + 0.5, x + t, y + t, w - 2 * t, h - 2 * t, ri);
            blend(xx, yy, c, static_cast<int>(clamp01(outer - inner) * 255));
        }
}

void Canvas::circle(double cx, double cy, double r, uint32_t c)
{
    // The box reaches a pixel beyond the radius to take in the soft edge.
    for (int yy = static_cast<int>(cy - r - 1); yy <= static_cast<int>(cy + r + 1); yy++)
        for (int xx = static_cast<int>(cx - r - 1); xx <= static_cast<int>(cx + r + 1); xx++) {
            double d = std::hypot(xx + 0.5 - cx, yy + 0.5 - cy);
            blend(xx, yy, c, static_cast<int>(clamp01(r + 0.5 - d) * 255));
        }
}

void Canvas::ring(double cx, double cy, double r, double t, uint32_t c)
{
    for (int yy = static_cast<int>(cy - r - 1); yy <= static_cast<int>(cy + r + 1); yy++)
        for (int xx = static_cast<int>(cx - r - 1); xx <= static_cast<int>(cx + r + 1); xx++) {
            double d = std::hypot(xx + 0.5 - cx, yy + 0.5 - cy);
            // The band lies inward from r: with r = 10 and t = 3, coverage is full for d from 7.5
            // to 9.5 and one half at 7 and 10.
            double cov = std::min(clamp01(r + 0.5 - d), clamp01(d - (r - t) + 0.5));
            blend(xx, yy, c, static_cast<int>(cov * 255));
        }
}

void Canvas::line(double x0, double y0, double x1, double y1, double t, uint32_t c)
{
    int minx = static_cast<int>(std::min(x0, x1) - t - 1), maxx = static_cast<int>(std::max(x0, x1) + t + 1);
    int miny = static_cast<int>(std::min(y0, y1) - t - 1), maxy = static_cast<int>(std::max(y0, y1) + t + 1);
    for (int yy = miny; yy <= maxy; yy++)
        for (int xx = minx; xx <= maxx; xx++) {
            double d = seg_dist(xx + 0.5, yy + 0.5, x0, y0, x1, y1);
            // t is the full width, hence t / 2 on each side. As seg_dist measures to the end
            // points, the line gets round ends that reach t / 2 beyond them.
            blend(xx, yy, c, static_cast<int>(clamp01(t / 2 + 0.5 - d) * 255));
        }
}

void Canvas::polygon(const std::vector<std::pair<double, double>> &pts, uint32_t c)
{
    if (pts.size() < 3)
        return;
    double miny = pts[0].second, maxy = miny, minx = pts[0].first, maxx = minx;
    for (auto &p : pts) {
        miny = std::min(miny, p.second), maxy = std::max(maxy, p.second);
        minx = std::min(minx, p.first), maxx = std::max(maxx, p.first);
    }
    /* 4 x 4 samples per pixel, even-odd rule */
    for (int yy = static_cast<int>(miny) - 1; yy <= static_cast<int>(maxy) + 1; yy++)
        for (int xx = static_cast<int>(minx) - 1; xx <= static_cast<int>(maxx) + 1; xx++) {
            int inside = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    double px = xx + (sx + 0.5) / 4, py = yy + (sy + 0.5) / 4;
                    bool in = false;
                    // Starting j at the last point closes the outline, so callers need not repeat
                    // the first one.
                    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
                        auto [xi, yi] = pts[i];
                        auto [xj, yj] = pts[j];
                        // The strict comparison on both ends counts a vertex at the sample's
                        // height consistently for the two edges meeting there. It also rules out
                        // horizontal edges, so yj - yi is not zero in the division.
                        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                            in = !in;
                    }
                    inside += in;
                }
            // With 8 of the 16 samples inside, coverage is 127.
            blend(xx, yy, c, inside * 255 / 16);
        }
}

void Canvas::text(GlyphRenderer &g, const std::string &utf8, int size, int x, int y, uint32_t c,
                  Align align)
{
    Coverage cov = g.render_text(utf8, size);
    // Alignment moves the start by the rendered width, so x is the text's left edge, middle or
    // right edge.
    if (align == Align::Center)
        x -= cov.w / 2;
    else if (align == Align::Right)
        x -= cov.w;
    for (int yy = 0; yy < cov.h; yy++)
        for (int xx = 0; xx < cov.w; xx++)
            blend(x + xx, y + yy, c, cov.a[static_cast<size_t>(yy) * cov.w + xx]);
}

void Canvas::paste(const Canvas &src, int x, int y)
{
    for (int yy = 0; yy < src.h_; yy++)
        for (int xx = 0; xx < src.w_; xx++)
            blend(x + xx, y + yy, src.at(xx, yy));
}

void Canvas::tint(double factor)
{
    for (uint32_t &p : px_) {
        // Alpha is carried over unchanged; only the three colour channels are scaled, and a factor
        // above 1 saturates at 255.
        uint32_t out = p & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            double v = ((p >> shift) & 0xFF) * factor;
            out |= static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
        }
        p = out;
    }
}

std::vector<uint8_t> Canvas::argb8888() const
{
    std::vector<uint8_t> out(px_.size() * 4);
    for (size_t i = 0; i < px_.size(); i++) {
        // Writing byte by byte fixes the order as blue, green, red, alpha whatever the host's byte
        // order.
        out[i * 4] = static_cast<uint8_t>(px_[i]);
        out[i * 4 + 1] = static_cast<uint8_t>(px_[i] >> 8);
        out[i * 4 + 2] = static_cast<uint8_t>(px_[i] >> 16);
        out[i * 4 + 3] = static_cast<uint8_t>(px_[i] >> 24);
    }
    return out;
}

std::vector<uint8_t> Canvas::rgb565() const
{
    std::vector<uint8_t> out(px_.size() * 2);
    for (size_t i = 0; i < px_.size(); i++) {
        uint32_t p = px_[i];
        // Each channel keeps its top 5, 6 or 5 bits and alpha is dropped. 0xFFFF8040 becomes
        // 0xFC08, stored low byte first as 08 FC.
        uint16_t v = static_cast<uint16_t>(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 |
                                           ((p >> 3) & 0x1F));
        out[i * 2] = static_cast<uint8_t>(v);
        out[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

} // namespace guires
