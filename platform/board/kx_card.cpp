/*
 * kx_card.cpp - the board's SD card on the host: insert, eject, mount,
 * umount, statfs and the FAT device requests.
 *
 * DESIGN: the card's files live in one folder that moves: while the card is
 * mounted the folder *is* the mount point (renamed onto it, the mount
 * point's own folder set aside until the umount), otherwise it sits at
 * $KX_ROOT/mnt/.card/fs. On a whole board /mnt is the card's own file
 * system (an image of its capacity), so the moves stay on it. Open files
 * follow their folder, so pulling a card out under a writer behaves as on
 * the board: new opens on the mount point fail, and what the writer still
 * writes is not on the card any more. The state is a small text file; a
 * lock file orders the processes of a board.
 *
 * Where the card's files are is told by the card alone: each move is one
 * rename on its file system, and the folders it holds (its files' folder,
 * the mount point's own folder set aside, and the mount point when it is
 * not the board's own) show where the files sit at any moment. The state,
 * on the board's own disk, says what the slot and the mount table say: a
 * card image older or newer than it (a host crash that wrote back one and
 * not the other) still has its files found, and taken off the mount point
 * at the next power-on. A pull-out under the mount is recorded in the state
 * when it happens; what is made at the mount point after it is on no card
 * and goes at the umount.
 *
 * Every change is whole or none: the state is written beside the old one
 * first and put in its place only once the card's folders are where it says.
 * A state that cannot be written (a full disk) leaves the card as it was and
 * fails the call with the cause; the card's files are never set aside or
 * removed to make room for another folder, and no folder is ever renamed
 * over another.
 *
 * Everything here is in the board root, which the board may have changed:
 * files are opened inside the root (kx_open), folders are moved and removed
 * through descriptors opened inside it, and a state that names a mount point
 * which is not a folder of the board is refused.
 */
#include "kx_card.h"

#include "kx/le_bytes.h"
#include "kx_board.h"
#include "kx_devmodel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/msdos_fs.h>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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
    bool pulled_out = false; /* the mounted card was pulled out: the mount stays
                              * (until an umount or a power cut) on no card */
    int fs = KX_CARD_FS_OK;
    bool readonly = false;
    std::string label = "LMX_FHDHD";
};

/* What the model reads of its files at most. Its state and the mount point
 * it keeps are a few short lines, the board's mount table and partition
 * list (the model keeps its lines in them) a few dozen; the board may have
 * filled any of them to its disk's size, and a launcher shares the board's
 * memory bound: what lies past these bounds is none of the model's and is
 * left out. */
constexpr size_t kStateBytes = 4096;
constexpr size_t kTableBytes = 64 * 1024;

/* Board paths of the card's own folders: its state and lock with the
 * board's, its files (while it is not mounted) and the mount point's own
 * folder (while it is) on the card itself, beside the mount point: the card
 * is a file system of its own on the board, its files move by renaming.
 * The card also keeps the mount point its files go onto when it is not
 * KX_CARD_MOUNT_POINT, so that it tells where they are by itself. */
constexpr const char *kCardDir = "/sim/card";
constexpr const char *kFilesDir = KX_CARD_FILES_DIR;
constexpr const char *kUnderDir = "/mnt/.card/under_mount_point";
constexpr const char *kMountPointFile = "/mnt/.card/mount_point";
constexpr const char *kFormattedDir = KX_CARD_FILES_DIR ".formatted";
constexpr const char *kLockFile = "/sim/card/lock";

/* The descriptor of a board path's folder, opened inside the root, and its
 * last name: what a move or removal works from. */
struct Entry {
    int dir = -1;
    std::string name;
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
    explicit Entry(const std::string &board_path)
    {
        size_t slash = board_path.find_last_of('/');
        if (slash == std::string::npos)
            return;
        name = board_path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return;
        dir = kx_open(slash == 0 ? "/" : board_path.substr(0, slash).c_str(),
                      O_PATH | O_DIRECTORY, 0);
    }
    ~Entry()
    {
        if (dir >= 0)
            close(dir);
    }
    bool ok() const { return dir >= 0; }
};

/* Renames a board path; with RENAME_NOREPLACE an entry already at to is
 * never replaced (EEXIST): a folder of files is never put over another,
 * even an empty one. */
