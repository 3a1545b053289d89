/*
 * shown_text.cpp - control bytes shown escaped.
 */
#include "shown_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

/* The length of the UTF-8 character that starts with lead, 0 when lead
 * starts none (a continuation byte, or a byte UTF-8 never uses). */
size_t utf8_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

/* Whether text[at..] holds a whole, well-formed character of n bytes
 * (no overlong form, no surrogate, nothing past U+10FFFF). */
bool whole_character(std::string_view text, size_t at, size_t n, uint32_t &code)
{
    if (at + n > text.size())
        return false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    code = byte(0) & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; i++) {
        if ((byte(i) & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    return code >= kLeast[n] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

/* Unicode's controls of the text's direction: embeddings and overrides
 * (U+202A-U+202E) and isolates (U+2066-U+2069). A terminal that honours
 * them shows the text after them in another order than it has (a name
 * read backwards, a line that seems to say what it does not). */
bool direction_control(uint32_t code)
{
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

/* Unicode's line and paragraph separators (U+2028, U+2029): a reader that
 * knows Unicode starts a line after them, as after a newline. */
bool line_separator(uint32_t code)
{
    return code == 0x2028 || code == 0x2029;
}

void escape_byte(std::string &out, unsigned char c)
{
    char buf[5];
    snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
}

} // namespace

std::string kx_shown_text(std::string_view text, bool lines)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if ((c >= 0x20 && c != 0x7F) || c == '\t' || (lines && c == '\n'))
                out += static_cast<char>(c);
            else
                escape_byte(out, c);
            at++;
            continue;
        }
        const size_t n = utf8_length(c);
        uint32_t code = 0;
        if (n == 0 || !whole_character(text, at, n, code) || (code >= 0x80 && code <= 0x9F) ||
            direction_control(code) || line_separator(code)) {
            /* a byte of no whole character, a C1 control, a control of the
             * direction or Unicode's own line break: each byte shown */
            const size_t shown = n != 0 && whole_character(text, at, n, code) ? n : 1;
            for (size_t i = 0; i < shown; i++)
                escape_byte(out, static_cast<unsigned char>(text[at + i]));
            at += shown;
            continue;
        }
        out.append(text.substr(at, n));
        at += n;
    }
    return out;
}

size_t kx_shown_text_held_back(std::string_view text)
{
    /* the last lead byte within the last three bytes, if its character is
     * not whole yet */
    for (size_t back = 1; back <= 3 && back <= text.size(); back++) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue; /* a continuation byte: look further back */
        const size_t n = utf8_length(c);
        return n > back ? back : 0;
    }
    return 0;
}

void kx_print_shown(FILE *out, std::string_view line)
{
    fprintf(out, "%s\n", kx_shown_text(line).c_str());
}

std::string kx_errno_text(const std::string &what, int err)
{
    return what + ": " + strerror(err);
}
