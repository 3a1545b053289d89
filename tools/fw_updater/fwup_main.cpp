/*
 * fw_updater - updates the board's flash from a firmware package on the
 * SD card behind a status line on the LCD.
 *
 *   fw_updater [-b [-v]]
 *
 * -b runs it as a daemon (keeping its working folder); -v keeps standard
 * input, output and error open then. The program backs the settings up to
 * the card, shows "Updating UserFs.img...", starts the watchdog and the
 * update thread, and feeds the watchdog every 5 s. An update that ends in
 * a reset never returns; one that stops without a reset (no card, a refused
 * package, a failing flash step) stops the watchdog and ends with status 1.
 */
#include "fb_text.h"
#include "fwup_shell.h"
#include "fwup_wdt.h"
#include "system.firmware.update.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr const char *kSrc = "fw_updater/fwup_main";
constexpr int kKeepAliveMs = 5000;
constexpr int kPollMs = 100;

void back_up_settings()
{
    fwup_system("cp /mnt/config/data_setup.cfg /mnt/mmc/cfg/data_setup.cfg");
    fwup_system("cp /mnt/config/data_product.cfg /mnt/mmc/data_product.cfg");
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("lmx_fwup!!!\n");
    bool as_daemon = false, verbose = false;
    if (argc > 1) {
        int c;
        while ((c = getopt(argc, argv, "bv")) != -1) {
            if (c == 'b')
                as_daemon = true;
            else if (c == 'v')
                verbose = true;
        }
    }
    if (as_daemon && daemon(1, verbose ? 1 : 0) != 0)
        perror("daemon");

    back_up_settings();

    FB_TEXT_SETUP setup = {};
    setup.fb_addr = 0x43000000;
    setup.bpp = 32;
    setup.width = FWUP_STATUS_W;
    setup.height = FWUP_STATUS_H;
    setup.bg_color = 0;
    setup.fg_color = 0xFFFFFF;
    fb_text_init(&setup);

    char status[128];
    snprintf(status, sizeof(status), "%s", "Updating UserFs.img...");
    printf("main display_status %s !!!\n", status);
    fwup_status(status);

    open_wdt();

    pthread_t th;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&th, &attr, check_firmware_upgrade, nullptr) != 0)
        printf("%s:%d:: ERROR. check_firmware_upgrade Loop : TH_CREATE\n", kSrc, __LINE__);
    pthread_attr_destroy(&attr);

    for (;;) {
        wdt_keep_alive();
        for (int waited = 0; waited < kKeepAliveMs; waited += kPollMs) {
            int end = fwup_end_status();
            if (end >= 0) {
                /* stopped without a reset: leave the board as it was */
                wdt_stop();
                close_wdt();
                printf("[%s:%d] update stopped: watchdog stopped, exit %d\n", kSrc, __LINE__, end);
                return end;
            }
            util_msleep(kPollMs);
        }
    }
}
