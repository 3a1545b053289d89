/*
 * artwork.h - a small ARGB canvas that draws the GUI's own artwork:
 * panels, rounded buttons, pictograms and texts.
 *
 * Colours are 0xAARRGGBB with straight alpha; every shape is drawn over
 * what is there. Edges of round shapes are smoothed by coverage.
 */
#pragma once

#include "glyphs.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace guires {

enum class Align { Left, Center, Right };

class Canvas {
  public:
    Canvas(int w, int h, uint32_t fill = 0);

    int w() const { return w_; }
    int h() const { return h_; }
    uint32_t at(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }

    void fill(uint32_t c);
    void blend(int x, int y, uint32_t c, int coverage = 255);
    void rect(int x, int y, int w, int h, uint32_t c);
    void frame(int x, int y, int w, int h, int t, uint32_t c);
    void vgradient(int x, int y, int w, int h, uint32_t top, uint32_t bottom);
    void round_rect(int x, int y, int w, int h, int r, uint32_t c);
    void round_frame(int x, int y, int w, int h, int r, int t, uint32_t c);
    void circle(double cx, double cy, double r, uint32_t c);
    void ring(double cx, double cy, double r, double t, uint32_t c);
    void line(double x0, double y0, double x1, double y1, double t, uint32_t c);
    void polygon(const std::vector<std::pair<double, double>> &pts, uint32_t c);
    /* Text in a cell `size` pixels high; y is the cell's top. */
    void text(GlyphRenderer &g, const std::string &utf8, int size, int x, int y, uint32_t c,
              Align align = Align::Left);
    /* Draws another canvas at (x, y) over this one. */
    void paste(const Canvas &src, int x, int y);
    /* Multiplies every colour channel (a darker or lighter copy). */
    void tint(double factor);

    std::vector<uint8_t> argb8888() const;
    std::vector<uint8_t> rgb565() const;

  private:
    int w_, h_;
    std::vector<uint32_t> px_;
};

} // namespace guires
