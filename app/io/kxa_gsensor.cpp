/*
 * kxa_gsensor.cpp - the G-sensor operation table: sensor set-up, samples
 * and the monitoring thread.
 *
 * Callers: io.gsensor (open, controls, reads). Thread owned:
 * t_gsensor_monitoring, one per context, started by code 8 and stopped and
 * joined by code 9.
 *
 * DESIGN: the thread owns the sensor; the caller only changes whole words
 * of the context (flags, callbacks, interval, thresholds), which the thread
 * reads at its next cycle. Thresholds are taken over only at the thread's
 * start and after monitoring was switched off and on again, so a screen
 * can try a sensitivity without upsetting a running window. Smoothing and
 * the swing window use fixed rings: a sample allocates nothing.
 */
#include "kxa_gsensor.h"

#include "ViduLog.h"
#include "devctl.h"
#include "i2c-io.h"
#include "kx/le_bytes.h"
#include "share.manager.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <span>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kModule = "hlx_gsensor_i2c";
constexpr const char *kTag = "GSEN";

/* LIS331DLH registers */
constexpr uint8_t kWhoAmI = 0x0F;
constexpr uint8_t kCtrlReg1 = 0x20;
constexpr uint8_t kCtrlReg2 = 0x21;
constexpr uint8_t kCtrlReg3 = 0x22;
constexpr uint8_t kCtrlReg4 = 0x23;
constexpr uint8_t kCtrlReg5 = 0x24;
constexpr uint8_t kHpFilterReset = 0x25;
constexpr uint8_t kStatusReg = 0x27;
constexpr uint8_t kOutXL = 0x28;
constexpr uint8_t kRebootMemory = 0x80;
constexpr uint8_t kDataReady = 0x80; /* STATUS_REG bit 7 */

/* Set-up after the memory reboot, in order: a read, then the writes. */
struct SetupStep {
    bool write;
    uint8_t reg;
    uint8_t value;
};
// The order counts: gsensor_init walks this table from top to bottom. The first entry is a read
// whose value is dropped, since on this chip reading that register is what resets the high-pass
// filter.
constexpr SetupStep kSetup[] = {
    {false, kHpFilterReset, 0},
    {true, kCtrlReg1, 0x2F}, /* normal power, 100 Hz, X, Y and Z on */
    {true, kCtrlReg2, 0x00},
    {true, kCtrlReg3, 0x00},
    {true, kCtrlReg4, 0x00}, /* 2 g full scale */
    {true, kCtrlReg5, 0x00},
};

// With 1 ms of sleep per poll, gsensor_init waits about a second before it gives up.
constexpr int kRebootPolls = 1000;   /* 1 ms each: a sensor that never finishes fails */
constexpr int kStatusPolls = 100;
constexpr int kMaxFailedReads = 1000;
constexpr int kWarmUpSamples = 41;
constexpr int kSmoothSamples = 3;
constexpr int kHistory = 20;
constexpr int kWindowOld = 13;       /* history entries 19 down to 7 samples back */
constexpr int kOffset = 2048;        /* counts are stored offset, 0 to 4095 */
constexpr int kOffSleepMs = 50;
constexpr int kTimeFirstMs = 1000;
constexpr int kTimeEveryMs = 900;
constexpr int kEventGapMs = 3;

// Monotonic time, so setting the system clock neither delays the time refresh nor disturbs the gap
// between events.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void errno_line(int line, const char *what)
{
    printf("%s::%d >>errno: %d strerror: %s %s\n", kModule, line, errno, strerror(errno), what);
}

int write_reg(int fd, uint8_t reg, uint8_t value)
{
    uint8_t buf[2] = {reg, value};
    int rc = i2c_write2(fd, buf, 2);
    if (rc == 0)
        printf("i2c_write2 fd(%x) addr(%x) value(%x) \n", static_cast<unsigned>(fd), reg, value);
    return rc;
}

/* One register: 0, or the negative result of the transfer. */
int read_reg(int fd, uint8_t reg, uint8_t *value)
{
    // Any result that is not negative becomes 0, so callers can simply compare with 0.
    int rc = i2c_read2(fd, KXA_GSENSOR_ADDRESS, &reg, 1, value, 1);
    return rc < 0 ? rc : 0;
}

