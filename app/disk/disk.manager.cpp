/*
 * disk.manager.cpp - the SD-card disk manager.
 *
 * Callers: start-up (init_disk_manager, before OpenSystem), the recorder,
 * the event manager, the power policy, the file manager and the GUI (status
 * queries and posts). Thread owned: t_disk_manager, every 500 ms.
 *
 * DESIGN: one status word tells everyone whether the card may be used; the
 * manager's thread is its only regular writer (start-up's insert procedure,
 * the file manager's disk-full mark and the close path aside) and others
 * read it without a lock. The thread polls: card presence for the GUI, the
 * card pulled out, a card put in (once the power loop runs), reminders for
 * a full or damaged card, then one message of its bus address without
 * waiting, so it never blocks on the bus.
 */
#include "disk.manager.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "dvr_fileman.h"
#include "gps.manager.h"
#include "io.lcd.h"
#include "record.manager.h"
#include "system.manager.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

DISK_MANAGER *disk_manager = nullptr;
char g_SDCARD_DEV_NAME[DISK_NAME_MAX] = "";
char DEVICE_NAME_SD[DISK_NAME_MAX] = "";

namespace {

constexpr unsigned kCycleMs = 500;

constexpr int kFullReminderCycles = 3;
constexpr int kFormatRequests = 2; /* asked while the count is at most this: three times */

std::atomic<bool> g_thread_running{false};
std::atomic<bool> g_thread_stop{false};
int g_full_reminder = 0;
int g_format_requests = 0;

/* The status word is read by other threads without a lock. */
void set_status(int status)
{
    __atomic_store_n(&disk_manager->status, status, __ATOMIC_RELEASE);
}

int get_status()
{
    return __atomic_load_n(&disk_manager->status, __ATOMIC_ACQUIRE);
}

int post(int id)
{
    SYS_MSG msg = {MSG_TYPE_DISK, id, 0, 0};
    if (SysMsgSend(&msg) != 0)
        fprintf(stderr, "%s:%d::msgsnd error : ", __FILE__, __LINE__);
    return 1;
}

void drain_bus()
{
    SYS_MSG msg;
    while (SysMsgRecv(&msg, MSG_TYPE_DISK, 1) > 0) {
    }
}

/* The card was pulled out. */
void eject_proc()
{
    dbgMsg(5, "[%s::%d(%s):: MSG_SDCARD_EJECT!]\n", __FILE__, __LINE__, __func__);
    set_status(NO_DISK);
    stop_logdaemon();
    /* the writers let go of the card that went: a file still open on it
     * would take the next card's first records and fail on them */
    if (get_record_system_mode() != 0)
        RecordPostStop(RECORD_SILENT);
    if (!BBoxAppIsParkingMode()) {
        if (stUsetup.usB2BUseDit)
            gps_set_sd_status(0);
        dbgMsg(5, "[%s::%d(%s):: menu enter!]\n", __FILE__, __LINE__, __func__);
        UIAPI_INMsgSys_SDCardEject(0);
        if (get_record_system_mode() == 0) {
            RecordPostUserClose();
            RecordClearStatus();
        }
    }
    util_msleep(1000);
    SystemCommand("umount /mnt/mmc");
}

/* Record failures still on the bus were reported while the card that was
 * pulled out went: they are dropped, so they never mark the card put in
 * next as damaged. Other messages stay, in their order. */
void drop_stale_record_fails()
{
    std::vector<SYS_MSG> kept;
    SYS_MSG msg;
    while (SysMsgRecv(&msg, MSG_TYPE_DISK, 1) > 0)
        if (msg.id != MSG_DISK_RECORD_FAIL)
            kept.push_back(msg);
    for (const SYS_MSG &m : kept)
        SysMsgPost(MSG_TYPE_DISK, m.id, m.param1, m.param2);
}

/* Recording goes on on the card put in, as at start-up: a writer still open
 * on the card that was pulled out is closed first. */
void restart_recording()
{
    if (UIAPI_GET_InstallMode())
        return;
    if (get_record_system_mode() != 0)
        RecordPostStop(RECORD_SILENT);
    RecordPostStart(RECORD_SILENT);
}

/* A card was put in. */
void insert_proc()
{
    drop_stale_record_fails();
    printf("\33[33mMSG_SDCARD_INSERT msg received %s %d %s \33[0m\n", __FILE__, __LINE__,
           __func__);
    memset(g_SDCARD_DEV_NAME, 0, sizeof(g_SDCARD_DEV_NAME));
    DiskManagerScanSdName(g_SDCARD_DEV_NAME);
    dbgMsg(5, "[%s:%d(%s):: MSG_SDCARD_INSERT]\n", __FILE__, __LINE__, __func__);
    if (DiskManagerInsertProc() == 1) {
        stop_logdaemon();
        if (DiskRunFSCK(DEVICE_NAME_SD) != 0)
            dbgMsg(2, "[%s:%d(%s):: Fail! Run FSCK again, %s]\n", __FILE__, __LINE__, __func__,
                   DEVICE_NAME_SD);
        fprintf(stderr, "call restartFileManager() %s %d %s \n", __FILE__, __LINE__, __func__);
        restartFileManager();
        SystemCommand("mount -o remount /mnt/mmc -w");
        start_logdaemon();
        restart_recording();
    } else {
        dbgMsg(2, "%s::%d >>MSG_SDCARD_INSERT :: FAIL!!!!!!\n", __FILE__, __LINE__);
        dbgMsg(2, "%s::%d >>disk_manager->status = %d\n", __FILE__, __LINE__, get_status());
    }
}

/* Reminders for a card that cannot be recorded on. */
void remind_proc(int status)
{
    if (status == DISK_TOO_SMALL) {
        if (++g_full_reminder > kFullReminderCycles) {
            NotifyPost(SND_SEE_SD, 1);
            g_full_reminder = 0;
        }
        return;
    }
    if ((status == DISK_DAMAGED || status == DISK_NEED_FORMAT) &&
        g_format_requests <= kFormatRequests) {
        if (get_record_system_mode() != 0)
            RecordPostStop(64);
        g_format_requests++;
        makeNeedFormat();
        NotifyPost(SND_NEED_SD_FORMAT, 1);
        if (status == DISK_DAMAGED)
            dbgMsg(4, "[%s:%d(%s):: Warning! Requeset sdcard format!]\n", __FILE__, __LINE__,
                   __func__);
        else
            dbgMsg(4,
                   "[%s:%d(%s):: Different cluster size! But can't format sd card, because "
                   "there are data in SD card!]\n",
                   __FILE__, __LINE__, __func__);
    }
}

/* One message of the disk address; false when the thread must end. */
bool message_proc()
{
    SYS_MSG msg;
    if (SysMsgRecv(&msg, MSG_TYPE_DISK, 1) <= 0)
        return true;
    switch (msg.id) {
    case MSG_DISK_FORMAT:
        DiskFormatProc();
        break;
    case MSG_DISK_RECORD_FAIL:
        if (get_status() == DISK_READY && disk_detection(g_SDCARD_DEV_NAME)) {
            dbgMsg(6, "[%s::%d(%s):: MSG_DISK_RECORD_FAIL!]\n", __FILE__, __LINE__, __func__);
            set_status(DISK_DAMAGED);
        }
        break;
    case MSG_DISK_MAN_CLOSE:
        dbgMsg(6, "[%s::%d(%s):: MSG_DISK_MAN_CLOSE!]\n", __FILE__, __LINE__, __func__);
        FileManageStop();
        gps_dit_disable();
        frontcam_off();
        rearcam_detection_destroy();
        lcd_bl_off();
        set_status(NO_DISK);
        return false;
    default:
        break;
    }
    return true;
}

void *t_disk_manager(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    if (disk_manager == nullptr)
        return nullptr;
    dbgMsg(5, "[%s:%d(%s):: Start t_disk_manager() :: status:%#x]\n", __FILE__, __LINE__,
           __func__, static_cast<unsigned>(get_status()));
    while (!g_thread_stop.load()) {
        util_msleep(kCycleMs);
        UIAPI_INMsgSys_SDCardDetect(disk_detection(g_SDCARD_DEV_NAME));

        int status = get_status();
        if (status != NO_DISK && !disk_detection(g_SDCARD_DEV_NAME)) {
            eject_proc();
            continue;
        }
        if (!IsAppStartRunning())
            continue;
        if (status == NO_DISK) {
            DiskManagerScanSdName(g_SDCARD_DEV_NAME);
            if (disk_detection(g_SDCARD_DEV_NAME))
                insert_proc();
        } else {
            remind_proc(status);
        }
        if (!message_proc())
            break;
    }
    g_thread_running.store(false);
    return nullptr;
}

} // namespace

