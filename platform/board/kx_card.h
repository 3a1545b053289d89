/*
 * kx_card.h - the board's SD card on the host.
 *
 * The card is a folder under the board root ($KX_ROOT/mnt/.card/fs) plus its
 * state ($KX_ROOT/sim/card) (inserted or not, capacity, cluster size). What the board's kernel
 * would do with it goes through this seam:
 *
 *   - inserting lists "mmcblk0" and "mmcblk0p1" in the root's
 *     /proc/partitions, creates the device node /dev/mmcblk0p1, which
 *     holds the card's FAT boot sector (bytes per sector, sectors per
 *     cluster, volume label), and lists the card ("mmc0:aaaa") under the
 *     controller's driver in /sys/bus/mmc/drivers/mmcblk; ejecting removes
 *     them, and a mounted card's files leave the mount point at once (the
 *     mount point shows an empty folder, as the board's does once the card
 *     is gone; what is made there until the umount is on no card and goes
 *     with the mount);
 *   - kx_mount / kx_umount2 (mount(2) and umount2(2) of the board code, and
 *     the command server's mount and umount) make /mnt/mmc show the card's
 *     files or the folder underneath, and keep the root's /proc/mounts;
 *   - kx_statfs (statfs(2) of the board code) reports a FAT file system of
 *     the card's capacity for paths on the mounted card: its free space is
 *     the capacity less the clusters the card's files take, so a small
 *     capacity makes a full card; other paths get the host's statfs;
 *   - FAT-only device requests (FAT_IOCTL_*) through kx_ioctl on files of
 *     the mounted card are answered and recorded in $KX_ROOT/sim/fat_ioctl.log;
 *   - fsck.fat and mkfs.fat (run by the command server) check, repair or
 *     format the card's file system; a damaged one does not mount.
 *   - a stream opened on a file of the mounted card through kx_card_fdopen
 *     fails its writes with EIO once that card is pulled out, as writes to a
 *     removed card fail on the board; a card put in again is another
 *     insertion, whose files the old streams do not reach either.
 *
 * Several processes of one board (torvan, the command server, tests) share
 * the state through the files; a lock file orders their changes. A change
 * whose state cannot be saved (a full disk) fails with the cause (ENOSPC)
 * and leaves the card, its files and the root's /proc entries as they were.
 * Where the card's files are is read from the card's own folders, never
 * from the state alone: a card whose files sit on the mount point while the
 * state says it is not mounted (or the reverse) has them found, and every
 * change starts by putting them where the state says.
 * All paths given to these functions are board paths.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/statfs.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_CARD_DEVICE "/dev/mmcblk0p1"
#define KX_CARD_PARTITION "mmcblk0p1"
#define KX_CARD_MOUNT_POINT "/mnt/mmc"
/* The board path of the card's files while it is not mounted. */
#define KX_CARD_FILES_DIR "/mnt/.card/fs"
#define KX_CARD_DEFAULT_CAPACITY (8ULL << 30) /* 8 GiB */
#define KX_CARD_DEFAULT_CLUSTER 65536u
#define KX_FAT_MAGIC 0x4D44 /* MSDOS_SUPER_MAGIC */

/* Puts the card in: capacity in bytes (0: the default 8 GiB), cluster size
 * in bytes (0: 64 KiB). A card that was in before keeps its files. 0 or -1. */
int kx_card_insert(uint64_t capacity, uint32_t cluster);
/* Pulls the card out (mounted or not); its files are kept for a later
 * insert. A mounted card's mount stays, on no card, until an umount or a
 * power cut: the pull-out is recorded with it, and a card put in again
 * does not come back under that mount. 0, or -1 with errno: ENODEV when no
 * card was in. */
int kx_card_eject(void);
int kx_card_is_inserted(void);
/* Whether the card in the slot is mounted (a mount whose card was pulled
 * out does not count). */
int kx_card_is_mounted(void);
/* Host path of the card's files while it is not mounted at /mnt/mmc. */
int kx_card_folder_r(char *buf, size_t len);

/* mount(2) and umount2(2) for board paths: the card device mounts only while
 * the card is in; other mounts are only recorded in /proc/mounts. 0 or -1
 * with errno. */
int kx_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
             const void *data);
int kx_umount2(const char *target, int flags);

/* What a power cut does to the card: it stays in its slot with its files,
 * and its mount goes, as at an umount (the files leave the mount point, the
 * root's /proc/mounts loses the line). The card's files are taken off the
 * mount point wherever its own folders show them, whatever the state said.
 * 0, or -1 with errno when its state cannot be saved or its files cannot
 * be moved (the card is left as it was). */
int kx_card_power_cut(void);

/* statfs(2) of a board path. 0 or -1 with errno. */
int kx_statfs(const char *board_path, struct statfs *buf);

/* What the mounted card's files take (in whole clusters, as kx_statfs counts
 * them, without the clamp at the capacity) and its capacity, in bytes. 0, or
 * -1 when no card is mounted. */
int kx_card_usage(uint64_t *used, uint64_t *capacity);

/* ---- the card's file system: what fsck.fat and mkfs.fat do to it ---------- */

/* A damaged file system does not mount (EINVAL) until fsck.fat repairs it
 * or the card is formatted. The state stays with the card when it is out. */
enum { KX_CARD_FS_OK = 0, KX_CARD_FS_DAMAGED = 1 };
int kx_card_fs_state(void);
int kx_card_set_fs_state(int state);

/* fsck.fat on the card, with the outcome a test or scenario asks for:
 * "clean" (nothing found), "repaired" (errors fixed; the lost chains are
 * left as FSCK0000.REC and FSCK0001.REC at the card's top), "unrepairable"
 * (errors it cannot fix: the card no longer mounts). Null or "": repaired
 * when the file system is damaged, else clean. Writes what it did into
 * result; returns fsck.fat's exit status: 0 clean, 1 errors found, 2 no
 * card, an unknown outcome, or a state that cannot be saved (the card is
 * left as it was, errno). */
int kx_card_fsck(const char *outcome, char *result, size_t len);

/* mkfs.fat on the card: an empty, sound FAT file system with the cluster
 * size (512 to 65536 bytes, a power of two) and the volume label (up to 11
 * characters). 0, or -1 with errno: ENODEV no card, EBUSY mounted, EINVAL. */
int kx_card_format(uint32_t cluster, const char *label);
/* The card's volume label. 0 or -ENAMETOOLONG. */
int kx_card_label(char *buf, size_t len);

/* A card the kernel switched to read-only after errors: the command
 * server's file tools fail on it with "Read-only file system" (the system
 * calls of the board's own programs are not stopped). A format ends it. */
int kx_card_is_readonly(void);
int kx_card_set_readonly(int readonly);

/* fdopen(3) of fd, opened on path (a board path or its host path). A file on
 * the mounted card gets a stream whose writes fail with EIO once the card
 * is pulled out; any other file a plain fdopen. The stream owns fd; fileno
 * does not work on a card stream, so a caller keeps fd for what needs it. */
FILE *kx_card_fdopen(int fd, const char *path, const char *mode);

#ifdef __cplusplus
}
#endif
