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
 *     left", and the board takes no more of the host's disk than they hold.
 *     The images are as safe as the card they stand for: journalled ext4
 *     (a host crash leaves them whole), checked before every mount (one its
 *     check cannot repair is refused with the command that repairs it, never
 *     mounted with errors), and each takes its name only once it is whole
 *     (board_images.h);
 *   - a cgroup for the whole board, removed by a small keeper process once
 *     the launcher has ended, however it ends: what is left of the board
 *     then is ended with it. Below it, two of their own bounds: the board's
 *     processor's (memory kBoardMemoryBytes and kBoardTasks tasks for every
 *     program of the processor together), whose files the launcher's part
 *     is handed, so that it ends whatever the processor runs at a power cut
 *     or a reset (process.h); and the one apart from the processor
 *     (kBoardApartMemoryBytes, kBoardApartTasks), where the launcher's part
 *     runs with the stand-ins of the hardware outside the processor and
 *     the helpers it starts: no program of the processor can move into it
 *     or fill it (its files are the host root's), so a processor out of
 *     memory or tasks leaves them running;
 *   - a network namespace of the board's own, made by the host (so the
 *     board cannot change it): a loopback and the Wi-Fi interface wlan0 the
 *     board expects, where the host can make one;
 *   - a user namespace whose root is an unprivileged host user of a range of
 *     ids that is the board's own while it runs (BoardIds), outside every
 *     range the host gives its users: the board's capabilities count inside
 *     its namespaces only, the host's files (owned by users it is not) stay
 *     out of its reach whatever it remounts, host-wide settings refuse it,
 *     and no two boards (nor a user's rootless containers) share a user.
 *     On its disk images the board's files keep the ids they always had
 *     (kBoardDiskUid and up): the board sees them through mounts that map
 *     those ids onto its range of the run;
 *   - the launcher's own part inside (which plays the scenario and prints
 *     the summary) apart from the board's programs, as a container
 *     runtime's monitor is apart from its container: the namespace's user
 *     namespace maps its root onto an id of the part's own (kBoardPartId)
 *     and the board's users onto the rest of the range, and the part starts
 *     the board's programs in a user namespace and a mount namespace of
 *     their own below its own (board_guest_board_side). The
 *     board's root is then another host user than the part, with
 *     capabilities over the board's own namespaces only: no trace, signal,
 *     limit, score, priority or mount of the board's reaches the part or
 *     what it runs and reads.
 *
 * A host that cannot give one of these is refused with which, rather than
 * running the board as the host's root.
 */
#pragma once

#include "process.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

/* The board's root user on its disk images (and the kBoardUserIds - 1 ids
 * above it for its other users), whatever host ids a run is given. */
constexpr uid_t kBoardDiskUid = 200000;
/* The host ids boards run as: kBoardIdRanges ranges of kBoardIdCount ids
 * from kBoardIdPoolFirst, far above the ids of the host's users and the
 * ranges tools hand out by default. A range holds the board's users (its
 * root first, kBoardUserIds in all) and, last, the id of the launcher's
 * part inside the board's namespace (kBoardPartId ids above the first):
 * an id of its own, which no program of the board is nor can become. */
constexpr uid_t kBoardIdPoolFirst = 0x40000000;
constexpr int kBoardIdRanges = 4096;
constexpr uid_t kBoardIdCount = 65536;
constexpr uid_t kBoardUserIds = kBoardIdCount - 1;
constexpr uid_t kBoardPartId = kBoardIdCount - 1;
/* The board's processor's bounds: memory of every program of the
 * processor together (the RAM disk included), and tasks (processes and
 * their threads). */
constexpr uint64_t kBoardMemoryBytes = 1ull << 30;
constexpr int kBoardTasks = 1024;
/* The bounds of what runs apart from the processor: the launcher's part
 * (with the checks it runs, ffprobe among them) and the stand-ins of the
 * hardware outside the processor. */
constexpr uint64_t kBoardApartMemoryBytes = 512ull << 20;
constexpr int kBoardApartTasks = 256;
/* The whole board's: both together. */
constexpr uint64_t kBoardAllMemoryBytes = kBoardMemoryBytes + kBoardApartMemoryBytes;
constexpr int kBoardAllTasks = kBoardTasks + kBoardApartTasks;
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

/* ---- the board's ids on the host ------------------------------------------- */

/* A range of host ids a running board holds: its root is first, its other
 * users the ids above it. Range n is held by the lease "ids" n (as cores
 * are, board_root.h), which only the host's root can take, whatever
 * namespaces it runs in: it goes with its last holder, the cgroup's keeper
 * among them, so a range is free again only once the board's last process
 * has ended, and a crashed run holds nothing. */
