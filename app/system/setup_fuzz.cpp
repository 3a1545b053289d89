/*
 * setup_fuzz.cpp - libFuzzer target for the setup files a card or the NAND
 * may hold. The input's first byte picks the file, the rest is its text:
 *   0 the user setup on the card (read, compared, range-checked)
 *   1 the manufacturer setup on NAND
 *   2 the feature switches on the card
 *   3 the access point's wifi.cfg on the card
 *   4 the driver-assistance crop window, adas_setting.txt on the card
 * Each is read by the module that reads it on the board, in a board root of
 * the target's own (in memory where there is a memory file system).
 *
 * Seeds: fuzz_seeds/setup_files, files the system wrote itself (a board run
 * by the launcher) and the crop-window file of the engine's tests.
 */
#include "adas.manager.h"
#include "fcfg.h"
#include "fuzz_scratch.h"
#include "kx_board.h"
#include "system.cfg.h"
#include "system.setup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_root;

const char *const kFiles[] = {SETUP_CFG_CARD, PRODUCT_CFG_NAND, FEATURE_CFG_CARD, WIFI_CFG_CARD,
                              "/mnt/mmc/adas_setting.txt"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_root = kxfuzz::make_scratch("setup_fuzz");
    for (const char *sub : {"/mnt/mmc/cfg", "/mnt/config", "/sim"})
        std::filesystem::create_directories(g_root + sub);
    setenv("KX_ROOT", g_root.c_str(), 1);
    fcfg_lock_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned which = data[0] % 5;
    const std::string path = kx_path(kFiles[which]);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    DefaultSetupConfig();
    DefaultProductConfig();
    DefaultFeatureConfig();
    switch (which) {
    case 0:
        ui_util_setup_compare();
        if (OpenSetupConfig(SETUP_CFG_CARD) != nullptr)
            CheckSetupRecord(&stUsetup);
        break;
    case 1:
        OpenProductConfig(PRODUCT_CFG_NAND);
        break;
    case 2:
        OpenFeatureConfig();
        break;
    case 3: {
        char text[256];
        WifiGetSsidAndPass(text, sizeof(text));
        break;
    }
    case 4:
        adas_setting_init();
        break;
    }
    unlink(path.c_str());
    return 0;
}
