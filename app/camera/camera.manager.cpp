/*
 * camera.manager.cpp - camera management: front luminance, rear detection.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "camera.manager.h"

#include <atomic>
#include <cstdio>

int camera_manager_start(void)
{
    return 0;
}

int camera_manager_stop(void)
{
    return 0;
}

int rearcam_power_onoff(int on)
{
    (void)on;
    return 0;
}

int rearcam_detection_destroy(void)
{
    return 0;
}

int frontcam_off(void)
{
    return 0;
}

int frontcam_quality_to_bitrate(int quality, int *bitrate)
{
    switch (quality) {
    case 0: *bitrate = 0xC00000; return 0;
    case 1: *bitrate = 0x600000; return 0;
    case 2: *bitrate = 0x400000; return 0;
    default:
        printf("[ERROR] %s::%d >>> front camera quality value bad (%d)!!! \n", __FILE__, __LINE__,
               quality);
        return -1;
    }
}

int rearcam_quality_to_bitrate(int quality, int *bitrate)
{
    switch (quality) {
    case 0:
    case 1: *bitrate = 0x600000; return 0;
    case 2: *bitrate = 0x400000; return 0;
    default:
        printf("[ERROR] %s::%d >>> rear camera quality value bad (%d)!!! \n", __FILE__, __LINE__,
               quality);
        return -1;
    }
}

namespace {

std::atomic<int> g_rear_state{0};
std::atomic<int> g_camera_change{0};

} // namespace

void rear_callback(int state)
{
    g_rear_state.store(state);
}

int rearcam_is_detected(void)
{
    return g_rear_state.load() == 1 ? 1 : 0;
}

int get_camera_max_channel(void)
{
    return 1 + rearcam_is_detected();
}

int get_camera_change_status(void)
{
    return g_camera_change.load();
}

int set_camera_change_status(int status)
{
    g_camera_change.store(status);
    return status;
}

/* Without the front camera's light reading the class published at start-up
 * stays. */
int CameraGetLuminance(void)
{
    return 0;
}
