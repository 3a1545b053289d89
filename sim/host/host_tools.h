/*
 * host_tools.h - the host's own programs and files as the launcher's host
 * side uses them (mkfs, e2fsck, losetup, the cgroup's and the loop
 * devices' settings): run as the host's root, ending with the launcher.
 */
#pragma once

#include <string>
#include <vector>

/* A program of the host's system folders (root's PATH may lack them): its
 * path, "" when none has it. */
std::string host_system_program(const char *name);

/* Runs a host program with its output discarded (or kept in out); its exit
 * status, -1 when it could not run. keep_fds stay open in it (an image it
 * works on, the root's lock: a second launcher finds the root taken until
 * the program too has ended); env is added to the launcher's environment.
 * It ends with the launcher. */
int host_run_program(const std::vector<std::string> &argv, const std::vector<int> &keep_fds = {},
                     std::string *out = nullptr, const std::vector<std::string> &env = {});

/* Writes text to a file that is there (a setting of the kernel's): true
 * when all of it was taken. */
bool host_write_text(const std::string &path, const std::string &text);
