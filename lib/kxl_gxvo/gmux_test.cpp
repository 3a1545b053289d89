/*
 * gmux_test.cpp - the compositor on the host's GPU (Mesa, software): the
 * layers it draws land on the LCD's frame buffer and the HDMI output at
 * their rectangles, in z-order, flipped and zoomed as asked; bindings,
 * the image cache, the GUI's frame buffer and the video outputs behave as
 * their callers rely on. Pixels are probed at the layers' rectangles.
 */
#include "KXL_GXVO.h"
#include "gmux.h"
#include "gmux_test_util.h"
#include "kx_board.h"
#include "kx_fb.h"
#include "kx_memory_watch.h"
#include "kx_test.h"
#include "process.h"
#include "screen_png.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The two rectangles overlap only at x 120 to 159, y 100 to 119, so the probe at (150, 110) tells
// which layer was drawn last. VIDEO0 squeezes a 320-pixel picture into 160 columns, which puts the
// border between its colour halves at x = 80.
TEST_F(Compositor, VideoLayersLandOnTheirRectanglesInZOrder)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(320, 240, kL[0], kL[1], kL[2], kR[0], kR[1], kR[2]);
    Picture b(320, 240, 200, 128, 128, 200, 128, 128); /* light grey */
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 160, 120, 0);
    show(KX_GX_LAYER_VIDEO1, b, KX_VO_DEV_LCD0, 120, 100, 100, 80, 1);
    // screen() waits for the compositor to finish a frame before it reads the LCD, so a probe
    // after a layer call sees that call's effect. A picture read without the wait could still be
    // the previous frame.
    ScreenPicture lcd = screen();
    ASSERT_EQ(lcd.width, 320u);
    ASSERT_EQ(lcd.height, 240u);
    EXPECT_TRUE(near(lcd.at(30, 60), rgb_of(kL[0], kL[1], kL[2]))) << "left half of VIDEO0";
    EXPECT_TRUE(near(lcd.at(100, 40), rgb_of(kR[0], kR[1], kR[2]))) << "right half of VIDEO0";
    EXPECT_TRUE(near(lcd.at(150, 110), rgb_of(200, 128, 128))) << "VIDEO1 on top where they overlap";
    EXPECT_TRUE(near(lcd.at(210, 170), rgb_of(200, 128, 128))) << "VIDEO1's far corner";
    EXPECT_TRUE(near(lcd.at(250, 20), kBlack)) << "nothing placed here";
    EXPECT_TRUE(near(lcd.at(10, 200), kBlack));

    /* Equal z-order: the higher layer identifier is drawn later, on top. */
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO1, KX_VO_DEV_LCD0, 120, 100, 100, 80, 0);
    EXPECT_TRUE(near(screen().at(150, 110), rgb_of(200, 128, 128)));
    // VIDEO0 now has z-order 2 against VIDEO1's 0. The probed column 150 lies right of VIDEO0's
    // border at 80, hence the right-half colour.
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 0, 0, 160, 120, 2);
    EXPECT_TRUE(near(screen().at(150, 110), rgb_of(kR[0], kR[1], kR[2]))) << "raised above";
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO0, 0);
    EXPECT_TRUE(near(screen().at(30, 60), kBlack)) << "hidden";
}

namespace {

/* A 320 x 240 picture whose every pixel says where it is. */
uint32_t where(int x, int y)
{
    // x runs to 319 and needs nine bits: the low eight go to red and the ninth to bit 7 of blue,
    // while y fits in green. For (300, 37) the result is 0xFF2C2580: 300 - 256 = 44 = 0x2C, 37 =
    // 0x25, and 0x80 for the ninth bit. No two pixels of the picture share a value, so any
    // displacement shows.
    return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y) << 8 |
           static_cast<uint32_t>(x >> 8) << 7;
}

/* A PNG as ffmpeg decodes it: 0x00RRGGBB per pixel, empty when it cannot. */
std::vector<uint32_t> png_rgb(const std::string &path, int w, int h)
{
    std::string raw;
    // rgb24 output is three bytes per pixel with no header or row padding, so the length alone
    // exposes a truncated picture or one with a different pixel count. Callers check the size of
    // the returned vector to notice the failure.
    if (kxtest::run_command("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -", &raw) != 0 ||
        raw.size() != static_cast<size_t>(w) * h * 3)
        return {};
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); i++) {
        // The cast to uint8_t comes first because char may be signed: a byte 0xC0 would otherwise
        // widen to 0xFFFFFFC0 and spill into the other channels.
        auto b = [&](int k) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[i * 3 + k])); };
        px[i] = b(0) << 16 | b(1) << 8 | b(2);
    }
    return px;
}

} // namespace

