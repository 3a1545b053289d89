/*
 * ui.api.h - the GUI side that the application calls: start-up and notifications.
 */
#pragma once

int gui_start(void);
int gui_language_pack_update(int flag);
int UIAPI_GET_InstallMode(void);
int UIAPI_IsSetupChanged(void);
/* usSndLanguage x 10 + usMenuLanguage modulo 10 of the user setup. */
int UIAPI_GET_LanguageCode(void);
int UIAPI_INMsgSys_EnterParkingMode(int value);
int UIAPI_INMsgSys_PlayClose(int value);
int FileList_IsPlaying(void);
int UIAPI_INMsgSys_SDCardDetect(int present);
int UIAPI_INMsgSys_SDCardEject(int value);
int UIAPI_INMsgSys_FormatDone(int value);
int UIAPI_INMsgSys_Goto_FormatMode(int value);
int UIAPI_SET_NeedFormat(int flag);
int UIAPI_IMG_DRAW_LiveScreen(void);
int UIAPI_INMsgSys_RecordModeChanged(int mode);
int UIAPI_INMsgSys_ButtonPush(int pressed, int key);
int UIAPI_INMsgSys_SpeakerStatus(int status);
