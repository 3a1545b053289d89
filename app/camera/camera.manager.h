/*
 * camera.manager.h - camera management: front luminance, rear detection.
 */
#pragma once

int camera_manager_start(void);
int camera_manager_stop(void);
int rearcam_power_onoff(int on);
int rearcam_detection_destroy(void);
int frontcam_off(void);
int frontcam_quality_to_bitrate(int quality, int *bitrate);
int rearcam_quality_to_bitrate(int quality, int *bitrate);
int get_camera_max_channel(void);
int rearcam_is_detected(void);
int get_camera_change_status(void);
int set_camera_change_status(int status);
void rear_callback(int state);
/* The front camera's day or night class for the driver-assistance engine,
 * polled by the G-sensor thread. */
int CameraGetLuminance(void);