TEST_F(Compositor, TheLandscapePictureLandsTurnedInThePanelsPortraitMemory)
{
    /* The board's LCD: 240 x 320 portrait memory that its panel shows
     * turned a quarter, so the compositor draws the 320 x 240 picture in
     * its rotated frame: picture pixel (x, y) goes to memory column y, row
     * 319 - x, and kxscreen shows the picture upright again. */
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    KXL_VO_HOST_SURFACE s{};
    KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
    // Physical size is the memory's, 240 x 320; logical size is the landscape one that start_lcd()
    // sets from the larger and smaller panel side. The turn checked below follows from this
    // difference.
    ASSERT_EQ((std::vector<int>{s.phy_w, s.phy_h, s.log_w, s.log_h}), (std::vector<int>{240, 320, 320, 240}));
    // With no buffer records passed, the layer gets memory of its own, which the test then reaches
    // through its virtual pointer. ARGB8888 avoids the YUV conversion, so pixels can be compared
    // exactly instead of through near().
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_USER_GL1, 320, 240, nullptr, 1, KX_GX_PIXFMT_ARGB8888),
              KX_GX_RET_OK);
    auto *pic = reinterpret_cast<uint32_t *>(KXL_GX_Layer_Get_VideoBufferVirtualPointer(KX_GX_LAYER_USER_GL1, 0));
    ASSERT_NE(pic, nullptr);
    // The picture is complete before the layer becomes visible, so no frame can show it half
    // written.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            pic[y * 320 + x] = where(x, y);
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_USER_GL1, KX_VO_DEV_LCD0, 0, 0, 320, 240, 1);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_USER_GL1, 1);
    ASSERT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);

    const std::string mem = kxtest::read_file(board.path("/dev/fb0"));
    ASSERT_EQ(mem.size(), 240u * 320 * 4);
    auto at = [&](int col, int row) {
        uint32_t v;
        // memcpy reads the four bytes without relying on the string's alignment or breaking
        // aliasing rules.
        memcpy(&v, mem.data() + (static_cast<size_t>(row) * 240 + static_cast<size_t>(col)) * 4, 4);
        return v;
    };
    // The expected places are written out by hand, so they check the mapping independently of the
    // formula in the sweep below. The inside point (100, 37), for instance, belongs in column 37,
    // row 319 - 100 = 219.
    const struct {
        int x, y, col, row;
        const char *what;
    } probes[] = {
        {0, 0, 0, 319, "top left: first column, last row"},
        {319, 0, 0, 0, "top right: the memory's first pixel"},
        {0, 239, 239, 319, "bottom left: the memory's last pixel"},
        {319, 239, 239, 0, "bottom right: first row, last column"},
        {100, 37, 37, 219, "inside"},
    };
    for (const auto &p : probes)
        EXPECT_EQ(at(p.col, p.row) & 0xFFFFFF, where(p.x, p.y) & 0xFFFFFF) << p.what;
    // Mismatches are counted rather than expected one by one, so a wrong rotation gives one
    // failure with a number instead of thousands of messages. The mask leaves the top byte out of
    // the comparison.
    size_t misplaced = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            misplaced += (at(y, 319 - x) & 0xFFFFFF) != (where(x, y) & 0xFFFFFF);
    EXPECT_EQ(misplaced, 0u) << "of 76800 pixels";

    const std::string png = board.path("/sim/lcd_upright.png");
    // From here the same picture is checked by the opposite route: kxscreen must undo the turn, so
    // its output is compared with where(x, y) directly, without swapping coordinates.
    ASSERT_EQ(kxtest::run_command("'" + kx_bin_dir() + "/kxscreen' lcd '" + png + "'"), 0);
    const std::vector<uint32_t> upright = png_rgb(png, 320, 240);
    ASSERT_EQ(upright.size(), 320u * 240) << "kxscreen saves the panel upright, 320 x 240";
    size_t wrong = 0;
    // Exact equality holds because the picture is drawn at its own size, 320 x 240, and PNG loses
    // nothing.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            wrong += upright[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] != (where(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0u) << "of 76800 pixels";
}

