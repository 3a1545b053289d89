/*
 * fb_text_test.cpp - the status line's formatter and its drawing into a
 * frame buffer of the panel's portrait memory.
 *
 * The LCD here is a device model of this test's own, so the drawing is
 * checked at any size and depth: a frame-buffer file under the board root
 * whose screen information the model answers.
 */
#include "fb_text.h"

#include "kx_board.h"
#include "kx_devmodel.h"
#include "kx_test.h"

#include <cerrno>
#include <cstring>
#include <linux/fb.h>
#include <string>
#include <vector>

namespace {

struct Panel {
    uint32_t xres = 240, yres = 320, bpp = 32;
} g_panel;

int panel_ioctl(const char *, unsigned long request, void *arg)
{
    if (request == FBIOGET_VSCREENINFO) {
        auto *v = static_cast<fb_var_screeninfo *>(arg);
        *v = fb_var_screeninfo{};
        v->xres = v->xres_virtual = g_panel.xres;
        v->yres = v->yres_virtual = g_panel.yres;
        v->bits_per_pixel = g_panel.bpp;
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        auto *f = static_cast<fb_fix_screeninfo *>(arg);
        *f = fb_fix_screeninfo{};
        f->line_length = g_panel.xres * g_panel.bpp / 8;
        f->smem_len = f->line_length * g_panel.yres;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

const kx_devmodel kPanelModel = {"test-lcd", "/dev/fb0", panel_ioctl};

class FbText : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered)
            kx_devmodel_register(&kPanelModel);
        registered = true;
        FB_TEXT_SETUP s = {};
        s.bpp = 32;
        s.width = 240;
        s.height = 320;
        s.fg_color = 0xFFFFFF;
        ASSERT_EQ(fb_text_init(&s), 0);
    }
    /* Makes the panel's memory: a file of the panel's size full of fill. */
    void make_panel(uint32_t xres, uint32_t yres, uint32_t bpp, uint8_t fill = 0x5A)
    {
        g_panel = {xres, yres, bpp};
        kxtest::write_file(board.path("/dev/fb0"), std::string(xres * yres * bpp / 8, fill));
    }
    std::string memory() { return kxtest::read_file(board.path("/dev/fb0")); }
    uint32_t pixel32(const std::string &m, int x, int y)
    {
        uint32_t v;
        memcpy(&v, m.data() + 4 * (x + y * static_cast<int>(g_panel.xres)), 4);
        return v;
    }
};

