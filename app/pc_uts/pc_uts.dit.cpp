/*
 * pc_uts.dit.cpp - the service port's file transfer: the newest snapshot
 * and the current driving log, sent to the service tool in 128-byte
 * fragments, one a second.
 *
 * Callers: the dispatcher (command 0x7014). Threads owned:
 * _app_uts_proc_dit_send_thread, one transfer at a time.
 *
 * DESIGN: an information request (value 1 snapshot, 2 driving log) fills
 * the file-information block from the latest path the status record names
 * and answers size, fragment size and name; a transfer request (value 3)
 * starts the thread on a copy of the block. A snapshot goes whole, byte for
 * byte; of a driving log only the last 61 lines of its last 3,000 bytes,
 * each ending CR LF. The files are read under the status record's two
 * semaphores.
 *
 * Only the system's own files leave the board: a path is taken only when
 * it names a .jpg under the snapshot folder or a .dit under the driving-log
 * folder, where it still lies once links are resolved, and a regular file; sizes are bounded before anything is allocated, and a read
 * never goes beyond what was allocated (the driving log grows while it is
 * read: its window is measured when it is opened).
 */
#include "pc_uts.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "kx_file.h"
#include "share.manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <climits>
#include <glib/gprintf.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kTag = "PC_UTS";
constexpr const char *kSnapshotDir = "/mnt/mmc/DIT/CAPTURE/";
constexpr const char *kDitDir = "/mnt/mmc/DIT/GPS/";
constexpr size_t kDitWindow = 3000;
constexpr size_t kDitLines = 61;
constexpr size_t kDitRead = 1024;
constexpr int32_t kMaxSnapshot = 8 * 1024 * 1024; /* far above a 1080p JPEG */
constexpr int kFragmentPauseMs = 1000;

/* The file-information block. */
struct DitInfo {
    int32_t size;
    int32_t fragment;
    char name[64];
    char path[64];
};
DitInfo g_info;

std::mutex g_transfer_lock;
GThread *g_transfer = nullptr;
std::atomic<bool> g_transfer_running{false};

