/*
 * i2c_dev.h - an I2C adapter through a handle with its own error text.
 *
 * Used by mculinkd for the power-management IC and the audio-codec reset,
 * and by the updater. Operations never print or exit: they return a
 * negative code and leave the cause in the handle (i2c_errmsg, i2c_errno).
 */
#pragma once

#include <cstddef>
#include <linux/i2c.h>

enum i2c_error_code {
    I2C_ERROR_ARG = -1,
    I2C_ERROR_OPEN = -2,
    I2C_ERROR_QUERY = -3,
    I2C_ERROR_NOT_SUPPORTED = -4,
    I2C_ERROR_TRANSFER = -5,
    I2C_ERROR_CLOSE = -6,
};

typedef struct i2c_handle {
    int fd; /* -1 when closed */
    int c_errno;
    char errmsg[96];
} i2c_t;

/* Opens a board path ("/dev/i2c-0") that must do plain I2C transfers. */
int i2c_open(i2c_t *i2c, const char *path);
/* One combined transfer of count messages. */
int i2c_transfer(i2c_t *i2c, struct i2c_msg *msgs, size_t count);
int i2c_close(i2c_t *i2c);
int i2c_tostring(i2c_t *i2c, char *str, size_t len);

const char *i2c_errmsg(i2c_t *i2c);
int i2c_errno(i2c_t *i2c);
int i2c_fd(i2c_t *i2c);
