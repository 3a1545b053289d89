/*
 * system.setup.cpp - user and manufacturer setup records, defaults and range checks.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "system.setup.h"

int UpdateHWVersion(void)
{
    return 1;
}
