/*
 * KXL_GXVO.h - the layer compositor ("GMUX") and the video outputs of
 * libKXL_GXVO.
 *
 * Twelve fixed layers, each a rectangle of picture taken from a set of
 * video buffers, are composited with OpenGL ES 2.0 onto the surface of an
 * output device: the LCD (frame buffer /dev/fb0) or HDMI (a queue of ARGB
 * buffers on the V4L2 output). One render thread per process draws every
 * frame at 30 frames a second; callers place, show, zoom, flip and feed
 * layers from any thread.
 *
 * Calling order: configure the outputs (KXL_VO_Init, KXL_VO_Set_DeviceConfig,
 * KXL_VO_Set_LogicalSize, KXL_VO_Start) before KXL_GX_Init, because the
 * render thread makes the surfaces of the configured devices when it
 * starts; then bind, place and show layers in any order.
 *
 * Callers: the media layer's display element, the main application (its
 * overlay layers), later the GStreamer layer multiplexer. The library
 * calls EGL, OpenGL ES, libion and libkxv4l2 without linking them; the
 * loading program links them (on the host: the stand-ins of
 * platform/gpu, platform/ion and platform/kxv4l2).
 */
#pragma once

#include "KXL_CM.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- layers, devices, formats ----------------------------------------- */

typedef enum tagKX_GX_LayerId {
    KX_GX_LAYER_OSD0 = 0, /* its first buffer is the virtual frame buffer /dev/kx_gfb0 */
    KX_GX_LAYER_OSD1 = 1, /* ... /dev/kx_gfb1 */
    KX_GX_LAYER_USER_GL0 = 2,
    KX_GX_LAYER_USER_GL1 = 3,
    KX_GX_LAYER_VIDEO0 = 4, /* video layers 4-11: edge crop and image cache */
    KX_GX_LAYER_VIDEO1 = 5,
    KX_GX_LAYER_VIDEO2 = 6,
    KX_GX_LAYER_VIDEO3 = 7,
    KX_GX_LAYER_VIDEO4 = 8,
    KX_GX_LAYER_VIDEO5 = 9,
    KX_GX_LAYER_VIDEO6 = 10,
    KX_GX_LAYER_VIDEO7 = 11,
    KX_GX_LAYER_MAX = 12,
} KX_GX_LAYER_ID;

typedef enum tagKX_VO_DeviceId {
    KX_VO_DEV_NONE = 0,
    KX_VO_DEV_LCD0 = 1,
    KX_VO_DEV_LCD1 = 2,
    KX_VO_DEV_CVBS = 3,
    KX_VO_DEV_HDMI = 4,
    KX_VO_DEV_LCD0_HDMI = 5,
    KX_VO_DEV_MAX = 6,
} KX_VO_DEV;

typedef enum tagKX_GX_PixFmt {
    KX_GX_PIXFMT_ARGB8888 = 0,             /* one plane, 4 bytes a pixel */
    KX_GX_PIXFMT_YUV420 = 1,               /* Y, U, V planes, each its own buffer */
    KX_GX_PIXFMT_YUV422 = 2,               /* bound, never drawn */
    KX_GX_PIXFMT_YUV420_COMBINED = 3,      /* Y, U, V in one buffer */
    KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX = 4,
} KX_GX_PIXFMT;

typedef enum tagKX_GX_Ret {
    KX_GX_RET_OK = 0,
    KX_GX_RET_ERR_NOT_VALID_LAYER_OBJ = 1,
    KX_GX_RET_ERR_GPU_DRIVER_NOT_FOUND = 2,
    KX_GX_RET_ERR_BAD_ALLOC = 3,
    KX_GX_RET_ERR_ALREADY_INITIALIZED = 4,
    KX_GX_RET_ERR_INVALID_CALL = 5,
} KX_GX_RET;

typedef enum tagKX_GX_Flip {
    KX_GX_FLIP_NONE = 0,
    KX_GX_FLIP_X = 1,
    KX_GX_FLIP_Y = 2,
    KX_GX_FLIP_XY = 3,
} KX_GX_FLIP;

typedef enum tagKX_GX_EfxType {
    KX_GX_EFX_TRANSITION_RIGHT_TO_LEFT = 0,
    KX_GX_EFX_TRANSITION_LEFT_TO_RIGHT = 1,
} KX_GX_EFX_TYPE;

/* --- compositor ---------------------------------------------------------- */

/* Starts the compositor: 0; 2 when /dev/vr is missing or the GPU cannot
 * make a surface for a configured device; 4 when already started (a
 * paused render thread resumes). */
KX_GX_RET KXL_GX_Init(void);
/* Pauses the render thread (waits, bounded, for it to acknowledge). */
KX_GX_RET KXL_GX_DeInit(void);
void KXL_GX_FINAL_END(void);
KX_GX_RET KXL_GX_Start(void);
void KXL_GX_Stop(void);

