/*
 * dit.snapshot.cpp - the snapshot writer (dit.snapshot) and the QA
 * switches of test.ini.
 *
 * Callers: the file manager (open at a ready card), the media-layer glue
 * (pictures from the snapshot element's callback, monitoring on and off),
 * the shutdown (close), OpenSystem (load_test_config).
 * Threads: t_snap_monitoring, which writes each new picture to the card.
 *
 * DESIGN: one picture buffer. The snapshot callback stores a picture and
 * wakes the thread; the thread takes the picture out under the same lock
 * and writes its own copy, so a picture that arrives meanwhile replaces
 * the buffer's contents without ever tearing the one being written. Each
 * picture becomes a new file: a name that already exists on the card is
 * reported and left as it is (never written over in place), and a file
 * whose write failed is removed rather than listed.
 */
#include "dit.snapshot.h"

#include "ViduLog.h"
#include "dvr_fileman.h"
#include "kx_board.h"
#include "kx_file.h"
#include "sml.glue.h"

#include <ini.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

// Takes JPEG pictures from a callback and has one background thread write each to a new file on
// the card, and loads two test switches from an ini file. snap_put_picture copies a picture into
// the single buffer and wakes t_snap_monitoring, which copies it out, asks the file manager for a
// name, writes the file and reports it back. g_lock guards the context, the buffer and the wait
// flag, and is released during card writes and joins. open_dit_snap must have succeeded before
// pictures are accepted; close_dit_snap joins the thread before it frees the buffer.
TEST_CONFIG g_test_config;

namespace {

constexpr int kIntervalDefault = 600;

// The context is created by the first open and reused by later ones; closing releases only its
// buffer.
struct SnapContext {
    void *callback = nullptr; /* kept, not called */
    pthread_t thread{};
    // Set once pthread_create has succeeded and cleared after the join, so start_thread cannot
    // start a second thread over one not yet joined.
    bool has_thread = false;
    int enabled = 0;
    int interval = kIntervalDefault;
    // The thread's loop condition: cleared by stop_thread to ask for the exit, which the thread
    // notices the next time it holds g_lock.
    bool running = false;
    int value = 0;
    uint8_t *buffer = nullptr; /* SNAP_BUFFER_BYTES */
    uint32_t length = 0;
    bool fresh = false; /* a new picture waits */
};

std::mutex g_lock; /* the context's words and the buffer */
std::condition_variable g_wake;
SnapContext *g_snap = nullptr;
// True while the thread has nothing to look at. The thread sets it again on each pass;
// snap_put_picture and snap_time_print clear it under g_lock before they notify.
bool snap_monitoring_wait = false;

void stop_thread(SnapContext *c, int *result)
{
    std::unique_lock<std::mutex> lock(g_lock);
    if (!c->running) {
        if (result != nullptr)
            *result = 0;
        return;
    }
    c->running = false;
    g_wake.notify_all();
    bool had = c->has_thread;
    pthread_t t = c->thread;
    // The join must run without g_lock, because the thread needs the lock to see that running is
    // false and leave.
    lock.unlock();
    int rc = had ? pthread_join(t, nullptr) : -1;
    lock.lock();
    c->has_thread = false;
    c->enabled = 0;
    // This holds for the whole process, not just for the writer's thread.
    signal(SIGALRM, SIG_IGN);
    if (result != nullptr)
        *result = rc == 0 ? 0 : -1;
}

/* Writes one picture into a new file; true when it was written whole. */
bool write_picture(const char *name, const std::vector<uint8_t> &pic)
{
    std::string host = kx_link_path(name);
    // O_EXCL makes the existence check and the creation one step, so a taken name fails with
    // EEXIST and the older file keeps its contents.
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("[ERROR] %s::%d >>> file fopen ERROR\n", "dit.snapshot", __LINE__);
        printf("[ERROR] %s: %s%s\n", name, strerror(errno),
               errno == EEXIST ? " (an existing picture is never written over)" : "");
        return false;
    }
    // Zero clears the FAT attribute bits of the new file. The result is not checked, so a refused
    // request does not cost the picture.
    uint32_t attrs = 0;
    kx_ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs);
    size_t done = 0;
    while (done < pic.size()) {
        // A write may take only a part: of 10000 bytes, a return of 4096 leaves 5904 to send from
        // offset 4096.
        ssize_t n = write(fd, pic.data() + done, pic.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 ends the loop as an error does; otherwise it could spin without progress.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == pic.size();
    // Some write errors surface only at close, so a failure here also marks the picture as not
    // whole.
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        printf("[ERROR] %s: written %zu of %zu bytes: %s; removed\n", name, done, pic.size(), strerror(errno));
        unlink(host.c_str());
    }
    return ok;
}

