/*
 * event.manager.h - the event manager: impact, motion, manual, key and
 * parking events.
 *
 * Impacts (the G-sensor), the manual-event key and, in the parking record
 * mode, motion open event windows; the event manager asks the record
 * manager to write each window as an event file, from the recording
 * queue's pre-buffer before the event to the window's end. Its thread polls
 * bus address 300 every 100 ms and ends windows whose time is up. The
 * keypad's other keys (volume, live menu) and the system-mode switch come
 * the same way, and the module carries the posts to the power loop.
 */
#pragma once

#include <stdint.h>

/* Event types (bits). */
#define EVENT_TYPE_GSENSOR 1u
#define EVENT_TYPE_MOTION 2u
#define EVENT_TYPE_MANUAL 4u

#define EVENT_MANUAL_ID 0xFFFFu
#define EVENT_MANUAL_SECONDS 20

/* Key codes of the keypad event. */
#define KEYPAD_MANUAL_EVENT 0x0001
#define KEYPAD_VOLUME_DOWN 0x2000
#define KEYPAD_VOLUME_UP 0x4000
#define KEYPAD_LIVE_MENU 0x8000

/* An event window: times are seconds of the wall clock. */
typedef struct tagEVENT_WINDOW {
    uint32_t id;
    uint32_t type;
    int32_t start_t;
    int32_t end_t;
} EVENT_WINDOW;

int init_event_manager(void);
/* Ends the thread and releases the motion slots. */
int deinit_event_manager(void);

/* ---- what raises events ---------------------------------------------------- */

/* The G-sensor's impact (detected 1) at time: opens the G-sensor window
 * unless one is open; 1 when it did. */
int gsensor_event_start(int detected, int32_t time);
/* Motion seen by the camera (the motion element's callback). */
void event_motion_proc(void);
/* A key of the keypad or the service port. */
int EventPostKeypad(int key);
/* Leaves an event for another system mode (0x10000000 continuous,
 * 0x20000000 parking, 0x40000000 event-only). */
int EventSwitchSystemMode(uint32_t mode, int param);

/* ---- the current event, for the record manager ------------------------------- */

/* Makes the request window current (or joins it to the current one);
 * 1 when a new event file is due. A refused request's window is cleared. */
int event_start(EVENT_WINDOW *request);
/* Takes the request's type off the current event; 1 when the event file
 * should end now. */
int event_stop(const EVENT_WINDOW *request);
/* The current event type (bits, 0 = none) and window end time. */
uint32_t EventGetType(void);
int32_t EventGetEndTime(void);
/* In the parking record mode the current event becomes motion (type 2). */
int EventParkingState(void);
void EventResetState(void);
void EventMotionClear(void);

/* ---- parking counters ------------------------------------------------------------ */

void EventParkingCountStart(void);
/* Events and motions counted since EventParkingCountStart (0 when off). */
int EventParkingCountGet(int *events, int *motions);

/* ---- posts to the power loop (address 200): 1, or 0 when sending failed ----- */

int EventPostPower(int reboot); /* 1: reset (202), else power off (201) */
int EventPostParking(void);
int EventPostSuspend(void);
int EventPostMcuReset(void);
int EventPostSocPowerOff(void);
int EventPostPowerOffAll(void);
int EventPostPowerOffAllInstantly(void);
int EventPostFactoryInit(void);
int EventPostPowerOn(void);
