/*
 * kx_fb.h - the board's frame buffers on the host.
 *
 * /dev/fb0 is the LCD: a file of the panel's pixels (32 bits each, ARGB,
 * rows of xres pixels, first row first) whose screen information the
 * device model answers through kx_ioctl (FBIOGET_VSCREENINFO,
 * FBIOGET_FSCREENINFO, identifier "kx_lcd"). The compositor's LCD surface
 * writes each presented picture into it.
 *
 * As on the board, the panel's memory is portrait, 240 x 320, while the
 * driver sees a 320 x 240 landscape screen: the panel shows its memory
 * turned by a quarter, memory column c on screen row c and memory row r
 * on screen column yres - 1 - r (the screen's left edge is the memory's
 * last row). The compositor draws its landscape picture turned into the
 * memory (its rotated frame) and the firmware updater writes its text
 * turned; whoever looks at the panel turns the memory upright
 * (kx_fb_lcd_upright).
 *
 * /dev/fb1 to /dev/fb4 are the virtual frame buffers of the kx_gfb driver
 * (identifiers "kx_gfb0" to "kx_gfb3"). As with the driver, the frame
 * memory is the driver's: KX_GFB_CUSTOM_SET_INFO with address 0 gives a
 * device memory of its own (a file, its made-up physical address reported
 * in smem_start); a non-zero address must be one a device reports (the
 * device then shares that memory), anything else is refused (EINVAL). A
 * program that opens and maps /dev/fbN (or the /dev/kx_gfbN link the
 * compositor makes) draws
 * straight into the layer the compositor shows.
 *
 * The driver's shared memory (the compositor's command channel) is 64 KiB
 * of the board root's /dev/mem at KX_GFB_HOST_SHARED_MEM_PHYS; its
 * DMA-buffer hand-over passes descriptors to the converting process over a
 * socket in the board root (gfb_trans.cpp), which that process opens with
 * kx_gfb_host_take_over().
 *
 * State lives in $KX_ROOT/sim/fbN ("xres=.. yres=.. phys=0x..") and
 * sim/fb.driver (the next address), so every
 * process of one board sees the same devices; the LCD's size comes from
 * $KX_ROOT/sim/fb0 when present (default the board's 240 x 320).
 */
#pragma once

#include "kx/kx_gfb.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_FB_LCD_DEFAULT_W 240
#define KX_FB_LCD_DEFAULT_H 320
/* The longest side a screen of these devices can have, as the kx_gfb
 * driver bounds it: 64 MiB of 32-bit pixels at most. */
#define KX_FB_MAX_SIDE 4096
/* /dev/fb(KX_GFB_FIRST_NODE + n) is kx_gfb n (the driver's requests and
 * records are kx/kx_gfb.h). */
#define KX_GFB_FIRST_NODE 1
/* Where the driver's shared memory is in the board root's /dev/mem. */
#define KX_GFB_HOST_SHARED_MEM_PHYS 0x00F00000u

/* Creates /dev/fb0 (the LCD, sized from its screen information) and
 * /dev/fb1-fb4 under the board root. Runs when the library loads with
 * KX_ROOT set; 0 or -errno. */
int kx_fb_prepare(void);

/* Sets the LCD panel's size (a test's or a launcher's choice) and makes
 * /dev/fb0 that size. 0 or -errno. */
int kx_fb_set_lcd_size(uint32_t xres, uint32_t yres);

/* Where the pixel the viewer sees at (x, y) of the LCD is kept in a panel
 * memory of xres x yres: the memory's column and row. A portrait memory
 * (yres > xres) is seen turned, yres x xres; any other as it is. */
void kx_fb_lcd_upright(uint32_t xres, uint32_t yres, uint32_t x, uint32_t y, uint32_t *col, uint32_t *row);

/* The process that converts DMA-buffer descriptors (the compositor's
 * command-channel host) takes them over from now on; on the board the
 * driver holds them in between. 0 or -errno. */
int kx_gfb_host_take_over(void);
/* Stops taking them over and closes every descriptor it converted. */
void kx_gfb_host_give_up(void);
/* Hand-over records the converting process holds. */
int kx_gfb_host_records(void);

#ifdef __cplusplus
}
#endif