void *t_snap_monitoring(void *arg)
{
    auto *c = static_cast<SnapContext *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, __func__,
           static_cast<long>(gettid()));
    // The lock is held from here on except while waiting and while a picture is being named and
    // written.
    std::unique_lock<std::mutex> lock(g_lock);
    while (c->running) {
        /* one check a second while nothing came */
        while (snap_monitoring_wait) {
            // A timeout leaves the flag set, so the loop merely checks running again and goes back
            // to sleep.
            g_wake.wait_for(lock, std::chrono::seconds(1));
            if (!c->running) {
                printf("%s %d t_snap_monitoring exit\n", __FILE__, __LINE__);
                return nullptr;
            }
        }
        // Set again before the picture is taken, under the same lock. A picture that arrives
        // during the write clears it once more, and the next pass takes that picture without
        // sleeping.
        snap_monitoring_wait = true;
        // A wake-up from snap_time_print brings no picture, so the thread returns to waiting.
        if (!c->fresh)
            continue;
        std::vector<uint8_t> pic(c->buffer, c->buffer + c->length);
        c->fresh = false;
        // The card write can be slow, and snap_put_picture must not wait for it. If B and then C
        // arrive while A is written, C has replaced B and is the next one saved.
        lock.unlock();

        char name[FILEMAN_NAME_BUF] = {};
        // An empty name counts as a failure too. The file manager is told of a picture only after
        // write_picture has returned true.
        if (MakeUserJPGFileName(nullptr, 1, name) != 0 || name[0] == '\0')
            printf("[ERROR] %s::%d >>> no snapshot file name (no capture folder)\n", "dit.snapshot", __LINE__);
        else if (write_picture(name, pic))
            UserJPGRecDoneCallback(nullptr, name);
        lock.lock();
    }
    return nullptr;
}

int start_thread(SnapContext *c)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (c->has_thread)
        return 0;
    snap_monitoring_wait = true;
    c->running = true; /* the thread sets it too: a stop before it runs still ends it */
    // g_lock is held across the creation, so the new thread blocks at its first lock until
    // has_thread is set.
    if (pthread_create(&c->thread, nullptr, t_snap_monitoring, c) != 0) {
        // Taken back so that a later open_dit_snap tries again instead of finding the writer
        // running.
        c->running = false;
        printf("[ERROR] thread create fail \n");
        return -1;
    }
    c->has_thread = true;
    return 0;
}

int test_handler(void *user, const char *section, const char *name, const char *value)
{
    auto *cfg = static_cast<TEST_CONFIG *>(user);
    // Section and key names match in any letter case. A 0 from this handler marks the line as an
    // error to the ini parser, which load_test_config tolerates.
    if (strcasecmp(section, "TEST") != 0)
        return 0;
    if (strcasecmp(name, "qa_mode") == 0)
        cfg->qa_mode = static_cast<int>(strtol(value, nullptr, 10));
    else if (strcasecmp(name, "raw_dump") == 0)
        cfg->raw_dump = static_cast<int>(strtol(value, nullptr, 10));
    else
        return 0;
    return 1;
}

} // namespace

int snap_control(void *context, ...)
{
    auto *c = static_cast<SnapContext *>(context);
    if (c == nullptr)
        return -1;
    va_list ap;
    va_start(ap, context);
    bool first = true;
    for (;;) {
        intptr_t code = va_arg(ap, intptr_t);
        if (code == 0)
            break;
        // Only the first code is checked. The list 9, 0, 0 returns -1, whereas 3, 1, 9, 0, 0 sets
        // enabled to 1, skips the pair with code 9 and returns 0.
        if (first && code > 6) {
            va_end(ap);
            return -1;
        }
        first = false;
        intptr_t value = va_arg(ap, intptr_t);
        // Each case locks for itself, since start_thread and stop_thread take g_lock and a
        // std::mutex must not be locked twice by one thread.
        switch (code) {
        case 1: {
            std::lock_guard<std::mutex> lock(g_lock);
            c->callback = reinterpret_cast<void *>(value);
            break;
        }
        case 2: {
            std::lock_guard<std::mutex> lock(g_lock);
            c->interval = static_cast<int>(value);
            break;
        }
        case 3: {
            std::lock_guard<std::mutex> lock(g_lock);
            c->enabled = static_cast<int>(value);
            break;
        }
        case 4:
            if (value != 0) {
                std::lock_guard<std::mutex> lock(g_lock);
                *reinterpret_cast<int *>(value) = c->value;
            }
            break;
        case 5: {
            // The outcome of the start reaches the caller only through the pointer; snap_control
            // itself still returns 0.
            int rc = start_thread(c);
            if (value != 0)
                *reinterpret_cast<int *>(value) = rc;
            break;
        }
        case 6: {
            int rc = 0;
            stop_thread(c, &rc);
            if (value != 0)
                *reinterpret_cast<int *>(value) = rc;
            break;
        }
        default:
            break;
        }
    }
    va_end(ap);
    return 0;
}

