/*
 * disk.recovery.cpp - what the disk manager does to a card beyond finding
 * and mounting it: the integrity check that decides whether the card may be
 * recorded on, the fsck run, the need_format and system_run markers, the
 * card's size and cluster size.
 *
 * Callers: the disk manager's insert procedure and thread, the shutdown.
 *
 * The check here looks at presence, the need_format marker, the size, the
 * cluster size against the card size, and whether the card mounts (with an
 * fsck run before a second and a third try). The per-folder IO test, the
 * repair of old recordings, the removal of fsck's chain files, the
 * read-only test and the format procedure are not done here.
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "kx/le_bytes.h"
#include "app_blackbox.h"
#include "kx_board.h"
#include "system.msg.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kNeedFormat = "/mnt/mmc/need_format";
constexpr const char *kSystemRun = "/mnt/mmc/system_run";
constexpr const char *kNandSystemRun = "/mnt/config/system_run";
constexpr int kPasses = 3;
constexpr int kBigCardGiB = 6;
constexpr int kBigCardCluster = 65536;
constexpr int kSmallCardCluster = 16384;

std::atomic<int> g_fsck_count{0};
std::atomic<bool> g_nand_system_run_left{false};
std::atomic<bool> g_need_format_made{false};

bool board_file_exists(const char *board_path)
{
    return access(kx_path(board_path).c_str(), F_OK) == 0;
}

void drop_caches()
{
    SystemCommand("echo 1 > /proc/sys/vm/drop_caches");
}

} // namespace

int DiskManagerGetSdSizeGB(void)
{
    /* the size (1024-byte blocks) of the card's partition */
    unsigned long long blocks = 0;
    disk_for_each_partition([&blocks](const char *name, unsigned long long size) {
        if (strcmp(name, g_SDCARD_DEV_NAME) == 0)
            blocks = size;
    });
    int gib = static_cast<int>(blocks / 1048576ULL);
    dbgMsg(6, "[DISK] SD Size = %d Gbytes \n", gib);
    return gib;
}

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
    int bytes_per_sector = kx::get_le16(std::span<const uint8_t>(boot), 11);
    int cluster = bytes_per_sector * boot[13];
    printf("<DISK> Cluster size of %s is %d\n", device, cluster);
    return cluster;
}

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
        dbgMsg(2, "[%s:%d(%s):: mount_disk fail  ===========]\n", __FILE__, __LINE__, __func__);
        return -2;
    }
    return 0;
}

int DiskRunFSCK(const char *device)
{
    if (device == nullptr)
        return -1;
    if (DiskManagerIsMountedDevice(device))
        DiskManagerUmountDir(DISK_MOUNT_POINT);
    drop_caches();
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "fsck.fat -v -a -w %s", device);
    int count = ++g_fsck_count;
    dbgMsg(6, "[%s:%d(%s):: RUN DISK FSCK : %s(%d times) ===========\n", __FILE__, __LINE__,
           __func__, cmd, count);
    int ret = SendSystemCommand(cmd);
    dbgMsg(6, "[%s:%d(%s):: system() ret:%d]\n", __FILE__, __LINE__, __func__, ret);
    drop_caches();
    if (!mount_disk(device, DISK_MOUNT_POINT, 0, 3)) {
        dbgMsg(2, "[%s:%d(%s):: RUN DISK FSCK : FAIL ===========]\n", __FILE__, __LINE__,
               __func__);
        return -2;
    }
    dbgMsg(6, "[%s:%d(%s):: RUN DISK FSCK : DONE ===========]\n", __FILE__, __LINE__, __func__);
    return 0;
}

