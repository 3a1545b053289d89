/*
 * kx_board.cpp - board root, System V keys and the clock seam.
 *
 * The root and the key offset come from the environment ($KX_ROOT,
 * $KX_IPC_OFFSET); both empty on the board.
 */
#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

/* The root is read from the environment at every call, so that a test can
 * give each case a fresh board; callers pass it on at once. */
const char *root_env()
{
    const char *r = getenv("KX_ROOT");
    return r != nullptr ? r : "";
}

size_t root_len()
{
    const char *r = root_env();
    size_t n = strlen(r);
    while (n > 0 && r[n - 1] == '/')
        n--;
    return n;
}

bool under_root(const char *path)
{
    size_t n = root_len();
    return n > 0 && strncmp(path, root_env(), n) == 0 && (path[n] == '/' || path[n] == '\0');
}

} // namespace

const char *kx_root(void)
{
    return root_env();
}

int kx_path_r(char *buf, size_t len, const char *board_path)
{
    bool move = board_path[0] == '/' && !under_root(board_path);
    int n = snprintf(buf, len, "%.*s%s", move ? static_cast<int>(root_len()) : 0, root_env(),
                     board_path);
    if (n < 0 || static_cast<size_t>(n) >= len) {
        if (len > 0)
            buf[0] = '\0';
        return -ENAMETOOLONG;
    }
    return 0;
}

const char *kx_board_path_of(const char *host_path)
{
    if (!under_root(host_path))
        return host_path;
    const char *rest = host_path + root_len();
    return *rest != '\0' ? rest : "/";
}

key_t kx_ipc_key(key_t board_key)
{
    const char *o = getenv("KX_IPC_OFFSET");
    long offset = o != nullptr ? strtol(o, nullptr, 0) : 0;
    return static_cast<key_t>(board_key + offset);
}

int kx_sim_path_r(char *buf, size_t len, const char *name)
{
    int n = snprintf(buf, len, "%.*s/sim/%s", static_cast<int>(root_len()), root_env(), name);
    if (n < 0 || static_cast<size_t>(n) >= len) {
        if (len > 0)
            buf[0] = '\0';
        return -ENAMETOOLONG;
    }
    return 0;
}

int kx_pid_runs(pid_t pid, const char *program)
{
    if (pid <= 0)
        return 0;
    char link[64];
    char exe[4096];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(pid));
    ssize_t n = readlink(link, exe, sizeof(exe) - 1);
    if (n < 0)
        return 0; /* gone, or not ours to look at */
    exe[n] = '\0';
    const char *base = strrchr(exe, '/');
    base = base != nullptr ? base + 1 : exe;
    size_t len = strlen(program);
    /* "name" or "name (deleted)" after the program was rebuilt */
    return strncmp(base, program, len) == 0 && (base[len] == '\0' || base[len] == ' ');
}

int kx_set_system_time(const struct timespec *ts)
{
    /* The host clock is never stepped: the request is appended to a record
     * that tests and the launcher read. */
    char path[4096];
    if (kx_sim_path_r(path, sizeof(path), "clock_set") != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    char line[64];
    int n = snprintf(line, sizeof(line), "%lld.%09ld\n", static_cast<long long>(ts->tv_sec),
                     ts->tv_nsec);
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    int saved = errno;
    close(fd);
    if (w != n) {
        errno = w < 0 ? saved : EIO;
        return -1;
    }
    return 0;
}

std::string kx_path(std::string_view board_path)
{
    std::string p(board_path);
    if (p.empty() || p[0] != '/' || under_root(p.c_str()))
        return p;
    return std::string(root_env(), root_len()) + p;
}

std::string kx_sim_path(std::string_view name)
{
    return std::string(root_env(), root_len()) + "/sim/" + std::string(name);
}

bool kx_cpu_list_parse(std::string_view list, cpu_set_t &set)
{
    CPU_ZERO(&set);
    auto number = [&list](size_t &at, long &out) {
        size_t start = at;
        out = 0;
        while (at < list.size() && list[at] >= '0' && list[at] <= '9') {
            out = out * 10 + (list[at] - '0');
            if (out >= CPU_SETSIZE)
                return false;
            at++;
        }
        return at > start;
    };
    size_t at = 0;
    while (at < list.size()) {
        long first = 0, last = 0;
        if (!number(at, first))
            break;
        last = first;
        if (at < list.size() && list[at] == '-') {
            at++;
            if (!number(at, last) || last < first)
                break;
        }
        for (long cpu = first; cpu <= last; cpu++)
            CPU_SET(cpu, &set);
        if (at == list.size())
            return true;
        if (list[at++] != ',')
            break;
    }
    CPU_ZERO(&set);
    return false;
}

int kx_board_cores(cpu_set_t &set)
{
    const char *list = getenv("KX_CORES");
    CPU_ZERO(&set);
    if (list == nullptr || list[0] == '\0')
        return 0;
    return kx_cpu_list_parse(list, set) ? 1 : -1;
}

std::string kx_cpu_list_text(const cpu_set_t &set)
{
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            last++;
        out += (out.empty() ? "" : ",") + std::to_string(cpu);
        if (last > cpu)
            out += "-" + std::to_string(last);
        cpu = last;
    }
    return out;
}
