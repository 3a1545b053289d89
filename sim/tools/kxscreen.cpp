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
 *     not while another process holds the root's lock (kxsim holds it while
 *     its board runs). These are the view's own conditions, checked by the
 *     same code (board_kept_root_taken). Run as root.
 *   - a root whose view is up, or a board root that is a folder (a test's),
 *     is read as it stands: the screens' device model only reads their
 *     state.
 *   - anything else is refused with why.
 * Every file of the root is read through the door (screen_read): a FIFO or
 * folder the board put in the place of a screen's file or state is said,
 * never waited on.
 * No scenario of kxsim brings the HDMI output up or draws on gfb1-gfb3, so
 * on the roots it leaves those screens are refused, saying they showed
 * nothing. Where a board did bring the HDMI output up (the display tests),
 * its live picture is read from the showing process only while that
 * process is one of the board's programs on this root, and only on a
 * folder root's own and writable by root alone (else the record could name
 * any process of the host); otherwise the picture the output saved last is
 * read, and kxscreen says why.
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
 * taken as the view takes a root (board_kept_root_taken: its lock is held
 * on top, so that no kxsim starts a board on it meanwhile), mounted
 * read-only and detached, no link of it followed: the mount's descriptor
 * (held by the caller while it reads), or -1 with err. */
int mount_kept_state(int top, const std::string &root, std::string &err)
{
    if (!board_kept_root_taken(top, root, {kStateImage}, err))
        return -1;
    UniqueFd state(board_kept_image_mount(top, root, kStateImage, err));
    if (state.get() < 0)
        return -1;
    mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC |
                    MOUNT_ATTR_NOSYMFOLLOW;
    if (mount_setattr(state.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        err = kx_errno_text("follow no link of " + root + "/" + kStateImage, errno);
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
        /* read through the folder opened above, whatever its path names
         * meanwhile */
        setenv("KX_ROOT", ("/proc/self/fd/" + std::to_string(top.get())).c_str(), 1);
    } else {
        fprintf(stderr, "kxscreen: %s\n",
                kx_shown_text(root + " is no board root: it holds neither the disk images kxsim keeps (" +
                              kStateImage + ") nor a board's dev and sim folders")
                    .c_str());
        return 1;
    }
    /* The HDMI output's live picture is read only for a board that runs on
     * this root now: not on a root kxsim left or its view (the state's top
     * as the view shows it), where no board runs, nor on a folder another
     * user may have written, whose record may name any process. */
    std::string live_refused;
    if (kept)
        live_refused = root + " is a root kxsim left: no board runs on it";
    else if (board_ns_view_up(root, why))
        live_refused = "the view of " + root + " is up: no board runs on it";
    else if (!board_root_folder_owned(top.get(), root, why))
        live_refused = why;
    ScreenPicture pic;
    std::string note;
    if (!screen_read(argv[arg], pic, err, nullptr, live_refused, &note) || !png_write(argv[arg + 1], pic, err)) {
        fprintf(stderr, "kxscreen: %s\n", kx_shown_text(err).c_str());
        return 1;
    }
    if (!note.empty())
        fprintf(stderr, "kxscreen: %s\n", kx_shown_text(note).c_str());
    printf("%s: %ux%u from %s\n", argv[arg + 1], pic.width, pic.height, argv[arg]);
    return 0;
}
