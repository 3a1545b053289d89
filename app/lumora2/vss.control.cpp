/*
 * vss.control.cpp - the vehicle-speed monitor.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "vss.control.h"

int open_vsscontrol(void)
{
    return 0;
}
