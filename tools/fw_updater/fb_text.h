/*
 * fb_text.h - the updater's status line: text in a built-in 8 x 16 font
 * drawn straight into the LCD frame buffer /dev/fb0.
 *
 * The panel's memory is portrait: a character at the logical position
 * (px, py) lands at memory column py and row H - px, so the text reads
 * turned by 90 degrees. Every call paints only its own text on an
 * otherwise black screen. The memory's geometry (pixels per row W, rows H,
 * bits per pixel) is the device's, read at each call; the set-up record
 * gives the colours and the font.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

/* The set-up record given to fb_text_init: fifteen 32-bit words. */
typedef struct tagFB_TEXT_SETUP {
    uint32_t fb_addr;     /* kept, not used for drawing */
    uint32_t bpp;         /* 16, 24 or 32 */
    uint32_t width;       /* pixels per row of the memory */
    uint32_t height;      /* rows of the memory */
    uint32_t bg_color;    /* 0xRRGGBB */
    uint32_t fg_color;    /* 0xRRGGBB */
    uint32_t reserved[3]; /* zero */
    uint32_t area_left;   /* text area: cursor values only */
    uint32_t area_width;  /* 0: up to width */
    uint32_t area_top;
    uint32_t area_height; /* 0: up to height */
    uint32_t font_type;   /* only 0, the built-in font */
    uint32_t extra;       /* stored with the set-up */
} FB_TEXT_SETUP;
static_assert(sizeof(FB_TEXT_SETUP) == 60, "FB_TEXT_SETUP");

#define FB_LINE_SIZE 128
#define FB_GLYPH_W 8
#define FB_GLYPH_H 16

/* Code page 437 glyphs 0-127, 16 bytes each, bit 7 leftmost. */
extern const uint8_t fb_font_8x16[128 * 16];

/* -22 (after "Error: Unknown font type !!!") for a font type other than 0;
 * otherwise stores the set-up and returns 0. */
int fb_text_init(const FB_TEXT_SETUP *setup);

/* Formats into a 128-character line (fb_vformat) and draws it. 0. */
int fb_printf(int x, int y, int sx, int sy, int blend, const char *fmt, ...);

/* The line formatter: "%%", "%c", "%d", "%u", "%x", "%X", "%s" (a carriage
 * return before each line feed of the argument), any other conversion a
 * blank, a line feed of the format a carriage return and a line feed. Never
 * writes more than size bytes (terminator included); returns the length. */
size_t fb_vformat(char *line, size_t size, const char *fmt, va_list ap);

/* Draws text at (x, y) with scale factors sx, sy (0 counts as 1). 0, or -1
 * when the frame buffer is missing or unusable (message printed). */
int fb_draw_text(const char *text, int x, int y, int sx, int sy, int blend);

/* The updater's status line: fb_printf(x, y, scale, scale, no blend, "%s",
 * text); w and h are not used. */
int fboot_lcd_status_user(const char *text, int x, int y, int w, int h, int scale);

/* Prints the frame buffer's geometry and paints it opaque black. */
int fb_print_info(void);

/* 0xFF000000 | r << 16 | g << 8 | b. */
uint32_t fb_argb(uint32_t r, uint32_t g, uint32_t b);
