/*
 * rear_isp_model.cpp - the rear camera's image-signal processor as its
 * packet mailbox answers over I2C (bus 2, 0x7F).
 *
 * The driver writes a packet (10 00, the length minus 2, the command, the
 * register address, ..., a checksum: the low byte of the sum from the
 * length byte up to the byte before it), then a trigger (10 80 and the
 * chip's download type), then reads the answer: it writes 10 00 and reads
 * three bytes, the second the answer code and the third the register
 * value. The model checks the packet as the chip does and answers:
 *   F1 done, F2 packet length fail, F3 command fail, F4 address fail,
 *   F5 count fail, F6 checksum fail, F7 download type fail (a trigger of
 *   the other chip), F0 processing (an answer read before any trigger).
 * Packets of the two chips:
 *   5502 read  10 00 06 00 83 E6 01 cs     write 10 00 07 80 83 E6 01 D cs
 *   5540 read  10 00 06 01 04 83 E6 cs     write 10 00 07 02 83 E6 01 D cs
 * The one register it keeps is 0x83E6.
 *
 * State under $KX_ROOT/sim/, so a test can set and read it:
 *   rear_isp.chip     "5502" (default) or "5540": which chip is fitted
 *   rear_isp.reg      the register's value (decimal or 0x..), default 0
 *   rear_isp.answers  answer codes (hex) the next answer reads give, one
 *                     each, before the chip's own answer: a busy or
 *                     failing chip
 *   rear_isp.fail     while it exists every transfer fails (EIO)
 *   rear_isp.state    the answer waiting to be read (the model's own)
 * and each packet, trigger and answer is appended to i2c.log as
 * "isp PKT 10 00 ...", "isp TRIG 10 80 40", "isp ANS f1 5a".
 */
#include "rear_isp_model.h"

#include "kx_board.h"
#include "kx_devmodels.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t kRegister = 0x83E6;
constexpr uint8_t kDone = 0xF1, kProcessing = 0xF0, kLenFail = 0xF2, kCmdFail = 0xF3,
                  kAddrFail = 0xF4, kCountFail = 0xF5, kSumFail = 0xF6, kTypeFail = 0xF7;

std::string read_text(const char *name)
{
    /* the mailbox's files hold a packet or a few words: one far longer is
     * none of the model's */
    std::string text;
    kx_read_state_changed("/sim/" + std::string(name), 1 << 20, nullptr, text);
    return text;
}

void write_text(const char *name, const std::string &text)
{
    kx_write_state("/sim/" + std::string(name), text);
}

bool is_5540()
{
    return read_text("rear_isp.chip").rfind("5540", 0) == 0;
}

uint8_t reg_value()
{
    std::string t = read_text("rear_isp.reg");
    return t.empty() ? 0 : static_cast<uint8_t>(strtol(t.c_str(), nullptr, 0));
}

std::string hex(const uint8_t *b, size_t n)
{
    std::string out;
    char cell[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(cell, sizeof(cell), i == 0 ? "%02x" : " %02x", b[i]);
        out += cell;
    }
    return out;
}

void log_line(const std::string &what)
{
    kx_record_line("i2c.log", ("isp " + what).c_str());
}

/* The waiting answer: "<pending verdict> <ready code> <data>"; a pending
 * verdict of 0 means no packet since the last trigger, a ready code of 0
 * no answer yet. */
struct Mailbox {
    unsigned pending = 0, write_data = 0, is_write = 0, ready = 0, data = 0;
};

Mailbox load()
{
    Mailbox m;
    std::istringstream(read_text("rear_isp.state")) >> m.pending >> m.write_data >> m.is_write >> m.ready >> m.data;
    return m;
}

void save(const Mailbox &m)
{
    write_text("rear_isp.state", std::to_string(m.pending) + " " + std::to_string(m.write_data) + " " +
                                     std::to_string(m.is_write) + " " + std::to_string(m.ready) + " " +
                                     std::to_string(m.data) + "\n");
}

