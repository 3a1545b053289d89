/*
 * board_images.cpp - the board's disk images on the host (board_images.h):
 * made whole before they take their names; looked at without writing, then
 * checked and repaired by e2fsck with a record of every block it writes, so
 * that a check that cannot finish is undone; mounted, held and let go.
 */
#include "board_images.h"

#include "board_ns.h"
#include "board_root.h"
#include "host_tools.h"
#include "kx/le_bytes.h"
#include "kx/unique_fd.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/falloc.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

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

/* A descriptor's path for the programs that take a path: the file it was
 * opened on, whatever happened to its name since. */
std::string fd_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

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

/* How much of its lines a message quotes of a program of e2fsprogs: whole
 * lines up to this many characters (the first one always whole), the rest
 * counted. */
constexpr size_t kSaidMost = 1000;

/* Lines a program said, as a message quotes them: joined with "; ", each
 * whole, a line's own full stop left out (e2fsck ends most of its lines
 * with one, and the message goes on after them with its own); past most
 * characters, the lines left are counted. */
std::string joined(const std::vector<std::string> &lines, size_t most = kSaidMost)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string l = lines[i];
        if (l.size() >= 2 && l.back() == '.' && l[l.size() - 2] != '.')
            l.pop_back();
        if (i > 0 && text.size() + 2 + l.size() > most) {
            const size_t left = lines.size() - i;
            return text + "; and " + std::to_string(left) + (left == 1 ? " more line" : " more lines");
        }
        text += (i > 0 ? "; " : "") + l;
    }
    return text;
}

/* A size on the host's disk as the user is told it: "12 KiB", "41 MiB"
 * (rounded up). */
