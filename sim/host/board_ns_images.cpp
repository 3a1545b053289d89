/*
 * board_ns_images.cpp - what holds an image: a mount of one of its loop devices,
 * here or in another mount namespace (board_ns.h).
 */
#include "board_ns.h"
#include "board_ns_parts.h"

#include "board_guest.h"
#include "board_images.h"
#include "board_lost_found.h"
#include "board_root.h"
#include "kx/unique_fd.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/openat2.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace board_ns_parts;

namespace {

/* ---- what holds an image ---------------------------------------------------------- */

/* A mount of one of an image's loop devices, as a mount namespace's
 * mountinfo lists it. */
struct LoopMount {
    bool here = false;    /* in this process's own mount namespace */
    pid_t pid = 0;        /* else a process in the namespace that holds it */
    std::string comm;     /* and its program's name */
    std::string at;       /* its mount point, as that namespace sees it */
    bool read_only = false;
};

/* The first mount of one of the devices in a mountinfo's text. */
bool mount_in(const std::string &mountinfo, const std::vector<BoardImageLoop> &loops, LoopMount &found)
{
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string id, parent, devno, root, at, options;
        unsigned major_no = 0, minor_no = 0;
        if (!(f >> id >> parent >> devno >> root >> at >> options) ||
            sscanf(devno.c_str(), "%u:%u", &major_no, &minor_no) != 2)
            continue;
        for (const BoardImageLoop &loop : loops)
            if (makedev(major_no, minor_no) == loop.dev) {
                found.at = unescaped(at);
                found.read_only = options == "ro" || options.rfind("ro,", 0) == 0;
                return true;
            }
    }
    return false;
}

/* Where one of the devices is mounted: in this process's mount namespace
 * first, then in the namespace of each process of the host (one look at
 * each namespace). false when no namespace a process is in holds one. */
bool find_loop_mount(const std::vector<BoardImageLoop> &loops, LoopMount &found)
{
    found = {};
    std::ifstream own("/proc/self/mountinfo");
    if (mount_in(std::string(std::istreambuf_iterator<char>(own), {}), loops, found)) {
        found.here = true;
        return true;
    }
    auto ns_of = [](const std::string &proc) {
        char link[64] = "";
        const ssize_t n = readlink((proc + "/ns/mnt").c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    };
    std::vector<std::string> seen = {ns_of("/proc/self")};
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string ns = ns_of(e.path());
        if (ns.empty() || std::find(seen.begin(), seen.end(), ns) != seen.end())
            continue;
        seen.push_back(ns);
        std::ifstream info(e.path() / "mountinfo");
        if (!mount_in(std::string(std::istreambuf_iterator<char>(info), {}), loops, found))
            continue;
        found.pid = static_cast<pid_t>(std::stol(name));
        std::ifstream comm(e.path() / "comm");
        std::getline(comm, found.comm);
        return true;
    }
    return false;
}

} // namespace

namespace board_ns_parts {

/* Why the image file at shown (under dir, in the root at path) is still
 * held by a loop device, as far as the host tells: a view of the root up in
 * another mount namespace (its mounts read-only), the board of a launcher
 * that is still ending (its mounts writable), or where no namespace a
 * process is in holds it, either. "" when nothing holds it any more. */
std::string image_held(int dir, const char *file, const std::string &shown, const std::string &path)
{
    const std::vector<BoardImageLoop> loops = board_image_loops(dir, file);
    if (loops.empty())
        return "";
    const std::string device = "/dev/" + loops.front().name;
    const std::string off = "scripts/board-view.sh --off " + path;
    LoopMount m;
    if (!find_loop_mount(loops, m))
        return shown + " is still held by a loop device (" + device +
               ") that no mount namespace a process is in has mounted: the last board on it is still ending, or a "
               "view of " + path + " is up in another mount namespace that no process is in any more (one kept "
               "by a bind mount or a descriptor of it); " + off + ", run in that namespace, takes the view down";
    const std::string pid = std::to_string(m.pid);
    const std::string where = m.here ? "in the launcher's own mount namespace"
                                     : "in the mount namespace of process " + pid + " (" + m.comm + ")";
    if (m.read_only && at_or_above(path, m.at))
        return shown + " is held by " + device + ", mounted read-only at " + m.at + " " + where + ": the view of " +
               path + " is up there; " + off +
               (m.here ? " takes it down"
                      : ", run in that namespace (nsenter -t " + pid + " -m --wd=. " + off + "), takes it down");
    if (m.read_only)
        return shown + " is held by " + device + ", mounted read-only at " + m.at + " " + where +
               ": it stays held until that mount is taken down";
    return shown + " is held by " + device + ", mounted at " + m.at + " " + where +
           ": the last board on it is still ending";
}

} // namespace board_ns_parts
