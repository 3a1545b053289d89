/*
 * devctl.h - the device operation tables.
 *
 * Every piece of board hardware is reached through a constant table per
 * device kind: {name, ctxsize, maxctrl, open, close, [read, write,] control}.
 * The caller allocates ctxsize bytes, calls open, then
 *
 *     ops->control(ctx, CODE, value, CODE, value, ..., 0);
 *
 * with a zero-terminated list of code and value pairs, and finally close,
 * after which it frees the context. Codes are ints; every value is one
 * machine word: an int, or a pointer where a code hands a result out ("int
 * out": a pointer to an int) or passes a record. Tables read values as
 * intptr_t, so pass ints as they are or through KX_CTRL_VALUE().
 *
 * Rules common to every table:
 *   - a null context, or a first code at or above maxctrl, returns -1 and
 *     does nothing (the GPIO table returns 0);
 *   - a handled code consumes exactly one value; a code below maxctrl that
 *     the table does not handle consumes none; the list ends at code 0;
 *   - kxh_ tables skip a later code at or above maxctrl silently.
 *
 * Three shapes exist: six members (open, close, control), eight with read
 * and write, seven with read only. Each device kind declares its own record
 * of the right shape and an enumeration of its codes from <KIND>_END (0) to
 * <KIND>_MAX (= maxctrl).
 */
#pragma once

#include <stdint.h>

#define KX_CTRL_VALUE(v) ((intptr_t)(v))
