/*
 * system.firmware.update.h - the update thread of fw_updater: finds the
 * firmware package on the card, has the package tool check and unpack it,
 * writes each image to its NAND partition and lets the watchdog reset the
 * board.
 */
#pragma once

#define FWUP_CARD "/mnt/mmc"
#define FWUP_PACKAGE_MADE "KXS5210_firmware.vpk"
#define FWUP_PACKAGE_NEXT "next_upgrade.vpk"
#define FWUP_PACKAGE "firmware_upgrade.vpk"
#define FWUP_MAGIC "VPK5210"
/* The maker's public key (PEM) that a package's signature must check with:
 * a setting of the board, installed on NAND. */
#define FWUP_KEY "/mnt/config/fwup_key.pem"
#define FWUP_TOOL_CMD "/bin/vpk -x -m %s -k %s -o %s %s"
#define FWUP_POWER_GPIO 56
#define FWUP_STATUS_X 30
#define FWUP_STATUS_Y 110
#define FWUP_STATUS_W 240
#define FWUP_STATUS_H 320

/* The thread entry; arg unused. */
void *check_firmware_upgrade(void *arg);

/* Erases partition and writes folder/image to it with ubiformat; 0, or -1
 * when a step failed (nothing erased while its file system is mounted). */
int fwup_write_partition(const char *partition, const char *folder, const char *image);

/* Plays a raw 22,050 Hz prompt and waits for it. */
int fwup_play_audio(const char *path);

/* Watchdog time-out 1 s, then closed: the board resets about 1 s later. */
int fwup_watchdog_reboot(void);

/* Drives the power pin (GPIO 56) high or low; errors are printed. */
void fwup_power_pin(int value);

/* -1 while the update runs or ends in a reset; otherwise the status the
 * program ends with (the update thread stopped without a reset). */
int fwup_end_status(void);

/* Draws text on the status line. */
void fwup_status(const char *text);
