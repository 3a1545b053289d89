/*
 * fwup_screen_test.cpp - the toolkit progress screen on a virtual frame
 * buffer of this test's own: texts drawn, the bar's timer running round.
 */
#include "fwup_screen.h"

#include "kx_board.h"
#include "kx_devmodel.h"
#include "kx_test.h"
#include "xobj.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/fb.h>
#include <sys/mman.h>

namespace {

constexpr uint32_t kW = 320, kH = 240;

int gfb_ioctl(const char *, unsigned long request, void *arg)
{
    if (request == FBIOGET_VSCREENINFO) {
        auto *v = static_cast<fb_var_screeninfo *>(arg);
        *v = fb_var_screeninfo{};
        v->xres = v->xres_virtual = kW;
        v->yres = v->yres_virtual = kH;
        v->bits_per_pixel = 32;
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        auto *f = static_cast<fb_fix_screeninfo *>(arg);
        *f = fb_fix_screeninfo{};
        f->line_length = kW * 4;
        f->smem_len = kW * kH * 4;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

const kx_devmodel kGfbModel = {"test-gfb0", FWUP_SCREEN_FB, gfb_ioctl};

TEST(FwupScreen, TextsAreDrawnAndTheBarRunsRound)
{
    kxtest::BoardRoot board;
    kx_devmodel_register(&kGfbModel);
    EXPECT_EQ(gui_open_fb(FWUP_SCREEN_FB, nullptr, nullptr), nullptr) << "no device yet";
    kxtest::write_file(board.path(FWUP_SCREEN_FB), std::string(kW * kH * 4, '\x77'));
    ASSERT_EQ(fwup_screen_start(), 0);

    /* the loop runs the 100 ms timer: the bar counts up to 19 and wraps */
    int highest = 0;
    bool wrapped = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!wrapped && std::chrono::steady_clock::now() < end) {
        XObj_Run();
        int s = fwup_progress_steps();
        wrapped = highest == FWUP_PROGRESS_STEPS - 1 && s < highest;
        highest = std::max(highest, s);
    }
    EXPECT_TRUE(wrapped) << "highest step " << highest;

    /* the screen was cleared, then the black texts drawn over it */
    std::string fb = kxtest::read_file(board.path(FWUP_SCREEN_FB));
    size_t text = 0, stale = 0;
    for (size_t i = 0; i < fb.size(); i += 4) {
        uint32_t v;
        memcpy(&v, fb.data() + i, 4);
        text += v == 0xFF000000u;
        stale += v == 0x77777777u;
    }
    EXPECT_GT(text, 100u);
    EXPECT_EQ(stale, 0u);

    int x = 5, y = 5;
    fwup_touch_origin(&x, &y);
    EXPECT_EQ(x, 0); /* uncalibrated: the point as it is */
    EXPECT_EQ(y, 0);
    XObj_RequestStop();
}

} // namespace
