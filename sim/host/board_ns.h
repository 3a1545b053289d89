/*
 * board_ns.h - the board in namespaces of its own.
 *
 * Anything in a board root may have been written by the board, at any
 * moment: links, FIFOs, folders swapped for links while a program works on
 * them. So the launcher runs the board's programs and the stand-ins beside
 * them (and its own scenario player) in one mount, PID, IPC, UTS, network
 * and user namespace per board (board_guest.h), whose root is an
 * unprivileged host user. A link or ".." planted anywhere then resolves
 * inside the board for whatever follows it, and no window between a check
 * and a use can lead out.
 *
 * The board root's folder on the host holds the board's disk images
 * (board.img its state, card.img the SD card, nand1.img and config.img the
 * flash) and, for a video run, the camera's frames (camera.yuv). The
 * launcher mounts them in a mount namespace of its own, which ends with it
 * and keeps of the host's mounts only those on the way to what the launcher
 * and its board use (board_ns_launcher_mounts): the view of another root,
 * a user's disk, are no longer held there once the host takes them down.
 * What the board's namespace holds:
 *   - "/": the board's system, a small read-only file system of the host's
 *     root: mount points, the links a root file system has, and bound on
 *     them read-only the host's /usr (with /etc/alternatives and
 *     /etc/ld.so.cache, so that its libraries load), the build's programs
 *     and the road scenes at their host paths;
 *   - /board: the board's data, writable, the root its programs are given
 *     ($KX_ROOT=/board): its state image, with the card's image on its /mnt
 *     and the flash's on the card's mnt/nand1 and mnt/config; their board
 *     paths resolve there as in a test's root, where the board's own /proc,
 *     /sys and /dev entries are plain files. The board sees its files
 *     owned by its own users: these mounts map the ids its disks keep
 *     (kBoardDiskUid and up) onto the run's range;
 *   - the real /proc of the board's PID namespace at /proc (its own
 *     processes only; the host's settings refuse the board's user), a /dev of
 *     its own with the host's harmless devices and pseudo-terminals of its
 *     own (the serial lines: no host terminal is there);
 *   - the board's RAM disk, a 64 MiB tmpfs at /tmp, made before the host
 *     folders above are bound (one of them may lie under /tmp), and seen at
 *     /board/tmp too.
 * The host side makes all of it, as the host's root, before the board's
 * first process enters it ("/" of its own, chroot) and becomes the board's
 * user: the board's user never has to reach a host path, and cannot take
 * down what it was given.
 * It has a host name of its own, and of its root's capabilities those over
 * files, processes, priorities, memory locks, System V objects and mounts,
 * all counting in its own namespaces only.
 *
 * Life: the namespace's first process is the program given (the board's
 * part of the launcher), started with bubblewrap's --die-with-parent, and
 * a PID namespace ends all its processes when its first one ends: however
 * the launcher ends, SIGKILL included, the board's programs end with it,
 * the System V objects of its IPC namespace go, and so do the launcher's
 * mounts of the images. Being the namespace's first process, no program of
 * the board can kill or stop it, nor send it a signal it has no handler
 * for; made non-dumpable, none can trace it or take its descriptors.
 *
 * Host side: before the namespace exists, the launcher takes the root
 * (board_ns_take_root): a lock that a second launcher finds taken, the
 * images checked, made or kept and mounted, the cleaning of what the last
 * run left in the board's state. The root's folder is opened with no link
 * followed anywhere in its path (board_ns_open_host_path), and once it is
 * opened its path is never used again (a user who owns a folder above it
 * may swap it for a link): every folder is opened from its parent's
 * descriptor with no link followed (*at calls, O_NOFOLLOW), every mount is
 * made detached (the mount API) and put on a descriptor; no host path
 * string built from a board path is ever opened. A root folder or image
 * not of root's making is refused, as is a root that cannot be cleaned or
 * prepared, with the reason, and nothing more is written. What the root's
 * folder holds is root's alone (the folder mode 0700, what kxsim makes in
 * it 0600 or 0700).
 */
#pragma once

#include "board_guest.h"
#include "board_images.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/* What survives between runs on one root: the card in its slot and the
 * flash chip, as across a power cut. */
struct BoardKeep {
    bool card = true; /* sim/card (and the card's files on a mount point under /mnt); without it the
                         state image is made anew too */
    bool nand = true; /* /mnt/nand1 and /mnt/config */
};

