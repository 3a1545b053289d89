/*
 * board_root.cpp - prepares a board root and clears the board's IPC objects.
 */
#include "board_root.h"
#include "board_sounds.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/* The board's folders. The card folder /mnt/mmc stays empty until the card
 * stand-in mounts a card on it. */
constexpr std::array kFolders = {
    "/mnt/mmc",        "/mnt/config", "/mnt/nand1", "/mnt/nand1/torvan/pcm",
    "/tmp",            "/dev",        "/proc/sys/vm", "/proc/sys/kernel",
    "/sys/class/gpio", "/sim",
};

struct DefaultFile {
    const char *board_path;
    const char *content;
};

/* Plain files that stand for kernel entries the programs read or write. */
constexpr std::array kFiles = {
    DefaultFile{"/proc/sys/kernel/hung_task_timeout_secs", "120\n"},
    DefaultFile{"/proc/sys/vm/drop_caches", "0\n"},
    DefaultFile{"/proc/mounts", ""},
    DefaultFile{"/proc/partitions", "major minor  #blocks  name\n\n"},
    DefaultFile{"/proc/filesystems", "nodev\tsysfs\nnodev\tproc\nnodev\ttmpfs\n\text3\n\text2\n\tvfat\n\tmsdos\n"},
    DefaultFile{"/dev/rtc0", ""},
    /* The host ADC (raw 12-bit values, 1.8 V full scale): the back-up
     * capacitor charged, a 12.6 V battery, the ignition on. */
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage0_raw", "2800\n"},
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage1_raw", "1050\n"},
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage3_raw", "1050\n"},
};

} // namespace

int kx_write_file(const std::string &path, const std::string &content)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec)
        return -ec.value();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    ssize_t n = write(fd, content.data(), content.size());
    int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(content.size()))
        return n < 0 ? -saved : -EIO;
    return 0;
}

int kx_board_prepare_root(const std::string &root, std::string &err)
{
    std::error_code ec;
    for (const char *dir : kFolders) {
        fs::create_directories(root + dir, ec);
        if (ec) {
            err = "create " + root + dir + ": " + ec.message();
            return -ec.value();
        }
    }
    for (const DefaultFile &f : kFiles) {
        int rc = kx_write_file(root + f.board_path, f.content);
        if (rc != 0) {
            err = std::string("write ") + root + f.board_path + ": " + strerror(-rc);
            return rc;
        }
    }
    return kx_board_write_default_sounds(root, err);
}

int kx_board_remove_ipc()
{
    int removed = 0;
    auto remove_queue = [&](key_t board_key) {
        int id = msgget(kx_ipc_key(board_key), 0);
        if (id >= 0 && msgctl(id, IPC_RMID, nullptr) == 0)
            removed++;
    };
    auto remove_shm = [&](key_t board_key) {
        int id = shmget(kx_ipc_key(board_key), 0, 0);
        if (id >= 0 && shmctl(id, IPC_RMID, nullptr) == 0)
            removed++;
    };
    auto remove_sem = [&](key_t board_key) {
        int id = semget(kx_ipc_key(board_key), 0, 0);
        if (id >= 0 && semctl(id, 0, IPC_RMID) == 0)
            removed++;
    };

    for (key_t k : {KX_KEY_MSG_BUS, KX_KEY_CMD_QUEUE, KX_KEY_LOG_QUEUE, KX_KEY_ADAS_PD_QUEUE,
                    KX_KEY_SHARE_QUEUE, KX_KEY_MCU_QUEUE})
        remove_queue(k);
    for (int i = 0; i < KX_KEY_SHM_COUNT; i++)
        remove_shm(KX_KEY_SHM_BASE + i);
    remove_shm(KX_KEY_WIFI_SINK);
    remove_sem(KX_KEY_WIFI_SINK);
    return removed;
}
