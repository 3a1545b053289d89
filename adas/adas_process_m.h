/*
 * adas_process_m.h - the engine's frame loop.
 *
 * front_process attaches the five segments, initialises the detectors,
 * starts the pedestrian thread, and then takes frames from the two frame
 * slots in turn: light class and speed, halving and pre-filters, lane
 * detection and tracking, the day or night vehicle detector and the
 * front-car start detector, the pedestrian thread's answer, the slot's
 * release, the alarm decisions and the report. SIGUSR1 (a reload of the
 * setups) takes effect between frames; SIGUSR2 ends the loop.
 */
#pragma once

#include <stdint.h>

/* Runs until SIGUSR2; 0. */
int front_process(void);

/* The pieces of front_process, for tests and benchmarks that drive the
 * loop themselves over attached segments: the initialisation (context,
 * setups, pedestrian thread; the first reload is then pending), one frame
 * from a slot whose hand-over word is 1, and the end (the pedestrian thread
 * stopped and joined). */
void adas_frame_loop_init(void);
void adas_frame_process(int slot_index);
void adas_frame_loop_exit(void);

/* One pass of the reload: setups, vanishing point and every detector's
 * set-up; frames waiting in the slots are dropped. */
void adas_reload(void);
