/*
 * gles_lut_test.cpp - lens-correction tables: the file kinds by size, the
 * mirrored right half, the rows the 16x4 kind skips, the built-in table,
 * and the gradual change from one table to another.
 */
#include "gles_lut.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* A file image of a kind: header, blocks; point (r, k) = f(r, k). */
std::vector<uint8_t> file_of(size_t size, uint16_t (*fx)(int, int), uint16_t (*fy)(int, int))
{
    // Zero filling gives a defined value to every byte the loops below do not set, so images of
    // equal size differ only where the point functions do.
    std::vector<uint8_t> img(size, 0);
    memcpy(img.data(), "LUT \x01\x00\x00\xff", 8);
    // A row is 64 points of 4 bytes, 256 in all: 17,416 bytes give 17,408 / 256 = 68 rows (one
    // block), 69,640 give 272 (four blocks).
    const int rows = static_cast<int>((size - 8) / 256);
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < 64; k++) {
            uint8_t *p = img.data() + 8 + r * 256 + 4 * k;
            const uint16_t x = fx(r, k), y = fy(r, k);
            // Coordinates are stored low byte first, whatever the byte order of the machine
            // running the test.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(x >> 8);
            p[2] = static_cast<uint8_t>(y);
            p[3] = static_cast<uint8_t>(y >> 8);
        }
    return img;
}

// The largest column, 63, gives 63000, which still fits 16 bits, so x rises steadily along a row
// without wrapping.
uint16_t x_by_col(int, int k) { return static_cast<uint16_t>(1000 * k); }
uint16_t y_by_row(int r, int) { return static_cast<uint16_t>(100 * r); }
uint16_t garbage(int r, int k) { return static_cast<uint16_t>(r * 7919 + k * 104729); }

class LutFile : public kxtest::BoardTest {
  protected:
    std::string save(const std::vector<uint8_t> &img, const char *name)
    {
        const std::string path = board.path(std::string("/sim/") + name);
        kxtest::write_file(path, std::string(img.begin(), img.end()));
        return path;
    }
};

// The row stride includes x_add: with 2 extra columns a row is 82 entries, so node (3, 5) is entry
// 3 * 82 + 5 = 251. Indexing by LUT_dstw alone would drift by two entries a row.
LUTFMT at(const LUTFMT *buf, const _LUTStrc &t, int r, int c)
{
    return buf[r * (t.LUT_dstw + t.x_add) + c];
}

} // namespace

