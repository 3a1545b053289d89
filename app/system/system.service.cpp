/*
 * system.service.cpp - setup services, UI-state messages and marker files.
 *
 * For now the least that torvan's start-up, shutdown and the share manager
 * need: the setup copies the share manager keeps current (g_stUsetup,
 * g_stMsetup), the warning switches it publishes, and the install-mode
 * marker query.
 */
#include "system.service.h"

#include "io.adc.h"
#include "kx/le_bytes.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "system.cfg.h"
#include "system.msg.h"
#include "system.setup.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <unistd.h>

CFG_SETUP g_stUsetup;
MFT_SETUP g_stMsetup;

namespace {

constexpr const char *kInstallModeFile = "/mnt/config/install_mode.txt";

void print_crop()
{
    const struct {
        const char *name;
        int value;
    } fields[] = {
        {"roi_x", g_stUsetup.roi_x},
        {"roi_y", g_stUsetup.roi_y},
        {"roi_w", g_stUsetup.roi_w},
        {"roi_h", g_stUsetup.roi_h},
        {"tar_w", g_stUsetup.tar_w},
        {"tar_h", g_stUsetup.tar_h},
        {"sAutoVanish", g_stUsetup.sAutoVanish},
        {"sDeviceVanishX", g_stUsetup.sDeviceVanishX},
        {"sDeviceVanishY", g_stUsetup.sDeviceVanishY},
    };
    for (const auto &f : fields)
        printf("[%s] g_stUsetup.%s -> %d\n", "SETUP", f.name, f.value);
}

} // namespace

/* ---- the copies the share manager keeps current ------------------------------ */

int Update_MFTSetupData(const void *record)
{
    memcpy(&g_stMsetup, record, sizeof(g_stMsetup));
    char version[MFT_TEXT_LEN + 1] = {};
    memcpy(version, g_stMsetup.bFWVersion, MFT_TEXT_LEN);
    printf("AdasBboxMFTSetupData:%s\n", version);
    return 1;
}

int Update_CFGSetupData(const void *record)
{
    print_crop();
    memcpy(&g_stUsetup, record, sizeof(g_stUsetup));
    if (stUsetup.usResolution == 0) {
        g_stUsetup.roi_x = 640;
        g_stUsetup.roi_y = 300;
    } else {
        g_stUsetup.roi_x = 320;
        g_stUsetup.roi_y = 120;
    }
    print_crop();
    char sign[SETUP_SIGN_LEN + 1] = {};
    memcpy(sign, g_stUsetup.bSign, SETUP_SIGN_LEN);
    printf("AdasBboxCFGSetupData:%s\n", sign);
    return 1;
}

int Set_AdasEnableInfo(MAIN_DATA *main)
{
    main->tLdw_On = g_stUsetup.usLdw_On;
    main->tG2g_On = g_stUsetup.usBnw_On;
    main->tFcw_On = g_stUsetup.usFcw_On;
    return 1;
}

int ui_util_check_install_mode(int action)
{
    /* Only the query is used so far; creating and removing the marker come
     * with the installation screens. */
    if (action != 0)
        return -1;
    return access(kx_path(kInstallModeFile).c_str(), F_OK) == 0 ? 1 : 0;
}

int ui_check_last_motion_in_parking(void)
{
    return 0;
}

int SaveMotionInfo(int events, int motions)
{
    (void)events;
    (void)motions;
    return 0;
}

int Update_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Load_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Backup_ProductConfig(void *record)
{
    (void)record;
    return 0;
}

int Update_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int Load_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int Backup_SetupConfig(void *record)
{
    (void)record;
    return 0;
}

int Update_AdasConfig(const void *record)
{
    if (record == nullptr)
        return 0;
    const std::span<const uint8_t> r(static_cast<const uint8_t *>(record), 20);
    stUsetup.sDevicePosX = static_cast<int16_t>(kx::get_le16(r, 2));
    stUsetup.usInstall_CarType = kx::get_le16(r, 4);
    stUsetup.usInstall_CamHeight = kx::get_le16(r, 6);
    stUsetup.usInstall_CarWidth = kx::get_le16(r, 8);
    stUsetup.usInstall_BonnetLength = kx::get_le16(r, 10);
    stUsetup.usInstall_AttachedPos = kx::get_le16(r, 12);
    stUsetup.sAutoVanish = static_cast<int16_t>(kx::get_le16(r, 14));
    stUsetup.sDeviceVanishX = static_cast<int16_t>(kx::get_le16(r, 16));
    stUsetup.sDeviceVanishY = static_cast<int16_t>(kx::get_le16(r, 18));
    StoreConfigNandAndSDcard();
    return 1;
}

int ui_msg_get_state(void)
{
    SYS_MSG msg;
    if (SysMsgRecv(&msg, MSG_TYPE_UI_STATE, 1) <= 0)
        return -1;
    switch (msg.id) {
    case MSG_UI_STATE_OFF:
        printf("[%s:%d] ############### MSG_UI_STATE_OFF ###############\n", __FILE__, __LINE__);
        return 0;
    case MSG_UI_STATE_ON:
        printf("[%s:%d] ############### MSG_UI_STATE_ON ###############\n", __FILE__, __LINE__);
        return 1;
    case MSG_UI_STATE_READY:
        printf("[%s:%d] ############### MSG_UI_STATE_READY ###############\n", __FILE__, __LINE__);
        return 2;
    default:
        return -1;
    }
}

int ui_util_get_bplus_adc(void)
{
    return adc_get_bplus_value();
}
