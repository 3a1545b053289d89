/*
 * kx_gpu.cpp - host stand-in of the GPU driver's native window, pixmaps
 * and images, over Mesa's headless EGL and OpenGL ES (kx_gpu.h).
 *
 * Callers: the compositor's render thread and the lens-correction
 * library's frame thread (each with EGL contexts of its own).
 * Threads: none of its own. The records of surfaces and images are kept
 * under one lock so that two render threads (two processes' worth of
 * tests in one) never tear them.
 *
 * DESIGN: on the board a texture bound to an image is the image's memory;
 * here it is a copy, made when the texture is pointed at the image and
 * made again only when the picture's producer has published a new one
 * (kx_memory_publish, counted per memory) or the texture must have
 * another size. A caller that knows how much of the picture its output
 * needs (kx_gpu_image_refresh) gets a texture of that size, scaled down
 * with libyuv, rather than the whole picture: a 1920 x 1080 camera frame
 * on the 320 x 240 LCD is a texture of about 320 x 240.
 *
 * Pictures are read back with glReadPixels in BGRA order, the frame
 * buffer's. A window's picture (the LCD) is stored as its panel scans it,
 * the top of the window (y = +1 in clip space) in the first row, both when
 * presented and when copied into a pixmap; an off-screen surface's (HDMI)
 * in GL's order, row 0 at y = -1, where the compositor's unrotated
 * projection puts the top of the picture.
 */
#include "kx_gpu.h"

#include "kx_board.h"
#include "kx_memory_watch.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Mapped descriptors

