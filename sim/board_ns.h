/*
 * board_ns.h - the board in a mount namespace of its own.
 *
 * Anything in a board root may have been written by the board, at any
 * moment: links, FIFOs, folders swapped for links while a program works on
 * them. So the launcher runs the board's programs and the stand-ins beside
 * them (and its own scenario player) in one mount, PID and IPC namespace per
 * board whose "/" is the board root. A link or ".." planted anywhere then
 * resolves inside the board for whatever follows it, and no window between
 * a check and a use can lead out.
 *
 * What the namespace holds ("/" is the board root):
 *   - the board root again at /board, the root the programs are given
 *     ($KX_ROOT=/board): their board paths resolve there as in a test's root,
 *     where the board's own /proc, /sys and /dev entries are plain files;
 *   - the host's /usr read-only (the programs' libraries and the tools the
 *     command server runs), with /etc/alternatives and /etc/ld.so.cache
 *     read-only beside it so that its libraries load;
 *   - the build's programs and the road scenes, read-only at their host paths;
 *   - the real /proc of the board's PID namespace at /proc (its own
 *     processes only; /proc/sys read-only), and the host's /dev/null,
 *     /dev/zero, /dev/full, /dev/random, /dev/urandom and /dev/tty (the
 *     last opens only a controlling terminal, which the board has none of);
 *   - the board's RAM disk, a 64 MiB tmpfs at /tmp, made before the host
 *     folders above are bound (one of them may lie under /tmp);
 *   - made by the first program inside (board_ns_inside_mounts): the
 *     board's own pseudo-terminals (a devpts instance of its own at /dev/pts,
 *     for the serial lines: no host terminal is there), and the RAM disk
 *     seen at /board/tmp too.
 * It has a host name of its own, and of root's capabilities only those over
 * files, processes, priorities, memory locks, System V objects and mounts:
 * none that reaches past a mount namespace or changes the host (file
 * handles, raw I/O, modules, device nodes, BPF, the clock, the network, a
 * reboot).
 *
 * Life: the namespace's first process is started by the launcher with
 * bubblewrap's --die-with-parent, and a PID namespace ends all its
 * processes when its first one ends: however the launcher ends, SIGKILL
 * included, the board's programs end with it and the System V objects of
 * its IPC namespace go.
 *
 * Host side: before the namespace exists, the launcher takes the root
 * (board_ns_take_root): a lock that a second launcher finds taken, the
 * cleaning of what the last run left and the mount points above, all made
 * through descriptors opened beneath the root's descriptor with no link
 * followed (*at calls, O_NOFOLLOW); no host path string built from a board
 * path is ever opened. A root that cannot be cleaned or prepared is refused
 * with the reason and nothing more is written.
 */
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/* What survives between runs on one root: the card in its slot and the
 * flash chip, as across a power cut. */
struct BoardKeep {
    bool card = true; /* sim/card (and the card's files on a mount point under /mnt) */
    bool nand = true; /* /mnt/nand1 and /mnt/config */
};

/* The board root in the namespace. */
constexpr const char *kBoardNsRoot = "/board";
/* The board's RAM disk, as on the board. */
constexpr unsigned long long kBoardRamDiskBytes = 64ull << 20;

/* A board root taken by this launcher: its descriptor, which holds the
 * root's lock for as long as it (or a copy inherited by the namespace's
 * first process) is open. */
struct BoardRoot {
    int fd = -1;
    std::string path;        /* the host path the user gave, absolute */
    bool kept_card = false;  /* the card of an earlier run is in the slot */
    bool kept_nand = false;  /* the flash of an earlier run */
};

/* Takes the root at path (made when missing): refuses a folder that kxsim
 * did not make and a root whose board still runs; removes what an earlier
 * run left but keep; makes the namespace's mount points. The folders the
 * build's programs need are given (host paths) so that their mount points
 * exist. true, or false with the reason in err (nothing then written). */
bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, BoardRoot &root, std::string &err);
void board_ns_release_root(BoardRoot &root);

/* Writes a whole file under the root (a path relative to it, in folders that
 * exist and hold no link): made afresh, whatever held the name before. 0 or
 * -errno. */
int board_ns_write_file(const BoardRoot &root, const std::string &relative, const std::string &text);
/* Opens a new file under the root for writing (the same rules); the
 * descriptor, or -errno. */
int board_ns_create_file(const BoardRoot &root, const std::string &relative);
/* A second name for a file under the root (linkat), or a copy. 0 or -errno. */
int board_ns_link_file(const BoardRoot &root, const std::string &from, const std::string &to);

/* Starts argv (a program inside the namespace, then its arguments) as the
 * namespace's first program. env holds NAME=VALUE pairs set for it;
 * keep_fds are passed on open; its standard output and errors go to out and
 * err (pipes the launcher reads: no descriptor of the host's own, such as a
 * terminal, reaches the namespace), its input is /dev/null. The program runs
 * in a session of its own: a terminal's signals reach the launcher only,
 * which passes a stop on.
 * The pid of bubblewrap (what to wait for and, to end the board at once,
 * to kill), or -1 with why. */
pid_t board_ns_start(const BoardRoot &root, const std::vector<std::string> &host_folders,
                     const std::vector<std::string> &env, const std::vector<int> &keep_fds, int out, int err,
                     const std::vector<std::string> &argv, std::string &why);

/* Inside the namespace, in its first program: mounts the board's own
 * pseudo-terminals at /dev/pts (with /dev/ptmx) and binds its RAM disk on
 * /board/tmp. 0, or -errno with why. */
int board_ns_inside_mounts(std::string &why);

/* Inside the namespace: the host path the board root has outside, for what
 * the user is told ($KX_HOST_ROOT), and a board path's host path. */
std::string board_ns_host_root();
std::string board_ns_shown(const std::string &path_inside);
