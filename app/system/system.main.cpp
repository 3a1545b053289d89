/*
 * system.main.cpp - main of torvan, the recorder's main application.
 *
 * Options "bvsp:": -b runs as a daemon, -v keeps standard output and error
 * open in the daemon, -p prints the given ADAS engine pid, -s is accepted and
 * ignored. main never returns: it ends in the power loop.
 */
#include "ViduLog.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "dvr_fileman.h"
#include "event.manager.h"
#include "fcfg.h"
#include "io.gsensor.h"
#include "io.led.h"
#include "camera.manager.h"
#include "record.manager.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.manager.h"
#include "system.msg.h"
#include "system.service.h"
#include "system.sound.h"
#include "system.time.h"
#include "ui.api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#ifndef KX_BUILD_REVISION
#define KX_BUILD_REVISION "local"
#endif

namespace {

void print_banner(void)
{
    const char *frame = "##########################\n";
    printL(5, "%s", frame);
    printL(5, "TORVAN Application (%d)\n", getpid());
    printL(5, "APP. VERSION %d.%d.%d.(%c) \n", APP_VERSION_MAJOR, APP_VERSION_MINOR,
           APP_VERSION_PATCH, APP_VERSION_LETTER);
    printL(5, "Build Date : %s %s \n", __DATE__, __TIME__);
    printL(5, "Svn   Rev  : %s\n", KX_BUILD_REVISION);
    printL(5, "%s", frame);
    printL(5, "ADAS_RESULT_SHMEM_SIZE(%d)\n", ADAS_RESULT_SHMEM_SIZE);
    printL(5, "ADAS_PC_IMAGE_SHMEM_SIZE(%d)\n", ADAS_PC_IMAGE_SHMEM_SIZE);
    printL(5, "ADAS_MFT_SETUP_SHMEM_SIZE(%d)\n", ADAS_MFT_SETUP_SHMEM_SIZE);
    printL(5, "ADAS_CFG_SETUP_SHMEM_SIZE(%d)\n", ADAS_CFG_SETUP_SHMEM_SIZE);
}

void handle_options(int argc, char **argv)
{
    bool as_daemon = false;
    bool keep_output = false;
    int opt;
    while ((opt = getopt(argc, argv, "bvsp:")) != -1) {
        switch (opt) {
        case 'b':
            as_daemon = true;
            break;
        case 'v':
            keep_output = true;
            break;
        case 'p':
            printf("adas_pid : %d", atoi(optarg));
            break;
        case 's':
        default:
            break;
        }
    }
    if (as_daemon && daemon(1, keep_output ? 1 : 0) != 0)
        perror("daemon");
}

} // namespace

int main(int argc, char **argv)
{
    close(0);
    /* the console a line at a time, as on a terminal, also when it goes to
     * a file: the threads' lines and stderr's never cut into each other */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bind_process_to_core(3);
    dbgMsg(5, "[%s:%d(%s):: Torvan On! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(gettid()));
    SigInit(SystemSignalHandlerCallBack);
    SET_TraceModule(3);
    SET_TraceLevel(1);
    print_banner();

    openlog("torvan", LOG_PID, LOG_USER);
    syslog(LOG_USER | LOG_DEBUG, "Start : ppid (%d) pid (%d) \n", getppid(), getpid());
    closelog();

    if (argc > 1)
        handle_options(argc, argv);
    touch_pid("torvan_pid"); /* after -b: the file names the process that goes on */

    fcfg_lock_init();
    SysMsgOpen();
    rearcam_power_onoff(1);
    init_disk_manager();

    int disk_status = DiskManagerGetStatus();
    OpenSystem(argc, argv, disk_status);

    if (disk_status == DISK_READY) {
        dbgMsg(5, "[%s:%d(%s):: Suss! DISK_READY!]\n", __FILE__, __LINE__, __func__);
        fprintf(stderr, "call restartFileManager() %s %d %s \n", __FILE__, __LINE__, __func__);
        restartFileManager();
    } else {
        dbgMsg(2, "[%s:%d(%s):: Fail! MSG_SDCARD_INSERT, PLEASE CHECK DISK!]\n", __FILE__,
               __LINE__, __func__);
        util_msleep(4000);
        NotifyPost(SND_SEE_SD, 1);
    }

    RecordPostReady();
    dbgMsg(5, "SML_GX_Display_OSD_On !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    SML_GX_Display_OSD_On(320, 240);
    gui_start();
    ui_check_last_motion_in_parking();
    sml_encoder_start();
    sml_display_start();

    if (UIAPI_GET_InstallMode()) {
        BBoxAppEnterUIMode();
        RecordPostStop(0);
    } else if (disk_status == DISK_READY) {
        RecordPostStart(0);
    }

    gsensor_monitoring_start();
    if (int rc = init_recoding(); rc != 0)
        dbgMsg(2, "[%s:%d(%s):: Fail! init_recoding, nothing is recorded: %s]\n", __FILE__,
               __LINE__, __func__, strerror(-rc));
    init_event_manager();
    led_mode(1);
    AppStart();
}