struct Mapping {
    uint8_t *p = nullptr;
    size_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

/* Maps size bytes of fd shared; null on failure. */
Mapping map_fd(int fd, size_t size, int prot)
{
    Mapping m;
    struct stat st{};
    if (fd < 0 || size == 0 || fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size)
        return m;
    void *p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return m;
    m.p = static_cast<uint8_t *>(p);
    m.size = size;
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    return m;
}

void unmap(Mapping &m)
{
    if (m.p != nullptr)
        munmap(m.p, m.size);
    m = Mapping{};
}

// ---------------------------------------------------------------------------
// Images

struct Image {
    uint32_t w = 0, h = 0, bpp = 0;
    GLenum format = 0; /* GL_BGRA_EXT or GL_LUMINANCE */
    Mapping mem;
    kx_memory_watch *watch = nullptr; /* the producer's publications of the memory */
};

struct Window {
    uint32_t w = 0, h = 0;
    Mapping fb;
};

/* What a texture holds: the image it was last pointed at, uploaded at
 * w x h (the image's size scaled by sx, sy) when the image's memory had
 * been published `uploaded` times. Refilling storage of the same shape
 * (glTexSubImage2D) costs a copy, new storage a copy and the page faults
 * of fresh memory. */
struct Texture {
    const Image *holds = nullptr;
    uint64_t uploaded = 0;
    uint32_t w = 0, h = 0;
    GLenum format = 0;
    float sx = 1, sy = 1;
};

struct State {
    std::mutex m;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::map<EGLSurface, Window> windows;
    std::map<int, Mapping> pixmaps; /* descriptor -> its mapping, for read-backs */
    std::map<std::pair<EGLContext, GLuint>, Texture> textures;
};

State &state()
{
    static State s;
    return s;
}

GLuint bound_texture()
{
    GLint t = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    return static_cast<GLuint>(t);
}

/* The length of an image side of n pixels scaled by f (0 < f <= 1). */
uint32_t scaled(uint32_t n, float f)
{
    if (!(f > 0.0f) || f >= 1.0f)
        return n;
    const auto m = static_cast<uint32_t>(std::ceil(static_cast<double>(n) * f));
    return std::clamp<uint32_t>(m, 1, n);
}

/* Fills the bound texture with the image at the texture's scale (its
 * storage reused when it has that shape: a texture deleted and its name
 * given again has none, GL refuses the refill and new storage is made).
 * A smaller picture is made as the GPU would sample the whole one: point
 * samples for a texture filtered to the nearest texel, bilinear ones for
 * a linear filter. */
void upload(const Image &img, Texture &t)
{
    t.uploaded = kx_memory_watch_count(img.watch); /* before the pixels: a newer picture is taken next time */
    t.holds = &img;
    const uint32_t w = scaled(img.w, t.sx), h = scaled(img.h, t.sy);
    const uint8_t *pixels = img.mem.p;
    thread_local std::vector<uint8_t> small; /* kept: fresh memory every frame costs its page faults */
    if (w != img.w || h != img.h) {
        GLint filter = GL_NEAREST;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        const auto mode = filter == GL_LINEAR ? libyuv::kFilterBilinear : libyuv::kFilterNone;
        small.resize(size_t{w} * h * img.bpp);
        const int sw = static_cast<int>(img.w), sh = static_cast<int>(img.h);
        const int dw = static_cast<int>(w), dh = static_cast<int>(h);
        if (img.format == GL_LUMINANCE)
            libyuv::ScalePlane(pixels, sw, sw, sh, small.data(), dw, dw, dh, mode);
        else
            libyuv::ARGBScale(pixels, sw * 4, sw, sh, small.data(), dw * 4, dw, dh, mode);
        pixels = small.data();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (t.w == w && t.h == h && t.format == img.format) {
        while (glGetError() != GL_NO_ERROR) {
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), img.format,
                        GL_UNSIGNED_BYTE, pixels);
        if (glGetError() == GL_NO_ERROR)
            return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(img.format), static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 img.format, GL_UNSIGNED_BYTE, pixels);
    t.w = w;
    t.h = h;
    t.format = img.format;
}

/* The record of the texture bound on the active unit of the current context. */
Texture &current_texture()
{
    State &s = state();
    std::lock_guard lock(s.m);
    return s.textures[{eglGetCurrentContext(), bound_texture()}];
}

EGLImageKHR EGLAPIENTRY create_image(EGLDisplay, EGLContext, EGLenum target, EGLClientBuffer buffer,
                                     const EGLint *)
{
    auto *pm = reinterpret_cast<fbdev_pixmap *>(buffer);
    if (target != EGL_NATIVE_PIXMAP_KHR || pm == nullptr || pm->data == nullptr || pm->width == 0 ||
        pm->height == 0)
        return EGL_NO_IMAGE_KHR;
    auto img = std::make_unique<Image>();
    img->w = pm->width;
    img->h = pm->height;
    img->bpp = pm->bytes_per_pixel;
    if (pm->bytes_per_pixel == 4 && pm->buffer_size == 32)
        img->format = GL_BGRA_EXT;
    else if (pm->bytes_per_pixel == 1 && pm->luminance_size == 8)
        img->format = GL_LUMINANCE;
    else
        return EGL_NO_IMAGE_KHR;
    int fd = 0;
    std::memcpy(&fd, pm->data, sizeof fd);
    img->mem = map_fd(fd, size_t{img->w} * img->h * img->bpp, PROT_READ);
    if (img->mem.p == nullptr)
        return EGL_NO_IMAGE_KHR;
    img->watch = kx_memory_watch_open(fd);
    return img.release();
}

EGLBoolean EGLAPIENTRY destroy_image(EGLDisplay, EGLImageKHR image)
{
    auto *img = static_cast<Image *>(image);
    if (img == nullptr)
        return EGL_FALSE;
    {
        State &s = state();
        std::lock_guard lock(s.m);
        for (auto &[key, t] : s.textures)
            if (t.holds == img)
                t.holds = nullptr; /* it keeps the picture, which is no image's any more */
    }
    kx_memory_watch_close(img->watch);
    unmap(img->mem);
    delete img;
    return EGL_TRUE;
}

void GL_APIENTRY image_target_texture(GLenum target, GLeglImageOES image)
{
    auto *img = static_cast<Image *>(image);
    if (target != GL_TEXTURE_2D || img == nullptr)
        return;
    /* Pointing a texture at an image shows the image's picture as it is
     * now: the producer's publication of it (a compositor shows a buffer
     * when its producer sets it as the one to show). */
    upload(*img, current_texture());
}

void GL_APIENTRY image_target_renderbuffer(GLenum, GLeglImageOES)
{
    /* Nothing in the system renders into an image. */
}

} // namespace

extern "C" EGLDisplay kx_gpu_get_display(void)
{
    State &s = state();
    std::lock_guard lock(s.m);
    if (s.display == EGL_NO_DISPLAY) {
        auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get != nullptr)
            s.display = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    return s.display;
}

