/*
 * kxh_i2c.h - register access on an I2C character device as a device
 * operation table.
 *
 * Codes 5 (set) and 6 (get) open the adapter for their one transfer. read
 * and write work on a descriptor the caller got with code 9 and owns; a
 * failed read or write closes that descriptor, so the caller must get a new
 * one before the next transfer.
 */
#pragma once

#include "devctl.h"

enum KXH_CTRL_I2C {
    KXH_CTRL_I2C_END = 0,
    KXH_CTRL_I2C_SLAVE_ADDRESS = 1,          /* int: 8-bit form of the address */
    KXH_CTRL_I2C_REGISTER_ADDRESS = 2,       /* int */
    KXH_CTRL_I2C_REGISTER_ADDRESS_LENGTH = 3, /* int: 1 or 2 */
    KXH_CTRL_I2C_REGISTER_DATA_LENGTH = 4,   /* int: 1 or 2 */
    KXH_CTRL_I2C_SET = 5,                    /* pointer to the data */
    KXH_CTRL_I2C_GET = 6,                    /* pointer to the buffer */
    KXH_CTRL_I2C_TOGLE = 7,                  /* not handled */
    KXH_CTRL_I2C_SET_I2CNUM = 8,             /* int: adapter number */
    KXH_CTRL_I2C_FDOPEN = 9,                 /* int out: descriptor */
    KXH_CTRL_I2C_MAX = 10,
};

typedef struct tagKXH_I2C_CTX {
    int slave_addr;    /* 8-bit form, -1 not set; the bus address is >> 1 */
    int addr_register; /* not used by the table */
    int reg_length;    /* 1 or 2 */
    int data_length;   /* 1 or 2 */
    uint8_t reg_address[4];
    char i2c_name[12]; /* "/dev/i2c-%d" */
} KXH_I2C_CTX;

typedef struct tagKXH_I2C_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*read)(void *ctx, int fd, void *data, unsigned size);
    int (*write)(void *ctx, int fd, void *data, unsigned size);
    int (*control)(void *ctx, ...);
} KXH_I2C_OPERATION;

extern const KXH_I2C_OPERATION kxh_i2c;

/* One transfer each, on an adapter opened for it (used by codes 6 and 5). */
int kxh_i2c_read2(KXH_I2C_CTX *ctx, const uint8_t *addr, int addr_len, uint8_t *buf, int buf_len);
int kxh_i2c_write2(KXH_I2C_CTX *ctx, const uint8_t *buf, int buf_len);
