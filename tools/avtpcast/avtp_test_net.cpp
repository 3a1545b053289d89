/*
 * avtp_test_net.cpp - the streaming tool's tests' network side.
 */
#include "avtp_test_net.h"

#include "avtp.sender.h"

#include <cstring>
#include <fstream>
#include <thread>

namespace avtptest {

// The steps are joined with &&, so a failing one stops the rest and gives a nonzero result. Both
// ends must be up, as a veth end has no carrier while its peer is down.
bool make_veth(const kxtest::NetNs &ns, std::string *why)
{
    if (ns.run("ip link add vA type veth peer name vB && ip link set vA up && ip link set vB up") != 0) {
        *why = "no veth pair could be made in the namespace";
        return false;
    }
    return true;
}

int sender_init_in(const kxtest::NetNs &ns, const char *ifname)
{
    // Stays -1 when the thread cannot enter the namespace, which callers see as a failed set-up.
    // The socket keeps its namespace after the thread ends, so sending works from the test thread.
    int rc = -1;
    std::thread t([&] {
        if (ns.enter_thread() == 0)
            rc = avb_init(ifname);
    });
    t.join();
    return rc;
}

std::vector<std::vector<uint8_t>> reassemble(const std::vector<Packet> &packets, int channel, std::string *error)
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> cur;
    bool open = false;
    int last_seq = -1;
    for (const Packet &p : packets) {
        // The size test comes first because the accessors index into the header unchecked.
        if (p.bytes.size() < 54 || p.channel() != channel)
            continue;
        // The first packet may carry any number; after that the cast lets 0 follow 255.
        const bool consecutive = last_seq < 0 || p.seq() == static_cast<uint8_t>(last_seq + 1);
        last_seq = p.seq();
        if (!consecutive && open) {
            *error += "sequence gap inside a frame; ";
            open = false;
            cur.clear();
        }
        const uint8_t *payload = p.bytes.data() + 54;
        switch (p.marker()) {
        case AVB_MARK_FIRST:
            if (open)
                *error += "a first packet inside a frame; ";
            cur.assign(payload, payload + p.length());
            open = true;
            break;
        case AVB_MARK_MIDDLE:
            if (open)
                cur.insert(cur.end(), payload, payload + p.length());
            else
                *error += "a middle packet outside a frame; ";
            break;
        case AVB_MARK_LAST:
            // A last marker with no frame open is a frame of one packet, unless it is empty.
            if (open || p.length() > 0) {
                if (!open)
                    cur.clear();
                cur.insert(cur.end(), payload, payload + p.length());
                frames.push_back(cur);
            }
            open = false;
            cur.clear();
            break;
        default:
            *error += "an unknown marker; ";
            break;
        }
    }
    return frames;
}

std::vector<Packet> read_pcap(const std::string &path)
{
    std::vector<Packet> out;
    std::ifstream in(path, std::ios::binary);
    uint8_t global[24];
    // An unreadable file gives an empty list. The 24-byte file header is skipped, not checked.
    if (!in.read(reinterpret_cast<char *>(global), sizeof(global)))
        return out;
    uint8_t rec[16];
    while (in.read(reinterpret_cast<char *>(rec), sizeof(rec))) {
        uint32_t incl;
        // The captured length is at offset 8 of the record header and is taken in the host's byte
        // order.
        memcpy(&incl, rec + 8, 4);
        Packet p;
        p.bytes.resize(incl);
        if (!in.read(reinterpret_cast<char *>(p.bytes.data()), incl))
            break;
        if (incl >= 14 && p.bytes[12] == 0x22 && p.bytes[13] == 0xF0)
            out.push_back(std::move(p));
    }
    return out;
}

} // namespace avtptest
