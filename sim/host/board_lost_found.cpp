/*
 * board_lost_found.cpp - what a repair put in an image's lost+found, given
 * back where the board looks for it (board_lost_found.h): each entry
 * looked at, the folders whose place what they hold tells put back in
 * order (the card's own folder, then its files' folder where the card's
 * own folder shows them, then the recordings', settings' and parking
 * time's folders in it), empty ones taken away, the rest left and what is
 * new of it said; and the record of what the launcher knows of it.
 */
#include "board_lost_found.h"

#include "board_root.h"
#include "kx/unique_fd.h"
#include "kx_card.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/openat2.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kLostFound = "lost+found";

/* The card's image is the board's /mnt: the card's folders as its top
 * holds them. */
constexpr std::string_view kCardImageAt = "/mnt/";
static_assert(std::string_view(KX_CARD_FILES_DIR).starts_with(kCardImageAt) &&
                  std::string_view(KX_CARD_MOUNT_POINT).starts_with(kCardImageAt),
              "the card's folders are on its image");
/* the card's own folder and its files' folder in it: ".card", ".card/fs" */
constexpr std::string_view kCardFiles = std::string_view(KX_CARD_FILES_DIR).substr(kCardImageAt.size());
constexpr std::string_view kCardOwn = kCardFiles.substr(0, kCardFiles.find('/'));
constexpr std::string_view kCardFilesName = kCardFiles.substr(kCardOwn.size() + 1);
/* the mount point the card's files are renamed onto: "mmc" */
constexpr std::string_view kCardMountPoint = std::string_view(KX_CARD_MOUNT_POINT).substr(kCardImageAt.size());
/* What the card's own folder holds besides its files' folder (kx_card.cpp):
 * the mount point's own folder set aside while the files are on it, the
 * mount point the card keeps when it is not the board's own, and the new
 * files' folder of a format under way. */
constexpr std::string_view kCardUnderMountPoint = "under_mount_point";
constexpr std::string_view kCardKeptMountPoint = "mount_point";
constexpr std::string_view kCardFormatted = "fs.formatted";
/* The recorder's folders on the card (dvr_fileman): made at its every
 * start, so a card's files' folder holds both. */
constexpr std::string_view kNormal = "normal", kEvent = "event";
/* The card's settings' folder and the user setup in it (system.cfg.h), and
 * the folder of the parking time and the file that keeps it
 * (micom.save_log.h): each holds its files only. */
constexpr std::string_view kSettings = "cfg", kSetup = "data_setup.cfg";
constexpr std::string_view kParking = "rec", kParkingTime = "rectime";
/* torvan's folder on the flash's /mnt/nand1, and what only it holds there:
 * its sounds and its screen image. */
constexpr std::string_view kTorvan = "torvan";
constexpr std::string_view kTorvanSounds = "pcm", kTorvanScreen = "wyd_image.nbf";
/* Of each kind of what stays, the most names said. */
constexpr size_t kNamesSaid = 8;

/* What an entry of lost+found was found to be. */
enum class Is {
    CardOwn,   /* the card's own folder */
    CardFiles, /* the card's files' folder */
    Normal,    /* a folder of the recorder's normal (and parking) recordings */
    Event,     /* a folder of its event recordings */
    Settings,  /* the card's settings' folder */
    Parking,   /* the card's folder of the parking time */
    Torvan,    /* torvan's folder on the flash */
    Empty,     /* an empty folder */
    Folder,    /* a folder nothing tells the place of */
    Large,     /* a folder of more names than are read */
    Unread,    /* a folder that could not be read */
    Recording, /* an AVI recording: its name lost */
    File,      /* another file: its name lost */
    Other,     /* a link, FIFO, device or socket */
};

/* A name in a folder and its kind (DT_DIR, DT_REG, ...), read without
 * following it. */
struct Name {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

/* The names in the folder dir ("." and ".." left out), at most most of
 * them; more tells whether it holds more. false with errno. */
bool read_names(int dir, size_t most, std::vector<Name> &names, bool &more)
{
    names.clear();
    more = false;
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        const int saved = errno;
        if (fd >= 0)
            close(fd);
        errno = saved;
        return false;
    }
    errno = 0;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (names.size() == most) {
            more = true;
            break;
        }
        Name n{e->d_name, e->d_type};
        struct stat st;
        if (n.type == DT_UNKNOWN && fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            n.type = IFTODT(st.st_mode);
        names.push_back(std::move(n));
        errno = 0;
    }
    const int saved = errno;
    closedir(d);
    errno = saved;
    return saved == 0;
}

