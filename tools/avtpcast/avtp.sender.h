/*
 * avtp.sender.h - the camera streaming tool's IEEE 1722 sender: every
 * encoded frame of a camera channel goes to one receiving computer on the
 * local Ethernet as 1,046-byte AVTP frames (IEC 61883 format) of at most
 * 992 payload bytes, through a raw AF_PACKET socket.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AVB_ETHERTYPE 0x22F0
#define AVB_FRAME_SIZE 1046     /* every packet, a short last one too */
#define AVB_HEADER_SIZE 54
#define AVB_PAYLOAD_MAX 992
#define AVB_SEND_BUFFER 4096
#define AVB_CHANNELS 4
#define AVB_IFNAME_MAX 15

/* Fragment markers (byte 17). */
#define AVB_MARK_FIRST 1
#define AVB_MARK_MIDDLE 2
#define AVB_MARK_LAST 3

/* Settings: the receiving computer's MAC address and the five leading
 * bytes of the source address (the sixth is the channel's ASCII digit).
 * Both locally administered unicast addresses. */
#define AVB_DEST_MAC {0x02, 0x4B, 0x58, 0x00, 0x17, 0x22}
#define AVB_SOURCE_MAC5 {0x02, 0x4B, 0x58, 0x41, 0x56}

/* Sets the sender up on the interface: 0, or -1 after printing why (no
 * raw socket, no such interface). */
int avb_init(const char *interface);
/* Sends one frame of a channel (0-3) as AVTP packets: 0, or -1 for a
 * channel out of range or no data. A packet that cannot be sent is
 * printed and the rest still go. */
int avb_send_data(int channel, const uint8_t *data, size_t length);
/* The next sequence number of a channel (tests). */
uint8_t avb_sequence(int channel);
/* Closes the socket and forgets the set-up (tests). */
void avb_exit(void);
