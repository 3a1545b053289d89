/*
 * lmx_mcu_main.cpp - mculinkd's start-up.
 *
 * The first long-running program of the board: it creates the shared
 * memory the others attach, waits until torvan has made the status FIFO,
 * then runs the link, status and watchdog threads. The program has no
 * orderly exit: the board loses power, or the microcontroller resets it.
 *
 * DESIGN: the SIGUSR1 handler only records the signal; the main thread,
 * which idles in 1 ms steps (or waits in the console), acts on it. Segment
 * creation is retried at a calm pace, never in a tight loop.
 */
#include "lmx_mcu_main.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/shm_records.h"
#include "lmx_mcu_jtp.h"
#include "lmx_mcu_manual.h"
#include "lmx_mcu_pipe.h"
#include "lmx_mcu_power.h"
#include "mcu_command.h"
#include "mcu_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

void *g_pSharedMemory = nullptr;
void *g_pSharedMemPcInfo = nullptr;
void *g_pSharedMemMftSetupInfo = nullptr;
void *g_pSharedMemCfgSetupInfo = nullptr;
void *g_pSharedMemRear = nullptr;

namespace {

constexpr int kAppVersion[3] = {1, 6, 7};
constexpr char kAppVersionTag = 'a';
constexpr const char *kSourceRevision = "kxbox";
constexpr useconds_t kShmRetryUs = 500 * 1000;

volatile sig_atomic_t g_pending_signal = 0;
int g_manual = 0;

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGBUS:
        return "SIGBUS";
    case SIGKILL:
        return "SIGKILL";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "UNKNOWN-SIG";
    }
}

void sig_usr(int sig)
{
    g_pending_signal = sig;
}

void print_banner()
{
    dbgMsg(5, "##########################\n");
    dbgMsg(5, "MICOM Application (%d)\n", getpid());
    dbgMsg(5, "APP. VERSION %d.%d.%d.(%c) \n", kAppVersion[0], kAppVersion[1], kAppVersion[2],
           kAppVersionTag);
    dbgMsg(5, "Svn   Rev  : %s\n", kSourceRevision);
    dbgMsg(5, "Build Date : %s %s \n", __DATE__, __TIME__);
    dbgMsg(5, "Build Time : %s\n", __TIME__);
    dbgMsg(5, "##########################\n");
}

void parse_options(int argc, char **argv)
{
    if (argc < 2)
        return;
    int daemon_mode = 0, keep_output = 0, opt;
    while ((opt = getopt(argc, argv, "bvporg:f:ms")) != -1) {
        switch (opt) {
        case 'm':
            g_manual = 1;
            break;
        case 'b':
            daemon_mode = 1;
            break;
        case 'v':
            keep_output = 1;
            break;
        default: /* p, o, r, g, f and s are accepted and change nothing */
            break;
        }
    }
    if (daemon_mode) {
        g_manual = 0;
        if (daemon(1, keep_output) != 0)
            perror("daemon");
    }
}

/* Creates the five segments; calls again, calmly, until all are there. */
void create_shared_memory()
{
    static const char *const kNames[SHM_IDX_COUNT] = {
        "g_pSharedMemory", "g_pSharedMemPcInfo", "g_pSharedMemMftSetupInfo",
        "g_pSharedMemCfgSetupInfo", "g_pSharedMemRear",
    };
    for (;;) {
        shmeminfo info;
        memset(&info, 0, sizeof(info));
        if (ui_bb_shm_start(&info) == 0)
            perror("[mculinkd] ui_bb_shm_attach fail");
        int missing = -1;
        for (int i = 0; i < SHM_IDX_COUNT && missing < 0; i++)
            if (info.info[i] == nullptr)
                missing = i;
        if (missing < 0) {
            g_pSharedMemory = info.info[SHM_IDX_MAIN];
            g_pSharedMemPcInfo = info.info[SHM_IDX_PCINFO];
            g_pSharedMemMftSetupInfo = info.info[SHM_IDX_MFT_SETUP];
            g_pSharedMemCfgSetupInfo = info.info[SHM_IDX_CFG_SETUP];
            g_pSharedMemRear = info.info[SHM_IDX_REAR];
            return;
        }
        printf("micom %s not attached!!!!!!!!!!!!!!!!!!!!!!", kNames[missing]);
        fflush(stdout);
        ui_bb_shm_detach(&info);
        usleep(kShmRetryUs);
    }
}

