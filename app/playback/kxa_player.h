/*
 * kxa_player.h - the two players of recordings, as device operation tables:
 * kxa_mediaplayer reads a recording's video through the demultiplexer and
 * feeds the decoder glue; kxa_audioplayer, which the media player creates
 * for recordings with audio, feeds the audio track to the speaker.
 *
 * Use: allocate ctxsize bytes, open, then
 *     kx_control(kxa_mediaplayer, ctx, KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE, path,
 *                KXA_CTRL_MEDIAPLAYER_START, &out);
 * and close (which stops the thread) before freeing the context. The
 * media player's control operation returns -1 whatever it did: results come
 * back through the out values. Each player has one thread and one mutex.
 */
#pragma once

#include "demux.avi.h"
#include "devctl.h"

#include <pthread.h>
#include <stdint.h>

/* Player states (both players; only the media player reaches EOF). */
enum KXA_MEDIAPLAYER_STATE {
    MEDIAPLAYER_ERROR = 0,
    MEDIAPLAYER_IDLE = 1,
    MEDIAPLAYER_INITIALIZED = 2,
    MEDIAPLAYER_PREPARING = 4,
    MEDIAPLAYER_PREPARED = 8,
    MEDIAPLAYER_PLAYING = 16,
    MEDIAPLAYER_PAUSED = 32,
    MEDIAPLAYER_STOP = 64,
    MEDIAPLAYER_EOF = 128,
};

enum KXA_CTRL_MEDIAPLAYER {
    KXA_CTRL_MEDIAPLAYER_END = 0,
    KXA_CTRL_MEDIAPLAYER_START = 1,          /* int out */
    KXA_CTRL_MEDIAPLAYER_PAUSE = 2,          /* int out */
    KXA_CTRL_MEDIAPLAYER_STOP = 4,           /* int out */
    KXA_CTRL_MEDIAPLAYER_IS_PLAYING = 5,     /* int out */
    KXA_CTRL_MEDIAPLAYER_SEEK = 6,           /* milliseconds */
    KXA_CTRL_MEDIAPLAYER_GET_DURATION = 7,   /* int out */
    KXA_CTRL_MEDIAPLAYER_GET_POSITION = 8,   /* int out */
    KXA_CTRL_MEDIAPLAYER_SET_DATASOURCE = 10, /* const char * */
    KXA_CTRL_MEDIAPLAYER_SELECT_TRACK = 11,  /* track */
    KXA_CTRL_MEDIAPLAYER_SET_OPTION = 12,    /* int */
    KXA_CTRL_MEDIAPLAYER_MAX = 14,
};

enum KXA_CTRL_AUDIOPLAYER {
    KXA_CTRL_AUDIOPLAYER_END = 0,
    KXA_CTRL_AUDIOPLAYER_START = 1,          /* int out */
    KXA_CTRL_AUDIOPLAYER_PAUSE = 2,          /* int out */
    KXA_CTRL_AUDIOPLAYER_STOP = 4,           /* int out */
    KXA_CTRL_AUDIOPLAYER_IS_PLAYING = 5,     /* int out */
    KXA_CTRL_AUDIOPLAYER_SEEK = 6,           /* milliseconds */
    KXA_CTRL_AUDIOPLAYER_GET_DURATION = 7,   /* int out */
    KXA_CTRL_AUDIOPLAYER_GET_POSITION = 8,   /* int out */
    KXA_CTRL_AUDIOPLAYER_SET_DATASOURCE = 10, /* const char * */
    KXA_CTRL_AUDIOPLAYER_SET_DEMUX = 11,     /* AVI_HANDLE * */
    KXA_CTRL_AUDIOPLAYER_SELECT_TRACK = 12,  /* track */
    KXA_CTRL_AUDIOPLAYER_MAX = 14,
};

#define KXA_PLAYER_PATH 256
#define KXA_MEDIAPLAYER_FRAME_BYTES (512 * 1024)
#define KXA_AUDIOPLAYER_PCM_BYTES 524580

typedef struct tagKXA_AUDIOPLAYER_CTX {
    char path[KXA_PLAYER_PATH];
    AVI_HANDLE *demux;
    pthread_mutex_t mutex;
    pthread_t thread;
    int32_t state;
    uint8_t pcm[KXA_AUDIOPLAYER_PCM_BYTES];
    int32_t bytes;
    int32_t tracks;
    int32_t track;
    int32_t duration;
    int32_t position;
    int32_t has_thread; /* host: the thread was started and not joined */
} KXA_AUDIOPLAYER_CTX;

typedef struct tagKXA_MEDIAPLAYER_CTX {
    char path[KXA_PLAYER_PATH];
    AVI_HANDLE *demux;
    KXA_AUDIOPLAYER_CTX *audio;
    int32_t audio_state;
    pthread_mutex_t mutex;
    pthread_t thread;
    int32_t state;
    int32_t video_tracks;
    int32_t audio_tracks;
    int32_t track;
    int32_t keywait; /* bit n: channel n waits for its next key frame */
    int32_t duration;
    int32_t fps[4];
    int32_t position;
    int32_t option;
    int32_t has_thread; /* host: the thread was started and not joined */
    uint8_t frame[KXA_MEDIAPLAYER_FRAME_BYTES];
} KXA_MEDIAPLAYER_CTX;

typedef struct tagKXA_PLAYER_OPERATION {
    const char *name;
    int ctxsize;
    int maxctrl;
    int (*open)(void *ctx);
    int (*close)(void *ctx);
    int (*read)(void *ctx, void *buf, int size);
    int (*write)(void *ctx, const void *buf, int size);
    int (*control)(void *ctx, ...);
} KXA_PLAYER_OPERATION;

extern const KXA_PLAYER_OPERATION kxa_mediaplayer;
extern const KXA_PLAYER_OPERATION kxa_audioplayer;
