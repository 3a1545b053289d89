/*
 * kxa_isp.cpp - the rear camera's image-signal processors (5502, 5540)
 * as rear device tables over their I2C packet mailbox.
 *
 * A register access is one mailbox exchange: the packet, then the chip's
 * trigger, then answer reads until the chip says done or fails, 100 ms
 * apart; a failed exchange is tried again, up to six times. The two chips
 * differ only in their packets, their trigger and their names, which one
 * table row per chip holds.
 *
 * Threads: t_5502_monitoring / t_5540_monitoring, one per connected chip:
 * once a second while monitoring runs it reads the register and reports
 * to the status callback; a failed read reports the camera gone and ends
 * the thread.
 *
 * DESIGN: the thread shares the context with control calls through whole
 * words. Closing asks the thread to end and waits for it before the
 * context goes, so a report never reaches a context that was freed.
 */
#include "kxa_isp.h"

#include "kxa_ctrl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

struct KxaIspChip {
    const char *source;     /* name in the driver's lines */
    const char *thread_fail;
    uint8_t read_packet[8];
    uint8_t write_head[7];  /* the write packet before its data byte */
    uint8_t trigger[3];
    bool prints_reads;
    void *(*monitoring)(void *);
};

namespace {

constexpr useconds_t kStepUs = 100 * 1000;

void *t_5502_monitoring(void *arg);
void *t_5540_monitoring(void *arg);

constexpr KxaIspChip kChip5502 = {
    "kxa_rear_5502", "[ERROR] %s::%d >> 5502 thread create falie \n",
    {0x10, 0x00, 0x06, 0x00, 0x83, 0xE6, 0x01, 0x70},
    {0x10, 0x00, 0x07, 0x80, 0x83, 0xE6, 0x01},
    {0x10, 0x80, 0x40},
    true, t_5502_monitoring,
};
constexpr KxaIspChip kChip5540 = {
    "kxa_rear_5540", "[ERROR] %s::%d >> 5540 thread create falie \n",
    {0x10, 0x00, 0x06, 0x01, 0x04, 0x83, 0xE6, 0x74},
    {0x10, 0x00, 0x07, 0x02, 0x83, 0xE6, 0x01},
    {0x10, 0x80, 0xFF},
    false, t_5540_monitoring,
};

int load(const int &word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

void store(int &word, int v)
{
    __atomic_store_n(&word, v, __ATOMIC_RELEASE);
}

const char *response_text(uint8_t code)
{
    switch (code) {
    case ISP_RESPONSE_PACKET_LEN_FAIL: return "ISP_RESPONSE_PACKET_LEN_FAIL";
    case ISP_RESPONSE_COMMAND_FAIL: return "ISP_RESPONSE_COMMAND_FAIL";
    case ISP_RESPONSE_ADDRESS_FAIL: return "ISP_RESPONSE_ADDRESS_FAIL";
    case ISP_RESPONSE_COUNT_FAIL: return "ISP_RESPONSE_COUNT_FAIL";
    case ISP_RESPONSE_CHECKSUM_FAIL: return "ISP_RESPONSE_CHECKSUM_FAIL";
    case ISP_RESPONSE_DOWNLOAD_TYPE_FAIL: return "ISP_RESPONSE_DOWNLOAD_TYPE_FAIL";
    default: return nullptr;
    }
}

/* The mailbox exchange. Every path closes the descriptor it opened. */
int packet_write(KXA_ISP_CTX *c, uint8_t *packet, int n)
{
    const char *src = c->chip->source;
    int fd = -1;
    kx_control(kxh_i2c, c->i2c, KXH_CTRL_I2C_FDOPEN, &fd);
    if (fd < 0) {
        printf("[ERROR] %s::%d >>> open fail \n ", src, __LINE__);
        return -1;
    }
    usleep(kStepUs);
    /* kxh_i2c's read and write close fd themselves when they fail */
    int rc = kxh_i2c.write(c->i2c, fd, packet, static_cast<unsigned>(n));
    if (rc < 0)
        return rc;
    usleep(kStepUs);
    uint8_t trigger[3];
    memcpy(trigger, c->chip->trigger, sizeof(trigger));
    rc = kxh_i2c.write(c->i2c, fd, trigger, sizeof(trigger));
    if (rc < 0)
        return rc;
    usleep(kStepUs);
    /* answers outside F0-F7 count against the same limit as F0: a chip
     * that never says done ends the exchange */
    for (int reads = 0; reads < KXA_ISP_ANSWER_READS; reads++) {
        if (reads > 0)
            usleep(kStepUs);
        packet[0] = 0x10;
        packet[1] = 0x00;
        rc = kxh_i2c.read(c->i2c, fd, packet, 3);
        if (rc < 0)
            return rc;
        const uint8_t code = packet[1];
        if (code == ISP_RESPONSE_DONE) {
            close(fd);
            return 0;
        }
        if (code == ISP_RESPONSE_PROCESSING) {
            printf("%s::%d >> ISP_RESPONSE_PROCESSING...\n", src, __LINE__);
            continue;
        }
        if (const char *text = response_text(code)) {
            printf("%s::%d >> %s\n", src, __LINE__, text);
            close(fd);
            return -1;
        }
        printf("%s::%d >> ISP_RESPONSE_UNKNOWN:[%#x]\n", src, __LINE__, code);
        printf("\33[1;31m %s::%d >> ISP_RESPONSE_UNKNOWN:[%#x] \33[0m \n", src, __LINE__, code);
    }
    printf("%s::%d >> no answer after %d reads\n", src, __LINE__, KXA_ISP_ANSWER_READS);
    close(fd);
    return -1;
}

int read_register(KXA_ISP_CTX *c, uint8_t *value)
{
    uint8_t packet[9];
    int rc = -1;
    for (int t = 0; t < KXA_ISP_TRIES && rc != 0; t++) {
        if (t > 0)
            usleep(kStepUs);
        memcpy(packet, c->chip->read_packet, sizeof(c->chip->read_packet));
        rc = packet_write(c, packet, sizeof(c->chip->read_packet));
        if (rc == 0)
            *value = packet[2];
    }
    if (c->chip->prints_reads)
        printf("   i2c Read  Data [addr : 0x%x%x] [data : 0x%x]\n", 0x83, 0xE6, *value);
    return rc == 0 ? 0 : -1;
}

int write_register(KXA_ISP_CTX *c, uint8_t d)
{
    uint8_t packet[9];
    int rc = -1;
    for (int t = 0; t < KXA_ISP_TRIES && rc != 0; t++) {
        if (t > 0)
            usleep(kStepUs);
        rear_isp_write_packet(c, d, packet);
        rc = packet_write(c, packet, sizeof(packet));
    }
    printf("   i2c Write Data [addr : 0x%x%x] [data : 0x%x]\n", 0x83, 0xE6, d);
    return rc == 0 ? 0 : -1;
}

void report(KXA_ISP_CTX *c, int status)
{
    KXA_REAR_CALLBACK cb = __atomic_load_n(&c->callback, __ATOMIC_ACQUIRE);
    if (cb != nullptr)
        cb(status);
}

void *monitoring(KXA_ISP_CTX *c)
{
    for (;;) {
        while (load(c->run) == 0 && load(c->quit) == 0)
            sleep(1);
        if (load(c->quit) != 0)
            return nullptr;
        uint8_t value = 0;
        const bool answered = read_register(c, &value) == 0;
        report(c, answered ? KXA_REAR_CONNECT : KXA_REAR_DISCONNECT);
        if (!answered)
            return nullptr;
        sleep(1);
    }
}

void *t_5502_monitoring(void *arg)
{
    return monitoring(static_cast<KXA_ISP_CTX *>(arg));
}

void *t_5540_monitoring(void *arg)
{
    return monitoring(static_cast<KXA_ISP_CTX *>(arg));
}

int isp_open(void *ctx, const KxaIspChip *chip)
{
    auto *c = static_cast<KXA_ISP_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    memset(c, 0, sizeof(*c));
    c->chip = chip;
    c->i2c = static_cast<KXH_I2C_CTX *>(calloc(1, static_cast<size_t>(kxh_i2c.ctxsize)));
    if (c->i2c == nullptr) {
        printf("[ERROR] %s::%d >>> MEmory error \n", chip->source, __LINE__);
        return -1;
    }
    int rc = kxh_i2c.open(c->i2c);
    kx_control(kxh_i2c, c->i2c, KXH_CTRL_I2C_SET_I2CNUM, KXA_ISP_I2C_BUS, KXH_CTRL_I2C_SLAVE_ADDRESS,
               KXA_ISP_I2C_SLAVE);
    return rc;
}

int isp_close(void *ctx)
{
    auto *c = static_cast<KXA_ISP_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    if (c->thread_started) {
        store(c->quit, 1);
        pthread_join(c->thread, nullptr);
        c->thread_started = 0;
    }
    if (c->i2c != nullptr) {
        kxh_i2c.close(c->i2c);
        free(c->i2c);
        c->i2c = nullptr;
    }
    return 0;
}

void connect_chip(KXA_ISP_CTX *c, KXA_REAR_CALLBACK cb)
{
    __atomic_store_n(&c->callback, cb, __ATOMIC_RELEASE);
    uint8_t value = 0;
    if (read_register(c, &value) != 0) {
        report(c, KXA_REAR_DISCONNECT);
        return;
    }
    report(c, KXA_REAR_CONNECT);
    if (c->thread_started)
        return; /* one monitoring thread per chip */
    if (pthread_create(&c->thread, nullptr, c->chip->monitoring, c) != 0)
        printf(c->chip->thread_fail, c->chip->source, __LINE__);
    else
        c->thread_started = 1;
}

int isp_control(KXA_ISP_CTX *c, va_list ap)
{
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_REAR_MAX)
        return -1;
    for (; code != KXA_CTRL_REAR_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_REAR_GET_CONNECT: {
            auto cb = reinterpret_cast<KXA_REAR_CALLBACK>(kx_ctrl_next(ap));
            if (cb != nullptr)
                connect_chip(c, cb);
            break;
        }
        case KXA_CTRL_REAR_GET_WIDTH:
        case KXA_CTRL_REAR_GET_HEIGHT: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            if (out != nullptr)
                *out = code == KXA_CTRL_REAR_GET_WIDTH ? c->width : c->height;
            break;
        }
        case KXA_CTRL_REAR_MONITORING_START:
            store(c->run, kx_ctrl_next(ap) != 0 ? 1 : 0);
            break;
        case KXA_CTRL_REAR_REG_SET: {
            const auto *data = reinterpret_cast<const uint8_t *>(kx_ctrl_next(ap));
            if (data != nullptr)
                write_register(c, *data);
            break;
        }
        default:
            /* code 6 is the receiver's: reported, and its value skipped */
            kxa_bad_ctrl(c->chip->source, __LINE__, code, KXA_CTRL_REAR_MAX,
                         "(cur_ctrl >= KXA_CTRL_REAR_END) && (cur_ctrl < KXA_CTRL_REAR_MAX)", 0);
            (void)kx_ctrl_next(ap);
            break;
        }
    }
    return -1;
}

