/*
 * pd_train - fits the pedestrian classifier's two weight tables.
 *
 *   pd_train [--people N] [--empty N] [--step K] [--drives N] [--cost C] [--out DIR]
 *
 * Draws generated training scenes (seeds below the evaluation range; see
 * pd_scene.h): N with people in front of the car, N without anybody. Every
 * K-th frame runs through the pedestrian branch up to its candidates, and
 * every candidate window at its four widths is read exactly as the
 * classifier reads it (pd_hog_window_cells): the 8 x 16 cells' four lane
 * counts, each block's counts over its edge count in Q15. A window whose
 * centre and foot are a visible person's is a pedestrian; one that touches
 * no person is background; the rest are left out. The person windows of
 * every visible person (sized from its feet as the candidate search would
 * size a perfect line pair) join the pedestrians.
 *
 * The main table is a linear SVM (LIBLINEAR, L2-regularised, L2 loss,
 * cost --cost, 0.05 by default) on those features, scaled into signed
 * 16-bit weights so that no block row's sum can leave 32 bits, and shifted
 * (a constant added to every weight adds it once per block, the features
 * of a block summing to about 1) so that 97 percent of the training
 * pedestrians score above 125000. Then the background frames are scored
 * with it and the windows that would have been taken for pedestrians are
 * added (hard negatives), with those of the first half of N 150-second
 * training drives without people (--drives, 12 by default), and the table
 * is fitted again; the second half of the drives is mined with that table
 * and the table is fitted a last time. The confirmation table is fitted on
 * the windows whose main score falls between 125000 and 187500, the band
 * in which the detector asks it, with its boundary at 23001.
 *
 * Writes DIR/first_classifier_20160216.table and
 * DIR/second_classifier_20160315.table (1680 weights each, with this
 * command and the training figures in a comment at the top).
 */
#include "pd.h"
#include "pd_scene.h"

#include <linear.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDim = PD_HOG_WEIGHTS;
constexpr size_t kMaxHard = 60000;     /* hard background windows at most */
constexpr double kDriveSeconds = 150; /* length of each training drive without people */

struct Sample {
    std::vector<float> x; /* 1680 features */
    int label;            /* +1 pedestrian, -1 background */
};

/* The features of a window as the classifier weighs them; false when the
 * classifier turns it away. */
bool features(const uint32_t *integral, const PdCandidate &box, std::vector<float> &x)
{
    uint16_t hist[512], totals[128];
    if (!pd_hog_window_cells(integral, &box, hist, totals))
        return false;
    x.assign(kDim, 0.0f);
    for (int by = 0; by < 15; by++)
        for (int bx = 0; bx < 7; bx++) {
            const int c[4] = {by * 8 + bx, by * 8 + bx + 1, (by + 1) * 8 + bx, (by + 1) * 8 + bx + 1};
            uint32_t s = static_cast<uint16_t>(totals[c[0]] + totals[c[1]] + totals[c[2]] + totals[c[3]]);
            s = std::min<uint32_t>(s, 5000);
            const float f = static_cast<float>(uLUT_Fract16Inv[s]) / 32768.0f;
            for (int k = 0; k < 4; k++)
                for (int l = 0; l < 4; l++)
                    x[static_cast<size_t>((by * 7 + bx) * 16 + k * 4 + l)] =
                        static_cast<float>(static_cast<int16_t>(hist[4 * c[k] + l])) * f;
        }
    return true;
}

/* The four windows the detector scores for a candidate. */
std::vector<PdCandidate> widths_of(const PdCandidate &c)
{
    std::vector<PdCandidate> w{c, c, c, c};
    const double f[3] = {1.06, 0.94, 0.88};
    for (int k = 1; k < 4; k++) {
        w[k].width = static_cast<int32_t>(w[k].width * f[k - 1]);
        PD_Adjust_Rect_Size_Multiple_8(&w[k]);
    }
    return w;
}

/* A person window from the feet at (cx, foot), as a line pair there gives. */
bool person_window(double cx, double foot, int32_t vanish, int32_t cam_mm, PdCandidate &out)
{
    PdCandidate pair{};
    pair.left = static_cast<int32_t>(cx) - 10;
    pair.right = static_cast<int32_t>(cx) + 10;
    pair.bottom = static_cast<int32_t>(std::lround(foot));
    pair.top = pair.bottom - 40;
    pair.foot = pair.bottom;
    return PD_Adjust_Candidate_Size_IIM(&out, &pair, vanish, cam_mm) == 0;
}

struct Table {
    std::vector<int16_t> w = std::vector<int16_t>(kDim, 0);
};