bool holds(const std::vector<Name> &names, std::string_view name, unsigned char type)
{
    for (const Name &n : names)
        if (n.name == name && n.type == type)
            return true;
    return false;
}

/* The recorder's folder for a recording's name, as the recorder names them
 * ("20260101_120000_I1.avi": the time it began, its kind's letter and its
 * channel; .tmp while it is written): normal for normal (I) and parking
 * (P) recordings, event for event (E) ones; "" for any other name. */
std::string_view recording_folder(std::string_view name)
{
    constexpr std::string_view form = "00000000_000000_X0.avi";
    if (name.size() != form.size())
        return "";
    for (size_t i = 0; i < 18; i++) {
        const char c = name[i];
        const bool fits = form[i] == '0' ? c >= '0' && c <= '9' : form[i] == 'X' ? c >= 'A' && c <= 'Z' : c == form[i];
        if (!fits)
            return "";
    }
    const std::string_view ext = name.substr(18);
    if (ext != ".avi" && ext != ".tmp")
        return "";
    switch (name[16]) {
    case 'I':
    case 'P':
        return kNormal;
    case 'E':
        return kEvent;
    default:
        return "";
    }
}

/* Whether every name is of one of kinds (DT_DIR, DT_REG). */
bool all_of_kinds(const std::vector<Name> &names, std::initializer_list<unsigned char> kinds)
{
    for (const Name &n : names)
        if (std::find(kinds.begin(), kinds.end(), n.type) == kinds.end())
            return false;
    return true;
}

/* What the folder name in lost+found (opened from lf with no link followed)
 * is, by what it holds, on the image whose file is image_file; the names
 * read are taken off left (what the whole look may still read). */
