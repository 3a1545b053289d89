/*
 * kxscreen - saves what a screen of a board root shows as a PNG file.
 *
 *   kxscreen [--root DIR] SCREEN OUT.png
 *
 * SCREEN is lcd (the LCD, /dev/fb0, upright as the panel shows its portrait
 * memory), hdmi (the HDMI output) or gfb0-gfb3
 * (the virtual frame buffers the GUI draws into). The root is --root, or
 * $KX_ROOT, or ./board-root.
 *
 * The root is read, never written:
 *   - a root kxsim left keeps the board's files in disk images in its
 *     folder (board.img its state, where the screens are). The state image
 *     is looked at as scripts/board-view.sh shows it: mounted read-only
 *     (its journal not replayed, nothing on it run or honoured, no link of
 *     it followed), detached, so that this process alone sees it and it
 *     goes with this process. As for the view, only a root kxsim could have
 *     made is taken (its path holding no link, its folder root's own and
 *     writable by root alone, board.img a regular file of root's of mode
 *     0600: the kernel never reads a file system another user wrote), and
 *     not while its board runs (kxsim holds the root's lock). Run as root.
 *   - a root whose view is up, or a board root that is a folder (a test's),
 *     is read as it stands: the screens' device model only reads their
 *     state.
 *   - anything else is refused with why.
 * The HDMI picture of a root kxsim left, or of its view, is the one the
 * board saved last: no board runs on it, and the process its record names
 * is none of its board's.
 *
 * DESIGN: the root's folder is opened once with no link followed; a root
 * kxsim left is then read only through the descriptor of its state's
 * mount, which the board root's paths are formed under ($KX_ROOT is that
 * descriptor's name): a file of a detached mount is named from the mount's
 * top, so the device model finds the board's /dev/fb0 as the board names
 * it.
 */
#include "board_guest.h"
#include "board_images.h"
#include "board_ns.h"
#include "screen_png.h"
#include "shown_text.h"
#include "kx/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char *kStateImage = "board.img";

bool is_folder_at(int dir, const char *name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

/* The state image of the root kxsim left at root (its folder open at top),
 * mounted read-only and detached, no link of it followed: the mount's
 * descriptor (held by the caller while it reads), or -1 with err. The
 * root's lock is taken on top, so that no kxsim starts a board on it
 * meanwhile. */
int mount_kept_state(int top, const std::string &root, std::string &err)
{
    struct stat st;
    if (fstat(top, &st) != 0) {
        err = kx_errno_text("look at " + root, errno);
        return -1;
    }
    if (st.st_uid != 0) {
        err = root + " is not owned by root: whoever owns it may have made or changed its images";
        return -1;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        err = root + " is writable by others than root: its images may have been made or changed by another user";
        return -1;
    }
    if (flock(top, LOCK_EX | LOCK_NB) != 0) {
        err = root + " is in use: the board of a kxsim runs on it (its summary saves the LCD in sim/lcd.png)";
        return -1;
    }
    const std::string shown = root + "/" + kStateImage;
    if (fstatat(top, kStateImage, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        err = shown + " is missing: there is no image of the board's state to read the screens from (a run stopped "
                      "before it made its images leaves none)";
        return -1;
    }
    std::string why;
    if (!board_image_owned(top, kStateImage, shown, why)) {
        err = why;
        return -1;
    }
    UniqueFd state(board_image_mount(top, kStateImage, /*read_only=*/true, why));
    if (state.get() < 0) {
        err = shown + " cannot be mounted (is it whole? kxsim checks it at its next start): " + why;
        return -1;
    }
    mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC |
                    MOUNT_ATTR_NOSYMFOLLOW;
    if (mount_setattr(state.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        err = kx_errno_text("follow no link of " + shown, errno);
        return -1;
    }
    return state.release();
}

} // namespace

int main(int argc, char **argv)
{
    std::string root;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--root") == 0) {
        root = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: kxscreen [--root DIR] lcd|hdmi|gfb0..gfb3 OUT.png\n");
        return 2;
    }
    if (root.empty())
        root = getenv("KX_ROOT") != nullptr ? getenv("KX_ROOT") : "board-root";
    root = std::filesystem::absolute(root).lexically_normal().string();
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();

    std::string err, why;
    const int opened = board_ns_open_host_path(root, O_RDONLY | O_DIRECTORY, why);
    if (opened < 0) {
        err = opened == -ELOOP    ? why + kBoardRootLinkRefused
              : opened == -ENOTDIR ? root + " is not a folder"
                                   : "cannot open " + root + ": " + strerror(-opened);
        fprintf(stderr, "kxscreen: %s\n", kx_shown_text(err).c_str());
        return 1;
    }
    UniqueFd top(opened), state;
    struct stat st;
    const bool kept = fstatat(top.get(), kBoardRootMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (kept) {
        state.reset(mount_kept_state(top.get(), root, err));
        if (state.get() < 0) {
            fprintf(stderr, "kxscreen: %s\n", kx_shown_text(err).c_str());
            return 1;
        }
        setenv("KX_ROOT", ("/proc/self/fd/" + std::to_string(state.get())).c_str(), 1);
    } else if (is_folder_at(top.get(), "dev") && is_folder_at(top.get(), "sim")) {
        setenv("KX_ROOT", root.c_str(), 1);
    } else {
        fprintf(stderr, "kxscreen: %s\n",
                kx_shown_text(root + " is no board root: it holds neither the disk images kxsim keeps (" +
                              kStateImage + ") nor a board's dev and sim folders")
                    .c_str());
        return 1;
    }
    /* a root kxsim left, or its view (the state's top as the view shows
     * it): no board runs on it */
    const bool saved_only = kept || board_ns_view_up(root, why);
    ScreenPicture pic;
    if (!screen_read(argv[arg], pic, err, nullptr, saved_only) || !png_write(argv[arg + 1], pic, err)) {
        fprintf(stderr, "kxscreen: %s\n", kx_shown_text(err).c_str());
        return 1;
    }
    printf("%s: %ux%u from %s\n", argv[arg + 1], pic.width, pic.height, argv[arg]);
    return 0;
}