TEST_F(Compositor, FlipAndZoomChooseThePartShown)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(320, 240, kL[0], kL[1], kL[2], kR[0], kR[1], kR[2]);
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    const Rgb left = rgb_of(kL[0], kL[1], kL[2]), right = rgb_of(kR[0], kR[1], kR[2]);
    ScreenPicture lcd = screen();
    EXPECT_TRUE(near(lcd.at(60, 120), left));
    EXPECT_TRUE(near(lcd.at(260, 120), right));

    // The flip mirrors the picture inside its rectangle and leaves the rectangle alone, so the two
    // probes simply exchange colours.
    KXL_GX_Layer_Set_Flip(KX_GX_LAYER_VIDEO0, KX_GX_FLIP_X);
    lcd = screen();
    EXPECT_TRUE(near(lcd.at(60, 120), right)) << "mirrored";
    EXPECT_TRUE(near(lcd.at(260, 120), left));
    KXL_GX_Layer_Set_Flip(KX_GX_LAYER_VIDEO0, KX_GX_FLIP_NONE);

    // The zoom window is x, y, width and height in picture pixels. Columns 160 to 319 are
    // stretched over the whole LCD, so even the probe at x = 20 sees the right-half colour.
    KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO0, 160, 0, 160, 240); /* the right half only */
    lcd = screen();
    EXPECT_TRUE(near(lcd.at(20, 120), right));
    EXPECT_TRUE(near(lcd.at(300, 120), right));
    // A window of size zero means no zoom, and the full picture returns.
    KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO0, 0, 0, 0, 0);
    EXPECT_TRUE(near(screen().at(60, 120), left)) << "zoom reset";
}

TEST_F(Compositor, ZoomWindowAndBindHeights)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    // src_h is the height the layer reports after binding. In YUV420, 1080 lines become 1088, the
    // next multiple of 16 (68 * 16), with align_fixed set. 100 is no multiple of 16 either and
    // sets the flag, yet keeps its height. 128 and 720 are multiples and need nothing, and the
    // NOALIGNFIX format leaves 1080 as it is.
    struct Case {
        int layer, height;
        KX_GX_PIXFMT format;
        int src_h, align_fixed;
    } cases[] = {
        {KX_GX_LAYER_VIDEO0, 100, KX_GX_PIXFMT_YUV420, 100, 1},
        {KX_GX_LAYER_VIDEO1, 128, KX_GX_PIXFMT_YUV420, 128, 0},
        {KX_GX_LAYER_VIDEO2, 720, KX_GX_PIXFMT_YUV420, 720, 0},
        {KX_GX_LAYER_VIDEO3, 1080, KX_GX_PIXFMT_YUV420, 1088, 1},
        {KX_GX_LAYER_VIDEO4, 1080, KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX, 1080, 0},
    };
    KX_VID_BUFFER records[1] = {};
    for (const Case &c : cases) {
        ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(c.layer, 640, c.height, records, 1, c.format), KX_GX_RET_OK);
        KXL_GX_HOST_LAYER l{};
        ASSERT_EQ(KXL_GX_Host_Get_Layer(c.layer, &l), 0);
        EXPECT_EQ(l.src_h, c.src_h) << c.height;
        EXPECT_EQ(l.align_fixed, c.align_fixed) << c.height;
    }
    // The factors are fractions of the bound size, 640 x 720 for VIDEO2: 320 / 640 = 0.5, 360 /
    // 720 = 0.5, and the offset 160 / 640 = 0.25.
    KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO2, 160, 180, 320, 360);
    KXL_GX_HOST_LAYER l{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO2, &l);
    EXPECT_FLOAT_EQ(l.zf_w, 0.5f);
    EXPECT_FLOAT_EQ(l.zf_h, 0.5f);
    EXPECT_FLOAT_EQ(l.zf_x, 0.25f);
    EXPECT_EQ(l.zf_enable, 1);
    // A width of zero is enough to switch zoom off, whatever the height, and the factors go back
    // to 1.0 rather than keeping their old values.
    KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO2, 0, 0, 0, 100);
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO2, &l);
    EXPECT_EQ(l.zf_enable, 0);
    EXPECT_FLOAT_EQ(l.zf_w, 1.0f);
    // VIDEO5 has not been bound in this test, so there is no size to divide the window by.
    KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO5, 0, 0, 10, 10);
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO5, &l);
    EXPECT_EQ(l.zf_enable, 0) << "no buffer size known yet: ignored";

    // The count of 65 is one above the 64 buffers a layer can hold. records has a single element
    // here, so the call has to refuse before it reads the array.
    EXPECT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO6, 64, 64, records, 65, KX_GX_PIXFMT_YUV420),
              KX_GX_RET_ERR_INVALID_CALL)
        << "more buffers than a layer has images";
    EXPECT_EQ(KXL_GX_Layer_Bind_VideoBuffer(12, 64, 64, records, 1, KX_GX_PIXFMT_YUV420),
              KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ);
    EXPECT_EQ(KXL_GX_Layer_Set_Visible(-1, 1), KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ);
}

