/*
 * kxa_rear.cpp - the rear-camera dispatcher: opens the table of the rear
 * chip named by its type (the 7301 receiver, the 5502 or 5540 image
 * processor) and passes the rear codes on to it; the rear camera's power.
 */
#include "kxa_rear.h"

#include "kxa_isp.h"

#include "ViduLog.h"
#include "kxa_ctrl.h"
#include "kxh_gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* The chip tables by the type name that selects them. */
struct RearChip {
    const char *type;
    const KXA_REAR_OPERATION *ops;
    const char *ok_line;
};
const RearChip kRearChips[] = {
    {KXA_REAR_CHIP_NAME, &kxa_7301_device_rear, "[7301] OK"},
    {KXA_REAR_ISP5502_NAME, &kxa_5502_device_rear, "[550X] OK"},
    {KXA_REAR_ISP5540_NAME, &kxa_5540_device_rear, "[554X] OK"},
};

int kxa_rear_open(void *ctx, const char *name)
{
    auto *c = static_cast<KXA_REAR_CTX *>(ctx);
    if (c == nullptr) {
        printf("[ERROR] %s::%d >>  ctx is NULL \n", "kxa_rear", __LINE__);
        return -1;
    }
    memset(c, 0, sizeof(*c));
    const RearChip *chip = nullptr;
    for (const RearChip &r : kRearChips)
        if (name != nullptr && strcmp(name, r.type) == 0)
            chip = &r;
    if (chip == nullptr) {
        printf("[WARNING] Don't know rear sensor type. Name is %s\n", name != nullptr ? name : "(null)");
        return -1;
    }
    c->chip = *chip->ops;
    printf("%s\n", chip->ok_line);
    c->chip_ctx = calloc(1, static_cast<size_t>(c->chip.ctxsize));
    if (c->chip_ctx == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    /* the chip's own result does not count: a chip found later is watched
     * by its monitoring */
    c->chip.open(c->chip_ctx, name);
    return 0;
}

int kxa_rear_close(void *ctx)
{
    auto *c = static_cast<KXA_REAR_CTX *>(ctx);
    if (c == nullptr || c->chip_ctx == nullptr)
        return -1;
    c->chip.close(c->chip_ctx);
    free(c->chip_ctx);
    c->chip_ctx = nullptr;
    return 0;
}

int kxa_rear_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_REAR_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_REAR_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_REAR_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_REAR_GET_CONNECT:
        case KXA_CTRL_REAR_GET_WIDTH:
        case KXA_CTRL_REAR_GET_HEIGHT:
        case KXA_CTRL_REAR_MONITORING_START:
        case KXA_CTRL_REAR_RUNNING: {
            intptr_t value = kx_ctrl_next(ap);
            if (c->chip_ctx == nullptr || c->chip.control == nullptr)
                break;
            if (code == KXA_CTRL_REAR_GET_CONNECT && value == 0)
                break;
            c->chip.control(c->chip_ctx, code, value, intptr_t{0});
            break;
        }
        default:
            /* code 5 is the chips' own: reported, and its value skipped */
            kxa_bad_ctrl("kxa_rear", __LINE__, code, KXA_CTRL_REAR_MAX,
                         "(cur_ctrl >= KXA_CTRL_REAR_END) && (cur_ctrl < KXA_CTRL_REAR_MAX)", 0);
            (void)kx_ctrl_next(ap);
            break;
        }
    }
    va_end(ap);
    return -1;
}

} // namespace

const KXA_REAR_OPERATION kxa_rear = {
    "kxh_rear", sizeof(KXA_REAR_CTX), KXA_CTRL_REAR_MAX, kxa_rear_open, kxa_rear_close,
    kxa_rear_control,
};

int kxa_rear_pwr_enable(void *gpio, int on)
{
    auto *g = static_cast<KXH_GPIO_CTX *>(gpio);
    if (g == nullptr)
        return -1;
    kxh_gpio.open(g);
    int rc = kx_control(kxh_gpio, g, KXH_CTRL_GPIO_PIN, KXA_REAR_POWER_PIN, KXH_CTRL_GPIO_DIRECTION, 1,
                        KXH_CTRL_GPIO_SET_VALUE, on != 0 ? 1 : 0);
    kxh_gpio.close(g);
    return rc;
}
