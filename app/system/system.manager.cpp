/*
 * system.manager.cpp - OpenSystem, the power loop, CloseSystem and signals.
 *
 * Callers: main (system.main.cpp). Threads owned: the signal thread, which
 * runs the orderly exit after a fatal signal.
 *
 * DESIGN: start-up order is fixed here and nowhere else; every other module
 * is started and stopped from these steps. The power loop runs on the main
 * thread for the life of the process: after a shutdown it goes on receiving
 * power messages, checking sections and sleeping until the power is cut.
 * CloseSystem runs once, whichever thread (power loop or exit handler) comes
 * first.
 *
 * Fatal signals: the handler only records the signal and wakes the signal
 * thread, which names it, switches the backlight off, passes SIGINT to the
 * process group, runs the callback and exits (the exit handler then closes
 * the system). A thread that faulted (SIGSEGV, SIGBUS) waits in the handler
 * until the process ends, instead of running the faulting code again.
 */
#include "system.manager.h"

#include "ViduLog.h"
#include "adas.msg.h"
#include "adas.pump.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "dit.snapshot.h"
#include "dvr_fileman.h"
#include "event.manager.h"
#include "io.adc.h"
#include "io.h"
#include "io.hub.h"
#include "io.lcd.h"
#include "io.led.h"
#include "io.wdt.h"
#include "kx_board.h"
#include "micom.receiver.h"
#include "pc_uts.h"
#include "record.manager.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.cfg.h"
#include "system.config.h"
#include "system.critical.h"
#include "system.msg.h"
#include "system.service.h"
#include "system.setup.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#ifndef KX_BUILD_REVISION
#define KX_BUILD_REVISION "local"
#endif

namespace {

constexpr int kRecordCloseSteps = 500; /* 10 ms each */

constexpr int kAdcSupplyMv = 1000;

std::atomic<int> g_system_running{1};
std::atomic<bool> g_close_started{false};
std::atomic<int> g_last_signal{0};
std::atomic<unsigned> g_loop_count{0};
std::atomic<int> g_parking_wait_count{0};
std::atomic<int> g_playback_wait_count{0};
std::atomic<SigCallback> g_sig_callback{nullptr};
int g_sig_pipe[2] = {-1, -1};

const char *power_msg_name(int id)
{
    switch (id) {
    case MSG_POWER_ON: return "MSG_POWER_ON";
    case MSG_POWER_OFF: return "MSG_POWER_OFF";
    case MSG_POWER_RESET: return "MSG_POWER_RESET";
    case MSG_POWER_OFF_ALL: return "MSG_POWER_OFF_ALL";
    case MSG_SOC_POWER_OFF: return "MSG_SOC_POWER_OFF";
    case MSG_POWER_OFF_ALL_INSTANTLY: return "MSG_POWER_OFF_ALL_INSTANTLY";
    case MSG_POWER_RESET_FACTORY_INIT: return "MSG_POWER_RESET_FACTORY_INIT";
    case MSG_PARKING_MODE: return "MSG_PARKING_MODE";
    case MSG_SUSPEND_MODE: return "MSG_SUSPEND_MODE";
    case MSG_MCU_RESET: return "MSG_MCU_RESET";
    default: return nullptr;
    }
}

/* Sleeps 1 s per step while playback is active, at most four steps over the
 * life of the process for this counter. */
void wait_playback(std::atomic<int> &count)
{
    while (BBoxAppIsPlaying() && count.load() < 4) {
        util_msleep(1000);
        count++;
    }
}

/* The SoC watchdog armed at the start of a close is fed after each step
 * that can wait and once more just before the power command: each step,
 * and the daemon's power-down after the command, must fit in the 10 s it
 * gives, however long the steps take together on a loaded board. A step
 * that hangs still has the board reset, and so does a power-off whose
 * supply never falls. Without an armed watchdog the feed does nothing. */
void feed_watchdog()
{
    wdt_keep_alive();
}

/* The power command to the microcontroller at the end of a close. */
void send_power_command(int msg_id)
{
    feed_watchdog();
    mcu_msg_send(AppPowerMsgMcuCommand(msg_id));
}

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGBUS: return "SIGBUS";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    default: return "UNKNOWN-SIG";
    }
}

