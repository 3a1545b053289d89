/*
 * vss.control.h - the vehicle-speed monitor.
 */
#pragma once

int open_vsscontrol(void);
