/*
 * io.hub.h - power of the service-port hub.
 */
#pragma once

int hub_power_on(void);
