/*
 * disk.manager.cpp - SD-card disk manager: detection, mount, status, ejection.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "disk.manager.h"

int init_disk_manager(void)
{
    return 1;
}

int DiskManagerGetStatus(void)
{
    return NO_DISK;
}

int DiskManagerIsReady(void)
{
    return 0;
}

int DiskManagerPostRecordFail(void)
{
    return 1;
}

int DiskManagerPostClose(void)
{
    return 1;
}

int DiskManagerUmountDir(const char *mount_point)
{
    return mount_point == nullptr ? -1 : 0;
}

int DiskManagerIsMountedDir(const char *path)
{
    (void)path;
    return 0;
}

int DiskRemoveSystemRunProc(void)
{
    return 1;
}
