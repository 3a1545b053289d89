/*
 * sml.encoder.cpp - the recording chain: per camera a capture element, the
 * text overlay and the H.264 encoder writing into the recording queue, and
 * the audio capture beside them.
 *
 * Callers: start-up and the record manager (sml_encoder_start on every
 * recording start), shutdown (stop).
 *
 * DESIGN: the chain is created once, on the first start; later starts and
 * stops only switch the element set 0x1431. A rear camera plugged in after
 * that gets its own chain when the camera manager sees it come, so that
 * every recording opened with a rear stream has rear frames. Starting the set resets the
 * recording queue, so a new recording never begins with frames from before
 * the last stop. The overlay element draws the camera count and the
 * version into each front frame before the encoder takes it.
 */
#include "sml.glue.h"

#include "ViduLog.h"
#include "adas.pump.h"
#include "camera.manager.h"
#include "dit.snapshot.h"
#include "gps.manager.h"
#include "io.gsensor.h"
#include "share.manager.h"
#include "system.config.h"
#include "system.setup.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_encoder_opened{false};
std::atomic<bool> g_rear_chain{false}; /* the rear camera's chain exists */

/* One camera's chain: capture, text overlay, H.264 encoder; the first
 * element that cannot be made ends it. */
int open_chain(const SML_PARAM &p)
{
    int c = p.channel;
    sml_vi_param(c, p.width, p.height, p.framerate);
    if (sml_element_open(FUNC_TYPE_VIDEOSRC, c, SML_SINK_VIDEOSRC, SML_SRC_Q_TEXTOVERLAY, 0) != 0)
        return -1;
    sml_to_param(c, p.font, p.overlay_callback);
    if (sml_element_open(FUNC_TYPE_TEXTOVERLAY, c, SML_SINK_VIDEOSRC, SML_SRC_Q_ENCODER, 0) != 0)
        return -1;
    sml_ve_param(c, p.width, p.height, p.framerate, p.bitrate, p.data_callback);
    if (sml_element_open(FUNC_TYPE_ENC_H264, c, 8, SML_SRC_KXQ_VIDEO, 0) != 0)
        return -1;
    return 0;
}

/* The rear camera's chain, at the bit rate of the recording quality. */
int open_rear_chain(void)
{
    int bitrate = sml_param[1].bitrate;
    if (rearcam_quality_to_bitrate(GetSetup_usResolution(), &bitrate) == 0)
        sml_param[1].bitrate = bitrate;
    const SML_PARAM &r = sml_param[1];
    printf("%s %s rear encoder open info // fps = [%d] bitrate = [%d] width = [%d] height = [%d] \n",
           __FILE__, __func__, r.framerate, r.bitrate, r.width, r.height);
    if (open_chain(r) != 0)
        return -1;
    g_rear_chain.store(true);
    return 0;
}

} // namespace

int sml_encoder_open(void)
{
    int quality = GetSetup_usResolution();
    int bitrate = sml_param[0].bitrate;
    if (frontcam_quality_to_bitrate(quality, &bitrate) == 0)
        sml_param[0].bitrate = bitrate;
    bool rear = rearcam_is_detected() != 0;
    for (int e = 0; e < 2; e++) {
        sml_vi_param(sml_param[e].channel, sml_param[e].width, sml_param[e].height,
                     sml_param[e].framerate);
        sml_vi_param(sml_param[e].view_index, sml_param[e].width, sml_param[e].height,
                     sml_param[e].framerate);
    }
    /* The audio capture goes with the chain: where start-up has not made
     * it, it is made here with the system configuration's audio setting. */
    sml_ae_param(0, sml_param[0].audio_bits, sml_param[0].audio_rate, sysconf_get_audio_vol(),
                 sysconf_get_record_audio(0));
    if (sml_element_open(FUNC_TYPE_AUDIOENC, 0, SML_SINK_AUDIOSRC, SML_SRC_KXQ_AUDIO, 0) != 0)
        dbgMsg(2, "[%s:%d(%s):: Fail! audio capture: recordings without sound]\n", __FILE__,
               __LINE__, __func__);
    const SML_PARAM &f = sml_param[0];
    printf("%s %s front encoder open info // fps = [%d] bitrate = [%d] width = [%d] height = [%d] \n",
           __FILE__, __func__, f.framerate, f.bitrate, f.width, f.height);
    if (open_chain(f) != 0)
        return -1;
    if (rear && open_rear_chain() != 0)
        return -1;
    return 0;
}

int sml_encoder_add_rear(void)
{
    if (!g_encoder_opened.load() || g_rear_chain.load() || rearcam_is_detected() == 0)
        return 0;
    dbgMsg(5, "[%s:%d(%s):: Notice! the rear camera came after the recording chain was made: its chain now]\n",
           __FILE__, __LINE__, __func__);
    return open_rear_chain();
}

int sml_encoder_start(void)
{
    dbgMsg(6, "[%s:%d(%s):: Start!]\n", __FILE__, __LINE__, __func__);
    if (!g_encoder_opened.exchange(true)) {
        if (sml_encoder_open() != 0)
            dbgMsg(2, "[%s:%d(%s):: Fail! sml_encoder_open]\n", __FILE__, __LINE__, __func__);
        rearcam_monitoring(1); /* connection reports begin with the recording chain */
    } else {
        snap_monitoring_start();
        gps_dit_enable();
        gsensor_monitoring_start();
        sml_element_start(SML_SET_ENCODER);
    }
    adas_rawdata_update();
    update_dvr_status(1);
    dbgMsg(6, "[%s:%d(%s):: Done!]\n", __FILE__, __LINE__, __func__);
    return 0;
}

int sml_encoder_stop(void)
{
    update_dvr_status(0);
    gps_dit_disable();
    gsensor_monitoring_stop();
    snap_monitoring_stop();
    sml_element_stop(SML_SET_ENCODER);
    return 0;
}

int sml_encoder_close(void)
{
    return sml_encoder_stop();
}

void sml_encoder_forget(void)
{
    g_encoder_opened.store(false);
    g_rear_chain.store(false);
}
