/*
 * xobj_bpk_test.cpp - image packages: run-length decoding, lookups, placing
 * images, and damaged packages (every one an error, never an overrun).
 */
#include "xobj_internal.h"
#include "xobj_testutil.h"

#include "kx/le_bytes.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// Brings in the toolkit's helpers used below, such as package(), solid() and board, under a suite
// name of its own.
class Packages : public xobjtest::Toolkit {};

TEST(RunLength, DecodesTheRecords)
{
    // ret is the number of bytes written, or -1 for a bad stream. In the first row 0x81 gives
    // (0x81 & 0x7F) + 1 = 2 repeats and 0x02 gives a run of 3, so 6 bytes come out of 5.
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        long ret;
        const char *why;
    } cases[] = {
        {{0x81, 0x02, 0x0A, 0x0B, 0x0C}, {0x0A, 0x0B, 0x0C, 0x0A, 0x0B, 0x0C}, 6, "repeat twice a run of 3"},
        {{0x00, 0x7F}, {0x7F}, 1, "length byte 0: one literal"},
        {{0x01, 1, 2, 0x80, 0x00, 9}, {1, 2, 9}, 3, "literal then a repeat of one"},
        {{0xFF, 0x00, 0x55}, std::vector<uint8_t>(128, 0x55), 128, "128 repeats"},
        {{}, {}, 0, "empty stream"},
        {{0x81}, {}, -1, "repeat byte without its length byte"},
        {{0x02, 1, 2}, {}, -1, "literal run past the stream"},
        {{0x85, 0x03, 1, 2, 3}, {}, -1, "run past the stream after a repeat"},
    };
    for (const Case &c : cases) {
        // 256 bytes leave room for the longest good row, 128 bytes, so a -1 here comes from the
        // stream and not from the capacity. The 0xEE filler shows up in the comparison if the
        // decoder counts a byte it did not write.
        std::vector<uint8_t> out(256, 0xEE);
        long n = Bpk_DecodeRle(out.data(), out.size(), c.in.data(), c.in.size());
        EXPECT_EQ(n, c.ret) << c.why;
        if (n >= 0) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.out) << c.why;
        }
    }
    /* output capacity: 6 bytes needed, 5 given */
    uint8_t small[5];
    // The record needs 2 * 3 = 6 bytes. The decoder compares the whole record with the space left
    // before it copies, so it refuses even the first repeat, which would have fitted.
    const uint8_t in[] = {0x81, 0x02, 0x0A, 0x0B, 0x0C};
    EXPECT_EQ(Bpk_DecodeRle(small, sizeof(small), in, sizeof(in)), -1);
}

TEST(RunLength, ToolEncoderRoundTrips)
{
    std::vector<uint8_t> data;
    // The first 2000 bytes repeat the group 10 10 10 FF, which gives the encoder something to
    // fold. The rest steps by 7 modulo 251, so neighbouring bytes always differ and long literal
    // runs are needed.
    for (int i = 0; i < 5000; i++)
        data.push_back(static_cast<uint8_t>(i < 2000 ? (i % 4 == 3 ? 0xFF : 0x10) : (i * 7) % 251));
    // The decoder is not told the unit, so the coded stream must carry all it needs whichever unit
    // the encoder worked in.
    for (int unit : {1, 2, 4}) {
        std::vector<uint8_t> coded = guires::rle_encode(data, unit);
        std::vector<uint8_t> out(data.size());
        EXPECT_EQ(Bpk_DecodeRle(out.data(), out.size(), coded.data(), coded.size()),
                  static_cast<long>(data.size()));
        EXPECT_EQ(out, data) << "unit " << unit;
    }
}

