/*
 * app_blackbox.h - torvan's process-wide flags: application and UI modes,
 * parking, install, closing and UI-ready; the ordered release of resources
 * at shutdown; the camera-input watchdog; time-stamp strings and CRC-16.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BBOX_MODE_NORMAL 0x10000000u
#define BBOX_MODE_PARKING 0x20000000u

enum { BBOX_UI_LIVE = 0, BBOX_UI_MENU = 1, BBOX_UI_PLAY = 2 };

unsigned int BBoxAppEnterParkingMode(int ignored);
int BBoxAppIsParkingMode(void);
unsigned int BBoxAppGetModeWord(void);
int BboxAppPlayClose(void);
int BBoxAppisEnterInstallMode(void);
int BBoxAppisExitInstallMode(void);
int BBoxAppIsInstallMode(void);
int BBoxAppGetMode(void);
int BBoxAppEnterUIMode(void);
int BBoxAppExitUIMode(void);
int BBoxAppEnterPlayMode(void);
int BBoxAppExitPlayMode(void);
int BBoxAppIsPlaying(void);
int BBoxAppSetClosing(int x);
int BBoxAppIsClosing(void);
int BBoxAppSetUIReady(int x);
int BBoxAppIsUIReady(void);
int BboxAppResouceFree(void);
int BBoxAppNowLoadingException(int ignored);
/* Caches the front capture rate: 0 while it is below 1, then 1. */
int BBoxAppCheckCaptureFps(int ignored, int x);
/* 1 until the capture rate is known, then the record manager's event bit:
 * while not 0 in the live view, touches and the menu key are ignored. */
int BBoxAppIsSystemReady(void);
int BBoxAppDropCaches(void);
int BBoxAppFileCallbackStub(int x);

/* "%4d%02d%02d_%02d%02d%02d" of the local time into buf; null when len < 16. */
char *make_time_string(char *buf, size_t len);
uint16_t crc16_xmodem(const uint8_t *data, size_t len);

/* g_malloc0, g_free and g_realloc behind trace hooks. */
void *BBoxAppMalloc0(size_t size);
void BBoxAppFree(void *p);
void *BBoxAppRealloc(void *p, size_t size);
void *BBoxAppMemTraceAlloc(void *p);
void *BBoxAppMemTraceFree(void *p);
void *BBoxAppMemTraceRealloc(void *p);
