/*
 * sml_log.h - how the media layer prints.
 *
 * The libraries print their diagnostics to standard output, most lines
 * beginning "[%s:%d] " with the source file and line; the texts are the
 * system's own. SML_FILE is the source file's name without its folders.
 */
#pragma once

#include <cstdio>
#include <string_view>

namespace sml_detail {
constexpr const char *base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}
} // namespace sml_detail

#define SML_FILE (sml_detail::base_name(__FILE__))

/* printf with the "[file:line] " prefix. */
#define SML_LOG(fmt, ...) std::printf("[%s:%d] " fmt, SML_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