int DiskCheckIntegrity(void)
{
    if (!disk_detection(g_SDCARD_DEV_NAME)) {
        dbgMsg(2, "............ [%s:%d] NO_DISK ..........\n", __FILE__, __LINE__);
        return NO_DISK;
    }
    if (board_file_exists(kNeedFormat)) {
        dbgMsg(4, "[%s:%d(%s):: need_format file exist]\n", __FILE__, __LINE__, __func__);
        return DISK_DAMAGED;
    }
    int gib = DiskManagerGetSdSizeGB();
    if (gib == 0) {
        dbgMsg(2, "............ [%s:%d] DISK_TOO_SMALL ..........\n", __FILE__, __LINE__);
        return DISK_TOO_SMALL;
    }
    int need = gib > kBigCardGiB ? kBigCardCluster : kSmallCardCluster;
    int cluster = DiskGetClusterSize(DEVICE_NAME_SD);
    if (cluster < need) {
        dbgMsg(2, "[%s:%d(%s):: <DISK> cluster size = %d vs %d]\n", __FILE__, __LINE__, __func__,
               cluster, need);
        dbgMsg(2, "[%s:%d(%s):: <DISK> NEED TO FORMAT DISK ]\n", __FILE__, __LINE__, __func__);
        if (mount_disk(DEVICE_NAME_SD, DISK_MOUNT_POINT, 0, 3) == 1) {
            BBoxAppEnterUIMode();
            UIAPI_SET_NeedFormat(1);
            UIAPI_INMsgSys_Goto_FormatMode(0);
            DiskManagerUmountDir(DISK_MOUNT_POINT);
        }
        return DISK_NEED_FORMAT;
    }

    bool with_fsck = false;
    for (int pass = 0; pass < kPasses; pass++) {
        if (with_fsck) {
            if (!g_nand_system_run_left.exchange(true)) {
                SystemCommand("touch /mnt/config/system_run");
                dbgMsg(5, "[%s:%d(%s):: Notice! Leave %s]\n", __FILE__, __LINE__, __func__,
                       kNandSystemRun);
            }
            int rc = DiskRunFSCK(DEVICE_NAME_SD);
            if (rc != 0) {
                dbgMsg(2, "[%s:%d(%s):: Fail! DiskRunFSCK, iRet:%d]\n", __FILE__, __LINE__,
                       __func__, rc);
                return DISK_DAMAGED;
            }
        }
        int rc = reMountDisk(DEVICE_NAME_SD);
        if (rc != 0) {
            fprintf(stderr, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__,
                    __func__, rc);
            dbgMsg(2, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__, __func__,
                   rc);
            with_fsck = true;
            continue;
        }
        if (!board_file_exists(kSystemRun)) {
            SystemCommand("touch /mnt/mmc/system_run");
            dbgMsg(6, "[%s:%d(%s):: Info! Disk maintains the integrity of file system ###]\n",
                   __FILE__, __LINE__, __func__);
        }
        return DISK_CHECKED;
    }
    return DISK_DAMAGED;
}

int makeNeedFormat(void)
{
    if (g_need_format_made.load())
        return 0;
    int rc = reMountDisk(DEVICE_NAME_SD);
    if (rc != 0) {
        fprintf(stderr, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__, __func__,
                rc);
        dbgMsg(2, "[%s:%d(%s):: Fail! reMountSd, iRet:%d]\n", __FILE__, __LINE__, __func__, rc);
        return -1;
    }
    if (!board_file_exists(kNeedFormat)) {
        char cmd[64];
        snprintf(cmd, sizeof(cmd), "touch %s", kNeedFormat);
        SystemCommand(cmd);
    }
    g_need_format_made.store(true);
    return 0;
}

int DiskIsNeedFormat(void)
{
    return board_file_exists(kNeedFormat) ? 1 : 0;
}

int DiskRemoveSystemRunProc(void)
{
    std::string path = kx_path(kSystemRun);
    if (access(path.c_str(), F_OK) == 0 && unlink(path.c_str()) != 0)
        dbgMsg(2, "[%s:%d(%s):: Fail! unlink, %s err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               kSystemRun, strerror(errno), errno);
    return access(path.c_str(), F_OK) != 0 ? 1 : 0;
}

/* The outside log daemon writes its files off the card on this board, so
 * nothing has to stop it around card work. */
void stop_logdaemon(void)
{
    fprintf(stderr, "%s enter\n", __func__);
}

void start_logdaemon(void)
{
    fprintf(stderr, "%s enter\n", __func__);
}

void DiskFormatProc(void)
{
    dbgMsg(6, "[%s:%d(%s):: MSG_DISK_FORMAT]\n", __FILE__, __LINE__, __func__);
    printf("\33[33m[%s:%d(%s):: MSG_DISK_FORMAT]\33[0m\n", __FILE__, __LINE__, __func__);
    dbgMsg(2, "[%s:%d(%s):: Fail! the card cannot be formatted here]\n", __FILE__, __LINE__,
           __func__);
    UIAPI_INMsgSys_FormatDone(1);
}
