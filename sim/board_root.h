/*
 * board_root.h - a fresh board root on the host.
 *
 * The launcher and the tests prepare a folder that stands for the board's
 * file system (card, NAND, /tmp, /dev, the board's /proc and /sys entries,
 * the stand-ins' state under sim/), and remove the board's System V objects
 * when the board stops.
 */
#pragma once

#include <string>

/* Creates the folders and default files of a board under root (which may
 * exist). Returns 0, or -errno of the first failure with a message in err. */
int kx_board_prepare_root(const std::string &root, std::string &err);

/* The root file system's /usr and the links into it that every root has
 * (/bin, /sbin, /lib, /lib64 to usr/...): the command server's sandbox
 * shows the host's /usr there read-only, and on the host side the folder
 * stays empty. Makes what is missing; 0, or -errno with a message in err. */
int kx_board_make_usr_links(const std::string &root, std::string &err);

/* Removes every System V object the board's keys name under the current
 * $KX_IPC_OFFSET. Returns how many objects were removed. */
int kx_board_remove_ipc();

/* System V key offsets of live boards.
 *
 * Every board on this host needs a $KX_IPC_OFFSET that no other live board
 * uses, or one run removes another's objects. An offset n << 16 (n from 1 to
 * 0x7FFE) is held through flock on /tmp/kx-ipc.<n>.lock: the kernel drops the
 * lock with the holder, so a run that crashed holds nothing. The search
 * starts from the pid and takes the first free offset.
 *
 * kx_ipc_offset_acquire() returns the offset (> 0) and keeps holding it until
 * kx_ipc_offset_release(), which also removes the lock file; -errno when
 * every offset is taken. A process holds at most one offset: a second
 * acquire returns the one held. */
long kx_ipc_offset_acquire();
void kx_ipc_offset_release();

/* Writes a whole file (creating folders on the way); returns 0 or -errno. */
int kx_write_file(const std::string &path, const std::string &content);
