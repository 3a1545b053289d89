/*
 * ldws_bench - time per frame of the engine's lane branch.
 *
 *   ldws_bench [--benchmark_...]
 *
 * The lane branch is what the frame loop runs on every frame for the
 * lanes: the band filter over the halved picture, the lane step (search
 * phase until lanes are available, tracking after), the Kalman tracker and
 * the departure decision. Frames of shipped scenes are drawn outside the
 * timing (the halving is timed with the branch); one iteration is one
 * frame, in order, so the phases and the tracker run as in the car.
 */
#include "ldws_scene.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_LaneBranch(benchmark::State &state, const char *scene_name)
{
    roadscene::Scene scene;
    std::string err;
    if (!roadscene::load_scene(ldwsscene::scene_path(scene_name), scene, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    ldwsscene::LaneRun run(scene);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run.draw(frame);
        frame = (frame + 1) % run.frames();
        state.ResumeTiming();
        run.run_branch();
    }
    state.SetLabel("per frame");
}

BENCHMARK_CAPTURE(BM_LaneBranch, motorway_day, "motorway_day")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LaneBranch, motorway_night, "motorway_night")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LaneBranch, lane_departure_dusk, "lane_departure_dusk")
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
