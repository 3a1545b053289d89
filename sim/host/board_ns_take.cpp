/*
 * board_ns_take.cpp - the root taken, step by step, and released (board_ns.h).
 */
#include "board_ns.h"
#include "board_ns_parts.h"

#include "board_guest.h"
#include "board_images.h"
#include "board_lost_found.h"
#include "board_root.h"
#include "kx/unique_fd.h"
#include "shown_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/openat2.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace board_ns_parts;

/* ---- the root taken, step by step ------------------------------------------------- */

namespace {

/* What the board root's folder on the host holds: its images, the record
 * of their lost+found and the mount point of the namespace's system;
 * anything else an older launcher left goes (an image of a start that did
 * not finish making it, too). */
constexpr const char *kHostNames[] = {kBoardRootMarker, kLostFoundRecord, "board.img", "card.img",
                                      "nand1.img",      "config.img",     "ns"};

/* How long a start waits for what the last launcher on the root started to
 * end: its lock (a program it ran on an image), its images' loop devices
 * (the mounts of its board). */
constexpr int kImageWaitMs = 10000;

/* The folders of the card's image: the mount point, the card's own folder
 * (its files while it is not mounted) and the flash's mount points. */
constexpr const char *kCardFolders[] = {"mmc", ".card", "nand1", "config"};

/* A root being taken: what the steps of board_ns_take_root share, in the
 * order they run. Its descriptors close as board_ns_take_root returns (in
 * the reverse of this order), before what was taken is let go on a
 * refusal; those the root keeps are handed to it first. */
struct Taking {
    const std::string &path;
    const BoardKeep &keep;
    const std::vector<std::string> &host_folders;
    uint64_t card_bytes;
    uid_t ids;
    BoardRoot &root;                   /* what is taken so far */
    std::string &err;
    bool new_root = false;             /* the root's folder was made by this start */
    int host = -1;                     /* the root's folder, locked (root.host_fd) */
    std::vector<std::string> names;    /* what the root's folder held */
    LostFoundRecord known;             /* what the launcher knows of the images' lost+found */
    std::vector<BoardImage> images;
    std::vector<bool> renew, journal;  /* for each image: made anew; with a journal */
    std::vector<UniqueFd> made;        /* the images made anew, until each is put in place */
    std::vector<UniqueFd> plain;       /* each image mounted as the host side works on it */
    std::vector<std::string> devices;  /* their loop devices */
    UniqueFd card_dir{};               /* the card's own folder */
    UniqueFd ns{}, ram{}, idmap{};     /* the namespace's tree, its RAM disk, the map of the board's ids */
    std::vector<UniqueFd> seen;        /* each image as the board sees it, on its mount point */
    UniqueFd ram_again{}, board_tmp{}; /* the RAM disk again, for /board/tmp */
};

/* The root's folder opened (made where it is missing) and locked, what it
 * holds listed and the launcher's record of its images' lost+found read.
 * false with why. */
bool folder_taken(Taking &take)
{
    take.root.host_fd = open_root(take.path, take.new_root, take.err);
    if (take.root.host_fd < 0 || !lock_root(take.root.host_fd, take.path, take.err))
        return false;
    take.host = take.root.host_fd;
    if (!names_in(take.host, take.names)) {
        take.err = kx_errno_text("read " + take.path, errno);
        return false;
    }
    /* what the launcher knows of the images' lost+found */
    board_lost_found_read_record(take.host, take.known);
    return true;
}

/* Which images are made anew (missing ones; on a fresh start, the ones it
 * renews), the others each the launcher's own and held by no loop device
 * (what the last board left is waited for). false with why. */
bool images_found(Taking &take)
{
    take.images = board_images(take.card_bytes);
    take.renew.assign(take.images.size(), false);
    take.journal.assign(take.images.size(), true);
    for (size_t i = 0; i < take.images.size(); i++) {
        const BoardImage &img = take.images[i];
        const std::string shown = take.path + "/" + img.file;
        const bool fresh = i <= kBoardCardImage ? !take.keep.card : !take.keep.nand;
        const mode_t kind = kind_at(take.host, img.file);
        if (kind == 0 || (fresh && kind != S_IFDIR)) {
            take.renew[i] = true;
        } else if (!board_image_owned(take.host, img.file, shown, take.err)) {
            return false;
        } else if (!board_image_wait_free(take.host, img.file, kImageWaitMs) &&
                   !(take.err = image_held(take.host, img.file, shown, take.path)).empty()) {
            return false;
        }
    }
    return true;
}

/* Each image kept looked at, then checked: repaired where its check can,
 * else refused with its repair (the card, the flash) or made anew (the
 * state), a line for the user on each. false with why. */
bool images_checked(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    std::vector<BoardImageCheck> checks(images.size());
    /* the repairs this start's checks made: a refusal after them says them
     * with what it left as it was */
    std::vector<std::string> repaired;
    auto refused = [&](const std::string &why) {
        take.err = why;
        for (size_t n = 0; n < repaired.size(); n++)
            take.err += (n == 0 ? ". Before it, the start's checks repaired: " : "; ") + repaired[n];
        return false;
    };
    auto unusable = [&](size_t i) {
        const BoardImage &img = images[i];
        const std::string named = path + "/" + img.file + " (" + img.what + ")";
        const BoardImageCheck &check = checks[i];
        /* (a state whose check met a full host's disk is not made anew on
         * that disk: the start waits for room, as for the card) */
        if (i == kBoardStateImage && !check.host_full) {
            take.root.said.push_back(named + " cannot be used: " + check.found +
                                     (check.changed.empty() ? "" : "; " + check.changed) +
                                     "; it holds the board's logs and the stand-ins' records, no recordings, and is "
                                     "made anew");
            take.renew[i] = true;
            return true;
        }
        const std::string left =
            !check.changed.empty()
                ? ". It was not mounted and nothing was cleaned, but " + check.changed + "; "
                : std::string(". It was not mounted, it is byte for byte as it was") +
                      (check.undone ? " (what its check wrote before it stopped was undone)" : "") +
                      ", and nothing was cleaned; ";
        return refused(named + (check.host_full ? " could not be checked: " : " cannot be used: ") + check.found +
                       left + check.repair + ", then start again");
    };
    /* a look at each first (one with no whole file system is refused before
     * any image is checked), then each one's check */
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        if (take.renew[i]) {
            if (kind_at(host, img.file) == 0 && !take.new_root)
                take.root.said.push_back(path + "/" + img.file + " (" + img.what +
                                         ") was missing: it is made anew, empty");
            continue;
        }
        if (!board_image_look(host, img, path + "/" + img.file, host, checks[i], take.err))
            return false;
        if (checks[i].verdict == BoardImageCheck::Verdict::Unusable && !unusable(i))
            return false;
    }
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        if (take.renew[i])
            continue;
        if (!board_image_check(host, img, path + "/" + img.file, host, checks[i], take.err))
            return refused(take.err + ". Nothing was cleaned");
        if (checks[i].verdict == BoardImageCheck::Verdict::Repaired) {
            take.root.said.push_back(path + "/" + img.file + " (" + img.what +
                                     ") was damaged, as a host crash or a cut leaves an image, and its check "
                                     "repaired it" +
                                     (checks[i].found.empty() ? "" : ": " + checks[i].found));
            repaired.push_back(take.root.said.back());
        }
        if (checks[i].verdict == BoardImageCheck::Verdict::Unusable && !unusable(i))
            return false;
        take.journal[i] = take.renew[i] || checks[i].journal;
    }
    return true;
}

