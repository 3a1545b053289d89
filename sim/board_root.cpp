/*
 * board_root.cpp - prepares a board root and clears the board's IPC objects.
 */
#include "board_root.h"
#include "board_panel.h"
#include "board_sounds.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_file.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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
    DefaultFile{"/dev/vr", ""}, /* the GPU */
    /* The host ADC (raw 12-bit values, 1.8 V full scale): the back-up
     * capacitor charged (1230 mV), a 12.6 V battery, the ignition on (its
     * divider gives a ninth of the battery's voltage: 1399 mV). The power
     * loop reads the capacitor and the ignition as up above 1000 mV. */
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage0_raw", "2800\n"},
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage1_raw", "1050\n"},
    DefaultFile{"/sys/devices/platform/kxs-adc/iio:device0/in_voltage3_raw", "3185\n"},
    /* The LCD's PWM backlight and the status LEDs (LED class devices; with
     * the board's active level 1 a brightness of 1 is off). */
    DefaultFile{"/sys/class/backlight/pwm-backlight/brightness", "128\n"},
    DefaultFile{"/sys/class/leds/LED0/brightness", "1\n"},
    DefaultFile{"/sys/class/leds/LED0/trigger", "none\n"},
    DefaultFile{"/sys/class/leds/LED0/delay_on", "500\n"},
    DefaultFile{"/sys/class/leds/LED0/delay_off", "500\n"},
    DefaultFile{"/sys/class/leds/LED1/brightness", "1\n"},
    DefaultFile{"/sys/class/leds/LED1/trigger", "none\n"},
    DefaultFile{"/sys/class/leds/LED1/delay_on", "500\n"},
    DefaultFile{"/sys/class/leds/LED1/delay_off", "500\n"},
    /* The front image processor's control file (set up by its driver) and
     * the rear video receiver's V4L2 sub-device on I2C bus 3; whether a rear
     * camera is plugged in is $KX_ROOT/sim/rear_camera (its format, 0 none). */
    DefaultFile{"/proc/thp7212_init", ""},
    DefaultFile{"/dev/v4l-subdev0", ""},
    DefaultFile{"/sys/class/video4linux/v4l-subdev0/name", "kxp7301 3-0033\n"},
    /* The input devices as the kernel lists them: the keypad on event0, the
     * touch panel on event1 (their device files are FIFOs, below). */
    DefaultFile{"/proc/bus/input/devices",
                "I: Bus=0019 Vendor=0001 Product=0001 Version=0100\n"
                "N: Name=\"Keypad\"\n"
                "P: Phys=gpio-keys/input0\n"
                "S: Sysfs=/devices/platform/gpio-keys/input/input0\n"
                "U: Uniq=\n"
                "H: Handlers=kbd event0 \n"
                "B: PROP=0\n"
                "B: EV=3\n"
                "B: KEY=f0\n"
                "\n"
                "I: Bus=0018 Vendor=0000 Product=0000 Version=0000\n"
                "N: Name=\"kxs-touchscreen\"\n"
                "P: Phys=\n"
                "S: Sysfs=/devices/platform/kxs-touchscreen/input/input1\n"
                "U: Uniq=\n"
                "H: Handlers=event1 \n"
                "B: PROP=0\n"
                "B: EV=b\n"
                "B: KEY=400 0 0 0 0 0 0 0 0 0 0\n"
                "B: ABS=1000003\n"
                "\n"},
};



/* Input event devices: FIFOs carrying struct input_event records, written
 * by the launcher's scenarios and by tests. */
constexpr std::array kInputFifos = {"/dev/input/event0", "/dev/input/event1"};

constexpr long kOffsetSlots = 0x7FFE;

struct OffsetLease {
    int fd = -1;
    long slot = 0;
};
OffsetLease g_lease;

/* The cores this process holds for its board, each by a bound socket. */
std::vector<int> g_core_fds;
cpu_set_t g_cores_held;

/* Holds one core's name; the descriptor, or -1 when another live board
 * holds it. */
int hold_core(int cpu)
{
    return kx_hold_abstract_name("kx-core." + std::to_string(cpu));
}

} // namespace

bool kx_board_cores_take(const std::string &request, std::string &err)
{
    err.clear();
    if (!g_core_fds.empty()) {
        err = "this process holds the host cores " + kx_board_cores_held() + " already";
        return false;
    }
    cpu_set_t allowed, want;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        err = std::string("sched_getaffinity: ") + strerror(errno);
        return false;
    }
    const bool automatic = request == "auto";
    if (automatic) {
        want = allowed;
    } else if (!kx_cpu_list_parse(request, want)) {
        err = "\"" + request + "\" is not a list of host cores (such as 2-3 or 0,4-5) nor auto";
        return false;
    }
    CPU_ZERO(&g_cores_held);
    std::vector<int> fds;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &want))
            continue;
        if (automatic && static_cast<int>(fds.size()) == kx_board_core_count)
            break;
        if (!CPU_ISSET(cpu, &allowed))
            err = "host core " + std::to_string(cpu) + " is not one this process may use";
        int fd = err.empty() ? hold_core(cpu) : -1;
        if (fd >= 0) {
            fds.push_back(fd);
            CPU_SET(cpu, &g_cores_held);
        } else if (!automatic) {
            if (err.empty())
                err = "host core " + std::to_string(cpu) + " is held by another live board";
            break;
        }
    }
    if (!err.empty() || (automatic && static_cast<int>(fds.size()) < kx_board_core_count)) {
        for (int fd : fds)
            close(fd);
        CPU_ZERO(&g_cores_held);
        if (!err.empty())
            return false;
        unsetenv("KX_CORES"); /* auto without enough free cores: unbound */
        return true;
    }
    g_core_fds = std::move(fds);
    setenv("KX_CORES", kx_board_cores_held().c_str(), 1);
    return true;
}

