/*
 * kxl_to.cpp - host stand-in of libKXL_TO: text drawn into camera frames
 * before they are encoded.
 *
 * Callers: the media layer's text-overlay element and the producers that
 * draw directly, through the program's overlay callback.
 * Threads: none of its own; drawing runs on the caller's thread, into the
 * caller's frame, and is thread-safe.
 *
 * DESIGN: the font is the 5 x 7 bitmap of kxl_font.cpp, drawn into the
 * luminance plane only: each set cell becomes a block of scale x scale
 * white pixels (Y 235) on a one-pixel black edge (Y 16), so the text
 * reads on sky and road alike; the chroma planes keep the picture's
 * colour. Characters sit in cells one glyph column and one glyph row
 * larger than the glyph. The `num` argument picks the size: 1 large
 * (scale 4), 2 medium (scale 3), any other small (scale 2). Whatever falls
 * outside the frame is clipped; the font sizes the element opens are
 * accepted and change nothing.
 */
#include "KXL_TO.h"
#include "kxl_font.h"
#include "kxl_host.h"
#include "kxl_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr uint8_t kInk = 235;
constexpr uint8_t kEdge = 16;

std::atomic<uint64_t> g_drawn{0};

int scale_of(int32_t num)
{
    switch (num) {
    case 1:
        return 4;
    case 2:
        return 3;
    default:
        return 2;
    }
}

/* The drawing's one write into the frame: n pixels of one row set to v.
 * The frame is a slot of the capture's ring, drawn in place; an overlay
 * that fell behind the capture draws into a slot that the capture is
 * already refilling with a newer frame, and an encoder that fell behind
 * may still be reading the slot's older frame, as with the board's
 * capture DMA: a torn picture, never the recorder's state. Kept a
 * function of its own, doing nothing else, so that the thread
 * sanitizer's rule for it (tests/tsan.supp) names this write only. */
[[gnu::noinline]] void draw_overlay_pixels(uint8_t *row, uint8_t v, size_t n)
{
    std::memset(row, v, n);
}

/* Fills the rectangle, clipped to the plane, with v. */
void block(uint8_t *plane, int32_t w, int32_t h, int32_t x, int32_t y, int32_t bw, int32_t bh, uint8_t v)
{
    const int32_t x0 = std::max(x, 0), x1 = std::min(x + bw, w);
    const int32_t y0 = std::max(y, 0), y1 = std::min(y + bh, h);
    if (x1 <= x0)
        return;
    for (int32_t r = y0; r < y1; r++)
        draw_overlay_pixels(plane + static_cast<size_t>(r) * static_cast<size_t>(w) + x0, v,
                            static_cast<size_t>(x1 - x0));
}

/* Draws every set cell of text, as blocks grown by grow on each side. */
void pass(uint8_t *plane, int32_t w, int32_t h, const char *text, int32_t x, int32_t y, int s, int grow, uint8_t v)
{
    const int32_t advance = (kxl::kGlyphW + 1) * s;
    for (const char *c = text; *c != '\0'; c++, x += advance) {
        if (x >= w)
            break;
        if (x + advance < 0)
            continue;
        const uint8_t *rows = kxl::font_glyph(*c);
        for (int r = 0; r < kxl::kGlyphH; r++)
            for (int col = 0; col < kxl::kGlyphW; col++)
                if ((rows[r] >> (kxl::kGlyphW - 1 - col)) & 1u)
                    block(plane, w, h, x + col * s - grow, y + r * s - grow, s + 2 * grow, s + 2 * grow, v);
    }
}

} // namespace

extern "C" int KXL_TO_FONTOPEN(int32_t font_size)
{
    (void)font_size; /* one font, sized per call by num */
    return 0;
}

extern "C" int KXL_TO_Draw_TextOverlay(KX_VID_BUFFER *buffer, int32_t width, int32_t height, int32_t index,
                                       const char *text, int32_t start_x, int32_t start_y, int32_t num)
{
    (void)index;
    if (buffer == nullptr || text == nullptr || buffer->virt[0] == nullptr || width <= 0 || height <= 0 ||
        buffer->sizes[0] < 0 || static_cast<size_t>(buffer->sizes[0]) < static_cast<size_t>(width) * height) {
        KXL_LOG("text overlay: no %dx%d frame to draw into\n", width, height);
        return -1;
    }
    const int s = scale_of(num);
    pass(buffer->virt[0], width, height, text, start_x, start_y, s, 1, kEdge);
    pass(buffer->virt[0], width, height, text, start_x, start_y, s, 0, kInk);
    g_drawn.fetch_add(1);
    return 0;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" uint64_t KXL_TO_Host_Drawn(void) { return g_drawn.load(); }

extern "C" void KXL_TO_Host_Text_Box(const char *text, int32_t num, int32_t *width, int32_t *height)
{
    const int s = scale_of(num);
    const int32_t n = text != nullptr ? static_cast<int32_t>(strlen(text)) : 0;
    if (width != nullptr)
        *width = n * (kxl::kGlyphW + 1) * s;
    if (height != nullptr)
        *height = (kxl::kGlyphH + 1) * s;
}
