/*
 * screen_png.h - what the board's screens show, saved as PNG.
 *
 * Screens of the board root: "lcd" (/dev/fb0, through its screen
 * information, turned upright as the panel shows its portrait memory:
 * 320 x 240), "hdmi" (the HDMI output's last picture, as sim/hdmi.info
 * describes it: the showing process's screen memory, else the picture
 * saved in sim/hdmi.argb) and "gfb0".."gfb3" (the virtual frame
 * buffers the GUI draws into, with their transparency).
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/* One screen's picture: 0xAARRGGBB per pixel, top row first. */
struct ScreenPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool alpha = false; /* the screen is a layer with transparency */
    uint32_t at(uint32_t x, uint32_t y) const { return argb[size_t{y} * width + x]; }
};

/* The most pixels a screen of the board shows: the HDMI output's 1920 x
 * 1080 (the LCD's panel and the GUI's layers on it are smaller). */
constexpr uint64_t kScreenMaxPixels = 1920 * 1080; /* said so in its messages */

/* Reads a screen of the current board root; false with a message in err.
 * Its size comes from the board's state (the device model's screen
 * information, the HDMI output's record), which anyone on the board may
 * have written: a picture is sized only where each side is 1 to
 * KX_FB_MAX_SIDE, it has no more than kScreenMaxPixels and the screen's
 * file holds it; else out_of_bounds (when given) is set and err says what
 * was out of bounds. With saved_only, the HDMI output is the picture it
 * saved last, whatever process its record names (a root no board runs on:
 * that process is none of its board's). */
bool screen_read(const std::string &screen, ScreenPicture &out, std::string &err, bool *out_of_bounds = nullptr,
                 bool saved_only = false);
/* Writes a picture as an 8-bit RGB (or RGBA) PNG; false with err. */
bool png_write(const std::string &path, const ScreenPicture &pic, std::string &err);
