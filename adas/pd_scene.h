/*
 * pd_scene.h - the engine's pedestrian branch driven through rendered roads.
 *
 * For the training program, the evaluation tool, the benchmark and the
 * scene tests: each frame of a scene is drawn as the driver-assistance
 * frame (640x560), and its top 640x480 picture runs through what the
 * pedestrian thread does with a frame (orientation codes and integral,
 * halving, vertical edges, PD_Main) with the installation's geometry and
 * the thread's speed gate (day, 1..35 km/h). The detector state is the
 * engine's own (its globals); the truth of each frame comes with it.
 *
 * Generated scenes: town streets with people in front of the car (of many
 * heights, builds, clothes, walking phases and distances, some partly
 * hidden), and drives without people (roads, markings, vehicles, poles,
 * signs, trees, bollards, hedges, bins). A seed names each scene; the
 * training program and the evaluation tool draw from disjoint seed ranges.
 */
#pragma once

#include "roadscene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pdscene {

/* Seeds: training scenes below kEvalSeeds, evaluation scenes from it on. */
constexpr uint32_t kEvalSeeds = 1000000;

struct Options {
    double fps = 15;
    int cam_height_cm = 130, car_width_cm = 180, bonnet_cm = 100;
    int vanish_y = 160; /* the engine's vanishing row, from the bottom of the 320x240 picture */
};

class PedRun {
  public:
    explicit PedRun(const roadscene::Scene &scene, const Options &opt = {});
    int frames() const;
    /* Draws frame i: picture, speed and truth become the frame's. */
    void draw(int i);
    /* The orientation codes and integral of the drawn picture, and its
     * halved vertical-edge image. */
    void features();
    /* PD_Main on the features, when the thread would run it (day,
     * 1..35 km/h); false when it would not, and the detector rests
     * (PD_Rest) as the thread has it do. */
    bool detect();
    /* draw, features and detect. */
    bool step(int i);

    const roadscene::Scene &scene() const { return scene_; }
    const roadscene::FrameTruth &truth() const { return truth_; }
    int32_t speed() const { return speed_; }
    int32_t vanish() const { return (280 - opt_.vanish_y) * 2; }
    const Options &options() const { return opt_; }
    const uint8_t *picture() const { return y_.data(); } /* 640 wide, 480 rows used */
    const uint32_t *integral() const { return integral_.data(); }
    const int16_t *edge() const { return edge_.data(); }

  private:
    roadscene::Scene scene_;
    Options opt_;
    roadscene::Camera cam_;
    std::vector<uint8_t> y_, u_, v_, half_;
    std::vector<uint32_t> code_, integral_;
    std::vector<int16_t> edge_;
    roadscene::FrameTruth truth_;
    int32_t speed_ = 0;
};

/* A pedestrian of the truth as the detector should see it: its foot row
 * and centre column in the 640x480 picture; whether it lies where the
 * detector looks (ahead, on or near the car's path, feet inside the
 * picture) and its distance. */
struct Person {
    int id;
    double cx, foot, top, distance_m, lateral_m;
    bool visible;  /* feet and head inside the picture */
    bool on_path;  /* within the detection region's corridor */
};
std::vector<Person> people_of(const roadscene::FrameTruth &truth);

/* Whether a window or track box belongs to a person (its centre and foot
 * near the person's). */
bool matches(const Person &p, double left, double right, double foot);

/* What the detector made of a set of scenes. */
struct Tally {
    /* people entering the detection region at 5..25 m while the detector runs,
     * by distance band 5-10, 10-15, 15-20, 20-25 m: how many, how many were
     * found (a confirmed window on them) and how many shown (a drawn track
     * on them) within 5 frames */
    int appeared[4] = {}, found[4] = {}, shown[4] = {};
    long frames = 0;         /* frames the detector ran on */
    long false_tracks = 0;   /* drawn tracks on nobody, summed over frames */
    long warn_frames = 0;    /* frames with the warning level at 2 */
    long warnings = 0;       /* warnings the alarm decision gives (5..30 km/h, 5 s apart) */
    /* the warning level against the rule applied to the truth distance */
    long rule_warn_warned = 0, rule_warn_quiet = 0, rule_quiet_warned = 0, rule_quiet_quiet = 0;
    void add(const Tally &o);
};
/* Runs the branch over a whole scene and counts. */
Tally evaluate(const roadscene::Scene &scene, const Options &opt = {});

/* Scenes. */
roadscene::Scene people_scene(uint32_t seed);
roadscene::Scene empty_scene(uint32_t seed);
/* A drive of the given length through town and country roads at 15 to
 * 35 km/h with traffic and roadside things but nobody on foot. */
roadscene::Scene quiet_drive(uint32_t seed, double seconds);

} // namespace pdscene
