/*
 * disk.manager.h - the SD-card disk manager: detection, mount, status,
 * ejection, record failures.
 *
 * The disk manager owns the card: it finds the card's block device, mounts
 * it at /mnt/mmc after the integrity check, watches for the card being
 * pulled out or put in, and publishes one status value (below) that the
 * recorder, the event manager, the power policy, the file manager and the
 * GUI read without a lock.
 */
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <functional>

/* Disk status. */
enum {
    NO_DISK = 0,
    DISK_TOO_SMALL = 1,
    DISK_DAMAGED = 2,
    DISK_NEED_FORMAT = 3,
    DISK_CHECKED = 4,
    DISK_FORMATTING = 5,
    DISK_READY = 6,
    DISK_NO_MANAGER = 7, /* returned when no manager exists; never stored */
};

#define DISK_MOUNT_POINT "/mnt/mmc"
#define DISK_NAME_MAX 512

/* The manager record: allocated by init_disk_manager, kept for the life of
 * the process. */
typedef struct tagDISK_MANAGER {
    pthread_t thread;       /* t_disk_manager */
    int32_t create_result;  /* result of creating the thread */
    int32_t status;         /* disk status, written by the manager's thread */
} DISK_MANAGER;

extern DISK_MANAGER *disk_manager;
extern char g_SDCARD_DEV_NAME[DISK_NAME_MAX]; /* e.g. "mmcblk0p1" */
extern char DEVICE_NAME_SD[DISK_NAME_MAX];    /* e.g. "/dev/mmcblk0p1" */

int init_disk_manager(void);
/* Stops t_disk_manager if it runs and frees the record (tests, restarts). */
int deinit_disk_manager(void);
int DiskManagerInsertProc(void);
int DiskManagerIsReady(void);
int DiskManagerGetStatus(void);
int DiskManagerIsRecordFail(void);
void DiskManagerSetDiskFull(void);
int DiskManagerFree(void);
int DiskManagerPostFormat(void);
int DiskManagerPostRecordFail(void);
int DiskManagerPostClose(void);

/* ---- device discovery and mount (disk.util) -------------------------------- */

/* The one reader of /proc/partitions: calls fn with the name and the size in
 * 1024-byte blocks of each partition it lists, the heading left out; false
 * when the list cannot be read. */
bool disk_for_each_partition(const std::function<void(const char *name, unsigned long long blocks)> &fn);
/* 1 when /proc/partitions lists a partition of exactly this name
 * ("mmcblk0p10" is not "mmcblk0p1"). */
int disk_detection(const char *name);
int DiskManagerScanSdName(char *name);
int DiskManagerFindDevice(char *device);
int mount_disk(const char *device, const char *mount_point, unsigned long flags, int kind);
int DiskManagerUmountDir(const char *mount_point);
int DiskManagerIsMountedDir(const char *path);
int DiskManagerIsMountedDevice(const char *device);

/* Sets the status word (the card check and the format procedure). */
void disk_manager_set_status(int status);

/* ---- card check and its helpers (disk.recovery) ----------------------------- */

/* Whether the card may be recorded on: 0 no card, 1 too small, 2 damaged or
 * marked for format, 3 clusters too small for its size, 4 good. */
int DiskCheckIntegrity(void);
/* Writes, reads back and removes a probe file in dir: 0 (also for a dir
 * that does not exist), else -1 or -3 to -9 by the step that failed. */
int checkDiskDir(const char *dir);
int DiskCheckReadOnlyMode(void);
/* Removes the chain files fsck.fat leaves at the card's top (FSCKnnnn.xxx):
 * 0 minus the files that could not be examined or removed. */
int DeleteFsckResultFile(void);
int DiskRunFSCK(const char *device);
int reMountDisk(const char *device);
/* Repairs recordings of the older name form in the normal and event folders. */
int DiskRecovery(void);
/* Rebuilds the index of a recording cut short and gives it the extension
 * avi: 1 when it was renamed. */
int DiskRecoveryAviFile(const char *dir, const char *name);
int makeNeedFormat(void);
int DiskIsNeedFormat(void);
int DiskIsSystemRun(void);
int DiskRemoveSystemRunProc(void);
int DiskGetClusterSize(const char *device);
int DiskManagerGetSdSizeGB(void);
void stop_logdaemon(void);
void start_logdaemon(void);

/* Sizes (statfs of a board path). */
uint64_t get_disk_size(const char *path);               /* bytes */
uint64_t get_disk_size_kb(const char *path);            /* KiB */
uint64_t DiskManagerGetDiskSize(const char *path);      /* KiB */
uint64_t DiskManagerGetFreeDiskSize(const char *path, const char *tag); /* KiB */
int DiskManagerMakeDir(const char *dir);
int DiskManagerDeleteFile(const char *dir, const char *name);

/* Small utilities nothing in the system calls. */
int DiskManagerIsDirEmpty(const char *dir);
int DiskManagerCountFiles(const char *dir, const char *ext);
int DiskManagerFindOldestFile(const char *dir, const char *ext);
int DiskManagerDeleteFilesById(const char *dir, const char *ext, int id);
int DiskManagerDeleteOldestFiles(const char *dir, const char *ext);
int DiskManagerDeleteOldestFile(const char *dir, const char *ext);
int DiskManagerUmountBackground(void);
int removeNeedFormat(void);
int DiskRemoveFsckFlagFile(void);
int DiskGetFsckFlagCount(void);
int DiskAddFsckFlagCount(void);
int DiskIsRegularFile(const char *path);

/* ---- format (disk.format) ---------------------------------------------------- */

/* The format procedure, on MSG_DISK_FORMAT. */
void DiskFormatProc(void);
