/*
 * adas_main.cpp - adas_engine, the driver-assistance engine.
 *
 *   adas_engine [-b] [-v] [-p LEVEL]
 *
 * -b moves into the background, -v keeps standard output and error there,
 * -p sets the trace level (taken modulo 5; 1..3 trace, anything else is
 * silent). The engine waits for mculinkd's /tmp/share_pid and torvan's
 * /tmp/pump_pid (written with torvan's first driver-assistance frame),
 * writes /tmp/adas_pid, reads /mnt/mmc/adas_debug.ini, opens the result
 * queue to torvan and runs its frame loop until SIGUSR2. SIGUSR1 asks it
 * to reload the setups.
 */
#include "adas_ctx.h"
#include "adas_debug.h"
#include "adas_process_m.h"
#include "adas_trace.h"
#include "commonipc.h"
#include "ViduLog.h"
#include "kx_board.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

namespace {

/* Waits, looking once a second, for a board file; false on SIGUSR2. */
bool wait_for_file(const char *board_path)
{
    const std::string path = kx_path(board_path);
    while (access(path.c_str(), F_OK) != 0) {
        if (gQuit.load() != 0)
            return false;
        sleep(1);
    }
    return gQuit.load() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    close(0);
    adas_install_signals();
    bind_process_to_core(12);

    if (!wait_for_file("/tmp/share_pid") || !wait_for_file("/tmp/pump_pid"))
        return 0;

    SET_TraceModule(ADAS_TRACE_MODULE);
    SET_TraceLevel(1);
    ADAS_TRACE(1, "##########################\n");
    ADAS_TRACE(1, "ADAS Application (%d)\n", getpid());
    ADAS_TRACE(1, "Build Date : %s\n", __DATE__);
    ADAS_TRACE(1, "Build Time : %s\n", __TIME__);
    ADAS_TRACE(1, "##########################\n");
    touch_pid("adas_pid");

    uint32_t level = 0;
    int background = 0, verbose = 0;
    if (argc > 1) {
        int c;
        while ((c = getopt(argc, argv, "bvp:")) != -1) {
            switch (c) {
            case 'p': level = static_cast<uint32_t>(strtol(optarg, nullptr, 10)) % 5; break;
            case 'v': verbose = 1; break;
            case 'b': background = 1; break;
            default: break;
            }
        }
    }
    printf("%d %d\n", background, verbose);
    fflush(stdout);
    if (background != 0) {
        if (daemon(1, verbose) == 0)
            touch_pid("adas_pid"); /* torvan signals the process that runs on */
    }
    SET_TraceLevel(level >= 1 && level <= 3 ? static_cast<int>(level) : 0);

    debug_ini_parse();
    ShareMsgQueueOpen();
    front_process();
    return 0;
}
