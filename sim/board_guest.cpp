/*
 * board_guest.cpp - what the host gives the board before it starts: its
 * range of host ids, disk images, a cgroup, a network namespace and a user
 * namespace whose root is an unprivileged host user; and the check of what
 * the board got.
 */
#include "board_guest.h"

#include "board_root.h"
#include "kx/le_bytes.h"
#include "kx/unique_fd.h"
#include "process.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/falloc.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(const std::string &path, const std::string &text)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

/* A program of the host's system folders (root's PATH may lack them). */
std::string system_program(const char *name)
{
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

/* Runs a host program with its output discarded (or kept in out); its exit
 * status, -1 when it could not run. keep_fds stay open in it (an image it
 * works on, the root's lock: a second launcher finds the root taken until
 * the program too has ended); env is added to the launcher's environment.
 * It ends with the launcher. */
int run_program(const std::vector<std::string> &argv, const std::vector<int> &keep_fds = {},
                std::string *out = nullptr, const std::vector<std::string> &env = {})
{
    int pipefd[2] = {-1, -1};
    if (out != nullptr && pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e != nullptr; e++)
        envp.push_back(*e);
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out != nullptr ? pipefd[1] : null, 1);
        dup2(out != nullptr ? pipefd[1] : null, 2);
        for (int fd : keep_fds)
            if (fd >= 0)
                fcntl(fd, F_SETFD, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && out->size() < (1u << 20))
                out->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A descriptor's path for the programs that take a path: the file it was
 * opened on, whatever happened to its name since. */
std::string fd_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

bool board_guest_host_ready(std::string &why)
{
    long most = 0;
    std::istringstream(read_text("/proc/sys/user/max_user_namespaces")) >> most;
    if (most <= 0) {
        why = "this host gives no user namespaces (/proc/sys/user/max_user_namespaces is 0 or missing): the "
              "board would run as the host's root";
        return false;
    }
    if (access("/dev/loop-control", R_OK | W_OK) != 0) {
        why = kx_errno_text("this host gives no loop devices for the board's disk images (/dev/loop-control)", errno);
        return false;
    }
    for (const char *tool : {"mkfs.ext4", "e2fsck", "tune2fs", "e2undo"})
        if (system_program(tool).empty()) {
            why = std::string("the ") + tool +
                  " program (e2fsprogs) is needed for the board's disk images and is not on this host";
            return false;
        }
    return true;
}

/* ---- the board's ids on the host ------------------------------------------- */

namespace {

/* A span of host ids someone else has: [first, first + count). */
struct IdSpan {
    uint64_t first, count;
};

/* The ranges a file like /etc/subuid gives ("user:first:count" lines). */
void given_ranges(const char *path, std::vector<IdSpan> &spans)
{
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        char *end = nullptr;
        const uint64_t first = strtoull(line.c_str() + a + 1, &end, 10);
        const uint64_t count = strtoull(line.c_str() + b + 1, &end, 10);
        if (count > 0)
            spans.push_back({first, count});
    }
}

/* The ids a file like /etc/passwd names (its third field). */
void named_ids(const char *path, std::vector<IdSpan> &spans)
{
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(':');
        at = at == std::string::npos ? at : line.find(':', at + 1);
        if (at == std::string::npos || !isdigit(static_cast<unsigned char>(line[at + 1])))
            continue;
        spans.push_back({strtoull(line.c_str() + at + 1, nullptr, 10), 1});
    }
}

} // namespace

bool board_ids_in_pool(uid_t first)
{
    return first >= kBoardIdPoolFirst && (first - kBoardIdPoolFirst) % kBoardIdCount == 0 &&
           (first - kBoardIdPoolFirst) / kBoardIdCount < static_cast<uid_t>(kBoardIdRanges);
}

bool board_ids_take(BoardIds &ids, std::string &why)
{
    std::vector<IdSpan> others;
    given_ranges("/etc/subuid", others);
    given_ranges("/etc/subgid", others);
    named_ids("/etc/passwd", others);
    named_ids("/etc/group", others);
    int clear = 0;
    for (int n = 0; n < kBoardIdRanges; n++) {
        const uint64_t first = kBoardIdPoolFirst + uint64_t(n) * kBoardIdCount;
        bool overlaps = false;
        for (const IdSpan &o : others)
            overlaps = overlaps || (o.first < first + kBoardIdCount && first < o.first + o.count);
        if (overlaps)
            continue;
        clear++;
        const int fd = kx_lease_take("ids", n, why);
        if (fd >= 0) {
            ids = {static_cast<uid_t>(first), fd};
            return true;
        }
        if (fd != -EAGAIN)
            return false; /* no lease can be taken here: why says so */
    }
    why = "no range of host ids is free for the board: " + std::to_string(clear) + " of the " +
          std::to_string(kBoardIdRanges) + " ranges from " + std::to_string(kBoardIdPoolFirst) +
          " are clear of /etc/subuid, /etc/subgid and the host's users, and live boards hold every one";
    return false;
}

void board_ids_release(BoardIds &ids)
{
    if (ids.lease_fd >= 0)
        close(ids.lease_fd);
    ids = {};
}

