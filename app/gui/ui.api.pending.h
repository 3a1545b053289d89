/*
 * ui.api.pending.h - services the GUI's requests forward to that the
 * application does not have yet (the player, the system configuration
 * file's display and option fields, the G-sensor's readings, the
 * microcontroller's readings, the card's sizes).
 *
 * The requests reach them through weak references, as the media glue does
 * with its pending elements: while a service is not built into the
 * program, its request answers as the service would on failure (-1, or 0
 * for a reading). Each declaration is the service's own signature; when the
 * service lands, its header replaces the line here.
 */
#pragma once

#include <stdint.h>
#include <time.h>

#define UI_PENDING __attribute__((weak))

struct tagGSENSOR_SAMPLE;

/* the system configuration file (config.dat) */
#include "system.config.h"

/* the LCD wrapper's brightness and level */
#include "io.lcd.h"

/* the G-sensor */
int app_gsensor_read(struct tagGSENSOR_SAMPLE *sample, int count) UI_PENDING;
int gsensor_sensitive_set(int level) UI_PENDING;

/* the microcontroller's last status record */
int get_mcu_bplus_volt(void) UI_PENDING;
int get_mcu_ig_volt(void) UI_PENDING;
int get_mcu_temperature(void) UI_PENDING;
int get_mcu_turn_left(void) UI_PENDING;
int get_mcu_turn_right(void) UI_PENDING;
int get_mcu_brake_adc(void) UI_PENDING;
int get_mcu_speed_pulse(void) UI_PENDING;

/* the card's sizes, in KiB */
uint64_t DiskManagerGetDiskSize(const char *path) UI_PENDING;
uint64_t DiskManagerGetFreeDiskSize(const char *path, const char *tag) UI_PENDING;

/* the media player */
int playback_manager_stop(void) UI_PENDING;
int playback_manager_pause(void) UI_PENDING;
int playback_manager_resume(void) UI_PENDING;
int playback_manager_get_duration(int *ms) UI_PENDING;
int playback_manager_get_position(int *ms) UI_PENDING;
int playback_manager_seek(int ms) UI_PENDING;

/* Calls a pending service, or gives `fallback` while it is not built in. */
#define UI_CALL_OR(fallback, fn, ...) ((fn) != nullptr ? (fn)(__VA_ARGS__) : (fallback))
