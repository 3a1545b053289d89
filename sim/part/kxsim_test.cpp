#include "board_guest.h"
#include "board_images.h"
#include "board_root.h"
#include "ffprobe_check.h"
#include "kx/unique_fd.h"
#include "kx_test.h"
#include "process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int run_kxsim(const std::vector<std::string> &args, const std::string &out, std::string &err,
              int timeout_ms = 300000)
{
    std::vector<std::string> argv = {"kxsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    /* the launcher mounts the root's images itself: no view of them is up */
    kxtest::board_view_close_all();
    pid_t pid = kx_spawn(argv, out, err);
    if (pid < 0)
        return -1;
    int status = kx_wait(pid, timeout_ms);
    if (status == -1)
        kx_stop(pid, SIGTERM, 5000);
    /* what the board wrote, read at the root's paths as it left it */
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--root" && fs::exists(args[i + 1] + "/board.img")) {
            std::string why;
            EXPECT_TRUE(kxtest::board_view_open(args[i + 1], &why)) << why;
        }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The line of text that starts with start, "" when none does. */
std::string line_at(const std::string &text, const std::string &start)
{
    const std::string lines = "\n" + text;
    const size_t at = lines.find("\n" + start);
    if (at == std::string::npos)
        return "";
    const size_t end = lines.find('\n', at + 1);
    return lines.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

/* Whether the summary text says the scenario's board went through events
 * ("parking, then a reboot") as the scenario ends: played whole, or not
 * (shorter than the scenario) with the same events. */
bool ends_as_it_says(const std::string &text, const std::string &scenario, const std::string &events)
{
    const std::string the = "\nthe " + scenario + " scenario ";
    return text.find(the + "ended as it says: " + events + "\n") != std::string::npos ||
           text.find(the + "ended as it says: " + events + " (all within the run's ") != std::string::npos ||
           std::regex_search(text, std::regex(the + R"(was not played whole \([^\n]*\): the board went through )" +
                                              events + ", as the whole scenario ends\n"));
}

using kxtest::occurrences;

/* The moments the timeline gives to its lines that begin with what ("[
 * 30.1 s] impact: ..." gives "30.1"), in order. */
std::vector<std::string> timeline_at(const std::string &text, const std::string &what)
{
    std::vector<std::string> at;
    const std::regex line(R"((^|\n)\[ *([0-9]+\.[0-9]) s\] )" + what);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        at.push_back((*it)[2].str());
    return at;
}

/* The moments the summary's lines of the form "<what> at 30.1 s" give, in
 * order. */
std::vector<std::string> said_at(const std::string &text, const std::string &what)
{
    std::vector<std::string> at;
    const std::regex line(what + R"( at ([0-9]+\.[0-9]) s)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        at.push_back((*it)[1].str());
    return at;
}

/* Sends sig to the launcher pid once ready() holds within bound, and waits
 * up to end_ms for its end: its wait status, -1 if it did not end (it is
 * killed then). Where ready() does not come, the launcher is killed and
 * ready is false. */
int stop_once_ready(pid_t pid, const std::function<bool()> &ready_now, std::chrono::milliseconds bound, int sig,
                    int end_ms, bool &ready)
{
    ready = kxtest::wait_until(ready_now, bound);
    if (!ready) {
        kx_stop(pid, SIGKILL, 5000);
        return -1;
    }
    if (kill(pid, sig) != 0)
        return -1;
    const int status = kx_wait(pid, end_ms);
    if (status == -1)
        kx_stop(pid, SIGKILL, 5000);
    return status;
}

class KxsimTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        unsetenv("KX_ROOT");
        unsetenv("KX_IPC_OFFSET");
    }
    /* The launcher ends every program it started, whatever happened to the
     * board on the way (resets, power cycles). */
    void TearDown() override
    {
        const std::vector<pid_t> left = kxtest::board_processes(dir_);
        for (pid_t pid : left) {
            ADD_FAILURE() << "left running after the launcher ended: pid " << pid << " "
                          << kxtest::read_file("/proc/" + std::to_string(pid) + "/comm");
            kill(pid, SIGKILL);
        }
    }
    kxtest::ScratchDir scratch{"kxsim_test"};
    const std::string &dir_ = scratch.path();
};

} // namespace

TEST_F(KxsimTest, DriveScenarioStartsTheBoardAndPowersItOffCleanly)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--seconds", "1"}, out, err), 0)
        << err << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    for (const char *want : {"torvan reached its power loop", "power commands torvan sent to the MCU: 1: power off\n",
                             "clean power-off",
                             "Parking mode Disable! Go Power Off", "Torvan Off! nflag:1",
                             "System V objects left behind: 0",
                             /* a run shorter than its scenario is said so, not failed */
                             "\nthe drive scenario was not played whole (the run's 1 s of the scenario's 70 s; its "
                             "step at 30 s is past them): the board went through a power-off, as the whole scenario "
                             "ends\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_TRUE(fs::exists(dir_ + "/root/sim/torvan.out")) << "the root is kept";

    /* The README's kxscreen on the root the drive left, through the view
     * and as left (the screens inside its state image), reads it without
     * writing: the LCD upright, 320 x 240, as ffprobe reads the PNG, the
     * same picture both ways, the image unchanged and free again after. */
    const std::string root = dir_ + "/root";
    std::string said; /* its output and errors */
    auto kxscreen = [&](const std::string &at, const std::string &png) {
        return kxtest::run_command("('" + kx_bin_dir() + "/kxscreen' --root '" + at + "' lcd '" + png + "' 2>&1)", &said);
    };
    auto png_size = [](const std::string &png) {
        std::string dims;
        kxtest::run_command("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'", &dims);
        return dims;
    };
    ASSERT_EQ(kxscreen(root, dir_ + "/view.png"), 0) << said;
    EXPECT_EQ(png_size(dir_ + "/view.png"), "320,240\n");
    kxtest::board_view_close_all();
    UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(board_image_wait_free(dir.get(), "board.img", 30000));
    struct stat before {}, after {};
    ASSERT_EQ(stat((root + "/board.img").c_str(), &before), 0);
    ASSERT_EQ(kxscreen(root, dir_ + "/kept.png"), 0) << said;
    EXPECT_EQ(png_size(dir_ + "/kept.png"), "320,240\n");
    EXPECT_TRUE(kxtest::read_file(dir_ + "/kept.png") == kxtest::read_file(dir_ + "/view.png"))
        << "the same LCD as left and through the view";
    ASSERT_EQ(stat((root + "/board.img").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "board.img was not written";
    EXPECT_TRUE(board_image_wait_free(dir.get(), "board.img", 30000)) << "its mount went with kxscreen";
    EXPECT_EQ(kxtest::mounts_at(getpid(), root), std::vector<std::string>{});
    /* what is no board root is refused with why */
    EXPECT_EQ(kxscreen(dir_, dir_ + "/none.png"), 1);
    EXPECT_EQ(said, "kxscreen: " + dir_ + " is no board root: it holds neither the disk images kxsim keeps (board.img) "
                                          "nor a board's dev and sim folders\n");
    EXPECT_FALSE(fs::exists(dir_ + "/none.png"));
}

/* Runs shorter than their scenario (--seconds below the length --list
 * gives), whichever of their steps fit: each says it was not played whole
 * (or, where all its scenario says came within its seconds, that it ended
 * as it says), exits 0, and never waits for a power-down that cannot come.
 * Its end steps are played only where they surely power the board down from
 * where it is (the drive's ignition off on a board left as it started, the
 * ignition on of a parked board, heat's and battery's own steps all
 * played); elsewhere its power is cut at its seconds, in order, with the
 * reason. The runs of a group share one root, fresh for its first run, in
 * order; each run's time is printed. */
struct ShortRun {
    const char *scenario, *seconds;
    /* the summary's line on the run: one of these patterns, whole */
    std::vector<std::string> ends;
    std::vector<std::string> said = {};     /* in the output, as patterns */
    std::vector<std::string> not_said = {}; /* nowhere in it */
    /* a recording of 64 KiB or less put in the card's normal folder while
     * the board records, as a rollover just before the ignition went off
     * leaves one: listed with the file manager's rule, which the next run
     * on the root carries out */
    bool small_recording = false;
};

struct ShortRunGroup {
    const char *name;
    std::vector<ShortRun> runs;
};

void PrintTo(const ShortRunGroup &g, std::ostream *os)
{
    *os << g.name;
}

class KxsimShortRunTest : public KxsimTest, public ::testing::WithParamInterface<ShortRunGroup> {};

namespace {

/* The small recording a short run's case puts on the card. */
constexpr const char *kSmallRecording = "normal/20200101_000000_I1.avi";

/* Puts kSmallRecording on the card of the board the launcher pid runs at
 * root, as the board's own: the first 32 KiB of the recording open there.
 * The launcher's output is out. */
void put_small_recording(const std::string &root, const std::string &out)
{
    ASSERT_TRUE(kxtest::wait_until([&] { return kxtest::read_file(out).find("] torvan records (") != std::string::npos; },
                                   kxtest::kBoardBound))
        << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    const size_t from = text.find("] torvan records (") + strlen("] torvan records (");
    const std::string open = text.substr(from, text.find(')', from) - from);
    const pid_t in_board = kxtest::board_program(root, "torvan");
    ASSERT_GT(in_board, 0);
    const uid_t board_root = board_guest_range(in_board);
    ASSERT_NE(board_root, 0u) << "a program of the board";
    std::string head = kxtest::read_file(kxtest::board_path_of(in_board, "/mnt/mmc/" + open + ".tmp"));
    ASSERT_FALSE(head.empty()) << open;
    head.resize(std::min<size_t>(head.size(), 32 * 1024));
    kxtest::AsUser board(board_root);
    kxtest::write_file(kxtest::board_path_of(in_board, std::string("/mnt/mmc/") + kSmallRecording), head);
}

/* The host path of a card file (its name from the card's top) a run left
 * at root, as the view shows it. */
std::string card_file_at(const std::string &root, const std::string &name)
{
    return root + (fs::exists(root + "/mnt/mmc/normal") ? "/mnt/mmc/" : "/mnt/.card/fs/") + name;
}

} // namespace

TEST_P(KxsimShortRunTest, ARunShorterThanItsScenarioEndsAsItSaysWithoutWaitingForAPowerDownThatCannotCome)
{
    const ShortRunGroup &g = GetParam();
    const std::string root = dir_ + "/root";
    bool small_put = false;
    for (const ShortRun &r : g.runs) {
        const std::string name = std::string(r.scenario) + "_" + r.seconds;
        SCOPED_TRACE(name);
        const std::string out = dir_ + "/" + name + ".txt";
        const std::vector<std::string> args = {"--root", root, "--scenario", r.scenario, "--seconds", r.seconds};
        const auto began = std::chrono::steady_clock::now();
        int rc = -1;
        if (r.small_recording) {
            kxtest::board_view_close_all();
            const pid_t pid = kxtest::kxsim_start(args, out);
            ASSERT_GT(pid, 0);
            put_small_recording(root, out);
            rc = kxtest::kxsim_finish(pid, 400000);
            std::string why;
            EXPECT_TRUE(kxtest::board_view_open(root, &why)) << why;
        } else {
            std::string err;
            rc = run_kxsim(args, out, err, 400000);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::cout << "kxsim --scenario " << r.scenario << " --seconds " << r.seconds << ": " << took << " s\n";
        RecordProperty(name + "_ms", static_cast<int>(took * 1000));
        const std::string text = kxtest::read_file(out);
        EXPECT_EQ(rc, 0) << text;
        bool ends = false;
        for (const std::string &e : r.ends)
            ends = ends || std::regex_search(text, std::regex("\n" + e + "\n"));
        EXPECT_TRUE(ends) << text;
        for (const std::string &want : r.said)
            EXPECT_TRUE(std::regex_search(text, std::regex(want))) << want << "\n" << text;
        for (const std::string &bad : r.not_said)
            EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
        for (const char *bad : {"did not have the board powered down", "kxsim: stopped by", "did not end as it says"})
            EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
        /* no step is played past the run's seconds, counted from its first
         * recording as its length is: a tap that waited for the screens of
         * the taps before it is left out when it comes too late */
        if (std::smatch first; std::regex_search(text, first, std::regex("\\[ *([0-9.]+) s\\] torvan records "))) {
            const std::regex tap("\\[ *([0-9.]+) s\\] tap at ");
            for (auto m = std::sregex_iterator(text.begin(), text.end(), tap); m != std::sregex_iterator(); ++m)
                EXPECT_LT(std::stod((*m)[1].str()) - std::stod(first[1].str()), std::stod(r.seconds) + 1)
                    << (*m)[0].str() << "\n" << text;
        }
        EXPECT_NE(text.find("System V objects left behind: 0"), std::string::npos) << text;
        /* the run's first line gives its length beside its scenario's */
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string(", scenario ") + r.scenario + ", " + r.seconds +
                                                       " s( of its [0-9]+ s: not played whole)?, ")))
            << text;
        /* a power cut at the run's end comes at its seconds from the moment
         * its steps start (the board records; without a card, its power
         * loop), never after a wait for a power-down */
        std::smatch from, cut;
        if (std::regex_search(text, cut,
                              std::regex(std::string("\nthe run's ") + r.seconds +
                                         " s are over: power cut at ([0-9.]+) s \\(no clean power-down\\)\n"))) {
            ASSERT_TRUE(std::regex_search(text, from, std::regex("\\[ *([0-9.]+) s\\] torvan records ")) ||
                        std::regex_search(text, from, std::regex("\\[ *([0-9.]+) s\\] torvan in its power loop")))
                << text;
            EXPECT_LT(std::stod(cut[1]) - std::stod(from[1]), std::stod(r.seconds) + 30) << text;
            /* with no ignition off, the LCD as the run left it (where torvan
             * had drawn it by then) */
            if (text.find("] ignition off\n") == std::string::npos) {
                EXPECT_EQ(text.find(" taken before ignition off)"), std::string::npos) << text;
                if (text.find("live view: LCD screenshot ") != std::string::npos) {
                    EXPECT_NE(text.find(" taken before the power cut at the run's end)"), std::string::npos) << text;
                }
            }
        }
        if (small_put) {
            /* the small recording the run before left is gone at this start,
             * as the list said, and the start says so */
            EXPECT_FALSE(fs::exists(card_file_at(root, kSmallRecording))) << text;
            EXPECT_EQ(text.find(std::string("\n  ") + kSmallRecording + "  "), std::string::npos) << text;
            EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] the card's recordings at this start: [^\n]*; removed )"
                                                           R"(by torvan's file manager as 64 KiB or less \(its log )"
                                                           R"(says so\): [^;\n]*normal/20200101_000000_I1\.avi )"
                                                           R"(\([0-9]+ (KiB|bytes)\))")))
                << text;
            small_put = false;
        }
        if (r.small_recording) {
            EXPECT_NE(line_at(text, std::string("  ") + kSmallRecording + "  ")
                          .find("  (64 KiB or less: torvan's file manager removes it at the board's next start)"),
                      std::string::npos)
                << text;
            EXPECT_TRUE(fs::exists(card_file_at(root, kSmallRecording))) << text;
            small_put = true;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, KxsimShortRunTest,
    ::testing::Values(
        /* ended before the steps or the state their end steps power down from */
        ShortRunGroup{
            "cut_at_their_seconds",
            {{"heat", "3",
              {"the heat scenario was not played whole \\(the run's 3 s of the scenario's 15 s; its step at 5 s is "
               "past them\\): its power was cut at the run's end, as its end steps would not surely power the board "
               "down \\(only the steps left out do\\); until then the board went through (parking|no parking and no "
               "power-down), where the whole scenario ends with parking, then a suspend"}},
             {"parking", "1",
              {"the parking scenario was not played whole \\(the run's 1 s of the scenario's 20 s; its step at 2 s is "
               "past them\\): its power was cut at the run's end, as its end steps would not surely power the board "
               "down \\(the ignition on powers down only a parked board, and it was not parked\\); until then the "
               "board went through no parking and no power-down, where the whole scenario ends with parking, then a "
               "reboot"},
              {"\\] the run's 1 s are over: its end steps would not surely power the board down",
               /* counted and shot until the run's end, not an ignition off */
               " s from the first recording to the power cut at the run's end\\)"}},
             /* its ignition off at 2 s: parked by 3 s or not */
             {"parking", "3",
              {"the parking scenario was not played whole \\(the run's 3 s of the scenario's 20 s\\): its power was "
               "cut at the run's end, as its end steps would not surely power the board down \\(the ignition on "
               "powers down only a parked board, and it was not parked\\); until then the board went through no "
               "parking and no power-down, where the whole scenario ends with parking, then a reboot",
               "the parking scenario was not played whole \\(the run's 3 s of the scenario's 20 s\\): the board went "
               "through parking, then a reboot, as the whole scenario ends"}},
             /* the end's ignition on 3 s after its ignition off, the board
              * without a card powering off meanwhile */
             {"nocard", "3",
              {"the nocard scenario was not played whole \\(the run's 3 s of the scenario's 30 s; its step at 10 s is "
               "past them\\): its power was cut at the run's end, as its end steps would not surely power the board "
               "down \\(after the ignition off they go on while torvan parks or closes\\); until then the board went "
               "through no parking and no power-down, where the whole scenario ends with parking, then a reboot"},
              {" s from torvan's power loop \\(not recording yet\\) to the power cut at the run's end\\)"},
              {"board reset:"}},
             {"install", "3",
              {"the install scenario was not played whole \\(the run's 3 s of the scenario's 145 s; its step at [0-9.]+ "
               "s is past them\\): its power was cut at the run's end, as its end steps would not surely power the board "
               "down \\(after the ignition off they go on while torvan parks or closes\\); until then the board went "
               "through no parking and no power-down, where the whole scenario ends with parking, then a reboot"},
              {},
              {"board reset:"}}}},
        /* every step fits (ignlate's ignition on, which waits for torvan's
         * power-off command, where that came within the run's 15 s): the
         * ignition's steps may still be under way in torvan's policy, or the
         * board has started again since */
        ShortRunGroup{
            "after_an_ignition_step",
            {{"ignagain", "15",
              {"the ignagain scenario was not played whole \\(the run's 15 s of the scenario's 60 s\\): its power was "
               "cut at the run's end, as its end steps would not surely power the board down \\(the board was not as "
               "it started: the ignition (on|off) at [0-9.]+ s since its last start\\); until then the board went "
               "through (no parking and no power-down|a reset by the SoC's watchdog), where the whole scenario ends "
               "with a reset by the SoC's watchdog, then a power-off",
               "the ignagain scenario was not played whole \\(the run's 15 s of the scenario's 60 s\\): the board went "
               "through a reset by the SoC's watchdog, then a power-off, as the whole scenario ends"}},
             {"ignlate", "15",
              {"the ignlate scenario was not played whole \\(the run's 15 s of the scenario's 60 s(; its step at "
               "[0-9.]+ s is past them)?\\): the board went "
               "through a power-off(, then a power-off, as the whole scenario ends|, where the whole scenario ends "
               "with a power-off, then a power-off)"}}}},
        /* taps, each waiting for the screen the one before it brought,
         * are played as far as the run's seconds from its first recording,
         * and its end steps power the board down */
        ShortRunGroup{
            "tap_driven",
            {{"menu", "20",
              {"the menu scenario was not played whole \\(the run's 20 s of the scenario's 97 s; its step at [0-9.]+ s "
               "is past them\\): the board went through a power-off, where the whole scenario ends with a power-off, "
               "then a power-off"},
              {", scenario menu, 20 s of its 97 s: not played whole, ", "\\] tap at \\(35, 35\\): crosshair 1\n"}}}},
        /* the card-care checks that need the whole run are not judged */
        ShortRunGroup{
            "small_card",
            {{"smallcard", "15",
              {"the smallcard scenario was not played whole \\(the run's 15 s of the scenario's 240 s\\): the board "
               "went through a power-off, as the whole scenario ends"},
              /* room is made at the start already; a recording rolls
               * over after 30 s */
              {"\n  (ok      |skipped )the oldest normal recordings made room for the new ones",
               "\n  skipped recording never stopped: 1 normal recording of this run, none to follow \\(needs the "
               "whole run, and the run's 15 s of the scenario's 240 s\\)\n",
               "\n  ok      only the oldest went", "\n  ok      event recordings kept their share",
               "\n  ok      free space on the card never below "},
              {"FAILED"}}}},
        /* a whole run whose power-off comes long after its seconds still
         * waits for it; the README's drive, short, after it */
        ShortRunGroup{
            "battery_whole_then_a_short_drive",
            {{"battery", "20",
              {"the battery scenario ended as it says: parking, then a power-off"},
              {", scenario battery, 20 s, "},
              {},
              /*small_recording=*/true},
             {"drive", "1",
              {"the drive scenario was not played whole \\(the run's 1 s of the scenario's 70 s; its step at 30 s is "
               "past them\\): the board went through a power-off, as the whole scenario ends"},
              {", scenario drive, 1 s of its 70 s: not played whole, ", "\\(clean power-off\\)"}}}}),
    [](const ::testing::TestParamInfo<ShortRunGroup> &info) { return std::string(info.param.name); });