/* The chip's verdict on a packet; for a write, the data byte. */
uint8_t check_packet(const uint8_t *p, size_t n, bool *is_write, uint8_t *data)
{
    *is_write = false;
    if (n < 4 || p[2] != n - 2)
        return kLenFail;
    unsigned sum = 0;
    for (size_t i = 2; i + 1 < n; i++)
        sum += p[i];
    if ((sum & 0xFF) != p[n - 1])
        return kSumFail;
    unsigned addr = 0, count = 1;
    if (!is_5540()) {
        if (p[3] == 0x00 && n == 8) {
            addr = p[4] << 8 | p[5];
            count = p[6];
        } else if (p[3] == 0x80 && n == 9) {
            addr = p[4] << 8 | p[5];
            count = p[6];
            *is_write = true;
            *data = p[7];
        } else {
            return kCmdFail;
        }
    } else {
        if (p[3] == 0x01 && p[4] == 0x04 && n == 8) {
            addr = p[5] << 8 | p[6];
        } else if (p[3] == 0x02 && n == 9) {
            addr = p[4] << 8 | p[5];
            count = p[6];
            *is_write = true;
            *data = p[7];
        } else {
            return kCmdFail;
        }
    }
    if (addr != kRegister)
        return kAddrFail;
    if (count != 1)
        return kCountFail;
    return kDone;
}

/* A scripted answer code, taken from the front of rear_isp.answers. */
bool next_scripted(uint8_t *code)
{
    std::istringstream in(read_text("rear_isp.answers"));
    std::string first, rest, word;
    if (!(in >> first))
        return false;
    while (in >> word)
        rest += word + " ";
    write_text("rear_isp.answers", rest);
    *code = static_cast<uint8_t>(strtol(first.c_str(), nullptr, 16));
    return true;
}

void on_write(const uint8_t *b, size_t n)
{
    Mailbox m = load();
    if (n == 3 && b[0] == 0x10 && b[1] == 0x80) {
        log_line("TRIG " + hex(b, n));
        const uint8_t type = is_5540() ? 0xFF : 0x40;
        if (b[2] != type) {
            m.ready = kTypeFail;
        } else if (m.pending == 0) {
            m.ready = kCmdFail; /* a trigger without a packet */
        } else {
            m.ready = m.pending;
            if (m.pending == kDone && m.is_write)
                write_text("rear_isp.reg", std::to_string(m.write_data) + "\n");
        }
        m.data = reg_value();
        m.pending = 0;
        save(m);
        return;
    }
    if (n == 2)
        return; /* 10 00: the answer's address, read next */
    log_line("PKT " + hex(b, n));
    bool is_write = false;
    uint8_t data = 0;
    m.pending = b[0] == 0x10 && b[1] == 0x00 ? check_packet(b, n, &is_write, &data) : kCmdFail;
    m.is_write = is_write;
    m.write_data = data;
    m.ready = 0;
    save(m);
}

void on_read(uint8_t *b, size_t n)
{
    Mailbox m = load();
    uint8_t code = m.ready != 0 ? static_cast<uint8_t>(m.ready) : kProcessing;
    uint8_t scripted;
    if (next_scripted(&scripted))
        code = scripted;
    uint8_t answer[3] = {0x10, code, static_cast<uint8_t>(reg_value())};
    for (size_t i = 0; i < n; i++)
        b[i] = i < 3 ? answer[i] : 0;
    log_line("ANS " + hex(answer + 1, 2));
}

} // namespace

int kx_rear_isp_transfer(const i2c_rdwr_ioctl_data *data)
{
    if (access(kx_sim_path("rear_isp.fail").c_str(), F_OK) == 0) {
        log_line("FAIL");
        errno = EIO;
        return -1;
    }
    /* one chip, one mailbox: transfers of several processes take turns */
    int lock = kx_open_state("/sim/rear_isp.lock", O_RDWR | O_CREAT);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    for (uint32_t i = 0; i < data->nmsgs; i++) {
        const i2c_msg &msg = data->msgs[i];
        if (msg.flags & I2C_M_RD)
            on_read(msg.buf, msg.len);
        else if (msg.len > 0)
            on_write(msg.buf, msg.len);
    }
    if (lock >= 0)
        close(lock);
    return static_cast<int>(data->nmsgs);
}
