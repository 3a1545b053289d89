/*
 * Runs the kxsim launcher as a child process and judges each run from outside: by its exit code,
 * the text it printed to a file, and the files left under the board root. The tests go through
 * run_kxsim and the fixture's scratch folder, so a run's root and output lie together and tests
 * share no board state. The exit code is asserted before the text is searched, with the output
 * attached to the failure message. The parameterised test puts several scenarios through one body,
 * which also decodes the screenshots with ffmpeg and looks at their pixels.
 */
#include "kx_test.h"
#include "process.h"

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs kxsim with args to its end and returns its exit code, or -1 when it could not be started,
// did not finish within timeout_ms or was ended by a signal. out is the path of the file the tests
// read the launcher's text from afterwards. The default limit is five minutes; scenarios that take
// longer pass their own.
int run_kxsim(const std::vector<std::string> &args, const std::string &out, std::string &err,
              int timeout_ms = 300000)
{
    // The first element is the program's own name, as argv[0]; the caller's arguments follow it
    // unchanged.
    std::vector<std::string> argv = {"kxsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = kx_spawn(argv, out, err);
    if (pid < 0)
        return -1;
    int status = kx_wait(pid, timeout_ms);
    // A run still unfinished at the limit is stopped here, so that it does not go on using the
    // scratch folder after its test has failed.
    if (status == -1)
        kx_stop(pid, SIGTERM, 5000);
    // A status of -1 needs no case of its own: its low seven bits are all set, which WIFEXITED
    // does not take for a normal exit, so the result is -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KxsimTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Both variables are cleared before each test body, so settings in the shell that started
        // the tests are gone before any launcher is spawned.
        unsetenv("KX_ROOT");
        unsetenv("KX_IPC_OFFSET");
    }
    kxtest::ScratchDir scratch{"kxsim_test"};
    // Must stay declared after scratch: members are initialised in the order of declaration, and
    // this one is bound to the scratch folder's path.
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
    // Each phrase is looked for in the whole text on its own, so the loop proves that all were
    // printed but not in which order.
    for (const char *want : {"torvan reached its power loop", "200 power off", "clean power-off",
                             "Parking mode Disable! Go Power Off", "Torvan Off! nflag:1",
                             "System V objects left behind: 0"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_TRUE(fs::exists(dir_ + "/root/tmp/torvan_pid")) << "the root is kept";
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
    // Asked for only here, since the checks above need nothing but the launcher's own listing; the
    // line below is the one that needs ffprobe's answer.
    KX_REQUIRE_TOOL("ffprobe");
    EXPECT_NE(text.find("ffprobe: h264 1920x1080"), std::string::npos) << text;
}

/* The launcher only changes what the car's sensors read: every parking,
 * power-off, suspend and reboot below is torvan's own decision. */
struct PolicyRun {
    // Serves both as the value of --scenario and as the test's name suffix, so it must be unique
    // in the list and hold only characters GoogleTest allows in a test name.
    const char *scenario;
    const char *seconds;   /* long enough for every step of the scenario */
    const char *commands;  /* torvan's MCU commands, in order */
    // Lines expected from torvan, written without the "torvan: " prefix, which the test adds. An
    // unused second entry is nullptr and is skipped.
    const char *decisions[2];
    const char *end;       /* how the board went down */
    // A negative value turns off the whole check of the remaining time, so rectime_min counts only
    // when this is 0 or more.
    int rectime_max;       /* minutes left on the card at most (-1: not checked) */
    int rectime_min;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PolicyRun. Without it a failing case would be shown as the raw bytes of the struct.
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
    // The commands are matched as one string directly after the label, so their order counts: "204
    // parking mode, 202 reboot" does not match a run that sent the two the other way round.
    EXPECT_NE(text.find(std::string("power commands torvan sent to the MCU: ") + c.commands),
              std::string::npos)
        << text;
    for (const char *d : c.decisions) {
        if (d != nullptr) {
            EXPECT_NE(text.find(std::string("torvan: ") + d), std::string::npos) << d << "\n" << text;
        }
    }
    EXPECT_NE(text.find(c.end), std::string::npos) << text;
    if (c.rectime_max >= 0) {
        std::string card_rectime = kxtest::read_file(dir_ + "/root/sim/card/fs/rec/rectime");
        // Stops the test when the file is missing or empty, because std::stoi throws on text
        // without a number.
        ASSERT_FALSE(card_rectime.empty()) << text;
        int minutes = std::stoi(card_rectime);
        EXPECT_LE(minutes, c.rectime_max);
        EXPECT_GE(minutes, c.rectime_min);
    }
    EXPECT_NE(text.find("board CPU: "), std::string::npos) << text;
    /* The live view is drawn: the front camera fills the top 320 x 180 of
     * the LCD, sky above the road. */
    const std::string shot = dir_ + "/root/sim/lcd.png";
    // The bracket is left open on purpose of the match: only the size is fixed, and whatever the
    // launcher prints after it is accepted.
    EXPECT_NE(text.find("live view: LCD screenshot " + shot + " (320x240"), std::string::npos) << text;
    std::string rgb;
    // Decoding to raw RGB gives three bytes a pixel without any header, so a whole 320 x 240
    // picture is exactly 230400 bytes and a pixel can be found by arithmetic.
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + shot + " -f rawvideo -pix_fmt rgb24 -", &rgb), 0);
    ASSERT_EQ(rgb.size(), 320u * 240 * 3);
    // Approximate brightness from 0 to 255, weighting red, green and blue 3:6:1. The pixel at
    // (160, 10) starts at byte (10 * 320 + 160) * 3 = 10080; a colour of 100, 150, 200 gives (300
    // + 900 + 200) / 10 = 140. The cast to unsigned matters where char is signed, as bytes above
    // 127 would otherwise count as negative.
    auto luma = [&rgb](int x, int y) {
        const auto *p = reinterpret_cast<const unsigned char *>(rgb.data()) + (y * 320 + x) * 3;
        return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
    };
    EXPECT_GT(luma(160, 10), 60) << "sky at the top of the camera picture";
    // Row 170 still lies within the camera's 180 rows, so both points belong to the picture and
    // not to the area below it.
    EXPECT_NE(luma(160, 10), luma(40, 170)) << "a picture, not a flat fill";

    /* The GUI came up on its frame buffer with the loading screen, and left
     * it when the recorder asked for the live view. */
    const std::string loading = dir_ + "/root/sim/gui_loading.png";
    const std::string first = dir_ + "/root/sim/gui_first.png";
    EXPECT_NE(text.find("GUI: loading screen " + loading + " (320x240)"), std::string::npos) << text;
    EXPECT_NE(text.find("GUI: first screen after it " + first + " (320x240)"), std::string::npos) << text;
    std::string gui_rgba, first_rgba;
    // This time the alpha channel is kept, since the next check counts opaque pixels.
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + loading + " -f rawvideo -pix_fmt rgba -", &gui_rgba), 0);
    ASSERT_EQ(gui_rgba.size(), 320u * 240 * 4);
    size_t opaque = 0;
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. More than
    // 38400 of the 76800 pixels must be fully opaque.
    for (size_t i = 3; i < gui_rgba.size(); i += 4)
        opaque += static_cast<unsigned char>(gui_rgba[i]) == 255;
    EXPECT_GT(opaque, 320u * 240 / 2) << "the loading screen covers the cameras";
    ASSERT_EQ(kxtest::run_command("ffmpeg -v error -i " + first + " -f rawvideo -pix_fmt rgba -", &first_rgba), 0);
    // The comparison below walks both pictures with one index, so they must be of equal length;
    // std::string::compare throws when the position lies past the end.
    ASSERT_EQ(first_rgba.size(), gui_rgba.size());
    size_t changed = 0;
    // Compares whole pixels, so one that differs in several channels is counted once.
    for (size_t i = 0; i < gui_rgba.size(); i += 4)
        changed += gui_rgba.compare(i, 4, first_rgba, i, 4) != 0;
    EXPECT_GT(changed, 320u * 240 / 2) << "the GUI's next screen is not the loading screen";
}

