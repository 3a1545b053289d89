/*
 * gmux_lut_test.cpp - lens correction on a video layer: a grid picture
 * shown through a table file lands where the table says. The expected
 * picture is computed here from the table alone (the texture unit's
 * bilinear interpolation of the table, then of the picture) and compared
 * with the LCD by PSNR.
 */
#include "gles_lut.h"
#include "gmux_test_util.h"
#include "lut_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kW = 320, kH = 240;
using luttest::bilinear;
using luttest::grid_y;
using luttest::warp_file;

} // namespace

TEST_F(Compositor, LensCorrectionWarpsTheGridAsTheTableSays)
{
    start_lcd();
    ASSERT_EQ(KXL_GX_Init(), KX_GX_RET_OK);
    Picture grid(kW, kH, 0, 128, 128, 0, 128, 128);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            grid.buf.virt[0][y * kW + x] = static_cast<uint8_t>(grid_y(x, y));
    KXL_GX_Layer_Set_Antialias(KX_GX_LAYER_VIDEO0, 1);
    show(KX_GX_LAYER_VIDEO0, grid, KX_VO_DEV_LCD0, 0, 0, kW, kH, 0);

    const std::string file = board.path("/sim/barrel.lut");
    const std::vector<uint8_t> img = warp_file();
    kxtest::write_file(file, std::string(img.begin(), img.end()));
    ASSERT_EQ(KXL_GX_Layer_LDC_lut_Enable(KX_GX_LAYER_VIDEO0, 1), KX_GX_RET_OK);
    ASSERT_EQ(KXL_GX_Layer_LDC_lut_LoadFromFile(KX_GX_LAYER_VIDEO0, file.c_str()), KX_GX_RET_OK);
    ASSERT_EQ(KXL_GX_Layer_LDC_lut_Apply(KX_GX_LAYER_VIDEO0), KX_GX_RET_OK);
    ASSERT_TRUE(kxtest::wait_until([] { return KXL_GX_Host_Lut_Changing(KX_GX_LAYER_VIDEO0) == 0; },
                                   std::chrono::seconds(60)));
    ScreenPicture lcd = screen();
    std::string err;
    EXPECT_TRUE(png_write(board.path("/sim/lens_corrected.png"), lcd, err)) << err;

    /* The table the layer ends with: the file's, expanded as the compositor
     * expands it (0 extra columns, 1 extra row). */
    _LUTStrc t{};
    ASSERT_EQ(gles_lut_load_from_file(file.c_str(), &t, 0, 1), 0);
    /* The layer's source window with lens correction on. */
    const double s0 = 0.00625, t0 = 0.01211, sw = 0.9875, tsh = 0.97578;
    double se = 0, se_plain = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const double s = s0 + (x + 0.5) / kW * sw, tt = t0 + (y + 0.5) / kH * tsh;
            double X = 0, Y = 0;
            luttest::lut_at(t, s, tt, X, Y);
            const double want =
                bilinear([&](int i, int j) { return static_cast<double>(grid_y(i, j)); }, kW, kH, X, Y);
            const double got = (lcd.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) >> 8) & 0xFF; /* green */
            const double want_g = rgb_of(static_cast<int>(std::lround(want)), 128, 128).g;
            se += (got - want_g) * (got - want_g);
            const double plain = rgb_of(grid_y(x, y), 128, 128).g;
            se_plain += (got - plain) * (got - plain);
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (kW * kH) + 1e-9));
    const double psnr_plain = 10 * std::log10(255.0 * 255.0 / (se_plain / (kW * kH) + 1e-9));
    printf("lens correction: PSNR against the table's warp %.2f dB, against the uncorrected picture %.2f dB\n", psnr,
           psnr_plain);
    EXPECT_GT(psnr, 30.0);
    EXPECT_LT(psnr_plain, psnr - 10) << "the picture was really warped";
    gles_lut_free(&t);
}
