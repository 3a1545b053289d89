/*
 * disk.format.cpp - the format procedure the GUI asks for (MSG_DISK_FORMAT).
 *
 * Callers: t_disk_manager. Runs on its thread for several seconds (it
 * stops the recorder, unmounts, makes the kernel read the card anew,
 * formats, mounts, checks and brings the card back into service); the disk
 * status is DISK_FORMATTING meanwhile.
 *
 * DESIGN: the recorder is stopped first and waited for, but not for ever:
 * a format the user asked for must end, in service or with a clear
 * failure. A card that cannot be unmounted after three tries makes the
 * procedure ask for a reboot; a card that does not mount after a format is
 * formatted again, four times at most.
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "dvr_fileman.h"
#include "event.manager.h"
#include "gps.manager.h"
#include "kx_board.h"
#include "record.manager.h"
#include "syscmd.h"
#include "system.cfg.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#define FLOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr const char *kLabel = "LMX_FHDHD";
constexpr const char *kSdCardId = "/tmp/sdcard_id";
constexpr int kBigCardGiB = 6;
constexpr int kBigCardSectors = 128; /* 64 KiB clusters */
constexpr int kSmallCardSectors = 32; /* 16 KiB clusters */
constexpr int kUmountRetries = 2;
constexpr int kFormatAttempts = 3;
constexpr unsigned kRecordPollMs = 100;
constexpr unsigned kRecordWaitMs = 30000;
constexpr size_t kCardIdMax = 16;

/* Stops the recorder and waits until it has stopped, or gives up after a
 * bound (the format goes on; the recorder's writes then fail). */
void stop_recorder()
{
    if (get_record_system_mode() != 0) {
        RecordPostEventStop(1); /* an event file ends now */
        RecordPostUserClose();  /* and recording stops */
    } else {
        RecordPostUserClose();
        RecordClearStatus();
    }
    for (unsigned waited = 0; get_record_system_mode() != 0; waited += kRecordPollMs) {
        if (waited >= kRecordWaitMs) {
            FLOG(2, "Fail! the recorder did not stop within %u ms, status:%#x", kRecordWaitMs,
                 get_record_system_mode());
            return;
        }
        util_msleep(kRecordPollMs);
    }
}

/* The card controller's name for the card: the last word of the listing,
 * when it is short enough to be one. */
std::string read_card_id()
{
    FILE *f = fopen(kx_path(kSdCardId).c_str(), "r");
    if (f == nullptr)
        return "";
    std::string id;
    char word[128];
    while (fscanf(f, "%127s", word) == 1)
        id = word;
    fclose(f);
    return id.size() < kCardIdMax ? id : "";
}

/* Makes the kernel forget the card and read it again. */
void rebind_card()
{
    SystemCommand("ls /sys/bus/mmc/drivers/mmcblk/ | grep ^mmc0 > /tmp/sdcard_id");
    std::string id = shell_quote(read_card_id());
    for (const char *attr : {"unbind", "bind"}) {
        std::string cmd = "echo " + id + " > /sys/bus/mmc/drivers/mmcblk/" + attr;
        fprintf(stderr, "!!!!!!!!! read_sdcardid %s\n", cmd.c_str());
        SystemCommand(cmd.c_str());
    }
    util_msleep(1000);
}

/* Unmounts, formats and mounts again: false when the card cannot be
 * unmounted and a reboot was asked for. */