TEST_F(LutFile, KindsSizesAndTheMirroredHalf)
{
    _LUTStrc t{};
    const std::string a = save(file_of(GLES_LUT_FILE_16X16, x_by_col, y_by_row), "a.lut");
    ASSERT_EQ(gles_lut_load_from_file(a.c_str(), &t, 2, 1), 0);
    ASSERT_EQ(t.loaded, 1);
    EXPECT_EQ(t.type, GLES_LUT_TYPE_16X16);
    EXPECT_EQ(t.LUT_dstw, 80);
    EXPECT_EQ(t.LUT_dsth, 45);
    EXPECT_EQ(t.LR_Symmetric, 2);
    // That is 16,464 bytes, more than the 46 rows of 82 two-byte entries in use (7,544), so the
    // byte size cannot serve to derive the row count.
    EXPECT_EQ(t.Buf_ByteSize, 49 * 84 * 2 * 2);
    // Worked example: 5000 in column 5 is 78.125 pixels, or 0.0610 of the width, and is stored as
    // 3999. Column 75 takes 1 - 0.0610 and becomes 61535. Column 40 is its own mirror image, so
    // 0.4883 ends as 0.5117.
    struct Case {
        int row, col;
        double x, y; /* expected, before x 65535 */
        const char *why;
    } cases[] = {
        {0, 0, 0.0, 0.0, "first node"},
        {3, 5, 5000 / 64.0 / 1280, 300 / 64.0 / 720, "left half as read"},
        {3, 75, 1 - 5000 / 64.0 / 1280, 300 / 64.0 / 720, "right half: mirror of column 5"},
        {45, 80, 1.0, 4500 / 64.0 / 720, "x_add 2: entry 80 mirrors column 0"},
        {10, 40, 1 - 40000 / 64.0 / 1280, 1000 / 64.0 / 720, "the centre column ends mirrored"},
    };
    for (const Case &c : cases) {
        // The cast truncates, so equality holds only if the loader truncates too: 3999.94 must
        // come out as 3999, not 4000.
        EXPECT_EQ(at(t.pBuf_X, t, c.row, c.col), static_cast<LUTFMT>(c.x >= 1 ? 65535 : c.x * 65535)) << c.why;
        EXPECT_EQ(at(t.pBuf_Y, t, c.row, c.col), static_cast<LUTFMT>(c.y * 65535)) << c.why;
    }
    EXPECT_EQ(at(t.pBuf_X, t, 0, 81), 0) << "entry 81 is not written";

    /* Column 40 at 640 pixels gives one half after mirroring; x_add 0
     * leaves entry 80 unwritten. */
    auto half = [](int, int k) -> uint16_t { return k == 40 ? 40960 : 0; };
    const std::string b = save(file_of(GLES_LUT_FILE_16X16, half, y_by_row), "b.lut");
    ASSERT_EQ(gles_lut_load_from_file(b.c_str(), &t, 0, 1), 0);
    EXPECT_EQ(at(t.pBuf_X, t, 7, 40), 32767);
    EXPECT_EQ(at(t.pBuf_X, t, 7, 80), 0);

    /* Rows past 45 are never read: garbage there changes nothing. */
    auto rows_garbage = [](int r, int k) -> uint16_t { return r < 46 ? x_by_col(r, k) : garbage(r, k); };
    _LUTStrc g{};
    const std::string c = save(file_of(GLES_LUT_FILE_16X16, rows_garbage, y_by_row), "c.lut");
    ASSERT_EQ(gles_lut_load_from_file(c.c_str(), &g, 2, 1), 0);
    // The table last held the data of b.lut with another stride, so a.lut is loaded again to make
    // the two layouts comparable.
    ASSERT_EQ(gles_lut_load_from_file(a.c_str(), &t, 2, 1), 0);
    EXPECT_EQ(memcmp(g.pBuf_X, t.pBuf_X, 46 * 82 * 2), 0);

    /* Other sizes and missing files leave the table unloaded. */
    const std::string d = save(std::vector<uint8_t>(17415, 0), "d.lut");
    // One byte short of the 16x16 size. The return value is 0 although nothing was loaded, so a
    // caller has to look at loaded as well; the table loaded before does not survive the attempt.
    EXPECT_EQ(gles_lut_load_from_file(d.c_str(), &t, 2, 1), 0);
    EXPECT_EQ(t.loaded, 0);
    EXPECT_EQ(gles_lut_load_from_file(board.path("/sim/none.lut").c_str(), &t, 2, 1), 2);
    EXPECT_EQ(t.loaded, 0);
    EXPECT_EQ(gles_lut_load_from_file(a.c_str(), nullptr, 2, 1), 1);
    gles_lut_free(&t);
    gles_lut_free(&g);
}

TEST_F(LutFile, TheSixteenByFourKindSkipsTheBlockTails)
{
    /* Each point's y names the file row it came from. */
    auto row_id = [](int r, int) -> uint16_t { return static_cast<uint16_t>(r); };
    const std::string a = save(file_of(GLES_LUT_FILE_16X4, x_by_col, row_id), "a.lut");
    _LUTStrc t{};
    ASSERT_EQ(gles_lut_load_from_file(a.c_str(), &t, 0, 1), 0);
    EXPECT_EQ(t.type, GLES_LUT_TYPE_16X4);
    EXPECT_EQ(t.LUT_dsth, 180);
    // Each block holds 68 rows of which 64 are used, so the file row is the table row plus 4 for
    // every full 64 before it: row 180 lies after two blocks, giving 180 + 8 = 188.
    struct Case {
        int table_row, file_row;
    } cases[] = {{0, 0}, {63, 63}, {64, 68}, {127, 131}, {128, 136}, {180, 188}};
    // One file row is 65535 / (64 * 720), about 1.42 table units, so neighbouring rows never
    // truncate to the same value and a row off by one shows.
    for (const Case &c : cases)
        EXPECT_EQ(at(t.pBuf_Y, t, c.table_row, 3), static_cast<LUTFMT>(c.file_row / 64.0 / 720 * 65535))
            << "table row " << c.table_row;
    gles_lut_free(&t);
}

