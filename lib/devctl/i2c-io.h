/*
 * i2c-io.h - I2C character-device functions of the device layer.
 *
 * All work on Linux i2c-dev descriptors; addresses are 7-bit. Device
 * requests go through kx_ioctl().
 */
#pragma once

#include <stdint.h>

/* Opens the adapter (a board path) for one slave: the descriptor, or -19
 * when it cannot be opened or addressed, -22 when it cannot do plain I2C. */
int i2c_open(const char *adapter, int addr);
/* One write message of nb * ds bytes; the request's result. */
int i2c_write(int fd, int addr, uint8_t *buf, int nb, int ds);
/* Writes the first two bytes of buf (a 16-bit register address; reg is not
 * used), then reads nb * ds bytes into buf. 0 at once when nb is 0. */
int i2c_read(int fd, int addr, int reg, uint8_t *buf, int nb, int ds);
/* Writes reg_len bytes of reg, then reads buf_len bytes. 0 at once when
 * buf_len is not positive. */
int i2c_read2(int fd, int addr, const uint8_t *reg, int reg_len, uint8_t *buf, int buf_len);
/* One plain write: 0 when every byte went out, else -1. */
int i2c_write2(int fd, const uint8_t *buf, int buf_len);
/* nb single-byte reads: -1 at the first short read, else 0. */
int i2c_smbus_read(int fd, int addr, uint8_t *buf, int nb);
