/*
 * uts_wire.h - service-port frames as the service tool and the hub see
 * them: encoding requests and decoding whatever the recorder sends back.
 * Written apart from the recorder's own frame code, so each checks the
 * other.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct UtsFrame {
    std::string dst, src;         /* two letters each */
    uint16_t command = 0;
    uint16_t value = 0;
    uint16_t length = 0;          /* the length field as sent */
    std::vector<uint8_t> payload; /* length bytes (the pad byte not included) */
    bool checksum_ok = false;
    bool tail_ok = false;
};

/* A whole frame; an odd payload is announced with its odd length and
 * padded with a 0 that the checksum covers. */
std::vector<uint8_t> uts_encode(const std::string &dst, const std::string &src, uint16_t command,
                                uint16_t value, const std::vector<uint8_t> &payload);

/* Finds frames in a byte stream: F0 AA, header, padded payload, checksum,
 * tail. Frames may be split across feeds. */
class UtsDecoder {
  public:
    explicit UtsDecoder(size_t max_payload = 20480) : max_payload_(max_payload) {}
    void feed(const uint8_t *bytes, size_t n);
    /* The frames completed so far, oldest first; they leave the decoder. */
    std::vector<UtsFrame> take();

  private:
    size_t max_payload_;
    std::vector<uint8_t> buf_;
    std::vector<UtsFrame> done_;
};

/* "PC->BB cmd=0x0114 value=0x0000 len=220 sum=ok tail=ok" */
std::string uts_describe(const UtsFrame &f);
