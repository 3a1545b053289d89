/*
 * fcw_bench - time per frame of the engine's day vehicle detector.
 *
 *   fcw_bench [--benchmark_...]
 *
 * One iteration is one frame, in order, so the detector tracks and
 * confirms as in the car: the frame is drawn and the lane branch run
 * outside the timing; the smoothing of the luma, the brightness threshold
 * and the detector (candidates, edges, grouping, dominant box, tyre trace,
 * final box, filters, alarms) are timed.
 */
#include "fcw_scene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

void BM_DayVehicle(benchmark::State &state, const char *scene_name)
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
        state.ResumeTiming();
        run->run_vehicle_branch();
    }
    state.SetLabel("per frame");
}

BENCHMARK_CAPTURE(BM_DayVehicle, fcw_follow_day, "fcw_follow_day")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DayVehicle, motorway_day, "motorway_day")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DayVehicle, fcw_empty_road, "fcw_empty_road")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
