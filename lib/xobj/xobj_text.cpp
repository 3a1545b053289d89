/*
 * xobj_text.cpp - UTF-8 text, bitmap-font glyphs and text objects.
 *
 * A font is an image package whose images are glyphs named by their code
 * point ("%04x"), stored as RGB565 with an 8-bit coverage; a glyph's width
 * is its advance. Drawing a text loads each glyph from the font (read from
 * its file once and kept, xobj_bpk.cpp), recolours it and puts it into an
 * object.
 *
 * A text object (style 8) is an object whose picture is its text: its draw
 * callback UIobj_TextLayout places it inside its parent by its alignment,
 * sizes it to the text and renders it in the colour that follows the
 * parent button's state (normal, pressed, checked).
 *
 * Callers: the screens, on the GUI thread.
 *
 * DESIGN: formats are the screens' own literals (the printf-like entry
 * points are checked by the compiler); texts from outside reach the toolkit
 * only as arguments or through UIobj_SetText, never as a format.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kTextMax = 255;
constexpr uint32_t kReplacement = 0xFFFD;

uint32_t rgb565_of(uint32_t colour)
{
    uint32_t r = (colour >> 19) & 0x1F, g = (colour >> 10) & 0x3F, b = (colour >> 3) & 0x1F;
    return r << 11 | g << 5 | b;
}

uint32_t text_colour(const XOBJ *o)
{
    const XOBJ *p = xobj::used(o->parent);
    uint32_t state = p != nullptr ? p->button_state : 0;
    if (state & XOBJ_BTN_CHECKED)
        return o->colors[2];
    if ((state & XOBJ_BTN_PRESS_MASK) == XOBJ_BTN_PRESSED_IN)
        return o->colors[1];
    return o->colors[0];
}

template <typename F> int each_text_target(int hObj, F f)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 1;
    if (xobj::is_group(o)) {
        for (int i = 0; i < o->member_count && i < XOBJ_MAX; i++)
            if (XOBJ *m = xobj::used(o->members[i]))
                f(m);
    } else {
        f(o);
    }
    return 0;
}

} // namespace

int Utf8_Decode(uint32_t *out, int capacity, const char *text, int length)
{
    if (out == nullptr || capacity <= 0)
        return 0;
    int count = 0;
    if (text != nullptr) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
        const uint8_t *end = length >= 0 ? p + length : nullptr;
        while (count < capacity - 1) {
            if (end != nullptr && p >= end)
                break;
            uint8_t lead = *p;
            if (end == nullptr && lead == 0)
                break;
            int trail = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : 0;
            if (end != nullptr && p + trail >= end)
                break;
            uint32_t cp;
            if (lead < 0x80)
                cp = lead;
            else if (lead < 0xC0 || lead >= 0xF8)
                cp = kReplacement; /* not a lead byte */
            else
                cp = lead & (0x3Fu >> trail);
            bool cut = false;
            for (int i = 1; i <= trail; i++) {
                if (end == nullptr && p[i] == 0) {
                    cut = true; /* the text ends inside a sequence */
                    break;
                }
                cp = cp << 6 | (p[i] & 0x3Fu);
            }
            if (cut)
                break;
            out[count++] = cp;
            p += 1 + trail;
        }
    }
    out[count] = 0;
    return count;
}

int FontNbf_Draw(int hObj, const char *font, const char *text, XRECT *out, int x, int y,
                 uint32_t colour, int blend)
{
    if (!xobj::port_ok() || font == nullptr || text == nullptr)
        return 0;
    char buf[kTextMax + 1];
    int len = static_cast<int>(strnlen(text, kTextMax));
    xobj::port().UIApp_AnsiToUtf8(buf, sizeof(buf), text, len);
    uint32_t cps[kTextMax + 1];
    Utf8_Decode(cps, kTextMax + 1, buf, kTextMax + 1);

    std::shared_ptr<const std::vector<uint8_t>> contents;
    FILE *fp = xobj::package_open(font, contents);
    if (fp == nullptr) {
        printf("Error : FontNbf : Can't open (%s)\n", font);
        return 0;
    }
    std::vector<BPK_IMAGE *> glyphs;
    int text_w = 0, text_h = 0;
    for (int i = 0; cps[i] != 0; i++) {
        char name[16];
        snprintf(name, sizeof(name), "%04x", cps[i]);
        BPK_IMAGE *g = Bpk_LoadFromFile(fp, name);
        if (g == nullptr)
            continue; /* a character the font lacks takes no room */
        text_w += g->width;
        if (g->height > text_h)
            text_h = g->height;
        glyphs.push_back(g);
    }
    if (out != nullptr)
        *out = {x, y, text_w, text_h};
    if (hObj != 0) {
        uint32_t c565 = rgb565_of(colour);
        for (BPK_IMAGE *g : glyphs) {
            if ((g->flags & BPK_FLAG_FORMAT) == XFMT_RGB565A8) {
                size_t n = static_cast<size_t>(g->width) * g->height;
                for (size_t i = 0; i < n; i++) {
                    uint32_t v;
                    memcpy(&v, g->pixels + i * 4, 4);
                    v = (v & 0xFFFF0000u) | c565;
                    memcpy(g->pixels + i * 4, &v, 4);
                }
            }
            UIobj_PutBpk(hObj, g, x, y, blend);
            x += g->width;
        }
    }
    fclose(fp);
    for (BPK_IMAGE *g : glyphs)
        Bpk_FreeImage(g);
    return x;
}

