/*
 * kxl_cost.h - what a stand-in's own work costs, for the launcher.
 *
 * The launcher sets the board's CPU time beside two costs measured where
 * they arise: the CPU time OpenH264 takes in the encoder stand-in (what the
 * board's encoding costs on its own), and the time the capture stand-in
 * takes to draw the camera's scene (work the board's ISP does in hardware).
 * Each counter adds the thread CPU time of one call, per process, and a
 * host board ($KX_ROOT set) writes it to $KX_ROOT/sim/<name>.<pid>
 * ("count N", "cpu_ns X") at most once a second, through a temporary file
 * so that a reader never sees half of one.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <type_traits>
#include <unistd.h>

struct KxlCost {
    const char *name;
    std::atomic<uint64_t> ns{0};
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> published_s{0};
};

inline int64_t kxl_thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void kxl_cost_add(KxlCost &cost, int64_t ns)
{
    cost.ns.fetch_add(static_cast<uint64_t>(ns > 0 ? ns : 0));
    cost.count.fetch_add(1);
    const char *root = getenv("KX_ROOT");
    if (root == nullptr || root[0] == '\0')
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t last = cost.published_s.load();
    if (now.tv_sec <= last || !cost.published_s.compare_exchange_strong(last, now.tv_sec))
        return;
    const std::string path = std::string(root) + "/sim/" + cost.name + "." + std::to_string(getpid());
    const std::string tmp = path + ".tmp";
    if (FILE *f = fopen(tmp.c_str(), "w")) {
        fprintf(f, "count %llu\ncpu_ns %llu\n", static_cast<unsigned long long>(cost.count.load()),
                static_cast<unsigned long long>(cost.ns.load()));
        if (fclose(f) == 0)
            rename(tmp.c_str(), path.c_str());
    }
}

/* Runs fn, adding its thread CPU time to cost. */
template <typename Fn> auto kxl_costed(KxlCost &cost, Fn fn)
{
    const int64_t before = kxl_thread_cpu_ns();
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        kxl_cost_add(cost, kxl_thread_cpu_ns() - before);
    } else {
        auto result = fn();
        kxl_cost_add(cost, kxl_thread_cpu_ns() - before);
        return result;
    }
}