namespace {

/* What is said when a step of mapped_namespaces fails: making the
 * namespaces, mapping their ids, opening their descriptors. */
struct NamespaceSteps {
    const char *make, *map, *open;
};

/* New namespaces (flags: CLONE_NEWUSER, with CLONE_NEWNS and the like),
 * made by a child that waits while their user namespace's ids are mapped
 * (map, the same for users and groups) and the kinds named (/proc's names:
 * "user", "mnt") are opened; the child then goes, and the descriptors hold
 * them. true with one descriptor per kind in fds, or false with why. */
bool mapped_namespaces(int flags, const std::string &map, const std::vector<const char *> &kinds,
                       const NamespaceSteps &steps, std::vector<UniqueFd> &fds, std::string &why)
{
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        return false;
    }
    if (pipe2(go, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        /* it holds its parent's descriptors (the images' mounts among
         * them) while it lives: it ends with its parent, at the latest */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        close(ready[0]);
        close(go[1]);
        /* its parent may not be dumpable (the launcher's part); the child
         * must be for its parent to open its namespaces (nothing of the
         * board's runs beside it yet) */
        prctl(PR_SET_DUMPABLE, 1);
        const char c = unshare(flags) == 0 ? 'u' : 'x';
        char done = 0;
        if (write(ready[1], &c, 1) == 1)
            [[maybe_unused]] ssize_t n = read(go[0], &done, 1);
        _exit(0);
    }
    const int fork_errno = errno;
    close(ready[1]);
    close(go[0]);
    char c = 0;
    const bool made = child > 0 && read(ready[0], &c, 1) == 1 && c == 'u';
    close(ready[0]);
    const std::string proc = "/proc/" + std::to_string(child);
    fds.clear();
    if (child < 0) {
        why = kx_errno_text("fork", fork_errno);
    } else if (!made) {
        why = steps.make;
    } else if (!write_text(proc + "/uid_map", map) || !write_text(proc + "/gid_map", map)) {
        why = kx_errno_text(steps.map, errno);
    } else {
        for (const char *kind : kinds) {
            fds.emplace_back(open((proc + "/ns/" + kind).c_str(), O_RDONLY | O_CLOEXEC));
            if (!fds.back().ok()) {
                why = kx_errno_text(steps.open, errno);
                fds.clear();
                break;
            }
        }
    }
    close(go[1]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return !fds.empty();
}

} // namespace

int board_ids_idmap(uid_t first, std::string &why, uid_t on_disk, uid_t count)
{
    const std::string map = std::to_string(on_disk) + " " + std::to_string(first) + " " + std::to_string(count) + "\n";
    std::vector<UniqueFd> fds;
    if (!mapped_namespaces(CLONE_NEWUSER, map, {"user"},
                           {"make a user namespace for the board's id mapped mounts",
                            "map the ids of the board's disks onto its range", "open the board's id mapping"},
                           fds, why))
        return -1;
    return fds[0].release();
}

int board_view_idmap(std::string &why)
{
    return board_ids_idmap(0, why, kBoardDiskUid, 1);
}

/* ---- disk images ---------------------------------------------------------- */

std::vector<BoardImage> board_images(uint64_t card_bytes)
{
    return {
        {"board.img", "the board's state", kBoardStateBytes, -1, "board"},
        {"card.img", "the SD card", card_bytes, 0, "mnt"},
        {"nand1.img", "the flash's /mnt/nand1", kBoardNand1Bytes, 1, "nand1"},
        {"config.img", "the flash's /mnt/config", kBoardConfigBytes, 1, "config"},
    };
}

namespace {

/* The ext4 superblock fields the check reads before the file system's own
 * check runs (all little-endian, at 1024 bytes into the image). */
constexpr off_t kSuperblockAt = 1024;
constexpr size_t kSbInodesCount = 0x00, kSbBlocksLo = 0x04, kSbFirstDataBlock = 0x14, kSbLogBlockSize = 0x18,
                 kSbBlocksPerGroup = 0x20, kSbMagic = 0x38, kSbState = 0x3A, kSbInodeSize = 0x58,
                 kSbBlockGroupNr = 0x5A, kSbFeatureCompat = 0x5C, kSbFeatureIncompat = 0x60,
                 kSbFeatureRoCompat = 0x64, kSbJournalBackupType = 0xFD, kSbJournalBlocks = 0x10C,
                 kSbBlocksHi = 0x150, kSbChecksum = 0x3FC;
constexpr uint16_t kExt4Magic = 0xEF53;
constexpr uint16_t kStateClean = 0x1, kStateErrors = 0x2;
constexpr uint32_t kCompatHasJournal = 0x4, kIncompatRecover = 0x4, kIncompat64Bit = 0x80;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;
/* s_jnl_blocks holds a copy of the journal's block map, its size in its
 * last two words (high, then low) */
constexpr uint8_t kJournalBackupBlocks = 1;
constexpr size_t kJournalSizeHiWord = 15, kJournalSizeLoWord = 16;
/* the largest journal mke2fs gives a file system of its own accord */
constexpr uint64_t kJournalMostBytes = 1ull << 30;
/* ext4's block sizes: 1 KiB << 0 to 6 */
constexpr uint32_t kLogBlockSizeMost = 6;
/* e2fsck's code of the problem "/lost+found not found" (its settings'
 * [problems] stanza names problems so). */
constexpr const char *kNoLostFoundProblem = "0x030004";
/* How the look finds a file system a stop left with writes in its journal;
 * what became of them, the check says in e2fsck's own words. */
constexpr const char *kJournalLeft = "its journal held writes a stop cut off";

uint32_t get_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get_le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

/* CRC-32C (Castagnoli, reflected), as ext4 sums its metadata: from crc,
 * with no final inversion. */
uint32_t crc32c(uint32_t crc, const unsigned char *p, size_t size)
{
    while (size-- > 0) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc;
}

/* A backup of an image's superblock: where it is, in blocks of the file
 * system's size; block 0 when there is none. */
struct BackupSuperblock {
    uint64_t block = 0;
    uint32_t block_bytes = 0;
};

/* The first whole backup of the superblock in the image open at fd, for a
 * repair from it when the superblock itself is gone (its start
 * overwritten). ext4 keeps copies at the start of block group 1 and of the
 * groups that are powers of 3, 5 and 7 (with sparse_super; every group
 * without), a group being 8 blocks for each byte of a block, after the
 * first data block (1 for 1 KiB blocks, else 0): block 8193 for 1 KiB
 * blocks, 16384 for 2 KiB, 32768 for 4 KiB. A copy is whole when it is
 * ext4's, of the block size and group size its place assumes, names its
 * own group, and its checksum (where the file system sums its metadata)
 * is right. */
BackupSuperblock backup_superblock(int fd, uint64_t image_bytes)
{
    std::vector<uint64_t> groups = {1};
    for (const uint64_t base : {3, 5, 7})
        for (uint64_t g = base; g <= UINT16_MAX; g *= base) /* a copy names its group in 16 bits */
            groups.push_back(g);
    std::sort(groups.begin(), groups.end());
    for (const uint64_t group : groups)
        for (uint32_t log = 0; log <= kLogBlockSizeMost; log++) {
            const uint64_t block_bytes = 1024ull << log, per_group = 8 * block_bytes, first = log == 0 ? 1 : 0;
            const uint64_t block = group * per_group + first, at = block * block_bytes;
            unsigned char sb[1024];
            if (at + sizeof sb > image_bytes ||
                pread(fd, sb, sizeof sb, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof sb))
                continue;
            if (get_le16(sb + kSbMagic) != kExt4Magic || get_le32(sb + kSbLogBlockSize) != log ||
                get_le32(sb + kSbBlocksPerGroup) != per_group || get_le32(sb + kSbFirstDataBlock) != first ||
                get_le16(sb + kSbBlockGroupNr) != group)
                continue;
            if ((get_le32(sb + kSbFeatureRoCompat) & kRoCompatMetadataCsum) != 0 &&
                crc32c(~0u, sb, kSbChecksum) != get_le32(sb + kSbChecksum))
                continue;
            return {block, static_cast<uint32_t>(block_bytes)};
        }
    return {};
}

/* The lines a program of e2fsprogs said about the image (named by its
 * descriptor's path, which goes), its banner and summary left out,
 * control bytes escaped: a file's name on the image is the board's. */
std::vector<std::string> said_lines(const std::string &out, const std::string &name)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ": ", 0) == 0)
            line = line.substr(name.size() + 2);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        const size_t text = line.find_first_not_of(" \t");
        if (text == std::string::npos || line.rfind("e2fsck ", 0) == 0 ||
            line.find("UNEXPECTED INCONSISTENCY") != std::string::npos ||
            /* the record of what it writes, named by descriptors that go */
            line.rfind("Overwriting existing filesystem; this can be undone", 0) == 0 ||
            line.substr(text).rfind("e2undo /proc/self/fd/", 0) == 0 ||
            line.find("without -a or -p options") != std::string::npos ||
            (line.find(" files (") != std::string::npos && line.find(" blocks") != std::string::npos))
            continue;
        lines.push_back(kx_shown_text(line.substr(text)));
    }
    return lines;
}

/* What the check did with the writes a stop left in the journal, as
 * e2fsck's lines on the image (said_lines) tell it: it replayed them, or
 * it found the journal damaged and cleared it, and the writes with it.
 * (Its own lines begin so; a name of the board's it quotes never begins a
 * line.) */
std::string journal_outcome(const std::vector<std::string> &lines)
{
    auto begins = [&](const char *words) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.rfind(words, 0) == 0; });
    };
    if (std::find(lines.begin(), lines.end(), "recovering journal") != lines.end())
        return std::string(kJournalLeft) + " (replayed)";
    if (begins("Superblock has an invalid journal") || begins("Journal superblock is corrupt") ||
        begins("*** journal has been deleted"))
        return std::string(kJournalLeft) +
               ", not replayed: its check found the journal damaged and cleared it, and what those writes held is "
               "lost";
    return std::string(kJournalLeft) + ", not replayed by its check";
}

/* The first of e2fsck's lines on the image that says it could not read or
 * write for want of room on the host's disk ("No space left on device
 * while writing block 33281", "Error writing block 0 (No space left on
 * device) ..."); "" where none does. */
std::string out_of_room(const std::vector<std::string> &lines)
{
    constexpr const char *kNoSpace = "No space left on device";
    for (const std::string &l : lines)
        if (l.rfind(kNoSpace, 0) == 0 ||
            (l.rfind("Error ", 0) == 0 && l.find(std::string("(") + kNoSpace + ")") != std::string::npos))
            return l;
    return "";
}

std::string joined(const std::vector<std::string> &lines, size_t most)
{
    std::string text;
    for (const std::string &l : lines) {
        if (!text.empty())
            text += "; ";
        text += l;
        if (text.size() > most)
            return text.substr(0, most) + "...";
    }
    return text;
}

/* Opens the image file under dir, as it must be to be used: a regular file
 * of root's of mode 0600, never through a link, a FIFO never waited on. */
int open_image(int dir, const char *file, const std::string &shown, int flags, std::string &why)
{
    UniqueFd fd(openat(dir, file, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        why = errno == ELOOP ? shown + " is a link: an image is a regular file root made"
                             : kx_errno_text("open " + shown, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = shown + " is not a regular file: an image is a regular file root made";
        return -1;
    }
    if (st.st_uid != 0) {
        why = shown + " belongs to " + board_host_user_text(st.st_uid) +
              ", not to root: another user may have made or changed it, and the kernel would read a file system "
              "they wrote; kxsim takes only root's own images, of mode 0600";
        return -1;
    }
    if ((st.st_mode & 07777) != 0600) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = shown + " has mode " + mode +
              ", not 0600: others than root may read or change it; kxsim takes only root's own images, of mode "
              "0600 (chmod 600 " + shown + " if it is one kxsim made)";
        return -1;
    }
    return fd.release();
}

/* The repair of an image from a whole backup of its superblock (and the
 * group descriptors e2fsck reads after it). */
std::string backup_repair(const BackupSuperblock &backup, const std::string &shown)
{
    return "e2fsck -fy -b " + std::to_string(backup.block) + " -B " + std::to_string(backup.block_bytes) + " " + shown +
           " repairs it from that backup (what it cannot put back in place goes to the image's lost+found folder)";
}

/* The blocks a superblock gives its file system. */
uint64_t sb_blocks(const unsigned char *sb)
{
    return get_le32(sb + kSbBlocksLo) |
           ((get_le32(sb + kSbFeatureIncompat) & kIncompat64Bit) != 0 ? uint64_t(get_le32(sb + kSbBlocksHi)) << 32 : 0);
}

/* ---- the check's record of what it writes ------------------------------------ */

/* e2fsck's preen writes what it mends as it goes: where it then meets what
 * it may not mend on its own it stops, and the image holds half a repair
 * (a journal cleared, descriptors rewritten) that the repair by hand can no
 * longer undo. So the check keeps a record of the old contents of every
 * block it writes (its undo file, -z), and an image its check cannot repair
 * is given back byte for byte as it was by e2undo from that record. */

/* What the check may write besides the image's metadata: folders, extent
 * blocks, a lost+found. */
constexpr uint64_t kCheckMarginBytes = 1ull << 20;
/* The record's header (e2fsprogs' undo file, "E2UNDO02"): its state word,
 * whose first bit says the record was closed, and its checksum, CRC-32C of
 * all before it. */
constexpr size_t kUndoHeaderBytes = 512, kUndoStateAt = 44, kUndoChecksumAt = 508;
constexpr char kUndoMagic[8] = {'E', '2', 'U', 'N', 'D', 'O', '0', '2'};
constexpr uint32_t kUndoClosed = 0x1;

/* The most the check of an image (its superblock sb, whole and of a size
 * the image holds; the image file image_bytes long) may write on it: its
 * metadata (its inode tables, and for each group its two bitmaps and a
 * share of the superblocks and descriptors), a margin, and where a cut
 * left its journal to be replayed, the journal. Never more than the image:
 * the record keeps a block once, however often it is written. */
uint64_t check_most_written(const unsigned char *sb, uint64_t image_bytes)
{
    const uint32_t log_block = get_le32(sb + kSbLogBlockSize);
    if (log_block > kLogBlockSizeMost)
        return image_bytes;
    const uint64_t block = 1024ull << log_block;
    const uint64_t per_group = std::max<uint32_t>(get_le32(sb + kSbBlocksPerGroup), 1);
    const uint64_t groups = std::min(sb_blocks(sb) / per_group + 1, image_bytes / block + 1);
    const uint16_t inode_bytes = get_le16(sb + kSbInodeSize);
    uint64_t most = uint64_t(get_le32(sb + kSbInodesCount)) * (inode_bytes != 0 ? inode_bytes : 128) +
                    groups * 3 * block + kCheckMarginBytes;
    if ((get_le32(sb + kSbFeatureIncompat) & kIncompatRecover) != 0) {
        const unsigned char *map = sb + kSbJournalBlocks;
        most += std::min(sb[kSbJournalBackupType] == kJournalBackupBlocks
                             ? uint64_t(get_le32(map + 4 * kJournalSizeHiWord)) << 32 |
                                   get_le32(map + 4 * kJournalSizeLoWord)
                             : kJournalMostBytes,
                         image_bytes);
    }
    return std::min(most, image_bytes);
}

/* A new record for the check of an image (shown): a file with no name in
 * the root's folder dir, on the host's disk beside the image, its room
 * kept for most bytes before the check begins. (Were the host's disk to
 * fill meanwhile, a block whose old contents the record could not keep
 * would not be written either, but the record could not be read back
 * whole.) The descriptor, or -1 with why. */
int check_record_new(int dir, uint64_t most, const std::string &shown, std::string &why)
{
    UniqueFd fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0 || fchmod(fd.get(), 0600) != 0) {
        why = kx_errno_text("make the record of what the check of " + shown + " writes, in the board root", errno);
        return -1;
    }
    /* its size stays 0: e2fsck begins a record in an empty file */
    if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(most)) == 0)
        return fd.release();
    const int err = errno;
    struct statvfs st;
    if ((err == EOPNOTSUPP || err == ENOSYS) && fstatvfs(dir, &st) == 0 &&
        uint64_t(st.f_bavail) * st.f_frsize >= most)
        return fd.release();
    const std::string mib = std::to_string((most + (1u << 20) - 1) >> 20);
    why = err == ENOSPC || err == EOPNOTSUPP || err == ENOSYS || err == EDQUOT
              ? "the host's disk holding the board root has no room for the record the check of " + shown +
                    " keeps of what it writes (" + mib +
                    " MiB), to undo it should the check not finish: it was not checked; make room and start again"
              : kx_errno_text("keep " + mib + " MiB for the record the check of " + shown + " keeps of what it writes",
                              err);
    return -1;
}

