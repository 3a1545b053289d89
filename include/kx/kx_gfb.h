/*
 * kx_gfb.h - requests and records of the virtual frame-buffer driver kx_gfb.
 *
 * Shared by the kernel module (kernel/kx_gfb) and the programs that drive it:
 * the compositor publishes its on-screen layers through SET_INFO, finds the
 * driver's 64 KiB shared memory (its command channel) through
 * GET_SHARED_MEM_PHYS, and hands DMA-buffer descriptors from a client process
 * over to its own process through the DMA_FD_TRANS requests.
 *
 * Every field is 32 bits, little-endian: the same bytes on the 32-bit board
 * and on a 64-bit machine, so the request codes carry the board's sizes.
 */
#pragma once

#include <linux/ioctl.h>
#include <linux/types.h>

#define KX_GFB_DEVICES 4                 /* frame buffers "kx_gfb0".."kx_gfb3" */
#define KX_GFB_ID_PREFIX "kx_gfb"        /* start of their fixed-screen id */
#define KX_GFB_SHARED_MEM_SIZE 65536     /* driver's shared memory */
#define KX_GFB_SHARED_MEM_MARK 0x77442233u /* written at its offset 0 at load */
#define KX_GFB_HISTORY_SIZE 256          /* hand-over table entries */

/* Geometry of one device. pPhy 0 asks the driver for frame memory of its own;
 * otherwise it must name memory the driver already holds (FBIOGET_FSCREENINFO
 * reports the buffer's address in smem_start). */
struct _vfb_info {
    __s32 xres;
    __s32 yres;
    __u32 pPhy;
};

struct _SharedMem_info {
    __u32 pPhy;     /* physical address of the shared memory */
    __s32 ByteSize; /* 65536 */
};

/* One hand-over record: a client's DMA buffers (up to three planes) on a
 * channel (the compositor's layer number). */
struct _ion_cnvt {
    __s32 ch;
    __s32 OUT_ion_fds[3];  /* descriptors made in the converting process; 0 = none */
    __s32 IN_ion_fds[3];   /* the client's descriptors; 0 = no plane */
    __u32 IN_ion_hndls[3]; /* buffer identities, filled by the driver */
    __u32 OUT_ion_hndls[3];
    __s32 InUse;
};

#define KX_GFB_IOC_MAGIC 'M'
#define KX_GFB_CUSTOM_SET_INFO _IOW(KX_GFB_IOC_MAGIC, 0, struct _vfb_info)
#define KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS _IOW(KX_GFB_IOC_MAGIC, 1, struct _SharedMem_info)
#define KX_GFB_CUSTOM_DMA_FD_TRANS_ADD _IOW(KX_GFB_IOC_MAGIC, 2, struct _ion_cnvt)
#define KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT _IOW(KX_GFB_IOC_MAGIC, 3, struct _ion_cnvt)
#define KX_GFB_CUSTOM_DMA_FD_TRANS_RESET _IOW(KX_GFB_IOC_MAGIC, 4, __s32)
#define KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD _IOW(KX_GFB_IOC_MAGIC, 5, __s32)

#ifdef __cplusplus
static_assert(sizeof(struct _vfb_info) == 12, "board layout");
static_assert(sizeof(struct _SharedMem_info) == 8, "board layout");
static_assert(sizeof(struct _ion_cnvt) == 56, "board layout");
static_assert(KX_GFB_CUSTOM_SET_INFO == 0x400C4D00, "request code");
static_assert(KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT == 0x40384D03, "request code");
#else
_Static_assert(sizeof(struct _vfb_info) == 12, "board layout");
_Static_assert(sizeof(struct _SharedMem_info) == 8, "board layout");
_Static_assert(sizeof(struct _ion_cnvt) == 56, "board layout");
_Static_assert(KX_GFB_CUSTOM_SET_INFO == 0x400C4D00, "request code");
_Static_assert(KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT == 0x40384D03, "request code");
#endif
