/*
 * adas.manager.cpp - the driver-assistance channel's set-up in torvan.
 *
 * Callers: start-up (adas_setting_init), the media glue (delivery state
 * when it builds the channel; on at encoder and display start, off at
 * display stop), the status flags (off on entering parking mode), the
 * setting toggles, the speed monitor (adas_debug_ini_load).
 *
 * DESIGN: the engine analyses a 640x560 window of the front camera: 640
 * columns from the crop's left edge, which follows the camera's mounting,
 * and rows 300 to 859 of a 1080p picture (120 to 679 at 720p). A window
 * read from the card replaces the computed one only when it lies wholly
 * inside the front picture.
 */
#include "adas.manager.h"

#include "ViduLog.h"
#include "adas.pump.h"
#include "adas_debug_ini.h"
#include "app_blackbox.h"
#include "kx_board.h"
#include "kx_file.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.setup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

/* The share manager's publication of the window, where it is built. */
int update_roi_setup_share(const int32_t *roi) __attribute__((weak));

namespace {

int s_yuv_status;  /* raw frames to the pump on */
int s_adas_status = 1;

} // namespace

/* ---- the crop window ------------------------------------------------------------ */

int adas_update_calibration(int *roi_x, int *roi_y, int *roi_w, int *roi_h, int *tar_w, int *tar_h)
{
    if (roi_x == nullptr || roi_y == nullptr || roi_w == nullptr || roi_h == nullptr ||
        tar_w == nullptr || tar_h == nullptr)
        return -1;
    const std::string path = kx_path("/mnt/mmc/adas_setting.txt");
    if (access(path.c_str(), F_OK) != 0)
        return -1;
    FILE *f = kx_fopen_regular(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    char line[256];
    while (fgets(line, sizeof(line), f) != nullptr) {
        int v[6] = {*roi_x, *roi_y, *roi_w, *roi_h, *tar_w, *tar_h};
        const int n = sscanf(line, "roi_x:%d, roi_y:%d, roi_w:%d, roi_h:%d, tar_w:%d, tar_h:%d", &v[0],
                             &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (n < 1)
            continue;
        int *out[6] = {roi_x, roi_y, roi_w, roi_h, tar_w, tar_h};
        for (int i = 0; i < n; i++)
            *out[i] = v[i];
        printf("adas_setting.txt : roi_x:%d, roi_y:%d, roi_w:%d, roi_h:%d, tar_w:%d, tar_h:%d\n",
               *roi_x, *roi_y, *roi_w, *roi_h, *tar_w, *tar_h);
    }
    fclose(f);
    return 0;
}

int adas_setting_init(void)
{
    SML_ADAS_PARAM &p = sml_adas_param;
    const int32_t pos_x = stUsetup.sDevicePosX;
    const int32_t cam_x = stMsetup.uCameraX;
    const int32_t attached = stUsetup.usInstall_AttachedPos;
    if (stUsetup.usResolution == 0) { /* 1920x1080 */
        const int32_t k = (pos_x * 40 / 100 + (cam_x - 160) * 2) / 32;
        p.src_x = attached == 0 ? (k + 20) * 32 : attached == 2 ? (20 - k) * 32 : 640;
        p.src_y = 300;
    } else { /* 1280x720 */
        const int32_t k = (pos_x * 27 / 100 + (cam_x - 160) * 2) / 32;
        p.src_x = attached == 0 ? (k + 10) * 32 : attached == 2 ? (10 - k) * 32 : 320;
        p.src_y = 120;
    }

    int v[6] = {p.src_x, p.src_y, p.src_w, p.src_h, p.trg_w, p.trg_h};
    if (adas_update_calibration(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 0) {
        printf("==[ADAS Crop Range : Updated ]===\n");
        /* the window must lie inside the front picture on both axes */
        const int w = sml_front_width_get(), h = sml_front_height_get();
        if (v[0] >= 0 && v[1] >= 0 && v[2] > 0 && v[3] > 0 && v[4] > 0 && v[5] > 0 &&
            v[0] <= w && v[2] <= w - v[0] && v[1] <= h && v[3] <= h - v[1]) {
            p.src_x = v[0];
            p.src_y = v[1];
            p.src_w = v[2];
            p.src_h = v[3];
            p.trg_w = v[4];
            p.trg_h = v[5];
        } else {
            dbgMsg(4, "[%s:%d(%s):: Invalid! adas_setting.txt window %d,%d %dx%d outside %dx%d]\n",
                   __FILE__, __LINE__, __func__, v[0], v[1], v[2], v[3], w, h);
        }
    }

    const int32_t roi[6] = {p.src_x, p.src_y, p.src_w, p.src_h, p.trg_w, p.trg_h};
    stUsetup.roi_x = static_cast<uint16_t>(roi[0]);
    stUsetup.roi_y = static_cast<uint16_t>(roi[1]);
    stUsetup.roi_w = static_cast<uint16_t>(roi[2]);
    stUsetup.roi_h = static_cast<uint16_t>(roi[3]);
    stUsetup.tar_w = static_cast<uint16_t>(roi[4]);
    stUsetup.tar_h = static_cast<uint16_t>(roi[5]);
    if (update_roi_setup_share != nullptr)
        update_roi_setup_share(roi);
    printf("+\n");
    printf("==[ADAS Crop Range : Current ]===\n");
    printf("==[roi_x %d roi_y %d roi_w %d roi_h %d tar_w %d tar_h %d ]===\n", roi[0], roi[1], roi[2],
           roi[3], roi[4], roi[5]);
    printf("-\n");
    return 0;
}

/* ---- delivery ---------------------------------------------------------------------- */

int adas_rawdata_onoff(int on)
{
    for (int ch = 0; ch < 4; ch++) {
        if (on != 0)
            SML_RD_Set_RawData_On(ch);
        else
            SML_RD_Set_RawData_Off(ch);
    }
    s_yuv_status = on != 0 ? 1 : 0;
    return 0;
}

int adas_function_is_on(void)
{
    const bool any = stUsetup.usLdw_On != 0 || stUsetup.usFcw_On != 0 || stUsetup.usBnw_On != 0 ||
                     stUsetup.usPd_On != 0;
    return any && BBoxAppIsParkingMode() == 0 ? 1 : 0;
}

int adas_rawdata_update(void)
{
    adas_rawdata_onoff(adas_function_is_on());
    return 1;
}

int adas_rawdata_is_on(void)
{
    return s_yuv_status;
}

/* ---- debug settings and status ------------------------------------------------------- */

int adas_debug_ini_load(int *forced_speed)
{
    ADAS_DEBUG_INI r;
    if (adas_debug_ini_read(&r) < 0)
        return 1;
    if (r.force_vss_ctrl != 0 && forced_speed != nullptr)
        *forced_speed = r.force_vss;
    return 0;
}

void set_adas_status(int value)
{
    s_adas_status = value > 50 ? 1 : value == 0 ? 2 : 0;
}

void get_adas_status(int32_t *out)
{
    if (out != nullptr)
        *out = s_adas_status;
}