/* Stopped from outside mid-drive (a service manager's or timeout's SIGTERM,
 * Ctrl-C's SIGINT), the launcher cuts its board's power: it says so with
 * what was recorded so far and exits non-zero, and no program of the board
 * is left (its System V objects went with its IPC namespace, the summary
 * counts them inside). */
TEST_F(KxsimTest, StoppedBySignalTheLauncherEndsItsBoardAndLeavesNothing)
{
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string name = std::string("SIG") + sigabbrev_np(sig);
        SCOPED_TRACE(name);
        const std::string root = dir_ + "/root_" + name, out = dir_ + "/out_" + name + ".txt";
        std::string err;
        const pid_t pid = kx_spawn({"kxsim", "--root", root, "--seconds", "600"}, out, err);
        ASSERT_GT(pid, 0) << err;
        const bool records = kxtest::wait_until(
            [&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; }, kxtest::kBoardBound);
        if (!records)
            kx_stop(pid, SIGKILL, 5000);
        ASSERT_TRUE(records) << kxtest::read_file(out);
        std::this_thread::sleep_for(std::chrono::seconds(2)); /* into the drive */
        EXPECT_GE(kxtest::board_processes(root).size(), 8u) << "the board runs";

        ASSERT_EQ(kill(pid, sig), 0);
        const int status = kx_wait(pid, 120000);
        if (status == -1)
            kx_stop(pid, SIGKILL, 5000);
        ASSERT_NE(status, -1) << "the launcher ended";
        ASSERT_TRUE(WIFEXITED(status)) << "the launcher ended by itself, not by the signal";
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        const std::string text = kxtest::read_file(out);
        for (const std::string &want : {"kxsim stopped by " + name + ": power cut at ",
                                        "\nthe drive scenario was not played to its end (kxsim stopped by " + name +
                                            "): until then the board went through no parking and no power-down\n",
                                        std::string("recordings on the card: 1\n"), std::string("_I1.tmp"),
                                        std::string("System V objects left behind: 0"),
                                        "kxsim: stopped by " + name + " before the run's end"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
        const std::vector<pid_t> left = kxtest::board_processes(root);
        EXPECT_TRUE(left.empty()) << left.size() << " programs of the board still run";
    }
}

/* A tap tour runs behind its steps' times (each screen takes longer to come
 * than its steps are spaced), so every step is already due when the one
 * before it ends: a stop in the middle of it is heard before the next step,
 * not after the tour or a minute's give-up. The installation wizard's first
 * page is 15 s of steps before its turn-signal page. */
TEST_F(KxsimTest, StoppedMidTourTheLauncherCutsThePowerBeforeTheNextStep)
{
    const std::string root = dir_ + "/root", out = dir_ + "/out.txt";
    std::string err;
    const pid_t pid = kx_spawn({"kxsim", "--root", root, "--scenario", "install"}, out, err);
    ASSERT_GT(pid, 0) << err;
    bool in_wizard = false;
    const int status = stop_once_ready(
        pid, [&] { return kxtest::read_file(out).find("GUI screen wizard_start: ") != std::string::npos; },
        kxtest::kBoardBound, SIGTERM, 120000, in_wizard);
    ASSERT_TRUE(in_wizard) << kxtest::read_file(out);
    ASSERT_NE(status, -1) << "the launcher ended";
    const std::string text = kxtest::read_file(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << text;
    EXPECT_NE(text.find("kxsim stopped by SIGTERM: power cut at "), std::string::npos) << text;
    EXPECT_EQ(text.find("GUI screen wizard_turn_signal_select"), std::string::npos) << "the tour went on\n" << text;
    EXPECT_EQ(text.find("its namespace is killed"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << text;
}

/* A stop at any moment ends the launcher with 128 + the signal's number and
 * a line saying what it stopped: from the first moment kxsim runs (before
 * the launcher's libraries are loaded) to the moment the summary is
 * printed. */
TEST_F(KxsimTest, AStopAtAnyMomentEndsWith128PlusItsNumberAndSaysWhatItStopped)
{
    /* whether the process holds SIGTERM back or catches it: it runs kxsim */
    auto holds_term = [](pid_t pid) {
        const std::string status = kxtest::read_file("/proc/" + std::to_string(pid) + "/status");
        for (const char *set : {"SigBlk:", "SigCgt:"})
            if (const size_t at = status.find(set); at != std::string::npos &&
                (std::stoull(status.substr(at + 7, 24), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0)
                return true;
        return false;
    };
    enum class Moment { Holds, After30Ms, Summary };
    struct Case {
        const char *moment;
        Moment when;
        const char *said;
    } cases[] = {
        {"the first moment kxsim runs", Moment::Holds, "kxsim: stopped by SIGTERM"},
        {"30 ms after it was started", Moment::After30Ms, "kxsim: stopped by SIGTERM"},
        {"right after the summary's title", Moment::Summary, "kxsim: SIGTERM came after the "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.moment);
        const std::string root = dir_ + "/root" + std::to_string(n), out = dir_ + "/out" + std::to_string(n) + ".txt";
        n++;
        std::string err;
        const pid_t pid = kx_spawn({"kxsim", "--root", root, "--seconds", "1"}, out, err);
        ASSERT_GT(pid, 0) << err;
        switch (c.when) {
        case Moment::Holds:
            ASSERT_TRUE(kxtest::wait_until([&] { return holds_term(pid); }, std::chrono::seconds(10)));
            break;
        case Moment::After30Ms:
            /* 30 ms into kxsim's own run (on a loaded host the test's child
             * may not have run kxsim yet 30 ms after the fork, and a stop
             * then ends a copy of the test, not kxsim) */
            ASSERT_TRUE(kxtest::wait_until([&] { return holds_term(pid); }, std::chrono::seconds(10)));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            break;
        case Moment::Summary:
            ASSERT_TRUE(kxtest::wait_until(
                [&] { return kxtest::read_file(out).find("== Summary ==") != std::string::npos; }, kxtest::kBoardBound))
                << kxtest::read_file(out);
            break;
        }
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const int status = kx_wait(pid, 120000);
        if (status == -1)
            kx_stop(pid, SIGKILL, 5000);
        ASSERT_NE(status, -1) << "the launcher ended";
        const std::string text = kxtest::read_file(out);
        ASSERT_TRUE(WIFEXITED(status)) << "the launcher ended by itself, not by the signal\n" << text;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_TRUE(kxtest::wait_until([&] { return kxtest::board_processes(root).empty(); }, std::chrono::seconds(10)));
    }
}

/* Host cores another live board holds, and a list that is none, are
 * refused before the board starts. */
TEST_F(KxsimTest, CoresAnotherLiveBoardHoldsAreRefused)
{
    std::string err;
    ASSERT_TRUE(kx_board_cores_take("auto", err)) << err;
    const std::string held = kx_board_cores_held();
    ASSERT_FALSE(held.empty()) << "no two free host cores: other live boards hold them";
    struct Case {
        std::string cores;
        const char *says;
    } cases[] = {
        {held, "is held by another live board"},
        {"2-x", "is not a list of host cores"},
    };
    for (const Case &c : cases) {
        std::string out = dir_ + "/out.txt";
        EXPECT_EQ(run_kxsim({"--root", dir_ + "/root", "--cores", c.cores}, out, err), 1) << c.cores;
        const std::string text = kxtest::read_file(out);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("torvan started"), std::string::npos) << text;
    }
    kx_board_cores_release();
}

TEST_F(KxsimTest, DriveRecordsToTheCardAndListsTheFiles)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--seconds", "6"}, out, err), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("recordings on the card: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("_I1.avi"), std::string::npos) << text;
    EXPECT_NE(text.find("RIFF ok"), std::string::npos) << text;
    KX_REQUIRE_TOOL("ffprobe");
    EXPECT_NE(text.find("ffprobe: h264 1920x1080"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\ncameras \(ffprobe\): front 1920x1080 at [0-9.]+-[0-9.]+ fps in )"
                                                   R"(1 recording, rear in no recording\n)")))
        << text;
}

/* A card whose root folder was destroyed is refused with its repair
 * (e2fsck -fy); run as written, e2fsck makes a new root folder (and
 * lost+found) of its own user's, the host's root, where the board may not
 * write, and puts the card's folders, whole, in lost+found. The next start
 * gives the new folders back to the board's root user and the card's
 * folders back where the board looks, says both, and lists the earlier
 * recordings as the card's (still whole for ffprobe); the board records on
 * the card again. */
TEST_F(KxsimTest, ACardWhoseRootFolderARepairMadeAgainGivesItsRecordingsBackAndRecordsAgain)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string root = dir_ + "/root", card = root + "/card.img";
    std::string err;
    ASSERT_EQ(run_kxsim({"--root", root, "--seconds", "6"}, dir_ + "/first.txt", err), 0)
        << err << kxtest::read_file(dir_ + "/first.txt");
    /* the first run's recordings, as its summary lists them */
    const std::string first = kxtest::read_file(dir_ + "/first.txt");
    std::vector<std::string> earlier;
    const std::regex listed(R"(\n  (normal/[0-9]{8}_[0-9]{6}_I1\.avi)  [0-9.]+ MB  RIFF ok)");
    for (auto m = std::sregex_iterator(first.begin(), first.end(), listed); m != std::sregex_iterator(); ++m)
        earlier.push_back((*m)[1].str());
    ASSERT_FALSE(earlier.empty()) << "the first run recorded\n" << first;
    kxtest::board_view_close_all();
    UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(board_image_wait_free(dir.get(), "card.img", 30000));
    ASSERT_EQ(kxtest::run_command("debugfs -w -R 'sif <2> mode 0100644' " + card + " >/dev/null 2>&1"), 0);

    /* (no view of a refused card: it cannot be mounted) */
    const std::string refused = dir_ + "/refused.txt";
    EXPECT_EQ(kxtest::kxsim_finish(kxtest::kxsim_start({"--root", root, "--seconds", "1"}, refused), 300000), 1);
    EXPECT_NE(kxtest::read_file(refused).find("e2fsck -fy " + card + " repairs it"), std::string::npos)
        << kxtest::read_file(refused);
    ASSERT_EQ(kxtest::run_command("e2fsck -fy " + card + " >/dev/null 2>&1") & ~1, 0) << "e2fsck repaired it";

    const std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", root, "--seconds", "6"}, out, err), 0) << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("kxsim: " + card +
                        " (the SD card): a repair left its top folder and its lost+found to root (uid 0), where the "
                        "board cannot write: given back to the board's root user"),
              std::string::npos)
        << text;
    const std::string back = line_at(text, "kxsim: " + card + " (the SD card): a repair had put what it found in its "
                                                             "lost+found; back where the board looks: #");
    EXPECT_NE(back.find(" as " + root + "/mnt/.card (the card's own folder)"), std::string::npos) << text;
    EXPECT_EQ(back.find("; left in "), std::string::npos) << "nothing stays\n" << text;
    /* the start names them as put back */
    std::smatch start;
    ASSERT_TRUE(std::regex_search(text, start, std::regex(R"(\] the card's recordings at this start: [^\n]*; put back )"
                                                          R"(from lost\+found by the launcher's check of the card )"
                                                          R"(before it: ([^;\n]*))")))
        << text;
    for (const std::string &name : earlier) {
        EXPECT_NE(start[1].str().find(name), std::string::npos) << name << "\n" << start[0];
        EXPECT_NE(line_at(text, "  " + name + "  ").find(" MB  on the card before this run"), std::string::npos)
            << name << " is listed as the card's earlier one\n" << text;
        /* whole, as the first run left it, where the card's files are */
        const std::string at = root + (fs::exists(root + "/mnt/mmc/" + name) ? "/mnt/mmc/" : "/mnt/.card/fs/") + name;
        const auto streams = ffprobe_streams(at);
        ASSERT_FALSE(streams.empty()) << at;
        EXPECT_EQ(streams.front().at("codec_name") + " " + streams.front().at("width") + "x" +
                      streams.front().at("height"),
                  "h264 1920x1080")
            << at;
    }
    EXPECT_EQ(text.find("recordings on the card: 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("recordings on the card: 1\n"), std::string::npos) << "the earlier ones are counted\n" << text;
    EXPECT_NE(text.find("_I1.avi"), std::string::npos) << "the run recorded\n" << text;
    EXPECT_EQ(text.find("need_sd_format"), std::string::npos) << text;
}

namespace {

/* Fills the normal folder of the card a kxsim run left in root with copies
 * of the first recording there, up to count recordings: named as the
 * recorder names them, a minute apart on an earlier day, and the board's own
 * on its disk. The card's image is mounted read-write for the copying (a
 * mount attached nowhere, gone with its descriptor). */
void fill_card(const std::string &root, size_t count)
{
    kxtest::board_view_close_all();
    UniqueFd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.ok()) << root << ": " << strerror(errno);
    ASSERT_TRUE(board_image_wait_free(dir.get(), "card.img", 30000));
    {
        std::string why;
        UniqueFd card(board_image_mount(dir.get(), "card.img", /*read_only=*/false, why));
        ASSERT_TRUE(card.ok()) << why;
        const std::string normal = "/proc/self/fd/" + std::to_string(card.get()) + "/.card/fs/normal";
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(normal))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_FALSE(names.empty()) << "the first run recorded";
        const std::string recording = kxtest::read_file(normal + "/" + names.front());
        ASSERT_GT(recording.size(), 0u);
        for (time_t t = time(nullptr) - 2 * 86400; names.size() < count; t += 60) {
            struct tm tm;
            localtime_r(&t, &tm);
            char name[64];
            strftime(name, sizeof(name), "%Y%m%d_%H%M%S_I1.avi", &tm);
            UniqueFd fd(open((normal + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_TRUE(fd.ok()) << name << ": " << strerror(errno);
            ASSERT_EQ(write(fd.get(), recording.data(), recording.size()), static_cast<ssize_t>(recording.size()));
            ASSERT_EQ(fchown(fd.get(), kBoardDiskUid, kBoardDiskUid), 0);
            names.push_back(name);
        }
    }
    ASSERT_TRUE(board_image_wait_free(dir.get(), "card.img", 30000));
}

} // namespace

/* A stop on a card that holds many recordings: the summary checks the
 * run's own, counts the card's earlier ones (a card in use holds hundreds),
 * and comes whole within seconds of the stop, even on a loaded host. */
TEST_F(KxsimTest, AStopOnACardOfManyRecordingsSumsUpWithinSeconds)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string root = dir_ + "/root", out = dir_ + "/out.txt";
    std::string err;
    ASSERT_EQ(run_kxsim({"--root", root, "--seconds", "3"}, dir_ + "/first.txt", err), 0)
        << err << kxtest::read_file(dir_ + "/first.txt");
    ASSERT_NO_FATAL_FAILURE(fill_card(root, 80));

    const pid_t pid = kxtest::kxsim_start({"--root", root, "--seconds", "600"}, out);
    ASSERT_GT(pid, 0);
    const bool records = kxtest::wait_until(
        [&] { return kxtest::read_file(out).find("torvan records") != std::string::npos; }, kxtest::kBoardBound);
    if (!records)
        kx_stop(pid, SIGKILL, 5000);
    ASSERT_TRUE(records) << kxtest::read_file(out);
    /* into the drive: the open recording holds frames for ffprobe */
    EXPECT_NE(kxtest::wait_open_recording(root, 256 * 1024), "") << kxtest::read_file(out);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int rc = kxtest::kxsim_finish(pid, 120000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    const std::string text = kxtest::read_file(out);
    EXPECT_EQ(rc, 128 + SIGTERM) << text;
    EXPECT_LT(took, 15.0) << "seconds from the stop to the summary's end\n" << text;
    std::cout << "stop to the launcher's end: " << took << " s\n";

    /* the whole summary: the earlier recordings listed, the run's own
     * checked, down to its last line */
    const std::regex earlier(
        R"(\n  normal/[0-9]{8}_[0-9]{6}_I1\.avi  [0-9.]+ MB  on the card before this run: not checked(?=\n))");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), earlier), std::sregex_iterator()), 80)
        << text;
    const std::regex own(R"(\n  normal/[0-9]{8}_[0-9]{6}_I1\.tmp  [0-9.]+ MB  RIFF ok \(not closed\)  )"
                         R"(ffprobe: h264 1920x1080 .*\(1 video stream\)\n)");
    EXPECT_TRUE(std::regex_search(text, own)) << text;
    EXPECT_NE(text.find("\nrecordings on the card: 81\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not checked: "), std::string::npos) << text;
    EXPECT_NE(text.find("kxsim: stopped by SIGTERM before the run's end\nboard root kept at " + root + ": "),
              std::string::npos)
        << text;
}

