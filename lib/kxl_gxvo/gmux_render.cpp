/*
 * gmux_render.cpp - the compositor's render thread: it makes the EGL
 * surfaces of the configured outputs, the twelve layers and the shader
 * programs, and then, 30 times a second, takes up what callers changed,
 * draws the visible layers of each surface in z-order and presents the
 * picture (the LCD's frame buffer, the HDMI output queue).
 *
 * Caller: KXL_GX_Init starts it; KXL_GX_Host_Exit ends it.
 * Threads: this one; it is the only thread that touches EGL and GL, the
 * images and the textures.
 *
 * DESIGN: changes are taken up under the compositor's lock (flags and
 * bindings, and the rare image and texture making of a new binding); the
 * per-frame work - pointing textures at the shown buffers, drawing,
 * presenting - runs on copies made under the lock and holds no lock.
 * Images of video-layer buffers live in the image cache (gmux_cache.cpp);
 * an image that goes while a layer still refers to it keeps its record,
 * empty, so the layer's texture shows its last picture until the layer
 * is bound again, and the record goes once no layer refers to it.
 */
#include "gmux.h"

#include "ion.h"
#include "kx_memory_watch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace gmux {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned int kPixmapFlags = FBDEV_PIXMAP_DMA_BUF | FBDEV_PIXMAP_COLORSPACE_SRGB; /* 20 */
// Pool slots are filled in this order, so a layer's place in KxGlesLayerObj_Pool differs from its
// id; look a layer up by id through pGlesLayerObj.
constexpr std::array<int, kLayers> kCreationOrder = {
    KX_GX_LAYER_VIDEO0, KX_GX_LAYER_VIDEO1, KX_GX_LAYER_VIDEO2, KX_GX_LAYER_VIDEO3,
    KX_GX_LAYER_VIDEO4, KX_GX_LAYER_VIDEO5, KX_GX_LAYER_VIDEO6, KX_GX_LAYER_VIDEO7,
    KX_GX_LAYER_USER_GL0, KX_GX_LAYER_USER_GL1, KX_GX_LAYER_OSD0, KX_GX_LAYER_OSD1};

// This list owns the records. Layers and cache elements hold plain pointers into it, make_image
// adds to it, and a record is deleted in sweep_images or release_all.
std::vector<PixMapImgStrc *> g_images; /* every image record, live or emptied */
KX_VID_BUFFER g_internal[2]{};         /* two 64 x 64 ARGB buffers */

// Relies on the ids from VIDEO0 to VIDEO7 being consecutive.
bool is_video(int id) { return id >= KX_GX_LAYER_VIDEO0 && id <= KX_GX_LAYER_VIDEO7; }

// ---------------------------------------------------------------------------
// Images

void describe_argb(fbdev_pixmap &pm, int w, int h, int *fd_slot)
{
    // The data field carries the address of the caller's descriptor slot, not of pixels. The slot
    // therefore has to stay where it is for as long as the pixmap is in use, which is why callers
    // pass a member of the same record or surface and not a local variable.
    pm = fbdev_pixmap{};
    pm.width = static_cast<unsigned>(w);
    pm.height = static_cast<unsigned>(h);
    pm.bytes_per_pixel = 4;
    pm.buffer_size = 32;
    pm.red_size = pm.green_size = pm.blue_size = pm.alpha_size = 8;
    pm.flags = kPixmapFlags;
    pm.data = reinterpret_cast<unsigned short *>(fd_slot);
}

void describe_luminance(fbdev_pixmap &pm, int w, int h, int *fd_slot)
{
    // One byte per pixel, used for a single Y, U or V plane or for a combined picture whose planes
    // lie in one buffer. The data field is a descriptor slot's address here too.
    pm = fbdev_pixmap{};
    pm.width = static_cast<unsigned>(w);
    pm.height = static_cast<unsigned>(h);
    pm.bytes_per_pixel = 1;
    pm.buffer_size = 8;
    pm.luminance_size = 8;
    pm.flags = kPixmapFlags;
    pm.data = reinterpret_cast<unsigned short *>(fd_slot);
}

