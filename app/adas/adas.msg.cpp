/*
 * adas.msg.cpp - the driver-assistance result handler.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "adas.msg.h"

int open_adas_msghandler(void)
{
    return 0;
}
