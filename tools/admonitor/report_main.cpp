/*
 * report_main.cpp - the monitor client: checks that the driver-assistance
 * shared memory is there, then reports to the monitoring computer once a
 * second over TCP for three days.
 *
 * Callers: started by hand on a running board ("d:n:s:", three options
 * that change nothing). Threads: the main thread sleeps; the report
 * client's thread (report_comm.cpp) does the work.
 */
#include "report_main.h"

#include "commonipc.h"
#include "kx/le_bytes.h"
#include "kx_file.h"
#include "report_comm.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

MAIN_DATA *g_pSharedMemory;
void *g_pSharedMemPcInfo;
void *g_pSharedMemMftSetupInfo;
void *g_pSharedMemCfgSetupInfo;

namespace {

constexpr unsigned kRunSeconds = 259200; /* three days */
int32_t g_report_count;                  /* records built so far */
FILE *g_address_file;                    /* open for the life of the process */

} // namespace

int _attach_memory(void)
{
    shmeminfo info = {};
    (void)ui_bb_shm_attach(&info); /* only a missing main segment counts */
    g_pSharedMemory = static_cast<MAIN_DATA *>(info.info[SHM_IDX_MAIN]);
    g_pSharedMemPcInfo = info.info[SHM_IDX_PCINFO];
    g_pSharedMemMftSetupInfo = info.info[SHM_IDX_MFT_SETUP];
    g_pSharedMemCfgSetupInfo = info.info[SHM_IDX_CFG_SETUP];
    if (g_pSharedMemory == nullptr) {
        printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!");
        fflush(stdout);
        return 0;
    }
    return 1;
}

int32_t _send_struct(char *buffer)
{
    std::span<uint8_t> out(reinterpret_cast<uint8_t *>(buffer), REPORT_RECORD_SIZE);
    const int32_t n = g_report_count++;
    const int32_t values[6] = {n, n + 11, n + 21, n + 31, n + 41, n + 51};
    for (size_t i = 0; i < 6; i++)
        kx::put_le32(out, i * 4, static_cast<uint32_t>(values[i]));
    return REPORT_RECORD_SIZE;
}

void report_read_address(char *address)
{
    /* a FIFO or a device under its name is neither waited on nor read */
    if (g_address_file == nullptr)
        g_address_file = kx_fopen_regular(REPORT_ADDRESS_FILE, "r");
    if (g_address_file == nullptr)
        return;
    char line[REPORT_ADDRESS_MAX + 1] = {};
    if (fgets(line, sizeof(line), g_address_file) == nullptr)
        return;
    printf("%d %s\n", 270, line);
    char found[REPORT_ADDRESS_MAX + 1];
    if (sscanf(line, "IP:%127s", found) == 1)
        snprintf(address, REPORT_ADDRESS_MAX + 1, "%s", found);
    printf("target : %s\n", address);
}

int report_main(int argc, char **argv)
{
    static char address[REPORT_ADDRESS_MAX + 1] = REPORT_DEFAULT_SERVER;
    report_read_address(address);

    int opt;
    while ((opt = getopt(argc, argv, "d:n:s:")) != -1) {
        /* -d, -n and -s are taken and change nothing */
    }

    if (_attach_memory() == 0)
        return 0;

    printf("%s\n", address);
    fflush(stdout);
    ThreadStruct *client = comm_create(address);
    if (client == nullptr)
        return 0;
    comm_setcallback(client, _send_struct);
    comm_start(client);
    fflush(stdout);
    unsigned left = kRunSeconds;
    while (left > 0)
        left = sleep(left);
    comm_destroy(client);
    return 0;
}

/* ---- helpers the program does not call ------------------------------------------ */

int report_append_value(char *text, size_t size, const char *name, int value)
{
    size_t used = strnlen(text, size);
    if (used < size)
        snprintf(text + used, size - used, "{%s=%d}", name, value);
    return static_cast<int>(strnlen(text, size));
}

void *report_print_task(void *text)
{
    for (;;) {
        printf("%s\n", static_cast<const char *>(text));
        sleep(1);
    }
    return nullptr;
}

int32_t report_empty_struct(char *)
{
    return 0;
}
