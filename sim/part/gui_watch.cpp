/*
 * gui_watch.cpp - saves the GUI's loading screen and the first screen after
 * it while a board runs (see gui_watch.h).
 */
#include "gui_watch.h"

#include "board_ns.h"

#include "kx_board.h"
#include "process.h"
#include "screen_png.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

/* The loading screen is drawn when the GUI's layer covers something:
 * a pixel that is not fully transparent. */
bool shows_something(const ScreenPicture &pic)
{
    for (uint32_t p : pic.argb)
        if ((p >> 24) != 0)
            return true;
    return false;
}

/* Saves pic as file in the board's sim folder; the summary's line for it. */
std::string save_png(const char *file, const char *what, const ScreenPicture &pic)
{
    const std::string path = kx_sim_path(file);
    std::string err;
    if (!png_write(path, pic, err))
        return std::string("GUI: ") + what + " not saved (" + err + ")";
    char line[512];
    snprintf(line, sizeof(line), "GUI: %s %s (%ux%u)", what, board_ns_shown(path).c_str(), pic.width, pic.height);
    return line;
}

} // namespace

ScreenWait gui_wait_screen(ScreenPicture &out, const ScreenPicture *previous, int settle_ms,
                           int still_bound_ms, int change_bound_ms, std::string *refused)
{
    if (refused != nullptr)
        refused->clear();
    using clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;
    const auto begin = clock::now();
    ScreenPicture gui;
    std::string err;
    bool changed = previous == nullptr;
    auto changed_at = begin, since = begin;
    out = ScreenPicture();
    for (;;) {
        const auto now = clock::now();
        if (kx_stop_signal() != 0)
            return ScreenWait::Stopped;
        if (!changed && now - begin >= ms(change_bound_ms))
            return ScreenWait::Unchanged;
        if (changed && now - changed_at >= ms(still_bound_ms))
            return ScreenWait::Moving;
        bool out_of_bounds = false;
        if (!screen_read("gfb0", gui, err, &out_of_bounds)) {
            if (out_of_bounds && refused != nullptr)
                *refused = err;
        } else {
            if (!changed && gui.argb != previous->argb) {
                changed = true;
                changed_at = now;
            }
            if (gui.argb != out.argb) {
                out = gui;
                since = now;
            } else if (changed && now - since >= ms(settle_ms)) {
                return ScreenWait::Settled;
            }
        }
        std::this_thread::sleep_for(ms(10));
    }
}

void GuiScreenWatch::start()
{
    if (thread_.joinable())
        return;
    quit_ = false;
    thread_ = std::thread([this] {
        /* nothing the board's files hold ends the launcher's part: the
         * watch ends with a line instead */
        try {
            run();
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(mu_);
            first_line_ = std::string("GUI: the watch of its frame buffer ended on an error: ") + e.what();
        }
    });
}

void GuiScreenWatch::stop()
{
    quit_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> GuiScreenWatch::lines() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out = {
        loading_line_.empty() ? "GUI: no loading screen seen on its frame buffer" : loading_line_,
        first_line_.empty() ? "GUI: no screen after the loading screen seen" : first_line_};
    if (refused_looks_ > 0)
        out.push_back("GUI: " + std::to_string(refused_looks_) + " look" + (refused_looks_ == 1 ? "" : "s") +
                      " at its frame buffer read no picture, the first: " + refused_);
    return out;
}

bool GuiScreenWatch::look(ScreenPicture &gui)
{
    std::string err;
    bool out_of_bounds = false;
    if (screen_read("gfb0", gui, err, &out_of_bounds))
        return true;
    if (out_of_bounds) {
        std::lock_guard<std::mutex> lock(mu_);
        if (refused_looks_++ == 0)
            refused_ = err;
    }
    return false;
}

void GuiScreenWatch::run()
{
    /* The frame buffers are small files of the board root; reading one
     * every few milliseconds costs little and does not miss a loading
     * screen that stays up for a fraction of a second. The GUI draws its
     * screen object by object: a picture counts once it has stayed the same
     * for kSettle. */
    using clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(5);
    constexpr auto kSettle = std::chrono::milliseconds(300);
    ScreenPicture last; /* the loading screen, once have_loading */
    clock::time_point last_since{};
    bool have_loading = false;
    auto keep_loading = [&] {
        have_loading = true;
        std::string line = save_png("gui_loading.png", "loading screen", last);
        std::lock_guard<std::mutex> lock(mu_);
        loading_line_ = line;
    };
    while (!quit_) {
        ScreenPicture gui;
        if (look(gui)) {
            if (have_loading) {
                if (gui.argb != last.argb)
                    break; /* the GUI left its loading screen */
            } else if (gui.argb != last.argb) {
                if (shows_something(last) && !shows_something(gui)) {
                    /* cleared before it settled: a short loading screen;
                     * keep the most of it there was */
                    keep_loading();
                    break;
                }
                last = gui;
                last_since = clock::now();
            } else if (shows_something(gui) && clock::now() - last_since >= kSettle) {
                keep_loading();
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (quit_ || !have_loading)
        return;

    /* The GUI has left its loading screen: keep its next screen once that
     * has settled too (the compositor lays it over the cameras; the LCD's
     * own picture is taken later, while the car drives). */
    ScreenPicture next, gui;
    clock::time_point since = clock::now();
    bool settled = false;
    while (!quit_ && !settled) {
        if (look(gui)) {
            if (gui.argb != next.argb) {
                next = gui;
                since = clock::now();
            } else {
                settled = clock::now() - since >= kSettle;
            }
        }
        if (!settled)
            std::this_thread::sleep_for(kPoll);
    }
    if (!settled)
        return;
    std::string line = save_png("gui_first.png", "first screen after it", next);
    std::lock_guard<std::mutex> lock(mu_);
    first_line_ = line;
}
