/*
 * adas_prefilter_cv_test.cpp - the picture-halving routines and the
 * pre-filters on rendered road scenes, against OpenCV: resize by nearest
 * neighbour (which keeps every second sample), filter2D with the Prewitt
 * and smoothing kernels, saturating subtraction; and the band image against
 * the scenes' truth of where the lane markings are.
 */
#include "adas_engine_board.h"
#include "adas_globals.h"
#include "adas_prefilter.h"
#include "adas_resize.h"
#include "roadscene.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using adastest::EngineBoard;

// One rendered frame to test on. The scene is a bare name, since load() adds the directory and the
// .scene ending, and t is the moment within the scene in seconds.
struct Shot {
    const char *scene;
    double t;
};

/* Day, dusk and night, bends, vehicles and people. */
constexpr Shot kShots[] = {
    {"motorway_day", 6}, {"motorway_day", 27}, {"motorway_night", 9},
    {"lane_departure_dusk", 11}, {"urban_pedestrian", 4}, {"stop_and_go", 10},
};

// A failed load is recorded with EXPECT, which does not stop the test: the caller still gets a
// Scene and carries on, so read the load message before any later mismatch.
roadscene::Scene load(const char *name)
{
    roadscene::Scene s;
    std::string err;
    EXPECT_TRUE(roadscene::load_scene(std::string(KX_SCENE_DIR) + "/" + name + ".scene", s, err)) << err;
    return s;
}

// Wraps the bytes without copying, so the vector must outlive the Mat and must not be resized
// meanwhile. Rows are packed with no padding and nothing checks the bounds. With 480 rows of 640
// from row 80, the view starts at byte 51200 and covers rows 80..559.
cv::Mat plane(std::vector<uint8_t> &v, int rows, int cols, int from_row = 0)
{
    return cv::Mat(rows, cols, CV_8U, v.data() + static_cast<size_t>(from_row) * cols);
}

// At an exact ratio of 2, nearest neighbour takes source samples 0, 2, 4 and so on; at ratio 1 it
// copies, and when doubling it repeats each sample. The tests rely on all three cases.
cv::Mat resized(const cv::Mat &src, int cols, int rows)
{
    cv::Mat out;
    cv::resize(src, out, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
    return out;
}

bool same(const cv::Mat &a, const cv::Mat &b)
{
    // The size test must come first: comparing Mats of different sizes makes OpenCV throw instead
    // of yielding false.
    return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

/* The halved analysis picture of a frame. */
struct Halved {
    // The planes get their full size here, before the constructor body runs, because the resize
    // writes through bare pointers. Chroma is 160 columns by the full 240 rows.
    std::vector<uint8_t> y = std::vector<uint8_t>(ADAS_W * ADAS_H);
    std::vector<uint8_t> cb = std::vector<uint8_t>(ADAS_CW * ADAS_H);
    std::vector<uint8_t> cr = std::vector<uint8_t>(ADAS_CW * ADAS_H);
    explicit Halved(EngineBoard::Frame &f)
    {
        // 80 luma rows and 40 chroma rows skip the same strip of the picture, as chroma has half
        // the rows. These are the offsets process_frame uses, so the filters below get the input
        // the engine gives them.
        YUVResize640_320_YUV422(f.y.data() + 80 * 640, f.u.data() + 40 * 320, f.v.data() + 40 * 320,
                                y.data(), cb.data(), cr.data());
    }
};

class PrefilterCv : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The filters take their row range from these globals, so they are set before each test in
        // case another left different values. With 160, _IHIGH is 145 and _ILOW is 20, which puts
        // the band rows at 239 - 145 = 94 up to 218.
        VANISH_POINT = _IMGM = 160;
        _IHIGH = VANISH_POINT - 15;
        _ILOW = VANISH_POINT - 140;
    }
};

