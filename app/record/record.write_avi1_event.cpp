/*
 * record.write_avi1_event.cpp - the event writer: one AVI file per event,
 * from 11 s before the event to the end of its window.
 *
 * Threads: the event pop session's thread writes records; the record
 * manager's thread sets the folder, opens and closes. The writer's mutex
 * serialises them.
 *
 * DESIGN: the record manager decides when an event file ends, so this
 * writer neither rolls over nor watches the clock. A file that holds less
 * than one second of video is not worth keeping and is removed on close;
 * so is a two-camera file into which the rear camera never came.
 */
#include "record.write_avi1.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "kx_board.h"
#include "record.write_text2.h"
#include "sml.glue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define WLOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr const char *kEventFolder = "/mnt/mmc/event";
constexpr int kFshBytes = 72;
constexpr int kCodecH264 = 1;

WRITE_AVI *g_event = nullptr;

/* Removes an event file that is not kept. */
void discard(const char *path)
{
    dbgMsg(2, "[%s::%d(%s):: Event Record! >>>> rename and add %s blanklist ]\n", __FILE__,
           __LINE__, __func__, path);
    dvr_rename_evtblank(path);
}

} // namespace

WRITE_AVI *write_avi1_event_context(void)
{
    return g_event;
}

int write_avi1_event_init(void)
{
    if (g_event != nullptr)
        return 1;
    WRITE_AVI *w = static_cast<WRITE_AVI *>(calloc(1, sizeof(WRITE_AVI)));
    if (w == nullptr) {
        WLOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return 0;
    }
    pthread_mutex_init(&w->mutex, nullptr);
    snprintf(w->folder, sizeof(w->folder), "%s", kEventFolder);
    textinfo_buffer_init();
    g_event = w;
    return 1;
}

int write_avi1_event_set_path(int type)
{
    WRITE_AVI *w = g_event;
    if (w == nullptr)
        return -1;
    const char *folder = "normal";
    if (type & 4)
        folder = "event";
    else if (type & 2)
        folder = "parking";
    else if (type & 1)
        folder = "event";
    pthread_mutex_lock(&w->mutex);
    snprintf(w->folder, sizeof(w->folder), "/mnt/mmc/%s", folder);
    write_util_check_dir(w->folder);
    pthread_mutex_unlock(&w->mutex);
    return 0;
}

int write_avi1_event_get_file(void)
{
    return g_event != nullptr && g_event->open ? 1 : 0;
}

