/*
 * system.critical.h - critical-section watchdog over long-running steps (recording writes, card work).
 */
#pragma once

int CriticalSectionInit(void);
int CriticalSectionCheck(void);