/* Score of a feature vector under a table, the integer way. */
int32_t score_of(const Table &t, const std::vector<float> &x)
{
    double s = 0;
    for (int i = 0; i < kDim; i++)
        s += static_cast<double>(t.w[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return static_cast<int32_t>(std::floor(s));
}

double sum_of(const std::vector<float> &x)
{
    double s = 0;
    for (float v : x)
        s += v;
    return s;
}

/* Fits a linear SVM; w (kDim) and b, positive for pedestrians. */
void fit(const std::vector<const Sample *> &data, double C, std::vector<double> &w, double &b)
{
    std::vector<double> y(data.size());
    std::vector<feature_node *> rows(data.size());
    std::vector<feature_node> nodes(data.size() * (kDim + 2));
    for (size_t i = 0; i < data.size(); i++) {
        y[i] = data[i]->label;
        feature_node *n = &nodes[i * (kDim + 2)];
        rows[i] = n;
        for (int k = 0; k < kDim; k++)
            n[k] = feature_node{k + 1, data[i]->x[static_cast<size_t>(k)]};
        n[kDim] = feature_node{kDim + 1, 1.0};
        n[kDim + 1] = feature_node{-1, 0};
    }
    problem prob{};
    prob.l = static_cast<int>(data.size());
    prob.n = kDim + 1;
    prob.y = y.data();
    prob.x = rows.data();
    prob.bias = -1; /* the bias is feature kDim + 1, fitted like the others */
    parameter param{};
    param.solver_type = L2R_L2LOSS_SVC_DUAL;
    param.eps = 0.01;
    param.C = C;
    if (const char *e = check_parameter(&prob, &param)) {
        fprintf(stderr, "pd_train: %s\n", e);
        exit(1);
    }
    model *m = train(&prob, &param);
    const double sign = m->label[0] == 1 ? 1.0 : -1.0;
    w.assign(kDim, 0);
    for (int k = 0; k < kDim; k++)
        w[static_cast<size_t>(k)] = sign * m->w[k];
    b = sign * m->w[kDim];
    free_and_destroy_model(&m);
}

/* Signed 16-bit weights W = alpha w + beta: alpha as large as the block
 * rows allow (a row's sum of block maxima times 40368, the most a block's
 * normalised counts can weigh, stays below 2^31), beta placing `boundary`
 * (a value of w.x) at score `at` for a window of typical feature sum. */
Table to_table(const std::vector<double> &w, double boundary, double at, double typical_sum)
{
    double alpha = 1e6;
    for (int it = 0; it < 60; it++) {
        const double beta = (at - alpha * boundary) / typical_sum;
        double worst = 0;
        for (int by = 0; by < 15; by++) {
            double row = 0;
            for (int bx = 0; bx < 7; bx++) {
                double m = 0;
                for (int k = 0; k < 16; k++)
                    m = std::max(m, std::fabs(alpha * w[static_cast<size_t>((by * 7 + bx) * 16 + k)] + beta));
                row += m;
            }
            worst = std::max(worst, row);
        }
        double biggest = 0;
        for (double v : w)
            biggest = std::max(biggest, std::fabs(alpha * v + beta));
        if (worst * 40368.0 < 2.0e9 && biggest < 32000)
            break;
        alpha *= 0.9;
    }
    const double beta = (at - alpha * boundary) / typical_sum;
    Table t;
    for (int k = 0; k < kDim; k++)
        t.w[static_cast<size_t>(k)] = static_cast<int16_t>(std::lround(alpha * w[static_cast<size_t>(k)] + beta));
    return t;
}

double dot(const std::vector<double> &w, const std::vector<float> &x)
{
    double s = 0;
    for (int i = 0; i < kDim; i++)
        s += w[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void write_table(const std::string &path, const char *name, const Table &t, const std::string &about)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    fprintf(f, "/* %s: 105 blocks of 16 signed 16-bit weights.\n%s */\n", name, about.c_str());
    for (int i = 0; i < kDim; i++)
        fprintf(f, "%d,%s", t.w[static_cast<size_t>(i)], i % 16 == 15 ? "\n" : " ");
    if (fclose(f) != 0) {
        perror(path.c_str());
        exit(1);
    }
}

struct Collector {
    std::vector<Sample> pos, neg;
    size_t max_pos = 14000, max_neg = 26000;
    uint64_t tick = 0;

    /* Windows of one frame: person windows, and the candidates' windows. */
    void frame(pdscene::PedRun &run, bool with_people)
    {
        const int32_t vanish = run.vanish(), cam = run.options().cam_height_cm * 10;
        const std::vector<pdscene::Person> people = pdscene::people_of(run.truth());
        std::vector<float> x;
        for (const pdscene::Person &p : people) {
            if (!p.visible || p.foot <= vanish + 20 || p.foot > 469 || pos.size() >= max_pos)
                continue;
            PdCandidate c;
            if (!person_window(p.cx, p.foot, vanish, cam, c))
                continue;
            for (const PdCandidate &w : widths_of(c))
                if ((tick++ % 4) == 0 && features(run.integral(), w, x))
                    pos.push_back({x, 1});
        }
        pd_find_candidates(run.edge(), run.integral(), 20, vanish, cam);
        int taken = 0;
        for (int32_t i = 0; i < gPD_nCandidate; i++) {
            for (const PdCandidate &w : widths_of(gPD_Candidate[i])) {
                bool person = false, touches = false;
                for (const pdscene::Person &p : people) {
                    if (pdscene::matches(p, w.left, w.right, w.foot) && p.visible)
                        person = true;
                    const double pl = p.cx - 0.2 * (p.foot - p.top), pr = p.cx + 0.2 * (p.foot - p.top);
                    if (w.left < pr && w.right > pl && w.top < p.foot && w.bottom > p.top)
                        touches = true;
                }
                if (person && with_people && pos.size() < max_pos) {
                    if ((tick++ % 2) == 0 && features(run.integral(), w, x))
                        pos.push_back({x, 1});
                } else if (!touches && taken < 10 && neg.size() < max_neg) {
                    if (features(run.integral(), w, x)) {
                        neg.push_back({x, -1});
                        taken++;
                    }
                }
            }
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    int people = 240, empty = 140, step = 3, drives = 12;
    double cost = 0.05;
    std::string out = "adas/pd_tables";
    std::string command = "pd_train";
    for (int i = 1; i < argc; i++) {
        command += std::string(" ") + argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "pd_train: %s needs a value\n", argv[i]);
                exit(2);
            }
            command += std::string(" ") + argv[i + 1];
            return argv[++i];
        };
        if (strcmp(argv[i], "--people") == 0)
            people = atoi(next());
        else if (strcmp(argv[i], "--empty") == 0)
            empty = atoi(next());
        else if (strcmp(argv[i], "--step") == 0)
            step = std::max(1, atoi(next()));
        else if (strcmp(argv[i], "--cost") == 0)
            cost = atof(next());
        else if (strcmp(argv[i], "--drives") == 0)
            drives = std::max(0, atoi(next()));
        else if (strcmp(argv[i], "--out") == 0)
            out = next();
        else {
            fprintf(stderr, "usage: pd_train [--people N] [--empty N] [--step K] [--drives N] [--cost C] [--out DIR]\n");
            return 2;
        }
    }
    set_print_string_function([](const char *) {});

    Collector col;
    PD_Init();
    for (int s = 0; s < people; s++) {
        pdscene::PedRun run(pdscene::people_scene(static_cast<uint32_t>(1 + s)));
        for (int i = 0; i < run.frames(); i += step) {
            run.draw(i);
            run.features();
            col.frame(run, true);
        }
        if (s % 20 == 0)
            fprintf(stderr, "pd_train: people scene %d: %zu pedestrian and %zu background windows\n", s,
                    col.pos.size(), col.neg.size());
    }
    std::vector<pdscene::PedRun> empties;
    for (int s = 0; s < empty; s++) {
        pdscene::PedRun run(pdscene::empty_scene(static_cast<uint32_t>(500000 + s)));
        for (int i = 0; i < run.frames(); i += step) {
            run.draw(i);
            run.features();
            col.frame(run, false);
        }
    }
    fprintf(stderr, "pd_train: %zu pedestrian windows, %zu background windows\n", col.pos.size(), col.neg.size());

    auto all = [&](const std::vector<Sample> &extra) {
        std::vector<const Sample *> d;
        for (const Sample &s : col.pos)
            d.push_back(&s);
        for (const Sample &s : col.neg)
            d.push_back(&s);
        for (const Sample &s : extra)
            d.push_back(&s);
        return d;
    };
    std::vector<double> sums;
    for (const Sample &s : col.pos)
        sums.push_back(sum_of(s.x));
    for (const Sample &s : col.neg)
        sums.push_back(sum_of(s.x));
    const double typical = percentile(sums, 0.5);

    /* main table, then hard negatives from the background scenes */
    std::vector<double> w;
    double b;
    auto main_table = [&](const std::vector<Sample> &extra) {
        fit(all(extra), cost, w, b);
        std::vector<double> pos_d;
        for (const Sample &s : col.pos)
            pos_d.push_back(dot(w, s.x));
        return to_table(w, percentile(pos_d, 0.03), 125000.0 + 1000.0, typical);
    };
    /* hard negatives: background windows a table would take for more than
     * the tracker's threshold */
    std::vector<Sample> hard;
    std::vector<float> x;
    auto mine = [&](pdscene::PedRun &run, const Table &t, int first_frame) {
        for (int i = first_frame; i < run.frames(); i += step) {
            run.draw(i);
            run.features();
            pd_find_candidates(run.edge(), run.integral(), 20, run.vanish(), run.options().cam_height_cm * 10);
            for (int32_t k = 0; k < gPD_nCandidate; k++)
                for (const PdCandidate &win : widths_of(gPD_Candidate[k]))
                    if (hard.size() < kMaxHard && features(run.integral(), win, x) &&
                        score_of(t, x) > PD_TRACK_THRESHOLD)
                        hard.push_back({x, -1});
        }
    };
    Table first = main_table(hard);
    for (int s = 0; s < empty && hard.size() < 14000; s++) {
        pdscene::PedRun run(pdscene::empty_scene(static_cast<uint32_t>(500000 + s)));
        mine(run, first, 1);
    }
    /* and from long drives without people (poles and bollards by the path,
     * cars and lorries ahead and parked), in two rounds: the second round
     * mines with the table refitted on the first */
    for (uint32_t q = 1; q <= static_cast<uint32_t>(drives / 2); q++) {
        pdscene::PedRun run(pdscene::quiet_drive(q, kDriveSeconds));
        mine(run, first, 0);
    }
    fprintf(stderr, "pd_train: %zu hard background windows in the first round\n", hard.size());
    first = main_table(hard);
    for (uint32_t q = static_cast<uint32_t>(drives / 2) + 1; q <= static_cast<uint32_t>(drives); q++) {
        pdscene::PedRun run(pdscene::quiet_drive(q, kDriveSeconds));
        mine(run, first, 0);
    }
    fprintf(stderr, "pd_train: %zu hard background windows\n", hard.size());
    first = main_table(hard);

    /* figures of the main table on its training windows */
    auto share_above = [&](const std::vector<Sample> &v, const Table &t, int32_t at) {
        size_t n = 0;
        for (const Sample &s : v)
            n += score_of(t, s.x) > at;
        return v.empty() ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(v.size());
    };
    std::vector<Sample> negs = col.neg;
    negs.insert(negs.end(), hard.begin(), hard.end());

    /* confirmation table on the middle band */
    std::vector<const Sample *> band;
    size_t band_pos = 0;
    for (const std::vector<Sample> *v : {&col.pos, &negs})
        for (const Sample &s : *v) {
            const int32_t sc = score_of(first, s.x);
            if (sc > PD_SCORE_CONSIDER && sc <= PD_SCORE_SURE) {
                band.push_back(&s);
                band_pos += s.label == 1;
            }
        }
    fprintf(stderr, "pd_train: %zu windows in the confirmation band, %zu of them pedestrians\n", band.size(), band_pos);
    std::vector<double> w2;
    double b2;
    Table second;
    if (band_pos > 0 && band_pos < band.size()) {
        fit(band, cost, w2, b2);
        second = to_table(w2, -b2, PD_SCORE_SECOND, typical);
    }

    char about[2048];
    snprintf(about, sizeof(about),
             " * Made by: %s\n"
             " * Training scenes: %d with people (seeds 1..%d), %d without (seeds 500000..%d), every %d. frame;\n"
             " * hard background windows also from %d drives of %.0f s without people (seeds 1..%d), mined in two rounds.\n"
             " * Windows: %zu pedestrian, %zu background, %zu hard background; %zu in the confirmation band.\n"
             " * Main table on its training windows: pedestrians above 125000: %.1f %%, above 187500: %.1f %%;\n"
             " * background above 125000: %.2f %%, above 187500: %.2f %%.",
             command.c_str(), people, people, empty, 500000 + empty - 1, step, drives, kDriveSeconds, drives,
             col.pos.size(), col.neg.size(),
             hard.size(), band.size(), share_above(col.pos, first, PD_SCORE_CONSIDER),
             share_above(col.pos, first, PD_SCORE_SURE), share_above(negs, first, PD_SCORE_CONSIDER),
             share_above(negs, first, PD_SCORE_SURE));
    fprintf(stderr, "%s\n", about);
    write_table(out + "/first_classifier_20160216.table", "first_classifier_20160216", first, about);
    write_table(out + "/second_classifier_20160315.table", "second_classifier_20160315", second, about);
    return 0;
}
