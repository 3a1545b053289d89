/*
 * kxl_sc_test.cpp - the scaler stand-in: a region of the size of its
 * target is an exact copy, scaling keeps a picture's shape, and a request
 * that does not fit its buffers fails without writing anything.
 */
#include "KXL_SC.h"
#include "kxl_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/* A three-plane picture in ordinary memory with a value per pixel that
 * tells where it came from. */
struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> y, u, v;
    // buf points into this object's own y, u and v. A copied Picture would keep pointers into the
    // original's vectors, so the tests build each one in place and pass the address of buf.
    KX_VID_BUFFER buf{};

    // Without the pattern the planes stay all zero, because the vectors value-initialise their
    // bytes. Chroma sizes round up, so a 5 x 5 picture would get 3 x 3 chroma planes.
    Picture(uint32_t width, uint32_t height, bool pattern)
        : w(width), h(height), y(size_t{width} * height), u(size_t{(width + 1) / 2} * ((height + 1) / 2)),
          v(u.size())
    {
        // Each plane gets its own row and column steps, so a cut that is off by a row or column,
        // or that swaps U and V, changes the bytes compared.
        if (pattern) {
            for (uint32_t r = 0; r < h; r++)
                for (uint32_t c = 0; c < w; c++)
                    y[size_t{r} * w + c] = static_cast<uint8_t>((r * 7 + c * 3) & 0xFF);
            const uint32_t cw = (w + 1) / 2;
            for (uint32_t r = 0; r < (h + 1) / 2; r++)
                for (uint32_t c = 0; c < cw; c++) {
                    u[size_t{r} * cw + c] = static_cast<uint8_t>((r + 2 * c) & 0xFF);
                    v[size_t{r} * cw + c] = static_cast<uint8_t>((3 * r + c) & 0xFF);
                }
        }
        buf.plane_num = 3;
        buf.virt[0] = y.data();
        buf.virt[1] = u.data();
        buf.virt[2] = v.data();
        buf.sizes[0] = static_cast<int32_t>(y.size());
        buf.sizes[1] = static_cast<int32_t>(u.size());
        buf.sizes[2] = static_cast<int32_t>(v.size());
    }
};

class Scaler : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(KXL_SC_Open(), 0); }
    void TearDown() override
    {
        // The failure count is global to the scaler, not part of the fixture: one left over from a
        // test that stopped early would make the next test's first fitting request fail.
        KXL_SC_Host_Fail_Scales(0);
        KXL_SC_Close();
    }
};

} // namespace

TEST_F(Scaler, RegionOfTheTargetSizeIsAnExactCut)
{
    Picture src(1920, 1080, true);
    Picture dst(640, 560, false);
    // Region and target are both 640 x 560, so no filtering takes place and the bytes can be
    // compared exactly.
    ASSERT_EQ(KXL_SC_Scale_up_ROI(&src.buf, 1920, 1080, KX_RECT{640, 300, 640, 560}, &dst.buf,
                                  KX_RECT{0, 0, 640, 560}),
              0);
    for (uint32_t r : {0u, 1u, 279u, 559u})
        EXPECT_EQ(0, std::memcmp(&dst.y[size_t{r} * 640], &src.y[size_t{r + 300} * 1920 + 640], 640)) << "row " << r;
    // Chroma is halved both ways: luma offset (640, 300) becomes (320, 150) in rows of 960 bytes,
    // so target row 139 must equal source row 289 from column 320 on.
    for (uint32_t r : {0u, 139u, 279u}) {
        EXPECT_EQ(0, std::memcmp(&dst.u[size_t{r} * 320], &src.u[size_t{r + 150} * 960 + 320], 320)) << "U row " << r;
        EXPECT_EQ(0, std::memcmp(&dst.v[size_t{r} * 320], &src.v[size_t{r + 150} * 960 + 320], 320)) << "V row " << r;
    }
}

