/*
 * system.firmware.update.cpp - the firmware update thread.
 *
 * Callers: fw_updater's main starts check_firmware_upgrade once, detached.
 * Threads owned: none (this is the update thread's code). It shares the
 * watchdog context with the main thread (fwup_wdt.h) and hands the main
 * thread its end through fwup_end_status().
 *
 * DESIGN: only a package whose signature checks with the board's key is
 * unpacked (the package tool checks it on the file it extracts from), and
 * only the images that package named are written: an image lying loose on
 * the card is never flashed. The package stays on the card until every
 * image is written, so an update cut short by a failing step or a power
 * loss can run again from the same package. A failing step stops the update
 * with a message on the status line; the board is then not reset.
 */
#include "system.firmware.update.h"

#include "fb_text.h"
#include "fwup_shell.h"
#include "fwup_wdt.h"
#include "sysfs_gpio.h"
#include "vpk_pkg.h"

#include "kx_board.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kSrc = "system/system.firmware.update";
constexpr const char *kStartPrompt = "/fwup_tmp/firmware_upgrade_start.raw";
constexpr const char *kRebootPrompt = "/fwup_tmp/reboot_system.raw";

struct Image {
    unsigned bit;
    const char *file;
    const char *partition;
    const char *run_line;
    const char *fail_line;
};

constexpr Image kImages[] = {
    {0x10, "2ndboot.bin", "/dev/mtd0", "[%s:%d] ===> run. fwup 2ndboot\n",
     "[%s:%d] fwup fail 2ndboot\n"},
    {0x08, "u-boot.img", "/dev/mtd1", "[%s:%d] ===> run. fwup uboot\n",
     "[%s:%d] fwup fail uboot\n"},
    {0x04, "uImage", "/dev/mtd2", "[%s:%d] ===> run. fwup kernel\n",
     "[%s:%d] fwup fail kernel\n"},
    {0x02, "ramdisk.gz", "/dev/mtd3", "[%s:%d] ===> run. fwup ramdisk\n",
     "[%s:%d] fwup fail ramdisk\n"},
    {0x01, "userfs.img", "/dev/mtd6", "[%s:%d] ===> run. fwup user\n",
     "[%s:%d] fwup fail user\n"},
};

std::atomic<int> g_end_status{-1};

std::string card_path(const char *name)
{
    return std::string(FWUP_CARD) + "/" + name;
}

bool exists(const std::string &board_path)
{
    struct stat st;
    return stat(kx_path(board_path).c_str(), &st) == 0;
}

/* Whether /proc/mounts lists the board path as a mount point. */
bool mounted(const char *mount_point)
{
    std::ifstream in(kx_path("/proc/mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dev, mnt;
        f >> dev >> mnt;
        if (mnt == mount_point)
            return true;
    }
    return false;
}

int run(const char *fmt, const char *a = nullptr, const char *b = nullptr,
        const char *c = nullptr, const char *d = nullptr)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), fmt, a, b, c, d);
    return fwup_system(cmd);
}

/* Renames a package (and its signature, or drops a signature left under
 * the new name) in the card folder. */
void take_package(const char *from)
{
    std::string src = kx_path(card_path(from));
    std::string dst = kx_path(card_path(FWUP_PACKAGE));
    if (rename(src.c_str(), dst.c_str()) != 0) {
        printf("[%s:%d] rename %s: %s\n", kSrc, __LINE__, from, strerror(errno));
        return;
    }
    std::string src_sig = src + ".sig";
    std::string dst_sig = dst + ".sig";
    if (rename(src_sig.c_str(), dst_sig.c_str()) != 0)
        unlink(dst_sig.c_str());
    sync();
}

/* Ends the thread without a reset: the main thread stops the watchdog and
 * the program ends with status. */
void *end_without_reset(int status)
{
    g_end_status.store(status);
    return nullptr;
}

void refuse(const char *why)
{
    printf("[%s:%d] firmware package refused: %s: nothing written\n", kSrc, __LINE__, why);
    fwup_status("Bad firmware package! ");
}

} // namespace

int fwup_end_status(void)
{
    return g_end_status.load();
}

void fwup_status(const char *text)
{
    fboot_lcd_status_user(text, FWUP_STATUS_X, FWUP_STATUS_Y, FWUP_STATUS_W, FWUP_STATUS_H, 1);
}

void fwup_power_pin(int value)
{
    gpio_t gpio;
    if (gpio_open(&gpio, FWUP_POWER_GPIO, GPIO_DIR_OUT) < 0) {
        fprintf(stderr, "gpio_open(): %s\n", gpio_errmsg(&gpio));
        return;
    }
    if (gpio_write(&gpio, value != 0) < 0)
        fprintf(stderr, "gpio_write(): %s\n", gpio_errmsg(&gpio));
    gpio_close(&gpio);
}

int fwup_play_audio(const char *path)
{
    char cmd[160];
    snprintf(cmd, sizeof(cmd), "aplay -c 1 -t raw -r 22050 -f S16_LE %s", path);
    fwup_system(cmd);
    printf("%s::%d >> play audio command >>> %s \n", kSrc, __LINE__, cmd);
    return 0;
}

int fwup_watchdog_reboot(void)
{
    wdt_set_time(1);
    return close_wdt();
}

