/*
 * kxa_front.cpp - the front camera's forwarding table.
 *
 * Codes 1 to 4 go to the driver's control hook and close to its close hook;
 * the front image processor is set up by its kernel driver, so nothing in
 * the system fills the hooks and the table forwards nothing.
 */
#include "kxa_front.h"

#include "kxa_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int kxa_front_open(void *ctx, const char *type)
{
    (void)type;
    if (ctx == nullptr) {
        printf("[ERROR] %s::%d >>  ctx is NULL \n", __FILE__, __LINE__);
        return -1;
    }
    memset(ctx, 0, sizeof(KXA_FRONT_CTX));
    return 0;
}

int kxa_front_close(void *ctx)
{
    auto *c = static_cast<KXA_FRONT_CTX *>(ctx);
    if (c == nullptr || c->driver == nullptr)
        return 0;
    if (c->close_hook != nullptr)
        c->close_hook(c->driver);
    free(c->driver);
    c->driver = nullptr;
    return 0;
}

int kxa_front_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_FRONT_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (c == nullptr || code < 0 || code >= KXA_CTRL_FRONT_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_FRONT_END; code = kx_ctrl_next(ap)) {
        if (code >= 1 && code <= 4) {
            int value = static_cast<int>(kx_ctrl_next(ap));
            if ((code != 1 || value != 0) && c->control_hook != nullptr)
                c->control_hook(c->driver, static_cast<int>(code), value, 0);
        } else {
            KXA_BAD_CTRL(code, KXA_CTRL_FRONT, 0);
        }
    }
    va_end(ap);
    return -1;
}

} // namespace

const KXA_FRONT_OPERATION kxa_front = {
    "kxh_front", sizeof(KXA_FRONT_CTX), KXA_CTRL_FRONT_MAX, kxa_front_open, kxa_front_close,
    kxa_front_control,
};
