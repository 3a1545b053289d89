/*
 * fcw_scene.cpp - the day vehicle branch on rendered roads, and its
 * evaluation against the scene's truth.
 */
#include "fcw_scene.h"

#include "adas_prefilter.h"
#include "adas_setup.h"
#include "fcw.h"
#include "fcw_night.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace fcwscene {

namespace {

/* Analysis picture coordinates of a point of the 640x560 frame. */
float ax(float x) { return x / 2.0f; }
// The analysis picture is the frame from row 80 down at half scale: row 80 maps to 0 and row 560
// to 240, and a point above row 80 comes out negative.
float ay(float y) { return (y - 80.0f) / 2.0f; }

// Keeps the nearest in-view vehicle within laneHalf of the lane centre; at equal distances the
// first in the list stays. With no such vehicle only f.lead is written, so the caller passes a
// fresh frame to have the other lead fields at 0.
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

// The detectors keep their state in globals that runs share, so a second run must not be
// constructed while another is still being stepped.
VehicleRun::VehicleRun(const roadscene::Scene &scene)
    : lanes_(scene), smooth_(320 * 240), edges_(320 * 240), yedges_(320 * 240), red_(320 * 240)
{
    /* The frame loop's start after the lane set-up. The engine sets its
     * detectors up before it has seen a frame, so in the processing mode it
     * starts in (day, 0) whatever the light: the distance filter's process
     * noise follows the mode at its set-up. */
    const int32_t mode = m_DayMode;
    m_DayMode = 0;
    FCW_Init();
    FCWS_KalmanInit();
    FCW_NIGHT_LUMORA_Init();
    G2G_INIT();
    // The real mode must be back before the first frame, because make_images() and run_detector()
    // choose their branch by it.
    m_DayMode = mode;
    // Same limit as the default of truth_calls(), which evaluate() relies on; changing one alone
    // would judge the alarms by another limit than the detector's.
    m_FCW_bSecondAlarmTTC = 700;
}

// Must come first in each frame: it advances the lane run, whose pictures the vehicle branch
// reads, and sets speed_, which steers both halves of that branch.
void VehicleRun::prepare()
{
    const ldwsscene::LaneFrame &lf = lanes_.step();
    speed_ = lf.speed;
    // Clearing the whole frame keeps the last frame's lead and night values from showing up in one
    // that does not write them.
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
        // By day only the start gate reads red_, and it is closed at any speed above 0, so the
        // filter's cost is spared while driving; red_ then holds an older picture.
        if (speed_ == 0)
            CrCbFilter(lanes_.cr(), lanes_.cb(), red_.data());
    } else {
        PrewittEdgeDetectionY(luma, lanes_.band(), yedges_.data(), 0);
        PrewittEdgeDetection(luma, edges_.data(), 45);
        CrCbFilter(lanes_.cr(), lanes_.cb(), red_.data());
    }
}

