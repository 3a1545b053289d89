/*
 * i2c_models.cpp - I2C adapters and the register models of the board's chips.
 *
 * Answers the i2c-dev requests the programs make on /dev/i2c-N: I2C_SLAVE,
 * I2C_FUNCS and I2C_RDWR. A transfer's messages go to the chip at their
 * address on that bus; a chip keeps a register pointer during one transfer:
 * a write message starts with the register address and writes the bytes
 * after it from there on, a read message reads from the pointer on. Both
 * advance the pointer. 16-bit chips move register values high byte first.
 *
 * DESIGN: the register map of a chip lives in $KX_ROOT/sim/<chip>.regs and
 * is read and written under an exclusive lock of that file for each
 * transfer, so the daemons, the tests and the launcher see one chip.
 */
#include "kx_devmodels.h"

#include "kx_board.h"
#include "kx_devmodel.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Regs = std::array<uint16_t, 256>;

struct Chip {
    const char *name;
    int bus;
    uint16_t addr;
    int value_bytes; /* 1 or 2 */
    void (*defaults)(Regs &);
};

/* Power-management IC: every output on at power-up, power good. */
void pmic_defaults(Regs &r)
{
    for (uint8_t base : {0x20, 0x30, 0x40}) {
        r[base] = 0x18;     /* primary 1200 mV */
        r[base + 1] = 0x18; /* secondary 1200 mV */
        r[base + 2] = 0x81; /* enabled, power good */
    }
    for (uint8_t base : {0x50, 0x58, 0x60, 0x68, 0x70, 0x80, 0x90, 0xA0}) {
        r[base] = 0x30;     /* 2400 mV */
        r[base + 1] = 0x81; /* enabled, power good */
    }
    r[0xB1] = 0x80;
}

void codec_defaults(Regs &) {}

constexpr std::array kChips = {
    Chip{"pmic", 0, 0x5A, 1, pmic_defaults},
    Chip{"codec", 1, 0x1C, 2, codec_defaults},
};

const Chip *find_chip(int bus, uint16_t addr)
{
    for (const Chip &c : kChips)
        if (c.bus == bus && c.addr == addr)
            return &c;
    return nullptr;
}

std::string format_regs(const Chip &c, const Regs &r)
{
    std::string out;
    char cell[8];
    for (int row = 0; row < 256; row += 16) {
        snprintf(cell, sizeof(cell), "%02x:", row);
        out += cell;
        for (int i = row; i < row + 16; i++) {
            snprintf(cell, sizeof(cell), c.value_bytes == 2 ? " %04x" : " %02x", r[i]);
            out += cell;
        }
        out += '\n';
    }
    return out;
}

bool parse_regs(const std::string &text, Regs &r)
{
    const char *p = text.c_str();
    int rows = 0;
    while (*p != '\0') {
        char *end = nullptr;
        long row = strtol(p, &end, 16);
        if (end == p || *end != ':' || row < 0 || row > 240 || row % 16 != 0)
            return false;
        p = end + 1;
        for (int i = 0; i < 16; i++) {
            long v = strtol(p, &end, 16);
            if (end == p || v < 0 || v > 0xFFFF)
                return false;
            r[static_cast<size_t>(row + i)] = static_cast<uint16_t>(v);
            p = end;
        }
        while (*p == ' ' || *p == '\n')
            p++;
        rows++;
    }
    return rows == 16;
}

/* The register file of one chip, locked while the object lives. */
class RegFile {
  public:
    explicit RegFile(const Chip &c) : chip_(c)
    {
        fd_ = open(kx_sim_path(std::string(c.name) + ".regs").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        flock(fd_, LOCK_EX);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof(buf))) > 0)
            text.append(buf, static_cast<size_t>(n));
        regs_.fill(0);
        if (!parse_regs(text, regs_)) {
            regs_.fill(0);
            c.defaults(regs_);
            dirty_ = true;
        }
    }
    ~RegFile()
    {
        if (fd_ < 0)
            return;
        if (dirty_) {
            std::string text = format_regs(chip_, regs_);
            if (ftruncate(fd_, 0) == 0) {
                ssize_t w = pwrite(fd_, text.data(), text.size(), 0);
                (void)w;
            }
        }
        close(fd_); /* releases the lock */
    }
    RegFile(const RegFile &) = delete;
    RegFile &operator=(const RegFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t get(uint8_t reg) const { return regs_[reg]; }
    void set(uint8_t reg, uint16_t v)
    {
        regs_[reg] = v;
        dirty_ = true;
    }

  private:
    const Chip &chip_;
    int fd_ = -1;
    Regs regs_{};
    bool dirty_ = false;
};

