/*
 * scenario.h - what happens to the board during a kxsim run.
 *
 * A scenario is a list of timed steps played against a running board: the
 * car's ignition, battery and temperature as the microcontroller and the
 * board's own ADC read them, and the card. The launcher never tells torvan
 * what to do: torvan's power policy follows the readings and decides
 * parking, power-off, suspend or reboot. Board starts the board's programs
 * in the board's order, plays the steps and keeps what it saw for the
 * summary: its run is scenario.cpp's, its summary board_summary.cpp's and
 * card_recordings.cpp's, the scenarios scenario_table.cpp's.
 */
#pragma once

#include "board_cpu.h"
#include "engine_frames.h"
#include "gui_watch.h"
#include "riff_walk.h"
#include "scenario_outcome.h"
#include "screen_png.h"
#include "standin_watch.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

/* What the board's processes have used so far (board_cpu.h), as /proc
 * shows them now and as this part waited for those that ended. */
BoardCpu board_cpu(const std::string &root);
/* The board's programs' threads now (BoardCpu::threads). */
std::map<BoardCpu::Key, BoardCpu::Use> board_threads();

/* How long the board may take to come up, record or power down on a busy
 * host: waits end as soon as the board is there. */
constexpr int kBoardBoundMs = 180000;

/* The keypad's key codes (a Key step's value). */
constexpr int kMenuKey = 4;
constexpr int kManualEventKey = 5;
constexpr int kVolumeUpKey = 6;
constexpr int kVolumeDownKey = 7;

enum class StepAction {
    None,        /* nothing: the board goes its own way */
    IgnitionOff, /* the car is switched off */
    IgnitionOn,  /* the car is switched on again */
    Battery,     /* the battery reads another voltage (value: 0.1 V) */
    Temperature, /* the board reads another temperature (value: degrees C) */
    CardEject,   /* the SD card is pulled out */
    CardInsert,  /* an SD card is put in (value: capacity in MiB, 0 for 8 GiB) */
    PowerCycle,  /* ignition off until the power is cut, then on again: the power
                    side and torvan start anew on the same root; with a value,
                    while the board is off the user changes the speaker volume in
                    the card's setup file to that index (a PC edits the card) */
    Impact,      /* the car is jolted: the accelerometer measures a collision */
    ServiceTool, /* the service tool on the service port: value 0 switches the driving
                    log on (reads the user setup, writes it back with the option set),
                    value 1 fetches the current driving-log file */
    Key,         /* a key of the keypad is pressed and let go at once (value: key code) */
    RearCamera,  /* the rear camera is plugged in (value: the format its receiver
                    detects, 4 the 720p camera) or unplugged (value 0) */
    Tap,         /* a finger taps the touch panel at a screen point (value: x * 1000 + y;
                    name: what is tapped) */
    Shot,        /* the GUI's screen, once it has changed since the last shot and settled,
                    saved as sim/screens/<name>.png */
    Turn,        /* the turn-signal lamps as the microcontroller reads them (value: bit 0
                    left lit, bit 1 right lit) */
    Tilt,        /* the camera tilts: the accelerometer measures value mg along Z (the
                    rest along Y) from now on */
    SetupIs,     /* the user setup files on the card and NAND, read with an INI reader,
                    hold value for name ("SECTION.key") */
    InstallMarker, /* the install-mode marker file is there (value 1) or gone (value 0) */
    Wait,        /* the launcher waits value ms, however late the steps run */
    Still,       /* the GUI's screen stays as the last shot for value ms (name: what holds it) */
    LcdShot,     /* the LCD as the driver sees it, the GUI over the cameras or the player's
                    video, saved as sim/screens/<name>.png */
    Kill,        /* one of the board's programs is ended by a signal (value), as a crash
                    would end it (name: "mculinkd" or "adas_engine") */
    PowerDownUnderWay, /* the launcher waits until torvan's power-down command has reached
                    the microcontroller, at most value ms: mculinkd is switching the board off */
};

