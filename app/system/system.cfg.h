/*
 * system.cfg.h - setup files on card and NAND: load at start, save on change.
 */
#pragma once

int openSetupCfg(int disk_status);
int StoreConfigNandAndSDcard(void);
int UpdateSharedSetupConfig(void);
int WifiApControl(int on);
