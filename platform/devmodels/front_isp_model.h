/*
 * front_isp_model.h - the front camera's image processor (the chip the
 * kernel sets up through /proc/thp7212_init) as its registers answer over
 * I2C bus 2 at 0x60; reached from the I2C adapter model (i2c_models.cpp).
 */
#pragma once

#include <linux/i2c.h>
#include <linux/i2c-dev.h>
#include <stdint.h>

#define KX_FRONT_ISP_BUS 2
#define KX_FRONT_ISP_ADDR 0x60
/* The light register: what the chip measures of its sensor's picture. */
#define KX_FRONT_ISP_LIGHT_REG 0x6BF0
/* Its value before the sensor has delivered a picture: the top of the
 * scale the capture stand-in writes (kxl_vi.cpp), so that nothing reads as
 * dark before there is a picture to be dark. */
#define KX_FRONT_ISP_LIGHT_RESET 7

/* Carries out one I2C_RDWR transfer addressed to the chip; the ioctl's
 * result (the message count, or -1 with errno). */
int kx_front_isp_transfer(const struct i2c_rdwr_ioctl_data *data);
