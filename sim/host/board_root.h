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

/* Leases of live boards.
 *
 * What no two live boards may share (a range of host ids, a host core, a
 * System V key offset) is leased, and only the host's root can take a
 * lease: lease n of a kind ("ids", "cores", "ipc") is a lock on byte n of
 * the file of the kind's name in kx_lease_folder. The folder is root's and
 * no one else may enter it (made so, mode 0700, when missing; one of
 * another owner's, or one others may write, is refused); its files are
 * root's regular files of mode 0600, opened with no link followed.
 *
 * The folder is the host's, whatever mount namespace a process takes its
 * leases in (one with a /run of its own too), where the host's is in
 * reach: where the process shares the PID namespace of /proc's pid 1 (the
 * init of the host, or of a container the process runs in) and may reach
 * that init's root, it is opened there, as /proc/1/root/run/kxsim. Where
 * not (a PID namespace of its own, a /proc/1 it may not look into), it is
 * the /run/kxsim of the process's own mount namespace, shared only with
 * the processes that see the same /run: kx_leases_host_wide(why) says so.
 *
 * A lease's lock belongs to the descriptor's open file description (an OFD
 * lock, fcntl(2)), which every lease has of its own: it is held while any
 * copy of the descriptor is open (a dup, a fork's) and goes with the last
 * however its holders end, so a run that crashed holds nothing, and no
 * file is left to clean but the kinds' own.
 *
 * kx_lease_take(kind, n, why) returns the lease's descriptor; -EAGAIN when
 * a live holder has it; another -errno with why when no lease can be taken
 * here (not the host's root, the folder refused). The launcher takes its
 * leases before its mount namespace lets go of the host's mounts (/run may
 * be one). */
constexpr const char *kx_lease_folder = "/run/kxsim";
int kx_lease_take(const char *kind, long n, std::string &why);
/* true when the leases this process takes are in the host's folder (or
 * its container's, above); false with why when they are its mount
 * namespace's only. */
bool kx_leases_host_wide(std::string &why);
/* For a test that keeps its boards' leases to itself: this process (and
 * what it forks) takes them in the kx_lease_folder of its own mount
 * namespace (one the test mounts), whatever PID namespace it shares. */
void kx_leases_keep_to_mount_namespace();

/* System V key offsets of live boards.
 *
 * Every board on this host needs a $KX_IPC_OFFSET that no other live board
 * uses, or one run removes another's objects. An offset n << 16 (n from 1 to
 * 0x7FFE) is held by the lease "ipc" n (above), so a run that crashed holds
 * nothing. The search starts from the pid and takes the first free offset.
 *
 * kx_ipc_offset_acquire() returns the offset (> 0) and keeps holding it until
 * kx_ipc_offset_release(); -EBUSY when every offset is taken, another
 * -errno when no lease can be taken here. A process holds at most one
 * offset: a second acquire returns the one held. */
long kx_ipc_offset_acquire();
void kx_ipc_offset_release();

/* Host cores of live boards.
 *
 * A board may be given host cores of its own ($KX_CORES, kx_board.h); its
 * programs are then bound to them. While a board lives it holds each of its
 * cores, so that no two live boards are ever bound to one core. Core n is
 * held by the lease "cores" n (above), so a run that crashed holds nothing,
 * and boards in every namespace of the host are checked against each other.
 *
 * kx_board_cores_take(request, err) takes the cores of a list ("2-3",
 * "0,4-5"), or for "auto" the first kx_board_core_count free cores this
 * process may use (none when fewer are free: the board then runs unbound),
 * and sets $KX_CORES to what it took for the programs started afterwards.
 * false with the reason in err, and nothing taken, when the list is not a
 * list, names a core this process may not use or one another live board
 * holds, when this process holds cores already, or when no lease can be
 * taken here.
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
