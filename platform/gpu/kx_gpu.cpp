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
 * DESIGN: a texture bound to an image is filled from the image's memory
 * when bound and refilled when a 64-bit hash of that memory changes, so
 * a texture is uploaded only when what it shows has changed; refilling
 * reuses the texture's storage. Pictures are
 * read back with glReadPixels in BGRA order, the frame buffer's, row 0
 * first: the compositor's projection puts the top of the picture there.
 */
#include "kx_gpu.h"

#include "kx_board.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

uint64_t hash_bytes(const uint8_t *p, size_t n)
{
    uint64_t h[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; l++) {
            uint64_t v;
            std::memcpy(&v, p + i + 8 * l, 8);
            h[l] = (h[l] ^ v) * 0x100000001B3ull;
            h[l] ^= h[l] >> 29;
        }
    uint64_t t = h[0] ^ (h[1] << 1) ^ (h[2] << 2) ^ (h[3] << 3);
    for (; i < n; i++)
        t = (t ^ p[i]) * 0x100000001B3ull;
    return t;
}

// ---------------------------------------------------------------------------
// Images

struct Upload {
    EGLContext ctx;
    GLuint tex;
    uint64_t hash;
    bool hashed; /* hash is that of the memory last uploaded */
};

struct Image {
    uint32_t w = 0, h = 0, bpp = 0;
    GLenum format = 0; /* GL_BGRA_EXT or GL_LUMINANCE */
    Mapping mem;
    std::vector<Upload> uploads;
};

struct Window {
    uint32_t w = 0, h = 0;
    Mapping fb;
};

/* The storage a texture was last given: refilling storage of the same
 * shape (glTexSubImage2D) costs a copy, giving new storage a copy and the
 * page faults of fresh memory. */
struct Storage {
    uint32_t w, h;
    GLenum format;
};

struct State {
    std::mutex m;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::map<EGLSurface, Window> windows;
    std::map<int, Mapping> pixmaps; /* descriptor -> its mapping, for read-backs */
    std::map<std::pair<EGLContext, GLuint>, Storage> storage;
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

/* Fills the bound texture from the image, in its storage when it has the
 * image's shape (a texture deleted and its name given again has none: GL
 * refuses the refill, and new storage is made). */
void upload(const Image &img, EGLContext ctx, GLuint tex)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto w = static_cast<GLsizei>(img.w), h = static_cast<GLsizei>(img.h);
    State &s = state();
    bool same = false;
    {
        std::lock_guard lock(s.m);
        auto it = s.storage.find({ctx, tex});
        same = it != s.storage.end() && it->second.w == img.w && it->second.h == img.h &&
               it->second.format == img.format;
    }
    if (same) {
        while (glGetError() != GL_NO_ERROR) {
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, img.format, GL_UNSIGNED_BYTE, img.mem.p);
        if (glGetError() == GL_NO_ERROR)
            return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(img.format), w, h, 0, img.format, GL_UNSIGNED_BYTE, img.mem.p);
    std::lock_guard lock(s.m);
    s.storage[{ctx, tex}] = Storage{img.w, img.h, img.format};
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
    return img.release();
}

EGLBoolean EGLAPIENTRY destroy_image(EGLDisplay, EGLImageKHR image)
{
    auto *img = static_cast<Image *>(image);
    if (img == nullptr)
        return EGL_FALSE;
    unmap(img->mem);
    delete img;
    return EGL_TRUE;
}

void GL_APIENTRY image_target_texture(GLenum target, GLeglImageOES image)
{
    auto *img = static_cast<Image *>(image);
    if (target != GL_TEXTURE_2D || img == nullptr)
        return;
    const EGLContext ctx = eglGetCurrentContext();
    const GLuint tex = bound_texture();
    upload(*img, ctx, tex);
    /* The hash is taken at the first refresh, with a second upload, so a
     * change made meanwhile is never taken for the picture uploaded: a
     * producer that points at a new buffer every frame pays no hash. */
    for (Upload &u : img->uploads)
        if (u.ctx == ctx && u.tex == tex) {
            u.hashed = false;
            return;
        }
    img->uploads.push_back(Upload{ctx, tex, 0, false});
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

extern "C" EGLBoolean kx_gpu_swap_buffers(EGLDisplay dpy, EGLSurface surface)
{
    State &s = state();
    {
        std::lock_guard lock(s.m);
        auto it = s.windows.find(surface);
        if (it != s.windows.end() && it->second.fb.p != nullptr) {
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, static_cast<GLsizei>(it->second.w), static_cast<GLsizei>(it->second.h), GL_BGRA_EXT,
                         GL_UNSIGNED_BYTE, it->second.fb.p);
        }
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

extern "C" EGLBoolean kx_gpu_copy_buffers(EGLDisplay, EGLSurface, fbdev_pixmap *pixmap)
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
    if (luminance)
        return copy_luminance(pixmap, m.p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(pixmap->width), static_cast<GLsizei>(pixmap->height), GL_BGRA_EXT,
                 GL_UNSIGNED_BYTE, m.p);
    return EGL_TRUE;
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

extern "C" void kx_gpu_image_refresh(EGLImageKHR image)
{
    auto *img = static_cast<Image *>(image);
    if (img == nullptr)
        return;
    const EGLContext ctx = eglGetCurrentContext();
    const GLuint tex = bound_texture();
    for (Upload &u : img->uploads) {
        if (u.ctx != ctx || u.tex != tex)
            continue;
        const uint64_t h = hash_bytes(img->mem.p, img->mem.size);
        if (!u.hashed || h != u.hash) {
            u.hash = h;
            u.hashed = true;
            upload(*img, ctx, tex);
        }
        return;
    }
}

namespace {

/* The software rasteriser draws in the render thread itself: the board's
 * pictures are small, and threads of its own would only add hand-overs
 * (and the whole board's CPU time). Set before main, while no thread runs;
 * a value already in the environment wins. */
__attribute__((constructor)) void rasterise_in_the_render_thread()
{
    setenv("LP_NUM_THREADS", "0", 0);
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