struct Step {
    /* from the moment the board runs: torvan in its power loop and, with a
     * card, recording (after a PowerCycle step, from the moment it runs
     * again); the step comes then, or once the step before it is done */
    int at_ms;
    StepAction action;
    int value = 0;
    /* Tap: what is tapped; Shot: the picture's name; PowerCycle: the setup
     * key set to value on the card (usSoundVolume when none); SetupIs: the
     * setup key checked; Kill: the program */
    const char *name = nullptr;
};

/* A tap step at screen point (x, y). */
constexpr Step tap_at(int at_ms, int x, int y, const char *what)
{
    return {at_ms, StepAction::Tap, x * 1000 + y, what};
}

struct Scenario {
    const char *name;
    const char *what;
    /* how it ends: what the board's power goes through, in order, when it is
     * played whole (--list shows it; the summary says whether the run ended so) */
    std::vector<PowerEvent> ends;
    /* its length, as --list gives it and a run's --seconds counts: from the
     * moment the board runs to its end steps, whatever the board's power
     * does, as a whole run plays it (steps that wait on the board, the
     * GUI's screens after a tap or a restart after a power cycle, take what
     * they take: measured, on a loaded host) */
    int default_seconds;
    std::vector<Step> steps;
    bool card = true;     /* an SD card is in the slot at power-on */
    /* the board parks at ignition off: the parking feature (feature.cfg on
     * the card) and the user's parking switch (the user setup on the card and
     * NAND) are put on at power-on, or off, whatever an earlier run left */
    bool parking = false;
    /* The steps that end the run after its seconds (none: the board ends
     * by itself); the launcher then waits up to end_wait_s for torvan to
     * have the board powered down (where the battery sags: end_wait_s from
     * the moment the microcontroller has answered as many status requests
     * as the low records torvan's policy counts, Board::play). A run shorter
     * than default_seconds plays them only where they surely power the
     * board down from where it is (Board::end_steps_unsure); else its power
     * is cut at its seconds. */
    std::vector<Step> end = {{0, StepAction::IgnitionOff}}; /* at_ms from the end */
    int end_wait_s = 60;
    int card_mib = 0;           /* the card's capacity (0: 8 GiB) */
    int history_event_mib = 0;  /* event recordings of earlier days on it, and normal ones */
    int history_margin_mib = 0; /* about this much below the normal folder's share */
    int rear_camera = 0;        /* the rear camera plugged in at power-on: its format (0 none) */
    bool touch_calibrated = true; /* the panel's calibration is on NAND at power-on */
    int recent_recordings = 0;    /* short recordings of the last hour on the card */
    const char *wifi_cfg = nullptr; /* the access point's settings the user put on the card */
    /* every warning of the driver-assistance engine offered and switched on
     * at power-on (a run with the user's own video, board_warnings.h) */
    bool every_warning = false;
};

const std::vector<Scenario> &scenarios();
const Scenario *find_scenario(const std::string &name);

class Board {
  public:
    explicit Board(std::string root) : root_(std::move(root)) {}
    ~Board() { stop(); }

