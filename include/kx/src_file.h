/*
 * src_file.h - the source file's name without its folders, for the
 * "[file:line] " prefix of the libraries' printed lines.
 */
#pragma once

namespace kx {

constexpr const char *base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

} // namespace kx

/* printf with the "[file:line] " prefix. */
#define KX_PRINTF_AT(fmt, ...)                                                                   \
    std::printf("[%s:%d] " fmt, kx::base_name(__FILE__), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
