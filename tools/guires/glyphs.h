/*
 * glyphs.h - glyphs rendered with FreeType from the system's font files.
 *
 * A glyph is an 8-bit coverage image in a cell of the font's height whose
 * width is the glyph's advance, with the baseline at a fixed row, so that
 * glyphs of one font line up side by side. Code points the first face lacks
 * come from the next (the Latin face first, then the Hangul face).
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guires {

struct Coverage {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> a; /* w x h coverage, rows from the top */
};

class GlyphRenderer {
  public:
    /* Opens the faces in order of preference; null with a reason in err. */
    static std::unique_ptr<GlyphRenderer> open(const std::vector<std::string> &faces,
                                               std::string &err);
    ~GlyphRenderer();
    GlyphRenderer(const GlyphRenderer &) = delete;
    GlyphRenderer &operator=(const GlyphRenderer &) = delete;

    /* Renders a code point in a cell `height` pixels high; false when no
     * face has it. */
    bool render(uint32_t cp, int height, Coverage &out);
    /* Renders a UTF-8 text as one coverage strip (glyphs side by side). */
    Coverage render_text(const std::string &utf8, int height);

  private:
    GlyphRenderer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/* Code points of a UTF-8 text (valid text only: the tool's own strings). */
std::vector<uint32_t> utf8_code_points(const std::string &utf8);

} // namespace guires