std::string room_text(uint64_t bytes)
{
    if (bytes < (1u << 20))
        return std::to_string((bytes + 1023) >> 10) + " KiB";
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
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
    const int rc = host_run_program({host_system_program("e2undo"), fd_name(record_fd), fd_name(image_fd)},
                               {record_fd, image_fd, lock_fd}, &out, {"LC_ALL=C"});
    /* e2undo says nothing where it undid all; a record it cannot read
     * whole, it does not use at all */
    const std::vector<std::string> lines = said_lines(out, fd_name(record_fd));
    if (rc == 0 && lines.empty())
        return true;
    why = "e2undo (status " + std::to_string(rc) + ") could not undo it" +
          (lines.empty() ? std::string() : ": " + joined(lines));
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

bool board_root_folder_owned(int top, const std::string &root, std::string &err)
{
    struct stat st;
    if (fstat(top, &st) != 0) {
        err = kx_errno_text("cannot look at " + root, errno);
        return false;
    }
    if (st.st_uid != 0) {
        err = root + " is not owned by root: whoever owns it may have made or changed its images";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        err = root + " is writable by others than root: its images may have been made or changed by another user";
        return false;
    }
    return true;
}

std::string board_root_lock_holder(int top)
{
    struct stat st;
    if (fstat(top, &st) != 0)
        return "another process holds its lock";
    /* "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", a waiter's line
     * marked "->"; the device's numbers in hex */
    char want[96];
    snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    const UniqueFd locks(open("/proc/locks", O_RDONLY | O_CLOEXEC));
    std::string text;
    char buf[4096];
    for (ssize_t n; locks.get() >= 0 && text.size() < (1u << 20) && (n = read(locks.get(), buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, file;
        long pid = 0;
        if (line.find("->") != std::string::npos || !(words >> number >> kind >> advisory >> mode >> pid >> file) ||
            kind != "FLOCK" || file != want || pid <= 0)
            continue;
        char exe[4096];
        const std::string proc = "/proc/" + std::to_string(pid);
        const ssize_t len = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        std::string name = len > 0 ? std::string(exe, static_cast<size_t>(len)) : "";
        name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (const size_t deleted = name.find(" (deleted)"); deleted != std::string::npos)
            name.resize(deleted);
        if (name == "kxsim" || name == "kxsim-launcher")
            return "kxsim (pid " + std::to_string(pid) + ") holds its lock: its board runs on it";
        if (name.empty()) {
            const UniqueFd comm(open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
            const ssize_t n = comm.get() < 0 ? -1 : read(comm.get(), buf, 64);
            name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
        }
        return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")") + " holds its lock";
    }
    return "another process holds its lock";
}

bool board_kept_root_taken(int top, const std::string &root, const std::vector<const char *> &files,
                           std::string &err)
{
    if (!board_root_folder_owned(top, root, err))
        return false;
    struct stat st;
    if (fstatat(top, kBoardRootMarker, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        err = root + " is no board root of kxsim";
        return false;
    }
    if (flock(top, LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? root + " is in use: " + board_root_lock_holder(top)
                                   : kx_errno_text("cannot lock " + root, errno);
        return false;
    }
    for (const char *file : files) {
        const std::string shown = root + "/" + file;
        if (fstatat(top, file, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            err = shown + " is missing: there is no image to show (a run stopped before it made its images leaves "
                          "none; kxsim makes them at its next start on " + root + ")";
            return false;
        }
        std::string why;
        if (!board_image_owned(top, file, shown, why)) {
            err = shown + " is not a regular file of root's with mode 0600: another user may have made or changed it";
            return false;
        }
    }
    return true;
}

int board_kept_image_mount(int top, const std::string &root, const char *file, std::string &err)
{
    std::string why;
    const int fd = board_image_mount(top, file, /*read_only=*/true, why);
    if (fd < 0)
        err = root + "/" + file + " cannot be mounted (is it whole? kxsim checks it at its next start): " + why;
    return fd;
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
    const int rc = host_run_program({host_system_program("mkfs.ext4"), "-q", "-F", "-m", "0", "-i", "65536", "-E",
                                "root_owner=" + owner + ",lazy_itable_init=1,lazy_journal_init=1,nodiscard",
                                fd_name(fd.get())},
                               {fd.get(), lock_fd}, &out);
    if (rc != 0) {
        why = std::string("mkfs.ext4 could not make ") + image.file + " (status " + std::to_string(rc) +
              "): " + joined(said_lines(out, fd_name(fd.get())));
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
    const std::string e2fsck = host_system_program("e2fsck");
    std::string out;
    if (host_run_program({e2fsck, "-n", fd_name(fd.get())}, {fd.get(), lock_fd}, &out, {"LC_ALL=C"}) < 0) {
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
    const uint64_t most_written = check_most_written(sb, static_cast<uint64_t>(st.st_size));
    UniqueFd record(check_record_new(dir, most_written, shown, why));
    if (record.get() < 0)
        return false;
    std::string out;
    const int rc = host_run_program({host_system_program("e2fsck"), "-f", "-p", "-z", fd_name(record.get()), fd_name(fd.get())},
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
        check.found = joined(lines); /* a bitmap is repaired without a word */
        return true;
    }
    /* it stopped where it may not repair on its own (or could not run):
     * what it wrote until then is undone */
    check.verdict = BoardImageCheck::Verdict::Unusable;
    /* Whether the host's disk was too full for it, as measured, whatever
     * e2fsck's words: what it may write on the image (its most, within the
     * parts of the image the disk does not hold yet, which each write there
     * takes from the disk) against the room left on the disk after it. A
     * check that stopped for damage with that room short is sent to room
     * first too: a repair run on that disk would meet it full. */
    const uint64_t image_bytes = static_cast<uint64_t>(st.st_size), held = static_cast<uint64_t>(st.st_blocks) * 512;
    const uint64_t may_take = std::min(most_written, image_bytes > held ? image_bytes - held : 0);
    struct statvfs room;
    const bool measured = rc > 2 && fstatvfs(dir, &room) == 0;
    const uint64_t free_bytes = measured ? uint64_t(room.f_bavail) * room.f_frsize : 0;
    if (measured && free_bytes < may_take) {
        /* no damage known of the image's: the host's disk ran out under
         * what the check wrote (into blocks the image had not taken on the
         * disk yet), and a repair run there meets the same full disk; room
         * is the fix */
        check.host_full = true;
        check.found = "its check (e2fsck -f -p, status " + std::to_string(rc) +
                      ") stopped with the host's disk holding the board root full: " + room_text(free_bytes) +
                      " free after it, less than the " + room_text(may_take) +
                      " it may write into parts of the image the disk does not hold yet" +
                      (lines.empty() ? std::string() : " (e2fsck: " + joined(lines) + ")");
        check.repair = "make room on the host's disk holding the board root";
    } else {
        check.found = "its check (e2fsck -f -p, status " + std::to_string(rc) + ") cannot repair it on its own" +
                      (lines.empty() ? std::string() : ": " + joined(lines));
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
        host_run_program({host_system_program("tune2fs"), "-O", "has_journal", fd_name(fd.get())}, {fd.get(), lock_fd}, &out);
    if (rc != 0) {
        const std::vector<std::string> lines = said_lines(out, fd_name(fd.get()));
        why = "tune2fs could not add one (status " + std::to_string(rc) + ")" +
              (lines.empty() ? std::string() : ": " + joined(lines));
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
    return still_backs(hold) && host_write_text(bdi + "/max_bytes", std::to_string(kBoardImageUnwrittenBytes)) &&
           host_write_text(bdi + "/strict_limit", "1");
}

bool board_image_unbound_unwritten(const BoardImageHold &hold)
{
    const std::string bdi = bdi_folder(hold.fd);
    if (!still_backs(hold))
        return false;
    const bool limit = host_write_text(bdi + "/strict_limit", "0");
    const bool ratio = host_write_text(bdi + "/max_ratio", "100");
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
