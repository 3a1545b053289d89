/*
 * sml.setup.cpp - the setup fields the glue and the recorder read.
 */
#include "sml.setup.h"

// Answers each setup question with a constant and keeps no state, so calls may come in any order
// and from any thread.
int sml_setup_resolution(void)
{
    return 0;
}

int sml_setup_display_method(void)
{
    return 0;
}

int sml_setup_dit_enabled(void)
{
    return 0;
}

int sml_setup_mic_in_enabled(void)
{
    return 1;
}

int sml_setup_mic_volume(void)
{
    return 12;
}

int sml_setup_infinite_enabled(void)
{
    return 1;
}

const char *sml_setup_firmware_version(void)
{
    // A literal with static storage: callers must not free it.
    return "";
}

int sml_config_sub_stream(void)
{
    return 0;
}

int sml_config_file_type(void)
{
    return 1;
}
