/*
 * kxview - shows what a board run by kxsim left in its root: the body of
 * scripts/board-view.sh, the user's command, which runs it.
 *
 *   kxview [--off] ROOT
 *
 * The board writes into disk images kept in the root's folder (board.img
 * its state, card.img the SD card, nand1.img and config.img the flash); this
 * mounts them read-only over the root's folder, in the caller's mount
 * namespace, so that the paths the launcher printed name the board's files:
 * ROOT/sim/lcd.png, ROOT/sim/logdaemon.log, the card at ROOT/mnt/mmc (a card
 * mounted at the cut) or ROOT/mnt/.card/fs, the flash at ROOT/mnt/nand1 and
 * ROOT/mnt/config. --off takes the view down again; a kxsim on the root
 * needs it down. Run as root.
 *
 * What the board wrote is never run or honoured: the view mounts nothing
 * set-user-id, no device and no program of the images (nosuid, nodev,
 * noexec), follows no link the board made (nosymfollow: a link to a host
 * file, or one climbing out with "..", leads nowhere), and replays no
 * journal. The board's files are shown as root's (the board's root user on
 * its disks is the host's root in the view, its other ids no user's), and
 * reached by root alone: the view's top, over the root's folder, is a
 * folder of root's of mode 0700 (a tmpfs of the view's own) on which each
 * entry at the top of the state image is bound (sim and mnt first, at most
 * kViewEntries), whatever mode the board gave its own top. Only a root kxsim could have made is taken: its path
 * holding no link, its folder root's own and writable by root only, its
 * images regular files of root's of mode 0600 (the kernel never reads a
 * file system another user wrote); one whose board runs (kxsim holds its
 * lock) or whose view is up is refused, and one whose images are missing
 * (a run stopped before it made them) is said to be so.
 *
 * DESIGN: the root's folder is opened once, with no link followed anywhere
 * in its path; every later step goes through that descriptor or the
 * images' own mounts, so a user who owns a folder above the root and swaps
 * it meanwhile changes nothing. Each image is mounted detached (the mount
 * API) and its mount point opened in the image below it. The view is put
 * together in a mount namespace of this process's own, whose mounts reach
 * no other namespace (a kernel before Linux 6.15 binds from, and mounts
 * on, attached mounts only): the state, the card on the state's mnt, the flash on
 * the card's nand1 and config, the top on them with the state's entries
 * bound on it (the card and the flash with its mnt). A detached copy of
 * that whole top is then put on the root's folder in one step, back in the
 * caller's namespace: nothing of the view is seen before all of it is
 * whole, and nothing is left behind when a step fails.
 */
#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "shown_text.h"
#include "kx/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kCommand = "scripts/board-view.sh";
/* The folders of the state the launcher's summary names files in: shown
 * first, whatever else the state's top holds. */
constexpr const char *kNamedFolders[] = {"sim", "mnt"};
/* The most entries of the state's top the view shows: each is a mount of
 * the host's, and a board (which may fill its top with names) must not
 * fill the host's mount table. The board's own top holds half a dozen. */
constexpr size_t kViewEntries = 256;
/* The attributes of every mount of the view. */
constexpr uint64_t kViewAttrs =
    MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC | MOUNT_ATTR_NOSYMFOLLOW;

std::string fd_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

/* Opens the root's folder at root, its path holding no link. The
 * descriptor, or -1 with err. */
int open_root(const std::string &root, std::string &err)
{
    std::string why;
    const int fd = board_ns_open_host_path(root, O_RDONLY | O_DIRECTORY, why);
    if (fd == -ELOOP)
        err = why + kBoardRootLinkRefused;
    else if (fd == -ENOTDIR)
        err = root + " is not a folder";
    else if (fd < 0)
        err = "cannot open " + root + ": " + strerror(-fd);
    return fd < 0 ? -1 : fd;
}

/* Whether the folder top is the view of a root's images: the root of a
 * file system of its own (the view's tmpfs, or the state image's root,
 * inode 2, as an earlier kxview put it up), with the card's file system on
 * its mnt and the flash's on the card's nand1 and config (board_images),
 * each the root (inode 2) of a file system of its own. */
