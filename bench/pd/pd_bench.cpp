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
 * HOG grid/... and HOG scattered/...: ours and OpenCV's HOGDescriptor
 *   computing the same descriptor on one frame of a street for the same
 *   windows, the frame's gradient data included (see below); after the
 *   table one line per pair sets the two side by side with their ratio.
 * Gates nothing; run it on an idle machine for figures.
 */
#include "pd.h"
#include "pd_scene.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Frame {
    std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480), half = std::vector<uint8_t>(320 * 240);
    std::vector<uint32_t> code = std::vector<uint32_t>(641 * 480, 0), integral = std::vector<uint32_t>(640 * 480, 0);
    std::vector<int16_t> edge = std::vector<int16_t>(320 * 240, 0);
    void branch(bool mature_tracks)
    {
        PD_FrameFeatures(y.data(), code.data(), integral.data());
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

/* HOG on one frame, ours against OpenCV's, doing the same work: the
 * orientation data of the whole 640x480 picture (our codes and integral,
 * OpenCV's gradients), then a set of 64x128 windows described the same way
 * (8x8 cells, blocks of 2x2 cells one cell apart, 4 orientation bins: 105
 * blocks, 1680 values), each block normalised and the descriptor dotted
 * with one weight per value (our main table, as OpenCV's linear weights).
 * Ours reads each window's cells from the integral as the classifier does,
 * without its edge-density gate (which would spare it most windows);
 * OpenCV runs HOGDescriptor::detect on one thread. Two sets of windows:
 *   grid: every window on an 8-pixel grid, a dense scan, where OpenCV
 *     computes each block once and shares it between the windows that
 *     hold it;
 *   scattered: as many windows as the pedestrian branch scores on its
 *     busiest frame (58 candidates at four widths), spread over the
 *     picture; OpenCV, given the windows, computes each window's blocks. */
constexpr int kGridStep = 8;
constexpr int kWinW = 64, kWinH = 128;
constexpr int kScattered = 58 * 4;

struct HogFrame {
    Frame f;
    std::vector<cv::Point> windows; /* left, top of each window as the classifier takes it */
    explicit HogFrame(bool grid)
    {
        pdscene::PedRun run(pdscene::people_scene(pdscene::kEvalSeeds + 3));
        run.draw(20);
        memcpy(f.y.data(), run.picture(), f.y.size());
        /* the classifier's borders: left >= 5, right < 636, top >= 5, bottom < 476 */
        const int lefts = (PD_W - 5 - kWinW - kGridStep) / kGridStep + 1;
        const int tops = (PD_H - 5 - kWinH - kGridStep) / kGridStep + 1;
        if (grid) {
            for (int top = 0; top < tops; top++)
                for (int left = 0; left < lefts; left++)
                    windows.emplace_back(kGridStep * (left + 1), kGridStep * (top + 1));
            return;
        }
        uint32_t seed = 7;
        auto next = [&seed](int n) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
        };
        for (int i = 0; i < kScattered; i++)
            windows.emplace_back(kGridStep * (next(lefts) + 1), kGridStep * (next(tops) + 1));
    }
};

int32_t score_window(const uint32_t *integral, int left, int top)
{
    HogCreateParam p{};
    p.width = PD_W;
    p.height = PD_H;
    p.low_threshold = 100;
    p.high_threshold = 2500;
    p.win_left = left;
    p.win_top = top;
    p.cell_w = kWinW / HOG_CELLS_X;
    p.cell_h = kWinH / HOG_CELLS_Y;
    p.cells_x = HOG_CELLS_X;
    p.cells_y = HOG_CELLS_Y;
    HogObject *obj = hog_init(&p);
    return calculate_hog_feature(obj, integral, PD_W, left, top, 0, 0, 0, 0, first_classifier_20160216,
                                 pd_hog_strips(kWinW));
}

