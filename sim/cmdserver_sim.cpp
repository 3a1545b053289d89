/*
 * cmdserver_sim.cpp - programs the command server stand-in simulates.
 *
 * Each of these would reach the host (mount tables, the clock, the sound
 * card, other processes, flash): the handler records what the board asked
 * for under $KX_ROOT/sim/ and answers as the program would on a healthy
 * board. Mount and umount act on the simulated card (kx_card.h) and keep
 * the root's /proc/mounts.
 */
#include "cmdserver_run.h"
#include "flash_sim.h"

#include "board_root.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::string join(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

void append_line(const std::string &path, const std::string &line)
{
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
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
    std::ifstream in(kx_path("/proc/mounts"));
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
    append_line(kx_sim_path(name + ".log"), join(args));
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
        note += " not mounted";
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
    std::ifstream in(kx_sim_path("logdaemon.pid"));
    pid_t pid = 0;
    if (!(in >> pid) || !kx_pid_runs(pid, "logdaemon") || kill(pid, SIGTERM) != 0) {
        note += " no logdaemon";
        return 1;
    }
    return 0;
}

int sim_logdaemon(const std::vector<std::string> &, std::string &note)
{
    std::string err;
    pid_t pid = kx_spawn({"logdaemon"}, kx_sim_path("logdaemon.out"), err);
    if (pid < 0) {
        note += " " + err;
        return 1;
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
        {"fsck.fat", sim_record},
        {"dosfsck", sim_record},
        {"mkfs.fat", sim_record},
        {"mkfs.vfat", sim_record},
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
        {"vpk", sim_vpk},
        {"/mnt/nand1/wifi/control_ap.sh", sim_record},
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
