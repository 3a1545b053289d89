/*
 * pc_uts.cpp - the service-port link: port, receive thread, frame
 * reassembly, receive ring, frame check and frame builder.
 *
 * Callers: the power loop starts the thread once (app_pc_comm_task_start);
 * the dispatcher (pc_uts.cmd.cpp) and the file transfer (pc_uts.dit.cpp)
 * send through uts_port_write. Threads owned: _app_pc_comm_task, every
 * 50 ms for the life of the process.
 *
 * DESIGN: bytes are read in chunks (all of them: nothing beyond a chunk is
 * dropped) and fed one by one through a small state machine (hunting, head
 * seen, header, body, complete); a complete frame addressed to one of the
 * six tags with a right checksum goes into a four-entry ring. One frame is
 * dispatched per pass, on this thread, and its reply written back. When the
 * ring is full a new frame is dropped (counted), so the pending frames stay
 * whole. Writes of this thread and of the transfer thread are serialised by
 * one lock, so frames never interleave on the line.
 */
#include "pc_uts.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "share.manager.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <glib/gprintf.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *kTag = "PC_UTS";
constexpr int kReadWaitMs = 50;
constexpr int kPauseMs = 10;
constexpr uint64_t kPartialFrameMs = 1000;
constexpr size_t kReadSize = 2048;
constexpr size_t kChunkSize = 256;
/* The tag table, two letters a tag. */
constexpr char kTags[] = "HUPCBBDIMUBF";

enum class RxState { Hunting, HeadSeen, Header, Body, Complete };

struct Receiver {
    RxState state = RxState::Hunting;
    uint8_t header[UTS_HEADER_SIZE];
    size_t header_count = 0;
    bool accepted = false;
    uint8_t frame[UTS_MAX_RX_FRAME];
    size_t frame_count = 0;
    size_t frame_size = 0;
    uint8_t ring[UTS_RING_ENTRIES][UTS_MAX_RX_FRAME];
    int ring_length[UTS_RING_ENTRIES];
    int read_index = 0;
    int write_index = 0;
    unsigned dropped = 0;
};

Receiver g_rx;
std::mutex g_rx_lock; /* the ring, for tests that feed from their own thread */

std::atomic<int> handle_uart3{0};
uint8_t g_read_buf[kReadSize];
std::mutex g_write_lock;
uint8_t g_tx_buf[UTS_MAX_TX_FRAME];

std::atomic<bool> g_running{false};
GThread *g_thread = nullptr;
std::mutex g_start_lock;

/* The payload bytes of a length: padded to even. */
size_t padded(unsigned n)
{
    return n + (n & 1u);
}

uint16_t frame_checksum(const uint8_t *frame, size_t m)
{
    uint16_t x = 0;
    for (size_t i = 0; i < (UTS_HEADER_SIZE + m) / 2; i++)
        x ^= kx_shm_get_le16(frame + 2 * i);
    return static_cast<uint16_t>(~x);
}

bool known_tag(const uint8_t *tag)
{
    for (size_t i = 0; i + 1 < sizeof(kTags); i += 2)
        if (tag[0] == kTags[i] && tag[1] == kTags[i + 1])
            return true;
    return false;
}

void store_frame(Receiver &r)
{
    int next = (r.write_index + 1) % UTS_RING_ENTRIES;
    if (next == r.read_index) {
        r.dropped++; /* three wait already: the new one goes, they stay */
        g_printf("[%s] frame dropped, %d pending\n", kTag, UTS_RING_ENTRIES - 1);
        return;
    }
    memset(r.ring[r.write_index], 0, UTS_MAX_RX_FRAME);
    memcpy(r.ring[r.write_index], r.frame, r.frame_size);
    r.ring_length[r.write_index] = static_cast<int>(r.frame_size);
    r.write_index = next;
}

void feed_byte(Receiver &r, uint8_t b)
{
    switch (r.state) {
    case RxState::Hunting:
        if (b == 0xF0)
            r.state = RxState::HeadSeen;
        return;
    case RxState::HeadSeen:
        if (b == 0xAA) {
            r.header[0] = 0xF0;
            r.header[1] = 0xAA;
            r.header_count = 2;
            r.state = RxState::Header;
        } else {
            r.state = RxState::Hunting;
        }
        return;
    case RxState::Header: {
        r.header[r.header_count++] = b;
        if (r.header_count < UTS_HEADER_SIZE)
            return;
        unsigned n = kx_shm_get_le16(r.header + 10);
        if (!known_tag(r.header + 2) || n > UTS_MAX_RX_PAYLOAD) {
            r.state = RxState::Hunting;
            return;
        }
        r.accepted = true;
        memcpy(r.frame, r.header, UTS_HEADER_SIZE);
        r.frame_count = UTS_HEADER_SIZE;
        r.frame_size = padded(n) + UTS_HEADER_SIZE + UTS_TRAILER_SIZE;
        r.state = RxState::Body;
        return;
    }
    case RxState::Body:
        r.frame[r.frame_count++] = b;
        if (r.frame_count < r.frame_size)
            return;
        r.state = RxState::Complete;
        [[fallthrough]];
    case RxState::Complete:
        if (r.accepted && uts_check_frame(r.frame))
            store_frame(r);
        r.accepted = false;
        r.state = RxState::Hunting;
        return;
    }
}

