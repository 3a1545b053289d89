/*
 * kxl_us.cpp - host stand-in of the SoC maker's USB (UVC) camera library
 * (libKXL_US).
 *
 * A camera that delivers H.264 is an Annex-B file in the board root:
 * $KX_ROOT/sim/usb0.h264 is camera 0, sim/usb1.h264 camera 1. A camera is
 * plugged while its file is there. Capturing delivers the file's access
 * units one by one at the frame rate set, through a ring of driver buffers
 * the caller hands back (as V4L2 does), and starts again at the file's
 * beginning when it ends. Removing the file unplugs the camera: the next
 * capture fails. The camera takes the size it is asked for; it does not
 * scale the file's pictures.
 *
 * Callers: the media layer's USB camera element, one thread per camera.
 */
#include "KXL_US.h"
#include "kxl_log.h"

#include "kx_board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameras = 2;
constexpr uint32_t kFourccH264 = 0x34363248; /* "H264" */
constexpr uint32_t kMaxBuffers = 32;
constexpr int kFormatRefused = 5;
constexpr int kPlugged = 18, kUnplugged = 19;

using Clock = std::chrono::steady_clock;

struct Camera {
    std::mutex m;
    bool open = false;
    bool capturing = false;
    std::vector<uint8_t> stream;                    /* the file */
    std::vector<std::pair<size_t, size_t>> units;   /* access units: offset, size */
    size_t next = 0;                                /* the unit delivered next */
    uint32_t fps = 30;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<bool> dequeued;
    Clock::time_point start{};
    uint64_t delivered = 0;
};

std::array<Camera, kCameras> g_cam;
std::array<std::string, kCameras> g_names = {"Host UVC H.264 camera 0", "Host UVC H.264 camera 1"};
std::array<std::string, kCameras> g_paths = {"/dev/video1", "/dev/video2"};

std::string file_of(int32_t cam) { return kx_path("/sim/usb" + std::to_string(cam) + ".h264"); }

