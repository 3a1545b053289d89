/*
 * rear_receiver_model.cpp - the rear camera's video receiver (kxp7301) on
 * I2C bus 3 at 0x33, with its V4L2 sub-device's bus lock, and the plug.
 *
 * The receiver reports what its video input sees: register 0xD0 holds the
 * detected format (one bit per format, 0 without a camera) and bit 0 of
 * register 0xB8 is set while no video is present. Both follow the rear
 * camera's plug, one decimal number in $KX_ROOT/sim/rear_camera: the format
 * value the receiver detects (4 is the rear camera's 720p, 0 or no file is
 * no camera), so a test or a scenario plugs and unplugs the camera by
 * writing it. Other registers read 0; writes (the bank select) are taken.
 *
 * The sub-device /dev/v4l-subdevN answers the receiver driver's bus-lock
 * request 0xC0045706 (int: 1 take, 0 release). Every transfer and lock step
 * is appended to $KX_ROOT/sim/i2c.log ("rx7301 R d0 04", "rx7301 LOCK 1").
 */
#include "kx_devmodels.h"

#include "kx_board.h"
#include "kx_devmodel.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>

namespace {

constexpr uint16_t kAddr = 0x33;
constexpr uint8_t kRegFormat = 0xD0;
constexpr uint8_t kRegStatus = 0xB8;
constexpr unsigned long kLockRequest = 0xC0045706ul;

int plugged_format()
{
    std::string text;
    if (!kx_read_state_changed("/sim/rear_camera", 256, nullptr, text))
        return 0;
    int v = 0;
    if (sscanf(text.c_str(), "%d", &v) != 1 || v < 0 || v > 255)
        v = 0;
    return v;
}

uint8_t reg_value(uint8_t reg)
{
    int format = plugged_format();
    switch (reg) {
    case kRegFormat: return static_cast<uint8_t>(format);
    case kRegStatus: return format != 0 ? 0x00 : 0x01;
    default: return 0;
    }
}

void record(char dir, uint8_t reg, const std::string &bytes)
{
    char line[160];
    snprintf(line, sizeof(line), "rx7301 %c %02x%s", dir, reg, bytes.c_str());
    kx_record_line("i2c.log", line);
}

int transfer(const i2c_rdwr_ioctl_data *data)
{
    if (data == nullptr || data->msgs == nullptr || data->nmsgs == 0 ||
        data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    uint8_t pointer = 0;
    for (uint32_t m = 0; m < data->nmsgs; m++) {
        const i2c_msg &msg = data->msgs[m];
        if (msg.addr != kAddr) {
            errno = ENXIO;
            return -1;
        }
        std::string bytes;
        char cell[8];
        if (msg.flags & I2C_M_RD) {
            uint8_t first = pointer;
            for (uint16_t i = 0; i < msg.len; i++) {
                msg.buf[i] = reg_value(pointer++);
                snprintf(cell, sizeof(cell), " %02x", msg.buf[i]);
                bytes += cell;
            }
            record('R', first, bytes);
        } else if (msg.len > 0) {
            pointer = msg.buf[0];
            for (uint16_t i = 1; i < msg.len; i++) {
                snprintf(cell, sizeof(cell), " %02x", msg.buf[i]);
                bytes += cell;
            }
            record('W', pointer, bytes);
        }
    }
    return static_cast<int>(data->nmsgs);
}

int bus3_ioctl(const char *, unsigned long request, void *arg)
{
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (reinterpret_cast<uintptr_t>(arg) > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    case I2C_FUNCS:
        *static_cast<unsigned long *>(arg) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        return 0;
    case I2C_RDWR:
        return transfer(static_cast<const i2c_rdwr_ioctl_data *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

int subdev_ioctl(const char *, unsigned long request, void *arg)
{
    if (request != kLockRequest) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    int32_t take = *static_cast<int32_t *>(arg);
    kx_record_line("i2c.log", take != 0 ? "rx7301 LOCK 1" : "rx7301 LOCK 0");
    return 0;
}

const kx_devmodel kBus3Model = {"rx7301", "/dev/i2c-3", bus3_ioctl};
const kx_devmodel kSubdevModel = {"rx7301-subdev", "/dev/v4l-subdev", subdev_ioctl};

__attribute__((constructor)) void register_rear_receiver()
{
    kx_devmodel_register(&kBus3Model);
    kx_devmodel_register(&kSubdevModel);
}

} // namespace