extern "C" EGLSurface kx_gpu_create_window_surface(EGLDisplay dpy, EGLConfig config, fbdev_window *win,
                                                   const EGLint *)
{
    if (win == nullptr || win->width == 0 || win->height == 0)
        return EGL_NO_SURFACE;
    const EGLint attrs[] = {EGL_WIDTH, win->width, EGL_HEIGHT, win->height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, attrs);
    if (surface == EGL_NO_SURFACE)
        return surface;
    Window w;
    w.w = win->width;
    w.h = win->height;
    const int fd = open(kx_path("/dev/fb0").c_str(), O_RDWR | O_CLOEXEC);
    fb_var_screeninfo var{};
    if (fd >= 0 && kx_ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && var.xres == w.w && var.yres == w.h &&
        var.bits_per_pixel == 32)
        w.fb = map_fd(fd, size_t{w.w} * w.h * 4, PROT_READ | PROT_WRITE);
    if (w.fb.p == nullptr)
        fprintf(stderr, "GPU: /dev/fb0 is not a %ux%u 32-bit frame buffer: the LCD shows nothing\n", w.w, w.h);
    if (fd >= 0)
        close(fd);
    State &s = state();
    std::lock_guard lock(s.m);
    s.windows[surface] = w;
    return surface;
}

namespace {

/* Reads the current surface's w x h picture into out (4 bytes a pixel),
 * the top row (y = +1) first, as a window is stored. */
void read_window(uint32_t w, uint32_t h, uint8_t *out)
{
    const size_t row = size_t{w} * 4;
    thread_local std::vector<uint8_t> gl; /* kept: fresh memory every frame costs its page faults */
    gl.resize(row * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA_EXT, GL_UNSIGNED_BYTE, gl.data());
    for (uint32_t r = 0; r < h; r++)
        std::memcpy(out + r * row, gl.data() + (h - 1 - r) * row, row);
}

} // namespace

extern "C" EGLBoolean kx_gpu_swap_buffers(EGLDisplay dpy, EGLSurface surface)
{
    State &s = state();
    {
        std::lock_guard lock(s.m);
        auto it = s.windows.find(surface);
        if (it != s.windows.end() && it->second.fb.p != nullptr)
            read_window(it->second.w, it->second.h, it->second.fb.p);
    }
    return eglSwapBuffers(dpy, surface);
}

namespace {

/* A luminance pixmap (one byte a pixel) takes the red channel of the
 * surface, its rows in the driver's pixmap order: the top of the surface
 * (y = +1 in clip space) first, as the lens-correction library's quad
 * expects. */
EGLBoolean copy_luminance(const fbdev_pixmap *pixmap, uint8_t *out)
{
    const size_t w = pixmap->width, h = pixmap->height;
    std::vector<uint8_t> rgba(w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (glGetError() != GL_NO_ERROR)
        return EGL_FALSE;
    for (size_t r = 0; r < h; r++) {
        const uint8_t *src = rgba.data() + (h - 1 - r) * w * 4;
        uint8_t *dst = out + r * w;
        for (size_t x = 0; x < w; x++)
            dst[x] = src[4 * x];
    }
    return EGL_TRUE;
}

} // namespace

extern "C" EGLBoolean kx_gpu_copy_buffers(EGLDisplay, EGLSurface surface, fbdev_pixmap *pixmap)
{
    if (pixmap == nullptr || pixmap->data == nullptr)
        return EGL_FALSE;
    const bool luminance = pixmap->bytes_per_pixel == 1 && pixmap->luminance_size == 8;
    if (pixmap->bytes_per_pixel != 4 && !luminance)
        return EGL_FALSE;
    int fd = 0;
    std::memcpy(&fd, pixmap->data, sizeof fd);
    const size_t bytes = size_t{pixmap->width} * pixmap->height * pixmap->bytes_per_pixel;
    State &s = state();
    std::lock_guard lock(s.m);
    Mapping &m = s.pixmaps[fd];
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return EGL_FALSE;
    if (m.p == nullptr || m.dev != st.st_dev || m.ino != st.st_ino || m.size != bytes) {
        unmap(m); /* the descriptor now names another buffer */
        m = map_fd(fd, bytes, PROT_READ | PROT_WRITE);
        if (m.p == nullptr)
            return EGL_FALSE;
    }
    EGLBoolean ok = EGL_TRUE;
    if (luminance) {
        ok = copy_luminance(pixmap, m.p);
    } else if (s.windows.count(surface) != 0) {
        read_window(pixmap->width, pixmap->height, m.p);
    } else {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, static_cast<GLsizei>(pixmap->width), static_cast<GLsizei>(pixmap->height), GL_BGRA_EXT,
                     GL_UNSIGNED_BYTE, m.p);
    }
    kx_memory_publish_fd(fd); /* a new picture in the pixmap's memory */
    return ok;
}

