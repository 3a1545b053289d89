/*
 * mcu_settings.h - mculinkd's settings file on NAND.
 *
 * /mnt/config/mculinkd.cfg, one "key=value" a line, '#' starts a comment:
 *   link_key=<32 hex digits>   the microcontroller link key; the key the
 *                              firmware is built with when absent
 *   fifo_retry_ms=<1..500>     pause between tries to open the status FIFO
 *   command_timeout_ms=<ms>    bound on waiting for the command server
 * Read once at start. The key is a secret: it is never logged or printed.
 */
#pragma once

#include "jtp_cipher.h"

#include <cstdint>

#define MCU_SETTINGS_PATH "/mnt/config/mculinkd.cfg"

struct McuSettings {
    uint8_t link_key[JTP_KEY_SIZE];
    bool key_from_file;
    int fifo_retry_ms;
    int command_timeout_ms;
};

/* Reads the file (defaults for what is missing or invalid). */
void mcu_settings_load();
const McuSettings &mcu_settings();
