/*
 * cmdserver_run.h - how the command server stand-in runs a board command.
 *
 * The board's command server runs each text as a shell command. On the host
 * a command must never change the host, so the text is split into its
 * pipelines (words, quotes, ; && || | & and redirections) only to see which
 * programs it runs, and each program is looked up:
 *   - file tools (rm, cp, mkdir, echo, cat ..., and vpk, the system's own
 *     package tool) run for real under /bin/sh in an operating-system
 *     sandbox that shows only the board's own folders (cmdserver_sandbox.h): the board's
 *     words go to the shell as written, and whatever paths, options, links
 *     or file lists they name, the kernel resolves them inside the board;
 *     file tools joined by ; && or || run in one shell;
 *   - programs that would reach the host (mount, umount, hwclock, aplay,
 *     fsck.fat, mkfs.fat, reboot, killall, the board's scripts ...) are
 *     simulated by handlers in the server that record what was asked under
 *     $KX_ROOT/sim/; fsck.fat and mkfs.fat check and format the simulated
 *     card;
 *   - two text filters run in the server itself, so that they can stand in
 *     a pipe with the file tools: ps (the board's own processes) and awk
 *     (only programs that print fields, "{print $N}");
 *   - cd changes the folder the later pipelines start in;
 *   - any other program the command names refuses the whole command
 *     (status 127) before any of it runs, and so do variables, command
 *     substitution and backquotes.
 * The list is of the programs a command names; it is also all the sandbox
 * holds (kSandboxTools, and the shell): a file tool that starts another
 * program itself (find -exec, sort --compress-program) finds only these,
 * and runs it in the sandbox under its bounds of time, output, memory,
 * processes and the card's capacity. Without the sandbox no file tool
 * runs at all (status 127, with why).
 * A simulated killall signals only a process that runs the program it names.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

struct CmdResult {
    int status = 0;   /* exit status, 127 when refused */
    std::string note; /* one line for the log: what was run or simulated */
};

/* Runs one board command as the command server would. */
CmdResult cmdserver_run(const std::string &command);

/* A simulated program: gets the words as the board wrote them (program
 * first) and returns the exit status; appends what it did to note. */
using SimHandler = std::function<int(const std::vector<std::string> &args, std::string &note)>;

/* The simulated program for a word (base name or whole board path), or null. */
const SimHandler *cmdserver_find_sim(const std::string &program);

/* A text filter: turns its input into its output; returns the exit status. */
using SimFilter = std::function<int(const std::vector<std::string> &args, const std::string &in,
                                    std::string &out, std::string &note)>;

/* The filter for a word (base name), or null. */
const SimFilter *cmdserver_find_filter(const std::string &program);
