/*
 * ldws_scene.h - the engine's lane branch driven through a rendered road.
 *
 * For the evaluation tool, the benchmark and the scene tests: each frame
 * of a scene is drawn as the driver-assistance frame (640x560), halved and
 * filtered as the frame loop does, and run through the lane step, the
 * tracker and the departure decision, in the frame loop's order and with
 * its speed gate. The lane state is the engine's own (its globals), set up
 * as the frame loop sets it up at start; the truth of each frame comes
 * with it for comparison.
 */
#pragma once

#include "roadscene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ldwsscene {

struct Options {
    double fps = 15;
    /* The installation's vanishing point as stored in the setup (a learnt
     * one); false: the factory default (160, 160), learnt while driving. */
    bool stored_vanish = false;
    int32_t step_left = 5, step_right = 5; /* departure sensitivity, 5 normal */
};

/* One frame's lane result. */
struct LaneFrame {
    int index = 0;
    double t = 0;
    int32_t speed = 0;
    int32_t state = 0;     /* lines held */
    int32_t available = 0; /* lanes available */
    bool tracking = false; /* the tracker runs (its plots are meaningful) */
    int32_t warning = 0;   /* departure decision: 0, 1 left, 2 right */
    /* The filtered lines' columns per bottom-counted row, left one first. */
    int16_t left_plot[240], right_plot[240];
    int32_t plot_rows = 0;
    roadscene::FrameTruth truth;
};

class LaneRun {
  public:
    LaneRun(const roadscene::Scene &scene, const Options &opt = {});
    /* Frames of the whole drive. */
    int frames() const;
    /* Draws frame i (in order) and runs the lane branch on it; the result
     * is the frame's. */
    const LaneFrame &step();
    /* Draws frame i (its speed and light become the frame's) without
     * running anything, then the lane branch alone on it (benchmarks). */
    void draw(int i);
    void run_branch();
    const roadscene::Scene &scene() const { return scene_; }
    /* The frame's halved luma (320x240), as the detectors after the lane
     * branch read it. */
    const uint8_t *luma() const { return hy_.data(); }
    /* Its halved chroma (160x240 each) and the band image of the lane step. */
    const uint8_t *cb() const { return hu_.data(); }
    const uint8_t *cr() const { return hv_.data(); }
    const uint8_t *band() const { return band_.data(); }

  private:
    roadscene::Scene scene_;
    Options opt_;
    roadscene::View view_;
    int next_ = 0;
    int32_t width_ = 0;
    std::vector<uint8_t> y_, u_, v_;            /* 640x560 frame */
    std::vector<uint8_t> hy_, hu_, hv_, band_;  /* 320x240 planes */
    LaneFrame frame_;
};

/* Truth column of a line on the analysis picture at bottom-counted row y,
 * or NaN when the line does not cross that row inside the picture. */
float truth_column(const roadscene::LineTruth &line, int y);

/* The own lane's left (side -1) or right (+1) line of a frame's truth. */
const roadscene::LineTruth *own_line(const roadscene::FrameTruth &truth, int side);

/* Scene files shipped in the repository, by name. */
std::string scene_path(const std::string &name);

} // namespace ldwsscene