TEST(Lut, TheBuiltInTableIsAnIdentityGrid)
{
    _LUTStrc t{};
    ASSERT_EQ(gles_lut_load_from_file(nullptr, &t, 0, 1), 0);
    EXPECT_EQ(t.loaded, 1);
    EXPECT_EQ(memcmp(gles_lut_original_16x16(), "LUT \x01\x00\x00\xff", 8), 0);
    /* Node (r, k) samples pixel (16k, 16r) of the 1280 x 720 picture, within 1.5 pixels. */
    for (int r = 0; r <= 45; r++)
        for (int k = 0; k <= 80; k++) {
            const double px = at(t.pBuf_X, t, r, k) / 65535.0 * 1280, py = at(t.pBuf_Y, t, r, k) / 65535.0 * 720;
            if (k == 80)
                continue; /* not written with x_add 0 */
            // One unit of the 16-bit scale is only about 0.02 pixel in x, so the margin is mostly
            // room for the table's own departure from the identity, not for rounding.
            EXPECT_NEAR(px, 16.0 * k, 1.5) << r << "," << k;
            EXPECT_NEAR(py, 16.0 * r, 1.5) << r << "," << k;
        }
    gles_lut_free(&t);
}

TEST(Lut, ATransitionMovesByTheRatioAndKeepsItsSize)
{
    _LUTStrc cur{}, next{};
    ASSERT_EQ(gles_lut_load_from_file(nullptr, &cur, 0, 1), 0);
    ASSERT_EQ(gles_lut_load_from_file(nullptr, &next, 0, 1), 0);
    for (int i = 0; i < 46 * 80; i++)
        next.pBuf_X[i] = static_cast<LUTFMT>(next.pBuf_X[i] / 2);
    // The transition changes cur in place, so the starting values are kept in a separate copy,
    // which also restores cur further down.
    _LUTStrc start{};
    ASSERT_EQ(gles_lut_CopyStrc(&start, &cur), 0);
    EXPECT_EQ(gles_lut_TransitionProc(&cur, &next, 0.3f), 1);
    const int i = 10 * 80 + 20;
    EXPECT_EQ(cur.pBuf_X[i], start.pBuf_X[i] + static_cast<int>((next.pBuf_X[i] - start.pBuf_X[i]) * 0.3f));
    int steps = 1;
    // A step truncates to whole units, so an entry stops once its step falls below one: a gap of 4
    // moves by 1 (1.2), a gap of 3 by 0 (0.9). Hence the limit of 3 below. The step bound keeps a
    // transition that never settles from hanging the test.
    while (gles_lut_TransitionProc(&cur, &next, 0.3f) != 0 && steps < 1000)
        steps++;
    EXPECT_LT(steps, 1000);
    for (int k = 0; k < 46 * 80; k++)
        EXPECT_LE(std::abs(cur.pBuf_X[k] - next.pBuf_X[k]), 3) << "within 3 once it ends";

    /* Ratio 1 copies at once; the next step ends it. */
    ASSERT_EQ(gles_lut_CopyStrc(&cur, &start), 0);
    EXPECT_EQ(gles_lut_TransitionProc(&cur, &next, 1.0f), 1);
    EXPECT_EQ(memcmp(cur.pBuf_X, next.pBuf_X, 46 * 80 * 2), 0);
    EXPECT_EQ(gles_lut_TransitionProc(&cur, &next, 1.0f), 0);

    /* Towards a 16x4 table: the size stays, the kind changes, rows sampled
     * at steps of 181/46. */
    _LUTStrc tall{};
    // The loader takes the data after the header, hence the 8 bytes less. The temporary vector
    // lives until the call's full expression ends, long enough for the loader to read it.
    ASSERT_EQ(gles_lut_load_16x4(std::vector<uint8_t>(GLES_LUT_FILE_16X4 - 8, 0).data(), &tall, 0, 1), 0);
    // Row 180 gives 54000, which fits 16 bits, so each y value identifies its source row.
    for (int r = 0; r < 181; r++)
        for (int c = 0; c < 80; c++)
            tall.pBuf_Y[r * 80 + c] = static_cast<LUTFMT>(r * 300);
    EXPECT_EQ(gles_lut_TransitionProc(&cur, &tall, 1.0f), 1);
    EXPECT_EQ(cur.type, GLES_LUT_TYPE_16X4);
    EXPECT_EQ(cur.LUT_dsth, 45);
    // The step is about 3.93 rows: row 1 samples source row 3 (900), row 45 samples row 177
    // (53100). After row 0 no position comes closer than 1/46 to a whole number, so the small
    // error of repeated float addition cannot change the row picked.
    const float py = 181.0f / 46.0f;
    float fy = 0;
    for (int r = 0; r < 46; r++, fy += py)
        EXPECT_EQ(cur.pBuf_Y[r * 80 + 7], static_cast<int>(fy) * 300) << r;
    // Every table owns its buffers, the copy in start included, so all four are freed.
    for (_LUTStrc *t : {&cur, &next, &start, &tall})
        gles_lut_free(t);
}
