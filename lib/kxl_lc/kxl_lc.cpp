/*
 * kxl_lc.cpp - lens-distortion correction on the GPU (KXL_LC.h).
 *
 * Three GL contexts, one per plane (Y, U, V), each with a surface of the
 * plane's output size and one program: the fragment shader reads the
 * source point of each output pixel from the two table textures (16-bit
 * depth textures, linearly interpolated by the texture unit) and samples
 * the input plane there. The input plane reaches the GPU as an EGL image
 * of its dma-buf; the surface is copied into the output plane's pixmap.
 *
 * On this host EGL and GLES are Mesa's headless software renderer
 * (platform/gpu): the surfaces are RGBA pixel buffers (Mesa offers no
 * luminance configurations) whose red channel the copy into the
 * one-byte-a-pixel output pixmap keeps.
 *
 * Threads: frames, loads and Deinit from any thread. One lock serialises
 * frames, table loads and Deinit; contexts are made current for a frame
 * and released after it, so any thread may run the next one.
 */
#include "KXL_LC.h"

#include "gles_lut.h"
#include "ion.h"
#include "kx_board.h"
#include "kx_gpu.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Both the built-in table and file tables are loaded with these same extras. They enlarge the
// table textures beyond LUT_dstw x LUT_dsth.
constexpr int kExtraColumns = 2, kExtraRows = 1;
// Length of the ring of output frames. The pixmap, descriptor and EGL image arrays in Lc also have
// this length but are indexed by plane, so it must not fall below 3.
constexpr int kFrames = 4;
constexpr unsigned kIonHeap = 0x40;

const char *const kVertex = "#version 100\n"
                            "precision mediump float;\n"
                            "attribute vec4 a_v4Position;\n"
                            "attribute vec2 a_v2TexCoord;\n"
                            "varying vec2 v_tex;\n"
                            "void main()\n"
                            "{\n"
                            "    gl_Position = a_v4Position;\n"
                            "    v_tex = a_v2TexCoord;\n"
                            "}\n";
// A 16-bit table entry arrives as 0.0 to 1.0 and is used directly as a texture coordinate: 32768
// points at about the middle of the input plane, whatever its size. The uniform names must match
// those looked up in setup_program.
const char *const kFragment = "#version 100\n"
                              "precision mediump float;\n"
                              "uniform sampler2D diffuse;\n"
                              "uniform sampler2D LUT_X;\n"
                              "uniform sampler2D LUT_Y;\n"
                              "varying vec2 v_tex;\n"
                              "void main()\n"
                              "{\n"
                              "    float Tx = texture2D(LUT_X, v_tex).r;\n"
                              "    float Ty = texture2D(LUT_Y, v_tex).r;\n"
                              "    gl_FragColor = vec4(texture2D(diffuse, vec2(Tx, Ty)).rgb, 1.0);\n"
                              "}\n";

// The defaults mean "not made". KXL_LC_Deinit tests against them, so a context whose set-up
// stopped halfway can still be torn down. The three texture names are non-zero only while
// _DoProcess draws.
struct _GLES_Context {
    EGLDisplay mEGLDisplay = EGL_NO_DISPLAY;
    EGLContext mEGLContext = EGL_NO_CONTEXT;
    EGLSurface mEGLSurface = EGL_NO_SURFACE;
    GLint iLocPosition = -1, iLocTexCoord = -1, iLocMainTex = -1;
    GLuint GL_texName = 0, hTex_LUT_X = 0, hTex_LUT_Y = 0;
    GLuint hVertShader = 0, hFragShader = 0, hShaderProgram = 0;
    bool ready = false; /* program linked and attributes found */
    int w = 0, h = 0;
};

struct PlaneMap {
    uint8_t *p = nullptr;
    size_t size = 0;
};

