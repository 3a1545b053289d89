/*
 * fw_updater_test.cpp - whole updates on a board root: fw_updater runs as
 * on the board, its commands through the command server's runner, the
 * flash partitions are files, the watchdog and GPIO are the device models.
 */
#include "fb_text.h"
#include "vpk_pkg.h"

#include "board_root.h"
#include "kx/unique_fd.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "process.h"
#include "screen_png.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kPartitionSize = 256 * 1024;
const char *const kImages[] = {"2ndboot.bin", "u-boot.img", "uImage", "ramdisk.gz", "userfs.img"};
const char *const kPartitions[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3",
                                   "/dev/mtd6"};

/* A record line "<ms> <text>" of a device model or of the updater's commands. */
struct Record {
    double ms;
    std::string text;
};

std::vector<Record> records(const std::string &path)
{
    std::vector<Record> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Record r;
        f >> r.ms;
        std::getline(f >> std::ws, r.text);
        out.push_back(r);
    }
    return out;
}

/* Time of the first record that contains text, or -1. */
double first(const std::vector<Record> &rs, const std::string &text)
{
    for (const Record &r : rs)
        if (r.text.find(text) != std::string::npos)
            return r.ms;
    return -1;
}

double last(const std::vector<Record> &rs, const std::string &text)
{
    double t = -1;
    for (const Record &r : rs)
        if (r.text.find(text) != std::string::npos)
            t = r.ms;
    return t;
}

class FwUpdate : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        for (const char *p : kPartitions)
            kxtest::write_file(board.path(p), std::string(kPartitionSize, '\xAA'));
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr), 0);
        ASSERT_EQ(kx_mount("ubi0:userfs", "/mnt/nand1", "ubifs", 0, nullptr), 0);
        kxtest::write_file(board.path("/mnt/config/data_setup.cfg"), "[setup]\nvolume=13\n");
        fs::create_directories(board.path("/mnt/mmc/cfg"));
        /* the LCD: the panel's portrait memory, 240 x 320 */
        kxtest::write_file(board.path("/sim/fb0"), "xres=240 yres=320 phys=0x0\n");
        kxtest::write_file(board.path("/dev/fb0"), std::string(240 * 320 * 4, '\0'));

        work = board.path("/sim/maker");
        fs::create_directories(work);
        priv = work + "/maker.key";
        ASSERT_EQ(kxtest::run_command("openssl genpkey -algorithm EC -pkeyopt "
                                      "ec_paramgen_curve:P-256 -out '" + priv + "'"),
                  0);
        ASSERT_EQ(kxtest::run_command("openssl pkey -in '" + priv + "' -pubout -out '" +
                                      board.path("/mnt/config/fwup_key.pem") + "'"),
                  0);
        std::mt19937 rng(56);
        for (const char *name : kImages) {
            std::string data(1000 + rng() % 60000, '\0');
            for (char &c : data)
                c = static_cast<char>(rng());
            images.push_back(data);
            kxtest::write_file(work + "/" + name, data);
        }
    }

    /* Makes a package of the images in the maker's folder; signed unless told. */
    void make_package(bool sign = true)
    {
        std::string cmd = "cd '" + work + "' && '" + kx_bin_dir() + "/vpk' -c" +
                          (sign ? " -s maker.key" : "");
        for (const char *name : kImages)
            cmd += std::string(" ") + name;
        std::string out;
        ASSERT_EQ(kxtest::run_command(cmd, &out), 0) << out;
    }

    /* Puts a file of the maker's folder on the card under name. */
    void to_card(const std::string &from, const std::string &name)
    {
        fs::copy_file(work + "/" + from, board.path("/mnt/mmc/" + name),
                      fs::copy_options::overwrite_existing);
    }

    /* Starts fw_updater and waits until it ends or its log shows until. */
    void run_updater(const std::string &until)
    {
        std::string err;
        log = board.path("/sim/fw_updater.out");
        pid = kx_spawn({"fw_updater"}, log, err);
        ASSERT_GT(pid, 0) << err;
        bool done = kxtest::wait_until(
            [&] {
                if (!until.empty() && kxtest::read_file(log).find(until) != std::string::npos)
                    return true;
                status = kx_wait(pid, 0);
                return status != -1;
            },
            std::chrono::seconds(90));
        ASSERT_TRUE(done) << kxtest::read_file(log);
    }

    void TearDown() override
    {
        if (pid > 0 && status == -1)
            kx_stop(pid, SIGKILL, 10000); /* the watchdog's reset */
    }

    /* Whether the LCD, as its viewer sees it (upright, 320 x 240), shows
     * exactly text on one line: its glyph boxes painted in a row, each the
     * right way round and up, white where the font says, and nothing else. */
    bool lcd_shows(const std::string &text)
    {
        ScreenPicture lcd;
        std::string err;
        if (!screen_read("lcd", lcd, err) || lcd.width != 320 || lcd.height != 240) {
            ADD_FAILURE() << text << ": " << err << " " << lcd.width << "x" << lcd.height;
            return false;
        }
        uint32_t x0 = lcd.width, y0 = lcd.height, x1 = 0, y1 = 0;
        size_t painted = 0;
        for (uint32_t y = 0; y < lcd.height; y++)
            for (uint32_t x = 0; x < lcd.width; x++)
                if (lcd.at(x, y) >> 24 == 0xFF) {
                    painted++;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        const size_t w = text.size() * FB_GLYPH_W;
        EXPECT_EQ(painted, w * FB_GLYPH_H) << text;
        if (painted != w * FB_GLYPH_H || x1 - x0 + 1 != w || y1 - y0 + 1 != FB_GLYPH_H)
            return false;
        size_t wrong = 0;
        for (size_t i = 0; i < text.size(); i++)
            for (int row = 0; row < FB_GLYPH_H; row++)
                for (int bit = 0; bit < FB_GLYPH_W; bit++) {
                    const bool on = fb_font_8x16[static_cast<unsigned char>(text[i]) * 16 + row] & (0x80 >> bit);
                    const uint32_t v = lcd.at(x0 + static_cast<uint32_t>(i * FB_GLYPH_W + bit), y0 + row);
                    wrong += v != (on ? 0xFFFFFFFFu : 0xFF000000u);
                }
        EXPECT_EQ(wrong, 0u) << text;
        return wrong == 0;
    }

    std::string partition(int i) { return kxtest::read_file(board.path(kPartitions[i])); }
    std::string output() { return kxtest::read_file(log); }

    std::string work, priv, log;
    std::vector<std::string> images;
    pid_t pid = -1;
    int status = -1;
};