/* The board root in the namespace. */
constexpr const char *kBoardNsRoot = "/board";
/* The mark of a root's folder that kxsim made (a regular file in it). */
constexpr const char *kBoardRootMarker = ".kxboard-root";
/* What follows the link named when a board root's path holds one
 * (board_ns_open_host_path's why). */
constexpr const char *kBoardRootLinkRefused = ": a board root's path holds no link; give the folder's own path";
/* The board's RAM disk, as on the board. */
constexpr unsigned long long kBoardRamDiskBytes = 64ull << 20;
/* The host's files the board's system binds read-only at their own paths
 * (as does the sandbox a user's video is read in, camera_video.h): /usr,
 * and what its loader reads; and what a root file system links into /usr. */
constexpr const char *kBoardSystemBinds[] = {"/usr", "/etc/alternatives", "/etc/ld.so.cache"};
constexpr std::pair<const char *, const char *> kBoardUsrLinks[] = {
    {"bin", "usr/bin"}, {"sbin", "usr/sbin"}, {"lib", "usr/lib"}, {"lib64", "usr/lib64"}};

/* A board root taken by this launcher: the root's folder, whose lock is
 * held for as long as its descriptor (or a copy a program started on the
 * images holds) is open, and the namespace's tree. */
struct BoardRoot {
    int fd = -1;             /* the board's data as the host side works on it (its state image, ids as on disk) */
    int host_fd = -1;        /* the root's folder on the host, locked */
    int system_fd = -1;      /* the namespace's "/", in the launcher's mount namespace */
    int data_fd = -1;        /* the board's data in that tree (/board), as the board sees it */
    std::string path;        /* the host path the user gave, absolute: for what the user is told */
    uid_t ids = 0;           /* the first host id of the board's range */
    std::vector<std::string> said; /* what the user is told of the images (repaired, made anew) */
    bool kept_card = false;  /* the card of an earlier run is in the slot */
    bool kept_nand = false;  /* the flash of an earlier run */
    std::vector<std::string> devices; /* the images' loop devices */
    std::vector<BoardImageHold> holds; /* the same, held while the root is taken: each is given its
                                          defaults back while it is still the image's */
    bool unwritten_bounded = false;   /* each image holds at most kBoardImageUnwrittenBytes unwritten */
    std::vector<int> lost_found_tops; /* the images but the state's (board_images()'s order), as the host
                                         side works on them: their lost+found noted when the root is let go */
    std::vector<std::string> card_recordings_back; /* the card's folders of recordings put back from its
                                                      lost+found ("normal", "event"; "" all of them) */
};

/* Gives the calling process a mount namespace of its own whose mounts are
 * private: what it mounts reaches nobody and ends with it (a test's own).
 * Called while the process has no other thread. true, or false with why. */
bool board_ns_private_mounts(std::string &err);
/* Gives the launcher a mount namespace of its own, where it mounts what
 * the board needs: nothing of it outlives the launcher or reaches the host,
 * and of the host's mounts it keeps only the kernel's (/proc, /sys, /dev)
 * and those on the way to the host paths given (the root's folder, the
 * build, the user's files) and to the system's (/usr): a copy of any other
 * (the view of another root, a user's disk) is let go at once, and one the
 * host takes down later goes here too where the host's mounts are shared.
 * Called while the launcher has no other thread. true, or false with why. */
bool board_ns_launcher_mounts(const std::vector<std::string> &host_paths, std::string &err);

/* Opens a host path a user gave (a relative one from the working folder)
 * with no link followed anywhere in it: every folder on the way and the
 * last name are themselves, never where a link a user planted in a folder
 * of theirs leads. flags are open's (no O_CREAT; O_CLOEXEC is added). The
 * descriptor, or -errno with why: for -ELOOP, the first name on the way that
 * is a link and where it points ("/srv/u/root is a link (to /srv/r1)"). */
int board_ns_open_host_path(const std::string &path, int flags, std::string &why);
/* The same for the folder at path, or where it is missing the nearest
 * folder above it that exists (where it will be made, so on the same file
 * system); own tells which. The descriptor, or -errno with why. */
int board_ns_open_host_folder_or_above(const std::string &path, bool &own, std::string &why);

