/*
 * sml.glue.h - torvan's glue to the media layer: the camera parameter table,
 * the recording, display and decoder chains, element creation and start and
 * stop by type mask, the pop sessions of the recording queue, and the
 * callbacks the media layer calls on its own threads.
 *
 * The application never talks to media elements directly: it fills one
 * handle block per element through the setters here, creates the element,
 * and starts or stops whole sets of elements by their type bits. Setters run
 * on the thread that opens a chain; one chain is opened at a time.
 */
#pragma once

#include "sml.h"

#include <stddef.h>
#include <stdint.h>

/* ---- element sets (type masks) ---------------------------------------------- */

#define SML_SET_ENCODER 0x1431u /* capture, overlay, H.264, audio, pop queue */
#define SML_SET_DISPLAY 0x5u    /* capture, display */
#define SML_SET_DECODER 0x6004u /* display, audio decoder, H.264 decoder */

/* ---- camera parameter table --------------------------------------------------- */

#define SML_PARAM_ENTRIES 4

/* One camera entry: the recorded stream and its second capture path. */
typedef struct tagSML_PARAM {
    int32_t channel;      /* element index of the recorded stream */
    int32_t view_index;   /* element index of the display/scaler/snapshot path */
    int32_t width;        /* recorded picture size */
    int32_t height;
    int32_t view_width;   /* LCD view */
    int32_t view_height;
    int32_t framerate;    /* capture frame rate */
    int32_t bitrate;      /* H.264 bit rate */
    int32_t audio_bits;
    int32_t audio_rate;
    int32_t font;         /* overlay font size */
    int32_t display_type;
    int32_t channel_type;
    SML_MD_CALLBACK motion_callback;
    SML_SNAPSHOT_CALLBACK snapshot_callback;
    SML_VIDEO_CALLBACK overlay_callback;
    SML_PUSH_CALLBACK data_callback;
} SML_PARAM;

/* The crop window of the driver-assistance frames and the scaler's target. */
typedef struct tagSML_ADAS_PARAM {
    int32_t src_x, src_y, src_w, src_h;
    int32_t trg_w, trg_h;
} SML_ADAS_PARAM;

extern SML_PARAM sml_param[SML_PARAM_ENTRIES];
extern SML_ADAS_PARAM sml_adas_param;

/* Fills the table from the user setup (start-up). */
int sml_param_setup(void);
int sml_front_width_get(void);
int sml_front_height_get(void);
int sml_ve_resolution_get(int channel, int *width, int *height);
/* The audio encoder's sampling rate and sample width. */
int sml_ae_get_param(int *rate, int *bits);
int sml_ve_set_parameter_bitrate(int channel, int quality);

/* ---- element creation and control ---------------------------------------------- */

/* Creates one element from the handle block: 0, or -1 after "ERROR::
 * sml_element_open:: <kind>!". */
int sml_element_open(uint32_t type, uint32_t index, uint32_t sink, uint32_t src, uint32_t src_act);
int sml_element_close(uint32_t type, uint32_t index);
int sml_element_start(uint32_t mask);
int sml_element_stop(uint32_t mask);
int sml_element_start_idx(uint32_t index, uint32_t mask);
int sml_element_stop_idx(uint32_t index, uint32_t mask);

int sml_vi_param(int index, int width, int height, int framerate);
int sml_to_param(int index, int font_size, SML_VIDEO_CALLBACK callback);
int sml_ve_param(int index, int width, int height, int framerate, int bitrate,
                 SML_PUSH_CALLBACK callback);
int sml_ss_param(int index, int width, int height, int quality, SML_SNAPSHOT_CALLBACK callback);
int sml_je_param(int index, int width, int height, int quality, SML_JPEG_CALLBACK callback);
int sml_gx_param(int index, int view_width, int view_height, int display_type, int channel_type);
int sml_sc_param(int index, int src_x, int src_y, int src_w, int src_h, int trg_w, int trg_h, int fps);
int sml_rd_param(int index, SML_VIDEO_CALLBACK callback);
int sml_md_param(int index, SML_MD_CALLBACK callback);
int sml_ae_param(int channel, int format, int rate, int volume, int mute);
int sml_ad_param(int channel, int format, int rate);
int sml_vd_param(int index, int width, int height);
int sml_vd_update_fps(int channel, int fps);
/* The handle block the setters fill (tests, the audio glue). */
SML_HANDLE *sml_handle(void);

/* ---- pipelines ---------------------------------------------------------------- */

int sml_encoder_open(void);
int sml_encoder_start(void);
/* The rear camera's recording chain, when the camera came after the chain
 * was made (the camera manager calls it at the plug-in). 0, or -1. */
int sml_encoder_add_rear(void);
int sml_encoder_stop(void);
int sml_encoder_close(void);
int sml_display_open(void);
int sml_display_start(void);
int sml_display_stop(void);
int sml_decoder_start(int mode);
int sml_decoder_stop(void);
int sml_jd_open(void);
int sml_decoder_video_write(int channel, void *data, int size, int vop_type);
int sml_decoder_audio_write(void *data, int size);
int sml_decoder_set_channel(int channel, int pip);
int sml_decoder_update_fps(int channel, int fps);

/* ---- display layouts ---------------------------------------------------------- */

int sml_gx_update_channel_mapping(int code);
int sml_gx_update_channel_mapping_decoder(int channel, int pip);
int sml_display_layer_set(void);
int sml_display_layout(int rear_main, int pip);
int sml_display_layout_get(void);
int sml_gx_zoom_intout(int layer, int x, int y, int w, int h);
int sml_gx_zoom_rate_out(int layer, int x, int y, int w, int h);
int sml_gx_zoom_quadrant(int layer, int quadrant);
int sml_gx_efx_transition_prepare(void);
int sml_gx_efx_transition_right2left(void);
int sml_gx_efx_transition_left2right(void);
int sml_gx_all_layer_reset(void);

/* ---- pop sessions of the recording queue ---------------------------------------- */

/* Opens a session for the channel mask, switched off: its id, or -1. */
int sml_nq_open(uint32_t channel_mask, SML_POP_CALLBACK callback);
int sml_nq_close(int id);
int sml_nq_reset(int id);
int sml_nq_force_reset(int id);
int sml_nq_onoff(int id, int onoff);
int sml_popID_get(int id);
int sml_popID_set(int id, int popid);

/* ---- settings ------------------------------------------------------------------ */

int sml_motion_threshhold_setting(int level);
int sml_ve_set_bitrate(int channel, int bitrate);
int sml_vi_set_framerate(int channel, int fps);
int sml_textoverlay_draw(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index,
                         const char *text, int x, int y, int font);
int sml_us_scan_devices(void);
int sml_ss_snapshot(void);
int sml_sc_param_reset(void);

/* Releases the media layer and forgets the chains, so the next start
 * builds them again (orderly shutdown, tests). */
int sml_release(void);

/* ---- callbacks the media layer calls ----------------------------------------------- */

int32_t textoverlay_proc_front(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                               uint32_t index);
int32_t textoverlay_proc_rear(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                              uint32_t index);
int dit_snapshot_trigger(void);
/* The snapshot element's callback: hands a single picture (record of the
 * snapshot element) to the snapshot writer, except in parking mode. */
int32_t snap_shot_callback_hlx(void *record, uint32_t width, uint32_t height, uint32_t index);