/* ---- start-up and close ------------------------------------------------------ */

int init_disk_manager(void)
{
    dbgMsg(6, "[%s:%d(%s):: Start!]\n", __FILE__, __LINE__, __func__);
    disk_manager = static_cast<DISK_MANAGER *>(calloc(1, sizeof(DISK_MANAGER)));
    if (disk_manager == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc]\n", __FILE__, __LINE__, __func__);
        return 0;
    }
    set_status(NO_DISK);
    drain_bus();

    DiskManagerScanSdName(g_SDCARD_DEV_NAME);
    if (disk_detection(g_SDCARD_DEV_NAME))
        DiskManagerInsertProc();
    if (DiskManagerIsReady()) {
        stop_logdaemon();
        start_logdaemon();
    }
    UIAPI_INMsgSys_SDCardDetect(disk_detection(g_SDCARD_DEV_NAME));
    UIAPI_IMG_DRAW_LiveScreen();

    g_thread_stop.store(false);
    g_thread_running.store(true);
    int rc = pthread_create(&disk_manager->thread, nullptr, t_disk_manager, nullptr);
    if (rc != 0) {
        g_thread_running.store(false);
        dbgMsg(2, "[%s:%d(%s):: Fail! TH_CREATE, t_disk_manager!]\n", __FILE__, __LINE__,
               __func__);
        free(disk_manager);
        disk_manager = nullptr;
        return rc;
    }
    disk_manager->create_result = rc;
    int status = get_status();
    if (status == DISK_DAMAGED || status == DISK_NEED_FORMAT)
        dbgMsg(1, "[%s:%d(%s):: Alert! sd card has damage, status:%d]\n", __FILE__, __LINE__,
               __func__, status);
    dbgMsg(6, "[%s:%d(%s):: init_disk_manager! Done!]\n", __FILE__, __LINE__, __func__);
    return 1;
}

