/*
 * kxl_font.h - the bitmap font of the text-overlay stand-in: printable
 * ASCII in cells of 5 x 7 pixels.
 */
#pragma once

#include <cstdint>

namespace kxl {

inline constexpr int kGlyphW = 5;
inline constexpr int kGlyphH = 7;

/* Rows of the glyph of c, top first, bit 4 the leftmost pixel; characters
 * outside ' '..'~' are drawn as '?'. */
const uint8_t *font_glyph(char c);

} // namespace kxl
