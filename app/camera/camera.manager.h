/*
 * camera.manager.h - the cameras: front power and luminance, the rear
 * camera's detection, and the camera manager that follows the rear camera
 * being plugged in and out and says how many camera channels there are.
 */
#pragma once

/* ---- camera manager ---------------------------------------------------------- */

/* Front processor check and power record, rear detect pin and device, then
 * the manager thread; 0 (-1 when the manager cannot be allocated). */
int camera_manager_start(void);
/* Clears the manager thread's run flag; 0. */
int camera_manager_stop(void);
/* The camera channel count, 1 or 2; 1 before the manager started, -1 for
 * a count of 0. */
int get_camera_max_channel(void);
/* For tests that stand in for the manager thread: the channel count as the
 * thread would have set it (the manager record is made, no thread). */
int camera_manager_test_set_channels(int count);
/* 1 while the rear camera is reported connected. */
int rearcam_is_detected(void);
/* 1 from the rear camera's plug-in while recording until the next
 * recording file opens. */
int get_camera_change_status(void);
int set_camera_change_status(int status);

/* ---- front camera ----------------------------------------------------------- */

/* 1 when the front processor is set up (its power record is then made),
 * 0 when its control file cannot be opened, -1 on allocation failure. */
int front_cam_init(void);
/* Front camera power on / off: the new value, -1 without a power record. */
int frontcam_on(void);
int frontcam_off(void);
int frontcam_get_power_status(void);
/* Sensor frame rate 5 to 30 into the processor's control file: 1, or 0. */
int frontcam_set_fps(int fps);
/* Control files of the processor: "1 %3d 1", "9 %d", "10 %d"; 1 or 0. */
int dvr_camera_init_set_fps(const char *path, int fps);
int dvr_camera_pre_set_resolution(const char *path, int value);
int dvr_camera_set_brightness(const char *path, int value);
/* Front detection through the front table (not used by the recorder). */
int frontcam_detection_init(void);
void front_callback(int state);

/* ---- rear camera ------------------------------------------------------------ */

/* Rear camera power through a GPIO context of the call: 0, -1. */
int rearcam_power_onoff(int on);
/* Opens the rear receiver, registers the connection callback with
 * monitoring off: the open's result (-1 when the rear context exists). */
int rearcam_detection_init(void);
/* Ends monitoring, closes the receiver, powers the rear camera off: 0, or
 * -1 when there was no rear context. */
int rearcam_detection_destroy(void);
/* Switches the rear camera's connection monitoring (the first recording
 * start switches it on). */
int rearcam_monitoring(int on);
/* The rear device's connection reports: 1 connected, 0 not. */
void rear_callback(int state);

/* Recording bit rates by resolution (0, 1, 2): 0, or -1 leaving *bitrate
 * for another value. */
int frontcam_quality_to_bitrate(int quality, int *bitrate);
int rearcam_quality_to_bitrate(int quality, int *bitrate);

/* The front picture's day/night class, published to the driver-assistance
 * engine; called by the G-sensor thread. 0. */
int CameraGetLuminance(void);