/* Marks the record of a check that has ended as closed. e2fsck marks it so
 * when it closes the image; where it ended on an error without closing it,
 * e2undo would write a mark of its own on the image after undoing. The
 * record holds every block the check wrote all the same: it keeps a
 * block's old contents and index before it writes the block. true, or
 * false with why. */
bool check_record_closed(int fd, std::string &why)
{
    unsigned char header[kUndoHeaderBytes];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        memcmp(header, kUndoMagic, sizeof kUndoMagic) != 0 ||
        crc32c(~0u, header, kUndoChecksumAt) != get_le32(header + kUndoChecksumAt)) {
        why = "the record it keeps of what it writes has no whole header";
        return false;
    }
    const uint32_t state = get_le32(header + kUndoStateAt);
    if ((state & kUndoClosed) != 0)
        return true;
    kx::put_le32(header, kUndoStateAt, state | kUndoClosed);
    kx::put_le32(header, kUndoChecksumAt, crc32c(~0u, header, kUndoChecksumAt));
    if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        why = kx_errno_text("close the record it keeps of what it writes", errno);
        return false;
    }
    return true;
}

/* Gives the image open at image_fd back as it was before its check, from
 * the check's record (record_fd): true when it is byte for byte as it was
 * (the check wrote nothing, or all it wrote is undone: wrote says which),
 * else false with why. */
bool check_undone(int image_fd, int record_fd, int lock_fd, bool &wrote, std::string &why)
{
    struct stat st;
    if (fstat(record_fd, &st) != 0) {
        why = kx_errno_text("look at the record it keeps of what it writes", errno);
        return false;
    }
    /* e2fsck begins its record at its first write */
    wrote = st.st_size != 0;
    if (!wrote)
        return true;
    /* the room kept and not used goes back to the host's disk first (a
     * file cut shorter loses what lies past its end): e2undo writes the
     * old contents back, some of them into blocks the image never held */
    if (ftruncate(record_fd, st.st_size + 1) != 0 || ftruncate(record_fd, st.st_size) != 0) {
        why = kx_errno_text("give back the room kept for the record it keeps of what it writes", errno);
        return false;
    }
    if (!check_record_closed(record_fd, why))
        return false;
    std::string out;
    const int rc = run_program({system_program("e2undo"), fd_name(record_fd), fd_name(image_fd)},
                               {record_fd, image_fd, lock_fd}, &out, {"LC_ALL=C"});
    /* e2undo says nothing where it undid all; a record it cannot read
     * whole, it does not use at all */
    const std::vector<std::string> lines = said_lines(out, fd_name(record_fd));
    if (rc == 0 && lines.empty())
        return true;
    why = "e2undo (status " + std::to_string(rc) + ") could not undo it" +
          (lines.empty() ? std::string() : ": " + joined(lines, 300));
    return false;
}

} // namespace

std::string board_host_user_text(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw != nullptr ? std::string(pw->pw_name) + " (uid " + std::to_string(uid) + ")"
                         : "uid " + std::to_string(uid);
}

bool board_image_owned(int dir, const char *file, const std::string &shown, std::string &why)
{
    UniqueFd fd(open_image(dir, file, shown, O_RDONLY, why));
    return fd.get() >= 0;
}

int board_image_new(int dir, const BoardImage &image, int lock_fd, std::string &why)
{
    UniqueFd fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0 || fchmod(fd.get(), 0600) != 0 || ftruncate(fd.get(), static_cast<off_t>(image.bytes)) != 0) {
        why = kx_errno_text(std::string("make ") + image.file + " in the board root", errno);
        return -1;
    }
    /* journalled ext4 in ordered data mode (a host crash leaves it whole),
     * no blocks kept for the host's root, an inode per 64 KiB, its tables
     * and journal written as they are first used (the image takes on the
     * host's disk what the board writes), and its root the board's root
     * user's */
    const std::string owner = std::to_string(kBoardDiskUid) + ":" + std::to_string(kBoardDiskUid);
    std::string out;
    const int rc = run_program({system_program("mkfs.ext4"), "-q", "-F", "-m", "0", "-i", "65536", "-E",
                                "root_owner=" + owner + ",lazy_itable_init=1,lazy_journal_init=1,nodiscard",
                                fd_name(fd.get())},
                               {fd.get(), lock_fd}, &out);
    if (rc != 0) {
        why = std::string("mkfs.ext4 could not make ") + image.file + " (status " + std::to_string(rc) +
              "): " + joined(said_lines(out, fd_name(fd.get())), 300);
        return -1;
    }
    return fd.release();
}

bool board_image_put(int dir, int image_fd, const char *file, std::string &why)
{
    /* whole on the disk first, then in place of the old one in one step */
    if (fsync(image_fd) != 0) {
        why = kx_errno_text(std::string("write ") + file + " to the host's disk", errno);
        return false;
    }
    if (const int rc = kx_name_nameless_file(dir, image_fd, file); rc != 0) {
        why = kx_errno_text(std::string("give ") + file + " its name in the board root", -rc);
        return false;
    }
    if (fsync(dir) != 0) {
        why = kx_errno_text("write the board root's folder to the host's disk", errno);
        return false;
    }
    return true;
}