extern "C" EGLBoolean kx_gpu_destroy_surface(EGLDisplay dpy, EGLSurface surface)
{
    State &s = state();
    {
        std::lock_guard lock(s.m);
        auto it = s.windows.find(surface);
        if (it != s.windows.end()) {
            unmap(it->second.fb);
            s.windows.erase(it);
        }
    }
    return eglDestroySurface(dpy, surface);
}

extern "C" void (*kx_gpu_get_proc_address(const char *name))(void)
{
    if (name == nullptr)
        return nullptr;
    if (strcmp(name, "eglCreateImageKHR") == 0)
        return reinterpret_cast<void (*)()>(&create_image);
    if (strcmp(name, "eglDestroyImageKHR") == 0)
        return reinterpret_cast<void (*)()>(&destroy_image);
    if (strcmp(name, "glEGLImageTargetTexture2DOES") == 0)
        return reinterpret_cast<void (*)()>(&image_target_texture);
    if (strcmp(name, "glEGLImageTargetRenderbufferStorageOES") == 0)
        return reinterpret_cast<void (*)()>(&image_target_renderbuffer);
    return eglGetProcAddress(name);
}

extern "C" void kx_gpu_image_refresh(EGLImageKHR image, float sx, float sy)
{
    auto *img = static_cast<Image *>(image);
    if (img == nullptr)
        return;
    Texture &t = current_texture();
    if (t.holds != img)
        return; /* pointed at another image since */
    const bool resized = scaled(img->w, sx) != t.w || scaled(img->h, sy) != t.h;
    t.sx = sx;
    t.sy = sy;
    if (resized || kx_memory_watch_count(img->watch) != t.uploaded)
        upload(*img, t);
}

namespace {

/* Mesa's software renderer rasterises in threads of its own when told how
 * many (LP_NUM_THREADS; 0 draws in the calling thread, 1 only hands the
 * work to another thread). The HDMI picture needs them: drawn in one
 * thread it takes most of a frame's time. On a host shared with other
 * boards and other work a board takes half the cores it may run on,
 * between two and four: its frame fits in its slot without crowding the
 * others out, and the threads sleep between frames. On a single core it
 * draws in the render thread. The cores it may run on are those of its
 * board's set ($KX_CORES) when it has one: the board binds its programs
 * to that set only once they run. Set before main, while no thread runs.
 * A value someone put in the environment wins; the choice made here for
 * the cores of a parent (a launcher of boards, which links this too) is
 * inherited marked as such (KX_LP_NUM_THREADS_AUTO) and made again for
 * this process, so that a board on two cores does not run the four
 * threads chosen for the launcher's eight. */
__attribute__((constructor)) void choose_rasteriser_threads()
{
    const char *given = getenv("LP_NUM_THREADS");
    const char *inherited = getenv("KX_LP_NUM_THREADS_AUTO");
    if (given != nullptr && (inherited == nullptr || strcmp(given, inherited) != 0))
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    cpu_set_t board;
    if (kx_board_cores(board) > 0) {
        CPU_AND(&board, &board, &set);
        if (CPU_COUNT(&board) > 0)
            cores = CPU_COUNT(&board);
    }
    const std::string threads = std::to_string(cores >= 2 ? std::clamp(cores / 2, 2, 4) : 0);
    setenv("LP_NUM_THREADS", threads.c_str(), 1);
    setenv("KX_LP_NUM_THREADS_AUTO", threads.c_str(), 1);
}

/* No shader cache on disk: the renderer's few shaders are compiled once
 * per process anyway, a host board writes nothing outside its root (the
 * cache would go to the user's home), and the cache's writer thread would
 * give itself every host core, outside the cores a board was given. */
__attribute__((constructor)) void no_shader_cache_on_disk()
{
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

} // namespace
