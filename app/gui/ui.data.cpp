/*
 * ui.data.cpp - the GUI's copies of the user setup and the hub record.
 */
#include "ui.data.h"

CFG_SETUP tmpUsetup;
CFG_SETUP mirrorUsetup;
uint8_t g_hub_info[HUB_INFO_SIZE];
