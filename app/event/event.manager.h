/*
 * event.manager.h - the event manager: impact, motion, manual, key and parking events.
 */
#pragma once

#include <stdint.h>

int init_event_manager(void);
int deinit_event_manager(void);
int EventParkingCountGet(int *events, int *motions);
int EventPostPower(int reboot);
/* Power messages of the MCU receiver's power policy: parking (207),
 * suspend (208), MCU reset (209). */
int EventPostParking(void);
int EventPostSuspend(void);
int EventPostMcuReset(void);
/* Starts counting the events and motion files of a parking session. */
int EventParkingCountStart(void);

/* An event window: event types are bits, 1 G-sensor, 2 motion, 4 manual;
 * times in seconds. */
typedef struct tagEVENT_WINDOW {
    uint32_t id;
    uint32_t type;
    int32_t start_t;
    int32_t end_t;
} EVENT_WINDOW;

/* Makes the request window current when no event is; 1 when it did. */
int event_start(const EVENT_WINDOW *request);
/* The current event type (bits, 0 = none) and window end time. */
uint32_t EventGetType(void);
int32_t EventGetEndTime(void);
/* In the parking record mode the event type becomes 2 (motion). */
int EventParkingState(void);
void EventResetState(void);
void EventMotionClear(void);
