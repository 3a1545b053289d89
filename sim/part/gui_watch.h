/*
 * gui_watch.h - the GUI's first screens during a board run.
 *
 * While torvan starts, the GUI draws its loading screen into its frame
 * buffer (gfb0, the layer the compositor lays over the cameras) and keeps
 * it until the recorder asks for the live screen; then the loading picture
 * goes and the live view shows through. GuiScreenWatch looks at the GUI's
 * layer from torvan's start on and saves, as PNG in the board's sim folder:
 *   gui_loading.png  the GUI's layer once the loading screen is drawn
 *   gui_first.png    the GUI's layer once it has left the loading screen
 *                    and its next screen is drawn
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScreenPicture;

/* What became of a wait for the GUI's next screen. */
enum class ScreenWait {
    Settled,   /* it changed, then stayed the same for the settle time */
    Moving,    /* it changed but kept changing (a blinking screen) */
    Unchanged, /* it did not change within the bound */
    Stopped,   /* the launcher is being stopped: the wait ended there */
};

/* Waits until the GUI's layer (gfb0) differs from `previous` (at once when
 * there is none; at most change_bound_ms), then until it has stayed the
 * same for settle_ms (at most still_bound_ms after the change), or until a
 * stop of the launcher (kx_stop_signal). The last picture read is in out.
 * A look whose screen information was out of bounds (screen_read) reads no
 * picture: refused (when given) then says the last such, "" when none. */
ScreenWait gui_wait_screen(ScreenPicture &out, const ScreenPicture *previous, int settle_ms,
                           int still_bound_ms, int change_bound_ms, std::string *refused = nullptr);

class GuiScreenWatch {
  public:
    GuiScreenWatch() = default;
    GuiScreenWatch(const GuiScreenWatch &) = delete;
    GuiScreenWatch &operator=(const GuiScreenWatch &) = delete;
    ~GuiScreenWatch() { stop(); }

    void start(); /* from the moment torvan is started */
    void stop();  /* before the board goes down; idempotent */
    /* The summary's lines: where each picture went, or what was not seen. */
    std::vector<std::string> lines() const;

  private:
    void run();

    /* A look at the GUI's layer: false when none was read, a look out of
     * bounds kept for the lines. */
    bool look(ScreenPicture &gui);

    std::thread thread_;
    std::atomic<bool> quit_{false};
    mutable std::mutex mu_;
    std::string loading_line_, first_line_;
    std::string refused_;       /* the first look out of bounds, "" when none */
    size_t refused_looks_ = 0;  /* how many looks were */
};
