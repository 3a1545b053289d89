/*
 * kx_card.cpp - the board's SD card on the host: insert, eject, mount,
 * umount, statfs and the FAT device requests.
 *
 * DESIGN: the card's files live in one folder that moves: while the card is
 * mounted the folder *is* the mount point (renamed onto it, the mount
 * point's own folder set aside until the umount), otherwise it sits at
 * $KX_ROOT/sim/card/fs. Open files follow their folder, so pulling a card
 * out under a writer behaves as on the board: new opens on the mount point
 * fail, and what the writer still writes is not on the card any more. The
 * state is a small text file; a lock file orders the processes of a board.
 */
#include "kx_card.h"

#include "kx/le_bytes.h"
#include "kx_board.h"
#include "kx_devmodel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/msdos_fs.h>
#include <new>
#include <sys/ioctl.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSectorBytes = 512;

struct CardState {
    bool inserted = false;
    uint64_t insertion = 0; /* counts the cards put in: which card a file was opened on */
    uint64_t capacity = KX_CARD_DEFAULT_CAPACITY;
    uint32_t cluster = KX_CARD_DEFAULT_CLUSTER;
    std::string mounted_at; /* board path of the mount point, "" when not mounted */
    int fs = KX_CARD_FS_OK;
    bool readonly = false;
    std::string label = "LMX_FHDHD";
};

std::string card_dir()
{
    return kx_sim_path("card");
}

std::string files_dir()
{
    return card_dir() + "/fs";
}

std::string under_dir()
{
    return card_dir() + "/under_mount_point";
}

