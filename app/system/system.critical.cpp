/*
 * system.critical.cpp - the critical-section watchdog.
 *
 * Callers: the recording callbacks (enter and leave around each frame write,
 * sections 5 and 6 with limit 18), the power loop (check, every pass).
 * Threads: none; each section has its own mutex, and the check holds one
 * section's mutex at a time.
 *
 * An overrun does not disarm its section: it is reported again at every
 * later check, its count still rising, until its thread leaves it.
 */
#include "system.critical.h"

#include <cstdio>
#include <mutex>

namespace {

struct CriticalSection {
    int armed = 0;
    int limit = 0;
    int counter = 0;
    std::mutex lock;
};

constexpr const char *kNames[CRITICAL_SECTION_COUNT] = {
    "CRITICAL_SECTION_SYSTEM",        "CRITICAL_SECTION_ENCODER",
    "CRITICAL_SECTION_ENCODER_POLL",  "CRITICAL_SECTION_ENCODER_VPUSH",
    "CRITICAL_SECTION_ENCODER_APUSH", "CRITICAL_SECTION_RECORD_NORMAL",
    "CRITICAL_SECTION_RECORD_EVENT",  "CRITICAL_SECTION_UNKNOW",
};

CriticalSection g_sections[CRITICAL_SECTION_COUNT];

/* Indices are taken as unsigned: negative ones count as above 7. */
bool valid(int index)
{
    return static_cast<unsigned>(index) < CRITICAL_SECTION_COUNT;
}

} // namespace

int CriticalSectionInit(void)
{
    for (CriticalSection &s : g_sections) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.armed = 0;
        s.limit = 0;
        s.counter = 0;
    }
    return 0;
}

int CriticalSectionEnter(int index, int limit)
{
    if (!valid(index))
        return 0;
    CriticalSection &s = g_sections[index];
    std::lock_guard<std::mutex> guard(s.lock);
    s.armed = 1;
    s.limit = limit;
    s.counter = 0;
    return 0;
}

int CriticalSectionLeave(int index)
{
    if (!valid(index))
        return 0;
    CriticalSection &s = g_sections[index];
    std::lock_guard<std::mutex> guard(s.lock);
    s.armed = 0;
    s.limit = 0;
    s.counter = 0;
    return 0;
}

int CriticalSectionCheck(void)
{
    for (int i = 0; i < CRITICAL_SECTION_COUNT; i++) {
        CriticalSection &s = g_sections[i];
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.armed)
            continue;
        s.counter++;
        if (s.counter > s.limit) {
            fprintf(stderr, "\n################# WATCHDOG : ");
            fprintf(stderr, "%s [%d] #################\n\n", kNames[i], s.counter);
            return 0;
        }
    }
    return 1;
}
