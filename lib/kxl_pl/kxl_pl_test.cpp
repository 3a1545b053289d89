/*
 * kxl_pl_test.cpp - parking guide lines on a 640 x 480 picture: the static
 * set, its zones and the dynamic pair drawn for several steering settings
 * (the bottom ends of both sides moved sideways), saved as PNG in the
 * board root and probed pixel by pixel; colours, alphas and the refused
 * values.
 */
#include "KXL_PL.h"
#include "kx_test.h"
#include "screen_png.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kGreen = 0x00FF00, kYellow = 0xFFFF00, kRed = 0xFF0000, kBlue = 0x0000FF;
constexpr int kOpaque = static_cast<int>(0xFF000000u), kSoft = 0x66000000;

class GuideLines : public kxtest::BoardTest {
  protected:
    std::vector<uint32_t> screen = std::vector<uint32_t>(kW * kH, 0xDEADBEEF);

    void SetUp() override
    {
        KX_PL_INIT init{1, kW, kH, 1, 0, screen.data()};
        ASSERT_EQ(KXL_PL_Init(&init), KX_PL_RET_OK);
        /* Left side from (250, 200) down and out to (170, 380); the right
         * side its mirror image around x = 320. Top green, middle yellow,
         * bottom red; ticks of 10 pixels. */
        const int ys[4] = {200, 260, 320, 380}, xs[4] = {250, 230, 200, 170};
        const int colours[3] = {kGreen, kYellow, kRed};
        for (int k = 0; k < 3; k++) {
            KX_PL_ST_DRAW l{xs[k], xs[k + 1], 0, 0, ys[k], ys[k + 1], 10, colours[k], kOpaque};
            KX_PL_ST_DRAW r{640 - xs[k], 640 - xs[k + 1], 0, 0, ys[k], ys[k + 1], 10, colours[k], kOpaque};
            ASSERT_EQ(KXL_PL_Set_StaticLine_Value(&l, k), KX_PL_RET_OK);
            ASSERT_EQ(KXL_PL_Set_StaticLine_Value(&r, k + 3), KX_PL_RET_OK);
        }
        for (int k = 0; k < 3; k++) {
            KX_PL_ST_DRAW zone{0, 0, 0, 0, 0, 0, 0, colours[k], kSoft};
            ASSERT_EQ(KXL_PL_Set_StaticLine_Value(&zone, KX_PL_TOP_BOX + k), KX_PL_RET_OK);
        }
        ASSERT_EQ(KX_PL_Draw_Static_Guide_Line(), KX_PL_RET_OK);
        ASSERT_EQ(KX_PL_Draw_Dynamic_Guide_Line(0), KX_PL_RET_OK);
    }
    void TearDown() override { KXL_PL_DeInit(); }

    uint32_t at(int x, int y) const { return screen[static_cast<size_t>(y) * kW + static_cast<size_t>(x)]; }

    void save(const std::string &name)
    {
        ScreenPicture pic;
        pic.width = kW;
        pic.height = kH;
        pic.alpha = true;
        pic.argb = screen;
        std::string err;
        const std::string path = board.path("/sim/" + name);
        ASSERT_TRUE(png_write(path, pic, err)) << err;
        EXPECT_GT(kxtest::read_file(path).size(), 100u);
    }
};

/* x of the straight line from (xa, ya) to (xb, yb) at row y, truncated. */
int x_at(int xa, int ya, int xb, int yb, int y)
{
    return xa == xb ? xa : static_cast<int>(xa + static_cast<double>(y - ya) * (xb - xa) / (yb - ya));
}

} // namespace

