/*
 * board_cpu.h - what the board's processes used of the CPU, as the
 * launcher's part looks at them during a run, and what they used between
 * two looks.
 */
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>

/* What the processes of a board have used so far, in CPU seconds: each
 * process (by its number and start) with the children it waited for, the
 * live ones as /proc shows them now and those that ended as they were when
 * this part waited for them (kx_waited_cpu), so that each is counted to
 * its end; each thread of the board's own programs ("torvan t_VE_task");
 * what OpenH264 took in the board's encoders, with their frames, and what
 * drawing the cameras' scenes took in the capture stand-in. */
struct BoardCpu {
    struct Use {
        std::string name; /* the program, or "program thread" */
        pid_t parent = 0; /* a process's parent */
        double seconds = 0;
    };
    using Key = std::pair<pid_t, unsigned long long>; /* number and start */
    std::map<Key, Use> processes;
    std::map<Key, Use> threads;
    double h264 = 0;
    unsigned long long h264_frames = 0;
    double drawing = 0;
};

/* What the board's processes used from one look to a later one: in all,
 * and by program (or thread, "program thread"), never below 0. Each process
 * counts from what it had used at the first look (nothing where it was not
 * there) to what it had used at the later one, or at its end; one that
 * ended and was waited for by another of the board's processes is in that
 * one's children's time, which counts it whole: what it had used before
 * the first look is taken off its parent's. */
struct CpuBetween {
    double total = 0;
    std::map<std::string, double> by_name;
};
CpuBetween board_cpu_between(const std::map<BoardCpu::Key, BoardCpu::Use> &from,
                             const std::map<BoardCpu::Key, BoardCpu::Use> &to);