bool board_image_look(int dir, const BoardImage &image, const std::string &shown, int lock_fd,
                      BoardImageCheck &check, std::string &why)
{
    check = {};
    UniqueFd fd(open_image(dir, image.file, shown, O_RDONLY, why));
    if (fd.get() < 0)
        return false;
    struct stat st;
    unsigned char sb[1024] = {};
    if (fstat(fd.get(), &st) != 0) {
        why = kx_errno_text("look at " + shown, errno);
        return false;
    }
    const ssize_t got = pread(fd.get(), sb, sizeof sb, kSuperblockAt);
    if (got < 0) {
        why = kx_errno_text("read " + shown, errno);
        return false;
    }
    /* what its own check cannot say well: no file system, one whose
     * superblock gives a size no file system has (a block size ext4 does
     * not have, or more bytes than 64 bits count), or one cut short */
    const bool ext4 = got == static_cast<ssize_t>(sizeof sb) && get_le16(sb + kSbMagic) == kExt4Magic;
    const uint32_t log_block = get_le32(sb + kSbLogBlockSize);
    const uint64_t blocks = sb_blocks(sb);
    uint64_t fs_bytes = 0;
    const bool sized =
        ext4 && log_block <= kLogBlockSizeMost && !__builtin_mul_overflow(blocks, 1024ull << log_block, &fs_bytes);
    if (!sized) {
        bool zeros = true;
        for (ssize_t i = 0; i < got; i++)
            zeros = zeros && sb[i] == 0;
        const std::string damaged =
            log_block > kLogBlockSizeMost
                ? "its superblock is damaged: it gives a block size ext4 does not have (1 KiB shifted by " +
                      std::to_string(log_block) + ")"
                : "its superblock is damaged: it gives more bytes than 64 bits count (" + std::to_string(blocks) +
                      " blocks of " + std::to_string(1024ull << log_block) + " bytes)";
        check.verdict = BoardImageCheck::Verdict::Unusable;
        /* its start overwritten, the file system behind it whole: repaired
         * from a backup of its superblock, never made anew */
        if (const BackupSuperblock backup = backup_superblock(fd.get(), static_cast<uint64_t>(st.st_size));
            backup.block != 0) {
            check.found = (ext4    ? damaged
                           : zeros ? "where its superblock belongs are only zeros (its start was overwritten)"
                                   : "its superblock is not ext4's (its start was overwritten)") +
                          ", but the backup of its superblock at block " + std::to_string(backup.block) + " (of " +
                          std::to_string(backup.block_bytes) + " bytes) is whole";
            check.repair = backup_repair(backup, shown);
            return true;
        }
        check.found = ext4               ? damaged + ", and no backup of it is whole"
                      : st.st_size == 0 ? "it is empty (0 bytes): no file system was ever made in it"
                      : zeros           ? "it holds no file system: where its superblock belongs are only zeros (it "
                                          "was cut short or zeroed before its file system was made)"
                                        : "it holds no ext4 file system: its superblock is not ext4's";
        check.repair = "nothing on it can be read back; kxsim --fresh makes new images in its place (an empty "
                       "card and new flash), or put back a copy of it";
        return true;
    }
    if (fs_bytes > static_cast<uint64_t>(st.st_size)) {
        check.verdict = BoardImageCheck::Verdict::Unusable;
        check.found = "it is shorter than its file system (" + std::to_string(st.st_size) + " of " +
                      std::to_string(fs_bytes) + " bytes: cut short, as by a full disk or an unfinished copy)";
        check.repair = "truncate -s " + std::to_string(fs_bytes) + " " + shown + " && e2fsck -fy " + shown +
                       " give back what the rest of it holds";
        return true;
    }
    check.journal = (get_le32(sb + kSbFeatureCompat) & kCompatHasJournal) != 0;
    /* what the file system says of itself: left as a crash or a cut leaves it */
    const unsigned state = sb[kSbState] | sb[kSbState + 1] << 8;
    /* (what became of those writes, the check says: board_image_check) */
    check.journal_left = (get_le32(sb + kSbFeatureIncompat) & kIncompatRecover) != 0;
    if (check.journal_left)
        check.left.push_back(kJournalLeft);
    else if ((state & kStateClean) == 0)
        check.left.push_back("it was not cleanly unmounted");
    if ((state & kStateErrors) != 0)
        check.left.push_back("it was marked as having errors");

    /* Its superblock and group descriptors as e2fsck reads them, without
     * writing (a journal a cut left is not replayed here: the check replays
     * it). Where they are bad e2fsck falls back on their backups, but its
     * preen does not: it mends the image by what the bad ones say (a zeroed
     * block of descriptors has it clear the journal and lose the records of
     * every file), while a repair from the backups gives the files back. So
     * such an image is refused as it is, with that repair. */
    const std::string e2fsck = system_program("e2fsck");
    std::string out;
    if (run_program({e2fsck, "-n", fd_name(fd.get())}, {fd.get(), lock_fd}, &out, {"LC_ALL=C"}) < 0) {
        why = "e2fsck could not run to look at " + shown;
        return false;
    }
    /* its own lines begin with its name (a file's name it shows is quoted,
     * its control bytes escaped) */
    std::string fell_back, reason;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string ends = "trying backup blocks...";
        if (line.rfind(e2fsck + ": ", 0) == 0 && line.size() >= ends.size() &&
            line.compare(line.size() - ends.size(), ends.size(), ends) == 0)
            fell_back = line;
        for (const char *from : {"ext2fs_check_desc: ", "ext2fs_open2: "})
            if (reason.empty() && line.rfind(from, 0) == 0)
                reason = kx_shown_text(line.substr(strlen(from)));
    }
    if (fell_back.empty())
        return true;
    const bool superblock = fell_back.find(": Superblock invalid,") != std::string::npos;
    const std::string damaged =
        std::string(superblock ? "its superblock is damaged" : "its group descriptors are damaged") +
        (reason.empty() ? "" : " (" + reason + ")");
    check.verdict = BoardImageCheck::Verdict::Unusable;
    if (const BackupSuperblock backup = backup_superblock(fd.get(), static_cast<uint64_t>(st.st_size));
        backup.block != 0) {
        /* the descriptors after the backup are whole where e2fsck went on
         * with them */
        const bool with_descriptors = !superblock && out.find("going back to original superblock") == std::string::npos;
        check.found = damaged + ", but the backup of its superblock at block " + std::to_string(backup.block) +
                      " (of " + std::to_string(backup.block_bytes) + " bytes)" +
                      (with_descriptors ? " and the group descriptors kept with it are whole" : " is whole");
        check.repair = backup_repair(backup, shown);
        return true;
    }
    check.found = damaged + ", and no backup of its superblock is whole";
    check.repair = "e2fsck -fy " + shown +
                   " repairs what it can from what is left (what it cannot put back in place goes to the image's "
                   "lost+found folder)";
    return true;
}

bool board_image_check(int dir, const BoardImage &image, const std::string &shown, int lock_fd,
                       BoardImageCheck &check, std::string &why)
{
    UniqueFd fd(open_image(dir, image.file, shown, O_RDWR, why));
    if (fd.get() < 0)
        return false;
    /* the file system's own check, forced: a host crash may leave damage
     * on one marked clean (a bitmap written, the blocks it counts not);
     * what is safe to repair without asking is repaired, a journal left by
     * a crash replayed */
    /* The images have no lost+found (it is no folder of the board's: the
     * launcher removes it): the check makes one, where it may need it, but
     * does not count that as a repair */
    UniqueFd conf(memfd_create("e2fsck.conf", 0));
    const std::string no_lost_found = "[problems]\n" + std::string(kNoLostFoundProblem) + " = {\n not_a_fix = true\n}\n";
    if (conf.get() < 0 ||
        write(conf.get(), no_lost_found.data(), no_lost_found.size()) != static_cast<ssize_t>(no_lost_found.size())) {
        why = kx_errno_text("make the check's settings", errno);
        return false;
    }
    /* its record of what it writes, the room for it kept first */
    struct stat st;
    unsigned char sb[1024];
    if (fstat(fd.get(), &st) != 0 || pread(fd.get(), sb, sizeof sb, kSuperblockAt) != static_cast<ssize_t>(sizeof sb)) {
        why = kx_errno_text("read " + shown, errno);
        return false;
    }
    UniqueFd record(check_record_new(dir, check_most_written(sb, static_cast<uint64_t>(st.st_size)), shown, why));
    if (record.get() < 0)
        return false;
    std::string out;
    const int rc = run_program({system_program("e2fsck"), "-f", "-p", "-z", fd_name(record.get()), fd_name(fd.get())},
                               {fd.get(), lock_fd, conf.get(), record.get()}, &out,
                               {"E2FSCK_CONFIG=" + fd_name(conf.get()), "LC_ALL=C"});
    std::vector<std::string> lines = said_lines(out, fd_name(fd.get()));
    std::erase_if(lines, [](const std::string &l) { return l.rfind("/lost+found not found.", 0) == 0; });
    /* a journal replayed, or a mark of errors taken off, ends with 0 too:
     * a repair all the same, said with what the look found */
    if (rc == 0 && check.left.empty())
        return true;
    if (rc == 0 || rc == 1 || rc == 2) {
        /* the look saw the journal a stop left; the check did this with it
         * (its replay said once) */
        for (std::string &l : check.left)
            if (check.journal_left && l == kJournalLeft)
                l = journal_outcome(lines);
        if (check.journal_left)
            std::erase(lines, std::string("recovering journal"));
        lines.insert(lines.begin(), check.left.begin(), check.left.end());
        check.verdict = BoardImageCheck::Verdict::Repaired;
        check.found = joined(lines, 300); /* a bitmap is repaired without a word */
        return true;
    }
    /* it stopped where it may not repair on its own (or could not run):
     * what it wrote until then is undone */
    check.verdict = BoardImageCheck::Verdict::Unusable;
    if (const std::string full = out_of_room(lines); !full.empty()) {
        /* no damage of the image's: the host's disk ran out under what the
         * check wrote (into blocks the image had not taken on the disk
         * yet), and a repair run there meets the same full disk; room is
         * the fix */
        check.host_full = true;
        check.found = "its check (e2fsck -f -p, status " + std::to_string(rc) +
                      ") stopped: the host's disk holding the board root filled while it wrote (" + full + ")";
        check.repair = "make room on the host's disk holding the board root";
    } else {
        check.found = "its check (e2fsck -f -p, status " + std::to_string(rc) + ") cannot repair it on its own" +
                      (lines.empty() ? std::string() : ": " + joined(lines, 300));
        check.repair = "e2fsck -fy " + shown +
                       " repairs it (what it cannot put back in place goes to the image's lost+found folder)";
    }
    std::string not_undone;
    if (!check_undone(fd.get(), record.get(), lock_fd, check.undone, not_undone)) {
        check.undone = false;
        check.changed = "its check wrote to it before it stopped, and " + not_undone;
    }
    return true;
}

