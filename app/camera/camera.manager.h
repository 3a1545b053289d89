/*
 * camera.manager.h - camera management: front luminance, rear detection.
 */
#pragma once

int camera_manager_start(void);
int camera_manager_stop(void);
int rearcam_power_onoff(int on);
int rearcam_detection_destroy(void);