/* The launcher only changes what the car's sensors read: every parking,
 * power-off, suspend and reboot below is torvan's own decision. */
struct PolicyRun {
    const char *scenario;
    const char *seconds;   /* long enough for every step of the scenario */
    const char *events;    /* what the board's power went through, as the scenario ends */
    const char *commands;  /* torvan's MCU commands: how many, then in order */
    const char *decisions[2];
    const char *end;       /* how the board went down */
    int rectime_max;       /* minutes left on the card at most (-1: not checked) */
    int rectime_min;
};

void PrintTo(const PolicyRun &r, std::ostream *os)
{
    *os << r.scenario;
}

class KxsimPolicyTest : public KxsimTest, public ::testing::WithParamInterface<PolicyRun> {};

TEST_P(KxsimPolicyTest, TorvanChoosesTheModeFromTheReadings)
{
    const PolicyRun &c = GetParam();
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", c.scenario, "--seconds", c.seconds}, out,
                        err),
              0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find(std::string("power commands torvan sent to the MCU: ") + c.commands + "\n"),
              std::string::npos)
        << text;
    for (const char *d : c.decisions) {
        if (d != nullptr) {
            EXPECT_NE(text.find(std::string("torvan: ") + d), std::string::npos) << d << "\n" << text;
        }
    }
    EXPECT_NE(text.find(c.end), std::string::npos) << text;
    EXPECT_TRUE(ends_as_it_says(text, c.scenario, c.events)) << text;
    if (c.rectime_max >= 0) {
        std::string card_rectime = kxtest::read_file(dir_ + "/root/mnt/.card/fs/rec/rectime");
        ASSERT_FALSE(card_rectime.empty()) << text;
        int minutes = std::stoi(card_rectime);
        EXPECT_LE(minutes, c.rectime_max);
        EXPECT_GE(minutes, c.rectime_min);
    }
    EXPECT_NE(text.find("board CPU: "), std::string::npos) << text;
    /* The live view is drawn: the front camera fills the top 320 x 180 of
     * the LCD, sky above the road. */
    const std::string shot = dir_ + "/root/sim/lcd.png";
    EXPECT_NE(text.find("live view: LCD screenshot " + shot + " (320x240"), std::string::npos) << text;
    std::string rgb;
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + shot + " -f rawvideo -pix_fmt rgb24 -", &rgb), 0);
    ASSERT_EQ(rgb.size(), 320u * 240 * 3);
    auto luma = [&rgb](int x, int y) {
        const auto *p = reinterpret_cast<const unsigned char *>(rgb.data()) + (y * 320 + x) * 3;
        return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
    };
    EXPECT_GT(luma(160, 10), 60) << "sky at the top of the camera picture";
    EXPECT_NE(luma(160, 10), luma(40, 170)) << "a picture, not a flat fill";

    /* The GUI came up on its frame buffer with the loading screen, and left
     * it when the recorder asked for the live view. */
    const std::string loading = dir_ + "/root/sim/gui_loading.png";
    const std::string first = dir_ + "/root/sim/gui_first.png";
    EXPECT_NE(text.find("GUI: loading screen " + loading + " (320x240)"), std::string::npos) << text;
    EXPECT_NE(text.find("GUI: first screen after it " + first + " (320x240)"), std::string::npos) << text;
    std::string gui_rgba, first_rgba;
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + loading + " -f rawvideo -pix_fmt rgba -", &gui_rgba), 0);
    ASSERT_EQ(gui_rgba.size(), 320u * 240 * 4);
    size_t opaque = 0;
    for (size_t i = 3; i < gui_rgba.size(); i += 4)
        opaque += static_cast<unsigned char>(gui_rgba[i]) == 255;
    EXPECT_GT(opaque, 320u * 240 / 2) << "the loading screen covers the cameras";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + first + " -f rawvideo -pix_fmt rgba -", &first_rgba), 0);
    ASSERT_EQ(first_rgba.size(), gui_rgba.size());
    size_t changed = 0;
    for (size_t i = 0; i < gui_rgba.size(); i += 4)
        changed += gui_rgba.compare(i, 4, first_rgba, i, 4) != 0;
    EXPECT_GT(changed, 320u * 240 / 2) << "the GUI's next screen is not the loading screen";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, KxsimPolicyTest,
    ::testing::Values(
        /* longer than the camera-input watchdog's 30 s: the live view knows the rate */
        PolicyRun{"drive", "40", "a power-off", "1: power off",
                  {"Notice! IG Off, Parking mode Disable! Go Power Off, ParkMode:0 SdcardStatus:6",
                   nullptr},
                  "ignition off to power cut", -1, -1},
        /* its ignition on at its end reboots a parked board: its whole
         * length, so that it surely has */
        PolicyRun{"parking", "20", "parking, then a reboot", "2, in order: parking mode, reboot",
                  {"Notice! IG Off, Start parking mode", "Parking Mode IG On"},
                  "ignition on to power cut", -1, -1},
        /* a minute of low voltage in parking: the minute leaves the 120 */
        PolicyRun{"battery", "5", "parking, then a power-off", "2, in order: parking mode, power off",
                  {"Notice! IG Off, Start parking mode", "NOTICE! PowerOff in Park Mode"},
                  "(clean power-off)", 119, 118},
        PolicyRun{"heat", "7", "parking, then a suspend", "2, in order: parking mode, suspend",
                  {"Notice! IG Off, Start parking mode", "Temperature Over, chkCnt.temp:11"},
                  "(clean suspend)", 120, 120}),
    [](const ::testing::TestParamInfo<PolicyRun> &info) { return std::string(info.param.scenario); });

TEST_F(KxsimTest, RefusesAFolderItDidNotMake)
{
    kxtest::write_file(dir_ + "/mine/notes.txt", "precious");
    std::string err;
    std::string out = dir_ + "/out.txt";
    EXPECT_EQ(run_kxsim({"--root", dir_ + "/mine"}, out, err), 1);
    EXPECT_EQ(kxtest::read_file(dir_ + "/mine/notes.txt"), "precious");
    EXPECT_NE(kxtest::read_file(out).find("not a board root made by kxsim"), std::string::npos);
    EXPECT_EQ(run_kxsim({"--scenario", "nosuch"}, out, err), 2);

    /* a link to a folder that is not there: refused as a link, with where
     * it points, and nothing made there */
    fs::create_symlink(dir_ + "/missing", dir_ + "/link");
    for (const std::string &given : {dir_ + "/link", dir_ + "/link/"}) {
        EXPECT_EQ(run_kxsim({"--root", given}, out, err), 1) << given;
        EXPECT_NE(kxtest::read_file(out).find(dir_ + "/link is a link (to " + dir_ +
                                              "/missing): a board root's path holds no link"),
                  std::string::npos)
            << kxtest::read_file(out);
        EXPECT_FALSE(fs::exists(dir_ + "/missing"));
    }
}

TEST_F(KxsimTest, RestartScenarioStartsAgainFromWhatTheFirstStartStored)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "restart", "--seconds", "2"}, out, err), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    auto count = [&text](const std::string &what) { return occurrences(text, what); };
    EXPECT_EQ(count("Torvan On!"), 2u) << text;
    EXPECT_EQ(count("Fail! ProductConfig, Load and Save as Default"), 1u)
        << "the defaults stored at the first start are read at the second\n" << text;
    EXPECT_NE(text.find("/mnt/config/data_product.cfg written"), std::string::npos) << text;
    const std::string hi = "  hi.pcm (torvan's sound number 1600), ";
    EXPECT_EQ(count(hi), 2u) << "the greeting at each start\n" << text;
    /* volume index 13 is 95 %, index 7 80 % of the speaker's 0-255 range */
    EXPECT_EQ(count(hi + "speaker volume " + std::to_string(95 * 255 / 100) + " of 255\n"), 1u) << text;
    EXPECT_EQ(count(hi + "speaker volume " + std::to_string(80 * 255 / 100) + " of 255\n"), 1u)
        << "the volume changed on the card while the board was off holds after power on\n"
        << text;
    EXPECT_EQ(count("  system_down.pcm (torvan's sound number 1605), "), 2u) << text;
    EXPECT_EQ(count("speaker volume unknown"), 0u) << text;
    EXPECT_NE(text.find("power commands torvan sent to the MCU: 2, in order: power off, power off\n"), std::string::npos)
        << text;
}

/* mculinkd dies: the microcontroller's watchdog, no longer clocked, resets
 * the board; the board starts again, records, and powers off cleanly at
 * ignition off (its SoC watchdog, armed by the shutdown, never runs out). */
TEST_F(KxsimTest, DeadMculinkdIsResetByTheMicrocontrollersWatchdog)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "mcudead", "--seconds", "35"}, out, err, 400000),
              0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    auto count = [&text](const std::string &what) { return occurrences(text, what); };
    EXPECT_NE(text.find("mculinkd ended by signal 9"), std::string::npos) << text;
    EXPECT_EQ(count("board reset: microcontroller's watchdog ran out"), 1u) << text;
    EXPECT_EQ(count("SoC watchdog"), 0u) << "the orderly power-off fits the SoC watchdog\n" << text;
    EXPECT_EQ(count("torvan records"), 2u) << "recording again after the reset\n" << text;
    EXPECT_NE(line_at(text, "power commands torvan sent to the MCU: ").find("power off"), std::string::npos) << text;
    EXPECT_NE(text.find("(clean power-off)"), std::string::npos) << text;
    /* the recording the reset cut is repaired at the start after it, which
     * says so */
    EXPECT_GE(count("_I1.avi"), 2u) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(\n  \S+\.tmp  )"))) << "none listed open\n" << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] the card's recordings at this start: [0-9]+ held, [^\n]*; )"
                                                   R"(repaired \(a cut had left them open\): normal/\S+_I1\.tmp )"
                                                   R"(\([^)]*\) as normal/\S+_I1\.avi)")))
        << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

/* The ignition goes off and, while torvan closes, on again: the supply
 * never falls, so the power-off waits with the SoC watchdog the close armed
 * left unfed and sends no power command; the watchdog resets the board,
 * which starts again and records the drive in a new file; the ignition off
 * at the end powers it off cleanly. */
TEST_F(KxsimTest, IgnitionBackOnDuringTheCloseHasTheBoardResetByItsWatchdog)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "ignagain", "--seconds", "60"}, out, err, 400000),
              0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    auto count = [&text](const std::string &what) { return occurrences(text, what); };
    const size_t off = text.find("] ignition off"), on = text.find("] ignition on");
    const size_t reset = text.find("the SoC watchdog ran out");
    ASSERT_NE(off, std::string::npos) << text;
    ASSERT_NE(on, std::string::npos) << text;
    ASSERT_NE(reset, std::string::npos) << "the armed watchdog resets the board\n" << text;
    EXPECT_LT(off, on) << text;
    EXPECT_LT(on, reset) << text;
    EXPECT_EQ(text.substr(off, reset - off).find("MCU received power command"), std::string::npos)
        << "no power command before the reset\n" << text;
    EXPECT_EQ(count("board reset: SoC watchdog ran out"), 1u) << text;
    EXPECT_EQ(count("microcontroller's watchdog ran out"), 0u) << text;

    /* a recording before the reset and a new one after it, both kept */
    std::vector<std::string> recording;
    for (size_t at = 0; (at = text.find("torvan records (", at)) != std::string::npos; at++) {
        const size_t from = at + 16;
        recording.push_back(text.substr(from, text.find(')', from) - from));
        if (recording.size() == 2) {
            EXPECT_GT(at, reset) << "recording again after the reset\n" << text;
        }
    }
    ASSERT_EQ(recording.size(), 2u) << text;
    EXPECT_NE(recording[0], recording[1]) << text;
    EXPECT_NE(text.find("  " + recording[1] + ".avi"), std::string::npos)
        << recording[1] << " closed and listed on the card\n" << text;

    EXPECT_NE(text.find("power commands torvan sent to the MCU: 1: power off\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(clean power-off)"), std::string::npos) << text;
    EXPECT_EQ(count(".tmp"), 0u) << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

