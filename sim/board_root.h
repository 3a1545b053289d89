/*
 * board_root.h - a fresh board root on the host.
 *
 * The launcher and the tests prepare a folder that stands for the board's
 * file system (card, NAND, /tmp, /dev, the board's /proc and /sys entries,
 * the stand-ins' state under sim/), and remove the board's System V objects
 * when the board stops.
 */
#pragma once

#include <cstddef>
#include <string>

/* Creates the folders and default files of a board under root (which may
 * exist). factory_nand: the flash gets its factory files too (the sounds,
 * the touch panel's calibration); a flash kept from an earlier run keeps
 * what it holds. Returns 0, or -errno of the first failure with a message
 * in err. */
int kx_board_prepare_root(const std::string &root, std::string &err, bool factory_nand = true);


/* Removes every System V object the board's keys name under the current
 * $KX_IPC_OFFSET. Returns how many objects were removed. */
int kx_board_remove_ipc();
/* How many System V objects the board's keys name under the current
 * $KX_IPC_OFFSET (none once the board has stopped). */
int kx_board_count_ipc();

/* Binds a socket to an abstract name: nothing on disk, and the kernel lets
 * go of the name with the last descriptor, so a run that crashed holds
 * nothing. The descriptor, or -1 when a live process holds the name (or no
 * socket can be made). Live boards hold their IPC offsets and host cores
 * this way. */
int kx_hold_abstract_name(const std::string &name);

/* System V key offsets of live boards.
 *
 * Every board on this host needs a $KX_IPC_OFFSET that no other live board
 * uses, or one run removes another's objects. An offset n << 16 (n from 1 to
 * 0x7FFE) is held by a socket bound to the abstract name "kx-ipc.<n>": the
 * kernel lets go of the name with the holder, so a run that crashed holds
 * nothing and no file is left behind. The search starts from the pid and
 * takes the first free offset.
 *
 * kx_ipc_offset_acquire() returns the offset (> 0) and keeps holding it until
 * kx_ipc_offset_release(); -errno when
 * every offset is taken. A process holds at most one offset: a second
 * acquire returns the one held. */
long kx_ipc_offset_acquire();
void kx_ipc_offset_release();

/* Host cores of live boards.
 *
 * A board may be given host cores of its own ($KX_CORES, kx_board.h); its
 * programs are then bound to them. While a board lives it holds each of its
 * cores, so that no two live boards are ever bound to one core. Core n is
 * held by binding the abstract unix socket name "kx-core.<n>": the kernel
 * frees the name with the holder, so a run that crashed holds nothing, and
 * nothing is written to the file system. Abstract names belong to a network
 * namespace: a board in a namespace of its own is checked only against the
 * boards of that namespace.
 *
 * kx_board_cores_take(request, err) takes the cores of a list ("2-3",
 * "0,4-5"), or for "auto" the first kx_board_core_count free cores this
 * process may use (none when fewer are free: the board then runs unbound),
 * and sets $KX_CORES to what it took for the programs started afterwards.
 * false with the reason in err, and nothing taken, when the list is not a
 * list, names a core this process may not use or one another live board
 * holds, or when this process holds cores already.
 * kx_board_cores_release() lets them go and unsets $KX_CORES.
 * kx_board_cores_held() is the list held, "" when none. */
constexpr int kx_board_core_count = 2;
bool kx_board_cores_take(const std::string &request, std::string &err);
void kx_board_cores_release();
std::string kx_board_cores_held();

/* Writes a whole file in place (creating folders on the way): a regular
 * file only, a FIFO or device under the name is refused (KX_ENOTREG)
 * without waiting; returns 0 or -errno. */
int kx_write_file(const std::string &path, const std::string &content);

/* Writes all of data to fd, through short writes and interruptions: true,
 * or false with errno. */
bool kx_write_all(int fd, const void *data, size_t size);

/* Gives the file open at fd, made with no name (O_TMPFILE) and now whole,
 * the name name in the folder dir: linked in by its descriptor (copied
 * where fd is on another file system) under a temporary name
 * (".NAME.new"), then renamed over whatever held the name, so that the
 * name is only ever the old file or this one, whole. 0, or -errno with
 * nothing left under the temporary name. */
int kx_name_nameless_file(int dir, int fd, const char *name);
