/*
 * board_summary.cpp - what the launcher's part says of a run once it has
 * ended: the CPU the board's processes used, how the run ended as against
 * its scenario, and the summary's lines in their order (the card's
 * recordings come from card_recordings.cpp).
 */
#include "scenario.h"

#include "board_files.h"
#include "board_gps.h"
#include "board_records.h"
#include "engine_frames.h"
#include "power_down_wait.h"
#include "recording_fixture.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_file.h"
#include "process.h"
#include "riff_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/* The stand-ins' programs as a list: "mcusim, gpssim, utspeer". */
std::string standins_named()
{
    std::string names;
    for (const StandIn &standin : kStandIns)
        names += (names.empty() ? "" : ", ") + std::string(standin.program);
    return names;
}

} // namespace

bool board_program(const std::string &name)
{
    return name == "torvan" || name == "adas_engine" || name == "mculinkd";
}

bool standin_outside_processor(const std::string &name)
{
    for (const StandIn &standin : kStandIns)
        if (name == standin.program)
            return true;
    return false;
}

namespace {

double tick_seconds(unsigned long long ticks)
{
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(ticks) / tick;
}

/* The processes of the board: those started on this board ($KX_ROOT, the
 * root the launcher runs the board in), and those this part started apart
 * (the stand-ins of the hardware outside the processor, whose environment
 * is not its to read: they are not dumpable); the launcher's own part in
 * the board's namespace is not the board, nor is the namespace's first
 * process (bubblewrap's, which waits for it). */
bool of_the_board(pid_t pid, const KxProcStat &stat)
{
    return pid != getpid() && pid != 1 && (kx_pid_started_on_board(pid) == 1 || stat.parent == getpid());
}

/* The threads of one of the board's programs, into threads. */
void threads_of(const std::filesystem::path &process, const std::string &program,
                std::map<BoardCpu::Key, BoardCpu::Use> &threads)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto t = fs::directory_iterator(process / "task", ec); !ec && t != fs::directory_iterator(); t.increment(ec)) {
        KxProcStat thread;
        const pid_t tid = static_cast<pid_t>(strtol(t->path().filename().c_str(), nullptr, 10));
        if (tid > 0 && kx_proc_stat_parse(first_line(t->path() / "stat"), thread) && thread.cpu)
            threads[{tid, thread.start_ticks}] = {program + " " + thread.program, 0, tick_seconds(thread.own_ticks)};
    }
}

/* Calls f(pid, its /proc folder, its stat) for each process of the board
 * live now. */
template <typename F> void board_processes(F &&f)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(strtol(name.c_str(), nullptr, 10));
        KxProcStat stat;
        if (kx_proc_stat_parse(first_line(it->path() / "stat"), stat) && stat.cpu && of_the_board(pid, stat))
            f(pid, it->path(), stat);
    }
}

} // namespace

std::map<BoardCpu::Key, BoardCpu::Use> board_threads()
{
    std::map<BoardCpu::Key, BoardCpu::Use> threads;
    board_processes([&](pid_t, const std::filesystem::path &dir, const KxProcStat &stat) {
        if (board_program(stat.program))
            threads_of(dir, stat.program, threads);
    });
    return threads;
}

BoardCpu board_cpu(const std::string &root)
{
    namespace fs = std::filesystem;
    BoardCpu cpu;
    std::error_code ec;
    /* the live processes, and those that ended and were waited for by this
     * part, in one look: none is waited for meanwhile, so each is seen
     * once (one that ended and was not waited for yet is still there) */
    kx_waited_cpu([&](const std::vector<KxWaitedCpu> &waited) {
        for (const KxWaitedCpu &w : waited)
            cpu.processes[{w.pid, w.start_ticks}] = {w.program, w.parent, tick_seconds(w.ticks)};
        board_processes([&](pid_t pid, const fs::path &dir, const KxProcStat &stat) {
            cpu.processes[{pid, stat.start_ticks}] = {stat.program, stat.parent,
                                                     tick_seconds(stat.own_ticks + stat.children_ticks)};
            if (board_program(stat.program))
                threads_of(dir, stat.program, cpu.threads);
        });
    });
    /* what the encoders' OpenH264 and the cameras' drawing took, as the
     * stand-ins write it (kxl_cost.h): a file of two short lines for each
     * of the board's processes that encodes or draws, a few of them */
    constexpr size_t kCostFiles = 256, kCostBytes = 256;
    /* what the sim folder holds: the stand-ins' state and records, a few
     * hundred names; past these the folder is the board's making */
    constexpr size_t kSimEntries = 65536;
    size_t cost_files = 0;
    for (const BoardEntry &e : board_list(root + "/sim", kSimEntries).entries) {
        const std::string &name = e.name;
        const bool h264 = name.rfind("h264_cpu.", 0) == 0, drawing = name.rfind("sensor_cpu.", 0) == 0;
        if ((!h264 && !drawing) || name.find(".tmp") != std::string::npos || ++cost_files > kCostFiles)
            continue;
        std::istringstream in(board_read(root + "/sim/" + name, kCostBytes).text);
        std::string key;
        unsigned long long value = 0;
        while (in >> key >> value) {
            if (key == "count" && h264)
                cpu.h264_frames += value;
            else if (key == "cpu_ns")
                (h264 ? cpu.h264 : cpu.drawing) += static_cast<double>(value) / 1e9;
        }
    }
    return cpu;
}

