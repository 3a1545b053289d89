/*
 * h264_fixture.h - real H.264 frames for tests of the recording files.
 *
 * Encodes a small moving picture with OpenH264, one Annex-B access unit per
 * frame, key frames every gop frames (SPS and PPS in front of each).
 */
#pragma once

#include <cstdint>
#include <vector>

struct H264Frame {
    std::vector<uint8_t> data;
    bool key = false;
};

/* count frames of width x height at fps with a key frame every gop frames,
 * at the bit rate (bit/s); empty when the encoder cannot be set up. */
std::vector<H264Frame> h264_fixture_frames(int width, int height, int fps, int gop, int count,
                                           int bitrate = 500000);
