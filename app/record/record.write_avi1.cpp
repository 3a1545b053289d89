/*
 * record.write_avi1.cpp - the normal writer: continuous recording into AVI
 * files that roll over every 30 s or 0x4400000 bytes.
 *
 * Threads: the normal pop session's thread writes records
 * (write_avi1_data); the record manager's thread opens and closes. The
 * writer's mutex serialises them; a roll-over closes and opens inside the
 * data call with the mutex held.
 *
 * DESIGN: a file starts with a key frame of the front camera; the rear
 * camera joins at its next key frame. At every front key frame the writer
 * notes the pop session's position and rewrites the header, so a file cut
 * by a power loss is at most one group of pictures behind. At a roll-over
 * the session is stepped back to that key frame: the records from it on
 * end one file and start the next, so no frame is lost between files.
 * A clock jump (more than 2 s forward or 1 s back between frames) ends the
 * file too, since the file's time line would be wrong.
 */
#include "record.write_avi1.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "kx_board.h"
#include "record.manager.h"
#include "record.write_text2.h"
#include "sml.glue.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define WLOG(level, fmt, ...) \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr const char *kNormalFolder = "/mnt/mmc/normal";
constexpr int kFshBytes = 72;
constexpr int kCodecH264 = 1;
constexpr int kNormalSession = 0;
constexpr int64_t kJumpForwardMs = 2000;
constexpr int64_t kJumpBackMs = 1000;
constexpr int64_t kShortEventMs = 8000;

WRITE_AVI *g_normal = nullptr;
int g_ch0_started = 0;  /* channel 0 has started in the current file */
int g_saved_popid = 0;  /* normal session position at the last front key frame */

/* Opens the file of the given name builder's kind for channel 0. */
int open_channel0(WRITE_AVI *w, bool parking_name)
{
    write_util_check_dir(w->folder);
    int cams = get_camera_max_channel();
    int rc = parking_name ? MakePRKFileName(nullptr, cams, w->path)
                          : MakeINFFileName(nullptr, cams, w->path);
    if (rc != 0 || write_util_free_name(w->path, sizeof(w->path)) != 0) {
        WLOG(2, "Fail! MakeINFFileName, channel:%d file_path:%s", 0, w->path);
        return -3;
    }
    w->ch[0].fp = AVI_open_output_file(kx_path(w->path).c_str());
    if (w->ch[0].fp == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: AVI Open Error:%s[\n", __FILE__, __LINE__, __func__, w->path);
        return -4;
    }
    AVI_set_video(w->ch[0].fp, w->ch[0].width, w->ch[0].height, w->ch[0].fps,
                  w->ch[0].compressor);
    return 0;
}

} // namespace

/* ---- shared with the event writer ---------------------------------------------- */

void write_avi1_set_channel(WRITE_AVI *w, int channel)
{
    const SML_PARAM &p = sml_param[channel];
    WRITE_AVI_CH &c = w->ch[channel];
    snprintf(c.compressor, sizeof(c.compressor), "%s", "H264");
    c.fps = p.framerate;
    c.width = p.width;
    c.height = p.height;
}

int write_avi1_has_rear(const WRITE_AVI *w)
{
    return w->ch[0].fp != nullptr && w->ch[0].fp->video[1].strn != 0 ? 1 : 0;
}

void write_avi1_clear_channel(WRITE_AVI_CH *c)
{
    c->started = 0;
    c->bytes = 0;
    c->first_sec = 0;
    c->first_usec = 0;
    c->first_ms = 0;
    c->last_ms = 0;
}

int write_avi1_audio(WRITE_AVI *w, const RECORD_FRAME *f, const uint8_t *payload)
{
    if (AVI_write_audio(w->ch[0].fp, payload + f->v_length, f->a_length) != 0) {
        WLOG(2, "Fail! AVI_write_audio, %s: %s", w->path, strerror(errno));
        return -9;
    }
    return 0;
}

int write_avi1_video(WRITE_AVI *w, const RECORD_FRAME *f, const void *header,
                     const uint8_t *payload)
{
    AVI_HANDLE *fp = w->ch[0].fp;
    WRITE_AVI_CH &c = w->ch[f->channel];
    /* a file opened before the rear camera was plugged in has no stream for
     * it; one opened with it takes every rear frame, whenever the camera
     * came */
    if (f->channel == 1 && !write_avi1_has_rear(w))
        return 0;
    int64_t t = static_cast<int64_t>(f->time) * 1000 + f->msec;
    c.last_ms = t;
    if (c.first_ms == 0)
        c.first_ms = t;
    if (f->channel == 1) {
        if (AVI_write_frame2(fp, payload, f->v_length, f->vop_type) != 0) {
            WLOG(2, "Fail! AVI_write_frame2, %s: %s", w->path, strerror(errno));
            return -4;
        }
        return 0;
    }
    if (AVI_write_frame(fp, payload, f->v_length, f->vop_type) != 0) {
        WLOG(2, "Fail! AVI_write_frame");
        return -4;
    }
    c.bytes += f->v_length;
    if (AVI_write_data(fp, header, kFshBytes) != 0) {
        WLOG(2, "Fail! AVI_write_data");
        return -5;
    }
    call_AVI_write_info(fp, f->text_index);
    return 0;
}

