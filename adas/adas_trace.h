/*
 * adas_trace.h - how the engine traces and stops.
 *
 * Traces go through the inter-process library's trace output under the
 * engine's module number 22: level 1 start-up, attach failures, reloads and
 * slow frames; 2 set-up steps; 3 per-frame steps. Lines the engine prints
 * for the user begin with "[ADAS] ".
 */
#pragma once

#include "commonipc.h"

#include <cstdio>
#include <cstdlib>

#define ADAS_TRACE_MODULE 22
#define ADAS_TAG "ADAS"

#define ADAS_TRACE(level, fmt, ...)                                                              \
    BL_Trace(__FILE__, __LINE__, __func__, ADAS_TRACE_MODULE, (level), fmt __VA_OPT__(, )          \
                 __VA_ARGS__)

/* A failed allocation or mandatory step stops the engine, naming the
 * expression; never compiled out. */
#define ADAS_ASSERT(expr)                                                                        \
    do {                                                                                         \
        if (!(expr)) {                                                                           \
            fprintf(stderr, "adas_engine: %s:%d: %s: Assertion `%s' failed.\n", __FILE__,        \
                    __LINE__, __func__, #expr);                                                  \
            abort();                                                                             \
        }                                                                                        \
    } while (0)
