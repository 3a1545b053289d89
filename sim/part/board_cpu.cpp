/*
 * board_cpu.cpp - what the board's processes used between two looks
 * (board_cpu.h).
 */
#include "board_cpu.h"

#include <algorithm>

CpuBetween board_cpu_between(const std::map<BoardCpu::Key, BoardCpu::Use> &from,
                             const std::map<BoardCpu::Key, BoardCpu::Use> &to)
{
    /* what each process used between the looks */
    std::map<BoardCpu::Key, double> used;
    for (const auto &[key, later] : to) {
        const auto earlier = from.find(key);
        used[key] = later.seconds - (earlier != from.end() ? earlier->second.seconds : 0);
    }
    /* one that went without this part waiting for it was waited for by its
     * parent: in that one's children's time now, whole */
    std::map<pid_t, BoardCpu::Key> live_then; /* the processes at the first look by number */
    for (const auto &[key, earlier] : from)
        live_then[key.first] = key;
    for (const auto &[key, earlier] : from) {
        if (to.count(key) != 0 || earlier.parent <= 0)
            continue;
        const auto parent = live_then.find(earlier.parent);
        if (parent != live_then.end() && used.count(parent->second) != 0)
            used[parent->second] -= earlier.seconds;
    }
    CpuBetween between;
    for (const auto &[key, seconds] : used)
        between.by_name[to.at(key).name] += std::max(0.0, seconds);
    /* in all: what every process had used at the later look, less what
     * every one had at the first */
    for (const auto &[key, later] : to)
        between.total += later.seconds;
    for (const auto &[key, earlier] : from)
        between.total -= earlier.seconds;
    between.total = std::max(0.0, between.total);
    return between;
}