void on_fatal_signal(int sig)
{
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = write(g_sig_pipe[1], &b, 1);
    (void)n;
    errno = saved;
    if (sig == SIGSEGV || sig == SIGBUS)
        for (;;)
            pause(); /* the signal thread ends the process */
}

void *t_signal(void *)
{
    for (;;) {
        unsigned char b = 0;
        ssize_t n = read(g_sig_pipe[0], &b, 1);
        if (n == 1)
            SigExit(b);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
    }
}

} // namespace

/* ---- opening ---------------------------------------------------------------- */

void print_app_version(void)
{
    const char *frame = "*****************************************\n";
    printf("%s", frame);
    printf("        APP. VERSION       = %d.%d.%d/%02d%02d%02d(%c)\n", APP_VERSION_MAJOR,
           APP_VERSION_MINOR, APP_VERSION_PATCH, 18, 11, 29, APP_VERSION_LETTER);
    printf("        COMPILED           = %s %s\n", __DATE__, __TIME__);
    printf("        SVN.            = %s \n", KX_BUILD_REVISION);
    printf("%s", frame);
    fflush(stdout);
}

int OpenSystem(int argc, char **argv, int disk_status)
{
    (void)argc;
    (void)argv;
    dbgMsg(6, "[%s:%d(%s)::Started!, disk_status:%d]\n", __FILE__, __LINE__, __func__,
           disk_status);
    print_app_version();

    CriticalSectionInit();
    dbg_category_all_off();

    std::string share_pid = kx_path("/tmp/share_pid");
    while (access(share_pid.c_str(), F_OK) != 0)
        util_msleep(1000);

    if (g_pSharedMemory == nullptr) {
        share_memory_attach();
        if (g_pSharedMemRear == nullptr) {
            printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!\n");
            return 0;
        }
        open_sharemanager();
        update_CameraLuminance_share(5);
        SetShareMem_InstallMode(ui_util_check_install_mode(0));
    }

    /* also for the orderly exit after a signal, which leaves through
     * quick_exit (SigExit) */
    atexit(release_resource);
    at_quick_exit(release_resource);
    SystemCommand("echo 0 > /proc/sys/kernel/hung_task_timeout_secs");
    SysMsgOpen();
    McuMsgQueueOpen();

    check_pcb_rev();
    UpdateHWVersion();
    load_test_config();
    openSetupCfg(disk_status);
    gui_language_pack_update(1);
    SystemConfigInit();
    io_open_all();
    UpdateSharedSetupConfig();
    camera_manager_start();
    sml_param_setup();
    adas_setting_init();
    audio_output_open();
    audio_input_open();
    init_notify();
    NotifyPost(SND_HI, 1);

    dbgMsg(6, "[%s:%d(%s):: OpenSystem! Done!]\n", __FILE__, __LINE__, __func__);
    return 1;
}

/* ---- power loop ---------------------------------------------------------------- */

int AppPowerMsgMcuCommand(int msg_id)
{
    switch (msg_id) {
    case MSG_POWER_ON: return MCU_MSG_POWER_ON;
    case MSG_POWER_OFF: return MCU_MSG_POWER_OFF;
    case MSG_POWER_RESET: return MCU_MSG_POWER_REBOOT;
    case MSG_PARKING_MODE: return MCU_MSG_PARKING_MODE;
    case MSG_SUSPEND_MODE: return MCU_MSG_SUSPEND_MODE;
    case MSG_MCU_RESET: return MCU_MSG_WATCHDOG_RESET_MODE;
    default: return 0;
    }
}