TEST_F(Compositor, PositionOnAnUnconfiguredDeviceKeepsTheDevice)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 1, 2, 3, 4, 5);
    // HDMI has not been configured, as only start_lcd() ran. The call still stores the new
    // rectangle and z-order; only the change of device is dropped, so the layer stays on the LCD
    // with the HDMI coordinates.
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_HDMI, 10, 20, 30, 40, 7);
    // The start values differ from the expected ones, so a getter that writes nothing fails the
    // checks.
    KX_VO_DEV dev = KX_VO_DEV_NONE;
    int32_t x = 0, y = 0, w = 0, h = 0, z = 0;
    KXL_GX_Layer_Get_Position(KX_GX_LAYER_VIDEO0, &dev, &x, &y, &w, &h, &z);
    EXPECT_EQ(dev, KX_VO_DEV_LCD0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(z, 7);
}

TEST_F(Compositor, TheGuiDrawsIntoOsd0ThroughTheVirtualFrameBuffer)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(320, 240, kL[0], kL[1], kL[2], kL[0], kL[1], kL[2]);
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    // OSD0 gets its memory from the compositor, which takes the first buffer from the kx_gfb
    // device and publishes it under /dev/kx_gfb0. The drawing below therefore goes straight into
    // the layer's buffer. Z-order 5 puts it above the camera picture at 0.
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, 320, 240, nullptr, 2, KX_GX_PIXFMT_ARGB8888),
              KX_GX_RET_OK);
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_OSD0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 5);
    KXL_GX_Layer_Set_Antialias(KX_GX_LAYER_OSD0, 1);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_OSD0, 1);

    /* What the GUI does: open the link, read the size, map, draw. */
    const std::string link = board.path("/dev/kx_gfb0");
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // The target is a bare name because _GMux_VFBIF_LinkingToDriver strips "/dev/" from the device
    // path. A link relative to its own directory works wherever the board root lies.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "fb1");
    const int fd = open(link.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo var{};
    ASSERT_EQ(kx_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 320u);
    EXPECT_EQ(var.yres, 240u);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    // 320 * 240 * 32 / 8 = 307200 bytes, one buffer of the layer.
    const size_t bytes = var.xres * var.yres * var.bits_per_pixel / 8;
    auto *fb = static_cast<uint32_t *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // A mapping outlives the descriptor it was made from, so fb stays usable until munmap.
    close(fd);
    ASSERT_NE(fb, MAP_FAILED);

    // Nothing has been drawn yet: the buffer's pixels are fully transparent, and the camera layer
    // underneath shows through.
    ScreenPicture lcd = screen();
    EXPECT_TRUE(near(lcd.at(200, 150), rgb_of(kL[0], kL[1], kL[2]))) << "a clear frame buffer shows the camera";
    for (int y = 100; y < 140; y++)
        for (int x = 40; x < 100; x++)
            fb[y * 320 + x] = 0xFF00C000; /* opaque green */
    // Alpha 0x80 is 128 / 255, about one half, so the blend is close to the mean of white and the
    // camera colour. With the camera at (203, 93, 44) the probe expects (229, 174, 149), with
    // tolerance 8 because the alpha is not exactly a half.
    for (int y = 100; y < 140; y++)
        for (int x = 200; x < 260; x++)
            fb[y * 320 + x] = 0x80FFFFFF; /* half-transparent white */
    kx_memory_publish(fb); /* the GUI's frame-buffer update */
    lcd = screen();
    EXPECT_TRUE(near(lcd.at(70, 120), Rgb{0, 192, 0})) << "what the GUI drew is on the LCD";
    const Rgb cam = rgb_of(kL[0], kL[1], kL[2]);
    EXPECT_TRUE(near(lcd.at(230, 120), Rgb{(cam.r + 255) / 2, (cam.g + 255) / 2, (cam.b + 255) / 2}, 8))
        << "blended over the camera";
    EXPECT_TRUE(near(lcd.at(150, 200), cam));
    munmap(fb, bytes);

    // Publishing again creates the link under a temporary name and renames it over the old one, so
    // a reader finds either the old link or the new one, not a gap.
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_OSD0, 320, 240, nullptr, 2, KX_GX_PIXFMT_ARGB8888),
              KX_GX_RET_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "published again: still one link";
}