int fwup_write_partition(const char *partition, const char *folder, const char *image)
{
    if (strcmp(partition, "/dev/mtd6") == 0 && strcmp(image, "userfs.img") == 0) {
        printf("umount nand1\n");
        fwup_system("umount /mnt/nand1");
        if (mounted("/mnt/nand1")) {
            printf("[%s:%d] /mnt/nand1 is still mounted: %s not erased\n", kSrc, __LINE__,
                   partition);
            return -1;
        }
    }
    int rc = run("flash_erase %s 0 0", partition);
    if (rc != 0) {
        printf("[%s:%d] flash_erase %s failed (status %d)\n", kSrc, __LINE__, partition, rc);
        return -1;
    }
    /* detaching fails when nothing is attached: not a failure of the write */
    rc = fwup_system("ubidetach -d 6");
    if (rc != 0)
        printf("[%s:%d] ubidetach -d 6: status %d\n", kSrc, __LINE__, rc);
    char path[192];
    snprintf(path, sizeof(path), "%s/%s", folder, image);
    rc = run("ubiformat %s -O 2048 -s 2048 -y -f %s;", partition, path);
    if (rc != 0) {
        printf("[%s:%d] ubiformat %s with %s failed (status %d)\n", kSrc, __LINE__, partition,
               path, rc);
        return -1;
    }
    printf(">> Firmware Update OK~\n");
    char cmd[420];
    snprintf(cmd, sizeof(cmd), "rm -rf %s %s_dump;sync", path, path);
    printf("%d.[ %s ]\n", 1, cmd);
    fwup_system(cmd);
    return 0;
}

void *check_firmware_upgrade(void *)
{
    if (!exists(FWUP_CARD) || !mounted(FWUP_CARD)) {
        printf("not exsit fwup folder \n");
        fwup_power_pin(0);
        fwup_status("No SD card! ");
        return end_without_reset(1);
    }

    if (exists(card_path(FWUP_PACKAGE_MADE)))
        take_package(FWUP_PACKAGE_MADE);
    if (exists(card_path(FWUP_PACKAGE_NEXT)))
        take_package(FWUP_PACKAGE_NEXT);

    const std::string package = card_path(FWUP_PACKAGE);
    bool have_package = exists(package);
    KX_PKG_INFO info = {};
    if (have_package) {
        if (!exists(FWUP_KEY)) {
            refuse("no firmware key " FWUP_KEY " on this board");
            return end_without_reset(1);
        }
        if (vpk_package_info(kx_path(package).c_str(), FWUP_MAGIC, &info) != 0) {
            refuse("the package cannot be read");
            return end_without_reset(1);
        }
        char cmd[256];
        snprintf(cmd, sizeof(cmd), FWUP_TOOL_CMD, FWUP_MAGIC, FWUP_KEY, FWUP_CARD,
                 package.c_str());
        int rc = fwup_system(cmd);
        if (rc != 0) {
            char why[96];
            snprintf(why, sizeof(why), "the package tool did not unpack it (status %d)", rc);
            refuse(why);
            return end_without_reset(1);
        }
    }

    unsigned mask = 0;
    for (const Image &img : kImages) {
        bool named = false;
        for (uint32_t i = 0; i < info.count; i++)
            named = named || strncmp(info.pkg[i].header.file_name, img.file, KX_PKG_NAME_SIZE) == 0;
        if (!exists(card_path(img.file)))
            continue;
        if (named)
            mask |= img.bit;
        else
            printf("[%s:%d] %s on the card is not from a signed package: not written\n", kSrc,
                   __LINE__, img.file);
    }
    printf("[%s:%d] fwup_flag = %#x\n", kSrc, __LINE__, mask);

    auto drop_package = [&]() {
        if (!have_package)
            return;
        printf("[%s:%d] unlink path = %s\n", kSrc, __LINE__, package.c_str());
        unlink(kx_link_path(package).c_str());
        unlink((kx_path(package) + ".sig").c_str());
        sync();
    };

    if (mask == 0) {
        drop_package();
        printf("not exsit fwup files \n");
        fwup_watchdog_reboot();
        return nullptr;
    }

    fwup_play_audio(kStartPrompt);
    fwup_power_pin(1);
    for (const Image &img : kImages) {
        if (!(mask & img.bit))
            continue;
        printf(img.run_line, kSrc, __LINE__);
        if (fwup_write_partition(img.partition, FWUP_CARD, img.file) < 0) {
            printf(img.fail_line, kSrc, __LINE__);
            fwup_power_pin(0);
            char text[64];
            snprintf(text, sizeof(text), "Update failed: %s ", img.file);
            fwup_status(text);
            return end_without_reset(1);
        }
    }
    drop_package();

    printf("firm_up complete!!!\n");
    fwup_power_pin(0);
    fwup_play_audio(kRebootPrompt);

    if (exists(card_path("config.dat"))) {
        char cmd[96];
        snprintf(cmd, sizeof(cmd), "/bin/rm -rf %s/config.dat", FWUP_CARD);
        fwup_system(cmd);
        printf(">>>>> app[%s:%d] %s\n", kSrc, __LINE__, cmd);
        fwup_system("sync");
        sleep(1);
    }
    sleep(1);
    run("umount %s", FWUP_CARD);
    fwup_status("Plz Power off ");

    printf(">>>>> app[%s:%d] watchdog reboot!\n", kSrc, __LINE__);
    fflush(stdout);
    fwup_watchdog_reboot();
    for (;;)
        sleep(1); /* until the watchdog resets the board */
}