bool is_view(int top)
{
    struct statfs fs;
    struct stat st, above;
    if (fstatfs(top, &fs) != 0 || fstat(top, &st) != 0 || fstatat(top, "..", &above, 0) != 0 ||
        st.st_dev == above.st_dev || (fs.f_type != TMPFS_MAGIC && st.st_ino != 2))
        return false;
    const std::vector<BoardImage> images = board_images(0);
    std::vector<UniqueFd> folders(images.size());
    std::vector<dev_t> devs(images.size());
    folders[kBoardStateImage].reset(dup(top));
    devs[kBoardStateImage] = st.st_dev;
    for (size_t i = kBoardStateImage + 1; i < images.size(); i++) {
        const size_t on = static_cast<size_t>(images[i].on);
        folders[i].reset(openat(folders[on].get(), images[i].at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folders[i].get() < 0 || fstat(folders[i].get(), &st) != 0 || st.st_ino != 2 || st.st_dev == devs[on])
            return false;
        devs[i] = st.st_dev;
    }
    return true;
}

/* The names at the top of the state image (state, its mount): the folders
 * the summary names first, then the rest in name order, at most
 * kViewEntries; how many more it holds in left_out. true, or false with
 * why. */
bool state_entries(int state, std::vector<std::string> &names, size_t &left_out, std::string &why)
{
    const int fd = openat(state, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        why = kx_errno_text("cannot list the top of the board's state", errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    names.clear();
    while (const dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::stable_partition(names.begin(), names.end(), [](const std::string &name) {
        return std::find(std::begin(kNamedFolders), std::end(kNamedFolders), name) != std::end(kNamedFolders);
    });
    left_out = names.size() > kViewEntries ? names.size() - kViewEntries : 0;
    names.resize(names.size() - left_out);
    return true;
}

/* The view's top: a tmpfs root's alone (mode 0700), detached, holding a
 * mount point for each of the names at the top of state (a folder for a
 * folder, an empty file for anything else), then read-only like the rest
 * of the view. Its mount's descriptor, or -1 with why. */
int make_top(int state, const std::vector<std::string> &names, std::string &why)
{
    UniqueFd fs(fsopen("tmpfs", FSOPEN_CLOEXEC));
    if (fs.get() < 0 || fsconfig(fs.get(), FSCONFIG_SET_STRING, "mode", "0700", 0) != 0 ||
        fsconfig(fs.get(), FSCONFIG_SET_STRING, "nr_inodes", std::to_string(names.size() + 1).c_str(), 0) != 0 ||
        fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        why = kx_errno_text("cannot make the view's top (a tmpfs)", errno);
        return -1;
    }
    UniqueFd top(fsmount(fs.get(), FSMOUNT_CLOEXEC, kViewAttrs & ~MOUNT_ATTR_RDONLY));
    if (top.get() < 0) {
        why = kx_errno_text("cannot mount the view's top", errno);
        return -1;
    }
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(state, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            why = kx_errno_text("cannot look at " + name + " at the top of the board's state", errno);
            return -1;
        }
        int made = 0;
        if (S_ISDIR(st.st_mode)) {
            made = mkdirat(top.get(), name.c_str(), 0700);
        } else {
            const int fd = openat(top.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            made = fd < 0 ? -1 : close(fd);
        }
        if (made != 0) {
            why = kx_errno_text("cannot make the view's place for " + name, errno);
            return -1;
        }
    }
    mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(top.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        why = kx_errno_text("cannot make the view's top read-only", errno);
        return -1;
    }
    return top.release();
}

/* Puts the view together from the images' detached mounts (mounts, each
 * to go on its folder at) and its top (top, with its places for names), in
 * a mount namespace of this process's own whose mounts are private, and
 * comes back to the caller's namespace (home). A detached copy of the whole
 * view, or -1 with why. */
int put_together(int home, const std::vector<UniqueFd> &mounts, const std::vector<UniqueFd> &at, int top,
                 const std::vector<std::string> &names, std::string &why)
{
    if (unshare(CLONE_NEWNS) != 0) {
        why = kx_errno_text("cannot make a mount namespace to put the view together in", errno);
        return -1;
    }
    int view = -1;
    UniqueFd base;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (base.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), base.get() < 0)) {
        why = kx_errno_text("cannot make the mounts of the view's own namespace private", errno);
    } else {
        /* the state on the namespace's "/", each image on its folder in the
         * one below, the top on them all */
        size_t i = 0;
        for (; i < mounts.size(); i++)
            if (move_mount(mounts[i].get(), "", i == kBoardStateImage ? base.get() : at[i].get(), "",
                           MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
                break;
        if (i < mounts.size()) {
            why = kx_errno_text("cannot put " + std::string(board_images(0)[i].file) + " in the view", errno);
        } else if (move_mount(top, "", base.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
            why = kx_errno_text("cannot put the view's top on the board's state", errno);
        } else {
            /* each of the state's entries, with what is mounted in it (the
             * card with the flash on it), bound on its place in the top */
            const int state = mounts[kBoardStateImage].get();
            bool bound = true;
            for (const std::string &name : names) {
                UniqueFd entry(open_tree(state, name.c_str(),
                                         OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW));
                if (entry.get() < 0 || move_mount(entry.get(), "", top, name.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
                    why = kx_errno_text("cannot bind " + name + " of the board's state in the view", errno);
                    bound = false;
                    break;
                }
            }
            if (bound && (view = open_tree(top, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE |
                                                        AT_EMPTY_PATH)) < 0)
                why = kx_errno_text("cannot copy the view", errno);
        }
    }
    /* what was put together here goes with this namespace, but the copy */
    if (setns(home, CLONE_NEWNS) != 0) {
        why = kx_errno_text("cannot come back to the caller's mount namespace", errno);
        if (view >= 0)
            close(view);
        return -1;
    }
    return view;
}

/* Puts the view of the images of the root at root up. true, or false with
 * err; said holds a line for the user. */
bool view_on(const std::string &root, std::string &said, std::string &err)
{
    UniqueFd top(open_root(root, err));
    if (top.get() < 0)
        return false;
    if (is_view(top.get())) {
        err = "the view of " + root + " is up already (" + kCommand + " --off " + root + " takes it down)";
        return false;
    }
    const std::vector<BoardImage> images = board_images(0);
    std::vector<const char *> files;
    for (const BoardImage &img : images)
        files.push_back(img.file);
    /* the root's and its images' conditions, and its lock taken (no board
     * runs on it meanwhile) */
    if (!board_kept_root_taken(top.get(), root, files, err))
        return false;
    std::string why;
    UniqueFd home(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (home.get() < 0) {
        err = kx_errno_text("cannot open this process's mount namespace", errno);
        return false;
    }

    /* every image mounted detached, its files shown as root's and no link
     * of it followed, and the folder each is to be put on opened in the
     * image below it */
    UniqueFd idmap(board_view_idmap(why));
    if (idmap.get() < 0) {
        err = "cannot " + why;
        return false;
    }
    std::vector<UniqueFd> mounts(images.size()), at(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const std::string shown = root + "/" + images[i].file;
        mounts[i].reset(board_kept_image_mount(top.get(), root, images[i].file, err));
        if (mounts[i].get() < 0)
            return false;
        mount_attr attr = {};
        attr.attr_set = MOUNT_ATTR_IDMAP | kViewAttrs;
        attr.userns_fd = static_cast<uint64_t>(idmap.get());
        if (mount_setattr(mounts[i].get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
            err = "cannot show the files of " + shown + " as root's with no link followed: " + strerror(errno) +
                  " (an id-mapped mount, which Linux 5.12 and later give)";
            return false;
        }
        if (i == kBoardStateImage)
            continue;
        at[i].reset(openat(mounts[static_cast<size_t>(images[i].on)].get(), images[i].at,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (at[i].get() < 0) {
            err = i == kBoardCardImage ? std::string("the board's ") + images[i].at + " in " + root + " is no folder"
                                       : std::string("the card's ") + images[i].at + " in " + root + " is no folder";
            return false;
        }
    }

    /* the view's top, with a place for each entry at the top of the state */
    std::vector<std::string> names;
    size_t left_out = 0;
    if (!state_entries(mounts[kBoardStateImage].get(), names, left_out, why)) {
        err = why;
        return false;
    }
    UniqueFd view_top(make_top(mounts[kBoardStateImage].get(), names, why));
    UniqueFd view(view_top.get() < 0 ? -1 : put_together(home.get(), mounts, at, view_top.get(), names, why));
    if (view.get() < 0) {
        err = why;
        return false;
    }
    if (move_mount(view.get(), "", top.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        err = "cannot put the view on " + root + ": " + strerror(errno);
        return false;
    }
    if (left_out > 0)
        said = std::to_string(left_out) + " more entries at the top of " + root +
               "/board.img are not shown (the view shows " + std::to_string(kViewEntries) + " of them)";
    return true;
}

/* Takes the view of the images of the root at root down. true, or false
 * with err. */
bool view_off(const std::string &root, std::string &err)
{
    UniqueFd top(open_root(root, err));
    if (top.get() < 0)
        return false;
    if (!is_view(top.get())) {
        err = "no view of the images of " + root + " is up";
        return false;
    }
    /* with all that is mounted in it: each image's file system goes at
     * once, with its loop device (the descriptor held here keeps the empty
     * top only) */
    if (umount2(fd_name(top.get()).c_str(), MNT_DETACH) != 0) {
        err = "cannot take the view of " + root + " down: " + strerror(errno);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int arg = 1;
    const bool off = arg < argc && strcmp(argv[arg], "--off") == 0;
    if (off)
        arg++;
    if (argc - arg != 1) {
        fprintf(stderr, "usage: %s [--off] ROOT\n", kCommand);
        return 2;
    }
    const std::string root = argv[arg];
    std::string said, err;
    if (!(off ? view_off(root, err) : view_on(root, said, err))) {
        fprintf(stderr, "board-view.sh: %s\n", kx_shown_text(err).c_str());
        return 1;
    }
    if (!off)
        printf("%s\n", kx_shown_text("the board's files are under " + root + ", read-only and root's alone; " +
                                     kCommand + " --off " + root + " takes them down")
                           .c_str());
    if (!said.empty())
        printf("%s\n", kx_shown_text(said).c_str());
    return 0;
}
