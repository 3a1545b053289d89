/*
 * sml_gx_test.cpp - the display element and its layouts over the real
 * compositor (Mesa, software): capture -> display, as the main
 * application's display chain builds it. Each layout puts the cameras at
 * the rectangles the layout gives, on the LCD and on HDMI; screenshots of
 * each are saved in the board root (PNG files in sim/; KX_KEEP_ROOT keeps them).
 */
#include "KXL_GXVO.h"
#include "kx_fb.h"
#include "screen_png.h"
#include "sml_elements_fixture.h"
#include "sml_gx.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Size of the pictures fed to both cameras. It differs from the 320 x 240 screen, so the pictures
// are scaled on their way to the display.
constexpr uint32_t kW = 640, kH = 360;
/* The cameras: the front one greenish, the rear one magenta-ish. */
constexpr int kFront[3] = {140, 80, 70}, kRear[3] = {110, 190, 200};

struct Rgb {
    int r, g, b;
};

// Computes the colour expected on the screen from a full-range YUV triple: U and V are centred by
// subtracting 0.5, and results outside 0 to 1 are clamped before rounding.
Rgb rgb_of(const int yuv[3])
{
    const double Y = yuv[0] / 255.0, U = yuv[1] / 255.0 - 0.5, V = yuv[2] / 255.0 - 0.5;
    auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return Rgb{c(Y + 1.13983 * V), c(Y - 0.39465 * U - 0.58060 * V), c(Y + 2.03211 * U)};
}

// The front triple (140, 80, 70) becomes about (74, 192, 43) and the rear one (110, 190, 200)
// about (193, 43, 237). Neither needs the clamp.
const Rgb kFrontRgb = rgb_of(kFront), kRearRgb = rgb_of(kRear), kBlack{0, 0, 0};

