/*
 * system.cfg.h - the setup files on card and NAND, wifi.cfg and the access
 * point, the serial-number marker and the GUI's language folder.
 *
 * Files (board paths):
 *   /mnt/mmc/cfg/data_setup.cfg, /mnt/config/data_setup.cfg   user setup
 *   /mnt/config/data_product.cfg, /mnt/mmc/data_product.cfg   manufacturer setup
 *   /mnt/mmc/feature.cfg                                      feature switches
 *   /mnt/mmc/wifi.cfg, else /mnt/config/wifi.cfg              access point
 * The user setup is read from the card, else from NAND, else the defaults;
 * changes are written to both places, the card first, and only while a card
 * is ready.
 */
#pragma once

#include "system.setup.h"

#define SETUP_CFG_CARD "/mnt/mmc/cfg/data_setup.cfg"
#define SETUP_CFG_NAND "/mnt/config/data_setup.cfg"
#define SETUP_CFG_CARD_DIR "/mnt/mmc/cfg"
#define PRODUCT_CFG_NAND "/mnt/config/data_product.cfg"
#define PRODUCT_CFG_CARD "/mnt/mmc/data_product.cfg"
#define FEATURE_CFG_CARD "/mnt/mmc/feature.cfg"
#define WIFI_CFG_CARD "/mnt/mmc/wifi.cfg"
#define WIFI_CFG_NAND "/mnt/config/wifi.cfg"
#define WIFI_AP_SCRIPT "/mnt/nand1/wifi/control_ap.sh"
#define CARD_PARTITION "mmcblk0p1"

/* Start-up: feature switches, product file, user setup, range check. */
int openSetupCfg(int disk_status);

/* User setup file: path null = the card's. OpenSetupConfig returns
 * &stUsetup or null; StoreSetupConfig 1 written, 0 not opened or not
 * written, -1 no card, -2 no card folder. */
CFG_SETUP *OpenSetupConfig(const char *path);
int StoreSetupConfig(const char *path);
/* Product file: OpenProductConfig path null = NAND's; StoreProductConfig
 * path null = the card's; results as above. */
MFT_SETUP *OpenProductConfig(const char *path);
int StoreProductConfig(const char *path);
/* &stFeatureCfg, or null when feature.cfg is missing or broken. */
FEATURE_CFG *OpenFeatureConfig(void);

/* Both setups into their shared segments, then, while the card is ready,
 * the user setup to the card and to NAND. 1 both written, 0 otherwise. */
int StoreConfigNandAndSDcard(void);
int UpdateSharedSetupConfig(void);

int PrepareConfigDir(void);
int CopyConfigNandToSDcard(void);
int CopyManualToSDcard(void);
/* The empty marker /mnt/mmc/SN_<serial>; 0, or -1 when it cannot be made
 * (or the serial cannot be a file name in the card's top folder). */
int CreateSerialFile(void);
void DumpSetups(void);

/* Saves a setup the range check repaired, once a file was loaded. */
int check_save_cfg(int value);
/* 1 when the card's user setup differs from stUsetup (or cannot be read). */
int ui_util_setup_compare(void);

/* Access point: 1 starts it with the settings of wifi.cfg, anything else
 * stops it. 0, or -1 when no wifi.cfg can be read. */
int WifiApControl(int on);
int WifiCfgSync(void);
/* "<ssid> / <passphrase>" into buf (at most len bytes); 0. */
int WifiGetSsidAndPass(char *buf, int len);

/* "%s%s" of the language folder and name into a 100-byte buffer. */
int GetLanguagePath(char *buf, const char *name);

/* Where the disk status comes from (the disk manager; tests set their own). */
typedef int (*DiskStatusSource)(void);
void SetupCfgSetDiskStatusSource(DiskStatusSource source);