// The last argument names each case after its scenario, so a single one can be picked with a
// filter, such as the one ending in /battery. The battery case accepts 118 or 119 minutes left,
// the heat case exactly 120.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, KxsimPolicyTest,
    ::testing::Values(
        /* longer than the camera-input watchdog's 30 s: the live view knows the rate */
        PolicyRun{"drive", "40", "200 power off",
                  {"Notice! IG Off, Parking mode Disable! Go Power Off, ParkMode:0 SdcardStatus:6",
                   nullptr},
                  "ignition off to power cut", -1, -1},
        PolicyRun{"parking", "6", "204 parking mode, 202 reboot",
                  {"Notice! IG Off, Start parking mode", "Parking Mode IG On"},
                  "ignition on to power cut", -1, -1},
        /* a minute of low voltage in parking: the minute leaves the 120 */
        PolicyRun{"battery", "5", "204 parking mode, 200 power off",
                  {"Notice! IG Off, Start parking mode", "NOTICE! PowerOff in Park Mode"},
                  "(clean power-off)", 119, 118},
        PolicyRun{"heat", "7", "204 parking mode, 203 suspend",
                  {"Notice! IG Off, Start parking mode", "Temperature Over, chkCnt.temp:11"},
                  "(clean suspend)", 120, 120}),
    [](const ::testing::TestParamInfo<PolicyRun> &info) { return std::string(info.param.scenario); });