// Needs make_images() on the same frame and with the same m_DayMode, since each branch reads only
// the buffers its own mode has filled.
void VehicleRun::run_detector()
{
    const uint8_t *luma = lanes_.luma();
    FCW_CheckCrossLine();
    if (m_DayMode == 0) {
        // The threshold is taken from the raw luma, while the detector itself searches the
        // smoothed picture.
        FCW_CalculateOverallThreshold(luma);
        FCW_Main(smooth_.data(), speed_, 15, 0);
    } else {
        FCW_NIGHT_LUMORA_Main(const_cast<uint8_t *>(luma), edges_.data(), yedges_.data(),
                              red_.data(), speed_, 15, 0);
    }
    /* the front-car start gate (a valid speed source is assumed) */
    if (speed_ <= 0 && g2g_ == 0 && m_FCW_LastDistanceM >= 1 && m_FCW_LastDistanceM <= 11)
        g2g_ = static_cast<uint8_t>(G2G_Main(red_.data()));
    // A nonzero g2g_ holds and stops further G2G_Main calls for as long as the car stands; moving
    // off at 1 km/h or more clears it and rearms the gate for the next stop.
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

// The result refers to frame_, which the next call overwrites, so a caller that wants to keep a
// frame must copy it.
const VehicleFrame &VehicleRun::step()
{
    prepare();
    run_vehicle_branch();
    /* by night the engine reports the dominant box while a vehicle is
     * confirmed */
    const CFcwRectInfo &b = m_DayMode == 0 ? m_FCW_FinalBox[0] : m_DominantBox[0];
    frame_.confirmed = m_IsVehicle[0] == 1;
    // A bottom row of 0 marks an empty box. By day a box can be present before the vehicle is
    // confirmed; by night it counts only once confirmed.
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
    if (frame_.night) {
        // Read whether or not the vehicle is confirmed, so the night fields can be filled while
        // frame_.box is false.
        const CFcwRectInfo &d = m_DominantBox[0];
        frame_.night_source = d.sNightStrength;
        // The refined row wins when there is one, otherwise the box's bottom serves; 0 means no
        // dominant box.
        frame_.night_row = d.sBottom > 0 ? (d.sNightRefined > 0 ? d.sNightRefined : d.sBottom) : 0;
        frame_.vertical_pair = IsRealVerticalPairRect == 1 ? m_FCW_VerticalPairRect.sBottom : 0;
        frame_.lamp_pair = m_FCWN_FinalPairLamp.sBottom > 0 ? m_FCWN_FinalPairLamp.sNightRefined : 0;
        frame_.lower_edge = m_FCW_NIGHT_LUMORA_FinalReGroupEdge.sBottom;
        frame_.lamp_pairs = m_FCWN_nPairLamp;
        frame_.lamps = m_FCWN_nCandidate;
        frame_.dominant = IsPrevDominantBox[0] == 1;
        frame_.dominant_confirmed = m_PrevDominantBox[0].uNightAge == 1;
    }
    // The speed is held to 0..80 to stay within the indexes used for the table: 95 reads entry 80.
    frame_.ref_ttc_s = fRcwRelatveTtcRef[speed_ < 0 ? 0 : speed_ > 80 ? 80 : speed_];
    return frame_;
}

// Without a lead, or at standstill, all four calls stay false; that early return also keeps the
// divisions by f.speed below from meeting 0.
TruthCalls truth_calls(const VehicleFrame &f, int32_t headwayLimitMs)
{
    TruthCalls c;
    if (!f.lead || f.speed <= 0)
        return c;
    const float D = f.lead_distance_m, closing = f.lead_closing_kmh / 3.6f; /* m/s */
    // Infinity for a gap that holds or grows fails every "within the reference" test but passes
    // closingSlowly's time test, so there the 0.1 m/s condition must do the rejecting.
    const float ttc = closing > 0 ? D / closing : std::numeric_limits<float>::infinity();
    const int32_t v = f.speed > 80 ? 80 : f.speed;
    /* the reference time, night takes 0.85 of it */
    const float ref = fRcwRelatveTtcRef[v] * (f.night ? 0.85f : 1.0f);
    /* the detector's headway time: whole metres (by day 1.05 x D - 1, by
     * night D - 1) at the own speed, quantised */
    int32_t metres = static_cast<int32_t>(f.night ? D - 1.0f : D * 1.05f - 1.0f);
    metres = metres < 1 ? 1 : metres;
    // Metres x 3600 / (km/h) gives milliseconds. By day 12 m at 60 km/h becomes 11.6, cut to 11
    // metres, hence 660 ms before quantising.
    const int32_t headway = FCW_QuantiseHeadway(3600 * metres / f.speed);

    // Uses the unrounded gap: 12 m at 60 km/h is 0.72 s and misses a 700 ms limit, although the
    // whole-metre time above is 660 ms.
    c.headway_physical = D / (f.speed / 3.6f) <= headwayLimitMs / 1000.0f;
    /* the headway warning stands only while the car ahead closes in (out
     * of the filter's dead band) no faster than a time to collision of 1.1
     * times the reference: a gap that holds, a car falling back and a fast
     * closing clear it */
    const bool closingSlowly = closing >= 0.1f && ttc >= 1.1f * ref;
    c.headway_design = headway >= 1 && headway <= headwayLimitMs && closingSlowly;

    // Takes the full reference by night too; the 0.85 factor belongs to the design rules only.
    c.collision_physical = closing > 0 && ttc <= fRcwRelatveTtcRef[v];
    // This rule ignores the reference time: 7 m closing at 1.5 m/s qualifies with 4.7 s still to
    // go.
    const bool closeRange = f.speed >= 3 && f.speed <= 29 && D <= 7.0f && closing >= 1.5f;
    const bool closingCheck =
        f.night ? f.speed >= 3 && closing >= 1.0f && D <= 25.0f && ttc <= ref
                : f.speed > 2 && headway <= 1000 && D <= 25.0f && closing > 0 && ttc <= ref;
    c.collision_design = closeRange || closingCheck;
    return c;
}

namespace {

// Counts one warning against the two truths picked by the member pointers. frames and calls must
// run in step, one call per frame, and t must start at its defaults, as a negative time means "not
// seen yet".
void tally(AlarmTally &t, const std::vector<VehicleFrame> &frames, const std::vector<TruthCalls> &calls,
           bool (*alarm)(const VehicleFrame &), bool TruthCalls::*design, bool TruthCalls::*physical)
{
    const int n = static_cast<int>(frames.size());
    for (int i = 0; i < n; i++) {
        const VehicleFrame &f = frames[static_cast<size_t>(i)];
        const TruthCalls &c = calls[static_cast<size_t>(i)];
        if (c.*design) {
            t.design_frames++;
            if (t.design_t < 0)
                t.design_t = f.t;
        }
        if (c.*physical) {
            t.physical_frames++;
            if (t.physical_t < 0)
                t.physical_t = f.t;
        }
        if (!alarm(f))
            continue;
        t.frames++;
        if (t.first_t < 0)
            t.first_t = f.t;
        // A warning at frame 20 is founded if the design truth holds anywhere in frames 13 to 27.
        // The window looks ahead as well, so tallying has to wait until all calls are known.
        bool founded = false;
        for (int k = i - 7; k <= i + 7 && !founded; k++)
            founded = k >= 0 && k < n && calls[static_cast<size_t>(k)].*design;
        if (!founded)
            t.unfounded++;
    }
}

} // namespace

// Takes its own copy, so sorting leaves the caller's order alone. It returns an actual value by
// nearest rank, without interpolation: the 0.5 quantile of four values is the second smallest.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const double at = std::ceil(q * static_cast<double>(v.size()));
    const size_t k = at < 1 ? 0 : static_cast<size_t>(at) - 1;
    // The lower bound above covers q = 0, and this upper one keeps a q above 1 on the largest
    // value.
    return v[std::min(k, v.size() - 1)];
}

