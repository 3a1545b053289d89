/*
 * xobj_text_test.cpp - UTF-8 decoding (against iconv), glyph drawing and
 * text objects: layout, the area a shrinking text leaves, colours that
 * follow the button the text lies on.
 */
#include "xobj_internal.h"
#include "xobj_testutil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <thread>
#include <atomic>

namespace {

/* Code points of a UTF-8 text as iconv reads it. */
std::vector<uint32_t> iconv_code_points(const std::string &text)
{
    // Naming the byte order keeps iconv from writing a byte order mark, which would come out as an
    // extra first code point.
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // A code point takes at least one UTF-8 byte and gives four bytes here, so four per input byte
    // is enough; the spare four keep the buffer from being empty for an empty text.
    std::vector<char> out(text.size() * 4 + 4);
    char *in = const_cast<char *>(text.data());
    size_t in_left = text.size(), out_left = out.size();
    char *o = out.data();
    EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), static_cast<size_t>(-1)) << strerror(errno);
    iconv_close(cd);
    // iconv lowers out_left by what it writes: "abc" starts with 16 bytes, leaves 4, and (16 - 4)
    // / 4 gives 3 code points.
    std::vector<uint32_t> cps((out.size() - out_left) / 4);
    memcpy(cps.data(), out.data(), cps.size() * 4);
    return cps;
}

// Capacity counts the terminating zero, the returned vector leaves it out. A length of -1 makes
// the decoder run to the terminator of the string.
std::vector<uint32_t> decode(const std::string &text, int length, int capacity = 64)
{
    // The filler is not zero, so the check below fails if the decoder does not write its own
    // terminator.
    std::vector<uint32_t> out(static_cast<size_t>(capacity), 0xAAAAAAAA);
    int n = Utf8_Decode(out.data(), capacity, text.c_str(), length);
    EXPECT_EQ(out[static_cast<size_t>(n)], 0u) << "terminated";
    return std::vector<uint32_t>(out.begin(), out.begin() + n);
}

TEST(Utf8, DecodesLikeIconv)
{
    // The literals are split after a hex escape because an escape takes every hex digit that
    // follows: the C after \xB0 would become part of it.
    const std::string texts[] = {
        "abc",
        "펌웨어 업그레이드를 진행중입니다",
        "전원을 끄지 마십시오",
        "\xC2\xB0" "C 20\xE2\x82\xAC",
        "\xF0\x9D\x84\x9E music",
        "20181129_170520",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    };
    // Each text is decoded twice, ended once by its terminator and once by its byte length. The
    // capacity of 256 is above the length of each text, so nothing is cut.
    for (const std::string &t : texts) {
        EXPECT_EQ(decode(t, -1, 256), iconv_code_points(t)) << t;
        EXPECT_EQ(decode(t, static_cast<int>(t.size()), 256), iconv_code_points(t)) << t;
    }
}

