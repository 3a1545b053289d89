/*
 * disk.recovery.cpp - what the disk manager does to a card beyond finding
 * and mounting it: the integrity check that decides whether the card may be
 * recorded on, fsck, the read-only test, the need_format and system_run
 * markers, the repair of cut recordings, the log daemon around card work,
 * and the small size and file utilities.
 *
 * Callers: the disk manager's insert procedure and thread, the format
 * procedure, the file manager (repair at start), the shutdown (system_run).
 * Everything runs on the caller's thread; shell commands go through the
 * command runner, which waits for each.
 *
 * DESIGN: a card gets one pass without fsck and up to two passes that
 * start with fsck; a pass remounts the card, tests writing and reading in
 * each folder the system uses, repairs old recordings, removes what fsck
 * left at the top, and looks for a card the kernel made read-only. The
 * outcome of fsck is judged by whether the card mounts afterwards. Text
 * that reaches a shell command from a file or the card is always quoted.
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "dvr_fileman.h"
#include "kx/le_bytes.h"
#include "kx_board.h"
#include "kx_file.h"
#include "kx_card.h"
#include "kxavi.h"
#include "syscmd.h"
#include "system.msg.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

// The format is pasted between string literals, so fmt must itself be a literal; ## drops the
// comma when a call passes no further arguments.
#define DLOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr const char *kNeedFormat = "/mnt/mmc/need_format";
constexpr const char *kSystemRun = "/mnt/mmc/system_run";
constexpr const char *kNandSystemRun = "/mnt/config/system_run";
constexpr const char *kReadOnlyProbe = "/mnt/mmc/check_readonly";
constexpr const char *kDiskMsg = "/mnt/nand1/disk_msg";
constexpr const char *kSizeFile = "/tmp/size.txt";
constexpr const char *kLogDaemonPid = "/tmp/logdaemon_pid";
constexpr const char *kFsckCfg = "/mnt/mmc/fsck_cfg";
constexpr const char *kProbeName = "disk_check_dummy.bin";
// Matches "FSCK", four digits, a literal dot and any three characters, such as FSCK0000.REC.
// matches() ignores case, so fsck0000.rec is found too. Widening it widens what
// DeleteFsckResultFile() deletes from the top folder of the card.
constexpr const char *kFsckChainPattern = "^[F]{1}[S]{1}[C]{1}[K]{1}[0-9]{4}\\....$";
// Pass 0 runs without fsck, passes 1 and 2 with it. Raising this adds only fsck passes.
constexpr int kPasses = 3;
// Compared with a size already rounded down to whole GiB, and the test is "greater than": a 6 GiB
// result still takes the small cluster size, 7 takes the big one.
constexpr int kBigCardGiB = 6;
constexpr int kBigCardCluster = 65536;
constexpr int kSmallCardCluster = 16384;
// checkDiskDir() puts two buffers of this size on the stack, so a much larger value costs stack in
// the calling thread.
constexpr size_t kProbeBytes = 1024;

/* The folders the IO test writes in, in order. */
constexpr const char *kTestDirs[] = {
    "/mnt/mmc",     "/mnt/mmc/normal", "/mnt/mmc/event",          "/mnt/mmc/DIT",
    "/mnt/mmc/DIT/CAPTURE", "/mnt/mmc/DIT/GPS", "/mnt/mmc/log", "/mnt/mmc/log/torvan/debug",
    "/mnt/mmc/log/mculinkd/debug",
};

// Used only to number the fsck runs in the log; no decision depends on it.
std::atomic<int> g_fsck_count{0};
// Set by the first fsck pass of the process, so the marker in /mnt/config is touched once however
// many cards are checked afterwards.
std::atomic<bool> g_nand_system_run_left{false};
// Once set, makeNeedFormat() returns success at once, without another remount.
std::atomic<bool> g_need_format_made{false};

bool board_file_exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

void drop_caches()
{
    // Writing 1 frees clean page cache only; dirty pages stay until they are written back. Callers
    // use it around unmounting, fsck and repair so that later reads come from the card and not
    // from memory.
    SystemCommand("echo 1 > /proc/sys/vm/drop_caches");
}

/* A command with one quoted argument: "<before> '<arg>'<after>". */
void command_with(const char *before, const std::string &arg, const char *after = "")
{
    // The quoting keeps spaces and shell characters in arg from being read as syntax. Only arg is
    // quoted: before and after go to the shell as they are and must be fixed text.
    std::string cmd = std::string(before) + " " + shell_quote(arg) + after;
    SystemCommand(cmd.c_str());
}

/* The last decimal number of a board file, 0 when there is none. */
long last_number_in(const char *board_path)
{
    // Reads word by word and keeps the last one that is a decimal number from end to end. "1 2 3"
    // gives 3, and "7 12abc" gives 7 because strtol stops at the "a". Taking the last number suits
    // the fsck count file, to which DiskAddFsckFlagCount() appends. A result of 0 can mean no
    // file, no number or a real 0.
    FILE *f = kx_fopen_regular(kx_path(board_path).c_str(), "r");
    if (f == nullptr)
        return 0;
    long last = 0;
    char word[64];
    while (fscanf(f, "%63s", word) == 1) {
        char *end = nullptr;
        long v = strtol(word, &end, 10);
        if (end != word && *end == '\0')
            last = v;
    }
    fclose(f);
    return last;
}

