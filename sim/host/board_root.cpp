/*
 * board_root.cpp - prepares a board root and clears the board's IPC objects.
 */
#include "board_root.h"
#include "board_files.h"
#include "board_panel.h"
#include "board_sounds.h"

#include "kx/ipc_keys.h"
#include "kx/unique_fd.h"
#include "kx_board.h"
#include "kx_file.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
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

/* The cores this process holds for its board, each by its lease. */
std::vector<int> g_core_fds;
cpu_set_t g_cores_held;

/* Set by a test that keeps its boards' leases to its own mount namespace. */
bool g_leases_own_namespace = false;

/* The / the lease folder is under: the root of the init of this process's
 * PID namespace (/proc/1/root), where the host's /run is whatever mount
 * namespace this process has, when it shares that init's PID namespace and
 * may reach its root; else its own /. */
struct LeaseBase {
    UniqueFd root;
    std::string shown;    /* the lease folder as this process names it */
    std::string not_host; /* why the folder is not the host's; "" when it is */
};

void lease_base(LeaseBase &base)
{
    auto same_ns = [](std::string &why) {
        struct stat mine, init;
        if (stat("/proc/self/ns/pid", &mine) != 0 || stat("/proc/1/ns/pid", &init) != 0) {
            why = std::string("the PID namespace of /proc/1 cannot be seen (") + strerror(errno) + ")";
            return false;
        }
        if (mine.st_dev != init.st_dev || mine.st_ino != init.st_ino) {
            why = "it runs in a PID namespace other than that of /proc/1";
            return false;
        }
        return true;
    };
    if (g_leases_own_namespace) {
        base.not_host = "the leases are kept to this mount namespace";
    } else if (same_ns(base.not_host)) {
        base.root.reset(open("/proc/1/root", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (base.root.ok()) {
            base.shown = std::string("/proc/1/root") + kx_lease_folder;
            return;
        }
        base.not_host = std::string("/proc/1/root cannot be reached (") + strerror(errno) + ")";
    }
    base.root.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    base.shown = kx_lease_folder;
}

/* The lease folder, made when missing: a descriptor of it, or -1 with
 * why when it is not as it must be (root's, no one else may write it);
 * shown is its name. */
int lease_folder(std::string &shown, std::string &why)
{
    LeaseBase base;
    lease_base(base);
    shown = base.shown;
    const std::string folder = kx_lease_folder + 1; /* "run/kxsim", under base */
    const size_t slash = folder.rfind('/');
    const std::string above = folder.substr(0, slash), name = folder.substr(slash + 1);
    auto cause = [](int e) {
        return std::string(strerror(e)) + (e == EACCES || e == EPERM ? " (only the host's root takes a lease)" : "");
    };
    UniqueFd parent(base.root.ok() ? openat(base.root.get(), above.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                   : -1);
    if (!parent.ok() || (mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST)) {
        why = "make " + shown + " for the leases of live boards: " + cause(errno);
        return -1;
    }
    UniqueFd dir(openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir.ok() || fstat(dir.get(), &st) != 0) {
        why = "open " + shown + " (the leases of live boards): " +
              (errno == ELOOP || errno == ENOTDIR ? "it is not a folder but a link or a file" : cause(errno));
        return -1;
    }
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = shown + " (the leases of live boards) " +
              (st.st_uid != 0 ? "belongs to uid " + std::to_string(st.st_uid) + ", not to root"
                              : std::string("has mode ") + mode + ": others than root may write it") +
              ", so another user could take or hold every lease; it must be root's own, of mode 0700";
        return -1;
    }
    return dir.release();
}

} // namespace

bool kx_leases_host_wide(std::string &why)
{
    LeaseBase base;
    lease_base(base);
    if (base.not_host.empty())
        return true;
    why = "the leases of live boards (ranges of ids, cores) are taken in " + base.shown +
          " of this mount namespace, not surely the host's: " + base.not_host;
    return false;
}

void kx_leases_keep_to_mount_namespace()
{
    g_leases_own_namespace = true;
}

int kx_lease_take(const char *kind, long n, std::string &why)
{
    std::string folder;
    UniqueFd dir(lease_folder(folder, why));
    if (!dir.ok())
        return -EACCES;
    /* a regular file only (a FIFO under the name is never waited on), no
     * link followed, root's and of no one else's reach */
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    UniqueFd fd(kx_keep_regular(openat(dir.get(), kind, flags | O_NOCTTY | O_CLOEXEC, 0600), flags));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0) {
        const int e = errno;
        why = "open " + folder + "/" + kind + " (the leases of live boards): " +
              (e == ELOOP ? "it is a link" : kx_file_strerror(e));
        return -e;
    }
    if (st.st_uid != 0 || (st.st_mode & 077) != 0) {
        why = folder + "/" + kind +
              " (the leases of live boards) is not root's own file of mode 0600: another user could hold its leases";
        return -EACCES;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = n;
    lock.l_len = 1;
    if (fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
        const int e = errno;
        if (e == EAGAIN || e == EACCES)
            return -EAGAIN;
        why = "lock " + folder + "/" + kind + " (the leases of live boards): " + strerror(e);
        return -e;
    }
    return fd.release();
}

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
        const int fd = err.empty() ? kx_lease_take("cores", cpu, err) : -1;
        if (fd >= 0) {
            fds.push_back(fd);
            CPU_SET(cpu, &g_cores_held);
        } else if (!automatic || fd != -EAGAIN) {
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

long kx_ipc_offset_acquire()
{
    if (g_lease.fd >= 0)
        return g_lease.slot << 16;
    long first = getpid() % kOffsetSlots;
    for (long i = 0; i < kOffsetSlots; i++) {
        long slot = (first + i) % kOffsetSlots + 1;
        std::string why;
        const int fd = kx_lease_take("ipc", slot, why);
        if (fd >= 0) {
            g_lease = OffsetLease{fd, slot};
            return slot << 16;
        }
        if (fd != -EAGAIN)
            return fd;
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
    /* everything below is made from the root's descriptor, inside it: a
     * link the board left on the way is followed there, never out of it,
     * and a file is made afresh, never written through what held its name */
    const UniqueFd root_fd(board_root_fd(root));
    if (root_fd.get() < 0) {
        const int saved = errno;
        err = "open " + root + ": " + strerror(saved);
        return -saved;
    }
    for (const char *dir : kFolders) {
        if (const int rc = board_make_folders(dir, root_fd.get()); rc != 0) {
            err = "create " + root + dir + ": " + strerror(-rc);
            return rc;
        }
    }
    for (const DefaultFile &f : kFiles) {
        int rc = board_write_at(root_fd.get(), f.board_path, f.content);
        if (rc != 0) {
            err = std::string("write ") + root + f.board_path + ": " + strerror(-rc);
            return rc;
        }
    }
    for (const char *fifo : kInputFifos) {
        if (const int rc = board_make_fifo(fifo, 0660, root_fd.get()); rc != 0) {
            err = "mkfifo " + root + fifo + ": " + strerror(-rc);
            return rc;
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