    /* Puts the scenario's card in the slot, with its history. */
    bool insert_card(const Scenario &s, std::string &err);
    /* Puts on the card and flash the settings the scenario needs, whatever
     * an earlier run on the root left there (put_settings), starts the
     * outside processes, the power side and torvan; waits until torvan's
     * power loop runs. */
    bool start(const Scenario &s, std::string &err);
    /* Plays the scenario for seconds (counted from the moment the board
     * runs, across power cycles), then its end steps, and waits for the
     * board to power down. A run shorter than the scenario's length_s (its
     * default_seconds, or with a video of the user's the video's) is not
     * played whole: it plays the steps that come within its seconds (a step
     * late for the steps before it comes when they are done), its board off
     * or going down at its seconds ends it
     * so, its end steps are played only where they surely power the board
     * down from where it is (end_steps_unsure), and otherwise its power is
     * cut at seconds, as a stop cuts it. */
    bool play(const Scenario &s, int seconds, int length_s);
    /* The launcher is stopped from outside (why says by what): the board's
     * power is cut as a power failure cuts it, its programs end at once and
     * what the processor holds is gone; stop() then ends the stand-ins. */
    void cut_power(const std::string &why);
    /* Stops whatever still runs. */
    void stop();
    /* The GPS module drives a straight road at the speeds of this file (one
     * figure in km/h a second, gps_speeds.h) instead of its town route, on
     * the time of the video capture channel video_channel plays; before
     * start. */
    void set_gps_speeds(std::string file, int video_channel)
    {
        gps_speeds_ = std::move(file);
        gps_video_channel_ = video_channel;
    }
    /* The card's folders of recordings the launcher's check of the card put
     * back from its lost+found before the board's first start ("normal",
     * "event"; "" for all of them): the start's line on the card's
     * recordings says so of those; before start. */
    void set_card_put_back(std::vector<std::string> folders) { card_put_back_ = std::move(folders); }

    /* A few lines on what the board did, with one on whether the run
     * ended as its scenario says (scenario_outcome.h). */
    std::vector<std::string> summary() const;
    /* The scenario was played whole: to its length and end, not cut short
     * by its seconds or stopped (the card's checks that need the whole run
     * judge only such a run). */
    bool played_whole() const;
    /* The scenario was played whole and the board did not end as it says,
     * or it was played and one of its steps failed (scenario_outcome.h), or
     * a stand-in of the hardware outside the processor ended or stopped
     * during the run (watch_standins). */
    bool ended_otherwise() const;
    /* The recordings on the card, one line each: the run's own checked with
     * our RIFF walker and, where it is installed, with ffprobe; those the
     * card held before the run listed unchecked; the card's history (the
     * launcher's earlier days) in a line of its own. The checks of the
     * card's recordings (these three calls share them) end within a bound
     * of time: what they did not reach is said. */
    std::vector<std::string> recordings();
    /* What each start of the board (and each SD card put in) did to the
     * recordings the card held, one line each, as said when it came. */
    const std::vector<std::string> &card_starts() const { return card_start_lines_; }
    /* How many recordings the card holds (those of earlier days, which
     * recordings() sums up in one line, each counted). */
    size_t recording_count() { return checked_recordings().size(); }
    /* One line: each camera channel's picture sizes and measured frame
     * rates over the run's recordings, as ffprobe reads them. */
    std::string cameras();
    /* What happened to the card and its events: impacts and their event
     * files, and for a card with history what the file manager deleted and
     * kept, checked. ok is false when a check fails. */
    std::vector<std::string> card_care(bool &ok);