TEST_F(KxsimTest, RefusesAFolderItDidNotMake)
{
    kxtest::write_file(dir_ + "/mine/notes.txt", "precious");
    std::string err;
    std::string out = dir_ + "/out.txt";
    // The refusal must leave the folder as it was: exit code 1, the user's file unchanged and the
    // reason in the output. An unknown scenario is told apart from it by exit code 2.
    EXPECT_EQ(run_kxsim({"--root", dir_ + "/mine"}, out, err), 1);
    EXPECT_EQ(kxtest::read_file(dir_ + "/mine/notes.txt"), "precious");
    EXPECT_NE(kxtest::read_file(out).find("not a board root made by kxsim"), std::string::npos);
    EXPECT_EQ(run_kxsim({"--scenario", "nosuch"}, out, err), 2);
}

TEST_F(KxsimTest, RestartScenarioStartsAgainFromWhatTheFirstStartStored)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root", "--scenario", "restart", "--seconds", "2"}, out, err), 0)
        << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    // Counts occurrences by searching on from one character past the last hit. The loop ends when
    // find returns npos, so text without the phrase gives 0.
    auto count = [&text](const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(count("Torvan On!"), 2u) << text;
    // Two starts but one such message: a second would mean that the stored defaults were not found
    // again.
    EXPECT_EQ(count("Fail! ProductConfig, Load and Save as Default"), 1u)
        << "the defaults stored at the first start are read at the second\n" << text;
    EXPECT_NE(text.find("/mnt/config/data_product.cfg written"), std::string::npos) << text;
    EXPECT_EQ(count("1600:hi.pcm"), 2u) << "the greeting at each start\n" << text;
    /* volume index 13 is 95 %, index 7 80 % of the speaker's 0-255 range */
    EXPECT_EQ(count("1600:hi.pcm (speaker volume " + std::to_string(95 * 255 / 100) + " of 255)"), 1u) << text;
    EXPECT_EQ(count("1600:hi.pcm (speaker volume " + std::to_string(80 * 255 / 100) + " of 255)"), 1u)
        << "the volume changed on the card while the board was off holds after power on\n"
        << text;
    EXPECT_EQ(count("1605:system_down.pcm"), 2u) << text;
    EXPECT_NE(text.find("200 power off, 200 power off"), std::string::npos) << text;
}

