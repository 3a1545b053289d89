/*
 * system.critical.h - the critical-section watchdog.
 *
 * A thread arms a numbered section with a limit before work that must not
 * hang and disarms it after; the power loop advances every armed section
 * once per pass (about every 500 ms) and learns when one stayed armed
 * beyond its limit.
 */
#pragma once

enum {
    CRITICAL_SECTION_SYSTEM = 0,
    CRITICAL_SECTION_ENCODER = 1,
    CRITICAL_SECTION_ENCODER_POLL = 2,
    CRITICAL_SECTION_ENCODER_VPUSH = 3,
    CRITICAL_SECTION_ENCODER_APUSH = 4,
    CRITICAL_SECTION_RECORD_NORMAL = 5,
    CRITICAL_SECTION_RECORD_EVENT = 6,
    CRITICAL_SECTION_UNKNOW = 7,
    CRITICAL_SECTION_COUNT = 8,
};

/* Clears the eight sections; 0. */
int CriticalSectionInit(void);
/* Arms section index with limit checks (index above 7: ignored); 0. */
int CriticalSectionEnter(int index, int limit);
/* Disarms section index (index above 7: ignored); 0. */
int CriticalSectionLeave(int index);
/* Advances every armed section; 1, or 0 at the first that overran (the
 * sections after it are not advanced in this pass). */
int CriticalSectionCheck(void);