bool format_card()
{
    int umount_retry = 0;
    int attempts = 0;
    for (;;) {
        if (DiskManagerIsMountedDevice(DEVICE_NAME_SD)) {
            if (DiskManagerUmountDir(DISK_MOUNT_POINT) != 0) {
                if (umount_retry > kUmountRetries) {
                    FLOG(2, "DiskManagerUmountDir Fail!FORMAT PROCESS FAIL, Reboot");
                    fprintf(stderr, "[%s:%d(%s):: DiskManagerUmountDir Fail!FORMAT PROCESS FAIL, "
                                    "Reboot]\n",
                            __FILE__, __LINE__, __func__);
                    EventPostPower(1);
                    return false;
                }
                umount_retry++;
                dbgMsg(2, "[%s:%d(%s) >>FORMAT::DiskManagerUmountDir Disk is still mounted! try "
                          "umount again!!]\n",
                       __FILE__, __LINE__, __func__);
                fprintf(stderr, "[%s:%d(%s) >>FORMAT::DiskManagerUmountDir Disk is still "
                                "mounted! try umount again!!]\n",
                        __FILE__, __LINE__, __func__);
                continue;
            }
        } else {
            printf("\33[33m[%s:%d(%s):: DiskManagerGetMountedDevInfo Fail!]\33[0m\n", __FILE__,
                   __LINE__, __func__);
        }
        sync();
        rebind_card();
        int gib = DiskManagerGetSdSizeGB();
        if (gib != 0) {
            char cmd[DISK_NAME_MAX + 64];
            snprintf(cmd, sizeof(cmd), "mkfs.fat -v -I -n %s -s%d %s", kLabel,
                     gib > kBigCardGiB ? kBigCardSectors : kSmallCardSectors, DEVICE_NAME_SD);
            dbgMsg(6, "==============================================================\n");
            dbgMsg(6, "FORMAT : %s\n", cmd);
            dbgMsg(6, "==============================================================\n");
            printf("\33[33m[%s:%d(%s):: FORMAT %s]\33[0m\n", __FILE__, __LINE__, __func__, cmd);
            SystemCommand(cmd);
        }
        attempts++;
        if (DiskManagerIsMountedDevice(DEVICE_NAME_SD))
            return true;
        if (mount_disk(DEVICE_NAME_SD, DISK_MOUNT_POINT, 0, 3) == 1 || attempts > kFormatAttempts)
            return true;
        FLOG(6, "Format Fail! Retry:%d", attempts);
    }
}

} // namespace

void DiskFormatProc(void)
{
    FLOG(6, "MSG_DISK_FORMAT");
    printf("\33[33m[%s:%d(%s):: MSG_DISK_FORMAT]\33[0m\n", __FILE__, __LINE__, __func__);
    int status = DiskManagerGetStatus();
    if (status == DISK_FORMATTING) {
        FLOG(6, "DISK FORMAT has been started!");
        return;
    }
    if (status == NO_DISK) {
        FLOG(2, "NO_DISK, please check SD Card!");
        UIAPI_INMsgSys_FormatDone(1);
        return;
    }
    if (stUsetup.usB2BUseDit)
        gps_set_sd_status(0);
    disk_manager_set_status(DISK_FORMATTING);

    stop_recorder();
    WifiCfgSync();
    util_msleep(1000);
    NotifyPost(SND_FORMAT_START, 1);

    if (!format_card())
        return; /* a reboot was asked for; the status stays DISK_FORMATTING */

    DiskManagerMakeDir("/mnt/mmc/normal");
    DiskManagerMakeDir("/mnt/mmc/event");
    util_msleep(3000);
    dbgMsg(6, "%s::%d >>FORMAT DONE!\n", __FILE__, __LINE__);
    util_msleep(500);
    if (DiskManagerInsertProc() == 1) {
        FLOG(6, "Suss! call restartFileManager()");
        restartFileManager();
        UIAPI_INMsgSys_FormatDone(0);
        NotifyPost(SND_FORMAT_END, 1);
        WifiCfgSync();
        CopyConfigNandToSDcard();
        if (DiskManagerIsReady()) {
            stop_logdaemon();
            start_logdaemon();
        }
    } else {
        UIAPI_INMsgSys_FormatDone(1);
        dbgMsg(2, "%s::%d >>DiskManagerInsertProc :: FAIL!!!!!!\n", __FILE__, __LINE__);
        dbgMsg(2, "%s:%d >>disk_manager->status = %d\n", __FILE__, __LINE__,
               DiskManagerGetStatus());
    }
}
