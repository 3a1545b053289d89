/*
 * pd_eval - how well the pedestrian branch does on evaluation scenes.
 *
 *   pd_eval [--people N] [--empty N] [--quiet-minutes M] [--judge N]
 *
 * Draws generated evaluation scenes (seeds from pdscene::kEvalSeeds on,
 * never used for training): N with people in front of the car, N without
 * anybody, and a drive of M minutes with nobody on foot. Prints, as
 * tables: the share of people found (a confirmed window on them) and shown
 * (a drawn track on them) within 5 frames of entering the detection region
 * at 5 to 25 m, by distance; drawn tracks on nobody per frame; warnings,
 * and the warning level against the rule applied to the truth distance. With --judge N, OpenCV's own HOG
 * people detector (its default people detector, trained on photographs)
 * looks at every 15th frame of the first N people scenes, and the share of
 * the rendered people it finds is printed: a judge of how lifelike the
 * rendered people are.
 */
#include "pd.h"
#include "pd_scene.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void print_tally(const char *what, const pdscene::Tally &t)
{
    static const char *bands[4] = {"5-10 m", "10-15 m", "15-20 m", "20-25 m"};
    printf("\n%s: %ld frames the detector ran on\n\n", what, t.frames);
    int a = 0, f = 0, sh = 0;
    printf("| distance on appearing | people | found (a confirmed window on them) within 5 frames | %% |"
           " shown as a track within 5 frames | %% |\n");
    printf("|---|---|---|---|---|---|\n");
    for (int i = 0; i < 4; i++) {
        a += t.appeared[i];
        f += t.found[i];
        sh += t.shown[i];
        printf("| %s | %d | %d | %.1f | %d | %.1f |\n", bands[i], t.appeared[i], t.found[i],
               t.appeared[i] ? 100.0 * t.found[i] / t.appeared[i] : 0.0, t.shown[i],
               t.appeared[i] ? 100.0 * t.shown[i] / t.appeared[i] : 0.0);
    }
    printf("| 5-25 m | %d | %d | %.1f | %d | %.1f |\n", a, f, a ? 100.0 * f / a : 0.0, sh, a ? 100.0 * sh / a : 0.0);
    printf("\n| drawn tracks on nobody per frame | frames at warning level 2 | warnings (5..30 km/h, 5 s apart) |\n");
    printf("|---|---|---|\n| %.4f | %ld | %ld |\n", t.frames ? static_cast<double>(t.false_tracks) / t.frames : 0.0,
           t.warn_frames, t.warnings);
    printf("\n| frames | level 2 | level 0 |\n|---|---|---|\n");
    printf("| rule on the truth says warn | %ld | %ld |\n| rule says no warning | %ld | %ld |\n", t.rule_warn_warned,
           t.rule_warn_quiet, t.rule_quiet_warned, t.rule_quiet_quiet);
}

/* OpenCV's people detector on the picture, doubled so that people down to
 * about 50 rows tall fill its 64x128 window. */
void judge(int scenes, int &people, int &found)
{
    cv::HOGDescriptor hog;
    hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    for (int s = 0; s < scenes; s++) {
        pdscene::PedRun run(pdscene::people_scene(pdscene::kEvalSeeds + static_cast<uint32_t>(s)));
        for (int i = 0; i < run.frames(); i += 15) {
            run.draw(i);
            const cv::Mat pic(480, 640, CV_8U, const_cast<uint8_t *>(run.picture()));
            cv::Mat big;
            cv::resize(pic, big, cv::Size(1280, 960), 0, 0, cv::INTER_LINEAR);
            std::vector<cv::Rect> hits;
            hog.detectMultiScale(big, hits, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
            for (const pdscene::Person &p : pdscene::people_of(run.truth())) {
                const double h = p.foot - p.top;
                if (!p.visible || h < 48)
                    continue;
                people++;
                for (const cv::Rect &r : hits) {
                    /* the detector's window holds the person in its middle 3/4 */
                    const double cx = (r.x + r.width / 2.0) / 2, foot = (r.y + r.height * 0.9) / 2;
                    const double rh = r.height / 2.0 * 0.75;
                    if (std::fabs(cx - p.cx) < 0.3 * h && std::fabs(foot - p.foot) < 0.25 * h &&
                        rh > 0.6 * h && rh < 1.6 * h) {
                        found++;
                        break;
                    }
                }
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int people = 60, empty = 30, judged = 0;
    double minutes = 10;
    for (int i = 1; i < argc; i++) {
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "pd_eval: %s needs a value\n", argv[i]);
                exit(2);
            }
            return argv[++i];
        };
        if (strcmp(argv[i], "--people") == 0)
            people = atoi(next());
        else if (strcmp(argv[i], "--empty") == 0)
            empty = atoi(next());
        else if (strcmp(argv[i], "--quiet-minutes") == 0)
            minutes = atof(next());
        else if (strcmp(argv[i], "--judge") == 0)
            judged = atoi(next());
        else {
            fprintf(stderr, "usage: pd_eval [--people N] [--empty N] [--quiet-minutes M] [--judge N]\n");
            return 2;
        }
    }
    printf("pd_eval: evaluation scenes from seed %u on\n", pdscene::kEvalSeeds);
    pdscene::Tally with, without;
    for (int s = 0; s < people; s++)
        with.add(pdscene::evaluate(pdscene::people_scene(pdscene::kEvalSeeds + static_cast<uint32_t>(s))));
    print_tally("Scenes with people", with);
    for (int s = 0; s < empty; s++)
        without.add(pdscene::evaluate(pdscene::empty_scene(pdscene::kEvalSeeds + 500000 + static_cast<uint32_t>(s))));
    print_tally("Scenes without people", without);
    if (minutes > 0) {
        const pdscene::Tally q = pdscene::evaluate(pdscene::quiet_drive(pdscene::kEvalSeeds, minutes * 60));
        char what[96];
        snprintf(what, sizeof(what), "A %.0f-minute drive without people", minutes);
        print_tally(what, q);
    }
    if (judged > 0) {
        int n = 0, f = 0;
        judge(judged, n, f);
        printf("\nOpenCV's HOG people detector (default people detector) on the rendered people:\n\n"
               "| people judged | found | %% |\n|---|---|---|\n| %d | %d | %.1f |\n",
               n, f, n ? 100.0 * f / n : 0.0);
    }
    return 0;
}
