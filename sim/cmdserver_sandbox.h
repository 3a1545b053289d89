/*
 * cmdserver_sandbox.h - the operating-system sandbox the command server
 * stand-in runs the board's file tools in.
 *
 * Each script runs under /bin/sh in a bubblewrap sandbox whose "/" is the
 * board root: the root bound read-write as "/", the host's /usr read-only
 * (with the /bin, /sbin, /lib and /lib64 links into it that a root file
 * system has), new mount, PID, IPC, network and UTS namespaces, no
 * capabilities, an empty environment but PATH. Every path, option value,
 * symbolic link and file list a command names is resolved by the kernel
 * inside that "/", however it is spelled, so no command line is parsed to
 * keep it in. The sandbox ends with the script: whatever it left running is
 * killed with it.
 *
 * The board root holds the mount point /usr and the links into it
 * (kx_board_make_usr_links, made with the root and again when missing), so
 * nothing appears in the root when a sandbox starts.
 *
 * Where the sandbox cannot be had (bwrap missing, no namespaces), nothing
 * runs: the caller refuses the command with the reason.
 */
#pragma once

#include <string>
#include <sys/types.h>

struct SandboxRun {
    std::string script;                 /* /bin/sh text */
    std::string cwd = "/";              /* board folder it starts in */
    const std::string *input = nullptr; /* standard input (else empty) */
    std::string *output = nullptr;      /* standard output kept here (else inherited) */
    bool background = false;            /* started and left running (see below) */
    bool package_tool = false;          /* the system's package tool on the PATH as vpk */
};

/* Runs a script in the sandbox. Returns true with its exit status (or 128 +
 * signal), or false with why when the sandbox cannot be had. A background
 * run returns at once with status 0; it is reaped by a later call and ends
 * when the calling process does. */
bool sandbox_run(const SandboxRun &run, int &status, std::string &why);

/* Whether a sandbox can be had for the current board root (once it could,
 * that is kept); why says what failed. */
bool sandbox_available(std::string &why);

/* Opens a board path the way a program in the sandbox would: resolved by
 * the kernel with the board root as "/" (symbolic links and ".." stay
 * inside); a relative path starts at the root. The descriptor, or -1 with
 * errno. */
int sandbox_open(const std::string &board_path, int flags, mode_t mode = 0);
