/*
 * xobj_surface.cpp - surfaces, pixel formats, the blitter and the drawing
 * primitives that screens use to paint into an object's surface.
 *
 * Every picture of the toolkit is a surface: an object's own pixels, a
 * loaded image, the work buffer and the frame buffer. One blit copies or
 * alpha-blends a rectangle between two surfaces, converting RGB565,
 * ARGB4444 and glyph pixels (RGB565 with an 8-bit coverage) to ARGB8888.
 *
 * DESIGN: one tight loop per format pair, row by row; same-format copies
 * are memcpy. Format-2 blending weighs with 256 - a and shifts by 8, the
 * 16-bit and glyph formats weigh with 255 - a and divide by 255, as the
 * pictures were made for. The drawing primitives clip every pixel to the
 * object's surface, and the blit refuses a rectangle that leaves either
 * surface, so nothing is ever written outside a pixel buffer.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copying through memcpy lets p sit at an address not aligned for a 32-bit read. The word is in
// the host's byte order, with alpha in its top 8 bits.
uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Caps a sum of two alphas. 255 + 128 is 383, and shifting that left by 24 would drop the ninth
// bit and leave 127.
uint32_t min255(uint32_t v)
{
    return v > 255 ? 255 : v;
}

/* RGB565 to its channels, low bits 0. */
void rgb565_channels(uint32_t v, uint32_t &r, uint32_t &g, uint32_t &b)
{
    r = ((v >> 11) & 0x1F) << 3;
    g = ((v >> 5) & 0x3F) << 2;
    b = (v & 0x1F) << 3;
}

// The weights add up to 255, so channels up to 255 give a result up to 255, rounded down. With d
// 0, s 248 and a 128 it is 31744 / 255 = 124.
uint32_t blend255(uint32_t d, uint32_t s, uint32_t a)
{
    return ((255 - a) * d + a * s) / 255;
}

/* Blends channels r, g, b of weight a (1..254) onto the destination word. */
uint32_t blend_channels(uint32_t dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    uint32_t dr = (dst >> 16) & 0xFF, dg = (dst >> 8) & 0xFF, db = dst & 0xFF;
    uint32_t da = dst >> 24;
    // Colour is weighted but alpha is added and capped, so an opaque destination stays opaque.
    return min255(da + a) << 24 | blend255(dr, r, a) << 16 | blend255(dg, g, a) << 8 |
           blend255(db, b, a);
}

void row_from_2(uint8_t *d, const uint8_t *s, int w, int blend)
{
    // Without blending the words are copied whole, so the source's alpha replaces the
    // destination's too.
    if (!blend) {
        memcpy(d, s, static_cast<size_t>(w) * 4);
        return;
    }
    for (int i = 0; i < w; i++, d += 4, s += 4) {
        uint32_t sv = load32(s);
        uint32_t a = sv >> 24;
        if (a == 0)
            continue;
        // This case must stay apart from the formula below, which weighs with 256 - a: a white
        // channel at alpha 255 would come out as 255 * 255 >> 8 = 254.
        if (a == 255) {
            store32(d, sv);
            continue;
        }
        uint32_t dv = load32(d);
        // Red and blue share one multiplication, because the 8 empty bits above each take its
        // product, and the mask then drops the fraction bits. For 0x80FF0000 over 0xFF0000FF the
        // halves are 0x7F8000 and 0x7F, and masking the sum leaves 0x7F007F.
        uint32_t rb = ((((256 - a) * (dv & 0x00FF00FFu)) >> 8) + ((a * (sv & 0x00FF00FFu)) >> 8)) &
                      0x00FF00FFu;
        uint32_t g = ((((256 - a) * (dv & 0x0000FF00u)) >> 8) + ((a * (sv & 0x0000FF00u)) >> 8)) &
                     0x0000FF00u;
        store32(d, min255((dv >> 24) + a) << 24 | rb | g);
    }
}

// The coverage is in bits 16 to 23 and the colour in the low 16 bits; the top byte is ignored.
// Unblended, coverage becomes the alpha, so 0x0080FFFF is stored as 0x80F8FCF8.
void row_from_4(uint8_t *d, const uint8_t *s, int w, int blend)
{
    for (int i = 0; i < w; i++, d += 4, s += 4) {
        uint32_t sv = load32(s);
        uint32_t a = (sv >> 16) & 0xFF;
        uint32_t r, g, b;
        rgb565_channels(sv & 0xFFFF, r, g, b);
        if (!blend) {
            store32(d, a << 24 | r << 16 | g << 8 | b);
            continue;
        }
        if (a == 0)
            continue;
        if (a == 255) {
            store32(d, 0xFF000000u | r << 16 | g << 8 | b);
            continue;
        }
        store32(d, blend_channels(load32(d), r, g, b, a));
    }
}

