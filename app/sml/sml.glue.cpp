/*
 * sml.glue.cpp - torvan's glue to the media layer.
 */
#include "sml.glue.h"

#include "record.write_text2.h"

SML_PARAM sml_param[SML_PARAM_ENTRIES];
SML_ADAS_PARAM sml_adas_param;

namespace {

int g_popid[10];

} // namespace

int sml_param_setup(void)
{
    for (int i = 0; i < SML_PARAM_ENTRIES; i++) {
        SML_PARAM &p = sml_param[i];
        bool front = i % 2 == 0;
        p.channel = front ? 0 : 1;
        p.view_index = front ? 2 : 3;
        p.width = front ? 1920 : 1280;
        p.height = front ? 1080 : 720;
        p.view_width = 320;
        p.view_height = 240;
        p.framerate = front ? 27 : 30;
        p.bitrate = front ? 0xC00000 : 0x600000;
        p.audio_bits = 16;
        p.audio_rate = 22050;
        p.font = 1;
        p.display_type = 1;
        p.channel_type = 2;
        p.data_callback = i == 0 ? update_gsensor_gps_data_hlx : update_gsensor_gps_data;
    }
    return 0;
}

int sml_ae_get_param(int *rate, int *bits)
{
    *rate = sml_param[0].audio_rate;
    *bits = sml_param[0].audio_bits;
    return 0;
}

int sml_us_scan_devices(void)
{
    return 0;
}

int sml_popID_get(int id)
{
    return g_popid[id];
}

int sml_popID_set(int id, int popid)
{
    g_popid[id] = popid;
    return 0;
}

int sml_encoder_start(void)
{
    return 0;
}

int sml_encoder_stop(void)
{
    return 0;
}

int sml_display_start(void)
{
    return 0;
}

int sml_display_stop(void)
{
    return 0;
}

int sml_decoder_stop(void)
{
    return 0;
}

int SML_GX_Display_OSD_On(void)
{
    return 0;
}
