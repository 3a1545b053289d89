/*
 * pd_bench - how long the pedestrian branch takes.
 *
 *   pd_bench [Google Benchmark options]
 *
 * Frame/worst: a picture of vertical bars below the horizon, which gives
 *   the candidate search its full 58 candidates (each scored at four widths,
 *   many a fifth time by the confirmation table), with all 20 tracks mature
 *   and re-checked: orientation codes and integral, halving, vertical edges
 *   and PD_Main, as the pedestrian thread runs them.
 * Frame/street: the same on frames of a generated street with people.
 * Window/ours: one 64x128 window scored from the frame's integral.
 * Window/opencv: OpenCV's HOGDescriptor (64x128, its default people
 *   detector) on the same window of the same picture: descriptor and dot
 *   product.
 * Gates nothing; run it on an idle machine for figures.
 */
#include "pd.h"
#include "pd_scene.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cstring>
#include <vector>

namespace {

struct Frame {
    std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480), half = std::vector<uint8_t>(320 * 240);
    std::vector<uint32_t> code = std::vector<uint32_t>(641 * 480, 0), integral = std::vector<uint32_t>(640 * 480, 0);
    std::vector<int16_t> edge = std::vector<int16_t>(320 * 240, 0);
    void branch(bool mature_tracks)
    {
        HogCreateParam p{};
        p.width = 640;
        p.height = 480;
        p.low_threshold = 100;
        p.high_threshold = 2500;
        p.cell_w = p.cell_h = 8;
        hog_process(hog_init(&p), y.data(), 0, 0, 0, code.data(), integral.data());
        PD_Resize_half(y.data(), half.data(), 640, 480);
        PD_Sobel_v(half.data(), 240, 320, edge.data());
        if (mature_tracks)
            for (int t = 0; t < PD_TRACKERS; t++) {
                PdTracker &k = gPD_Tracker[t];
                k.state = 1;
                k.hits = 5;
                k.best_score = 150000;
                k.box.left = 20 + 28 * t;
                k.box.right = k.box.left + 64;
                k.box.bottom = 150 + 5 * t; /* far from every candidate: each is re-checked */
                k.box.top = k.box.bottom - 128;
                k.box.width = 64;
                k.box.height = 128;
                k.box.foot = k.box.bottom - 16;
            }
        PD_Main(edge.data(), integral.data(), 20, 240, 20, 1800, 1300, 1000, 0, 0);
    }
};

/* Bars 11 columns wide from row 250 down to rows between 290 and 459:
 * their edges end above the candidate search's lowest row (470) and at
 * many distances, so that pairs of them fill the candidate list. */
int bar_end(int bar)
{
    return 290 + (bar * 53) % 170;
}

Frame bars()
{
    Frame f;
    for (int r = 0; r < 480; r++)
        for (int x = 0; x < 640; x++)
            f.y[r * 640 + x] = r < 250 || r >= bar_end(x / 11) ? 150 : ((x / 11) % 2 ? 200 : 60) - (r % 7);
    return f;
}

void FrameWorst(benchmark::State &state)
{
    Frame f = bars();
    PD_Init();
    int candidates = 0;
    for (auto _ : state) {
        f.branch(true);
        candidates = gPD_nCandidate;
    }
    state.counters["candidates"] = candidates;
}
BENCHMARK(FrameWorst)->Name("Frame/worst")->Unit(benchmark::kMillisecond);

void FrameStreet(benchmark::State &state)
{
    std::vector<Frame> frames;
    for (int s = 0; s < 3; s++) {
        pdscene::PedRun run(pdscene::people_scene(pdscene::kEvalSeeds + 100 + static_cast<uint32_t>(s)));
        for (int i = 0; i < run.frames(); i += 10) {
            run.draw(i);
            Frame f;
            memcpy(f.y.data(), run.picture(), f.y.size());
            frames.push_back(std::move(f));
        }
    }
    PD_Init();
    size_t i = 0;
    for (auto _ : state)
        frames[i++ % frames.size()].branch(false);
}
BENCHMARK(FrameStreet)->Name("Frame/street")->Unit(benchmark::kMillisecond);

/* A picture with a person, and one window on it. */
struct Window {
    Frame f;
    PdCandidate box{};
    Window()
    {
        pdscene::PedRun run(pdscene::people_scene(pdscene::kEvalSeeds + 3));
        run.draw(20);
        memcpy(f.y.data(), run.picture(), f.y.size());
        HogCreateParam p{};
        p.width = 640;
        p.height = 480;
        p.low_threshold = 100;
        p.high_threshold = 2500;
        hog_process(hog_init(&p), f.y.data(), 0, 0, 0, f.code.data(), f.integral.data());
        box.left = 288;
        box.top = 240;
        box.right = 352;
        box.bottom = 368;
        box.width = 64;
        box.height = 128;
    }
};

void WindowOurs(benchmark::State &state)
{
    Window w;
    int32_t score = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(score = PD_HOG_Classify_Candidate(w.f.integral.data(), first_classifier_20160216, &w.box));
    state.counters["score"] = score;
}
BENCHMARK(WindowOurs)->Name("Window/ours");

void WindowOpenCv(benchmark::State &state)
{
    Window w;
    cv::HOGDescriptor hog;
    const std::vector<float> svm = cv::HOGDescriptor::getDefaultPeopleDetector();
    const cv::Mat pic(480, 640, CV_8U, w.f.y.data());
    const cv::Mat win = pic(cv::Rect(w.box.left, w.box.top, 64, 128));
    std::vector<float> desc;
    double score = 0;
    for (auto _ : state) {
        hog.compute(win, desc);
        score = svm.back();
        for (size_t i = 0; i < desc.size(); i++)
            score += desc[i] * svm[i];
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
}
BENCHMARK(WindowOpenCv)->Name("Window/opencv");

} // namespace

BENCHMARK_MAIN();