// State of the single instance. The mutex guards frames and table changes; the two flags are
// atomic because KXL_LC_Deinit and KXL_LC_lut_LoadFromFile read them without holding it.
struct Lc {
    std::mutex m;
    std::atomic<bool> _gles_LDC_Initialized{false};
    std::atomic<bool> _gles_LDC_Working{false};
    _GLES_Context ctx[3];
    int _LDC_out_w = 0, _LDC_out_h = 0;
    KX_VID_BUFFER LDC_vOutput[kFrames]{};
    PlaneMap out_map[kFrames][3];
    bool outputs_made = false;
    // Output frame the next input is drawn into; the one before it in the ring is the frame
    // finished last.
    int proc_idx = 0;
    // Each pixmap points into in_fd or out_fd, so these arrays must live as long as the pixmaps
    // and must not move.
    fbdev_pixmap in_pixmap[kFrames]{}, out_pixmap[kFrames]{};
    int in_fd[kFrames]{}, out_fd[kFrames]{};
    EGLImageKHR InputImage_EglImage[kFrames]{};
    // Draws read only LUTStrc_Cur. A newly loaded table waits in LUTStrc_Prefetch, with
    // Transistion_F set, until the next frame takes it over.
    _LUTStrc LUTStrc_Cur{}, LUTStrc_Prefetch{};
    bool Transistion_F = false;
    /* frame times */
    bool report = false;
    int frames = 0;
    double sum_ms = 0, max_ms = 0;
    PFNEGLCREATEIMAGEKHRPROC create_image = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC destroy_image = nullptr;
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC image_target_texture = nullptr;
    void (*image_target_renderbuffer)(void) = nullptr;
} g;

void egl_error(const char *what, int line)
{
    // eglGetError also clears the error, so it is called once and the value kept for both forms in
    // the message. The line comes from the caller, since __LINE__ here would name this function.
    const EGLint e = eglGetError();
    printf("eglGetError(): %i (0x%.4x)\n", e, e);
    printf("Error: %s at %s:%i\n", what, "kxl_lc.cpp", line);
}

/* A luminance pixmap description of a plane: w x h, one byte a pixel, the
 * plane's descriptor. */
void describe(fbdev_pixmap &pm, int &fd_slot, int fd, int w, int h)
{
    fd_slot = fd;
    pm = fbdev_pixmap{};
    pm.width = static_cast<unsigned>(w);
    pm.height = static_cast<unsigned>(h);
    pm.bytes_per_pixel = 1;
    pm.buffer_size = 8;
    pm.luminance_size = 8;
    pm.flags = FBDEV_PIXMAP_DMA_BUF | FBDEV_PIXMAP_COLORSPACE_SRGB;
    // The pixmap carries the address of the slot, not the descriptor itself; a local variable as
    // the slot would leave a dangling pointer after the call.
    pm.data = reinterpret_cast<unsigned short *>(&fd_slot);
}

/* One ION plane of size bytes, mapped and filled with 0xAA. */
bool alloc_plane(KX_VID_BUFFER &b, PlaneMap &map, int plane, size_t size)
{
    const int client = ion_open();
    if (client < 0)
        return false;
    int fd = -1;
    uint32_t phys = 0;
    const bool ok = ion_alloc_fd(client, size, 4096, kIonHeap, 0, &fd) == 0 && ion_get_phys(client, fd, &phys) == 0;
    // The client is needed only for the allocation and the address query; the buffer lives on
    // through its descriptor.
    ion_close(client);
    if (!ok)
        return false;
    // MAP_SHARED makes the fill reach the buffer itself; a private mapping would change only this
    // process's copy.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    memset(p, 0xAA, size);
    b.fds[plane] = fd;
    b.virt[plane] = static_cast<uint8_t *>(p);
    b.phys[plane] = phys;
    b.sizes[plane] = static_cast<int32_t>(size);
    map = PlaneMap{static_cast<uint8_t *>(p), size};
    return true;
}

bool alloc_outputs(int w, int h)
{
    if (g.outputs_made) {
        /* Made by an earlier set-up (outputs are never released): only the
         * same size can be used again. */
        return g.LDC_vOutput[0].sizes[0] == w * h;
    }
    // A quarter of the luma size equals (w/2) * (h/2) because _gles_LDC_Init admits even sizes
    // only: 640 x 480 gives 307200 and 76800 bytes.
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h), chroma = luma / 4;
    for (int k = 0; k < kFrames; k++) {
        KX_VID_BUFFER &b = g.LDC_vOutput[k];
        b = KX_VID_BUFFER{};
        b.plane_num = 3;
        // -1 marks a plane without a buffer, since 0 is a valid descriptor.
        b.fds[0] = b.fds[1] = b.fds[2] = -1;
        for (int p = 0; p < 3; p++)
            if (!alloc_plane(b, g.out_map[k][p], p, p == 0 ? luma : chroma))
                return false;
    }
    // Set only after all planes of all four frames exist, so a failed attempt is not mistaken for
    // a finished set.
    g.outputs_made = true;
    return true;
}

