/*
 * kxl_log.h - how the host stand-ins of the hardware libraries print:
 * "[file:line] " lines on standard output, like the libraries they stand
 * in for.
 */
#pragma once

#include "kx/src_file.h"

#include <cstdio>

#define KXL_LOG(fmt, ...) KX_PRINTF_AT(fmt __VA_OPT__(, ) __VA_ARGS__)
