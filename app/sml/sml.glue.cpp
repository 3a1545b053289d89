/*
 * sml.glue.cpp - glue between torvan and the media layer: camera parameters and chains.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "sml.glue.h"

int sml_param_setup(void)
{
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
