/*
 * kxa_player_thread.h - what the audio and the media player share: the
 * state word under the player's mutex, the thread that runs the player,
 * the demultiplexer handle given back when the thread ends, and the data
 * source check.
 *
 * Both contexts (kxa_player.h) have path, demux, mutex, thread, state and
 * has_thread; these helpers work on either.
 */
#pragma once

#include "kxa_player.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace kxa_player {

template <typename Ctx> int32_t get_state(Ctx *c)
{
    pthread_mutex_lock(&c->mutex);
    int32_t s = c->state;
    pthread_mutex_unlock(&c->mutex);
    return s;
}

template <typename Ctx> void set_state(Ctx *c, int32_t s)
{
    pthread_mutex_lock(&c->mutex);
    c->state = s;
    pthread_mutex_unlock(&c->mutex);
}

/* Clears the context and starts its thread, which finds it idle; 0, or -1
 * without a context or a thread. */
template <typename Ctx> int open_thread(Ctx *c, void *(*run)(void *))
{
    if (c == nullptr)
        return -1;
    memset(c, 0, sizeof(*c));
    pthread_mutex_init(&c->mutex, nullptr);
    c->state = MEDIAPLAYER_IDLE;
    if (pthread_create(&c->thread, nullptr, run, c) != 0)
        return -1;
    c->has_thread = 1;
    return 0;
}

/* Tells the thread to stop and waits until it has. */
template <typename Ctx> int close_thread(Ctx *c)
{
    if (c == nullptr)
        return -1;
    set_state(c, MEDIAPLAYER_STOP);
    if (c->has_thread) {
        pthread_join(c->thread, nullptr);
        c->has_thread = 0;
    }
    return 0;
}

/* On the thread's way out: takes the demultiplexer from the context and
 * closes it. */
template <typename Ctx> void close_demux(Ctx *c)
{
    pthread_mutex_lock(&c->mutex);
    AVI_HANDLE *demux = c->demux;
    c->demux = nullptr;
    pthread_mutex_unlock(&c->mutex);
    if (demux != nullptr)
        demux_avi_close(demux);
}

/* SET_DATASOURCE, under the mutex: a regular file becomes the source and
 * the thread prepares it; anything else is logged under the control's
 * name and changes nothing. */
template <typename Ctx> void set_datasource(Ctx *c, const char *path, const char *control)
{
    struct stat st;
    if (path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        snprintf(c->path, sizeof(c->path), "%s", path);
        c->state = MEDIAPLAYER_INITIALIZED;
    } else {
        printf("ERROR : %s No file found!(%s) \n", control, path != nullptr ? path : "");
    }
}

/* The players are driven through their controls only. */
inline int no_rw(void *, void *, int) { return -1; }
inline int no_w(void *, const void *, int) { return -1; }

} // namespace kxa_player
