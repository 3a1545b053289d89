/*
 * ldws_eval - how well the lane branch finds the lane on rendered roads.
 *
 *   ldws_eval [--fps N] [--stored-vanish] [--frames] SCENE...
 *
 * SCENE is a .scene file or the name of one shipped in the repository.
 * Each scene is driven through the engine's lane branch as the frame loop
 * runs it (halving, band filter, lane step above 9 km/h, tracker,
 * departure decision). For every frame on which the tracker runs, the
 * filtered own-lane lines are compared with the rendered truth on the rows
 * of the marking search; a frame's error is the mean absolute column error
 * over the rows where the line is in the picture.
 *
 * Printed per scene: the frame on which lanes first became available, the
 * departure warnings given, a table of the error per band of rows (mean,
 * 95th percentile, largest, in analysis pixels of the 320-wide picture) for
 * the left and the right line, and the share of frames with a visible line
 * whose error is below 5 pixels (counted over all frames, frames before the
 * tracker runs counting as misses, and over the frames on which it runs).
 * --frames adds one line per frame.
 *
 * Exit status 0; 2 for bad arguments or an unreadable scene.
 */
#include "ldws.h"
#include "ldws_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ROW_BAND = 20;
constexpr double TARGET_PX = 5.0;

struct Stats {
    std::vector<float> errors;
    void add(float e) { errors.push_back(e); }
    double mean() const
    {
        double s = 0;
        for (float e : errors)
            s += e;
        return errors.empty() ? 0 : s / errors.size();
    }
    double percentile(double p) const
    {
        if (errors.empty())
            return 0;
        std::vector<float> v = errors;
        size_t k = static_cast<size_t>(std::ceil(p * v.size())) - 1;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
        return v[k];
    }
    double max() const
    {
        return errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end());
    }
};

struct SideResult {
    Stats rows[240 / ROW_BAND + 1];
    int visible = 0, good = 0, trackedVisible = 0, trackedGood = 0;
};

/* Mean absolute error of one side on one frame; NaN when the line is not
 * visible on the search rows. */
double frame_error(const ldwsscene::LaneFrame &f, const roadscene::LineTruth *line, int side,
                   SideResult &r)
{
    if (line == nullptr)
        return NAN;
    double sum = 0;
    int n = 0;
    const int16_t *plot = side < 0 ? f.left_plot : f.right_plot;
    for (int y = _ILOW; y < _IHIGH && y < f.plot_rows; ++y) {
        float truth = ldwsscene::truth_column(*line, y);
        if (std::isnan(truth))
            continue;
        float e = std::fabs(plot[y] - truth);
        if (f.tracking)
            r.rows[y / ROW_BAND].add(e);
        sum += e;
        ++n;
    }
    return n == 0 ? NAN : sum / n;
}

void usage()
{
    fprintf(stderr, "usage: ldws_eval [--fps N] [--stored-vanish] [--frames] SCENE...\n");
}

} // namespace

int main(int argc, char **argv)
{
    ldwsscene::Options opt;
    bool perFrame = false;
    std::vector<std::string> scenes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--fps" && i + 1 < argc) {
            opt.fps = atof(argv[++i]);
            if (opt.fps < 1 || opt.fps > 60) {
                usage();
                return 2;
            }
        } else if (a == "--stored-vanish") {
            opt.stored_vanish = true;
        } else if (a == "--frames") {
            perFrame = true;
        } else if (!a.empty() && a[0] != '-') {
            scenes.push_back(a);
        } else {
            usage();
            return 2;
        }
    }
    if (scenes.empty()) {
        usage();
        return 2;
    }

    int allVisible = 0, allGood = 0, allTracked = 0, allTrackedGood = 0;
    for (const std::string &name : scenes) {
        std::string path = name.find('/') != std::string::npos || name.ends_with(".scene")
                               ? name
                               : ldwsscene::scene_path(name);
        roadscene::Scene scene;
        std::string err;
        if (!roadscene::load_scene(path, scene, err)) {
            fprintf(stderr, "ldws_eval: %s\n", err.c_str());
            return 2;
        }
        ldwsscene::LaneRun run(scene, opt);
        SideResult side[2];
        int firstAvailable = -1, warnings[3] = {0, 0, 0};
        printf("== %s: %s\n", scene.name.c_str(), scene.describe.c_str());
        if (perFrame)
            printf("frame     t  km/h state avail track warn  errL   errR\n");
        for (int i = 0; i < run.frames(); ++i) {
            const ldwsscene::LaneFrame &f = run.step();
            if (f.available && firstAvailable < 0)
                firstAvailable = i + 1;
            warnings[f.warning] += 1;
            double e[2];
            for (int s = 0; s < 2; ++s) {
                int sd = s == 0 ? -1 : 1;
                e[s] = frame_error(f, ldwsscene::own_line(f.truth, sd), sd, side[s]);
                if (std::isnan(e[s]))
                    continue;
                side[s].visible += 1;
                bool good = f.tracking && e[s] < TARGET_PX;
                side[s].good += good;
                if (f.tracking) {
                    side[s].trackedVisible += 1;
                    side[s].trackedGood += good;
                }
            }
            if (perFrame)
                printf("%5d %5.2f %5d %5d %5d %5d %4d %6.2f %6.2f\n", i + 1, f.t, f.speed, f.state,
                       f.available, f.tracking ? 1 : 0, f.warning, e[0], e[1]);
        }
        printf("frames %d, lanes available from frame %d, departure warnings: left %d, right %d\n",
               run.frames(), firstAvailable, warnings[1], warnings[2]);
        printf("rows (from bottom)  | left: frames-rows  mean   p95    max | right: rows  mean   p95    max\n");
        for (int b = 0; b <= 240 / ROW_BAND; ++b) {
            const Stats &l = side[0].rows[b], &r = side[1].rows[b];
            if (l.errors.empty() && r.errors.empty())
                continue;
            printf("  %3d..%3d          | %13zu %6.2f %6.2f %6.2f | %11zu %6.2f %6.2f %6.2f\n",
                   b * ROW_BAND, b * ROW_BAND + ROW_BAND - 1, l.errors.size(), l.mean(),
                   l.percentile(0.95), l.max(), r.errors.size(), r.mean(), r.percentile(0.95),
                   r.max());
        }
        for (int s = 0; s < 2; ++s) {
            const SideResult &r = side[s];
            printf("%s line: below %.0f px on %d of %d frames with the line visible (%.1f %%); "
                   "while tracking %d of %d (%.1f %%)\n",
                   s == 0 ? "left " : "right", TARGET_PX, r.good, r.visible,
                   r.visible ? 100.0 * r.good / r.visible : 0.0, r.trackedGood, r.trackedVisible,
                   r.trackedVisible ? 100.0 * r.trackedGood / r.trackedVisible : 0.0);
            allVisible += r.visible;
            allGood += r.good;
            allTracked += r.trackedVisible;
            allTrackedGood += r.trackedGood;
        }
    }
    if (scenes.size() > 1)
        printf("== all scenes: below %.0f px on %.1f %% of line-frames (%.1f %% while tracking)\n",
               TARGET_PX, allVisible ? 100.0 * allGood / allVisible : 0.0,
               allTracked ? 100.0 * allTrackedGood / allTracked : 0.0);
    return 0;
}