/* The ignition comes back once torvan's power-off command has gone: the
 * power-down goes on and the board ends off with the ignition on; the
 * microcontroller then switches it on again, its programs start in the
 * board's order, it records the drive in a new file, and the drive's end
 * powers it off cleanly. */
TEST_F(KxsimTest, IgnitionBackOnAfterThePowerCommandHasTheMicrocontrollerPowerTheBoardOnAgain)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    const std::string root = dir_ + "/root";
    ASSERT_EQ(run_kxsim({"--root", root, "--scenario", "ignlate", "--seconds", "60"}, out, err, 400000), 0)
        << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    auto count = [&text](const std::string &what) { return occurrences(text, what); };

    /* in this order: ignition off, the power command, ignition on, the cut,
     * the power-on, recording again, the second power-off at the drive's end */
    const size_t off = text.find("] ignition off"), command = text.find("MCU received power command 0");
    const size_t on = text.find("] ignition on"), cut = text.find("] power cut: PMIC outputs off");
    const size_t power_on = text.find("the microcontroller powers the board on again");
    const size_t last_cut = text.rfind("] power cut: PMIC outputs off");
    for (size_t at : {off, command, on, cut, power_on})
        ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(off, command) << text;
    EXPECT_LT(command, on) << "the ignition comes back after the power command\n" << text;
    EXPECT_LT(on, cut) << "and before the power is off\n" << text;
    EXPECT_LT(cut, power_on) << text;
    EXPECT_LT(power_on, last_cut) << "powered off again at the drive's end\n" << text;
    EXPECT_EQ(count("] power cut: PMIC outputs off"), 2u) << text;
    EXPECT_EQ(count("Torvan On!"), 2u) << text;
    EXPECT_EQ(count("board reset:"), 0u) << "no watchdog ran out\n" << text;

    /* a recording before the power-off and a new one after the power-on,
     * both closed and listed */
    std::vector<std::string> recording;
    for (size_t at = 0; (at = text.find("torvan records (", at)) != std::string::npos; at++) {
        const size_t from = at + 16;
        recording.push_back(text.substr(from, text.find(')', from) - from));
        if (recording.size() == 2) {
            EXPECT_GT(at, power_on) << "recording again after the power-on\n" << text;
        }
    }
    ASSERT_EQ(recording.size(), 2u) << text;
    EXPECT_NE(recording[0], recording[1]) << text;
    for (const std::string &r : recording)
        EXPECT_NE(text.find("  " + r + ".avi"), std::string::npos) << r << " closed and listed on the card\n" << text;

    /* the summary says what happened, then how the drive ended */
    const std::regex spell(R"(board power: powered off at [0-9.]+ s \(clean power-off\), )"
                           R"(powered on again by the ignition at [0-9.]+ s \(the microcontroller: ignition on, ADC )"
                           R"([0-9]+ above [0-9]+, after power command 0\), recording again at [0-9.]+ s \()" +
                           recording[1] + R"(\)\n)");
    EXPECT_TRUE(std::regex_search(text, spell)) << text;
    EXPECT_NE(text.find("power commands torvan sent to the MCU: 2, in order: power off, power off\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("power commands the microcontroller received: 4, in order: power on (the link's own at its "
                        "start), power off (torvan's), power on (the link's own at its start), power off (torvan's)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nignition off to power cut: "), std::string::npos) << text;
    EXPECT_NE(text.find("(clean power-off)"), std::string::npos) << text;
    EXPECT_EQ(occurrences(kxtest::read_file(root + "/sim/mcu_power_on.log"), "ignition on"), 1u)
        << "the microcontroller switched the board on once";
    EXPECT_EQ(count(".tmp"), 0u) << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

/* The driver-assistance engine ends during the drive: torvan notices and
 * says the assistance is off; the drive and its recording go on. */
TEST_F(KxsimTest, EndedAdasEngineIsNoticedAndTheAssistanceShownOff)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "adasdead", "--seconds", "25"}, out, err, 400000), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("adas_engine ended by signal 15"), std::string::npos) << text;
    /* torvan's key line whole, with its reason */
    EXPECT_NE(text.find("Alert! driver assistance off: the ADAS engine has ended (its pid file names no running "
                        "engine)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[cut: "), std::string::npos) << text;
    /* the engine's rate, where it had frames before its end (its first
     * comes some 7 s into the drive, its end at 10 s: a loaded host may
     * leave it none), is over the time it ran, to its end at the moment
     * the timeline gives it, never over the drive after it */
    std::smatch m;
    const std::string engine = line_at(text, "adas_engine: ");
    if (engine.find("frames/s") != std::string::npos) {
        ASSERT_TRUE(std::regex_match(engine, m,
                                     std::regex(R"(adas_engine: ran its frame loop, [0-9]+ frames processed \([0-9.]+ )"
                                                R"(frames/s from its first frames seen at [0-9.]+ s to its end at )"
                                                R"(([0-9.]+) s, [0-9.]+ s before ignition off\))")))
            << text;
        EXPECT_EQ(timeline_at(text, "adas_engine ended by signal 15"), std::vector<std::string>{m[1].str()}) << text;
        /* torvan's count of its results said as its own report, of a moment */
        EXPECT_FALSE(line_at(text, "torvan's latest report on the engine's results, seen in its log at ").empty())
            << text;
    } else {
        EXPECT_TRUE(std::regex_match(engine, std::regex(R"(adas_engine: [a-z -]+, [0-9]+ frames processed)"
                                                        R"(( \(its frames first seen at its end at [0-9.]+ s\))?)")))
            << text;
    }
    /* its CPU counted to its end: the engine ended before ignition off is
     * among the programs, as every process is, with no figure below 0 */
    const std::string programs = line_at(text, "  by program: ");
    EXPECT_TRUE(std::regex_search(programs, std::regex(R"((: |, )adas_engine [0-9]+\.[0-9]{3}[,;])"))) << text;
    EXPECT_TRUE(std::regex_search(programs, std::regex(R"((: |, )logdaemon [0-9]+\.[0-9]{3}[,;])"))) << text;
    EXPECT_EQ(programs.find(" -"), std::string::npos) << text;
    EXPECT_NE(text.find("(clean power-off)"), std::string::npos) << text;
    EXPECT_NE(text.find("RIFF ok"), std::string::npos) << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
}

TEST_F(KxsimTest, DefaultDriveListsItsImpactAsAnEventFile)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root"}, out, err, 300000), 0) << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("impact: the accelerometer measures a jolt"), std::string::npos) << text;
    size_t line = text.find("ok      impact at");
    ASSERT_NE(line, std::string::npos) << "the event file covers the impact\n" << text;
    /* one event, one moment: the card care's is the timeline's */
    EXPECT_EQ(said_at(text, "ok      impact"), timeline_at(text, "impact: the accelerometer")) << text;
    EXPECT_NE(text.find("_E1.avi", line), std::string::npos) << text;
    size_t listed = text.find("  event/");
    ASSERT_NE(listed, std::string::npos) << text;
    EXPECT_NE(text.substr(listed, text.find('\n', listed) - listed).find("RIFF ok"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  effect_event.pcm (torvan's sound number 1625), "), std::string::npos) << "the event sound\n"
                                                                                                 << text;
    EXPECT_EQ(text.find("board reset:"), std::string::npos) << "no watchdog ran out\n" << text;
}

TEST_F(KxsimTest, SmallCardMakesRoomByDeletingTheOldestNormalRecordingsOnly)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "smallcard", "--seconds", "100"},
                        out, err, 400000),
              0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    for (const char *want : {"ok      the oldest normal recordings made room",
                             "ok      only the oldest went",
                             "ok      event recordings kept their share",
                             "ok      recording never stopped",
                             "ok      free space on the card never below"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
    /* the count of the card's recordings counts each of them, those of
     * earlier days summed up in one line among them */
    std::smatch count, earlier;
    ASSERT_TRUE(std::regex_search(text, count, std::regex(R"(\nrecordings on the card: (\d+)\n)"))) << text;
    ASSERT_TRUE(std::regex_search(text, earlier, std::regex(R"(\n  recordings of earlier days left on the card: (\d+),)")))
        << text;
    const std::regex own(R"(\n  [a-z]+/[0-9]{8}_[0-9]{6}_[A-Z][0-9]\.(avi|tmp)  )");
    const long listed = std::distance(std::sregex_iterator(text.begin(), text.end(), own), std::sregex_iterator());
    EXPECT_GT(std::stol(earlier[1]), 0);
    EXPECT_EQ(std::stol(count[1]), std::stol(earlier[1]) + listed) << text;
}

namespace {

/* Video frames of a recording as ffprobe counts them (0 when it reads none). */
long video_frames(const std::string &path)
{
    std::string out;
    if (kxtest::run_command("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" + path + "'",
                            &out) != 0)
        return 0;
    return std::strtol(out.c_str(), nullptr, 10);
}

/* The card's normal recordings, oldest first (their names are their start). */
std::vector<std::string> normal_recordings(const std::string &root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root + "/mnt/.card/fs/normal", ec))
        if (e.path().extension() == ".avi")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

/* Where a command first ran in the command server's log after from, npos
 * when it did not. */
size_t command_at(const std::string &log, const std::string &command, size_t from = 0)
{
    return log.find(" " + command, from);
}

} // namespace

/* Started without a card: the board runs, asks for one, and once one is put
 * in checks it, mounts it and records on it; ignition off then parks it and
 * ignition on reboots it. */
TEST_F(KxsimTest, NoCardAtStartAsksForOneAndRecordsOnceItIsIn)
{
    KX_REQUIRE_TOOL("ffprobe");
    std::string err;
    std::string out = dir_ + "/out.txt";
    const std::string root = dir_ + "/root";
    ASSERT_EQ(run_kxsim({"--root", root, "--scenario", "nocard"}, out, err), 0) << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    for (const char *want : {"torvan reached its power loop", "Fail! MSG_SDCARD_INSERT, PLEASE CHECK DISK!",
                             "  see_sd.pcm (torvan's sound number 1609), ", "SD card put in",
                             "power commands torvan sent to the MCU: 2, in order: parking mode, reboot\n",
                             "torvan: Notice! IG Off, Start parking mode", "torvan: Parking Mode IG On",
                             "(clean reboot)", "System V objects left behind: 0",
                             /* what the board cost is counted from its power loop, with no card to record on */
                             " s from torvan's power loop (not recording yet) to ignition off)"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    /* the card that came: checked and mounted read-write by the disk manager */
    EXPECT_NE(kxtest::read_file(root + "/sim/torvan.out").find("MSG_SDCARD_INSERT msg received"),
              std::string::npos);
    const std::string commands = kxtest::read_file(root + "/sim/cmdserver.log");
    const size_t fsck = command_at(commands, "fsck.fat");
    ASSERT_NE(fsck, std::string::npos) << commands;
    EXPECT_NE(command_at(commands, "mount -o remount /mnt/mmc -w", fsck), std::string::npos) << commands;

    /* and recorded on */
    const std::vector<std::string> files = normal_recordings(root);
    ASSERT_FALSE(files.empty()) << text;
    EXPECT_GT(video_frames(files.front()), 0) << files.front();
    EXPECT_EQ(text.find("FAULTY"), std::string::npos) << text;
}

/* The card pulled out while the board records and put back: the board runs
 * on, unmounts it, and takes the card back (checked, mounted) and records
 * on it again; nothing already on the card is lost. How soon the recording
 * resumes is not judged here, only that it does. */
TEST_F(KxsimTest, EjectedCardIsTakenBackAndRecordingResumes)
{
    KX_REQUIRE_TOOL("ffprobe");
    std::string err;
    std::string out = dir_ + "/out.txt";
    const std::string root = dir_ + "/root";
    ASSERT_EQ(run_kxsim({"--root", root, "--scenario", "eject"}, out, err), 0) << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    for (const char *want : {"torvan records", "SD card pulled out", "SD card put in",
                             "power commands torvan sent to the MCU: 1: power off\n", "(clean power-off)",
                             "System V objects left behind: 0"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    const std::string torvan = kxtest::read_file(root + "/sim/torvan.out");
    ASSERT_NE(text.find("Torvan On!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Torvan On!"), text.rfind("Torvan On!")) << "torvan ran on through the pull\n" << text;
    EXPECT_NE(torvan.find("MSG_SDCARD_INSERT msg received"), std::string::npos);

    /* unmounted when pulled, then checked and mounted read-write again */
    const std::string commands = kxtest::read_file(root + "/sim/cmdserver.log");
    const size_t umount = command_at(commands, "umount /mnt/mmc");
    ASSERT_NE(umount, std::string::npos) << commands;
    const size_t fsck = command_at(commands, "fsck.fat", umount);
    ASSERT_NE(fsck, std::string::npos) << "the card put back is checked\n" << commands;
    EXPECT_NE(command_at(commands, "mount -o remount /mnt/mmc -w", fsck), std::string::npos) << commands;

    /* the recording from before the pull is on the card and whole; nothing
     * is written while the card is out, so every later one was begun after
     * it came back, and they hold frames */
    const std::vector<std::string> files = normal_recordings(root);
    ASSERT_GE(files.size(), 2u) << "a recording before the pull and one after the card came back\n" << text;
    EXPECT_GT(video_frames(files.front()), 0) << files.front();
    long after = 0;
    for (size_t i = 1; i < files.size(); i++)
        after += video_frames(files[i]);
    EXPECT_GT(after, 0) << "recording resumed on the card put back\n" << text;
    EXPECT_EQ(text.find("FAULTY"), std::string::npos) << text;
}

/* The driver-assistance road on the whole board: torvan's frame pump
 * starts adas_engine with its first frame, the engine processes the
 * camera's frames and torvan receives its results. */
TEST_F(KxsimTest, DriverAssistanceEngineProcessesFramesAndTorvanGetsItsResults)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--seconds", "25"}, out, err), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("adas_engine started"), std::string::npos) << text;
    EXPECT_NE(text.find("adas_engine: ran its frame loop"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 0 frames processed"), std::string::npos) << text;
    EXPECT_NE(text.find("torvan's latest report on the engine's results, seen in its log at "), std::string::npos)
        << text;
}

/* The service tool on the service port switches the driving log on; after
 * the restart the board drives the GPS route, and the tool fetches the
 * driving log in fragments that equal the card's file. */
TEST_F(KxsimTest, ServiceToolSwitchesTheDrivingLogOnAndFetchesIt)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "service"}, out, err), 0)
        << err << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    for (const char *want : {"GPS: fix found; the first fix set the clock to",
                             "service tool: wrote the user setup with the driving log on; torvan answered done",
                             "service tool: fetched the driving log in fragments:", ", equal to the start of "})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    size_t at = text.find("driving log: ");
    ASSERT_NE(at, std::string::npos) << text;
    int lines = 0;
    double km = 0;
    ASSERT_EQ(sscanf(text.c_str() + at, "driving log: %d lines, %lf km driven", &lines, &km), 2)
        << text.substr(at, 80);
    EXPECT_GE(lines, 2);
    EXPECT_GT(km, 0.0) << "the route moves";
}

/* The rear camera in from the start, unplugged and plugged in again while
 * the board records, and the keypad: each manual event key gets an event
 * file, and the files follow the rear camera between two channels and one,
 * as ffprobe counts their video streams. */
TEST_F(KxsimTest, RearCameraAndKeysScenarioRecordsOneOrTwoChannelsAsThePlugSays)
{
    KX_REQUIRE_TOOL("ffprobe");
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "rear"}, out, err, 400000), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("rear camera: rear camera plugged in at power-on, rear camera unplugged at "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;

    /* both manual events have their event file: the first made without the
     * rear camera, the second after it came back */
    std::vector<std::string> event_lines, normal_lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  event/", 0) == 0)
            event_lines.push_back(line);
        else if (line.rfind("  normal/", 0) == 0)
            normal_lines.push_back(line);
    }
    size_t covered = 0;
    for (size_t at = 0; (at = text.find("ok      manual event key at", at)) != std::string::npos; at++)
        covered++;
    EXPECT_EQ(covered, 2u) << text;
    EXPECT_EQ(said_at(text, "manual event key"), timeline_at(text, "key pressed: manual event")) << text;
    ASSERT_EQ(event_lines.size(), 2u) << text;
    const std::regex one(R"(ffprobe: h264 1920x1080 [0-9/]+ fps, pcm_s16le .*\(1 video stream\))");
    const std::regex two(
        R"(ffprobe: h264 1920x1080 [0-9/]+ fps, h264 1280x720 [0-9/]+ fps, pcm_s16le .*\(2 video streams\))");
    EXPECT_TRUE(std::regex_search(event_lines[0], one)) << event_lines[0];
    EXPECT_TRUE(std::regex_search(event_lines[1], two)) << event_lines[1];
    ASSERT_FALSE(normal_lines.empty()) << text;
    EXPECT_NE(normal_lines[0].find("(2 video streams)"), std::string::npos)
        << "the first recording has the rear camera that was in from the start\n" << normal_lines[0];
    for (const std::string &l : normal_lines) {
        EXPECT_NE(l.find("RIFF ok"), std::string::npos) << l;
    }

    /* each channel keeps its picture size; the rates the files carry are
     * the measured ones, never above the cameras' 30 fps */
    std::smatch m;
    const std::regex cameras(R"(cameras \(ffprobe\): front 1920x1080 at ([0-9.]+)-([0-9.]+) fps in [0-9]+ recordings, )"
                             R"(rear 1280x720 at ([0-9.]+)-([0-9.]+) fps in [0-9]+ recordings)");
    ASSERT_TRUE(std::regex_search(text, m, cameras)) << text;
    for (int i = 1; i <= 4; i++) {
        EXPECT_GT(std::stod(m[i].str()), 0.0) << m[0];
        EXPECT_LE(std::stod(m[i].str()), 30.5) << m[0];
    }

    /* the rear camera gives frames only while it is plugged in: the
     * second event file begins 11 s before its key at 40 s, so 5 s before
     * the rear camera came back at 34 s; its rear video is shorter than its
     * front video by those 5 s (less 1 s for the launcher's stepping) */
    std::vector<fs::path> events;
    for (const auto &e : fs::recursive_directory_iterator(dir_ + "/root"))
        if (e.path().parent_path().filename() == "event" && e.path().extension() == ".avi")
            events.push_back(e.path());
    std::sort(events.begin(), events.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename() < b.filename(); });
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::map<std::string, std::string>> video;
    for (auto &stream : ffprobe_streams(events[1].string()))
        if (stream["codec_type"] == "video")
            video.push_back(stream);
    ASSERT_EQ(video.size(), 2u) << events[1];
    const double front_s = std::stod(video[0]["duration"]), rear_s = std::stod(video[1]["duration"]);
    EXPECT_GT(rear_s, 0.0) << events[1];
    EXPECT_LE(rear_s, front_s - 4.0) << events[1] << ": " << video[1]["nb_frames"] << " rear frames ("
                                     << rear_s << " s) beside " << video[0]["nb_frames"] << " front frames ("
                                     << front_s << " s)";

    /* the keys reached the event manager: the volume keys' sound played */
    size_t buttons = 0;
    for (size_t at = 0; (at = text.find("  effect_button.pcm (torvan's sound number 1624), ", at)) != std::string::npos;
         at++)
        buttons++;
    EXPECT_GE(buttons, 2u) << text;
    EXPECT_NE(text.find("  effect_event.pcm (torvan's sound number 1625), "), std::string::npos) << text;
    EXPECT_NE(text.find("board CPU: "), std::string::npos) << text;
}