void AppProcPowerMsg(const SYS_MSG &msg)
{
    const char *name = power_msg_name(msg.id);
    if (name == nullptr) {
        dbgMsg(5, "[%s:%d(%s):: Invalid!, Unknown Msg, id:0x%x]\n", __FILE__, __LINE__, __func__,
               msg.id);
        return;
    }
    if (msg.id == MSG_SUSPEND_MODE)
        dbgMsg(5, "[%s:%d] MSG_SUSPEND_MODE #########\n", __FILE__, __LINE__);
    else
        dbgMsg(5, "[%s:%d] ############### %s ###############\n", __FILE__, __LINE__, name);

    switch (msg.id) {
    case MSG_POWER_ON:
        led_mode(1);
        mcu_msg_send(AppPowerMsgMcuCommand(msg.id));
        break;
    case MSG_POWER_OFF:
        CloseSystem(CLOSE_POWER_OFF);
        /* Wait for the supply to fall before asking the MCU to cut it. The
         * watchdog the close armed is not fed here: when the ignition comes
         * back on and the supply never falls, it resets the board, which
         * then starts again and records the drive. */
        while (adc_get_hostadc_value(0, 1) > kAdcSupplyMv) {
            util_msleep(2000);
            if (adc_get_hostadc_value(3, 1) < kAdcSupplyMv)
                break;
        }
        send_power_command(msg.id);
        break;
    case MSG_POWER_RESET:
        CloseSystem(CLOSE_RESET);
        if (adc_get_hostadc_value(0, 1) > kAdcSupplyMv)
            util_msleep(1000);
        SystemResetHook(0);
        lcd_bl_off();
        send_power_command(msg.id);
        break;
    case MSG_POWER_OFF_ALL:
    case MSG_SOC_POWER_OFF:
        CloseSystem(CLOSE_POWER_OFF);
        break;
    case MSG_POWER_OFF_ALL_INSTANTLY:
        CloseSystem(CLOSE_POWER_OFF_INSTANT);
        break;
    case MSG_POWER_RESET_FACTORY_INIT:
        CloseSystem(CLOSE_FACTORY_INIT);
        SystemResetHook(0);
        lcd_bl_off();
        break;
    case MSG_PARKING_MODE:
        led_mode(2);
        BBoxAppEnterParkingMode(0);
        wait_playback(g_parking_wait_count);
        mcu_msg_send(AppPowerMsgMcuCommand(msg.id));
        acc_callback();
        break;
    case MSG_SUSPEND_MODE:
        CloseSystem(CLOSE_POWER_OFF);
        send_power_command(msg.id);
        break;
    case MSG_MCU_RESET:
        CloseSystem(CLOSE_RESET);
        SystemResetHook(0);
        lcd_bl_off();
        send_power_command(msg.id);
        break;
    }
}

void AppStart(void)
{
    dbgMsg(6, "[%s:%d(%s)::intro]\n", __FILE__, __LINE__, __func__);
    ShareMsgQueueOpen();
    open_adas_msghandler();
    mcu_pipe_receive_start();
    dbgMsg(6, "[%s:%d(%s):: mcu_pipe_receive_start ---------------]\n", __FILE__, __LINE__,
           __func__);

    AdasBboxSetProductSaveCallback(Update_ProductConfig);
    AdasBboxSetProductLoadCallback(Load_ProductConfig);
    AdasBboxSetProductBackupCallback(Backup_ProductConfig);
    AdasBboxSetSetupSaveCallback(Update_SetupConfig);
    AdasBboxSetSetupLoadCallback(Load_SetupConfig);
    AdasBboxSetSetupBackupCallback(Backup_SetupConfig);

    app_pc_comm_task_start();
    hub_power_on();

    SysMsgFlush(MSG_TYPE_POWER);
    for (;;) {
        SYS_MSG msg;
        if (SysMsgRecv(&msg, MSG_TYPE_POWER, 1) > 0)
            AppProcPowerMsg(msg);
        if (CriticalSectionCheck() == 0) {
            DiskManagerPostRecordFail();
            dbgMsg(4, "[%s:%d(%s):: Warning! Record delay time out]\n", __FILE__, __LINE__,
                   __func__);
        }
        util_msleep(500);
        g_loop_count++;
        BBoxAppNowLoadingException(0);
    }
}

