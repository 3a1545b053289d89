/*
 * KXL_CM.h - codec memory, buffer queues and clocks of the SoC maker's
 * libraries (libKXL_CM), and the records they share with the others.
 *
 * Callers: the media layer, the GStreamer elements, the ADAS debug frame
 * buffer and the lens-correction library. On this host libKXL_CM is a stand-in (kxl_cm.cpp): codec memory
 * is memfd-backed, page-aligned memory with stable made-up physical
 * addresses; queues are mutex+condvar FIFOs.
 *
 * Host notes: virAddr of KX_VE_MEMORY_HANDLE is pointer-wide here (a 32-bit
 * word on the board); none of these records leaves the process.
 */
#pragma once

#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle in pixels (also SML's KX_RECT). */
#ifndef KX_RECT_DEFINED
#define KX_RECT_DEFINED
typedef struct tagKX_RECT {
    int16_t x;
    int16_t y;
    int16_t w;
    int16_t h;
} KX_RECT;
#endif

/* A frame or buffer: up to three planes (planar YUV 4:2:0 unless stated
 * otherwise); a buffer obtained in one piece is described by entry 0. */
typedef struct tagKX_VID_BUFFER {
    int32_t plane_num;
    int32_t fds[3];
    uint8_t *virt[3];
    uint32_t phys[3];
    int32_t sizes[3];
} KX_VID_BUFFER;

/* One block of codec memory. */
typedef struct tagKX_VE_MEMORY_HANDLE {
    void *privateDesc; /* the library's */
    uint32_t align;
    uint32_t size;
    uintptr_t virAddr; /* 0 = allocation failed */
    uint32_t phyAddr;
} KX_VE_MEMORY_HANDLE;

/* Rate record kept by KXL_CM_Transfer_time. */
typedef struct tagTRANSFER_TIME {
    uint32_t frame_cnt;   /* records since the last report */
    uint32_t frame_size;  /* bytes since the last report */
    struct timeval last_time;
    uint16_t fps;
    uint16_t kbps;
    uint32_t gop_count;
    float fps_float;
} TRANSFER_TIME;

/* Records averaged per rate report. */
#define KXL_CM_FPS_AVERAGE_CNT 30

/* An element-to-element buffer queue (opaque). */
typedef struct KX_CM_QUEUE KX_CM_QUEUE;

/* --- codec memory ------------------------------------------------------ */

/* size bytes aligned to align (a power of two; at least the page size is
 * used). Returns the handle; virAddr 0 = failure. */
KX_VE_MEMORY_HANDLE KXL_CM_Alloc_CodecBuffer(uint32_t size, uint32_t align);
/* Returns 0, -1 for an unknown or null handle. Clears the handle. */
int KXL_CM_Free_CodecBuffer(KX_VE_MEMORY_HANDLE *handle);

/* count three-plane YUV 4:2:0 buffers of width x height (rows rounded up to
 * a multiple of 16), each plane with its own descriptor. format is unused.
 * Returns 0, or -1 with nothing allocated. */
int KXL_CM_Alloc_Buffers(int count, KX_VID_BUFFER *buffers, uint32_t width, uint32_t height,
                         int format);
/* One buffer of size bytes in entry 0 of *buffer. Returns 0 or -1. */
int KXL_CM_Alloc_OneMemory(KX_VID_BUFFER *buffer, uint32_t size);
/* count buffers of size bytes, each in entry 0 of its record. Returns 0 or -1. */
int KXL_CM_Alloc_OneAndCountMemory(int count, KX_VID_BUFFER *buffers, uint32_t size);
/* Releases count buffers (every described plane). format is unused.
 * Returns 0, -1 when a plane was not known. */
int KXL_CM_FreeMemory(int count, KX_VID_BUFFER *buffers, int format);

/* --- buffer queues ----------------------------------------------------- */

/* A FIFO of at most depth entries. Returns null for depth < 1. */
KX_CM_QUEUE *KXL_CM_QueueInit(int depth, const char *name);
/* Appends one entry; never blocks. Returns 0, -1 when the queue is null or
 * full (the entry is dropped and counted). flag is unused. */
int KXL_CM_QueuePush(KX_CM_QUEUE *q, void *item, const char *name, int flag, uint32_t width,
                     uint32_t height, uint32_t channel);
/* Waits until the queue holds an entry, at most 100 ms; returns the number
 * of entries (0 after the wait ran out or for a null queue). */
int KXL_CM_QueueWaitandGetCount(KX_CM_QUEUE *q, const char *name);
/* Takes the oldest entry. Returns 0, -1 when empty or null. */
int KXL_CM_QueuePop(KX_CM_QUEUE *q, void **item, const char *name, uint32_t *width,
                    uint32_t *height, uint32_t *channel);
/* Releases a queue (entries are dropped). */
void KXL_CM_QueueDeInit(KX_CM_QUEUE *q);

/* --- clocks and rates -------------------------------------------------- */

/* Counts one record of size bytes; at every KXL_CM_FPS_AVERAGE_CNT-th
 * record works out fps, fps_float and kbps over the time since the last
 * report and, when label is not null, prints them. */
void KXL_CM_Transfer_time(const char *label, TRANSFER_TIME *rec, uint32_t size);
/* The monotonic clock (microseconds = nanoseconds / 1000). */
void KXL_CM_GetMonotonicTime(struct timeval *tv);

#ifdef __cplusplus
}
#endif