int port_open(void)
{
    std::string path = kx_path(UTS_PORT);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios tio = {};
    tio.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    tio.c_iflag = IGNPAR;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void clear_link_flags(void)
{
    if (ShmMainSegment *shm = g_pSharedMemory; shm != nullptr) {
        shm->msg.bHub = 0;
        shm->msg.bProtocolTurnL = 0;
        shm->msg.bProtocolTurnR = 0;
        shm->msg.bProtocolBrake = 0;
        shm->msg.bProtocolWiper = 0;
    }
}

gpointer _app_pc_comm_task(gpointer)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__,
           "_app_pc_comm_task", static_cast<long>(syscall(SYS_gettid)));
    int fd = port_open();
    if (fd < 0) {
        const int err = errno;
        /* not running before the handle says so: whoever sees the handle
         * fail and starts the service again gets a new thread, not this
         * ending one */
        g_running = false;
        g_printf("[%s] UTS Port Open Fail [%s] \n ", kTag, UTS_PORT);
        handle_uart3 = -1;
        g_printf("[%s] UTS handle error [%d]\n", kTag, -1);
        /* the recorder goes on without its service port */
        dbgMsg(2, "[%s:%d(%s):: Fail! service port %s: %s, the service port stops]\n", __FILE__,
               __LINE__, "_app_pc_comm_task", UTS_PORT, strerror(err));
        return nullptr;
    }
    handle_uart3 = fd;
    uts_rx_reset();
    g_printf("[%s] *** PCCommTaskStart() ***\r\n", kTag);
    clear_link_flags();

    static uint8_t dispatch[UTS_DISPATCH_SIZE];
    uint64_t last_chunk = AdasGetmsTime();
    while (g_running.load()) {
        int n = uts_port_read();
        if (n > 0) {
            while (n > 0) {
                last_chunk = AdasGetmsTime();
                /* the whole read, a chunk at a time */
                for (int off = 0; off < n; off += static_cast<int>(kChunkSize)) {
                    size_t len = std::min(kChunkSize, static_cast<size_t>(n - off));
                    uts_rx_feed(g_read_buf + off, len);
                }
                n = uts_port_read();
            }
        } else {
            std::lock_guard<std::mutex> guard(g_rx_lock);
            /* a frame that stopped arriving, in its header or its body */
            if (AdasGetmsTime() - last_chunk > kPartialFrameMs && g_rx.state != RxState::Hunting) {
                g_rx.state = RxState::Hunting;
                g_rx.accepted = false;
            }
        }

        memset(dispatch, 0, sizeof(dispatch));
        if (uts_rx_take(dispatch) > 0) {
            int reply_length = 0;
            int rc = uts_dispatch_command(dispatch, &reply_length);
            PcCommInfo *pc = share_pc_info();
            if (rc == 0 && pc != nullptr && pc->bConnected == 0 && g_pSharedMemory != nullptr &&
                g_pSharedMemory->msg.bHub == 0)
                pc->bConnected = 1;
            if (reply_length > 0)
                uts_port_write(dispatch, reply_length);
            memset(dispatch, 0, sizeof(dispatch));
        }
        g_usleep(kPauseMs * 1000);
    }
    handle_uart3 = 0;
    close(fd);
    return nullptr;
}

} // namespace

/* ---- reassembly and ring --------------------------------------------------------- */

void uts_rx_reset(void)
{
    std::lock_guard<std::mutex> guard(g_rx_lock);
    g_rx.state = RxState::Hunting;
    g_rx.header_count = 0;
    g_rx.accepted = false;
    g_rx.frame_count = 0;
    g_rx.read_index = 0;
    g_rx.write_index = 0;
    g_rx.dropped = 0;
    memset(g_rx.ring, 0, sizeof(g_rx.ring));
}