/* The CPU the board used per second of recording, from its first recording
 * (without a card, from torvan's power loop) to ignition off (or the run's
 * end, as cpu_to_moment_ says): all of it, beside what OpenH264 took in its
 * encoders on the same frames, by program and by thread of the board's
 * programs. */
std::vector<std::string> Board::cpu_lines() const
{
    std::vector<std::string> out;
    const double secs = cpu_to_at_ - cpu_from_at_;
    const CpuBetween processes = board_cpu_between(cpu_from_.processes, cpu_to_.processes);
    char line[512];
    snprintf(line, sizeof(line), "board CPU: %.2f s per second%s (every board process, %.1f s from %s to %s)",
             processes.total / secs, cpu_from_recording_ ? " of recording" : "", secs,
             cpu_from_recording_ ? "the first recording" : "torvan's power loop (not recording yet)",
             cpu_to_moment_.c_str());
    out.push_back(line);

    /* the board's own programs; beside them on the processor, the command
     * server with the commands it runs and the log daemon; and the
     * stand-ins of the hardware outside the processor */
    double board = 0;
    std::string programs, processor, outside;
    for (const auto &[name, used] : processes.by_name) {
        const double r = used / secs;
        std::string &list = board_program(name) ? programs : standin_outside_processor(name) ? outside : processor;
        snprintf(line, sizeof(line), "%s%s %.3f", list.empty() ? "" : ", ", name.c_str(), r);
        list += line;
        if (board_program(name))
            board += r;
    }
    out.push_back("  by program: " + programs + "; beside them on the processor, the command server, its commands "
                  "and the log daemon: " + (processor.empty() ? "none" : processor) +
                  "; the stand-ins of the hardware outside the processor: " + (outside.empty() ? "none" : outside));
    const double h264 = (cpu_to_.h264 - cpu_from_.h264) / secs;
    const unsigned long long frames = cpu_to_.h264_frames - cpu_from_.h264_frames;
    const double drawing = (cpu_to_.drawing - cpu_from_.drawing) / secs;
    if (h264 > 0) {
        snprintf(line, sizeof(line),
                 "  OpenH264 on the board's %llu frames (its own CPU time in the encoders): %.3f s per second "
                 "of recording; the board's programs %.3f s: %.2fx OpenH264 on the same frames",
                 frames, h264, board, board / h264);
        out.push_back(line);
        snprintf(line, sizeof(line),
                 "  of which the capture stand-in drawing the cameras' scenes (the ISP's work on the board) "
                 "%.3f s; without it %.2fx",
                 drawing, (board - drawing) / h264);
        out.push_back(line);
    }
    /* the board's programs' threads, by name, the busiest first */
    std::vector<std::pair<double, std::string>> threads;
    for (const auto &[name, used] : board_cpu_between(cpu_from_.threads, cpu_to_.threads).by_name)
        threads.push_back({used / secs, name});
    std::sort(threads.rbegin(), threads.rend());
    std::string list;
    for (const auto &[r, name] : threads) {
        if (r < 0.005)
            break;
        snprintf(line, sizeof(line), "%s%s %.3f", list.empty() ? "" : ", ", name.c_str(), r);
        list += line;
    }
    out.push_back("  busiest threads (by name, 0.005 and above): " + (list.empty() ? "none" : list));
    return out;
}

std::string Board::outcome_line(bool &failed) const
{
    failed = false;
    if (scenario_ == nullptr)
        return "no scenario was played";
    ScenarioRun run = run_;
    run.cut_by = cut_by_;
    return scenario_outcome_line(scenario_->name, scenario_->ends, run, failed);
}

bool Board::played_whole() const
{
    return run_.played && !scenario_run_short(run_) && cut_by_.empty();
}

bool Board::ended_otherwise() const
{
    bool failed = false;
    outcome_line(failed);
    return failed || !standins_failed_.empty();
}