  private:
    /* The settings the scenario needs at power-on: the parking feature and
     * the user's parking switch, every warning for a video run, the access
     * point's settings. */
    bool put_settings(const Scenario &s, std::string &err);
    bool run_step(const Step &step);
    /* run_step, a step that failed kept for the summary (failed_step) */
    bool played_step(const Step &step);
    /* Something the scenario says did not happen (what, "the screen
     * main_menu"): kept with when for the summary's line on the run. */
    void failed_step(const std::string &what);
    bool wait_playing(long long begin, long long ms);
    void set_ignition(bool on);
    bool set_card_setting(const std::string &key, int value);
    /* What the run came to: how far it was played, and what the board's
     * power went through. */
    std::string outcome_line(bool &failed) const;
    /* Why the scenario's end steps, played now, would not surely have the
     * board powered down from where it is; "" where they would. */
    std::string end_steps_unsure(const Scenario &s) const;
    bool start_power_side(std::string &err);
    bool start_log_daemon(std::string &err);
    bool start_command_server(std::string &err);
    bool start_torvan(std::string &err);
    bool start_adas_engine(std::string &err);
    /* Waits until the board is off: torvan's power-down command, then the
     * power pins low. True at once when the board is off already. The wait
     * lasts wait_s; with replies, wait_s from the moment the microcontroller
     * has answered that many status requests since the wait began, however
     * slowly a loaded host has them come. */
    bool power_down(int wait_s = 60, long replies = 0);
    /* One look at the board's power: a power-down command torvan sent
     * (mculinkd then switches the board off), the power cut once the power
     * pins are low (the board's programs end), and, with may_power_on, the
     * microcontroller switching the board on again while it is off. false
     * when the board did not come up again. */
    bool watch_power(bool may_power_on);
    /* No program of the board runs: its power is off. */
    bool board_off() const { return torvan_ <= 0 && mculinkd_ <= 0; }
    /* The microcontroller switched the board on (its record says so, and why). */
    bool mcu_powered_on(std::string &why);
    /* The board's power comes back: its programs start in the board's order,
     * as at a power-on. */
    bool power_on(const std::string &why);
    bool wait_power_down_under_way(int ms);
    /* The watchdogs the board's hardware enforces: the SoC's (its model) and
     * the microcontroller's (mcusim records when it fires). One that ran out
     * resets the board; true when it did. */
    bool watchdog_reset();
    /* A reset by a watchdog (the event that names it): the board's
     * programs end at once, as the reset stops the processor, and start
     * again in the board's order. */
    void reset_board(const std::string &why, PowerEvent watchdog);
    /* After a reset or a power cut: the command server and the link start
     * afresh, then the power side and torvan in the board's order. */
    bool start_again(std::string &err);
    /* What a reset and a power cut do alike: the board's programs end at
     * once and the volatile state goes. */
    void end_board_programs();
    /* Every program the processor runs ends at once, as its power going
     * ends them: the board's own, the command server with the commands it
     * runs, and whatever any of them started (kx_processor_end); those of
     * them this part started are waited for. The stand-ins of what lies
     * outside the processor run on. */
    void end_processor();
    /* The stand-ins of the hardware outside the processor (mcusim, gpssim,
     * utspeer) run as long as the board, out of its reach: one that ended,
     * or is stopped, traced or stops answering (its heartbeat stands
     * still: it waits in the kernel on something of the board's,
     * standin_watch.h) answers the board nothing: each is noted once with
     * when, and the run fails. Looked at every round of the board's watch;
     * mcusim's restart with the board's link is none of that. */
    void watch_standins();
    /* Starts a stand-in (kStandIns' index) apart (spawn_standin) and
     * waits until it made its serial line tty; what names it in err, with
     * its own last line where it wrote one. */
    bool start_standin(size_t standin, const std::vector<std::string> &argv, const char *tty, const char *what,
                       pid_t &pid, std::string &err);
    std::vector<std::string> standins_failed_; /* "gpssim (the GPS module) stopped at 12.3 s" */
    std::vector<pid_t> standins_stopped_;      /* those said stopped */
    /* A stand-in (kStandIns' index) started apart, its output in
     * /sim/<program>.out: where this start's output begins in it noted, so
     * that its own reason, where it cannot start or ends, comes from this
     * start's. The pid, or -1 with why in err. */
    pid_t spawn_standin(size_t standin, const std::vector<std::string> &argv, std::string &err);
    /* The last line of that output, as a line quotes it: " (its last line
     * of output: ...)", bounded and shown; "" when it wrote none. */
    std::string standin_said(size_t standin) const;
    long long standin_out_from_[3] = {0, 0, 0};
    StandinLiveness standins_live_[3];         /* kStandIns' order */
    /* What the board loses with a reset or its power: /tmp, the card's
     * mount, the pins and the chips' registers. */
    void forget_volatile_state();
    void note(const std::string &line);
    /* note at a moment taken before (since_start): a line whose moment the
     * summary gives again gives the same */
    void note_at(double at, const std::string &line);
    double since_start() const;

