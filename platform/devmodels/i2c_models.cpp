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
 * A plain write(2) on an adapter's descriptor (kx_dev_write) is one write
 * message to the slave that I2C_SLAVE set on that descriptor, as the
 * kernel's i2c-dev does it.
 *
 * DESIGN: the register map of a chip lives in $KX_ROOT/sim/<chip>.regs and
 * is read and written under an exclusive lock of that file for each
 * transfer, so the daemons, the tests and the launcher see one chip. A chip
 * whose registers are measurements (the accelerometer) computes them when
 * they are read, from a timeline a test or a scenario writes.
 */
#include "kx_devmodels.h"

#include "kx_board.h"
#include "front_isp_model.h"
#include "kx_devmodel.h"
#include "rear_isp_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>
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
    /* Optional: the value a read of reg gives, for registers the chip
     * measures; false leaves the stored value. */
    bool (*measure)(const Regs &, uint8_t reg, uint16_t &value);
    /* Optional: what the chip does with a value written to reg (the stored
     * value is what it returns). */
    uint16_t (*written)(uint8_t reg, uint16_t value);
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

/* ---- the accelerometer: LIS331DLH ------------------------------------------ */

constexpr uint8_t kAccWhoAmI = 0x0F;
constexpr uint8_t kAccCtrl1 = 0x20;
constexpr uint8_t kAccCtrl2 = 0x21;
constexpr uint8_t kAccCtrl4 = 0x23;
constexpr uint8_t kAccStatus = 0x27;
constexpr uint8_t kAccOutXL = 0x28;
constexpr uint8_t kAccOutZH = 0x2D;
constexpr uint8_t kAccBoot = 0x80;
constexpr int kAccRest[3] = {0, 0, 1000}; /* mg: a board standing level */

void accel_defaults(Regs &r)
{
    r[kAccWhoAmI] = 0x32;
    r[kAccCtrl1] = 0x07; /* power down, three axes enabled */
}

struct AxisPoint {
    double ms;
    int mg[3];
};

/* The timeline of the axes, in time order. */
std::vector<AxisPoint> read_axes()
{
    std::vector<AxisPoint> points;
    std::istringstream in(kx_read_state("/sim/accel.axes"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        AxisPoint p;
        if (l >> p.ms >> p.mg[0] >> p.mg[1] >> p.mg[2])
            points.push_back(p);
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const AxisPoint &a, const AxisPoint &b) { return a.ms < b.ms; });
    return points;
}

/* What the chip measures at t: the last point at or before t. */
void axes_at(double t, int mg[3])
{
    std::copy(kAccRest, kAccRest + 3, mg);
    for (const AxisPoint &p : read_axes()) {
        if (p.ms > t)
            break;
        std::copy(p.mg, p.mg + 3, mg);
    }
}

/* Output data rate of CTRL_REG1 in Hz, 0 while powered down. */
int accel_rate(const Regs &r)
{
    if ((r[kAccCtrl1] & 0xE0) == 0)
        return 0;
    static constexpr int kRates[4] = {50, 100, 400, 1000};
    return kRates[(r[kAccCtrl1] >> 3) & 3];
}

bool accel_measure(const Regs &r, uint8_t reg, uint16_t &value)
{
    int rate = accel_rate(r);
    if (reg == kAccStatus) {
        /* read every few samples: new data on every axis, and overrun */
        value = rate != 0 ? 0xFF : 0x00;
        return true;
    }
    if (reg < kAccOutXL || reg > kAccOutZH)
        return false;
    if (rate == 0)
        return false; /* powered down: the last output stays */
    /* the output registers change once per sample period */
    double period = 1000.0 / rate;
    double t = std::floor(kx_record_now_ms() / period) * period;
    int mg[3];
    axes_at(t, mg);
    /* full scale from CTRL_REG4: 2 g gives 1 mg per count, 4 g 2, 8 g 3.9 */
    static constexpr double kMgPerCount[4] = {1.0, 2.0, 3.9, 3.9};
    double per = kMgPerCount[(r[kAccCtrl4] >> 4) & 3];
    int axis = (reg - kAccOutXL) / 2;
    long count = std::lround(mg[axis] / per);
    count = std::clamp(count, -2048L, 2047L);
    /* 12 bits, left-justified in the two's-complement 16-bit output */
    uint16_t out = static_cast<uint16_t>(static_cast<int16_t>(count * 16));
    value = (reg - kAccOutXL) % 2 == 0 ? (out & 0xFF) : (out >> 8);
    return true;
}

