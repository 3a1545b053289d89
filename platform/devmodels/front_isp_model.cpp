/*
 * front_isp_model.cpp - the front camera's image processor as its registers
 * answer over I2C (bus 2, 0x60).
 *
 * The chip takes a 16-bit register address, low byte first (its driver
 * writes F0 6B for register 0x6BF0), and a read message then reads one
 * byte a register from there on. A transfer starts at register 0; a write
 * message of fewer than the two address bytes leaves the address as it
 * was, and bytes written after the address are taken and dropped (the
 * system writes none: the kernel sets the chip up).
 *
 * The one register it keeps is the light register 0x6BF0: the light the
 * chip measures of its sensor's picture. On the host the sensor is the
 * capture stand-in, which measures the front frames it delivers and keeps
 * the register's value in $KX_ROOT/sim/front_isp.light (one decimal
 * number, 0..255; kxl_vi.cpp says how it is measured), so the register
 * follows the picture as the chip's would; a test may write the file too.
 * Without the file, or with no number in it, the register holds its reset
 * value (front_isp_model.h). Every other register reads 0.
 *
 * State under $KX_ROOT/sim/:
 *   front_isp.light  the light register's value
 *   front_isp.fail   while it exists every transfer fails (EIO)
 * Writes are appended to i2c.log as "front_isp W <reg> <bytes...>"; reads
 * are not recorded (the main application reads the light register twenty
 * times a second).
 */
#include "front_isp_model.h"

#include "kx_board.h"
#include "kx_devmodels.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

/* The light register's value: the file's number, else the reset value. */
uint8_t light_value()
{
    /* one figure: a file far longer is none of the capture stand-in's */
    const std::string text = kx_read_state("/sim/front_isp.light", 0, 64);
    char *end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0 || v > 255)
        return KX_FRONT_ISP_LIGHT_RESET;
    return static_cast<uint8_t>(v);
}

uint8_t register_value(uint16_t reg)
{
    return reg == KX_FRONT_ISP_LIGHT_REG ? light_value() : 0;
}

void record_write(uint16_t reg, const uint8_t *data, size_t n)
{
    std::string line = "front_isp W ";
    char cell[8];
    snprintf(cell, sizeof cell, "%04x", reg);
    line += cell;
    for (size_t i = 0; i < n; i++) {
        snprintf(cell, sizeof cell, " %02x", data[i]);
        line += cell;
    }
    kx_record_line("i2c.log", line.c_str());
}

} // namespace

int kx_front_isp_transfer(const i2c_rdwr_ioctl_data *data)
{
    if (access(kx_sim_path("front_isp.fail").c_str(), F_OK) == 0) {
        kx_record_line("i2c.log", "front_isp FAIL");
        errno = EIO;
        return -1;
    }
    uint16_t reg = 0;
    for (uint32_t m = 0; m < data->nmsgs; m++) {
        const i2c_msg &msg = data->msgs[m];
        if (msg.flags & I2C_M_RD) {
            for (uint16_t i = 0; i < msg.len; i++)
                msg.buf[i] = register_value(reg++);
        } else if (msg.len >= 2) {
            reg = static_cast<uint16_t>(msg.buf[0] | msg.buf[1] << 8);
            if (msg.len > 2)
                record_write(reg, msg.buf + 2, msg.len - 2u);
        }
    }
    return static_cast<int>(data->nmsgs);
}
