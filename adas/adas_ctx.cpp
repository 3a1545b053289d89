/*
 * adas_ctx.cpp - the engine context, the two signal handlers and the
 * context setters.
 *
 * DESIGN: SIGUSR1 asks for a reload of the setups, SIGUSR2 ends the engine.
 * Both handlers only store a word that the frame loop reads between frames;
 * nothing else runs in a handler (printing from a handler can deadlock on
 * the output lock the interrupted code holds), so the reload's trace line
 * is written when the frame loop takes the request. A request arriving
 * while a reload runs stays set for the next pass.
 */
#include "adas_ctx.h"

#include "adas_trace.h"

#include <csignal>
#include <cstring>

ADAS_CTX ctx;
std::atomic<int32_t> gQuit{0};

static_assert(std::atomic<int32_t>::is_always_lock_free);

/* ---- signals ------------------------------------------------------------------ */

int adas_param_reload(void)
{
    if (ctx.enable.load(std::memory_order_relaxed) != 0)
        ctx.param_update.store(1, std::memory_order_release);
    return -1;
}

int adas_take_reload(void)
{
    if (ctx.param_update.exchange(0, std::memory_order_acq_rel) == 0)
        return 0;
    ADAS_TRACE(1, "%s\n", "adas_param_reload");
    return 1;
}

void c_handler(int sig)
{
    (void)sig;
    adas_param_reload();
}

void c_q_handler(int sig)
{
    (void)sig;
    gQuit.store(1, std::memory_order_release);
}

void adas_install_signals(void)
{
    static struct sigaction usr1_act, usr2_act;
    memset(&usr1_act, 0, sizeof(usr1_act));
    usr1_act.sa_handler = c_handler;
    sigfillset(&usr1_act.sa_mask);
    usr1_act.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &usr1_act, nullptr);

    memset(&usr2_act, 0, sizeof(usr2_act));
    usr2_act.sa_handler = c_q_handler;
    sigfillset(&usr2_act.sa_mask);
    usr2_act.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &usr2_act, nullptr);
}

/* ---- setters ------------------------------------------------------------------ */

int adas_debug_enable(int v)
{
    ADAS_TRACE(2, "set %d\n", v);
    ctx.debug_update = v;
    return 0;
}

int adas_set_daynight(int v)
{
    ADAS_TRACE(2, "set %d\n", v);
    ctx.force_daynight = v < 0 ? 0 : v;
    return 0;
}

int adas_set_vss(int v)
{
    ADAS_TRACE(1, "set %d\n", v);
    ctx.force_vss = v < 0 ? 0 : v;
    return 0;
}

int adas_alaram_enable(int v)
{
    ADAS_TRACE(2, "set %d\n", v);
    ctx.alarm_update = v;
    return 0;
}
