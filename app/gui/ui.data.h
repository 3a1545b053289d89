/*
 * ui.data.h - records the GUI keeps beside the application's setups.
 *
 * tmpUsetup is the working copy of the user setup that settings screens
 * edit; mirrorUsetup the copy last committed or loaded (the closing save
 * compares stUsetup with it). g_hub_info is the 16-byte record the service
 * port answers to the hub; the GUI clears it and keeps it up to date.
 */
#pragma once

#include "kx/setup_records.h"

#include <stdint.h>

extern CFG_SETUP tmpUsetup;
extern CFG_SETUP mirrorUsetup;

#define HUB_INFO_SIZE 16
extern uint8_t g_hub_info[HUB_INFO_SIZE];
