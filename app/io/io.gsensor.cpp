/*
 * io.gsensor.cpp - the main application's G-sensor module over the
 * kxa_gsensor table.
 *
 * Callers: start-up and shutdown (io_open_all, io_close), the recorder
 * (monitoring on and off around recording), the screens (sensitivity,
 * readings). The monitoring thread belongs to the table.
 *
 * DESIGN: one context, allocated at open and kept in a module handle; the
 * handle is tested first in every operation, so nothing reaches a sensor
 * that failed to open. Impact thresholds come from the user's sensitivity
 * level (50, 70 or 90, or the setup's own three triggers), given in tenths
 * of a g and kept in counts of 1 mg.
 */
#include "io.gsensor.h"

#include "ViduLog.h"
#include "app_dit.h"
#include "camera.manager.h"
#include "devctl.h"
#include "event.manager.h"
#include "kxa_gsensor.h"
#include "record.manager.h"
#include "record.write_text2.h"
#include "system.setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Owns the one G-sensor context of the application and turns module calls into control codes for
// the kxa_gsensor table. Opening creates the context, sets the thresholds, hands over the
// callbacks and starts the table's thread; closing stops that thread before the context is
// destroyed. Sensitivity settings pass through gsensor_threshold_of() and reach the table as four
// numbers, three axes and a critical one. An impact comes back through gsensor_callback(), which
// starts an event only while recording is active.
constexpr int kIntervalUs = 50000;
constexpr int kLevelTrigger[3] = {50, 70, 90};
constexpr int kReadGapMs = 10;

KXA_GSENSOR_CTX *g_gsensor = nullptr;
int g_interval_us = kIntervalUs;

// The table takes the four thresholds as one array, in the order x, y, z, critical. The handle is
// not tested here, so callers must do that first.
int apply_thresholds(int x, int y, int z, int critical)
{
    int t[4] = {x, y, z, critical};
    return kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_SET_SENSITIVITY, t);
}

} // namespace

int gsensor_threshold_of(int value)
{
    // An input of 98 gives 1000 counts. The division drops the remainder, so levels 50, 70 and 90
    // become 510, 714 and 918.
    return value * 1000 / 98;
}

int open_gsensor(void)
{
    // A repeated open keeps the running context and its thread.
    if (g_gsensor != nullptr)
        return 0;
    void *ctx = calloc(1, static_cast<size_t>(kxa_gsensor.ctxsize));
    if (ctx == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return -1;
    }
    // The context is constructed in memory from calloc, so closing has to call the destructor by
    // hand and then use free, not delete.
    g_gsensor = new (ctx) KXA_GSENSOR_CTX;
    kxa_gsensor.open(g_gsensor, KXA_GSENSOR_NAME);
    g_interval_us = kIntervalUs;
    // This needs the handle set above, and it comes before the thread start so that the thread
    // does not begin without thresholds.
    gsensor_sensitive_set(stUsetup.usAccSenseLevel);
    // Starts as a failure, so a start request that reports nothing is not taken for success.
    int started = -1;
    // The list names the callbacks and the interval ahead of the thread start, and switches
    // monitoring on last.
    kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_TEXT_CALLBACK, update_adas_textinfo_track,
               KXA_CTRL_GSENSOR_DATA_CALLBACK, BboxAppWriteDataStream,
               KXA_CTRL_GSENSOR_LUMA_CALLBACK, CameraGetLuminance,
               KXA_CTRL_GSENSOR_EVENT_CALLBACK, gsensor_callback, KXA_CTRL_GSENSOR_INTERVAL,
               kIntervalUs, KXA_CTRL_GSENSOR_THREAD_START, &started,
               KXA_CTRL_GSENSOR_MONITORING, 1);
    if (started != 0) {
        printf("[ERROR] g-sensor thread create faile ");
        return -2;
    }
    return 0;
}

