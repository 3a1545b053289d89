/*
 * kxa_isp.h - the rear camera's image-signal processors, the 5502 and the
 * 5540, as rear device tables: each talks to its chip through a packet
 * mailbox over I2C (bus 2, 0x7F) and watches the chip with a monitoring
 * thread. The dispatcher (kxa_rear.h) opens them by the type names
 * "kxp550x" and "kxp554x".
 */
#pragma once

#include "kxa_rear.h"
#include "kxh_i2c.h"

#include <pthread.h>
#include <stdint.h>

#define KXA_ISP_I2C_BUS 2
#define KXA_ISP_I2C_SLAVE 0xFE /* 8-bit form of 0x7F */
#define KXA_ISP_TRIES 6        /* exchanges per register read or write */
#define KXA_ISP_ANSWER_READS 16 /* answer reads per exchange */

/* Mailbox answer codes (second byte of the answer). */
enum KXA_ISP_RESPONSE {
    ISP_RESPONSE_PROCESSING = 0xF0,
    ISP_RESPONSE_DONE = 0xF1,
    ISP_RESPONSE_PACKET_LEN_FAIL = 0xF2,
    ISP_RESPONSE_COMMAND_FAIL = 0xF3,
    ISP_RESPONSE_ADDRESS_FAIL = 0xF4,
    ISP_RESPONSE_COUNT_FAIL = 0xF5,
    ISP_RESPONSE_CHECKSUM_FAIL = 0xF6,
    ISP_RESPONSE_DOWNLOAD_TYPE_FAIL = 0xF7,
};

struct KxaIspChip; /* the chip's packets and names (kxa_isp.cpp) */

/* Context of either chip driver. */
typedef struct tagKXA_ISP_CTX {
    KXH_I2C_CTX *i2c;
    KXA_REAR_CALLBACK callback;
    pthread_t thread;
    int run;    /* monitoring runs while non-zero (code 4) */
    int width;  /* never set: 0 */
    int height; /* never set: 0 */
    const struct KxaIspChip *chip;
    int thread_started;
    int quit; /* asks the monitoring thread to end (close) */
} KXA_ISP_CTX;

extern const KXA_REAR_OPERATION kxa_5502_device_rear;
extern const KXA_REAR_OPERATION kxa_5540_device_rear;

/* One mailbox exchange of a packet of n bytes (the answer is read back into
 * packet[0..2]): 0 when the chip answered done, negative otherwise. */
int i2c_kxp5502_packet_write(KXA_ISP_CTX *ctx, uint8_t *packet, int n);
int i2c_kxp5540_packet_write(KXA_ISP_CTX *ctx, uint8_t *packet, int n);
/* The register 0x83E6 into *value: 0, or -1 after the last try (value kept). */
int rear_5502_read_register(KXA_ISP_CTX *ctx, uint8_t *value);
int rear_5540_read_register(KXA_ISP_CTX *ctx, uint8_t *value);
/* The chip's write packet of data byte d into packet[9]. */
void rear_isp_write_packet(const KXA_ISP_CTX *ctx, uint8_t d, uint8_t packet[9]);