std::vector<std::string> Board::summary() const
{
    std::vector<std::string> out;
    char line[256];
    if (power_loop_at_ >= 0)
        snprintf(line, sizeof(line), "torvan reached its power loop %.1f s after start", power_loop_at_);
    else
        snprintf(line, sizeof(line), "torvan did not reach its power loop");
    out.push_back(line);
    /* the commands by name, in order, after how many there were: "2, in
     * order: parking mode, reboot"; the microcontroller's each with whose
     * it was: "power on (the link's own at its start)" */
    std::vector<std::string> sent;
    for (int id : mcu_commands_)
        sent.push_back(mcu_command_name(id));
    out.push_back("power commands torvan sent to the MCU: " + power_commands_said(sent));
    std::vector<std::string> received;
    for (const auto &[power, link_start] : mcu_received_)
        received.push_back((mcu_message_of(power) >= 0 ? std::string(mcu_command_name(mcu_message_of(power)))
                                                        : "a value of " + std::to_string(power) + ", no power command") +
                           (link_start ? " (the link's own at its start)" : " (torvan's)"));
    out.push_back("power commands the microcontroller received: " + power_commands_said(received));
    out.push_back("torvan's power decisions:" + std::string(decisions_.empty() ? " none" : ""));
    for (const std::string &d : decisions_)
        out.push_back("  " + d);
    /* the board switched off while the scenario played, and on again */
    for (const OffSpell &o : off_spells_) {
        snprintf(line, sizeof(line),
                 "powered off at %.1f s (clean %s), powered on again by the ignition at %.1f s (the "
                 "microcontroller: %s), ",
                 o.cut_at, o.kind, o.on_at, o.on_why.c_str());
        std::string spell = line;
        if (o.records_at >= 0) {
            snprintf(line, sizeof(line), "recording again at %.1f s (%s)", o.records_at, o.recording.c_str());
            spell += line;
        } else {
            spell += "not recording again";
        }
        out.push_back("board power: " + spell);
    }
    if (!cut_by_.empty())
        snprintf(line, sizeof(line), "%s: power cut at %.1f s (no clean power-down)", cut_by_.c_str(),
                 power_cut_at_);
    else if (power_cut_at_ >= 0 && cut_after_.first >= 0)
        snprintf(line, sizeof(line), "%s to power cut: %.1f s (clean %s)", cut_after_.second.c_str(),
                 power_cut_at_ - cut_after_.first, power_down_kind_);
    else if (power_cut_at_ >= 0)
        snprintf(line, sizeof(line), "power cut at %.1f s (clean %s)", power_cut_at_,
                 power_down_kind_);
    else
        snprintf(line, sizeof(line), "no clean power-down");
    out.push_back(line);
    bool failed = false;
    out.push_back(outcome_line(failed));
    /* the hardware the stand-ins stand for does not fail: a run in which
     * one did has failed, whatever the board did */
    if (standins_failed_.empty()) {
        if (run_.played)
            out.push_back("the stand-ins of the hardware outside the processor (" + standins_named() + ") ran "
                          "throughout");
    } else {
        std::string which;
        for (const std::string &what : standins_failed_)
            which += (which.empty() ? "" : "; ") + what;
        out.push_back("the stand-ins of the hardware outside the processor did not run throughout, so the run fails "
                      "(the hardware they stand for does not end or stop so): " + which);
    }

    /* the driver-assistance road: frames the engine processed (its
     * per-frame trace), results torvan's handler received (its latest
     * report line) */
    EngineRun engine;
    board_scan_lines(kx_sim_path("adas_engine.out"), 0, 0, true, [&](std::string_view l) {
        engine.processed += engine_frame_line(l);
        engine.started = engine.started || l.find("ADAS Application (") != std::string_view::npos;
    });
    engine.by_until = engine_by_until_;
    engine.earlier = engine_earlier_;
    engine.first_at = engine_first_at_;
    engine.first = engine_frames_from_;
    engine.last_at = engine_last_at_;
    engine.last = engine_frames_last_;
    engine.pauses = engine_pauses_;
    engine.paused_s = engine_paused_s_;
    engine.longest_pause_s = engine_longest_pause_s_;
    engine.ended_at = engine_ended_at_;
    engine.until_at = cpu_to_at_;
    engine.until = cpu_to_moment_;
    out.push_back(engine_run_line(engine));
    /* torvan's latest report, as the looks at its log during the run met
     * it, or a later one the last look did not reach */
    std::string later;
    board_scan_lines(kx_sim_path("logdaemon.log"), log_seen_, 0, true, [&later](std::string_view l) {
        if (const std::string r = adas_report_of(l); !r.empty())
            later = r;
    });
    out.push_back(later.empty() ? engine_report_line(adas_report_, adas_report_at_, log_looked_at_)
                                : engine_report_line(later, -1, log_looked_at_));
    if (cpu_from_at_ >= 0 && cpu_to_at_ > cpu_from_at_)
        for (const std::string &l : cpu_lines())
            out.push_back(l);
    for (const std::string &r : resets_)
        out.push_back("board reset: " + r);
    if (!rear_steps_.empty()) {
        std::string rear;
        for (const std::string &r : rear_steps_)
            rear += (rear.empty() ? "" : ", ") + r;
        out.push_back("rear camera: " + rear);
    }
    if (!lcd_shot_line_.empty())
        out.push_back(lcd_shot_line_);
    for (const std::string &l : gui_screens_.lines())
        out.push_back(l);
    for (const std::string &g : gps_summary_lines())
        out.push_back(g);
    return out;
}
