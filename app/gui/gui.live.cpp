/*
 * gui.live.cpp - the live view's timer, as far as the application needs it.
 *
 * The live view learns the front camera's capture rate from its timer
 * (BBoxAppCheckCaptureFps) once the recorder asks for the live screen; the
 * camera-input watchdog of the power loop reboots a board whose rate stays
 * unknown for about 30 s of live view. For now the least: the timer runs on
 * a thread of its own until the rate is known; the live view's screen comes
 * with the GUI screens.
 */
#include "gui.internal.h"

#include "app_blackbox.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr auto kTimerPeriod = std::chrono::milliseconds(200);

std::atomic<bool> g_timer_started{false};

} // namespace

void gui_live_view_timer_start(void)
{
    if (g_timer_started.exchange(true))
        return;
    std::thread([] {
        while (BBoxAppCheckCaptureFps(0, 0) == 0)
            std::this_thread::sleep_for(kTimerPeriod);
    }).detach();
}
