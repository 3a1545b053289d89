/*
 * share.manager.cpp - torvan's writes into the shared-memory segments.
 *
 * Callers: start-up (OpenSystem), the setup services, the recorder.
 * DESIGN: every write of torvan into the segments that other programs read
 * goes through here under one mutex; each field has one writer, and a frame
 * slot changes hands only by its uNew flag.
 *
 * For now the operations start-up needs; the manager's control table comes
 * with the vehicle services.
 */
#include "share.manager.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "commonipc.h"

#include <cstdio>
#include <cstring>
#include <mutex>

shmeminfo output;
ShmMainSegment *g_pSharedMemory;
uint8_t *g_pSharedMemPcInfo;
uint8_t *g_pSharedMemMftSetupInfo;
uint8_t *g_pSharedMemCfgSetupInfo;
RearImageBlock *g_pSharedMemRear;

namespace {

std::mutex g_share_lock;
bool g_open;

} // namespace

int share_memory_attach(void)
{
    if (g_pSharedMemory == nullptr) {
        ui_bb_shm_attach(&output);
        g_pSharedMemory = static_cast<ShmMainSegment *>(output.info[SHM_IDX_MAIN]);
        g_pSharedMemPcInfo = static_cast<uint8_t *>(output.info[SHM_IDX_PCINFO]);
        g_pSharedMemMftSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_MFT_SETUP]);
        g_pSharedMemCfgSetupInfo = static_cast<uint8_t *>(output.info[SHM_IDX_CFG_SETUP]);
        g_pSharedMemRear = static_cast<RearImageBlock *>(output.info[SHM_IDX_REAR]);
    }
    return g_pSharedMemory != nullptr && g_pSharedMemRear != nullptr ? 1 : 0;
}

int open_sharemanager(void)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (g_open)
        return 0;
    if (g_pSharedMemory == nullptr) {
        printf("g_pSharedMemory not attached!!!!!!!!!!!!!!!!!!!!!!\n");
        return -1;
    }
    int32_t one = 1; /* the PC tool has not asked for a picture yet */
    memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &one, sizeof(one));
    g_open = true;
    return 0;
}

int update_CameraLuminance_share(int luminance_class)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (!g_open)
        return -1;
    for (_IMAGE_DATA &slot : g_pSharedMemory->main.ImgProc.Img)
        slot.uLuminance = static_cast<uint32_t>(luminance_class);
    return 0;
}

int update_dvr_status(int status)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (!g_open)
        return -1;
    g_pSharedMemory->msg.bIsStartedDvr = status != 0 ? 1 : 0;
    return 0;
}

int SetShareMem_InstallMode(int on)
{
    {
        std::lock_guard<std::mutex> guard(g_share_lock);
        if (g_pSharedMemory != nullptr)
            g_pSharedMemory->msg.bInstallMode = on != 0 ? 1 : 0;
    }
    if (on != 0)
        BBoxAppisEnterInstallMode();
    else
        BBoxAppisExitInstallMode();
    printf("%s/%d Enable(%d)\n", __func__, __LINE__, on);
    return 0;
}

int GetShareMem_InstallMode(void)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    return g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bInstallMode : 0;
}

int update_msetup_share(const MFT_SETUP *msetup)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (msetup == nullptr || !g_open)
        return -1;
    memcpy(g_pSharedMemMftSetupInfo, msetup, sizeof(*msetup));
    return 0;
}

int update_usetup_share(const CFG_SETUP *usetup)
{
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (usetup == nullptr || !g_open)
        return -1;
    memcpy(g_pSharedMemCfgSetupInfo, usetup, sizeof(*usetup));
    return 0;
}

/* ---- the G-sensor's samples ----------------------------------------------------- */

int update_gsensor_share(int16_t x, int16_t y, int16_t z)
{
    BL_Trace("lumora2/share.manager", __LINE__, __func__, 2, 3, "0x%08x 0x%08x 0x%08x\n",
             static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z));
    std::lock_guard<std::mutex> guard(g_share_lock);
    if (!g_open)
        return 0;
    const int16_t v[3] = {x, y, z};
    const int off[3] = {PCINFO_OFF_GSENSOR_X, PCINFO_OFF_GSENSOR_Y, PCINFO_OFF_GSENSOR_Z};
    for (int a = 0; a < 3; a++)
        memcpy(g_pSharedMemPcInfo + off[a], &v[a], sizeof(v[a]));
    return 0;
}