namespace {

/* A PNG as ffmpeg decodes it: 0xAARRGGBB per pixel, empty when it cannot. */
std::vector<uint32_t> decode_png(const std::string &path, int w, int h)
{
    std::string raw;
    if (kxtest::run_command("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgba -", &raw) != 0 ||
        raw.size() != static_cast<size_t>(w) * h * 4)
        return {};
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); i++) {
        auto b = [&](int k) { return static_cast<uint32_t>(static_cast<uint8_t>(raw[i * 4 + k])); };
        px[i] = b(3) << 24 | b(0) << 16 | b(1) << 8 | b(2);
    }
    return px;
}

/* A value of an INI file as Python's configparser reads it. */
std::string ini_value(const std::string &path, const std::string &section, const std::string &key)
{
    std::string out;
    kxtest::run_command("python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
                        "c.optionxform=str; c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3]))\" '" +
                            path + "' " + section + " " + key,
                        &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/* The screens a tour saved, decoded, with the engine's setup reloads
 * counted when each was taken; every screen must have come (changed since
 * the one before it). */
struct TourScreens {
    std::map<std::string, std::vector<uint32_t>> pic;
    std::map<std::string, long> reloads;

    uint32_t at(const std::string &name, int x, int y) const
    {
        return pic.at(name)[static_cast<size_t>(y) * 320 + x];
    }
    /* pixels that differ between two screens inside a rectangle */
    int differ(const std::string &a, const std::string &b, int x0, int y0, int w, int h) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += at(a, x, y) != at(b, x, y);
        return n;
    }
    /* pixels of a rectangle for which want(argb) holds */
    template <typename F> int count(const std::string &name, int x0, int y0, int w, int h, F want) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += want(at(name, x, y)) ? 1 : 0;
        return n;
    }
};

void load_tour_screens(const std::string &text, const std::string &root, const std::vector<std::string> &names,
                       TourScreens &tour)
{
    for (const std::string &name : names) {
        const std::string path = root + "/sim/screens/" + name + ".png";
        const std::string line = "GUI screen " + name + ": " + path;
        size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << name << "\n" << text;
        std::string rest = text.substr(at + line.size(), text.find('\n', at) - at - line.size());
        EXPECT_EQ(rest.find("unchanged"), std::string::npos) << name << " did not come: " << rest;
        tour.reloads[name] = std::stol(rest.substr(rest.rfind(": ") + 2));
        tour.pic[name] = decode_png(path, 320, 240);
        ASSERT_EQ(tour.pic[name].size(), 320u * 240u) << path;
    }
}

} // namespace

/* The GUI on the whole board, driven by taps on the panel: the touch
 * calibration at the first start, the live view, the main menu and each
 * screen it opens, a setting switched off and committed (it reaches the
 * card's and NAND's setup files, and the engine reloads its setup once),
 * and after a restart with the password switched on, the keypad in front
 * of the menu. Every screen is saved as PNG and checked. */
TEST_F(KxsimTest, MenuTourReachesEveryScreenByTaps)
{
    KX_REQUIRE_TOOL("ffmpeg");
    std::string err;
    std::string out = dir_ + "/out.txt";
    const std::string root = dir_ + "/root";
    ASSERT_EQ(run_kxsim({"--root", root, "--scenario", "menu"}, out, err, 600000), 0)
        << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);

    const std::vector<std::string> screens = {
        "touch_calibration", "touch_calibration_2", "touch_calibration_3", "touch_calibration_4",
        "touch_calibration_5", "live_view", "main_menu", "adas_settings", "adas_settings_fcw_off",
        "main_menu_committed", "recorder_settings", "main_menu_2", "playback", "main_menu_3",
        "configuration", "main_menu_4", "installation", "main_menu_5", "live_view_again",
        "password", "password_1", "password_2", "password_3", "password_digits", "main_menu_after_password",
        "live_view_end"};
    TourScreens tour;
    ASSERT_NO_FATAL_FAILURE(load_tour_screens(text, root, screens, tour));
    auto at = [&](const char *name, int x, int y) { return tour.at(name, x, y); };
    auto differ = [&](const char *a, const char *b, int x0, int y0, int w, int h) {
        return tour.differ(a, b, x0, y0, w, h);
    };

    /* the calibration screen: black, the red crosshair at its first target */
    EXPECT_EQ(at("touch_calibration", 300, 230), 0xFF000000u);
    int red = 0;
    for (int y = 20; y < 50; y++)
        for (int x = 20; x < 50; x++)
            red += (at("touch_calibration", x, y) >> 16 & 0xFF) > 0xC0 && (at("touch_calibration", x, y) >> 8 & 0xFF) < 0x80;
    EXPECT_GT(red, 20) << "the crosshair at (20, 20)";
    EXPECT_TRUE(fs::exists(root + "/mnt/nand1/touch_calibration.txt")) << "the five touches made a calibration";

    /* the main menu covers the screen and looks the same each time; each
     * screen it opens differs from it over the buttons' area */
    for (const char *menu : {"main_menu", "main_menu_committed", "main_menu_2", "main_menu_3", "main_menu_4",
                             "main_menu_5", "main_menu_after_password"}) {
        EXPECT_EQ(at(menu, 5, 5) >> 24, 0xFFu) << menu;
        EXPECT_EQ(differ(menu, "main_menu", 0, 0, 320, 240), 0) << menu;
    }
    for (const char *screen : {"adas_settings", "recorder_settings", "playback", "configuration", "installation",
                               "password", "live_view_again"})
        EXPECT_GT(differ(screen, "main_menu", 19, 34, 282, 179), 1000) << screen;
    EXPECT_GT(differ("adas_settings", "adas_settings_fcw_off", 230, 50, 70, 40), 50) << "the switch moved";
    EXPECT_GT(differ("password", "password_digits", 0, 0, 320, 37), 20) << "four asterisks";

    /* the commit: in both setup files, and the engine reloaded once */
    const std::string card = root + "/mnt/.card/fs/cfg/data_setup.cfg";
    for (const std::string &file : {card, root + "/mnt/config/data_setup.cfg"})
        EXPECT_EQ(ini_value(file, "FCW", "usFcw_On"), "0") << file;
    EXPECT_EQ(ini_value(card, "B2B", "usB2BUsePassword"), "1") << "the restart's change on the card";
    EXPECT_EQ(tour.reloads["main_menu_5"] - tour.reloads["adas_settings_fcw_off"], 1)
        << "the commit's reload, and no other while the menu was open";
}

namespace {

/* The names the browser placed in its rows, page by page, as the GUI logged
 * them: a page starts at a file index that is a multiple of six. */
std::vector<std::vector<std::string>> browser_pages(const std::string &log)
{
    static const std::regex row(R"(PbInfo\.File_idx \[(\d+)\], FileName\[([^\]\n]*)\])");
    std::vector<std::vector<std::string>> pages;
    long last = -1;
    for (std::sregex_iterator it(log.begin(), log.end(), row), end; it != end; ++it) {
        const long idx = std::stol((*it)[1]);
        if (pages.empty() || idx % 6 == 0 || idx != last + 1)
            pages.emplace_back();
        pages.back().push_back((*it)[2]);
        last = idx;
    }
    return pages;
}

/* The display names (date and time) of a card folder's recordings of one
 * kind, in the order LC_ALL=C sort gives. */
std::vector<std::string> card_names_sorted(const std::string &folder, char kind)
{
    std::string out;
    kxtest::run_command("ls '" + folder + "' | grep '_" + std::string(1, kind) +
                            "[0-9]*\\.avi$' | LC_ALL=C sort",
                        &out);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        names.push_back(line.substr(0, 15));
    return names;
}

} // namespace

/* The recordings on the card browsed and played on the whole board by
 * taps: the normal tab's two pages, the event tab, a file selected, played,
 * paused (the screen holds still), resumed and skipped, back to the browser
 * on its page, then the Wi-Fi download switched on, off, on again and left
 * by the return button. The board's network has its "wlan0" where the host
 * can make one, so that the download screen finds an address; otherwise it
 * shows "Check your connection." */
TEST_F(KxsimTest, PlaybackTourBrowsesPlaysAndServesTheCardByTaps)
{
    KX_REQUIRE_TOOL("ffmpeg");
    std::string err;
    std::string out = dir_ + "/out.txt";
    const std::string root = dir_ + "/root";
    const int rc = run_kxsim({"--root", root, "--scenario", "playback"}, out, err, 600000);
    const std::string text = kxtest::read_file(out);
    ASSERT_EQ(rc, 0) << err << text;
    /* the board's network has its wlan0 where the host can make one */
    const bool wlan = text.find("no wlan0 for the board") == std::string::npos;
    if (!wlan)
        std::cout << "no wlan0 for the board: the download screen is checked without an address\n";

    const std::vector<std::string> screens = {
        "live_view", "main_menu", "browser", "browser_page_2", "browser_event", "browser_normal",
        "browser_third_file", "player", "player_paused", "player_resumed", "player_next",
        "browser_after_player", "wifi_download", "wifi_download_on", "wifi_download_off",
        "wifi_download_on_again", "main_menu_after_playback", "live_view_end"};
    TourScreens tour;
    ASSERT_NO_FATAL_FAILURE(load_tour_screens(text, root, screens, tour));
    EXPECT_NE(text.find("GUI screen held still for 3000 ms: the paused player"), std::string::npos) << text;

    /* the lists: the card's names as LC_ALL=C sort orders them, six a page;
     * the board's own recordings of this run sort after the card's earlier
     * ones, so the lists are a prefix of the card's folder as it is now */
    const std::string card = root + "/mnt/.card/fs";
    const std::vector<std::string> normal = card_names_sorted(card + "/normal", 'I');
    const std::vector<std::string> event = card_names_sorted(card + "/event", 'E');
    const auto pages = browser_pages(kxtest::read_file(root + "/sim/torvan.out"));
    ASSERT_GE(pages.size(), 3u) << kxtest::read_file(root + "/sim/torvan.out");
    ASSERT_EQ(pages[0].size(), 6u);
    std::vector<std::string> shown = pages[0];
    shown.insert(shown.end(), pages[1].begin(), pages[1].end());
    ASSERT_GE(shown.size(), 8u) << "the eight recordings put on the card";
    ASSERT_LE(shown.size(), normal.size());
    EXPECT_EQ(shown, std::vector<std::string>(normal.begin(), normal.begin() + static_cast<long>(shown.size())));
    EXPECT_EQ(pages[2], event) << "the event tab";

    /* rows on the screen: each row's underline, the selected row's fill */
    auto rows = [&](const std::string &name) {
        int n = 0;
        for (int i = 0; i < 6; i++)
            n += tour.count(name, 120, 84 + 28 * i, 150, 1, [](uint32_t p) { return p == 0xff000000u; }) == 150;
        return n;
    };
    auto blue_row = [&](const std::string &name) {
        for (int i = 0; i < 6; i++)
            if (tour.count(name, 120, 60 + 28 * i, 150, 24, [](uint32_t p) { return p == 0xff0080ffu; }) > 150 * 24 / 2)
                return i;
        return -1;
    };
    EXPECT_EQ(rows("browser"), 6);
    EXPECT_EQ(rows("browser_page_2"), static_cast<int>(pages[1].size()));
    EXPECT_EQ(rows("browser_event"), static_cast<int>(event.size()));
    EXPECT_EQ(blue_row("browser"), 0);
    EXPECT_EQ(blue_row("browser_page_2"), 0);
    EXPECT_EQ(blue_row("browser_third_file"), 2);
    EXPECT_EQ(blue_row("browser_after_player"), 3) << "back on the page of the file played last";
    EXPECT_GT(tour.differ("browser", "browser_event", 0, 0, 100, 240), 1000) << "the tab changed";

    /* the player: its own screen with the video showing through the GUI,
     * the pause button changing picture, the next file in the title */
    EXPECT_GT(tour.differ("player", "browser_third_file", 0, 0, 320, 240), 20000);
    EXPECT_EQ(tour.at("player", 160, 100) >> 24, 0u) << "the video area is left to the video";
    const std::vector<uint32_t> lcd = decode_png(root + "/sim/screens/player_lcd.png", 320, 240);
    ASSERT_EQ(lcd.size(), 320u * 240u);
    std::map<uint32_t, int> shades;
    for (int y = 50; y < 150; y++)
        for (int x = 0; x < 320; x++)
            shades[lcd[static_cast<size_t>(y) * 320 + x]]++;
    EXPECT_GT(shades.size(), 8u) << "the LCD shows the recording's picture under the player";
    EXPECT_GT(tour.differ("player", "player_paused", 140, 194, 40, 40), 50) << "pause became resume";
    EXPECT_GT(tour.differ("player_paused", "player_resumed", 140, 194, 40, 40), 50) << "resume became pause";
    auto yellow = [&](const std::string &name) {
        return tour.count(name, 60, 160, 200, 30, [](uint32_t p) { return p == 0xffffff00u; });
    };
    EXPECT_GT(yellow("player"), 0) << "progress shown";
    EXPECT_GE(yellow("player_resumed"), yellow("player_paused")) << "playing on from where it paused";
    EXPECT_EQ(tour.differ("player", "player_paused", 0, 0, 320, 40), 0) << "the same file";
    EXPECT_GT(tour.differ("player_resumed", "player_next", 0, 0, 320, 40), 20) << "the next file's title";

    /* the Wi-Fi download: On shows the network and address (or says there
     * is no connection), Off empties them; the scripts ran in order, and
     * the return button stopped what the second On started */
    auto coloured = [&](const std::string &name, int y, uint32_t colour) {
        return tour.count(name, 120, y, 200, 20, [colour](uint32_t p) { return p == colour; });
    };
    if (wlan) {
        EXPECT_GT(coloured("wifi_download_on", 155, 0xff008000u), 20) << "network name and passphrase in green";
        EXPECT_GT(coloured("wifi_download_on", 195, 0xff000000u), 20) << "the address";
    } else {
        EXPECT_GT(coloured("wifi_download_on", 155, 0xffff0000u), 20) << "Check your connection.";
    }
    EXPECT_EQ(tour.differ("wifi_download_on", "wifi_download_on_again", 0, 0, 320, 240), 0);
    for (uint32_t colour : {0xff008000u, 0xffff0000u, 0xff000000u})
        EXPECT_EQ(coloured("wifi_download_off", 155, colour) + coloured("wifi_download_off", 195, colour), 0);
    std::string commands;
    kxtest::run_command("grep -o '/mnt/nand1/wifi[^\t]*' '" + root + "/sim/cmdserver.log'", &commands);
    const std::string start = "/mnt/nand1/wifi_download/www/lmx_boa_set.sh start\n"
                              "/mnt/nand1/wifi/control_ap.sh start '192.168.20' 'kxdrive' 'road2026'\n";
    const std::string stop = "/mnt/nand1/wifi/control_ap.sh stop\n"
                             "/mnt/nand1/wifi_download/www/lmx_boa_set.sh stop\n";
    EXPECT_EQ(commands, start + stop + start + stop);
    EXPECT_EQ(tour.differ("main_menu_after_playback", "main_menu", 0, 0, 320, 240), 0);
}