void HogOurs(benchmark::State &state, bool grid)
{
    HogFrame h(grid);
    int64_t sum = 0;
    for (auto _ : state) {
        PD_FrameFeatures(h.f.y.data(), h.f.code.data(), h.f.integral.data());
        sum = 0;
        for (const cv::Point &w : h.windows)
            sum += score_window(h.f.integral.data(), w.x, w.y);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["windows"] = static_cast<double>(h.windows.size());
}
BENCHMARK_CAPTURE(HogOurs, grid, true)->Name("HOG grid/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HogOurs, scattered, false)->Name("HOG scattered/ours")->Unit(benchmark::kMillisecond);

void HogOpenCv(benchmark::State &state, bool grid)
{
    cv::setNumThreads(1);
    HogFrame h(grid);
    cv::HOGDescriptor hog(cv::Size(kWinW, kWinH), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 4);
    if (hog.getDescriptorSize() != PD_HOG_WEIGHTS) {
        state.SkipWithError("OpenCV's descriptor is not the same size as ours");
        return;
    }
    std::vector<float> weights(first_classifier_20160216, first_classifier_20160216 + PD_HOG_WEIGHTS);
    weights.push_back(0); /* no bias, as ours */
    hog.setSVMDetector(weights);
    /* A window at the classifier's (left, top) covers the pixels from
     * (left + 1, top + 1). The grid: OpenCV's own grid over the part of the
     * picture our windows cover gives the same windows (its gradients read
     * the pixels around that part too, as ours do). */
    const cv::Mat pic(PD_H, PD_W, CV_8U, h.f.y.data());
    cv::Mat image = pic;
    std::vector<cv::Point> at;
    if (grid) {
        const cv::Point first = h.windows.front(), last = h.windows.back();
        image = pic(cv::Rect(first.x + 1, first.y + 1, last.x - first.x + kWinW, last.y - first.y + kWinH));
    } else {
        for (const cv::Point &w : h.windows)
            at.emplace_back(w.x + 1, w.y + 1);
    }
    std::vector<cv::Point> found;
    std::vector<double> scores;
    for (auto _ : state) {
        hog.detect(image, found, scores, -1e30, cv::Size(kGridStep, kGridStep), cv::Size(), at);
        benchmark::DoNotOptimize(scores.data());
    }
    if (found.size() != h.windows.size()) {
        state.SkipWithError("OpenCV did not score every window");
        return;
    }
    state.counters["windows"] = static_cast<double>(found.size());
}
BENCHMARK_CAPTURE(HogOpenCv, grid, true)->Name("HOG grid/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HogOpenCv, scattered, false)->Name("HOG scattered/opencv")->Unit(benchmark::kMillisecond);

/* The console table, then each pair of HOG rows side by side. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0 ||
                name.rfind("HOG ", 0) != 0)
                continue;
            const size_t slash = name.find('/');
            Pair &p = pairs_[name.substr(4, slash - 4)];
            (name.substr(slash + 1) == "ours" ? p.ours : p.opencv) =
                r.cpu_accumulated_time / static_cast<double>(r.iterations);
            if (auto w = r.counters.find("windows"); w != r.counters.end())
                p.windows = static_cast<size_t>(w->second.value);
        }
    }
    void PrintRatios() const
    {
        for (const auto &[set, p] : pairs_) {
            if (p.ours <= 0 || p.opencv <= 0)
                continue;
            printf("HOG on one 640x480 frame, %s: %zu windows of 64x128 (8x8 cells, 2x2-cell blocks, 4 bins, %d "
                   "values), one thread, CPU time: ours %.2f ms (codes and integral of the frame included), "
                   "OpenCV's HOGDescriptor %.2f ms (gradients of the frame included): OpenCV takes %.2fx our "
                   "time\n",
                   set.c_str(), p.windows, PD_HOG_WEIGHTS, p.ours * 1e3, p.opencv * 1e3, p.opencv / p.ours);
        }
    }

  private:
    struct Pair {
        double ours = 0, opencv = 0;
        size_t windows = 0;
    };
    std::map<std::string, Pair> pairs_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