int write_avi1_hand_over(AVI_HANDLE *fp, char *path, int64_t first_sec, int64_t rec_time)
{
    int rc = AVI_close(fp);
    if (rc != 0) {
        /* its cache or index did not reach the card: the file keeps its
         * .tmp name, and the repair at the next mount mends what is there */
        WLOG(2, "Fail! AVI_close, iRet:%d", rc);
        return -2;
    }
    rc = write_avi1_rename(path, first_sec, rec_time);
    if (rc != 0) {
        WLOG(2, "Fail! write_avi1_rename, iRet:%d", rc);
        return -3;
    }
    return 0;
}

int write_avi1_update_header(WRITE_AVI *w)
{
    if (AVI_update_header(w->ch[0].fp) != 0) {
        /* the failed update closed and freed the file: forget it */
        w->ch[0].fp = nullptr;
        WLOG(2, "Fail! AVI_update_header");
        return -8;
    }
    return 0;
}

/* Adds the audio and text streams to a file after its last video stream. */
void write_avi1_add_streams(WRITE_AVI *w, int channel)
{
    int usb = sml_us_scan_devices();
    int last = rearcam_is_detected() ? 1 : 0;
    BL_Trace(__FILE__, __LINE__, __func__, 1, 2, "sm_usbcam_scandevice(%d) channel(%d) s_channel(%d)\n",
             usb, channel, last);
    /* with USB cameras the streams go with a USB channel the recorder never opens */
    if (usb != 0 || channel != last)
        return;
    int rate = 22050, bits = 16;
    sml_ae_get_param(&rate, &bits);
    AVI_set_audio(w->ch[0].fp, 1, rate, bits, 1);
    AVI_set_text(w->ch[0].fp, RecordFolderType(w->folder));
    AVI_set_adas_text(w->ch[0].fp, 0);
}

/* The measured frame rates go into the file before it is closed. */
void write_avi1_store_rates(WRITE_AVI *w, const char *prefix)
{
    AVI_HANDLE *fp = w->ch[0].fp;
    int64_t d[WRITE_AVI_CHANNELS];
    for (int c = 0; c < WRITE_AVI_CHANNELS; c++) {
        d[c] = w->ch[c].last_ms - w->ch[c].first_ms;
        long frames = static_cast<long>(fp->video[c].frames);
        fp->video[c].fps = avi_measured_fps(frames, d[c], fp->video[c].fps);
        dbgMsg(6, "[%s:%d(%s):: %sCH%d Duration:%d vframe:%ld fps:%f]\n", __FILE__, __LINE__,
               __func__, prefix, c + 1, static_cast<int>(d[c]), frames, fp->video[c].fps);
    }
}

/* ---- normal writer ------------------------------------------------------------------ */

WRITE_AVI *write_avi1_context(void)
{
    return g_normal;
}

int write_avi1_init(void)
{
    if (g_normal != nullptr)
        return 1;
    WRITE_AVI *w = static_cast<WRITE_AVI *>(calloc(1, sizeof(WRITE_AVI)));
    if (w == nullptr) {
        WLOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return 0;
    }
    pthread_mutex_init(&w->mutex, nullptr);
    w->size_limit = WRITE_AVI_NORMAL_SIZE_LIMIT;
    w->time_limit = WRITE_AVI_NORMAL_TIME_LIMIT;
    snprintf(w->folder, sizeof(w->folder), "%s", kNormalFolder);
    if (disk_detection("mmcblk0p1"))
        write_util_check_dir(w->folder);
    textinfo_buffer_init();
    g_normal = w;
    return 1;
}

int write_avi1_get_file(void)
{
    return g_normal != nullptr && __atomic_load_n(&g_normal->open, __ATOMIC_ACQUIRE) ? 1 : 0;
}

