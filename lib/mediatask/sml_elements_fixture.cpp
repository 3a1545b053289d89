/*
 * sml_elements_fixture.cpp - a media layer of real elements for tests.
 */
#include "sml_elements_fixture.h"

namespace smltest {

// The callback gets no user pointer, so one global sink collects for all raw elements. Its mutex
// covers a frame arriving while a test reads the count.
RawSink g_raw;

void RawSink::reset(size_t frames_to_keep)
{
    std::lock_guard lock(m);
    calls = 0;
    sizes_ok = true;
    width = height = 0;
    index = 99;
    sizes[0] = sizes[1] = sizes[2] = 0;
    kept.clear();
    keep = frames_to_keep;
}

int RawSink::count()
{
    std::lock_guard lock(m);
    return calls;
}

int32_t raw_sink(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index)
{
    std::lock_guard lock(g_raw.m);
    g_raw.calls++;
    g_raw.width = width;
    g_raw.height = height;
    g_raw.index = index;
    // Three planes of 4:2:0: 64x48 needs 3072 bytes of luma and 768 for each chroma plane. Larger
    // planes pass the check below.
    const int32_t y = static_cast<int32_t>(width * height), c = static_cast<int32_t>(width * height / 4);
    if (buffer == nullptr || buffer->plane_num != 3 || buffer->sizes[0] < y || buffer->sizes[1] < c ||
        buffer->sizes[2] < c) {
        // The flag stays false until the next reset, whatever follows. Returning here keeps
        // yuv_copy away from a null or short buffer; the call is already counted.
        g_raw.sizes_ok = false;
        return 0;
    }
    for (int p = 0; p < 3; p++)
        g_raw.sizes[p] = buffer->sizes[p];
    if (g_raw.kept.size() < g_raw.keep)
        g_raw.kept.push_back(kxtest::yuv_copy(*buffer, width, height));
    return 0;
}

void Elements::SetUp()
{
    SML_Exit_Task();
    KXL_VI_Host_Reset();
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    g_raw.reset(0);
}

void Elements::TearDown()
{
    SML_Exit_Task();
    KXL_VI_Host_Reset();
    KXL_SC_Host_Fail_Scales(0);
}

SML_RET Elements::create(uint32_t kind, uint32_t i, uint32_t sink, uint32_t src)
{
    // hb is reused for each element. Settings of other indexes survive, but a second element at
    // the same index overwrites sink[i] and src[i].
    hb.func_type = kind;
    hb.index = i;
    hb.run = 1;
    hb.sink[i] = sink;
    hb.src[i] = src;
    hb.srcAct[i] = 0;
    return SML_Create_Task(static_cast<uint16_t>(i), kind, &hb);
}

void Elements::capture(uint32_t i, uint32_t w, uint32_t h, uint32_t fps, uint32_t src)
{
    SML_VI_STR &v = hb.stVIinout[i];
    v.enable = true;
    v.Width = w;
    v.Height = h;
    v.stCropRect = {0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)};
    v.framerate = fps;
    // A failed ASSERT leaves only this helper; the test body goes on unless it checks
    // HasFatalFailure.
    ASSERT_EQ(create(FUNC_TYPE_VIDEOSRC, i, SML_SINK_VIDEOSRC, src), SML_RET_OK);
}

void Elements::scaler(uint32_t i, SML_SC_STR sc, uint32_t src)
{
    hb.stSCinfo[i] = sc;
    ASSERT_EQ(create(FUNC_TYPE_SCALER, i, 1, src), SML_RET_OK);
}

void Elements::overlay(uint32_t i, SML_VIDEO_CALLBACK cb, uint32_t src)
{
    hb.stTextOverlay[i] = SML_TEXTOVERLAY{cb, 1, 1};
    ASSERT_EQ(create(FUNC_TYPE_TEXTOVERLAY, i, SML_SINK_VIDEOSRC, src), SML_RET_OK);
}

void Elements::raw(uint32_t i, SML_VIDEO_CALLBACK cb, uint32_t sink)
{
    hb.stRawData[i].callback_data = cb;
    // With src 0 the element feeds no consumer, so the callback is the end of the chain.
    ASSERT_EQ(create(FUNC_TYPE_RAWDATA, i, sink, 0), SML_RET_OK);
}

} // namespace smltest