TEST(Utf8, StopsAtTheEdgesOfItsInput)
{
    // EA B0 80 is one sequence: 0xA << 12 | 0x30 << 6 | 0 is 0xAC00. Length 4 ends one byte before
    // its end, length 5 just after it. A bad byte gives one 0xFFFD and decoding goes on with the
    // byte after it.
    struct Case {
        std::string text;
        int length, capacity;
        std::vector<uint32_t> want;
        const char *why;
    } cases[] = {
        {"ab\xEA\xB0", -1, 64, {'a', 'b'}, "a sequence cut by the terminator is not read past it"},
        {"ab\xEA\xB0\x80", 4, 64, {'a', 'b'}, "a sequence reaching past the length"},
        {"ab\xEA\xB0\x80", 5, 64, {'a', 'b', 0xAC00}, "the same sequence inside the length"},
        {"abcdef", -1, 4, {'a', 'b', 'c'}, "capacity - 1 code points"},
        {"a\xF8" "b", -1, 64, {'a', 0xFFFD, 'b'}, "an impossible lead byte"},
        {"a\x80" "b", -1, 64, {'a', 0xFFFD, 'b'}, "a continuation byte as lead"},
        {"abc", 0, 64, {}, "length 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.text, c.length, c.capacity), c.want) << c.why;
}

/* A font whose glyphs are solid blocks 8 high: '0' 5, '1' 4, '9' 5, 'a' 5,
 * 'c' 6 wide; 'b' is missing. */
class Text : public xobjtest::Toolkit {
  protected:
    void SetUp() override
    {
        Toolkit::SetUp();
        std::vector<guires::BpkImage> glyphs;
        for (auto [cp, w] : {std::pair{'0', 5}, {'1', 4}, {'9', 5}, {'a', 5}, {'c', 6}}) {
            char name[8];
            // A glyph is named by its code point in four hex digits: '0' becomes "0030", 'a'
            // becomes "0061".
            snprintf(name, sizeof(name), "%04x", cp);
            guires::BpkImage g = solid(name, w, 8, 0x00FFFFFF);
            g.format = 4;
            glyphs.push_back(g);
        }
        font = package("fnt.nbf", glyphs);
    }
    // Path of the font package. SetUp builds it for each test, so a test may overwrite, replace or
    // delete the file.
    std::string font;
};

TEST_F(Text, MissingGlyphsTakeNoRoom)
{
    XRECT r;
    // With object 0 the text is only measured: r gets its place and size, and the x passed in
    // comes back. Drawing into an object returns the x after the last glyph instead, 0 + 5 + 6 =
    // 11 below.
    EXPECT_EQ(FontNbf_Draw(0, font.c_str(), "abc", &r, 7, 9, 0xFFFFFFFF, 0), 7);
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.w, 11) << "a and c side by side";
    EXPECT_EQ(r.h, 8);
    int o = UIobj_Create(0, 0, 0, 0, 20, 10);
    EXPECT_EQ(FontNbf_Draw(o, font.c_str(), "abc", nullptr, 0, 0, 0xFF00FF00, 0), 11);
    const uint8_t *p = UIobj_Get(o)->surface.pixels;
    uint32_t v;
    // Pixel 10 of the top row is the last column of the c, which covers 5 to 10. Green 0xFF keeps
    // six bits in RGB565, and 63 << 2 is 0xFC.
    memcpy(&v, p + 10 * 4, 4);
    EXPECT_EQ(v, 0xFF00FC00u) << "green through RGB565, with the glyph's coverage";
    memcpy(&v, p + 11 * 4, 4);
    EXPECT_EQ(v, 0u) << "nothing past the text";
    testing::internal::CaptureStdout();
    EXPECT_EQ(FontNbf_Draw(o, "nofont.nbf", "a", nullptr, 0, 0, 0, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error : FontNbf : Can't open (nofont.nbf)"),
              std::string::npos);
}

TEST_F(Text, TextObjectsAreAlignedInTheirParent)
{
    int parent = UIobj_Create(0, 0, 10, 10, 100, 50);
    // "10" is 4 + 5 = 9 wide and 8 high, and half of 9 is cut to 4. The wanted positions are on
    // the screen, so they include the parent's own 10, 10. x and y are added after aligning, and
    // RIGHT wins over HCENTER when both are set: 10 + 100 - 9 - 5 = 96.
    struct Case {
        uint32_t align;
        int x, y;
        int want_x, want_y;
    } cases[] = {
        {0, 3, 4, 13, 14},
        {XOBJ_ALIGN_HCENTER | XOBJ_ALIGN_VCENTER, 0, 0, 10 + 50 - 4, 10 + 25 - 4},
        {XOBJ_ALIGN_RIGHT, 0, 0, 10 + 100 - 9, 10},
        {XOBJ_ALIGN_HCENTER | XOBJ_ALIGN_BOTTOM, 0, 2, 10 + 50 - 4, 10 + 50 - 8 + 2},
        {XOBJ_ALIGN_HCENTER | XOBJ_ALIGN_RIGHT, -5, 0, 10 + 100 - 9 - 5, 10},
    };
    for (const Case &c : cases) {
        int t = UIobj_DrawText(parent, c.x, c.y, font.c_str(), 0xFFFFFFFF, c.align, "%d", 10);
        ASSERT_NE(t, 0);
        XRECT r;
        UIobj_GetRect(t, &r);
        EXPECT_EQ(r.x, c.want_x) << "align " << c.align;
        EXPECT_EQ(r.y, c.want_y) << "align " << c.align;
        EXPECT_EQ(r.w, 9);
        EXPECT_TRUE(UIobj_Get(t)->state & XOBJ_ST_NOTOUCH);
    }
}

TEST_F(Text, AShrinkingTextRecomposesTheAreaItLeft)
{
    int back = UIobj_Create(0, 0, 0, 0, 320, 240);
    UIobj_Fill(back, 0xFF000000);
    int t = UIobj_DrawText(back, 20, 20, font.c_str(), 0xFFFFFFFF, 0, "%s", "10");
    XObj_RedrawAll();
    // The 1 covers x 20 to 23 and the 0 covers 24 to 28, so x 27 is lit now and lies outside the
    // 9, which ends at 24. White reads F8 FC F8 because RGB565 keeps 5, 6 and 5 bits.
    EXPECT_EQ(px(27, 22), 0xFFF8FCF8u) << "the 0 of 10";
    UIobj_SetText(t, "9");
    XRECT r;
    UIobj_GetRect(t, &r);
    EXPECT_EQ(r.w, 5);
    EXPECT_EQ(UIobj_Get(t)->prev_rect.w, 9) << "the old, wider area is remembered";
    // No full redraw follows: this call alone must cover both the new area and prev_rect, and then
    // clear prev_rect so that the old area is not composed again.
    UIobj_Invalidate(t);
    EXPECT_EQ(px(27, 22), 0xFF000000u) << "the area left behind is recomposed";
    EXPECT_EQ(px(22, 22), 0xFFF8FCF8u);
    EXPECT_EQ(UIobj_Get(t)->prev_rect.w, 0);
}

TEST_F(Text, TextFollowsTheStateOfItsButton)
{
    int button = UIobj_Create(0, 0, 50, 50, 60, 30);
    int t = UIobj_DrawText(button, 0, 0, font.c_str(), 0xFFFFFFFF, 0, "a");
    // The colours checked below are the first for normal, the second for pressed and the third for
    // checked.
    UIobj_SetTextColors(t, 0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00);
    // Reads the first pixel of the text's own surface, not of the screen, so it shows that the
    // text itself was drawn again in the new colour.
    auto colour = [&] {
        uint32_t v;
        memcpy(&v, UIobj_Get(t)->surface.pixels, 4);
        return v;
    };
    EXPECT_EQ(colour(), 0xFFF8FCF8u) << "normal";
    // The touch takes effect in XObj_Step, so each post is followed by a step. 55, 55 lies inside
    // the button, which starts at 50, 50 and is 60 by 30.
    UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 55, 55, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(colour(), 0xFFF80000u) << "pressed";
    UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, 55, 55, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(colour(), 0xFFF8FCF8u) << "back to normal on release";
    // Unlike a touch, this recolours the text at once, without a step.
    UIobj_SetChecked(button, 1);
    EXPECT_EQ(colour(), 0xFF0000F8u) << "checked";
}

TEST_F(Text, PrintfDrawsFormattedTextIntoAnObject)
{
    int o = UIobj_Create(0, 0, 0, 0, 30, 10);
    UIobj_Fill(o, 0xFF000000);
    XRECT r;
    // The result is the x after the last glyph, so it includes the start at 2, while r.w is the
    // bare width 4 + 5 + 6 = 15.
    EXPECT_EQ(FontNbf_Printf(o, font.c_str(), &r, 2, 1, "%d%s", 19, "c"), 2 + 4 + 5 + 6);
    EXPECT_EQ(r.w, 15);
    uint32_t v;
    // Row 1, column 2 of a surface 30 pixels wide with 4 bytes a pixel: the top left pixel of the
    // text.
    memcpy(&v, UIobj_Get(o)->surface.pixels + (1 * 30 + 2) * 4, 4);
    EXPECT_EQ(v, 0xFFF8FCF8u) << "white, blended";
    int long_text = UIobj_DrawText(0, 0, 0, font.c_str(), 0xFFFFFFFF, 0, "%0300d", 1);
    EXPECT_EQ(strlen(UIobj_Get(long_text)->text), 255u) << "formatted texts hold 255 bytes";
}

/* Gives a file a modification time an hour back, as the GUI's resources
 * have: a file that changed in the last seconds is read again until it has
 * settled. */
void settle(const std::string &path, struct timespec *when = nullptr)
{
    // utimensat takes the access time first and the modification time second. Passing when puts
    // back an exact earlier modification time, down to the nanoseconds.
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600;
    t[1] = when != nullptr ? *when : t[0];
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

/* The font is read from its file once, whatever the number of texts drawn
 * and the threads drawing them; the same file rewritten in place with its
 * size and time kept is not read again, a font replaced by another file is. */
TEST_F(Text, AFontIsReadOnceAndAgainOnlyWhenReplaced)
{
    ASSERT_NO_FATAL_FAILURE(settle(font));
    // Reads are compared as a difference from here, so those made earlier do not count.
    const uint64_t before = xobj::package_reads();
    int o = UIobj_Create(0, 0, 0, 0, 40, 10);
    for (int i = 0; i < 20; i++) {
        XRECT r;
        FontNbf_Draw(0, font.c_str(), "a1c", &r, 0, 0, 0, 0);
        EXPECT_EQ(r.w, 15);
        EXPECT_EQ(FontNbf_Draw(o, font.c_str(), "a1c", nullptr, 0, 0, 0xFFFFFFFF, 0), 15);
    }
    std::vector<std::thread> drawers;
    // Four threads add to this counter, hence atomic. "9c0" measures 5 + 6 + 5 = 16.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++)
        drawers.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                XRECT r{};
                FontNbf_Draw(0, font.c_str(), "9c0", &r, 0, 0, 0, 0);
                wrong += r.w != 16;
            }
        });
    for (std::thread &d : drawers)
        d.join();
    EXPECT_EQ(wrong.load(), 0) << "texts measured from several threads";
    EXPECT_EQ(xobj::package_reads() - before, 1u) << "one read of the font file";

    /* rewritten in place, same size and time: what was read is kept */
    struct stat st;
    ASSERT_EQ(stat(font.c_str(), &st), 0);
    // "r+b" keeps the same file and does not truncate it, so size and identity stay while the
    // contents become zeros. A second read could then no longer give the width of 15.
    FILE *f = fopen(font.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const std::string zeros(static_cast<size_t>(st.st_size), '\0');
    fwrite(zeros.data(), 1, zeros.size(), f);
    fclose(f);
    // Writing moved the modification time, so the one taken by stat above is put back.
    ASSERT_NO_FATAL_FAILURE(settle(font, &st.st_mtim));
    XRECT r{};
    FontNbf_Draw(0, font.c_str(), "a1c", &r, 0, 0, 0, 0);
    EXPECT_EQ(r.w, 15) << "the font as read";
    EXPECT_EQ(xobj::package_reads() - before, 1u);

    /* replaced by another font (a language-pack update): read again */
    std::vector<guires::BpkImage> wide;
    // The names are a, 1 and c, now 10 wide each, so "a1c" grows from 15 to 30 and tells the new
    // font from the old.
    for (const char *name : {"0061", "0031", "0063"}) {
        guires::BpkImage g = solid(name, 10, 8, 0x00FFFFFF);
        g.format = 4;
        wide.push_back(g);
    }
    const std::string fresh = package("fnt.new", wide);
    ASSERT_NO_FATAL_FAILURE(settle(fresh));
    // The rename puts a different file under the old path, unlike the rewrite in place above.
    ASSERT_EQ(rename(fresh.c_str(), font.c_str()), 0);
    FontNbf_Draw(0, font.c_str(), "a1c", &r, 0, 0, 0, 0);
    EXPECT_EQ(r.w, 30) << "the new font";
    EXPECT_EQ(xobj::package_reads() - before, 2u);

    /* gone: the error of a font that cannot be opened */
    ASSERT_EQ(unlink(font.c_str()), 0);
    // A font already read must not hide that its file is gone: drawing returns 0 and prints the
    // error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(FontNbf_Draw(o, font.c_str(), "a", nullptr, 0, 0, 0, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error : FontNbf : Can't open"), std::string::npos);
}

} // namespace
