/*
 * cmdserver_sim.cpp - programs the command server stand-in simulates.
 *
 * Each of these would reach the host (mount tables, the clock, the sound
 * card, other processes, flash): the handler records what the board asked
 * for under $KX_ROOT/sim/ and answers as the program would on a healthy
 * board. Mount and umount act on the simulated card (kx_card.h) and keep
 * the root's /proc/mounts. fsck.fat and mkfs.fat act on the simulated card
 * too: the outcome of a check is what $KX_ROOT/sim/fsck.ctl says ("clean",
 * "repaired" or "unrepairable"; without it, what the card's state gives).
 *
 * The text filters (ps, awk) run here so they can stand in a pipe: ps lists
 * the board's own programs (those whose pid files under $KX_ROOT name a
 * running process of that program started for this board), awk only prints
 * fields. The records and state files are opened inside the root.
 *
 * A handler that starts a process (the log daemon) starts it only while the
 * board stays within its process bound (cmdserver_sandbox.h); else it is
 * refused with status 1 and the reason in its note.
 */
#include "cmdserver_run.h"
#include "cmdserver_sandbox.h"
#include "flash_sim.h"

#include "board_files.h"
#include "board_root.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

std::string join(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

void append_line(const std::string &name, const std::string &line)
{
    kx_sim_append(name.c_str(), (line + "\n").c_str());
}

/* The pid a pid file (a board path) names, 0 when none. */
pid_t pid_in(const std::string &board_path)
{
    std::istringstream in(kx_read_state(board_path, 0, 64)); /* a pid and its line's end */
    long pid = 0;
    return in >> pid && pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

/* Words that are not options. */
std::vector<std::string> operands(const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    for (size_t i = 1; i < args.size(); i++) {
        if (args[i] == "-t" || args[i] == "-o") {
            i++; /* the option's value */
            continue;
        }
        if (!args[i].empty() && args[i][0] != '-')
            out.push_back(args[i]);
    }
    return out;
}

/* True when /proc/mounts lists the path as a mount point or device. */
bool mounted(const std::string &path)
{
    std::istringstream in(kx_read_state("/proc/mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dev, mnt;
        f >> dev >> mnt;
        if (mnt == path || dev == path)
            return true;
    }
    return false;
}

int sim_record(const std::vector<std::string> &args, std::string &)
{
    std::string name = args[0].substr(args[0].rfind('/') + 1);
    append_line(name + ".log", join(args));
    return 0;
}

int sim_mount(const std::vector<std::string> &args, std::string &note)
{
    std::vector<std::string> ops = operands(args);
    std::string type = "vfat";
    bool remount = false;
    for (size_t i = 1; i + 1 < args.size(); i++) {
        if (args[i] == "-t")
            type = args[i + 1];
        if (args[i] == "-o" && args[i + 1].find("remount") != std::string::npos)
            remount = true;
    }
    if (remount) {
        /* the card stays as it is: only a mounted card can be remounted */
        if (ops.empty() || !mounted(ops[0])) {
            note += " not mounted";
            return 1;
        }
        return 0;
    }
    if (ops.size() < 2) {
        note += " missing device or mount point";
        return 1;
    }
    /* the card device mounts only while the card is in (kx_card.h) */
    if (kx_mount(ops[0].c_str(), ops[1].c_str(), type.c_str(), 0, nullptr) != 0) {
        note += std::string(" ") + strerror(errno);
        return 32;
    }
    return 0;
}

int sim_umount(const std::vector<std::string> &args, std::string &note)
{
    std::vector<std::string> ops = operands(args);
    if (ops.empty()) {
        note += " missing mount point";
        return 1;
    }
    if (kx_umount2(ops[0].c_str(), 0) != 0) {
        note += errno == EINVAL ? " not mounted" : std::string(" ") + strerror(errno);
        return 32;
    }
    return 0;
}

int sim_killall(const std::vector<std::string> &args, std::string &note)
{
    sim_record(args, note);
    std::vector<std::string> ops = operands(args);
    if (ops.empty())
        return 1;
    if (ops[0] != "logdaemon")
        return 0;
    /* only a process that runs the log daemon: the pid file may be stale
     * and its number taken by another process since */
    /* and only this board's: the file is the board's to write */
    pid_t pid = pid_in("/sim/logdaemon.pid");
    if (pid <= 0 || !kx_pid_runs(pid, "logdaemon") || kill(pid, SIGTERM) != 0) {
        note += " no logdaemon";
        return 1;
    }
    return 0;
}

int sim_logdaemon(const std::vector<std::string> &, std::string &note)
{
    /* the daemon is one more process of the board, under its one bound */
    std::string err;
    if (!sandbox_may_start_process(err)) {
        note += " [refused: " + err + "]";
        fprintf(stderr, "cmdserver: logdaemon refused: %s\n", err.c_str());
        return 1;
    }
    pid_t pid = kx_spawn({"logdaemon"}, kx_sim_path("logdaemon.out"), err);
    if (pid < 0) {
        note += " " + err;
        return 1;
    }
    return 0;
}

/* The card device a FAT tool was given: its last word. */
bool names_card(const std::vector<std::string> &args, std::string &note)
{
    if (args.size() < 2 || args.back() != KX_CARD_DEVICE) {
        note += " no such device";
        return false;
    }
    return true;
}

int sim_fsck(const std::vector<std::string> &args, std::string &note)
{
    if (!names_card(args, note))
        return 2;
    std::string outcome;
    std::istringstream(kx_read_state("/sim/fsck.ctl")) >> outcome;
    char result[64];
    int status = kx_card_fsck(outcome.c_str(), result, sizeof(result));
    note += std::string(" ") + result;
    append_line("fsck.fat.log", join(args) + " => " + result);
    return status;
}

int sim_mkfs(const std::vector<std::string> &args, std::string &note)
{
    if (!names_card(args, note))
        return 1;
    std::string label;
    long sectors = 8;
    for (size_t i = 1; i + 1 < args.size(); i++) {
        if (args[i] == "-n")
            label = args[++i];
        else if (args[i].rfind("-s", 0) == 0)
            sectors = strtol(args[i].size() > 2 ? args[i].c_str() + 2 : args[++i].c_str(),
                             nullptr, 10);
    }
    if (sectors <= 0 || sectors > 128) {
        note += " bad sectors per cluster";
        return 1;
    }
    if (kx_card_format(static_cast<uint32_t>(sectors) * 512, label.c_str()) != 0) {
        note += errno == EBUSY ? " contains a mounted filesystem" : std::string(" ") + strerror(errno);
        return 1;
    }
    append_line("mkfs.fat.log", join(args));
    return 0;
}

/* ---- text filters ------------------------------------------------------------- */

/* The base name of the program a pid runs, "" when it is gone or not one of
 * this board's programs. */
std::string program_of(pid_t pid)
{
    char name[PATH_MAX];
    kx_board_program_of(pid, name, sizeof(name));
    return name;
}

/* How many names of a folder of pid files ps looks at. */
constexpr size_t kPidFolderEntries = 4096;

/* ps: the board's programs, named by their pid files. */
int filter_ps(const std::vector<std::string> &, const std::string &, std::string &out,
              std::string &)
{
    std::map<pid_t, std::string> procs;
    auto scan = [&](const std::string &dir, const std::string &suffix) {
        for (const BoardEntry &e : board_list(dir, kPidFolderEntries).entries) {
            const std::string &name = e.name;
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            pid_t pid = pid_in(dir + "/" + name);
            std::string prog = pid > 0 ? program_of(pid) : "";
            if (!prog.empty())
                procs[pid] = prog;
        }
    };
    scan("/sim", ".pid");
    scan("/tmp", "_pid");
    out = "  PID USER       VSZ STAT COMMAND\n";
    for (const auto &[pid, prog] : procs) {
        char line[128];
        snprintf(line, sizeof(line), "%5d root         0 S    %s\n", pid, prog.c_str());
        out += line;
    }
    return 0;
}

/* awk '{print $N}': the N-th field of every line (the whole line for 0). */
int filter_awk(const std::vector<std::string> &args, const std::string &in, std::string &out,
               std::string &note)
{
    static const std::regex kPrint(R"(^\s*\{\s*print\s*(\$([0-9]+))?\s*\}\s*$)");
    std::smatch m;
    if (args.size() != 2 || !std::regex_match(args[1], m, kPrint)) {
        note += " [refused: awk programs other than {print $N}]";
        return 127;
    }
    int field = m[2].matched ? std::stoi(m[2].str()) : 0;
    std::istringstream lines(in);
    std::string line;
    while (std::getline(lines, line)) {
        if (field == 0) {
            out += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string w;
        for (int i = 0; i < field && words >> w; i++) {
            if (i + 1 == field) {
                out += w;
                break;
            }
        }
        out += "\n";
    }
    return 0;
}

const std::map<std::string, SimHandler> &sim_table()
{
    static const std::map<std::string, SimHandler> table = {
        {"mount", sim_mount},
        {"umount", sim_umount},
        {"killall", sim_killall},
        {"/mnt/nand1/logdaemon", sim_logdaemon},
        {"hwclock", sim_record},
        {"date", sim_record},
        {"aplay", sim_record},
        {"fsck.fat", sim_fsck},
        {"dosfsck", sim_fsck},
        {"mkfs.fat", sim_mkfs},
        {"mkfs.vfat", sim_mkfs},
        {"reboot", sim_record},
        {"poweroff", sim_record},
        {"halt", sim_record},
        {"insmod", sim_record},
        {"rmmod", sim_record},
        {"ifconfig", sim_record},
        {"udhcpc", sim_record},
        {"hostapd", sim_record},
        {"flash_erase", sim_flash_erase},
        {"ubidetach", sim_ubidetach},
        {"ubiattach", sim_record},
        {"ubiformat", sim_ubiformat},
        {"/mnt/nand1/wifi/control_ap.sh", sim_record},
        {"/mnt/nand1/wifi_download/www/lmx_boa_set.sh", sim_record},
    };
    return table;
}

} // namespace

const SimHandler *cmdserver_find_sim(const std::string &program)
{
    const auto &table = sim_table();
    if (auto it = table.find(program); it != table.end())
        return &it->second;
    /* /sbin/mount and mount are the same program; anything else with a path
     * (a board script) is named by its whole path only */
    size_t slash = program.rfind('/');
    std::string dir = slash == std::string::npos ? "" : program.substr(0, slash);
    if (dir == "/bin" || dir == "/sbin" || dir == "/usr/bin" || dir == "/usr/sbin")
        if (auto it = table.find(program.substr(slash + 1)); it != table.end())
            return &it->second;
    return nullptr;
}

const SimFilter *cmdserver_find_filter(const std::string &program)
{
    static const std::map<std::string, SimFilter> filters = {
        {"ps", filter_ps},
        {"awk", filter_awk},
    };
    std::string base = program.substr(program.rfind('/') + 1);
    if (base != program) {
        std::string dir = program.substr(0, program.rfind('/'));
        if (dir != "/bin" && dir != "/sbin" && dir != "/usr/bin" && dir != "/usr/sbin")
            return nullptr;
    }
    auto it = filters.find(base);
    return it != filters.end() ? &it->second : nullptr;
}