TEST_F(Packages, LookupIgnoresCaseAndAnEmptyDirectoryHasNothing)
{
    // The names are deliberately not in directory order. Written as listed, the search for main_bg
    // would probe a_first, then Z_last, and stop without a match, so the lookups below also depend
    // on the package being sorted when written.
    std::string path = package("t.nbf", {solid("icon/return", 3, 2, 0xFF112233),
                                         solid("a_first", 1, 1, 0xFF000000),
                                         solid("Z_last", 1, 1, 0xFF000000),
                                         solid("main_bg", 2, 2, 0xFF445566)});
    struct Case {
        const char *name;
        bool found;
    } cases[] = {{"ICON/RETURN", true}, {"icon/return", true}, {"A_FIRST", true},
                 {"z_last", true},      {"main_bg", true},     {"icon/retur", false},
                 {"zz", false},         {"", false}};
    // The prefix "icon/retur" must miss because whole names are compared, and the empty name is
    // turned away before the package is opened.
    for (const Case &c : cases) {
        BPK_IMAGE *img = Bpk_Open(path.c_str(), c.name);
        EXPECT_EQ(img != nullptr, c.found) << c.name;
        // Freeing null is allowed and only returns -1, so the rows that find nothing need no
        // branch.
        Bpk_FreeImage(img);
    }
    BPK_IMAGE *img = Bpk_Open(path.c_str(), "icon/return");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    uint32_t p;
    // Pixel 5 is the last of the 3 x 2 picture, at byte 5 * 4 = 20. The copy avoids reading a
    // 32-bit value through a byte pointer.
    memcpy(&p, img->pixels + 5 * 4, 4);
    EXPECT_EQ(p, 0xFF112233u);
    Bpk_FreeImage(img);

    // With a count of 0 the 12-byte header is a complete directory, and the lookup returns before
    // it reads any entry.
    std::string empty = package("empty.nbf", {});
    EXPECT_EQ(Bpk_Open(empty.c_str(), "icon/return"), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Bpk_Open((board.root() + "/missing.nbf").c_str(), "x"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error : Can't Open BPK File("),
              std::string::npos);
}

TEST_F(Packages, CreateWithBpkPlacesByItsPositionCodes)
{
    std::string path = package("t.nbf", {solid("pic", 20, 10, 0xFFFF0000, 100, 70)});
    // The parent sits away from the origin so that parent-relative and screen positions give
    // different results. For -6 the x offset is 200 / 2 - 20 / 2 = 90, which lands at 40 + 90 =
    // 130; for -5 it is 100 - 40 = 60, which lands back at 100.
    int parent = UIobj_Create(0, 0, 40, 30, 200, 100);
    struct Case {
        int x, y, want_x, want_y;
        const char *why;
    } cases[] = {
        {-6, -6, 40 + 100 - 10, 30 + 50 - 5, "centred in the parent"},
        {-1, -1, 40 + 100, 30 + 70, "the stored position, relative to the parent"},
        {-5, -5, 100, 70, "the stored position on the screen"},
        {5, 6, 45, 36, "relative"},
    };
    for (const Case &c : cases) {
        int h = CreateWithBpk(path.c_str(), "pic", c.x, c.y, parent);
        ASSERT_NE(h, 0) << c.why;
        XRECT r;
        UIobj_GetRect(h, &r);
        EXPECT_EQ(r.x, c.want_x) << c.why;
        EXPECT_EQ(r.y, c.want_y) << c.why;
        EXPECT_EQ(r.w, 20);
        // The object keeps the name and path pointers it was given, so both strings have to
        // outlive it; path does so here until the test ends.
        EXPECT_STREQ(UIobj_Get(h)->image_name, "pic");
    }
    testing::internal::CaptureStdout();
    // A name missing from a good package prints nothing during the lookup, so the error line
    // expected here is the one from CreateWithBpk itself.
    EXPECT_EQ(CreateWithBpk(path.c_str(), "nothing", 0, 0, parent), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error : CreateWithBpk : Can't open ("),
              std::string::npos);
}

TEST_F(Packages, PutBpkClipsToTheObject)
{
    guires::BpkImage im = solid("pic", 4, 4, 0xFF00FF00);
    std::string path = package("t.nbf", {im});
    BPK_IMAGE *img = Bpk_Open(path.c_str(), "pic");
    ASSERT_NE(img, nullptr);
    int o = UIobj_Create(0, 0, 0, 0, 6, 6);
    // Only the top left 2 x 2 pixels of the picture fall inside the 6 x 6 object. Pixel (5,5) must
    // therefore be painted, while (3,3), just outside the picture, must keep its initial zero.
    EXPECT_EQ(UIobj_PutBpk(o, img, 4, 4, 0), 0);
    const uint8_t *pix = UIobj_Get(o)->surface.pixels;
    uint32_t v;
    memcpy(&v, pix + (5 * 6 + 5) * 4, 4);
    EXPECT_EQ(v, 0xFF00FF00u);
    memcpy(&v, pix + (3 * 6 + 3) * 4, 4);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(UIobj_PutBpk(o, img, 10, 10, 0), -2) << "nothing visible";
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIobj_PutBpk(0, img, 0, 0, 0), -2);
    EXPECT_EQ(UIobj_PutBpk(o, nullptr, 0, 0, 0), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warn : BPK : Can't Put BPK on Root XObj."), std::string::npos);
    EXPECT_NE(out.find("Warn : BPK : BPK NULL"), std::string::npos);
    Bpk_FreeImage(img);
}

TEST_F(Packages, EveryFormatLoadsRawAndCoded)
{
    std::vector<guires::BpkImage> images;
    // Each format is stored both raw and run-length coded, and the two must load to the same
    // bytes.
    for (int format : {0, 1, 2, 4})
        for (bool rle : {false, true}) {
            guires::BpkImage im;
            im.name = "f" + std::to_string(format) + (rle ? "r" : "");
            im.format = format;
            im.width = 7;
            im.height = 3;
            im.rle = rle;
            int bpp = XObj_BytesPerPixel(format);
            // The value changes every five bytes, which does not line up with pixels of 2 or 4
            // bytes, so runs and pixel borders fall in different places.
            for (int i = 0; i < 7 * 3 * bpp; i++)
                im.pixels.push_back(static_cast<uint8_t>(i / 5));
            images.push_back(im);
        }
    std::string path = package("f.nbf", images);
    for (const guires::BpkImage &im : images) {
        BPK_IMAGE *img = Bpk_Open(path.c_str(), im.name.c_str());
        ASSERT_NE(img, nullptr) << im.name;
        // The mask is needed because a coded picture also carries 0x8000 in its flags.
        EXPECT_EQ(static_cast<int>(img->flags & 0xF), im.format);
        EXPECT_EQ(0, memcmp(img->pixels, im.pixels.data(), im.pixels.size())) << im.name;
        Bpk_FreeImage(img);
    }
}

/* A valid package of two images; the damage table then changes one field. */
std::vector<uint8_t> two_image_file(const std::string &dir)
{
    std::vector<guires::BpkImage> images = {xobjtest::Toolkit::solid("aa", 4, 4, 0xFF010203),
                                            xobjtest::Toolkit::solid("bb", 8, 2, 0xFF0A0B0C)};
    // The damage table needs one picture of each kind: "aa" stays run-length coded and "bb" is
    // stored raw as 8 * 2 * 4 = 64 bytes.
    images[1].rle = false;
    std::string path = dir + "/two.nbf";
    EXPECT_EQ(guires::write_bpk(path, images), "");
    std::string s = kxtest::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(Packages, DamagedPackagesGiveAnErrorNeverAnOverrun)
{
    const std::vector<uint8_t> good = two_image_file(board.root());
    // File offsets of the two directory entries; the table adds the field's offset within an
    // entry, so e1 + 80 = 180 is the stored length of "bb".
    constexpr size_t e0 = 12, e1 = 12 + 88;
    struct Damage {
        const char *why;
        const char *name;
        std::function<void(std::vector<uint8_t> &)> apply;
    } cases[] = {
        {"shorter than the header", "aa", [](auto &f) { f.resize(8); }},
        {"directory past the end", "aa", [](auto &f) { kx::put_le32(f, 4, 1000000); }},
        {"count near 2^32", "aa", [](auto &f) { kx::put_le32(f, 4, 0xFFFFFFFF); }},
        {"name without its terminator", "aa",
         [](auto &f) { memset(f.data() + e0 + 4, 'a', 64); }},
        {"data past the end", "bb", [](auto &f) { kx::put_le32(f, e1 + 76, 0x7FFFFFF0); }},
        {"data base past the end", "aa", [](auto &f) { kx::put_le32(f, 8, 0xFFFFFF00); }},
        {"stored length past the end", "bb", [](auto &f) { kx::put_le32(f, e1 + 80, 0x10000000); }},
        {"raw data shorter than the picture", "bb", [](auto &f) { kx::put_le32(f, e1 + 80, 10); }},
        {"picture of 65535 x 65535", "aa",
         [](auto &f) {
             // The picture would need 65535 * 65535 * 4 = 17179344900 bytes, which does not fit 32
             // bits. The size is worked out in 64 bits and refused before anything is allocated.
             kx::put_le16(f, e0 + 72, 0xFFFF);
             kx::put_le16(f, e0 + 74, 0xFFFF);
         }},
        {"zero width", "bb", [](auto &f) { kx::put_le16(f, e1 + 72, 0); }},
        {"pixel format 7", "aa", [](auto &f) { kx::put_le32(f, e0 + 68, 0x8007); }},
        {"run-length stream cut short", "aa", [](auto &f) { kx::put_le32(f, e0 + 80, 3); }},
        {"run-length picture larger than its stream", "aa",
         [](auto &f) { kx::put_le16(f, e0 + 74, 40); }},
        {"raw image marked run-length", "bb",
         [](auto &f) { kx::put_le32(f, e1 + 68, 0x8002); }},
    };
    for (const Damage &d : cases) {
        // Each row starts from a fresh copy, so damage does not add up from one row to the next.
        std::vector<uint8_t> f = good;
        d.apply(f);
        // One path serves all rows. The file is too new to be kept in memory, so each load sees
        // the bytes just written.
        std::string path = board.root() + "/damaged.nbf";
        kxtest::write_file(path, std::string(f.begin(), f.end()));
        testing::internal::CaptureStdout();
        BPK_IMAGE *img = Bpk_Open(path.c_str(), d.name);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(img, nullptr) << d.why;
        // A name that is simply not found gives null without a message, so the text is what proves
        // the damage was noticed.
        EXPECT_NE(out.find("Error : BPK : "), std::string::npos) << d.why << ": " << out;
        Bpk_FreeImage(img);
    }
    /* the undamaged file reads */
    kxtest::write_file(board.root() + "/good.nbf", std::string(good.begin(), good.end()));
    // Shows that the nulls above come from the damage and not from the way the files are
    // rewritten.
    BPK_IMAGE *img = Bpk_Open((board.root() + "/good.nbf").c_str(), "bb");
    EXPECT_NE(img, nullptr);
    Bpk_FreeImage(img);
}

/* Images of a package (buttons, screens) come from one read of the file;
 * a package just written is read again until its time has settled, so a
 * second write within one tick of the file system's clock is never missed. */
TEST_F(Packages, APackageIsReadOnceItHasSettled)
{
    std::string path = package("img.nbf", {solid("aa", 3, 2, 0xFF00FF00), solid("bb", 4, 2, 0)});
    // The counter runs for the whole process, so only differences are compared.
    uint64_t before = xobj::package_reads();
    for (int i = 0; i < 3; i++)
        Bpk_FreeImage(Bpk_Open(path.c_str(), "aa"));
    EXPECT_EQ(xobj::package_reads() - before, 3u) << "just written: not kept yet";

    // Moves the modification time an hour back, well past the two seconds a file must have rested
    // before its contents are kept.
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600;
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    before = xobj::package_reads();
    for (int i = 0; i < 10; i++)
        for (const char *name : {"aa", "bb"}) {
            BPK_IMAGE *img = Bpk_Open(path.c_str(), name);
            ASSERT_NE(img, nullptr) << name;
            EXPECT_EQ(img->width, name[0] == 'a' ? 3 : 4);
            Bpk_FreeImage(img);
        }
    // Twenty loads of two names share one read, because contents are kept per path and not per
    // image.
    EXPECT_EQ(xobj::package_reads() - before, 1u);
}

TEST_F(Packages, AFontFileStaysOpenForItsGlyphs)
{
    std::string path = package("fnt.nbf", {solid("0041", 3, 5, 0x00FF0000), solid("0042", 4, 5, 0)});
    // The caller owns this stream: loading from it neither closes it nor depends on where the last
    // load left its position, which is why "0041" can be asked for again after "0042".
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    for (const char *g : {"0041", "0042", "0041"}) {
        BPK_IMAGE *img = Bpk_LoadFromFile(fp, g);
        EXPECT_NE(img, nullptr) << g;
        Bpk_FreeImage(img);
    }
    EXPECT_EQ(Bpk_LoadFromFile(fp, "0043"), nullptr);
    fclose(fp);
}

} // namespace
