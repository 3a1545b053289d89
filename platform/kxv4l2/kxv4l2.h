/*
 * kxv4l2.h - the board's V4L2 output library (libkxv4l2) as the
 * compositor uses it for HDMI: the second display controller (node 26)
 * linked to the HDMI transmitter (node 32), whose RGB layer (node 28)
 * takes a queue of ARGB buffers.
 *
 * On this host it is a stand-in (kxv4l2.cpp): the HDMI screen is memory
 * holding the last queued picture (width x height pixels of 4 bytes,
 * B G R A, top row first), described by $KX_ROOT/sim/hdmi.info
 * ("width=.. height=.. format=RGB4 preset=..", and while it shows
 * "pid=.. fd=..": the process and descriptor through which a viewer reads
 * the memory, /proc/PID/fd/FD). The picture is also saved in
 * $KX_ROOT/sim/hdmi.argb once a second and when the output closes.
 * The set-up calls check their arguments as the driver would: a preset
 * the transmitter does not know, or a format other than RGB32, fails.
 */
#pragma once

#include "KXL_CM.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The video nodes by number. */
#define KXV4L2_NODE_MLC1 26
#define KXV4L2_NODE_MLC1_RGB 28
#define KXV4L2_NODE_HDMI 32

/* Which parts of the display path a program uses. */
typedef struct V4l2UsageScheme {
    bool useResol;
    bool useMlc0Video;
    bool useMlc0Rgb;
    bool useMlc1Video;
    bool useMlc1Rgb;
    bool useDecimator0;
    bool useDecimator1;
    bool useResol0;
    bool useResol1;
    bool useHdmi;
    bool useTvout;
    bool useClipper;
} V4l2UsageScheme;

/* A handle for every later call, null on failure. */
void *v4l2_init(const V4l2UsageScheme *usage);
void v4l2_exit(void *handle);
/* Each returns 0, or a negative errno. */
int v4l2_link(void *handle, int source, int sink);
int v4l2_set_preset(void *handle, int node, uint32_t preset);
int v4l2_set_format(void *handle, int node, int width, int height, uint32_t fourcc);
int v4l2_set_crop(void *handle, int node, int x, int y, int width, int height);
int v4l2_reqbuf(void *handle, int node, int count);
int v4l2_streamon(void *handle, int node);
int v4l2_streamoff(void *handle, int node);
/* Shows buffer index (one ARGB plane, buffer->virt[0]); streaming must be on. */
int v4l2_qbuf(void *handle, int node, int plane_num, int index, KX_VID_BUFFER *buffer, int sync_fd, void *extra);
/* The index of a buffer that may be reused. */
int v4l2_dqbuf(void *handle, int node, int plane_num, int *index, void *extra);

/* --- host ------------------------------------------------------------- */

/* Pictures shown since v4l2_init. */
uint64_t kxv4l2_host_frames(void);

#ifdef __cplusplus
}
#endif
