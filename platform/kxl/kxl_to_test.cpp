/*
 * kxl_to_test.cpp - the text-overlay stand-in draws legible text into the
 * luminance plane only, inside the text's box, clipped to the frame.
 */
#include "KXL_TO.h"
#include "kxl_font.h"
#include "kxl_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Every Y pixel starts at this value, so a pixel counts as drawn exactly when it differs from it.
constexpr uint8_t kGrey = 100;
constexpr size_t kGuard = 4096; /* bytes around the Y plane that must stay untouched */

// Y lives in mem between two guards, while y and buf hold raw pointers into the vectors. A copied
// Frame would still point at the source's planes, so pass it by reference. u must stay declared
// before v, whose size is taken from it.
struct Frame {
    int32_t w, h;
    std::vector<uint8_t> mem, u, v;
    uint8_t *y;
    KX_VID_BUFFER buf{};

    // For 640x360, Y has 230400 bytes and U and V 57600 each; the quarter is exact only for even
    // sides.
    Frame(int32_t width, int32_t height)
        : w(width), h(height), mem(static_cast<size_t>(width * height) + 2 * kGuard, 0xEE),
          u(static_cast<size_t>(width * height / 4), 90), v(u.size(), 160), y(mem.data() + kGuard)
    {
        std::memset(y, kGrey, static_cast<size_t>(width * height));
        buf.plane_num = 3;
        buf.virt[0] = y;
        buf.virt[1] = u.data();
        buf.virt[2] = v.data();
        buf.sizes[0] = width * height;
        buf.sizes[1] = buf.sizes[2] = static_cast<int32_t>(u.size());
    }
    uint8_t at(int32_t x, int32_t r) const { return y[static_cast<size_t>(r * w + x)]; }
    bool guards_intact() const
    {
        // One index walks both guards, from the front and from the back of mem.
        for (size_t i = 0; i < kGuard; i++)
            if (mem[i] != 0xEE || mem[mem.size() - 1 - i] != 0xEE)
                return false;
        return true;
    }
};

/* Count of luminance pixels that changed, inside and outside a box. */
struct Changed {
    int inside = 0, outside = 0, ink = 0;
};
Changed changed(const Frame &f, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    Changed c;
    for (int32_t r = 0; r < f.h; r++)
        for (int32_t x = 0; x < f.w; x++) {
            const uint8_t p = f.at(x, r);
            if (p == kGrey)
                continue;
            // The box is half-open: x1 and y1 are already outside.
            if (x >= x0 && x < x1 && r >= y0 && r < y1)
                c.inside++;
            else
                c.outside++;
            // Ink is counted wherever it lies, so it is a subset of inside only when outside is 0.
            if (p == 235)
                c.ink++;
        }
    return c;
}

} // namespace

TEST(TextOverlay, TextStaysInItsBoxAndLeavesTheColourAlone)
{
    struct Case {
        const char *text;
        int32_t num;
        int32_t scale;
    } cases[] = {{"1CH", 1, 4}, {"ver 1.6.7(2383M)(0)", 3, 2}, {"ab", 2, 3}};
    for (const Case &c : cases) {
        Frame f(640, 360);
        int32_t bw = 0, bh = 0;
        KXL_TO_Host_Text_Box(c.text, c.num, &bw, &bh);
        // Each character cell is 6 by 8 font pixels times the scale: "1CH" at scale 4 gives 3 * 6
        // * 4 = 72 by 32.
        EXPECT_EQ(bw, static_cast<int32_t>(strlen(c.text)) * 6 * c.scale) << c.text;
        EXPECT_EQ(bh, 8 * c.scale) << c.text;
        ASSERT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, f.w, f.h, 0, c.text, 40, 40, c.num), 0);
        // For "1CH" drawn at 40, columns 39 to 112 may change: the 72 of the box and one on each
        // side.
        const Changed ch = changed(f, 39, 39, 40 + bw + 1, 40 + bh + 1); /* one-pixel edge */
        EXPECT_EQ(ch.outside, 0) << c.text;
        EXPECT_GT(ch.ink, 0) << c.text;
        EXPECT_GT(ch.inside, ch.ink) << c.text << ": ink on a dark edge";
        EXPECT_TRUE(f.guards_intact()) << c.text;
        // ASSERT ends the test at the first wrong byte instead of reporting thousands.
        for (uint8_t b : f.u)
            ASSERT_EQ(b, 90);
        for (uint8_t b : f.v)
            ASSERT_EQ(b, 160);
    }
}

TEST(TextOverlay, ClippedAtEveryEdge)
{
    struct Case {
        int32_t x, y;
        const char *why;
    } cases[] = {
        {-30, 10, "starts left of the frame"}, {10, -20, "starts above"}, {50, 55, "runs off right and bottom"},
        {200, 10, "wholly to the right"},      {-500, -500, "wholly outside"},
    };
    // Unclipped rows would land in a guard: at y = -20 the first one starts 20 * 64 = 1280 bytes
    // before the plane.
    for (const Case &c : cases) {
        Frame f(64, 64);
        ASSERT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, f.w, f.h, 0, "WWWWWWWWWW", c.x, c.y, 1), 0) << c.why;
        EXPECT_TRUE(f.guards_intact()) << c.why;
    }
    Frame f(64, 64);
    // At scale 4 the glyph cell is 24 by 32, so only its top left 4 by 4 pixels fall inside the
    // frame.
    ASSERT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, f.w, f.h, 0, "W", 60, 60, 1), 0);
    EXPECT_NE(f.at(63, 63), kGrey) << "the part inside the frame is drawn";
}

TEST(TextOverlay, RefusesMissingFramesAndText)
{
    Frame f(32, 32);
    EXPECT_EQ(KXL_TO_Draw_TextOverlay(nullptr, 32, 32, 0, "x", 0, 0, 1), -1);
    EXPECT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, 32, 32, 0, nullptr, 0, 0, 1), -1);
    // 64 * 64 needs 4096 bytes, but sizes[0] says 1024.
    EXPECT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, 64, 64, 0, "x", 0, 0, 1), -1) << "frame larger than its plane";
    EXPECT_EQ(KXL_TO_Draw_TextOverlay(&f.buf, 0, 32, 0, "x", 0, 0, 1), -1);
    EXPECT_EQ(KXL_TO_FONTOPEN(1), 0);
}

TEST(TextOverlay, EveryPrintableCharacterHasItsOwnGlyph)
{
    std::set<std::string> seen;
    // Space is left out because its glyph may be blank.
    for (char c = '!'; c <= '~'; c++) {
        const uint8_t *g = kxl::font_glyph(c);
        // The explicit length keeps zero rows, which would otherwise end the string early.
        std::string rows(reinterpret_cast<const char *>(g), kxl::kGlyphH);
        EXPECT_NE(rows, std::string(kxl::kGlyphH, '\0')) << c << " is blank";
        EXPECT_TRUE(seen.insert(rows).second) << c << " looks like another character";
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(kxl::font_glyph('\t')), kxl::kGlyphH),
              std::string(reinterpret_cast<const char *>(kxl::font_glyph('?')), kxl::kGlyphH))
        << "unprintable characters show as '?'";
}