int open_avi1_file(int channel)
{
    WRITE_AVI *w = g_normal;
    if (w == nullptr) {
        WLOG(2, "write_avi is NULL");
        return -1;
    }
    if (channel == 0) {
        int rc = open_channel0(w, BBoxAppIsParkingMode() != 0);
        if (rc != 0)
            return rc;
    } else {
        if (w->ch[0].fp == nullptr) {
            WLOG(2, "## ERROR");
            return -5;
        }
        AVI_set_video2(w->ch[0].fp, w->ch[1].width, w->ch[1].height, w->ch[1].fps,
                       w->ch[1].compressor);
    }
    write_avi1_add_streams(w, channel);
    int rc = AVI_update_header(w->ch[0].fp);
    if (rc != 0) {
        /* the failed update closed and freed the file */
        w->ch[0].fp = nullptr;
        WLOG(2, "Fail! AVI_update_header, iRet:%d", rc);
        return -6;
    }
    if (channel == 0)
        WLOG(6, "FILE  OPEN %s", w->path);
    write_avi1_clear_channel(&w->ch[channel]);
    return 0;
}

int open_avi1_param_setting(int channel)
{
    write_avi1_set_channel(g_normal, channel);
    int rc = open_avi1_file(channel);
    if (rc != 0) {
        WLOG(2, "Fail! open_avi1_file, index:%d iRet:%d", channel, rc);
        return -1;
    }
    return 0;
}

int open_avi1_files(void)
{
    WRITE_AVI *w = g_normal;
    int rc = open_avi1_param_setting(0);
    if (rc != 0) {
        WLOG(2, "Fail! open_avi1_param_setting(0), iRet:%d", rc);
        return -2;
    }
    if (rearcam_is_detected()) {
        rc = open_avi1_param_setting(1);
        if (rc != 0) {
            WLOG(2, "Fail! open_avi1_param_setting(1), iRet:%d", rc);
            /* nothing is in the front file yet: close and remove it */
            if (w->ch[0].fp != nullptr) {
                AVI_close(w->ch[0].fp);
                w->ch[0].fp = nullptr;
            }
            unlink(kx_link_path(w->path).c_str());
            return -3;
        }
    }
    g_ch0_started = 0;
    write_avi1_set_open(w, 1);
    set_camera_change_status(0); /* the new file has a stream for each camera present */
    return 0;
}

int write_avi1_msg_open(void)
{
    WRITE_AVI *w = g_normal;
    if (w == nullptr)
        return -1;
    pthread_mutex_lock(&w->mutex);
    dbgMsg(6, "[%s:%d(%s):: MSG_OPEN_AVI1]\n", __FILE__, __LINE__, __func__);
    int ret = 0;
    if (!w->open) {
        int rc = open_avi1_files();
        if (rc != 0) {
            WLOG(2, "Fail! open_avi1_files, ret:%d", rc);
            ret = -2;
        }
    }
    pthread_mutex_unlock(&w->mutex);
    return ret;
}

int close_avi1_file(int channel, char *path)
{
    (void)channel; /* both channels are in channel 0's file */
    WRITE_AVI *w = g_normal;
    AVI_HANDLE *fp = w->ch[0].fp;
    if (fp == nullptr) {
        write_avi1_set_open(w, 0);
        return -1;
    }
    int64_t d0 = w->ch[0].last_ms - w->ch[0].first_ms;
    int64_t d1 = w->ch[1].last_ms - w->ch[1].first_ms;
    int64_t rec_time = d0 > d1 ? d0 : d1;
    int64_t first_sec = w->ch[0].first_sec;
    long frames0 = AVI_video_frames(fp);
    long frames1 = static_cast<long>(fp->video[1].frames);
    bool event_active = RecordIsEventActive() != 0;
    if (frames0 < static_cast<long>(fp->video[0].fps) || (rec_time < kShortEventMs && event_active))
        WLOG(4, "Invalid! channel:%d frames:%d frame_rate:%d recording_time:%lld record_status_event:%d",
             0, static_cast<int>(frames0), static_cast<int>(fp->video[0].fps),
             static_cast<long long>(rec_time), event_active ? 1 : 0);
    write_avi1_store_rates(w, "");
    for (WRITE_AVI_CH &c : w->ch)
        write_avi1_clear_channel(&c);
    if (write_avi1_has_rear(w) && frames1 == 0)
        dbgMsg(2, "[%s:%d] Even though avi file set 2channel, 1channel is only saved, so It'll be removed!\n",
               __FILE__, __LINE__);

    w->ch[0].fp = nullptr;
    write_avi1_set_open(w, 0);
    if (frames0 == 0) {
        /* closed before its first key frame came (an event right after the
         * open): nothing to play, so nothing to keep or list */
        AVI_close(fp);
        dbgMsg(4, "[%s:%d(%s):: Invalid! no frame in %s: removed]\n", __FILE__, __LINE__, __func__,
               path);
        dvr_rename_normalblank(path);
        return 0;
    }
    return write_avi1_hand_over(fp, path, first_sec, rec_time);
}

