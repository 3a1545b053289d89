/*
 * gui.menu.h - what the menu screens (main menu, password, touch
 * calibration) share among themselves. What other screens may call is in
 * gui.screens.h.
 */
#pragma once

#include "xobj.h"

/* The step between the live view and the main menu: a transparent root
 * with the "bb_change_menu_popup" picture, a one-shot 500 ms timer that
 * builds the main menu, and the slide from left to right. */
void Menu_ShowChangePopup(void);

/* Impact detection (and, for `all`, snapshot and GPS card writing) stop
 * while the menu is open; they start again when the live view comes back
 * through OnClickEnterMain. */
void Menu_StopMonitors(int all);
void Menu_RestartMonitors(void);

/* The main menu's message handler. */
int UIApp_Menu_Setting_Handler(int hObj, const XOBJ_MSG *msg);

/* Password screen: its handler and the steps of its keypad. */
int UIApp_Menu_Password_Handler(int hObj, const XOBJ_MSG *msg);
void Password_LoadDigits(void);
int Password_IsMatch(void);
int Password_DrawStars(int n);
int Password_BindScriptObjects(void);
void Password_SetSpare(int32_t value);

/* Touch calibration: the start-up screen (crosshair id `id`) and its
 * click, and the second instance, which ends in the main menu (a crosshair
 * id other than 0) or the live view. */
int Draw_Setting_Touch(int ignored, int id);
int OnClickTouch(int hObj, void *arg);
int Draw_Touch_Calib(int ignored, int id);
int OnClickTouchCalib(int hObj, void *arg);

/* Language image names: the buttons keep a pointer to their image name, so
 * each button of a screen takes a buffer of its own. */
extern char LanguagePath[100];
extern char LanguagePath1[100];
extern char LanguagePath2[100];
extern char LanguagePath3[100];
extern char LanguagePath4[100];
extern char LanguagePath5[100];
extern char LanguagePath6[100];
extern char LanguagePath7[100];