int open_avi1_event_file(int channel)
{
    WRITE_AVI *w = g_event;
    if (w == nullptr) {
        WLOG(2, "write_avi is NULL");
        return -1;
    }
    if (channel == 0) {
        write_util_check_dir(w->folder);
        int cams = get_camera_max_channel();
        int type = RecordFolderType(w->folder);
        int rc;
        if (type == RECORD_TYPE_PARKING)
            rc = MakePRKFileName(nullptr, cams, w->path);
        else if (type == RECORD_TYPE_EVENT || type == RECORD_TYPE_MANUAL)
            rc = MakeEVTFileName(nullptr, cams, w->path);
        else
            rc = MakeINFFileName(nullptr, cams, w->path);
        if (rc != 0 || write_util_free_name(w->path, sizeof(w->path)) != 0) {
            WLOG(2, "Fail! MakeEVTFileName, channel:%d file_path:%s", 0, w->path);
            return -3;
        }
        w->ch[0].fp = AVI_open_output_file(kx_path(w->path).c_str());
        if (w->ch[0].fp == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: AVI Open Error:%s[\n", __FILE__, __LINE__, __func__, w->path);
            return -4;
        }
        AVI_set_video(w->ch[0].fp, w->ch[0].width, w->ch[0].height, w->ch[0].fps,
                      w->ch[0].compressor);
        printf("[FILE  OPEN] %s\n", w->path);
    } else {
        if (w->ch[0].fp == nullptr) {
            WLOG(2, "## ERROR");
            return -5;
        }
        AVI_set_video2(w->ch[0].fp, w->ch[1].width, w->ch[1].height, w->ch[1].fps,
                       w->ch[1].compressor);
    }
    write_avi1_add_streams(w, channel);
    if (AVI_update_header(w->ch[0].fp) != 0) {
        w->ch[0].fp = nullptr; /* closed and freed by the failed update */
        WLOG(2, "Fail! AVI_update_header");
        return -6;
    }
    write_avi1_clear_channel(&w->ch[channel]);
    sync();
    return 0;
}

int write_avi1_event_msg_open(void)
{
    WRITE_AVI *w = g_event;
    if (w == nullptr)
        return -1;
    pthread_mutex_lock(&w->mutex);
    int ret = 0;
    if (!w->open) {
        write_avi1_set_channel(w, 0);
        ret = open_avi1_event_file(0);
        if (ret == 0 && rearcam_is_detected()) {
            write_avi1_set_channel(w, 1);
            ret = open_avi1_event_file(1);
        }
        if (ret != 0)
            WLOG(2, "Fail! open_avi1_event_file, ret:%d", ret);
        /* the event stays without a file when it cannot be made: its
         * records are dropped */
        w->open = 1;
    }
    pthread_mutex_unlock(&w->mutex);
    return ret;
}

int close_avi1_event_file(int channel, char *path)
{
    (void)channel;
    WRITE_AVI *w = g_event;
    AVI_HANDLE *fp = w->ch[0].fp;
    if (fp == nullptr)
        return -1;
    long frames0 = AVI_video_frames(fp);
    long frames1 = static_cast<long>(fp->video[1].frames);
    double configured = fp->video[0].fps;
    int64_t first_sec = w->ch[0].first_sec;
    int64_t d0 = w->ch[0].last_ms - w->ch[0].first_ms;
    write_avi1_store_rates(w, "Event Record! >>>> ");
    for (WRITE_AVI_CH &c : w->ch)
        write_avi1_clear_channel(&c);
    w->ch[0].fp = nullptr;

    if (get_camera_max_channel() == 2 && frames1 == 0 && !get_camera_change_status()) {
        dbgMsg(2,
               "[%s:%d(%s):: Event Record! >>>> Even though avi file set 2channel, 1channel is "
               "only saved, so It'll be removed!\n",
               __FILE__, __LINE__, __func__);
        AVI_close(fp);
        discard(path);
        return 0;
    }
    if (frames0 < static_cast<long>(configured)) {
        int rc = AVI_close(fp);
        discard(path); /* less than one second of video */
        return rc != 0 ? -2 : 0;
    }
    int rc = write_avi1_hand_over(fp, path, first_sec, d0);
    if (rc == 0)
        dbgMsg(6, "[%s:%d(%s):: Event Record! >>>> FILE CLOSE, %s]\n", __FILE__, __LINE__,
               __func__, path);
    return rc;
}

int write_avi1_event_msg_close(void)
{
    WRITE_AVI *w = g_event;
    if (w == nullptr)
        return -1;
    pthread_mutex_lock(&w->mutex);
    int rc = 0;
    if (w->open) {
        w->open = 0;
        rc = close_avi1_event_file(0, w->path);
    }
    pthread_mutex_unlock(&w->mutex);
    return rc;
}

int write_avi1_event_data(void *header, void *record)
{
    WRITE_AVI *w = g_event;
    if (w == nullptr || header == nullptr || record == nullptr)
        return 0;
    pthread_mutex_lock(&w->mutex);
    RECORD_FRAME f;
    record_frame_parse(static_cast<const uint8_t *>(header), &f);
    const uint8_t *payload = static_cast<const uint8_t *>(record) + kFshBytes;
    int ch = f.channel;
    AVI_HANDLE *fp = w->ch[0].fp;
    int ret = 1;

    if (!w->open || fp == nullptr || ch >= WRITE_AVI_CHANNELS ||
        (!w->ch[ch].started && f.vop_type != 1)) {
        ret = 0; /* audio of a channel that has not started goes too */
        goto out;
    }
    if (f.a_length != 0) {
        if (write_avi1_audio(w, &f, payload) != 0) {
            ret = -9;
            goto out;
        }
        if (f.v_length == 0) {
            ret = 0;
            goto out;
        }
    }
    if (f.codec_type == kCodecH264 && f.v_length > 0) {
        WRITE_AVI_CH &c = w->ch[ch];
        c.started = 1;
        if (c.first_ms == 0) {
            c.first_sec = f.time;
            c.first_usec = static_cast<int64_t>(f.msec) * 1000;
        }
        int rc = write_avi1_video(w, &f, header, payload);
        if (rc == 0 && ch == 0 && f.vop_type == 1)
            rc = write_avi1_update_header(w);
        if (rc != 0)
            ret = rc;
    }
out:
    pthread_mutex_unlock(&w->mutex);
    return ret;
}
