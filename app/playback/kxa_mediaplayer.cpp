/*
 * kxa_mediaplayer.cpp - the media player: the video of a recording to the
 * decoders, on its own thread, with the audio player for its sound.
 *
 * Callers: the playback manager (control operations on the GUI thread).
 * Threads: one per open player; it drives the audio player's controls.
 *
 * DESIGN: the thread polls its state every 100 ms while idle and loops
 * without sleeping while playing: the decoder element's clock paces each
 * frame. After a seek every channel drops its frames until its next key
 * frame (the key-frame wait mask). The demultiplexer handle is touched
 * only under the mutex; decoding happens outside it. A pause stops the
 * decoders' clock and a start resumes it, with or without an audio track.
 */
#include "kxa_player.h"
#include "kxa_player_thread.h"

#include "sml.glue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using kxa_player::get_state;
using kxa_player::set_state;

constexpr useconds_t kIdleUs = 100 * 1000;

KXA_MEDIAPLAYER_CTX *ctx_of(void *p) { return static_cast<KXA_MEDIAPLAYER_CTX *>(p); }

// Runs on the player thread: opens the file, stores its figures, starts the decoders and then sets
// up the sound. A failure of file or decoders ends in ERROR; a failure of the sound does not, and
// the video plays alone.
void prepare(KXA_MEDIAPLAYER_CTX *c)
{
    set_state(c, MEDIAPLAYER_PREPARING);
    AVI_HANDLE *demux = nullptr;
    if (demux_avi_open(c->path, &demux) != 0) {
        printf("error demux_avi_open(%s)\n", c->path);
        set_state(c, MEDIAPLAYER_ERROR);
        return;
    }
    int32_t duration = 0, vt = 0, at = 0, fps[4] = {};
    demux_avi_get_video_duration(demux, &duration);
    demux_avi_get_video_tracks(demux, &vt);
    demux_avi_get_audio_tracks(demux, &at);
    int32_t sum = 0;
    // All four channels are asked, however many tracks there are, and the decoders get the sum.
    // Two channels at 30 and 15 with the others at 0 give 45.
    for (int ch = 0; ch < 4; ch++) {
        demux_avi_get_video_fps(demux, ch, &fps[ch]);
        sum += fps[ch];
    }
    pthread_mutex_lock(&c->mutex);
    c->demux = demux;
    c->duration = duration;
    c->video_tracks = vt;
    c->audio_tracks = at;
    memcpy(c->fps, fps, sizeof(fps));
    pthread_mutex_unlock(&c->mutex);

    sml_decoder_update_fps(0, sum);
    if (sml_decoder_start(vt) != 0) {
        printf("error sml decoder open()\n");
        set_state(c, MEDIAPLAYER_ERROR);
        return;
    }
    if (at > 0) {
        // The context is allocated once and kept until STOP. It starts zeroed.
        if (c->audio == nullptr)
            c->audio = static_cast<KXA_AUDIOPLAYER_CTX *>(calloc(1, static_cast<size_t>(kxa_audioplayer.ctxsize)));
        if (c->audio == nullptr || kxa_audioplayer.open(c->audio) != 0) {
            printf("ERROR:: kxa_audioplayer.open()\\n");
            c->audio_state = MEDIAPLAYER_ERROR;
        } else {
            /* the context begins with the path: both players open the file */
            kx_control(kxa_audioplayer, c->audio, KXA_CTRL_AUDIOPLAYER_SET_DATASOURCE, c->path);
            // PREPARED here means that the sound may be started; the audio thread may still be
            // opening the file. The START in play_step waits for that. Only this player's thread
            // uses audio_state, so it needs no mutex.
            c->audio_state = MEDIAPLAYER_PREPARED;
        }
    }
    pthread_mutex_lock(&c->mutex);
    // Moves on only from PREPARING, so a state set from another thread in the meantime is not
    // overwritten.
    if (c->state == MEDIAPLAYER_PREPARING)
        c->state = MEDIAPLAYER_PREPARED;
    pthread_mutex_unlock(&c->mutex);
}