EGLImageKHR image_of(fbdev_pixmap &pm)
{
    // EGL_IMAGE_PRESERVED_KHR keeps the pixels already in the buffer when the image is made;
    // without it their contents would be undefined afterwards.
    static const EGLint attrs[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    return g_gmux.eglCreateImageKHR(kx_gpu_get_display(), EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR,
                                    reinterpret_cast<EGLClientBuffer>(&pm), attrs);
}

/* _PixMapImg_Create: the images of one buffer of w x h in a format. */
PixMapImgStrc *make_image(const KX_VID_BUFFER &b, int w, int h, int format)
{
    // The record lives on the heap and is handed round by pointer because its pixmaps point at its
    // own TmpData slots; copying or moving it would leave those addresses pointing at the old
    // place.
    auto *img = new PixMapImgStrc;
    img->width = w;
    img->height = h;
    img->format = format;
    switch (format) {
    case KX_GX_PIXFMT_ARGB8888:
        img->TmpData[0] = b.fds[0];
        describe_argb(img->PixMap[0], w, h, &img->TmpData[0]);
        img->eglImage[0] = image_of(img->PixMap[0]);
        break;
    case KX_GX_PIXFMT_YUV420:
        // U and V are half as wide and half as high as Y: a 640 x 480 picture gives planes of 640
        // x 480, 320 x 240 and 320 x 240. The division rounds down for odd sizes.
        for (int p = 0; p < 3; p++) {
            img->TmpData[p] = b.fds[p];
            describe_luminance(img->PixMap[p], p == 0 ? w : w / 2, p == 0 ? h : h / 2, &img->TmpData[p]);
            img->eglImage[p] = image_of(img->PixMap[p]);
        }
        break;
    case KX_GX_PIXFMT_YUV420_COMBINED:
    case KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX:
        img->TmpData[0] = b.fds[0];
        // All three planes lie in one buffer, so it is described as a single luminance picture of
        // one and a half times the height: 640 x 480 becomes 640 x 720. The shader picks the
        // planes apart.
        describe_luminance(img->PixMap[0], w, h + h / 2, &img->TmpData[0]);
        img->eglImage[0] = image_of(img->PixMap[0]);
        break;
    default:
        break; /* no pixmap, no image */
    }
    g_images.push_back(img);
    g_gmux.images_made.fetch_add(1);
    return img;
}

bool referenced(const PixMapImgStrc *img)
{
    // A layer can hold a record as its current picture, as its double-buffer output or in its
    // bound set. The current picture has to be checked separately, since a new binding replaces
    // the set before step g of take_up chooses a new current one.
    for (const KxGlesLayerObj &l : g_gmux.KxGlesLayerObj_Pool) {
        if (l.pCurrPixMapImg == img || l.doublebuffer_Out_pPixMap == img)
            return true;
        for (const PixMapImgStrc *p : l.pPixMapImg)
            if (p == img)
                return true;
    }
    return false;
}

/* _PixMapImg_Destroy: the EGL images go; the record goes once unreferenced. */
void destroy_image(PixMapImgStrc *img)
{
    // Handles are cleared as they are destroyed, so a second call on the same record does nothing.
    // The record itself stays valid for layers that still point at it; sweep_images deletes it
    // later.
    if (img == nullptr)
        return;
    for (EGLImageKHR &e : img->eglImage) {
        if (e != nullptr)
            g_gmux.eglDestroyImageKHR(EGL_NO_DISPLAY, e);
        e = nullptr;
    }
}

/* Frees the emptied records no layer refers to any more. */
void sweep_images()
{
    // Deleting inside the predicate works because remove_if applies it exactly once to each
    // element, and a true result drops the pointer from the list. The record counts as empty when
    // all three plane handles are null, and referenced compares pointers without reading through
    // them.
    auto dead = [](PixMapImgStrc *img) {
        const bool empty = img->eglImage[0] == nullptr && img->eglImage[1] == nullptr && img->eglImage[2] == nullptr;
        if (empty && !referenced(img)) {
            delete img;
            return true;
        }
        return false;
    };
    g_images.erase(std::remove_if(g_images.begin(), g_images.end(), dead), g_images.end());
}

void destroy_cache()
{
    // Only elements with status 1 are visited. Their records remain in g_images after the cache is
    // reset, so a following sweep_images can still find and free those that no layer holds. The
    // cache is shared by the video layers, so this reaches beyond the layer being reset.
    TloStrc &c = g_gmux.TloLRU_PixMapImg_Cache;
    for (TloElem &e : c.pElemPool)
        if (e.status == 1)
            destroy_image(e.pData);
    __LRU_Reset(&c);
}

// ---------------------------------------------------------------------------
// Surfaces and textures

/* The surface's context current on this thread. Making the context that
 * is already current current again costs a flush and a rebinding of the
 * surface in the driver, a few times a frame: it is skipped. */
bool make_current(const KxGlesSurfaceObj *s)
{
    // A surface whose set-up has not finished is refused, which is why finish_surface calls
    // eglMakeCurrent directly: Avail_F is still 0 at that point.
    if (s == nullptr || !s->Avail_F)
        return false;
    // Both the draw and the read surface are compared, not just the context. The EGL_NO_CONTEXT
    // test stops a surface without a context from matching a thread that has none current.
    if (s->mEGLContext != EGL_NO_CONTEXT && eglGetCurrentContext() == s->mEGLContext &&
        eglGetCurrentSurface(EGL_DRAW) == s->mEGLSurface &&
        eglGetCurrentSurface(EGL_READ) == s->mEGLSurface)
        return true;
    return eglMakeCurrent(s->mEGLDisplay, s->mEGLSurface, s->mEGLSurface, s->mEGLContext) == EGL_TRUE;
}

void delete_textures(KxGlesLayerObj &l)
{
    // Texture names belong to the context of the layer's surface, so this has to run while
    // pSurfaceObj still points at the surface they were made on. The names are forgotten even if
    // that surface cannot be made current. Setting ShaderPgmId to -1 makes the next apply_program
    // look up its locations again.
    if (!l.has_textures)
        return;
    if (make_current(l.pSurfaceObj)) {
        glDeleteTextures(4, l.texName);
        glDeleteTextures(1, &l.hTex_LUT_X);
        glDeleteTextures(1, &l.hTex_LUT_Y);
    }
    std::fill(std::begin(l.texName), std::end(l.texName), 0u);
    l.hTex_LUT_X = l.hTex_LUT_Y = 0;
    l.has_textures = false;
    l.ShaderPgmId = -1;
}

int resolve_program(const KxGlesLayerObj &l, int requested)
{
    // The layer remembers only the requested kind in ShaderPgmId_Pre, and the choice is made again
    // at each draw. Switching lens correction on therefore turns CNVT420 into CNVT420_LUT at the
    // next frame without rebuilding textures. The r_ fields are copies made by take_up, so they
    // can be read here without the lock.
    if (requested == CNVT420_COMBINED)
        return (l.r_format == KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX || l.r_align_fixed == 1) ? CNVT420_COMBINED
                                                                                              : CNVT420_COMBINED2;
    if (requested == CNVT420 && l.r_lut_en == 1)
        return CNVT420_LUT;
    return requested;
}

/* Uses the layer's program; locations and sampler units when it changed. */
void apply_program(KxGlesLayerObj &l, int requested)
{
    const int pgm = resolve_program(l, requested);
    const GLuint id = l.pSurfaceObj->hShaderProgram[pgm];
    // Runs even when the layer's program is unchanged, because another layer on the same context
    // may have left a different one in use. It also has to come before the glUniform1i calls
    // below, which act on the program in use.
    glUseProgram(id);
    // The comparison is between program kinds, not GL names. After a move to another surface the
    // kind may be the same while the program is not, so the -1 from delete_textures is what forces
    // the new lookup.
    if (pgm == l.ShaderPgmId)
        return;
    l.ShaderPgmId = pgm;
    l.iLocPosition = glGetAttribLocation(id, "a_v4Position");
    l.iLocTexCoord = glGetAttribLocation(id, "a_v2TexCoord");
    l.iMvpLocation = glGetUniformLocation(id, "uMvp");
    // These unit numbers must agree with planes_of and make_textures: ARGB on unit 0, Y, U and V
    // on 1 to 3, a combined picture on 4 and the two lookup tables on 5 and 6.
    switch (pgm) {
    case SCALE:
        glUniform1i(glGetUniformLocation(id, "diffuse"), 0);
        break;
    case CNVT420:
    case CNVT420_LUT:
        glUniform1i(glGetUniformLocation(id, "diffuseY"), 1);
        glUniform1i(glGetUniformLocation(id, "diffuseU"), 2);
        glUniform1i(glGetUniformLocation(id, "diffuseV"), 3);
        break;
    case CNVT420_COMBINED:
    case CNVT420_COMBINED2:
        glUniform1i(glGetUniformLocation(id, "diffuse"), 4);
        break;
    default:
        break;
    }
    // Programs without lookup tables need no case of their own: a missing uniform has location -1,
    // and glUniform1i ignores that location.
    glUniform1i(glGetUniformLocation(id, "LUT_X"), 5);
    glUniform1i(glGetUniformLocation(id, "LUT_Y"), 6);
}

void texture_params(GLuint tex, GLenum unit, GLint filter)
{
    // OpenGL ES 2 treats a texture whose sides are not powers of two as incomplete unless it is
    // clamped to the edge and filtered without mipmaps, so both settings are needed for pictures
    // of arbitrary size. The unit stays active and the texture bound on return.
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

/* Makes the layer's textures on its surface (current). */
void make_textures(KxGlesLayerObj &l)
{
    glGenTextures(4, l.texName);
    glGenTextures(1, &l.hTex_LUT_X);
    glGenTextures(1, &l.hTex_LUT_Y);
    // Set before the format is examined, so that delete_textures also frees the names generated
    // for a format that is then rejected.
    l.has_textures = true;
    // The antialias setting is read at this point, when the textures are made.
    const GLint filter = l.antialias ? GL_LINEAR : GL_NEAREST;
    switch (l.src_format) {
    case KX_GX_PIXFMT_ARGB8888:
        l.ShaderPgmId_Pre = SCALE;
        apply_program(l, SCALE);
        texture_params(l.texName[0], GL_TEXTURE0, filter);
        break;
    case KX_GX_PIXFMT_YUV420:
        l.ShaderPgmId_Pre = CNVT420;
        apply_program(l, CNVT420);
        for (int p = 0; p < 3; p++)
            texture_params(l.texName[p], GL_TEXTURE1 + static_cast<GLenum>(p), filter);
        break;
    case KX_GX_PIXFMT_YUV420_COMBINED:
    case KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX:
        l.ShaderPgmId_Pre = CNVT420_COMBINED;
        apply_program(l, CNVT420_COMBINED);
        texture_params(l.texName[0], GL_TEXTURE4, filter);
        break;
    default:
        printf("GMUX : Not Supported Format !!! at %s:%i\n", __FILE__, __LINE__);
        return;
    }
    // The tables are filtered linearly whatever antialias says, so that a position between two
    // table entries is interpolated and the warp does not move in steps.
    texture_params(l.hTex_LUT_X, GL_TEXTURE5, GL_LINEAR);
    texture_params(l.hTex_LUT_Y, GL_TEXTURE6, GL_LINEAR);
    if (l.iLocPosition >= 0)
        glEnableVertexAttribArray(static_cast<GLuint>(l.iLocPosition));
    if (l.iLocTexCoord >= 0)
        glEnableVertexAttribArray(static_cast<GLuint>(l.iLocTexCoord));
}

/* The planes of an image and the texture units they go on. */
int planes_of(int format, GLenum units[3])
{
    // Returns how many entries of units are filled; the rest are left unset and must not be read.
    // Zero marks an unsupported format, for which point_textures prints a message and draw_layer
    // returns before drawing.
    switch (format) {
    case KX_GX_PIXFMT_ARGB8888:
        units[0] = GL_TEXTURE0;
        return 1;
    case KX_GX_PIXFMT_YUV420:
        units[0] = GL_TEXTURE1;
        units[1] = GL_TEXTURE2;
        units[2] = GL_TEXTURE3;
        return 3;
    case KX_GX_PIXFMT_YUV420_COMBINED:
    case KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX:
        units[0] = GL_TEXTURE4;
        return 1;
    default:
        return 0;
    }
}

/* Points the layer's textures at its current image (step 2g's GL work). */
void point_textures(KxGlesLayerObj &l)
{
    // Runs on the render thread after the lock is released, for layers that take_up marked with
    // point_pending. A layer without a current image, without textures or without a usable surface
    // is passed over.
    PixMapImgStrc *img = l.pCurrPixMapImg;
    if (img == nullptr || !l.has_textures || !make_current(l.pSurfaceObj))
        return;
    GLenum units[3];
    const int planes = planes_of(img->format, units);
    if (planes == 0) {
        printf("## UNKNOWN FORMAT!! \n");
        return;
    }
    for (int p = 0; p < planes; p++) {
        // A plane without an image is skipped and the others are still pointed, so its texture
        // keeps whatever it showed before.
        if (img->eglImage[p] == nullptr) {
            printf("%s", img->format == KX_GX_PIXFMT_ARGB8888 ? "## PixMapImg : NULL 0 ##\n"
                         : img->format == KX_GX_PIXFMT_YUV420 ? "## PixMapImg : NULL 2 ##\n"
                                                              : "## PixMapImg : NULL 1 ##\n");
            continue;
        }
        glActiveTexture(units[p]);
        glBindTexture(GL_TEXTURE_2D, l.texName[p]);
        g_gmux.glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, img->eglImage[p]);
    }
}

// ---------------------------------------------------------------------------
// Taking up the changes of one layer (steps a-g), under the lock

void take_up_binding(KxGlesLayerObj &l)
{
    KxGlesSurfaceObj *s = l.pSurfaceObj;
    bool changed = false;
    // Video layers get their images from the shared cache, so going back to buffers seen earlier
    // can reuse them. The other layers get new images at each binding.
    if (is_video(l.id_self)) {
        for (int i = 0; i < l.VidBuf_Tot; i++) {
            // The key is the first plane's descriptor with the size and format. The same
            // descriptor bound as 640 x 480 and later as 320 x 240 therefore makes two different
            // entries.
            const LRUItem key{l.src_pVidBuf[i].fds[0], l.src_w, l.src_h, l.src_format, 0};
            TloElem *killed = nullptr, *elem = nullptr;
            __LRU_Insert(&g_gmux.TloLRU_PixMapImg_Cache, &key, &killed, &elem);
            // The evicted record is emptied but not deleted, because a layer may still point at
            // it. Clearing pData also makes the test below see an empty element if this one is
            // used again.
            if (killed != nullptr) {
                printf("GMUX : killed by cache : _PixMapImg_Destroy\n");
                destroy_image(killed->pData);
                killed->pData = nullptr;
            }
            if (elem == nullptr)
                continue;
            // A record without a first-plane image counts as a miss, so an image whose creation
            // failed is tried again at the next binding.
            if (elem->pData == nullptr || elem->pData->eglImage[0] == nullptr) {
                elem->pData = make_image(l.src_pVidBuf[i], l.src_w, l.src_h, l.src_format);
                printf("########### _PixMapImg_Create(%d)(%d,%d,%d,%d)\n", l.id_self, l.src_w, l.src_h, l.src_format,
                       key.fd);
                changed = true;
            } else if (l.pPixMapImg[i] == nullptr || l.pPixMapImg[i]->format != l.src_format) {
                // A cached image in the same format leaves the layer's textures alone, and step g
                // merely points them at it. An empty slot or another format needs new textures,
                // since the program and the texture units depend on the format.
                changed = true;
            }
            l.pPixMapImg[i] = elem->pData;
        }
    } else {
        for (int i = 0; i < l.VidBuf_Tot; i++) {
            PixMapImgStrc *old = l.pPixMapImg[i];
            l.pPixMapImg[i] = make_image(l.src_pVidBuf[i], l.src_w, l.src_h, l.src_format);
            // The new record takes the slot before the old one is emptied. The old record may
            // still be the layer's current picture until step g, so just its images go here and
            // the record is left to sweep_images.
            destroy_image(old);
        }
        changed = true;
    }
    // Slots beyond the new count are cleared so that they stop keeping old records alive: when a
    // set of three buffers is replaced by one of two, slot 2 is emptied.
    for (int i = l.VidBuf_Tot; i < kMaxBufs; i++)
        l.pPixMapImg[i] = nullptr;
    if (changed)
        delete_textures(l);
    // This is reached with changed false as well, when a surface change in step e has already
    // removed the textures although all images came from the cache.
    if (!l.has_textures && make_current(s))
        make_textures(l);
    // Has to follow the slot updates above, since a record still listed in a slot would count as
    // referenced and stay.
    sweep_images();
}

void take_up(KxGlesLayerObj &l)
{
    // apply_program runs later without the lock, so it works from these copies and not from the
    // fields that callers set.
    l.r_format = l.src_format;
    l.r_align_fixed = l.align_fixed;
    l.r_lut_en = l.LUT_En;
    _GMux_Lut_TakeUp(l);
    /* a. double-buffer copy */
    if (l.doublebuffer_update_req && l.doublebuffer_F && l.doublebuffer_OutBuf_ready_F) {
        /* a set bound over the command channel has no address here: nothing to copy */
        if (l.src_pVidBuf != nullptr && l.src_pVidBuf[0].virt[0] != nullptr &&
            l.doublebuffer_Out_vidbuf.virt[0] != nullptr) {
            const size_t row = static_cast<size_t>(l.src_w) * 4;
            // The rectangle is cut to the picture. With a width of 100, an update at x -10 that is
            // 30 wide gives x0 = 0 and x1 = 20, so 20 pixels of each row are copied. A rectangle
            // wholly outside leaves x1 equal to x0 or y1 equal to y0, and nothing is copied. Rows
            // are taken as src_w times 4 bytes without padding.
            const int x0 = std::clamp(l.doublebuffer_update_x, 0, l.src_w);
            const int x1 = std::clamp(l.doublebuffer_update_x + l.doublebuffer_update_w, 0, l.src_w);
            const int y0 = std::clamp(l.doublebuffer_update_y, 0, l.src_h);
            const int y1 = std::clamp(l.doublebuffer_update_y + l.doublebuffer_update_h, 0, l.src_h);
            for (int r = y0; r < y1 && x1 > x0; r++)
                std::memcpy(l.doublebuffer_Out_vidbuf.virt[0] + r * row + static_cast<size_t>(x0) * 4,
                            l.src_pVidBuf[0].virt[0] + r * row + static_cast<size_t>(x0) * 4,
                            static_cast<size_t>(x1 - x0) * 4);
            kx_memory_publish(l.doublebuffer_Out_vidbuf.virt[0]); /* the host's GPU copies what it shows */
        }
        l.doublebuffer_update_req = 0;
    }
    /* b. reset */
    if (l.reset_req) {
        delete_textures(l);
        destroy_cache();
        // Other layers own their images directly, so these are destroyed one by one. A video
        // layer's images went with the cache above; its slots keep the emptied records until the
        // next binding replaces them.
        for (PixMapImgStrc *&p : l.pPixMapImg)
            if (!is_video(l.id_self)) {
                destroy_image(p);
                p = nullptr;
            }
        l.src_pVidBuf = nullptr;
        l.VidBuf_Setup_F = 0;
        // With Bind_Init_F at 0, step f ends take_up early and draw_surface leaves the layer out
        // until a new set has been bound.
        l.Bind_Init_F = 0;
        printf("########### Reset REQ release #############\n");
        _GMux_VFBIF_CloseTransFd(l.id_self); /* what the command channel handed over for it */
        l.reset_req = 0;
        sweep_images();
    }
    /* c. the double-buffer output image */
    if (l.doublebuffer_F && !l.doublebuffer_OutBuf_ready_F && l.doublebuffer_Out_vidbuf.virt[0] != nullptr) {
        // The ready flag set below keeps this from running again at the next frame, and also
        // allows the copy of step a from then on. Requesting an address update makes step g switch
        // to the output image.
        l.doublebuffer_Out_pPixMap = make_image(l.doublebuffer_Out_vidbuf, l.src_w, l.src_h, l.src_format);
        l.doublebuffer_OutBuf_ready_F = 1;
        l.NeedToUpdate_BufAddr_F = 1;
    }
    /* d. */
    if (!l.Has_SurfaceInfo_F)
        return;
    /* e. a new binding */
    if (l.VidBuf_Setup_F) {
        if (l.src_pVidBuf == nullptr) {
            l.VidBuf_Setup_F = 0; /* unbound: nothing to take up */
            return;
        }
        if (l.SurfaceChange_F) {
            // The old textures go before pSurfaceObj changes, because delete_textures needs the
            // context they were made in.
            delete_textures(l);
            l.pSurfaceObj = &g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(l.VoDevId)];
            l.SurfaceChange_F = 0;
        }
        // VidBuf_Setup_F stays set here, so the binding is tried again at the next frame.
        if (l.pSurfaceObj == nullptr || !l.pSurfaceObj->Avail_F)
            return;
        take_up_binding(l);
        l.VidBuf_Setup_F = 0;
        l.Bind_Init_F = 1;
    } else if (!l.Bind_Init_F) {
        return; /* f. */
    }
    /* g. the buffer to show */
    if (l.NeedToUpdate_BufAddr_F && l.pSurfaceObj != nullptr && l.pSurfaceObj->Avail_F) {
        int index = l.VidBuf_idx;
        // An index outside the bound set falls back to the first buffer: with three buffers, index
        // 3 prints the warning and shows buffer 0.
        if (index < 0 || index >= l.VidBuf_Tot) {
            printf("GMUX : Warning : VideoBuf Idx Over(%d/%d) %s:%i\n", index, l.VidBuf_Tot, __FILE__, __LINE__);
            index = 0;
        }
        if (g_gmux.vidbuf_debug.load()) {
            if (l.id_self == KX_GX_LAYER_VIDEO0)
                printf("FRONT _LayerObj_UpdateTexturePixMapImg dst idx = [%d] \n", index);
            else if (l.id_self == KX_GX_LAYER_VIDEO1)
                printf("\033[32m REAR _LayerObj_UpdateTexturePixMapImg dst idx = [%d] \033[0m\n", index);
        }
        // Once the double-buffer output is ready it takes precedence and the chosen index has no
        // effect on the picture.
        l.pCurrPixMapImg = (l.doublebuffer_F && l.doublebuffer_OutBuf_ready_F) ? l.doublebuffer_Out_pPixMap
                                                                               : l.pPixMapImg[index];
        // The GL calls are left to point_textures, which the render loop calls after releasing the
        // lock, so callers do not wait for the driver.
        l.point_pending = true;
        l.NeedToUpdate_BufAddr_F = 0;
    }
}