::testing::AssertionResult is(const ScreenPicture &pic, int x, int y, Rgb want)
{
    // The pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    const uint32_t p = pic.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Eight steps per channel leave room for rounding in conversion and scaling. The two camera
    // colours differ by at least 119 in each channel, so one cannot pass for the other.
    if (std::abs(r - want.r) <= 8 && std::abs(g - want.g) <= 8 && std::abs(b - want.b) <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") is (" << r << "," << g << "," << b
                                         << "), wanted (" << want.r << "," << want.g << "," << want.b << ")";
}

// Fixture with two cameras, each showing one flat colour, so that a single pixel tells which
// camera covers that spot. Tests start elements with display_chain or by hand, then read
// screenshots or the layer state of the compositor.
class SmlDisplay : public smltest::Elements {
  protected:
    void SetUp() override
    {
        smltest::Elements::SetUp();
        ASSERT_EQ(kx_fb_prepare(), 0);
        // Capture 2 is the front camera and capture 3 the rear one throughout these tests.
        still(2, kFront);
        still(3, kRear);
    }
    void TearDown() override
    {
        // The elements end before the compositor is stopped, so they do not lose it while still
        // running.
        smltest::Elements::TearDown();
        KXL_GX_Host_Exit();
    }
    /* A camera that sees one colour. */
    void still(uint32_t ch, const int yuv[3])
    {
        kxtest::Yuv f(kW, kH);
        // The planes lie one behind the other, so the start of the next plane ends the fill. V has
        // no successor, and its end is computed as a quarter of the luma size: 640 * 360 / 4 =
        // 57600 bytes.
        std::fill(f.y(), f.u(), static_cast<uint8_t>(yuv[0]));
        std::fill(f.u(), f.v(), static_cast<uint8_t>(yuv[1]));
        std::fill(f.v(), f.v() + kW * kH / 4, static_cast<uint8_t>(yuv[2]));
        const std::string path = board.path("/sim/camera" + std::to_string(ch) + ".yuv");
        kxtest::yuv_write_all(path, {f});
        // The file is complete before the camera is pointed at it. It holds one picture, and since
        // the tests wait for many frames, the source has to keep delivering it.
        KXL_VI_Host_Set_File(ch, path.c_str());
    }
    /* The display chain of the main application: the GUI's layer first,
     * then per camera the second capture path and its display element. */
    void display_chain(int display_type, int layout, bool rear = true)
    {
        // Switching on the GUI's layer starts the compositor before the display elements configure
        // their outputs. The two HDMI tests below depend on this difference in order.
        ASSERT_EQ(SML_GX_Display_OSD_On(320, 240), SML_GX_RET_OK);
        hb.gx_display_type = static_cast<uint16_t>(display_type);
        hb.gx_channel_type = static_cast<uint16_t>(layout);
        hb.gx_lcd_virtual_w = 320;
        hb.gx_lcd_virtual_h = 240;
        // The record starts with width and height, then x and y, then z-order and layer. The front
        // camera therefore begins at 320 x 180 in the top-left corner, and the rear one at 160 x
        // 90 from x = 160.
        hb.gx_lcd_live[2] = SML_DISPLAY_POS{320, 180, 0, 0, 0, KX_GX_LAYER_VIDEO0};
        hb.gx_lcd_live[3] = SML_DISPLAY_POS{160, 90, 160, 0, 1, KX_GX_LAYER_VIDEO1};
        for (uint32_t v : {2u, 3u}) {
            if (v == 3 && !rear)
                break;
            capture(v, kW, kH, 30, SML_SRC_Q_DISPLAY);
            ASSERT_EQ(create(FUNC_TYPE_DISPLAY, v, 1, 0), SML_RET_OK);
        }
        // A bind flag of 1 means that a camera frame has reached its layer. Returning earlier
        // would let a test look at a screen without pictures.
        ASSERT_TRUE(kxtest::wait_until([] { return __SML_GX_Get_bind_status(2) == 1; }, 20s));
        if (rear) {
            ASSERT_TRUE(kxtest::wait_until([] { return __SML_GX_Get_bind_status(3) == 1; }, 20s));
        }
    }
    ScreenPicture shot(const char *screen, const std::string &name)
    {
        /* two composed frames after a new camera frame was shown */
        const uint64_t seen = KXL_VI_Host_Frames(2);
        // More than seen + 2 means at least three new frames. Capture 2 is the one counted because
        // it also runs in the test without a rear camera.
        EXPECT_TRUE(kxtest::wait_until([seen] { return KXL_VI_Host_Frames(2) > seen + 2; }, 10s));
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK); /* HDMI shows the frame queued before */
        ScreenPicture pic;
        std::string err;
        // A failed read is recorded without stopping, and the picture is returned either way, so
        // the pixel checks that follow may fail as well.
        EXPECT_TRUE(screen_read(screen, pic, err)) << err;
        EXPECT_TRUE(png_write(board.path("/sim/" + name + ".png"), pic, err)) << err;
        return pic;
    }
};

} // namespace