bool matches(const char *pattern, const char *name)
{
    // A pattern that fails to compile counts as no match, so the caller that deletes matching
    // files then deletes nothing.
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return false;
    bool m = regexec(&re, name, 0, nullptr, 0) == 0;
    regfree(&re);
    return m;
}

void print_rule()
{
    printf("==============================================================\n");
}

} // namespace

/* ---- sizes --------------------------------------------------------------------------- */

int DiskManagerGetSdSizeGB(void)
{
    /* the size (1024-byte blocks) of the card's partition */
    unsigned long long blocks = 0;
    // When no partition has the card's name, blocks stays 0 and the result is 0, the same as for a
    // card below 1 GiB.
    disk_for_each_partition([&blocks](const char *name, unsigned long long size) {
        if (strcmp(name, g_SDCARD_DEV_NAME) == 0)
            blocks = size;
    });
    // 1048576 blocks of 1024 bytes are one GiB, and the division rounds down: 7761920 blocks give
    // 7. DiskCheckIntegrity() takes 0 as too small.
    int gib = static_cast<int>(blocks / 1048576ULL);
    dbgMsg(6, "[DISK] SD Size = %d Gbytes \n", gib);
    return gib;
}

// Works out the cluster size from the FAT boot sector, read straight from the device, so the card
// need not be mounted. Returns 0 on any failure, which DiskCheckIntegrity() treats like a cluster
// that is too small.
int DiskGetClusterSize(const char *device)
{
    if (device == nullptr)
        return 0;
    int fd = open(kx_path(device).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("open");
        return 0;
    }
    uint8_t boot[512] = {};
    ssize_t n = read(fd, boot, sizeof(boot));
    close(fd);
    if (n != static_cast<ssize_t>(sizeof(boot)))
        return 0; /* an unreadable boot sector tells no cluster size */
    // Bytes per sector is a little-endian 16-bit field at offset 11, sectors per cluster a single
    // byte at offset 13. With 512-byte sectors, 128 per cluster gives 65536 and 32 gives 16384,
    // the two sizes the check asks for.
    int bytes_per_sector = kx::get_le16(std::span<const uint8_t>(boot), 11);
    int cluster = bytes_per_sector * boot[13];
    printf("<DISK> Cluster size of %s is %d\n", device, cluster);
    return cluster;
}

// The result is in bytes, unlike the functions below, which answer in KiB. 0 stands for a null
// path or a failed call.
uint64_t get_disk_size(const char *path)
{
    struct statfs st;
    if (path == nullptr || kx_statfs(path, &st) != 0) {
        perror("ERROR get_disk_size()::statfs() ");
        return 0;
    }
    // The cast comes before the multiplication so that it is done in 64 bits; in 32 bits the
    // product would wrap for a card of 4 GiB or more.
    return static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
}

