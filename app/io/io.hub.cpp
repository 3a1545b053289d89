/*
 * io.hub.cpp - power of the service-port hub.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "io.hub.h"

int hub_power_on(void)
{
    return 0;
}