int move_entry(const std::string &from, const std::string &to, unsigned flags = 0)
{
    Entry a(from), b(to);
    if (!a.ok() || !b.ok()) {
        errno = ENOENT;
        return -1;
    }
    return renameat2(a.dir, a.name.c_str(), b.dir, b.name.c_str(), flags);
}

int move_folder(const std::string &from, const std::string &to)
{
    return move_entry(from, to, RENAME_NOREPLACE);
}

/* Whether something (a link is not followed) has the board path's name. */
bool present(const std::string &board_path)
{
    Entry e(board_path);
    struct stat st;
    return e.ok() && fstatat(e.dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Removes name under the folder dir with all it holds; links are removed,
 * never followed. */
void remove_tree_at(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree_at(dirfd(d), e->d_name);
            closedir(d);
        } else if (fd >= 0) {
            close(fd);
        }
        unlinkat(dir, name, AT_REMOVEDIR);
        return;
    }
    unlinkat(dir, name, 0);
}

void remove_tree(const std::string &board_path)
{
    Entry e(board_path);
    if (e.ok())
        remove_tree_at(e.dir, e.name.c_str());
}

bool make_folders(const std::string &board_path)
{
    std::error_code ec;
    fs::create_directories(kx_path(board_path), ec);
    if (ec)
        errno = ec.value();
    return !ec;
}

/* Removes an empty folder (one that holds anything stays). */
void remove_empty_folder(const std::string &board_path)
{
    Entry e(board_path);
    if (e.ok())
        unlinkat(e.dir, e.name.c_str(), AT_REMOVEDIR);
}

/* Holds the board's card lock for its life. */
class CardLock {
  public:
    CardLock()
    {
        make_folders(kCardDir);
        fd_ = kx_open_state(kLockFile, O_RDWR | O_CREAT);
        if (fd_ >= 0 && kx_lock_state(fd_) != 0) {
            held_elsewhere_ = true; /* errno EBUSY */
            close(fd_);
            fd_ = -1;
            errno = EBUSY;
        }
    }
    ~CardLock()
    {
        if (fd_ >= 0)
            close(fd_); /* releases the lock */
    }
    CardLock(const CardLock &) = delete;
    CardLock &operator=(const CardLock &) = delete;

    /* false when another process held the lock for the whole of the wait
     * this process gives it (kx_set_state_lock_bound_ms): errno EBUSY, and
     * the call changes nothing */
    bool ok() const
    {
        if (held_elsewhere_)
            errno = EBUSY;
        return !held_elsewhere_;
    }

  private:
    int fd_ = -1;
    bool held_elsewhere_ = false;
};

/* A file's next content, written beside it (name.new) and put in its
 * place by commit(): a content that cannot be written whole leaves the file
 * as it was. What was not committed is removed; errno is kept. */
class Staged {
  public:
    Staged(const std::string &board_path, const std::string &text)
        : path_(board_path), fresh_(board_path + ".new")
    {
        int fd = kx_open_state(fresh_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0) {
            error_ = errno;
            return;
        }
        ssize_t n = write(fd, text.data(), text.size());
        error_ = n < 0 ? errno : n != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
        if (close(fd) != 0 && error_ == 0)
            error_ = errno;
        written_ = true;
    }
    ~Staged()
    {
        if (written_ && !committed_) {
            int saved = errno;
            Entry e(fresh_);
            if (e.ok())
                unlinkat(e.dir, e.name.c_str(), 0);
            errno = saved;
        }
    }
    Staged(const Staged &) = delete;
    Staged &operator=(const Staged &) = delete;

    /* Whether the new content is written whole; errno set when not. */
    bool ok() const
    {
        if (error_ != 0)
            errno = error_;
        return error_ == 0;
    }
    bool commit()
    {
        if (!ok())
            return false;
        committed_ = move_entry(fresh_, path_) == 0;
        return committed_;
    }

  private:
    std::string path_, fresh_;
    int error_ = 0;
    bool written_ = false, committed_ = false;
};

bool write_text(const std::string &board_path, const std::string &text)
{
    Staged file(board_path, text);
    return file.commit();
}