/* Holds the board's card lock for its life. */
class CardLock {
  public:
    CardLock()
    {
        std::error_code ec;
        fs::create_directories(card_dir(), ec);
        fd_ = open((card_dir() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~CardLock()
    {
        if (fd_ >= 0)
            close(fd_); /* releases the lock */
    }
    CardLock(const CardLock &) = delete;
    CardLock &operator=(const CardLock &) = delete;

  private:
    int fd_ = -1;
};

CardState load_state()
{
    CardState s;
    std::ifstream in(card_dir() + "/state");
    std::string key;
    while (in >> key) {
        if (key == "inserted")
            in >> s.inserted;
        else if (key == "insertion")
            in >> s.insertion;
        else if (key == "capacity")
            in >> s.capacity;
        else if (key == "cluster")
            in >> s.cluster;
        else if (key == "mounted")
            in >> s.mounted_at;
        else if (key == "fs")
            in >> s.fs;
        else if (key == "readonly")
            in >> s.readonly;
        else if (key == "label")
            in >> s.label;
    }
    if (s.mounted_at == "-")
        s.mounted_at.clear();
    if (s.label == "-")
        s.label.clear();
    return s;
}

bool save_state(const CardState &s)
{
    std::string path = card_dir() + "/state";
    std::ofstream out(path + ".new", std::ios::trunc);
    out << "inserted " << (s.inserted ? 1 : 0) << "\ninsertion " << s.insertion << "\ncapacity "
        << s.capacity << "\ncluster " << s.cluster << "\nmounted "
        << (s.mounted_at.empty() ? "-" : s.mounted_at) << "\nfs " << s.fs << "\nreadonly "
        << (s.readonly ? 1 : 0) << "\nlabel " << (s.label.empty() ? "-" : s.label) << "\n";
    out.close();
    return out.good() && rename((path + ".new").c_str(), path.c_str()) == 0;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
    out.close();
    return out.good();
}

/* Keeps every line of a board file except those for which drop() holds. */
void filter_lines(const std::string &board_file, const auto &drop)
{
    std::string path = kx_path(board_file);
    std::istringstream in(read_text(path));
    std::string line, kept;
    while (std::getline(in, line))
        if (!drop(line))
            kept += line + "\n";
    write_text(path, kept);
}

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

void list_partitions(const CardState &s)
{
    filter_lines("/proc/partitions",
                 [](const std::string &l) { return l.find("mmcblk") != std::string::npos; });
    unsigned long long kib = s.capacity / 1024;
    char lines[128];
    snprintf(lines, sizeof(lines), " 179        0 %10llu mmcblk0\n 179        1 %10llu %s\n", kib,
             kib > 4 ? kib - 4 : kib, KX_CARD_PARTITION);
    std::string path = kx_path("/proc/partitions");
    write_text(path, read_text(path) + lines);
}

/* The card's boot sector: what a FAT tool reads to learn the cluster size. */
void write_device_node(const CardState &s)
{
    uint8_t b[kSectorBytes] = {};
    std::span<uint8_t> s_(b);
    auto le16 = [&](size_t off, uint32_t v) { kx::put_le16(s_, off, static_cast<uint16_t>(v)); };
    auto le32 = [&](size_t off, uint32_t v) { kx::put_le32(s_, off, v); };
    uint64_t sectors = s.capacity / kSectorBytes;
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    memcpy(b + 3, "MSWIN4.1", 8);
    le16(11, kSectorBytes);                                     /* bytes per sector */
    b[13] = static_cast<uint8_t>(s.cluster / kSectorBytes);     /* sectors per cluster */
    le16(14, 32);                                               /* reserved sectors */
    b[16] = 2;                                                  /* FATs */
    b[21] = 0xF8;                                               /* media */
    le32(32, static_cast<uint32_t>(sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : sectors));
    le32(36, static_cast<uint32_t>(sectors / (s.cluster / kSectorBytes) * 4 / kSectorBytes + 1));
    le32(44, 2); /* root cluster */
    char label[12];
    snprintf(label, sizeof(label), "%-11.11s", s.label.empty() ? "NO NAME" : s.label.c_str());
    memcpy(b + 71, label, 11);
    memcpy(b + 82, "FAT32   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    write_text(kx_path(KX_CARD_DEVICE), std::string(reinterpret_cast<char *>(b), sizeof(b)));
}

/* The card controller's driver in sysfs: its bind and unbind attributes,
 * and the card's entry while one is in. */
constexpr const char *kMmcDriver = "/sys/bus/mmc/drivers/mmcblk";
constexpr const char *kCardId = "mmc0:aaaa";

void list_in_driver(bool inserted)
{
    std::string dir = kx_path(kMmcDriver);
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char *attr : {"bind", "unbind", "uevent"})
        if (!fs::exists(dir + "/" + attr, ec))
            write_text(dir + "/" + attr, "");
    if (inserted)
        fs::create_directories(dir + "/" + kCardId, ec);
    else
        fs::remove_all(dir + "/" + kCardId, ec);
}

bool is_card_device(const char *source)
{
    return source != nullptr && strcmp(source, KX_CARD_DEVICE) == 0;
}

bool on_mount(const std::string &board_path, const std::string &mount_point)
{
    return board_path == mount_point ||
           (board_path.size() > mount_point.size() &&
            board_path.compare(0, mount_point.size(), mount_point) == 0 &&
            board_path[mount_point.size()] == '/');
}

/* Moves the card's files onto the mount point; the mount point's own
 * folder waits aside. */
bool attach_files(const std::string &target)
{
    std::string host = kx_path(target);
    std::error_code ec;
    fs::create_directories(files_dir(), ec);
    fs::remove_all(under_dir(), ec);
    if (rename(host.c_str(), under_dir().c_str()) != 0)
        return false;
    if (rename(files_dir().c_str(), host.c_str()) != 0) {
        int saved = errno;
        rename(under_dir().c_str(), host.c_str());
        errno = saved;
        return false;
    }
    return true;
}

/* Takes the card's files off the mount point; leaves an empty folder there
 * when the mount point's own folder is still set aside. */
void detach_files(const std::string &target, bool restore_under)
{
    std::string host = kx_path(target);
    std::error_code ec;
    fs::remove_all(files_dir(), ec);
    rename(host.c_str(), files_dir().c_str());
    if (restore_under && fs::exists(under_dir(), ec)) {
        fs::remove_all(host, ec);
        rename(under_dir().c_str(), host.c_str());
    }
    fs::create_directories(host, ec);
}

uint64_t used_bytes(const std::string &host_root, uint32_t cluster)
{
    uint64_t used = 0;
    std::error_code ec;
    auto round_up = [cluster](uint64_t n) { return (n + cluster - 1) / cluster * cluster; };
    for (auto it = fs::recursive_directory_iterator(host_root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2))
            used += cluster;
        else if (it->is_regular_file(e2))
            used += round_up(it->file_size(e2));
    }
    return used;
}

/* ---- FAT device requests -------------------------------------------------- */

int fat_ioctl(const char *board_path, unsigned long request, void *arg)
{
    if (_IOC_TYPE(request) != 'r' || !kx_card_is_mounted()) {
        errno = ENOTTY;
        return -1;
    }
    const char *name = nullptr;
    int rc = 0;
    switch (request) {
    case FAT_IOCTL_GET_ATTRIBUTES:
        name = "FAT_IOCTL_GET_ATTRIBUTES";
        *static_cast<uint32_t *>(arg) = ATTR_ARCH;
        break;
    case FAT_IOCTL_SET_ATTRIBUTES:
        name = "FAT_IOCTL_SET_ATTRIBUTES";
        break;
    case FAT_IOCTL_GET_VOLUME_ID:
        name = "FAT_IOCTL_GET_VOLUME_ID";
        *static_cast<uint32_t *>(arg) = 0x4B584344;
        break;
    default:
        errno = ENOTTY;
        return -1;
    }
    char line[512];
    snprintf(line, sizeof(line), "%s %s 0x%x\n", board_path, name,
             arg != nullptr ? *static_cast<uint32_t *>(arg) : 0u);
    int fd = open(kx_sim_path("fat_ioctl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0644);
    if (fd >= 0) {
        ssize_t n = write(fd, line, strlen(line));
        (void)n;
        close(fd);
    }
    return rc;
}

const kx_devmodel kFatModel = {"fat", KX_CARD_MOUNT_POINT "/", fat_ioctl};

__attribute__((constructor)) void register_fat_model()
{
    kx_devmodel_register(&kFatModel);
}

/* ---- streams on the card ----------------------------------------------------- */

struct CardFile {
    int fd;
    uint64_t insertion; /* the card the file was opened on */
};

bool card_still_in(const CardFile &f)
{
    CardState s = load_state();
    return s.inserted && !s.mounted_at.empty() && s.insertion == f.insertion;
}

ssize_t card_read(void *cookie, char *buf, size_t size)
{
    auto *f = static_cast<CardFile *>(cookie);
    if (!card_still_in(*f)) {
        errno = EIO;
        return -1;
    }
    return read(f->fd, buf, size);
}

ssize_t card_write(void *cookie, const char *buf, size_t size)
{
    auto *f = static_cast<CardFile *>(cookie);
    if (!card_still_in(*f)) {
        errno = EIO;
        return 0; /* the stream's error */
    }
    ssize_t n = write(f->fd, buf, size);
    return n < 0 ? 0 : n;
}

int card_seek(void *cookie, off64_t *offset, int whence)
{
    auto *f = static_cast<CardFile *>(cookie);
    off_t at = lseek(f->fd, static_cast<off_t>(*offset), whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int card_close(void *cookie)
{
    auto *f = static_cast<CardFile *>(cookie);
    int rc = close(f->fd);
    delete f;
    return rc;
}

} // namespace

FILE *kx_card_fdopen(int fd, const char *path, const char *mode)
{
    if (fd < 0 || path == nullptr || mode == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    CardState s = load_state();
    const char *board_path = kx_board_path_of(path);
    if (!s.inserted || s.mounted_at.empty() || !on_mount(board_path, s.mounted_at))
        return fdopen(fd, mode);
    auto *f = new (std::nothrow) CardFile{fd, s.insertion};
    if (f == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    FILE *stream = fopencookie(f, mode, {card_read, card_write, card_seek, card_close});
    if (stream == nullptr)
        delete f;
    return stream;
}

/* ---- the card --------------------------------------------------------------- */

int kx_card_insert(uint64_t capacity, uint32_t cluster)
{
    CardLock lock;
    CardState s = load_state();
    if (!s.inserted)
        s.insertion++;
    s.inserted = true;
    s.capacity = capacity != 0 ? capacity : KX_CARD_DEFAULT_CAPACITY;
    s.cluster = cluster != 0 ? cluster : KX_CARD_DEFAULT_CLUSTER;
    std::error_code ec;
    if (s.mounted_at.empty())
        fs::create_directories(files_dir(), ec);
    list_partitions(s);
    write_device_node(s);
    list_in_driver(true);
    return save_state(s) ? 0 : -1;
}

int kx_card_eject(void)
{
    CardLock lock;
    CardState s = load_state();
    if (!s.inserted) {
        errno = ENODEV;
        return -1;
    }
    s.inserted = false;
    filter_lines("/proc/partitions",
                 [](const std::string &l) { return l.find("mmcblk") != std::string::npos; });
    unlink(kx_path(KX_CARD_DEVICE).c_str());
    list_in_driver(false);
    /* the kernel keeps the mount until it is unmounted; the files are gone */
    if (!s.mounted_at.empty())
        detach_files(s.mounted_at, false);
    return save_state(s) ? 0 : -1;
}

int kx_card_is_inserted(void)
{
    return load_state().inserted ? 1 : 0;
}

int kx_card_is_mounted(void)
{
    CardState s = load_state();
    return s.inserted && !s.mounted_at.empty() ? 1 : 0;
}

int kx_card_folder_r(char *buf, size_t len)
{
    int n = snprintf(buf, len, "%s", files_dir().c_str());
    return n < 0 || static_cast<size_t>(n) >= len ? -ENAMETOOLONG : 0;
}

/* ---- mount, umount, statfs ------------------------------------------------- */

int kx_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
             const void *data)
{
    (void)flags;
    if (source == nullptr || target == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::error_code ec;
    if (!fs::is_directory(kx_path(target), ec)) {
        errno = ENOENT;
        return -1;
    }
    CardLock lock;
    std::string options = "rw,relatime";
    if (data != nullptr && *static_cast<const char *>(data) != '\0')
        options += std::string(",") + static_cast<const char *>(data);
    if (is_card_device(source)) {
        CardState s = load_state();
        if (!s.inserted) {
            errno = ENOENT; /* no device node */
            return -1;
        }
        if (!s.mounted_at.empty()) {
            errno = EBUSY;
            return -1;
        }
        if (fstype != nullptr && strcmp(fstype, "vfat") != 0 && strcmp(fstype, "msdos") != 0) {
            errno = EINVAL; /* the card is FAT */
            return -1;
        }
        if (s.fs == KX_CARD_FS_DAMAGED) {
            errno = EINVAL; /* the kernel finds no sound FAT on it */
            return -1;
        }
        if (!attach_files(target))
            return -1;
        s.mounted_at = target;
        save_state(s);
    }
    std::string path = kx_path("/proc/mounts");
    write_text(path, read_text(path) + source + " " + target + " " +
                         (fstype != nullptr ? fstype : "vfat") + " " + options + " 0 0\n");
    return 0;
}

int kx_umount2(const char *target, int flags)
{
    (void)flags; /* a lazy umount detaches at once here too */
    if (target == nullptr) {
        errno = EFAULT;
        return -1;
    }
    CardLock lock;
    bool found = false;
    filter_lines("/proc/mounts", [&](const std::string &l) {
        std::vector<std::string> w = words(l);
        bool match = !found && w.size() >= 2 && (w[1] == target || w[0] == target);
        found = found || match;
        return match;
    });
    if (!found) {
        errno = EINVAL; /* not mounted */
        return -1;
    }
    CardState s = load_state();
    if (!s.mounted_at.empty() && (s.mounted_at == target || is_card_device(target))) {
        if (s.inserted) {
            detach_files(s.mounted_at, true);
        } else {
            /* pulled out while mounted: drop what was written to the
             * mount point since, and bring back its own folder */
            std::string host = kx_path(s.mounted_at);
            std::error_code ec;
            fs::remove_all(host, ec);
            rename(under_dir().c_str(), host.c_str());
            fs::create_directories(host, ec);
        }
        s.mounted_at.clear();
        save_state(s);
    }
    return 0;
}

int kx_statfs(const char *board_path, struct statfs *buf)
{
    CardState s = load_state();
    if (s.inserted && !s.mounted_at.empty() && on_mount(board_path, s.mounted_at)) {
        memset(buf, 0, sizeof(*buf));
        uint64_t used = used_bytes(kx_path(s.mounted_at), s.cluster);
        uint64_t blocks = s.capacity / s.cluster;
        uint64_t used_blocks = used / s.cluster;
        buf->f_type = KX_FAT_MAGIC;
        buf->f_bsize = s.cluster;
        buf->f_frsize = s.cluster;
        buf->f_blocks = blocks;
        buf->f_bfree = used_blocks < blocks ? blocks - used_blocks : 0;
        buf->f_bavail = buf->f_bfree;
        buf->f_namelen = 1530;
        return 0;
    }
    return statfs(kx_path(board_path).c_str(), buf);
}

int kx_card_usage(uint64_t *used, uint64_t *capacity)
{
    CardState s = load_state();
    if (!s.inserted || s.mounted_at.empty())
        return -1;
    *used = used_bytes(kx_path(s.mounted_at), s.cluster);
    *capacity = s.capacity;
    return 0;
}

/* ---- the card's file system: fsck.fat and mkfs.fat ---------------------------- */

namespace {

/* Host folder of the card's top: the mount point while mounted. */
std::string card_top(const CardState &s)
{
    return s.mounted_at.empty() ? files_dir() : kx_path(s.mounted_at);
}

} // namespace

int kx_card_fs_state(void)
{
    return load_state().fs;
}

int kx_card_set_fs_state(int state)
{
    if (state != KX_CARD_FS_OK && state != KX_CARD_FS_DAMAGED) {
        errno = EINVAL;
        return -1;
    }
    CardLock lock;
    CardState s = load_state();
    s.fs = state;
    return save_state(s) ? 0 : -1;
}

int kx_card_fsck(const char *outcome, char *result, size_t len)
{
    CardLock lock;
    CardState s = load_state();
    if (!s.inserted) {
        snprintf(result, len, "no card");
        return 2;
    }
    std::string what = outcome != nullptr ? outcome : "";
    if (what.empty())
        what = s.fs == KX_CARD_FS_DAMAGED ? "repaired" : "clean";
    snprintf(result, len, "%s", what.c_str());
    if (what == "clean")
        return 0;
    if (what == "unrepairable") {
        s.fs = KX_CARD_FS_DAMAGED;
        save_state(s);
        return 1;
    }
    if (what != "repaired") {
        snprintf(result, len, "unknown outcome %s", what.c_str());
        return 2;
    }
    /* the lost chains become files at the top of the card */
    for (int i = 0; i < 2; i++) {
        char name[32];
        snprintf(name, sizeof(name), "/FSCK%04d.REC", i);
        write_text(card_top(s) + name, std::string(4096, '\0'));
    }
    s.fs = KX_CARD_FS_OK;
    save_state(s);
    return 1;
}

int kx_card_format(uint32_t cluster, const char *label)
{
    CardLock lock;
    CardState s = load_state();
    if (!s.inserted) {
        errno = ENODEV;
        return -1;
    }
    if (!s.mounted_at.empty()) {
        errno = EBUSY;
        return -1;
    }
    if (cluster < kSectorBytes || cluster > 65536 || (cluster & (cluster - 1)) != 0) {
        errno = EINVAL;
        return -1;
    }
    std::error_code ec;
    fs::remove_all(files_dir(), ec);
    fs::create_directories(files_dir(), ec);
    s.cluster = cluster;
    s.label = label != nullptr ? std::string(label).substr(0, 11) : "";
    s.fs = KX_CARD_FS_OK;
    s.readonly = false;
    write_device_node(s);
    return save_state(s) ? 0 : -1;
}

int kx_card_label(char *buf, size_t len)
{
    CardState s = load_state();
    int n = snprintf(buf, len, "%s", s.label.c_str());
    return n < 0 || static_cast<size_t>(n) >= len ? -ENAMETOOLONG : 0;
}

int kx_card_is_readonly(void)
{
    return load_state().readonly ? 1 : 0;
}

int kx_card_set_readonly(int readonly)
{
    CardLock lock;
    CardState s = load_state();
    s.readonly = readonly != 0;
    return save_state(s) ? 0 : -1;
}
