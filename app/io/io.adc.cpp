/*
 * io.adc.cpp - the host ADC: the SoC's analog inputs read through IIO.
 *
 * Callers: the power loop (supply falling before power-off), the setup
 * range check (12 V or 24 V board), the MCU status receiver's power policy.
 * On this host the IIO files are plain files under the board root, which a
 * test or the launcher writes.
 */
#include "io.adc.h"

#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kRefMillivolts = 1800;
constexpr int kFullScale = 4096;

std::string channel_path(int channel)
{
    const char *file = channel == 0   ? "in_voltage0_raw"
                       : channel == 1 ? "in_voltage1_raw"
                                      : "in_voltage3_raw";
    return kx_path(std::string(ADC_IIO_DIR) + "/" + file);
}

/* Up to five characters of the channel's file; -1 when it does not open. */
int read_text(int channel, char *text, size_t len)
{
    int fd = open(channel_path(channel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, len - 1);
    close(fd);
    text[n > 0 ? n : 0] = '\0';
    return n > 0 ? static_cast<int>(n) : 0;
}

/* The formatted read of the B+ and ignition getters; 0 on failure. */
int read_formatted(int channel, const char *what)
{
    FILE *f = fopen(channel_path(channel).c_str(), "re");
    if (f == nullptr) {
        perror(what);
        return 0;
    }
    int value = 0;
    if (fscanf(f, "%d", &value) != 1)
        value = 0;
    fclose(f);
    return value;
}

} // namespace

int adc_get_hostadc_value(int channel, int millivolts)
{
    char text[6];
    int n = read_text(channel, text, sizeof(text));
    if (n < 0) {
        fprintf(stderr, "%s >> open fail \n", "adc_get_hostadc_value");
        return -1;
    }
    int raw = n > 0 ? atoi(text) : 0;
    return millivolts != 0 ? raw * kRefMillivolts / kFullScale : raw;
}

int adc_get_bplus_value(void)
{
    return read_formatted(1, "adc bplus device read open() fail");
}

int adc_get_ig_value(void)
{
    return read_formatted(3, "adc ig device read open() fail");
}

int adc_get_scap_value(void)
{
    return read_formatted(0, "adc scap device read open() fail");
}

int adc_read_raw(int channel, int *raw)
{
    char text[6];
    if (read_text(channel, text, sizeof(text)) <= 0)
        return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0 || v < 0)
        return -1;
    *raw = static_cast<int>(v);
    return 0;
}
