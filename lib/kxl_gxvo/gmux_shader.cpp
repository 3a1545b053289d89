/*
 * gmux_shader.cpp - the compositor's six shader programs (GLSL ES 1.00):
 * one vertex shader for all, and fragment shaders for ARGB pictures,
 * three-plane YUV 4:2:0, combined YUV 4:2:0 (two chroma offsets), YUV
 * through a lens-correction table, and opaque black.
 *
 * Caller: the render thread, once per surface, with the surface current.
 */
#include "gmux.h"

#include <cstdio>

namespace gmux {

namespace {

// Holds the GLSL sources as string constants and turns them into linked programs, one per fragment
// source, each paired with this same vertex shader. compile_programs walks the fragment table, has
// compile build both stages, and stores each linked program in the surface under the table index.
// Fragment shaders that sample a texture get their position through v_tex, so its name and type
// must match on both sides. GLSL wants the version directive first, which is why the raw string
// starts right after its parenthesis.
constexpr const char *kVertex = R"(#version 100
precision mediump float;
attribute vec4 a_v4Position;
attribute vec2 a_v2TexCoord;
uniform mat4 uMvp;
varying vec2 v_tex;
void main()
{
    gl_Position = uMvp * a_v4Position;
    v_tex = a_v2TexCoord;
}
)";

/* YUV to RGB with U and V centred on 0.5. */
#define KX_YUV2RGB                                                                                                   \
    "vec4 yuv2rgb(float y, float u, float v)\n"                                                                      \
    "{\n"                                                                                                            \
    "    u -= 0.5;\n"                                                                                                \
    "    v -= 0.5;\n"                                                                                                \
    "    return vec4(y + 1.13983 * v, y - 0.39465 * u - 0.58060 * v, y + 2.03211 * u, 1.0);\n"                      \
    "}\n"

// Copies the sampled texel unchanged, alpha included, so any blending sees the picture's own
// alpha.
constexpr const char *kScale = R"(#version 100
precision mediump float;
varying vec2 v_tex;
uniform sampler2D diffuse;
uniform sampler2D LUT_X;
uniform sampler2D LUT_Y;
void main()
{
    gl_FragColor = texture2D(diffuse, v_tex);
}
)";

// Ordinary literals are used here so that the conversion macro can be joined in. Coordinates are
// normalized, so one v_tex addresses the same spot in all three planes even when the chroma planes
// are smaller. With u and v at 0.5 the chroma terms vanish: y = 0.5 gives mid grey.
constexpr const char *kCnvt420 = "#version 100\n"
                                 "precision mediump float;\n"
                                 "varying vec2 v_tex;\n"
                                 "uniform sampler2D diffuseY;\n"
                                 "uniform sampler2D diffuseU;\n"
                                 "uniform sampler2D diffuseV;\n"
                                 "uniform sampler2D LUT_X;\n"
                                 "uniform sampler2D LUT_Y;\n" KX_YUV2RGB
                                 "void main()\n"
                                 "{\n"
                                 "    gl_FragColor = yuv2rgb(texture2D(diffuseY, v_tex).r, texture2D(diffuseU, v_tex).r,\n"
                                 "                           texture2D(diffuseV, v_tex).r);\n"
                                 "}\n";

/* One luminance texture: Y in its top two thirds, then Cb, then Cr. */
#define KX_COMBINED(cr_offset)                                                                                      \
    "#version 100\n"                                                                                                 \
    "precision mediump float;\n"                                                                                     \
    "varying vec2 v_tex;\n"                                                                                          \
    "uniform sampler2D diffuse;\n"                                                                                   \
    "uniform sampler2D LUT_X;\n"                                                                                     \
    "uniform sampler2D LUT_Y;\n" KX_YUV2RGB "void main()\n"                                                          \
    "{\n"                                                                                                            \
    "    float y = texture2D(diffuse, vec2(v_tex.s, 0.666667 * v_tex.t)).r;\n"                                       \
    "    float u = texture2D(diffuse, vec2(v_tex.s / 2.0, 0.666667 + 0.666667 * v_tex.t / 4.0)).r;\n"                \
    "    float v = texture2D(diffuse, vec2(v_tex.s / 2.0, " cr_offset " + 0.666667 * v_tex.t / 4.0)).r;\n"           \
    "    gl_FragColor = yuv2rgb(y, u, v);\n"                                                                         \
    "}\n"