uint16_t accel_written(uint8_t reg, uint16_t value)
{
    /* the memory reboot finishes at once and clears its bit */
    if (reg == kAccCtrl2)
        return value & static_cast<uint16_t>(~kAccBoot);
    return value;
}

constexpr std::array kChips = {
    Chip{"pmic", 0, 0x5A, 1, pmic_defaults, nullptr, nullptr},
    Chip{"codec", 1, 0x1C, 2, codec_defaults, nullptr, nullptr},
    Chip{"accel", 2, 0x18, 1, accel_defaults, accel_measure, accel_written},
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

constexpr size_t kRegFileBytes = 64 * 1024;

/* The register file of one chip, locked while the object lives. */
class RegFile {
  public:
    explicit RegFile(const Chip &c) : chip_(c)
    {
        fd_ = kx_open_state(("/sim/" + std::string(c.name) + ".regs").c_str(), O_RDWR | O_CREAT);
        if (fd_ < 0)
            return;
        flock(fd_, LOCK_EX);
        std::string text;
        char buf[4096];
        ssize_t n;
        /* 16 lines of 16 values: a file far longer is none of the model's */
        while (text.size() < kRegFileBytes && (n = read(fd_, buf, sizeof(buf))) > 0)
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
    const Regs &all() const { return regs_; }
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
    /* the rear image processor answers packets, not registers */
    if (bus == KX_REAR_ISP_BUS && data->msgs[0].addr == KX_REAR_ISP_ADDR)
        return kx_rear_isp_transfer(data);
    /* the front one has 16-bit register addresses and measures its light */
    if (bus == KX_FRONT_ISP_BUS && data->msgs[0].addr == KX_FRONT_ISP_ADDR)
        return kx_front_isp_transfer(data);
    uint8_t pointer = 0;
    /* The chip's register file is read once for the messages of one
     * transfer that go to it, and held locked until they are done, as the
     * bus is held from the start condition to the stop. */
    const Chip *open_chip = nullptr;
    std::optional<RegFile> held;
    for (uint32_t m = 0; m < data->nmsgs; m++) {
        const i2c_msg &msg = data->msgs[m];
        const Chip *chip = find_chip(bus, msg.addr);
        if (chip == nullptr) {
            errno = ENXIO; /* no acknowledge from the address */
            return -1;
        }
        if (chip != open_chip) {
            held.reset();
            open_chip = nullptr;
            if (chip_fails(*chip)) {
                kx_record_line("i2c.log", (std::string(chip->name) + " FAIL").c_str());
                errno = EIO;
                return -1;
            }
            held.emplace(*chip);
            if (!held->ok()) {
                errno = EIO;
                return -1;
            }
            open_chip = chip;
        }
        RegFile &regs = *held;
        const int w = chip->value_bytes;
        std::string bytes;
        char cell[8];
        if (msg.flags & I2C_M_RD) {
            uint8_t first = pointer;
            bool all_measured = true;
            for (uint16_t i = 0; i + w <= msg.len; i += static_cast<uint16_t>(w)) {
                uint16_t v = regs.get(pointer);
                bool measured = chip->measure != nullptr && chip->measure(regs.all(), pointer, v);
                all_measured = all_measured && measured;
                pointer++;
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
            /* measurements are read many times a second: not recorded */
            if (!all_measured)
                record(*chip, 'R', first, bytes);
        } else if (msg.len > 0) {
            pointer = msg.buf[0];
            uint8_t first = pointer;
            for (uint16_t i = 1; i + w <= msg.len; i += static_cast<uint16_t>(w)) {
                uint16_t v = w == 2 ? static_cast<uint16_t>(msg.buf[i] << 8 | msg.buf[i + 1])
                                    : msg.buf[i];
                if (chip->written != nullptr)
                    v = chip->written(pointer, v);
                regs.set(pointer++, v);
                snprintf(cell, sizeof(cell), w == 2 ? " %04x" : " %02x", v);
                bytes += cell;
            }
            /* a register address alone only points the read that follows */
            if (!bytes.empty())
                record(*chip, 'W', first, bytes);
        }
    }
    return static_cast<int>(data->nmsgs);
}

unsigned long adapter_funcs(int bus)
{
    std::string text;
    if (!kx_read_state_changed("/sim/i2c-" + std::to_string(bus) + ".funcs", 256, nullptr, text))
        return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    unsigned long v = 0;
    if (sscanf(text.c_str(), "%li", reinterpret_cast<long *>(&v)) != 1)
        v = 0;
    return v;
}

/* The slave address I2C_SLAVE set on each open descriptor of an adapter. */
std::mutex g_slave_lock;
std::map<std::pair<int, std::string>, uint16_t> g_slaves;

int i2c_adapter_ioctl(const char *board_path, unsigned long request, void *arg)
{
    int bus = bus_of(board_path);
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        uintptr_t addr = reinterpret_cast<uintptr_t>(arg);
        if (addr > 0x7F) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> guard(g_slave_lock);
        g_slaves[{kx_devmodel_fd(), board_path}] = static_cast<uint16_t>(addr);
        return 0;
    }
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

/* write(2) on an adapter: one write message to the descriptor's slave. */
ssize_t i2c_adapter_write(const char *board_path, const void *buf, size_t len)
{
    uint16_t addr = 0;
    {
        std::lock_guard<std::mutex> guard(g_slave_lock);
        auto it = g_slaves.find({kx_devmodel_fd(), board_path});
        if (it == g_slaves.end()) {
            errno = EREMOTEIO; /* no slave addressed */
            return -1;
        }
        addr = it->second;
    }
    if (len == 0 || len > 8192) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> bytes(static_cast<const uint8_t *>(buf),
                               static_cast<const uint8_t *>(buf) + len);
    i2c_msg msg = {addr, 0, static_cast<__u16>(len), bytes.data()};
    i2c_rdwr_ioctl_data data = {&msg, 1};
    if (transfer(bus_of(board_path), &data) < 0)
        return -1;
    return static_cast<ssize_t>(len);
}

const kx_devmodel kI2cModel = {"i2c", "/dev/i2c-", i2c_adapter_ioctl, i2c_adapter_write};

__attribute__((constructor)) void register_i2c_model()
{
    kx_devmodel_register(&kI2cModel);
}

} // namespace

/* ---- the accelerometer's timeline ---------------------------------------------- */

namespace {

struct ShapePoint {
    double after_ms;
    int mg[3];
};

struct Shape {
    const char *name;
    std::vector<ShapePoint> points; /* the last one is the board at rest again */
};

/* What the car does to the board, in mg, from the moment the shape starts. */
const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> all = {
        /* a collision from the front: thrown back, then a rebound */
        {"jolt", {{0, {-1800, 300, 1400}}, {150, {600, -200, 800}}, {300, {0, 0, 1000}}}},
        /* a wheel drops into a hole and hits its far edge */
        {"pothole", {{0, {0, 0, 200}}, {100, {100, 0, 1900}}, {200, {0, 0, 1000}}}},
        /* a parked car is knocked from the side */
        {"knock", {{0, {0, 700, 1000}}, {100, {0, -300, 1000}}, {200, {0, 0, 1000}}}},
    };
    return all;
}

} // namespace

int kx_accel_set_at(double at_ms, int x_mg, int y_mg, int z_mg)
{
    char line[96];
    snprintf(line, sizeof(line), "%.3f %d %d %d\n", at_ms, x_mg, y_mg, z_mg);
    return kx_sim_append("accel.axes", line) == 0 ? 0 : -errno;
}

int kx_accel_shape(const char *name, double at_ms)
{
    for (const Shape &s : shapes()) {
        if (strcmp(s.name, name) != 0)
            continue;
        for (const ShapePoint &p : s.points) {
            int rc = kx_accel_set_at(at_ms + p.after_ms, p.mg[0], p.mg[1], p.mg[2]);
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    return -EINVAL;
}
