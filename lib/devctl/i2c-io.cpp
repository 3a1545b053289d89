/*
 * i2c-io.cpp - I2C character-device functions of the device layer.
 *
 * Callers: the I2C table (kxh_i2c) and the device modules over it. Every
 * transfer is one I2C_RDWR request, so a register address and the data read
 * after it go out with one stop condition.
 */
#include "i2c-io.h"

#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

int i2c_open(const char *adapter, int addr)
{
    int fd = open(kx_path(adapter).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("open");
        return -ENODEV;
    }
    if (kx_ioctl(fd, I2C_SLAVE, reinterpret_cast<void *>(static_cast<intptr_t>(addr))) < 0) {
        perror("set slave address");
        close(fd);
        return -ENODEV;
    }
    unsigned long funcs = 0;
    if (kx_ioctl(fd, I2C_FUNCS, &funcs) < 0) {
        perror("get functions");
        close(fd);
        return -EINVAL;
    }
    if ((funcs & I2C_FUNC_I2C) == 0) {
        close(fd);
        return -EINVAL;
    }
    return fd;
}

int i2c_write(int fd, int addr, uint8_t *buf, int nb, int ds)
{
    i2c_msg msg = {static_cast<__u16>(addr), 0, static_cast<__u16>(nb * ds), buf};
    i2c_rdwr_ioctl_data data = {&msg, 1};
    return kx_ioctl(fd, I2C_RDWR, &data);
}

int i2c_read(int fd, int addr, int reg, uint8_t *buf, int nb, int ds)
{
    (void)reg; /* the register address travels in the first two bytes of buf */
    if (nb == 0)
        return 0;
    i2c_msg msgs[2] = {
        {static_cast<__u16>(addr), 0, 2, buf},
        {static_cast<__u16>(addr), I2C_M_RD, static_cast<__u16>(nb * ds), buf},
    };
    i2c_rdwr_ioctl_data data = {msgs, 2};
    return kx_ioctl(fd, I2C_RDWR, &data);
}

int i2c_read2(int fd, int addr, const uint8_t *reg, int reg_len, uint8_t *buf, int buf_len)
{
    if (buf_len <= 0)
        return 0;
    i2c_msg msgs[2] = {
        {static_cast<__u16>(addr), 0, static_cast<__u16>(reg_len), const_cast<uint8_t *>(reg)},
        {static_cast<__u16>(addr), I2C_M_RD, static_cast<__u16>(buf_len), buf},
    };
    i2c_rdwr_ioctl_data data = {msgs, 2};
    return kx_ioctl(fd, I2C_RDWR, &data);
}

int i2c_write2(int fd, const uint8_t *buf, int buf_len)
{
    ssize_t n = kx_dev_write(fd, buf, static_cast<size_t>(buf_len));
    return n == buf_len ? 0 : -1;
}

int i2c_smbus_read(int fd, int addr, uint8_t *buf, int nb)
{
    (void)addr; /* set on the descriptor by i2c_open */
    for (int i = 0; i < nb; i++)
        if (read(fd, buf + i, 1) != 1)
            return -1;
    return 0;
}