TEST_F(Compositor, HdmiShowsItsOwnLayersAtFullSize)
{
    start_lcd();
    start_hdmi();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(1280, 720, kL[0], kL[1], kL[2], kR[0], kR[1], kR[2]);
    // One picture feeds two layers on two outputs at once. HDMI scales it up from 1280 x 720 to
    // 1920 x 1080, which moves the colour border to x = 960, between the probes at 400 and 1500.
    show(KX_GX_LAYER_VIDEO2, a, KX_VO_DEV_HDMI, 0, 0, 1920, 1080, 3);
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    ScreenPicture hdmi = screen("hdmi");
    ASSERT_EQ(hdmi.width, 1920u);
    ASSERT_EQ(hdmi.height, 1080u);
    EXPECT_TRUE(near(hdmi.at(400, 540), rgb_of(kL[0], kL[1], kL[2])));
    EXPECT_TRUE(near(hdmi.at(1500, 540), rgb_of(kR[0], kR[1], kR[2])));
    /* the same picture on the LCD, a sixth of its size: its halves meet in the middle */
    const ScreenPicture lcd = screen();
    EXPECT_TRUE(near(lcd.at(250, 120), rgb_of(kR[0], kR[1], kR[2]))) << "the same picture on the LCD";
    // The border on the LCD is at x = 160. Probing 157 and 163 pins it to a few pixels while
    // leaving room for the blending of colours that scaling causes right at the border.
    for (uint32_t x : {20u, 157u})
        EXPECT_TRUE(near(lcd.at(x, 120), rgb_of(kL[0], kL[1], kL[2]))) << x;
    for (uint32_t x : {163u, 300u})
        EXPECT_TRUE(near(lcd.at(x, 120), rgb_of(kR[0], kR[1], kR[2]))) << x;
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/hdmi.png"), hdmi, err)) << err;

    /* The last picture stays to be seen when the program has stopped. */
    KXL_GX_Host_Exit();
    // screen_read() is called directly because screen() first waits for a frame, and the
    // compositor has just been shut down.
    ScreenPicture after;
    ASSERT_TRUE(screen_read("hdmi", after, err)) << err;
    // The comparison is exact, without near()'s tolerance: the picture must be the very one read
    // before the exit.
    EXPECT_EQ(after.argb, hdmi.argb);
    EXPECT_EQ(kxtest::read_file(board.path("/sim/hdmi.info")).find("pid="), std::string::npos)
        << "no process to read it from";
}

TEST_F(Compositor, TheSameBuffersBoundAgainMakeNoNewImages)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    KX_VID_BUFFER ring[3] = {};
    ASSERT_EQ(KXL_CM_Alloc_Buffers(3, ring, 320, 240, 0), 0);
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO0, 320, 240, ring, 3, KX_GX_PIXFMT_YUV420), 0);
    KXL_GX_Layer_Set_Position(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    KXL_GX_Layer_Set_Visible(KX_GX_LAYER_VIDEO0, 1);
    ASSERT_EQ(KXL_GX_WaitSync(), 0);
    const uint64_t made = KXL_GX_Host_Images_Made();
    // One image is made per buffer of the ring. This count is the baseline: index changes and a
    // second bind of the same ring must not raise it.
    EXPECT_EQ(made, 3u);
    for (int idx : {1, 2, 0, 1})
        KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO0, idx);
    ASSERT_EQ(KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO0, 320, 240, ring, 3, KX_GX_PIXFMT_YUV420), 0);
    ASSERT_EQ(KXL_GX_WaitSync(), 0);
    EXPECT_EQ(KXL_GX_Host_Images_Made(), made) << "the cache knew every buffer";
    // The ring has indices 0 to 2, so 7 is out of range. The layer falls back to buffer 0 instead
    // of dropping out of the frame.
    KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO0, 7);
    ASSERT_EQ(KXL_GX_WaitSync(), 0);
    KXL_GX_HOST_LAYER l{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO0, &l);
    EXPECT_EQ(l.taken_up, 1) << "an index beyond the set shows buffer 0 and keeps drawing";
    // The compositor stops before the ring is freed, so no layer is still bound to that memory.
    // TearDown calls KXL_GX_Host_Exit again, which therefore has to accept being called twice.
    KXL_GX_Host_Exit();
    KXL_CM_FreeMemory(3, ring, 0);
}