// Gives the same figure as DiskManagerGetDiskSize() but prints nothing on failure.
uint64_t get_disk_size_kb(const char *path)
{
    struct statfs st;
    if (path == nullptr || kx_statfs(path, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_blocks) * st.f_bsize / 1024;
}

uint64_t DiskManagerGetDiskSize(const char *path)
{
    struct statfs st;
    if (path == nullptr)
        return 0;
    if (kx_statfs(path, &st) != 0) {
        perror("ERROR DiskManagerGetDiskSize()::statfs() ");
        return 0;
    }
    return static_cast<uint64_t>(st.f_blocks) * st.f_bsize / 1024;
}

// Returns the free space in KiB, 0 on failure, so a full card and a failed call look alike to the
// caller. A non-null tag also prints size and free space under that name.
uint64_t DiskManagerGetFreeDiskSize(const char *path, const char *tag)
{
    struct statfs st;
    if (path == nullptr || kx_statfs(path, &st) != 0) {
        perror("ERROR DiskManagerGetFreeDiskSize()::statfs() ");
        return 0;
    }
    // f_bavail counts the blocks an ordinary process may use, which can be fewer than all free
    // blocks on file systems that keep a reserve.
    uint64_t free_kib = static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024;
    if (tag != nullptr) {
        uint64_t size = static_cast<uint64_t>(st.f_blocks) * st.f_bsize / 1024;
        // The last figure is the free share in percent; the test for size 0 keeps the division
        // from being done on an empty file system.
        printf("[%s] Size:%lu KByte, Free:%ld KByte (%.2f)\n", tag,
               static_cast<unsigned long>(size), static_cast<long>(free_kib),
               size != 0 ? 100.0 * static_cast<double>(free_kib) / static_cast<double>(size) : 0.0);
    }
    return free_kib;
}

/* ---- files ----------------------------------------------------------------------------- */

int DiskManagerMakeDir(const char *dir)
{
    // Without this test a folder could be made in the mount point on the board's own file system
    // while no card is in the slot. The answer is 0 then, even if the folder exists.
    if (!disk_detection(g_SDCARD_DEV_NAME))
        return 0;
    std::string host = kx_path(dir);
    struct stat st;
    if (stat(host.c_str(), &st) == 0)
        return 1;
    // Makes one level only: the parent must exist already, so nested folders have to be made from
    // the top down.
    if (mkdir(host.c_str(), 0755) != 0) {
        printf("[%s:%d] mkdir error : %s : %s\n", __FILE__, __LINE__, dir, strerror(errno));
        return 0;
    }
    return 1;
}

// Returns 1 only when this call removed the file; a file that was not there gives 0, just like a
// failed unlink.
int DiskManagerDeleteFile(const char *dir, const char *name)
{
    std::string host = kx_path(std::string(dir) + "/" + name);
    if (access(host.c_str(), F_OK) != 0)
        return 0;
    if (unlink(host.c_str()) != 0) {
        perror("ERROR DiskManagerDeleteFile() unlink : ");
        return 0;
    }
    return 1;
}

// stat follows symbolic links, so a link to a regular file counts as one. A missing path gives 0.
int DiskIsRegularFile(const char *path)
{
    struct stat st;
    return stat(kx_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

/* ---- the IO test, read-only test and fsck's leftovers ------------------------------- */

int checkDiskDir(const char *dir)
{
    if (dir == nullptr)
        return -1;
    struct stat st;
    if (stat(kx_path(dir).c_str(), &st) != 0) {
        fprintf(stderr, "[%s:%d(%s):: No exist! dir:%s]\n", __FILE__, __LINE__, __func__, dir);
        return 0;
    }
    std::string probe = std::string(dir) + "/" + kProbeName;
    DLOG(6, "Info! file:%s", probe.c_str());
    fprintf(stderr, "[%s:%d(%s):: Info! file:%s]\n", __FILE__, __LINE__, __func__, probe.c_str());
    std::string host = kx_path(probe);

    uint8_t out[kProbeBytes], in[kProbeBytes];
    // 7 is odd, so the low byte runs through all 256 values before repeating: 0x5A, 0x61, 0x68 and
    // so on, four full rounds in 1024 bytes. Blocks of zeros or of one repeated byte therefore
    // cannot pass the comparison.
    for (size_t i = 0; i < kProbeBytes; i++)
        out[i] = static_cast<uint8_t>((i * 7 + 0x5A) & 0xFF);
    // "w+" empties an existing file, so a probe left by an earlier run that failed midway does not
    // disturb this one.
    FILE *f = fopen(host.c_str(), "w+");
    if (f == nullptr) {
        DLOG(2, "Fail! fopen, err:%s(%d)", strerror(errno), errno);
        return -3;
    }
    size_t w = fwrite(out, 1, kProbeBytes, f);
    // stdio buffers the data, so a write error may show up only when fclose flushes it; fwrite
    // alone can report all 1024 bytes as taken.
    if (fclose(f) != 0 || w != kProbeBytes) {
        DLOG(2, "Fail! fwrite, err:%s(%d)", strerror(errno), errno);
        return -4;
    }
    f = kx_fopen_regular(host.c_str(), "r");
    if (f == nullptr) {
        DLOG(2, "Fail! fopen, err:%s(%d)", strerror(errno), errno);
        return -5;
    }
    size_t r = fread(in, 1, kProbeBytes, f);
    bool read_error = ferror(f) != 0;
    fclose(f);
    if (read_error) {
        DLOG(2, "Fail! fread, err:%s(%d)", strerror(errno), errno);
        return -6;
    }
    if (r != w) {
        DLOG(2, "Invalid! iW:%d iR:%d", static_cast<int>(w), static_cast<int>(r));
        return -7;
    }
    if (memcmp(in, out, kProbeBytes) != 0) {
        DLOG(2, "Fail! write data has been damaged");
        return -8;
    }
    // Failing to delete also fails the folder, since removing old recordings needs a card that
    // accepts deletes.
    if (unlink(host.c_str()) != 0) {
        DLOG(2, "Fail! unlink, %s err:%s(%d)", probe.c_str(), strerror(errno), errno);
        return -9;
    }
    DLOG(6, "Suss! Disk IO Test, %s", dir);
    return 0;
}

// Returns 1 when the kernel has made the card read-only, else 0. It tries to create a file on the
// card and reads what touch says on its error output, which goes to a file outside the card
// because the card may refuse writes.
int DiskCheckReadOnlyMode(void)
{
    SystemCommand("touch /mnt/mmc/check_readonly 2> /mnt/nand1/disk_msg ");
    std::string msg = kx_path(kDiskMsg);
    // The shell creates the message file even when touch succeeds; it is then empty, the loop
    // below reads no line and the result stays 0.
    if (access(msg.c_str(), F_OK) != 0)
        return 0;
    FILE *f = kx_fopen_regular(msg.c_str(), "r");
    if (f == nullptr) {
        dbgMsg(2, "fopen() ERROR NO = %d(%s).\n", errno, strerror(errno));
        return 0;
    }
    int result = 0;
    char line[512];
    while (fgets(line, sizeof(line), f) != nullptr) {
        char w[3][512];
        if (sscanf(line, "%511s %511s %511s", w[0], w[1], w[2]) != 3)
            continue;
        // In "touch: /mnt/mmc/check_readonly: Read-only file system" the third word is
        // "Read-only". Other errors, such as "No space left on device", have a different third
        // word and do not count as read-only.
        if (strncmp("Read-only", w[2], strlen(w[2])) == 0) {
            DLOG(2, "Invalid! Kernel changed disk mode to Read-only, mode:%s", w[2]);
            result = 1;
            break;
        }
    }
    fclose(f);
    // The probe file can exist only if touch worked, so it is removed only in that case; on a
    // read-only card the unlink would fail as well.
    if (result == 0) {
        bool ok = unlink(kx_link_path(kReadOnlyProbe).c_str()) == 0;
        dbgMsg(6, "[%s:%d] %s. delete %s\n", __FILE__, __LINE__, ok ? "Success" : "Fail",
               kReadOnlyProbe);
    }
    bool ok = unlink(msg.c_str()) == 0;
    dbgMsg(6, "[%s:%d] %s. delete %s\n", __FILE__, __LINE__, ok ? "Success" : "Fail", kDiskMsg);
    return result;
}

// Deletes the files fsck made from lost cluster chains, which would otherwise keep taking up
// space. Returns 0 when all went well or the mount folder is missing, -1 when the folder cannot be
// opened, and otherwise minus the number of files it could not handle, so a caller need only test
// for a negative value.
int DeleteFsckResultFile(void)
{
    std::string top = kx_path("/mnt/mmc");
    struct stat st;
    if (stat(top.c_str(), &st) != 0)
        return 0;
    DIR *d = opendir(top.c_str());
    if (d == nullptr) {
        dbgMsg(2, "dir_open failed (%s)\n", "/mnt/mmc");
        return -1;
    }
    int failures = 0, matched = 0, notmatched = 0, count = 0;
    long long total = 0;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        dbgMsg(6, "cur file count(%d) filename:%s\n", count++, e->d_name);
        if (!matches(kFsckChainPattern, e->d_name)) {
            notmatched++;
            continue;
        }
        matched++;
        std::string path = top + "/" + e->d_name;
        if (stat(path.c_str(), &st) != 0) {
            DLOG(2, "Fail! g_stat, %s ret:%d) err:%s(%d)", e->d_name, -1, strerror(errno), errno);
            // One bad file does not stop the loop: the rest are still deleted, and the failure
            // shows in the return value, which sends the check into a pass with fsck.
            failures++;
            continue;
        }
        DLOG(6, "Fsck File Delete! filename:%s", e->d_name);
        total += static_cast<long long>(fileman_kib_of(&st));
        if (unlink(path.c_str()) != 0) {
            DLOG(2, "Fail! unlink, %s ret:%d err:%s(%d)", e->d_name, -1, strerror(errno), errno);
            failures++;
        }
    }
    closedir(d);
    dbgMsg(6, "cur file matched(%d) size(%lld) notmatched(%d)\n", matched, total, notmatched);
    return -failures;
}

/* ---- mount, fsck ---------------------------------------------------------------------- */

int reMountDisk(const char *device)
{
    if (device == nullptr)
        return -1;
    fprintf(stderr, "[%s:%d(%s):: %s enter]\n", __FILE__, __LINE__, __func__, device);
    if (DiskManagerIsMountedDevice(device))
        DiskManagerUmountDir(DISK_MOUNT_POINT);
    drop_caches();
    if (!mount_disk(device, DISK_MOUNT_POINT, 0, 3)) {
        fprintf(stderr, "[%s:%d(%s):: mount_disk fail  ===========]\n", __FILE__, __LINE__,
                __func__);
        DLOG(2, "mount_disk fail  ===========");
        return -2;
    }
    return 0;
}

// Runs fsck on the unmounted card and mounts it again. On 0 the card is mounted; on -2 it is not,
// and DiskCheckIntegrity() gives up on the card without another pass.
int DiskRunFSCK(const char *device)
{
    if (device == nullptr)
        return -1;
    // fsck writes to the device directly, so the card must be unmounted first: a mounted file
    // system would go on using its own cached tables and could write them over the repair.
    if (DiskManagerIsMountedDevice(device))
        DiskManagerUmountDir(DISK_MOUNT_POINT);
    drop_caches();
    char cmd[DISK_NAME_MAX + 32];
    // -a repairs without asking, which is needed as nobody can answer a prompt here; -w writes
    // each change to the device at once, and -v adds detail to the output.
    snprintf(cmd, sizeof(cmd), "fsck.fat -v -a -w %s", device);
    int count = ++g_fsck_count;
    dbgMsg(6, "[%s:%d(%s):: RUN DISK FSCK : %s(%d times) ===========\n", __FILE__, __LINE__,
           __func__, cmd, count);
    int ret = SendSystemCommand(cmd);
    // The exit status is only logged: fsck.fat also exits non-zero after errors that it has put
    // right, so the value alone does not tell a lost card from a repaired one.
    DLOG(6, "system() ret:%d", ret);
    drop_caches();
    if (!mount_disk(device, DISK_MOUNT_POINT, 0, 3)) {
        DLOG(2, "RUN DISK FSCK : FAIL ===========");
        return -2;
    }
    DLOG(6, "RUN DISK FSCK : DONE ===========");
    return 0;
}

/* ---- repair of recordings ------------------------------------------------------------- */

int DiskRecoveryAviFile(const char *dir, const char *name)
{
    char path[FILEMAN_PATH_MAX];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    // A path that does not fit is refused; the shortened text could name a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
        return 0;
    print_rule();
    printf("\33[33m AVI RECOVERY INFO : %s \33[0m\n", path);
    AVI_HANDLE *avi = AVI_open_input_file(kx_path(path).c_str(), 1, 1);
    if (avi == nullptr) {
        printf(" AVI RECIVERY FAIL!!\n");
        print_rule();
        return 0;
    }
    auto stamp = [](const char *what, const AVI_TIME &t) {
        time_t secs = static_cast<time_t>(t.sec);
        struct tm tm;
        // The times are broken down without a time zone offset, so they print exactly as the
        // seconds in the file say.
        gmtime_r(&secs, &tm);
        printf(">> %s time: %04d/%02d/%02d %02d:%02d:%02d.%ld\n", what, tm.tm_year + 1900,
               tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<long>(t.msec));
    };
    stamp("start", avi->start_time);
    stamp("end  ", avi->end_time);
    auto field = [](const char *prefix, const char *name, long value) {
        char label[32];
        snprintf(label, sizeof(label), "%s%s", prefix, name);
        printf("%-18s : %ld\n", label, value);
    };
    // Counts one each for audio and the two text streams when their stream number is set, then one
    // for each video stream that has a width.
    long streams = (avi->audio.strn != 0 ? 1 : 0) + (avi->text[AVI_TEXT_USER].strn != 0 ? 1 : 0) +
                   (avi->text[AVI_TEXT_ADAS].strn != 0 ? 1 : 0);
    for (const AVI_VIDEO &v : avi->video)
        streams += v.width != 0 ? 1 : 0;
    field("", "strnum", streams);
    for (int ch = 0; ch < AVI_MAX_VIDEO_STREAMS; ch++) {
        const AVI_VIDEO &v = avi->video[ch];
        // The first channel is printed even with no frames; the others only when they hold some.
        // Index 1 gets the prefix "ch2_", so labels count from 1.
        if (ch > 0 && v.frames == 0)
            continue;
        char prefix[8] = "";
        if (ch > 0)
            snprintf(prefix, sizeof(prefix), "ch%d_", ch + 1);
        field(prefix, "width", v.width);
        field(prefix, "height", v.height);
        field(prefix, "fps", static_cast<long>(v.fps));
        printf("%-18s : %s\n", (std::string(prefix) + "compressor").c_str(), v.compressor);
        field(prefix, "video_strn", v.strn);
        field(prefix, "video_start", static_cast<long>(v.start));
        field(prefix, "video_frames", static_cast<long>(v.frames));
        // A tag is four characters; the precision stops printf there, so no terminating zero is
        // needed.
        printf("%-18s : %.4s\n", (std::string(prefix) + "video_tag").c_str(), avi->video_tag[ch]);
        field(prefix, "video_pos", static_cast<long>(avi->video_pos));
    }
    field("", "a_fmt", avi->audio.format);
    field("", "a_chans", avi->audio.chans);
    field("", "a_rate", avi->audio.rate);
    field("", "a_bits", avi->audio.bits);
    field("", "audio_strn", avi->audio.strn);
    field("", "audio_bytes", static_cast<long>(avi->audio.bytes));
    field("", "audio_chunks", static_cast<long>(avi->audio_chunks));
    printf("%-18s : %.4s\n", "audio_tag", avi->audio_tag);
    field("", "audio_posc", static_cast<long>(avi->audio_pos));
    field("", "audio_posb", static_cast<long>(avi->audio_offset));
    field("", "user_strn", avi->text[AVI_TEXT_USER].strn);
    field("", "user_type", avi->text[AVI_TEXT_USER].format);
    field("", "user_frames", static_cast<long>(avi->text[AVI_TEXT_USER].chunks));
    printf("%-18s : %.4s\n", "user_tag", avi->user_tag);
    field("", "user_pos", 0);
    /* The rate the frames were recorded at goes into the header, as the
     * normal close stores it: a cut file whose frames came slower than the
     * camera's rate (frames dropped on a busy board) plays at its true
     * speed. The front frames' headers give the time span; the rear
     * camera's frames cover the same span. */
    const int64_t span_ms = (static_cast<int64_t>(avi->end_time.sec) - avi->start_time.sec) * 1000 +
                            (static_cast<int64_t>(avi->end_time.msec) - avi->start_time.msec);
    // The span may have a negative millisecond part and still be right: from 100.900 s to 160.400
    // s is 60000 - 500 = 59500 ms, and 1785 frames in that time make 30 per second. This must run
    // before AVI_close(), which writes the header that holds the rate.
    for (int ch = 0; ch < 2; ch++) {
        AVI_VIDEO &v = avi->video[ch];
        v.fps = avi_measured_fps(static_cast<long>(v.frames), span_ms, v.fps);
    }
    /* closing the repaired handle writes the index and the header */
    if (AVI_close(avi) != 0)
        AVI_print_error("AVI RECOVERY");
    // The rename follows the close, because the index and header are written by then and the file
    // carries its final name only once it is complete.
    int renamed = dvr_rename_tmp_to_avi(path) == 0 ? 1 : 0;
    drop_caches();
    // Each repaired file adds this second to the run, so a card with many cut recordings lengthens
    // the check, and the caller's thread waits throughout.
    util_msleep(1000);
    return renamed;
}

// Looks through the two recording folders for files with the older names and repairs each. A
// folder that cannot be opened is skipped, so a new card passes through without work.
int DiskRecovery(void)
{
    int sum = 0;
    for (const char *dir : {"/mnt/mmc/normal", "/mnt/mmc/event"}) {
        DIR *d = opendir(kx_path(dir).c_str());
        if (d == nullptr)
            continue;
        // Names are collected first and repaired after closedir, because the repair renames files,
        // and changing a folder while readdir walks it can make entries be missed or seen twice.
        std::vector<std::string> names;
        while (dirent *e = readdir(d)) {
            // "CABC_0001.avi" fits: 13 characters, "_" at index 4, digits at 5 to 8, ".avi" from
            // 9. The length is tested before the later positions are touched, which keeps those
            // reads inside the name. The first letter may be of either case, the extension only
            // lower case.
            const char *n = e->d_name;
            /* the older name form: "C", three characters, "_", four digits, ".avi" */
            if ((n[0] == 'C' || n[0] == 'c') && strlen(n) == 13 && n[4] == '_' &&
                strspn(n + 5, "0123456789") == 4 && strcmp(n + 9, ".avi") == 0)
                names.push_back(n);
        }
        closedir(d);
        for (const std::string &n : names)
            DiskRecoveryAviFile(dir, n.c_str());
    }
    return sum;
}

/* ---- markers ------------------------------------------------------------------------------- */

int makeNeedFormat(void)
{
    if (g_need_format_made.load())
        return 0;
    int rc = reMountDisk(DEVICE_NAME_SD);
    if (rc != 0) {
        fprintf(stderr, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__, __func__,
                rc);
        DLOG(2, "Fail! reMountSd, iRet:%d", rc);
        return -1;
    }
    if (!board_file_exists(kNeedFormat))
        command_with("touch", kNeedFormat);
    g_need_format_made.store(true);
    return 0;
}

int DiskIsNeedFormat(void)
{
    return board_file_exists(kNeedFormat) ? 1 : 0;
}

int DiskIsSystemRun(void)
{
    std::string mmc = kx_path("/mnt/mmc");
    struct stat st;
    if (stat(mmc.c_str(), &st) != 0) {
        // Creates the missing mount folder as a side effect, so that a later mount has a place to
        // go; a folder just made cannot hold the marker, hence 0.
        mkdir(mmc.c_str(), 0755);
        return 0;
    }
    return board_file_exists(kSystemRun) ? 1 : 0;
}

// Returns 1 when the marker is gone afterwards, so one that never existed counts as success.
// removeNeedFormat() differs: it returns 0 for success, and -1 also when there was no marker.
int DiskRemoveSystemRunProc(void)
{
    std::string path = kx_path(kSystemRun);
    if (access(path.c_str(), F_OK) == 0 && unlink(path.c_str()) != 0)
        DLOG(2, "Fail! unlink, %s err:%s(%d)", kSystemRun, strerror(errno), errno);
    return access(path.c_str(), F_OK) != 0 ? 1 : 0;
}

int removeNeedFormat(void)
{
    if (unlink(kx_link_path(kNeedFormat).c_str()) != 0) {
        DLOG(2, "Fail! unlink, %s err:%s(%d)", kNeedFormat, strerror(errno), errno);
        return -1;
    }
    return 0;
}

/* ---- the log daemon --------------------------------------------------------------------- */

void stop_logdaemon(void)
{
    fprintf(stderr, "%s enter\n", __func__);
    // "grep -v grep" drops the search's own process from the list, whose command line also
    // contains "logdaemon". The first column of what remains is taken as the pid.
    SystemCommand("ps | grep logdaemon | grep -v grep | awk '{print $1}' > /tmp/logdaemon_pid");
    util_msleep(1000);
    if (!board_file_exists(kLogDaemonPid)) {
        fprintf(stderr, "/tmp/logdaemon_pid  not exist\n");
        return;
    }
    long pid = last_number_in(kLogDaemonPid);
    // 0 means no pid was found. Stopping here also matters for kill(), which takes 0 and negative
    // values as process groups and would signal more than one process.
    if (pid <= 0)
        return;
    /* a pid read from /tmp is signalled only when it is the log daemon */
    if (kx_pid_runs(static_cast<pid_t>(pid), "logdaemon"))
        kill(static_cast<pid_t>(pid), SIGUSR1);
    else
        DLOG(2, "Fail! pid %ld of /tmp/logdaemon_pid is not logdaemon", pid);
    // Sends the default SIGTERM to each process of that name, so it also reaches further instances
    // when the list held several pids and only the last got SIGUSR1.
    SystemCommand("killall logdaemon");
}

void start_logdaemon(void)
{
    fprintf(stderr, "%s enter\n", __func__);
    if (!board_file_exists(kLogDaemonPid))
        return;
    // Removing the file first makes a second start without a new stop do nothing, so two daemons
    // are not launched. The "&" below lets the shell return while the daemon runs on.
    SystemCommand("rm /tmp/logdaemon_pid");
    SystemCommand("/mnt/nand1/logdaemon &");
}

/* ---- the check -------------------------------------------------------------------------- */

int DiskCheckIntegrity(void)
{
    if (!disk_detection(g_SDCARD_DEV_NAME)) {
        dbgMsg(2, "............ [%s:%d] NO_DISK ..........\n", __FILE__, __LINE__);
        return NO_DISK;
    }
    // The marker lies on the card, so it is found here only if the card is already mounted when
    // the check starts; nothing above this line mounts it.
    if (board_file_exists(kNeedFormat)) {
        DLOG(4, "need_format file exist");
        return DISK_DAMAGED;
    }
    int gib = DiskManagerGetSdSizeGB();
    if (gib == 0) {
        dbgMsg(2, "............ [%s:%d] DISK_TOO_SMALL ..........\n", __FILE__, __LINE__);
        return DISK_TOO_SMALL;
    }
    // A 7 GiB card needs 65536 and fails with 32768; a 6 GiB card needs 16384 and passes with
    // 32768. Larger clusters than needed are accepted. An unreadable boot sector gives 0 and so
    // ends in DISK_NEED_FORMAT too.
    int need = gib > kBigCardGiB ? kBigCardCluster : kSmallCardCluster;
    int cluster = DiskGetClusterSize(DEVICE_NAME_SD);
    if (cluster < need) {
        DLOG(2, "<DISK> cluster size = %d vs %d", cluster, need);
        DLOG(2, "<DISK> NEED TO FORMAT DISK ");
        // The user interface is switched to format mode only if the card can be mounted, and the
        // card is unmounted again afterwards. The return value is the same either way.
        if (mount_disk(DEVICE_NAME_SD, DISK_MOUNT_POINT, 0, 3) == 1) {
            BBoxAppEnterUIMode();
            UIAPI_SET_NeedFormat(1);
            UIAPI_INMsgSys_Goto_FormatMode(0);
            DiskManagerUmountDir(DISK_MOUNT_POINT);
        }
        return DISK_NEED_FORMAT;
    }

    // Once a step has failed this stays true for the remaining passes. A card that fails a test in
    // pass 0 gets fsck in pass 1 and, if it fails again, in pass 2; after that the loop ends and
    // the card is reported as damaged.
    bool with_fsck = false;
    for (int pass = 0; pass < kPasses; pass++) {
        if (with_fsck) {
            // exchange() sets the flag and returns its old value in one step, so even with two
            // threads here only one sees false and touches the marker.
            if (!g_nand_system_run_left.exchange(true)) {
                SystemCommand("touch /mnt/config/system_run");
                DLOG(5, "Notice! Leave %s", kNandSystemRun);
            }
            int rc = DiskRunFSCK(DEVICE_NAME_SD);
            if (rc != 0) {
                DLOG(2, "Fail! DiskRunFSCK, iRet:%d", rc);
                return DISK_DAMAGED;
            }
        }
        // Done even though DiskRunFSCK() has just mounted the card, so that the tests below start
        // from a fresh mount in each pass.
        int rc = reMountDisk(DEVICE_NAME_SD);
        if (rc != 0) {
            fprintf(stderr, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__,
                    __func__, rc);
            DLOG(2, "Fail! reMountSd, iRet:%d", rc);
            with_fsck = true;
            continue;
        }
        int io = 0;
        // Stops at the first folder with a negative code and keeps that code for the log; folders
        // that do not exist give 0 and the loop goes on.
        for (const char *dir : kTestDirs)
            if ((io = checkDiskDir(dir)) < 0)
                break;
        if (io < 0) {
            DLOG(2, "Fail! checkDiskIO, iRet:%d", io);
            with_fsck = true;
            continue;
        }
        if ((rc = DiskRecovery()) < 0) {
            DLOG(2, "Fail! DiskRecovery, iRet:%d", rc);
            with_fsck = true;
            continue;
        }
        if ((rc = DeleteFsckResultFile()) < 0) {
            DLOG(2, "Fail! DeleteFsckResultFile, iRet:%d", rc);
            with_fsck = true;
            continue;
        }
        // Comes after the steps that write, repair and delete, since the kernel can turn a FAT
        // card read-only when it meets an error during such work. Tested earlier, that change
        // would go unseen.
        if (DiskCheckReadOnlyMode() == 1) {
            DLOG(2, "need to format ........");
            with_fsck = true;
            continue;
        }
        // Reached only when each step of the pass succeeded, so a card that fails does not get the
        // marker from here.
        if (!board_file_exists(kSystemRun)) {
            SystemCommand("touch /mnt/mmc/system_run");
            DLOG(6, "Info! Disk maintains the integrity of file system ###");
        }
        return DISK_CHECKED;
    }
    return DISK_DAMAGED;
}

/* ---- utilities nothing in the system calls ----------------------------------------------- */

int DiskManagerIsDirEmpty(const char *dir)
{
    DIR *d = opendir(kx_path(dir).c_str());
    if (d == nullptr)
        return 1;
    int empty = 1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && strcmp(e->d_name, "config.dat") != 0) {
            empty = 0;
            break;
        }
    closedir(d);
    return empty;
}

int DiskManagerCountFiles(const char *dir, const char *ext)
{
    DIR *d = opendir(kx_path(dir).c_str());
    if (d == nullptr)
        return 0;
    int count = 0;
    while (dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (e->d_name[0] == '.')
            continue;
        // ext is compared with the last three characters of the name, so it is passed without the
        // dot, as "avi", and in the same case. A null ext counts each entry not starting with a
        // dot, subfolders included.
        if (ext == nullptr || (n >= 3 && strcmp(e->d_name + n - 3, ext) == 0))
            count++;
    }
    closedir(d);
    return count;
}

namespace {

/* Names "XXXXX_NNNN_YYYYMMDD_HHMMSS_..." with the extension: calls fn(id,
 * local time, name) for each. */
template <typename Fn> void for_numbered(const char *dir, const char *ext, Fn fn)
{
    DIR *d = opendir(kx_path(dir).c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (ext == nullptr || n < 3 || strcmp(e->d_name + n - 3, ext) != 0)
            continue;
        int id, y, mo, da, h, mi, s;
        char sep;
        // "CABCD_0012_20240305_101530_F.avi" gives id 12 and 2024-03-05 10:15:30. The prefix may
        // be one to five characters and is not stored, so eight conversions remain, with the
        // separator after the id as one of them. Names giving fewer are passed over.
        if (sscanf(e->d_name, "%*5[^_]_%04d%c%04d%02d%02d_%02d%02d%02d_", &id, &sep, &y, &mo, &da,
                   &h, &mi, &s) != 8)
            continue;
        fn(id, local_time_of(y, mo, da, h, mi, s), e->d_name);
    }
    closedir(d);
}

} // namespace

// Returns the id of the file with the earliest time in its name, not the file's date on the card,
// or -1 when no name fits. With equal times the one readdir gives first wins.
int DiskManagerFindOldestFile(const char *dir, const char *ext)
{
    int oldest = -1;
    time_t when = 0;
    for_numbered(dir, ext, [&](int id, time_t t, const char *) {
        if (oldest < 0 || t < when) {
            oldest = id;
            when = t;
        }
    });
    return oldest;
}

// Deletes all files with this id, whatever their time. Names are gathered first so that the folder
// does not change while it is being read. The result counts the names found, not the unlinks that
// worked.
int DiskManagerDeleteFilesById(const char *dir, const char *ext, int id)
{
    std::vector<std::string> names;
    for_numbered(dir, ext, [&](int n, time_t, const char *name) {
        if (n == id)
            names.push_back(name);
    });
    for (const std::string &n : names) {
        printf("\33[31m Delete Old file :%s/%s\33[0m\n", dir, n.c_str());
        unlink(kx_link_path(std::string(dir) + "/" + n).c_str());
    }
    return static_cast<int>(names.size());
}

// Removes the whole group that shares the oldest file's id, so one call can delete several files.
// Returns 1 when such an id was found, 0 when no name fits.
int DiskManagerDeleteOldestFiles(const char *dir, const char *ext)
{
    int id = DiskManagerFindOldestFile(dir, ext);
    if (id < 0)
        return 0;
    DiskManagerDeleteFilesById(dir, ext, id);
    return 1;
}

// Deletes a single file and expects names without an id, such as "CABCD_20240305_101530.avi". A
// name of the numbered form is skipped: after "0012" the next two digits are expected but "_"
// follows, so fewer than six values are read.
int DiskManagerDeleteOldestFile(const char *dir, const char *ext)
{
    DIR *d = opendir(kx_path(dir).c_str());
    if (d == nullptr)
        return 0;
    std::string oldest;
    time_t when = 0;
    while (dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (ext == nullptr || n < 3 || strcmp(e->d_name + n - 3, ext) != 0)
            continue;
        int y, mo, da, h, mi, s;
        if (sscanf(e->d_name, "%*5[^_]_%04d%02d%02d_%02d%02d%02d", &y, &mo, &da, &h, &mi, &s) != 6)
            continue;
        time_t t = local_time_of(y, mo, da, h, mi, s);
        if (oldest.empty() || t < when) {
            oldest = e->d_name;
            when = t;
        }
    }
    closedir(d);
    if (oldest.empty())
        return 0;
    return unlink(kx_link_path(std::string(dir) + "/" + oldest).c_str()) == 0 ? 1 : 0;
}

int DiskManagerUmountBackground(void)
{
    // The "&" lets the shell return before the unmount is done, so 0 says nothing about its
    // outcome and the card may still be mounted when the caller goes on.
    SystemCommand("umount /mnt/mmc &");
    return 0;
}

// Removing the file resets the count: the next DiskAddFsckFlagCount() starts again at 1. Returns
// -1 also when there was no file.
int DiskRemoveFsckFlagFile(void)
{
    bool ok = unlink(kx_link_path(kFsckCfg).c_str()) == 0;
    printf("[%s:%d] %s. fsck flag file\n", __FILE__, __LINE__, ok ? "Success" : "Fail");
    return ok ? 0 : -1;
}

int DiskGetFsckFlagCount(void)
{
    /* the count file is read as it is, not through a shell */
    int count = static_cast<int>(last_number_in(kFsckCfg));
    printf("[%s:%d] fsck flag count = %d\n", __FILE__, __LINE__, count);
    return count;
}

// Raises the count by appending a line instead of rewriting the file. The first call writes 1 and
// returns 1; the second reads 1, appends 2 and returns 2. The file then holds "1" and "2", and the
// reader takes the last number.
int DiskAddFsckFlagCount(void)
{
    if (!board_file_exists(kFsckCfg)) {
        SystemCommand("echo 1 >> /mnt/mmc/fsck_cfg");
        return 1;
    }
    int count = DiskGetFsckFlagCount();
    // The file exists but holds no usable count; it is left as it is and the caller gets -1.
    if (count <= 0)
        return -1;
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "echo %d >> %s", count + 1, kFsckCfg);
    SystemCommand(cmd);
    return count + 1;
}
