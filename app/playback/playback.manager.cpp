/*
 * playback.manager.cpp - the playback screens' API over the media player.
 *
 * Callers: the playback screens and the progress bar (GUI thread), the
 * key-sound logic (is_playing).
 * Threads: none of its own; the media player has one.
 *
 * DESIGN: one media player at a time, kept in s_player from the first play
 * until stop. A recording is checked by opening it with its index
 * (avi_file_valid_check) before the player gets it, so a damaged file is
 * refused with a message here rather than by a player thread.
 */
#include "playback.manager.h"

#include "ViduLog.h"
#include "kx_board.h"
#include "kxa_player.h"
#include "sml.glue.h"
#include "sml_dec.h"
#include "system.service.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// The context is stored here only after its open succeeded and is cleared as soon as it is freed,
// so a non-null ctx means an opened player. The functions below rely on that and test nothing
// else.
struct PlayerRecord {
    KXA_MEDIAPLAYER_CTX *ctx; /* null while nothing is open */
};

PlayerRecord s_player = {nullptr};
// Guards s_player and stays held for the whole of a control call, so a stop cannot free the
// context while another caller is using it. control_out and close_player expect their caller to
// hold it and must not lock it themselves, as a std::mutex cannot be locked twice by one thread.
std::mutex g_lock;

/* The time a file's name gives ("YYYYMMDD_HHMMSS", local time, anywhere in
 * its last path element); false when it has none. */
bool name_time(const char *path, time_t *out)
{
    const char *base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    auto number = [](const char *p, int n) {
        int v = 0;
        for (int i = 0; i < n; i++)
            v = v * 10 + (p[i] - '0');
        return v;
    };
    // Slides a 15-character window along the name; the length test keeps p[0] to p[14] inside the
    // string. In "20200101_000000_E1.avi" the first window already fits and gives 1 January 2020,
    // 00:00:00. A window with digits out of range, such as month 13, is passed over and the search
    // goes on one character later.
    for (const char *p = base; strlen(p) >= 15; p++) {
        bool stamp = p[8] == '_';
        for (int i = 0; i < 15 && stamp; i++)
            stamp = i == 8 || (p[i] >= '0' && p[i] <= '9');
        if (!stamp)
            continue;
        struct tm tm = {};
        tm.tm_year = number(p, 4) - 1900;
        tm.tm_mon = number(p + 4, 2) - 1;
        tm.tm_mday = number(p + 6, 2);
        tm.tm_hour = number(p + 9, 2);
        tm.tm_min = number(p + 11, 2);
        tm.tm_sec = number(p + 13, 2);
        // Leaves it to mktime to work out whether summer time applied at that local time; a fixed
        // 0 would shift summer recordings by an hour where it is in use.
        tm.tm_isdst = -1;
        if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
            tm.tm_min > 59 || tm.tm_sec > 59)
            continue;
        *out = mktime(&tm);
        return *out != static_cast<time_t>(-1);
    }
    return false;
}

bool is_jpg(const char *path)
{
    const char *dot = strchr(path, '.');
    return dot != nullptr && strcmp(dot, ".jpg") == 0;
}

// Sends a control that answers through an int. -2 means no player is open; -1 is also what remains
// when the control never writes its answer, so callers can treat every negative value as failure
// and still tell the missing player apart.
int control_out(int code)
{
    int out = -1;
    if (s_player.ctx == nullptr)
        return -2;
    kx_control(kxa_mediaplayer, s_player.ctx, code, &out);
    return out;
}

// The order matters: close joins the player's thread, which feeds the decoders and uses the
// context, so only after it may the decoders be stopped and the memory freed.
int close_player()
{
    if (s_player.ctx == nullptr)
        return -1;
    kxa_mediaplayer.close(s_player.ctx);
    sml_decoder_stop();
    free(s_player.ctx);
    s_player.ctx = nullptr;
    return 0;
}

} // namespace

