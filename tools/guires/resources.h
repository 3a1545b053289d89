/*
 * resources.h - the GUI's resources: the image package with every picture
 * the screens name (drawn here), the four bitmap fonts and script.xml.
 *
 * Pictures that follow the menu language exist twice, under "lang_main/"
 * (Korean) and "lang_sub/" (English); buttons have a pressed variant named
 * with "-1". Screen layouts (positions of the script.xml elements, the
 * stored positions of images placed at -1, -1) are fixed here.
 */
#pragma once

#include "bpk_writer.h"
#include "glyphs.h"

#include <string>
#include <vector>

namespace guires {

/* Draws every picture of the image package. */
std::vector<BpkImage> build_images(GlyphRenderer &g);

/* The glyphs of a font whose cells are `height` pixels high: printable
 * ASCII and every other character of the GUI's texts. */
std::vector<BpkImage> build_font(GlyphRenderer &g, int height);

/* The code points every font carries. */
std::vector<uint32_t> font_code_points();

/* The screen descriptions. */
std::string script_xml();

} // namespace guires