/* The root's mark on a new root, the leftovers of earlier runs in its
 * folder gone, then the new images made, each of them before the first is
 * put in place, and a journal added to an image without one. false with
 * why. */
bool images_made(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    if (take.new_root && !write_marker(host, path, take.err))
        return false;
    for (const std::string &n : take.names) {
        bool kept = false;
        for (const char *k : kHostNames)
            kept = kept || n == k;
        if (!kept && !remove_tree_at(host, n, path + "/" + n, take.err))
            return false;
    }
    take.made.resize(images.size());
    for (size_t i = 0; i < images.size(); i++)
        if (take.renew[i]) {
            take.made[i].reset(board_image_new(host, images[i], host, take.err));
            if (take.made[i].get() < 0)
                return false;
        }
    for (size_t i = 0; i < images.size(); i++)
        if (take.renew[i] && !board_image_put(host, take.made[i].get(), images[i].file, take.err))
            return false;
    for (size_t i = 0; i < images.size(); i++) {
        std::string why;
        if (!take.journal[i] && !board_image_add_journal(host, images[i], host, why))
            take.root.said.push_back(path + "/" + images[i].file + " (" + images[i].what + ") has no journal, and " +
                                     why + ": it is mounted without one, and a host crash may leave it damaged");
    }
    return true;
}

