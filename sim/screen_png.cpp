/*
 * screen_png.cpp - reading the board's screens and writing them as PNG
 * with libpng.
 */
#include "screen_png.h"

#include "kx_board.h"
#include "kx_fb.h"
#include "kx_file.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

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

/* Reads the screen of geometry g from the file at path into out, one row
 * at a time: with turned (a portrait panel memory the LCD shows turned,
 * kx_fb_lcd_upright), each row of the memory becomes a column of the
 * picture. bounds (when given) is set when the geometry was out of bounds. */
bool read_bgra(const std::string &path, const std::string &said_as, const Geometry &g, bool turned,
               ScreenPicture &out, std::string &err, bool *bounds)
{
    /* a screen's file only: a FIFO in its place is not waited on */
    FILE *f = kx_fopen_regular(path.c_str(), "rb");
    if (f == nullptr) {
        err = said_as + ": cannot open: " + kx_file_strerror(errno);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> hold(f, fclose);
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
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
        if (fread(row.data(), 1, want, f) != want) {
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

bool read_fb(int node, ScreenPicture &out, std::string &err, bool *bounds)
{
    /* named by its board path: the board's own name for it, wherever the
     * root is */
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    const std::string path = kx_path(dev), said_as = dev;
    const int fd = kx_open_state(dev, O_RDONLY);
    if (fd < 0) {
        err = said_as + ": " + kx_file_strerror(errno);
        return false;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    const bool ok = kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && kx_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    const int e = errno;
    close(fd);
    if (!ok) {
        err = said_as + ": its screen information cannot be read: " + strerror(e);
        return false;
    }
    if (var.bits_per_pixel != 32 || var.xres == 0 || var.yres == 0) {
        err = said_as + ": no 32-bit screen information";
        return false;
    }
    const Geometry g{var.xres, var.yres, fix.line_length};
    /* The LCD as its viewer sees it: the panel's memory turned upright. */
    return read_bgra(path, said_as, g, node == 0 && var.yres > var.xres, out, err, bounds);
}

} // namespace

bool screen_read(const std::string &screen, ScreenPicture &out, std::string &err, bool *out_of_bounds,
                 bool saved_only)
{
    out = ScreenPicture{};
    if (out_of_bounds != nullptr)
        *out_of_bounds = false;
    if (screen == "lcd")
        return read_fb(0, out, err, out_of_bounds);
    if (screen.rfind("gfb", 0) == 0 && screen.size() == 4 && screen[3] >= '0' && screen[3] <= '3') {
        out.alpha = true;
        return read_fb(1 + (screen[3] - '0'), out, err, out_of_bounds);
    }
    if (screen == "hdmi") {
        /* one short line: "width=W height=H [pid=P fd=F]" */
        std::istringstream info(kx_read_state("/sim/hdmi.info", 0, 256));
        std::string line;
        unsigned long long w = 0, h = 0;
        if (!std::getline(info, line) || sscanf(line.c_str(), "width=%llu height=%llu", &w, &h) != 2 || w == 0) {
            err = "the HDMI output has shown nothing (no sim/hdmi.info)";
            return false;
        }
        const Geometry g{w, h, w * 4};
        /* While it shows, the screen's memory in the showing process; else
         * the picture it saved last. */
        int pid = 0, fd = -1;
        const size_t at = line.find(" pid=");
        if (!saved_only && at != std::string::npos && sscanf(line.c_str() + at, " pid=%d fd=%d", &pid, &fd) == 2 &&
            pid > 0 && fd >= 0) {
            const std::string live = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
            std::string ignored;
            if (read_bgra(live, live, g, false, out, ignored, nullptr))
                return true;
        }
        return read_bgra(kx_sim_path("hdmi.argb"), "/sim/hdmi.argb", g, false, out, err, out_of_bounds);
    }
    err = "no screen " + screen + " (lcd, hdmi, gfb0-gfb3)";
    return false;
}

bool png_write(const std::string &path, const ScreenPicture &pic, std::string &err)
{
    /* written beside its name and renamed over it: whatever held the name
     * (a FIFO, a link) is replaced, never opened */
    const std::string tmp = path + ".new";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        err = path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        unlink(tmp.c_str());
        err = path + ": libpng failed";
        return false;
    }
    png_init_io(png, f);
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
    if (fclose(f) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        err = path + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