TEST_F(Compositor, AResetEmptiesTheCacheButOtherLayersKeepTheirPicture)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(320, 240, kL[0], kL[1], kL[2], kL[0], kL[1], kL[2]);
    Picture b(320, 240, kR[0], kR[1], kR[2], kR[0], kR[1], kR[2]);
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 160, 240, 0);
    show(KX_GX_LAYER_VIDEO1, b, KX_VO_DEV_LCD0, 160, 0, 160, 240, 0);
    ASSERT_TRUE(near(screen().at(240, 120), rgb_of(kR[0], kR[1], kR[2])));
    // VIDEO0 loses its buffers and goes black, although it is still visible and positioned. VIDEO1
    // gets no new bind or index here, so its picture must survive the reset without help from its
    // producer.
    KXL_GX_Layer_ResetBuffer(KX_GX_LAYER_VIDEO0);
    ScreenPicture lcd = screen();
    EXPECT_TRUE(near(lcd.at(80, 120), kBlack)) << "the reset layer has no buffers";
    EXPECT_TRUE(near(lcd.at(240, 120), rgb_of(kR[0], kR[1], kR[2]))) << "VIDEO1 keeps its last picture";
    /* The reset layer binds again; an unbound layer too. */
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 160, 240, 0);
    EXPECT_TRUE(near(screen().at(80, 120), rgb_of(kL[0], kL[1], kL[2])));
    // Unbinding has the same visible result as a reset, and show() has to bring the layer back
    // from either state.
    KXL_GX_Layer_UnBind_VideoBuffer(KX_GX_LAYER_VIDEO0);
    EXPECT_TRUE(near(screen().at(80, 120), kBlack));
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 160, 240, 0);
    EXPECT_TRUE(near(screen().at(80, 120), rgb_of(kL[0], kL[1], kL[2]))) << "bound again after an unbind";
}

TEST_F(Compositor, ChangesInPlaceReachTheScreenWhenPublished)
{
    /* Producers reuse their buffers: a new picture in the same buffer is
     * shown on the next frame once its producer publishes it, by setting
     * its index again or by publishing the memory it drew into. */
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture a(320, 240, kL[0], kL[1], kL[2], kL[0], kL[1], kL[2]);
    show(KX_GX_LAYER_VIDEO0, a, KX_VO_DEV_LCD0, 0, 0, 320, 240, 0);
    ASSERT_TRUE(near(screen().at(160, 120), rgb_of(kL[0], kL[1], kL[2])));
    // paint() overwrites the planes of the buffer already on screen; address, index and binding
    // stay the same. Only the publishing that follows tells the compositor that the content
    // changed.
    a.paint(kR[0], kR[1], kR[2], kR[0], kR[1], kR[2]);
    KXL_GX_Layer_Set_VideoBufferIndex(KX_GX_LAYER_VIDEO0, 0);
    EXPECT_TRUE(near(screen().at(160, 120), rgb_of(kR[0], kR[1], kR[2]))) << "index set again";
    a.paint(200, 128, 128, 200, 128, 128);
    // The Y, U and V planes have separate addresses and are published one by one. All three were
    // repainted, and a stale chroma plane would give a wrong colour.
    for (int p = 0; p < 3; p++)
        kx_memory_publish(a.buf.virt[p]);
    EXPECT_TRUE(near(screen().at(160, 120), rgb_of(200, 128, 128))) << "memory published";
}