// Takes no blend flag: the format has no alpha, so each pixel replaces the destination at alpha
// 255.
void row_from_0(uint8_t *d, const uint8_t *s, int w)
{
    for (int i = 0; i < w; i++, d += 4, s += 2) {
        uint32_t r, g, b;
        rgb565_channels(load16(s), r, g, b);
        store32(d, 0xFF000000u | r << 16 | g << 8 | b);
    }
}

void row_from_1(uint8_t *d, const uint8_t *s, int w, int blend)
{
    for (int i = 0; i < w; i++, d += 4, s += 2) {
        uint32_t v = load16(s);
        uint32_t a4 = (v >> 12) & 0xF;
        // Multiplying by 17 spreads 0..15 evenly over 0..255: 15 gives 255 and 8 gives 136 (0x88).
        uint32_t r = ((v >> 8) & 0xF) * 17, g = ((v >> 4) & 0xF) * 17, b = (v & 0xF) * 17;
        if (!blend) {
            store32(d, (a4 * 17) << 24 | r << 16 | g << 8 | b);
            continue;
        }
        if (a4 == 0)
            continue;
        if (a4 == 15) {
            store32(d, 0xFF000000u | r << 16 | g << 8 | b);
            continue;
        }
        store32(d, blend_channels(load32(d), r, g, b, a4 * 17));
    }
}

/* True when (x, y, w, h) lies inside the surface's pixels. */
bool inside(const XSURFACE *s, int x, int y, int w, int h)
{
    // Comparing x with s->w - w avoids the sum x + w, which could overflow for a large x. The last
    // test, done in 64 bits, requires the buffer to hold all rows of the surface.
    return s->pixels != nullptr && x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= s->w - w &&
           y <= s->h - h && static_cast<int64_t>(s->pitch) * s->h <= s->size + 0LL;
}

// Gate for the drawing primitives, which store 32-bit words and so need an ARGB8888 surface.
// Returns null for an unused handle, for an object without pixels and for other formats. The
// pointer leads into the object itself and is not a copy.
XSURFACE *drawable(int hObj)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr || o->surface.pixels == nullptr || o->surface.format != XFMT_ARGB8888)
        return nullptr;
    return &o->surface;
}

// Drops a pixel outside the surface without reporting it, which lets UIobj_DrawLine walk past the
// edges. The caller must have checked that pixels is not null.
void put(XSURFACE *s, int x, int y, uint32_t colour)
{
    if (x < 0 || y < 0 || x >= s->w || y >= s->h)
        return;
    store32(s->pixels + static_cast<size_t>(y) * s->pitch + static_cast<size_t>(x) * 4, colour);
}

// Paints the part of the rectangle that overlaps the surface; x1 and y1 are exclusive. On an 8 x 6
// surface, (6, 4, 100, 100) is cut to columns 6..7 and rows 4..5. The ends are summed in 64 bits
// so that a large w or h cannot overflow before the cut.
void fill_rect(XSURFACE *s, int x, int y, int w, int h, uint32_t colour)
{
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + w, s->w));
    int y1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + h, s->h));
    for (int yy = y0; yy < y1; yy++) {
        uint8_t *row = s->pixels + static_cast<size_t>(yy) * s->pitch;
        for (int xx = x0; xx < x1; xx++)
            store32(row + static_cast<size_t>(xx) * 4, colour);
    }
}

