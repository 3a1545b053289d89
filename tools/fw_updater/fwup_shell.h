/*
 * fwup_shell.h - the updater's shell commands.
 *
 * On the board a command runs through /bin/sh. On the host (a board root
 * set) it goes through the command server stand-in's runner instead, which
 * moves board paths under the root and stands in for the flash, UBI, mount
 * and sound tools; every command and its status are also recorded in
 * $KX_ROOT/sim/fwup_commands.log.
 */
#pragma once

/* Runs command; its exit status (127 when it could not run). */
int fwup_system(const char *command);