/* ---- shutdown ---------------------------------------------------------------- */

int StoreCloseSystem(void)
{
    printf("StoreCloseSystem++\n");
    int sig = g_last_signal.load();
    if (UIAPI_IsSetupChanged() && sig != SIGSEGV && sig != SIGTERM) {
        fprintf(stderr, "Power Off. Config Diff Save.(%d)\n", sig);
        dbgMsg(2, "Power Off. Config Diff Save.\n");
        StoreConfigNandAndSDcard();
    }
    int events = 0;
    int motions = 0;
    EventParkingCountGet(&events, &motions);
    if (events > 0 || motions > 0)
        SaveMotionInfo(events, motions);
    sync();
    printf("StoreCloseSystem--\n");
    fflush(stdout);

    /* Armed here; CloseSystem feeds it between its steps and last just
     * before the power command: a board whose power is not cut within 10 s
     * of that, or whose close hangs in a step, is reset by the watchdog. */
    open_wdt();
    wdt_set_time(10);
    return 1;
}

int CloseSystem(int nflag)
{
    if (g_close_started.exchange(true))
        return 1;
    BBoxAppSetClosing(nflag);

    StoreCloseSystem();
    g_system_running.store(0);
    camera_manager_stop();
    SysMsgPost(MSG_TYPE_UI_STATE, MSG_UI_STATE_OFF, 0, 0);
    RecordPostClose(0);

    if (BBoxAppIsPlaying()) {
        dbgMsg(6, "[SYSTEM] %s::%d call BboxAppPlayClose \n", __FILE__, __LINE__);
        BboxAppPlayClose();
        wait_playback(g_playback_wait_count);
    }
    feed_watchdog();

    dbgMsg(5,
           "[%s:%d(%s):: [SYSTEM] Waiting for recording module closing : record:%#x, "
           "disk:%#x]\n",
           __FILE__, __LINE__, __func__, get_record_system_mode(),
           static_cast<unsigned>(DiskManagerIsReady()));
    /* The recorder's close (files closed and renamed, then its own 500 ms
     * pause) must end before the file manager stops, or the last recording
     * keeps its .tmp name: up to 5 s. */
    for (int step = 0; step < kRecordCloseSteps && get_record_system_mode() != 0; step++)
        util_msleep(10);
    feed_watchdog();

    DiskManagerPostClose();
    FileManageStop();
    util_msleep(300);
    DiskRemoveSystemRunProc();
    feed_watchdog();

    switch (nflag) {
    case CLOSE_RESET:
    case CLOSE_FACTORY_INIT:
        NotifyPost(SND_SYSTEM_DOWN, 1);
        util_msleep(1000);
        break;
    case CLOSE_POWER_OFF:
    case CLOSE_POWER_OFF_INSTANT:
        NotifyPost(SND_SYSTEM_DOWN, 1);
        break;
    default:
        break;
    }

    feed_watchdog();
    BboxAppResouceFree();
    feed_watchdog();
    dbgMsg(5, "[%s:%d(%s):: Torvan Off! nflag:%d ########]\n", __FILE__, __LINE__, __func__,
           nflag);
    if (DiskManagerIsMountedDir("/mnt/mmc"))
        DiskManagerUmountDir("/mnt/mmc");
    feed_watchdog();
    return 1;
}

void release_resource(void)
{
    CloseSystem(CLOSE_RESET);
    SysMsgClose();
}

/* ---- signals ---------------------------------------------------------------- */

