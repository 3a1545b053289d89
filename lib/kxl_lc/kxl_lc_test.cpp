/*
 * kxl_lc_test.cpp - lens correction of whole frames on the GPU (Mesa's
 * software renderer): a grid picture corrected through a table file
 * matches the warp computed here from the table alone, plane by plane, by
 * PSNR; the built-in table leaves the picture nearly as it was; the output
 * ring trails the input by one frame; a table loaded between frames takes
 * effect in full at the next one; no GPU, no correction.
 */
#include "KXL_LC.h"
#include "kx_test.h"
#include "lut_testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

namespace {

constexpr int kW = 320, kH = 240;

/* The test picture of plane p (0 Y, 1 U, 2 V) at (x, y) of that plane. */
int pattern(int p, int x, int y)
{
    if (p == 0)
        return luttest::grid_y(x, y);
    return 128 + (p == 1 ? 40 : -40) * (((x / 8) + (y / 8)) % 2 == 0 ? 1 : -1) / 2 +
           static_cast<int>(std::lround(20 * std::sin(x / 9.0 + p)));
}

struct Frame {
    KX_VID_BUFFER buf{};
    Frame()
    {
        EXPECT_EQ(KXL_CM_Alloc_Buffers(1, &buf, kW, kH, 0), 0);
        for (int p = 0; p < 3; p++) {
            const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    buf.virt[p][y * w + x] = static_cast<uint8_t>(pattern(p, x, y));
        }
    }
    ~Frame() { KXL_CM_FreeMemory(1, &buf, 0); }
};

/* PSNR of plane p of an output frame against the picture the table t
 * makes of the test pattern (the library's quad and the texture unit's
 * bilinear sampling, written out). With t null: against the pattern as it
 * is. */
double plane_psnr(const KX_VID_BUFFER &out, int p, const _LUTStrc *t)
{
    const int w = p == 0 ? kW : kW / 2, h = p == 0 ? kH : kH / 2;
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double want = pattern(p, x, y);
            if (t != nullptr) {
                const double W = t->LUT_dstw, H = t->LUT_dsth;
                const double s = 0.5 / W + (x + 0.5) / w * (1 - 2 / W);
                const double tt = 0.5 / H + (y + 0.5) / h * (1 - 1 / H);
                double X = 0, Y = 0;
                luttest::lut_at(*t, s, tt, X, Y);
                want = luttest::bilinear([&](int i, int j) { return static_cast<double>(pattern(p, i, j)); }, w, h,
                                         X, Y);
            }
            const double d = out.virt[p][y * w + x] - want;
            se += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (se / (w * h) + 1e-9));
}

class LensCorrection : public kxtest::BoardTest {
  protected:
    void TearDown() override { KXL_LC_Deinit(); }
};

} // namespace

TEST_F(LensCorrection, OutputTrailsInputThroughAFourFrameRing)
{
    Frame in;
    ASSERT_EQ(KXL_LC_Init(), KX_LC_RET_OK);
    EXPECT_EQ(KXL_LC_FrameOutput(1), nullptr) << "nothing before the set-up";
    EXPECT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK) << "a frame before the set-up is ignored";
    EXPECT_EQ(KXL_LC_FrameOutput(1), nullptr);

    ASSERT_EQ(KXL_LC_Setup_Input(1, kW, kH), KX_LC_RET_OK);
    KX_VID_BUFFER *first = KXL_LC_FrameOutput(1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->plane_num, 3);
    EXPECT_EQ(first->sizes[0], kW * kH);
    EXPECT_EQ(first->sizes[1], kW * kH / 4);
    for (int p = 0; p < 3; p++)
        for (int i = 0; i < first->sizes[p]; i += 97)
            ASSERT_EQ(first->virt[p][i], 0xAA) << "output 3 before any frame: still as allocated";

    std::vector<KX_VID_BUFFER *> outs;
    for (int n = 0; n < 5; n++) {
        ASSERT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK);
        outs.push_back(KXL_LC_FrameOutput(1));
    }
    EXPECT_NE(outs[0], first);
    EXPECT_EQ(outs[4], outs[0]) << "the fifth frame lands in output 0 again";
    for (int n = 1; n < 4; n++)
        EXPECT_NE(outs[n], outs[n - 1]);
    EXPECT_EQ(outs[3], first) << "the fourth frame fills output 3";

    /* The built-in table is close to the identity: the picture comes out
     * shifted by at most about a pixel and a half. */
    _LUTStrc builtin{};
    ASSERT_EQ(gles_lut_load_from_fileLC(nullptr, &builtin, 2, 1), 0);
    for (int p = 0; p < 3; p++) {
        const double exact = plane_psnr(*outs[4], p, &builtin), plain = plane_psnr(*outs[4], p, nullptr);
        printf("built-in table, plane %d: PSNR %.2f dB against the table's warp, %.2f dB against the input\n", p,
               exact, plain);
        EXPECT_GT(exact, 30.0) << "plane " << p;
    }
    gles_lut_free(&builtin);
}

TEST_F(LensCorrection, AGridCorrectedWithATableFileMatchesTheTablesWarp)
{
    const std::string file = board.path("/sim/barrel.lut");
    const std::vector<uint8_t> img = luttest::warp_file();
    kxtest::write_file(file, std::string(img.begin(), img.end()));
    Frame in;
    ASSERT_EQ(KXL_LC_Setup_Input(1, kW, kH), KX_LC_RET_OK);
    ASSERT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK);
    ASSERT_EQ(KXL_LC_lut_LoadFromFile(1, board.path("/sim/missing.lut").c_str()), KX_LC_RET_OK);
    ASSERT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK);
    _LUTStrc builtin{};
    ASSERT_EQ(gles_lut_load_from_fileLC(nullptr, &builtin, 2, 1), 0);
    EXPECT_GT(plane_psnr(*KXL_LC_FrameOutput(1), 0, &builtin), 30.0) << "a missing file keeps the current table";
    gles_lut_free(&builtin);

    ASSERT_EQ(KXL_LC_lut_LoadFromFile(1, file.c_str()), KX_LC_RET_OK);
    ASSERT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK);
    const KX_VID_BUFFER *out = KXL_LC_FrameOutput(1);
    _LUTStrc t{};
    ASSERT_EQ(gles_lut_load_from_fileLC(file.c_str(), &t, 2, 1), 0);
    for (int p = 0; p < 3; p++) {
        const double psnr = plane_psnr(*out, p, &t), plain = plane_psnr(*out, p, nullptr);
        printf("barrel table, plane %d: PSNR %.2f dB against the table's warp, %.2f dB against the input\n", p, psnr,
               plain);
        EXPECT_GT(psnr, 30.0) << "plane " << p << ": the next frame is corrected by the new table in full";
        EXPECT_LT(plain, psnr - 10) << "plane " << p << " was really warped";
    }
    gles_lut_free(&t);
}

TEST_F(LensCorrection, WithoutTheGpuFramesAreIgnored)
{
    ASSERT_EQ(unlink(board.path("/dev/vr").c_str()), 0);
    Frame in;
    ASSERT_EQ(KXL_LC_Setup_Input(1, kW, kH), KX_LC_RET_OK);
    EXPECT_EQ(KXL_LC_FrameOutput(1), nullptr);
    EXPECT_EQ(KXL_LC_FrameInput(1, &in.buf, kW, kH), KX_LC_RET_OK);
    EXPECT_EQ(KXL_LC_FrameOutput(1), nullptr);
}
