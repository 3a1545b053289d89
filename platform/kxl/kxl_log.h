/*
 * kxl_log.h - how the host stand-ins of the hardware libraries print:
 * "[file:line] " lines on standard output, like the libraries they stand
 * in for.
 */
#pragma once

#include <cstdio>

namespace kxl_detail {
constexpr const char *base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}
} // namespace kxl_detail

#define KXL_LOG(fmt, ...) std::printf("[%s:%d] " fmt, kxl_detail::base_name(__FILE__), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