/* The images, each mounted as the host side works on it (the ids on its
 * disk as they are; a state that cannot be mounted made anew), its top
 * folder given back to the board and what a repair put in its lost+found
 * back where the board looks for it. false with why. */
bool images_mounted(Taking &take)
{
    const std::string &path = take.path;
    const std::vector<BoardImage> &images = take.images;
    const int host = take.host;
    take.plain.resize(images.size());
    take.devices.resize(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const BoardImage &img = images[i];
        const std::string named = path + "/" + img.file + " (" + img.what + ")";
        take.plain[i].reset(board_image_mount(host, img.file, false, take.err, &take.devices[i]));
        if (take.plain[i].get() < 0 && i == kBoardStateImage && !take.renew[i]) {
            take.root.said.push_back(named + " could not be mounted (" + take.err +
                                     "); it holds the board's logs and the stand-ins' records, no recordings, and is "
                                     "made anew");
            take.made[i].reset(board_image_new(host, img, host, take.err));
            if (take.made[i].get() < 0 || !board_image_put(host, take.made[i].get(), img.file, take.err))
                return false;
            take.renew[i] = true;
            take.plain[i].reset(board_image_mount(host, img.file, false, take.err, &take.devices[i]));
        }
        if (take.plain[i].get() < 0) {
            take.err = named + " could not be mounted: " + take.err;
            return false;
        }
        /* the lost+found its making or its check gave it is no folder of the
         * board's (one that holds what a repair found stays) */
        unlinkat(take.plain[i].get(), "lost+found", AT_REMOVEDIR);
        if (!give_back_top(take.plain[i].get(), named, take.root.said, take.err))
            return false;
        /* what a repair put in the lost+found of the card or the flash goes
         * back where the board looks for it (the state's goes with the
         * cleaning of what the last run left) */
        if (i == kBoardStateImage)
            continue;
        if (take.renew[i])
            board_lost_found_forget(img, take.known);
        board_lost_found_give_back(host, take.plain[i].get(), img, named, view_at(path, images, i), take.known,
                                   take.root.said, &take.root.card_recordings_back);
    }
    return true;
}

/* The launcher's record of what the images' lost+found hold now, written
 * as a board is about to run. */
void lost_found_noted(Taking &take)
{
    /* what their lost+found hold now, as a board is about to run: what the
     * next start finds new there came from a repair, or from this board
     * where it does not end in order (the record is not written again
     * then); what went back stays in it until then */
    take.known.kept = true;
    take.known.ended = false;
    for (size_t i = 0; i < take.images.size(); i++)
        if (i != kBoardStateImage)
            board_lost_found_note(take.plain[i].get(), take.images[i], take.known);
    board_lost_found_write_record(take.host, take.known);
}

/* The images' loop devices held by the root, each with what it may hold
 * unwritten bounded where it can be. */
void devices_held(Taking &take)
{
    /* what each image may hold unwritten is bounded (host_disk.h), on its
     * loop device held from here on: one that could not be held is not
     * bounded, as its defaults could not be given back to it alone */
    BoardRoot &r = take.root;
    r.devices = take.devices;
    r.unwritten_bounded = true;
    for (const std::string &device : take.devices) {
        r.holds.push_back(board_image_hold(device));
        r.unwritten_bounded = board_image_bound_unwritten(r.holds.back()) && r.unwritten_bounded;
    }
}

/* The board's state cleaned: what the last run left goes, but the card's
 * state (the card in its slot); its folders made. false with why. */
