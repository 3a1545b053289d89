/*
 * fb_model_test.cpp - the frame-buffer devices of a board root: the LCD's
 * and the virtual frame buffers' screen information, and the virtual frame
 * buffers' memory, which belongs to the driver: set-info with address 0
 * gives a device memory of its own, kept while the geometry fits; another
 * address is taken only when a device holds memory there.
 */
#include "kx_board.h"
#include "kx_devmodel.h"
#include "kx_fb.h"
#include "kx_test.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class FbModel : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_fb_prepare(), 0); }
    void TearDown() override
    {
        for (int &fd : fds)
            if (fd >= 0)
                close(fd);
    }

    /* Descriptor of /dev/fbN, open for the test's life. */
    int dev(int node)
    {
        int &fd = fds[node];
        if (fd < 0) {
            fd = open(board.path("/dev/fb" + std::to_string(node)).c_str(), O_RDWR);
            EXPECT_GE(fd, 0);
        }
        return fd;
    }
    /* Set-info: 0 or the errno. */
    int set_info(int node, int xres, int yres, uint32_t phys)
    {
        _vfb_info info{xres, yres, phys};
        return kx_ioctl(dev(node), KX_GFB_CUSTOM_SET_INFO, &info) == 0 ? 0 : errno;
    }
    fb_fix_screeninfo fix(int node)
    {
        fb_fix_screeninfo f{};
        EXPECT_EQ(kx_ioctl(dev(node), FBIOGET_FSCREENINFO, &f), 0);
        return f;
    }
    /* A word of device node's memory, read through a fresh mapping. */
    uint32_t word(int node, size_t at)
    {
        const int fd = open(board.path("/dev/fb" + std::to_string(node)).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        void *m = mmap(nullptr, (at + 1) * 4, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(m, MAP_FAILED);
        const uint32_t v = static_cast<const uint32_t *>(m)[at];
        munmap(m, (at + 1) * 4);
        return v;
    }
    /* Opens the device again (after it took another device's memory). */
    void reopen(int node)
    {
        close(fds[node]);
        fds[node] = -1;
    }
    void poke(int node, size_t at, uint32_t v)
    {
        void *m = mmap(nullptr, (at + 1) * 4, PROT_READ | PROT_WRITE, MAP_SHARED, dev(node), 0);
        ASSERT_NE(m, MAP_FAILED);
        static_cast<uint32_t *>(m)[at] = v;
        munmap(m, (at + 1) * 4);
    }

    int fds[5] = {-1, -1, -1, -1, -1};
};

TEST_F(FbModel, DevicesAreFoundByTheirIdentifiers)
{
    const struct {
        int node;
        const char *id;
    } cases[] = {{0, "kx_lcd"}, {1, "kx_gfb0"}, {2, "kx_gfb1"}, {3, "kx_gfb2"}, {4, "kx_gfb3"}};
    for (const auto &c : cases) {
        const fb_fix_screeninfo f = fix(c.node);
        EXPECT_STREQ(f.id, c.id);
        if (c.node > 0) {
            EXPECT_EQ(f.smem_len, 0u) << "no memory before set-info";
        }
    }
    fb_var_screeninfo var{};
    ASSERT_EQ(kx_ioctl(dev(0), FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 240u) << "the board's panel: portrait memory";
    EXPECT_EQ(var.yres, 320u);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    EXPECT_EQ(fix(0).line_length, 240u * 4);
    EXPECT_EQ(set_info(0, 320, 240, 0), EINVAL) << "the LCD is not a virtual frame buffer";
}

TEST_F(FbModel, TheDriverOwnsTheFrameMemory)
{
    ASSERT_EQ(set_info(1, 320, 240, 0), 0);
    const fb_fix_screeninfo a = fix(1);
    EXPECT_NE(a.smem_start, 0u) << "the driver reports its memory's address";
    EXPECT_EQ(a.smem_len, 320u * 240 * 4);
    EXPECT_EQ(a.line_length, 320u * 4);
    poke(1, 1000, 0xFF112233);

    /* A geometry that fits keeps the memory and what it shows. */
    ASSERT_EQ(set_info(1, 320, 200, 0), 0);
    EXPECT_EQ(fix(1).smem_start, a.smem_start);
    EXPECT_EQ(fix(1).smem_len, 320u * 200 * 4);
    EXPECT_EQ(word(1, 1000), 0xFF112233u);

    /* Another device may show memory a device holds, by its address. */
    ASSERT_EQ(set_info(2, 320, 240, a.smem_start), 0);
    reopen(2);
    EXPECT_EQ(fix(2).smem_start, a.smem_start);
    EXPECT_EQ(word(2, 1000), 0xFF112233u) << "one memory, two devices";

    /* A larger geometry gets new memory at a new address; the old memory
     * stays with the device that still shows it. */
    ASSERT_EQ(set_info(1, 640, 480, 0), 0);
    reopen(1);
    EXPECT_NE(fix(1).smem_start, a.smem_start);
    EXPECT_EQ(word(1, 1000), 0u);
    EXPECT_EQ(word(2, 1000), 0xFF112233u);

    /* Memory of a device of its own grows in place: its descriptors stay
     * the device's. Fresh memory never overlaps memory a device holds. */
    ASSERT_EQ(set_info(3, 32, 32, 0), 0);
    const unsigned long small = fix(3).smem_start;
    ASSERT_EQ(set_info(3, 64, 64, 0), 0);
    EXPECT_NE(fix(3).smem_start, small);
    EXPECT_EQ(fix(3).smem_len, 64u * 64 * 4);
    for (int other : {1, 2}) {
        const fb_fix_screeninfo o = fix(other), n = fix(3);
        EXPECT_TRUE(n.smem_start >= o.smem_start + o.smem_len || n.smem_start + n.smem_len <= o.smem_start);
    }
}

TEST_F(FbModel, SetInfoRefusesMemoryTheDriverDoesNotHold)
{
    ASSERT_EQ(set_info(1, 320, 240, 0), 0);
    const uint32_t held = static_cast<uint32_t>(fix(1).smem_start);
    const struct {
        int xres, yres;
        uint32_t phys;
        const char *why;
    } cases[] = {
        {320, 240, 0xF0000000u, "memory of the caller's choice (an ION buffer's address)"},
        {320, 240, held + 4096, "inside the driver's memory, not at its start"},
        {640, 480, held, "the driver's memory, but too small for the geometry"},
        {0, 240, 0, "no width"},
        {320, -1, 0, "negative height"},
        {5000, 10, 0, "wider than the driver allows"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_info(2, c.xres, c.yres, c.phys), EINVAL) << c.why;
        EXPECT_EQ(fix(2).smem_len, 0u) << c.why << ": the device is unchanged";
    }
}

} // namespace

TEST(FbLcd, ThePortraitPanelIsSeenTurnedUpright)
{
    const struct {
        uint32_t xres, yres, x, y, col, row;
        const char *what;
    } cases[] = {
        {240, 320, 0, 0, 0, 319, "top left: the memory's last row"},
        {240, 320, 319, 0, 0, 0, "top right: the memory's first pixel"},
        {240, 320, 0, 239, 239, 319, "bottom left: the memory's last pixel"},
        {240, 320, 319, 239, 239, 0, "bottom right"},
        {240, 320, 30, 110, 110, 289, "the updater's status line"},
        {320, 240, 30, 110, 30, 110, "a landscape memory is seen as it is"},
    };
    for (const auto &c : cases) {
        uint32_t col = 0, row = 0;
        kx_fb_lcd_upright(c.xres, c.yres, c.x, c.y, &col, &row);
        EXPECT_EQ(col, c.col) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
    }
}