TEST_F(FwUpdate, ASignedPackageIsWrittenInOrderAndTheWatchdogResetsTheBoard)
{
    make_package();
    to_card(VPK_PACKAGE_NAME, VPK_PACKAGE_NAME);
    to_card(VPK_PACKAGE_NAME ".sig", VPK_PACKAGE_NAME ".sig");
    kxtest::write_file(board.path("/mnt/mmc/config.dat"), "old system configuration");

    run_updater("watchdog reboot!");
    /* the reset: the time-out is 1 s and nobody feeds the watchdog any more */
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto wdt = records(board.path("/sim/watchdog.log"));
    std::string out = output();
    EXPECT_EQ(kx_wait(pid, 0), -1) << "the updater waits for the reset: " << out;

    /* every partition holds its image, the rest of it erased */
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(kPartitions[i]);
        std::string p = partition(i);
        ASSERT_EQ(p.size(), kPartitionSize);
        EXPECT_EQ(p.substr(0, images[i].size()), images[i]);
        EXPECT_EQ(p.find_first_not_of('\xFF', images[i].size()), std::string::npos);
    }

    /* the commands, in the order of the images: nand1 unmounted before mtd6 */
    auto cmds = records(board.path("/sim/fwup_commands.log"));
    double prev = 0;
    for (int i = 0; i < 5; i++) {
        double erase = first(cmds, std::string("0 flash_erase ") + kPartitions[i] + " 0 0");
        double format = first(cmds, std::string("0 ubiformat ") + kPartitions[i] +
                                        " -O 2048 -s 2048 -y -f /mnt/mmc/" + kImages[i]);
        ASSERT_GT(erase, prev) << kPartitions[i];
        EXPECT_GT(format, erase);
        prev = format;
    }
    EXPECT_LT(first(cmds, "umount /mnt/nand1"), first(cmds, "flash_erase /dev/mtd6"));
    std::string detach = kxtest::read_file(board.path("/sim/ubidetach.log"));
    EXPECT_EQ(detach, "ubidetach -d 6\nubidetach -d 6\nubidetach -d 6\nubidetach -d 6\nubidetach -d 6\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '~'), 5) << out; /* ">> Firmware Update OK~" */

    /* GPIO 56 high around the writes, low after; the watchdog fed before,
     * set to 1 s after the last write and never fed again */
    auto gpio = records(board.path("/sim/gpio.log"));
    double high = first(gpio, "/sys/class/gpio/gpio56/value 1");
    double low = last(gpio, "/sys/class/gpio/gpio56/value 0");
    ASSERT_GT(high, 0);
    EXPECT_LT(high, first(cmds, "flash_erase /dev/mtd0"));
    EXPECT_GT(low, last(cmds, "ubiformat /dev/mtd6"));
    double timeout = first(wdt, "timeout 1");
    ASSERT_GT(timeout, 0) << kxtest::read_file(board.path("/sim/watchdog.log"));
    EXPECT_GT(first(wdt, "keepalive"), 0);
    EXPECT_LT(first(wdt, "keepalive"), first(cmds, "flash_erase"));
    EXPECT_GT(timeout, low);
    EXPECT_LT(last(wdt, "keepalive"), timeout);
    EXPECT_EQ(first(wdt, "options"), -1) << "the watchdog was never stopped";

    /* prompts, clean card: package, images and config.dat gone, card unmounted */
    auto aplay = kxtest::read_file(board.path("/sim/aplay.log"));
    EXPECT_NE(aplay.find("firmware_upgrade_start.raw"), std::string::npos);
    EXPECT_NE(aplay.find("reboot_system.raw"), std::string::npos);
    EXPECT_FALSE(kx_card_is_mounted());
    char card[512];
    ASSERT_EQ(kx_card_folder_r(card, sizeof(card)), 0);
    std::vector<std::string> left;
    for (const auto &e : fs::recursive_directory_iterator(card))
        left.push_back(fs::relative(e.path(), card).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cfg", "cfg/data_setup.cfg"}));
    EXPECT_EQ(kxtest::read_file(std::string(card) + "/cfg/data_setup.cfg"),
              "[setup]\nvolume=13\n");
    EXPECT_NE(out.find("[system/system.firmware.update:"), std::string::npos);
    EXPECT_NE(out.find("fwup_flag = 0x1f"), std::string::npos) << out;

    /* the status line shows "Plz Power off " */
    EXPECT_TRUE(lcd_shows("Plz Power off "));
    /* saved as PNG beside the build's programs, and read back by ffprobe */
    std::string png = kx_bin_dir() + "/../fw_updater_status.png";
    ASSERT_EQ(kxtest::run_command("'" + kx_bin_dir() + "/kxscreen' lcd '" + png + "'"), 0);
    std::string dims;
    ASSERT_EQ(kxtest::run_command("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                                      png + "'",
                                  &dims),
              0);
    EXPECT_EQ(dims, "320,240\n") << "the panel upright";
}

TEST_F(FwUpdate, AFailingFlashStepStopsTheUpdateAndKeepsThePackage)
{
    make_package();
    to_card(VPK_PACKAGE_NAME, VPK_PACKAGE_NAME);
    to_card(VPK_PACKAGE_NAME ".sig", VPK_PACKAGE_NAME ".sig");
    kxtest::write_file(board.path("/sim/ubiformat.fail"), "/dev/mtd1\n");

    run_updater("");
    std::string out = output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("fwup fail uboot"), std::string::npos) << out;
    EXPECT_EQ(out.find("fwup kernel"), std::string::npos) << out;

    /* mtd0 written, mtd1 erased by the step that failed, the rest untouched */
    EXPECT_EQ(partition(0).substr(0, images[0].size()), images[0]);
    EXPECT_EQ(partition(1), std::string(kPartitionSize, '\xFF'));
    for (int i = 2; i < 5; i++)
        EXPECT_EQ(partition(i), std::string(kPartitionSize, '\xAA')) << kPartitions[i];

    /* power pin low again, watchdog stopped rather than left to reset */
    auto gpio = records(board.path("/sim/gpio.log"));
    EXPECT_GT(last(gpio, "gpio56/value 0"), last(gpio, "gpio56/value 1"));
    auto wdt = records(board.path("/sim/watchdog.log"));
    EXPECT_GT(first(wdt, "options 1"), 0); /* WDIOS_DISABLECARD */
    EXPECT_EQ(first(wdt, "timeout"), -1);
    /* the package stays for another try; the written image is gone */
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/firmware_upgrade.vpk")));
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/firmware_upgrade.vpk.sig")));
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/2ndboot.bin")));
    EXPECT_TRUE(kx_card_is_mounted());
    EXPECT_TRUE(lcd_shows("Update failed: u-boot.img "));
}

