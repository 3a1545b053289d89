/*
 * board_sounds.cpp - the board's default sound files, made at root
 * preparation time rather than shipped: a plain tone per sound, so that a
 * fresh board plays something and a listener (or a test) can tell the
 * sounds apart by pitch.
 */
#include "board_sounds.h"

#include "board_root.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

/* The file names the main application loads, by id from 1600; ids from
 * 1624 on are effects. */
constexpr const char *kSounds[] = {
    "hi.pcm",           "becarefor_L.pcm",    "becarefor_R.pcm",   "fcw_watch_out.pcm",
    "bnw_look_ahead.pcm", "system_down.pcm",  "inf_start.pcm",     "event_start.pcm",
    "gps_on.pcm",       "see_sd.pcm",         "fcw_restart.pcm",   "fcw_stop.pcm",
    "ldw_restart.pcm",  "ldw_stop.pcm",       "bnw_restart.pcm",   "bnw_stop.pcm",
    "settings_saved.pcm", "parking_mode.pcm", "need_sd_format.pcm", "format_start.pcm",
    "format_end.pcm",   "bb_exit.pcm",        "record_stop.pcm",   "parking_mode_confirm.pcm",
    "effect_button.pcm", "effect_event.pcm",  "effect_fcda.pcm",   "effect_hmw.pcm",
    "effect_fcw.pcm",   "effect_ldw.pcm",     "effect_pd.pcm",     "effect_vb.pcm",
    "effect_ufcw2.pcm", "effect_error.pcm",   "effect_install_mode.pcm",
};
constexpr int kFirstId = 1600;
constexpr int kFirstEffect = 1624;
constexpr int kRate = 22050;
constexpr int kMillis = 300;

std::string tone(int hz)
{
    const int samples = kRate * kMillis / 1000;
    std::string pcm(static_cast<size_t>(samples) * 2, '\0');
    for (int i = 0; i < samples; i++) {
        /* short fade in and out, so the tone does not click */
        double edge = std::min(1.0, std::min(i, samples - i) / (kRate * 0.01));
        double v = 8000.0 * edge * std::sin(2.0 * M_PI * hz * i / kRate);
        auto s = static_cast<int16_t>(std::lround(v));
        pcm[static_cast<size_t>(i) * 2] = static_cast<char>(s & 0xFF);
        pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace

int kx_board_sound_pitch(int id)
{
    return 400 + 20 * (id - kFirstId);
}

int kx_board_write_default_sounds(const std::string &root, std::string &err)
{
    int id = kFirstId;
    for (const char *name : kSounds) {
        std::string folder = id < kFirstEffect ? "/pcm/00/" : "/pcm/effect/";
        std::string path = root + "/mnt/nand1/torvan" + folder + name;
        int rc = kx_write_file(path, tone(kx_board_sound_pitch(id)));
        if (rc != 0) {
            err = "write " + path + ": " + strerror(-rc);
            return rc;
        }
        id++;
    }
    return 0;
}