bool board_image_add_journal(int dir, const BoardImage &image, int lock_fd, std::string &why)
{
    UniqueFd fd(open_image(dir, image.file, image.file, O_RDWR, why));
    if (fd.get() < 0)
        return false;
    std::string out;
    const int rc =
        run_program({system_program("tune2fs"), "-O", "has_journal", fd_name(fd.get())}, {fd.get(), lock_fd}, &out);
    if (rc != 0) {
        const std::vector<std::string> lines = said_lines(out, fd_name(fd.get()));
        why = "tune2fs could not add one (status " + std::to_string(rc) + ")" +
              (lines.empty() ? std::string() : ": " + joined(lines, 300));
        return false;
    }
    return true;
}

int board_image_mount(int dir, const char *file, bool read_only, std::string &why, std::string *device)
{
    UniqueFd image(open_image(dir, file, file, read_only ? O_RDONLY : O_RDWR, why));
    if (image.get() < 0)
        return -1;
    UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        why = kx_errno_text("open /dev/loop-control", errno);
        return -1;
    }
    /* a free loop device may be taken by another program between the
     * question and the use: ask again */
    for (int attempt = 0; attempt < 50; attempt++) {
        const int n = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (n < 0) {
            why = kx_errno_text("find a free loop device", errno);
            return -1;
        }
        const std::string dev = "/dev/loop" + std::to_string(n);
        UniqueFd loop(open(dev.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.get() < 0) {
            if (errno == ENOENT) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            why = kx_errno_text("open " + dev, errno);
            return -1;
        }
        loop_config config = {};
        config.fd = static_cast<uint32_t>(image.get());
        /* the device goes when the file system on it goes */
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (read_only ? LO_FLAGS_READ_ONLY : 0);
        snprintf(reinterpret_cast<char *>(config.info.lo_file_name), sizeof config.info.lo_file_name, "%s", file);
        if (ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
            if (errno == EBUSY)
                continue;
            why = kx_errno_text(std::string("attach ") + file + " to " + dev, errno);
            return -1;
        }
        /* the loop device's descriptor is let go on return: the file system
         * holds the device from here on */
        UniqueFd fs(fsopen("ext4", FSOPEN_CLOEXEC));
        bool ok = fs.get() >= 0 && fsconfig(fs.get(), FSCONFIG_SET_STRING, "source", dev.c_str(), 0) == 0;
        if (read_only)
            ok = ok && fsconfig(fs.get(), FSCONFIG_SET_FLAG, "ro", nullptr, 0) == 0 &&
                 fsconfig(fs.get(), FSCONFIG_SET_FLAG, "noload", nullptr, 0) == 0;
        else
            ok = ok && fsconfig(fs.get(), FSCONFIG_SET_FLAG, "noinit_itable", nullptr, 0) == 0 &&
                 fsconfig(fs.get(), FSCONFIG_SET_STRING, "errors", "remount-ro", 0) == 0;
        ok = ok && fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0;
        const int mnt = ok ? fsmount(fs.get(), FSMOUNT_CLOEXEC,
                                     MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOATIME |
                                         (read_only ? MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOEXEC : 0))
                           : -1;
        if (mnt < 0) {
            why = kx_errno_text(std::string("mount ") + file, errno);
            /* the kernel's own words on the file system ("e ext4: ...") */
            char log[1024];
            ssize_t got;
            while (fs.get() >= 0 && (got = read(fs.get(), log, sizeof log - 1)) > 0) {
                log[got] = '\0';
                if (log[0] == 'e' && log[1] == ' ')
                    why += std::string(" (the kernel: ") + kx_shown_text(log + 2) + ")";
            }
            return -1;
        }
        if (device != nullptr)
            *device = dev;
        return mnt;
    }
    why = std::string("no loop device could be had for ") + file;
    return -1;
}