TEST_F(FwUpdate, RefusedPackagesWriteNothingAndEndTheUpdater)
{
    enum class Case { Unsigned, Tampered, NoKey, NoCard };
    const struct {
        const char *why;
        Case what;
        const char *says;
    } cases[] = {
        {"an unsigned package", Case::Unsigned, "SIGNATURE ERROR"},
        {"a package changed after signing", Case::Tampered, "SIGNATURE ERROR"},
        {"a board without the maker's key", Case::NoKey, "no firmware key"},
        {"no card", Case::NoCard, "not exsit fwup folder "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        /* a fresh start for every case on this board */
        for (const char *p : kPartitions)
            kxtest::write_file(board.path(p), std::string(kPartitionSize, '\xAA'));
        for (const char *name : {"fwup_commands.log", "watchdog.log", "watchdog", "gpio.log"})
            fs::remove(board.path(std::string("/sim/") + name));
        if (!kx_card_is_mounted()) {
            kx_card_insert(0, 0);
            kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr);
        }
        make_package(c.what != Case::Unsigned);
        if (c.what == Case::Unsigned)
            fs::remove(work + "/" VPK_PACKAGE_NAME ".sig");
        to_card(VPK_PACKAGE_NAME, VPK_PACKAGE_NAME);
        if (c.what != Case::Unsigned)
            to_card(VPK_PACKAGE_NAME ".sig", VPK_PACKAGE_NAME ".sig");
        else
            fs::remove(board.path("/mnt/mmc/" VPK_PACKAGE_NAME ".sig"));
        if (c.what == Case::Tampered) {
            std::fstream f(board.path("/mnt/mmc/" VPK_PACKAGE_NAME),
                           std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(300);
            f.put('\x42');
        }
        std::string key = board.path("/mnt/config/fwup_key.pem");
        std::string saved_key = kxtest::read_file(key);
        if (c.what == Case::NoKey)
            fs::remove(key);
        if (c.what == Case::NoCard) { /* the board started without a card */
            kx_umount2(KX_CARD_MOUNT_POINT, 0);
            kx_card_eject();
        }

        status = -1;
        run_updater("");
        std::string out = output();
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_TRUE(lcd_shows(c.what == Case::NoCard ? "No SD card! " : "Bad firmware package! "));
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(partition(i), std::string(kPartitionSize, '\xAA')) << kPartitions[i];
        auto cmds = records(board.path("/sim/fwup_commands.log"));
        EXPECT_EQ(first(cmds, "flash_erase"), -1);
        EXPECT_EQ(first(cmds, "ubiformat"), -1);
        auto wdt = records(board.path("/sim/watchdog.log"));
        EXPECT_GT(first(wdt, "options 1"), 0) << "the watchdog is stopped, not fed for ever";
        EXPECT_EQ(first(wdt, "timeout"), -1);
        if (c.what == Case::NoKey)
            kxtest::write_file(key, saved_key);
        if (c.what != Case::NoCard) {
            EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/firmware_upgrade.vpk")));
        }
        fs::remove(board.path("/mnt/mmc/firmware_upgrade.vpk"));
        fs::remove(board.path("/mnt/mmc/firmware_upgrade.vpk.sig"));
    }
}

TEST_F(FwUpdate, TheNextPackageWinsOverTheOneTheToolMade)
{
    make_package();
    to_card(VPK_PACKAGE_NAME, VPK_PACKAGE_NAME);
    to_card(VPK_PACKAGE_NAME ".sig", VPK_PACKAGE_NAME ".sig");
    /* next_upgrade.vpk: a package of the user file system alone, new content */
    std::string next_fs(5000, 'N');
    kxtest::write_file(work + "/userfs.img", next_fs);
    std::string out;
    ASSERT_EQ(kxtest::run_command("cd '" + work + "' && '" + kx_bin_dir() +
                                      "/vpk' -c -s maker.key userfs.img",
                                  &out),
              0)
        << out;
    to_card(VPK_PACKAGE_NAME, "next_upgrade.vpk");
    to_card(VPK_PACKAGE_NAME ".sig", "next_upgrade.vpk.sig");

    run_updater("watchdog reboot!");
    out = output();
    EXPECT_NE(out.find("fwup_flag = 0x1"), std::string::npos) << out;
    EXPECT_EQ(partition(4).substr(0, next_fs.size()), next_fs);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(partition(i), std::string(kPartitionSize, '\xAA')) << kPartitions[i];
    /* both packages are gone from the card: the first was replaced, the next used */
    char card[512];
    ASSERT_EQ(kx_card_folder_r(card, sizeof(card)), 0);
    for (const char *name : {VPK_PACKAGE_NAME, "next_upgrade.vpk", "firmware_upgrade.vpk",
                             "firmware_upgrade.vpk.sig", "userfs.img"})
        EXPECT_FALSE(fs::exists(std::string(card) + "/" + name)) << name;
}

/* An update on a card of little capacity: one whose images fit the card
 * goes through, one whose user file system cannot be unpacked on it is
 * refused before any flash is touched. The card is a file system of its
 * capacity, as on the whole board: a tmpfs on the root's /mnt (which holds
 * the card's mount point and its own folder), with the flash's folders
 * /mnt/nand1 and /mnt/config bound on it from the root, so they stay off
 * the card. It is mounted in this test process's own mount namespace, which
 * the updater and the package tool the command server runs for it inherit,
 * so a full card is the card's own "No space left on device"; it goes with
 * the test (and with the process). */
class FwUpdateOnASmallCard : public FwUpdate {
  protected:
    static constexpr size_t kBigImage = 200000;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(kxtest::own_mount_namespace(&why)) << why;
        mnt = board.path("/mnt");
        /* the flash folders, held before the card's file system covers them */
        UniqueFd nand1(open((mnt + "/nand1").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd config(open((mnt + "/config").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(nand1.ok() && config.ok()) << strerror(errno);
        /* as large as the card FwUpdate puts in, until the package is on it */
        ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", kCardFlags,
                        ("size=" + std::to_string(KX_CARD_DEFAULT_CAPACITY) + ",mode=0755").c_str()),
                  0)
            << mnt << ": " << strerror(errno);
        card_mounted = true;
        for (const char *folder : {"mmc", ".card", "nand1", "config"})
            ASSERT_TRUE(fs::create_directory(mnt + "/" + folder)) << folder;
        for (const auto &[fd, folder] : {std::pair{nand1.get(), "nand1"}, std::pair{config.get(), "config"}})
            ASSERT_EQ(mount(("/proc/self/fd/" + std::to_string(fd)).c_str(), (mnt + "/" + folder).c_str(),
                            nullptr, MS_BIND, nullptr),
                      0)
                << folder << ": " << strerror(errno);

        FwUpdate::SetUp();
        std::mt19937 rng(57);
        images[4].assign(kBigImage, '\0');
        for (char &c : images[4])
            c = static_cast<char>(rng());
        kxtest::write_file(work + "/userfs.img", images[4]);
    }

    void TearDown() override
    {
        FwUpdate::TearDown();
        if (card_mounted && umount2(mnt.c_str(), MNT_DETACH) != 0) /* with the flash binds */
            ADD_FAILURE() << "umount " << mnt << ": " << strerror(errno);
    }

    /* The card's file system: its block size, and bytes in use and free. */
    struct statvfs card_fs() const
    {
        struct statvfs st = {};
        EXPECT_EQ(statvfs(mnt.c_str(), &st), 0) << strerror(errno);
        return st;
    }

    uint64_t block() const { return card_fs().f_bsize; }
    /* What a file of size bytes takes on the card: whole blocks. */
    uint64_t room(uint64_t size) const { return (size + block() - 1) / block() * block(); }

    /* Puts the signed package on the card, then makes the card just large
     * enough to keep free bytes (whole blocks) once the updater has copied
     * the settings to it: what the package tool then has. The card model
     * gets the file system's capacity, and its block as the cluster, so
     * that it counts as the file system does. */
    void package_on_card(uint64_t free)
    {
        make_package();
        to_card(VPK_PACKAGE_NAME, VPK_PACKAGE_NAME);
        to_card(VPK_PACKAGE_NAME ".sig", VPK_PACKAGE_NAME ".sig");
        const uint64_t settings = room(fs::file_size(board.path("/mnt/config/data_setup.cfg")));
        struct statvfs st = card_fs();
        const uint64_t capacity = (st.f_blocks - st.f_bfree) * st.f_frsize + settings + free;
        ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | kCardFlags,
                        ("size=" + std::to_string(capacity)).c_str()),
                  0)
            << strerror(errno);
        st = card_fs();
        ASSERT_EQ(st.f_blocks * st.f_frsize, capacity);
        ASSERT_EQ(st.f_bavail * st.f_frsize, settings + free);
        ASSERT_EQ(kx_card_insert(capacity, static_cast<uint32_t>(st.f_bsize)), 0);
    }

    /* What the images take on the card. */
    uint64_t images_room() const
    {
        uint64_t all = 0;
        for (const std::string &img : images)
            all += room(img.size());
        return all;
    }

    static constexpr unsigned long kCardFlags = MS_NOSUID | MS_NODEV;
    std::string mnt; /* the card's file system: the root's /mnt */
    bool card_mounted = false;
};