/* A mount point as the model's messages name it: the board chose it (a
 * mount command's folder), and the messages reach the launcher's own
 * output (its part inside the namespace keeps the card too), so a line
 * break or another control byte in it is shown as \xNN and the message
 * stays one line. */
std::string shown_mount_point(const std::string &mount_point)
{
    std::string out;
    for (const unsigned char c : mount_point) {
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/* The folder of the board a mount point names: its board path with every
 * link resolved inside the root, "" when it names no folder of the board
 * (the root itself, or a path that leaves it). */
std::string board_folder(const std::string &mount_point)
{
    if (mount_point.empty() || mount_point[0] != '/')
        return "";
    if (kx_root()[0] == '\0')
        return mount_point; /* the board itself */
    std::string host = kx_path(mount_point);
    const char *board = kx_board_path_of(host.c_str());
    if (board == host.c_str() || strcmp(board, "/") == 0)
        return "";
    std::string folder = board;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

/* Refusals of the card's state, each said once in a process with how often
 * it came. The state is read at almost every call, so a state a board
 * program changed would otherwise be refused, and said, thousands of times:
 * the first of each refusal is said, the same one again only counted, and
 * the counts are said when the process ends. Of refusals that differ (a
 * board may write a new mount point each time) the first few are said, the
 * rest counted. */
class Refusals {
  public:
    ~Refusals()
    {
        std::lock_guard<std::mutex> held(lock_);
        if (pid_ != getpid())
            return; /* a child forked from a process that counted says none of it */
        for (const Said &s : said_)
            if (s.again > 0)
                fprintf(stderr, "kx_card: card state refused %llu more times: %s\n", s.again, s.why.c_str());
        if (others_ > 0)
            fprintf(stderr, "kx_card: card state refused %llu more times for other mount points\n", others_);
    }
    void note(const std::string &why)
    {
        std::lock_guard<std::mutex> held(lock_);
        if (pid_ != getpid()) {
            said_.clear();
            others_ = 0;
            pid_ = getpid();
        }
        for (Said &s : said_)
            if (s.why == why) {
                s.again++;
                return;
            }
        if (said_.size() == kSaid) {
            others_++;
            return;
        }
        said_.push_back({why, 0});
        fprintf(stderr, "kx_card: card state refused: %s\n", why.c_str());
    }

  private:
    static constexpr size_t kSaid = 8;
    struct Said {
        std::string why;
        unsigned long long again;
    };
    std::mutex lock_;
    std::vector<Said> said_;
    unsigned long long others_ = 0;
    pid_t pid_ = 0;
};

Refusals &refusals()
{
    static Refusals r;
    return r;
}

/* The card's state; check_mount: refuse a mount point that is not a folder
 * of the board (all but the streams' check of the insertion, which names no
 * path and runs at every write). */
CardState load_state(bool check_mount = true)
{
    CardState s;
    std::istringstream in(kx_read_state(std::string(kCardDir) + "/state", 0, kStateBytes));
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
        else if (key == "pulled_out")
            in >> s.pulled_out;
        else if (key == "fs")
            in >> s.fs;
        else if (key == "readonly")
            in >> s.readonly;
        else if (key == "label")
            in >> s.label;
    }
    if (s.mounted_at == "-")
        s.mounted_at.clear();
    if (s.mounted_at.empty())
        s.pulled_out = false;
    /* the model writes the mount point as a folder of the board, links
     * resolved: anything else was put there by someone else */
    if (check_mount && !s.mounted_at.empty() && board_folder(s.mounted_at) != s.mounted_at) {
        refusals().note("mount point " + shown_mount_point(s.mounted_at) + " is not a folder of the board");
        s.mounted_at.clear();
    }
    if (s.label == "-")
        s.label.clear();
    return s;
}

std::string state_path()
{
    return std::string(kCardDir) + "/state";
}

std::string state_text(const CardState &s)
{
    std::ostringstream out;
    out << "inserted " << (s.inserted ? 1 : 0) << "\ninsertion " << s.insertion << "\ncapacity "
        << s.capacity << "\ncluster " << s.cluster << "\nmounted "
        << (s.mounted_at.empty() ? "-" : s.mounted_at) << "\npulled_out " << (s.pulled_out ? 1 : 0)
        << "\nfs " << s.fs << "\nreadonly "
        << (s.readonly ? 1 : 0) << "\nlabel " << (s.label.empty() ? "-" : s.label) << "\n";
    return out.str();
}

bool save_state(const CardState &s)
{
    return write_text(state_path(), state_text(s));
}

/* A table of the board's (its mount table, its partition list) as far as
 * kTableBytes hold whole lines of it. */
std::string table_text(const std::string &board_file)
{
    bool more = false;
    std::string text = kx_read_state(board_file, 0, kTableBytes, &more);
    if (more)
        text.resize(text.rfind('\n') + 1); /* npos + 1: none */
    return text;
}

/* Every line of a board file except those for which drop() holds. */
std::string lines_but(const std::string &board_file, const auto &drop)
{
    std::istringstream in(table_text(board_file));
    std::string line, kept;
    while (std::getline(in, line))
        if (!drop(line))
            kept += line + "\n";
    return kept;
}

void filter_lines(const std::string &board_file, const auto &drop)
{
    write_text(board_file, lines_but(board_file, drop));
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
    write_text("/proc/partitions", table_text("/proc/partitions") + lines);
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
    write_text(KX_CARD_DEVICE, std::string(reinterpret_cast<char *>(b), sizeof(b)));
}

/* The card controller's driver in sysfs: its bind and unbind attributes,
 * and the card's entry while one is in. */
constexpr const char *kMmcDriver = "/sys/bus/mmc/drivers/mmcblk";
constexpr const char *kCardId = "mmc0:aaaa";

void list_in_driver(bool inserted)
{
    const std::string dir = kMmcDriver;
    make_folders(dir);
    for (const char *attr : {"bind", "unbind", "uevent"})
        if (int fd = kx_open_state((dir + "/" + attr).c_str(), O_WRONLY | O_CREAT); fd >= 0)
            close(fd);
    if (inserted)
        make_folders(dir + "/" + kCardId);
    else
        remove_tree(dir + "/" + kCardId);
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

/* The mount that shows the card's files: the card is in and was not pulled
 * out under it. */
bool live_mount(const CardState &s)
{
    return s.inserted && !s.mounted_at.empty() && !s.pulled_out;
}

/* Where the card's files are, as the card's own file system shows it. Every
 * move of its folders is one rename on that file system, so whatever moment
 * an image of the card was taken at (or a crash cut a change short), its
 * folders tell where the files are, whatever the state says:
 *   - the card's folder (KX_CARD_FILES_DIR) present: the files are in it;
 *     a mount point's own folder set aside beside it means that what the
 *     mount point holds was made there on no card (the card was pulled out
 *     under its mount), or that a move was cut short;
 *   - else the mount point's own folder set aside: the files are on the
 *     mount point (KX_CARD_MOUNT_POINT, or the one the card keeps);
 *   - else: no card folder yet (a card never put in, or the start of a
 *     format). */
struct Layout {
    bool files = false;    /* the card's folder holds them */
    bool under = false;    /* the mount point's own folder waits aside */
    bool at_mount = false; /* something is at the mount point */
    std::string mount_point;

    bool on_mount() const { return !files && under && at_mount; }
};

/* Has the card keep the mount point its files go onto: nothing for the
 * board's own (so that a full card still mounts there), a small file for
 * another. true, or false with errno. */
bool keep_mount_point(const std::string &folder)
{
    const std::string kept = kx_read_state(kMountPointFile, 0, kStateBytes);
    if (folder == KX_CARD_MOUNT_POINT) {
        Entry e(kMountPointFile);
        return kept.empty() || (e.ok() && unlinkat(e.dir, e.name.c_str(), 0) == 0);
    }
    return kept == folder + "\n" || write_text(kMountPointFile, folder + "\n");
}

Layout read_layout()
{
    Layout l;
    l.files = present(kFilesDir);
    l.under = present(kUnderDir);
    std::string kept = kx_read_state(kMountPointFile, 0, kStateBytes);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' '))
        kept.pop_back();
    if (!kept.empty() && board_folder(kept) == kept)
        l.mount_point = kept;
    else
        l.mount_point = KX_CARD_MOUNT_POINT;
    l.at_mount = present(l.mount_point);
    return l;
}

/* Moves the card's files onto the mount point; the mount point's own
 * folder waits aside. The card's folder and the mount point are never put
 * over anything: nothing moves when either place is taken. */
bool attach_files(const std::string &target)
{
    if (!make_folders(kFilesDir))
        return false;
    if (move_folder(target, kUnderDir) != 0)
        return false;
    if (move_folder(kFilesDir, target) != 0) {
        int saved = errno;
        move_folder(kUnderDir, target);
        errno = saved;
        return false;
    }
    return true;
}

/* Undoes attach_files: the files back in the card's folder, the mount
 * point's own folder back in its place. */
void unattach_files(const std::string &target)
{
    int saved = errno;
    move_folder(target, kFilesDir);
    move_folder(kUnderDir, target);
    errno = saved;
}

/* Takes the card's files off the mount point, wherever the card's folders
 * show them, and puts the mount point's own folder back; state (when given)
 * is committed once the files are in the card's folder and nothing else
 * moved is lost. What a mount point holds beside a card's folder set aside
 * was made there on no card: it goes once the state says so. true, or
 * false with errno and the card as it was. */
bool detach_files(const Layout &l, Staged *state)
{
    if (l.on_mount()) {
        if (move_folder(l.mount_point, kFilesDir) != 0)
            return false;
        if (move_folder(kUnderDir, l.mount_point) != 0 || (state != nullptr && !state->commit())) {
            int saved = errno;
            if (!present(kUnderDir))
                move_folder(l.mount_point, kUnderDir);
            move_folder(kFilesDir, l.mount_point);
            errno = saved;
            return false;
        }
        return true;
    }
    if (state != nullptr && !state->commit())
        return false;
    if (l.under) {
        if (l.at_mount)
            remove_tree(l.mount_point);
        move_folder(kUnderDir, l.mount_point);
    }
    return true;
}

/* While no mount holds the card (as its state says), its files belong in
 * its folder: what its file system shows otherwise (an image of the card
 * taken later or earlier than the state's, a change cut short) is put
 * right before anything else is done. A format cut short before it made
 * the new folder gets the old one back. true, or false with errno. */
bool settle(const CardState &s)
{
    if (!s.mounted_at.empty())
        return true;
    Layout l = read_layout();
    if (!l.files && !l.on_mount() && present(kFormattedDir)) {
        if (move_folder(kFormattedDir, kFilesDir) != 0)
            return false;
        l.files = true;
    }
    if (!l.under)
        return true;
    if (l.on_mount())
        fprintf(stderr, "kx_card: the card's files were on %s while its state said not mounted: taken off\n",
                shown_mount_point(l.mount_point).c_str());
    else
        fprintf(stderr, "kx_card: the own folder of %s was set aside while the card's state said not mounted: "
                        "put back\n", shown_mount_point(l.mount_point).c_str());
    return detach_files(l, nullptr);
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
    kx_sim_append("fat_ioctl.log", line);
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
    CardState s = load_state(false);
    return live_mount(s) && s.insertion == f.insertion;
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
    if (!live_mount(s) || !on_mount(board_path, s.mounted_at))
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
    if (!lock.ok())
        return -1;
    CardState s = load_state();
    if (!settle(s))
        return -1;
    if (!s.inserted)
        s.insertion++;
    s.inserted = true;
    s.capacity = capacity != 0 ? capacity : KX_CARD_DEFAULT_CAPACITY;
    s.cluster = cluster != 0 ? cluster : KX_CARD_DEFAULT_CLUSTER;
    /* a card never put in gets its folder; one whose files are anywhere
     * on it keeps them there */
    const Layout l = read_layout();
    if (!l.files && !l.on_mount())
        make_folders(kFilesDir);
    if (!save_state(s))
        return -1;
    list_partitions(s);
    write_device_node(s);
    list_in_driver(true);
    return 0;
}

int kx_card_eject(void)
{
    CardLock lock;
    if (!lock.ok())
        return -1;
    CardState s = load_state();
    if (!s.inserted) {
        errno = ENODEV;
        return -1;
    }
    if (!settle(s))
        return -1;
    /* the kernel keeps the mount until it is unmounted, on no card: the
     * pull-out is recorded with it */
    CardState out = s;
    out.inserted = false;
    out.pulled_out = !s.mounted_at.empty();
    Staged state(state_path(), state_text(out));
    if (!state.ok())
        return -1;
    /* the files leave the mount point, and an empty folder shows in their
     * place, made on no card */
    const Layout l = read_layout();
    const bool move = live_mount(s) && l.on_mount();
    if (move && move_folder(l.mount_point, kFilesDir) != 0)
        return -1;
    if (move)
        make_folders(l.mount_point); /* none on a full card: the mount point is gone then */
    if (!state.commit()) {
        if (move) {
            int saved = errno;
            remove_empty_folder(l.mount_point);
            move_folder(kFilesDir, l.mount_point);
            errno = saved;
        }
        return -1;
    }
    filter_lines("/proc/partitions",
                 [](const std::string &l) { return l.find("mmcblk") != std::string::npos; });
    unlink(kx_link_path(KX_CARD_DEVICE).c_str());
    list_in_driver(false);
    return 0;
}

int kx_card_is_inserted(void)
{
    return load_state().inserted ? 1 : 0;
}

int kx_card_is_mounted(void)
{
    CardState s = load_state();
    return live_mount(s) ? 1 : 0;
}

int kx_card_folder_r(char *buf, size_t len)
{
    int n = snprintf(buf, len, "%s", kx_path(kFilesDir).c_str());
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
    /* the folder the target names in the board, as the kernel lists it */
    const std::string folder = board_folder(target);
    if (folder.empty()) {
        errno = EINVAL;
        return -1;
    }
    CardLock lock;
    if (!lock.ok())
        return -1;
    std::string options = "rw,relatime";
    if (data != nullptr && *static_cast<const char *>(data) != '\0')
        options += std::string(",") + static_cast<const char *>(data);
    const std::string mount_line = std::string(source) + " " + folder + " " +
                                   (fstype != nullptr ? fstype : "vfat") + " " + options +
                                   " 0 0\n";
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
        if (!settle(s))
            return -1;
        /* the state and the mount table are written before anything moves,
         * and the card keeps the mount point its files go onto */
        CardState in = s;
        in.mounted_at = folder;
        Staged state(state_path(), state_text(in));
        Staged mounts("/proc/mounts", table_text("/proc/mounts") + mount_line);
        if (!state.ok() || !mounts.ok())
            return -1;
        if (!keep_mount_point(folder))
            return -1;
        if (!attach_files(folder))
            return -1;
        if (!state.commit()) {
            unattach_files(folder);
            return -1;
        }
        return mounts.commit() ? 0 : -1;
    }
    return write_text("/proc/mounts", table_text("/proc/mounts") + mount_line) ? 0 : -1;
}

