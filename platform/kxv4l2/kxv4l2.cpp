/*
 * kxv4l2.cpp - host stand-in of libkxv4l2: the HDMI output.
 *
 * Caller: the compositor (configuration from any thread, streaming and
 * buffers from its render thread).
 * Threads: none of its own; a handle's state is guarded by its lock.
 *
 * DESIGN: the HDMI screen is memory (a memfd) that holds the last picture
 * queued to the RGB layer, 30 pictures of 8 MB a second that no disk
 * should see. Its description in the board root (hdmi.info) names the
 * process and descriptor through which a viewer reads it; the picture is
 * also saved in the board root's hdmi.argb once a second and when the
 * output closes, so that the last picture stays to be seen after the
 * program ends. The checks are the driver's: the preset must be one the
 * transmitter knows, the format RGB32 at the preset's size, the crop
 * inside the picture, and buffers are taken only while streaming.
 */
#include "kxv4l2.h"

#include "kx_board.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Preset {
    uint32_t id;
    int w, h;
};
/* Digital-video presets of the transmitter. */
constexpr Preset kPresets[] = {{18, 1920, 1080}, {8, 1280, 720}, {2, 720, 576}, {19, 720, 480}};

struct Handle {
    std::mutex m;
    V4l2UsageScheme usage{};
    bool linked = false;
    uint32_t preset = 0;
    int w = 0, h = 0;
    uint32_t fourcc = 0;
    int buffers = 0;
    bool streaming = false;
    int queued = -1, shown = -1;
    int out_fd = -1; /* the screen's memory */
    uint8_t *out = nullptr;
    size_t out_size = 0;
    std::chrono::steady_clock::time_point saved{}; /* when hdmi.argb was written last */
};

constexpr auto kSaveEvery = std::chrono::seconds(1);

std::atomic<uint64_t> g_frames{0};

const Preset *preset_of(uint32_t id)
{
    for (const Preset &p : kPresets)
        if (p.id == id)
            return &p;
    return nullptr;
}

Handle *handle_of(void *handle) { return static_cast<Handle *>(handle); }

/* Describes the screen: its picture and, while it shows, where a viewer
 * reads it (this process's descriptor of its memory). */
void describe(const Handle &h, bool live)
{
    char fourcc[5] = {};
    std::memcpy(fourcc, &h.fourcc, 4);
    const std::string path = kx_link_path("/sim/hdmi.info"), tmp = kx_path("/sim/hdmi.info.new");
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return;
    fprintf(f, "width=%d height=%d format=%s preset=%u", h.w, h.h, fourcc, h.preset);
    if (live)
        fprintf(f, " pid=%d fd=%d", static_cast<int>(getpid()), h.out_fd);
    fprintf(f, "\n");
    if (fclose(f) != 0 || rename(tmp.c_str(), path.c_str()) != 0)
        unlink(tmp.c_str());
}

/* Saves the picture shown in the board root's hdmi.argb. */
void save_picture(Handle &h)
{
    h.saved = std::chrono::steady_clock::now();
    const int fd = open(kx_sim_path("hdmi.argb").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    for (ssize_t n = 0; done < h.out_size; done += static_cast<size_t>(n)) {
        n = pwrite(fd, h.out + done, h.out_size - done, static_cast<off_t>(done));
        if (n <= 0)
            break;
    }
    if (done == h.out_size && ftruncate(fd, static_cast<off_t>(done)) != 0)
        fprintf(stderr, "kxv4l2: %s: %s\n", kx_sim_path("hdmi.argb").c_str(), strerror(errno));
    close(fd);
}

void close_output(Handle &h)
{
    if (h.out != nullptr) {
        save_picture(h);
        describe(h, false); /* before the descriptor goes: no viewer may open another file by it */
        munmap(h.out, h.out_size);
    }
    if (h.out_fd >= 0)
        close(h.out_fd);
    h.out_fd = -1;
    h.out = nullptr;
    h.out_size = 0;
}

/* The screen's memory and its description, for the configured picture. */
int open_output(Handle &h)
{
    close_output(h);
    const size_t bytes = static_cast<size_t>(h.w) * static_cast<size_t>(h.h) * 4;
    const int fd = memfd_create("hdmi-screen", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    void *p = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
        const int e = errno;
        close(fd);
        return -e;
    }
    h.out_fd = fd;
    h.out = static_cast<uint8_t *>(p);
    h.out_size = bytes;
    describe(h, true);
    return 0;
}

} // namespace