    std::string root_;
    const Scenario *scenario_ = nullptr; /* the scenario of the run */
    ScenarioRun run_;
    std::string gps_speeds_; /* "": the GPS module's town route */
    int gps_video_channel_ = -1;
    pid_t logdaemon_ = -1;
    pid_t cmdserver_ = -1;
    pid_t torvan_ = -1;
    pid_t adas_engine_ = -1;
    pid_t mcusim_ = -1;
    pid_t gpssim_ = -1;
    pid_t utspeer_ = -1;
    pid_t mculinkd_ = -1;
    long long t0_ms_ = 0;
    double power_loop_at_ = -1;   /* seconds from start */
    bool ignition_on_ = true;     /* as the launcher last set it */
    /* the last step since torvan's last start that changed what the power
     * side reads or runs (the ignition, the battery, the temperature,
     * mculinkd ended, a power-down waited for): when, what; -1 none */
    std::pair<double, std::string> power_step_since_start_{-1, ""};
    std::pair<double, std::string> last_step_{-1, ""}; /* when, what */
    const char *power_down_kind_ = "power-off";
    PowerEvent power_down_event_ = PowerEvent::PowerOff;
    size_t power_down_seen_ = 0;      /* commands up to the last power-down */
    bool going_down_ = false;         /* a power-down command came; the pins are not low yet */
    double power_cut_at_ = -1;
    std::pair<double, std::string> cut_after_{-1, ""}; /* the last step before the last power cut */
    /* The board powered off while the scenario played, and on again. */
    struct OffSpell {
        double cut_at;
        const char *kind; /* the power-down: "power-off", ... */
        double on_at;     /* when the microcontroller switched it on */
        std::string on_why;
        double records_at = -1; /* when it recorded again, */
        std::string recording;  /* and what */
    };
    std::vector<OffSpell> off_spells_;
    size_t mcu_power_on_seen_ = 0;    /* bytes of the simulator's power-on record already read */
    std::string cut_by_; /* what cut the power from outside, "" when nothing did */
    std::vector<std::string> history_normal_, history_event_; /* board paths */
    /* the recordings of the last hour the scenario put on the card before
     * the board's start, its own (recent_recordings): "normal/<file>" */
    std::set<std::string> scenario_own_;
    /* The card's recordings by folder and name ("normal/<file>"), with
     * their size and time of last change. */
    using CardListing = std::map<std::string, std::pair<long long, long long>>;
    /* The card's recordings when the board was switched on: what the run
     * wrote or changed is what the summary checks. */
    CardListing card_at_power_on_;
    bool card_seen_at_power_on_ = false; /* false: the board never started */
    void note_card_at_power_on();
    /* The recordings torvan was seen to open in this run, by folder and
     * name without their ending ("normal/<name>", as recordings_open()
     * gives them): the summary checks these first. */
    std::set<std::string> torvan_opened_;
    std::string recording_at_start_; /* the one torvan opened at its last start, "" none */
    /* Notes the recordings open on the card now among those torvan opened. */
    void follow_recordings();
    /* What a start does to the recordings the card held (torvan's file
     * manager repairs those a cut left open and removes those of its rules
     * before it records): the card's recordings as the start found them,
     * and as torvan left them once it records. Said in a line once torvan's
     * log has said why each that went went, or after a few seconds. */
    struct CardAtStart {
        std::string when; /* "start", or "insertion" of the card */
        CardListing before, after;
        bool after_taken = false;
        long long say_by_ms = 0;
        bool first = false; /* the run's first: card_put_back_ tells what came from lost+found */
        double at_s = 0;    /* since the run's start */
    };
    std::optional<CardAtStart> card_at_start_; /* the one under way */
    /* The recordings torvan's log says its file manager removed since the
     * start, by the card's name ("normal/<file>"): true for one of 64 KiB
     * or less, false for a cut one it could not repair. */
    std::map<std::string, bool> card_removed_;
    /* Keeps what a line of torvan's log says of a recording it removed. */
    void note_card_removal(const std::string &line);
    std::vector<std::string> card_start_lines_; /* what each start did, for the summary */
    bool card_start_begun_ = false;
    std::vector<std::string> card_put_back_; /* set_card_put_back */
    void card_start_begin(const std::string &when);
    void card_start_recording();
    /* Says what the start did once torvan's log explains it, or now;
     * superseded: now, as another start begins (said with its moment). */
    void card_start_say(bool now, bool superseded = false);
    /* Follows the start under way: the card once torvan records, and its
     * line once it can be said (card_start_say). */
    void follow_card_start();
    /* A recording on the card as the summary found it. */
    struct CardRecording {
        std::string name; /* "normal/<file>" */
        std::string host; /* the path the launcher reads it by */
        long long bytes = 0;
        /* this run's, on the card before it, or of the launcher's earlier days */
        enum class Age { Run, Earlier, History } age = Age::Run;
        bool walked = false;      /* the RIFF walker read it, or tried */
        std::string unread;       /* why it could not be read */
        std::vector<std::string> riff_errors;
        bool timed = false;       /* its first and last front frame's times were read */
        double first = 0, last = 0;
        bool opened = false;      /* torvan was seen to open it (torvan_opened_) */
        bool probed = false;      /* ffprobe ran on it */
        bool probe_finished = false;
        bool probe_out_of_cpu = false; /* not finished: its share of CPU time ran out (else the clock) */
        int probe_share_ms = 0;   /* its share of the checks' CPU time */
        std::string probe_line;   /* ffprobe's description of its streams */
        std::vector<std::pair<std::string, std::string>> videos; /* per video stream: size, avg_frame_rate */
        /* its streams as its headers declare them (the RIFF walker's
         * reading): ffprobe's streams are taken so (ffprobe_as_declared) */
        std::vector<RiffStream> declared;
    };
    std::vector<CardRecording> card_recordings_;
    std::map<std::string, size_t> card_left_out_; /* names of a folder of the card not looked at */
    bool card_checked_ = false;
    bool checks_out_by_clock_ = false; /* the checks' time by the clock ran out (else their CPU time, if any) */
    /* The card's recordings, listed and checked at the first call. */
    const std::vector<CardRecording> &checked_recordings();
    struct EventCause {
        double wall;      /* wall clock, as the board stamps its recordings' frames */
        double at;        /* the same moment from start, as the timeline gives it */
        const char *what; /* "impact", "manual event key" */
    };
    std::vector<EventCause> event_causes_; /* what should have made an event file */
    int keypad_fd_ = -1, panel_fd_ = -1;   /* the launcher's ends of the input FIFOs */
    std::vector<std::string> rear_steps_;  /* when the rear camera went in and out */
    double min_free_mib_ = -1;        /* the least free space seen on the card */
    long long free_sampled_ms_ = 0;
    void sample_free_space();
    std::vector<std::string> resets_; /* why the board was reset, and when */
    size_t mcu_reset_seen_ = 0;       /* bytes of the simulator's reset record already read */
    std::vector<int> mcu_commands_;  /* torvan's commands, as the MCU received them */
    std::vector<std::string> decisions_; /* torvan's power-policy lines */
    size_t log_seen_ = 0;             /* bytes of torvan's log already read */
    void collect_decisions();
    /* every power command the MCU received, and whether it was the link's
     * own "power on" at its start (not torvan's) */
    std::vector<std::pair<int, bool>> mcu_received_;
    size_t mcu_commands_past_ = 0;    /* those past the most a run takes */
    size_t decisions_past_ = 0;       /* torvan's power decisions past the most a run takes */
    bool link_power_on_ = true;       /* the link's own first "power on" is still to come */
    size_t mcu_log_seen_ = 0;         /* bytes of the simulator's record already read */
    void collect_mcu_commands();
    bool power_pins_low() const;

