/*
 * kxwifi_shm.h - the Wi-Fi frame sink's shared memory: the newest JPEG
 * pictures of two camera channels, for a picture server in another
 * process.
 *
 * System V segment KX_KEY_WIFI_SINK (55555), 1,228,848 bytes, owner-only.
 * Per channel: `indx`, the slot the next picture goes into (0 to 4), then
 * five slots of {size, 122,880 bytes}. After a write, the slot before
 * `indx` (4 when `indx` is 0) holds the channel's newest picture. Words are
 * 32-bit in the machine's byte order (little-endian on the board). Nothing
 * locks a slot: `indx` moves on only after the picture is complete.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define KXWIFI_CHANNELS 2
#define KXWIFI_SLOTS 5
#define KXWIFI_FRAME_MAX 122880

typedef struct tag__JPEG_FRAME {
    uint32_t size;                 /* bytes of the picture in buff */
    uint8_t buff[KXWIFI_FRAME_MAX]; /* the picture, from the start */
} __JPEG_FRAME;

typedef struct tag__JPEG_BUFFER {
    uint32_t indx; /* the slot the next picture is written into */
    __JPEG_FRAME frame[KXWIFI_SLOTS];
} __JPEG_BUFFER;

typedef struct tagJPEG_BUFFER {
    __JPEG_BUFFER ch[KXWIFI_CHANNELS];
} JPEG_BUFFER;

#ifdef __cplusplus
static_assert(sizeof(__JPEG_FRAME) == 122884, "segment layout");
static_assert(sizeof(__JPEG_BUFFER) == 614424, "segment layout");
static_assert(offsetof(__JPEG_BUFFER, frame) == 4, "segment layout");
static_assert(sizeof(JPEG_BUFFER) == 1228848, "segment layout");
static_assert(offsetof(JPEG_BUFFER, ch[1]) == 614424, "segment layout");
#endif

/* Gets (creating it owner-only when absent) and attaches the segment of
 * key and size; its address, null with a perror line on failure. The key
 * goes through the board's key helper. */
void *__init_shm(int key, size_t size);
/* Attaches the segment into *ctx and clears the channel's block. 0; -1
 * when ctx is null, the channel is not 0 or 1, or the segment cannot be
 * had. */
int shm_init(JPEG_BUFFER **ctx, int channel);
/* Detaches the segment (it stays in the system for its readers). */
void shm_exit(JPEG_BUFFER *ctx);
/* Writes one picture into the channel's next slot. 0, or -1 (no segment,
 * bad channel, picture of KXWIFI_FRAME_MAX bytes or more: nothing
 * written). */
int shm_write(JPEG_BUFFER *ctx, int channel, const uint8_t *data, size_t size);