extern "C" void *v4l2_init(const V4l2UsageScheme *usage)
{
    if (usage == nullptr)
        return nullptr;
    auto *h = new Handle;
    h->usage = *usage;
    return h;
}

extern "C" void v4l2_exit(void *handle)
{
    Handle *h = handle_of(handle);
    if (h == nullptr)
        return;
    close_output(*h);
    delete h;
}

extern "C" int v4l2_link(void *handle, int source, int sink)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || source != KXV4L2_NODE_MLC1 || sink != KXV4L2_NODE_HDMI || !h->usage.useHdmi ||
        !h->usage.useMlc1Rgb)
        return -EINVAL;
    std::lock_guard lock(h->m);
    h->linked = true;
    return 0;
}

extern "C" int v4l2_set_preset(void *handle, int node, uint32_t preset)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_HDMI || preset_of(preset) == nullptr)
        return -EINVAL;
    std::lock_guard lock(h->m);
    if (!h->linked)
        return -EPIPE;
    h->preset = preset;
    return 0;
}

extern "C" int v4l2_set_format(void *handle, int node, int width, int height, uint32_t fourcc)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB || fourcc != V4L2_PIX_FMT_RGB32)
        return -EINVAL;
    std::lock_guard lock(h->m);
    const Preset *p = preset_of(h->preset);
    if (p == nullptr || p->w != width || p->h != height)
        return -EINVAL;
    h->w = width;
    h->h = height;
    h->fourcc = fourcc;
    return 0;
}

extern "C" int v4l2_set_crop(void *handle, int node, int x, int y, int width, int height)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB)
        return -EINVAL;
    std::lock_guard lock(h->m);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > h->w || y + height > h->h)
        return -EINVAL;
    return 0;
}

extern "C" int v4l2_reqbuf(void *handle, int node, int count)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB || count < 1 || count > 32)
        return -EINVAL;
    std::lock_guard lock(h->m);
    h->buffers = count;
    return 0;
}

extern "C" int v4l2_streamon(void *handle, int node)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB)
        return -EINVAL;
    std::lock_guard lock(h->m);
    if (h->buffers == 0 || h->w == 0)
        return -EINVAL;
    if (h->streaming)
        return 0;
    const int rc = open_output(*h);
    if (rc != 0)
        return rc;
    h->streaming = true;
    return 0;
}

extern "C" int v4l2_streamoff(void *handle, int node)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB)
        return -EINVAL;
    std::lock_guard lock(h->m);
    h->streaming = false;
    h->queued = h->shown = -1;
    return 0;
}

extern "C" int v4l2_qbuf(void *handle, int node, int plane_num, int index, KX_VID_BUFFER *buffer, int, void *)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB || plane_num != 1 || buffer == nullptr)
        return -EINVAL;
    std::lock_guard lock(h->m);
    if (!h->streaming)
        return -EPIPE;
    if (index < 0 || index >= h->buffers || buffer->virt[0] == nullptr || buffer->sizes[0] < 0 ||
        static_cast<size_t>(buffer->sizes[0]) < h->out_size)
        return -EINVAL;
    std::memcpy(h->out, buffer->virt[0], h->out_size);
    if (std::chrono::steady_clock::now() - h->saved >= kSaveEvery)
        save_picture(*h);
    h->shown = h->queued;
    h->queued = index;
    g_frames.fetch_add(1);
    return 0;
}

extern "C" int v4l2_dqbuf(void *handle, int node, int plane_num, int *index, void *)
{
    Handle *h = handle_of(handle);
    if (h == nullptr || node != KXV4L2_NODE_MLC1_RGB || plane_num != 1 || index == nullptr)
        return -EINVAL;
    std::lock_guard lock(h->m);
    if (!h->streaming)
        return -EPIPE;
    /* The picture shown before the newest one is done with. */
    *index = h->shown >= 0 ? h->shown : h->queued;
    return 0;
}

extern "C" uint64_t kxv4l2_host_frames(void) { return g_frames.load(); }