/* Whether the view of a root's images (scripts/board-view.sh) is up on the
 * root's folder at path (its path holding no link): told by what is
 * mounted on the folder, never by what the board made in its state. true
 * with the refusal in err, which names the command that takes the view
 * down; false where none is up, or the folder cannot be opened (the root's
 * own checks say why). The launcher asks before it lets go of the host's
 * mounts it does not need, of which the view's would be some. */
bool board_ns_view_up(const std::string &path, std::string &err);

/* Takes the root at path (made when missing, with the folders above it
 * that are missing; a path with a link anywhere in it is refused, the link
 * named): refuses a folder that kxsim did not make, one that is not root's
 * own or that others may write, one the view of its images is up on, and a
 * root whose board still runs or whose image a loop device still holds
 * (saying what holds it where the host tells: the last board still ending,
 * or a view up in another mount namespace); makes
 * its folder root's alone (mode 0700); checks every image (refusing one another
 * user may have made, repairing what a crash left, refusing with its repair
 * a card or flash its check cannot repair, remaking a state image that
 * cannot be used: a line for the user in root.said for each), then, and
 * only then, makes the images it needs anew (a new card of card_bytes; all
 * of them on a fresh start) and puts them in place; mounts them with the
 * namespace's system, the board's data mapped onto the ids from ids (an
 * image's top folder and lost+found that a repair left to another owner
 * given back to the board's root user first, with a line in root.said);
 * removes what an earlier run left in the board's state but keep. The
 * folders the build's programs need are given (host paths) so that their
 * mount points exist. true, or false with the reason in err and whatever
 * was mounted let go. */
bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, uint64_t card_bytes, uid_t ids, BoardRoot &root,
                        std::string &err);
/* Lets the root go: the images written back and let go, then the lock.
 * Called once the board has ended: what the images' lost+found hold then
 * is recorded as the board left it (board_lost_found.h). */
void board_ns_release_root(BoardRoot &root);

/* Writes a whole file under the root (a path relative to it, in folders that
 * exist and hold no link): made afresh, whatever held the name before. 0 or
 * -errno. */
int board_ns_write_file(const BoardRoot &root, const std::string &relative, const std::string &text);
/* Opens a new file under the root for writing (the same rules); the
 * descriptor, or -errno. */
int board_ns_create_file(const BoardRoot &root, const std::string &relative);
/* Gives the file open at fd, made with no name (O_TMPFILE) and now whole,
 * the name name in the root's folder on the host (beside the images), for
 * what the board only reads: linked in by its descriptor, or copied where
 * fd is on another file system, under a temporary name renamed over
 * whatever held the name. 0 or -errno (and nothing left under the
 * temporary name). */
int board_ns_put_host_file(const BoardRoot &root, int fd, const char *name);
/* Binds that file read-only at a path of the board's data (a file made
 * there for it), in the namespace's tree, shown as the board's root's: the
 * host's file stays root's and readable by root only (an id-mapped mount,
 * which the root's file system must give). 0 or -errno. */
int board_ns_bind_host_file(BoardRoot &root, const char *name, const std::string &relative);

/* Starts argv (a program inside the namespace, then its arguments) as the
 * namespace's first program, in the board's cgroup and its network and user
 * namespaces (board_guest.h: its users the range from root.ids). env holds
 * the NAME=VALUE pairs that are its whole environment (PATH among them):
 * nothing of the launcher's own is passed on. keep_fds are passed on open,
 * and no other descriptor of the launcher's; the program is the
 * namespace's first process (PID 1). Its standard output and errors go to out and
 * err (pipes the launcher reads: no descriptor of the host's own, such as a
 * terminal, reaches the namespace), its input is /dev/null. The program runs
 * in a session of its own: a terminal's signals reach the launcher only,
 * which passes a stop on.
 * The pid of bubblewrap (what to wait for and, to end the board at once,
 * to kill: the program's exit status is its own), or -1 with why. */
pid_t board_ns_start(const BoardRoot &root, const BoardCgroup &cgroup, const std::vector<std::string> &env, const std::vector<int> &keep_fds, int out, int err,
                     const std::vector<std::string> &argv, std::string &said, std::string &why);

/* Whether this process is root of a board's user namespace (and so inside
 * a board's namespaces, never on the host's own folders). */
bool board_ns_inside();

/* Inside the namespace: the host path the board root has outside, for what
 * the user is told ($KX_HOST_ROOT), and a board path's host path. */
std::string board_ns_host_root();
std::string board_ns_shown(const std::string &path_inside);
