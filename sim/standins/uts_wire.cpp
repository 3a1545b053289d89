/*
 * uts_wire.cpp - service-port frames on the tool's side of the line.
 */
#include "uts_wire.h"

#include <cstdio>

namespace {

// Reads a little-endian word: bytes 14 01 give 0x0114. Nothing is bounds-checked, so callers make
// sure that at + 1 lies inside b.
uint16_t word(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void push16(std::vector<uint8_t> &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

} // namespace

// Both tags must hold at least two characters, as exactly two are copied from each. The length
// field has 16 bits, so a payload must not exceed 65535 bytes.
std::vector<uint8_t> uts_encode(const std::string &dst, const std::string &src, uint16_t command,
                                uint16_t value, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f = {0xF0, 0xAA};
    f.insert(f.end(), dst.begin(), dst.begin() + 2);
    f.insert(f.end(), src.begin(), src.begin() + 2);
    push16(f, command);
    push16(f, value);
    push16(f, static_cast<unsigned>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0)
        f.push_back(0);
    // The XOR runs over the words from the F0 AA marker through the pad, and its complement is
    // stored.
    uint16_t x = 0;
    for (size_t i = 0; i + 1 < f.size(); i += 2)
        x ^= word(f, i);
    push16(f, static_cast<uint16_t>(~x));
    f.push_back(0xF0);
    f.push_back(0x55);
    return f;
}

void UtsDecoder::feed(const uint8_t *bytes, size_t n)
{
    buf_.insert(buf_.end(), bytes, bytes + n);
    for (;;) {
        size_t start = 0;
        // Without a marker the scan stops at the last byte and keeps it, since it may be an F0
        // whose AA comes with the next feed.
        while (start + 1 < buf_.size() && !(buf_[start] == 0xF0 && buf_[start + 1] == 0xAA))
            start++;
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(start));
        // Marker, tags, command, value and length take 12 bytes; the length must be in before it
        // is read.
        if (buf_.size() < 12)
            return;
        size_t n_field = word(buf_, 10);
        if (n_field > max_payload_) {
            // Dropping one byte breaks this marker, yet a real one further on is still found.
            buf_.erase(buf_.begin()); /* not a frame: hunt on */
            continue;
        }
        // A length of 5 gives m = 6, so the whole frame takes 16 + 6 = 22 bytes with checksum and
        // tail.
        size_t m = n_field + (n_field & 1);
        if (buf_.size() < 16 + m)
            return;
        UtsFrame f;
        f.dst.assign(buf_.begin() + 2, buf_.begin() + 4);
        f.src.assign(buf_.begin() + 4, buf_.begin() + 6);
        f.command = word(buf_, 6);
        f.value = word(buf_, 8);
        f.length = static_cast<uint16_t>(n_field);
        f.payload.assign(buf_.begin() + 12, buf_.begin() + 12 + static_cast<long>(n_field));
        uint16_t x = 0;
        for (size_t i = 0; i < 12 + m; i += 2)
            x ^= word(buf_, i);
        // A bad checksum or tail is only flagged; the frame is still delivered and its bytes
        // consumed.
        f.checksum_ok = static_cast<uint16_t>(~x) == word(buf_, 12 + m);
        f.tail_ok = buf_[14 + m] == 0xF0 && buf_[15 + m] == 0x55;
        done_.push_back(f);
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(16 + m));
    }
}

std::vector<UtsFrame> UtsDecoder::take()
{
    std::vector<UtsFrame> out;
    // The swap leaves done_ empty, so no frame is handed out twice.
    out.swap(done_);
    return out;
}

std::string uts_describe(const UtsFrame &f)
{
    char line[160];
    snprintf(line, sizeof(line), "%s->%s cmd=0x%04x value=0x%04x len=%u sum=%s tail=%s",
             f.src.c_str(), f.dst.c_str(), f.command, f.value, f.length,
             f.checksum_ok ? "ok" : "BAD", f.tail_ok ? "ok" : "BAD");
    return line;
}
