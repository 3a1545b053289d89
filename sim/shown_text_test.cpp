/*
 * shown_text_test.cpp - what reaches the host's terminal of a board's text.
 */
#include "shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Feeds byte strings to the escaping, to the count of bytes a stream reader holds back, and to the
// printing of a whole line, and compares each result exactly. The first table covers single
// characters and malformed bytes, the second the end of a piece of a stream, the third names that
// try to break out of their line. The tests share no state; the last builds on the first, as
// kx_print_shown escapes through kx_shown_text with newlines not kept.
TEST(ShownText, ControlBytesAreShownEscapedAndTextIsKept)
{
    struct Case {
        // A std::string, so the NUL row can carry its length of 8. Some literals are split, as in
        // "\x9b" "31m", because a hex escape would take the digits after it too.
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
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", true, "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c",
         "Unicode's line and paragraph separators (U+2028, U+2029)"},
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

// The search goes back at most three bytes to a lead byte. For "ab\xe2\x86" it finds 0xe2 two
// bytes back, which starts a character of 3, so 2 are held.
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
    // The input is escaped in the message too, as it may hold broken UTF-8.
    for (const Case &c : cases)
        EXPECT_EQ(kx_shown_text_held_back(c.in), c.held) << kx_shown_text(c.in);
}

/* A line of the launcher that quotes a name the board made stays one line
 * of its output, whatever the board put in the name: no line begins with
 * the board's words, no control reaches the terminal, and a line shown once
 * (a quoted error shown in a line printed whole) is shown the same again. */
TEST(ShownText, ALineQuotingTheBoardsTextStaysOneLine)
{
    // Plain printable text that escaping leaves as it is, so just the break before it can keep it
    // from starting a line.
    const std::string forged = "kxsim: FORGED the drive scenario ended as it says: a power-off";
    struct Case {
        std::string name;
        std::string shown;
        const char *why;
    } cases[] = {
        {"normal/x\n" + forged + "\nrecordings on the card: 0\ny.avi",
         "normal/x\\x0a" + forged + "\\x0arecordings on the card: 0\\x0ay.avi", "line breaks"},
        {"normal/x\r" + forged, "normal/x\\x0d" + forged, "a carriage return back to the line's start"},
        {"normal/x\r\n" + forged, "normal/x\\x0d\\x0a" + forged, "a carriage return and a line break"},
        {"normal/x\v" + forged + "\f" + forged, "normal/x\\x0b" + forged + "\\x0c" + forged,
         "a vertical tab and a form feed"},
        {"normal/x\x1b[2K\x1b[1G" + forged, "normal/x\\x1b[2K\\x1b[1G" + forged,
         "the line erased and the cursor at its start"},
        {"normal/x\x1b" "E" + forged, "normal/x\\x1bE" + forged, "the terminal's own next line (ESC E)"},
        {"normal/x\xc2\x85" + forged, "normal/x\\xc2\\x85" + forged, "the next-line control NEL (U+0085)"},
        {std::string("normal/x\0", 9) + "\n" + forged, "normal/x\\x00\\x0a" + forged, "a NUL, then a line break"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        char *buf = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buf, &size);
        ASSERT_NE(out, nullptr);
        kx_print_shown(out, "  " + c.name + "  2.4 MB  RIFF ok");
        // The stream must be closed before buf and size are read: open_memstream brings them up to
        // date on a flush or close. The buffer is then the caller's to free.
        fclose(out);
        const std::string printed(buf, size);
        free(buf);
        EXPECT_EQ(printed, "  " + c.shown + "  2.4 MB  RIFF ok\n");
        // Cut before the final newline, which would itself be escaped as \x0a.
        const std::string line = printed.substr(0, printed.find('\n'));
        // Holds because a backslash is not escaped: "\x0a" once shown is four printable
        // characters.
        EXPECT_EQ(kx_shown_text(line), line) << "shown again, the same";
    }
}
