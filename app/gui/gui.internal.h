/*
 * gui.internal.h - what the GUI's own modules share, and the screens the
 * start-up hands over to.
 *
 * The screens the start screen opens (live view, installation wizard,
 * card format) are declared with the other screens in gui.screens.h.
 */
#pragma once

#include "gui.screens.h"
#include "xobj.h"

/* Posts the live-screen request that arrived while the GUI could not take
 * messages, once its start screen is up. */
void gui_live_screen_pending(void);

/* Posts the live-screen request again when the application has asked for
 * it: for a start screen that could not take it (the touch calibration). */
void gui_live_screen_repost(void);

/* 1 from the GUI thread's start until its start screen is up. */
int gui_is_starting(void);

/* Back to the state of a process that has not posted anything (tests). */
void gui_msg_reset(void);

/* Redraws the whole screen or one object, only while the port is ready. */
int UIApp_RefreshAll(void);
int UIApp_RefreshObj(int hObj);

/* The touch calibration, shown first when the panel has no calibration. */
int Draw_Setting_Touch_Prepare(void);

/* The live view's timer: learns the capture rate once the live screen is
 * asked for (once per process). */
void gui_live_view_timer_start(void);
