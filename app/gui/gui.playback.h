/*
 * gui.playback.h - what the playback screens share among themselves: the
 * browser's state (tab, counters, per-tab selection, the file list), the
 * player's state and the Wi-Fi download's switch.
 *
 * The browser (gui.playback.cpp) lists a tab's recordings, the player
 * (gui.player.cpp) plays the selected one and moves through the tab, the
 * download screen (gui.wifi.cpp) is the fourth tab. All three share one
 * message handler (Msg_handler) and one button group (ObjPbGroup). Other
 * screen families reach them only through gui.screens.h.
 *
 * Everything here belongs to the GUI thread, except FileList_IsPlaying,
 * which the application's threads read.
 */
#pragma once

#include "gui.screens.h"
#include "listif.h"
#include "xobj_script.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Tabs */
enum { PB_TAB_NORMAL = 1, PB_TAB_EVENT = 2, PB_TAB_PARKING = 3, PB_TAB_DOWNLOAD = 4 };

#define PB_ROWS 6          /* file rows per page */
#define PB_PATH_MAX 320    /* "/mnt/mmc/normal/" and a card name of up to 255 bytes */
#define PB_NAME_MAX 256    /* a base name: a card name without its extension */
#define PB_DISP_MAX 64     /* a display name: date and time */

/* The counters of the tab on display. */
typedef struct tagPbInfo {
    int32_t total;    /* files of the tab as counted on entry to the tab */
    int32_t pages;    /* total / 6 rounded up */
    int32_t page;     /* 1-based; 0: no list shown */
    int32_t File_idx; /* first file of the page, advancing while rows are placed */
} PB_INFO;

extern int32_t pb_current_menu;
extern PB_INFO PbInfo;
extern ObjGroup ObjPbGroup;
extern ListHandle *file_list;
extern int32_t file_count;

/* The script items of the playback screens, by id (null where absent). */
extern SCRIPT_ELEMENT *pb_tab_item[7];
extern SCRIPT_ELEMENT *pb_list_item[3];
extern SCRIPT_ELEMENT *pb_player_item[4];

/* The family's log lines: "[GUI] function(line): ...". */
#define PB_LOG(fmt, ...) printf("[%s] %s(%d): " fmt, "GUI", __func__, __LINE__, ##__VA_ARGS__)

/* A full-screen root filled with a colour (0: transparent). */
int Pb_NewRoot(uint32_t fill);
/* Adds a handle to ObjPbGroup (at most 32; handle 0 is left out). */
void Pb_GroupAdd(int h);

/* The selection of the current tab (a file index). */
int32_t *Pb_Selection(void);
/* The path at index n of file_list, or null beyond its end or without a
 * list (the list can be shorter than the total counted on entry). */
const char *Pb_PathAt(int n);
/* 1 when the feature switch offers the Wi-Fi download tab. */
int Pb_WifiDownloadEnabled(void);
/* The tab buttons and the return button of every playback screen, into
 * ObjPbGroup from its current count on. */
void Pb_AddTabButtons(int root);
void Pb_AddReturnButton(int root);

/* browser (gui.playback.cpp) */
int Draw_Play(void);
int Draw_Pb_FileMenu(void);
int Draw_FileList(int root, int first_row);
int Pb_OnClickRow(int hObj, void *arg);
int Pb_OnClickReturn(int hObj, void *arg);
int Msg_handler(int hObj, const XOBJ_MSG *msg);
int Pb_ReadFolder(int selector);
int Pb_ReadNormalFolder(void);
int Pb_ReadEventFolder(void);
int Pb_ReadParkingFolder(void);
void Pb_FreeFileList(void);
int Pb_BindScriptObjects(void);
/* Hide or show every object of ObjPbGroup (the inactivity rule's). */
void OnSystemHideView(void);
void OnSystemShowView(void);
/* The older list screen (exit, previous, play, next, TOP and BOTTOM
 * buttons); exported, no screen leads to it. */
int Draw_Pb_Prev(void);
int Draw_Pb_Next(void);
/* The last path element that contains ".avi", without its extension. */
void Pb_GetBaseName(const char *path, char *out, size_t size);
/* The date and time part of a recording's name ("20181129_170520"); the
 * base name when the name does not have that form. */
void get_file_disp_name(const char *path, char *out, size_t size);

/* player (gui.player.cpp) */
int Draw_Pb_Play(int flag);
int Pb_PlayFile(int tab, int index);
int Pb_ProgressTick(int hObj, void *arg);
int Pb_OnTouchProgress(int hObj, void *arg);
void Pb_ResetPlayState(void);
void Pb_ResetLayers(void);
/* Message 4106: stop, forget the list, reset; no redraw. */
void Pb_ClosePlayback(void);
/* Message 4099 while the player is shown. */
void Pb_DrawAdasRecord(const XOBJ_MSG *msg);
/* Redraws the player's record drawing object when the player is shown. */
void Pb_RefreshRecordObject(void);
/* A channel-switch button's click: each press steps to the next of (0, 1),
 * (1, 1), (0, 0), (1, 0) as (channel, picture-in-picture); no screen makes
 * the button. */
int Pb_OnClickChannel(int hObj, void *arg);

/* Wi-Fi download (gui.wifi.cpp) */
extern int g_WifiEnable;
int Draw_Pb_WifiDownload(void);
int wifi_download_on(int hObj, void *arg);
int wifi_download_off(int hObj, void *arg);
int wifi_download_getIP(void);
/* Reads at most 128 bytes of /tmp/ssid.txt into buf (at most len of them),
 * then deletes the file; the bytes read, or -1 when there is no file.
 * Nothing calls it. */
int wifi_download_read_ssid(char *buf, int len);
/* Stops the access point, then the web server, when this screen started
 * them; the download is off afterwards. */
void Pb_WifiStop(void);