/* The picture made from a marked camera frame carries its mark; a picture
 * made from an unmarked one carries none, not an older frame's. */
TEST_F(Scaler, ThePictureKeepsTheMarkOfTheCameraFrame)
{
    KX_VID_BUFFER src[2], dst{};
    ASSERT_EQ(KXL_CM_Alloc_Buffers(2, src, 64, 32, 0), 0);
    ASSERT_EQ(KXL_CM_Alloc_Buffers(1, &dst, 32, 16, 0), 0);
    const KXL_FRAME_MARK mark{2, 27, 500, 123, 3};
    KXL_CM_Host_Mark(&src[0], &mark);
    KXL_FRAME_MARK got{};
    // Both entry points pass the mark on in code of their own, so each is tried.
    for (bool roi : {false, true}) {
        ASSERT_EQ(roi ? KXL_SC_Scale_up_ROI(&src[0], 64, 32, KX_RECT{0, 0, 64, 32}, &dst, KX_RECT{0, 0, 32, 16})
                      : KXL_SC_Scale_updown(&src[0], 64, 32, &dst, 32, 16),
                  0);
        ASSERT_EQ(KXL_CM_Host_Get_Mark(&dst, &got), 1);
        EXPECT_EQ(got.frame, 500u);
        EXPECT_EQ(got.file_frame, 123);
        EXPECT_EQ(got.loop, 3u);
        // dst still carries the mark of the call before, so scaling from the unmarked src[1] has
        // to clear it, not merely leave it alone.
        ASSERT_EQ(KXL_SC_Scale_updown(&src[1], 64, 32, &dst, 32, 16), 0);
        EXPECT_EQ(KXL_CM_Host_Get_Mark(&dst, &got), 0);
    }
    // Freeing clears the descriptors in src, so a copy keeps the old addresses to ask with
    // afterwards.
    const KX_VID_BUFFER freed = src[0];
    KXL_CM_FreeMemory(2, src, 0);
    EXPECT_EQ(KXL_CM_Host_Get_Mark(&freed, &got), 0) << "the mark goes with its block";
    KXL_CM_FreeMemory(1, &dst, 0);
}

TEST_F(Scaler, ScalingKeepsTheShapeOfThePicture)
{
    /* Left half black, right half white: scaled down by two the edge stays
     * in the middle, whatever the filter does at the edge itself. */
    Picture src(640, 480, false);
    for (uint32_t r = 0; r < 480; r++)
        std::memset(&src.y[size_t{r} * 640 + 320], 235, 320);
    for (uint32_t r = 0; r < 480; r++)
        std::memset(&src.y[size_t{r} * 640], 16, 320);
    std::memset(src.u.data(), 128, src.u.size());
    std::memset(src.v.data(), 128, src.v.size());
    Picture dst(320, 240, false);
    ASSERT_EQ(KXL_SC_Scale_updown(&src.buf, 640, 480, &dst.buf, 320, 240), 0);
    // The edge falls on column 160 of the small picture. Columns 150 and 170 are ten pixels away
    // from it, out of the filter's reach, so they must keep the exact 16 and 235.
    for (uint32_t r : {0u, 120u, 239u}) {
        EXPECT_EQ(dst.y[size_t{r} * 320 + 10], 16) << r;
        EXPECT_EQ(dst.y[size_t{r} * 320 + 150], 16) << r;
        EXPECT_EQ(dst.y[size_t{r} * 320 + 170], 235) << r;
        EXPECT_EQ(dst.y[size_t{r} * 320 + 310], 235) << r;
    }
    EXPECT_EQ(dst.u[100], 128);
    // The counter runs for the whole process and other tests add to it, hence at least one and not
    // exactly one.
    EXPECT_GE(KXL_SC_Host_Scaled(), 1u);
}