// Returns 0 on failure, a name GL never gives to a shader, so setup_program can test for it. A
// context must be current.
GLuint compile(GLenum type, const char *src)
{
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        printf("Error: wrong shader %s:%i\n", "kxl_lc.cpp", __LINE__);
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// Needs the plane's context to be current, as setup_egl arranges. Each early return leaves ready
// false, and _DoProcess then skips the plane.
void setup_program(_GLES_Context &c)
{
    c.hVertShader = compile(GL_VERTEX_SHADER, kVertex);
    c.hFragShader = compile(GL_FRAGMENT_SHADER, kFragment);
    if (c.hVertShader == 0 || c.hFragShader == 0)
        return;
    c.hShaderProgram = glCreateProgram();
    glAttachShader(c.hShaderProgram, c.hVertShader);
    glAttachShader(c.hShaderProgram, c.hFragShader);
    glLinkProgram(c.hShaderProgram);
    GLint linked = 0;
    glGetProgramiv(c.hShaderProgram, GL_LINK_STATUS, &linked);
    if (!linked) {
        printf("Error: wrong shader %s:%i\n", "kxl_lc.cpp", __LINE__);
        return;
    }
    // glUniform1i acts on the program in use, so this must come before the sampler assignments
    // below.
    glUseProgram(c.hShaderProgram);
    c.iLocPosition = glGetAttribLocation(c.hShaderProgram, "a_v4Position");
    if (c.iLocPosition < 0) {
        printf("Error: Attribute not found at %s:%i\n", "kxl_lc.cpp", __LINE__);
        return;
    }
    c.iLocTexCoord = glGetAttribLocation(c.hShaderProgram, "a_v2TexCoord");
    if (c.iLocTexCoord < 0) {
        printf("Warning: Attribute not found at %s:%i\n", "kxl_lc.cpp", __LINE__);
        return;
    }
    c.iLocMainTex = glGetUniformLocation(c.hShaderProgram, "diffuse");
    // The samplers read units 0, 5 and 6; _DoProcess must bind the input plane and the two tables
    // to the same units. The values stay in the program, so setting them once is enough.
    glUniform1i(c.iLocMainTex, 0);
    glUniform1i(glGetUniformLocation(c.hShaderProgram, "LUT_X"), 5);
    glUniform1i(glGetUniformLocation(c.hShaderProgram, "LUT_Y"), 6);
    glEnableVertexAttribArray(static_cast<GLuint>(c.iLocPosition));
    glEnableVertexAttribArray(static_cast<GLuint>(c.iLocTexCoord));
    c.ready = true;
}

/* Display, configuration, the three contexts and their surfaces. */
void setup_egl(int w, int h)
{
    EGLDisplay dpy = kx_gpu_get_display();
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
        egl_error("Failed to eglInitialize", __LINE__);
        return;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    /* The board asks for 8-bit luminance pixmap configurations; the host's
     * renderer has RGBA pixel buffers only, whose red channel serves. */
    const EGLint attrs[] = {EGL_SAMPLES, 0, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_DEPTH_SIZE, 0, EGL_STENCIL_SIZE, 0, EGL_SURFACE_TYPE, KX_GPU_SURFACE_TYPE,
                            EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    // The first call only asks for the number of matches; the second fills the list once it has
    // the right length.
    eglChooseConfig(dpy, attrs, nullptr, 0, &count);
    printf("########## eglGetConfigAttrib : cEGLConfigs : %d\n", count);
    std::vector<EGLConfig> configs(static_cast<size_t>(std::max(count, 0)));
    if (count > 0)
        eglChooseConfig(dpy, attrs, configs.data(), count, &count);
    EGLConfig config = nullptr;
    for (EGLConfig cfg : configs) {
        EGLint size = 0;
        if (!eglGetConfigAttrib(dpy, cfg, EGL_BUFFER_SIZE, &size)) {
            egl_error("Failed to get EGL attribute", __LINE__);
            return; /* reported; the library runs on without contexts */
        }
        printf("########## eglGetConfigAttrib : iEGLValue : %d\n", size);
        // The sizes in attrs are minimums, so deeper configurations may be listed too. The first
        // with exactly 32 bits (four channels of 8) is taken.
        if (size == 32) {
            config = cfg;
            break;
        }
    }
    if (config == nullptr) {
        printf("_gles_LDC : no EGL configuration for the planes: frames stay uncorrected\n");
        return;
    }
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    for (int p = 0; p < 3; p++) {
        _GLES_Context &c = g.ctx[p];
        // Chroma planes have half the width and height: frames of 640 x 480 get surfaces of 640 x
        // 480, 320 x 240 and 320 x 240.
        c.w = p == 0 ? w : w / 2;
        c.h = p == 0 ? h : h / 2;
        const EGLint surf_attrs[] = {EGL_WIDTH, c.w, EGL_HEIGHT, c.h, EGL_NONE};
        c.mEGLSurface = eglCreatePbufferSurface(dpy, config, surf_attrs);
        if (c.mEGLSurface == EGL_NO_SURFACE) {
            egl_error("Failed to eglCreateWindowSurface", __LINE__);
            return;
        }
        c.mEGLContext = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctx_attrs);
        // Stored before the context is checked: KXL_LC_Deinit skips entries without a display, and
        // the surface made above would otherwise stay behind.
        c.mEGLDisplay = dpy;
        if (c.mEGLContext == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, c.mEGLSurface, c.mEGLSurface, c.mEGLContext)) {
            egl_error("Failed to create the plane's context", __LINE__);
            return;
        }
        if (p == 0)
            printf("glGetString(GL_EXTENSIONS):%s\n", reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)));
        setup_program(c);
        // A context can be current in only one thread, so it is released here for whichever thread
        // brings the first frame.
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