int write_avi1_msg_close(void)
{
    WRITE_AVI *w = g_normal;
    if (w == nullptr)
        return -1;
    pthread_mutex_lock(&w->mutex);
    dbgMsg(6, "[%s:%d(%s):: MSG_CLOSE_AVI, fp_path:%s\n", __FILE__, __LINE__, __func__, w->path);
    int rc = 0;
    if (w->open) {
        write_avi1_set_open(w, 0);
        rc = close_avi1_file(0, w->path);
        g_ch0_started = 0;
    }
    pthread_mutex_unlock(&w->mutex);
    return rc;
}

int write_avi1_data(void *header, void *record)
{
    WRITE_AVI *w = g_normal;
    if (w == nullptr || header == nullptr || record == nullptr)
        return 0;
    pthread_mutex_lock(&w->mutex);
    int ret = 0;
    RECORD_FRAME f;
    record_frame_parse(static_cast<const uint8_t *>(header), &f);
    const uint8_t *payload = static_cast<const uint8_t *>(record) + kFshBytes;
    int ch = f.channel;
    AVI_HANDLE *fp = w->ch[0].fp;

    if (!w->open || fp == nullptr || ch >= WRITE_AVI_CHANNELS)
        goto out;

    /* 1. audio goes in once a camera has started in this file */
    if (f.a_length != 0) {
        if ((w->ch[0].started || w->ch[1].started) && write_avi1_audio(w, &f, payload) != 0) {
            ret = -9;
            goto out;
        }
        if (f.v_length == 0)
            goto out;
    }

    /* 2. a channel starts at its key frame; the rear waits for the front */
    if (!w->ch[ch].started && f.vop_type != 1)
        goto out;
    if (ch == 1 && !g_ch0_started)
        goto out;
    w->ch[ch].started = 1;
    if (ch == 0) {
        g_ch0_started = 1;
        if (f.vop_type == 1)
            g_saved_popid = sml_popID_get(kNormalSession);
    }

    /* 3. video */
    if (f.codec_type == kCodecH264 && f.v_length > 0) {
        int64_t t = static_cast<int64_t>(f.time) * 1000 + f.msec;
        WRITE_AVI_CH &c = w->ch[ch];
        if (c.last_ms != 0 && (t > c.last_ms + kJumpForwardMs || t < c.last_ms - kJumpBackMs)) {
            dbgMsg(5, "[%s:%d(%s):: System time has been changed! timediff:%lld, old:%lld, new:%lld]\n",
                   __FILE__, __LINE__, __func__, static_cast<long long>(t - c.last_ms),
                   static_cast<long long>(c.last_ms), static_cast<long long>(t));
            int rc = close_avi1_file(0, w->path);
            g_ch0_started = 0;
            if (rc != 0) {
                WLOG(2, "Fail! close_avi1_file");
                ret = -6;
                goto out;
            }
            if (open_avi1_files() != 0) {
                WLOG(2, "Fail! open_avi1_files");
                ret = -7;
            }
            goto out; /* the record at the jump is dropped */
        }
        ret = write_avi1_video(w, &f, header, payload);
        if (ret != 0)
            goto out;
    }

    /* 4. roll-over: only the front channel rolls */
    {
        WRITE_AVI_CH &c = w->ch[ch];
        int64_t elapsed = static_cast<int64_t>(f.time) - c.first_sec;
        if (elapsed < 0)
            elapsed = 0;
        int64_t size = fp->pos + 8 + AVI_INDEX_ENTRY_BYTES * fp->n_idx;
        if (elapsed > w->time_limit || static_cast<uint64_t>(size) > w->size_limit) {
            if (c.first_sec == 0) {
                /* every file's first record time is set here, on its first record */
                c.first_sec = f.time;
                c.first_usec = static_cast<int64_t>(f.msec) * 1000;
            } else if (ch == 0) {
                if (close_avi1_file(0, w->path) != 0) {
                    WLOG(2, "Fail! close_avi1_file");
                    ret = -6;
                    goto out;
                }
                if (open_avi1_files() != 0) {
                    WLOG(2, "Fail! open_avi1_files");
                    ret = -7;
                    goto out;
                }
                g_ch0_started = 0;
                /* the session delivers again from the last front key frame */
                sml_popID_set(kNormalSession, g_saved_popid - 1);
                goto out;
            }
        }
    }

    /* 5. the header on the card is at most one group of pictures old */
    if (ch == 0 && f.vop_type == 1 && write_avi1_update_header(w) != 0) {
        write_avi1_set_open(w, 0);
        g_ch0_started = 0;
        ret = -8;
    }
out:
    pthread_mutex_unlock(&w->mutex);
    return ret;
}
