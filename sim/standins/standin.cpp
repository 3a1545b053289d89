/*
 * standin.cpp - the stand-ins' start and reads of the board's files
 * (standin.h).
 */
#include "standin.h"

#include "process.h"

#include <cstdio>

bool kx_standin_begin(const char *name)
{
    std::string apart;
    if (!kx_standin_start(apart)) {
        fprintf(stderr, "%s: %s\n", name, apart.c_str());
        return false;
    }
    kx_say_refused_state(name);
    return true;
}

std::string kx_standin_pin(int gpio)
{
    /* "0\n" or "1\n": a value far longer is none of sysfs's */
    constexpr size_t kValueBytes = 64;
    std::string text;
    if (!kx_read_state_changed("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value", kValueBytes, nullptr, text))
        return "";
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}