bool chip_fails(const Chip &c)
{
    return access(kx_sim_path(std::string(c.name) + ".fail").c_str(), F_OK) == 0;
}

int bus_of(const char *board_path)
{
    return atoi(board_path + strlen("/dev/i2c-"));
}

void record(const Chip &c, char dir, uint8_t reg, const std::string &bytes)
{
    char line[320];
    snprintf(line, sizeof(line), "%s %c %02x%s", c.name, dir, reg, bytes.c_str());
    kx_record_line("i2c.log", line);
}

int transfer(int bus, const i2c_rdwr_ioctl_data *data)
{
    if (data == nullptr || data->msgs == nullptr || data->nmsgs == 0 ||
        data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    uint8_t pointer = 0;
    for (uint32_t m = 0; m < data->nmsgs; m++) {
        const i2c_msg &msg = data->msgs[m];
        const Chip *chip = find_chip(bus, msg.addr);
        if (chip == nullptr) {
            errno = ENXIO; /* no acknowledge from the address */
            return -1;
        }
        if (chip_fails(*chip)) {
            kx_record_line("i2c.log", (std::string(chip->name) + " FAIL").c_str());
            errno = EIO;
            return -1;
        }
        RegFile regs(*chip);
        if (!regs.ok()) {
            errno = EIO;
            return -1;
        }
        const int w = chip->value_bytes;
        std::string bytes;
        char cell[8];
        if (msg.flags & I2C_M_RD) {
            uint8_t first = pointer;
            for (uint16_t i = 0; i + w <= msg.len; i += static_cast<uint16_t>(w)) {
                uint16_t v = regs.get(pointer++);
                if (w == 2) {
                    msg.buf[i] = static_cast<uint8_t>(v >> 8);
                    msg.buf[i + 1] = static_cast<uint8_t>(v);
                    snprintf(cell, sizeof(cell), " %04x", v);
                } else {
                    msg.buf[i] = static_cast<uint8_t>(v);
                    snprintf(cell, sizeof(cell), " %02x", v);
                }
                bytes += cell;
            }
            record(*chip, 'R', first, bytes);
        } else if (msg.len > 0) {
            pointer = msg.buf[0];
            uint8_t first = pointer;
            for (uint16_t i = 1; i + w <= msg.len; i += static_cast<uint16_t>(w)) {
                uint16_t v = w == 2 ? static_cast<uint16_t>(msg.buf[i] << 8 | msg.buf[i + 1])
                                    : msg.buf[i];
                regs.set(pointer++, v);
                snprintf(cell, sizeof(cell), w == 2 ? " %04x" : " %02x", v);
                bytes += cell;
            }
            record(*chip, 'W', first, bytes);
        }
    }
    return static_cast<int>(data->nmsgs);
}

unsigned long adapter_funcs(int bus)
{
    std::string path = kx_sim_path("i2c-" + std::to_string(bus) + ".funcs");
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    unsigned long v = 0;
    if (fscanf(f, "%li", reinterpret_cast<long *>(&v)) != 1)
        v = 0;
    fclose(f);
    return v;
}

int i2c_adapter_ioctl(const char *board_path, unsigned long request, void *arg)
{
    int bus = bus_of(board_path);
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (reinterpret_cast<uintptr_t>(arg) > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    case I2C_FUNCS:
        *static_cast<unsigned long *>(arg) = adapter_funcs(bus);
        return 0;
    case I2C_RDWR:
        return transfer(bus, static_cast<const i2c_rdwr_ioctl_data *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

const kx_devmodel kI2cModel = {"i2c", "/dev/i2c-", i2c_adapter_ioctl};

__attribute__((constructor)) void register_i2c_model()
{
    kx_devmodel_register(&kI2cModel);
}

} // namespace
