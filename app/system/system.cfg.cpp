/*
 * system.cfg.cpp - setup files on card and NAND: load at start, save on change.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.cfg.h"

int openSetupCfg(int disk_status)
{
    (void)disk_status;
    return UpdateSharedSetupConfig();
}

int StoreConfigNandAndSDcard(void)
{
    return UpdateSharedSetupConfig();
}

int UpdateSharedSetupConfig(void)
{
    return 1;
}

int WifiApControl(int on)
{
    (void)on;
    return 0;
}