bool ends_with(const std::string &s, const char *tail)
{
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

/* Opens one of the system's own files for reading: a snapshot (.jpg) under
 * the snapshot folder or a driving log (.dit) under the driving-log folder,
 * where it lies once links are resolved, and a regular file; -1 otherwise
 * (errno EACCES for a path outside them, KX_ENOTREG for what is not a
 * regular file). */
int open_own(const char *path)
{
    std::string p(path, strnlen(path, sizeof(g_info.path)));
    const char *dir = ends_with(p, ".jpg") ? kSnapshotDir : ends_with(p, ".dit") ? kDitDir : nullptr;
    std::string top = dir != nullptr ? kx_path(dir) : std::string();
    char real[PATH_MAX], real_top[PATH_MAX];
    bool inside = dir != nullptr && p.compare(0, strlen(dir), dir) == 0 &&
                  realpath(top.c_str(), real_top) != nullptr;
    if (inside && realpath(kx_path(p.c_str()).c_str(), real) == nullptr)
        return -1; /* not there (errno from realpath) */
    if (inside) {
        std::string r(real), t = std::string(real_top) + "/";
        inside = r.compare(0, t.size(), t) == 0 && ends_with(r, dir == kSnapshotDir ? ".jpg" : ".dit");
    }
    if (!inside) {
        g_printf("[%s] %s is not a file of this recorder: refused\n", kTag, path);
        errno = EACCES;
        return -1;
    }
    /* a FIFO under the name must not hold the port */
    return kx_open_regular(real, O_RDONLY | O_NOFOLLOW, 0);
}

void _prepare_dit_info(DitInfo &info)
{
    g_printf("[%s] %s(%d): start\n", kTag, "_prepare_dit_info", 247);
    int32_t size = 0;
    int fd = open_own(info.path);
    if (fd < 0) {
        g_printf("[%s] file opena fail - %s\n", kTag, info.path);
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0)
            g_printf("[%s] %s - get file info error(%d)\r\n", kTag, "_get_file_size", errno);
        else
            size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
        close(fd);
    }
    info.fragment = UTS_FRAGMENT_SIZE;
    info.size = size;
    /* the last component that names a snapshot or a driving log */
    std::string path(info.path, strnlen(info.path, sizeof(info.path)));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.find(".jpg") != std::string::npos || part.find(".dit") != std::string::npos) {
            memset(info.name, 0, sizeof(info.name));
            memcpy(info.name, part.data(), std::min(part.size(), sizeof(info.name) - 1));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

ShmSem *semaphore(bool jpg)
{
    ShmMainSegment *shm = g_pSharedMemory;
    if (shm == nullptr)
        return nullptr;
    return jpg ? &shm->ext.semJpg : &shm->ext.semDit;
}

/* The whole snapshot; empty when it cannot be read whole. */
std::vector<uint8_t> _prepare_jpg_file(const DitInfo &info)
{
    std::vector<uint8_t> data;
    if (info.size <= 0 || info.size > kMaxSnapshot) {
        g_printf("[%s] %s: size %d refused\n", kTag, "_prepare_jpg_file", info.size);
        return data;
    }
    data.resize(static_cast<size_t>(info.size));
    ShmSem *sem = semaphore(true);
    if (sem != nullptr)
        ShmSemWait(sem);
    g_printf("[%s] full path - %s\n", kTag, info.path);
    g_printf("[%s] %s(%d): start - %s\n", kTag, "_prepare_jpg_file", 262, info.path);
    size_t got = 0;
    int fd = open_own(info.path);
    if (fd < 0) {
        g_printf("[%s] %s - %s open fail\n", kTag, "_prepare_jpg_file", info.path);
    } else {
        while (got < data.size()) {
            ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        g_printf("[%s] %s(%d): read_size = %ld bytes, file_size = %ld bytes\n", kTag,
                 "_prepare_jpg_file", 292, static_cast<long>(got), static_cast<long>(info.size));
    }
    if (sem != nullptr)
        ShmSemPost(sem);
    if (got != data.size())
        data.clear();
    return data;
}

/* The last lines of the driving log's last 3,000 bytes, CR LF each; empty
 * when nothing could be read. */
std::string _prepare_dit_file(const DitInfo &info)
{
    ShmSem *sem = semaphore(false);
    if (sem != nullptr)
        ShmSemWait(sem);
    g_printf("[%s] full path - %s\n", kTag, info.path);
    g_printf("[%s] %s(%d): start - %s\n", kTag, "_prepare_dit_file", 306, info.path);
    std::vector<char> window;
    int fd = open_own(info.path);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            /* measured now: the file may have grown since the information */
            size_t size = static_cast<size_t>(st.st_size);
            size_t want = std::min(size, kDitWindow);
            window.resize(want);
            size_t got = 0;
            if (lseek(fd, static_cast<off_t>(size - want), SEEK_SET) >= 0) {
                while (got < want) {
                    ssize_t n = read(fd, window.data() + got, std::min(kDitRead, want - got));
                    if (n <= 0)
                        break;
                    got += static_cast<size_t>(n);
                    g_printf("[%s] %s(%d): read_size = %ld bytes, fixed_size = %ld, file_size = %ld "
                             "bytes\n",
                             kTag, "_prepare_dit_file", 341, static_cast<long>(got),
                             static_cast<long>(want), static_cast<long>(size));
                }
            }
            window.resize(got);
        }
        close(fd);
    }
    if (sem != nullptr)
        ShmSemPost(sem);
    if (window.empty())
        return std::string();

    return uts_dit_last_lines(window.data(), window.size());
}

gpointer _app_uts_proc_dit_send_thread(gpointer arg)
{
    auto *info = static_cast<DitInfo *>(arg);
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__,
           "_app_uts_proc_dit_send_thread", static_cast<long>(syscall(SYS_gettid)));
    g_printf("[%s] ##### %s (%s, %ld, %ld) #####\n", kTag, "_app_uts_proc_dit_send_thread",
             info->name, static_cast<long>(info->fragment), static_cast<long>(info->size));
    std::string name(info->name, strnlen(info->name, sizeof(info->name)));
    if (name.find(".jpg") != std::string::npos) {
        std::vector<uint8_t> data = _prepare_jpg_file(*info);
        if (!data.empty())
            uts_send_fragments(data.data(), data.size(), static_cast<size_t>(info->fragment));
        else
            g_printf("[%s] %s(%d): Fail to prepare the full data\n", kTag,
                     "_app_uts_proc_dit_send_thread", 459);
    } else if (name.find(".dit") != std::string::npos) {
        std::string text = _prepare_dit_file(*info);
        if (text.empty()) {
            g_printf("[%s] %s(%d): Fail to prepare the full data\n", kTag,
                     "_app_uts_proc_dit_send_thread", 480);
        } else {
            g_printf("[%s] ============ Prepare DIT Log ============\n%s", kTag, text.c_str());
            uts_send_fragments(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                               static_cast<size_t>(info->fragment));
        }
    }
    delete info;
    g_transfer_running = false;
    return nullptr;
}

} // namespace

