/*
 * screen_png.cpp - reading the board's screens and writing them as PNG
 * with libpng.
 */
#include "screen_png.h"

#include "kx_board.h"
#include "kx_fb.h"
#include "kx_file.h"
#include "kx/unique_fd.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

/* A screen's geometry as its device (or the HDMI output's record) gives
 * it: width x height pixels of 4 bytes, rows of line bytes, in the file at
 * path. Whoever wrote the record, the picture is sized only once the
 * geometry is one a screen can have and the file holds it. */
struct Geometry {
    uint64_t width = 0, height = 0, line = 0;
};

/* Whether the geometry is one a screen of the board can have, and the file
 * of size bytes holds it; err says what is not so. */
bool within_bounds(const std::string &path, const Geometry &g, uint64_t size, std::string &err)
{
    char why[256] = "";
    if (g.width < 1 || g.width > KX_FB_MAX_SIDE || g.height < 1 || g.height > KX_FB_MAX_SIDE)
        snprintf(why, sizeof why, "its screen information is out of bounds: %llu x %llu pixels (a side is 1 to %d)",
                 static_cast<unsigned long long>(g.width), static_cast<unsigned long long>(g.height), KX_FB_MAX_SIDE);
    else if (g.width * g.height > kScreenMaxPixels)
        snprintf(why, sizeof why,
                 "its screen information is out of bounds: %llu x %llu pixels, more than a screen of the board shows "
                 "(1920 x 1080)",
                 static_cast<unsigned long long>(g.width), static_cast<unsigned long long>(g.height));
    else if (g.line < g.width * 4 || g.line > uint64_t{KX_FB_MAX_SIDE} * 4)
        snprintf(why, sizeof why,
                 "its screen information is out of bounds: rows of %llu bytes for %llu pixels (%llu to %d)",
                 static_cast<unsigned long long>(g.line), static_cast<unsigned long long>(g.width),
                 static_cast<unsigned long long>(g.width * 4), KX_FB_MAX_SIDE * 4);
    else if (size < g.line * (g.height - 1) + g.width * 4)
        snprintf(why, sizeof why, "shorter than its screen: %llu bytes for %llu x %llu pixels in rows of %llu bytes",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(g.width),
                 static_cast<unsigned long long>(g.height), static_cast<unsigned long long>(g.line));
    if (why[0] == '\0')
        return true;
    err = path + ": " + why;
    return false;
}

/* What is at a board path instead of a regular file, as the door found
 * it (inside the root, never opened for reading): "a FIFO", "a folder" ...;
 * "" for a regular file or nothing. */
std::string kind_at(const char *board_path)
{
    const int fd = kx_open(board_path, O_PATH, 0);
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0)
        close(fd);
    if (!known)
        return "";
    switch (st.st_mode & S_IFMT) {
    case S_IFREG: return "";
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a folder";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    default: return "no regular file";
    }
}

/* Why a board file of a screen could not be opened (errno e). */
std::string not_opened(const char *board_path, int e)
{
    const std::string kind = e == KX_ENOTREG ? kind_at(board_path) : "";
    return !kind.empty() ? kind + " in its place" : std::string("cannot open: ") + kx_file_strerror(e);
}

/* Reads the screen of geometry g from the file open at fd into out, one
 * row at a time: with turned (a portrait panel memory the LCD shows turned,
 * kx_fb_lcd_upright), each row of the memory becomes a column of the
 * picture. bounds (when given) is set when the geometry was out of bounds. */
bool read_bgra(int fd, const std::string &said_as, const Geometry &g, bool turned, ScreenPicture &out,
               std::string &err, bool *bounds)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = said_as + ": " + strerror(errno);
        return false;
    }
    if (!within_bounds(said_as, g, static_cast<uint64_t>(st.st_size), err)) {
        if (bounds != nullptr)
            *bounds = true;
        return false;
    }
    const uint32_t w = static_cast<uint32_t>(g.width), h = static_cast<uint32_t>(g.height);
    out.width = turned ? h : w;
    out.height = turned ? w : h;
    out.argb.assign(size_t{w} * h, 0);
    std::vector<uint8_t> row(static_cast<size_t>(g.line));
    for (uint32_t y = 0; y < h; y++) {
        /* the last row needs only its pixels */
        const size_t want = y + 1 < h ? row.size() : size_t{w} * 4;
        size_t got = 0;
        while (got < want) {
            const ssize_t n = pread(fd, row.data() + got, want - got, static_cast<off_t>(uint64_t{y} * g.line + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != want) {
            err = said_as + ": shorter than its screen";
            return false;
        }
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t *p = &row[size_t{x} * 4];
            const uint32_t argb =
                uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
            /* memory (x, y) is seen at (h - 1 - y, x) of the turned picture */
            if (turned)
                out.argb[size_t{x} * out.width + (h - 1 - y)] = argb;
            else
                out.argb[size_t{y} * w + x] = argb;
        }
    }
    return true;
}