void mark_dirty(int hObj)
{
    if (XOBJ *o = xobj::used(hObj))
        o->dirty = 1;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Surfaces                                                                  */
/* ------------------------------------------------------------------------ */

int XObj_BytesPerPixel(int format)
{
    // A format not named here counts as 4 bytes, RGB565A8 among them, since its coverage sits in a
    // 32-bit word with the colour.
    return format == XFMT_RGB565 || format == XFMT_ARGB4444 || format == XFMT_REFUSED ? 2 : 4;
}

// The old pixels are freed first, so s must already be initialised: pixels is either null or came
// from the port's allocator. A result of 0 does not promise pixels; callers have to test
// s->pixels.
int UIobj_Surface_Alloc(XSURFACE *s, int w, int h, int format)
{
    if (s == nullptr)
        return -2;
    UIobj_Surface_Free(s);
    int bpp = XObj_BytesPerPixel(format);
    s->w = std::max(w, 0);
    s->h = std::max(h, 0);
    s->format = format;
    s->bpp = bpp;
    s->pitch = s->w * bpp;
    // Computed in 64 bits because a large picture exceeds 32: 40000 x 40000 x 4 is 6.4 billion.
    uint64_t size = static_cast<uint64_t>(s->w) * static_cast<uint64_t>(s->h) * bpp;
    // The surface then keeps its width, height and format, with null pixels and size 0 from the
    // free above, so the blit and the primitives refuse it.
    if (size == 0 || size > 0x7FFFFFFFu || !xobj::port_ok())
        return 0;
    s->pixels = static_cast<uint8_t *>(xobj::port().UIApp_Malloc(size));
    if (s->pixels != nullptr)
        s->size = static_cast<uint32_t>(size);
    return 0;
}

int UIobj_Surface_Free(XSURFACE *s)
{
    if (s == nullptr)
        return -2;
    if (s->pixels != nullptr && xobj::port_ok())
        xobj::port().UIApp_Free(s->pixels);
    // Clearing the pointer makes a second call harmless. Width, height, pitch and format stay as
    // they were.
    s->pixels = nullptr;
    s->size = 0;
    return 0;
}

int UIobj_Surface_Blit(XSURFACE *dst, int dx, int dy, const XSURFACE *src, int sx, int sy, int w,
                       int h, int blend)
{
    if (dst == nullptr || src == nullptr)
        return -2;
    // Tested before the bounds, so an empty blit succeeds at any position, even on a surface
    // without pixels.
    if (w == 0 || h == 0)
        return 0;
    // The rectangle is not clipped: 3 x 3 at (2, 2) of a 4 x 4 surface fails as a whole, as 2 > 4
    // - 3. A negative w or h is refused here as well.
    if (!inside(dst, dx, dy, w, h) || !inside(src, sx, sy, w, h))
        return -2;
    // An unblended copy between equal formats needs no conversion, so it works for every format.
    // Anything else must end in ARGB8888 and start from one of the four formats listed below.
    bool same = dst->format == src->format && !blend;
    if (!same && (dst->format != XFMT_ARGB8888 ||
                  (src->format != XFMT_ARGB8888 && src->format != XFMT_RGB565A8 &&
                   src->format != XFMT_RGB565 && src->format != XFMT_ARGB4444))) {
        printf(" ###### NOT SUPPORTED BLIT COLOR FORMAT !! \n");
        return -2;
    }
    for (int row = 0; row < h; row++) {
        uint8_t *d = dst->pixels + static_cast<size_t>(dy + row) * dst->pitch +
                     static_cast<size_t>(dx) * dst->bpp;
        const uint8_t *s = src->pixels + static_cast<size_t>(sy + row) * src->pitch +
                           static_cast<size_t>(sx) * src->bpp;
        if (same) {
            // memmove because both sides may be the same surface, where the two ranges of a row
            // can overlap.
            memmove(d, s, static_cast<size_t>(w) * src->bpp);
            continue;
        }
        switch (src->format) {
        case XFMT_ARGB8888:
            row_from_2(d, s, w, blend);
            break;
        case XFMT_RGB565A8:
            row_from_4(d, s, w, blend);
            break;
        case XFMT_RGB565:
            row_from_0(d, s, w);
            break;
        case XFMT_ARGB4444:
            row_from_1(d, s, w, blend);
            break;
        default:
            break;
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Drawing into an object                                                    */
/* ------------------------------------------------------------------------ */

int UIobj_Fill(int hObj, uint32_t colour)
{
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    // The colour word is stored as given, alpha included; nothing is blended with what was there.
    fill_rect(s, 0, 0, s->w, s->h, colour);
    mark_dirty(hObj);
    return 0;
}

// Accepts any format, as it only zeroes bytes, and leaves the dirty flag alone. UIobj_TextLayout
// clears, draws its glyphs and then sets the flag itself.
int UIobj_Clear(int hObj)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr || o->surface.pixels == nullptr)
        return -2;
    memset(o->surface.pixels, 0, o->surface.size);
    return 0;
}

// A position outside the surface still returns 0 and marks the object dirty.
int UIobj_PutPixel(int hObj, int x, int y, uint32_t colour)
{
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    put(s, x, y, colour);
    mark_dirty(hObj);
    return 0;
}

int UIobj_FillRect(int hObj, int x, int y, int w, int h, uint32_t colour)
{
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    fill_rect(s, x, y, w, h, colour);
    mark_dirty(hObj);
    return 0;
}

int UIobj_DrawRect(int hObj, int x, int y, int w, int h, uint32_t colour)
{
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    // The outline lies inside w x h, hence the - 1 for the far edges. Corners are written twice,
    // which is harmless for a plain store: 4 x 3 touches 4 + 4 + 3 + 3 - 4 = 10 pixels. An empty
    // size draws nothing but still succeeds.
    if (w > 0 && h > 0) {
        fill_rect(s, x, y, w, 1, colour);
        fill_rect(s, x, y + h - 1, w, 1, colour);
        fill_rect(s, x, y, 1, h, colour);
        fill_rect(s, x + w - 1, y, 1, h, colour);
    }
    mark_dirty(hObj);
    return 0;
}

int UIobj_DrawLine(int hObj, int x0, int y0, int x1, int y1, uint32_t colour)
{
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    /* A four-connected walk: each step moves one pixel in x or in y. */
    int64_t dx = std::abs(static_cast<int64_t>(x1) - x0);
    int64_t dy = std::abs(static_cast<int64_t>(y1) - y0);
    if (dx == 0 && dy == 0) {
        put(s, x0, y0, colour);
    } else {
        // A slanted line draws dx + dy pixels and stops one step before its end point; a straight
        // one gets an extra step to include it. From (0, 0) to (2, 2) the pixels are (0,0), (0,1),
        // (1,1) and (1,2).
        int64_t extra = (dx == 0 || dy == 0) ? 1 : 0;
        int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
        int64_t x = x0, y = y0, e = 0;
        for (int64_t n = dx + dy + extra; n > 0; n--) {
            put(s, static_cast<int>(x), static_cast<int>(y), colour);
            // l is the error after a step in x, and e becomes the error after a step in y. The
            // smaller magnitude wins and a tie goes to y, so the first step from (0, 0) to (2, 2),
            // with 2 against -2, goes down.
            int64_t l = e + dy;
            e = e - dx;
            if (std::llabs(l) < std::llabs(e)) {
                x += sx;
                e = l;
            } else {
                y += sy;
            }
        }
    }
    mark_dirty(hObj);
    return 0;
}

int UIobj_DrawProgressBar(int hObj, uint32_t border, uint32_t fill, int from, int to, int vertical)
{
    if (hObj == 0 || !xobj::port_ok())
        return -1;
    XSURFACE *s = drawable(hObj);
    if (s == nullptr)
        return -2;
    int w = s->w, h = s->h;
    fill_rect(s, 0, 0, w, 1, border);
    fill_rect(s, 0, h - 1, w, 1, border);
    fill_rect(s, 0, 0, 1, h, border);
    fill_rect(s, w - 1, 0, 1, h, border);
    // Checked after the border is drawn, so a reversed range still leaves a border and a dirty
    // object behind.
    if (to < from) {
        mark_dirty(hObj);
        return -2;
    }
    if (vertical) {
        // from and to are percentages, multiplied before the division to keep precision. Rows
        // count from the top, so the bar grows downwards.
        int first = static_cast<int>(static_cast<int64_t>(from) * (h - 1) / 100 + 1);
        int end = static_cast<int>(static_cast<int64_t>(to) * (h - 1) / 100);
        fill_rect(s, 1, first, w - 2, end - first, fill);
    } else {
        // The + 1 skips the border and end is exclusive. For width 102, 20 to 30 gives first 20 *
        // 101 / 100 + 1 = 21 and end 30, filling columns 21..29; 100 gives end 101, which spares
        // the right border. Equal values give a negative width, and nothing is filled.
        int first = static_cast<int>(static_cast<int64_t>(from) * (w - 1) / 100 + 1);
        int end = static_cast<int>(static_cast<int64_t>(to) * (w - 1) / 100);
        fill_rect(s, first, 1, end - first, h - 2, fill);
    }
    mark_dirty(hObj);
    return 0;
}
