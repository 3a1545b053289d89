/*
 * io.hub.cpp - power of the external hub over the hlx_hub table.
 *
 * Callers: the power loop (on, once it runs), io_close (off).
 */
#include "io.hub.h"

#include "ViduLog.h"
#include "hlx_hub.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<HLX_HUB_CTX *> g_hub{nullptr};

} // namespace

int hub_power_on(void)
{
    if (g_hub.load() != nullptr)
        return 0;
    auto *c = static_cast<HLX_HUB_CTX *>(malloc(static_cast<size_t>(hlx_hub.ctxsize)));
    if (c == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    hlx_hub.open(c);
    g_hub.store(c, std::memory_order_release);
    return 0;
}

int close_hub(void)
{
    HLX_HUB_CTX *c = g_hub.exchange(nullptr);
    if (c == nullptr)
        return -1;
    hlx_hub.close(c);
    free(c);
    return 0;
}
