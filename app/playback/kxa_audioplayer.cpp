/*
 * kxa_audioplayer.cpp - the audio player: the audio track of a recording
 * to the speaker, on its own thread.
 *
 * Callers: the media player (its thread and its control operations).
 * Threads: one per open player.
 *
 * DESIGN: the thread polls its state every 100 ms while idle and loops
 * without sleeping while playing: the speaker's own pace (a write returns
 * once the device has room) paces it. What it hands on is the bytes it
 * read, never the buffer's size. The demultiplexer handle is touched only
 * under the player's mutex (the media player seeks from its thread).
 */
#include "kxa_player.h"
#include "kxa_player_thread.h"

#include "sml.glue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using kxa_player::get_state;
using kxa_player::set_state;

// An idle thread sees a state change at its next poll, so a STOP or a START after a pause can take
// up to 100 ms to act.
constexpr useconds_t kIdleUs = 100 * 1000;

KXA_AUDIOPLAYER_CTX *ctx_of(void *p) { return static_cast<KXA_AUDIOPLAYER_CTX *>(p); }

// Runs on the player thread once a source is set. It reads the file's figures into locals without
// the mutex, so controls are not held up by the opening, then publishes them in one locked step.
void prepare(KXA_AUDIOPLAYER_CTX *c)
{
    set_state(c, MEDIAPLAYER_PREPARING);
    AVI_HANDLE *demux = nullptr;
    pthread_mutex_lock(&c->mutex);
    demux = c->demux;
    pthread_mutex_unlock(&c->mutex);
    // A handle given through SET_DEMUX is used as it is; the path is opened only when there is
    // none.
    if (demux == nullptr && demux_avi_open(c->path, &demux) != 0) {
        printf("error demux_avi_open(%s)\n", c->path);
        set_state(c, MEDIAPLAYER_ERROR);
        return;
    }
    int32_t duration = 0, tracks = 0;
    demux_avi_get_audio_duration(demux, &duration);
    demux_avi_get_audio_tracks(demux, &tracks);
    pthread_mutex_lock(&c->mutex);
    c->demux = demux;
    c->duration = duration;
    c->tracks = tracks;
    // A STOP that came in while the file was being opened must survive, so the state moves on only
    // from PREPARING. A duration of 0 means nothing to play: the state becomes STOP, the thread
    // ends, and a START waiting in audio_control reports -1.
    if (c->state == MEDIAPLAYER_PREPARING)
        c->state = duration != 0 ? MEDIAPLAYER_PREPARED : MEDIAPLAYER_STOP;
    pthread_mutex_unlock(&c->mutex);
}

// Moves one block from the file to the speaker. The read needs the mutex because a seek uses the
// same handle; the write waits for the device, so it comes after the unlock, or each control would
// wait with it.
void play_step(KXA_AUDIOPLAYER_CTX *c)
{
    int32_t bytes = 0;
    pthread_mutex_lock(&c->mutex);
    // A missing handle counts as a read error and leads to ERROR, where the thread idles but does
    // not end.
    int rc = c->demux != nullptr ? demux_avi_audio_frame(c->demux, c->pcm, sizeof(c->pcm), &bytes) : -1;
    if (rc == 0 && bytes > 0)
        demux_avi_get_audio_position(c->demux, &c->position);
    pthread_mutex_unlock(&c->mutex);
    if (rc != 0) {
        printf("error demux_avi_video_frame()\n");
        set_state(c, MEDIAPLAYER_ERROR);
        return;
    }
    // A good read of 0 bytes is the end of the track. The state goes to STOP, not EOF, so the
    // thread closes the handle and returns on its next pass.
    if (bytes == 0) {
        pthread_mutex_lock(&c->mutex);
        c->position = c->duration;
        c->state = MEDIAPLAYER_STOP;
        pthread_mutex_unlock(&c->mutex);
        printf("## AUDIOPLAYER EOF...\n");
        return;
    }
    c->bytes = bytes;
    sml_decoder_audio_write(c->pcm, bytes);
}

// The thread's state machine. INITIALIZED and PLAYING loop at once, STOP ends the thread, and all
// other states, PAUSED and ERROR among them, sleep and look again.
void *t_audioplayer(void *arg)
{
    auto *c = ctx_of(arg);
    for (;;) {
        switch (get_state(c)) {
        case MEDIAPLAYER_INITIALIZED:
            prepare(c);
            continue;
        case MEDIAPLAYER_PLAYING:
            play_step(c);
            continue;
        // The handle is given up here, on the thread that reads from it, so no play_step can be in
        // the middle of a read.
        case MEDIAPLAYER_STOP: {
            kxa_player::close_demux(c);
            printf("## AUDIOPLAYER END...\n");
            return nullptr;
        }
        default:
            break;
        }
        usleep(kIdleUs);
    }
}

int audio_open(void *ctx) { return kxa_player::open_thread(ctx_of(ctx), t_audioplayer); }
int audio_close(void *ctx) { return kxa_player::close_thread(ctx_of(ctx)); }

