/*
 * avtp.sender.cpp - the IEEE 1722 raw-socket sender of the camera
 * streaming tool.
 *
 * Callers: avtp.main.cpp (avb_init at start-up, avb_send_data from the
 * recording queue's pop-session thread).
 *
 * DESIGN: one send buffer holds the whole Ethernet frame; its fixed bytes
 * are written once at set-up, and each packet only changes the channel
 * digit, the sequence number (twice), the marker, the payload length and
 * the payload: one copy and one sendto per packet, no allocation. The
 * buffer and the sequence counters belong to the one thread that delivers
 * frames.
 */
#include "avtp.sender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t kDestMac[6] = AVB_DEST_MAC;
constexpr uint8_t kSourceMac5[5] = AVB_SOURCE_MAC5;

/* Byte offsets in the frame. */
constexpr size_t kOffSourceLast = 11, kOffSeq = 16, kOffMarker = 17, kOffLength = 34, kOffDbc = 41;

int g_socket = -1;
char g_ifname[AVB_IFNAME_MAX + 1];
sockaddr_ll g_dest;
uint8_t g_buffer[AVB_SEND_BUFFER];
uint8_t g_sequence[AVB_CHANNELS];

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

/* Every byte that stays the same from packet to packet. */
void write_fixed_bytes(uint8_t *f)
{
    memcpy(f + 0, kDestMac, 6);
    memcpy(f + 6, kSourceMac5, 5);
    f[kOffSourceLast] = '1';
    put_be16(f + 12, AVB_ETHERTYPE);
    f[14] = 0x00; /* subtype: IEC 61883 */
    f[15] = 0x80; /* stream_id valid, version 0 */
    f[kOffSeq] = g_sequence[0];
    f[kOffMarker] = 0;
    memcpy(f + 18, kSourceMac5, 5); /* stream_id */
    f[23] = 0x31;
    f[24] = 0x33; /* stream_id, unique id */
    f[25] = 0x52;
    /* 26-33: avtp_timestamp and gateway_info, 0 */
    put_be16(f + kOffLength, 0);
    f[36] = 0x5F; /* tag 1, channel 31 */
    f[37] = 0xA0; /* tcode 0xA, sy 0 */
    f[38] = 0x3F; /* CIP: SID 63 */
    f[39] = 0x06; /* CIP: DBS 6 */
    f[40] = 0x00;
    f[kOffDbc] = g_sequence[0];
    f[42] = 0xBE; /* CIP: EOH 1, FMT 0x3E */
    /* 43-49: FDF, SYT and four more zero bytes */
    f[50] = 0x10;
    f[51] = 0x20;
    f[52] = 0x30;
    f[53] = 0x40;
}

} // namespace

int avb_init(const char *interface)
{
    snprintf(g_ifname, sizeof(g_ifname), "%s", interface != nullptr ? interface : "eth0");
    if (g_socket >= 0)
        close(g_socket);
    g_socket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 255);
    if (g_socket < 0) {
        perror("socket");
        return -1;
    }
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", g_ifname);
    if (ioctl(g_socket, SIOCGIFINDEX, &ifr) < 0) {
        perror("SIOCGIFINDEX");
        close(g_socket);
        g_socket = -1;
        return -1;
    }
    memset(g_buffer, 0, sizeof(g_buffer));
    write_fixed_bytes(g_buffer);
    printf("%d\n", AVB_FRAME_SIZE);

    memset(&g_dest, 0, sizeof(g_dest));
    g_dest.sll_family = AF_PACKET;
    g_dest.sll_ifindex = ifr.ifr_ifindex;
    g_dest.sll_halen = ETH_ALEN;
    memcpy(g_dest.sll_addr, kDestMac, 6);
    return 0;
}

int avb_send_data(int channel, const uint8_t *data, size_t length)
{
    if (channel < 0 || channel >= AVB_CHANNELS || (data == nullptr && length > 0)) {
        printf("avb_send_data: no channel %d\n", channel);
        return -1;
    }
    g_buffer[kOffSourceLast] = static_cast<uint8_t>('0' + channel);
    size_t done = 0;
    while (done < length) {
        const uint8_t seq = g_sequence[channel]++;
        g_buffer[kOffSeq] = seq;
        g_buffer[kOffDbc] = seq;
        const size_t left = length - done;
        const size_t piece = left > AVB_PAYLOAD_MAX ? AVB_PAYLOAD_MAX : left;
        g_buffer[kOffMarker] = left > AVB_PAYLOAD_MAX ? (done == 0 ? AVB_MARK_FIRST : AVB_MARK_MIDDLE)
                                                      : AVB_MARK_LAST;
        put_be16(g_buffer + kOffLength, static_cast<uint16_t>(piece));
        memcpy(g_buffer + AVB_HEADER_SIZE, data + done, piece);
        done += piece;
        if (sendto(g_socket, g_buffer, AVB_FRAME_SIZE, 0, reinterpret_cast<const sockaddr *>(&g_dest),
                   sizeof(g_dest)) < 0)
            printf("Send failed : sequence[ch:%d]->%d\n", channel, g_sequence[channel]);
    }
    return 0;
}

uint8_t avb_sequence(int channel)
{
    return channel >= 0 && channel < AVB_CHANNELS ? g_sequence[channel] : 0;
}

void avb_exit(void)
{
    if (g_socket >= 0)
        close(g_socket);
    g_socket = -1;
    memset(g_sequence, 0, sizeof(g_sequence));
}
