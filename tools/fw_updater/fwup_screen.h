/*
 * fwup_screen.h - the updater's progress screen built with the GUI toolkit
 * on the virtual frame buffer /dev/kx_gfb0: a logo, two lines of text and a
 * progress bar that runs round every two seconds. The updater itself shows
 * only its status line (fb_text.h); nothing in it starts this screen.
 */
#pragma once

#define FWUP_SCREEN_FB "/dev/kx_gfb0"
#define FWUP_SCREEN_IMAGES "lumora2_image.nbf"
#define FWUP_SCREEN_FONT "fnt18.nbf"
#define FWUP_PROGRESS_STEPS 20

/* Opens and maps a frame buffer; its address and size, or null (message
 * printed). The mapping stays for the life of the program. */
void *gui_open_fb(const char *path, int *width, int *height);

/* Opens the frame buffer, starts the toolkit on it and builds the screen.
 * 0, or -1 (message printed). */
int fwup_screen_start(void);

/* fwup_screen_start, then runs the toolkit's loop for ever. */
int gui_manager_start(void);

/* Builds the screen on a w x h frame buffer. */
int fwup_screen_build(int w, int h);

/* The progress object's 100 ms timer. */
int fwup_progress_tick(int hObj, void *arg);

/* Steps of the bar counted so far (0 to 19). */
int fwup_progress_steps(void);

/* The point (0, 0) through the touch calibration; x and y out. */
int fwup_touch_origin(int *x, int *y);
