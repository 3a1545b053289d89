/*
 * io.hub.h - power of the external hub.
 */
#pragma once

/* Powers the hub (opens its device) once; 0, -1 when it cannot be allocated. */
int hub_power_on(void);
/* Switches the hub off and frees its device; -1 without one. */
int close_hub(void);
