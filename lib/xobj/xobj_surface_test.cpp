/*
 * xobj_surface_test.cpp - pixel formats, blending and the drawing
 * primitives, as tables of the values the pictures are made for.
 */
#include "xobj_testutil.h"

#include <algorithm>
#include <cstring>

namespace {

// The started toolkit supplies the port that the progress bar insists on, and its TearDown
// destroys objects a test leaves behind.
class Surfaces : public xobjtest::Toolkit {};

// The surface only borrows buf's memory: it is valid until buf is resized or destroyed, and must
// not go to UIobj_Surface_Free. The values follow the order of XSURFACE's fields, and all pixels
// start at 0.
XSURFACE surface_of(std::vector<uint8_t> &buf, int w, int h, int format)
{
    int bpp = XObj_BytesPerPixel(format);
    buf.assign(static_cast<size_t>(w) * h * bpp, 0);
    return XSURFACE{w, h, w * bpp, format, bpp, static_cast<uint32_t>(buf.size()), buf.data()};
}

// Blits a single pixel and returns the destination word. The blit's result is ignored, so a
// refused blit shows up as an unchanged dst.
uint32_t blit_one(int src_format, uint32_t src, uint32_t dst, int blend)
{
    std::vector<uint8_t> sb, db;
    XSURFACE s = surface_of(sb, 1, 1, src_format);
    XSURFACE d = surface_of(db, 1, 1, XFMT_ARGB8888);
    // For a 2-byte format this copies the first two bytes of src, which hold its low half on a
    // little-endian host.
    memcpy(sb.data(), &src, static_cast<size_t>(s.bpp));
    memcpy(db.data(), &dst, 4);
    UIobj_Surface_Blit(&d, 0, 0, &s, 0, 0, 1, 1, blend);
    uint32_t out;
    memcpy(&out, db.data(), 4);
    return out;
}

TEST_F(Surfaces, BlitConvertsAndBlendsEachFormat)
{
    // The wanted values include the rounding. White at alpha 64 over zero gives 64 * 255 >> 8 = 63
    // (0x3F) per channel, while glyph green 252 at coverage 128 gives 128 * 252 / 255 = 126
    // (0x7E).
    struct Case {
        int format;
        uint32_t src, dst;
        int blend;
        uint32_t want;
        const char *why;
    } cases[] = {
        {XFMT_ARGB8888, 0x00FF0000, 0xFF0000FF, 1, 0xFF0000FF, "alpha 0 leaves the destination"},
        {XFMT_ARGB8888, 0xFF00FF00, 0xFF0000FF, 1, 0xFF00FF00, "alpha 255 replaces it"},
        {XFMT_ARGB8888, 0x80FF0000, 0xFF0000FF, 1, 0xFF7F007F, "red at 128 over opaque blue"},
        {XFMT_ARGB8888, 0x40FFFFFF, 0x00000000, 1, 0x403F3F3F, "alpha adds to a clear destination"},
        {XFMT_ARGB8888, 0x12345678, 0xFFFFFFFF, 0, 0x12345678, "same format, no blend: a copy"},
        {XFMT_RGB565, 0xFFFF, 0x00000000, 0, 0xFFF8FCF8, "RGB565 white converts with low bits 0"},
        {XFMT_RGB565, 0xF800, 0xFF00FF00, 1, 0xFFF80000, "RGB565 is opaque even when blended"},
        {XFMT_ARGB4444, 0x8F00, 0xFF000000, 1, 0xFF880000, "ARGB4444 alpha 8 red 15 over black"},
        {XFMT_ARGB4444, 0x8F00, 0xFF000000, 0, 0x88FF0000, "ARGB4444 expands x 17 unblended"},
        {XFMT_ARGB4444, 0x0F00, 0xFF123456, 1, 0xFF123456, "ARGB4444 alpha 0 leaves it"},
        {XFMT_RGB565A8, 0x00FFF800, 0xFF000000, 1, 0xFFF80000, "glyph coverage 255 writes opaque"},
        {XFMT_RGB565A8, 0x0080FFFF, 0xFF000000, 1, 0xFF7C7E7C, "glyph coverage 128 over black"},
        {XFMT_RGB565A8, 0x0080FFFF, 0xFF000000, 0, 0x80F8FCF8, "glyph unblended keeps coverage"},
        {XFMT_RGB565A8, 0x0000FFFF, 0xFF102030, 1, 0xFF102030, "glyph coverage 0 leaves it"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(blit_one(c.format, c.src, c.dst, c.blend), c.want) << c.why;
}

TEST_F(Surfaces, BlitRefusesFormat3AndRectanglesOutsideEitherSurface)
{
    // The format check refuses this source, so the destination keeps its value.
    EXPECT_EQ(blit_one(XFMT_REFUSED, 0xFFFF, 0xFF112233, 1), 0xFF112233u);
    std::vector<uint8_t> sb, db;
    XSURFACE s = surface_of(sb, 4, 4, XFMT_ARGB8888);
    XSURFACE d = surface_of(db, 4, 4, XFMT_ARGB8888);
    // The source is all 0xFF and the destination all 0, so one stray byte written by a refused
    // blit would be counted below.
    memset(sb.data(), 0xFF, sb.size());
    EXPECT_EQ(UIobj_Surface_Blit(&d, 2, 2, &s, 0, 0, 3, 3, 0), -2);
    EXPECT_EQ(UIobj_Surface_Blit(&d, 0, 0, &s, -1, 0, 2, 2, 0), -2);
    EXPECT_EQ(std::count(db.begin(), db.end(), 0xFF), 0) << "nothing written";
    // The largest rectangle that fits at (1, 1): 1 + 3 reaches the edge exactly.
    EXPECT_EQ(UIobj_Surface_Blit(&d, 1, 1, &s, 0, 0, 3, 3, 0), 0);
}

// A handle with the size it was created with, for reading pixels back.
struct Obj {
    int h;
    int w, hgt;
    // Looks the object up on every call, so it sees the current surface. It assumes rows of w * 4
    // bytes and does not check x and y.
    uint32_t at(int x, int y) const
    {
        uint32_t v;
        memcpy(&v, UIobj_Get(h)->surface.pixels + (y * w + x) * 4, 4);
        return v;
    }
    int count(uint32_t c) const
    {
        int n = 0;
        for (int y = 0; y < hgt; y++)
            for (int x = 0; x < w; x++)
                n += at(x, y) == c;
        return n;
    }
};

Obj make(int w, int h)
{
    return {UIobj_Create(0, 0, 0, 0, w, h), w, h};
}

// The slanted cases end before their end point. From (3, 0) to (0, 1) there are 3 + 1 = 4 pixels,
// the last at (1, 1), and the tie at the second step moves in y.
TEST_F(Surfaces, LinePixelsAreAFourConnectedWalk)
{
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> px;
    } cases[] = {
        {0, 0, 2, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
        {1, 1, 1, 1, {{1, 1}}},
        {0, 3, 3, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {2, 0, 2, 2, {{2, 0}, {2, 1}, {2, 2}}},
        {3, 0, 0, 1, {{3, 0}, {2, 0}, {2, 1}, {1, 1}}},
    };
    for (const Case &c : cases) {
        Obj o = make(5, 5);
        UIobj_DrawLine(o.h, c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF);
        for (auto [x, y] : c.px)
            EXPECT_EQ(o.at(x, y), 0xFFFFFFFFu) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1
                                               << " at " << x << "," << y;
        // The loop above shows that the expected pixels are set; the equal count shows that no
        // others are.
        EXPECT_EQ(o.count(0xFFFFFFFF), static_cast<int>(c.px.size()))
            << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
        UIobj_Destroy(o.h);
    }
}

TEST_F(Surfaces, ProgressBarFillsItsColumns)
{
    // Both sizes have 102 pixels in the growing axis, so the percentages scale by 101: 50 gives
    // end 50 and 100 gives end 101. The reversed range expects -2.
    struct Case {
        int w, h, from, to, vertical;
        int first, end; /* filled range in the growing axis */
        int ret;
    } cases[] = {
        {102, 12, 0, 50, 0, 1, 50, 0},
        {102, 12, 0, 100, 0, 1, 101, 0},
        {102, 12, 20, 30, 0, 21, 30, 0},
        {12, 102, 0, 50, 1, 1, 50, 0},
        {102, 12, 50, 20, 0, 0, 0, -2},
    };
    for (const Case &c : cases) {
        Obj o = make(c.w, c.h);
        EXPECT_EQ(UIobj_DrawProgressBar(o.h, 0xFF0000FF, 0xFFFFFF00, c.from, c.to, c.vertical), c.ret);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // The border is tested first because it is expected even when the call returns -2;
                // only the inside must then stay 0.
                bool border = x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1;
                int along = c.vertical ? y : x;
                bool fill = !border && c.ret == 0 && along >= c.first && along < c.end;
                uint32_t want = border ? 0xFF0000FF : fill ? 0xFFFFFF00 : 0;
                ASSERT_EQ(o.at(x, y), want) << c.w << "x" << c.h << " " << c.from << ".." << c.to
                                            << " at " << x << "," << y;
            }
        UIobj_Destroy(o.h);
    }
    // Handle 0 has its own result, -1, which is checked before the object is looked up.
    EXPECT_EQ(UIobj_DrawProgressBar(0, 0, 0, 0, 1, 0), -1);
}

TEST_F(Surfaces, PrimitivesClipToTheSurface)
{
    Obj o = make(8, 6);
    UIobj_Fill(o.h, 0);
    UIobj_DrawLine(o.h, -20, -5, 30, 40, 0xFFFFFFFF);
    // The edges lie at -3 and 16, all outside the 8 x 6 surface, so this must draw nothing.
    UIobj_DrawRect(o.h, -3, -3, 20, 20, 0xFF00FF00);
    UIobj_FillRect(o.h, 6, 4, 100, 100, 0xFF0000FF);
    // Just past the right edge. Without clipping it would land on (0, 1), the start of the next
    // row, and (-1, 5) below would land on (7, 4); the count of red pixels would reveal either.
    UIobj_PutPixel(o.h, 8, 0, 0xFFFF0000);
    UIobj_PutPixel(o.h, -1, 5, 0xFFFF0000);
    EXPECT_EQ(o.count(0xFFFF0000), 0);
    EXPECT_EQ(o.at(7, 5), 0xFF0000FFu);
    EXPECT_EQ(o.at(6, 4), 0xFF0000FFu);
    // An object of size 0 has no pixels, so the primitive refuses it instead of clipping
    // everything away.
    Obj nothing = make(0, 0);
    EXPECT_EQ(UIobj_FillRect(nothing.h, 0, 0, 5, 5, 0xFFFFFFFF), -2);
}

TEST_F(Surfaces, FillAndRectOutline)
{
    Obj o = make(6, 5);
    UIobj_Fill(o.h, 0xFF101010);
    EXPECT_EQ(o.count(0xFF101010), 30);
    // Covers columns 1..4 and rows 1..3, which leaves only (2, 2) and (3, 2) inside.
    UIobj_DrawRect(o.h, 1, 1, 4, 3, 0xFFFFFFFF);
    EXPECT_EQ(o.count(0xFFFFFFFF), 10) << "the outline of 4 x 3 is 10 pixels";
    EXPECT_EQ(o.at(2, 2), 0xFF101010u) << "inside stays";
    // Clearing writes zero words, alpha included, so all 6 * 5 = 30 pixels must read 0.
    UIobj_Clear(o.h);
    EXPECT_EQ(o.count(0), 30);
}

} // namespace
