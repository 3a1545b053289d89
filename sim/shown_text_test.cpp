/*
 * shown_text_test.cpp - what reaches the host's terminal of a board's text.
 */
#include "shown_text.h"

#include <gtest/gtest.h>

TEST(ShownText, ControlBytesAreShownEscapedAndTextIsKept)
{
    struct Case {
        std::string in;
        bool lines;
        std::string out;
        const char *why;
    } cases[] = {
        {"recordings on the card: 3", true, "recordings on the card: 3", "plain text as it is"},
        {"a\tb\nc\n", true, "a\tb\nc\n", "tabs and, for lines, newlines kept"},
        {"line\n", false, "line\\x0a", "a quoted line's newline shown"},
        {"\x1b]0;title\x07\x1b[31mred", true, "\\x1b]0;title\\x07\\x1b[31mred", "a title and a colour"},
        {"cr\rback\x7f", true, "cr\\x0dback\\x7f", "carriage return and DEL"},
        {std::string("nul\0here", 8), true, "nul\\x00here", "a NUL byte"},
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x9a\x97", true, "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x9a\x97",
         "whole UTF-8 characters kept"},
        {"\xc2\x9b" "31m", true, "\\xc2\\x9b31m", "the C1 control CSI in UTF-8"},
        {"\x9b" "31m", true, "\\x9b31m", "a lone C1 byte (an 8-bit terminal's CSI)"},
        {"abc\xe2\x80\xae" "cba.avi", true, "abc\\xe2\\x80\\xaecba.avi", "a right-to-left override (U+202E)"},
        {"\xe2\x80\xaa" "a\xe2\x80\xac", true, "\\xe2\\x80\\xaaa\\xe2\\x80\\xac",
         "a left-to-right embedding (U+202A) and its end (U+202C)"},
        {"\xe2\x81\xa6" "x\xe2\x81\xa9", true, "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
         "a left-to-right isolate (U+2066) and its end (U+2069)"},
        {"5\xe2\x80\xb0 \xe2\x80\xa7 x\xe2\x81\xb0", true, "5\xe2\x80\xb0 \xe2\x80\xa7 x\xe2\x81\xb0",
         "characters near them kept (U+2030, U+2027, U+2070)"},
        {"\xc3(", true, "\\xc3(", "a lead byte without its continuation"},
        {"\xc0\xaf", true, "\\xc0\\xaf", "an overlong '/'"},
        {"\xed\xa0\x80", true, "\\xed\\xa0\\x80", "a surrogate"},
        {"\xf4\x90\x80\x80", true, "\\xf4\\x90\\x80\\x80", "past U+10FFFF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kx_shown_text(c.in, c.lines), c.out) << c.why;
}

TEST(ShownText, AStreamHoldsBackOnlyACharacterNotYetWhole)
{
    struct Case {
        std::string in;
        size_t held;
    } cases[] = {
        {"abc", 0},
        {"ab\xc3", 1},
        {"ab\xe2\x86", 2},
        {"ab\xf0\x9f\x9a", 3},
        {"ab\xf0\x9f\x9a\x97", 0},
        {"ab\xc3\xa9", 0},
        {"ab\x80", 0}, /* a stray continuation byte completes nothing */
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kx_shown_text_held_back(c.in), c.held) << kx_shown_text(c.in);
}
