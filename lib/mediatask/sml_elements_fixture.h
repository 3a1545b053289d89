/*
 * sml_elements_fixture.h - a media layer of real elements over the host
 * stand-ins, for the tests of the picture path (scaler, overlay, raw
 * frames, display): a fresh board and library per test, the handle block
 * filled element by element as the main application's glue fills it, and
 * a raw-frame sink that keeps what it was handed.
 */
#pragma once

#include "kx_test.h"
#include "kx_yuv.h"
#include "kxl_host.h"
#include "sml.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace smltest {

/* What raw-frame callbacks received. */
struct RawSink {
    std::mutex m;
    int calls = 0;
    bool sizes_ok = true; /* every frame three planes holding its stated size */
    uint32_t width = 0, height = 0, index = 99;
    int32_t sizes[3] = {}; /* plane sizes of the last frame */
    std::vector<kxtest::Yuv> kept; /* copies of the first frames */
    size_t keep = 0;

    void reset(size_t frames_to_keep);
    int count();
};
extern RawSink g_raw;
int32_t raw_sink(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index);

class Elements : public kxtest::BoardTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    void capture(uint32_t i, uint32_t w, uint32_t h, uint32_t fps, uint32_t src);
    void scaler(uint32_t i, SML_SC_STR sc, uint32_t src);
    void overlay(uint32_t i, SML_VIDEO_CALLBACK cb, uint32_t src);
    void raw(uint32_t i, SML_VIDEO_CALLBACK cb = raw_sink, uint32_t sink = 4);
    SML_RET create(uint32_t kind, uint32_t i, uint32_t sink, uint32_t src);

    SML_HANDLE hb{};
};

} // namespace smltest
