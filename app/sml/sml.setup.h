/*
 * sml.setup.h - the user and manufacturer setup fields the media-layer glue
 * and the recorder read.
 */
#pragma once

int sml_setup_resolution(void);      /* usResolution: 0 1920x1080, 1 1280x720 */
int sml_setup_display_method(void);  /* usDisplayMethod */
int sml_setup_dit_enabled(void);     /* usB2BUseDit: the driving-log option */
int sml_setup_mic_in_enabled(void);  /* usMicInEnable */
int sml_setup_mic_volume(void);      /* usMicVolume, 0-100 */
int sml_setup_infinite_enabled(void); /* usInfiniteEnable: continuous recording */
const char *sml_setup_firmware_version(void); /* the product setup's 16-character version */
int sml_config_sub_stream(void);     /* RecMan.bSubStream of the system configuration */
int sml_config_file_type(void);      /* RecMan.bAVI */
