/*
 * lmx_mcu_uts.h - the serial port to the microcontroller (/dev/ttyAMA1,
 * 9600 baud, 8N1, raw).
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t UTS_INPUT_SIZE = 256;

/* Opens and sets up the port: 1, or 0 after printing why it failed. */
int lmx_mcu_uts_comm_init();
/* Writes a frame in one write: the bytes written, or -1. */
int lmx_mcu_uts_send_data(const uint8_t *data, size_t len);
/* Waits up to 50 ms for input and reads up to 256 bytes into the input
 * buffer: the byte count, 0 after a time-out or a failed read. */
int lmx_mcu_uts_get_length();
const uint8_t *lmx_mcu_uts_input();
/* Closes the port and drives the transmit pin low. */
void lmx_mcu_uts_comm_close();