TEST_F(KxsimTest, InstallScenarioResetsRunsTheWizardAndKeepsEveryAnswer)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "install"}, out, err, 600000), 0)
        << err << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    /* every step did what it should: no screen stayed as it was, no setup
     * key read back other than expected, the marker came and went */
    for (const char *bad : {"(unchanged since the last screen)", "(expected ", "(not as expected)", "not saved"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
    for (const char *want :
         {"install-mode marker present", "install-mode marker gone",
          "setup /mnt/mmc/cfg/data_setup.cfg: INSTALL.usInstall_CamHeight = 160",
          "setup /mnt/config/data_setup.cfg: INSTALL.sDevicePosX = 20",
          "setup /mnt/config/data_setup.cfg: BB.usMenuLanguage = 1",
          "setup /mnt/mmc/cfg/data_setup.cfg: INSTALL.usInstall_CarType = 3", "clean reboot"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    for (const char *page : {"system_reset_end", "wizard_start", "wizard_turn_signal_left_lit",
                             "wizard_cam_tilt_check", "system_info_after_wizard", "system_language_sub",
                             "install_height_140", "main_menu_6"})
        EXPECT_TRUE(fs::exists(dir_ + "/root/sim/screens/" + page + ".png")) << page;
}

/* The README's sequence on one root: the drive leaves parking off on the
 * card and flash the root keeps (the feature off in feature.cfg, and torvan
 * then turns the user's switch off in the user setup on both); each
 * scenario after it puts on them what it needs and ends as --list says, as
 * on a fresh root. Each run is as short as its steps allow. */
TEST_F(KxsimTest, ScenariosAfterTheDriveOnItsRootEachEndAsTheySay)
{
    const std::string root = dir_ + "/root";
    struct Run {
        const char *scenario;
        const char *seconds; /* nullptr: the scenario's own */
        const char *events;  /* as the scenario ends */
    } runs[] = {
        /* past the impact at 30 s */
        {"drive", "40", "a power-off"},
        /* its end's ignition on reboots the board once parked */
        {"parking", nullptr, "parking, then a reboot"},
        {"battery", "5", "parking, then a power-off"},
        {"heat", "7", "parking, then a suspend"},
        /* the card put in at 10 s is checked and mounted before the ignition goes off */
        {"nocard", nullptr, "parking, then a reboot"},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.scenario);
        std::vector<std::string> args = {"--root", root, "--scenario", r.scenario};
        if (r.seconds != nullptr)
            args.insert(args.end(), {"--seconds", r.seconds});
        const std::string out = dir_ + "/out_" + r.scenario + ".txt";
        std::string err;
        EXPECT_EQ(run_kxsim(args, out, err, 400000), 0) << err << kxtest::read_file(out);
        const std::string text = kxtest::read_file(out);
        EXPECT_TRUE(ends_as_it_says(text, r.scenario, r.events)) << text;
        if (std::string(r.scenario) == "drive") {
            EXPECT_EQ(ini_value(root + "/mnt/.card/fs/feature.cfg", "BASE", "usParkingEnable"), "0");
            EXPECT_EQ(ini_value(root + "/mnt/.card/fs/cfg/data_setup.cfg", "DSP", "usEnableParking"), "0");
            EXPECT_EQ(ini_value(root + "/mnt/config/data_setup.cfg", "DSP", "usEnableParking"), "0");
        }
        if (std::string(r.scenario) == "parking") {
            EXPECT_NE(text.find("] parking on: the feature in feature.cfg on the card, the user's switch in the "
                                "user setup on the card and on NAND\n"),
                      std::string::npos)
                << text;
        }
    }
}

/* A scenario run on a root that earlier runs left as they left it: the
 * follower puts on the card and flash the settings its steps and its ending
 * rely on, whatever is there, and plays and ends as on a fresh root. Each
 * case is a leftover of one kind, checked on the root before the follower
 * runs: a setting that turns its steps aside (the menu's password), one that
 * its own steps change (the forward-collision warning the menu switches off,
 * the volume restart changes), one that stops the board doing what every
 * scenario tells of (install's infinite recording off: no recording), and
 * files of the flash (the install-mode marker, the touch panel's calibration
 * gone) that an unfinished run leaves. */
struct KeptRootCase {
    const char *name;
    std::vector<std::vector<std::string>> before; /* the runs before the follower */
    /* what they left, as the root holds it: a file of the root and one of
     * its INI keys ("SECTION.key"), or with no key whether the file is
     * there ("1") or not ("0") */
    struct Left {
        const char *file;
        const char *key;
        const char *value;
    };
    std::vector<Left> left;
    std::vector<std::string> follower;
    const char *ends; /* the follower's summary line on how it ended */
    std::vector<const char *> said; /* in the follower's output */
};

void PrintTo(const KeptRootCase &c, std::ostream *os)
{
    *os << c.name;
}

class KxsimKeptRootTest : public KxsimTest, public ::testing::WithParamInterface<KeptRootCase> {};

TEST_P(KxsimKeptRootTest, TheScenarioPutsTheSettingsItReliesOnAndPlaysAsOnAFreshRoot)
{
    const KeptRootCase &c = GetParam();
    const std::string root = dir_ + "/root";
    for (size_t i = 0; i < c.before.size(); i++) {
        std::vector<std::string> args = {"--root", root};
        args.insert(args.end(), c.before[i].begin(), c.before[i].end());
        std::string err;
        const std::string out = dir_ + "/before_" + std::to_string(i) + ".txt";
        /* an unfinished run may end as it will: what it left is checked */
        run_kxsim(args, out, err, 400000);
    }
    for (const KeptRootCase::Left &l : c.left) {
        const std::string file = root + "/" + l.file;
        std::string found;
        if (l.key == nullptr) {
            found = fs::exists(file) ? "1" : "0";
        } else {
            const std::string key = l.key;
            found = ini_value(file, key.substr(0, key.find('.')), key.substr(key.find('.') + 1));
        }
        ASSERT_EQ(found, l.value) << l.file << " " << (l.key != nullptr ? l.key : "") << ": the runs before left "
                                  << "otherwise than the case is about\n"
                                  << kxtest::read_file(dir_ + "/before_" + std::to_string(c.before.size() - 1) + ".txt");
    }
    std::vector<std::string> args = {"--root", root};
    args.insert(args.end(), c.follower.begin(), c.follower.end());
    std::string err;
    const std::string out = dir_ + "/out.txt";
    const int rc = run_kxsim(args, out, err, 400000);
    const std::string text = kxtest::read_file(out);
    EXPECT_EQ(rc, 0) << err << text;
    /* the line says too whether a step failed (a screen that did not come,
     * a setup check, a start that did not record) */
    EXPECT_NE(text.find("\n" + std::string(c.ends) + "\n"), std::string::npos) << text;
    for (const char *line : c.said)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, KxsimKeptRootTest,
    ::testing::Values(
        KeptRootCase{"menu_after_menu",
                     {{"--scenario", "menu"}},
                     {{"mnt/.card/fs/cfg/data_setup.cfg", "B2B.usB2BUsePassword", "1"},
                      {"mnt/.card/fs/cfg/data_setup.cfg", "FCW.usFcw_On", "0"},
                      {"mnt/config/data_setup.cfg", "FCW.usFcw_On", "0"}},
                     {"--scenario", "menu"},
                     "the menu scenario ended as it says: a power-off, then a power-off",
                     {"] no menu password (usB2BUsePassword = 0): in the user setup on the card and on NAND\n",
                      "] the forward-collision warning on (usFcw_On = 1): in the user setup on the card and on NAND\n",
                      "setup /mnt/mmc/cfg/data_setup.cfg: FCW.usFcw_On = 0\n",
                      "setup /mnt/config/data_setup.cfg: FCW.usFcw_On = 0\n"}},
        /* the follower's start waits for its first recording */
        KeptRootCase{"parking_after_install",
                     {{"--scenario", "install"}},
                     {{"mnt/.card/fs/cfg/data_setup.cfg", "BB.usInfiniteEnable", "0"},
                      {"mnt/config/data_setup.cfg", "BB.usInfiniteEnable", "0"}},
                     {"--scenario", "parking"},
                     "the parking scenario ended as it says: parking, then a reboot",
                     {"] continuous recording (usInfiniteEnable = 1): in the user setup on the card and on NAND\n",
                      "] torvan records (normal/"}},
        /* volume index 13 is 95 % of the speaker's 0-255 range, 7 is 80 % */
        KeptRootCase{"restart_after_restart",
                     {{"--scenario", "restart", "--seconds", "2"}},
                     {{"mnt/.card/fs/cfg/data_setup.cfg", "BB.usSoundVolume", "7"}},
                     {"--scenario", "restart", "--seconds", "2"},
                     "the restart scenario was not played whole (the run's 2 s of the scenario's 41 s): the board "
                     "went through a power-off, then a power-off, as the whole scenario ends",
                     {"] the speaker volume at its factory index (usSoundVolume = 13): in the user setup on the card "
                      "and on NAND\n",
                      "  hi.pcm (torvan's sound number 1600), speaker volume 242 of 255\n",
                      "  hi.pcm (torvan's sound number 1600), speaker volume 204 of 255\n"}},
        /* install stopped in its wizard, which the reset opened: torvan
         * would keep an ignition off in install mode, neither parking nor
         * powering off within the minute (the reset's tap comes some 10 s
         * after the first recording, later on a loaded host, and the
         * wizard's end over a minute after it) */
        KeptRootCase{"parking_after_an_unfinished_install",
                     {{"--scenario", "install", "--seconds", "30"}},
                     {{"mnt/config/install_mode.txt", nullptr, "1"}},
                     {"--scenario", "parking"},
                     "the parking scenario ended as it says: parking, then a reboot",
                     {"] out of install mode: the install-mode marker an earlier run left on NAND taken away\n"}},
        /* menu stopped before the touch calibration's last tap: torvan
         * would start with the calibration screen */
        KeptRootCase{"playback_after_an_unfinished_menu",
                     {{"--scenario", "menu", "--seconds", "1"}},
                     {{"mnt/nand1/touch_calibration.txt", nullptr, "0"}},
                     {"--scenario", "playback"},
                     "the playback scenario ended as it says: a power-off",
                     {"] the touch panel's factory calibration put on NAND, where an earlier run left none\n"}}),
    [](const ::testing::TestParamInfo<KeptRootCase> &info) { return std::string(info.param.name); });

/* A camera video of the user's own: a car held 10 m ahead (a clip the road
 * renderer draws and ffmpeg encodes, its index at the end) is decoded into
 * the front camera's frames, the board drives through it at the GPS route's
 * speed, and the summary lists the engine's warnings with their times: at
 * 50 km/h the steady short gap is a headway warning. The frames stay
 * root's, readable by root only. */
TEST_F(KxsimTest, OwnVideoReachesTheEngineAndItsWarningsAreListed)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    const std::string scene = dir_ + "/close.scene";
    kxtest::write_file(scene, "scene close\nduration 1\nlight day\n"
                              "road lanes=2 lane=0 width=3.5 left=solid right=solid inner=dashed\n"
                              "speed at=0 kmh=50\nvehicle id=1 at=0 gap=10 lane=0 kmh=50 colour=grey\n");
    std::string err;
    pid_t pid = kx_spawn({"roadscene", scene, "--out", dir_, "--view", "full", "--size", "480x270",
                          "--fps", "27"},
                         dir_ + "/roadscene.out", err);
    ASSERT_GT(pid, 0) << err;
    ASSERT_EQ(kx_wait(pid, 120000), 0) << kxtest::read_file(dir_ + "/roadscene.out");
    const std::string clip = dir_ + "/close.mp4";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -f rawvideo -pix_fmt yuv420p -s 480x270 "
                                  "-framerate 27 -i " + dir_ + "/close.yuv -c:v mpeg4 -q:v 2 " + clip),
              0);
    fs::remove(dir_ + "/close.yuv");

    const std::string out = dir_ + "/out.txt";
    /* 1 is the drive's own checks failing (on a loaded host torvan may
     * still be starting when the drive's impact comes): the drive tests
     * hold those; this one holds the video's road */
    const int rc = run_kxsim({"--root", dir_ + "/root", "--video", clip, "--seconds", "45"}, out, err);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    std::smatch seen;
    ASSERT_TRUE(std::regex_search(text, seen, std::regex("the front camera sees .*close.mp4: (\\d+) frames")))
        << text;
    const uintmax_t frames = std::stoul(seen[1]);
    EXPECT_GE(frames, 27u) << "one second at 27 frames a second";
    /* one file of the sensor's frames serves both of the front camera's paths */
    const uintmax_t frame = 1920 * 1080 * 3 / 2;
    kxtest::board_view_close_all(); /* the frames are beside the images */
    EXPECT_EQ(fs::file_size(dir_ + "/root/camera.yuv"), frames * frame);
    /* root's, and readable by root only, though the board read them */
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/root/camera.yuv").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kxtest::in_child([&] {
                  if (setgid(65534) != 0 || setuid(65534) != 0)
                      return 2;
                  return open((dir_ + "/root/camera.yuv").c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1;
              }),
              0)
        << "another user reads no frame of them";
    EXPECT_NE(text.find("adas_engine: ran its frame loop"), std::string::npos) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\n  headway: (\\d+) frames?, ([0-9.]+)")))
        << text;
    EXPECT_GT(std::stoi(m[1]), 0);
}

namespace {

/* Everything under a folder, as it is: each entry's kind, a link's target,
 * a file's size, change time and (up to 1 MiB) its contents. */
std::map<std::string, std::string> tree_of(const std::string &folder)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            tree[path] = "gone";
            continue;
        }
        std::string &seen = tree[path];
        seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
               "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode))
            seen += " -> " + fs::read_symlink(path, ec).string();
        else if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20))
            seen += "\n" + kxtest::read_file(path);
    }
    return tree;
}

/* The names whose entries differ between two trees (tree_of), "" when none. */
std::string changed(const std::map<std::string, std::string> &was, const std::map<std::string, std::string> &is)
{
    std::string names;
    for (const auto &[path, entry] : was)
        if (!is.count(path) || is.at(path) != entry)
            names += " " + path + (is.count(path) ? " (changed)" : " (gone)");
    for (const auto &[path, entry] : is)
        if (!was.count(path))
            names += " " + path + " (new)";
    return names;
}

} // namespace

