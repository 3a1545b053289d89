/*
 * lmx_mcu_pipe.h - the status FIFO to torvan.
 *
 * Every 100 ms the status thread writes one 20-byte record into
 * /tmp/mcu_fifo: ten little-endian 16-bit words (version, link state, B+,
 * ignition, temperature, left, right, brake, speed pulses, power command).
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MCU_STATUS_RECORD_SIZE = 20;

/* Opens the FIFO for writing (blocks while nobody reads it, fails while it
 * does not exist): 1, or 0. */
int pipe_sender_open();
/* Fills the record from the link's getters and writes it. */
void pipe_send_mcu_data();
/* Writes to the FIFO; ends the program when it was never opened. */
int pipe_write(const uint8_t *record, size_t length);
/* Stops the status thread, waits for it, then frees and closes. */
void pipe_sender_close();

/* Fills a status record from the link's getters. */
void mcu_status_record(uint8_t *record);

void *ThreadMcuPipeMain(void *arg);
/* Starts the status thread: 0, or a negative errno. */
[[nodiscard]] int mcu_pipe_send_start();