/* ---- the monitoring thread --------------------------------------------------- */

/* The window of smoothed values the thread keeps between samples. */
struct Window {
    // The ring starts at zero while stored counts centre on 2048, so the first averages are far
    // too low: one resting sample gives 2048 / 3 = 682. The warm-up keeps such values out of the
    // records.
    int ring[kSmoothSamples][3] = {};
    int ring_pos = 0;
    int history[kHistory][3] = {};
    int history_pos = 0;
};

// Local time cached for the records, so the conversion is not repeated for each sample. next_ms is
// on the monotonic clock and says when the cache is due for renewal.
struct LocalTime {
    struct tm tm = {};
    int64_t next_ms = 0;
};

void refresh_time(LocalTime &t, int64_t now, int64_t every_ms)
{
    time_t secs = time(nullptr);
    localtime_r(&secs, &t.tm);
    t.next_ms = now + every_ms;
}

/* The G-sensor record of one sample; its length. */
int build_record(KXA_GSENSOR_CTX *c, const int smooth[3], const int swing[3], const LocalTime &t,
                 uint8_t *rec)
{
    // Layout: the tag byte, three smoothed values at 1 to 6, three swings at 7 to 12, date and
    // time at 13 to 18, then the text and a closing 0.
    std::span<uint8_t> r(rec, KXA_GSENSOR_RECORD_MAX);
    rec[0] = 'M';
    for (int a = 0; a < 3; a++) {
        // Low byte first: a smoothed 2048 (0x0800) is stored as 0x00, 0x08.
        kx::put_le16(r, static_cast<size_t>(1 + 2 * a), static_cast<uint16_t>(smooth[a]));
        kx::put_le16(r, static_cast<size_t>(7 + 2 * a), static_cast<uint16_t>(swing[a]));
    }
    // Two digits of the year: tm_year 125 is 2025 and gives 25.
    rec[13] = static_cast<uint8_t>((t.tm.tm_year + 1900) % 100);
    rec[14] = static_cast<uint8_t>(t.tm.tm_mon + 1);
    rec[15] = static_cast<uint8_t>(t.tm.tm_mday);
    rec[16] = static_cast<uint8_t>(t.tm.tm_hour);
    rec[17] = static_cast<uint8_t>(t.tm.tm_min);
    rec[18] = static_cast<uint8_t>(t.tm.tm_sec);
    int n = 0;
    if (KxaGsensorTextFn text = c->text_cb.load()) {
        /* the text ends before the record's last byte, which stays 0 */
        uint8_t buf[KXA_GSENSOR_RECORD_MAX] = {};
        n = text(buf);
        // A length that is negative, or that leaves no room for the head and the closing 0, drops
        // the text whole; it is not cut short.
        if (n < 0 || n > KXA_GSENSOR_RECORD_MAX - KXA_GSENSOR_RECORD_HEAD - 1)
            n = 0;
        memcpy(rec + KXA_GSENSOR_RECORD_HEAD, buf, static_cast<size_t>(n));
    }
    rec[KXA_GSENSOR_RECORD_HEAD + n] = 0;
    // The length counts the closing 0, so a record without text is one byte longer than the head.
    return n + KXA_GSENSOR_RECORD_HEAD + 1;
}