// Runs with g.m held, from KXL_LC_Setup_Input. Each early return leaves _gles_LDC_Initialized
// false, so a later set-up call tries again from the start.
void _gles_LDC_Init(int w, int h)
{
    if (access(kx_path("/dev/vr").c_str(), F_OK) != 0) {
        printf("_gles_LDC : GPU Device Driver : Not Found!!!\n");
        return;
    }
    // Odd sizes are refused because the chroma planes need exact halves: 641 x 480 would have no
    // whole chroma width.
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) {
        printf("_gles_LDC : frames of %d x %d cannot be corrected (even sizes only)\n", w, h);
        return;
    }
    g._LDC_out_w = w;
    g._LDC_out_h = h;
    // The entry points are kept across KXL_LC_Deinit, so they are looked up only on the first
    // set-up.
    if (g.create_image == nullptr) {
        g.create_image = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(kx_gpu_get_proc_address("eglCreateImageKHR"));
        g.destroy_image = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(kx_gpu_get_proc_address("eglDestroyImageKHR"));
        g.image_target_texture = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            kx_gpu_get_proc_address("glEGLImageTargetTexture2DOES"));
        g.image_target_renderbuffer = kx_gpu_get_proc_address("glEGLImageTargetRenderbufferStorageOES");
    }
    // Placeholders of 1 x 1 without a buffer; _gles_LDC_Process describes the real planes again
    // for each frame.
    for (int k = 0; k < kFrames; k++) {
        describe(g.in_pixmap[k], g.in_fd[k], -1, 1, 1);
        describe(g.out_pixmap[k], g.out_fd[k], -1, 1, 1);
    }
    if (!alloc_outputs(w, h)) {
        printf("_gles_LDC : output frames of %d x %d cannot be allocated\n", w, h);
        return;
    }
    g.proc_idx = 0;
    // A null name selects the built-in table, so frames can be drawn before any file is loaded.
    gles_lut_load_from_file(nullptr, &g.LUTStrc_Cur, kExtraColumns, kExtraRows);
    setup_egl(w, h);
    // Set last, and whatever setup_egl achieved: planes whose context is not ready are skipped
    // when frames arrive.
    g._gles_LDC_Initialized.store(true);
    printf("## _gles_LDC_Init(%d x %d) ##\n", w, h);
}

// Acts on the context that is current and leaves unit active with tex bound to it, which is the
// state the draw needs.
void upload_lut(GLuint tex, GLenum unit, const LUTFMT *data, int w, int h)
{
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps; with only level 0 supplied, the texture would
    // be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // OpenGL ES 2.0 requires edge clamping for textures whose sides are not powers of two, as
    // table sizes may be.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed 16-bit entries. With the default alignment of 4, an odd width would shift
    // the rows: 3 entries take 6 bytes, but GL would step 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, data);
}

