/*
 * kx_fb.h - the board's frame buffers on the host.
 *
 * /dev/fb0 is the LCD: a file of the panel's pixels (32 bits each, ARGB,
 * rows of xres pixels, top row first) whose screen information the
 * device model answers through kx_ioctl (FBIOGET_VSCREENINFO,
 * FBIOGET_FSCREENINFO, identifier "kx_lcd"). The compositor's LCD surface
 * writes each presented picture into it.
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
 * $KX_ROOT/sim/fb0 when present (default 320 x 240).
 */
#pragma once

#include "kx/kx_gfb.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_FB_LCD_DEFAULT_W 320
#define KX_FB_LCD_DEFAULT_H 240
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
