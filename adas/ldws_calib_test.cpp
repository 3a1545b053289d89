/*
 * ldws_calib_test.cpp - the calibration marker search on drawn markers.
 */
#include "ldws.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Draws crosses and dark squares into blank byte planes and compares what the calibration searches
// report with positions known from the drawing. The helper stores one byte per pixel, row after
// row, and its setters check no bounds, so shapes have to lie inside the picture. Line ends are
// inclusive, while a box takes a width and height. The tests step sizes across a limit, one pixel
// apart where it matters, so a changed threshold in a search shows up as a failing row.
struct Plane {
    std::vector<uint8_t> px;
    explicit Plane(uint8_t fill = 0) : px(LDWS_IMAGE_W * LDWS_IMAGE_H, fill) {}
    void set(int x, int y, uint8_t v) { px[static_cast<size_t>(y * LDWS_IMAGE_W + x)] = v; }
    void vline(int x, int y0, int y1, uint8_t v = 255)
    {
        for (int y = y0; y <= y1; ++y)
            set(x, y, v);
    }
    void hline(int y, int x0, int x1, uint8_t v = 255)
    {
        for (int x = x0; x <= x1; ++x)
            set(x, y, v);
    }
    void box(int x0, int y0, int w, int h, uint8_t v)
    {
        for (int y = y0; y < y0 + h; ++y)
            hline(y, x0, x0 + w - 1, v);
    }
    const uint8_t *data() const { return px.data(); }
};

TEST(LdwsCalibration, CrossOfEdgeLines)
{
    struct {
        int vLength; /* pixels of the vertical edge */
        uint8_t gray;
        int found, x, y;
        const char *why;
    } cases[] = {
        {31, 200, 1, 139, 186, "bright corners: the run's centre, plus one"},
        {31, 0, 1, 138, 185, "dark corners: the most symmetric crossing"},
        {21, 0, 1, 138, 185, "20 pixels after the first"},
        {20, 0, 0, 0, 0, "19 pixels after the first is no run"},
    };
    for (const auto &c : cases) {
        Plane edge, gray(c.gray);
        // Keeps the run centred on row 185: 31 pixels cover rows 170 to 200, 21 cover 175 to 195,
        // and 20 cover 175 to 194, whose last pixel is only 19 after the first.
        int top = 185 - c.vLength / 2;
        edge.vline(138, top, top + c.vLength - 1);
        edge.hline(185, 123, 153);
        // Starting from -1 shows that a failed search still writes its outputs, since the last
        // case expects 0, 0.
        int32_t x = -1, y = -1;
        EXPECT_EQ(LDWS_Calibration_AS(edge.data(), gray.data(), &x, &y), c.found) << c.why;
        EXPECT_EQ(x, c.x) << c.why;
        EXPECT_EQ(y, c.y) << c.why;
    }
}

TEST(LdwsCalibration, InlineCrossBridgesSingleGaps)
{
    struct {
        int firstStretch;
        int found;
    } cases[] = {{12, 1}, {10, 0}};
    for (const auto &c : cases) {
        Plane edge;
        // A first stretch of 12 fills rows 10 to 21 and leaves row 22 empty; the crossing on row
        // 24 then lies below the gap.
        int gap = 10 + c.firstStretch;
        edge.vline(20, 10, gap - 1);
        edge.vline(20, gap + 1, 37);
        edge.hline(24, 5, 40);
        int32_t x = -1, y = -1;
        EXPECT_EQ(LDWS_Calibration_Inline(edge.data(), nullptr, &x, &y), c.found)
            << "gap after " << c.firstStretch;
        if (c.found) {
            EXPECT_EQ(x, 20);
            EXPECT_EQ(y, 24);
        }
    }
}

TEST(LdwsCalibration, DarkSquaresOfTheCheckerboard)
{
    struct {
        int w, h, squares;
        // A rejected square is still counted: the 17-wide one gives n = 1 with sReject set.
        int16_t reject;
        const char *why;
    } cases[] = {
        {13, 13, 1, 0, "the marker's size"},
        {17, 13, 1, 1, "too wide"},
        {13, 20, 0, 0, "too tall: no runs at all"},
        {9, 13, 0, 0, "a chain of nine columns is no square"},
        {10, 13, 1, 0, "ten is"},
    };
    for (const auto &c : cases) {
        Plane img(200);
        img.box(270, 70, c.w, c.h, 20);
        CRectInfo rects[15];
        for (CRectInfo &r : rects)
            CRectInfo_INIT(&r);
        int32_t n = LDWS_Calibration_InlineNew_Sub2(img.data(), rects, 90, 262, 61, 320, 127, 13);
        ASSERT_EQ(n, c.squares) << c.why;
        if (n == 1) {
            EXPECT_EQ(rects[0].sReject, c.reject) << c.why;
            EXPECT_EQ(rects[0].sLeft, 270) << c.why;
            EXPECT_EQ(rects[0].sRight, 270 + c.w - 1) << c.why;
            EXPECT_EQ(rects[0].sTop, 70) << c.why;
            // sBottom is one past the last dark row (83 for a height of 13), whereas sRight is the
            // last dark column itself (282).
            EXPECT_EQ(rects[0].sBottom, 70 + c.h) << c.why;
        }
    }
    /* Brightness around a square on a light card. */
    Plane img(200);
    img.box(270, 70, 13, 13, 20);
    CRectInfo rects[15];
    for (CRectInfo &r : rects)
        CRectInfo_INIT(&r);
    ASSERT_EQ(LDWS_Calibration_InlineNew_Sub2(img.data(), rects, 90, 262, 61, 320, 127, 13), 1);
    LDWS_Calibration_InlineNew_CalcRectBright(img.data(), 1, rects);
    EXPECT_EQ(rects[0].sLeftBright, 100);
    EXPECT_EQ(rects[0].sTopBright, 100);
    // The end column and row are excluded. Counting them would add 27 card pixels of 200 to the
    // 169 dark ones and raise the mean to about 44.
    EXPECT_EQ(LDWS_Calibration_InlineNew_CalcRectBright_Avr(img.data(), 270, 70, 283, 83), 20);
}

} // namespace