// Runs through the four layouts on one running chain, so it also covers the switch from each
// layout to the next, including an inset that has to vanish or change cameras.
TEST_F(SmlDisplay, LayoutsPutTheCamerasAtTheirRectangles)
{
    display_chain(SML_VO_DEV_LCD0, KX_VO_CH_MAIN_1CH_SUB_2CH);
    struct Case {
        int layout;
        const char *name;
        int full;      /* camera filling the screen: 0 front, 1 rear */
        bool pip;      /* the other camera in the top-right quarter */
    } cases[] = {
        {KX_VO_CH_1CH, "lcd-one-camera", 0, false},
        {KX_VO_CH_2CH, "lcd-rear-camera", 1, false},
        {KX_VO_CH_MAIN_1CH_SUB_2CH, "lcd-picture-in-picture", 0, true},
        {KX_VO_CH_MAIN_2CH_SUB_1CH, "lcd-rear-main-front-inset", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null rectangle asks for the default inset. On the 320 x 240 screen that is x = 320 -
        // 160 = 160, y = 0, 160 wide and 120 high.
        ASSERT_EQ(SML_GX_Display_Change_Ch_and_Type(SML_VO_DEV_LCD0, static_cast<uint32_t>(c.layout), nullptr),
                  SML_GX_RET_OK);
        // Clearing the flags makes the sources bind again under the new layout before the
        // screenshot is taken.
        SML_GX_Display_Set_Bind_Status();
        const ScreenPicture lcd = shot("lcd", c.name);
        const Rgb full = c.full == 0 ? kFrontRgb : kRearRgb, other = c.full == 0 ? kRearRgb : kFrontRgb;
        /* the full-screen layer: (0, 0, 320, 240) */
        EXPECT_TRUE(is(lcd, 20, 20, full));
        // This point and the next lie below row 180, where the start-up rectangle of the front
        // camera ended. They show that the layout has replaced it with the full 240 rows.
        EXPECT_TRUE(is(lcd, 100, 200, full));
        EXPECT_TRUE(is(lcd, 300, 230, full));
        /* the quarter (160, 0, 160, 120) */
        EXPECT_TRUE(is(lcd, 170, 10, c.pip ? other : full));
        EXPECT_TRUE(is(lcd, 310, 110, c.pip ? other : full));
        // Ten pixels outside the left edge at 160, as the next point is ten below the edge at 120.
        // An inset that is too large or shifted would show the other colour here.
        EXPECT_TRUE(is(lcd, 150, 10, full)) << "left of the quarter";
        EXPECT_TRUE(is(lcd, 170, 130, full)) << "below the quarter";
    }
}

TEST_F(SmlDisplay, HdmiShowsTheSameCamerasInItsOwnGeometry)
{
    // The layer records of the compositor are examined instead of a screenshot, because the layers
    // receive their HDMI geometry even while that output has no surface.
    display_chain(SML_VO_DEV_LCD0_HDMI, KX_VO_CH_MAIN_1CH_SUB_2CH);
    /* Right after start-up: VIDEO2 full at z-order 3, VIDEO3 at (960, 0, 960, 540). */
    KXL_GX_HOST_LAYER v2{}, v3{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO2, &v2);
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO3, &v3);
    EXPECT_EQ(v2.dev, KX_VO_DEV_HDMI);
    EXPECT_EQ(v2.w, 1920);
    EXPECT_EQ(v2.z_order, 3);
    EXPECT_EQ(v3.x, 960);
    EXPECT_EQ(v3.h, 540);
    EXPECT_EQ(v3.z_order, 4);
    /* The GUI's layer was set up before the display: HDMI was configured
     * after the compositor started, so it has no surface (a later start
     * of the compositor with HDMI configured first draws it). */
    KXL_VO_HOST_SURFACE s{};
    KXL_VO_Host_Get_Surface(KX_VO_DEV_HDMI, &s);
    EXPECT_EQ(s.supported, 1);
    EXPECT_EQ(s.available, 0);
}

TEST_F(SmlDisplay, HdmiPictureInPictureWhenTheDisplayStartsTheCompositor)
{
    /* No GUI layer first: the display start-up configures HDMI, then starts
     * the compositor, which makes both surfaces. */
    hb.gx_display_type = SML_VO_DEV_LCD0_HDMI;
    hb.gx_channel_type = KX_VO_CH_MAIN_1CH_SUB_2CH;
    hb.gx_lcd_virtual_w = 320;
    hb.gx_lcd_virtual_h = 240;
    // Unlike in display_chain, the rectangles already match the layout, with 320 x 240 for the
    // front and 160 x 120 for the rear, so no layout change is needed before the screenshots.
    hb.gx_lcd_live[2] = SML_DISPLAY_POS{320, 240, 0, 0, 0, KX_GX_LAYER_VIDEO0};
    hb.gx_lcd_live[3] = SML_DISPLAY_POS{160, 120, 160, 0, 1, KX_GX_LAYER_VIDEO1};
    capture(2, kW, kH, 30, SML_SRC_Q_DISPLAY);
    capture(3, kW, kH, 30, SML_SRC_Q_DISPLAY);
    ASSERT_EQ(create(FUNC_TYPE_DISPLAY, 2, 1, 0), SML_RET_OK);
    ASSERT_EQ(create(FUNC_TYPE_DISPLAY, 3, 1, 0), SML_RET_OK);
    // Both cameras must be bound before the first screenshot, or the inset could still be empty.
    ASSERT_TRUE(kxtest::wait_until(
        [] { return __SML_GX_Get_bind_status(2) == 1 && __SML_GX_Get_bind_status(3) == 1; }, 20s));
    const ScreenPicture hdmi = shot("hdmi", "hdmi-picture-in-picture");
    ASSERT_EQ(hdmi.width, 1920u);
    // The inset spans x from 960 to 1920 and y from 0 to 540. The front colour is expected to its
    // left and below it, at (1000, 600), and the rear colour at two points inside.
    EXPECT_TRUE(is(hdmi, 100, 100, kFrontRgb));
    EXPECT_TRUE(is(hdmi, 900, 1000, kFrontRgb));
    EXPECT_TRUE(is(hdmi, 1000, 100, kRearRgb)) << "(960, 0, 960, 540)";
    EXPECT_TRUE(is(hdmi, 1900, 520, kRearRgb));
    EXPECT_TRUE(is(hdmi, 1000, 600, kFrontRgb));
    const ScreenPicture lcd = shot("lcd", "lcd-with-hdmi");
    // The same frames on the LCD use its own quarter, from (160, 0) to (320, 120): (20, 200) lies
    // outside it and (200, 60) inside.
    EXPECT_TRUE(is(lcd, 20, 200, kFrontRgb));
    EXPECT_TRUE(is(lcd, 200, 60, kRearRgb));
}