TEST_F(PrefilterCv, HalvingKeepsEverySecondSampleAsNearestNeighbourResize)
{
    for (const Shot &s : kShots) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        const roadscene::Scene scene = load(s.scene);
        EngineBoard::Frame f = EngineBoard::scene_frame(scene, s.t);
        Halved h(f);
        /* the analysis window: luma rows 80..559, chroma rows 40..279 */
        EXPECT_TRUE(same(plane(h.y, 240, 320), resized(plane(f.y, 480, 640, 80), 320, 240)));
        // The source chroma already has half the luma's rows, so its 240 rows are kept and just
        // the columns are halved.
        EXPECT_TRUE(same(plane(h.cb, 240, 160), resized(plane(f.u, 240, 320, 40), 160, 240)));
        EXPECT_TRUE(same(plane(h.cr, 240, 160), resized(plane(f.v, 240, 320, 40), 160, 240)));

        /* the service tool's picture: chroma halved both ways */
        std::vector<uint8_t> y(320 * 240), u(160 * 120), v(160 * 120);
        YUVResize640_320_YUV420(f.y.data() + 80 * 640, f.u.data() + 40 * 320, f.v.data() + 40 * 320,
                                y.data(), u.data(), v.data());
        // h.y was compared with OpenCV above, so it can serve as the reference here.
        EXPECT_TRUE(same(plane(y, 240, 320), plane(h.y, 240, 320)));
        EXPECT_TRUE(same(plane(u, 120, 160), resized(plane(f.u, 240, 320, 40), 160, 120)));
        EXPECT_TRUE(same(plane(v, 120, 160), resized(plane(f.v, 240, 320, 40), 160, 120)));

        /* luma only, chroma copied */
        std::vector<uint8_t> y2(320 * 240), u2(38400), v2(38400);
        // Unlike the calls above, this one starts at the top of the frame, so the luma reference
        // is rows 0..479.
        YUVResize640_320_YUV422_v2(f.y.data(), f.u.data(), f.v.data(), y2.data(), u2.data(), v2.data());
        EXPECT_TRUE(same(plane(y2, 240, 320), resized(plane(f.y, 480, 640), 320, 240)));
        EXPECT_TRUE(std::equal(u2.begin(), u2.end(), f.u.begin()));

        /* the whole 640x560 luma */
        std::vector<uint8_t> y3(320 * 280);
        YResize640x560_320x280(f.y.data(), y3.data());
        EXPECT_TRUE(same(plane(y3, 280, 320), resized(plane(f.y, 560, 640), 320, 280)));
    }
}

TEST_F(PrefilterCv, EightHundredWidePicturesCropAndHalve)
{
    const roadscene::Scene scene = load("motorway_day");
    const roadscene::Camera cam = scene.camera.scaled_to(800, 480);
    std::vector<uint8_t> y(800 * 480), u(400 * 240), v(400 * 240);
    roadscene::render(scene, cam, 6, roadscene::View::full(cam), {y.data(), u.data(), v.data(), 800, 480});
    std::vector<uint8_t> oy(320 * 240), ou(160 * 240), ov(160 * 240), half(400 * 240);
    // The crop drops (800 - 640) / 2 = 80 luma columns on either side, which is 40 in the
    // half-width chroma. All 480 rows are used, so there is no row offset.
    YUVCrop800to640_Resize640to320(y.data(), u.data(), v.data(), oy.data(), ou.data(), ov.data());
    const cv::Mat Y(480, 800, CV_8U, y.data()), U(240, 400, CV_8U, u.data()), V(240, 400, CV_8U, v.data());
    EXPECT_TRUE(same(plane(oy, 240, 320), resized(Y(cv::Rect(80, 0, 640, 480)), 320, 240)));
    EXPECT_TRUE(same(plane(ou, 240, 160), resized(U(cv::Rect(40, 0, 320, 240)), 160, 240)));
    EXPECT_TRUE(same(plane(ov, 240, 160), resized(V(cv::Rect(40, 0, 320, 240)), 160, 240)));
    YResize800x480_400x240(y.data(), half.data());
    EXPECT_TRUE(same(plane(half, 240, 400), resized(Y, 400, 240)));
}

