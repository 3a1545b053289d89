/*
 * event.manager.cpp - the event manager: impact, motion, manual, key and parking events.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "event.manager.h"

#include "system.msg.h"

#include <atomic>

int init_event_manager(void)
{
    return 1;
}

int deinit_event_manager(void)
{
    return 0;
}

int EventParkingCountGet(int *events, int *motions)
{
    *events = 0;
    *motions = 0;
    return 0;
}

namespace {

std::atomic<uint32_t> g_event_type{0};
std::atomic<int32_t> g_event_start{0};
std::atomic<int32_t> g_event_end{0};

} // namespace

int event_start(const EVENT_WINDOW *request)
{
    uint32_t none = 0;
    if (!g_event_type.compare_exchange_strong(none, request->type))
        return 0;
    g_event_start.store(request->start_t);
    g_event_end.store(request->end_t);
    return 1;
}

uint32_t EventGetType(void)
{
    return g_event_type.load();
}

int32_t EventGetEndTime(void)
{
    return g_event_end.load();
}

int EventParkingState(void)
{
    if (g_event_type.load() & 2)
        g_event_type.store(2);
    return static_cast<int>(g_event_type.load());
}

void EventResetState(void)
{
    g_event_type.store(0);
    g_event_start.store(0);
    g_event_end.store(0);
}

void EventMotionClear(void)
{
}

/* Power requests of the event side: 1 reboots, anything else powers off. */
int EventPostPower(int reboot)
{
    return SysMsgPost(MSG_TYPE_POWER, reboot == 1 ? MSG_POWER_RESET : MSG_POWER_OFF, 0, 0);
}

/* ---- power requests of the MCU receiver's power policy ---------------------- */

int EventPostParking(void)
{
    return SysMsgPost(MSG_TYPE_POWER, MSG_PARKING_MODE, 0, 0);
}

int EventPostSuspend(void)
{
    return SysMsgPost(MSG_TYPE_POWER, MSG_SUSPEND_MODE, 0, 0);
}

int EventPostMcuReset(void)
{
    return SysMsgPost(MSG_TYPE_POWER, MSG_MCU_RESET, 0, 0);
}

int EventParkingCountStart(void)
{
    return 0;
}
