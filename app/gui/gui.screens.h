/*
 * gui.screens.h - what the GUI's screens offer each other.
 *
 * Every screen other than the live view is reached through the main menu;
 * the screen families call each other only through the operations below.
 * Each family lives in files of its own:
 *
 *   menu      gui.menu.cpp (menu framework, main menu), gui.calib.cpp,
 *             gui.password.cpp
 *   live      gui.live.cpp (live view), gui.overlay.cpp (driver assistance)
 *   playback  gui.playback.cpp (browser), gui.player.cpp, gui.wifi.cpp
 *   settings  gui.set_adas.cpp, gui.set_dvr.cpp, gui.set_config.cpp
 *   install   gui.wizard.cpp, gui.install.cpp, gui.set_system.cpp
 *
 * A family that is not in the program yet is stood in for by its
 * gui.pending.<family>.cpp (weak definitions that log and do nothing); the
 * family's own files replace that file when they come.
 *
 * Draw_Main, Draw_Setting_Touch_Prepare, rect_btn_format_dn and
 * Draw_Settings_Up_Start, which the start screen opens, are declared weak in
 * gui.internal.h (test them for null) until all their families are in.
 *
 * Every operation runs on the GUI thread. Button, timer and script
 * callbacks take (object handle, argument) and return 0 unless their
 * description says otherwise.
 */
#pragma once

#include "xobj.h"

#include <stdint.h>

/* A screen family's button group: the inactivity rule hides and shows the
 * `count` buttons of `Obj`. */
typedef struct tagObjGroup {
    int32_t Obj[32];
    int32_t count;
    int32_t hidden; /* 1 while the buttons are hidden */
} ObjGroup;

/* ---- menu family ---------------------------------------------------- */

/* The inactivity and backlight rule every screen's message handler applies
 * (clock, touch and key messages; parking and card-format messages for the
 * menu-type screens). `clamp` 1: the counter stops at 30 once the backlight
 * is off (settings, playback and installation screens). Returns 1 when the
 * message was the rule's. */
typedef struct tagMenuIdle {
    uint32_t counter; /* seconds without input */
    int32_t off;      /* backlight switched off by this screen */
} MenuIdle;
int Menu_ApplyIdleRule(MenuIdle *idle, ObjGroup *group, const XOBJ_MSG *msg, int clamp);

/* Creates a button from the current image package (the package argument is
 * ignored), stores its handle in *out and returns it. */
int UIApp_AddButton(int *out, int parent, int x, int y, const char *package, const char *image,
                    int id, XObjFn on_click, XObjFn on_create);

int Loading_ToEnterMenu(int hObj, void *arg); /* live view -> menu */
int OnClickEnterMenu(int hObj, void *arg);
int OnClickGoBackMenu(int hObj, void *arg);   /* commit, back to the main menu */
int Loading_ToEnterMain(int hObj, void *arg); /* menu -> live view */
int OnClickEnterMain(int hObj, void *arg);
int Draw_Menu(void);
int Draw_EndLogo(void);
void Menu_CommitSetup(void);
void Menu_SaveIfChanged(void);
/* Takes the working copy tmpUsetup from stUsetup. A screen that copies
 * stUsetup into tmpUsetup calls this instead: the commit changes only the
 * fields edited since (a field another thread changed meanwhile keeps its
 * value; a screen that writes stUsetup itself also undoes it there). */
void Menu_LoadWorkingCopy(void);
int bb_reboot_timer(int hObj, void *arg);

/* Image names prefixed with the menu-language folder (100 bytes each). */
extern char Language_rect_btn_on[100];
extern char Language_rect_btn_off[100];

int Draw_Password(void);

/* ---- live family ---------------------------------------------------- */

extern int is_ready_LiveView; /* set by Draw_Main, cleared on leaving */
/* The live view's camera view: 0 front, 1 rear, 2 picture-in-picture;
 * OnClickEnterMenu resets it to 0. */
extern uint16_t uPreviewMode;
/* Plays the GPS-found voice once per run (sets bGpsAlarm). */
int main_gps_alarm(void);
extern int bGpsAlarm;

/* Overlay drawing, also used by the player. */
int Draw_ThickLine(int hObj, int x1, int y1, int x2, int y2, uint32_t colour);
int Draw_ThickBox(int hObj, int x1, int y1, int x2, int y2, uint32_t colour);
int Draw_Horizon_Mark(int hObj, int ignored, int y, uint32_t colour);
int Draw_Adas_Coord(int hObj, int hText, const void *record);

/* ---- playback family ------------------------------------------------ */

int OnClickEnterPlay(int hObj, void *arg); /* main menu's playback button */
int FileList_IsPlaying(void);

/* ---- settings family ------------------------------------------------ */

int OnClickEnterAdasCam(int hObj, void *arg);   /* driver-assistance settings */
int OnClickEnterBlackBox(int hObj, void *arg);  /* recorder settings */
int OnClickEnterSettings(int hObj, void *arg);  /* configuration menu */
extern ObjGroup ObjDvrGroup;                    /* recorder, configuration, installation */
/* The configuration menu's tabs (each also the click of its tab button) and
 * its message handler, which the System pages share. The System pages set
 * the current tab to 3 (0 Volume, 1 Alarm, 2 Format, 3 System). */
int Draw_Settings_Volume(void);
int Draw_Settings_Alarm(void);
int Draw_Settings_Format(void);
int UIApp_Menu_Configuration_Handler(int hObj, const XOBJ_MSG *msg);
void Settings_SetCurrentTab(int tab);

/* ---- install family ------------------------------------------------- */

int OnClickEnterInstall(int hObj, void *arg);   /* installation screen */
int Draw_Settings_System(void);                 /* System tab of the configuration menu */
