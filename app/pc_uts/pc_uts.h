/*
 * pc_uts.h - the service-port link.
 */
#pragma once

int app_pc_comm_task_start(void);
int AdasBboxSetProductSaveCallback(int (*cb)(void *));
int AdasBboxSetProductLoadCallback(int (*cb)(void *));
int AdasBboxSetProductBackupCallback(int (*cb)(void *));
int AdasBboxSetSetupSaveCallback(int (*cb)(void *));
int AdasBboxSetSetupLoadCallback(int (*cb)(void *));
int AdasBboxSetSetupBackupCallback(int (*cb)(void *));