TEST_F(SmlDisplay, TheMainApplicationsLiveView)
{
    /* One camera: the front picture at 320 x 180 at the top, the rest of
     * the 320 x 240 screen black until the GUI draws there. */
    display_chain(SML_VO_DEV_LCD0, KX_VO_CH_1CH, false);
    const ScreenPicture lcd = shot("lcd", "lcd-live-view");
    EXPECT_TRUE(is(lcd, 10, 10, kFrontRgb));
    EXPECT_TRUE(is(lcd, 310, 170, kFrontRgb));
    // Row 220 is below the 180 rows of the camera picture, where no layer draws in this setup.
    EXPECT_TRUE(is(lcd, 160, 220, kBlack));
    /* The front camera's frames refresh VIDEO0 only. */
    KXL_GX_HOST_LAYER v1{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &v1);
    EXPECT_EQ(v1.bound, 0);
}

TEST_F(SmlDisplay, BindingAgainAfterTheBindFlagsAreCleared)
{
    display_chain(SML_VO_DEV_LCD0, KX_VO_CH_1CH);
    SML_GX_Display_Set_Bind_Status();
    EXPECT_EQ(__SML_GX_Get_bind_status(2), 0u);
    // The flag comes back without a call from the test: running frames are enough to bind again.
    EXPECT_TRUE(kxtest::wait_until([] { return __SML_GX_Get_bind_status(2) == 1; }, 10s)) << "the next frame binds";
    /* In the one-camera layout the rear frames never move a layer. */
    KXL_GX_HOST_LAYER before{}, after{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &before);
    const uint64_t seen = KXL_VI_Host_Frames(3);
    // More than ten rear frames must arrive between the two readings. Without that wait, an
    // unchanged index would prove nothing, as there might have been no frame to show.
    ASSERT_TRUE(kxtest::wait_until([seen] { return KXL_VI_Host_Frames(3) > seen + 10; }, 10s));
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &after);
    EXPECT_EQ(before.shown_index, after.shown_index);
}