// One pass of playback: start decoders and sound if they are not running, read the next usable
// frame under the mutex, then hand it to the decoder with the mutex released.
void play_step(KXA_MEDIAPLAYER_CTX *c, bool &restart_decoders)
{
    // True on the first pass with a prepared audio player and on the first after a pause. The flag
    // covers recordings without sound, where audio_state alone would never bring the decoders back
    // after a pause.
    if (c->audio_state == MEDIAPLAYER_PREPARED || c->audio_state == MEDIAPLAYER_PAUSED || restart_decoders) {
        sml_decoder_start(c->video_tracks);
        restart_decoders = false;
        if (c->audio != nullptr &&
            (c->audio_state == MEDIAPLAYER_PREPARED || c->audio_state == MEDIAPLAYER_PAUSED)) {
            int out = -1;
            // The position is also written by a seek from the control side, hence the locked copy.
            // The mutex is free again before the audio START, which may wait for seconds.
            pthread_mutex_lock(&c->mutex);
            int32_t pos = c->position;
            pthread_mutex_unlock(&c->mutex);
            // The order matters: the audio player ignores SEEK until START has put it into
            // PLAYING. The seek brings the sound to where the video stands.
            kx_control(kxa_audioplayer, c->audio, KXA_CTRL_AUDIOPLAYER_START, &out, KXA_CTRL_AUDIOPLAYER_SEEK, pos);
            if (out >= 0) {
                c->audio_state = MEDIAPLAYER_PLAYING;
            } else {
                // Leaving PREPARED or PAUSED keeps the next pass from trying again with every
                // frame; the video goes on without sound.
                c->audio_state = MEDIAPLAYER_STOP;
                printf("ERROR:: aplayer can not start!\n");
            }
        }
    }
    int32_t channel = 0, size = 0, key = 0;
    int rc;
    pthread_mutex_lock(&c->mutex);
    // Each set bit in keywait is a channel still waiting for a key frame. With keywait 3, a plain
    // frame of channel 1 is dropped; a key frame of channel 0 clears bit 0, leaving 2, and is
    // passed on; channel 1 keeps losing frames until its own key frame brings the mask to 0. The
    // mutex stays held through the dropped frames, so no seek can come in between.
    for (;;) {
        rc = c->demux != nullptr
                 ? demux_avi_video_frame(c->demux, &channel, c->frame, sizeof(c->frame), &size, &key)
                 : -1;
        if (rc != 0 || size == 0 || c->keywait == 0)
            break;
        // The bit is cleared before the test below, so the key frame itself gets through.
        if (key != 0 && channel >= 0 && channel < 32)
            c->keywait &= ~(1 << channel);
        if (channel < 0 || channel >= 32 || (c->keywait & (1 << channel)) == 0)
            break;
    }
    if (rc == 0 && size > 0)
        demux_avi_get_position(c->demux, &c->position);
    pthread_mutex_unlock(&c->mutex);
    if (rc != 0) {
        printf("error demux_avi_video_frame()\n");
        set_state(c, MEDIAPLAYER_ERROR);
        return;
    }
    // The decoder's clock may hold this call, so it runs outside the mutex. The frame buffer is
    // filled by this thread alone, so it stays intact meanwhile.
    if (size > 0) {
        sml_decoder_video_write(channel, c->frame, size, key);
        return;
    }
    // A good read of size 0 is the end. The state becomes EOF only from PLAYING, so a pause or
    // stop that arrived during the read is kept. Unlike the audio player, the thread lives on with
    // the file open, and a seek and START can play it again.
    pthread_mutex_lock(&c->mutex);
    c->position = c->duration;
    if (c->state == MEDIAPLAYER_PLAYING)
        c->state = MEDIAPLAYER_EOF;
    pthread_mutex_unlock(&c->mutex);
    printf("## VIDEOPLAYER EOF...\n");
}

