/*
 * fwup_wdt.h - the updater's watchdog: one context of the kxh_wdt table,
 * shared by the keep-alive loop and the update thread.
 *
 * Every function prints "[ERROR] ctx NULL <name>() " and returns -1 while no
 * context exists, 0 otherwise. The context is taken under one lock, so a
 * keep-alive never runs on a context that close_wdt is releasing.
 */
#pragma once

int open_wdt(void);
int close_wdt(void);
int wdt_stop(void);
int wdt_start(void);
/* seconds limited to 1..10 (a message first when outside) */
int wdt_set_time(int seconds);
int wdt_get_time(int *seconds);
int wdt_keep_alive(void);
/* Waits ms milliseconds. */
void util_msleep(int ms);
