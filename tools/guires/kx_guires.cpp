/*
 * kx_guires - builds the GUI's resources: the image package, the four
 * bitmap fonts and script.xml.
 *
 *   kx_guires --out DIR [--latin FONT.ttf] [--hangul FONT.ttf]
 *
 * Writes DIR/wyd_image.nbf, DIR/fnt16.nbf, fnt18.nbf, fnt24.nbf, fnt28.nbf
 * and DIR/script.xml, each replaced whole. Glyphs come from the Latin face
 * first and from the Hangul face for what it lacks.
 */
#include "bpk_writer.h"
#include "glyphs.h"
#include "resources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#ifndef KX_FONT_LATIN
// Command-line entry that turns two font files into the complete set of resource files in an
// existing folder. It reads the options, opens the fonts, and then writes the images, the four
// fonts and the script in that order. The first failure ends the run with exit code 1, and files
// written before it stay in place; wrong usage gives 2. The two font paths are defaults that the
// build or the options can replace.
#define KX_FONT_LATIN "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif
#ifndef KX_FONT_HANGUL
#define KX_FONT_HANGUL "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"
#endif

namespace {

int usage()
{
    fprintf(stderr, "usage: kx_guires --out DIR [--latin FONT.ttf] [--hangul FONT.ttf]\n");
    return 2;
}

bool write_text(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "wb");
    if (fp == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    // Closing comes first, so the file is closed whatever the write did. Only a fully written and
    // closed file is renamed over the old one.
    ok = fclose(fp) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string out, latin = KX_FONT_LATIN, hangul = KX_FONT_HANGUL;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Every option takes a value, so an argument in last place is wrong whatever it says:
        // "--out DIR --latin" ends in the usage text.
        if (i + 1 >= argc)
            return usage();
        if (a == "--out")
            out = argv[++i];
        else if (a == "--latin")
            latin = argv[++i];
        else if (a == "--hangul")
            hangul = argv[++i];
        else
            return usage();
    }
    if (out.empty())
        return usage();
    struct stat st;
    // The folder is not created here; checking it first saves drawing everything before the first
    // write would fail.
    if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "kx_guires: %s: not a folder\n", out.c_str());
        return 1;
    }
    std::string err;
    auto glyphs = guires::GlyphRenderer::open({latin, hangul}, err);
    if (!glyphs) {
        fprintf(stderr, "kx_guires: %s\n", err.c_str());
        return 1;
    }
    std::vector<guires::BpkImage> images = guires::build_images(*glyphs);
    // Passed by copy, as write_bpk sorts its list; images is still needed for the count printed at
    // the end.
    err = guires::write_bpk(out + "/wyd_image.nbf", images);
    if (!err.empty()) {
        fprintf(stderr, "kx_guires: %s\n", err.c_str());
        return 1;
    }
    // The sizes are cell heights in pixels and become part of the file names, fnt16.nbf to
    // fnt28.nbf.
    for (int size : {16, 18, 24, 28}) {
        std::string name = out + "/fnt" + std::to_string(size) + ".nbf";
        err = guires::write_bpk(name, guires::build_font(*glyphs, size));
        if (!err.empty()) {
            fprintf(stderr, "kx_guires: %s\n", err.c_str());
            return 1;
        }
    }
    if (!write_text(out + "/script.xml", guires::script_xml())) {
        fprintf(stderr, "kx_guires: %s/script.xml: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    printf("kx_guires: %zu images, 4 fonts of %zu glyphs, script.xml in %s\n", images.size(),
           guires::font_code_points().size(), out.c_str());
    return 0;
}
