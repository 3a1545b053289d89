/*
 * mcu_settings.cpp - mculinkd's settings file on NAND.
 *
 * DESIGN: the link key used to be a constant of the program; it is a
 * setting now, with the same value as its default, so that a board can be
 * given another key without a new build. A bad value is reported by its key
 * name only.
 */
#include "mcu_settings.h"

#include "ViduLog.h"
#include "kx_board.h"
#include "kx_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kDefaultFifoRetryMs = 500;
constexpr int kDefaultCommandTimeoutMs = 10000;

McuSettings g_settings;

void set_defaults()
{
    memcpy(g_settings.link_key, JTP_DEFAULT_LINK_KEY, JTP_KEY_SIZE);
    g_settings.key_from_file = false;
    g_settings.fifo_retry_ms = kDefaultFifoRetryMs;
    g_settings.command_timeout_ms = kDefaultCommandTimeoutMs;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    return s.substr(b, e - b);
}

bool parse_key(const std::string &v, uint8_t *key)
{
    if (v.size() != 2 * JTP_KEY_SIZE)
        return false;
    for (int i = 0; i < JTP_KEY_SIZE; i++) {
        char pair[3] = {v[2 * i], v[2 * i + 1], '\0'};
        if (!isxdigit(static_cast<unsigned char>(pair[0])) ||
            !isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        key[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    }
    return true;
}

bool parse_int(const std::string &v, int lo, int hi, int &out)
{
    char *end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi)
        return false;
    out = static_cast<int>(n);
    return true;
}

void apply(const std::string &key, const std::string &value)
{
    bool ok = true;
    if (key == "link_key") {
        uint8_t k[JTP_KEY_SIZE];
        ok = parse_key(value, k);
        if (ok) {
            memcpy(g_settings.link_key, k, JTP_KEY_SIZE);
            g_settings.key_from_file = true;
        }
    } else if (key == "fifo_retry_ms") {
        ok = parse_int(value, 1, kDefaultFifoRetryMs, g_settings.fifo_retry_ms);
    } else if (key == "command_timeout_ms") {
        ok = parse_int(value, 100, 15 * 60 * 1000, g_settings.command_timeout_ms);
    } else {
        ok = false;
    }
    if (!ok)
        dbgMsg(4, "[%s:%d(%s):: Warning! setting %s ignored in %s]\n", __FILE__, __LINE__,
               __func__, key.c_str(), MCU_SETTINGS_PATH);
}

} // namespace

void mcu_settings_load()
{
    set_defaults();
    /* opened inside the board's root, a regular file only */
    const int fd = kx_open_state(MCU_SETTINGS_PATH, O_RDONLY);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr && fd >= 0)
        close(fd);
    if (f != nullptr) {
        char line[256];
        while (fgets(line, sizeof(line), f) != nullptr) {
            std::string s = trim(line);
            if (s.empty() || s[0] == '#')
                continue;
            size_t eq = s.find('=');
            if (eq == std::string::npos)
                continue;
            apply(trim(s.substr(0, eq)), trim(s.substr(eq + 1)));
        }
        fclose(f);
    }
    if (!g_settings.key_from_file)
        dbgMsg(5, "[%s:%d(%s):: Notice! link key from the firmware default]\n", __FILE__,
               __LINE__, __func__);
}

const McuSettings &mcu_settings()
{
    return g_settings;
}
