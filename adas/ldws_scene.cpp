/*
 * ldws_scene.cpp - the engine's lane branch driven through a rendered road.
 */
#include "ldws_scene.h"

#include "adas_globals.h"
#include "adas_prefilter.h"
#include "adas_resize.h"
#include "ldws.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

namespace ldwsscene {

namespace {

constexpr int FW = 640, FH = 560; /* the driver-assistance frame */

} // namespace

LaneRun::LaneRun(const roadscene::Scene &scene, const Options &opt)
    : scene_(scene), opt_(opt), view_(roadscene::View::adas()),
      y_(FW * FH), u_(FW / 2 * FH / 2), v_(FW / 2 * FH / 2), hy_(ADAS_W * ADAS_H),
      hu_(ADAS_CW * ADAS_H), hv_(ADAS_CW * ADAS_H), band_(ADAS_W * ADAS_H)
{
    /* The frame loop's start: geometry from the installation, then the
     * lane set-up, the learner and the tracker. */
    int32_t camCm = static_cast<int32_t>(std::lround(scene_.camera.height * 100));
    m_RefVehicleHeight = 1300;
    m_VehicleHeight = camCm >= 100 && camCm <= 400 ? camCm * 10 : 1300;
    m_VehicleWidth = 1800;
    VANISH_POINT = _IMGM = 160;
    if (opt_.stored_vanish) {
        /* Where the camera's horizon falls on the analysis picture. */
        double u, v;
        roadscene::project(scene_.camera, view_, 0, scene_.camera.height, 1e6, u, v);
        VANISH_POINT = 239 - static_cast<int32_t>(std::lround((v - 80) / 2));
        _IMGM = static_cast<int32_t>(std::lround(u / 2));
    }
    width_ = m_RefVehicleHeight * 20 / m_VehicleHeight;
    /* What a fresh engine process starts with and no set-up resets: the
     * held lines, the other line's persistence, the tracker's curvature. */
    CRoadLine_INIT(&m_PrimaryLane);
    CRoadLine_INIT(&m_AnotherLane);
    for (int32_t &f : m_CheckInterval)
        f = 0;
    for (int k = 0; k < 4; ++k)
        arfLeftCoef[k] = arfRightCoef[k] = 0.0f;
    VISS_PARAM_INIT(&oVissParam);
    LDWS_INIT();
    LDWS_AUTO_INIT();
    LDWS_KalmanInit();
    m_DayMode = scene_.luminance_class() <= 1 ? 1 : 0;
}

int LaneRun::frames() const
{
    return static_cast<int>(scene_.duration * opt_.fps);
}

void LaneRun::draw(int i)
{
    roadscene::Planes out{y_.data(), u_.data(), v_.data(), FW, FH};
    frame_.truth = roadscene::FrameTruth{};
    roadscene::render(scene_, i / opt_.fps, view_, out, &frame_.truth);
    frame_.index = i;
    frame_.t = i / opt_.fps;
    frame_.speed = static_cast<int32_t>(frame_.truth.speed_kmh);
    m_DayMode = frame_.truth.luminance_class <= 1 ? 1 : 0;
}

void LaneRun::run_branch()
{
    /* Rows 80..559 of the frame, halved; chroma rows 40..279. */
    YUVResize640_320_YUV422(y_.data() + 80 * FW, u_.data() + 40 * (FW / 2),
                            v_.data() + 40 * (FW / 2), hy_.data(), hu_.data(), hv_.data());
    GoldFilter(hy_.data(), hu_.data(), hv_.data(), band_.data(), width_);
    if (frame_.speed > 9)
        LDWS_LaneDetectStep(band_.data(), 1, frame_.speed);
    if (CAccumulator_IsAvailable != 0)
        LDWS_KalmanMain();
    else
        LDWS_KalmanInit();
    frame_.warning = LDWS_KalmanWarning(opt_.step_left - 5, opt_.step_right - 5);
}

const LaneFrame &LaneRun::step()
{
    draw(next_++);
    run_branch();
    frame_.state = m_state;
    frame_.available = CAccumulator_IsAvailable;
    frame_.tracking = n_LKAS_nStart == 7;
    frame_.plot_rows = uNumPlot;
    std::memcpy(frame_.left_plot, ariLeftPlotPxv, sizeof frame_.left_plot);
    std::memcpy(frame_.right_plot, ariRightPlotPxv, sizeof frame_.right_plot);
    for (int k = 0; k < 240; ++k) {
        frame_.left_plot[k] = static_cast<int16_t>(160 - frame_.left_plot[k]);
        frame_.right_plot[k] = static_cast<int16_t>(160 - frame_.right_plot[k]);
    }
    /* The tracker's two filters follow the primary line, so after a lane
     * change the "left" filter may hold the right line: order them as they
     * lie on the road. */
    if (frame_.left_plot[0] > frame_.right_plot[0])
        for (int k = 0; k < 240; ++k)
            std::swap(frame_.left_plot[k], frame_.right_plot[k]);
    return frame_;
}

float truth_column(const roadscene::LineTruth &line, int y)
{
    /* Analysis row y is frame row 80 + 2 (239 - y); analysis column x
     * samples frame column 2x, whose centre is 2x + 0.5. */
    size_t row = static_cast<size_t>(80 + 2 * (239 - y));
    if (row >= line.x.size() || std::isnan(line.x[row]))
        return std::numeric_limits<float>::quiet_NaN();
    float x = (line.x[row] - 0.5f) / 2.0f;
    if (x < 0 || x > 319)
        return std::numeric_limits<float>::quiet_NaN();
    return x;
}

const roadscene::LineTruth *own_line(const roadscene::FrameTruth &truth, int side)
{
    for (const roadscene::LineTruth &l : truth.lines)
        if (l.side == side)
            return &l;
    return nullptr;
}

std::string scene_path(const std::string &name)
{
    return std::string(KX_SCENE_DIR) + "/" + name + ".scene";
}

} // namespace ldwsscene
