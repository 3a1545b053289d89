/*
 * kx_gpu.h - what the compositor needs of the GPU driver beyond EGL and
 * OpenGL ES themselves: its native frame-buffer window, its native pixmap
 * descriptor, pictures made from pixmaps, and the display it renders for.
 *
 * On the board the GPU driver (libVR) renders into a window on /dev/fb0
 * and imports dma-buf backed pixmaps as EGL images, so a texture bound to
 * an image shows the buffer's memory as it is. On this host EGL and GLES
 * are Mesa's software renderer, headless (the surfaceless platform); this
 * stand-in (kx_gpu.cpp) supplies the rest:
 *   - the display is Mesa's surfaceless display;
 *   - a "window" is a pixel buffer that eglSwapBuffers' stand-in copies
 *     into /dev/fb0 of the board root (the LCD), the top of the window in
 *     the first row as the panel scans it;
 *   - a pixmap's memory is its descriptor's, mapped; an image made from
 *     it is uploaded into the texture it is pointed at, and again when the
 *     producer of the picture has published a new one in the same memory
 *     (kx_memory_publish of kx_memory_watch.h) or the picture is needed at
 *     another size (kx_gpu_image_refresh);
 *   - copying a surface into a pixmap reads the picture back into the
 *     pixmap's memory and publishes it.
 * The file /dev/vr of the board root stands for the GPU device.
 */
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The GPU driver's native frame-buffer window. */
typedef struct fbdev_window {
    unsigned short width;
    unsigned short height;
} fbdev_window;

/* The GPU driver's native pixmap descriptor. */
typedef struct fbdev_pixmap {
    unsigned int height;
    unsigned int width;
    unsigned int bytes_per_pixel;
    unsigned char buffer_size;
    unsigned char red_size;
    unsigned char green_size;
    unsigned char blue_size;
    unsigned char alpha_size;
    unsigned char luminance_size;
    unsigned int flags;
    unsigned short *data; /* points at the int that holds the dma-buf descriptor */
    unsigned int format;
} fbdev_pixmap;

/* Pixmap flags: backed by a dma-buf descriptor, sRGB. */
#define FBDEV_PIXMAP_DMA_BUF 0x4u
#define FBDEV_PIXMAP_COLORSPACE_SRGB 0x10u

/* The surface type the compositor's configurations are chosen for. */
#define KX_GPU_SURFACE_TYPE EGL_PBUFFER_BIT

/* The display the GPU renders for (Mesa's surfaceless display). */
EGLDisplay kx_gpu_get_display(void);
/* A window surface on the native frame-buffer window (the LCD). */
EGLSurface kx_gpu_create_window_surface(EGLDisplay dpy, EGLConfig config, fbdev_window *win,
                                        const EGLint *attrib_list);
/* Presents a window surface on /dev/fb0; other surfaces as eglSwapBuffers. */
EGLBoolean kx_gpu_swap_buffers(EGLDisplay dpy, EGLSurface surface);
/* Copies the surface's picture into the pixmap's memory. */
EGLBoolean kx_gpu_copy_buffers(EGLDisplay dpy, EGLSurface surface, fbdev_pixmap *pixmap);
EGLBoolean kx_gpu_destroy_surface(EGLDisplay dpy, EGLSurface surface);
/* The GPU driver's extension entry points for native pixmaps:
 * "eglCreateImageKHR", "eglDestroyImageKHR", "glEGLImageTargetTexture2DOES"
 * and "glEGLImageTargetRenderbufferStorageOES"; others as eglGetProcAddress. */
void (*kx_gpu_get_proc_address(const char *name))(void);
/* Brings the texture bound on the active unit, pointed at image, up to
 * date: uploads the image again when its producer published a new picture
 * since, or at another size. sx and sy (0 < s <= 1) are the part of the
 * image's width and height the output needs: the texture is made that
 * much smaller (the board's textures are the memory itself, so there this
 * costs nothing). */
void kx_gpu_image_refresh(EGLImageKHR image, float sx, float sy);

#ifdef __cplusplus
}
#endif