std::string uts_dit_last_lines(const char *window, size_t n)
{
    /* read from the end: pieces between CR and LF characters, empty ones
     * dropped; a partial first line of the window counts as a line */
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = n; i-- > 0 && lines.size() < kDitLines;) {
        if (window[i] == '\r' || window[i] == '\n') {
            if (!current.empty())
                lines.push_back(current);
            current.clear();
        } else {
            current.insert(current.begin(), window[i]);
        }
    }
    if (!current.empty() && lines.size() < kDitLines)
        lines.push_back(current);
    std::string text;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        text += *it + "\r\n";
    return text;
}

int uts_send_fragments(const uint8_t *data, size_t total, size_t fragment)
{
    if (fragment == 0 || fragment > UTS_MAX_RX_PAYLOAD)
        fragment = UTS_FRAGMENT_SIZE;
    std::vector<uint8_t> frame(2 * fragment + UTS_HEADER_SIZE + UTS_TRAILER_SIZE);
    size_t sent = 0;
    while (sent < total) {
        std::fill(frame.begin(), frame.end(), 0);
        size_t n = std::min(fragment, total - sent);
        memcpy(frame.data() + UTS_HEADER_SIZE, data + sent, n);
        int hub = g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bHub : 0;
        int len = uts_build_frame(frame.data(), 0, CMD_DIT_INFO, static_cast<int>(n), hub);
        uts_port_write(frame.data(), len);
        sent += n;
        g_printf("[%s] send data - frag_size(%ld), send_size(%ld), total_size(%ld)\n", kTag,
                 static_cast<long>(n), static_cast<long>(sent), static_cast<long>(total));
        g_usleep(kFragmentPauseMs * 1000);
    }
    return static_cast<int>(sent);
}

int uts_dit_command(uint8_t *frame, int value, int *reply_length)
{
    *reply_length = 0;
    int command_word = frame[6] | (frame[7] << 8);
    if (value == 1 || value == 2) {
        g_usleep(200 * 1000);
        std::lock_guard<std::mutex> guard(g_transfer_lock);
        memset(&g_info, 0, sizeof(g_info));
        if (ShmMainSegment *shm = g_pSharedMemory; shm != nullptr) {
            const char *src = value == 1 ? shm->msg.latest_jpg_file_path : shm->msg.latest_dit_file_path;
            memcpy(g_info.path, src, sizeof(g_info.path) - 1);
        }
        _prepare_dit_info(g_info);
        uint8_t *payload = frame + UTS_HEADER_SIZE;
        memset(payload, 0, UTS_DIT_INFO_SIZE);
        kx_shm_put_le32(payload, static_cast<uint32_t>(g_info.size));
        kx_shm_put_le32(payload + 4, static_cast<uint32_t>(g_info.fragment));
        memcpy(payload + 8, g_info.name, sizeof(g_info.name));
        int hub = g_pSharedMemory != nullptr ? g_pSharedMemory->msg.bHub : 0;
        *reply_length = uts_build_frame(frame, 0, command_word, UTS_DIT_INFO_SIZE, hub);
        g_printf("[%s] get dit path - %s (%ld bytes)\n", kTag, g_info.name,
                 static_cast<long>(g_info.size));
        return 0;
    }
    if (value == 3) {
        std::lock_guard<std::mutex> guard(g_transfer_lock);
        if (g_transfer_running.load()) {
            g_printf("[%s] _app_uts_proc_dit_send_thread_start already...\n", kTag);
            return 0;
        }
        if (g_transfer != nullptr) {
            g_thread_join(g_transfer); /* the last transfer has ended */
            g_transfer = nullptr;
        }
        auto *copy = new DitInfo(g_info);
        g_transfer_running = true;
        GError *error = nullptr;
        g_transfer = g_thread_try_new("_app_uts_proc_dit_send_thread", _app_uts_proc_dit_send_thread,
                                      copy, &error);
        if (g_transfer == nullptr) {
            g_transfer_running = false;
            delete copy;
            g_clear_error(&error);
            dbgMsg(2, "[%s:%d(%s):: Fail! g_thread_create_full]\n", __FILE__, __LINE__,
                   "_app_uts_proc_dit_send_thread_start");
        } else {
            g_printf("[%s] _app_uts_proc_dit_send_thread_start\n", kTag);
        }
    }
    return 0;
}

int uts_transfer_running(void)
{
    return g_transfer_running.load() ? 1 : 0;
}

void uts_transfer_join(void)
{
    std::lock_guard<std::mutex> guard(g_transfer_lock);
    if (g_transfer != nullptr) {
        g_thread_join(g_transfer);
        g_transfer = nullptr;
    }
}