// Works through a list of code and value pairs up to the END code, in order, so one call can carry
// several commands. The mutex is taken anew for each pair, which means the thread may change the
// state between two of them.
int audio_control(void *ctx, ...)
{
    auto *c = ctx_of(ctx);
    if (c == nullptr)
        return -1;
    va_list ap;
    va_start(ap, ctx);
    int result = 0;
    bool first = true;
    for (;;) {
        intptr_t code = kx_ctrl_next(ap);
        if (code == KXA_CTRL_AUDIOPLAYER_END)
            break;
        // Whether an unknown code carries a value can't be told, so the rest of the list is given
        // up. The call fails only if this was the first code; after others have run, their result
        // stands.
        if (code >= KXA_CTRL_AUDIOPLAYER_MAX) {
            if (first)
                result = -1;
            break;
        }
        first = false;
        // Reading a value here would swallow the next code and shift the rest of the list by one.
        if (code == 3 || code == 9 || code == 13)
            continue; /* no value */
        intptr_t value = kx_ctrl_next(ap);
        // The same word is a pointer for some codes and a plain number for others, such as SEEK;
        // only the cases that return something may write through it.
        int *out = reinterpret_cast<int *>(value);
        pthread_mutex_lock(&c->mutex);
        const int32_t s = c->state;
        switch (code) {
        case KXA_CTRL_AUDIOPLAYER_START:
            if (s == MEDIAPLAYER_IDLE) {
                printf("ERROR :: No audio source.....\n");
                if (out != nullptr)
                    *out = -1;
                break;
            }
            if (s == MEDIAPLAYER_INITIALIZED || s == MEDIAPLAYER_PREPARING) {
                // The mutex is released during the sleep because prepare needs it to store its
                // result; holding it would block both threads for good. The loop tests c->state,
                // as s is the value from before the wait. The caller is held in steps of one
                // second.
                while (c->state != MEDIAPLAYER_ERROR && c->state != MEDIAPLAYER_PREPARED &&
                       c->state != MEDIAPLAYER_STOP && c->state != 72) {
                    printf("wait for AUDIOPLAYER_PREPARED .....state = [%d] \n", c->state);
                    pthread_mutex_unlock(&c->mutex);
                    sleep(1);
                    pthread_mutex_lock(&c->mutex);
                }
            }
            // The thread returns on STOP, so a PLAYING set now would have no one to carry it out.
            if (c->state == MEDIAPLAYER_STOP) {
                if (out != nullptr)
                    *out = -1;
                result = -1;
            } else {
                if (out != nullptr)
                    *out = 0;
                c->state = MEDIAPLAYER_PLAYING;
            }
            break;
        case KXA_CTRL_AUDIOPLAYER_PAUSE:
            if (s == MEDIAPLAYER_PLAYING) {
                c->state = MEDIAPLAYER_PAUSED;
                if (out != nullptr)
                    *out = 0;
                printf("## AUDIOPLAYER PAUSED...\n");
            } else if (out != nullptr) {
                *out = -1;
            }
            break;
        case KXA_CTRL_AUDIOPLAYER_STOP:
            // Only sets the state, from whatever state it was in; the thread does the closing when
            // it next looks.
            c->state = MEDIAPLAYER_STOP;
            if (out != nullptr)
                *out = 0;
            break;
        case KXA_CTRL_AUDIOPLAYER_IS_PLAYING:
            // The result is written only when it is 1, so the caller must set it to 0 beforehand.
            if ((s == MEDIAPLAYER_PLAYING || s == MEDIAPLAYER_PAUSED) && out != nullptr)
                *out = 1;
            break;
        case KXA_CTRL_AUDIOPLAYER_SEEK:
            // Ignored before playback has started, so a caller that wants to begin at a given
            // place sends START first and SEEK after it. The stored position follows with the next
            // block read.
            if ((s == MEDIAPLAYER_PLAYING || s == MEDIAPLAYER_PAUSED || s == MEDIAPLAYER_EOF) && c->demux != nullptr)
                demux_avi_seek_audio(c->demux, static_cast<int32_t>(value));
            break;
        case KXA_CTRL_AUDIOPLAYER_GET_DURATION:
            if (out != nullptr)
                *out = s == MEDIAPLAYER_PREPARED || s == MEDIAPLAYER_PLAYING || s == MEDIAPLAYER_PAUSED ||
                               s == MEDIAPLAYER_EOF
                           ? c->duration
                           : 0;
            break;
        case KXA_CTRL_AUDIOPLAYER_GET_POSITION:
            if (out != nullptr)
                *out = s == MEDIAPLAYER_PLAYING || s == MEDIAPLAYER_PAUSED || s == MEDIAPLAYER_EOF ? c->position : 0;
            break;
        case KXA_CTRL_AUDIOPLAYER_SET_DATASOURCE:
            kxa_player::set_datasource(c, reinterpret_cast<const char *>(value),
                                       "kxa_audioplayer::KXA_CTRL_AUDIOPLAYER_SET_DATASOURCE");
            break;
        case KXA_CTRL_AUDIOPLAYER_SET_DEMUX:
            // Going to INITIALIZED makes the thread run prepare, which finds this handle and skips
            // the opening.
            if (value != 0) {
                c->demux = reinterpret_cast<AVI_HANDLE *>(value);
                c->state = MEDIAPLAYER_INITIALIZED;
            }
            break;
        case KXA_CTRL_AUDIOPLAYER_SELECT_TRACK:
            if (value <= c->tracks)
                c->track = static_cast<int32_t>(value);
            break;
        default:
            break;
        }
        pthread_mutex_unlock(&c->mutex);
    }
    va_end(ap);
    return result;
}

} // namespace

// The media player reaches this player through the table and allocates the context by the size
// given here.
const KXA_PLAYER_OPERATION kxa_audioplayer = {
    "kxa_audioplayer", sizeof(KXA_AUDIOPLAYER_CTX), KXA_CTRL_AUDIOPLAYER_MAX, audio_open, audio_close,
    kxa_player::no_rw, kxa_player::no_w, audio_control,
};