TEST_F(SmlDisplay, StartUpSizesTypesAndTheGuiLayer)
{
    // A size of 0 x 0 and widths of 1921 and 2000 fall back to 320 x 240, while 160 x 120 is taken
    // as given.
    struct Case {
        uint32_t w, h;
        int32_t log_w, log_h;
    } cases[] = {{0, 0, 320, 240}, {1921, 720, 320, 240}, {2000, 720, 320, 240}, {160, 120, 160, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The start-up runs once per process, so the compositor is stopped and the module state
        // reset before each case. Otherwise the later cases would still see the size of the first.
        KXL_GX_Host_Exit();
        __SML_GX_Reset();
        SML_HANDLE h{};
        h.gx_display_type = SML_VO_DEV_NONE;
        h.gx_lcd_virtual_w = c.w;
        h.gx_lcd_virtual_h = c.h;
        ASSERT_EQ(__SML_GX_DisplayInit(2, &h), SML_GX_RET_OK);
        EXPECT_EQ(__SML_GX_Get_DisplayType(), SML_VO_DEV_LCD0) << "type 0 is the LCD";
        KXL_VO_HOST_SURFACE s{};
        KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
        EXPECT_EQ(s.log_w, c.log_w);
        EXPECT_EQ(s.log_h, c.log_h);
    }
    // The width of 2000 was replaced by the default in the loop above; through this call it
    // becomes the logical width.
    EXPECT_EQ(SML_GX_Display_OSD_On(2000, 720), SML_GX_RET_OK);
    KXL_VO_HOST_SURFACE s{};
    KXL_VO_Host_Get_Surface(KX_VO_DEV_LCD0, &s);
    EXPECT_EQ(s.log_w, 2000) << "the GUI's switch-on accepts what the start-up refuses";
    KXL_GX_HOST_LAYER osd{};
    ASSERT_EQ(KXL_GX_Host_Get_Layer(KX_GX_LAYER_OSD0, &osd), 0);
    EXPECT_EQ(osd.buffers, 2);
    // Z-order 5 puts the GUI above the video layers, whose highest step in the layouts is 4, for
    // the HDMI inset.
    EXPECT_EQ(osd.z_order, 5);
    EXPECT_EQ(osd.visible, 1);
}

TEST_F(SmlDisplay, WithoutAGpuThereIsNoDisplayButTheCamerasRunOn)
{
    // The device node has to be gone before the first display call, so that the compositor fails
    // from the start.
    unlink(board.path("/dev/vr").c_str());
    EXPECT_EQ(SML_GX_Display_OSD_On(320, 240), SML_GX_RET_NEED_TO_INIT);
    hb.gx_display_type = SML_VO_DEV_LCD0;
    hb.gx_lcd_live[2] = SML_DISPLAY_POS{320, 180, 0, 0, 0, KX_GX_LAYER_VIDEO0};
    // The capture feeds a raw-data queue next to the display queue. The frames counted below come
    // from that one and do not depend on a display.
    capture(2, kW, kH, 30, SML_SRC_Q_DISPLAY | SML_SRC_Q_RAWDATA);
    EXPECT_EQ(create(FUNC_TYPE_DISPLAY, 2, 1, 0), SML_RET_NO_INIT) << "the creator learns there is no display";
    raw(2, smltest::raw_sink, SML_SINK_VIDEOSRC);
    SML_RD_Set_RawData_On(2);
    EXPECT_TRUE(kxtest::wait_until([] { return smltest::g_raw.count() >= 5; }, 20s));
    // The null buffer is no problem here, since the call does not use its size and buffer
    // arguments; the missing compositor alone produces the result.
    EXPECT_EQ(__SML_GX_DisplayOn(2, kW, kH, nullptr, SML_STREAM_GX_TYPE_VIDEOSRC), SML_GX_RET_NEED_TO_INIT);
}

TEST_F(SmlDisplay, LayoutGeometryAtTheEdges)
{
    ASSERT_EQ(SML_GX_Display_OSD_On(320, 240), SML_GX_RET_OK);
    // Reads a layer back as x, y, width, height and z-order, so each expectation below is one
    // comparison.
    auto pos = [](int layer) {
        KXL_GX_HOST_LAYER l{};
        KXL_GX_Host_Get_Layer(layer, &l);
        return std::array<int32_t, 5>{l.x, l.y, l.w, l.h, l.z_order};
    };
    using P = std::array<int32_t, 5>;
    __SML_GX_Set_Virtual_resolution(0, 320, 240);
    __SML_GX_Set_Virtual_resolution(1, 1920, 1080);
    __SML_Gx_Set_position(SML_VO_DEV_LCD0, KX_VO_CH_MAIN_1CH_SUB_2CH, nullptr);
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO0), (P{0, 0, 320, 240, 0}));
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO1), (P{160, 0, 160, 120, 1}));
    // Half of 321 is rounded down to 160, and the inset starts at 321 - 160 = 161, leaving no gap
    // at the right border.
    __SML_GX_Set_Virtual_resolution(0, 321, 240);
    __SML_Gx_Set_position(SML_VO_DEV_LCD0, KX_VO_CH_MAIN_1CH_SUB_2CH, nullptr);
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO1), (P{161, 0, 160, 120, 1})) << "an odd width";
    KX_RECT zero{0, 0, 0, 0}, flat{0, 0, 10, 0};
    __SML_Gx_Set_position(SML_VO_DEV_LCD0, KX_VO_CH_MAIN_1CH_SUB_2CH, &zero);
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO1), (P{161, 0, 160, 120, 1})) << "an all-zero rectangle is none";
    __SML_Gx_Set_position(SML_VO_DEV_LCD0, KX_VO_CH_MAIN_1CH_SUB_2CH, &flat);
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO1), (P{0, 0, 10, 0, 1})) << "used as given";
    __SML_GX_Set_Virtual_resolution(0, 320, 240);
    // Passing null after the flat rectangle brings back the default quarters, so the earlier
    // rectangle does not carry over. With the rear camera as main picture, VIDEO1 and VIDEO3 fill
    // the screens, and VIDEO0 and VIDEO2 become the insets.
    __SML_Gx_Set_position(SML_VO_DEV_LCD0_HDMI, KX_VO_CH_MAIN_2CH_SUB_1CH, nullptr);
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO1), (P{0, 0, 320, 240, 0}));
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO0), (P{160, 0, 160, 120, 1}));
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO3), (P{0, 0, 1920, 1080, 3}));
    EXPECT_EQ(pos(KX_GX_LAYER_VIDEO2), (P{960, 0, 960, 540, 4}));

    /* Zoom by channel index; a fractional index does nothing. */
    KX_VID_BUFFER rec[1] = {};
    KXL_GX_Layer_Bind_VideoBuffer(KX_GX_LAYER_VIDEO1, 640, 480, rec, 1, KX_GX_PIXFMT_YUV420);
    SML_GX_Display_Set_LayerZoom_F(1.5f, 0.25f, 0.25f, 0.5f, 0.5f);
    KXL_GX_HOST_LAYER l{};
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &l);
    EXPECT_EQ(l.zf_enable, 0);
    // Index 3 belongs to the rear camera and zooms VIDEO1, the same layer that index 1 would.
    SML_GX_Display_Set_LayerZoom_F(3.0f, 0.25f, 0.25f, 0.5f, 0.5f);
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &l);
    EXPECT_EQ(l.zf_enable, 1);
    EXPECT_FLOAT_EQ(l.zf_w, 0.5f);
    // A whole-number zoom of four zeros also ends the fractional zoom set just before.
    SML_GX_Display_Set_LayerZoom(3, 0, 0, 0, 0);
    KXL_GX_Host_Get_Layer(KX_GX_LAYER_VIDEO1, &l);
    EXPECT_EQ(l.zf_enable, 0);
    EXPECT_EQ(SML_GX_Display_Effect_Start(2), SML_GX_RET_OK) << "no slide, and no wait without transitions";
}