bool state_cleaned(Taking &take)
{
    const int top = take.plain[kBoardStateImage].get();
    const std::string state_shown = take.path + "/board.img";
    if (!clean_folder(top, state_shown, {"sim", "mnt"}, take.err))
        return false;
    if (UniqueFd simdir(open_folder_at(top, "sim")); simdir.get() >= 0) {
        std::vector<std::string> sim_kept;
        if (take.keep.card)
            sim_kept = {"card"};
        if (!clean_folder(simdir.get(), state_shown + "/sim", sim_kept, take.err))
            return false;
    }
    if (UniqueFd mnt(open_folder_at(top, "mnt"));
        mnt.get() >= 0 && !clean_folder(mnt.get(), state_shown + "/mnt", {}, take.err))
        return false;
    for (const char *folder : {"sim", "mnt", "tmp"}) {
        UniqueFd made_fd(make_path_at(top, folder, state_shown + "/" + folder, take.err, true));
        if (made_fd.get() < 0)
            return false;
    }
    return true;
}

/* The card's folders made: its mount point, its own folder, the flash's;
 * and whether the card and the flash of an earlier run are kept. false
 * with why. */
bool card_folders_made(Taking &take)
{
    const int card = take.plain[kBoardCardImage].get();
    for (const char *folder : kCardFolders) {
        UniqueFd made_fd(make_path_at(card, folder, take.path + "/card.img/" + folder, take.err, true));
        if (made_fd.get() < 0)
            return false;
    }
    take.card_dir.reset(open_folder_at(card, ".card"));
    take.root.kept_card =
        !take.renew[kBoardCardImage] && take.card_dir.get() >= 0 && holds_files(take.card_dir.get());
    for (size_t i = kBoardCardImage + 1; i < take.images.size(); i++)
        take.root.kept_nand = take.root.kept_nand || (!take.renew[i] && holds_files(take.plain[i].get()));
    return true;
}

/* The namespace's system made on the root's folder "ns", root's alone,
 * with its RAM disk. false with why. */
bool system_made(Taking &take)
{
    take.ns.reset(make_folder_at(take.host, "ns", take.path + "/ns", take.err));
    if (take.ns.get() >= 0 && fchmod(take.ns.get(), 0700) != 0) {
        take.err = kx_errno_text("make " + take.path + "/ns root's alone (mode 0700)", errno);
        return false;
    }
    if (take.ns.get() < 0 ||
        (take.root.system_fd = make_system(take.ns.get(), take.host_folders, take.ram, take.err)) < 0)
        return false;
    return true;
}

/* The board's data on the system as the board sees it: each image mounted
 * again with its ids mapped onto the board's range, on its mount point.
 * false with why. */
bool data_attached(Taking &take)
{
    take.idmap.reset(board_ids_idmap(take.ids, take.err));
    if (take.idmap.get() < 0)
        return false;
    take.seen.resize(take.images.size());
    for (size_t i = 0; i < take.images.size(); i++) {
        const BoardImage &img = take.images[i];
        const std::string named = take.path + "/" + img.file + " (" + img.what + ")";
        /* a mount of its own of the same file system (the host side's is
         * detached, which an older kernel does not clone) */
        take.seen[i].reset(board_image_mount_again(take.devices[i], img.file, take.err));
        if (take.seen[i].get() < 0)
            return false;
        if (!set_attrs(take.seen[i].get(), MOUNT_ATTR_IDMAP, take.idmap.get(), named, take.err)) {
            take.err += " (the board's ids are mapped onto its range by an id-mapped mount, which this host's kernel "
                        "must give: Linux 5.12 and later do)";
            return false;
        }
        UniqueFd at(open_folder_at(img.on < 0 ? take.root.system_fd : take.seen[static_cast<size_t>(img.on)].get(),
                                   img.at));
        if (at.get() < 0) {
            take.err = kx_errno_text(std::string("open the mount point of ") + named, errno);
            return false;
        }
        if (!attach(take.seen[i].get(), at.get(), named, take.err))
            return false;
    }
    return true;
}

/* The RAM disk bound at /board/tmp too, and the system made read-only.
 * false with why. */