int SigInit(SigCallback callback)
{
    g_sig_callback.store(callback);
    if (g_sig_pipe[0] < 0) {
        if (pipe2(g_sig_pipe, O_CLOEXEC) != 0)
            return 0;
        pthread_t tid;
        if (pthread_create(&tid, nullptr, t_signal, nullptr) != 0)
            return 0;
        pthread_detach(tid);
    }
    static std::once_flag flush_once;
    std::call_once(flush_once, [] {
        at_quick_exit([] { fflush(nullptr); }); /* runs after the later handlers */
    });
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS})
        sigaction(sig, &sa, nullptr);
    return 1;
}

void SigExit(int sig)
{
    const char *name = signal_name(sig);
    g_last_signal.store(sig);
    dbgMsg(2, "[%s:%d(%s):: ERROR SIG_TYPE:%d(%s) =====]\n", __FILE__, __LINE__, __func__, sig,
           name);
    dbgMsg(2, "[%s:%d(%s):: ERROR NO: %d, %s =====]\n", __FILE__, __LINE__, __func__, errno,
           strerror(errno));
    lcd_bl_off();
    signal(SIGINT, SIG_IGN);
    kill(0, SIGINT);
    dbgMsg(2, "[%s:%d(%s)):: ERROR! 7mAbnormal program termination!]\n", __FILE__, __LINE__,
           __func__);
    if (SigCallback cb = g_sig_callback.load())
        cb(sig);
    /* The process ends with -1 after its exit handler (release_resource:
     * CloseSystem and the queues), but not through exit(): that would first
     * destroy this thread's thread-local objects (its log buffer, which
     * CloseSystem still logs through) and then the static objects that the
     * other threads, still running, use. quick_exit runs the handlers
     * registered for it and ends the process without destroying anything. */
    quick_exit(-1);
}

int SystemSignalHandlerCallBack(int sig)
{
    dbgMsg(3, "[%s:%d(%s):: Error! You have problem, And you should process~~~~~]\n", __FILE__,
           __LINE__, __func__);
    if (!BBoxAppIsClosing() && sig == SIGSEGV) {
        send_to_mculinkd();
        mcu_msg_send(MCU_MSG_POWER_REBOOT);
    }
    return 1;
}

void send_to_mculinkd(void)
{
    pid_t pid = read_pid_file("micom_pid");
    if (pid == 0)
        return;
    /* the pid file is trusted only for the daemon it names */
    if (signal_pid_file("micom_pid", "mculinkd", SIGUSR1) > 0)
        BL_Trace(__FILE__, __LINE__, __func__, 1, 1, "send pid %d (SIGUSR1) (%d)\n", pid, 10);
    else
        dbgMsg(2, "[%s:%d(%s):: Fail! pid %d of micom_pid is not mculinkd]\n", __FILE__,
               __LINE__, __func__, pid);
}

/* ---- state ---------------------------------------------------------------- */

int IsSystemRunning(void)
{
    return g_system_running.load();
}

int IsAppStartRunning(void)
{
    return g_loop_count.load() != 0 ? 1 : 0;
}

int SystemResetHook(int value)
{
    return value;
}

int SystemRecoveryHook(void)
{
    return 0;
}

int SystemTuneVm(void)
{
    SystemCommand("echo 4096 > /proc/sys/vm/min_free_kbytes");
    SystemCommand("echo 500 > /proc/sys/vm/dirty_expire_centisecs");
    SystemCommand("echo 500 > /proc/sys/vm/dirty_writeback_centisecs");
    SystemCommand("echo 5 > /proc/sys/vm/dirty_background_ratio");
    SystemCommand("echo 1 > /proc/sys/vm/dirty_ratio");
    SystemCommand("echo 1 > /proc/sys/vm/vfs_cache_pressure");
    SystemCommand("echo 100 > /proc/sys/vm/overcommit_ratio");
    util_msleep(10);
    return 1;
}