TEST_F(Compositor, StartStopAndTheGpuDevice)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    EXPECT_EQ(KXL_GX_Init(), KX_GX_RET_ERR_ALREADY_INITIALIZED);
    // DeInit pauses the render thread and does not end it, which is why a later Init resumes it
    // and still answers "already initialized". KXL_GX_Host_Exit below is what really ends it.
    EXPECT_EQ(KXL_GX_DeInit(), KX_GX_RET_OK);
    const uint64_t paused = KXL_GX_Host_Frames();
    // At 30 frames a second 150 ms would cover four frames, enough for a thread that still draws
    // to move the counter.
    usleep(150 * 1000);
    EXPECT_EQ(KXL_GX_Host_Frames(), paused) << "a paused thread draws nothing";
    EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_ERR_INVALID_CALL) << "a bounded wait, reported";
    EXPECT_EQ(KXL_GX_Init(), KX_GX_RET_ERR_ALREADY_INITIALIZED) << "resumes the paused thread";
    EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
    KXL_GX_Host_Exit();

    // With the GPU's device node gone, Init fails, but the failed attempt still counts as
    // initialized: the second call reports that instead of trying the device again. Waiting for a
    // frame must then return an error rather than block.
    unlink(board.path("/dev/vr").c_str());
    start_lcd();
    EXPECT_EQ(KXL_GX_Init(), KX_GX_RET_ERR_GPU_DRIVER_NOT_FOUND);
    EXPECT_EQ(KXL_GX_Init(), KX_GX_RET_ERR_ALREADY_INITIALIZED);
    EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_ERR_INVALID_CALL) << "no render thread";
}

TEST_F(Compositor, VideoOutputConfiguration)
{
    /* the board's panel: portrait memory */
    KX_VO_DEV_INFO panel{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &panel);
    EXPECT_EQ(panel.PhyWidth, 240);
    EXPECT_EQ(panel.PhyHeight, 320);
    KXL_VO_HOST_SURFACE s{};
    KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
    EXPECT_EQ(s.supported, 1);
    EXPECT_EQ(s.phy_land, 0);

    // The panel size is read again at each configuration, so the change takes effect without
    // restarting anything. phy_land follows it from 0 to 1.
    ASSERT_EQ(kx_fb_set_lcd_size(320, 240), 0);
    KX_VO_DEV_INFO lcd{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &lcd);
    EXPECT_EQ(lcd.PhyWidth, 320);
    EXPECT_EQ(lcd.PhyHeight, 240);
    KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
    EXPECT_EQ(s.phy_land, 1);

    KX_VO_DEV_INFO odd{1024, 768};
    // HDMI takes only sizes it has a preset for. The refusal shows in the surface's supported
    // flag, and a later valid size sets the flag again.
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &odd);
    KXL_VO_Host_Get_Surface(KX_VO_DEV_HDMI, &s);
    EXPECT_EQ(s.supported, 0) << "no HDMI preset for 1024x768";
    KX_VO_DEV_INFO hd{1280, 720};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_HDMI, &hd);
    KXL_VO_Host_Get_Surface(KX_VO_DEV_HDMI, &s);
    EXPECT_EQ(s.supported, 1);

    // The angle is stored as the remainder of a division by 360 that keeps its sign, as C's %
    // does: 450 becomes 90 and 360 becomes 0, but -90 stays -90 and does not turn into 270.
    struct Case {
        int degrees, stored;
    } cases[] = {{450, 90}, {-90, -90}, {360, 0}, {180, 180}};
    for (const Case &c : cases) {
        KXL_VO_Set_Rotate(KX_VO_DEV_LCD0, c.degrees);
        KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
        EXPECT_EQ(s.rotate, c.stored) << c.degrees;
    }
    KXL_VO_Set_LogicalSize(KX_VO_DEV_LCD0, 240, 320);
    KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
    EXPECT_EQ(s.log_land, 0);

    ASSERT_EQ(kx_fb_set_lcd_size(480, 272), 0);
    KX_VO_DEV_INFO wide{-1, -1};
    KXL_VO_Set_DeviceConfig(KX_VO_DEV_LCD0, &wide);
    EXPECT_EQ(wide.PhyWidth, 480);
    EXPECT_EQ(wide.PhyHeight, 272);
}

// ---------------------------------------------------------------------------
// Image cache and pacing

