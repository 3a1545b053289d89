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
 * (identifiers "kx_gfb0" to "kx_gfb3"). KX_GFB_CUSTOM_SET_INFO gives one a
 * size and the physical address of a buffer; the model then makes the
 * device file that buffer (an ION buffer, ion.h), so a program that opens
 * and maps /dev/fbN (or the /dev/kx_gfbN link the compositor makes) draws
 * straight into the layer the compositor shows. The driver's other
 * requests (its shared memory and descriptor translation) are not
 * answered here yet.
 *
 * State lives in $KX_ROOT/sim/fbN ("xres=.. yres=.. phys=0x.."), so every
 * process of one board sees the same devices; the LCD's size comes from
 * $KX_ROOT/sim/fb0 when present (default 320 x 240).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_FB_LCD_DEFAULT_W 320
#define KX_FB_LCD_DEFAULT_H 240
#define KX_GFB_COUNT 4
/* /dev/fb(KX_GFB_FIRST_NODE + n) is kx_gfb n. */
#define KX_GFB_FIRST_NODE 1

/* The driver's requests (magic 'M'). */
#define KX_GFB_CUSTOM_SET_INFO 0x400C4D00u
#define KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS 0x40084D01u
#define KX_GFB_CUSTOM_DMA_FD_TRANS_ADD 0x40384D02u
#define KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT 0x40384D03u
#define KX_GFB_CUSTOM_DMA_FD_TRANS_RESET 0x40044D04u
#define KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD 0x40044D05u

/* Argument of KX_GFB_CUSTOM_SET_INFO, 12 bytes. */
typedef struct _vfb_info {
    int32_t xres;
    int32_t yres;
    uint32_t pPhy;
} _vfb_info;

/* Creates /dev/fb0 (the LCD, sized from its screen information) and
 * /dev/fb1-fb4 under the board root. Runs when the library loads with
 * KX_ROOT set; 0 or -errno. */
int kx_fb_prepare(void);

/* Sets the LCD panel's size (a test's or a launcher's choice) and makes
 * /dev/fb0 that size. 0 or -errno. */
int kx_fb_set_lcd_size(uint32_t xres, uint32_t yres);

#ifdef __cplusplus
}
#endif