int deinit_disk_manager(void)
{
    if (disk_manager == nullptr)
        return 0;
    g_thread_stop.store(true);
    if (disk_manager->create_result == 0)
        pthread_join(disk_manager->thread, nullptr);
    g_thread_running.store(false);
    free(disk_manager);
    disk_manager = nullptr;
    return 1;
}

int DiskManagerInsertProc(void)
{
    DiskManagerFindDevice(DEVICE_NAME_SD);
    dbgMsg(6, "[%s:%d(%s):: DEVICE_NAME_SD:%s =====]\n", __FILE__, __LINE__, __func__,
           DEVICE_NAME_SD);
    set_status(DiskCheckIntegrity());
    int status = get_status();
    if (status != DISK_CHECKED) {
        dbgMsg(2, "[%s:%d(%s):: failed disk, status:%d]\n", __FILE__, __LINE__, __func__, status);
        return 0;
    }
    if (!DiskManagerIsMountedDir(DISK_MOUNT_POINT)) {
        if (!mount_disk(DEVICE_NAME_SD, DISK_MOUNT_POINT, 0, 3)) {
            dbgMsg(2, "[%s:%d(%s):: mount failed disk ............]\n", __FILE__, __LINE__,
                   __func__);
            return 0;
        }
        dbgMsg(6, "[%s:%d(%s):: Ok! mounted, %s]\n", __FILE__, __LINE__, __func__,
               DEVICE_NAME_SD);
    }
    set_status(DISK_READY);
    dbgMsg(6, "[%s:%d(%s):: >>disk_manager->status = %d]\n", __FILE__, __LINE__, __func__,
           DISK_READY);
    return 1;
}

void disk_manager_set_status(int status)
{
    if (disk_manager != nullptr)
        set_status(status);
}

/* ---- queries and posts --------------------------------------------------------- */

int DiskManagerIsReady(void)
{
    return disk_manager != nullptr && get_status() == DISK_READY ? 1 : 0;
}

int DiskManagerGetStatus(void)
{
    return disk_manager != nullptr ? get_status() : DISK_NO_MANAGER;
}

int DiskManagerIsRecordFail(void)
{
    return disk_manager != nullptr && get_status() == DISK_DAMAGED ? 1 : 0;
}

void DiskManagerSetDiskFull(void)
{
    if (disk_manager != nullptr)
        set_status(DISK_TOO_SMALL);
}

int DiskManagerFree(void)
{
    if (disk_manager != nullptr) {
        free(disk_manager);
        disk_manager = nullptr;
    }
    return 1;
}

int DiskManagerPostFormat(void)
{
    return post(MSG_DISK_FORMAT);
}

int DiskManagerPostRecordFail(void)
{
    return post(MSG_DISK_RECORD_FAIL);
}

int DiskManagerPostClose(void)
{
    return post(MSG_DISK_MAN_CLOSE);
}