void kx_board_cores_release()
{
    for (int fd : g_core_fds)
        close(fd);
    g_core_fds.clear();
    CPU_ZERO(&g_cores_held);
    unsetenv("KX_CORES");
}

std::string kx_board_cores_held()
{
    return g_core_fds.empty() ? std::string() : kx_cpu_list_text(g_cores_held);
}

int kx_hold_abstract_name(const std::string &name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size()); /* sun_path[0] = 0: abstract */
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long kx_ipc_offset_acquire()
{
    if (g_lease.fd >= 0)
        return g_lease.slot << 16;
    long first = getpid() % kOffsetSlots;
    for (long i = 0; i < kOffsetSlots; i++) {
        long slot = (first + i) % kOffsetSlots + 1;
        int fd = kx_hold_abstract_name("kx-ipc." + std::to_string(slot));
        if (fd >= 0) {
            g_lease = OffsetLease{fd, slot};
            return slot << 16;
        }
    }
    return -EBUSY;
}

void kx_ipc_offset_release()
{
    if (g_lease.fd < 0)
        return;
    close(g_lease.fd);
    g_lease = OffsetLease{};
}

int kx_write_file(const std::string &path, const std::string &content)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec)
        return -ec.value();
    /* a regular file only: a FIFO or a device under the name is refused,
     * never waited on */
    int fd = kx_open_regular(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -errno;
    ssize_t n = write(fd, content.data(), content.size());
    int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(content.size()))
        return n < 0 ? -saved : -EIO;
    return 0;
}

bool kx_write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int kx_name_nameless_file(int dir, int fd, const char *name)
{
    const std::string temporary = std::string(".") + name + ".new";
    if (unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT)
        return -errno;
    if (linkat(fd, "", dir, temporary.c_str(), AT_EMPTY_PATH) != 0) {
        if (errno != EXDEV)
            return -errno;
        /* another file system than the folder's: copied, with the file's
         * own permissions */
        struct stat st;
        if (fstat(fd, &st) != 0)
            return -errno;
        const int copy =
            openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
        if (copy < 0)
            return -errno;
        std::vector<char> buf(1 << 20);
        int failed = 0;
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd, buf.data(), buf.size(), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                failed = got < 0 ? errno : 0;
                break;
            }
            if (!kx_write_all(copy, buf.data(), static_cast<size_t>(got))) {
                failed = errno;
                break;
            }
            at += got;
        }
        close(copy);
        if (failed != 0) {
            unlinkat(dir, temporary.c_str(), 0);
            return -failed;
        }
    }
    if (renameat(dir, temporary.c_str(), dir, name) != 0) {
        const int e = errno;
        unlinkat(dir, temporary.c_str(), 0);
        return -e;
    }
    return 0;
}

int kx_board_prepare_root(const std::string &root, std::string &err, bool factory_nand)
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
    for (const char *fifo : kInputFifos) {
        std::string path = root + fifo;
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (mkfifo(path.c_str(), 0660) != 0 && errno != EEXIST) {
            int saved = errno;
            err = "mkfifo " + path + ": " + strerror(saved);
            return -saved;
        }
    }
    if (!factory_nand)
        return 0;
    int rc = kx_board_write_panel_calibration(root, err);
    if (rc != 0)
        return rc;
    return kx_board_write_default_sounds(root, err);
}

namespace {

/* The System V objects the board's keys name under the current
 * $KX_IPC_OFFSET that exist, each removed first when remove is set; how
 * many there were (with remove, how many went). */
int board_ipc_objects(bool remove)
{
    int count = 0;
    auto queue = [&](key_t board_key) {
        int id = msgget(kx_ipc_key(board_key), 0);
        if (id >= 0 && (!remove || msgctl(id, IPC_RMID, nullptr) == 0))
            count++;
    };
    auto shm = [&](key_t board_key) {
        int id = shmget(kx_ipc_key(board_key), 0, 0);
        if (id >= 0 && (!remove || shmctl(id, IPC_RMID, nullptr) == 0))
            count++;
    };
    auto sem = [&](key_t board_key) {
        int id = semget(kx_ipc_key(board_key), 0, 0);
        if (id >= 0 && (!remove || semctl(id, 0, IPC_RMID) == 0))
            count++;
    };

    for (key_t k : {KX_KEY_MSG_BUS, KX_KEY_CMD_QUEUE, KX_KEY_LOG_QUEUE, KX_KEY_ADAS_PD_QUEUE,
                    KX_KEY_SHARE_QUEUE, KX_KEY_MCU_QUEUE})
        queue(k);
    for (int i = 0; i < KX_KEY_SHM_COUNT; i++)
        shm(KX_KEY_SHM_BASE + i);
    shm(KX_KEY_WIFI_SINK);
    sem(KX_KEY_WIFI_SINK);
    for (int i = 0; i < 3; i++) /* the compositor's command channel */
        sem(KX_KEY_GFB_SEM_BASE + i);
    return count;
}

} // namespace

int kx_board_remove_ipc()
{
    return board_ipc_objects(true);
}

int kx_board_count_ipc()
{
    return board_ipc_objects(false);
}