TEST_F(FwUpdateOnASmallCard, AnUpdateThatFitsTheCardIsWritten)
{
    /* and a block to spare: the card model counts the settings folder as a
     * cluster, which the card's file system does not */
    package_on_card(images_room() + block());
    run_updater("watchdog reboot!");
    std::string out = output();
    EXPECT_NE(out.find("fwup_flag = 0x1f"), std::string::npos) << out;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(partition(i).substr(0, images[i].size()), images[i]) << kPartitions[i];
}

TEST_F(FwUpdateOnASmallCard, AnUpdateTheCardHasNoRoomForIsRefused)
{
    /* less free space than the user file system alone takes */
    package_on_card(kBigImage / block() * block());
    run_updater("");
    std::string out = output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("the package tool did not unpack it"), std::string::npos) << out;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(partition(i), std::string(kPartitionSize, '\xAA')) << kPartitions[i];
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/firmware_upgrade.vpk")));
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/userfs.img")));
}

TEST_F(FwUpdate, ALooseImageWithoutAPackageIsNotWritten)
{
    fs::copy_file(work + "/userfs.img", board.path("/mnt/mmc/userfs.img"));
    run_updater("not exsit fwup files");
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(board.path("/sim/watchdog.log")).find("timeout 1") !=
                     std::string::npos; },
        std::chrono::seconds(30)));
    std::string out = output();
    EXPECT_NE(out.find("userfs.img on the card is not from a signed package"), std::string::npos)
        << out;
    EXPECT_NE(out.find("fwup_flag = 0"), std::string::npos) << out;
    EXPECT_EQ(partition(4), std::string(kPartitionSize, '\xAA'));
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/userfs.img")));
}

} // namespace