Is folder_is(int lf, const std::string &name, const char *image_file, size_t &left, std::string &why)
{
    UniqueFd dir(openat(lf, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<Name> names;
    bool more = false;
    if (!dir.ok() || !read_names(dir.get(), std::min(kLostFoundNamesRead, left), names, more)) {
        why = kx_errno_text("read it", errno);
        return Is::Unread;
    }
    left -= names.size();
    /* more first: a folder of which nothing could be read any more is not
     * empty */
    if (more)
        return Is::Large;
    if (names.empty())
        return Is::Empty;
    if (strcmp(image_file, "card.img") == 0) {
        /* the card holds folders and regular files only */
        if (!all_of_kinds(names, {DT_DIR, DT_REG}))
            return Is::Folder;
        bool own = true;
        for (const Name &n : names)
            own = own && (n.type == DT_DIR ? n.name == kCardFilesName || n.name == kCardUnderMountPoint ||
                                                 n.name == kCardFormatted
                                           : n.name == kCardKeptMountPoint);
        if (own)
            return Is::CardOwn;
        if (holds(names, kNormal, DT_DIR) && holds(names, kEvent, DT_DIR))
            return Is::CardFiles;
        const std::string_view folder = recording_folder(names.front().name);
        bool recordings = !folder.empty();
        for (const Name &n : names)
            recordings = recordings && n.type == DT_REG && recording_folder(n.name) == folder;
        if (recordings)
            return folder == kNormal ? Is::Normal : Is::Event;
        if (all_of_kinds(names, {DT_REG}) && holds(names, kSetup, DT_REG))
            return Is::Settings;
        if (all_of_kinds(names, {DT_REG}) && holds(names, kParkingTime, DT_REG))
            return Is::Parking;
    }
    if (strcmp(image_file, "nand1.img") == 0 && all_of_kinds(names, {DT_DIR, DT_REG}) &&
        (holds(names, kTorvanSounds, DT_DIR) || holds(names, kTorvanScreen, DT_REG)))
        return Is::Torvan;
    return Is::Folder;
}

/* Whether the file name in the folder dir is an AVI recording, by its first
 * bytes ("RIFF", its size, "AVI "): opened only once it is known to be a
 * regular file, with no link followed and never waiting. */
bool is_recording(int dir, const std::string &name)
{
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    unsigned char head[12];
    return fd.ok() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           pread(fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && memcmp(head, "RIFF", 4) == 0 &&
           memcmp(head + 8, "AVI ", 4) == 0;
}

/* What the user is told a folder put back is. */
const char *what_it_is(Is is)
{
    switch (is) {
    case Is::CardOwn: return "the card's own folder";
    case Is::CardFiles: return "the card's files";
    case Is::Normal: return "normal recordings";
    case Is::Event: return "event recordings";
    case Is::Settings: return "the card's settings";
    case Is::Parking: return "the card's parking time";
    case Is::Torvan: return "torvan's folder";
    case Is::Empty:
    case Is::Folder:
    case Is::Large:
    case Is::Unread:
    case Is::Recording:
    case Is::File:
    case Is::Other: break;
    }
    return "a folder";
}

/* A folder at a path relative to top, with no link followed anywhere on
 * its way and within the image's file system (a link there, ".." or a
 * mount point fails it). The descriptor, or -1 with errno. */
int open_in(int top, const std::string &relative)
{
    open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    return static_cast<int>(syscall(SYS_openat2, top, relative.c_str(), &how, sizeof how));
}

/* The same, each missing folder on its way made (the board's root user's,
 * as the board's own folders are on its disks). */
int make_in(int top, const std::string &relative)
{
    UniqueFd cur(dup(top));
    for (size_t at = 0; cur.ok() && at < relative.size();) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(at, end - at);
        at = end + 1;
        if (mkdirat(cur.get(), name.c_str(), 0755) == 0)
            fchownat(cur.get(), name.c_str(), kBoardDiskUid, kBoardDiskUid, AT_SYMLINK_NOFOLLOW);
        else if (errno != EEXIST)
            return -1;
        cur.reset(open_in(cur.get(), name));
    }
    return cur.release();
}

/* Where the card's files are, relative to its image's top, as the card's
 * own folder shows it (kx_card.cpp): in its files' folder; where that is
 * missing and the mount point's own folder is set aside, on the mount
 * point (a cut left the card mounted). "" where the card keeps a mount
 * point other than the board's own, which is not told here. */
std::string card_files_place(int top)
{
    UniqueFd own(open_in(top, std::string(kCardOwn)));
    struct stat st;
    auto present = [&](std::string_view name) {
        return own.ok() && fstatat(own.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (present(kCardFilesName) || !present(kCardUnderMountPoint))
        return std::string(kCardFiles);
    if (present(kCardKeptMountPoint))
        return "";
    return std::string(kCardMountPoint);
}

/* Moves name in lost+found (lf) to relative under top, its folder made
 * where missing, never over anything there. 0 or errno (EEXIST: the name
 * is taken). */
int put_back(int lf, const std::string &name, int top, const std::string &relative)
{
    const size_t slash = relative.rfind('/');
    UniqueFd parent(slash == std::string::npos ? dup(top) : make_in(top, relative.substr(0, slash)));
    if (!parent.ok())
        return errno;
    const std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (renameat2(lf, name.c_str(), parent.get(), last.c_str(), RENAME_NOREPLACE) != 0)
        return errno;
    return 0;
}

/* What stays in lost+found, by why: the names of each why in the order they
 * came, so that the line says each why once. */
class Left {
  public:
    void add(const std::string &name, const std::string &why)
    {
        for (auto &[w, names] : groups_)
            if (w == why) {
                names.push_back(name);
                return;
            }
        groups_.push_back({why, {name}});
    }
    bool empty() const { return groups_.empty(); }
    /* "#15, #16 (why), #20 (why)": of each why at most kNamesSaid names */
    std::string text() const
    {
        std::string out;
        for (const auto &[why, names] : groups_) {
            for (size_t i = 0; i < names.size() && i < kNamesSaid; i++)
                out += (out.empty() ? "" : ", ") + names[i];
            if (names.size() > kNamesSaid)
                out += " and " + std::to_string(names.size() - kNamesSaid) + " more";
            out += " (" + why + ")";
        }
        return out;
    }

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
};

/* ---- the record --------------------------------------------------------------------- */

constexpr std::string_view kRecordHead = "kxsim lost+found record 1";
/* The most bytes of a record read: far more than the entries it names. */
constexpr size_t kRecordBytes = 1 << 20;

/* The entries of the lost+found of an image's top as the record names
 * them (its first kLostFoundLooked). */
void entries_now(int top, const BoardImage &image, std::vector<LostFoundRecord::Seen> &seen)
{
    UniqueFd lf(open_in(top, kLostFound));
    std::vector<Name> names;
    bool more = false;
    if (!lf.ok() || !read_names(lf.get(), kLostFoundLooked, names, more))
        return;
    for (const Name &n : names) {
        struct stat st;
        if (fstatat(lf.get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            seen.push_back({image.file, static_cast<uint64_t>(st.st_ino), st.st_ctim.tv_sec, st.st_ctim.tv_nsec});
    }
}

bool record_knows(const LostFoundRecord &record, const BoardImage &image, const struct stat &st)
{
    for (const LostFoundRecord::Seen &s : record.seen)
        if (s.image == image.file && s.ino == static_cast<uint64_t>(st.st_ino) && s.ctime_s == st.st_ctim.tv_sec &&
            s.ctime_ns == st.st_ctim.tv_nsec)
            return true;
    return false;
}

/* What the record says a start before put back of image and is where it
 * went (the same inode at its place): kept in the record, and said in
 * before; the rest forgotten. */
void moved_before(int top, const BoardImage &image, const std::string &shown, LostFoundRecord &record,
                  std::vector<std::string> &before)
{
    std::erase_if(record.moved, [&](const LostFoundRecord::Moved &m) {
        if (m.image != image.file)
            return false;
        const size_t slash = m.target.rfind('/');
        UniqueFd parent(slash == std::string::npos ? dup(top) : open_in(top, m.target.substr(0, slash)));
        struct stat st;
        const std::string last = slash == std::string::npos ? m.target : m.target.substr(slash + 1);
        if (!parent.ok() || fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            static_cast<uint64_t>(st.st_ino) != m.ino || m.is < 0 || m.is > static_cast<int>(Is::Other))
            return true;
        before.push_back(m.name + " as " + shown + "/" + m.target + " (" + what_it_is(static_cast<Is>(m.is)) + ")");
        return false;
    });
}

} // namespace

void board_lost_found_read_record(int host, LostFoundRecord &record)
{
    record = LostFoundRecord{};
    UniqueFd fd(openat(host, kLostFoundRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::string text(kRecordBytes, '\0');
    ssize_t got = 0;
    for (ssize_t n; got < static_cast<ssize_t>(text.size()) &&
                    (n = pread(fd.get(), text.data() + got, text.size() - static_cast<size_t>(got), got)) > 0;)
        got += n;
    text.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kRecordHead)
        return;
    LostFoundRecord r;
    r.kept = true;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "ended") {
            words >> r.ended;
        } else if (kind == "seen") {
            LostFoundRecord::Seen e;
            if (words >> e.image >> e.ino >> e.ctime_s >> e.ctime_ns)
                r.seen.push_back(e);
        } else if (kind == "moved") {
            LostFoundRecord::Moved m;
            if (words >> m.image >> m.ino >> m.is >> m.target && words.get() == ' ' && std::getline(words, m.name))
                r.moved.push_back(m);
        }
    }
    record = std::move(r);
}

bool board_lost_found_write_record(int host, const LostFoundRecord &record)
{
    std::string text = std::string(kRecordHead) + "\nended " + (record.ended ? "1" : "0") + "\n";
    for (const LostFoundRecord::Seen &e : record.seen)
        text += "seen " + e.image + " " + std::to_string(e.ino) + " " + std::to_string(e.ctime_s) + " " +
                std::to_string(e.ctime_ns) + "\n";
    for (const LostFoundRecord::Moved &m : record.moved)
        text += "moved " + m.image + " " + std::to_string(m.ino) + " " + std::to_string(m.is) + " " + m.target + " " +
                m.name + "\n";
    UniqueFd fd(openat(host, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    int rc = 0;
    if (!fd.ok() || !kx_write_all(fd.get(), text.data(), text.size()) || fsync(fd.get()) != 0)
        rc = -errno;
    else
        rc = kx_name_nameless_file(host, fd.get(), kLostFoundRecord);
    if (rc == 0) {
        fsync(host);
        return true;
    }
    /* none rather than one that says more than is known */
    unlinkat(host, kLostFoundRecord, 0);
    errno = -rc;
    return false;
}

void board_lost_found_forget(const BoardImage &image, LostFoundRecord &record)
{
    std::erase_if(record.seen, [&](const LostFoundRecord::Seen &e) { return e.image == image.file; });
    std::erase_if(record.moved, [&](const LostFoundRecord::Moved &m) { return m.image == image.file; });
}

void board_lost_found_note(int top, const BoardImage &image, LostFoundRecord &record)
{
    std::erase_if(record.seen, [&](const LostFoundRecord::Seen &e) { return e.image == image.file; });
    entries_now(top, image, record.seen);
}

void board_lost_found_give_back(int host, int top, const BoardImage &image, const std::string &named,
                                const std::string &shown, LostFoundRecord &record, std::vector<std::string> &said,
                                std::vector<std::string> *recordings)
{
    const std::string lf_shown = shown + "/" + kLostFound;
    /* what a start before put back, where a cut may have come before its
     * line */
    std::vector<std::string> before;
    moved_before(top, image, shown, record, before);
    std::string before_text;
    for (size_t i = 0; i < before.size(); i++)
        before_text += (i == 0 ? "; put back by a start before, which a cut may have kept from saying so: " : ", ") +
                       before[i];
    UniqueFd lf(open_in(top, kLostFound));
    if (!lf.ok()) {
        if (errno != ENOENT)
            said.push_back(named + ": " +
                           kx_errno_text("its lost+found (" + lf_shown + ") could not be looked at", errno) +
                           "; what a repair put there stays there" + before_text);
        else if (!before.empty())
            said.push_back(named + ": its lost+found holds nothing" + before_text);
        return;
    }
    std::vector<Name> names;
    bool more = false;
    if (!read_names(lf.get(), kLostFoundLooked, names, more)) {
        said.push_back(named + ": " + kx_errno_text("its lost+found (" + lf_shown + ") could not be read", errno) +
                       "; what a repair put there stays there" + before_text);
        return;
    }
    if (names.empty()) {
        unlinkat(top, kLostFound, AT_REMOVEDIR);
        if (!before.empty())
            said.push_back(named + ": its lost+found holds nothing" + before_text);
        return;
    }

    struct Found {
        std::string name;
        Is is;
        std::string why; /* of a folder that could not be read */
        uint64_t ino;
        bool known;      /* the record names it: said before, or the board's */
    };
    std::vector<Found> found;
    size_t names_left = kLostFoundNamesInAll;
    for (const Name &n : names) {
        Found f{n.name, Is::Other, "", 0, false};
        struct stat st;
        if (fstatat(lf.get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            f.ino = static_cast<uint64_t>(st.st_ino);
            f.known = record_knows(record, image, st);
        }
        if (n.type == DT_DIR)
            f.is = folder_is(lf.get(), n.name, image.file, names_left, f.why);
        else if (n.type == DT_REG)
            f.is = is_recording(lf.get(), n.name) ? Is::Recording : Is::File;
        found.push_back(std::move(f));
    }

    std::vector<std::string> back;
    Left left;
    size_t known_left = 0;
    auto stays = [&](const Found &f, const std::string &why) {
        if (f.known)
            known_left++;
        else
            left.add(f.name, why);
    };
    /* the folders whose place is told, one group after the other: each
     * move in the record (written to the disk) before it is made, so that
     * a cut before the line leaves it to be said by the next start */
    auto give = [&](std::initializer_list<std::pair<Is, std::string>> places) {
        size_t planned = 0;
        for (const auto &[is, relative] : places)
            for (const Found &f : found)
                if (f.is == is && !relative.empty()) {
                    record.moved.push_back({image.file, f.ino, static_cast<int>(is), relative,
                                            kx_shown_text(f.name)});
                    planned++;
                }
        if (planned > 0)
            board_lost_found_write_record(host, record);
        for (const auto &[is, relative] : places)
            for (const Found &f : found) {
                if (f.is != is)
                    continue;
                const std::string what = what_it_is(is);
                if (relative.empty()) {
                    stays(f, what + ", whose place the card's own folder does not tell");
                    continue;
                }
                const std::string target = shown + "/" + relative;
                const int err = put_back(lf.get(), f.name, top, relative);
                if (err == 0 && recordings != nullptr && strcmp(image.file, "card.img") == 0 &&
                    (is == Is::CardOwn || is == Is::CardFiles || is == Is::Normal || is == Is::Event))
                    recordings->push_back(is == Is::Normal  ? std::string(kNormal)
                                          : is == Is::Event ? std::string(kEvent)
                                                            : std::string());
                if (err == 0)
                    back.push_back(f.name + " as " + target + " (" + what + ")");
                else if (err == EEXIST)
                    stays(f, what + ", but " + target + " is there already");
                else
                    stays(f, kx_errno_text(what + ": could not be put at " + target, err));
            }
    };
    /* the card's own folder and torvan's first, then the card's files'
     * folder where the card's own folder now shows its files, then the
     * folders in it */
    give({{Is::CardOwn, std::string(kCardOwn)}, {Is::Torvan, std::string(kTorvan)}});
    const std::string files = strcmp(image.file, "card.img") == 0 ? card_files_place(top) : "";
    auto in_files = [&](std::string_view name) { return files.empty() ? "" : files + "/" + std::string(name); };
    give({{Is::CardFiles, files},
          {Is::Normal, in_files(kNormal)},
          {Is::Event, in_files(kEvent)},
          {Is::Settings, in_files(kSettings)},
          {Is::Parking, in_files(kParking)}});

    size_t emptied = 0;
    for (const Found &f : found)
        switch (f.is) {
        case Is::CardOwn:
        case Is::CardFiles:
        case Is::Normal:
        case Is::Event:
        case Is::Settings:
        case Is::Parking:
        case Is::Torvan: break; /* given above */
        case Is::Empty:
            if (unlinkat(lf.get(), f.name.c_str(), AT_REMOVEDIR) == 0)
                emptied++;
            else
                stays(f, kx_errno_text("an empty folder that could not be taken away", errno));
            break;
        case Is::Folder: stays(f, "folders nothing in them tells the place of"); break;
        case Is::Large:
            stays(f, "folders not looked at whole: of each only the first " + std::to_string(kLostFoundNamesRead) +
                         " entries are read, " + std::to_string(kLostFoundNamesInAll) + " in all");
            break;
        case Is::Unread: stays(f, "a folder that could not be read: " + f.why); break;
        case Is::Recording:
            stays(f, "recordings whose names were lost: nothing in them tells their names for sure");
            break;
        case Is::File: stays(f, "files whose names were lost"); break;
        case Is::Other: stays(f, "links, FIFOs or devices, left as they are"); break;
        }

    /* said where anything is new there, or anything changed */
    const bool fresh = std::any_of(found.begin(), found.end(), [](const Found &f) { return !f.known; });
    if (!fresh && back.empty() && emptied == 0 && before.empty())
        return;
    std::string line = named + ": ";
    if (!fresh)
        line += "nothing is new in its lost+found since the last start";
    else if (record.kept && record.ended)
        line += "a repair had put what it found in its lost+found";
    else if (record.kept)
        line += "what is new in its lost+found since the last start, a repair or the board put there (the board "
                "of that start did not end in order)";
    else
        line += "what its lost+found holds, a repair or the board put there (kxsim had kept no record of it)";
    line += "; back where the board looks: ";
    if (back.empty())
        line += "nothing";
    for (size_t i = 0; i < back.size(); i++)
        line += (i == 0 ? "" : ", ") + back[i];
    line += before_text;
    if (emptied > 0)
        line += "; " + std::to_string(emptied) + (emptied == 1 ? " empty folder" : " empty folders") + " taken away";
    if (!left.empty() || known_left > 0 || more) {
        line += "; left in " + lf_shown + ": " + left.text();
        if (known_left > 0)
            line += std::string(left.empty() ? "" : ", ") + std::to_string(known_left) +
                    (known_left == 1 ? " entry" : " entries") + " there before this start";
        if (more)
            line += std::string(left.empty() && known_left == 0 ? "" : ", and ") + "what lies beyond its first " +
                    std::to_string(kLostFoundLooked) + " entries, not looked at";
    }
    said.push_back(line);
    /* nothing left in it: the board has no use for it */
    unlinkat(top, kLostFound, AT_REMOVEDIR);
}
