/*
 * disk.manager.h - SD-card disk manager: detection, mount, status, ejection.
 */
#pragma once

/* Disk status. */
enum {
    NO_DISK = 0,
    DISK_READY = 6,
    DISK_NO_MANAGER = 7,
};

int init_disk_manager(void);
int DiskManagerGetStatus(void);
int DiskManagerIsReady(void);
int DiskManagerPostRecordFail(void);
int DiskManagerPostClose(void);
int DiskManagerUmountDir(const char *mount_point);
int DiskManagerIsMountedDir(const char *path);
int DiskRemoveSystemRunProc(void);