namespace {

/* A real small MP4 (ffmpeg's test picture, its index at the front) cut
 * right after the header of its media data: ffprobe reads its index and
 * finds the video stream, but none of the stream's data is there for ffmpeg
 * to decode. "" when it cannot be made. */
std::string truncated_mp4(const std::string &dir)
{
    const std::string whole = dir + "/whole.mp4", cut = dir + "/truncated.mp4";
    if (kxtest::run_command("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x90:rate=30:duration=2 "
                            "-c:v mpeg4 -movflags +faststart " + whole) != 0)
        return "";
    const std::string bytes = kxtest::read_file(whole);
    const size_t mdat = bytes.find("mdat");
    if (mdat == std::string::npos || mdat < 4)
        return "";
    kxtest::write_file(cut, bytes.substr(0, mdat + 4));
    return cut;
}

/* Whether a process has ended (gone, or a zombie no one has reaped yet). */
bool ended(pid_t pid)
{
    const std::string stat = kxtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

} // namespace

/* A video it cannot use, a size or a speed without a video, a speed that
 * is no speed, a raw file that is no whole number of frames of its size or
 * empty, a text file that is no video, a video ffprobe reads but ffmpeg
 * cannot decode, a playlist (a live one), an empty value, a speed file with a blank or comment
 * line, too large or no file, a length that is no number: a clear refusal,
 * status 2, before the root is touched. The last run's root stays exactly
 * as it was (its engine trace, frame record and logs are what the user
 * looks at), and no root is made where there was none, however deep. */
TEST_F(KxsimTest, RefusesAVideoItCannotUseAndLeavesTheRootAsItWas)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    ASSERT_TRUE(kxtest::have_tool("ffprobe"));
    const std::string root = dir_ + "/root", fresh = dir_ + "/fresh", deeper = dir_ + "/new/fresh";
    const std::string truncated = truncated_mp4(dir_);
    ASSERT_NE(truncated, "");
    {
        std::string streams;
        ASSERT_EQ(kxtest::run_command("ffprobe -v error -select_streams v -show_entries stream=codec_type "
                                      "-of csv=p=0 " + truncated, &streams),
                  0);
        ASSERT_NE(streams.find("video"), std::string::npos) << "ffprobe reads the truncated video";
    }
    {
        std::string err;
        ASSERT_EQ(run_kxsim({"--root", root, "--seconds", "1"}, dir_ + "/first.txt", err), 0)
            << err << kxtest::read_file(dir_ + "/first.txt");
    }
    const std::map<std::string, std::string> last_run = tree_of(root);
    ASSERT_GT(std::count_if(last_run.begin(), last_run.end(),
                            [&](const auto &e) { return fs::path(e.first).parent_path() == root + "/sim"; }),
              10)
        << "the last run's records";
    ASSERT_EQ(last_run.count(root + "/sim/logdaemon.log"), 1u);

    const std::string frame(64 * 32 * 3 / 2, '\x80');
    kxtest::write_file(dir_ + "/four.yuv", frame + frame + frame + frame);
    kxtest::write_file(dir_ + "/odd.yuv", std::string(100, '\0'));
    kxtest::write_file(dir_ + "/short.yuv", frame + frame + frame + std::string(10, '\x80'));
    kxtest::write_file(dir_ + "/notes.yuv", "these are my notes\n");
    kxtest::write_file(dir_ + "/notes.mp4", "these are my notes\n");
    kxtest::write_file(dir_ + "/empty.yuv", "");
    kxtest::write_file(dir_ + "/play.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + truncated + "\n");
    kxtest::write_file(dir_ + "/speeds.txt", "30\n25.5\n25.5\n25.5\nfast\n");
    kxtest::write_file(dir_ + "/hexspeeds.txt", "30\n0x50\n");
    kxtest::write_file(dir_ + "/nospeeds.txt", "");
    kxtest::write_file(dir_ + "/commented.txt", "30\n# stopping\n0\n");
    kxtest::write_file(dir_ + "/blankline.txt", "30\n\n0\n");
    kxtest::write_file(dir_ + "/big.txt", "60\n");
    fs::resize_file(dir_ + "/big.txt", 200u << 20); /* sparse */
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    const std::string four = dir_ + "/four.yuv", shortv = dir_ + "/short.yuv";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--video", dir_ + "/nosuch.mp4"}, "cannot read the video"},
        {{"--video", dir_}, "cannot read the video"},
        {{"--video", dir_ + "/fifo"}, "cannot read the video " + dir_ + "/fifo: not a regular file"},
        {{"--video-size", "640x480"}, "--video-size goes with --video"},
        {{"--video", dir_ + "/odd.yuv", "--video-size", "641x480"}, "is not WxH"},
        {{"--video", shortv, "--video-size", "0x0"}, "--video-size 0x0 is not WxH (even, 16 to 8192)"},
        {{"--video", shortv, "--video-size", "99999x99999"}, "--video-size 99999x99999 is not WxH"},
        {{"--video", shortv, "--video-size", "64x32"},
         "short.yuv is no whole number of 64x32 frames (3 frames and 10 bytes over)"},
        {{"--video", dir_ + "/notes.yuv"}, "notes.yuv is no whole number of 1920x1080 frames (0 frames and 19 bytes"},
        {{"--video", dir_ + "/notes.mp4"}, "notes.mp4 is no video ffmpeg can read ("},
        {{"--video", dir_ + "/empty.yuv"}, "empty.yuv is empty (0 bytes)"},
        {{"--video", truncated}, "truncated.mp4 is no video ffmpeg can turn into camera frames (ffmpeg: "},
        {{"--video", dir_ + "/play.m3u8"},
         "play.m3u8 is a hls file, a playlist or list that names other files or streams, which kxsim does not follow"},
        {{"--speed", "30"}, "--speed goes with --video"},
        {{"--video", four, "--video-size", "64x32", "--speed", "-5"}, "-5 is neither a speed in km/h from 0 to 250"},
        {{"--video", four, "--video-size", "64x32", "--speed", "300"}, "300 is neither a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", "0x50"}, "0x50 is neither a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", "1e2"}, "1e2 is neither a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/speeds.txt"},
         "line 5 (\"fast\") is not a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/hexspeeds.txt"},
         "line 2 (\"0x50\") is not a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/nospeeds.txt"}, "no speed in it"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/commented.txt"},
         "line 2 (\"# stopping\") is not a speed"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/blankline.txt"}, "line 2 is blank"},
        /* an empty value is no value, not "none given" */
        {{"--video", ""}, "--video is empty: give the video's file"},
        {{"--video", shortv, "--video-size", ""}, "--video-size is empty"},
        {{"--video", shortv, "--speed", ""}, "--speed is empty"},
        /* a file too large for speeds (the GPS module would miss its start
         * reading it), and one that is no file, refused without waiting */
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/big.txt"},
         "big.txt is 209715200 bytes, more than a file of speeds may be (1048576 bytes"},
        {{"--video", four, "--video-size", "64x32", "--speed", dir_ + "/fifo"}, "(it is no regular file)"},
        {{"--seconds", "abc"}, "--seconds abc is not a whole number of seconds from 1 to 86400"},
        {{"--seconds", "10x"}, "--seconds 10x is not a whole number"},
        {{"--seconds", "0"}, "--seconds 0 is not a whole number"},
        {{"--seconds", "-5"}, "--seconds -5 is not a whole number"},
        {{"--seconds", "86401"}, "--seconds 86401 is not a whole number"},
        {{"--seconds", "99999999999"}, "--seconds 99999999999 is not a whole number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        for (const std::string &on : {root, fresh, deeper}) {
            std::vector<std::string> args = {"--root", on};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::string err;
            const std::string out = dir_ + "/out.txt";
            fs::remove(out); /* the launcher's output is appended */
            EXPECT_EQ(run_kxsim(args, out, err), 2) << on;
            EXPECT_NE(kxtest::read_file(out).find(c.says), std::string::npos) << kxtest::read_file(out);
        }
        /* the board's files as the last run left them, in its images */
        kxtest::board_view_close_all();
        std::string why;
        ASSERT_TRUE(kxtest::board_view_open(root, &why)) << why;
        EXPECT_EQ(changed(last_run, tree_of(root)), "") << "the last run's root was changed";
        EXPECT_FALSE(fs::exists(fresh)) << "a root was made";
        EXPECT_FALSE(fs::exists(dir_ + "/new")) << "a root was made";
    }
}

/* A raw video whose size divides into frames of the size given is read as
 * that many frames, and kxsim says how many (here it stops right after, at
 * cores it cannot have, before the board root is taken). */
TEST_F(KxsimTest, SaysHowManyFramesOfARawVideoItRead)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    kxtest::write_file(dir_ + "/four.yuv", std::string(4 * 64 * 32 * 3 / 2, '\x80'));
    std::string err;
    const std::string out = dir_ + "/out.txt";
    EXPECT_EQ(run_kxsim({"--root", dir_ + "/root", "--video", dir_ + "/four.yuv", "--video-size", "64x32",
                         "--cores", "none"},
                        out, err),
              1);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("read 4 frames of 64x32 from " + dir_ + "/four.yuv, 0.1 s at 27 frames a second"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--cores none: \"none\" is not a list of host cores"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir_ + "/root")) << "no root was made";
}

/* An encoded video is turned into camera frames at 27 a second on its own
 * clock: a clip of D seconds (as ffprobe gives its stream's duration)
 * becomes round(D x 27) frames, whatever its rate, so that the video's time
 * in the board does not drift a frame or two each loop. The conversion is
 * made before the root is taken, so a folder that is no board root (it
 * holds a file of the user's) still sees the count said and is then
 * refused, with nothing of the frames left in it. */
TEST_F(KxsimTest, AnEncodedVideoBecomesFramesOnItsOwnClock)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    ASSERT_TRUE(kxtest::have_tool("ffprobe"));
    const std::string folder = dir_ + "/mine";
    kxtest::write_file(folder + "/notes.txt", "the user's own\n");
    const struct {
        const char *rate; /* of the clip, as ffmpeg's test picture takes it */
        const char *seconds;
    } cases[] = {
        {"25", "2.2"}, {"30", "2"}, {"60", "1.3"}, {"30000/1001", "2"}, {"24000/1001", "1.9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " fps, " + c.seconds + " s");
        const std::string clip = dir_ + "/clip.mp4";
        ASSERT_EQ(kxtest::run_command(std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x90:rate=") +
                                      c.rate + ":duration=" + c.seconds + " -c:v mpeg4 " + clip),
                  0);
        std::string duration;
        ASSERT_EQ(kxtest::run_command("ffprobe -v error -select_streams v -show_entries stream=duration "
                                      "-of csv=p=0 " + clip, &duration),
                  0);
        duration = duration.substr(0, duration.find_last_not_of("\n") + 1);
        const long want = std::lround(std::stod(duration) * 27);

        std::string err;
        const std::string out = dir_ + "/out.txt";
        fs::remove(out);
        EXPECT_EQ(run_kxsim({"--root", folder, "--video", clip}, out, err), 1);
        const std::string text = kxtest::read_file(out);
        std::smatch seen;
        ASSERT_TRUE(std::regex_search(text, seen, std::regex("the front camera sees .*clip.mp4: (\\d+) frames")))
            << text;
        EXPECT_EQ(std::stol(seen[1]), want) << "a clip of " << duration << " s";
        EXPECT_NE(text.find("exists and is not a board root made by kxsim"), std::string::npos) << text;
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    }
}

/* A stop signal while ffmpeg turns the video ends the conversion, and
 * SIGKILL of the launcher ends it too (ffmpeg finds its output gone):
 * either way the last run's root is as it was and no root is made. */
TEST_F(KxsimTest, StoppedWhileTheVideoIsTurnedNothingIsLeft)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    /* ten minutes of one picture a second: minutes of camera frames to make */
    const std::string clip = dir_ + "/long.mp4";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x90:rate=1:duration=600 "
                                  "-c:v mpeg4 " + clip),
              0);
    const std::string root = dir_ + "/root", fresh = dir_ + "/fresh";
    {
        std::string err;
        ASSERT_EQ(run_kxsim({"--root", root, "--seconds", "1"}, dir_ + "/first.txt", err), 0)
            << err << kxtest::read_file(dir_ + "/first.txt");
    }
    const std::map<std::string, std::string> last_run = tree_of(root); /* its view is up */
    for (int sig : {SIGTERM, SIGKILL}) {
        for (const std::string &on : {root, fresh}) {
            SCOPED_TRACE(std::string("SIG") + sigabbrev_np(sig) + " on " + on);
            std::string err;
            const std::string out = dir_ + "/out.txt";
            fs::remove(out);
            kxtest::board_view_close_all();
            const pid_t pid = kx_spawn({"kxsim", "--root", on, "--video", clip}, out, err);
            ASSERT_GT(pid, 0) << err;
            /* ffmpeg, in its sandbox under the launcher */
            std::vector<pid_t> ffmpeg;
            auto find_ffmpeg = [&] {
                std::vector<pid_t> below = {pid};
                for (size_t i = 0; i < below.size() && ffmpeg.empty(); i++) {
                    ffmpeg = kxtest::children_of(below[i], "ffmpeg");
                    for (pid_t child : kxtest::children_of(below[i]))
                        below.push_back(child);
                }
                return !ffmpeg.empty();
            };
            bool turning = false;
            const int status = stop_once_ready(pid, find_ffmpeg, std::chrono::seconds(60), sig, 30000, turning);
            ASSERT_TRUE(turning) << kxtest::read_file(out);
            ASSERT_NE(status, -1) << "the launcher ended";
            if (sig == SIGTERM) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
                EXPECT_NE(kxtest::read_file(out).find("kxsim: stopped by SIGTERM while ffmpeg turned"),
                          std::string::npos)
                    << kxtest::read_file(out);
            }
            EXPECT_TRUE(kxtest::wait_until([&] { return ended(ffmpeg[0]); }, std::chrono::seconds(10)))
                << "ffmpeg ended";
            ASSERT_TRUE(kxtest::board_view_open(root, &err)) << err;
            EXPECT_EQ(changed(last_run, tree_of(root)), "") << "the last run's root was changed";
            EXPECT_FALSE(fs::exists(fresh)) << "a root was made";
        }
    }
}

namespace {

/* The times of a rendered scene at which the gap to a vehicle closes (the
 * truth has a time to collision), first and last. */
std::pair<double, double> closing_times(const std::string &truth)
{
    std::istringstream in(kxtest::read_file(truth));
    std::string line;
    double first = -1, last = -1;
    const std::regex t("^\\{\"t\":([0-9.]+)"), ttc("\"ttc_s\":[0-9.]+");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, t) && std::regex_search(line, ttc)) {
            last = std::stod(m[1]);
            if (first < 0)
                first = last;
        }
    return {first, last};
}

} // namespace

/* The repository's scene of a car ahead braking hard, its first 10 s
 * rendered into a raw video at the camera's 27 frames a second, driven at
 * the scene's 60 km/h given on the command line: the speed goes through the GPS module
 * to the engine, the summary lists every forward-collision warning at its
 * frame's time in the video (inside the video, while the gap closes or
 * just after: the times of the scene, however late the host ran the
 * engine), and says how many frames the engine processed and dropped. */
TEST_F(KxsimTest, OwnVideosWarningsComeAtTheVideosTimesAtTheSpeedGiven)
{
    std::string err;
    pid_t pid = kx_spawn({"roadscene", std::string(KX_SCENE_DIR) + "/fcw_closing_day.scene", "--out", dir_,
                          "--view", "full", "--size", "480x270", "--fps", "27", "--to", "10"},
                         dir_ + "/roadscene.out", err);
    ASSERT_GT(pid, 0) << err;
    ASSERT_EQ(kx_wait(pid, 120000), 0) << kxtest::read_file(dir_ + "/roadscene.out");
    const auto [closing_from, closing_to] = closing_times(dir_ + "/fcw_closing_day.truth.jsonl");
    ASSERT_GT(closing_from, 0);
    const std::string clip = dir_ + "/fcw_closing_day.yuv";
    const uintmax_t frames = fs::file_size(clip) / (480 * 270 * 3 / 2);

    const std::string out = dir_ + "/out.txt";
    /* the engine starts about 7 s into the video's first pass, later on a
     * busy host: its second pass holds the whole closing */
    const int rc = run_kxsim({"--root", dir_ + "/root", "--video", clip, "--video-size", "480x270", "--speed",
                              "60", "--seconds", "25"},
                             out, err);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << err << kxtest::read_file(out);
    fs::remove(clip);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("read " + std::to_string(frames) + " frames of 480x270"), std::string::npos) << text;
    EXPECT_NE(text.find("the car's speed, as the GPS module reported it (--speed): 60 km/h, which the board sees "
                        "as 59 km/h (it keeps the whole knots of the module's 32.4 knots)"),
              std::string::npos)
        << text;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("frames the engine processed: (\\d+), dropped between them: "
                                             "(\\d+) \\(gaps in the frame pump's numbers\\); speeds it "
                                             "used: (\\d+) km/h on (\\d+)")))
        << text;
    const long processed = std::stol(m[1]);
    EXPECT_GT(processed, 0);
    /* torvan takes whole knots from the GPS, as the summary says */
    EXPECT_EQ(std::stoi(m[3]), 59) << "the speed the engine used most";
    EXPECT_GT(std::stol(m[4]), processed / 2);

    ASSERT_TRUE(std::regex_search(text, m, std::regex("\n  forward collision: \\d+ frames?, ([^\n]*)")))
        << text;
    const std::string runs = m[1];
    const std::regex run("([0-9.]+)(-([0-9.]+))? s \\(loop (\\d+)\\)");
    int seen = 0;
    for (auto it = std::sregex_iterator(runs.begin(), runs.end(), run); it != std::sregex_iterator(); ++it) {
        const double from = std::stod((*it)[1]);
        const double to = (*it)[3].matched ? std::stod((*it)[3]) : from;
        /* the warning stands for up to a second after the gap stops closing */
        EXPECT_GE(from, closing_from) << runs;
        EXPECT_LE(to, closing_to + 1.0) << runs;
        EXPECT_GE(std::stoi((*it)[4]), 1) << runs;
        seen++;
    }
    EXPECT_GT(seen, 0) << runs;
}

