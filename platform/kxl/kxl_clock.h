/*
 * kxl_clock.h - a raw video's clock: where a capture channel that plays a
 * raw file is in that file, so that the stand-ins around the board (the
 * GPS module driving the video's speeds) keep to the video's own time.
 *
 * The capture stand-in rewrites the one-line record $KX_ROOT/sim/vi<ch>.clock
 * of a raw-file channel whenever a second of the file begins (it hands out
 * the file's frame second x fps):
 *   "video clock channel <ch> loop <n> second <s> fps <rate> at <ms> check <hex>"
 * loop: how often the file started again before; at: CLOCK_MONOTONIC in ms
 * when the frame was captured; check: FNV-1a of the text before " check".
 * The line is written over the old one in place (no truncation first), so a
 * reader takes the text up to the first newline and only when its check
 * holds: a read that met a write half done is simply read again.
 *
 * Header only; compiles as C and C++.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct KXL_VIDEO_CLOCK {
    uint32_t channel; /* the capture channel */
    uint32_t loop;    /* how often the file started again before this second */
    uint32_t second;  /* the second of the file that began */
    uint32_t fps;     /* the channel's frame rate: the file's frames a second */
    double at_ms;     /* when its first frame was captured (CLOCK_MONOTONIC, ms) */
} KXL_VIDEO_CLOCK;

static inline uint32_t kxl_video_clock_check(const char *text, size_t len)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h ^= (uint8_t)text[i];
        h *= 16777619u;
    }
    return h;
}

/* The record's line, newline included, into buf; its length, or 0 when buf
 * is too small. */
static inline size_t kxl_video_clock_format(const KXL_VIDEO_CLOCK *c, char *buf, size_t len)
{
    const int n = snprintf(buf, len, "video clock channel %u loop %u second %u fps %u at %.3f", c->channel,
                           c->loop, c->second, c->fps, c->at_ms);
    if (n < 0 || (size_t)n >= len)
        return 0;
    const int m = snprintf(buf + n, len - (size_t)n, " check %08x\n", kxl_video_clock_check(buf, (size_t)n));
    if (m < 0 || (size_t)(n + m) >= len)
        return 0;
    return (size_t)(n + m);
}

/* The record read from text (a file's content): 1 with *c filled when its
 * first line is a whole record whose check holds, else 0. */
static inline int kxl_video_clock_parse(const char *text, KXL_VIDEO_CLOCK *c)
{
    const char *nl = strchr(text, '\n');
    const char *check = strstr(text, " check ");
    if (nl == NULL || check == NULL || check > nl)
        return 0;
    unsigned channel, loop, second, fps, sum;
    double at;
    char end;
    if (sscanf(text, "video clock channel %u loop %u second %u fps %u at %lf check %8x%c", &channel, &loop,
               &second, &fps, &at, &sum, &end) != 7 ||
        end != '\n' || sum != kxl_video_clock_check(text, (size_t)(check - text)) || fps == 0)
        return 0;
    c->channel = channel;
    c->loop = loop;
    c->second = second;
    c->fps = fps;
    c->at_ms = at;
    return 1;
}
