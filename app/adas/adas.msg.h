/*
 * adas.msg.h - the driver-assistance result handler.
 */
#pragma once

int open_adas_msghandler(void);
