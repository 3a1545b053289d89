/*
 * cmdserver_run.h - how the command server stand-in runs a board command.
 *
 * The board's command server runs each text as a shell command. On the host
 * a command must never change the host, so the text is parsed (words, quotes,
 * ; && || | & and redirections), globs are expanded, every absolute path is
 * moved under the board root (after ".." is resolved on the board's side, so
 * it cannot climb out), every path is walked beneath the root with its
 * symbolic links followed (a path that would lead out refuses the command),
 * and each program is looked up:
 *   - simple file tools (rm, cp, mkdir, echo, cat ...) run for real on the
 *     moved paths, through /bin/sh in the root;
 *   - programs that would reach the host (mount, umount, hwclock, aplay,
 *     fsck.fat, mkfs.fat, reboot, killall, the board's scripts ...) are
 *     simulated by handlers that record what was asked under $KX_ROOT/sim/;
 *     fsck.fat and mkfs.fat check and format the simulated card;
 *   - two text filters run in the server itself, so that they can stand in
 *     a pipe with the file tools: ps (the board's own processes) and awk
 *     (only programs that print fields, "{print $N}");
 *   - anything else is refused (status 127).
 * Command substitution, variables and backquotes are refused too, and so are
 * options that run programs (find -exec) or follow links while walking a tree
 * (grep -R), and symbolic links whose target climbs with "..". A simulated
 * killall signals only a process that runs the program it names.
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

/* A board path normalised ("." and ".." resolved, never above "/") and moved
 * under the root. */
std::string cmdserver_host_path(const std::string &board_path);
