/*
 * fcw_scene.cpp - the day vehicle branch on rendered roads, and its
 * evaluation against the scene's truth.
 */
#include "fcw_scene.h"

#include "adas_prefilter.h"
#include "adas_setup.h"
#include "fcw.h"
#include "fcw_night.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace fcwscene {

namespace {

/* Analysis picture coordinates of a point of the 640x560 frame. */
float ax(float x) { return x / 2.0f; }
float ay(float y) { return (y - 80.0f) / 2.0f; }

void fill_truth(VehicleFrame &f, const roadscene::FrameTruth &truth, float laneHalf)
{
    f.lead = false;
    float best = std::numeric_limits<float>::infinity();
    for (const roadscene::ObjectTruth &o : truth.objects) {
        if (o.kind != roadscene::ObjectTruth::Vehicle || !o.in_view)
            continue;
        /* its centre in the own lane (the camera's lateral offset is in
         * lateral_m; the lane's centre moves with the car's offset) */
        if (std::fabs(o.lateral_m) > laneHalf || o.distance_m >= best)
            continue;
        best = o.distance_m;
        f.lead = true;
        f.lead_left = ax(o.left);
        f.lead_right = ax(o.right);
        f.lead_top = ay(o.top);
        f.lead_bottom = ay(o.bottom);
        f.lead_distance_m = o.distance_m;
        f.lead_closing_kmh = o.closing_kmh;
        f.lead_ttc_s = o.ttc_s;
    }
}

} // namespace

VehicleRun::VehicleRun(const roadscene::Scene &scene)
    : lanes_(scene), smooth_(320 * 240), edges_(320 * 240), yedges_(320 * 240), red_(320 * 240)
{
    /* The frame loop's start after the lane set-up. */
    FCW_Init();
    FCWS_KalmanInit();
    FCW_NIGHT_LUMORA_Init();
    G2G_INIT();
    m_FCW_bSecondAlarmTTC = 700;
}

void VehicleRun::prepare()
{
    const ldwsscene::LaneFrame &lf = lanes_.step();
    speed_ = lf.speed;
    frame_ = VehicleFrame{};
    frame_.index = lf.index;
    frame_.t = lf.t;
    frame_.speed = lf.speed;
    fill_truth(frame_, lf.truth, static_cast<float>(lanes_.scene().lane_width / 2));
}

void VehicleRun::make_images()
{
    const uint8_t *luma = lanes_.luma();
    if (m_DayMode == 0) {
        AveragingSmoothing(luma, smooth_.data());
        if (speed_ == 0)
            CrCbFilter(lanes_.cr(), lanes_.cb(), red_.data());
    } else {
        PrewittEdgeDetectionY(luma, lanes_.band(), yedges_.data(), 0);
        PrewittEdgeDetection(luma, edges_.data(), 45);
        CrCbFilter(lanes_.cr(), lanes_.cb(), red_.data());
    }
}

void VehicleRun::run_detector()
{
    const uint8_t *luma = lanes_.luma();
    FCW_CheckCrossLine();
    if (m_DayMode == 0) {
        FCW_CalculateOverallThreshold(luma);
        FCW_Main(smooth_.data(), speed_, 15, 0);
    } else {
        FCW_NIGHT_LUMORA_Main(const_cast<uint8_t *>(luma), edges_.data(), yedges_.data(),
                              red_.data(), speed_, 15, 0);
    }
    /* the front-car start gate (a valid speed source is assumed) */
    if (speed_ <= 0 && g2g_ == 0 && m_FCW_LastDistanceM >= 1 && m_FCW_LastDistanceM <= 11)
        g2g_ = static_cast<uint8_t>(G2G_Main(red_.data()));
    if (speed_ >= 1) {
        G2G_INIT();
        g2g_ = 0;
    }
}

void VehicleRun::run_vehicle_branch()
{
    make_images();
    run_detector();
}