namespace {

/* A frame the engine processed, at its place in the video. */
struct PlacedFrame {
    uint32_t loop;
    double at_s; /* in the video's pass */
    int kmh;     /* the speed the engine used */
};

/* The engine's frames of a board root at their places in the video: its
 * per-frame trace ("frame N at V km/h") joined with the capture stand-ins'
 * record of each pump number's camera frame (sim/adas_frames). The pump
 * numbers frames from 1 again when torvan starts again: each run of
 * numbers is joined with its own. */
std::vector<PlacedFrame> placed_frames(const std::string &root)
{
    struct Place {
        uint32_t loop;
        double at_s;
    };
    std::vector<std::map<uint32_t, Place>> places;
    std::istringstream rec(kxtest::read_file(root + "/sim/adas_frames"));
    std::string line;
    uint32_t last = 0;
    while (std::getline(rec, line)) {
        double ms;
        uint32_t number, channel, fps, loop;
        unsigned long long camera;
        long long file;
        if (sscanf(line.c_str(), "%lf frame %u channel %u fps %u camera %llu file %lld loop %u", &ms, &number,
                   &channel, &fps, &camera, &file, &loop) != 7 || fps == 0 || file < 0)
            continue;
        if (places.empty() || number <= last)
            places.emplace_back();
        last = number;
        places.back()[number] = {loop, static_cast<double>(file) / fps};
    }
    std::vector<PlacedFrame> out;
    std::istringstream trace(kxtest::read_file(root + "/sim/adas_engine.out"));
    size_t run = 0;
    last = 0;
    bool any = false;
    while (std::getline(trace, line)) {
        const size_t at = line.find("(adas_frame_process)] frame ");
        uint32_t number;
        int kmh;
        if (at == std::string::npos ||
            sscanf(line.c_str() + at, "(adas_frame_process)] frame %u at %d km/h", &number, &kmh) != 2)
            continue;
        if (any && number <= last)
            run++;
        any = true;
        last = number;
        if (run >= places.size())
            continue;
        const auto it = places[run].find(number);
        if (it != places[run].end())
            out.push_back({it->second.loop, it->second.at_s, kmh});
    }
    return out;
}

} // namespace

/* The car's speeds from a file keep to the video's own clock: line n is
 * second n of the video from its first frame, however late the camera
 * starts after the GPS module; each pass of the looping video starts the
 * figures again, and past the file's last line the last figure holds. A
 * 9 s video (ffmpeg's test picture) with a 7-line file, 3 s at 20 km/h, 3 s
 * at 75 and then 45: every frame the engine processed is put at its time in
 * the video, and on every frame half a second or more into a stretch the
 * engine used what the board makes of that stretch's figure (whole knots:
 * 18, 74 and 44 km/h), in the first pass the engine sees and in the passes
 * after it. The frames at the start of a stretch are counted and printed
 * (they may still have the figure before, while it travels from the module
 * through torvan to the engine). */
TEST_F(KxsimTest, OwnVideosSpeedsKeepToTheVideosClock)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    const std::string clip = dir_ + "/testsrc.yuv";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x180:rate=27 -t 9 "
                                  "-pix_fmt yuv420p -f rawvideo " + clip),
              0);
    kxtest::write_file(dir_ + "/speeds.txt", "20\n20\n20\n75\n75\n75\n45\n");
    const std::string out = dir_ + "/out.txt";
    std::string err;
    const int rc = run_kxsim({"--root", dir_ + "/root", "--video", clip, "--video-size", "320x180", "--speed",
                              dir_ + "/speeds.txt", "--seconds", "32"},
                             out, err);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("the last one (45 km/h) holds past the file's end (from 7 s to the video's end at 9.0 s); "
                        "the board keeps whole knots and sees 18 to 74 km/h (20 as 18, 45 as 44, 75 as 74)"),
              std::string::npos)
        << text;

    const struct {
        double from_s, to_s;
        int kmh; /* what the board sees */
    } stretches[] = {{0, 3, 18}, {3, 6, 74}, {6, 9, 44}};
    const std::vector<PlacedFrame> frames = placed_frames(dir_ + "/root");
    ASSERT_FALSE(frames.empty()) << text;
    std::map<std::pair<uint32_t, size_t>, size_t> checked; /* (loop, stretch) -> frames */
    size_t at_start = 0, before_at_start = 0;
    double latest_before = -1;
    std::ostringstream wrong;
    for (const PlacedFrame &f : frames) {
        size_t s = 0;
        while (s + 1 < std::size(stretches) && f.at_s >= stretches[s + 1].from_s)
            s++;
        const double into = f.at_s - stretches[s].from_s;
        if (into < 0.5) {
            at_start++;
            if (f.kmh != stretches[s].kmh) {
                before_at_start++;
                latest_before = std::max(latest_before, into);
            }
            continue;
        }
        checked[{f.loop, s}]++;
        if (f.kmh != stretches[s].kmh)
            wrong << " pass " << f.loop + 1 << " at " << f.at_s << " s: " << f.kmh << " km/h, not "
                  << stretches[s].kmh << ";";
    }
    EXPECT_EQ(wrong.str(), "") << "frames half a second or more into a stretch";
    /* every stretch in at least two passes: the figures start again with the video */
    for (size_t s = 0; s < std::size(stretches); s++) {
        size_t passes = 0;
        for (const auto &[key, n] : checked)
            passes += key.second == s && n >= 3;
        EXPECT_GE(passes, 2u) << "stretch from " << stretches[s].from_s << " s";
    }
    std::cout << "[ measured ] engine frames placed in the video: " << frames.size()
              << "; within 0.5 s of a stretch's start: " << at_start << ", of which " << before_at_start
              << " with the figure before (the latest " << latest_before << " s in)\n[ measured ] checked by pass:";
    for (const auto &[key, n] : checked)
        std::cout << " pass " << key.first + 1 << " stretch " << key.second + 1 << " (" << stretches[key.second].kmh
                  << " km/h) " << n << " frames;";
    std::cout << "\n";
}

/* A video run offers and switches on every warning the engine has, the
 * pedestrian warning too, which a board as it leaves the factory neither
 * offers nor has on: a rendered street with a man standing ahead, driven
 * at 20 km/h (18 as the board sees it, inside the pedestrian warning's
 * speed range), has its pedestrian warnings listed at their times in the
 * video, and the summary says which warnings were on. */
TEST_F(KxsimTest, OwnVideoOffersEveryWarningThePedestrianToo)
{
    ASSERT_TRUE(kxtest::have_tool("ffmpeg"));
    const std::string scene = dir_ + "/walker.scene";
    kxtest::write_file(scene, "scene walker\nduration 4\nlight day\n"
                              "road lanes=2 lane=1 width=3.3 line=0.12 left=solid right=solid inner=dashed\n"
                              "speed at=0 kmh=20\n"
                              "pedestrian id=1 at=0 ahead=26 offset=0.2 height=1.75 shirt=blue trousers=black "
                              "facing=front\n");
    std::string err;
    pid_t pid = kx_spawn({"roadscene", scene, "--out", dir_, "--view", "full", "--size", "480x270", "--fps", "27"},
                         dir_ + "/roadscene.out", err);
    ASSERT_GT(pid, 0) << err;
    ASSERT_EQ(kx_wait(pid, 120000), 0) << kxtest::read_file(dir_ + "/roadscene.out");

    const std::string out = dir_ + "/out.txt";
    const int rc = run_kxsim({"--root", dir_ + "/root", "--video", dir_ + "/walker.yuv", "--video-size", "480x270",
                              "--speed", "20", "--seconds", "30"},
                             out, err);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << err << kxtest::read_file(out);
    const std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("every driver-assistance warning offered and switched on (feature.cfg on the card, the "
                        "user setup on NAND)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("driver-assistance warnings offered and switched on for the video: lane departure, "
                        "forward collision and headway, front car start, pedestrian\n"),
              std::string::npos)
        << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\n  pedestrian: (\\d+) frames?, ([^\n]*)"))) << text;
    EXPECT_GT(std::stoi(m[1]), 0);
    const std::string runs = m[2];
    const std::regex run("([0-9.]+)(-([0-9.]+))? s");
    for (auto it = std::sregex_iterator(runs.begin(), runs.end(), run); it != std::sregex_iterator(); ++it) {
        EXPECT_GE(std::stod((*it)[1]), 0.0) << runs;
        EXPECT_LT(std::stod((*it)[(*it)[3].matched ? 3 : 1]), 4.0) << "inside the 4 s video: " << runs;
    }
}

/* The front camera's image processor measures the light of what its sensor
 * sees, and torvan hands that to the engine with every frame: the same
 * street rendered by night and by day (4 s at 20 km/h), each through a
 * board of its own. By night the engine processes the frames by night (all
 * of them but those it may get before torvan's first reading of the
 * light), by day none; torvan's reads of the chip never fail. */
TEST_F(KxsimTest, OwnVideoByNightIsProcessedByNightAndByDayByDay)
{
    const struct {
        const char *light;
        bool night;
    } cases[] = {{"night", true}, {"day", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.light);
        const std::string name = std::string("street_") + c.light;
        kxtest::write_file(dir_ + "/" + name + ".scene",
                           "scene " + name + "\nduration 4\nlight " + c.light +
                               "\nroad lanes=2 lane=1 width=3.3 line=0.12 left=solid right=solid inner=dashed\n"
                               "speed at=0 kmh=20\nvehicle id=1 at=0 gap=25 lane=1 kmh=20 colour=grey\n");
        std::string err;
        pid_t pid = kx_spawn({"roadscene", dir_ + "/" + name + ".scene", "--out", dir_, "--view", "full", "--size",
                              "480x270", "--fps", "27"},
                             dir_ + "/roadscene.out", err);
        ASSERT_GT(pid, 0) << err;
        ASSERT_EQ(kx_wait(pid, 120000), 0) << kxtest::read_file(dir_ + "/roadscene.out");

        const std::string root = dir_ + "/root_" + c.light, out = dir_ + "/out_" + c.light + ".txt";
        const int rc = run_kxsim({"--root", root, "--video", dir_ + "/" + name + ".yuv", "--video-size", "480x270",
                                  "--speed", "20", "--seconds", "18"},
                                 out, err);
        ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << err << kxtest::read_file(out);
        const std::string text = kxtest::read_file(out);
        std::smatch m;
        const std::regex said("\nframes the engine processed by night: (\\d+) of (\\d+)\n");
        ASSERT_TRUE(std::regex_search(text, m, said)) << text;
        const int night = std::stoi(m[1]), frames = std::stoi(m[2]);
        std::cout << "[ measured ] " << c.light << ": the engine processed " << night << " of " << frames
                  << " frames by night\n";
        ASSERT_GT(frames, 27) << "a second of frames at least";
        if (c.night)
            EXPECT_GE(night * 4, frames * 3) << "three in four frames by night at least";
        else
            EXPECT_EQ(night, 0);
        const std::string torvan = kxtest::read_file(root + "/sim/torvan.out");
        ASSERT_FALSE(torvan.empty());
        EXPECT_EQ(occurrences(torvan, "I2C_ERR_IOCTL"), 0u) << "torvan's reads of the front camera's light";
        kxtest::board_view_close_all();
    }
}

/* kxscreen run by root on a folder another user made, whose HDMI record
 * names a root process and its descriptor of a root-only file: none of
 * that file's bytes is drawn. The live picture is read only from one of
 * the root's board's programs, through the output's screen memory, on a
 * folder root's own; otherwise kxscreen draws the picture the output saved
 * last, saying why, or refuses with why where there is none. The GUI
 * layers' refusals name the layer's own device. */
TEST_F(KxsimTest, KxscreenOnAFolderAnotherUserMadeDrawsNoByteOfTheFileItsRecordNames)
{
    const std::string folder = dir_ + "/planted", secret = dir_ + "/secret";
    fs::create_directories(folder + "/dev");
    fs::create_directories(folder + "/sim");
    kxtest::write_file(secret, std::string(1024, '\xA5'));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    /* a root process holding the root-only file at its descriptor 3, as
     * if it were none of a board's, or one started on the folder */
    auto holder = [&](bool on_folder) {
        const std::string root_env = "KX_ROOT=" + folder;
        char *const env_on[] = {const_cast<char *>(root_env.c_str()), nullptr};
        char *const env_off[] = {nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(secret.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 3) != 3)
                _exit(1);
            execle("/bin/sleep", "sleep", "120", static_cast<char *>(nullptr), on_folder ? env_on : env_off);
            _exit(1);
        }
        return pid;
    };
    const pid_t stranger = holder(false), on_board = holder(true);
    ASSERT_GT(stranger, 0);
    ASSERT_GT(on_board, 0);
    ASSERT_TRUE(kxtest::wait_until([&] {
        return kxtest::read_file("/proc/" + std::to_string(stranger) + "/comm") == "sleep\n" &&
               kxtest::read_file("/proc/" + std::to_string(on_board) + "/comm") == "sleep\n";
    }, std::chrono::seconds(10)));
    const std::string png = dir_ + "/hdmi.png";
    auto kxscreen = [&](const std::string &screen, std::string &said) {
        fs::remove(png);
        return kxtest::run_command("(timeout 60 '" + kx_bin_dir() + "/kxscreen' --root '" + folder + "' " + screen +
                                       " '" + png + "' 2>&1)",
                                   &said);
    };
    struct Case {
        const char *what;
        bool nobodys;     /* the folder is nobody's (else root's, 0755) */
        pid_t pid;        /* what its record names */
        bool saved;       /* a picture the output saved last is there */
        const char *says; /* why the live picture is not read */
    };
    const Case cases[] = {
        {"nobody's folder, no saved picture", true, stranger, false, "is not owned by root"},
        {"nobody's folder naming a process started on it", true, on_board, true, "is not owned by root"},
        {"root's folder naming a process of no board", false, stranger, true,
         "that process is none of this board's programs"},
        {"root's folder naming a board's process holding a file", false, on_board, true,
         "that descriptor is not the output's screen memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::write_file(folder + "/sim/hdmi.info",
                           "width=16 height=16 format=RGB4 preset=18 pid=" + std::to_string(c.pid) + " fd=3\n");
        fs::remove(folder + "/sim/hdmi.argb");
        if (c.saved)
            kxtest::write_file(folder + "/sim/hdmi.argb", std::string(1024, '\x10'));
        ASSERT_EQ(kxtest::run_command("chown -R " + std::string(c.nobodys ? "65534" : "0") + " '" + folder + "'"), 0);
        std::string said;
        const int rc = kxscreen("hdmi", said);
        EXPECT_NE(said.find("live picture (descriptor 3 of process " + std::to_string(c.pid)), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (!c.saved) {
            EXPECT_EQ(rc, 1) << said;
            EXPECT_FALSE(fs::exists(png));
            continue;
        }
        EXPECT_EQ(rc, 0) << said;
        EXPECT_NE(said.find("this is the picture it saved last"), std::string::npos) << said;
        const std::vector<uint32_t> px = decode_png(png, 16, 16);
        ASSERT_EQ(px.size(), 256u) << said;
        EXPECT_EQ(std::count(px.begin(), px.end(), 0xFF101010u), 256) << "every pixel the saved picture's";
    }
    kill(stranger, SIGKILL);
    kill(on_board, SIGKILL);
    waitpid(stranger, nullptr, 0);
    waitpid(on_board, nullptr, 0);

    /* a GUI layer no program set up is refused, naming its own device */
    ASSERT_EQ(kxtest::run_command("chown -R 0 '" + folder + "'"), 0);
    kxtest::write_file(folder + "/dev/fb2", "");
    std::string said;
    EXPECT_EQ(kxscreen("gfb1", said), 1) << said;
    EXPECT_EQ(said, "kxscreen: gfb1 (kx_gfb1, /dev/fb2): no 32-bit screen information (no program has set this frame "
                    "buffer up)\n");
}
