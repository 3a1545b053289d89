/*
 * sml.glue.h - glue between torvan and the media layer: camera parameters and chains.
 */
#pragma once

int sml_param_setup(void);
int sml_encoder_start(void);
int sml_encoder_stop(void);
int sml_display_start(void);
int sml_display_stop(void);
int sml_decoder_stop(void);
int SML_GX_Display_OSD_On(void);
