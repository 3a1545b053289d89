/*
 * xobj_testutil.h - what the toolkit's tests share: a started toolkit on a
 * 320 x 240 frame buffer in memory, without the tick thread (the tests
 * tick themselves), and small image packages made by the test.
 */
#pragma once

#include "bpk_writer.h"
#include "kx_test.h"
#include "xobj.h"

#include <cstring>
#include <string>
#include <vector>

namespace xobjtest {

/* A toolkit started on a frame buffer in memory, on a fresh board. */
class Toolkit : public ::testing::Test {
  protected:
    static constexpr int kW = 320;
    static constexpr int kH = 240;

    void SetUp() override
    {
        UIApp_SetTickThread(0);
        fb.assign(static_cast<size_t>(kW) * kH, 0xDEADBEEFu);
        XObj_ClearStop();
        ASSERT_EQ(XObj_SetPort(UIApp_PortOps()), 0);
        XOBJ_START_CFG cfg = {kW, kH, 0, 0, fb.data()};
        ASSERT_EQ(XObj_Start(&cfg), 0);
        Touch_ResetCalibration();
    }

    void TearDown() override
    {
        UIobj_DestroyAll();
        XObj_End();
        XObj_ClearPort();
    }

    uint32_t px(int x, int y) const { return fb[static_cast<size_t>(y) * kW + x]; }

  public:

    /* Runs steps until the queues are empty (at most n). */
    void drain(int n = 10)
    {
        for (int i = 0; i < n && (XObj_HasMessage() || XObj_HasPointerEvent()); i++)
            XObj_Step();
    }

    /* A solid ARGB8888 image. */
    static guires::BpkImage solid(const std::string &name, int w, int h, uint32_t argb, int x = 0,
                                  int y = 0)
    {
        guires::BpkImage im;
        im.name = name;
        im.format = 2;
        im.width = w;
        im.height = h;
        im.x = x;
        im.y = y;
        im.pixels.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < im.pixels.size(); i += 4)
            memcpy(&im.pixels[i], &argb, 4);
        return im;
    }

  protected:
    /* Writes a package under the board root and returns its path. */
    std::string package(const std::string &file, const std::vector<guires::BpkImage> &images)
    {
        std::string path = board.root() + "/" + file;
        std::string err = guires::write_bpk(path, images);
        EXPECT_EQ(err, "");
        return path;
    }

    kxtest::BoardRoot board;
    std::vector<uint32_t> fb;
};

} // namespace xobjtest