TEST_F(GuideLines, DrawnForSeveralSteeringSettings)
{
    save("guide_straight.png");
    EXPECT_EQ(at(250, 200), 0xFF00FF00u) << "top left line starts at its first point, opaque green";
    EXPECT_EQ(at(258, 200), 0xFF00FF00u) << "its tick points inwards";
    EXPECT_EQ(at(382, 200), 0xFF00FF00u) << "the right tick points inwards too";
    EXPECT_EQ(at(230, 260), 0xFFFFFF00u) << "middle line, yellow";
    EXPECT_EQ(at(200, 320), 0xFFFF0000u) << "bottom line, red";
    EXPECT_EQ(at(320, 230), 0x6600FF00u) << "inside the top zone: green at alpha 0x66";
    EXPECT_EQ(at(320, 290), 0x66FFFF00u) << "middle zone";
    EXPECT_EQ(at(320, 350), 0x66FF0000u) << "bottom zone";
    EXPECT_EQ(at(10, 10), 0u) << "outside: transparent";
    EXPECT_EQ(at(639, 479), 0u);
    /* The dynamic pair starts inside the top zone, t pixels in, and its
     * rungs cross at the middle and bottom zones' first rows. */
    const KX_PL_DY_DRAW *d = KXL_PL_Host_Dynamic();
    EXPECT_EQ(d->x1, 251);
    EXPECT_EQ(d->y1, 202);
    EXPECT_EQ(d->x2, 270);
    EXPECT_EQ(d->y2, 430);
    EXPECT_EQ(d->middle_y1, 261);
    EXPECT_EQ(d->middle_y2, 321);
    EXPECT_EQ(at(251, 202), 0xFFFFFF00u) << "dynamic lines: opaque yellow by default";
    EXPECT_EQ(at(320, 261), 0xFFFFFF00u) << "the first rung";
    EXPECT_EQ(at(320, 321), 0xFFFFFF00u) << "the second rung";

    /* Steering: both bottom ends move sideways; each side becomes one
     * straight line from its top to its new bottom end. */
    for (int steer : {-60, -30, 30, 60}) {
        SCOPED_TRACE("steering " + std::to_string(steer));
        TearDown();
        SetUp();
        ASSERT_EQ(KX_PL_Move_LeftRight_Static_Line(0, steer), KX_PL_RET_OK);
        ASSERT_EQ(KX_PL_Move_LeftRight_Static_Line(3, steer), KX_PL_RET_OK);
        save("guide_steer" + std::to_string(steer) + ".png");
        for (int y : {260, 320}) {
            const int xl = x_at(250, 200, 170 + steer, 380, y), xr = x_at(390, 200, 470 + steer, 380, y);
            EXPECT_EQ(KXL_PL_Host_Static(y == 260 ? KX_PL_MIDDLE_LEFT : KX_PL_BOTTOM_LEFT)->x1, xl);
            EXPECT_EQ(KXL_PL_Host_Static(y == 260 ? KX_PL_MIDDLE_RIGHT : KX_PL_BOTTOM_RIGHT)->x1, xr);
            const uint32_t want = y == 260 ? 0xFFFFFF00u : 0xFFFF0000u;
            EXPECT_EQ(at(xl, y), want) << "left line through (" << xl << ", " << y << ")";
            EXPECT_EQ(at(xr, y), want) << "right line through (" << xr << ", " << y << ")";
        }
        if (steer > 0) {
            EXPECT_EQ(at(170, 379), 0u) << "the old bottom end was cleared by the move";
        }
        const int zx = (x_at(250, 200, 170 + steer, 380, 290) + x_at(390, 200, 470 + steer, 380, 290)) / 2;
        EXPECT_EQ(at(zx, 290), 0x66FFFF00u) << "the middle zone follows the lines";
    }
}