/* A frame buffer as it is said: the LCD by its device, a GUI layer by the
 * screen's name, the driver's device and its node ("gfb1 (kx_gfb1,
 * /dev/fb2)"). */
std::string fb_said(int node)
{
    if (node < KX_GFB_FIRST_NODE)
        return "/dev/fb" + std::to_string(node);
    const std::string n = std::to_string(node - KX_GFB_FIRST_NODE);
    return "gfb" + n + " (kx_gfb" + n + ", /dev/fb" + std::to_string(node) + ")";
}

bool read_fb(int node, ScreenPicture &out, std::string &err, bool *bounds)
{
    /* named by its board path: the board's own name for it, wherever the
     * root is; the pixels and the screen information each through the
     * door (a FIFO in place of either is said, never waited on) */
    char dev[16], state[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    snprintf(state, sizeof state, "/sim/fb%d", node);
    const std::string said_as = fb_said(node);
    const int fd = kx_open_state(dev, O_RDONLY);
    if (fd < 0) {
        err = said_as + ": " + not_opened(dev, errno);
        return false;
    }
    const UniqueFd hold(fd);
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    const bool ok = kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && kx_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    const int e = errno;
    if (!ok) {
        const std::string kind = kind_at(state);
        err = said_as + ": " +
              (kind.empty() ? "its screen information cannot be read: " + std::string(strerror(e))
                            : kind + " in place of its state " + state + ": its screen information cannot be read");
        return false;
    }
    if (var.bits_per_pixel != 32 || var.xres == 0 || var.yres == 0) {
        err = said_as + ": no 32-bit screen information" +
              (node >= KX_GFB_FIRST_NODE && var.xres == 0 ? " (no program has set this frame buffer up)" : "");
        return false;
    }
    const Geometry g{var.xres, var.yres, fix.line_length};
    /* The LCD as its viewer sees it: the panel's memory turned upright. */
    return read_bgra(fd, said_as, g, node == 0 && var.yres > var.xres, out, err, bounds);
}

/* The HDMI output's live picture: the screen memory that process pid holds
 * at descriptor fd, read only when that process is one of this board's
 * programs (started on this root, or this very process, which a test runs
 * a board in) and the descriptor is the output's memory. Every look goes
 * through the process's /proc folder, opened once, so that a process that
 * took the pid since is never read. false with why (the picture untouched). */
bool read_live(int pid, int fd, const Geometry &g, ScreenPicture &out, std::string &why)
{
    const int dir = open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        why = "that process has ended";
        return false;
    }
    const UniqueFd hold_dir(dir);
    if (pid != getpid() && kx_proc_started_on_board(dir) != 1) {
        why = "that process is none of this board's programs";
        return false;
    }
    const std::string at = "fd/" + std::to_string(fd);
    char target[256];
    const ssize_t n = readlinkat(dir, at.c_str(), target, sizeof target - 1);
    constexpr std::string_view kScreenMemory = "/memfd:hdmi-screen";
    if (n < 0 || std::string_view(target, static_cast<size_t>(n)).substr(0, kScreenMemory.size()) != kScreenMemory) {
        why = "that descriptor is not the output's screen memory";
        return false;
    }
    const int mem = openat(dir, at.c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        why = std::string("its screen memory cannot be opened: ") + strerror(errno);
        return false;
    }
    ScreenPicture pic;
    std::string err;
    const bool read = read_bgra(mem, "the HDMI output's screen memory", g, false, pic, err, nullptr);
    close(mem);
    if (!read) {
        why = err;
        return false;
    }
    out = std::move(pic);
    return true;
}

} // namespace