[[noreturn]] void error_handler()
{
    mcu_system_command("aplay -f S16_LE -c 1 -t raw -r 22050 /mnt/nand1/torvan/pcm/00/see_sd.pcm");
    mcu_wdt_process(MCU_WDT_PREPARE);
    wd_en_pin_low();
    for (;;) /* the watchdog is active and never clocked: the board resets */
        pause();
}

} // namespace

uint16_t set_micom_errortype(uint16_t errortype)
{
    if (g_pSharedMemory != nullptr)
        static_cast<MAIN_DATA *>(g_pSharedMemory)->reserved4 = errortype;
    return errortype;
}

void print_help()
{
    fprintf(stderr, " ---------------------------------------------------------------\n"
                    " Help for parameter usage \n");
    fprintf(stderr, " [-m ]....: manual control \n");
    fprintf(stderr, " [-d ]....: daemon mode \n");
    fprintf(stderr, " [-v ]....: dbg msg  \n");
}

void mculinkd_check_signal()
{
    int sig = g_pending_signal;
    if (sig == 0)
        return;
    g_pending_signal = 0;
    dbgMsg(2, "[%s:%d(%s):: MICOM ERROR SIG_TYPE:%d(%s) =====]\n", __FILE__, __LINE__, __func__,
           sig, signal_name(sig));
    mcu_wdt_process(MCU_WDT_STOP);
    signal(SIGUSR1, SIG_IGN); /* a second SIGUSR1 changes nothing */
}

int mculinkd_wait_fifo()
{
    /* Try n ends at start + n pauses on the monotonic clock: the time the
     * tries and the signal checks take never adds up, so the 212th try
     * comes 212 pauses after the first (106 s), however busy the board. */
    const long long pause_ns = static_cast<long long>(mcu_settings().fifo_retry_ms) * 1000000LL;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int tries = 1;; tries++) {
        int opened = pipe_sender_open();
        const long long end_ns = start.tv_nsec + tries * pause_ns;
        struct timespec deadline;
        deadline.tv_sec = start.tv_sec + static_cast<time_t>(end_ns / 1000000000LL);
        deadline.tv_nsec = static_cast<long>(end_ns % 1000000000LL);
        /* SIGUSR1 interrupts the sleep: it is handled at once */
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
            mculinkd_check_signal();
        mculinkd_check_signal();
        if (opened)
            return 1;
        if (tries >= MCU_FIFO_WAIT_TRIES) {
            dbgMsg(4, "[%s:%d(%s):: micom wait for torvan pipe, torvan_wait_count:%d]\n",
                   __FILE__, __LINE__, __func__, tries);
            return 0;
        }
    }
}

int mculinkd_main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0); /* each diagnostic line as it happens */
    SET_TraceModule(50);
    SET_TraceLevel(2);
    print_banner();
    parse_options(argc, argv);
    printf("action : %d\n", g_manual);
    fflush(stdout);
    touch_pid("micom_pid");
    mcu_settings_load();
    signal(SIGPIPE, SIG_IGN); /* a FIFO reader that goes away must not end the daemon */

    create_shared_memory();
    touch_pid("share_pid");
    dbgMsg(5, "[%s:%d(%s):: All g_pSharedMemRear attached]\n", __FILE__, __LINE__, __func__);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sig_usr;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, nullptr) != 0)
        perror("sigaction");

    if (!mculinkd_wait_fifo()) {
        sync();
        error_handler();
    }

    mcu_wdt_process(MCU_WDT_PREPARE);
    pmic_input_pwr_en_dsp_pin_open();
    /* without the link or the status thread the board cannot be run: the
     * watchdog resets it (the start logged why) */
    if (mcu_comm_start() != 0 || mcu_pipe_send_start() != 0)
        error_handler();
    mcu_wdt_process(MCU_WDT_START);

    if (g_manual)
        manual_main(argc, argv);
    for (;;) {
        usleep(1000);
        mculinkd_check_signal();
    }
}