TEST_F(Scaler, RequestsThatDoNotFitFailAndWriteNothing)
{
    Picture src(640, 480, true);
    // Each case breaks one rule: 600 + 64 = 664 passes the 640 columns, and 440 + 64 = 504 passes
    // the 480 rows.
    struct Case {
        KX_RECT region, target;
        uint32_t dst_w, dst_h; /* the target buffer */
        const char *why;
    } cases[] = {
        {{600, 0, 64, 64}, {0, 0, 64, 64}, 64, 64, "region past the right edge"},
        {{0, 440, 64, 64}, {0, 0, 64, 64}, 64, 64, "region past the bottom"},
        {{-2, 0, 64, 64}, {0, 0, 64, 64}, 64, 64, "negative region"},
        {{0, 0, 0, 64}, {0, 0, 64, 64}, 64, 64, "empty region"},
        {{0, 0, 64, 64}, {0, 0, 128, 64}, 64, 64, "target larger than its buffer"},
        {{0, 0, 64, 64}, {0, 0, 64, -4}, 64, 64, "negative target"},
    };
    for (const Case &c : cases) {
        Picture dst(c.dst_w, c.dst_h, false);
        std::memset(dst.y.data(), 0x5A, dst.y.size());
        EXPECT_EQ(KXL_SC_Scale_up_ROI(&src.buf, 640, 480, c.region, &dst.buf, c.target), -1) << c.why;
        EXPECT_EQ(dst.y[0], 0x5A) << c.why;
    }
    Picture small(64, 64, false);
    // 128 x 128 needs 16384 luma bytes and small has 4096. The next line asks for 1280 x 480 =
    // 614400 bytes of a source that has 307200.
    EXPECT_EQ(KXL_SC_Scale_updown(&src.buf, 640, 480, &small.buf, 128, 128), -1) << "target buffer too small";
    EXPECT_EQ(KXL_SC_Scale_updown(&src.buf, 1280, 480, &small.buf, 64, 64), -1) << "source buffer too small";
    EXPECT_EQ(KXL_SC_Scale_updown(nullptr, 640, 480, &small.buf, 64, 64), -1);
    // With neither a virtual nor a physical address there is nothing to look up in codec memory,
    // so the planes stay null and the size check refuses them.
    KX_VID_BUFFER no_planes{};
    EXPECT_EQ(KXL_SC_Scale_updown(&no_planes, 64, 64, &small.buf, 64, 64), -1);
}

TEST_F(Scaler, ClosedScalerAndInjectedFailures)
{
    Picture src(64, 64, true), dst(64, 64, false);
    // An armed failure is used up only by a request that has passed the open and size checks, so
    // the first call here takes it and the second succeeds.
    KXL_SC_Host_Fail_Scales(1);
    EXPECT_EQ(KXL_SC_Scale_updown(&src.buf, 64, 64, &dst.buf, 64, 64), -1) << "injected";
    EXPECT_EQ(KXL_SC_Scale_updown(&src.buf, 64, 64, &dst.buf, 64, 64), 0) << "only the one";
    KXL_SC_Close();
    EXPECT_EQ(KXL_SC_Scale_updown(&src.buf, 64, 64, &dst.buf, 64, 64), -1) << "not open";
    // Takes back the hold given up above, so that the Close in TearDown is matched by an Open
    // again.
    KXL_SC_Open();
}

TEST_F(Scaler, OddLeftAndTopEdgesStartOnEvenPixels)
{
    Picture src(64, 64, true), dst(16, 16, false);
    // The start (9, 5) becomes (8, 4) while the size stays 16 x 16, so the cut covers columns 8 to
    // 23 and rows 4 to 19.
    ASSERT_EQ(KXL_SC_Scale_up_ROI(&src.buf, 64, 64, KX_RECT{9, 5, 16, 16}, &dst.buf, KX_RECT{0, 0, 16, 16}), 0);
    EXPECT_EQ(dst.y[0], src.y[size_t{4} * 64 + 8]);
}
