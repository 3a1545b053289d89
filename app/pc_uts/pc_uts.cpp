/*
 * pc_uts.cpp - the service-port link.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "pc_uts.h"

int app_pc_comm_task_start(void)
{
    return 1;
}

int AdasBboxSetProductSaveCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}

int AdasBboxSetProductLoadCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}

int AdasBboxSetProductBackupCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}

int AdasBboxSetSetupSaveCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}

int AdasBboxSetSetupLoadCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}

int AdasBboxSetSetupBackupCallback(int (*cb)(void *))
{
    (void)cb;
    return 0;
}
