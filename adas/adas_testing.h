/*
 * adas_testing.h - what the engine's in-process tests share: the five
 * segments as plain memory, attached through the engine's globals.
 */
#pragma once

#include "adas_globals.h"
#include "kx/setup_records.h"

#include <cstring>
#include <memory>
#include <vector>

namespace adastest {

/* A user setup as an installer leaves it: camera 1.30 m up in a 1.80 m car,
 * crop (640, 300) 640x560 of the 1080p picture, every warning on. */
inline CFG_SETUP installed_setup()
{
    CFG_SETUP u;
    memset(&u, 0, sizeof(u));
    memcpy(u.bSign, "HLX", 3);
    u.usLen = sizeof(CFG_SETUP);
    u.usInstall_CamHeight = 130;
    u.usInstall_CarWidth = 180;
    u.usInstall_BonnetLength = 100;
    u.usInstall_AttachedPos = 1;
    u.sDeviceVanishX = 160;
    u.sDeviceVanishY = 160;
    u.usLdw_On = u.usFcw_On = u.usBnw_On = u.usPd_On = 1;
    u.usLdw_SpeedHi = 60;
    u.usFcw_SpeedHi = 30;
    u.sLdw_StepL = u.sLdw_StepR = 5;
    u.usFcw1_TTCSense_Ms = 700;
    u.usFcw2_TTCSense_Ms = 1200;
    u.usBnw_WaitBegin = 3000;
    u.usBnw_WaitOut = 1000;
    u.roi_x = 640;
    u.roi_y = 300;
    u.roi_w = 640;
    u.roi_h = 560;
    u.tar_w = 640;
    u.tar_h = 560;
    return u;
}

inline MFT_SETUP product_setup()
{
    MFT_SETUP m;
    memset(&m, 0, sizeof(m));
    memcpy(m.bSign, "HLX", 3);
    m.uCameraX = 160;
    m.uCameraY = 120;
    memcpy(m.bFWVersion, "1.6.7", 5);
    return m;
}

/* The segments in this process's memory, pointed to by the engine's
 * globals for the object's life. */
class Segments {
  public:
    Segments()
        : main_(new ShmMainSegment()), pc_(ADAS_PC_IMAGE_SHMEM_SIZE), mft_(ADAS_MFT_SETUP_SHMEM_SIZE),
          cfg_(ADAS_CFG_SETUP_SHMEM_SIZE), rear_(new RearImageBlock())
    {
        g_pSharedMemory = main_.get();
        g_pSharedMemPcInfo = pc_.data();
        g_pSharedMemMftSetupInfo = mft_.data();
        g_pSharedMemCfgSetupInfo = cfg_.data();
        g_pSharedMemRear = rear_.get();
        set_usetup(installed_setup());
        set_msetup(product_setup());
    }
    ~Segments()
    {
        g_pSharedMemory = nullptr;
        g_pSharedMemPcInfo = g_pSharedMemMftSetupInfo = g_pSharedMemCfgSetupInfo = nullptr;
        g_pSharedMemRear = nullptr;
    }
    Segments(const Segments &) = delete;
    Segments &operator=(const Segments &) = delete;

    ShmMainSegment &main() { return *main_; }
    void set_usetup(const CFG_SETUP &u) { memcpy(cfg_.data(), &u, sizeof(u)); }
    void set_msetup(const MFT_SETUP &m) { memcpy(mft_.data(), &m, sizeof(m)); }

  private:
    std::unique_ptr<ShmMainSegment> main_;
    std::vector<uint8_t> pc_, mft_, cfg_;
    std::unique_ptr<RearImageBlock> rear_;
};

} // namespace adastest