TEST(GmuxCache, LeastRecentlyUsedKeyGoesFirst)
{
    gmux::TloStrc c;
    gmux::__LRU_Init(&c, 64);
    gmux::TloElem *killed = nullptr, *elem = nullptr;
    // Fills the cache exactly to its capacity of 64; up to that point no insertion may push a key
    // out. The return value is 0 for a new key and 1 for one already present.
    for (int fd = 1; fd <= 64; fd++) {
        const gmux::LRUItem k{fd, 320, 240, 1, 0};
        EXPECT_EQ(gmux::__LRU_Insert(&c, &k, &killed, &elem), 0);
        EXPECT_EQ(killed, nullptr);
    }
    const gmux::LRUItem first{1, 320, 240, 1, 0}, second{2, 320, 240, 1, 0};
    // Key 2 moves to the head and the count stays 64. From newest to oldest the order is now 2,
    // 64, 63 down to 3, then 1, so key 1 is the next to go.
    EXPECT_EQ(gmux::__LRU_Insert(&c, &second, &killed, &elem), 1) << "present: moved to the head";
    EXPECT_EQ(killed, nullptr);
    EXPECT_EQ(gmux::__LRU_GetItemFromIndex(&c, 0), elem);
    EXPECT_EQ(c.nActiveElems, 64);
    const gmux::LRUItem extra{65, 320, 240, 1, 0};
    EXPECT_EQ(gmux::__LRU_Insert(&c, &extra, &killed, &elem), 0);
    ASSERT_NE(killed, nullptr);
    EXPECT_EQ(killed->lruitem, first) << "the least recently used goes";
    EXPECT_EQ(gmux::Tlo_GetElem_with_lruitem(&c, &first), nullptr);
    EXPECT_NE(gmux::Tlo_GetElem_with_lruitem(&c, &second), nullptr);
    // The same descriptor number with another picture size is a different key. Matching on the
    // descriptor alone would return an image of the wrong size.
    const gmux::LRUItem other_size{2, 640, 480, 1, 0};
    EXPECT_EQ(gmux::__LRU_Insert(&c, &other_size, &killed, &elem), 0) << "keys compare whole";
    gmux::__LRU_Delete(&c, &second);
    EXPECT_EQ(gmux::Tlo_GetElem_with_lruitem(&c, &second), nullptr);
    gmux::__LRU_Reset(&c);
    EXPECT_EQ(gmux::__LRU_GetItemFromIndex(&c, 0), nullptr);
}

TEST(GmuxPacing, FramesAreDueEveryThirtiethOfASecondFromTheReference)
{
    gmux::Pacer p;
    // A start time other than zero shows that due times count from the first call, not from the
    // clock's zero.
    const int64_t t0 = 5000000;
    EXPECT_EQ(gmux::_Gmux_SyncDelay(p, 30.0, t0), 0) << "frame 0 is due at once";
    // Frame n is due at n * 33333 us after the reference. Frame 1 is asked for at 1000 us, which
    // leaves 32333 us to sleep.
    EXPECT_EQ(gmux::_Gmux_SyncDelay(p, 30.0, t0 + 1000), 33333 - 1000);
    EXPECT_EQ(gmux::_Gmux_SyncDelay(p, 30.0, t0 + 100000), 0) << "a slow frame: no sleep";
    // Frame 3 was due at 99999 us and is 2 us late. Delays are measured from the reference and not
    // from the previous frame, so lateness does not add up: frame 4, due at 133332 us, again gets
    // a sleep of 13332 us.
    EXPECT_EQ(gmux::_Gmux_SyncDelay(p, 30.0, t0 + 100001), 0) << "frame 3 is late too";
    EXPECT_EQ(gmux::_Gmux_SyncDelay(p, 30.0, t0 + 120000), 4 * 33333 - 120000) << "caught up";

    gmux::Pacer q;
    int64_t now = 0;
    // Advancing the clock by exactly the returned delay keeps each frame on time, so the loop
    // reaches 780 * 33333 = 25,999,740 us without drift. The reference must stay valid from the
    // first call until that frame.
    for (int k = 0; k <= 780; k++) {
        EXPECT_TRUE(q.ref_valid || k == 0) << k;
        now += gmux::_Gmux_SyncDelay(q, 30.0, now);
    }
    EXPECT_FALSE(q.ref_valid) << "the reference restarts after frame 780 (25,999,740 us)";
    // The next call takes its own time as the new reference and counts as frame 0 again, hence no
    // delay.
    EXPECT_EQ(gmux::_Gmux_SyncDelay(q, 30.0, now), 0);
    EXPECT_TRUE(q.ref_valid);

    gmux::Pacer slow;
    // At 0.5 frames a second the second frame is due after 2,000,000 us, so the result is cut to
    // the limit of 999999.
    gmux::_Gmux_SyncDelay(slow, 0.5, 0);
    EXPECT_EQ(gmux::_Gmux_SyncDelay(slow, 0.5, 0), 999999) << "a sleep never exceeds 999999 us";
}