Evaluation evaluate(const roadscene::Scene &scene, std::vector<VehicleFrame> *frames)
{
    Evaluation e;
    e.scene = scene.name;
    VehicleRun run(scene);
    e.frames = run.frames();
    std::vector<VehicleFrame> all;
    std::vector<TruthCalls> calls;
    std::vector<double> errors;
    for (int i = 0; i < e.frames; i++) {
        const VehicleFrame &f = run.step();
        all.push_back(f);
        calls.push_back(truth_calls(f));
        const bool lead = f.lead && f.lead_distance_m >= 5 && f.lead_distance_m <= 60;
        if (lead) {
            e.lead_frames++;
            /* the box's bottom within a few rows of the vehicle's and its
             * columns overlapping the vehicle's */
            if (f.box && std::fabs(f.bottom - f.lead_bottom) <= 6 && f.left < f.lead_right &&
                f.right > f.lead_left)
                e.found_frames++;
            // A distance of 0 means no measurement, so such frames are left out of the errors
            // instead of counting as 100 %.
            if (f.distance_m > 0)
                errors.push_back(100.0 * std::fabs(f.distance_m - f.lead_distance_m) / f.lead_distance_m);
            if (f.confirmed && e.first_confirmed_t < 0)
                e.first_confirmed_t = f.t;
        } else if (f.box && !f.lead) {
            // A box seen while the lead is nearer than 5 m or beyond 60 m counts neither as found
            // nor as false.
            e.false_box_frames++;
        }
        if (f.lead && f.lead_distance_m >= 10 && f.lead_distance_m <= 40) {
            // Counted before the distance is checked, so the table can give the share within 10 %
            // both of the measured frames and of all in this range.
            e.range_truth_frames++;
            if (f.distance_m > 0) {
                e.range_frames++;
                if (std::fabs(f.distance_m - f.lead_distance_m) <= 0.1f * f.lead_distance_m)
                    e.range_within10++;
            }
        }
    }
    e.error_frames = static_cast<int>(errors.size());
    e.error_median_pct = percentile(errors, 0.5);
    e.error_p95_pct = percentile(errors, 0.95);
    // Moved only after the size and both percentiles have been taken, since the move gives the
    // values away.
    e.errors_pct = std::move(errors);
    tally(e.headway, all, calls, [](const VehicleFrame &f) { return f.headway_alarm; },
          &TruthCalls::headway_design, &TruthCalls::headway_physical);
    tally(e.collision, all, calls, [](const VehicleFrame &f) { return f.collision_alarm; },
          &TruthCalls::collision_design, &TruthCalls::collision_physical);
    e.headway_alarm_frames = e.headway.frames;
    e.first_headway_alarm_t = e.headway.first_t;
    e.truth_headway_t = e.headway.design_t;
    e.collision_alarm_frames = e.collision.frames;
    e.first_collision_alarm_t = e.collision.first_t;
    e.truth_collision_t = e.collision.design_t;
    // Handed over last because both tallies read the frames; whatever the caller's vector held is
    // replaced.
    if (frames != nullptr)
        *frames = std::move(all);
    return e;
}

