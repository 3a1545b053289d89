/*
 * ui.api.cpp - the GUI side that the application calls: start-up and notifications.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "ui.api.h"
#include "app_blackbox.h"
#include "share.manager.h"
#include "system.setup.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>

int gui_start(void)
{
    BBoxAppSetUIReady(1);
    /* the live view's timer: it learns the camera's capture rate, which the
     * camera-input watchdog checks */
    std::thread([] {
        while (BBoxAppCheckCaptureFps(0, 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }).detach();
    return 0;
}

int gui_language_pack_update(int flag)
{
    (void)flag;
    return 0;
}

int UIAPI_GET_InstallMode(void)
{
    return GetShareMem_InstallMode();
}

int UIAPI_IsSetupChanged(void)
{
    return 0;
}

int UIAPI_GET_LanguageCode(void)
{
    return stUsetup.usSndLanguage * 10 + stUsetup.usMenuLanguage % 10;
}

int UIAPI_INMsgSys_EnterParkingMode(int value)
{
    (void)value;
    return 0;
}

int UIAPI_INMsgSys_PlayClose(int value)
{
    (void)value;
    return 0;
}

int FileList_IsPlaying(void)
{
    return 0;
}

namespace {

std::atomic<int> g_live_requested{0};
std::atomic<int> g_sd_presence{-1};
std::atomic<int> g_need_format{0};

} // namespace

int UIAPI_INMsgSys_SDCardDetect(int present)
{
    /* only changes are told, and only once the live screen was asked for */
    if (g_live_requested.load() && g_sd_presence.exchange(present) != present)
        printf(" UIAPI : INMsgSys : SD Card Detect (%d) \n", present);
    return 0;
}

int UIAPI_INMsgSys_SDCardEject(int value)
{
    printf(" UIAPI : INMsgSys : SD Card Eject (%d) \n", value);
    return 0;
}

int UIAPI_INMsgSys_FormatDone(int value)
{
    printf(" UIAPI : INMsgSys : Format Done (%d) \n", value);
    return 0;
}

int UIAPI_INMsgSys_Goto_FormatMode(int value)
{
    printf(" UIAPI : INMsgSys : UIAPI_INMsgSys_Goto_FormatMode (%d) \n", value);
    return 0;
}

int UIAPI_SET_NeedFormat(int flag)
{
    g_need_format.store(flag);
    return 0;
}

int UIAPI_IMG_DRAW_LiveScreen(void)
{
    printf("UIAPI : IMG_DRAW >>> LIVE_SCREEN\n");
    g_live_requested.store(1);
    return 0;
}

int UIAPI_INMsgSys_RecordModeChanged(int mode)
{
    printf(" UIAPI : INMsgSys : Record Mode Changed (%d) \n", mode);
    return 0;
}

int UIAPI_INMsgSys_ButtonPush(int pressed, int key)
{
    printf(" UIAPI : INMsgSys : Button Push (%d) (0x%x) \n", pressed, static_cast<unsigned>(key));
    return 0;
}

int UIAPI_INMsgSys_SpeakerStatus(int status)
{
    printf(" UIAPI : INMsgSys : Speaker Status (%d) \n", status);
    return 0;
}
