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
    int headway_alarm_frames = 0, collision_alarm_frames = 0;
    double first_collision_alarm_t = -1;
    double truth_collision_t = -1; /* truth first enters the alarm zone */
    double first_headway_alarm_t = -1;
    double truth_headway_t = -1;   /* truth headway first at or under the limit */
};

Evaluation evaluate(const roadscene::Scene &scene, std::vector<VehicleFrame> *frames = nullptr);
std::string table_header();
std::string table_row(const Evaluation &e);

} // namespace fcwscene
