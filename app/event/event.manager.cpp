/*
 * event.manager.cpp - the event manager: impact, motion, manual, key and parking events.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "event.manager.h"

#include "system.msg.h"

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

/* Power requests of the event side: 1 reboots, anything else powers off. */
int EventPostPower(int reboot)
{
    return SysMsgPost(MSG_TYPE_POWER, reboot == 1 ? MSG_POWER_RESET : MSG_POWER_OFF, 0, 0);
}