// ---------------------------------------------------------------------------
// Drawing

/* What a frame's drawing needs of a layer, copied under the lock. */
struct View {
    // draw_layer uses this pointer for the layer's textures, program, current image and r_ copies.
    // The settings that callers change, such as position, size and flip, are the copies below, so
    // one drawing sees one consistent set.
    KxGlesLayerObj *l;
    int id, z, x, y, w, h, flip, rot90, format, lut, src_w, src_h;
    float zf[4];
    int zf_enable;
    float ax[4], ay[4], az[4];
};

/* m: column-major 4x4 frustum with near 1 and far 3000. */
void frustum(float m[16], float l, float r, float b, float t)
{
    // With near n = 1 and far f = 3000, m[10] is -(f + n) / (f - n) and m[14] is -2fn / (f - n). A
    // point at z = -1 gets a clip w of 1, so it lies on the near plane and its x and y fill the
    // given extents without shrinking.
    std::fill(m, m + 16, 0.0f);
    m[0] = 2.0f / (r - l);
    m[5] = 2.0f / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -3001.0f / 2999.0f;
    m[11] = -1.0f;
    m[14] = -6000.0f / 2999.0f;
}

/* The surface's geometry, copied under the lock. */
struct Geometry {
    int LogWidth, LogHeight, PhyWidth, PhyHeight, rotate;
    // Set when the physical and the logical orientation differ; the logical x axis then runs along
    // the panel's height.
    bool rotated;
};