namespace {

/* The card's mount goes: its files leave the mount point (a card pulled out
 * while mounted keeps none of what was written there since), the mount
 * point's own folder comes back and the mount table loses the mount's line
 * (mounts, its next content). 0, or -1 with errno and the card as it was. */
int release_mount(const CardState &s, const std::string &mounts_text)
{
    CardState out = s;
    out.mounted_at.clear();
    out.pulled_out = false;
    Staged state(state_path(), state_text(out));
    Staged mounts("/proc/mounts", mounts_text);
    if (!state.ok() || !mounts.ok() || !detach_files(read_layout(), &state))
        return -1;
    return mounts.commit() ? 0 : -1;
}

} // namespace

int kx_umount2(const char *target, int flags)
{
    (void)flags; /* a lazy umount detaches at once here too */
    if (target == nullptr) {
        errno = EFAULT;
        return -1;
    }
    CardLock lock;
    if (!lock.ok())
        return -1;
    const std::string folder = board_folder(target);
    bool found = false;
    std::string mounts = lines_but("/proc/mounts", [&](const std::string &l) {
        std::vector<std::string> w = words(l);
        bool match = !found && w.size() >= 2 &&
                     (w[1] == target || w[0] == target || (!folder.empty() && w[1] == folder));
        found = found || match;
        return match;
    });
    if (!found) {
        errno = EINVAL; /* not mounted */
        return -1;
    }
    CardState s = load_state();
    if (!s.mounted_at.empty() && (s.mounted_at == folder || is_card_device(target)))
        return release_mount(s, mounts);
    return write_text("/proc/mounts", mounts) ? 0 : -1;
}

