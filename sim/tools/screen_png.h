/*
 * screen_png.h - what the board's screens show, saved as PNG.
 *
 * Screens of the board root: "lcd" (/dev/fb0, through its screen
 * information, turned upright as the panel shows its portrait memory:
 * 320 x 240), "hdmi" (the HDMI output's last picture, as sim/hdmi.info
 * describes it: the showing process's screen memory, else the picture
 * saved in sim/hdmi.argb) and "gfb0".."gfb3" (the virtual frame
 * buffers kx_gfb0-3, /dev/fb1-fb4, that the GUI draws into, with their
 * transparency).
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
 * Every file of the root it reads (the screens' pixels, the device model's
 * state, the HDMI output's record and picture) is opened through the door
 * (kx_open_state): inside the root, never waited on, a regular file only;
 * a FIFO or folder in the place of one is said as what it is. Its size
 * comes from the board's state (the device model's screen information, the
 * HDMI output's record), which anyone on the board may have written: a
 * picture is sized only where each side is 1 to KX_FB_MAX_SIDE, it has no
 * more than kScreenMaxPixels and the screen's file holds it; else
 * out_of_bounds (when given) is set and err says what was out of bounds.
 *
 * The HDMI output's live picture (its record names the showing process
 * and the descriptor of its screen memory) is read only from a process
 * that is one of this board's programs (started on this root, or the
 * reader itself, which a test runs a board in) and through a descriptor
 * of the output's screen memory; otherwise, or with live_refused (why the
 * caller does not read it: a root no board runs on, or one another user
 * may have written), the picture the output saved last is read, and note
 * (when given) says why. */
bool screen_read(const std::string &screen, ScreenPicture &out, std::string &err, bool *out_of_bounds = nullptr,
                 const std::string &live_refused = {}, std::string *note = nullptr);
/* Writes a picture as an 8-bit RGB (or RGBA) PNG at path, made beside its
 * name and renamed over it (what held the name is replaced, never
 * opened); a path under the board root goes through the door. false with
 * err. */
bool png_write(const std::string &path, const ScreenPicture &pic, std::string &err);