int playback_manager_play(const char *path)
{
    // Held until the file is prepared, so calls from other threads wait that long too.
    std::lock_guard<std::mutex> lock(g_lock);
    if (path == nullptr)
        return -1;
    if (s_player.ctx == nullptr) {
        auto *ctx = static_cast<KXA_MEDIAPLAYER_CTX *>(malloc(static_cast<size_t>(kxa_mediaplayer.ctxsize)));
        if (ctx == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__, strerror(errno),
                   errno);
            return -2;
        }
        if (kxa_mediaplayer.open(ctx) != 0) {
            dbgMsg(2, "[%s::%d(%s)::kxa_mediaplayer open fail]\n", __FILE__, __LINE__, __func__);
            free(ctx);
            return -1;
        }
        s_player.ctx = ctx;
    }
    /* the card's files are under the board root on a host */
    const std::string host = kx_path(path);
    // The player is already open at this point, even for a still picture. It gets no data source,
    // but a later playback_manager_stop finds it and so stops the decoders as well.
    if (is_jpg(path)) {
        sml_jd_open();
        void *data = nullptr;
        int32_t size = 0;
        SML_JD_Output(0, &data, &size, reinterpret_cast<int8_t *>(const_cast<char *>(host.c_str())));
        return 0;
    }
    if (avi_file_valid_check(path) < 0) {
        printf("ERROR : avi_file_valid_check : %s!\n", path);
        return -1;
    }
    // Both controls go in one call, source first, and out carries the answer of START. Starting
    // from -1 makes an unanswered START count as a refusal.
    int out = -1;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE, host.c_str(),
               KXA_CTRL_MEDIAPLAYER_START, &out);
    if (out < 0) {
        printf("ERROR : kxa_mediaplayer::KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE FAIL : %s!\n", path);
        return -1;
    }
    return 0;
}

int playback_manager_pause(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    int out = control_out(KXA_CTRL_MEDIAPLAYER_PAUSE);
    if (out == -2)
        return -1;
    if (out < 0) {
        printf("ERROR : kxa_mediaplayer::KXA_CTRL_MEDIAPLAYER_PAUSE FAIL!\n");
        return -1;
    }
    return 0;
}

int playback_manager_resume(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    int out = control_out(KXA_CTRL_MEDIAPLAYER_START);
    if (out == -2)
        return -1;
    if (out < 0) {
        printf("ERROR : kxa_mediaplayer::KXA_CTRL_MEDIAPLAYER_START FAIL [RESUME]!\n");
        return -1;
    }
    return 0;
}

int playback_manager_seek(int ms)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr)
        return -1;
    // SEEK has no out value, so 0 only says that a player was there to receive it.
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_SEEK, ms);
    return 0;
}

int playback_manager_get_duration(int *ms)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr || ms == nullptr)
        return -1;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_GET_DURATION, ms);
    return 0;
}

int playback_manager_get_position(int *ms)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr || ms == nullptr)
        return -1;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_GET_POSITION, ms);
    return 0;
}

int playback_manager_is_playing(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr)
        return 0;
    // Starts at 0, so a player that leaves it unwritten counts as not playing.
    int out = 0;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_IS_PLAYING, &out);
    return out == 1 ? 1 : 0;
}

int playback_manager_stop(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return close_player();
}

int playback_manager_select_track(int track, int option)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr)
        return -1;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_SELECT_TRACK, track,
               KXA_CTRL_MEDIAPLAYER_SET_OPTION, option);
    return 0;
}

int playback_manager_release(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_player.ctx == nullptr)
        return -1;
    int out = -1;
    kx_control(kxa_mediaplayer, s_player.ctx, KXA_CTRL_MEDIAPLAYER_STOP, &out);
    return close_player();
}

int playback_compare_file_time(const void *a, const void *b)
{
    time_t ta = 0, tb = 0;
    if (a == nullptr || b == nullptr || !name_time(static_cast<const char *>(a), &ta) ||
        !name_time(static_cast<const char *>(b), &tb))
        return -1;
    const time_t now = time(nullptr);
    const bool a_ahead = ta >= now, b_ahead = tb >= now;
    // Both on the same side of now: the plain difference decides. With names one and two hours
    // old, the result is -3600 - (-7200) = 3600.
    if (a_ahead == b_ahead) {
        // Taken in 64 bits and clamped, because years read from names can lie further apart than
        // an int holds in seconds: 1900 against 2020 is about 3.8 billion, which becomes INT_MAX.
        const long long d = static_cast<long long>(ta) - static_cast<long long>(tb);
        return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
    }
    return b_ahead ? 1 : -1;
}