TEST_F(SmlDisplay, LensCorrectionFileNamesStayInTheirFolder)
{
    // Two different outcomes are checked: a name that is refused, and a name that is accepted but
    // has no file behind it. The lengths 49 and 50 sit on either side of the limit of the 65-byte
    // path buffer, which leaves 64 characters besides the terminator.
    struct Case {
        std::string name;
        int32_t result;
        const char *why;
    } cases[] = {
        {"../../mnt/mmc/x.lut", SML_GX_RET_INVALID_VALUE, "leaves the folder"},
        {"sub/x.lut", SML_GX_RET_INVALID_VALUE, "a folder below"},
        {"..", SML_GX_RET_INVALID_VALUE, "the folder above"},
        {"", SML_GX_RET_INVALID_VALUE, "no name"},
        {std::string(50, 'a'), SML_GX_RET_INVALID_VALUE, "longer than the path buffer holds"},
        {std::string(49, 'a'), SML_GX_RET_OK, "the longest name that fits: not there"},
        {"front.lut", SML_GX_RET_OK, "not there: correction off"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SML_GX_LoadFile_Ldc(KX_GX_LAYER_VIDEO0, c.name.c_str()), c.result) << c.why;
    // Null is tested apart from the table because a std::string cannot be built from a null
    // pointer.
    EXPECT_EQ(SML_GX_LoadFile_Ldc(KX_GX_LAYER_VIDEO0, nullptr), SML_GX_RET_INVALID_VALUE);
}