// One pass reads a sample, publishes it to the share, and, while monitoring is on, smooths it,
// builds a record, tests the swing and calls the callbacks. It ends when running is cleared or too
// many reads have failed.
void *t_gsensor_monitoring(void *arg)
{
    auto *c = static_cast<KXA_GSENSOR_CTX *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(syscall(SYS_gettid)));
    memset(c->last, 0, sizeof(c->last));
    c->fail_count = 0;
    // The comparison uses this local copy, so new values in the context have no effect on a
    // running window.
    int thr[3] = {c->threshold[0].load(), c->threshold[1].load(), c->threshold[2].load()};
    LocalTime lt;
    refresh_time(lt, now_ms(), kTimeFirstMs);
    Window w;
    // Starting one gap below zero lets the first event pass whatever the clock reads.
    int64_t last_event = -kEventGapMs;
    bool was_off = false;
    uint8_t rec[KXA_GSENSOR_RECORD_MAX];

    while (c->running.load()) {
        c->samples++;
        int16_t s[3];
        if (kxa_AccData_Read(c, s) != 0) {
            // A good read does not reset the count, so the limit covers the whole life of the
            // thread: the 1001st failed read ends it.
            if (++c->fail_count > kMaxFailedReads) {
                dbgMsg(2, "[%s:%d(%s):: Fail! %d reads failed, monitoring ends]\n", __FILE__,
                       __LINE__, __func__, c->fail_count);
                break;
            }
            usleep(static_cast<useconds_t>(c->interval_us.load()));
            continue;
        }
        // Comes before the monitoring test, so the shared values stay current while monitoring is
        // off, at the slower pace of one sample per 50 ms sleep.
        update_gsensor_share(s[0], s[1], s[2]);

        if (!c->monitoring.load()) {
            was_off = true;
            usleep(kOffSleepMs * 1000);
            continue;
        }
        if (was_off) {
            /* a fresh window: the warm-up starts again with the new thresholds */
            was_off = false;
            // Without this, values from before the pause would be compared with new ones and a
            // change of position in between would look like a swing.
            w = Window{};
        }
        // The exchange reads and clears the request in one step, so one that arrives just
        // afterwards is kept for a later cycle. As samples restarts at 0 in this cycle, records
        // resume with the 42nd sample after it.
        if (c->reload.exchange(0) != 0) {
            for (int a = 0; a < 3; a++)
                thr[a] = c->threshold[a].load();
            c->samples = 0;
        }
        int64_t now = now_ms();
        if (now >= lt.next_ms)
            refresh_time(lt, now, kTimeEveryMs);

        int smooth[3];
        for (int a = 0; a < 3; a++) {
            // The offset moves the signed 12-bit range of -2048 to 2047 to 0 to 4095. Samples 0,
            // 30 and 60 are stored as 2048, 2078 and 2108, and their average is 2078.
            w.ring[w.ring_pos][a] = s[a] + kOffset;
            smooth[a] = (w.ring[0][a] + w.ring[1][a] + w.ring[2][a]) / kSmoothSamples;
            w.history[w.history_pos][a] = smooth[a];
        }
        w.ring_pos = (w.ring_pos + 1) % kSmoothSamples;
        // After this step the position points at the oldest entry, 19 samples back, which is where
        // the swing loop starts.
        w.history_pos = (w.history_pos + 1) % kHistory;

        if (c->samples > kWarmUpSamples) {
            int swing[3];
            for (int a = 0; a < 3; a++) {
                // Opposite ends of the stored range, so the first value taken replaces both.
                int hi = 0, lo = 4095;
                auto take = [&](int v) {
                    hi = v > hi ? v : hi;
                    lo = v < lo ? v : lo;
                };
                take(smooth[a]);
                // Compares the current value with the older part of the history; the six samples
                // just before it are left out. With old values between 2050 and 2060 and a current
                // 2300, the swing is 2300 - 2050 = 250.
                for (int k = 0; k < kWindowOld; k++)
                    take(w.history[(w.history_pos + k) % kHistory][a]);
                swing[a] = hi - lo;
            }
            int len = build_record(c, smooth, swing, lt, rec);
            // Called for each sample after the warm-up, whether or not a threshold is passed, and
            // ahead of the event callback. rec is the thread's own buffer and the next sample
            // overwrites it, so a receiver must copy what it wants to keep.
            if (KxaGsensorDataFn data = c->data_cb.load())
                data(KXA_GSENSOR_DATA_TYPE, rec, len);

            // One axis is enough, and a swing equal to its threshold does not count.
            if (swing[0] > thr[0] || swing[1] > thr[1] || swing[2] > thr[2]) {
                KxaGsensorEventFn event = c->event_cb.load();
                if (event != nullptr && now - last_event >= kEventGapMs) {
                    // Moves on only when an event is really sent, so swings that come too soon do
                    // not prolong the gap.
                    last_event = now;
                    event(1, nullptr);
                }
            }
        }
        // Runs for each monitored sample, during the warm-up too, but not while monitoring is off.
        if (KxaGsensorLumaFn luma = c->luma_cb.load())
            luma();
        memcpy(c->last, s, sizeof(c->last));
        // Read anew in each cycle, so a changed interval applies from the next sleep.
        usleep(static_cast<useconds_t>(c->interval_us.load()));
    }
    return nullptr;
}