/* How much of the picture's width and height (texture s and t) the layer
 * shows on the surface, in screen pixels per picture pixel, at most 1:
 * the host's GPU then uploads the picture no larger than that. The
 * picture's source window spans sw x th of it; in the rotated frame a
 * layer with rot90 runs s down the screen's logical y. */
void needed_scale(const Geometry &s, const View &v, float sw, float th, float &fs, float &ft)
{
    // A factor of 1 means full size, which is what the early return below leaves.
    fs = ft = 1.0f;
    if (v.src_w <= 0 || v.src_h <= 0 || s.LogWidth <= 0 || s.LogHeight <= 0 || v.format == KX_GX_PIXFMT_YUV420_COMBINED ||
        v.format == KX_GX_PIXFMT_YUV420_COMBINED_NOALIGNFIX)
        return; /* a combined picture keeps its planes' layout whole */
    /* screen pixels per logical unit along the layer's x and y */
    double kx = static_cast<double>(s.rotated ? s.PhyHeight : s.PhyWidth) / s.LogWidth;
    double ky = static_cast<double>(s.rotated ? s.PhyWidth : s.PhyHeight) / s.LogHeight;
    // At a turn that is not a multiple of 180 degrees, the layer's axes no longer follow the ones
    // used above, so the larger factor is used for both and the picture is not made too small.
    if (s.rotate % 180 != 0)
        kx = ky = std::max(kx, ky);
    const double ex = std::abs(v.w) * kx, ey = std::abs(v.h) * ky;
    const bool transposed = s.rotated && v.rot90 != 0;
    const double es = transposed ? ey : ex, et = transposed ? ex : ey;
    // For example, a 640-wide layer on a surface 1280 logical and 640 physical pixels wide covers
    // 320 screen pixels. With a 1280-wide picture and a window of 0.988 this gives 320 / 1264.64,
    // about 0.25. The lower limit of 0.001 on the window avoids a division by zero, and the upper
    // limit of 1 rules out enlarging.
    fs = static_cast<float>(std::min(1.0, es / (std::max(sw, 1e-3f) * v.src_w)));
    ft = static_cast<float>(std::min(1.0, et / (std::max(th, 1e-3f) * v.src_h)));
}