TEST_F(GuideLines, ColoursAlphasAndRefusedValues)
{
    /* A colour outside the table draws red; the zone of alpha 0 vanishes. */
    ASSERT_EQ(KX_PL_Chnage_Color_Static_Line(KX_PL_BUNDLE_POS_TOP, 0x123456), KX_PL_RET_OK);
    EXPECT_EQ(at(250, 200), 0xFFFF0000u);
    EXPECT_EQ(at(320, 230), 0x6600FF00u) << "the zones keep their own colours";
    ASSERT_EQ(KX_PL_Chnage_Alpha_Static_Line(KX_PL_TOP_BOX, 0), KX_PL_RET_OK);
    EXPECT_EQ(at(320, 230), 0u) << "a zone of alpha 0 is transparent";
    /* Moving every point but the bottom ends down by 20. */
    ASSERT_EQ(KX_PL_Move_UpDown_Static_Line(2, 20), KX_PL_RET_OK);
    EXPECT_EQ(KXL_PL_Host_Static(KX_PL_TOP_LEFT)->y1, 220);
    EXPECT_EQ(KXL_PL_Host_Static(KX_PL_BOTTOM_LEFT)->y2, 380) << "the bottom end stays";
    EXPECT_EQ(at(250, 220), 0xFFFF0000u) << "the top line now starts 20 lower";
    EXPECT_EQ(at(250, 200), 0u) << "and its old start was cleared";
    const int rung = KXL_PL_Host_Dynamic()->middle_y1;
    EXPECT_EQ(rung, 281) << "the rungs moved down with the zones";
    ASSERT_EQ(KX_PL_Chnage_Color_Dynamic_Line(kBlue), KX_PL_RET_OK);
    EXPECT_EQ(at(320, rung), 0xFF0000FFu);
    ASSERT_EQ(KX_PL_Chnage_Alpha_Dynamic_Line(static_cast<int>(0x99000000u)), KX_PL_RET_OK);
    EXPECT_EQ(at(320, rung), 0x990000FFu);

    struct Refused {
        int rc;
        const char *why;
    };
    const std::vector<Refused> refused = {
        {KX_PL_Move_UpDown_Static_Line(1, 10), "up-down standard 1"},
        {KX_PL_Move_LeftRight_Static_Line(1, 10), "left-right standard 1"},
        {KX_PL_Chnage_Color_Static_Line(3, kRed), "bundle 3"},
        {KX_PL_Chnage_Alpha_Static_Line(9, kOpaque), "position 9"},
        {KX_PL_Chnage_Alpha_Static_Line(0, 0x34000000), "alpha not a step of 0x33"},
        {KX_PL_Chnage_Alpha_Dynamic_Line(0x10000000), "dynamic alpha not a step"},
        {KXL_PL_Set_StaticLine_Value(nullptr, 0), "no record"},
        {KXL_PL_Set_StaticLine_Value(const_cast<KX_PL_ST_DRAW *>(KXL_PL_Host_Static(0)), 9), "position 9"},
    };
    for (const Refused &r : refused)
        EXPECT_EQ(r.rc, KX_PL_RET_INVALID_VALUE) << r.why;
    EXPECT_EQ(KXL_PL_Host_Static(0)->Alpha, kOpaque) << "a refused alpha changes nothing";
}

TEST_F(GuideLines, LineSizesAndEdges)
{
    /* A dynamic thickness of 7 draws nothing of the dynamic pair. */
    TearDown();
    KX_PL_INIT init{1, kW, kH, 1, 7, screen.data()};
    ASSERT_EQ(KXL_PL_Init(&init), KX_PL_RET_OK);
    EXPECT_EQ(KXL_PL_Init(&init), KX_PL_RET_OK) << "a second init is reported and kept";
    std::fill(screen.begin(), screen.end(), 0u);
    KX_PL_ST_DRAW edge{kW - 1, kW - 1, 0, 0, 0, kH, 0, kGreen, kOpaque}; /* vertical, on the last column */
    ASSERT_EQ(KXL_PL_Set_StaticLine_Value(&edge, KX_PL_TOP_RIGHT), KX_PL_RET_OK);
    ASSERT_EQ(KX_PL_Draw_Static_Guide_Line(), KX_PL_RET_OK);
    EXPECT_EQ(at(kW - 1, 100), 0xFF00FF00u) << "a dot on the last column draws what lies inside";
    EXPECT_EQ(at(kW - 2, 100), 0xFF00FF00u);
    ASSERT_EQ(KX_PL_Draw_Dynamic_Guide_Line(0), KX_PL_RET_OK);
    size_t yellow = 0;
    for (uint32_t p : screen)
        yellow += p == 0xFFFFFF00u ? 1 : 0;
    EXPECT_EQ(yellow, 0u) << "thickness 7 is refused dot by dot";
    ASSERT_EQ(KXL_PL_DeInit(), KX_PL_RET_OK);
    EXPECT_EQ(KX_PL_Draw_Static_Guide_Line(), KX_PL_RET_INVALID_VALUE) << "drawing after DeInit is refused";
}