/* ---- table operations ---------------------------------------------------------- */

void clear_ctx(KXA_GSENSOR_CTX *c)
{
    c->event_cb = nullptr;
    c->data_cb = nullptr;
    c->luma_cb = nullptr;
    c->text_cb = nullptr;
    c->interval_us = 0;
    c->thread = pthread_t{};
    c->thread_started = 0;
    c->running = 0;
    c->monitoring = 0;
    // -1 stands for no sensor, since 0 is a valid descriptor; kxa_AccData_Read takes a negative
    // value as the sign to set the sensor up.
    c->fd = -1;
    c->open = 0;
    c->reload = 0;
    c->samples = 0;
    c->fail_count = 0;
    c->name = nullptr;
    memset(c->raw, 0, sizeof(c->raw));
    memset(c->raw12, 0, sizeof(c->raw12));
    memset(c->value, 0, sizeof(c->value));
    memset(c->last, 0, sizeof(c->last));
    for (auto &t : c->threshold)
        t = 0;
}

int gsensor_open(void *ctx, const char *name)
{
    auto *c = static_cast<KXA_GSENSOR_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // The flag is read before clear_ctx gives it a value, so the caller must pass a context that
    // is zeroed or was opened earlier.
    if (c->open)
        return 0;
    clear_ctx(c);
    c->name = name;
    int fd = gsensor_init();
    if (fd < 0) {
        printf("[ERROR] gsensor init fail ");
        // A sensor that does not answer is not an error of the open: fd stays -1 and each later
        // read tries the set-up again.
        return 0;
    }
    c->fd = fd;
    c->open = 1;
    return 0;
}

int gsensor_close(void *ctx)
{
    auto *c = static_cast<KXA_GSENSOR_CTX *>(ctx);
    if (c == nullptr)
        return -1;
    // The monitoring thread is not stopped here. Stop it first, because a thread still running
    // would find -1 and open the sensor again.
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
    c->open = 0;
    return 0;
}

int gsensor_read(void *ctx, int, void *data, unsigned size)
{
    auto *c = static_cast<KXA_GSENSOR_CTX *>(ctx);
    // The size must be exactly that of three int16_t values, X, Y and Z.
    if (c == nullptr || data == nullptr || size != 6)
        return -1;
    int16_t s[3];
    if (kxa_AccData_Read(c, s) != 0)
        return -1;
    memcpy(data, s, sizeof(s));
    return 0;
}

void thread_start(KXA_GSENSOR_CTX *c, int *out)
{
    int rc = -1;
    // One thread per context: a start while one is registered gives -1 in *out and leaves the
    // running thread alone.
    if (!c->thread_started) {
        // Set before the thread exists, since its loop tests the flag first and would otherwise
        // end at once.
        c->running = 1;
        if (pthread_create(&c->thread, nullptr, t_gsensor_monitoring, c) == 0) {
            c->thread_started = 1;
            rc = 0;
        } else {
            c->running = 0;
        }
    }
    if (rc != 0) {
        printf("[ERROR] gsensor thread create falie ");
        printf("[ERROR] gsensor monitoring open faile");
    }
    if (out != nullptr)
        *out = rc;
}

/* Clears the running flag, probes the thread, and waits for it to leave
 * the context: the caller frees the context after a successful stop. */
void thread_stop(KXA_GSENSOR_CTX *c, int *out)
{
    // Stays -1 when no thread was started.
    int rc = -1;
    if (c->thread_started) {
        c->running = 0;
        // Signal 0 delivers nothing and only checks the thread.
        int probe = pthread_kill(c->thread, 0);
        if (probe == 0) {
            printf("thread kill sucesse [%d]\n", probe);
            rc = 0;
        } else if (probe == ESRCH) {
            printf("thread not exist [%d]\n", probe);
            rc = 0;
        } else if (probe == EINVAL) {
            printf("thread already detact [%d]\n", probe);
        } else {
            printf("thread kill fail [%d]\n", probe);
        }
        // Waits for the current cycle, including its callbacks and sleep, so the stop must not be
        // called from one of the thread's own callbacks. A thread that ended by itself after
        // failed reads also needs this join before a new start is accepted.
        pthread_join(c->thread, nullptr);
        c->thread_started = 0;
    }
    if (out != nullptr)
        *out = rc;
}