// Cr starts at 0.666667 + 0.166667 = 0.833333. In a texture of 720 rows, Y takes rows 0 to 480, Cb
// 480 to 600 and Cr 600 to 720. Halving v_tex.s keeps chroma reads in the left half of the
// texture.
constexpr const char *kCombined = KX_COMBINED("(0.666667 + 0.666667 / 4.0)");
// Dividing by 3.9 moves only the Cr start, to about 0.8376, or row 603 of 720 instead of 600.
constexpr const char *kCombined2 = KX_COMBINED("(0.666667 + 0.666667 / 3.9)");

// The red channels of LUT_X and LUT_Y give the source s and t for this output position. Entries of
// 0.25 and 0.75 make all three planes sample at (0.25, 0.75), so luma and chroma stay aligned.
constexpr const char *kCnvt420Lut = "#version 100\n"
                                    "precision mediump float;\n"
                                    "varying vec2 v_tex;\n"
                                    "uniform sampler2D diffuseY;\n"
                                    "uniform sampler2D diffuseU;\n"
                                    "uniform sampler2D diffuseV;\n"
                                    "uniform sampler2D LUT_X;\n"
                                    "uniform sampler2D LUT_Y;\n" KX_YUV2RGB
                                    "void main()\n"
                                    "{\n"
                                    "    vec2 p = vec2(texture2D(LUT_X, v_tex).r, texture2D(LUT_Y, v_tex).r);\n"
                                    "    gl_FragColor = yuv2rgb(texture2D(diffuseY, p).r, texture2D(diffuseU, p).r,\n"
                                    "                           texture2D(diffuseV, p).r);\n"
                                    "}\n";

constexpr const char *kFill = R"(#version 100
precision mediump float;
uniform sampler2D LUT_X;
uniform sampler2D LUT_Y;
void main()
{
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

// The order is the program index used in hShaderProgram, so entries must not be reordered on their
// own. If kPrograms exceeds the list, the extra entries are null, which compile reports.
constexpr const char *kFragments[kPrograms] = {kScale, kCnvt420, kCombined, kCombined2, kCnvt420Lut, kFill};

// Returns 0 for a null source; a failed compile is only logged, and the shader name is still
// returned for the caller to delete.
GLuint compile(GLenum type, const char *source)
{
    if (source == nullptr) {
        printf("Error: wrong shader code %s:%i\n", __FILE__, __LINE__);
        printf("GMUX : Error: wrong shader %s:%i\n", __FILE__, __LINE__);
        return 0;
    }
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &source, nullptr);
    glCompileShader(sh);
    // Starting from GL_FALSE makes a status query that writes nothing count as a failure.
    GLint ok = GL_FALSE;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The empty initial string keeps the printf valid if GL writes no log; longer logs are cut
        // to fit, terminator included.
        char log[2048] = "";
        glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        printf("Log START:\n%s\nLog END\n\n", log);
        printf("Compilation FAILED!\n");
        printf("GMUX : Error: wrong shader %s:%i\n", __FILE__, __LINE__);
    }
    return sh;
}

} // namespace

// Needs a current GL context, which will own the programs. Attribute locations are not bound
// before linking, so they can differ from one program to the next.
void compile_programs(KxGlesSurfaceObj &s)
{
    for (int i = 0; i < kPrograms; i++) {
        GLuint program = glCreateProgram();
        GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
        GLuint fs = compile(GL_FRAGMENT_SHADER, kFragments[i]);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // An attached shader is only marked for deletion here; GL frees it when its program is
        // deleted.
        glDeleteShader(vs);
        glDeleteShader(fs);
        s.hShaderProgram[i] = program;
    }
}

} // namespace gmux
