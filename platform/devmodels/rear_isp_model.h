/*
 * rear_isp_model.h - the rear camera's image-signal processor (the 5502 or
 * 5540 chip) behind its packet mailbox on I2C bus 2 at 0x7F; reached from
 * the I2C adapter model (i2c_models.cpp).
 */
#pragma once

#include <linux/i2c.h>
#include <linux/i2c-dev.h>
#include <stdint.h>

#define KX_REAR_ISP_BUS 2
#define KX_REAR_ISP_ADDR 0x7F

/* Carries out one I2C_RDWR transfer addressed to the chip; the ioctl's
 * result (the message count, or -1 with errno). */
int kx_rear_isp_transfer(const struct i2c_rdwr_ioctl_data *data);