/* Binds a set of NumberOfBufs (1-64) buffers of src_width x src_height
 * to a layer; with a null pVidBuf the compositor allocates them. The
 * render thread takes the binding up on its next frame; a second bind
 * before that is ignored (0). 0; 1 unknown layer; 3 allocation failed. */
KX_GX_RET KXL_GX_Layer_Bind_VideoBuffer(int32_t layer, int32_t src_width, int32_t src_height,
                                        KX_VID_BUFFER *pVidBuf, int32_t NumberOfBufs, KX_GX_PIXFMT format);
KX_GX_RET KXL_GX_Layer_UnBind_VideoBuffer(int32_t layer);
KX_GX_RET KXL_GX_Layer_ResetBuffer(int32_t layer);
/* Placement in the device's logical coordinates; a device that was never
 * configured keeps the layer where it was (the rectangle is still kept). */
KX_GX_RET KXL_GX_Layer_Set_Position(int32_t layer, KX_VO_DEV VoDeviceId, int32_t x, int32_t y, int32_t w,
                                    int32_t h, int32_t z_order);
KX_GX_RET KXL_GX_Layer_Get_Position(int32_t layer, KX_VO_DEV *dev, int32_t *x, int32_t *y, int32_t *w, int32_t *h,
                                    int32_t *z_order);
KX_GX_RET KXL_GX_Layer_Set_Visible(int32_t layer, int32_t visible);
KX_GX_RET KXL_GX_Layer_Set_Flip(int32_t layer, KX_GX_FLIP flip);
KX_GX_RET KXL_GX_Layer_Set_Rot90(int32_t layer, int rot90);
KX_GX_RET KXL_GX_Layer_Set_Antialias(int32_t layer, int32_t antialias);
/* Zoom window in pixels of the bound buffer; w or h <= 0, or x or y < 0,
 * resets it to the whole picture. */
KX_GX_RET KXL_GX_Layer_Set_Zoom(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h);
/* The same in texture units (0..1). */
KX_GX_RET KXL_GX_Layer_Set_Zoom_F(int32_t layer, float x, float y, float w, float h);
/* The next frame shows buffer idx of the set (beyond the set: buffer 0). */
KX_GX_RET KXL_GX_Layer_Set_VideoBufferIndex(int32_t layer, int32_t idx);
uint8_t *KXL_GX_Layer_Get_VideoBufferVirtualPointer(int32_t layer, int32_t idx);
int32_t KXL_GX_Layer_Get_VideoBufferMemFd(int32_t layer, int32_t idx);
KX_GX_RET KXL_GX_Layer_DoubleBuffer_Set(int32_t layer, int enable);
KX_GX_RET KXL_GX_Layer_DoubleBuffer_UpdateArea(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h);
/* Resumes a render thread paused by KXL_GX_DeInit. */
KX_GX_RET KXL_GX_Set_TriggerUpdate(int32_t arg);
/* Returns once the render thread has finished two more frames (0), or
 * 5 when it does not within two seconds (not running, paused). */
KX_GX_RET KXL_GX_WaitSync(void);
void GX_VidBuf_Debug(int on);
void KXL_GX_DispProcTime(int on);
/* Test aid: a 187 x 119 picture with a fading right half into buffer
 * buf_idx of an ARGB8888 layer, at (x, y). */
KX_GX_RET KXL_GX_Layer_Test_RgbaIcon(int32_t layer, int32_t x, int32_t y, int32_t buf_idx);

/* --- lens correction of video layers --------------------------------------- */

/* Loads a table file into the layer's next table (0; 5 for an unknown
 * layer; a file that cannot be read leaves no next table). */
KX_GX_RET KXL_GX_Layer_LDC_lut_LoadFromFile(int32_t layer, const char *file);
/* Switches the layer's correction; switched on without a table, the
 * layer takes the built-in (identity) table. 0 or 5. */
KX_GX_RET KXL_GX_Layer_LDC_lut_Enable(int32_t layer, int32_t enable);
/* The layer's table moves towards the next one, 30 % of the remaining
 * distance a frame. 0 or 5. */
KX_GX_RET KXL_GX_Layer_LDC_lut_Apply(int32_t layer);

/* --- slide transitions (LCD0) ------------------------------------------ */

/* Captures LCD0's picture into layer USER_GL0, shown on top (z-order 100)
 * so the screen looks unchanged while OSD0 is redrawn underneath; returns
 * after two frames. 0; 5 when no picture could be captured. */
KX_GX_RET KXL_GX_Efx_Transition_Prepare(void);
/* The captured picture folds away to the left (to the right) while OSD0
 * unfolds from the other side, over eleven frames. */
