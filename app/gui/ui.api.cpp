/*
 * ui.api.cpp - the GUI side that the application calls: start-up and notifications.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "ui.api.h"
#include "app_blackbox.h"
#include "share.manager.h"
#include "system.setup.h"

int gui_start(void)
{
    BBoxAppSetUIReady(1);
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