std::string format(const char *fmt, ...)
{
    char line[FB_LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    size_t n = fb_vformat(line, sizeof(line), fmt, ap);
    va_end(ap);
    EXPECT_EQ(n, strlen(line));
    return line;
}

TEST(FbFormat, ConversionsAsTheStatusLineKnowsThem)
{
    EXPECT_EQ(format("a\nb"), "a\r\nb"); /* glyphs 97, 13, 10, 98 */
    EXPECT_EQ(format("%q|%%|%c", 0x141), " |%|A");
    EXPECT_EQ(format("%d %u %x %X", -5, 7u, 255u, 255u), "-5 7 ff FF");
    EXPECT_EQ(format("%s!", "x\ny"), "x\r\ny!");
    EXPECT_EQ(format("%s", static_cast<const char *>(nullptr)), "");
    EXPECT_EQ(format("end %"), "end  ");
    /* the line holds 127 characters, whatever the text or the format */
    std::string big(500, 'z');
    EXPECT_EQ(format("%s", big.c_str()), big.substr(0, 127));
    EXPECT_EQ(format(big.c_str()), big.substr(0, 127));
    std::string feeds(200, '\n');
    EXPECT_EQ(format("%s", feeds.c_str()).size(), 127u);
}

TEST_F(FbText, StatusLineAt30x110LandsTurnedInThePortraitMemory)
{
    make_panel(240, 320, 32);
    ASSERT_EQ(fboot_lcd_status_user("Up", 30, 110, 240, 320, 1), 0);
    std::string m = memory();
    ASSERT_EQ(m.size(), 240u * 320 * 4);
    const uint8_t *U = fb_font_8x16 + 'U' * 16;
    const uint8_t *p = fb_font_8x16 + 'p' * 16;
    for (int my = 0; my < 320; my++)
        for (int mx = 0; mx < 240; mx++) {
            uint32_t want = 0; /* outside the boxes the screen is cleared */
            int px = 320 - my, py = mx;
            if (py >= 110 && py < 126 && px >= 30 && px < 46) {
                const uint8_t *g = px < 38 ? U : p;
                bool on = g[py - 110] & (0x80 >> ((px - 30) % 8));
                want = on ? 0xFFFFFFFFu : 0xFF000000u;
            }
            ASSERT_EQ(pixel32(m, mx, my), want) << "memory column " << mx << " row " << my;
        }
    /* first character: rows 283-290, columns 110-125; second: rows 275-282 */
    EXPECT_EQ(pixel32(m, 110, 283) >> 24, 0xFFu);
    EXPECT_EQ(pixel32(m, 125, 290) >> 24, 0xFFu);
    EXPECT_EQ(pixel32(m, 110, 275) >> 24, 0xFFu);
    EXPECT_EQ(pixel32(m, 110, 291), 0u);
    EXPECT_EQ(pixel32(m, 109, 283), 0u);
}

TEST_F(FbText, ScaleDepthsAndPanelsOfOtherSizes)
{
    /* scale 2: one glyph is 16 x 32 pixels */
    make_panel(240, 320, 32);
    fb_printf(10, 20, 2, 2, 0, "%c", 0xDB & 0x7F); /* any glyph: count its box */
    std::string m = memory();
    int painted = 0;
    for (size_t i = 0; i < m.size(); i += 4)
        painted += static_cast<uint8_t>(m[i + 3]) == 0xFF;
    EXPECT_EQ(painted, 16 * 32);

    /* 16 and 24 bits: the colour packing of each depth */
    FB_TEXT_SETUP s = {};
    s.fg_color = 0x123456;
    s.bg_color = 0x000001;
    ASSERT_EQ(fb_text_init(&s), 0);
    const uint8_t *block = fb_font_8x16 + 'A' * 16;
    int row = 4, bit = 0; /* a set pixel of 'A': row 4 (0x6c) ... */
    while (!(block[row] & (0x80 >> bit)))
        bit++;
    for (uint32_t bpp : {16u, 24u}) {
        SCOPED_TRACE(bpp);
        make_panel(240, 320, bpp);
        fboot_lcd_status_user("A", 0, 0, 240, 320, 1);
        m = memory();
        size_t on = (static_cast<size_t>(row) + static_cast<size_t>(320 - bit) * 240) * bpp / 8;
        size_t off = (0 + static_cast<size_t>(320 - 1) * 240) * bpp / 8; /* glyph row 0 is clear */
        if (bpp == 16) {
            EXPECT_EQ(static_cast<uint8_t>(m[on]) | static_cast<uint8_t>(m[on + 1]) << 8, 0x11AA);
            EXPECT_EQ(static_cast<uint8_t>(m[off]) | static_cast<uint8_t>(m[off + 1]) << 8, 0);
        } else {
            EXPECT_EQ(m.substr(on, 3), std::string("\x56\x34\x12", 3));
            EXPECT_EQ(m.substr(off, 3), std::string("\x01\x00\x00", 3));
        }
    }

    /* a landscape panel: text is drawn within its memory, the rest skipped */
    FB_TEXT_SETUP white = {};
    white.fg_color = 0xFFFFFF;
    fb_text_init(&white);
    make_panel(320, 240, 32);
    fboot_lcd_status_user(std::string(60, 'W').c_str(), 30, 110, 240, 320, 1);
    EXPECT_EQ(memory().size(), 320u * 240 * 4);
}

TEST_F(FbText, MissingOrUnusableFrameBuffersAreReported)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(fb_draw_text("x", 0, 0, 1, 1, 0), -1);
    make_panel(240, 320, 8);
    EXPECT_EQ(fb_draw_text("x", 0, 0, 1, 1, 0), -1);
    make_panel(240, 320, 32);
    kxtest::write_file(board.path("/dev/fb0"), "short"); /* smaller than its screen */
    EXPECT_EQ(fb_draw_text("x", 0, 0, 1, 1, 0), -1);
    FB_TEXT_SETUP s = {};
    s.font_type = 1;
    EXPECT_EQ(fb_text_init(&s), -22);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Frame Buffer Device is not found."), std::string::npos) << out;
    EXPECT_NE(out.find("unsupported geometry"), std::string::npos) << out;
    EXPECT_NE(out.find("do not fit its memory"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Unknown font type !!!"), std::string::npos) << out;
    EXPECT_EQ(kxtest::read_file(board.path("/dev/fb0")), "short");
}

} // namespace