int kxa_5502_device_rear_open(void *ctx, const char *)
{
    return isp_open(ctx, &kChip5502);
}

int kxa_5540_device_rear_open(void *ctx, const char *)
{
    return isp_open(ctx, &kChip5540);
}

int kxa_5502_device_rear_control(void *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    int rc = isp_control(static_cast<KXA_ISP_CTX *>(ctx), ap);
    va_end(ap);
    return rc;
}

int kxa_5540_device_rear_control(void *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    int rc = isp_control(static_cast<KXA_ISP_CTX *>(ctx), ap);
    va_end(ap);
    return rc;
}

} // namespace

/* Register access outside the tables: nothing calls them. */
int kxa_5502_device_rear_read(void *, int, void *, unsigned) { return -1; }
int kxa_5502_device_rear_write(void *, int, void *, unsigned) { return -1; }
int kxa_5540_device_rear_read(void *, int, void *, unsigned) { return -1; }
int kxa_5540_device_rear_write(void *, int, void *, unsigned) { return -1; }

const KXA_REAR_OPERATION kxa_5502_device_rear = {
    "kxa_5502_device", sizeof(KXA_ISP_CTX), KXA_CTRL_REAR_MAX, kxa_5502_device_rear_open, isp_close,
    kxa_5502_device_rear_control,
};
const KXA_REAR_OPERATION kxa_5540_device_rear = {
    "kxa_5540_device", sizeof(KXA_ISP_CTX), KXA_CTRL_REAR_MAX, kxa_5540_device_rear_open, isp_close,
    kxa_5540_device_rear_control,
};

