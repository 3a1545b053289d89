/*
 * fcw_scene.h - the engine's vehicle branch driven through a rendered road,
 * with the truth of each frame, for the evaluation tool, the scene tests
 * and the benchmark.
 *
 * Each frame runs the lane branch (ldws_scene.h), then, by the frame's
 * light, the smoothing and the day vehicle detector or the night filters
 * and the night detector, then the front-car start gate, all in the frame
 * loop's order, with the engine's start-up (lane set-up, detector resets,
 * filters) and the default headway limit of 700 ms.
 */
#pragma once

#include "ldws_scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcwscene {

struct VehicleFrame {
    int index = 0;
    double t = 0;
    int32_t speed = 0;
    bool confirmed = false;     /* a vehicle is confirmed in the own lane */
    bool box = false;           /* final box 0 present */
    int left = 0, top = 0, right = 0, bottom = 0; /* final box 0, analysis pixels */
    float distance_m = 0;       /* filtered distance, 0 when none */
    float speed_ms = 0;         /* filtered relative speed, m/s, negative closing */
    int32_t headway_ms = 0;     /* m_FCW_EstimatedTTC */
    bool headway_alarm = false; /* m_FCW_bSecondAlarm after the vetoes */
    bool collision_alarm = false; /* uFCW_bRelativeAlarm after the vetoes */
    float ref_ttc_s = 0;        /* the reference time at this speed */
    float relative_ttc_s = 0;   /* fFCW_RelativeTTC: distance / relative speed */
    bool night = false;         /* the night detector ran */
    int16_t last_distance_m = 0; /* m_FCW_LastDistanceM */
    bool front_car_start = false; /* g_bG2GAlarm after the frame */
    /* night: where the box came from (2000 the tracked lower edge, 1000 the
     * lamp pair, 0 the vertical edges), the row the distance filter
     * measured, whether a vertical pair, a lamp pair and the tracked lower
     * edge were found (their bottom rows, 0 none) */
    int night_source = 0, night_row = 0;
    int vertical_pair = 0, lamp_pair = 0, lower_edge = 0, lamp_pairs = 0, lamps = 0;
    int dominant = 0, dominant_confirmed = 0; /* a dominant box, and confirmed in this frame */

    /* truth: the nearest vehicle whose centre lies in the own lane */
    bool lead = false;
    float lead_left = 0, lead_top = 0, lead_right = 0, lead_bottom = 0; /* analysis pixels */
    float lead_distance_m = 0, lead_closing_kmh = 0, lead_ttc_s = 0;
};

class VehicleRun {
  public:
    explicit VehicleRun(const roadscene::Scene &scene);
    int frames() const { return lanes_.frames(); }
    /* Draws the next frame and runs the lane and vehicle branches on it. */
    const VehicleFrame &step();
    /* Benchmarks: draw the next frame and run the lane branch, then the
     * vehicle branch alone (smoothing, threshold, detector). */
    void prepare();
    void run_vehicle_branch();
    /* The branch in two halves: the detector's images (by day the
     * smoothing, by night the two edge images and the redness image), then
     * the detector and the front-car start gate. */
    void make_images();
    void run_detector();

  private:
    ldwsscene::LaneRun lanes_;
    std::vector<uint8_t> smooth_;
    std::vector<uint8_t> edges_, yedges_, red_; /* the night images */
    uint8_t g2g_ = 0;                          /* the frame loop's g_bG2GAlarm */
    VehicleFrame frame_;
    int32_t speed_ = 0;
};

/* Whether the truth of a frame calls for a warning. "design" applies the
 * detector's own rules to the true distance, closing speed and own speed;
 * "physical" is the plain reading of the warning. Headway: design: a car
 * ahead, the detector's headway time (its whole-metre distance at the own
 * speed, quantised) within 1 ms .. the limit, and the car ahead closing in
 * at 0.1 m/s or more with a time to collision of at least 1.1 times the
 * reference (a gap that holds, a car falling back and a fast closing get
 * none); physical: gap / own speed within the limit.
 * Collision: design: by day a headway time of at most 1 s, own speed above
 * 2 km/h, at most 25 m and a time to collision within the reference; by
 * night at least 3 km/h, closing at 1 m/s or more, at most 25 m and within
 * 0.85 times the reference; either way the close-range rule at 3..29 km/h
 * (at most 7 m, closing at 1.5 m/s or more); physical: closing with a time
 * to collision within the reference time at the own speed. */
struct TruthCalls {
    bool headway_design = false, headway_physical = false;
    bool collision_design = false, collision_physical = false;
};
TruthCalls truth_calls(const VehicleFrame &f, int32_t headwayLimitMs = 700);

/* A warning's frames against the truth's. */
struct AlarmTally {
    int frames = 0;          /* frames with the warning */
    double first_t = -1;
    int design_frames = 0;   /* frames whose truth calls for it by the design's rules */
    double design_t = -1;
    int physical_frames = 0; /* ... by the plain reading */
    double physical_t = -1;
    int unfounded = 0;       /* warning frames with no design truth within 0.5 s */
};

/* One scene's evaluation over all its frames. */
struct Evaluation {
    std::string scene;
    int frames = 0;
    int lead_frames = 0;          /* frames with a lead vehicle in view at 5..60 m */
    int found_frames = 0;         /* ... of which with a final box over it */
    int range_frames = 0;         /* lead at 10..40 m with a filtered distance */
    int range_within10 = 0;       /* ... of which within 10 % */
    int range_truth_frames = 0;   /* lead at 10..40 m, whether measured or not */
    int false_box_frames = 0;     /* a final box where no lead vehicle is */
    double first_confirmed_t = -1; /* a vehicle first confirmed while a lead is in view */
    /* distance errors (|measured - true| / true, %) of the frames at 5..60 m
     * with a filtered distance */
    double error_median_pct = -1, error_p95_pct = -1;
    int error_frames = 0;
    std::vector<double> errors_pct; /* every such frame's */
    AlarmTally headway, collision;
    /* the warnings' first frames and the design truth's (kept for the tests) */
    int headway_alarm_frames = 0, collision_alarm_frames = 0;
    double first_collision_alarm_t = -1;
    double truth_collision_t = -1;
    double first_headway_alarm_t = -1;
    double truth_headway_t = -1;
};

Evaluation evaluate(const roadscene::Scene &scene, std::vector<VehicleFrame> *frames = nullptr);
/* The q-quantile (0..1) of the values, -1 when there are none. */
double percentile(std::vector<double> v, double q);
std::string table_header();
std::string table_row(const Evaluation &e);

} // namespace fcwscene