int open_dit_snap(void)
{
    std::unique_lock<std::mutex> lock(g_lock);
    if (g_snap != nullptr && g_snap->running)
        return 0; /* open already: the file manager restarted with the card */
    if (g_snap == nullptr) {
        auto *c = new (std::nothrow) SnapContext();
        if (c == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__, strerror(errno),
                   errno);
            return -1;
        }
        g_snap = c;
    }
    SnapContext *c = g_snap;
    c->value = 0;
    c->interval = kIntervalDefault;
    // A buffer left from an open whose thread did not start is used again.
    if (c->buffer == nullptr)
        c->buffer = static_cast<uint8_t *>(malloc(SNAP_BUFFER_BYTES));
    if (c->buffer == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__, strerror(errno), errno);
        return -1;
    }
    // Released because snap_control locks g_lock for every code it handles.
    lock.unlock();
    int started = -1;
    snap_control(c, 2, static_cast<intptr_t>(kIntervalDefault), 1,
                 reinterpret_cast<intptr_t>(&dit_snapshot_trigger), 5, reinterpret_cast<intptr_t>(&started), 3,
                 static_cast<intptr_t>(0), 0);
    return started;
}

int close_dit_snap(void)
{
    std::unique_lock<std::mutex> lock(g_lock);
    SnapContext *c = g_snap;
    if (c == nullptr || !c->running)
        return 0;
    lock.unlock();
    int rc = 0;
    stop_thread(c, &rc);
    if (rc != 0) {
        printf("[ERROR] thread join fail \n");
        return -1;
    }
    lock.lock();
    // Safe to free only now that the thread, which copies from it, has been joined; a failed join
    // returns above and keeps it. The null pointer makes snap_put_picture refuse pictures, and one
    // still waiting is dropped.
    free(c->buffer);
    c->buffer = nullptr;
    c->length = 0;
    c->fresh = false;
    return 0;
}

int snap_monitoring_start(void)
{
    printf("%s\n", __func__);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_snap != nullptr)
        g_snap->enabled = 1;
    return 0;
}

int snap_monitoring_stop(void)
{
    printf("%s\n", __func__);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_snap != nullptr)
        g_snap->enabled = 0;
    return 0;
}

int snap_intaval_set(int value)
{
    if (value < 2)
        printf("[ERROR] value error [%d] %s()\n", value, __func__);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_snap != nullptr)
        g_snap->interval = value;
    return 0;
}

int snap_put_picture(const void *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return -1;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_snap == nullptr || g_snap->buffer == nullptr)
        return -1;
    // The limit itself still fits: 389120 bytes are accepted here and 389121 are refused before
    // anything is copied.
    if (length > SNAP_BUFFER_BYTES) {
        printf("[ERROR] %s: a picture of %u bytes does not fit the %u-byte buffer\n", __func__, length,
               SNAP_BUFFER_BYTES);
        return -1;
    }
    memcpy(g_snap->buffer, data, length);
    g_snap->length = length;
    g_snap->fresh = true;
    snap_monitoring_wait = false;
    g_wake.notify_all();
    fprintf(stderr, "%s %d \n", "snap_update_buf_size", static_cast<int>(length));
    return 0;
}

void snap_time_print(void)
{
    time_t now = time(nullptr);
    char text[32];
    // The text from ctime_r ends in its own newline and needs 26 bytes, so 32 are enough.
    printf("snap shot : %s", ctime_r(&now, text));
    std::lock_guard<std::mutex> lock(g_lock);
    snap_monitoring_wait = false;
    g_wake.notify_all();
}

int snap_is_open(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_snap != nullptr && g_snap->buffer != nullptr ? 1 : 0;
}

int load_test_config(void)
{
    for (const char *path : {"/mnt/mmc/test.ini", "/mnt/config/test.ini"}) {
        // A new zeroed record for each path keeps values of a rejected file out of the next. The
        // files are not merged: a switch missing from the chosen one becomes 0.
        TEST_CONFIG cfg = {};
        FILE *f = kx_fopen_regular(kx_path(path).c_str(), "r");
        // The parser returns a negative number when it cannot read and a positive line number for
        // a rejected line, so a file with unknown keys still loads.
        bool loaded = f != nullptr && ini_parse_file(f, test_handler, &cfg) >= 0;
        if (f != nullptr)
            fclose(f);
        if (!loaded) {
            printf("Can't load '%s'\n", path);
            continue;
        }
        g_test_config = cfg;
        return 0;
    }
    return 1;
}
