/*
 * sml.decoder.cpp - the playback chain: H.264 decoders for both channels,
 * the audio playback and the JPEG decoder for still pictures.
 *
 * Callers: the players and the playback manager, frame by frame from their
 * own thread.
 */
#include "sml.glue.h"

#include "kx/h264_units.h"
#include "kx/kx_fsh.h"
#include "sml.glue.pending.h"

#include <atomic>
#include <cstdio>

namespace {

constexpr uint32_t kSpsPpsSize = 23; /* the board encoder's parameter sets */
std::atomic<bool> g_decoder_opened{false};

/* Bytes in front of a key frame's first slice: its parameter sets (and
 * access-unit delimiter). The board's encoder always writes 23; the frame
 * itself says how many there are, so a recording from another encoder
 * starts decoding at its slice and not inside a parameter set. */
uint32_t parameter_set_bytes(const uint8_t *p, int size)
{
    const uint32_t n = kx::h264_bytes_before_slice({p, static_cast<size_t>(size)});
    return n != 0 ? n : kSpsPpsSize;
}

} // namespace

int sml_decoder_start(int mode)
{
    (void)mode;
    for (int c = 0; c < 2; c++) {
        sml_vd_param(c, sml_param[c].width, sml_param[c].height);
        if (sml_element_open(FUNC_TYPE_DEC_H264, c, SML_SINK_DEC_H264, 0x20004, 0) != 0) {
            printf("[ERROR] %s::%d >>>>> sml decoder open fails!!! \n", __FILE__, __LINE__);
            break;
        }
    }
    g_decoder_opened.store(true);
    return sml_element_start(SML_SET_DECODER);
}

int sml_decoder_stop(void)
{
    if (!g_decoder_opened.load())
        return 0;
    return sml_element_stop(SML_SET_DECODER);
}

int sml_jd_open(void)
{
    return sml_element_open(FUNC_TYPE_DEC_JPEG, 0, SML_SINK_DEC_JPEG, 0x20000, 0);
}

int sml_decoder_video_write(int channel, void *data, int size, int vop_type)
{
    if (data == nullptr || size <= 0)
        return -1;
    KX_FSH header = {};
    auto h = kx::fsh_span(header);
    kx::fsh_set(h, kx::FshField::v_ch_id_l, static_cast<uint32_t>(channel));
    kx::fsh_set(h, kx::FshField::vop_type, static_cast<uint32_t>(vop_type) & 0x3);
    kx::fsh_set(h, kx::FshField::spspps_size,
                (vop_type & 0x3) == 1 ? parameter_set_bytes(static_cast<const uint8_t *>(data), size) : kSpsPpsSize);
    int rc = SML_GLUE_CALL(SML_VD_Play, static_cast<uint32_t>(channel), data,
                           static_cast<uint32_t>(size), header.raw);
    if (rc == 4)
        printf("[%s:%d] error sml_decoder_video_write \n", __FILE__, __LINE__);
    return rc;
}

int sml_decoder_audio_write(void *data, int size)
{
    if (data == nullptr || size <= 0)
        return -1;
    return SML_GLUE_CALL(SML_AD_Output, 0, data, static_cast<uint32_t>(size));
}

int sml_decoder_set_channel(int channel, int pip)
{
    int code = 0;
    if (channel == 1 && pip == 0)
        code = 1;
    else if (channel == 0 && pip == 1)
        code = 2;
    else if (channel == 1 && pip == 1)
        code = 3;
    return sml_gx_update_channel_mapping(code);
}

int sml_decoder_update_fps(int channel, int fps)
{
    return sml_vd_update_fps(channel, fps);
}