// The thread's state machine. States without work of their own, such as PREPARED, EOF and ERROR,
// poll; only STOP ends it. The two flags live here because they concern this thread alone.
void *t_mediaplayer(void *arg)
{
    auto *c = ctx_of(arg);
    bool paused_done = false, restart_decoders = false;
    for (;;) {
        const int32_t s = get_state(c);
        if (s != MEDIAPLAYER_PAUSED)
            paused_done = false;
        switch (s) {
        case MEDIAPLAYER_INITIALIZED:
            prepare(c);
            continue;
        case MEDIAPLAYER_PLAYING:
            play_step(c, restart_decoders);
            continue;
        case MEDIAPLAYER_PAUSED:
            // The state stays PAUSED over many polls, but sound and decoders must be stopped once.
            // The flag is reset as soon as another state is seen.
            if (!paused_done) {
                if (c->audio_state == MEDIAPLAYER_PLAYING) {
                    int out = -1;
                    // The audio player answers -1 if it is not playing, for instance because its
                    // track ended before the video.
                    kx_control(kxa_audioplayer, c->audio, KXA_CTRL_AUDIOPLAYER_PAUSE, &out);
                    if (out < 0)
                        printf("ERROR:: aplayer pause!\n");
                    else
                        c->audio_state = MEDIAPLAYER_PAUSED;
                }
                printf("## MEDIAPLAYER PAUSED...\n");
                sml_decoder_stop();
                paused_done = true;
                // Makes the next play_step start the decoders again, whenever that comes.
                restart_decoders = true;
            }
            break;
        case MEDIAPLAYER_STOP: {
            // The audio player is closed before its context is freed, because its thread works on
            // that memory.
            if (c->audio != nullptr) {
                kxa_audioplayer.close(c->audio);
                free(c->audio);
                c->audio = nullptr;
            }
            kxa_player::close_demux(c);
            printf("## MEDIAPLAYER END...\n");
            return nullptr;
        }
        default:
            break;
        }
        usleep(kIdleUs);
    }
}

int media_open(void *ctx) { return kxa_player::open_thread(ctx_of(ctx), t_mediaplayer); }
int media_close(void *ctx) { return kxa_player::close_thread(ctx_of(ctx)); }

bool in(int32_t s, std::initializer_list<int32_t> states)
{
    for (int32_t x : states)
        if (s == x)
            return true;
    return false;
}