void draw_layer(const Geometry &s, const View &v)
{
    KxGlesLayerObj &l = *v.l;
    const bool rotated = s.rotated;
    const int LW = s.LogWidth, LH = s.LogHeight;
    float mvp[16];
    float X, Y, W, H;
    if (rotated) {
        // In the rotated frame the axes change places: the layer's y and height go along screen x,
        // its x and width along screen y. Coordinates are measured from the centre of the surface.
        frustum(mvp, static_cast<float>(-(LH / 2)), static_cast<float>(LH / 2), static_cast<float>(-(LW / 2)),
                static_cast<float>(LW / 2));
        X = static_cast<float>(v.y - LH / 2);
        Y = static_cast<float>(v.x - LW / 2);
        W = static_cast<float>(v.h);
        H = static_cast<float>(v.w);
    } else {
        // Left and right, and bottom and top, are passed exchanged, so both axes run backwards and
        // the positions below are mirrored to match. With a width of 800, a layer at x 0 and 100
        // wide spans 300 to 400, and its edge at 400 lands on clip x -1.
        frustum(mvp, static_cast<float>(LW / 2), static_cast<float>(-(LW / 2)), static_cast<float>(LH / 2),
                static_cast<float>(-(LH / 2)));
        X = static_cast<float>(LW - v.w - v.x - LW / 2);
        Y = static_cast<float>(LH - v.h - v.y - LH / 2);
        W = static_cast<float>(v.w);
        H = static_cast<float>(v.h);
    }
    // The corners go round the rectangle as the triangle fan needs them. An az of 0 puts a corner
    // at depth -1, where it appears at full size; an az of 1 puts it at -2 and halves its distance
    // from the centre. The offsets with index 1 belong to the first vertex and those with index 0
    // to the second.
    float pos[4][3] = {
        {X + v.ay[1], Y + H + v.ax[1], -(v.az[1] + 1)},
        {X + v.ay[0], Y + v.ax[0], -(v.az[0] + 1)},
        {X + W + v.ay[2], Y + v.ax[2], -(v.az[2] + 1)},
        {X + W + v.ay[3], Y + H + v.ax[3], -(v.az[3] + 1)},
    };
    const int r = v.id == KX_GX_LAYER_USER_GL0 ? 0 : s.rotate;
    if (r != 0) {
        // The turn is about the origin, which is the centre of the surface. For rotate 90 the
        // angle is -90 degrees, so the point (100, 0) goes to (0, -100). The old x and y are saved
        // first because the new y needs the old x.
        const double a = -r * M_PI / 180.0;
        for (auto &p : pos) {
            const double px = p[0], py = p[1];
            p[0] = static_cast<float>(px * std::cos(a) - py * std::sin(a));
            p[1] = static_cast<float>(py * std::cos(a) + px * std::sin(a));
        }
    }
    /* The source window in texture units. */
    float s0 = 0, t0 = 0, sw = 1, th = 1;
    // An enabled zoom window replaces the built-in ones. Without it, a video layer loses a thin
    // border on all sides, and the other layers show the whole picture.
    if (v.zf_enable) {
        s0 = v.zf[0];
        t0 = v.zf[1];
        sw = v.zf[2];
        th = v.zf[3];
    } else if (is_video(v.id)) {
        if (v.lut) {
            // The window is centred: 0.00625 + 0.9875 + 0.00625 is 1, and the vertical values add
            // up likewise. The lens-correction test repeats these four numbers, so they have to be
            // changed together.
            s0 = 0.00625f, t0 = 0.01211f, sw = 0.9875f, th = 0.97578f;
        } else {
            s0 = 0.006f, t0 = 0.006f, sw = 0.988f, th = 0.988f;
        }
    }
    // The window moves to the mirrored place in the picture: a start of 0.2 with a width of 0.5
    // becomes a start of 0.3. Centred windows stay where they are. The corner table below then
    // reverses the direction within the window.
    if (v.flip == KX_GX_FLIP_X || v.flip == KX_GX_FLIP_XY)
        s0 = 1 - s0 - sw;
    if (v.flip == KX_GX_FLIP_Y || v.flip == KX_GX_FLIP_XY)
        t0 = 1 - t0 - th;
    /* Texture corners: (+sw, +th) per flip. */
    static constexpr int kAdd[4][4][2] = {
        {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, /* NONE */
        {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, /* X */
        {{1, 1}, {0, 1}, {0, 0}, {1, 0}}, /* Y */
        {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, /* XY */
    };
    // Keeps an out-of-range flip value from reading beyond the table.
    const int f = std::clamp(v.flip, 0, 3);
    float T[4][2];
    for (int i = 0; i < 4; i++) {
        T[i][0] = s0 + static_cast<float>(kAdd[f][i][0]) * sw;
        T[i][1] = t0 + static_cast<float>(kAdd[f][i][1]) * th;
    }
    // Exchanging corners 1 and 3 while 0 and 2 stay put makes s and t swap directions. In the
    // rotated frame s has to run along screen y, where the logical x lies; otherwise it runs along
    // screen x. A rotated surface with rot90 set takes the plain order, which turns the picture.
    static constexpr int kOrderRotated[4] = {0, 1, 2, 3}, kOrderPlain[4] = {0, 3, 2, 1};
    const int *order = (v.rot90 == 0 && rotated) ? kOrderRotated : kOrderPlain;
    float tex[4][2];
    for (int i = 0; i < 4; i++) {
        tex[i][0] = T[order[i]][0];
        tex[i][1] = T[order[i]][1];
    }

    // Comes first because it refreshes the matrix and attribute locations used further down.
    apply_program(l, l.ShaderPgmId_Pre);
    float fs = 1, ft = 1;
    needed_scale(s, v, sw, th, fs, ft);
    GLenum units[3];
    const int planes = planes_of(v.format, units);
    // Layers on one surface share the texture units, so the layer's textures have to be bound
    // again before each draw.
    for (int p = 0; p < planes; p++) {
        glActiveTexture(units[p]);
        glBindTexture(GL_TEXTURE_2D, l.texName[p]);
        if (l.pCurrPixMapImg != nullptr)
            kx_gpu_image_refresh(l.pCurrPixMapImg->eglImage[p], fs, ft);
    }
    if (planes == 0)
        return; /* bound but never drawn; it still counts */
    // The table can still be empty although v.lut is set, when a caller enables the correction
    // after take_up has run but before draw_surface copies the settings. Width, height and data
    // are replaced together in _GMux_Lut_TakeUp, so the upload reads exactly the entries that are
    // there.
    if (v.lut && !l.r_lut_x.empty()) {
        /* the table, every frame, as 16-bit depth textures on units 5 and 6 */
        for (int k = 0; k < 2; k++) {
            glActiveTexture(k == 0 ? GL_TEXTURE5 : GL_TEXTURE6);
            glBindTexture(GL_TEXTURE_2D, k == 0 ? l.hTex_LUT_X : l.hTex_LUT_Y);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, l.r_lut_w, l.r_lut_h, 0, GL_DEPTH_COMPONENT,
                         GL_UNSIGNED_SHORT, (k == 0 ? l.r_lut_x : l.r_lut_y).data());
        }
    }
    glUniformMatrix4fv(l.iMvpLocation, 1, GL_FALSE, mvp);
    if (l.iLocTexCoord >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(l.iLocTexCoord));
        // GL stores just the address of a client array and reads it at glDrawArrays, so tex and
        // pos must both still exist at that call.
        glVertexAttribPointer(static_cast<GLuint>(l.iLocTexCoord), 2, GL_FLOAT, GL_FALSE, 0, tex);
    }
    if (l.iLocPosition >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(l.iLocPosition));
        glVertexAttribPointer(static_cast<GLuint>(l.iLocPosition), 3, GL_FLOAT, GL_FALSE, 0, pos);
    }
    /* A YUV picture is opaque (alpha 1): blending it gives the picture
     * itself, so it is drawn without, at a third less cost for a software
     * GPU. */
    const bool opaque = v.format != KX_GX_PIXFMT_ARGB8888;
    if (opaque)
        glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Blending was enabled once for the whole context in finish_surface, so it has to be restored
    // for the next ARGB layer.
    if (opaque)
        glEnable(GL_BLEND);
}

