/*
 * ldws_trace.h - trace lines of the lane detector's modules.
 *
 * The engine traces through the inter-process library with its module
 * number 22; level 1 for start-up and reloads, 2 for set-up steps, 3 for
 * per-frame steps. The module name is the source module's own.
 */
#pragma once

#include "commonipc.h"

#define LDWS_MODULE_NUMBER 22

#define LDWS_TRACE(module, level, ...)                                                         \
    BL_Trace(module, __LINE__, __func__, LDWS_MODULE_NUMBER, level, __VA_ARGS__)