TEST_F(PrefilterCv, PrewittMagnitudeIsFilter2DWithThePrewittKernels)
{
    // filter2D does not flip its kernel, but the signs do not matter here because the magnitude
    // adds absolute values.
    const cv::Mat kx = (cv::Mat_<float>(3, 3) << -1, 0, 1, -1, 0, 1, -1, 0, 1);
    const cv::Mat ky = (cv::Mat_<float>(3, 3) << 1, 1, 1, 0, 0, 0, -1, -1, -1);
    for (const Shot &s : kShots) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        EngineBoard::Frame f = EngineBoard::scene_frame(load(s.scene), s.t);
        Halved h(f);
        std::vector<uint8_t> out(ADAS_W * ADAS_H, 0);
        PrewittEdgeDetection(h.y.data(), out.data(), 45);
        cv::Mat gx, gy;
        // Float output keeps negative sums; an 8-bit result would clip them to 0 and lose half of
        // the edges.
        cv::filter2D(plane(h.y, 240, 320), gx, CV_32F, kx);
        cv::filter2D(plane(h.y, 240, 320), gy, CV_32F, ky);
        const int r = 239 - VANISH_POINT;
        int compared = 0, edges = 0;
        // A window whose top row is r writes its result to the row below, so the comparison starts
        // at r + 1 = 80. Stopping at row 238 and column 318 keeps the 3x3 window inside the
        // picture, so OpenCV's border rule never matters.
        for (int y = r + 1; y <= 238; y++)
            for (int x = 1; x <= 318; x++) {
                // The sum is capped at 255 and then cut at 45, with 45 itself kept. A clean
                // vertical step of 14 gives 3 * 14 = 42 and becomes 0, a step of 15 gives 45 and
                // stays, and a step of 100 gives 300 and becomes 255.
                const float v = std::min(std::fabs(gx.at<float>(y, x)) + std::fabs(gy.at<float>(y, x)), 255.0f);
                const int want = v < 45 ? 0 : static_cast<int>(v);
                ASSERT_EQ(out[y * ADAS_W + x], want) << "row " << y << " column " << x;
                compared++;
                edges += want != 0;
            }
        // Without this, a filter that wrote nothing would pass on a picture that has no edges.
        EXPECT_GT(edges, 100) << "a road has edges";
        // With the vanishing row at 160 the loops cover 159 rows of 318 columns, 50562 pixels.
        EXPECT_GT(compared, 40000);
    }
}

TEST_F(PrefilterCv, SmoothingIsFilter2DWithItsKernelOverSix)
{
    // The weights add up to 6, so dividing by 6 leaves a flat area unchanged: 100 gives 600 / 6 =
    // 100. The division is an integer one and drops the remainder, so a sum of 605 also gives 100.
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, 1, 0, 1, 2, 1, 0, 1, 0);
    for (const Shot &s : kShots) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        EngineBoard::Frame f = EngineBoard::scene_frame(load(s.scene), s.t);
        Halved h(f);
        std::vector<uint8_t> out(ADAS_W * ADAS_H, 0);
        AveragingSmoothing(h.y.data(), out.data());
        cv::Mat sum;
        cv::filter2D(plane(h.y, 240, 320), sum, CV_32F, k);
        for (int y = 239 - VANISH_POINT; y <= 237; y++)
            for (int x = 2; x <= 317; x++)
                ASSERT_EQ(out[y * ADAS_W + x], static_cast<int>(sum.at<float>(y, x)) / 6)
                    << "row " << y << " column " << x;
    }
}

TEST_F(PrefilterCv, HorizontalGradientIsFilter2DWithItsTwoRowKernel)
{
    /* g(y, x) = Y(y, x+1) + Y(y+1, x+2) - Y(y, x-2) - Y(y, x-1): a 2x5
     * kernel whose anchor is its top row's middle */
    const cv::Mat k = (cv::Mat_<float>(2, 5) << -1, -1, 0, 1, 0, 0, 0, 0, 0, 1);
    for (const Shot &s : kShots) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        EngineBoard::Frame f = EngineBoard::scene_frame(load(s.scene), s.t);
        Halved h(f);
        // The band stays all zero because a marking pixel in it can make the filter clear the
        // gradients around it, which the kernel does not model.
        std::vector<uint8_t> band(ADAS_W * ADAS_H, 0), out(ADAS_W * ADAS_H, 0);
        PrewittEdgeDetectionY(h.y.data(), band.data(), out.data(), 0);
        cv::Mat g;
        // The anchor is given as (column, row). The default would be the centre, (2, 1), which
        // makes the kernel's lower row the current one and shifts the result by a row.
        cv::filter2D(plane(h.y, 240, 320), g, CV_32F, k, cv::Point(2, 0));
        // For 160 this is min(201, 230), so rows 79..200 are compared; the limit of 230 takes over
        // once the vanishing row is below 131.
        const int r1 = std::min(361 - VANISH_POINT, 230);
        for (int y = 239 - VANISH_POINT; y < r1; y++)
            for (int x = 5; x <= 314; x++) {
                const int gv = static_cast<int>(g.at<float>(y, x));
                // Rising steps keep their value and falling ones are stored as 128 - g: 40 stays
                // 40, -40 becomes 168, -130 would be 258 and is capped at 255, and 15 or -15 gives
                // 0. The ranges overlap, as g = 148 and g = -20 both store 148.
                const int want = gv > 15 ? std::min(gv, 255) : gv < -15 ? std::min(128 - gv, 255) : 0;
                ASSERT_EQ(out[y * ADAS_W + x], want) << "row " << y << " column " << x;
            }
    }
}

