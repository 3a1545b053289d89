/*
 * board_guest.h - the board as an unprivileged guest of the host.
 *
 * The board's programs run as root inside namespaces of their own, and a
 * program taken over by a hostile card file or peer must find nothing of
 * the host's within reach. What needs the host's own privileges is done
 * here, on the host side, before the board starts:
 *
 *   - disk: what the board writes lives in file-system images of their
 *     sizes, kept in the board root's folder on the host and mounted for the
 *     run in the launcher's own mount namespace (which ends with it): the
 *     board's state (board.img), the SD card (card.img, its capacity), the
 *     flash (nand1.img, config.img). A full card is the card's own "No space
 *     left", and the board takes no more of the host's disk than they hold;
 *   - a cgroup for the whole board: memory (kBoardMemoryBytes for every
 *     process together) and tasks (kBoardTasks), removed by a small keeper
 *     process once the board has ended, however the launcher ends;
 *   - a network namespace of the board's own, made by the host (so the
 *     board cannot change it): a loopback and the Wi-Fi interface wlan0 the
 *     board expects, where the host can make one;
 *   - a user namespace whose root is the unprivileged host user
 *     kBoardHostUid: the board's capabilities count inside its namespaces
 *     only, the host's files (owned by a user it is not) stay out of its
 *     reach whatever it remounts, and host-wide settings refuse it.
 *
 * A host that cannot give one of these is refused with which, rather than
 * running the board as the host's root.
 */
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

/* Root inside the board is this host user (and group), with the 65536 ids
 * above it for the board's other users. */
constexpr uid_t kBoardHostUid = 200000;
constexpr uid_t kBoardIdCount = 65536;
/* The whole board's bounds: memory of every process together (the RAM disk
 * included), and tasks (processes and their threads). */
constexpr uint64_t kBoardMemoryBytes = 1ull << 30;
constexpr int kBoardTasks = 1024;
/* The flash's partitions and the board's own state, in bytes. */
constexpr uint64_t kBoardNand1Bytes = 256ull << 20;
constexpr uint64_t kBoardConfigBytes = 16ull << 20;
constexpr uint64_t kBoardStateBytes = 256ull << 20;
/* The Wi-Fi interface the board's access point serves on. */
constexpr const char *kBoardWifiInterface = "wlan0";
constexpr const char *kBoardWifiAddress = "192.168.20.1/24";

/* Whether this host can give a board all it needs (user namespaces, a
 * writable cgroup hierarchy with memory and task bounds, loop devices, the
 * ext4 tools). true, or false with which is missing in why. */
bool board_guest_host_ready(std::string &why);

/* ---- disk images ---------------------------------------------------------- */

/* One image of the board: its file in the root's folder, its size and
 * where it is mounted, relative to the namespace's root folder. */
struct BoardImage {
    const char *file;   /* "card.img" */
    const char *mount;  /* "board/mnt", relative to the namespace's root */
    uint64_t bytes;
};

/* The images of a board, in the order they are mounted; card_bytes is the
 * capacity a new card gets. */
std::vector<BoardImage> board_images(uint64_t card_bytes);

/* Makes the image file under the folder dir (a descriptor) when it is
 * missing, or anew when fresh: a sparse file of its size holding an empty
 * ext4 file system whose root belongs to the board's root user. made tells
 * whether it was made. true, or false with why. */
bool board_image_make(int dir, const BoardImage &image, bool fresh, bool &made, std::string &why);

/* Mounts the image file (opened from dir) on the folder at, through a loop
 * device that goes with the mount (read-only when asked, for looking at
 * what a board left). The mount is the caller's mount namespace's. true,
 * or false with why. */
bool board_image_mount(int dir, const BoardImage &image, const std::string &at, std::string &why,
                       bool read_only = false);

/* Waits until no loop device holds the image file any more (the mount of a
 * board that just ended is still being taken down): true, or false when one
 * still does after timeout_ms. */
bool board_image_wait_free(int dir, const char *file, int timeout_ms);

/* ---- the cgroup --------------------------------------------------------------- */

/* The board's cgroup: made with its bounds; a keeper process removes it
 * once the board has ended, after the launcher (however it ends). */
struct BoardCgroup {
    std::vector<std::string> dirs; /* one per hierarchy (v1) or one (v2) */
    int keeper_fd = -1;            /* the keeper waits for this to close */
};
bool board_cgroup_make(BoardCgroup &cg, std::string &why);
/* Moves the calling process into the cgroup. 0 or -errno. */
int board_cgroup_enter(const BoardCgroup &cg);

/* ---- the namespaces ---------------------------------------------------------- */

/* In a child of the launcher, before it runs bubblewrap: a network
 * namespace of the board's own with its interfaces (a line for the user in
 * said when wlan0 could not be made), then a user namespace whose root is
 * kBoardHostUid, entered as root with no supplementary group. to_parent and
 * from_parent are the pipes the launcher maps the user namespace through
 * (board_guest_map_user). 0, or -1 with why. */
int board_guest_enter(int to_parent, int from_parent, std::string &said, std::string &why);
/* In the launcher: waits for the child to have made its user namespace,
 * writes its id maps and lets it go on. true, or false with why. */
bool board_guest_map_user(pid_t child, int from_child, int to_child, std::string &why);

/* The capabilities the board's programs are given (bubblewrap's names). */
const std::vector<std::string> &board_guest_caps();

/* Whether the process pid is in the board's user namespace: its uid map
 * is exactly root inside to kBoardHostUid, kBoardIdCount ids. */
bool board_guest_user(pid_t pid);

/* Reads back what the process pid (the board's first program) holds: its
 * user namespace's map and its capability sets. true when it is the
 * board's unprivileged root with no more than board_guest_caps(); false
 * with what it holds in why. */
bool board_guest_check(pid_t pid, std::string &why);
