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
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

/* Reads w x h pixels of 4 bytes (B G R A) from a file. */
bool read_bgra(const std::string &path, uint32_t w, uint32_t h, uint32_t line, ScreenPicture &out, std::string &err)
{
    /* a screen's file only: a FIFO in its place is not waited on */
    FILE *f = kx_fopen_regular(path.c_str(), "rb");
    if (f == nullptr) {
        err = path + ": cannot open: " + kx_file_strerror(errno);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> hold(f, fclose);
    out.width = w;
    out.height = h;
    out.argb.assign(size_t{w} * h, 0);
    std::vector<uint8_t> row(line);
    for (uint32_t y = 0; y < h; y++) {
        if (fread(row.data(), 1, line, f) != line) {
            err = path + ": shorter than its screen";
            return false;
        }
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t *p = &row[size_t{x} * 4];
            out.argb[size_t{y} * w + x] =
                uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
        }
    }
    return true;
}

bool read_fb(int node, ScreenPicture &out, std::string &err)
{
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    const std::string path = kx_path(dev);
    const int fd = kx_open_state(dev, O_RDONLY);
    if (fd < 0) {
        err = path + ": " + kx_file_strerror(errno);
        return false;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    const bool ok = kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && kx_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    close(fd);
    if (!ok || var.bits_per_pixel != 32 || var.xres == 0 || var.yres == 0) {
        err = path + ": no 32-bit screen information";
        return false;
    }
    if (node != 0)
        return read_bgra(path, var.xres, var.yres, fix.line_length, out, err);
    /* The LCD as its viewer sees it: the panel's memory turned upright. */
    ScreenPicture memory;
    if (!read_bgra(path, var.xres, var.yres, fix.line_length, memory, err))
        return false;
    const bool turned = var.yres > var.xres;
    out.width = turned ? var.yres : var.xres;
    out.height = turned ? var.xres : var.yres;
    out.argb.assign(size_t{out.width} * out.height, 0);
    for (uint32_t y = 0; y < out.height; y++)
        for (uint32_t x = 0; x < out.width; x++) {
            uint32_t col = 0, row = 0;
            kx_fb_lcd_upright(var.xres, var.yres, x, y, &col, &row);
            out.argb[size_t{y} * out.width + x] = memory.at(col, row);
        }
    return true;
}

} // namespace

bool screen_read(const std::string &screen, ScreenPicture &out, std::string &err)
{
    out = ScreenPicture{};
    if (screen == "lcd")
        return read_fb(0, out, err);
    if (screen.rfind("gfb", 0) == 0 && screen.size() == 4 && screen[3] >= '0' && screen[3] <= '3') {
        out.alpha = true;
        return read_fb(1 + (screen[3] - '0'), out, err);
    }
    if (screen == "hdmi") {
        std::istringstream info(kx_read_state("/sim/hdmi.info"));
        std::string line;
        unsigned w = 0, h = 0;
        if (!std::getline(info, line) || sscanf(line.c_str(), "width=%u height=%u", &w, &h) != 2 || w == 0) {
            err = "the HDMI output has shown nothing (no sim/hdmi.info)";
            return false;
        }
        /* While it shows, the screen's memory in the showing process; else
         * the picture it saved last. */
        int pid = 0, fd = -1;
        const size_t at = line.find(" pid=");
        if (at != std::string::npos && sscanf(line.c_str() + at, " pid=%d fd=%d", &pid, &fd) == 2 && pid > 0 &&
            fd >= 0) {
            const std::string live = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
            std::string ignored;
            if (read_bgra(live, w, h, w * 4, out, ignored))
                return true;
        }
        return read_bgra(kx_sim_path("hdmi.argb"), w, h, w * 4, out, err);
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
