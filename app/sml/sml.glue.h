/*
 * sml.glue.h - torvan's glue to the media layer: the camera parameter table,
 * the recording, display and decoder chains, element creation and start and
 * stop by type mask, the pop sessions of the recording queue, and the
 * callbacks the media layer calls on its own threads.
 *
 * The application never talks to media elements directly: it fills one
 * handle block per element through the setters here, creates the element,
 * and starts or stops whole sets of elements by their type bits.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* ---- camera parameter table --------------------------------------------------- */

#define SML_PARAM_ENTRIES 4

typedef int (*SmlMotionCallback)(void *event);
typedef int (*SmlSnapshotCallback)(void *record);
typedef int (*SmlOverlayCallback)(void *buffer, int width, int height, int index);
typedef int (*SmlDataCallback)(void *header, int size, int size2);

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
    SmlMotionCallback motion_callback;
    SmlSnapshotCallback snapshot_callback;
    SmlOverlayCallback overlay_callback;
    SmlDataCallback data_callback;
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

/* ---- pipelines ---------------------------------------------------------------- */

int sml_encoder_start(void);
int sml_encoder_stop(void);
int sml_encoder_close(void);
int sml_display_start(void);
int sml_display_stop(void);
int sml_decoder_start(int mode);
int sml_decoder_stop(void);
int SML_GX_Display_OSD_On(void);

/* ---- pop sessions of the recording queue ---------------------------------------- */

typedef int (*SmlRecordCallback)(void *header, signed char *record);

/* Opens a session for the channel mask, switched off: its id, or -1. */
int sml_nq_open(uint32_t channel_mask, SmlRecordCallback callback);
int sml_nq_close(int id);
int sml_nq_reset(int id);
int sml_nq_force_reset(int id);
int sml_nq_onoff(int id, int onoff);
int sml_popID_get(int id);
int sml_popID_set(int id, int popid);

/* ---- element creation and control ---------------------------------------------- */

int sml_element_open(uint32_t type, uint32_t index, uint32_t sink, uint32_t src, uint32_t src_act);
int sml_element_close(uint32_t type, uint32_t index);
int sml_element_start(uint32_t mask);
int sml_element_stop(uint32_t mask);
int sml_element_start_idx(uint32_t index, uint32_t mask);
int sml_element_stop_idx(uint32_t index, uint32_t mask);
int sml_us_scan_devices(void);