/* Draws plane p through the current table into output frame proc_idx. */
void _DoProcess(int p, EGLImageKHR input)
{
    _GLES_Context &c = g.ctx[p];
    // A plane that was not set up, or whose context cannot be made current, leaves its output
    // plane as it was.
    if (!c.ready || !eglMakeCurrent(c.mEGLDisplay, c.mEGLSurface, c.mEGLSurface, c.mEGLContext))
        return;
    GLuint tex[3] = {};
    glGenTextures(3, tex);
    c.GL_texName = tex[0];
    c.hTex_LUT_X = tex[1];
    c.hTex_LUT_Y = tex[2];
    glUseProgram(c.hShaderProgram);
    glViewport(0, 0, c.w, c.h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, c.GL_texName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Attaches the input's EGL image to the texture bound above, so the dma-buf is sampled without
    // a pixel upload.
    g.image_target_texture(GL_TEXTURE_2D, static_cast<GLeglImageOES>(input));
    const _LUTStrc &t = g.LUTStrc_Cur;
    // The upload uses the full stored size, extras included; the texture coordinates below are
    // worked out from the size without them.
    const int tw = t.LUT_dstw + t.x_add, th = t.LUT_dsth + t.y_add;
    upload_lut(c.hTex_LUT_X, GL_TEXTURE5, t.pBuf_X, tw, th);
    upload_lut(c.hTex_LUT_Y, GL_TEXTURE6, t.pBuf_Y, tw, th);
    const float W = static_cast<float>(t.LUT_dstw), H = static_cast<float>(t.LUT_dsth);
    // Corners in fan order: bottom left, bottom right, top right, top left. The coordinates in uv
    // must keep the same order.
    const GLfloat pos[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
    // The vertical coordinate is flipped: the bottom corners get 1 - 0.5/H and the top ones 0.5/H,
    // so the table's first row belongs to the top edge. With LUT_dstw 80 the horizontal one runs
    // from 0.00625 to 0.98125.
    const GLfloat uv[] = {0.5f / W, 1 - 0.5f / H, 1 - 1.5f / W, 1 - 0.5f / H,
                          1 - 1.5f / W, 0.5f / H, 0.5f / W, 0.5f / H};
    // No vertex buffer is bound, so GL reads both arrays from this function's stack during
    // glDrawArrays; they must stay in scope until then.
    glVertexAttribPointer(static_cast<GLuint>(c.iLocPosition), 4, GL_FLOAT, GL_FALSE, 0, pos);
    glVertexAttribPointer(static_cast<GLuint>(c.iLocTexCoord), 2, GL_FLOAT, GL_FALSE, 0, uv);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // The pixmap was pointed at the current output frame by _gles_LDC_Process just before this
    // call. A failed copy is only printed, and the ring still moves on.
    if (!kx_gpu_copy_buffers(c.mEGLDisplay, c.mEGLSurface, &g.out_pixmap[p]))
        printf("_gles_LDC : plane %d could not be copied into output frame %d\n", p, g.proc_idx);
    glDeleteTextures(3, tex);
    c.GL_texName = c.hTex_LUT_X = c.hTex_LUT_Y = 0;
    eglMakeCurrent(c.mEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

double now_ms()
{
    struct timeval tv {};
    KXL_CM_GetMonotonicTime(&tv);
    // Seconds and microseconds become fractional milliseconds: 2 s and 500000 us give 2500.0. Only
    // differences between two calls are used.
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// Handles one frame with g.m held: it takes over a waiting table, draws the three planes into
// output proc_idx, then moves the ring on.
void _gles_LDC_Process(KX_VID_BUFFER *in, int in_w, int in_h)
{
    g._gles_LDC_Working.store(true);
    const double start = now_ms();
    // Done before the planes, so all three are drawn with the same table. The flag is cleared only
    // on success; otherwise the next frame tries again.
    if (g.Transistion_F && g.LUTStrc_Prefetch.loaded &&
        gles_lut_TransitionProc(&g.LUTStrc_Cur, &g.LUTStrc_Prefetch, 1.0f) == 0)
        g.Transistion_F = false;
    for (int p = 0; p < 3; p++) {
        const int iw = p == 0 ? in_w : in_w / 2, ih = p == 0 ? in_h : in_h / 2;
        const int ow = p == 0 ? g._LDC_out_w : g._LDC_out_w / 2, oh = p == 0 ? g._LDC_out_h : g._LDC_out_h / 2;
        describe(g.in_pixmap[p], g.in_fd[p], in->fds[p], iw, ih);
        // The image of the previous frame is kept until this plane's next input arrives, so each
        // plane holds at most one.
        if (g.InputImage_EglImage[p] != nullptr)
            g.destroy_image(g.ctx[p].mEGLDisplay, g.InputImage_EglImage[p]);
        // Without this attribute EGL may leave the pixels of the source undefined once the image
        // is made, and the input would be lost.
        const EGLint img_attrs[] = {EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
        g.InputImage_EglImage[p] = g.create_image(g.ctx[p].mEGLDisplay, EGL_NO_CONTEXT, EGL_NATIVE_PIXMAP_KHR,
                                                  reinterpret_cast<EGLClientBuffer>(&g.in_pixmap[p]), img_attrs);
        describe(g.out_pixmap[p], g.out_fd[p], g.LDC_vOutput[g.proc_idx].fds[p], ow, oh);
        if (g.InputImage_EglImage[p] == nullptr) {
            printf("_gles_LDC : plane %d of the input (descriptor %d, %d x %d) cannot be read\n", p, in->fds[p], iw,
                   ih);
            // The output plane then keeps what it held before: its 0xAA fill or the picture from
            // an earlier round of the ring.
            continue;
        }
        _DoProcess(p, g.InputImage_EglImage[p]);
    }
    const double ms = now_ms() - start;
    g.sum_ms += ms;
    g.max_ms = std::max(g.max_ms, ms);
    // Times are gathered in blocks of 30 frames even while the report is off, so switching it on
    // mid-block prints figures that include the earlier frames.
    if (++g.frames >= 30) {
        if (g.report)
            printf(">>>>> LDC time - AVG:%f, MAX:%f \n", g.sum_ms / g.frames, g.max_ms);
        g.frames = 0;
        g.sum_ms = g.max_ms = 0;
    }
    // Moved only after all three planes, so KXL_LC_FrameOutput never points at a frame still being
    // drawn. After 3 comes 0.
    g.proc_idx = (g.proc_idx + 1) % kFrames;
    g._gles_LDC_Working.store(false);
}

} // namespace

// Does no work: the frame size is needed first, so the set-up is done in KXL_LC_Setup_Input.
extern "C" KX_LC_RET KXL_LC_Init(void) { return KX_LC_RET_OK; }

extern "C" KX_LC_RET KXL_LC_Setup_Input(int32_t ch, int32_t w, int32_t h)
{
    (void)ch;
    std::lock_guard lock(g.m);
    // Once initialised, further calls change nothing, not even for another size; KXL_LC_Deinit has
    // to come first.
    if (!g._gles_LDC_Initialized.load())
        _gles_LDC_Init(w, h);
    return KX_LC_RET_OK;
}

extern "C" KX_LC_RET KXL_LC_lut_LoadFromFile(int32_t ch, const char *pFileName)
{
    (void)ch;
    if (!g._gles_LDC_Initialized.load())
        return KX_LC_RET_OK;
    printf("## _gles_LDC_PresetChange(%s) ##\n", pFileName != nullptr ? pFileName : "(built-in)");
    _LUTStrc next{};
    // The file is read into a local table before the lock is taken, so frames go on with the
    // current table meanwhile.
    gles_lut_load_from_fileLC(pFileName, &next, kExtraColumns, kExtraRows);
    std::lock_guard lock(g.m);
    if (!next.loaded) /* reported by the loader: the current table stays */
        return KX_LC_RET_OK;
    // An earlier table may still be waiting if no frame came between two loads; it is freed and
    // the newest one wins.
    gles_lut_free(&g.LUTStrc_Prefetch);
    // The structure is copied and its buffers now belong to LUTStrc_Prefetch, so next must not be
    // freed here.
    g.LUTStrc_Prefetch = next;
    g.Transistion_F = true;
    return KX_LC_RET_OK;
}

// The input may differ in size from the outputs, as the table holds normalised source points.
// Frames that arrive before set-up are dropped, yet the result is still OK.
extern "C" KX_LC_RET KXL_LC_FrameInput(int32_t ch, KX_VID_BUFFER *pVidBuf_In, int32_t in_w, int32_t in_h)
{
    (void)ch;
    std::lock_guard lock(g.m);
    if (!g._gles_LDC_Initialized.load())
        return KX_LC_RET_OK;
    if (pVidBuf_In == nullptr || in_w <= 0 || in_h <= 0) {
        printf("_gles_LDC : no frame to correct (%dx%d)\n", in_w, in_h);
        return KX_LC_RET_OK;
    }
    _gles_LDC_Process(pVidBuf_In, in_w, in_h);
    return KX_LC_RET_OK;
}

extern "C" KX_VID_BUFFER *KXL_LC_FrameOutput(int32_t ch)
{
    (void)ch;
    std::lock_guard lock(g.m);
    if (!g._gles_LDC_Initialized.load())
        return nullptr;
    // Adding kFrames - 1 steps back by one without a negative remainder: proc_idx 0 gives 3, and 2
    // gives 1. The frame returned is drawn over by the fourth input after the one that filled it.
    return &g.LDC_vOutput[(g.proc_idx + kFrames - 1) % kFrames];
}

extern "C" KX_LC_RET KXL_LC_Deinit(void)
{
    // Cleared before waiting, so that calls arriving from now on return early and no new frame
    // begins.
    g._gles_LDC_Initialized.store(false);
    while (g._gles_LDC_Working.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(g.m);
    for (int k = 0; k < kFrames; k++) {
        // The three contexts share one display, so the first entry's serves for every image. This
        // must run before the loop below resets the contexts.
        if (g.InputImage_EglImage[k] != nullptr && g.destroy_image != nullptr)
            g.destroy_image(g.ctx[0].mEGLDisplay, g.InputImage_EglImage[k]);
        g.InputImage_EglImage[k] = nullptr;
        g.in_pixmap[k] = fbdev_pixmap{};
        g.out_pixmap[k] = fbdev_pixmap{};
    }
    for (_GLES_Context &c : g.ctx) {
        if (c.mEGLDisplay == EGL_NO_DISPLAY)
            continue;
        // GL objects can be deleted only while their context is current; if it cannot be made
        // current, they go with the context.
        if (c.mEGLContext != EGL_NO_CONTEXT && c.mEGLSurface != EGL_NO_SURFACE &&
            eglMakeCurrent(c.mEGLDisplay, c.mEGLSurface, c.mEGLSurface, c.mEGLContext)) {
            if (c.hShaderProgram != 0)
                glDeleteProgram(c.hShaderProgram);
            if (c.hVertShader != 0)
                glDeleteShader(c.hVertShader);
            if (c.hFragShader != 0)
                glDeleteShader(c.hFragShader);
            // A surface or context that is still current is only marked for deletion, so it is
            // released before being destroyed.
            eglMakeCurrent(c.mEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (c.mEGLSurface != EGL_NO_SURFACE)
            eglDestroySurface(c.mEGLDisplay, c.mEGLSurface);
        if (c.mEGLContext != EGL_NO_CONTEXT)
            eglDestroyContext(c.mEGLDisplay, c.mEGLContext);
        // Back to the defaults, so a later KXL_LC_Setup_Input starts from an empty entry with
        // ready false.
        c = _GLES_Context{};
    }
    gles_lut_free(&g.LUTStrc_Cur);
    gles_lut_free(&g.LUTStrc_Prefetch);
    // The waiting table has just been freed, so the request to take it over must go as well.
    g.Transistion_F = false;
    /* The output frames are kept: a caller may still hold the last one. */
    return KX_LC_RET_OK;
}

// Affects only the printing; the times are gathered either way.
extern "C" void _gles_LDC_DispProcTime(int on) { g.report = on != 0; }

// Forwards its arguments unchanged. KXL_LC_lut_LoadFromFile loads through this name, while
// _gles_LDC_Init calls the table code directly.
extern "C" int gles_lut_load_from_fileLC(const char *pFileName, struct tag_LUTStrc *pLutStrc, int x_add, int y_add)
{
    return gles_lut_load_from_file(pFileName, pLutStrc, x_add, y_add);
}

extern "C" int gles_lut_TransitionProcLC(struct tag_LUTStrc *pDst, const struct tag_LUTStrc *pSrc, float Ratio)
{
    return gles_lut_TransitionProc(pDst, pSrc, Ratio);
}