int FontNbf_Printf(int hObj, const char *font, XRECT *out, int x, int y, const char *format, ...)
{
    char text[kTextMax + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    return FontNbf_Draw(hObj, font, text, out, x, y, 0xFFFFFFFFu, 1);
}

int UIobj_DrawText(int parent, int x, int y, const char *font, uint32_t colour, uint32_t align,
                   const char *format, ...)
{
    char text[kTextMax + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);

    XRECT size = {0, 0, 0, 0};
    FontNbf_Draw(0, font, text, &size, x, y, colour, 0);
    int h = xobj::create_at(0, parent, x, y, size.w, size.h);
    if (h == 0)
        return 0;
    XOBJ *o = &xobj::g_obj[h];
    o->style = XOBJ_STYLE_TEXT;
    o->package_path = font;
    memcpy(o->text, text, sizeof(o->text));
    o->text_x = x;
    o->text_y = y;
    o->text_align = align;
    for (uint32_t &c : o->colors)
        c = colour;
    o->last_color = colour;
    o->text_changed = 1;
    o->draw_fn = UIobj_TextLayout;
    o->state |= XOBJ_ST_NOTOUCH;
    UIobj_TextLayout(h, nullptr, 0);
    if (XOBJ *p = xobj::used(parent); p != nullptr && xobj::is_group(p))
        xobj::add_member(parent, h);
    return h;
}

int UIobj_TextLayout(int hObj, void *, int)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 0;
    XOBJ *p = xobj::used(o->parent);
    XRECT pr = p != nullptr ? p->rect : XRECT{0, 0, 0, 0};
    XRECT size = {0, 0, 0, 0};
    FontNbf_Draw(0, o->package_path, o->text, &size, 0, 0, 0, 0);

    int dx = 0, dy = 0;
    if (o->text_align & XOBJ_ALIGN_HCENTER)
        dx = pr.w / 2 - size.w / 2;
    if (o->text_align & XOBJ_ALIGN_RIGHT)
        dx = pr.w - size.w;
    if (o->text_align & XOBJ_ALIGN_VCENTER)
        dy = pr.h / 2 - size.h / 2;
    if (o->text_align & XOBJ_ALIGN_BOTTOM)
        dy = pr.h - size.h;
    int nx = pr.x + dx + o->text_x;
    int ny = pr.y + dy + o->text_y;

    bool moved = nx != o->rect.x || ny != o->rect.y;
    bool resized = size.w != o->rect.w || size.h != o->rect.h;
    if (moved || resized) {
        /* The next invalidation also recomposes the area left behind; an
         * area not recomposed yet stays part of it. */
        XRECT &pv = o->prev_rect;
        if (pv.w <= 0 || pv.h <= 0) {
            pv = o->rect;
        } else if (o->rect.w > 0 && o->rect.h > 0) {
            int x0 = std::min(pv.x, o->rect.x), y0 = std::min(pv.y, o->rect.y);
            int x1 = std::max(pv.x + pv.w, o->rect.x + o->rect.w);
            int y1 = std::max(pv.y + pv.h, o->rect.y + o->rect.h);
            pv = {x0, y0, x1 - x0, y1 - y0};
        }
        o->dirty = 1;
    }
    if (resized)
        UIobj_SetSize(hObj, size.w, size.h);
    o->rect.x = nx;
    o->rect.y = ny;

    uint32_t colour = text_colour(o);
    if (colour != o->last_color || o->text_changed || resized) {
        UIobj_Clear(hObj);
        FontNbf_Draw(hObj, o->package_path, o->text, nullptr, 0, 0, colour, 0);
        o->dirty = 1;
    }
    o->last_color = colour;
    o->text_changed = 0;
    return 1;
}

int UIobj_SetText(int hObj, const char *text)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 1;
    o->dirty = 1;
    memset(o->text, 0, sizeof(o->text));
    if (text != nullptr)
        memcpy(o->text, text, strnlen(text, kTextMax));
    o->text_changed = 1;
    if (o->draw_fn != nullptr)
        o->draw_fn(hObj, nullptr, 1);
    return 0;
}

int UIobj_SetTextAlign(int hObj, uint32_t align)
{
    return each_text_target(hObj, [align](XOBJ *t) {
        t->dirty = 1;
        t->text_align = align;
        if (t->draw_fn != nullptr)
            t->draw_fn(t->handle, nullptr, static_cast<int>(align));
    });
}

int UIobj_SetTextColor(int hObj, uint32_t colour)
{
    return UIobj_SetTextColors(hObj, colour, colour, colour, colour);
}

int UIobj_SetTextColors(int hObj, uint32_t normal, uint32_t pressed, uint32_t checked,
                        uint32_t fourth)
{
    return each_text_target(hObj, [=](XOBJ *t) {
        t->dirty = 1;
        t->colors[0] = normal;
        t->colors[1] = pressed;
        t->colors[2] = checked;
        t->colors[3] = fourth;
        if (t->draw_fn != nullptr)
            t->draw_fn(t->handle, nullptr, static_cast<int>(normal));
    });
}
