/*
 * kxh_i2c.cpp - the I2C register access table.
 *
 * Callers: the device modules whose chips sit on I2C (G-sensor, codec,
 * camera chips). Codes 5 and 6 open the adapter for their one transfer;
 * read and write use the caller's descriptor from code 9.
 *
 * DESIGN: a register write (code 5) is one write message to the slave,
 * carried by I2C_RDWR like every other transfer, so that it also reaches the
 * chip models behind kx_ioctl() on the host; on the wire it is the same
 * transaction as a plain write on the adapter.
 */
#include "kxh_i2c.h"

#include "i2c-io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *kModule = "kxh_i2c";

// The context keeps the address in its 8-bit form with the read/write bit at the bottom, while
// Linux i2c-dev takes 7 bits: 0xB4 becomes 0x5A. Every call into i2c-io goes through this
// conversion.
int bus_addr(const KXH_I2C_CTX *c)
{
    return c->slave_addr >> 1;
}

// Splits the register number by the length in force now, high byte first for length 2: 0x0A3C
// gives 0A 3C, and with length 1 just 3C. A later change of length does not split it again, so the
// address has to be set anew after it.
void set_register(KXH_I2C_CTX *c, int reg)
{
    memset(c->reg_address, 0, sizeof(c->reg_address));
    if (c->reg_length == 2) {
        c->reg_address[0] = static_cast<uint8_t>(reg >> 8);
        c->reg_address[1] = static_cast<uint8_t>(reg);
    } else {
        c->reg_address[0] = static_cast<uint8_t>(reg);
    }
}

int kxh_i2c_open(void *ctx)
{
    auto *c = static_cast<KXH_I2C_CTX *>(ctx);
    memset(c, 0, sizeof(*c));
    // Marks the address as not set; kxh_i2c_read2 and kxh_i2c_write2 refuse to transfer while it
    // is negative.
    c->slave_addr = -1;
    snprintf(c->i2c_name, sizeof(c->i2c_name), "/dev/i2c-0");
    // One-byte register and one-byte data are the defaults, so a chip with that layout needs no
    // length steps.
    c->reg_length = 1;
    c->data_length = 1;
    return 0;
}

// Leaves zeros, not the state that open sets up: the lengths are 0 and the adapter name is empty.
// The context has to be opened again before further use. Descriptors handed out by FDOPEN are not
// tracked here and stay open.
int kxh_i2c_close(void *ctx)
{
    memset(ctx, 0, sizeof(KXH_I2C_CTX));
    return 0;
}

// On entry the first two bytes of data hold the register address; on success they are overwritten
// by what was read. The buffer therefore needs at least two bytes, even for a size of 1.
int kxh_i2c_read(void *ctx, int fd, void *data, unsigned size)
{
    auto *c = static_cast<KXH_I2C_CTX *>(ctx);
    auto *buf = static_cast<uint8_t *>(data);
    int rc = i2c_read(fd, bus_addr(c), 0, buf, static_cast<int>(size), 1);
    if (rc < 0) {
        printf("%s::%d >>errno: %d strerror: %s %s\n", kModule, __LINE__, errno, strerror(errno),
               "I2C_ERR_IOCTL");
        // The caller's descriptor is closed on failure, so after a negative result the caller must
        // neither use it nor close it again. The message comes first, while errno still belongs to
        // the transfer.
        close(fd);
        return rc;
    }
    // A successful I2C_RDWR request returns its message count; callers get a plain 0 instead.
    return 0;
}

// Sends data as one message, register address included, as in 00 02 80 for a two-byte value in
// register 0. Returns size on success; a failure closes the caller's descriptor, as in
// kxh_i2c_read.
int kxh_i2c_write(void *ctx, int fd, void *data, unsigned size)
{
    auto *c = static_cast<KXH_I2C_CTX *>(ctx);
    int rc = i2c_write(fd, bus_addr(c), static_cast<uint8_t *>(data), static_cast<int>(size), 1);
    if (rc < 0) {
        printf("%s::%d >> slave_addr:%#x, errno: %d strerror: %s %s\n", kModule, __LINE__,
               c->slave_addr, errno, strerror(errno), "IOCTL");
        close(fd);
        return rc;
    }
    return static_cast<int>(size);
}