bool screen_read(const std::string &screen, ScreenPicture &out, std::string &err, bool *out_of_bounds,
                 const std::string &live_refused, std::string *note)
{
    out = ScreenPicture{};
    if (out_of_bounds != nullptr)
        *out_of_bounds = false;
    if (note != nullptr)
        note->clear();
    if (screen == "lcd")
        return read_fb(0, out, err, out_of_bounds);
    if (screen.rfind("gfb", 0) == 0 && screen.size() == 4 && screen[3] >= '0' && screen[3] <= '3') {
        out.alpha = true;
        return read_fb(KX_GFB_FIRST_NODE + (screen[3] - '0'), out, err, out_of_bounds);
    }
    if (screen == "hdmi") {
        /* one short line: "width=W height=H [pid=P fd=F]" */
        std::istringstream info(kx_read_state("/sim/hdmi.info", 0, 256));
        std::string line;
        unsigned long long w = 0, h = 0;
        if (!std::getline(info, line) || sscanf(line.c_str(), "width=%llu height=%llu", &w, &h) != 2 || w == 0) {
            err = "the HDMI output has shown nothing (no sim/hdmi.info): no program of the board brought it up";
            return false;
        }
        const Geometry g{w, h, w * 4};
        /* While it shows, the screen's memory in the showing process; else
         * the picture it saved last. */
        int pid = 0, fd = -1;
        std::string why_saved;
        const size_t at = line.find(" pid=");
        if (at != std::string::npos && sscanf(line.c_str() + at, " pid=%d fd=%d", &pid, &fd) == 2 && pid > 0 &&
            fd >= 0) {
            if (!live_refused.empty())
                why_saved = live_refused;
            else if (read_live(pid, fd, g, out, why_saved))
                return true;
            why_saved = "live picture (descriptor " + std::to_string(fd) + " of process " + std::to_string(pid) +
                        ", as sim/hdmi.info names it) is not read: " + why_saved;
        }
        const int saved = kx_open_state("/sim/hdmi.argb", O_RDONLY);
        if (saved < 0) {
            err = "/sim/hdmi.argb: " + not_opened("/sim/hdmi.argb", errno) +
                  (why_saved.empty() ? "" : " (the HDMI output's " + why_saved + ")");
            return false;
        }
        const bool read = read_bgra(saved, "/sim/hdmi.argb", g, false, out, err, out_of_bounds);
        close(saved);
        if (read && note != nullptr && !why_saved.empty())
            *note = "the HDMI output's " + why_saved + "; this is the picture it saved last (sim/hdmi.argb)";
        return read;
    }
    err = "no screen " + screen + " (lcd, hdmi, gfb0-gfb3)";
    return false;
}

namespace {

/* Writes a whole file where path names one: a file under the board root
 * through the door (made anew beside its name inside the root and renamed
 * over it), any other path beside its name too. Whatever held the name (a
 * FIFO, a link) is replaced, never opened. 0 or errno. */
int write_whole(const std::string &path, const std::string &bytes)
{
    const char *board = kx_board_path_of(path.c_str());
    const bool in_root = board != path.c_str();
    const std::string tmp = path + ".new";
    const std::string board_tmp = in_root ? std::string(board) + ".new" : std::string();
    const std::string tmp_at = in_root ? kx_link_path(board_tmp) : tmp;
    const std::string to = in_root ? kx_link_path(board) : path;
    unlink(tmp_at.c_str());
    const int fd = in_root ? kx_open(board_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644)
                           : open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const int e = done == bytes.size() ? 0 : errno != 0 ? errno : EIO;
    if (close(fd) != 0 || e != 0 || rename(tmp_at.c_str(), to.c_str()) != 0) {
        const int err = e != 0 ? e : errno;
        unlink(tmp_at.c_str());
        return err;
    }
    return 0;
}

void png_append(png_structp png, png_bytep data, png_size_t len)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), len);
}

void png_no_flush(png_structp) {}

} // namespace

bool png_write(const std::string &path, const ScreenPicture &pic, std::string &err)
{
    /* encoded in memory first (a screen is a few MiB at most), then written
     * whole */
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = path + ": libpng failed";
        return false;
    }
    png_set_write_fn(png, &bytes, png_append, png_no_flush);
    const int channels = pic.alpha ? 4 : 3;
    png_set_IHDR(png, info, pic.width, pic.height, 8, pic.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t{pic.width} * static_cast<size_t>(channels));
    for (uint32_t y = 0; y < pic.height; y++) {
        for (uint32_t x = 0; x < pic.width; x++) {
            const uint32_t p = pic.at(x, y);
            png_byte *o = &row[size_t{x} * static_cast<size_t>(channels)];
            o[0] = static_cast<png_byte>(p >> 16);
            o[1] = static_cast<png_byte>(p >> 8);
            o[2] = static_cast<png_byte>(p);
            if (pic.alpha)
                o[3] = static_cast<png_byte>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (const int e = write_whole(path, bytes); e != 0) {
        err = path + ": " + strerror(e);
        return false;
    }
    return true;
}