bool plugged(int32_t cam)
{
    struct stat st {};
    return cam >= 0 && cam < kCameras && stat(file_of(cam).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Camera *camera(int32_t hid)
{
    if (hid < 0 || hid >= kCameras || !g_cam[static_cast<size_t>(hid)].open)
        return nullptr;
    return &g_cam[static_cast<size_t>(hid)];
}

/* Start code at p (3 or 4 bytes): its length, else 0. */
size_t start_code(const std::vector<uint8_t> &s, size_t p)
{
    if (p + 3 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1)
        return 3;
    if (p + 4 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1)
        return 4;
    return 0;
}

/* Splits an Annex-B stream into access units: a unit starts at an access
 * unit delimiter, sequence or picture parameter set or SEI that follows a
 * picture, or at a picture's first slice (first_mb_in_slice 0). */
std::vector<std::pair<size_t, size_t>> access_units(const std::vector<uint8_t> &s)
{
    std::vector<size_t> nal_starts;
    for (size_t p = 0; p + 3 <= s.size();) {
        const size_t sc = start_code(s, p);
        if (sc == 0) {
            p++;
            continue;
        }
        nal_starts.push_back(p);
        p += sc;
    }
    std::vector<std::pair<size_t, size_t>> units;
    size_t unit_start = 0;
    bool has_picture = false, started = false;
    for (size_t start : nal_starts) {
        const size_t hdr = start + start_code(s, start);
        if (hdr >= s.size())
            break;
        const int type = s[hdr] & 0x1F;
        const bool vcl = type == 1 || type == 5;
        const bool first_slice = vcl && hdr + 1 < s.size() && (s[hdr + 1] & 0x80) != 0;
        const bool opens = (type == 9 || type == 7 || type == 8 || type == 6) || first_slice;
        if (!started) {
            unit_start = start;
            started = true;
        } else if (has_picture && opens) {
            units.emplace_back(unit_start, start - unit_start);
            unit_start = start;
            has_picture = false;
        }
        has_picture = has_picture || vcl;
    }
    if (started && has_picture)
        units.emplace_back(unit_start, s.size() - unit_start);
    return units;
}

} // namespace

extern "C" int KXL_US_Enum_ScanDevices(void)
{
    int n = 0;
    while (n < kCameras && plugged(n))
        n++;
    return n;
}

extern "C" const char *KXL_US_Enum_Get_DevName(int32_t cam)
{
    return cam >= 0 && cam < kCameras ? g_names[static_cast<size_t>(cam)].c_str() : "";
}

extern "C" const char *KXL_US_Enum_Get_DevPath(int32_t cam)
{
    return cam >= 0 && cam < kCameras ? g_paths[static_cast<size_t>(cam)].c_str() : "";
}

extern "C" int32_t KXL_US_Open_Dev(int32_t cam)
{
    if (!plugged(cam)) {
        KXL_LOG("KXL_US: no camera %d (%s)\n", cam, file_of(cam).c_str());
        return -1;
    }
    Camera &c = g_cam[static_cast<size_t>(cam)];
    std::lock_guard lock(c.m);
    FILE *f = fopen(file_of(cam).c_str(), "rb");
    if (f == nullptr) {
        KXL_LOG("KXL_US: camera %d cannot be read\n", cam);
        return -1;
    }
    std::vector<uint8_t> s;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        s.insert(s.end(), chunk, chunk + n);
    fclose(f);
    std::vector<std::pair<size_t, size_t>> units = access_units(s);
    if (units.empty()) {
        KXL_LOG("KXL_US: camera %d delivers no H.264 pictures (%zu bytes)\n", cam, s.size());
        return -1;
    }
    c.stream = std::move(s);
    c.units = std::move(units);
    c.next = 0;
    c.fps = 30;
    c.buffers.clear();
    c.dequeued.clear();
    c.capturing = false;
    c.delivered = 0;
    c.open = true;
    return cam;
}

extern "C" int KXL_US_Set_Format(int32_t hid, uint32_t width, uint32_t height, uint32_t fourcc)
{
    if (camera(hid) == nullptr)
        return -1;
    if (fourcc != kFourccH264)
        return kFormatRefused; /* this camera delivers H.264 only */
    return width > 0 && height > 0 ? 0 : -1;
}

extern "C" int KXL_US_Set_FPS(int32_t hid, uint32_t fps)
{
    Camera *c = camera(hid);
    if (c == nullptr || fps == 0 || fps > 120)
        return -1;
    std::lock_guard lock(c->m);
    c->fps = fps;
    return 0;
}

extern "C" int KXL_US_Set_Bitrate(int32_t hid, double) { return camera(hid) != nullptr ? 0 : -1; }
extern "C" int KXL_US_Set_GOP(int32_t hid, uint32_t) { return camera(hid) != nullptr ? 0 : -1; }
extern "C" int KXL_US_Set_H264mode(int32_t hid, int32_t) { return camera(hid) != nullptr ? 0 : -1; }
extern "C" int KXL_US_Set_QP(int32_t hid, int32_t) { return camera(hid) != nullptr ? 0 : -1; }

extern "C" int KXL_US_SetUp_Buffers(int32_t hid, uint32_t count)
{
    Camera *c = camera(hid);
    if (c == nullptr || count == 0 || count > kMaxBuffers)
        return -1;
    std::lock_guard lock(c->m);
    c->buffers.assign(count, {});
    c->dequeued.assign(count, false);
    return 0;
}

extern "C" int KXL_US_Start_Capture(int32_t hid)
{
    Camera *c = camera(hid);
    if (c == nullptr)
        return -1;
    std::lock_guard lock(c->m);
    if (c->buffers.empty()) {
        KXL_LOG("KXL_US: camera %d: no buffers to capture into\n", hid);
        return -1;
    }
    c->capturing = true;
    c->start = Clock::now();
    c->delivered = 0;
    return 0;
}

extern "C" int KXL_US_Get_CaptureFrame(int32_t hid, uint8_t **frame, uint32_t *bytes, uint32_t *skip)
{
    Camera *c = camera(hid);
    if (c == nullptr || frame == nullptr || bytes == nullptr)
        return -1;
    Clock::time_point due;
    {
        std::lock_guard lock(c->m);
        if (!c->capturing)
            return -1;
        due = c->start + std::chrono::microseconds(c->delivered * 1000000 / c->fps);
    }
    std::this_thread::sleep_until(due);
    if (!plugged(hid)) {
        KXL_LOG("KXL_US: camera %d unplugged\n", hid);
        return -1;
    }
    std::lock_guard lock(c->m);
    size_t k = 0;
    while (k < c->dequeued.size() && c->dequeued[k])
        k++;
    if (k == c->dequeued.size()) {
        KXL_LOG("KXL_US: camera %d: every buffer is still with the caller\n", hid);
        return -1;
    }
    const auto [offset, size] = c->units[c->next];
    c->buffers[k].assign(c->stream.begin() + static_cast<std::ptrdiff_t>(offset),
                         c->stream.begin() + static_cast<std::ptrdiff_t>(offset + size));
    c->dequeued[k] = true;
    c->next = (c->next + 1) % c->units.size();
    c->delivered++;
    *frame = c->buffers[k].data();
    *bytes = static_cast<uint32_t>(size);
    if (skip != nullptr)
        *skip = 0;
    return static_cast<int>(k);
}

extern "C" int KXL_US_Get_ReQueueFrame(int32_t hid, int32_t index)
{
    Camera *c = camera(hid);
    if (c == nullptr)
        return -1;
    std::lock_guard lock(c->m);
    if (index < 0 || static_cast<size_t>(index) >= c->dequeued.size())
        return -1;
    c->dequeued[static_cast<size_t>(index)] = false;
    return 0;
}

extern "C" int KXL_US_Chceck_PlugCamera(int32_t cam) { return plugged(cam) ? kPlugged : kUnplugged; }

extern "C" int KXL_US_Close_Dev(int32_t hid)
{
    Camera *c = camera(hid);
    if (c == nullptr)
        return -1;
    std::lock_guard lock(c->m);
    c->open = false;
    c->capturing = false;
    c->stream.clear();
    c->units.clear();
    c->buffers.clear();
    c->dequeued.clear();
    return 0;
}
