/*
 * event.manager.h - the event manager: impact, motion, manual, key and parking events.
 */
#pragma once

int init_event_manager(void);
int deinit_event_manager(void);
int EventParkingCountGet(int *events, int *motions);
int EventPostPower(int reboot);