// Takes the same kind of code and value list as the audio player's control, with the mutex taken
// per pair. It mostly just sets the state, and the thread acts on it at its next pass; outcomes go
// back through the out pointers.
int media_control(void *ctx, ...)
{
    auto *c = ctx_of(ctx);
    if (c == nullptr)
        return -1;
    va_list ap;
    va_start(ap, ctx);
    for (;;) {
        intptr_t code = kx_ctrl_next(ap);
        // A code out of range ends the list just as END does; what follows it is not read.
        if (code == KXA_CTRL_MEDIAPLAYER_END || code >= KXA_CTRL_MEDIAPLAYER_MAX)
            break;
        if (code == 3 || code == 9 || code == 13)
            continue; /* no value */
        intptr_t value = kx_ctrl_next(ap);
        int *out = reinterpret_cast<int *>(value);
        pthread_mutex_lock(&c->mutex);
        const int32_t s = c->state;
        switch (code) {
        case KXA_CTRL_MEDIAPLAYER_START:
            if (s == MEDIAPLAYER_IDLE) {
                printf("ERROR :: No media source.....\n");
                if (out != nullptr)
                    *out = -1;
                break;
            }
            // Holds the calling thread, in steps of one second, until prepare is through. The
            // mutex must be free during the sleep, or prepare could not store its figures and the
            // wait would never end.
            while (c->state == MEDIAPLAYER_INITIALIZED || c->state == MEDIAPLAYER_PREPARING) {
                printf("wait for MEDIAPLAYER_PREPARED .....\n");
                pthread_mutex_unlock(&c->mutex);
                sleep(1);
                pthread_mutex_lock(&c->mutex);
            }
            if (out != nullptr)
                *out = 0;
            c->state = MEDIAPLAYER_PLAYING;
            break;
        case KXA_CTRL_MEDIAPLAYER_PAUSE:
            if (s == MEDIAPLAYER_PLAYING) {
                c->state = MEDIAPLAYER_PAUSED;
                if (out != nullptr)
                    *out = 0;
            } else if (out != nullptr) {
                *out = -1;
            }
            break;
        case KXA_CTRL_MEDIAPLAYER_STOP:
            // Before playback has started a stop is refused with -1 and the state is left alone.
            if (in(s, {MEDIAPLAYER_PLAYING, MEDIAPLAYER_PAUSED, MEDIAPLAYER_EOF})) {
                c->state = MEDIAPLAYER_STOP;
                if (out != nullptr)
                    *out = 0;
            } else if (out != nullptr) {
                *out = -1;
            }
            break;
        case KXA_CTRL_MEDIAPLAYER_IS_PLAYING:
            // Paused counts as playing. Nothing is written otherwise, so the caller must set the
            // result to 0 first.
            if (in(s, {MEDIAPLAYER_PLAYING, MEDIAPLAYER_PAUSED}) && out != nullptr)
                *out = 1;
            break;
        case KXA_CTRL_MEDIAPLAYER_SEEK:
            if (in(s, {MEDIAPLAYER_PLAYING, MEDIAPLAYER_PAUSED, MEDIAPLAYER_EOF}) && c->demux != nullptr) {
                // Sets bits 0 and 1: frames that are not key frames build on earlier ones, which
                // the jump has skipped. Mask and jump share one hold of the mutex, so play_step
                // can't read a frame between them.
                c->keywait = 3;
                demux_avi_seek(c->demux, static_cast<int32_t>(value));
                // Read back at once so that GET_POSITION is right even while paused, and because
                // play_step starts the sound from this value after a pause.
                demux_avi_get_position(c->demux, &c->position);
                if (c->audio != nullptr) {
                    KXA_AUDIOPLAYER_CTX *a = c->audio;
                    // The audio control takes its own mutex, so this one is released first and the
                    // two are not held together. An audio player not yet started ignores the seek;
                    // play_step makes up for it with the stored position.
                    pthread_mutex_unlock(&c->mutex);
                    kx_control(kxa_audioplayer, a, KXA_CTRL_AUDIOPLAYER_SEEK, value);
                    pthread_mutex_lock(&c->mutex);
                }
            }
            break;
        case KXA_CTRL_MEDIAPLAYER_GET_DURATION:
            // The duration is known from PREPARED on, whereas the position below is given only
            // once playback has begun; other states yield 0.
            if (out != nullptr)
                *out = in(s, {MEDIAPLAYER_PREPARED, MEDIAPLAYER_PLAYING, MEDIAPLAYER_PAUSED, MEDIAPLAYER_EOF})
                           ? c->duration
                           : 0;
            break;
        case KXA_CTRL_MEDIAPLAYER_GET_POSITION:
            if (out != nullptr)
                *out = in(s, {MEDIAPLAYER_PLAYING, MEDIAPLAYER_PAUSED, MEDIAPLAYER_EOF}) ? c->position : 0;
            break;
        case KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE:
            kxa_player::set_datasource(c, reinterpret_cast<const char *>(value),
                                       "kxa_mediaplayer::KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE");
            break;
        case KXA_CTRL_MEDIAPLAYER_SELECT_TRACK:
            if (value <= c->video_tracks) {
                // A change of track makes channel 0 wait for its next key frame.
                c->keywait = value != c->track ? 1 : 0;
                c->track = static_cast<int32_t>(value);
            }
            break;
        case KXA_CTRL_MEDIAPLAYER_SET_OPTION:
            c->option = static_cast<int32_t>(value);
            break;
        default:
            break;
        }
        pthread_mutex_unlock(&c->mutex);
    }
    va_end(ap);
    return -1;
}

} // namespace

// The size given here is that of the whole context, frame buffer included, for whoever allocates
// it.
const KXA_PLAYER_OPERATION kxa_mediaplayer = {
    "kxa_mediaplayer", sizeof(KXA_MEDIAPLAYER_CTX), KXA_CTRL_MEDIAPLAYER_MAX, media_open, media_close,
    kxa_player::no_rw, kxa_player::no_w, media_control,
};