namespace {

/* The folder of the kernel's settings for the writes to the block device
 * open at fd; "" when it is none. */
std::string bdi_folder(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return "";
    return "/sys/class/bdi/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

/* Whether the held loop device still backs the file the hold began with:
 * held, it cannot have been detached, and the kernel changes a bound
 * device's file only for a read-only one (LOOP_CHANGE_FD). */
bool still_backs(const BoardImageHold &hold)
{
    loop_info64 info = {};
    return hold.fd >= 0 && ioctl(hold.fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_device == hold.image_dev &&
           info.lo_inode == hold.image_ino;
}

} // namespace

bool board_image_can_bound_unwritten()
{
    /* every block device has the settings, a loop device's among them */
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/sys/class/bdi", ec))
        return access((e.path() / "strict_limit").c_str(), W_OK) == 0 &&
               access((e.path() / "max_bytes").c_str(), W_OK) == 0;
    return false;
}

BoardImageHold board_image_hold(const std::string &device)
{
    UniqueFd fd(open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    loop_info64 info = {};
    if (bdi_folder(fd.get()).empty() || ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0)
        return {};
    return {fd.release(), info.lo_device, info.lo_inode};
}

bool board_image_bound_unwritten(const BoardImageHold &hold)
{
    const std::string bdi = bdi_folder(hold.fd);
    return still_backs(hold) && write_text(bdi + "/max_bytes", std::to_string(kBoardImageUnwrittenBytes)) &&
           write_text(bdi + "/strict_limit", "1");
}

bool board_image_unbound_unwritten(const BoardImageHold &hold)
{
    const std::string bdi = bdi_folder(hold.fd);
    if (!still_backs(hold))
        return false;
    const bool limit = write_text(bdi + "/strict_limit", "0");
    const bool ratio = write_text(bdi + "/max_ratio", "100");
    return limit && ratio;
}

void board_image_let_go(BoardImageHold &hold)
{
    board_image_unbound_unwritten(hold);
    if (hold.fd >= 0)
        close(hold.fd);
    hold = {};
}

int board_image_mount_again(const std::string &device, const char *file, std::string &why)
{
    /* the device's file system is the one mounted already: this gives it
     * another mount, as it is */
    UniqueFd fs(fsopen("ext4", FSOPEN_CLOEXEC));
    const int mnt = fs.get() >= 0 && fsconfig(fs.get(), FSCONFIG_SET_STRING, "source", device.c_str(), 0) == 0 &&
                            fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0
                        ? fsmount(fs.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOATIME)
                        : -1;
    if (mnt < 0)
        why = kx_errno_text(std::string("mount ") + file + " again", errno);
    return mnt;
}

std::vector<BoardImageLoop> board_image_loops(int dir, const char *file)
{
    std::vector<BoardImageLoop> loops;
    struct stat image;
    if (fstatat(dir, file, &image, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(image.st_mode))
        return loops; /* no image: nothing can hold it */
    DIR *d = opendir("/sys/block");
    while (d != nullptr)
        if (const dirent *e = readdir(d); e != nullptr) {
            if (strncmp(e->d_name, "loop", 4) != 0 ||
                access((std::string("/sys/block/") + e->d_name + "/loop").c_str(), F_OK) != 0)
                continue; /* no loop device, or one with no file */
            UniqueFd loop(open((std::string("/dev/") + e->d_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            loop_info64 info = {};
            struct stat st;
            if (loop.get() >= 0 && ioctl(loop.get(), LOOP_GET_STATUS64, &info) == 0 &&
                info.lo_inode == image.st_ino && info.lo_device == image.st_dev && fstat(loop.get(), &st) == 0)
                loops.push_back({e->d_name, st.st_rdev});
        } else {
            break;
        }
    if (d != nullptr)
        closedir(d);
    return loops;
}

bool board_image_wait_free(int dir, const char *file, int timeout_ms)
{
    for (int waited = 0;; waited += 50) {
        if (board_image_loops(dir, file).empty())
            return true;
        if (waited >= timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

/* ---- the cgroup --------------------------------------------------------------- */

namespace {

/* Where a cgroup v1 controller's hierarchy is mounted, "" when it is not. */
std::string v1_mount(const std::string &controller)
{
    std::istringstream mounts(read_text("/proc/self/mounts"));
    std::string dev, at, type, opts, rest;
    while (mounts >> dev >> at >> type >> opts && std::getline(mounts, rest))
        if (type == "cgroup") {
            std::istringstream o(opts);
            for (std::string opt; std::getline(o, opt, ',');)
                if (opt == controller)
                    return at;
        }
    return "";
}

std::string v2_mount()
{
    std::istringstream mounts(read_text("/proc/self/mounts"));
    std::string dev, at, type, rest;
    while (mounts >> dev >> at >> type && std::getline(mounts, rest))
        if (type == "cgroup2")
            return at;
    return "";
}

/* This process's cgroup in a v1 hierarchy (by controller) or v2 (""). */
std::string own_cgroup(const std::string &controller)
{
    std::istringstream lines(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string list = line.substr(a + 1, b - a - 1);
        std::istringstream l(list);
        for (std::string c; std::getline(l, c, ',');)
            if (c == controller)
                return line.substr(b + 1);
        if (controller.empty() && list.empty())
            return line.substr(b + 1);
    }
    return "";
}

bool make_dir(const std::string &path, std::string &why)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        why = kx_errno_text("make the board's cgroup " + path, errno);
        return false;
    }
    return true;
}

bool set(const std::string &dir, const char *name, const std::string &value, std::string &why)
{
    if (write_text(dir + "/" + name, value))
        return true;
    why = kx_errno_text("set " + dir + "/" + name + " to " + value, errno);
    return false;
}

/* Freezing a cgroup: v2's cgroup.freeze, or v1's freezer.state. */
bool freeze(const std::string &freezer)
{
    return access((freezer + "/cgroup.freeze").c_str(), F_OK) == 0 ? write_text(freezer + "/cgroup.freeze", "1")
                                                                   : write_text(freezer + "/freezer.state", "FROZEN");
}

bool thaw(const std::string &freezer)
{
    return access((freezer + "/cgroup.freeze").c_str(), F_OK) == 0 ? write_text(freezer + "/cgroup.freeze", "0")
                                                                   : write_text(freezer + "/freezer.state", "THAWED");
}

/* Whether every process of the cgroup is frozen now. */
bool frozen(const std::string &freezer)
{
    if (access((freezer + "/cgroup.events").c_str(), F_OK) == 0)
        return read_text(freezer + "/cgroup.events").find("frozen 1") != std::string::npos;
    return read_text(freezer + "/freezer.state").rfind("FROZEN", 0) == 0;
}

/* How long a cut waits for the whole cgroup to be frozen: a process asleep
 * in the kernel freezes when it wakes, as a writer waiting on its disk does
 * within a moment; one that has not is killed all the same. */
constexpr int kFreezeWaitMs = 500;
/* How long a cut waits for the processes it killed to be gone. */
constexpr int kCutWaitMs = 10000;

/* The processor's cgroup's name, in the board's. */
constexpr const char *kProcessorCgroup = "processor";

/* What the launcher hands the keeper: a loop device, held (its descriptor
 * passed with the message), and the file it backs. */
constexpr const char *kHeldWord = "held";
/* The most devices a keeper holds (a board has four images). */
constexpr size_t kKeeperHoldsMost = 64;

/* The next hand-over on the keeper's socket: true with the device held (or
 * fd -1 for a message that held none), false once the launcher is gone
 * (its end closed). */
bool next_hand_over(int wait_fd, BoardImageHold &hold)
{
    char text[128];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov = {text, sizeof text - 1};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(wait_fd, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    text[n] = '\0';
    hold = {};
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&hold.fd, CMSG_DATA(c), sizeof(int));
    char word[8] = {};
    unsigned long long dev = 0, ino = 0;
    if (sscanf(text, "%7s %llu %llu", word, &dev, &ino) != 3 || strcmp(word, kHeldWord) != 0) {
        if (hold.fd >= 0)
            close(hold.fd);
        hold.fd = -1;
    }
    hold.image_dev = dev;
    hold.image_ino = ino;
    return true;
}

/* The keeper: once the launcher is gone (its end of the socket closed), it
 * ends what is left of the board at once and removes the cgroup. A board
 * does not outlive its launcher: one that ended in order has ended already,
 * and bubblewrap's own end with its parent (--die-with-parent) leaves a
 * window, at the namespace's start, where a launcher killed then would
 * leave the board running. It holds nothing of the launcher's but what it
 * is given to hold until then (the board's range of ids, the images' loop
 * devices).
 *
 * A cgroup is removed only once no task of it is left, dead ones not yet
 * reaped included, which its list of processes no longer shows: so the
 * removal itself tells whether the board has gone, and is tried again
 * until it has. */
[[noreturn]] void keeper(int wait_fd, const std::vector<std::string> &dirs, const std::string &freezer,
                         const std::string &processor)
{
    /* the loop devices the launcher hands over meanwhile, held: each stays
     * attached to its image (the board's mounts of it gone) until it has
     * been given its defaults back below */
    std::vector<BoardImageHold> held;
    for (BoardImageHold hold; next_hand_over(wait_fd, hold);) {
        if (hold.fd >= 0 && held.size() < kKeeperHoldsMost)
            held.push_back(hold);
        else if (hold.fd >= 0)
            close(hold.fd);
    }
    /* a frozen process ends only once it is thawed */
    if (!freezer.empty())
        thaw(freezer);
    /* the processor's below the board's: removed first */
    std::vector<std::string> left(dirs.rbegin(), dirs.rend());
    if (!processor.empty())
        left.insert(left.begin(), processor);
    for (int waited = 0; waited < 120000; waited += 50) {
        std::erase_if(left, [](const std::string &d) { return rmdir(d.c_str()) == 0 || errno == ENOENT; });
        if (left.empty())
            break;
        for (const std::string &d : left) {
            std::istringstream procs(read_text(d + "/cgroup.procs"));
            for (pid_t p; procs >> p;)
                kill(p, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    /* the board has gone: its images' loop devices get their defaults back,
     * then are let go (a device whose mounts have gone is detached as the
     * last hold of it closes) */
    for (BoardImageHold &hold : held)
        board_image_let_go(hold);
    _exit(0);
}

/* The board's cgroups, in parent, that a launcher now gone left behind:
 * its keeper ends with it only where both were killed at once (a whole
 * session's processes, say), leaving them empty. They are removed here,
 * the processor's first; rmdir takes no cgroup a task is still in, and a
 * launcher that is still there (its pid names its cgroup) keeps its own
 * from its making to its entering. */
void remove_left_behind(const std::string &parent)
{
    DIR *d = opendir(parent.c_str());
    if (d == nullptr)
        return;
    const std::string prefix = "kxboard-";
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        const std::string entry = e->d_name;
        if (entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string number = entry.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t launcher = static_cast<pid_t>(std::stol(number));
        if (launcher <= 0 || kill(launcher, 0) == 0 || errno != ESRCH)
            continue;
        const std::string dir = parent + "/" + entry;
        rmdir((dir + "/" + kProcessorCgroup).c_str());
        rmdir(dir.c_str());
    }
    closedir(d);
}

} // namespace

bool board_cgroup_make(BoardCgroup &cg, int hold_fd, std::string &why)
{
    const std::string name = "kxboard-" + std::to_string(getpid());
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> limits; /* file, value */
    const std::string memory = v1_mount("memory"), pids = v1_mount("pids"), freezer = v1_mount("freezer");
    if (!memory.empty() && !pids.empty()) {
        const std::string m = memory + own_cgroup("memory") + "/" + name;
        const std::string p = pids + own_cgroup("pids") + "/" + name;
        const std::string f = freezer.empty() ? "" : freezer + own_cgroup("freezer") + "/" + name;
        for (const std::string &parent : {memory + own_cgroup("memory"), pids + own_cgroup("pids"),
                                          freezer.empty() ? std::string() : freezer + own_cgroup("freezer")})
            if (!parent.empty())
                remove_left_behind(parent);
        if (!make_dir(m, why) || !make_dir(p, why) || (!f.empty() && !make_dir(f, why))) {
            for (const std::string &d : {m, p, f})
                if (!d.empty())
                    rmdir(d.c_str());
            return false;
        }
        dirs = {m, p};
        if (!f.empty())
            dirs.push_back(f);
        cg.dirs = dirs;
        cg.freezer = f;
        const std::string bytes = std::to_string(kBoardMemoryBytes);
        if (!set(m, "memory.limit_in_bytes", bytes, why) ||
            (access((m + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0 &&
             !set(m, "memory.memsw.limit_in_bytes", bytes, why)) ||
            !set(p, "pids.max", std::to_string(kBoardTasks), why)) {
            for (auto &d : dirs)
                rmdir(d.c_str());
            cg.dirs.clear();
            return false;
        }
    } else {
        const std::string top = v2_mount();
        if (top.empty()) {
            why = "this host has no cgroup hierarchy with memory and task bounds for the board";
            return false;
        }
        /* the hierarchy's top may hand the controllers down (no process
         * of its own counts against that there) */
        const std::string controllers = read_text(top + "/cgroup.subtree_control");
        if ((controllers.find("memory") == std::string::npos || controllers.find("pids") == std::string::npos) &&
            !write_text(top + "/cgroup.subtree_control", "+memory +pids")) {
            why = kx_errno_text("this host's cgroup hierarchy " + top + " gives no memory and task bounds", errno);
            return false;
        }
        remove_left_behind(top);
        const std::string d = top + "/" + name;
        if (!make_dir(d, why))
            return false;
        cg.dirs = {d};
        if (access((d + "/cgroup.freeze").c_str(), F_OK) == 0)
            cg.freezer = d;
        if (!set(d, "memory.max", std::to_string(kBoardMemoryBytes), why) ||
            (access((d + "/memory.swap.max").c_str(), F_OK) == 0 && !set(d, "memory.swap.max", "0", why)) ||
            !set(d, "pids.max", std::to_string(kBoardTasks), why)) {
            rmdir(d.c_str());
            cg.dirs.clear();
            return false;
        }
    }
    /* the processor's, below the board's (the unified hierarchy's, else
     * the v1 one that freezes, else the tasks'): in its bounds, and frozen
     * with it by a cut */
    cg.processor = (cg.dirs.size() == 1 ? cg.dirs.front() : !cg.freezer.empty() ? cg.freezer : cg.dirs[1]) + "/" +
                   kProcessorCgroup;
    if (!make_dir(cg.processor, why)) {
        for (const std::string &d : cg.dirs)
            rmdir(d.c_str());
        cg = {};
        return false;
    }
    /* the keeper, in a session of its own and no child of the launcher's:
     * the launcher's child makes its descriptors, starts it and ends at
     * once, with a status that says whether it did */
    auto unmake = [&cg] {
        rmdir(cg.processor.c_str());
        for (const std::string &d : cg.dirs)
            rmdir(d.c_str());
        cg = {};
    };
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        why = kx_errno_text("make the socket of the cgroup's keeper", errno);
        unmake();
        return false;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (null < 0)
            _exit(1);
        for (int fd : {0, 1, 2})
            dup2(null, fd);
        /* what it holds moved out of the way first: the socket put on 3
         * would close a hold_fd of 3 */
        const int hold = hold_fd >= 0 ? fcntl(hold_fd, F_DUPFD_CLOEXEC, 10) : -1;
        if (hold_fd >= 0 && hold < 0)
            _exit(1);
        if (dup2(sv[0], 3) != 3 || (hold >= 0 && dup2(hold, 4) != 4))
            _exit(1);
        close_range(hold_fd >= 0 ? 5 : 4, ~0u, 0);
        signal(SIGINT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        if (chdir("/") != 0) {
        }
        const pid_t keeper_pid = fork();
        if (keeper_pid == 0)
            keeper(3, cg.dirs, cg.freezer, cg.processor);
        _exit(keeper_pid > 0 ? 0 : 1);
    }
    close(sv[0]);
    int status = 0;
    const bool started = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!started) {
        why = pid < 0 ? kx_errno_text("fork", errno) : "the cgroup's keeper could not be started";
        close(sv[1]);
        unmake();
        return false;
    }
    cg.keeper_fd = sv[1];
    return true;
}

int board_cgroup_enter(const BoardCgroup &cg)
{
    for (const std::string &d : cg.dirs)
        if (!write_text(d + "/cgroup.procs", std::to_string(getpid())))
            return -errno;
    return 0;
}

bool board_cgroup_processor_files(const BoardCgroup &cg, KxProcessorCgroup &files, std::string &why)
{
    files = {};
    if (cg.processor.empty()) {
        why = "the board's cgroup has no cgroup of its processor";
        return false;
    }
    const std::string d = cg.processor;
    /* each file the cgroup has is opened (cgroup.procs always); failed:
     * the errno of the first that would not open */
    int failed = 0;
    auto open_file = [&d, &failed](const char *name, int flags, bool always = false) {
        const std::string at = d + "/" + name;
        if (!always && access(at.c_str(), F_OK) != 0)
            return -1;
        const int fd = open(at.c_str(), flags | O_CLOEXEC);
        if (fd < 0 && failed == 0)
            failed = errno;
        return fd;
    };
    KxProcessorCgroup f;
    f.unified = access((d + "/cgroup.events").c_str(), F_OK) == 0;
    f.procs = open_file("cgroup.procs", O_RDWR, true);
    f.freeze = open_file(f.unified ? "cgroup.freeze" : "freezer.state", O_RDWR);
    if (f.unified) {
        if (f.freeze >= 0)
            f.events = open_file("cgroup.events", O_RDONLY);
        f.kill = open_file("cgroup.kill", O_WRONLY);
    }
    if (failed != 0) {
        why = kx_errno_text("open the files of the processor's cgroup " + d, failed);
        for (int fd : {f.procs, f.freeze, f.events, f.kill})
            if (fd >= 0)
                close(fd);
        return false;
    }
    files = f;
    return true;
}

void board_cgroup_hand_over(const BoardCgroup &cg, const std::string &device)
{
    if (cg.keeper_fd < 0)
        return;
    /* held here while the image's mount holds it, so it is the image's;
     * the keeper's copy of the descriptor holds it on */
    const BoardImageHold hold = board_image_hold(device);
    if (hold.fd < 0)
        return;
    const std::string text = std::string(kHeldWord) + " " + std::to_string(hold.image_dev) + " " +
                             std::to_string(hold.image_ino);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov = {const_cast<char *>(text.data()), text.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &hold.fd, sizeof(int));
    while (sendmsg(cg.keeper_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    close(hold.fd);
}

std::vector<pid_t> board_cgroup_processes(const BoardCgroup &cg)
{
    std::vector<pid_t> pids;
    if (cg.dirs.empty())
        return pids;
    /* a cgroup's list holds its own processes only: the processor's are
     * below the board's in the unified hierarchy (in a v1 one, the memory
     * hierarchy's list of the board's holds them too) */
    for (const std::string &d : {cg.dirs.front(), cg.processor}) {
        if (d.empty())
            continue;
        std::istringstream procs(read_text(d + "/cgroup.procs"));
        for (pid_t p; procs >> p;)
            if (std::find(pids.begin(), pids.end(), p) == pids.end())
                pids.push_back(p);
    }
    return pids;
}

bool board_cgroup_cut(const BoardCgroup &cg, const std::vector<pid_t> &spared, std::string &why)
{
    /* kills every process but the spared; how many it found */
    auto kill_them = [&] {
        int found = 0;
        for (pid_t p : board_cgroup_processes(cg))
            if (std::find(spared.begin(), spared.end(), p) == spared.end()) {
                kill(p, SIGKILL);
                found++;
            }
        return found;
    };
    const bool froze = !cg.freezer.empty() && freeze(cg.freezer);
    for (int waited = 0; froze && !frozen(cg.freezer) && waited < kFreezeWaitMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    /* frozen, none of them runs again: killed, they end once thawed */
    kill_them();
    if (froze)
        thaw(cg.freezer);
    /* what had not frozen (or without a freezer) may have started another
     * process meanwhile: killed too, until none is left */
    for (int waited = 0; waited < kCutWaitMs; waited += 10) {
        if (kill_them() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why = std::to_string(kill_them()) + " processes of the board's cgroup were still there " +
          std::to_string(kCutWaitMs / 1000) + " s after they were killed" +
          (froze ? std::string() : std::string(" (it could not be frozen)"));
    return false;
}

/* ---- the namespaces ---------------------------------------------------------- */

namespace {

bool interface_up(const char *name)
{
    UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    if (s.get() < 0 || ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0)
        return false;
    ifr.ifr_flags |= IFF_UP;
    return ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

} // namespace

bool board_guest_network(std::string &said, std::string &why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = kx_errno_text("make the board's network namespace", errno);
        return false;
    }
    if (!interface_up("lo")) {
        why = kx_errno_text("bring the board's loopback up", errno);
        return false;
    }
    const std::string ip = system_program("ip");
    const std::string wlan = kBoardWifiInterface;
    if (ip.empty()) {
        said = "no " + wlan + " for the board: the ip program (iproute2) is not on this host";
    } else if (run_program({ip, "link", "add", wlan, "type", "dummy"}) != 0 &&
               run_program({ip, "link", "add", wlan, "type", "bridge"}) != 0) {
        said = "no " + wlan + " for the board: this host makes neither a dummy nor a bridge interface";
    } else if (run_program({ip, "addr", "add", kBoardWifiAddress, "dev", wlan}) != 0 ||
               run_program({ip, "link", "set", wlan, "up"}) != 0) {
        said = "no address on the board's " + wlan;
    }
    return true;
}

namespace {

/* The user namespace's map of a guest whose range begins at first: its root
 * and users onto the range's board users, or with part_apart its root onto
 * the launcher's part's id and ids 1 and up onto the board's users. */
std::string guest_map(uid_t first, bool part_apart)
{
    if (!part_apart)
        return "0 " + std::to_string(first) + " " + std::to_string(kBoardUserIds) + "\n";
    return "0 " + std::to_string(first + kBoardPartId) + " 1\n1 " + std::to_string(first) + " " +
           std::to_string(kBoardUserIds) + "\n";
}

/* In the launcher: waits for the child to have made its user namespace,
 * maps its root and users onto the range from first and lets it go on.
 * true, or false with why. */
bool map_user(pid_t child, int from_child, int to_child, uid_t first, bool part_apart, std::string &why)
{
    char c = 0;
    if (read(from_child, &c, 1) != 1 || c != 'u') {
        why = "the guest's first process ended before its user namespace was made";
        return false;
    }
    const std::string map = guest_map(first, part_apart);
    const std::string proc = "/proc/" + std::to_string(child);
    if (!write_text(proc + "/uid_map", map) || !write_text(proc + "/gid_map", map)) {
        why = kx_errno_text("map the guest's user namespace", errno);
        return false;
    }
    c = 'm';
    if (write(to_child, &c, 1) != 1) {
        why = kx_errno_text("let the guest go on", errno);
        return false;
    }
    return true;
}

} // namespace

pid_t board_guest_start(const BoardGuestStart &start, std::string &said, std::string &why)
{
    if (start.ids == 0) {
        why = "no range of host ids is given to the guest";
        return -1;
    }
    std::vector<char *> args;
    for (const std::string &a : start.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    /* bubblewrap, and so its program, starts with the environment given and
     * nothing of the launcher's own (the host user's home, tokens, terminal
     * settings) */
    std::vector<char *> envp;
    for (const std::string &e : start.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    /* the child makes its namespaces and says how it went on a pipe before
     * it runs bubblewrap */
    int up[2] = {-1, -1}, down[2] = {-1, -1}, report[2] = {-1, -1};
    auto close_pipes = [&] {
        for (int *p : {up, down, report})
            for (int i = 0; i < 2; i++)
                if (p[i] >= 0)
                    close(p[i]);
    };
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
        why = kx_errno_text("pipe", errno);
        close_pipes();
        return -1;
    }
    fflush(nullptr);
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why = kx_errno_text("fork", errno);
        close_pipes();
        return -1;
    }
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        close(report[0]);
        /* out of the way of the descriptors the program is given */
        const int word = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        auto fail = [&](const std::string &text) {
            [[maybe_unused]] ssize_t n = write(word, text.data(), text.size());
            _exit(126);
        };
        /* a session of its own: a terminal's Ctrl-C or hang-up reaches the
         * launcher, which ends the guest in order */
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        /* the launcher's end is the guest's too, from here on */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(126);
        if (start.cgroup != nullptr)
            if (const int rc = board_cgroup_enter(*start.cgroup); rc != 0)
                fail(kx_errno_text("enter the board's cgroup", -rc));
        std::string said_here, why_here;
        if (start.prepare && !start.prepare(said_here, why_here))
            fail(why_here);
        /* the user namespace, whose ids the launcher maps; root inside, with
         * none of the host root's groups */
        if (unshare(CLONE_NEWUSER) != 0)
            fail(kx_errno_text("make the guest's user namespace", errno));
        char c = 'u';
        if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1 || c != 'm')
            fail("the launcher did not map the guest's user namespace");
        if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
            fail(kx_errno_text("become the guest's root", errno));
        /* becoming it cleared the parent's death signal: set again, and a
         * launcher gone meanwhile is seen (bubblewrap then keeps it,
         * --die-with-parent) */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher)
            _exit(126);
        if (!said_here.empty()) {
            const std::string line = "said:" + said_here + "\n";
            [[maybe_unused]] ssize_t n = write(word, line.data(), line.size());
        }
        /* nothing of the launcher's reaches the guest but what it is handed:
         * every descriptor goes with the exec, but those hand_over keeps */
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            fail(kx_errno_text("close the launcher's descriptors", errno));
        if (start.hand_over && !start.hand_over(why_here))
            fail(why_here);
        execve(kBoardBwrap, args.data(), envp.data());
        fail(kx_errno_text(std::string("run ") + kBoardBwrap, errno));
    }
    close(up[1]);
    close(down[0]);
    close(report[1]);
    const bool mapped = map_user(pid, up[0], down[1], start.ids, start.part_apart, why);
    close(up[0]);
    close(down[1]);
    /* the child's word: nothing (it runs bubblewrap), a line for the user
     * ("said:"), or why it could not start */
    std::string word;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            word.append(buf, static_cast<size_t>(n));
    close(report[0]);
    if (word.rfind("said:", 0) == 0) {
        const size_t end = word.find('\n');
        said = word.substr(5, end == std::string::npos ? std::string::npos : end - 5);
        word = end == std::string::npos ? "" : word.substr(end + 1);
    }
    if (!mapped || !word.empty()) {
        if (!word.empty())
            why = word;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

const std::vector<std::string> &board_guest_caps()
{
    /* Root's capabilities over files, processes, memory locks, priorities,
     * System V objects, mounts and networks: all of them count in the
     * board's own namespaces only (its network namespace is the host's
     * making, which they do not reach). Mounting and networks serve the RAM
     * disk's second place and the command server's sandboxes, each with a
     * loopback of its own. */
    static const std::vector<std::string> caps = {
        "CAP_CHOWN",      "CAP_DAC_OVERRIDE", "CAP_FOWNER",   "CAP_FSETID",       "CAP_KILL",
        "CAP_SETGID",     "CAP_SETUID",       "CAP_SETPCAP",  "CAP_IPC_LOCK",     "CAP_IPC_OWNER",
        "CAP_SYS_CHROOT", "CAP_SYS_ADMIN",    "CAP_SYS_NICE", "CAP_SYS_RESOURCE", "CAP_NET_BIND_SERVICE", "CAP_NET_ADMIN"};
    return caps;
}

namespace {

uint64_t caps_mask()
{
    static const std::pair<const char *, int> numbers[] = {
        {"CAP_CHOWN", CAP_CHOWN},           {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
        {"CAP_FOWNER", CAP_FOWNER},         {"CAP_FSETID", CAP_FSETID},
        {"CAP_KILL", CAP_KILL},             {"CAP_SETGID", CAP_SETGID},
        {"CAP_SETUID", CAP_SETUID},         {"CAP_SETPCAP", CAP_SETPCAP},
        {"CAP_IPC_LOCK", CAP_IPC_LOCK},     {"CAP_IPC_OWNER", CAP_IPC_OWNER},
        {"CAP_SYS_CHROOT", CAP_SYS_CHROOT}, {"CAP_SYS_ADMIN", CAP_SYS_ADMIN},
        {"CAP_SYS_NICE", CAP_SYS_NICE},     {"CAP_SYS_RESOURCE", CAP_SYS_RESOURCE},
        {"CAP_NET_BIND_SERVICE", CAP_NET_BIND_SERVICE}, {"CAP_NET_ADMIN", CAP_NET_ADMIN}};
    uint64_t mask = 0;
    for (const std::string &c : board_guest_caps())
        for (const auto &[name, bit] : numbers)
            if (c == name)
                mask |= 1ull << bit;
    return mask;
}

} // namespace

namespace {

/* The lines of a process's uid_map or gid_map: inside, outside, count each
 * (its outside ids as this process sees them); empty when it cannot be
 * read or a line is no map's. */
struct MapLine {
    uint64_t inside, outside, count;
    bool operator==(const MapLine &o) const
    {
        return inside == o.inside && outside == o.outside && count == o.count;
    }
};
std::vector<MapLine> map_lines(pid_t pid, const char *which)
{
    std::istringstream map(read_text("/proc/" + std::to_string(pid) + "/" + which));
    std::vector<MapLine> lines;
    for (std::string text; std::getline(map, text);) {
        std::istringstream line(text);
        MapLine l;
        std::string more;
        if (!(line >> l.inside >> l.outside >> l.count) || (line >> more))
            return {};
        lines.push_back(l);
    }
    return lines;
}

/* The first id of the pool's range whose maps a process's are, as
 * guest_map makes them: 0 when they are none of them. */
uid_t range_of(pid_t pid, bool part_apart)
{
    const std::vector<MapLine> uids = map_lines(pid, "uid_map");
    if (uids.empty())
        return 0;
    const uint64_t first = uids.back().outside;
    if (first > UINT32_MAX || !board_ids_in_pool(static_cast<uid_t>(first)))
        return 0;
    std::vector<MapLine> want = {{0, first, kBoardUserIds}};
    if (part_apart)
        want = {{0, first + kBoardPartId, 1}, {1, first, kBoardUserIds}};
    return uids == want && map_lines(pid, "gid_map") == want ? static_cast<uid_t>(first) : 0;
}

/* Whether the process holds no capability but the board's (board_guest_caps):
 * true, or false with why. */
bool holds_board_caps_only(pid_t pid, std::string &why)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const uint64_t allowed = caps_mask();
    std::istringstream status(read_text(proc + "/status"));
    int seen = 0;
    for (std::string line; std::getline(status, line);)
        for (const char *set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
            if (line.rfind(set, 0) == 0) {
                seen++;
                const uint64_t held = strtoull(line.c_str() + strlen(set), nullptr, 16);
                if ((held & ~allowed) != 0) {
                    char buf[160];
                    snprintf(buf, sizeof buf, "the board holds capabilities it was not given (%s %016llx, given %016llx)",
                             set, static_cast<unsigned long long>(held), static_cast<unsigned long long>(allowed));
                    why = buf;
                    return false;
                }
            }
    if (seen != 4) {
        why = "the board's program's capabilities cannot be read";
        return false;
    }
    return true;
}

/* The maps of a process that are not the board's as they should be, said. */
std::string maps_said(pid_t pid, const char *what, uid_t first)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    return std::string(what) + " (its uid_map: " +
           kx_shown_text(read_text(proc + "/uid_map")) + ", gid_map: " + kx_shown_text(read_text(proc + "/gid_map")) +
           "; the board's ids begin at " + std::to_string(first) + ")";
}

} // namespace

bool board_guest_board_side(std::string &why)
{
    /* the board's user and mount namespaces, made by a child of the part's
     * (its user namespace is the part's own: the part holds every
     * capability in it), held by their descriptors once the child goes */
    std::vector<UniqueFd> board;
    if (!mapped_namespaces(CLONE_NEWUSER | CLONE_NEWNS, "0 1 " + std::to_string(kBoardUserIds) + "\n",
                           {"user", "mnt"},
                           {"the board's own user and mount namespaces cannot be made below the launcher's part",
                            "map the board's own user namespace", "hold the board's own namespaces"},
                           board, why))
        return false;
    if (!board_guest_take_board_files(why))
        return false;
    kx_spawn_in(board[0].release(), board[1].release(), caps_mask());
    return true;
}

bool board_guest_take_board_files(std::string &why)
{
    /* the board's root is id 1 of the part's user namespace: what the
     * process makes on the board's disks is the board's, as the id-mapped
     * mounts map it; its capabilities over files, which taking other
     * file-system ids than its own root's takes away, given back */
    setfsuid(1);
    setfsgid(1);
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != 1 ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != 1) {
        why = "cannot take the board's root's file-system ids";
        return false;
    }
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &head, caps) != 0) {
        why = kx_errno_text("read the process's capabilities", errno);
        return false;
    }
    for (__user_cap_data_struct &set : caps)
        set.effective = set.permitted;
    if (syscall(SYS_capset, &head, caps) != 0) {
        why = kx_errno_text("give the process its capabilities over files", errno);
        return false;
    }
    return true;
}

bool board_guest_is_board_side()
{
    const std::vector<MapLine> board = {{0, 1, kBoardUserIds}};
    return map_lines(getpid(), "uid_map") == board && map_lines(getpid(), "gid_map") == board;
}

uid_t board_guest_range(pid_t pid)
{
    return range_of(pid, false);
}

uid_t board_guest_part_range(pid_t pid)
{
    return range_of(pid, true);
}

bool board_guest_check(pid_t pid, uid_t first, std::string &why)
{
    if (first == 0 || board_guest_range(pid) != first) {
        why = maps_said(pid, "the board's program is not in the board's user namespace", first);
        return false;
    }
    return holds_board_caps_only(pid, why);
}

bool board_guest_part_check(pid_t pid, uid_t first, std::string &why)
{
    if (first == 0 || board_guest_part_range(pid) != first) {
        why = maps_said(pid, "the launcher's part is not in a user namespace of its own above the board's", first);
        return false;
    }
    return holds_board_caps_only(pid, why);
}