TEST_F(KxsimTest, DefaultDriveListsItsImpactAsAnEventFile)
{
    std::string err;
    std::string out = dir_ + "/out.txt";
    // Neither scenario nor duration is given, so this covers what kxsim does by default.
    ASSERT_EQ(run_kxsim({"--root", dir_ + "/root"}, out, err, 300000), 0) << kxtest::read_file(out);
    std::string text = kxtest::read_file(out);
    EXPECT_NE(text.find("impact: the accelerometer measures a jolt"), std::string::npos) << text;
    size_t line = text.find("ok      impact at");
    ASSERT_NE(line, std::string::npos) << "the event file covers the impact\n" << text;
    // The search starts at the impact's own line, so an event file named only earlier in the
    // output does not satisfy it.
    EXPECT_NE(text.find("_E1.avi", line), std::string::npos) << text;
    size_t listed = text.find("  event/");
    ASSERT_NE(listed, std::string::npos) << text;
    // Cuts out the one listing line, up to its newline, so that "RIFF ok" from another recording
    // cannot pass for the event file's.
    EXPECT_NE(text.substr(listed, text.find('\n', listed) - listed).find("RIFF ok"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("1625:effect_event.pcm"), std::string::npos) << "the event sound\n" << text;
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
    // Also catches a failed check of the launcher that is not among the phrases above.
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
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
    // The leading space keeps counts such as "10 frames processed" from matching; only a count of
    // exactly zero fails.
    EXPECT_EQ(text.find(" 0 frames processed"), std::string::npos) << text;
    EXPECT_NE(text.find("torvan: ADAS results"), std::string::npos) << text;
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
    // sscanf returns how many values it converted, so 2 means that both the line count and the
    // distance were read. With fewer, the variables would keep their starting zeros.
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
    // Asked for at the start here, since the channel checks rest on the streams ffprobe lists.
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
        // rfind with position 0 tests only the start of the line, so a path mentioned in the
        // middle of another message is not taken for a listing entry.
        if (line.rfind("  event/", 0) == 0)
            event_lines.push_back(line);
        else if (line.rfind("  normal/", 0) == 0)
            normal_lines.push_back(line);
    }
    size_t covered = 0;
    for (size_t at = 0; (at = text.find("ok      manual event key at", at)) != std::string::npos; at++)
        covered++;
    EXPECT_EQ(covered, 2u) << text;
    // Has to stop the test on a mismatch, because entries 0 and 1 are read below.
    ASSERT_EQ(event_lines.size(), 2u) << text;
    // The sound must follow the front camera's rate directly, so a file with a second video stream
    // between them does not match. The rate may be a fraction such as 30/1.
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
    // The four groups are the lowest and highest rate of the front camera, then of the rear one.
    // The match refers into text, which must therefore stay unchanged while m is used.
    const std::regex cameras(R"(cameras \(ffprobe\): front 1920x1080 at ([0-9.]+)-([0-9.]+) fps in [0-9]+ recordings, )"
                             R"(rear 1280x720 at ([0-9.]+)-([0-9.]+) fps in [0-9]+ recordings)");
    ASSERT_TRUE(std::regex_search(text, m, cameras)) << text;
    for (int i = 1; i <= 4; i++) {
        EXPECT_GT(std::stod(m[i].str()), 0.0) << m[0];
        // The extra half frame leaves room for a measured rate slightly above the nominal 30.
        EXPECT_LE(std::stod(m[i].str()), 30.5) << m[0];
    }

    /* the keys reached the event manager: the volume keys' sound played */
    size_t buttons = 0;
    for (size_t at = 0; (at = text.find("1624:effect_button.pcm", at)) != std::string::npos; at++)
        buttons++;
    EXPECT_GE(buttons, 2u) << text;
    EXPECT_NE(text.find("1625:effect_event.pcm"), std::string::npos) << text;
    EXPECT_NE(text.find("board CPU: "), std::string::npos) << text;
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
    // Only the presence of each screenshot is checked, not its picture; a missing one shows that
    // the run did not save that page.
    for (const char *page : {"system_reset_end", "wizard_start", "wizard_turn_signal_left_lit",
                             "wizard_cam_tilt_check", "system_info_after_wizard", "system_language_sub",
                             "install_height_140", "live_view_again"})
        EXPECT_TRUE(fs::exists(dir_ + "/root/sim/screens/" + page + ".png")) << page;
}