int gsensor_control(void *ctx, ...)
{
    auto *c = static_cast<KXA_GSENSOR_CTX *>(ctx);
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    // Only the first code is checked here, before anything is changed; later ones go through the
    // switch.
    if (c == nullptr || code < 0 || code >= KXA_CTRL_GSENSOR_MAX) {
        va_end(ap);
        return -1;
    }
    // The list is code, value, code, value and so on, closed by the end code. Each handled case
    // takes exactly one value; a case that took more or fewer would make the loop read values as
    // codes.
    for (; code != KXA_CTRL_GSENSOR_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_GSENSOR_MONITORING: {
            int on = static_cast<int>(kx_ctrl_next(ap));
            c->monitoring = on;
            // Requested at switch-off but taken by the thread once monitoring is on again, so
            // sensitivities set in between are in force from the first sample.
            if (on == 0)
                c->reload = 1;
            break;
        }
        case KXA_CTRL_GSENSOR_EVENT_CALLBACK:
            c->event_cb = reinterpret_cast<KxaGsensorEventFn>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_GSENSOR_TEXT_CALLBACK:
            c->text_cb = reinterpret_cast<KxaGsensorTextFn>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_GSENSOR_DATA_CALLBACK:
            c->data_cb = reinterpret_cast<KxaGsensorDataFn>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_GSENSOR_LUMA_CALLBACK:
            c->luma_cb = reinterpret_cast<KxaGsensorLumaFn>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_GSENSOR_INTERVAL:
            c->interval_us = static_cast<int32_t>(kx_ctrl_next(ap));
            break;
        case KXA_CTRL_GSENSOR_SET_SENSITIVITY: {
            const int *t = reinterpret_cast<const int *>(kx_ctrl_next(ap));
            // Four values are copied, so the caller's array must hold four, although the thread
            // compares only the first three.
            if (t != nullptr)
                for (int i = 0; i < 4; i++)
                    c->threshold[i] = t[i];
            fprintf(stderr, "KXA_CTRL_GSENSOR_SET_SENSITIVITY\n");
            if (t != nullptr)
                fprintf(stderr, "trigger x = [%d], trigger y = [%d], trigger z = [%d]  \n", t[0],
                        t[1], t[2]);
            break;
        }
        case KXA_CTRL_GSENSOR_THREAD_START:
            thread_start(c, reinterpret_cast<int *>(kx_ctrl_next(ap)));
            break;
        case KXA_CTRL_GSENSOR_THREAD_STOP:
            thread_stop(c, reinterpret_cast<int *>(kx_ctrl_next(ap)));
            break;
        default: /* out of range later in the list: skipped */
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

/* ---- the sensor ---------------------------------------------------------------- */

int gsensor_init(void)
{
    printf("open %s , 0x%x\n ", KXA_GSENSOR_ADAPTER, KXA_GSENSOR_ADDRESS);
    // On success the caller owns the descriptor; each failure after this point closes it before
    // returning.
    int fd = i2c_open(KXA_GSENSOR_ADAPTER, KXA_GSENSOR_ADDRESS);
    if (fd < 0) {
        errno_line(__LINE__, "I2C_ERR_IOCTL");
        return fd;
    }
    if (write_reg(fd, kCtrlReg2, kRebootMemory) != 0) {
        printf("[%s %d]Error writing to the chip. (%x)(%x)\n", __func__, __LINE__, kCtrlReg2,
               kRebootMemory);
        close(fd);
        return -1;
    }
    printf("[%s] %s(%d): %s %d fd(%d) \n", kTag, __func__, __LINE__, KXA_GSENSOR_ADAPTER,
           KXA_GSENSOR_ADDRESS, fd);
    /* the reboot clears its bit when it is done */
    uint8_t v = kRebootMemory;
    int polls = 0;
    for (; polls < kRebootPolls; polls++) {
        // A failed read counts as not finished, since the chip may not answer while it reboots.
        if (read_reg(fd, kCtrlReg2, &v) == 0 && (v & kRebootMemory) == 0)
            break;
        usleep(1000);
    }
    printf("[%s] %s(%d): %s %d fd(%d) \n", kTag, __func__, __LINE__, KXA_GSENSOR_ADAPTER,
           KXA_GSENSOR_ADDRESS, fd);
    if (polls == kRebootPolls) {
        printf("[%s %d]Error the chip did not finish its reboot. (%x)(%x)\n", __func__, __LINE__,
               kCtrlReg2, v);
        close(fd);
        return -1;
    }
    for (const SetupStep &st : kSetup) {
        if (!st.write) {
            uint8_t dummy = 0;
            printf("slave_addr 0x%x, reg_addr 0x%x \n", KXA_GSENSOR_ADDRESS, st.reg);
            read_reg(fd, st.reg, &dummy);
            continue;
        }
        if (write_reg(fd, st.reg, st.value) != 0) {
            printf("[%s %d]Error writing to the chip. (%x)(%x)\n", __func__, __LINE__, st.reg,
                   st.value);
            close(fd);
            return -1;
        }
    }
    uint8_t who = 0;
    // Shows that the chip still answers after the set-up; the identity value itself is not
    // compared.
    int rc = read_reg(fd, kWhoAmI, &who);
    if (rc < 0) {
        errno_line(__LINE__, "I2C_ERR_IOCTL");
        close(fd);
        return rc;
    }
    return fd;
}

int kxa_AccData_Read(KXA_GSENSOR_CTX *c, int16_t out[3])
{
    // With no sensor, this call does the set-up and still returns -1; samples come from the next
    // call on.
    if (c->fd < 0) {
        c->fd = gsensor_init();
        if (c->fd >= 0)
            c->open = 1;
        printf("[%s] %s\n", kTag, __func__);
        return -1;
    }
    uint8_t status = 0;
    // Waits for a new sample, but not for ever: after 100 polls the output registers are read as
    // they are.
    for (int i = 0; i < kStatusPolls; i++) {
        if (read_reg(c->fd, kStatusReg, &status) == 0 && (status & kDataReady) != 0)
            break;
        usleep(1);
    }
    uint8_t b[6];
    for (int i = 0; i < 6; i++) {
        // Six single-byte reads at rising addresses, the low byte before the high byte for X, Y
        // and Z.
        if (read_reg(c->fd, static_cast<uint8_t>(kOutXL + i), &b[i]) != 0) {
            errno_line(__LINE__, "i2c_read2");
            usleep(100 * 1000);
            printf("[%s] %s\n", kTag, __func__);
            return -1;
        }
    }
    // The name is the one given to gsensor_open; with a different one each read fails here and out
    // stays unwritten.
    if (c->name == nullptr || strcmp(c->name, KXA_GSENSOR_NAME) != 0) {
        printf("gsensor devicename (%s)check error", c->name != nullptr ? c->name : "");
        printf("[%s] %s\n", kTag, __func__);
        return -1;
    }
    for (int a = 0; a < 3; a++) {
        // The 12-bit sample sits in the upper bits of the word. Bytes 0x40 and 0xFC give raw
        // 0xFC40 and raw12 0x0FC4; taken as signed that is -960, and the shift by 4 keeps the sign
        // and gives -60.
        c->raw[a] = static_cast<uint16_t>(b[2 * a] | b[2 * a + 1] << 8);
        c->raw12[a] = static_cast<uint16_t>(c->raw[a] >> 4);
        c->value[a] = static_cast<int16_t>(static_cast<int16_t>(c->raw[a]) >> 4);
        out[a] = c->value[a];
    }
    return 0;
}

// Callers allocate the context by the size given here and reach the static functions through these
// pointers, so the entries must stay in the order of the structure's fields.
const KXA_GSENSOR_OPERATION kxa_gsensor = {
    "kxa_i2c_gsensor", sizeof(KXA_GSENSOR_CTX), KXA_CTRL_GSENSOR_MAX, gsensor_open,
    gsensor_close,     gsensor_read,            gsensor_control,
};