    /* What the board costs and shows while it records: the CPU time of
     * every board process from the first recording (without a card, from
     * torvan's power loop) to ignition off, and the LCD's picture just
     * before the ignition goes off; where the run ends otherwise, until
     * the moment it ends (moment: "ignition off", "the power cut at the
     * run's end"). */
    void before_ignition_off(double at, const char *moment = "ignition off");
    BoardCpu cpu_from_, cpu_to_; /* what the board's processes used */
    /* The board's programs' threads as they were just before this part
     * ended one of those programs (a step's kill, a reset, a power cut):
     * what each used to its end. */
    std::map<BoardCpu::Key, BoardCpu::Use> threads_kept_;
    void keep_threads();
    /* board_cpu, with the threads kept of the programs that ended */
    BoardCpu cpu_now() const;
    /* The log daemon the board's start ran, once torvan's start has ended
     * it, waited for and said. */
    void reap_log_daemon();
    double cpu_from_at_ = -1, cpu_to_at_ = -1;
    bool cpu_from_recording_ = false; /* counted from the first recording (else from the power loop) */
    std::string cpu_to_moment_;       /* until what: "ignition off" ... */
    double engine_first_at_ = -1; /* when the launcher first saw the engine's frames */
    size_t engine_frames_from_ = 0; /* the engine's frames then */
    /* when the launcher last saw the engine's frames grow, until ignition
     * off (or the moment cpu_to_moment_ says), and how many there were */
    double engine_last_at_ = -1;
    size_t engine_frames_last_ = 0;
    double engine_looked_at_ = -1; /* the launcher's last look at them */
    /* the pauses since the engine's frames were first seen (EngineSpell) */
    int engine_pauses_ = 0;
    double engine_paused_s_ = 0, engine_longest_pause_s_ = 0;
    double engine_ended_at_ = -1; /* when a step ended the engine before that moment */
    /* the engine's earlier starts whose frames were seen before that
     * moment, and the frames its output held at the moment (-1: none) */
    std::vector<EngineSpell> engine_earlier_;
    long long engine_by_until_ = -1;
    /* the engine's frames counted so far, and the bytes of its output read */
    size_t engine_frames_seen_ = 0, engine_out_seen_ = 0;
    /* Counts the engine's frames its output holds by now (what came since
     * the last look) and notes at as when they were first seen and last
     * seen to grow; called until ignition off and at it. */
    void see_engine_frames(double at);
    /* torvan's latest report of the engine's results (its log's "ADAS
     * results ..." line) as the launcher's looks at the log met it, and when */
    std::string adas_report_;
    double adas_report_at_ = -1;
    double log_looked_at_ = -1; /* the launcher's last look at torvan's log */
    std::vector<std::string> cpu_lines() const;
    std::string lcd_shot_;                /* host path of the LCD screenshot */
    std::string lcd_shot_line_;
    GuiScreenWatch gui_screens_; /* the GUI's loading screen and the one after it */
    ScreenPicture last_shot_;    /* the GUI's screen at the last Shot step */
    bool have_shot_ = false;
    bool save_shot(const std::string &name);
    bool screen_still(int ms, const char *what);
    bool save_lcd_shot(const std::string &name);
    size_t engine_reloads() const; /* setup reloads the ADAS engine has logged */
    bool setup_is(const std::string &key, int want);
};

/* The board's own programs (torvan, adas_engine, mculinkd), as against the
 * stand-ins (the log daemon and the command server with the commands it
 * runs, on the processor; those of the hardware outside it, apart from the
 * board). */
bool board_program(const std::string &name);
/* The stand-ins of the hardware outside the board's processor, which run
 * apart from the board and on through its resets and power cuts, and what
 * each stands for; the other stand-ins (the command server and the
 * commands it runs, the log daemon) are programs of the processor. */
struct StandIn {
    const char *program;
    const char *hardware;
};
constexpr StandIn kStandIns[] = {
    {"mcusim", "the microcontroller"}, {"gpssim", "the GPS module"}, {"utspeer", "the service port's peer"}};
bool standin_outside_processor(const std::string &name);