int close_gsensor(void)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL close_gsensor() ");
        return -1;
    }
    int stopped = -1;
    kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_THREAD_STOP, &stopped);
    // If the thread did not stop it may still be using the context, so nothing is freed and the
    // handle stays set; close can then be tried again.
    if (stopped != 0) {
        printf("[ERROR] g-sensor thread join fail ");
        return -1;
    }
    kxa_gsensor.close(g_gsensor);
    g_gsensor->~KXA_GSENSOR_CTX();
    free(g_gsensor);
    g_gsensor = nullptr;
    return 0;
}

int gsensor_monitoring_start(void)
{
    if (g_gsensor == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! ctx is NULL]\n", __FILE__, __LINE__, __func__);
        return -1;
    }
    dbgMsg(6, "[%s:%d(%s):: Start!]\n", __FILE__, __LINE__, __func__);
    kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_MONITORING, 1);
    dbgMsg(6, "[%s:%d(%s):: Done!]\n", __FILE__, __LINE__, __func__);
    return 0;
}

int gsensor_monitoring_stop(void)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL gsensor_monitoring_stop() ");
        return -1;
    }
    return kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_MONITORING, 0);
}

int gsensor_intaval_set(int us)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL gsensor_intaval_set() ");
        return -1;
    }
    if (us < 0)
        printf("[ERROR] value error [%d] gsensor_intaval_set()\n", us);
    g_interval_us = us;
    return kx_control(kxa_gsensor, g_gsensor, KXA_CTRL_GSENSOR_INTERVAL, us);
}

void gsensor_level_thresholds(int level, int out[4])
{
    int x, y, z;
    // Levels 0 to 2 use one trigger for all three axes, so level 1 gives 714 on each. Any other
    // level takes the three triggers from the setup.
    if (level >= 0 && level <= 2) {
        x = y = z = kLevelTrigger[level];
    } else {
        x = stUsetup.usAccTriggerX;
        y = stUsetup.usAccTriggerY;
        z = stUsetup.usAccTriggerZ;
    }
    out[0] = gsensor_threshold_of(x);
    out[1] = gsensor_threshold_of(y);
    out[2] = gsensor_threshold_of(z);
    // The critical threshold comes from the setup whatever the level is.
    out[3] = gsensor_threshold_of(stUsetup.usAccCritical);
}

int gsensor_sensitive_set(int level)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL gsensor_sensitive_set() ");
        return -1;
    }
    int t[4];
    gsensor_level_thresholds(level, t);
    return apply_thresholds(t[0], t[1], t[2], t[3]);
}

int gsensor_sensitive_set_detail(int x, int y, int z)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL gsensor_sensitive_set() ");
        return -1;
    }
    // The x threshold also serves as the critical one here, unlike in gsensor_sensitive_set(),
    // which takes that from the setup.
    int tx = gsensor_threshold_of(x);
    return apply_thresholds(tx, gsensor_threshold_of(y), gsensor_threshold_of(z), tx);
}

int app_gsensor_read(GSENSOR_SAMPLE *out, int count)
{
    if (g_gsensor == nullptr) {
        printf("[ERROR] ctx NULL %s \n", "app_gsensor_read");
        return -1;
    }
    if (out == nullptr || count < 1)
        return -1;
    /* the sum has room for any count of 12-bit samples */
    int32_t sum[3] = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        // Cleared for each sample, so a read that stores nothing adds 0 and does not count the
        // previous sample twice.
        int16_t s[3] = {0, 0, 0};
        kxa_gsensor.read(g_gsensor, 0, s, sizeof(s));
        for (int a = 0; a < 3; a++)
            sum[a] += s[a];
        // The pause follows every sample, the last one included, so a call with count 10 blocks
        // for at least 100 ms.
        usleep(kReadGapMs * 1000);
    }
    // The mean is cut towards zero: a sum of -7 over 2 samples gives -3.
    out->x = static_cast<int16_t>(sum[0] / count);
    out->y = static_cast<int16_t>(sum[1] / count);
    out->z = static_cast<int16_t>(sum[2] / count);
    return 0;
}

int gsensor_callback(int level, void *)
{
    // Outside recording the impact is dropped, and the table still gets 0.
    if (RecordIsActive())
        gsensor_event_start(level, static_cast<int32_t>(time(nullptr)));
    return 0;
}