const VehicleFrame &VehicleRun::step()
{
    prepare();
    run_vehicle_branch();
    /* by night the engine reports the dominant box while a vehicle is
     * confirmed */
    const CFcwRectInfo &b = m_DayMode == 0 ? m_FCW_FinalBox[0] : m_DominantBox[0];
    frame_.confirmed = m_IsVehicle[0] == 1;
    frame_.box = b.sBottom > 0 && (m_DayMode == 0 || m_IsVehicle[0] == 1);
    frame_.left = b.sLeft;
    frame_.top = b.sTop;
    frame_.right = b.sRight;
    frame_.bottom = b.sBottom;
    frame_.distance_m = fFcwKalmanDistanceM;
    frame_.speed_ms = fFcwKalmanSpeedKph;
    frame_.headway_ms = m_FCW_EstimatedTTC;
    frame_.headway_alarm = m_FCW_bSecondAlarm == 1;
    frame_.collision_alarm = uFCW_bRelativeAlarm == 1;
    frame_.relative_ttc_s = fFCW_RelativeTTC;
    frame_.night = m_DayMode != 0;
    frame_.last_distance_m = m_FCW_LastDistanceM;
    frame_.front_car_start = g2g_ != 0;
    frame_.ref_ttc_s = fRcwRelatveTtcRef[speed_ < 0 ? 0 : speed_ > 80 ? 80 : speed_];
    return frame_;
}

Evaluation evaluate(const roadscene::Scene &scene, std::vector<VehicleFrame> *frames)
{
    Evaluation e;
    e.scene = scene.name;
    VehicleRun run(scene);
    e.frames = run.frames();
    for (int i = 0; i < e.frames; i++) {
        const VehicleFrame &f = run.step();
        if (frames != nullptr)
            frames->push_back(f);
        const bool lead = f.lead && f.lead_distance_m >= 5 && f.lead_distance_m <= 60;
        if (lead) {
            e.lead_frames++;
            /* the box's bottom within a few rows of the vehicle's and its
             * columns overlapping the vehicle's */
            if (f.box && std::fabs(f.bottom - f.lead_bottom) <= 6 && f.left < f.lead_right &&
                f.right > f.lead_left)
                e.found_frames++;
        } else if (f.box && !f.lead) {
            e.false_box_frames++;
        }
        if (f.lead && f.lead_distance_m >= 10 && f.lead_distance_m <= 40) {
            e.range_truth_frames++;
            if (f.distance_m > 0) {
                e.range_frames++;
                if (std::fabs(f.distance_m - f.lead_distance_m) <= 0.1f * f.lead_distance_m)
                    e.range_within10++;
            }
        }
        if (f.headway_alarm) {
            e.headway_alarm_frames++;
            if (e.first_headway_alarm_t < 0)
                e.first_headway_alarm_t = f.t;
        }
        if (f.collision_alarm) {
            e.collision_alarm_frames++;
            if (e.first_collision_alarm_t < 0)
                e.first_collision_alarm_t = f.t;
        }
        /* the truth's own alarm zones, by the detector's rules on the true
         * distance and closing speed: the headway time (distance x 1.05 -
         * 1 m in whole metres at the own speed, quantised) at or under 1000 ms, at most 25 m, closing
         * with a time to collision within the reference; the headway at or
         * under the 700 ms limit */
        int32_t metres = static_cast<int32_t>(f.lead_distance_m * 1.05f - 1.0f);
        metres = metres < 1 ? 1 : metres;
        const int32_t headway = f.speed > 0 ? FCW_QuantiseHeadway(3600 * metres / f.speed) : 1 << 30;
        if (f.lead && e.truth_collision_t < 0 && f.speed > 2 && f.lead_closing_kmh > 0 &&
            f.lead_distance_m <= 25 && headway <= 1000 && f.lead_ttc_s <= f.ref_ttc_s)
            e.truth_collision_t = f.t;
        if (f.lead && e.truth_headway_t < 0 && headway <= 700)
            e.truth_headway_t = f.t;
    }
    return e;
}

std::string table_header()
{
    return "| scene | frames | lead frames | box found | dist. within 10 % (10-40 m) | "
           "false box frames | headway alarm frames (first / truth) | "
           "collision alarm frames (first / truth) |\n"
           "|---|---|---|---|---|---|---|---|\n";
}

std::string table_row(const Evaluation &e)
{
    char buf[512];
    auto pct = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
    std::snprintf(buf, sizeof buf,
                  "| %s | %d | %d | %d (%.1f %%) | %d of %d measured, %d in range (%.1f %% of "
                  "measured, %.1f %% of all) | %d | %d (%.2f s / %.2f s) | %d (%.2f s / %.2f s) |\n",
                  e.scene.c_str(), e.frames, e.lead_frames, e.found_frames,
                  pct(e.found_frames, e.lead_frames), e.range_within10, e.range_frames,
                  e.range_truth_frames, pct(e.range_within10, e.range_frames),
                  pct(e.range_within10, e.range_truth_frames), e.false_box_frames,
                  e.headway_alarm_frames, e.first_headway_alarm_t, e.truth_headway_t,
                  e.collision_alarm_frames, e.first_collision_alarm_t, e.truth_collision_t);
    return buf;
}

} // namespace fcwscene