/* Draws and presents one surface. */
void draw_surface(int dev)
{
    KxGlesSurfaceObj &s = g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)];
    // Belongs to the render thread and is cleared at the start of each call, so nothing carries
    // over from the other surface.
    thread_local std::vector<View> views; /* kept: a fresh list every frame costs an allocation */
    views.clear();
    bool capture = false;
    Geometry geo{};
    {
        std::lock_guard lock(g_gmux.m);
        geo = Geometry{s.LogWidth, s.LogHeight, s.PhyWidth, s.PhyHeight, s.rotate, s.Phy_Land != s.Log_Land};
        for (KxGlesLayerObj &l : g_gmux.KxGlesLayerObj_Pool) {
            if (!l.alive || !l.visible || l.pSurfaceObj != &s || l.src_pVidBuf == nullptr || !l.Bind_Init_F ||
                l.pCurrPixMapImg == nullptr || !l.has_textures)
                continue;
            // While an animation runs, its two layers are the ones drawn and all others are left
            // out.
            if (s.AnimateEn && l.id_self != s.AnimateLayerId_0 && l.id_self != s.AnimateLayerId_1)
                continue;
            View v{&l, l.id_self, l.z_order, l.x, l.y, l.w, l.h, l.flip, l.rot90, l.src_format, l.LUT_En,
                   l.src_w, l.src_h, {l.zf_x, l.zf_y, l.zf_w, l.zf_h}, l.zf_enable, {}, {}, {}};
            std::copy(std::begin(l.ax), std::end(l.ax), v.ax);
            std::copy(std::begin(l.ay), std::end(l.ay), v.ay);
            std::copy(std::begin(l.az), std::end(l.az), v.az);
            views.push_back(v);
        }
        capture = s.CaptureReq != 0;
    }
    // A lower z_order is drawn first and so ends up underneath. The id settles ties, because
    // std::sort may place equal elements in any order and the layers could otherwise change places
    // between frames.
    std::sort(views.begin(), views.end(),
              [](const View &a, const View &b) { return a.z != b.z ? a.z < b.z : a.id < b.id; });
    if (!make_current(&s))
        return;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Corners get different depths during an animation, so depth has to decide there. Otherwise
    // the drawing order decides: with GL's default comparison, layers at equal depth would be
    // rejected behind the first one drawn.
    if (s.AnimateEn)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, geo.PhyWidth, geo.PhyHeight);
    for (const View &v : views)
        draw_layer(geo, v);
    if (views.empty())
        return; /* nothing drawn, nothing presented */
    // A captured frame goes to the capture buffer and is not presented. With no visible layer the
    // return above comes first, and the request stays pending until something is drawn.
    if (capture) {
        static int captures = 0;
        if (s.VidCapBuf.virt[0] != nullptr) {
            kx_gpu_copy_buffers(s.mEGLDisplay, s.mEGLSurface, &s.CapturePixMap);
            printf("### GMUX : Capture (%d) : !!\n", ++captures);
        }
        std::lock_guard lock(g_gmux.m);
        // Cleared after the copy, so the flag returns to 0 no earlier than the picture is in the
        // buffer. It is also cleared when there is no buffer to copy to.
        s.CaptureReq = 0;
        return;
    }
    if (s.Custom_F) {
        // The two output buffers take turns, 0, 1, 0, 1, so the next picture is not drawn over the
        // one just queued. The copy has to come before the queueing.
        const int k = g_gmux.hdmi_next;
        kx_gpu_copy_buffers(s.mEGLDisplay, s.mEGLSurface, &s.IntPixMap[k]);
        hdmi_queue(s, k);
        g_gmux.hdmi_next = 1 - k;
    } else {
        kx_gpu_swap_buffers(s.mEGLDisplay, s.mEGLSurface);
    }
}

// ---------------------------------------------------------------------------
// Thread start and end

void egl_error(const char *what)
{
    // eglGetError reports the latest EGL call on this thread and resets the error, so egl_error
    // must be called straight after the call that failed.
    const EGLint e = eglGetError();
    printf("eglGetError(): %i (0x%.4x)\n", e, e);
    printf("Error: %s at %s:%i\n", what, __FILE__, __LINE__);
}