int i2c_kxp5502_packet_write(KXA_ISP_CTX *ctx, uint8_t *packet, int n)
{
    return ctx != nullptr && ctx->chip == &kChip5502 ? packet_write(ctx, packet, n) : -1;
}

int i2c_kxp5540_packet_write(KXA_ISP_CTX *ctx, uint8_t *packet, int n)
{
    return ctx != nullptr && ctx->chip == &kChip5540 ? packet_write(ctx, packet, n) : -1;
}

int rear_5502_read_register(KXA_ISP_CTX *ctx, uint8_t *value)
{
    return ctx != nullptr && ctx->chip == &kChip5502 ? read_register(ctx, value) : -1;
}

int rear_5540_read_register(KXA_ISP_CTX *ctx, uint8_t *value)
{
    return ctx != nullptr && ctx->chip == &kChip5540 ? read_register(ctx, value) : -1;
}

void rear_isp_write_packet(const KXA_ISP_CTX *ctx, uint8_t d, uint8_t packet[9])
{
    memcpy(packet, ctx->chip->write_head, sizeof(ctx->chip->write_head));
    packet[7] = d;
    unsigned sum = 0;
    for (int i = 2; i < 8; i++)
        sum += packet[i];
    packet[8] = static_cast<uint8_t>(sum);
}
