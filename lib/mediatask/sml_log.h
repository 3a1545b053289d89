/*
 * sml_log.h - how the media layer prints.
 *
 * The libraries print their diagnostics to standard output, most lines
 * beginning "[%s:%d] " with the source file and line; the texts are the
 * system's own. SML_FILE is the source file's name without its folders.
 */
#pragma once

#include "kx/src_file.h"

#include <cstdio>

#define SML_FILE (kx::base_name(__FILE__))

/* printf with the "[file:line] " prefix. */
#define SML_LOG(fmt, ...) KX_PRINTF_AT(fmt __VA_OPT__(, ) __VA_ARGS__)
