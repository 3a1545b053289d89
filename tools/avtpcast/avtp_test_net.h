/*
 * avtp_test_net.h - what the streaming tool's tests share: a veth pair in
 * a network namespace of the test's own (the tool sends on vA, the test
 * listens on vB), the sender set up inside it, and the frame layout as the
 * receiving computer reads it.
 */
#pragma once

#include "kx_netns.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avtptest {

/* One received AVTP packet. */
struct Packet {
    std::vector<uint8_t> bytes;
    int channel() const { return bytes[11] - '0'; }
    uint8_t seq() const { return bytes[16]; }
    uint8_t marker() const { return bytes[17]; }
    unsigned length() const { return static_cast<unsigned>(bytes[34] << 8 | bytes[35]); }
};

/* Makes vA and vB in the namespace and brings them up; false with a
 * message in *why when it cannot. */
bool make_veth(const kxtest::NetNs &ns, std::string *why);
/* avb_init("vA") on a thread inside the namespace. */
int sender_init_in(const kxtest::NetNs &ns, const char *ifname = "vA");

/* Frames of one channel put back together from its packets in order:
 * marker 3 alone, or 1, 2..., 3, with consecutive sequence numbers. A
 * broken run is reported in *error and dropped. */
std::vector<std::vector<uint8_t>> reassemble(const std::vector<Packet> &packets, int channel,
                                             std::string *error);
/* The AVTP packets of a pcap file (classic format, Ethernet). */
std::vector<Packet> read_pcap(const std::string &path);

} // namespace avtptest
