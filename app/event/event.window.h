/*
 * event.window.h - what the event manager's modules share: the one lock
 * over every event window and the current event.
 *
 * event.manager keeps the current event and the manual request,
 * event.gsensor the G-sensor window, event.motion the motion window. Each
 * window is read and changed only with g_event_lock held; the lock is
 * never held across a sleep.
 */
#pragma once

#include "event.manager.h"

#include <mutex>

extern std::mutex g_event_lock;

/* The windows, for code that holds g_event_lock. */
EVENT_WINDOW &event_gsensor_window(void);
EVENT_WINDOW &event_motion_window(void);

/* event_start / event_stop with g_event_lock held. */
int event_start_locked(EVENT_WINDOW *request);
int event_stop_locked(const EVENT_WINDOW *request);

/* The seconds an event window lasts after its start. */
int event_post_time(void);

/* Motion slots: one per camera. */
int event_init_motion(void);
void event_deinit_motion(void);

/* Parking counting: an event started while counting is on. */
void event_count_event(void);
