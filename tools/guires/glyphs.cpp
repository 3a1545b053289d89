/*
 * glyphs.cpp - FreeType glyph rendering for the bitmap fonts and the texts
 * drawn into the artwork.
 */
#include "glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>

namespace guires {

// Renders characters into coverage cells by asking the font faces in order and taking the first
// that has the glyph at a size fitting the cell. This struct owns the FreeType library and the
// faces, and remembers the pixel size found for each face and cell height. A face holds one
// current size, so size_face has to run before a glyph is loaded from it. Texts are decoded to
// code points, rendered one by one and joined into a strip.
struct GlyphRenderer::Impl {
    FT_Library lib = nullptr;
    std::vector<FT_Face> faces;
    /* per face and cell height: the pixel size set and the baseline row */
    std::map<std::pair<size_t, int>, int> sizes;

    ~Impl()
    {
        // Faces belong to the library, so they are released before it.
        for (FT_Face f : faces)
            FT_Done_Face(f);
        if (lib != nullptr)
            FT_Done_FreeType(lib);
    }

    static int baseline_of(int height)
    {
        return (height * 4 + 4) / 5; /* 80 % ascent, 20 % descent */
    }

    /* Sets the largest pixel size whose ascent and descent fit the cell. */
    bool size_face(size_t fi, int height)
    {
        auto key = std::make_pair(fi, height);
        FT_Face f = faces[fi];
        auto it = sizes.find(key);
        // A remembered size is still set again, because the face may have been left at the size of
        // another cell height.
        if (it != sizes.end())
            return FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(it->second)) == 0;
        int base = baseline_of(height);
        for (int px = height; px >= 4; px--) {
            if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px)) != 0)
                continue;
            // The metrics are in 1/64 pixel and are rounded up to whole rows. A cell of 16 has its
            // baseline at row 13, so an ascent up to 14 and a descent up to 3 pass; the one row of
            // slack can be clipped in render.
            long asc = (f->size->metrics.ascender + 63) >> 6;
            long desc = (-f->size->metrics.descender + 63) >> 6;
            if (asc <= base + 1 && desc <= height - base) {
                sizes[key] = px;
                return true;
            }
        }
        return false;
    }
};

std::unique_ptr<GlyphRenderer> GlyphRenderer::open(const std::vector<std::string> &faces,
                                                   std::string &err)
{
    // On a later error the half-built renderer is destroyed on return, and Impl's destructor
    // releases the faces opened so far.
    std::unique_ptr<GlyphRenderer> r(new GlyphRenderer());
    r->impl_ = std::make_unique<Impl>();
    if (FT_Init_FreeType(&r->impl_->lib) != 0) {
        err = "FreeType does not start";
        return nullptr;
    }
    for (const std::string &path : faces) {
        FT_Face f = nullptr;
        if (FT_New_Face(r->impl_->lib, path.c_str(), 0, &f) != 0) {
            err = "cannot open font " + path;
            return nullptr;
        }
        r->impl_->faces.push_back(f);
    }
    return r;
}

GlyphRenderer::~GlyphRenderer() = default;

// Index 0 means the face lacks the character. That, a size that does not fit and a failed load
// each move on to the next face; out is written only once a glyph is loaded.
bool GlyphRenderer::render(uint32_t cp, int height, Coverage &out)
{
    for (size_t fi = 0; fi < impl_->faces.size(); fi++) {
        FT_Face f = impl_->faces[fi];
        FT_UInt index = FT_Get_Char_Index(f, cp);
        if (index == 0 || !impl_->size_face(fi, height))
            continue;
        if (FT_Load_Glyph(f, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
            continue;
        FT_GlyphSlot g = f->glyph;
        int advance = static_cast<int>((g->advance.x + 32) >> 6);
        // A glyph reaching left of its origin is shifted to column 0, and the cell widens beyond
        // the advance when the bitmap needs it, so no column is lost.
        int left = std::max(0, g->bitmap_left);
        int w = std::max(advance, left + static_cast<int>(g->bitmap.width));
        if (w <= 0)
            w = 1;
        out.w = w;
        out.h = height;
        out.a.assign(static_cast<size_t>(w) * height, 0);
        int top = Impl::baseline_of(height) - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; row++) {
            int y = top + static_cast<int>(row);
            if (y < 0 || y >= height)
                continue;
            const uint8_t *src = g->bitmap.buffer + static_cast<long>(row) * g->bitmap.pitch;
            for (unsigned col = 0; col < g->bitmap.width; col++) {
                int x = left + static_cast<int>(col);
                if (x < w)
                    out.a[static_cast<size_t>(y) * w + x] =
                        std::max(out.a[static_cast<size_t>(y) * w + x], src[col]);
            }
        }
        return true;
    }
    return false;
}

// Renders all glyphs first, because the strip's width is their sum and its rows cannot be laid out
// before that is known. Characters without a glyph are left out and take no width.
Coverage GlyphRenderer::render_text(const std::string &utf8, int height)
{
    std::vector<Coverage> parts;
    int total = 0;
    for (uint32_t cp : utf8_code_points(utf8)) {
        Coverage c;
        if (render(cp, height, c)) {
            total += c.w;
            parts.push_back(std::move(c));
        }
    }
    Coverage out;
    out.w = total;
    out.h = height;
    out.a.assign(static_cast<size_t>(std::max(total, 0)) * height, 0);
    int x = 0;
    for (const Coverage &c : parts) {
        for (int y = 0; y < height; y++)
            for (int i = 0; i < c.w; i++)
                out.a[static_cast<size_t>(y) * total + x + i] = c.a[static_cast<size_t>(y) * c.w + i];
        x += c.w;
    }
    return out;
}

std::vector<uint32_t> utf8_code_points(const std::string &utf8)
{
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < utf8.size();) {
        uint8_t b = static_cast<uint8_t>(utf8[i]);
        int n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for n = 1, 2, 3. ED 8E 8C gives
        // D, then 34E, then D38C.
        uint32_t cp = n == 0 ? b : b & (0x3Fu >> n);
        for (int k = 1; k <= n && i + k < utf8.size(); k++)
            cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        cps.push_back(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return cps;
}

} // namespace guires
