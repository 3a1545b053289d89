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
 * noexec), and replays no journal. The board's files are shown as root's
 * (the board's root user on its disks is the host's root in the view, its
 * other ids no user's), so no host user, nor an id /etc/subuid gives one,
 * owns them. Only a root kxsim could have made is taken: its path holding
 * no link, its folder root's own and writable by root only, its images
 * regular files of root's of mode 0600 (the kernel never reads a file
 * system another user wrote); one whose board runs (kxsim holds its lock)
 * or whose view is up is refused.
 *
 * DESIGN: the root's folder is opened once, with no link followed anywhere
 * in its path; every later step goes through that descriptor or the
 * images' own mounts, so a user who owns a folder above the root and swaps
 * it meanwhile changes nothing. Each image is mounted detached first (the
 * mount API) and its mount point opened in the image below it; only once
 * all of them are whole are they put in place, the state on the root's
 * folder, the card on the state's mnt, the flash on the card's nand1 and
 * config. A mount that cannot be put in place takes the view's earlier
 * ones down.
 */
#include "board_guest.h"
#include "board_ns.h"
#include "shown_text.h"
#include "kx/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kCommand = "scripts/board-view.sh";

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

/* Whether the folder top is the view of a root's images: the root (inode
 * 2) of a file system, with each image's file system on its mount point in
 * the one below (board_images), the root of a file system of its own.
 * Their folders, one per image, in folders. */
bool is_view(int top, std::vector<UniqueFd> &folders)
{
    const std::vector<BoardImage> images = board_images(0);
    std::vector<dev_t> devs(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const size_t on = static_cast<size_t>(images[i].on);
        constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        folders[i].reset(i == kBoardStateImage ? dup(top) : openat(folders[on].get(), images[i].at, kFolder));
        struct stat st;
        if (folders[i].get() < 0 || fstat(folders[i].get(), &st) != 0 || st.st_ino != 2 ||
            (i != kBoardStateImage && st.st_dev == devs[on]))
            return false;
        devs[i] = st.st_dev;
    }
    return true;
}

/* Puts the view of the images of the root at root up. true, or false with
 * err. */
bool view_on(const std::string &root, std::string &err)
{
    UniqueFd top(open_root(root, err));
    if (top.get() < 0)
        return false;
    std::vector<UniqueFd> folders(board_images(0).size());
    if (is_view(top.get(), folders)) {
        err = "the view of " + root + " is up already (" + kCommand + " --off " + root + " takes it down)";
        return false;
    }
    struct stat st;
    if (fstat(top.get(), &st) != 0) {
        err = "cannot look at " + root + ": " + strerror(errno);
        return false;
    }
    if (st.st_uid != 0) {
        err = root + " is not owned by root: whoever owns it may have made or changed its images";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        err = root + " is writable by others than root: its images may have been made or changed by another user";
        return false;
    }
    if (fstatat(top.get(), kBoardRootMarker, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        err = root + " is no board root of kxsim";
        return false;
    }
    /* no board runs on it meanwhile (kxsim holds this lock while it does) */
    if (flock(top.get(), LOCK_EX | LOCK_NB) != 0) {
        err = root + " is in use: the board of a kxsim runs on it";
        return false;
    }
    const std::vector<BoardImage> images = board_images(0);
    std::string why;
    for (const BoardImage &img : images)
        if (!board_image_owned(top.get(), img.file, root + "/" + img.file, why)) {
            err = root + "/" + img.file +
                  " is not a regular file of root's with mode 0600: another user may have made or changed it";
            return false;
        }

    /* every image mounted detached, its files shown as root's, and the
     * folder each is to be put on opened in the image below it, before any
     * is put in place */
    UniqueFd idmap(board_view_idmap(why));
    if (idmap.get() < 0) {
        err = "cannot " + why;
        return false;
    }
    std::vector<UniqueFd> mounts(images.size()), at(images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const std::string shown = root + "/" + images[i].file;
        mounts[i].reset(board_image_mount(top.get(), images[i].file, /*read_only=*/true, why));
        if (mounts[i].get() < 0) {
            err = shown + " cannot be mounted (is it whole? kxsim checks it at its next start): " + why;
            return false;
        }
        mount_attr attr = {};
        attr.attr_set = MOUNT_ATTR_IDMAP;
        attr.userns_fd = static_cast<uint64_t>(idmap.get());
        if (mount_setattr(mounts[i].get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
            err = "cannot show the files of " + shown + " as root's: " + strerror(errno) +
                  " (an id-mapped mount, which Linux 5.12 and later give)";
            return false;
        }
        if (i == kBoardStateImage) {
            at[i].reset(dup(top.get()));
            continue;
        }
        at[i].reset(openat(mounts[static_cast<size_t>(images[i].on)].get(), images[i].at,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (at[i].get() < 0) {
            err = i == kBoardCardImage ? std::string("the board's ") + images[i].at + " in " + root + " is no folder"
                                       : std::string("the card's ") + images[i].at + " in " + root + " is no folder";
            return false;
        }
    }
    for (size_t i = 0; i < images.size(); i++)
        if (move_mount(mounts[i].get(), "", at[i].get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
            err = "cannot put " + root + "/" + images[i].file + " in the view: " + strerror(errno);
            /* the state's mount goes with what is on it */
            if (i > kBoardStateImage)
                umount2(fd_name(mounts[kBoardStateImage].get()).c_str(), MNT_DETACH);
            return false;
        }
    return true;
}

/* Takes the view of the images of the root at root down. true, or false
 * with err. */
bool view_off(const std::string &root, std::string &err)
{
    UniqueFd top(open_root(root, err));
    if (top.get() < 0)
        return false;
    std::vector<UniqueFd> folders(board_images(0).size());
    if (!is_view(top.get(), folders)) {
        err = "no view of the images of " + root + " is up";
        return false;
    }
    /* the last image put in place first; the descriptors held here keep
     * each file system until they are closed, on return, when it goes with
     * its loop device */
    for (size_t i = folders.size(); i-- > 0;)
        if (umount2(fd_name(folders[i].get()).c_str(), MNT_DETACH) != 0) {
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
    std::string err;
    if (!(off ? view_off(root, err) : view_on(root, err))) {
        fprintf(stderr, "board-view.sh: %s\n", kx_shown_text(err).c_str());
        return 1;
    }
    if (!off)
        printf("%s\n", kx_shown_text("the board's files are under " + root + ", read-only; " + kCommand + " --off " +
                                     root + " takes them down")
                           .c_str());
    return 0;
}