bool tree_finished(Taking &take)
{
    /* the RAM disk is at /board/tmp too, where the board's programs name it */
    take.ram_again.reset(open_tree(take.ram.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
    take.board_tmp.reset(open_folder_at(take.seen[kBoardStateImage].get(), "tmp"));
    if (take.ram_again.get() < 0 || take.board_tmp.get() < 0) {
        take.err = kx_errno_text("bind the RAM disk at the board's /board/tmp", errno);
        return false;
    }
    if (!attach(take.ram_again.get(), take.board_tmp.get(), "the RAM disk at the board's /board/tmp", take.err))
        return false;
    /* the system stays as the host made it */
    if (!set_attrs(take.root.system_fd, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, -1,
                   "the board's system", take.err))
        return false;
    return true;
}

} // namespace

bool board_ns_take_root(const std::string &path, const BoardKeep &keep,
                        const std::vector<std::string> &host_folders, uint64_t card_bytes, uid_t ids, BoardRoot &root,
                        std::string &err)
{
    BoardRoot r;
    r.path = path;
    r.ids = ids;
    /* what was taken or mounted so far is let go when the root is refused */
    struct Undo {
        BoardRoot &r;
        bool armed = true;
        ~Undo()
        {
            if (armed)
                board_ns_release_root(r);
        }
    } undo{r};
    Taking take{path, keep, host_folders, card_bytes, ids, r, err};
    if (!folder_taken(take))
        return false;
    /* Every image is looked at before anything in the root changes: one
     * another user may have made is refused; one a crash or a cut damaged
     * is repaired by its check, or refused with what repairs it (the card,
     * the flash) or made anew (the state: logs and records, no recordings).
     * A fresh start renews every image. */
    if (!images_found(take) || !images_checked(take))
        return false;
    /* from here the root changes: its mark, the leftovers of earlier runs
     * in its folder (half-made images among them), then the new images,
     * every one of them made before the first is put in place */
    if (!images_made(take) || !images_mounted(take))
        return false;
    lost_found_noted(take);
    devices_held(take);
    if (!state_cleaned(take) || !card_folders_made(take))
        return false;
    /* the namespace's tree, on the root's folder "ns": the system, and on it
     * the board's data as the board sees it (its ids on the disks mapped
     * onto its range), each image on its mount point */
    if (!system_made(take) || !data_attached(take) || !tree_finished(take))
        return false;
    r.fd = take.plain[kBoardStateImage].release();
    r.data_fd = take.seen[kBoardStateImage].release();
    for (size_t i = 0; i < take.images.size(); i++)
        if (i != kBoardStateImage)
            r.lost_found_tops.push_back(take.plain[i].release());
    root = std::move(r);
    undo.armed = false;
    return true;
}

void board_ns_release_root(BoardRoot &root)
{
    /* the board has ended (a root fully taken): what the images'
     * lost+found hold now is known, and what went back has been said */
    if (!root.lost_found_tops.empty() && root.host_fd >= 0) {
        LostFoundRecord known;
        known.kept = known.ended = true;
        const std::vector<BoardImage> images = board_images(0);
        for (size_t i = 0, k = 0; i < images.size() && k < root.lost_found_tops.size(); i++)
            if (i != kBoardStateImage)
                board_lost_found_note(root.lost_found_tops[k++], images[i], known);
        board_lost_found_write_record(root.host_fd, known);
    }
    for (int fd : root.lost_found_tops)
        close(fd);
    root.lost_found_tops.clear();
    for (int *fd : {&root.fd, &root.data_fd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    /* the tree goes whole: the images are written back and let go (their
     * loop devices with them) before the lock is */
    if (root.system_fd >= 0) {
        umount2(fd_name(root.system_fd).c_str(), MNT_DETACH);
        close(root.system_fd);
        root.system_fd = -1;
    }
    /* the loop devices, held, are still the images' (however their mounts
     * went): their defaults given back, then let go, which detaches them */
    for (BoardImageHold &hold : root.holds)
        board_image_let_go(hold);
    root.holds.clear();
    root.devices.clear();
    if (root.host_fd >= 0)
        close(root.host_fd);
    root.host_fd = -1;
}