KX_GX_RET KXL_GX_Efx_Transition_Start_RightToLeft(void);
KX_GX_RET KXL_GX_Efx_Transition_Start_LeftToRight(void);
/* Returns once the transition has ended (0), 5 when it does not. */
KX_GX_RET KXL_GX_Efx_Transition_Wait(void);
/* Steps of the above: the capture buffer of the device's next drawn frame
 * (null when none comes), a transition between two layers, and the waits. */
KX_VID_BUFFER *KXL_GX_Efx_CaptureSurface(KX_VO_DEV dev);
KX_GX_RET KXL_GX_Efx_Start(KX_VO_DEV dev, KX_GX_EFX_TYPE type, int32_t LayerId_From, int32_t LayerId_To);
KX_GX_RET KXL_GX_Efx_WaitFinish(KX_VO_DEV dev);
KX_GX_RET KXL_GX_Efx_WaitPrepare(KX_VO_DEV dev);

/* --- video outputs ------------------------------------------------------- */

typedef struct tagKX_VO_DeviceInfo {
    int32_t PhyWidth; /* -1: the frame buffer's size */
    int32_t PhyHeight;
} KX_VO_DEV_INFO;

typedef enum tagKX_VO_Ret {
    KX_VO_RET_OK = 0,
    KX_VO_RET_ERR_CONFIG_PARAM = 0,
} KX_VO_RET;

KX_VO_RET KXL_VO_Init(void);
KX_VO_RET KXL_VO_Deinit(void);
KX_VO_RET KXL_VO_Start(KX_VO_DEV dev);
KX_VO_RET KXL_VO_Stop(KX_VO_DEV dev);
/* Configures a device; -1 sizes are taken from /dev/fb0 and written back.
 * HDMI needs a size with a preset (1920x1080, 1280x720, 720x576,
 * 720x480); a failed configuration leaves the device unsupported. */
KX_VO_RET KXL_VO_Set_DeviceConfig(KX_VO_DEV dev, KX_VO_DEV_INFO *info);
KX_VO_RET KXL_VO_Set_LogicalSize(KX_VO_DEV dev, int32_t Width, int32_t Height);
KX_VO_RET KXL_VO_Set_Rotate(KX_VO_DEV dev, int32_t RotateDegree);

/* --- host ----------------------------------------------------------------- */

/* Layer fields tests look at. */
typedef struct tagKXL_GX_HOST_LAYER {
    int32_t dev, x, y, w, h, z_order, visible, flip, rot90, antialias;
    int32_t src_w, src_h, src_format, align_fixed;
    int32_t buffers, shown_index, bound, taken_up;
    float zf_x, zf_y, zf_w, zf_h;
    int32_t zf_enable;
} KXL_GX_HOST_LAYER;

typedef struct tagKXL_VO_HOST_SURFACE {
    int32_t supported, available, custom;
    int32_t phy_w, phy_h, log_w, log_h, phy_land, log_land, rotate;
} KXL_VO_HOST_SURFACE;

/* 0, 1 for an unknown or not yet created layer. */
int KXL_GX_Host_Get_Layer(int32_t layer, KXL_GX_HOST_LAYER *out);
int KXL_VO_Host_Get_Surface(KX_VO_DEV dev, KXL_VO_HOST_SURFACE *out);
/* Frames the render thread has composed since it started. */
uint64_t KXL_GX_Host_Frames(void);
/* Drawing time per frame (draw and present, seconds) over the last 30
 * frames: average and worst. */
void KXL_GX_Host_Frame_Time(double *avg, double *worst);
/* The render thread's whole work of each of the last frames (at most
 * 1024), oldest first: taking up changes, uploading pictures, drawing and
 * presenting every surface, the pacing sleep left out. Up to max of them:
 * the wall time into wall, the render thread's own CPU time into cpu
 * (seconds; the software renderer's threads not counted); either may be
 * null. How many were written. */
int KXL_GX_Host_Frame_Work(double *wall, double *cpu, int max);
/* Images the render thread has made since it started. */
uint64_t KXL_GX_Host_Images_Made(void);
/* Transitions: keeps the frame counter at frame (-1: runs on), so that a
 * test can look at one frame of the slide; the frames the last transition
 * took, its last included. */
void KXL_GX_Host_Efx_Hold(int32_t frame);
int32_t KXL_GX_Host_Efx_Frames(void);
/* 1 while the layer's lens-correction table is still moving. */
int KXL_GX_Host_Lut_Changing(int32_t layer);
/* LCD0's transition frame counter, -1 while none runs. */
int32_t KXL_GX_Host_Efx_Counter(void);
/* Stops and joins the render thread, releases surfaces, images and the
 * compositor's own buffers, and puts the library back to its load state
 * (the board's programs never stop it; tests and orderly shutdown do). */
void KXL_GX_Host_Exit(void);

#ifdef __cplusplus
}
#endif
