/*
 * h264_fixture.cpp - real H.264 frames for tests, from OpenH264.
 */
#include "h264_fixture.h"

#include <wels/codec_api.h>

#include <cstring>

// Turns synthetic pictures into an H.264 stream held in memory, one H264Frame per encoded picture.
// The encoder is set up once for a single layer and a single slice, then each turn of the loop
// draws a picture, encodes it and copies the resulting bytes out. A failed setup gives an empty
// list, while a failed encode ends the loop and returns the frames made so far.
std::vector<H264Frame> h264_fixture_frames(int width, int height, int fps, int gop, int count,
                                           int bitrate)
{
    std::vector<H264Frame> out;
    ISVCEncoder *enc = nullptr;
    if (WelsCreateSVCEncoder(&enc) != 0 || enc == nullptr)
        return out;
    int quiet = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    enc->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iTargetBitrate = bitrate;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = static_cast<float>(fps);
    p.uiIntraPeriod = static_cast<unsigned>(gop);
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    // With skipping off, rate control does not drop pictures to hold the bit rate, so the list
    // keeps its length.
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.sSpatialLayers[0].iVideoWidth = width;
    p.sSpatialLayers[0].iVideoHeight = height;
    p.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
    p.sSpatialLayers[0].iSpatialBitrate = bitrate;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (enc->InitializeExt(&p) != 0) {
        WelsDestroySVCEncoder(enc);
        return out;
    }

    std::vector<uint8_t> yuv(static_cast<size_t>(width * height * 3 / 2));
    for (int n = 0; n < count; n++) {
        /* a bar that moves, so every frame differs */
        uint8_t *y = yuv.data();
        // Stripes 16 pixels wide move left 4 pixels a frame, so the pattern is back where it began
        // after 8 frames.
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                y[r * width + c] = static_cast<uint8_t>(((c + n * 4) / 16) % 2 ? 200 : 40 + r % 64);
        memset(yuv.data() + width * height, 128, static_cast<size_t>(width * height / 2));

        SSourcePicture pic = {};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = width;
        pic.iPicHeight = height;
        pic.iStride[0] = width;
        pic.iStride[1] = pic.iStride[2] = width / 2;
        pic.pData[0] = yuv.data();
        pic.pData[1] = yuv.data() + width * height;
        pic.pData[2] = pic.pData[1] + width * height / 4;
        // Milliseconds, rounded down: at 30 fps frame 1 is stamped 33 and frame 2 is stamped 66.
        pic.uiTimeStamp = static_cast<long long>(n) * 1000 / fps;
        if (n % gop == 0)
            enc->ForceIntraFrame(true);

        SFrameBSInfo info = {};
        if (enc->EncodeFrame(&pic, &info) != cmResultSuccess)
            break;
        if (info.eFrameType == videoFrameTypeSkip)
            continue;
        H264Frame f;
        f.key = info.eFrameType == videoFrameTypeIDR;
        // A key frame's parameter sets come in a layer of their own, so all layers are joined in
        // order.
        for (int l = 0; l < info.iLayerNum; l++) {
            const SLayerBSInfo &layer = info.sLayerInfo[l];
            size_t len = 0;
            for (int k = 0; k < layer.iNalCount; k++)
                len += static_cast<size_t>(layer.pNalLengthInByte[k]);
            f.data.insert(f.data.end(), layer.pBsBuf, layer.pBsBuf + len);
        }
        out.push_back(std::move(f));
    }
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
    return out;
}