// The ten columns must match table_row() in number and order.
std::string table_header()
{
    return "| scene | frames | lead frames | box found | dist. within 10 % (10-40 m) | "
           "dist. error median / p95 (5-60 m) | first confirmed | false box frames | "
           "headway alarm frames (first) / design truth (first) / physical truth (first) / "
           "unfounded | "
           "collision alarm frames (first) / design truth (first) / physical truth (first) / "
           "unfounded |\n"
           "|---|---|---|---|---|---|---|---|---|---|\n";
}

namespace {

// An event that never came keeps its time of -1 and prints as -1.00 s.
std::string tally_cell(const AlarmTally &t)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d (%.2f s) / %d (%.2f s) / %d (%.2f s) / %d", t.frames,
                  t.first_t, t.design_frames, t.design_t, t.physical_frames, t.physical_t,
                  t.unfounded);
    return buf;
}

} // namespace

std::string table_row(const Evaluation &e)
{
    char buf[512];
    // A scene without matching frames gives 0.0 % instead of a division by zero.
    auto pct = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
    std::snprintf(buf, sizeof buf,
                  "| %s | %d | %d | %d (%.1f %%) | %d of %d measured, %d in range (%.1f %% of "
                  "measured, %.1f %% of all) | %.1f %% / %.1f %% | %.2f s | %d | ",
                  e.scene.c_str(), e.frames, e.lead_frames, e.found_frames,
                  pct(e.found_frames, e.lead_frames), e.range_within10, e.range_frames,
                  e.range_truth_frames, pct(e.range_within10, e.range_frames),
                  pct(e.range_within10, e.range_truth_frames), e.error_median_pct,
                  e.error_p95_pct, e.first_confirmed_t, e.false_box_frames);
    // The buffer holds the first eight columns and ends in an open cell, which the headway tally
    // fills.
    return buf + tally_cell(e.headway) + " | " + tally_cell(e.collision) + " |\n";
}

} // namespace fcwscene
