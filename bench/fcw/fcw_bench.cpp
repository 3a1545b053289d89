/*
 * fcw_bench - time per frame of the engine's day and night vehicle
 * detectors and of the two distance filters.
 *
 *   fcw_bench [--benchmark_...]
 *
 * One iteration is one frame, in order, so the detector tracks and
 * confirms as in the car: the frame is drawn and the lane branch run
 * outside the timing. By day the smoothing of the luma, the brightness
 * threshold and the detector (candidates, edges, grouping, dominant box,
 * tyre trace, final box, filters, alarms) are timed; by night the night
 * images (two edge images, the redness image) and the night detector
 * (lower edge, vertical pair, lamps, pairs, tracking, filters, alarms) and
 * the front-car start gate. The filters are timed alone on a closing
 * target: one update, prediction and correction of each per frame.
 */
#include "fcw_kalman.h"
#include "fcw_scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

void BM_Vehicle(benchmark::State &state, const char *scene_name, bool detectorOnly)
{
    roadscene::Scene scene;
    std::string err;
    if (!roadscene::load_scene(ldwsscene::scene_path(scene_name), scene, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    auto run = std::make_unique<fcwscene::VehicleRun>(scene);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (frame == run->frames()) {
            run = std::make_unique<fcwscene::VehicleRun>(scene);
            frame = 0;
        }
        run->prepare();
        frame++;
        if (detectorOnly)
            run->make_images();
        state.ResumeTiming();
        if (detectorOnly)
            run->run_detector();
        else
            run->run_vehicle_branch();
    }
    state.SetLabel(detectorOnly ? "per frame, detector alone" : "per frame, with its images");
}

BENCHMARK_CAPTURE(BM_Vehicle, fcw_follow_day, "fcw_follow_day", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, motorway_day, "motorway_day", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_empty_road, "fcw_empty_road", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_follow_night, "fcw_follow_night", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_wet_night, "fcw_wet_night", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_oncoming_night, "fcw_oncoming_night", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_follow_night_detector, "fcw_follow_night", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Vehicle, fcw_wet_night_detector, "fcw_wet_night", true)->Unit(benchmark::kMicrosecond);

/* A gap closing at 1.5 m/s from 40 m, measured in whole rows, restarted
 * every 300 frames. */
int16_t closing_rows(int frame)
{
    const double gap = 40.0 - 1.5 * (frame % 300) / 15.0;
    return static_cast<int16_t>(std::lround(650.0 / gap));
}

void BM_CollisionFilter(benchmark::State &state)
{
    CFCW_Init();
    int frame = 0;
    int16_t pu, pr, cu, cr;
    float lat, dist, latSpeed, speed;
    for (auto _ : state) {
        const int16_t rows = closing_rows(frame);
        CFCW_UpdateStateMatrices(15);
        CFCW_Predict(0, frame % 300 == 0, 0, rows, &pu, &pr);
        CFCW_Correct(0, 0, rows, &cu, &cr, &lat, &dist, &latSpeed, &speed);
        benchmark::DoNotOptimize(dist);
        frame++;
    }
    state.SetLabel("per frame");
}

void BM_SingleTargetFilter(benchmark::State &state)
{
    vonra_SFCW_Init();
    int frame = 0;
    int16_t pr, cr;
    float dist, kmh;
    for (auto _ : state) {
        const int16_t rows = closing_rows(frame);
        vonra_SFCW_UpdateStateMatrices(15);
        vonra_SFCW_Predict(frame % 300 == 0, rows, &pr);
        vonra_SFCW_Correct(rows, &cr, &dist, &kmh);
        benchmark::DoNotOptimize(dist);
        frame++;
    }
    state.SetLabel("per frame");
}

BENCHMARK(BM_CollisionFilter)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SingleTargetFilter)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