struct BoardIds {
    uid_t first = 0;   /* 0: none held */
    int lease_fd = -1;
};
/* Takes the first free range that overlaps no range /etc/subuid or
 * /etc/subgid gives a user and no id /etc/passwd or /etc/group names. true,
 * or false with why when none is free or no lease can be taken here. */
bool board_ids_take(BoardIds &ids, std::string &why);
void board_ids_release(BoardIds &ids);
/* Whether first is where a range of the pool begins. */
bool board_ids_in_pool(uid_t first);

/* A user namespace that maps the board's ids on its disks (kBoardDiskUid
 * and up) onto the host range from first, for mounts of the images the
 * board sees (MOUNT_ATTR_IDMAP); or the count ids from on_disk (root's
 * files of the host's the board only reads: 0, 1), any other id onto
 * none. Its descriptor, or -1 with why. */
int board_ids_idmap(uid_t first, std::string &why, uid_t on_disk = kBoardDiskUid, uid_t count = kBoardUserIds);
/* The same for a view of the images on the host: the board's root user on
 * its disks shown as the host's root, its other ids as no user's, so that
 * no host user, nor an id /etc/subuid gives one, owns a file of the board.
 * Its descriptor, or -1 with why. */
int board_view_idmap(std::string &why);

/* ---- the cgroup --------------------------------------------------------------- */

/* The board's cgroup: made with its bounds; a keeper process ends what is
 * left in it once the launcher has ended (however it ends), and removes
 * it. It can be frozen: no process of it then runs, forks or writes. */
struct BoardCgroup {
    std::vector<std::string> dirs; /* one per hierarchy (v1: memory, tasks, the freezer) or one (v2) */
    std::string freezer;           /* the one of them that freezes ("" when none can) */
    /* the board's processor's, below the board's in each hierarchy (as
     * dirs): what the processor runs is started in it (process.h) and can
     * never leave it */
    std::vector<std::string> processors;
    /* the one of them whose files the part is handed to freeze and list
     * the processor (the unified one, else v1's freezer, else v1's pids) */
    std::string processor;
    /* apart from the processor, below the board's in each hierarchy (as
     * dirs): the launcher's part and the stand-ins it starts apart */
    std::vector<std::string> aparts;
    int keeper_fd = -1;            /* the keeper waits for this to close (a socket: it is handed
                                      descriptors on it) */
};
/* hold_fd (the board's id range, or -1) is held by the keeper until the
 * cgroup has gone. true, or false with why, the cgroup then removed: a
 * cgroup no keeper watches would outlive the launcher. */
bool board_cgroup_make(BoardCgroup &cg, int hold_fd, std::string &why);
/* Hands the keeper a loop device whose limit on what it holds unwritten
 * (board_image_bound_unwritten) it takes off once the launcher has gone,
 * however it ends. Called while the launcher's mount of the image holds the
 * device: the keeper holds it from then on (board_image_hold), so that it
 * stays the image's until the keeper has given it its defaults back, and
 * only then lets it go. */
void board_cgroup_hand_over(const BoardCgroup &cg, const std::string &device);
/* The files of the processor's cgroup, opened by this process (the
 * host's root, whose rights the part's writes to them take) and
 * close-on-exec, for the launcher's part (kx_processor_take). true, or
 * false with why (none is open then). */
bool board_cgroup_processor_files(const BoardCgroup &cg, KxProcessorCgroup &files, std::string &why);
/* Moves the calling process into the board's cgroup: apart from the
 * processor (the launcher's part), or into the processor's (a guest that
 * runs as the board's users before the board does, as the sandbox a
 * user's video is read in). 0 or -errno. */
int board_cgroup_enter(const BoardCgroup &cg, bool processor = false);
/* Stops every process of the cgroup (the processor's and those apart among
 * them) at once but those spared, as a power
 * cut stops a board: the cgroup frozen, so that none of them runs, forks or
 * writes any more, each killed, then thawed for them to end. true once none
 * but the spared is left, or false with why (what is left is killed, as far
 * as it can be). */
bool board_cgroup_cut(const BoardCgroup &cg, const std::vector<pid_t> &spared, std::string &why);
/* The processes of the cgroup, the processor's among them. */
std::vector<pid_t> board_cgroup_processes(const BoardCgroup &cg);

/* ---- the namespaces ---------------------------------------------------------- */

/* In a child of the launcher, as the host's root: a network namespace of
 * the board's own with its interfaces (the board cannot change it). true,
 * or false with why; a line for the user in said when wlan0 could not be
 * made. */
bool board_guest_network(std::string &said, std::string &why);