/* The display, initialised, and the first configuration of 32 bits. */
bool choose(KxGlesSurfaceObj &s, EGLConfig &config)
{
    s.mEGLDisplay = kx_gpu_get_display();
    if (s.mEGLDisplay == EGL_NO_DISPLAY) {
        printf("GMUX: No EGL Display available at %s:%i\n", __FILE__, __LINE__);
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s.mEGLDisplay, &major, &minor)) {
        egl_error("Failed to eglInitialize");
        return false;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_SAMPLES, 0, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_LUMINANCE_SIZE, 0, EGL_BUFFER_SIZE, 32, EGL_DEPTH_SIZE, 0, EGL_STENCIL_SIZE, 0,
                            EGL_SURFACE_TYPE, KX_GPU_SURFACE_TYPE, EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    // The first call, without an array, just asks for the number of matches; the second fetches
    // them.
    if (!eglChooseConfig(s.mEGLDisplay, attrs, nullptr, 0, &count) || count <= 0) {
        egl_error("Failed to get EGL attribute");
        return false;
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(s.mEGLDisplay, attrs, configs.data(), count, &count);
    // eglChooseConfig treats the requested sizes as minimums and may return larger configurations,
    // so the exact size of 32 bits is checked here.
    for (EGLint i = 0; i < count; i++) {
        EGLint size = 0;
        if (!eglGetConfigAttrib(s.mEGLDisplay, configs[static_cast<size_t>(i)], EGL_BUFFER_SIZE, &size)) {
            egl_error("Failed to get EGL attribute");
            return false;
        }
        if (size == 32) {
            config = configs[static_cast<size_t>(i)];
            return true;
        }
    }
    printf("GMUX : no EGL configuration of 32 bits\n");
    return false;
}

/* The surface's context current, blending, programs. */
bool finish_surface(KxGlesSurfaceObj &s, EGLConfig config)
{
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // No context is shared, so each surface has its own programs and textures. This is why
    // hShaderProgram is kept per surface and a layer's textures are made anew when it moves to
    // another one.
    s.mEGLContext = eglCreateContext(s.mEGLDisplay, config, EGL_NO_CONTEXT, ctx_attrs);
    printf("mEGLContext : 0x%lx\n", reinterpret_cast<unsigned long>(s.mEGLContext));
    if (s.mEGLContext == EGL_NO_CONTEXT || !eglMakeCurrent(s.mEGLDisplay, s.mEGLSurface, s.mEGLSurface, s.mEGLContext)) {
        egl_error("Failed to make the context current");
        return false;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    compile_programs(s);
    return true;
}

void init_lcd(KxGlesSurfaceObj &s)
{
    EGLConfig config{};
    if (!choose(s, config))
        return;
    // The window description is kept in the surface object, not in a local variable, because its
    // address is handed to the window surface.
    s.NativeFbWin = fbdev_window{static_cast<unsigned short>(s.PhyWidth), static_cast<unsigned short>(s.PhyHeight)};
    s.mEGLSurface = kx_gpu_create_window_surface(s.mEGLDisplay, config, &s.NativeFbWin, nullptr);
    if (s.mEGLSurface == EGL_NO_SURFACE) {
        egl_error("Failed to eglCreateWindowSurface");
        return;
    }
    printf("mEGLDisplay:%lx, mEGLSurface:%lx, mEGLContext:%lx\n", reinterpret_cast<unsigned long>(s.mEGLDisplay),
           reinterpret_cast<unsigned long>(s.mEGLSurface), reinterpret_cast<unsigned long>(s.mEGLContext));
    if (!finish_surface(s, config))
        return;
    // Presents the picture that finish_surface has just cleared, so the LCD starts out black.
    kx_gpu_swap_buffers(s.mEGLDisplay, s.mEGLSurface);
    glFinish();
    s.Custom_F = 0;
    // Set last: an earlier return leaves it at 0, and then the render loop skips this output and
    // started_ok reports the failure.
    s.Avail_F = 1;
    printf("GMUX : Init FrameBuffer exit\n");
}

void init_hdmi(KxGlesSurfaceObj &s)
{
    EGLConfig config{};
    if (!choose(s, config))
        return;
    printf("GMUX : mEGLDisplay : %ld\n", reinterpret_cast<long>(s.mEGLDisplay));
    for (int k = 0; k < 2; k++) {
        if (alloc_argb(s.pVidBuf[k], s.PhyWidth, s.PhyHeight) != 0) {
            printf("GMUX : Layer Internal Video Buffer Alloc Fail!!!\n");
            free_buffers(s.pVidBuf, 2);
            return;
        }
        // The descriptor is copied into the surface object because the pixmap stores the address
        // of this slot.
        s.IntPixMapFd[k] = s.pVidBuf[k].fds[0];
        describe_argb(s.IntPixMap[k], s.PhyWidth, s.PhyHeight, &s.IntPixMapFd[k]);
    }
    s.VidBuf_Tot = 2;
    const EGLint attrs[] = {EGL_WIDTH, s.PhyWidth, EGL_HEIGHT, s.PhyHeight, EGL_NONE};
    // HDMI has no window to draw to. Frames are drawn into this off-screen surface, and
    // draw_surface copies them into one of the two buffers allocated above.
    s.mEGLSurface = eglCreatePbufferSurface(s.mEGLDisplay, config, attrs);
    if (s.mEGLSurface == EGL_NO_SURFACE) {
        egl_error("Failed to eglCreateWindowSurface");
        return;
    }
    if (!finish_surface(s, config))
        return;
    glFinish();
    // Tells draw_surface to copy and queue the frame instead of swapping the window's buffers.
    s.Custom_F = 1;
    s.Avail_F = 1;
}

void release_surface(KxGlesSurfaceObj &s)
{
    if (s.mEGLDisplay == EGL_NO_DISPLAY)
        return;
    // Programs belong to the context, so they are deleted while it can still be made current.
    if (s.Avail_F && make_current(&s))
        for (GLuint p : s.hShaderProgram)
            if (p != 0)
                glDeleteProgram(p);
    // EGL puts off destroying a surface or context that is current on a thread, so both are
    // released before the destroy calls.
    eglMakeCurrent(s.mEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s.mEGLSurface != EGL_NO_SURFACE)
        kx_gpu_destroy_surface(s.mEGLDisplay, s.mEGLSurface);
    if (s.mEGLContext != EGL_NO_CONTEXT)
        eglDestroyContext(s.mEGLDisplay, s.mEGLContext);
    s.mEGLSurface = EGL_NO_SURFACE;
    s.mEGLContext = EGL_NO_CONTEXT;
    s.Avail_F = 0;
}

/* Everything the thread made, when it ends. */
void release_all()
{
    EGLDisplay display = EGL_NO_DISPLAY;
    {
        std::lock_guard lock(g_gmux.m);
        // The order matters: textures go while their contexts exist, then the layers drop their
        // image pointers, and the records and surfaces follow after that.
        for (KxGlesLayerObj &l : g_gmux.KxGlesLayerObj_Pool) {
            delete_textures(l);
            l.pCurrPixMapImg = l.doublebuffer_Out_pPixMap = nullptr;
            std::fill(std::begin(l.pPixMapImg), std::end(l.pPixMapImg), nullptr);
        }
        // No reference check is needed as in sweep_images, since the loop above has cleared the
        // layers' pointers. The cache is reset afterwards because its elements still point at the
        // deleted records.
        for (PixMapImgStrc *img : g_images) {
            destroy_image(img);
            delete img;
        }
        g_images.clear();
        __LRU_Reset(&g_gmux.TloLRU_PixMapImg_Cache);
        for (KxGlesSurfaceObj &s : g_gmux.gKxGlesSurfaceObj) {
            if (s.mEGLDisplay != EGL_NO_DISPLAY)
                display = s.mEGLDisplay;
            release_surface(s);
        }
    }
    free_buffers(g_internal, 2);
    // The display is terminated once, after both surfaces have been released, because they were
    // made on the same one.
    if (display != EGL_NO_DISPLAY)
        eglTerminate(display);
    eglReleaseThread();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double thread_cpu_seconds()
{
    // Counts processor time used by the calling thread alone, so sleeping and waiting for a lock
    // do not add to it.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

// The thread first makes surfaces and layers, then loops until _GMux_Thread_Enable is cleared, and
// finally releases what it holds. GMuxThread_Ack is set to 1 at three points: when start-up has
// finished, while paused, and after the release.
void t_gmux_render()
{
    pthread_setname_np(pthread_self(), "gmux_render");
    __LRU_Init(&g_gmux.TloLRU_PixMapImg_Cache, kCacheLimit);
    KxGlesSurfaceObj &lcd = g_gmux.gKxGlesSurfaceObj[KX_VO_DEV_LCD0];
    KxGlesSurfaceObj &hdmi = g_gmux.gKxGlesSurfaceObj[KX_VO_DEV_HDMI];
    int lcd_supported = 0, hdmi_supported = 0;
    {
        std::lock_guard lock(g_gmux.m);
        lcd_supported = lcd.Support_F;
        hdmi_supported = hdmi.Support_F;
    }
    printf("GMUX : Init FB0 Surface\n");
    if (lcd_supported)
        init_lcd(lcd);
    printf("GMUX : Init Custom Surface\n");
    if (hdmi_supported)
        init_hdmi(hdmi);
    for (KX_VID_BUFFER &b : g_internal)
        if (alloc_argb(b, 64, 64) != 0)
            printf("GMUX : Layer Internal Video Buffer Alloc Fail!!!\n");
    {
        std::lock_guard lock(g_gmux.m);
        for (int id : kCreationOrder) {
            KxGlesLayerObj &l = g_gmux.KxGlesLayerObj_Pool[static_cast<size_t>(g_gmux.KxGlesLayerObj_Total++)];
            l = KxGlesLayerObj{};
            l.alive = 1;
            l.ShaderPgmId = -1;
            l.id_self = id;
            g_gmux.pGlesLayerObj[static_cast<size_t>(id)] = &l;
        }
    }
    printf("GMUX : Render Thread Start\n");
    if (hdmi.Avail_F)
        hdmi_start_streaming(hdmi);
    {
        std::lock_guard lock(g_gmux.m);
        // An unsupported output counts as started; a supported one must have reached Avail_F. The
        // result is stored before the acknowledgement below, so whoever waits for that finds it in
        // place.
        g_gmux.started_ok = (!lcd_supported || lcd.Avail_F) && (!hdmi_supported || hdmi.Avail_F);
    }
    g_gmux.GMuxThread_Ack.store(1);
    if (lcd.Avail_F && alloc_argb(lcd.VidCapBuf, lcd.PhyWidth, lcd.PhyHeight) == 0) {
        lcd.CapturePixMapFd = lcd.VidCapBuf.fds[0];
        describe_argb(lcd.CapturePixMap, lcd.PhyWidth, lcd.PhyHeight, &lcd.CapturePixMapFd);
    }

    int frames = 0;
    double sum = 0, worst = 0;
    while (g_gmux._GMux_Thread_Enable.load()) {
        if (g_gmux.GMuxThread_Pause.load()) {
            // Repeated on each pass of the pause, so a caller that clears the acknowledgement
            // after asking for a pause sees it return within about 10 ms. By then no frame is
            // being drawn and the lock is not held.
            g_gmux.GMuxThread_Ack.store(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const auto work_start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        {
            std::lock_guard lock(g_gmux.m);
            // The pool is walked backwards, so OSD1 is taken up first and VIDEO0 last.
            for (int i = kLayers - 1; i >= 0; i--) {
                KxGlesLayerObj &l = g_gmux.KxGlesLayerObj_Pool[static_cast<size_t>(i)];
                if (l.alive)
                    take_up(l);
            }
        }
        for (KxGlesLayerObj &l : g_gmux.KxGlesLayerObj_Pool)
            if (l.point_pending) {
                l.point_pending = false;
                point_textures(l);
            }
        // Timing from here covers drawing and presenting and feeds frame_avg and frame_max. The
        // FrameWork entry counts from work_start and so includes taking up the changes.
        const auto start = Clock::now();
        for (KxGlesSurfaceObj *s : {&lcd, &hdmi}) {
            if (!s->Avail_F)
                continue;
            {
                // The lock covers just this step; draw_surface takes it again for its own short
                // copy and draws without it. The advance comes after drawing, so the frame shows
                // the state computed here.
                std::lock_guard lock(g_gmux.m);
                _GMux_Efx_Compute(*s);
            }
            draw_surface(s == &lcd ? KX_VO_DEV_LCD0 : KX_VO_DEV_HDMI);
            std::lock_guard lock(g_gmux.m);
            _GMux_Efx_Advance(*s);
        }
        const double t = seconds_since(start);
        {
            std::lock_guard lock(g_gmux.work_m);
            // The array serves as a ring: the frame count modulo its size picks the slot, and the
            // newest entry overwrites the oldest.
            g_gmux.work[g_gmux.work_frames++ % g_gmux.work.size()] =
                FrameWork{seconds_since(work_start), thread_cpu_seconds() - cpu_start};
        }
        sum += t;
        worst = std::max(worst, t);
        // The average and the maximum are published after 30 frames and then start again from
        // zero, so a slow frame affects one block of 30.
        if (++frames == 30) {
            g_gmux.frame_avg.store(sum / 30);
            g_gmux.frame_max.store(worst);
            if (g_gmux.proc_time.load())
                printf(">>>>> GMUX time - AVG:%f, MAX:%f \n", sum / 30, worst);
            frames = 0;
            sum = worst = 0;
        }
        g_gmux.frames.fetch_add(1);
        _Gmux_SyncWithFps(g_gmux.pacer, kSyncFps);
        int w = g_gmux.WaitSync_F_Ack.load();
        // Counts down by one per frame and stops at 0; a value of 2 reaches 0 after two frames. A
        // failed exchange reloads w, so the loop tries again with the new value if a caller has
        // just changed it, and ends if that value is 0.
        while (w > 0 && !g_gmux.WaitSync_F_Ack.compare_exchange_weak(w, w - 1)) {
        }
    }
    printf("GMUX : Render Thread Exit\n");
    // Comes before the last acknowledgement, so whoever waits for it knows that the thread has
    // finished with EGL.
    release_all();
    g_gmux.GMuxThread_Ack.store(1);
}

} // namespace gmux
