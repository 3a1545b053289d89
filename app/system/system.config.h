/*
 * system.config.h - the system configuration record (config.dat).
 */
#pragma once

int SystemConfigInit(void);

/* Accessors the sound and time modules use. */
int sysconf_get_language(void);
int sysconf_get_speaker_out(void);
int sysconf_set_speaker_out(int ch, int on);
int sysconf_get_record_audio(int ch);
int sysconf_set_record_audio(int ch, int on);
int sysconf_get_audio_vol(void);
int sysconf_get_nTimeFormat(void);

/* Sensor block: impact events on, and the seconds an event window lasts
 * after its start (Sensor.bGSensorEvent, Sensor.nPostEventRecTime). */
int sysconf_get_gsensor_event(void);
int sysconf_get_post_event_time(void);
int sysconf_set_post_event_time(int seconds);
