/*
 * avtp.encoder.h - the camera streaming tool's encoder set-up: capture,
 * H.264 encoder and pop-queue elements of the media layer for camera
 * channels 0 and 1, capture alone for channels 2 and 3, and the pop
 * session that hands the encoded frames to the sender. Built over the
 * tool's own element wrappers (sml_element_open ..., sml_vi_param ...).
 */
#pragma once

#include "sml.h"

#include <stdint.h>

#define AVTP_CHANNELS 4
#define AVTP_SET_ENCODER 0x1021u /* capture, H.264, pop queue */

/* One camera channel of the encoder set-up (all 32-bit). */
typedef struct tagENCODER_PARAM {
    int32_t index;
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t bitrate;
    SML_PUSH_CALLBACK to_callback_data;
    SML_POP_CALLBACK kxq_callback_data;
    SML_PUSH_CALLBACK user_callback_data;
    int32_t input_format;
    int32_t sampling_rate;
    int32_t font_size;
} encoder_param;

extern encoder_param avtp_encoder_params[AVTP_CHANNELS];

/* ---- the tool's element wrappers ------------------------------------------------- */

int sml_vi_param(int index, int width, int height, int framerate);
int sml_ve_param(int index, int width, int height, int framerate, int bitrate, SML_PUSH_CALLBACK callback);
int sml_kxq_param(int index, SML_POP_CALLBACK callback);
/* 0, or -1 when the media layer refused the element. */
int sml_element_open(uint32_t type, uint32_t index, uint32_t sink, uint32_t src, uint32_t src_act);
int sml_element_start(uint32_t mask);
int sml_element_stop(uint32_t mask, int a, int b);

/* ---- the encoder module ---------------------------------------------------------- */

int sml_encoder_open(void);
/* Builds the elements on the first call; every call starts the set. */
int sml_encoder_start(void);
int sml_encoder_stop(void);
int sml_encoder_close(void);
/* A pop session of the channels of ch_mode, delivering to
 * record_proc_normal_cb, switched off; its id or -1. */
int sml_encoder_nq_open(uint32_t ch_mode);
int sml_encoder_nq_close(int session);
int sml_encoder_nq_reset(int session);
int sml_encoder_nq_onoff(int session, int onoff);

/* The pop-queue callbacks (avtp.main.cpp). */
int32_t record_proc_normal_cb(void *handle, int8_t *record);
int32_t record_proc_event_cb(void *handle, int8_t *record);