void uts_rx_feed(const uint8_t *bytes, size_t n)
{
    std::lock_guard<std::mutex> guard(g_rx_lock);
    for (size_t i = 0; i < n; i++)
        feed_byte(g_rx, bytes[i]);
}

int uts_rx_take(uint8_t *out)
{
    std::lock_guard<std::mutex> guard(g_rx_lock);
    if (g_rx.read_index == g_rx.write_index)
        return 0;
    int length = g_rx.ring_length[g_rx.read_index];
    memcpy(out, g_rx.ring[g_rx.read_index], static_cast<size_t>(length));
    memset(g_rx.ring[g_rx.read_index], 0, UTS_MAX_RX_FRAME);
    g_rx.read_index = (g_rx.read_index + 1) % UTS_RING_ENTRIES;
    return length;
}

unsigned uts_rx_dropped(void)
{
    std::lock_guard<std::mutex> guard(g_rx_lock);
    return g_rx.dropped;
}

/* ---- frames ---------------------------------------------------------------------- */

bool uts_check_frame(const uint8_t *frame)
{
    size_t m = padded(kx_shm_get_le16(frame + 10));
    return frame_checksum(frame, m) == kx_shm_get_le16(frame + UTS_HEADER_SIZE + m);
}

int uts_build_frame(uint8_t *frame, int value, int command, int length, int to_hub)
{
    size_t m = padded(static_cast<unsigned>(length));
    frame[0] = 0xF0;
    frame[1] = 0xAA;
    memcpy(frame + 2, to_hub != 0 ? "HU" : "PC", 2);
    memcpy(frame + 4, command == CMD_HUB_STATE ? "BF" : "BB", 2);
    kx_shm_put_le16(frame + 6, static_cast<unsigned>(command));
    kx_shm_put_le16(frame + 8, static_cast<unsigned>(value));
    kx_shm_put_le16(frame + 10, static_cast<unsigned>(m));
    if (m != static_cast<size_t>(length))
        frame[UTS_HEADER_SIZE + length] = 0; /* the pad byte */
    kx_shm_put_le16(frame + UTS_HEADER_SIZE + m, frame_checksum(frame, m));
    frame[UTS_HEADER_SIZE + m + 2] = 0xF0;
    frame[UTS_HEADER_SIZE + m + 3] = 0x55;
    return static_cast<int>(m + UTS_HEADER_SIZE + UTS_TRAILER_SIZE);
}

/* ---- the port ----------------------------------------------------------------------- */

int uts_port_read(void)
{
    int fd = handle_uart3.load();
    if (fd <= 0)
        return 0;
    memset(g_read_buf, 0, sizeof(g_read_buf));
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, kReadWaitMs) <= 0)
        return 0;
    ssize_t n = read(fd, g_read_buf, sizeof(g_read_buf));
    if (n < 0) {
        g_printf("[%s] Read Error\n", kTag);
        /* a line that keeps failing is not read in a tight loop */
        g_usleep(kReadWaitMs * 1000);
        return 0;
    }
    return static_cast<int>(n);
}

int uts_port_write(const uint8_t *frame, int length)
{
    int fd = handle_uart3.load();
    if (fd <= 0 || length <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(g_write_lock);
    size_t n = std::min(static_cast<size_t>(length), sizeof(g_tx_buf));
    memcpy(g_tx_buf, frame, n);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, g_tx_buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return done > 0 ? static_cast<int>(done) : -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<int>(done);
}

/* ---- the thread ------------------------------------------------------------------------- */

int app_pc_comm_task_start(void)
{
    g_printf("[%s] %s\n", kTag, "app_pc_comm_task_start");
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_thread != nullptr && g_running.load())
        return 1;
    if (g_thread != nullptr) {
        g_thread_join(g_thread); /* ended by itself (no port): joined first */
        g_thread = nullptr;
    }
    g_running = true;
    GError *error = nullptr;
    g_thread = g_thread_try_new("_app_pc_comm_task", _app_pc_comm_task, nullptr, &error);
    if (g_thread == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! g_thread_create_full]\n", __FILE__, __LINE__, __func__);
        g_clear_error(&error);
        g_running = false;
        return 0;
    }
    return 1;
}

int uts_port_handle(void)
{
    return handle_uart3.load();
}

void app_pc_comm_task_stop(void)
{
    g_printf("[%s] %s\n", kTag, "app_pc_comm_task_stop");
    std::lock_guard<std::mutex> guard(g_start_lock);
    g_running = false;
    g_usleep(20 * 1000);
    if (g_thread != nullptr) {
        g_thread_join(g_thread);
        g_thread = nullptr;
    }
}