int kxh_i2c_control(void *ctx, ...)
{
    auto *c = static_cast<KXH_I2C_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXH_CTRL_I2C_MAX) {
        va_end(ap);
        return -1;
    }

    // Only the GET step assigns this, so a list without one returns -1, and with several the last
    // one decides.
    int result = -1;
    for (; code != KXH_CTRL_I2C_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXH_CTRL_I2C_SLAVE_ADDRESS:
            // Stored as given, in 8-bit form, and kept for later lists until it is set again or
            // the context is closed.
            c->slave_addr = static_cast<int>(kx_ctrl_next(ap));
            break;
        case KXH_CTRL_I2C_REGISTER_ADDRESS:
            set_register(c, static_cast<int>(kx_ctrl_next(ap)));
            break;
        case KXH_CTRL_I2C_REGISTER_ADDRESS_LENGTH: {
            int len = static_cast<int>(kx_ctrl_next(ap));
            // Limiting both lengths to 1 or 2 is what keeps the four-byte buffer of the SET step
            // large enough: 2 + 2 is the maximum.
            if (len == 1 || len == 2)
                c->reg_length = len;
            else
                printf("[ERROR] bad i2c addr length input [%d]\n", len);
            break;
        }
        case KXH_CTRL_I2C_REGISTER_DATA_LENGTH: {
            int len = static_cast<int>(kx_ctrl_next(ap));
            if (len == 1 || len == 2)
                c->data_length = len;
            else
                printf("[ERROR] bad i2c data length input [%d]\n", len);
            break;
        }
        case KXH_CTRL_I2C_SET: {
            auto *data = reinterpret_cast<const uint8_t *>(kx_ctrl_next(ap));
            // Register address and data go out as one message. With lengths 1 and 1, register 0xA1
            // and value 0x45 make A1 45; the caller's pointer must give data_length readable
            // bytes.
            uint8_t buf[4];
            memcpy(buf, c->reg_address, static_cast<size_t>(c->reg_length));
            memcpy(buf + c->reg_length, data, static_cast<size_t>(c->data_length));
            kxh_i2c_write2(c, buf, c->reg_length + c->data_length);
            break;
        }
        case KXH_CTRL_I2C_GET: {
            auto *buf = reinterpret_cast<uint8_t *>(kx_ctrl_next(ap));
            // Stores data_length bytes at the caller's pointer, so a data length of 2 needs a
            // two-byte target.
            result = kxh_i2c_read2(c, c->reg_address, c->reg_length, buf, c->data_length);
            break;
        }
        case KXH_CTRL_I2C_SET_I2CNUM:
            // Changes just the name. It takes effect at the next step that opens the adapter; a
            // descriptor from an earlier FDOPEN stays on its old bus.
            snprintf(c->i2c_name, sizeof(c->i2c_name), "/dev/i2c-%d",
                     static_cast<int>(kx_ctrl_next(ap)));
            printf("....This device i2c-num is [%s]\n", c->i2c_name);
            break;
        case KXH_CTRL_I2C_FDOPEN: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            // The descriptor passes to the caller, who closes it when done. A failed open is
            // handed out too, as -19 or -22, so the caller tests for a negative number.
            int fd = i2c_open(c->i2c_name, bus_addr(c));
            if (out != nullptr)
                *out = fd;
            break;
        }
        default: /* 7 and codes out of range: no value taken */
            break;
        }
    }
    va_end(ap);
    return result;
}

} // namespace

// One complete register read: opens the adapter, writes the address, reads buf_len bytes and
// closes again. Gives 0 on success, -1 without a slave address or adapter, otherwise the negative
// transfer result.
int kxh_i2c_read2(KXH_I2C_CTX *ctx, const uint8_t *addr, int addr_len, uint8_t *buf, int buf_len)
{
    if (ctx->slave_addr < 0) {
        printf("salve addr not setting ");
        return -1;
    }
    int fd = i2c_open(ctx->i2c_name, bus_addr(ctx));
    if (fd < 0)
        return -1;
    int rc = i2c_read2(fd, bus_addr(ctx), addr, addr_len, buf, buf_len);
    if (rc < 0)
        printf("%s::%d >>errno: %d strerror: %s %s\n", kModule, __LINE__, errno, strerror(errno),
               "I2C_ERR_IOCTL");
    // Closed on both paths, since this descriptor is the function's own; rc keeps the result and
    // the message has already used errno.
    close(fd);
    return rc < 0 ? rc : 0;
}

// Sends buf as one message on an adapter opened just for it. The caller puts the register address
// in front of the data, as the SET step does.
int kxh_i2c_write2(KXH_I2C_CTX *ctx, const uint8_t *buf, int buf_len)
{
    if (ctx->slave_addr < 0) {
        printf("salve addr not setting ");
        return -1;
    }
    int fd = i2c_open(ctx->i2c_name, bus_addr(ctx));
    if (fd < 0) {
        printf("%s::%d >>i2c_open errno: %d \n", kModule, __LINE__, errno);
        return -1;
    }
    // A local copy is needed because i2c_write takes a non-const buffer. Its size sets the limit:
    // messages above 8 bytes are refused with -1, and the adapter is closed before returning.
    uint8_t out[8];
    if (buf_len < 0 || buf_len > static_cast<int>(sizeof(out))) {
        close(fd);
        return -1;
    }
    memcpy(out, buf, static_cast<size_t>(buf_len));
    int rc = i2c_write(fd, bus_addr(ctx), out, buf_len, 1);
    if (rc < 0)
        printf("%s::%d >> slave_addr:%#x, errno: %d strerror: %s %s\n", kModule, __LINE__,
               ctx->slave_addr, errno, strerror(errno), "IOCTL");
    close(fd);
    return rc < 0 ? rc : 0;
}

// The eight-member shape: read and write stand between close and control, and the entries must
// keep the member order of KXH_I2C_OPERATION.
const KXH_I2C_OPERATION kxh_i2c = {
    "kxh_i2c",     sizeof(KXH_I2C_CTX), KXH_CTRL_I2C_MAX, kxh_i2c_open, kxh_i2c_close,
    kxh_i2c_read,  kxh_i2c_write,       kxh_i2c_control,
};