TEST_F(PrefilterCv, RednessIsSaturatingCrMinusCbWidenedTwice)
{
    for (const Shot &s : kShots) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        EngineBoard::Frame f = EngineBoard::scene_frame(load(s.scene), s.t);
        Halved h(f);
        std::vector<uint8_t> out(ADAS_W * ADAS_H, 0);
        // Cr comes first here, while GoldFilter takes Cb first. The pointers have the same type,
        // so a swap would compile.
        CrCbFilter(h.cr.data(), h.cb.data(), out.data());
        cv::Mat diff;
        cv::subtract(plane(h.cr, 240, 160), plane(h.cb, 240, 160), diff); /* saturates at 0 */
        // Widening 160 columns to 320 repeats each one, and the whole plane is compared, so this
        // filter must cover all rows whatever the vanishing row.
        EXPECT_TRUE(same(plane(out, 240, 320), resized(diff, 320, 240)));
    }
}

/* On the day and dusk scenes the band image lights the own lane's
 * markings where the truth says paint is, far brighter than the sensor
 * noise it picks up in the middle of the lane. The figures are measured on
 * the scenes as they stand. */
TEST_F(PrefilterCv, BandImageLightsThePaintedLaneMarkings)
{
    for (const Shot &s : {Shot{"motorway_day", 6}, Shot{"lane_departure_dusk", 3}, Shot{"urban_pedestrian", 12}}) {
        SCOPED_TRACE(std::string(s.scene) + " at " + std::to_string(s.t));
        roadscene::FrameTruth truth;
        EngineBoard::Frame f = EngineBoard::scene_frame(load(s.scene), s.t, &truth);
        Halved h(f);
        std::vector<uint8_t> band(ADAS_W * ADAS_H, 0);
        GoldFilter(h.y.data(), h.cb.data(), h.cr.data(), band.data(), 20);
        int painted = 0, lit = 0, middle = 0;
        double paint_sum = 0, middle_sum = 0;
        // Analysis rows 94..218, which come from frame rows 268..516.
        for (int ra = 239 - _IHIGH; ra < 239 - _ILOW; ra++) {
            const int row = 80 + 2 * ra; /* the frame row the analysis row came from */
            const roadscene::LineTruth *left = nullptr, *right = nullptr;
            for (const roadscene::LineTruth &l : truth.lines) {
                if (l.side == -1)
                    left = &l;
                if (l.side == 1)
                    right = &l;
            }
            // Both lines are dereferenced below, so a frame whose truth lacks either one has to
            // end the test here.
            ASSERT_TRUE(left && right);
            for (const roadscene::LineTruth *l : {left, right}) {
                const float x = l->x[static_cast<size_t>(row)];
                // NaN has to be skipped before the conversion to int, and rows in the gaps of a
                // dashed line carry no paint. The limits 16 and 624 keep c within 8..312, so c - 1
                // and c + 1 stay in the same row.
                if (std::isnan(x) || l->painted[static_cast<size_t>(row)] == 0 || x < 16 || x > 624)
                    continue;
                const int c = static_cast<int>(x / 2);
                painted++;
                // Taking the brightest of three columns allows for a marking that lands one column
                // off after the halving.
                const int peak = std::max({band[ra * ADAS_W + c - 1], band[ra * ADAS_W + c], band[ra * ADAS_W + c + 1]});
                lit += peak != 0;
                paint_sum += peak;
            }
            const float xl = left->x[static_cast<size_t>(row)], xr = right->x[static_cast<size_t>(row)];
            if (!std::isnan(xl) && !std::isnan(xr)) {
                // Dividing by 4 averages the two lines and halves to analysis columns in one step:
                // 200 and 440 give 640 / 4 = 160.
                const int c = static_cast<int>((xl + xr) / 4);
                middle++;
                middle_sum += std::max({band[ra * ADAS_W + c - 1], band[ra * ADAS_W + c], band[ra * ADAS_W + c + 1]});
            }
        }
        // These also guard the divisions below against a count of zero.
        ASSERT_GT(painted, 20);
        ASSERT_GT(middle, 20);
        const double paint_mean = paint_sum / painted, middle_mean = middle_sum / middle;
        printf("%s %.0f s: painted rows lit %d of %d, mean band %.1f on paint, %.1f mid-lane\n", s.scene,
               s.t, lit, painted, paint_mean, middle_mean);
        // More than 80 percent in whole numbers: of 100 painted rows at least 81 must light.
        EXPECT_GT(lit * 10, painted * 8) << "most painted rows light";
        // Written as a product so that a completely dark lane middle, with a mean of 0, needs no
        // division.
        EXPECT_GT(paint_mean, 4 * middle_mean) << "paint stands out from the noise";
    }
}

} // namespace