/* bubblewrap, which makes a guest's namespaces: the host's own, from its
 * /usr. */
constexpr const char *kBoardBwrap = "/usr/bin/bwrap";

/* A guest of the host the launcher starts (the board's namespace, the
 * sandbox the user's video is read in): a child of the launcher's that
 * makes what it is given as the host's root, then becomes the unprivileged
 * root of a user namespace of its own, and runs bubblewrap. */
struct BoardGuestStart {
    std::vector<std::string> argv; /* bubblewrap's arguments from "bwrap" on, then the program's */
    std::vector<std::string> env;  /* the whole environment bubblewrap and its program get */
    const BoardCgroup *cgroup = nullptr; /* entered first, when given: apart from the processor */
    bool in_processor = false;     /* the processor's cgroup entered instead (board_cgroup_enter) */
    uid_t ids = 0;                 /* the range of host ids its user namespace maps onto */
    /* false: its root and users are the board's users of the range (the
     * sandbox a user's video is read in); true: its root is the launcher's
     * part (kBoardPartId of the range) and ids 1 and up the board's users,
     * for the board's namespace, whose part makes the board's own user
     * namespace of those below it */
    bool part_apart = false;
    /* In the child, as the host's root, before its user namespace is made
     * (its mounts, its network): true, or false with why; a line for the
     * user in said. */
    std::function<bool(std::string &said, std::string &why)> prepare;
    /* In the child, as the guest's root, just before bubblewrap runs: its
     * descriptors (every one of the launcher's is closed on exec by then:
     * hand_over gives it the ones it keeps). true, or false with why. */
    std::function<bool(std::string &why)> hand_over;
};

/* Starts the guest: the child in a session of its own, its signals the
 * default ones, ending with the launcher (however the launcher ends), in
 * the cgroup, prepared, then in a user namespace whose root and users the
 * launcher maps onto the range from start.ids, entered as its root with
 * none of the host root's groups, then bubblewrap. The child's pid (what to
 * wait for and, to end the guest at once, to kill), or -1 with why; a line
 * for the user in said. Called while the launcher has no other thread. */
pid_t board_guest_start(const BoardGuestStart &start, std::string &said, std::string &why);

/* The capabilities the board's programs are given (bubblewrap's names). */
const std::vector<std::string> &board_guest_caps();

/* Inside the board's namespace, in the launcher's part (the root of the
 * part's user namespace, board_guest_part_range): makes the board's own
 * user namespace below the part's, whose root and users are the part's ids
 * 1 and up (the board's users of the range), and a mount namespace of the
 * board's own, a copy of the part's: what the board mounts there, the part
 * never sees. From then on every program the part starts (process.h's
 * spawn), but the stand-ins of the hardware outside the board's processor
 * (kx_spawn_apart), runs in them as the board's root, with no capability but
 * board_guest_caps(), which count over the board's own namespaces only;
 * and the part makes and changes the board's files as the board's root
 * (its file-system ids), so that they stay the board's. Called before the
 * part starts a thread. true, or false with why. */
bool board_guest_board_side(std::string &why);
/* In the part's user namespace (the part, or a stand-in it started apart,
 * kx_spawn_apart): the process makes and changes files as the board's root
 * (file-system ids 1), its capabilities over files kept, so that what it
 * makes on the board's disks and devices is the board's. true, or false
 * with why. */
bool board_guest_take_board_files(std::string &why);
/* Whether this process is in the board's own user namespace, below the
 * part's (its map as the board sees it: root and users from the part's
 * id 1). */
bool board_guest_is_board_side();

/* The first host id of the board range the process pid's user namespace
 * maps its root and users onto (exactly root inside to the first of a range
 * of the pool, kBoardUserIds ids): a program of a board, or a guest of the
 * launcher's such as the sandbox a video is read in; 0 when it is none. */
uid_t board_guest_range(pid_t pid);
/* The first host id of the board range whose launcher's part the process
 * pid's user namespace holds (root inside the part's id of a range of the
 * pool, ids 1 and up the range's board users): the launcher's part inside a
 * board's namespace, or bubblewrap, which made it; 0 when it is neither. */
uid_t board_guest_part_range(pid_t pid);

/* Reads back what the process pid (a program of the board whose range
 * begins at first) holds: its user namespace's map and its capability sets.
 * true when it is the board's unprivileged root with no more than
 * board_guest_caps(); false with what it holds in why. */
bool board_guest_check(pid_t pid, uid_t first, std::string &why);
/* The same for the launcher's part inside the board's namespace: its user
 * namespace is the part's (board_guest_part_range), and it holds no more
 * than board_guest_caps(). */
bool board_guest_part_check(pid_t pid, uid_t first, std::string &why);