int kx_card_power_cut(void)
{
    CardLock lock;
    if (!lock.ok())
        return -1;
    CardState s = load_state();
    if (s.mounted_at.empty())
        return settle(s) ? 0 : -1;
    const std::string folder = s.mounted_at;
    return release_mount(s, lines_but("/proc/mounts", [&](const std::string &l) {
        std::vector<std::string> w = words(l);
        return w.size() >= 2 && (w[1] == folder || is_card_device(w[0].c_str()));
    }));
}

int kx_statfs(const char *board_path, struct statfs *buf)
{
    CardState s = load_state();
    if (live_mount(s) && on_mount(board_path, s.mounted_at)) {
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
    if (!live_mount(s))
        return -1;
    *used = used_bytes(kx_path(s.mounted_at), s.cluster);
    *capacity = s.capacity;
    return 0;
}

/* ---- the card's file system: fsck.fat and mkfs.fat ---------------------------- */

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
    if (!lock.ok())
        return -1;
    CardState s = load_state();
    s.fs = state;
    return save_state(s) ? 0 : -1;
}

int kx_card_fsck(const char *outcome, char *result, size_t len)
{
    CardLock lock;
    if (!lock.ok()) {
        snprintf(result, len, "the card's lock is held by another process");
        return 2;
    }
    CardState s = load_state();
    if (!s.inserted) {
        snprintf(result, len, "no card");
        return 2;
    }
    std::string what = outcome != nullptr ? outcome : "";
    if (what.empty())
        what = s.fs == KX_CARD_FS_DAMAGED ? "repaired" : "clean";
    if (what == "clean") {
        snprintf(result, len, "%s", what.c_str());
        return 0;
    }
    if (what != "repaired" && what != "unrepairable") {
        snprintf(result, len, "unknown outcome %s", what.c_str());
        return 2;
    }
    /* a change that cannot be saved leaves the card as it was: fsck.fat's
     * status 2 with the cause */
    auto left_as_it_was = [&](int why) {
        snprintf(result, len, "card left as it was: %s", strerror(why));
        errno = why;
        return 2;
    };
    if (!settle(s))
        return left_as_it_was(errno);
    /* the lost chains become files at the top of the card, wherever its
     * files are */
    const Layout l = read_layout();
    const std::string top = l.on_mount() ? l.mount_point : kFilesDir;
    CardState checked = s;
    checked.fs = what == "repaired" ? KX_CARD_FS_OK : KX_CARD_FS_DAMAGED;
    Staged state(state_path(), state_text(checked));
    std::vector<std::string> chains;
    bool ok = state.ok();
    for (int i = 0; ok && what == "repaired" && i < 2; i++) {
        char name[32];
        snprintf(name, sizeof(name), "/FSCK%04d.REC", i);
        ok = write_text(top + name, std::string(4096, '\0'));
        if (ok)
            chains.push_back(top + name);
    }
    if (!ok || !state.commit()) {
        int saved = errno;
        for (const std::string &f : chains)
            remove_tree(f);
        return left_as_it_was(saved);
    }
    snprintf(result, len, "%s", what.c_str());
    return 1;
}

int kx_card_format(uint32_t cluster, const char *label)
{
    CardLock lock;
    if (!lock.ok())
        return -1;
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
    if (!settle(s))
        return -1;
    s.cluster = cluster;
    s.label = label != nullptr ? std::string(label).substr(0, 11) : "";
    s.fs = KX_CARD_FS_OK;
    s.readonly = false;
    Staged state(state_path(), state_text(s));
    if (!state.ok())
        return -1;
    /* the old files wait aside until the new state is in place */
    remove_tree(kFormattedDir);
    const bool had_files = present(kFilesDir);
    if (had_files && move_folder(kFilesDir, kFormattedDir) != 0)
        return -1;
    if (!make_folders(kFilesDir) || !state.commit()) {
        int saved = errno;
        remove_empty_folder(kFilesDir);
        if (had_files)
            move_folder(kFormattedDir, kFilesDir);
        errno = saved;
        return -1;
    }
    remove_tree(kFormattedDir);
    write_device_node(s);
    return 0;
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
    if (!lock.ok())
        return -1;
    CardState s = load_state();
    s.readonly = readonly != 0;
    return save_state(s) ? 0 : -1;
}
