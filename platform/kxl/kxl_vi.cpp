/*
 * kxl_vi.cpp - host stand-in of libKXL_VI: camera capture.
 *
 * Callers: the media layer's capture element (one thread per channel calls
 * Start_Capture and then Get_CaptureFrame in a loop), the display and
 * scaler elements (ring accessors, SkipFrame), tests (kxl_host.h).
 * Threads: none of its own; a channel's frames are made on the thread that
 * asks for them, when they are due.
 *
 * DESIGN: per channel a ring of three-plane YUV 4:2:0 buffers from the
 * codec-memory stand-in, allocated at the first Start_Capture for the
 * channel's size and kept until Reset (consumers may still hold buffers
 * after a stop). Get_CaptureFrame sleeps until the next frame is due at the
 * configured rate, draws it into the next ring slot (the synthetic road of
 * kxl_scene.cpp, or the next frame of a raw YUV file) and hands the slot
 * out; a caller that falls more than one frame behind loses the frames it
 * missed, as a camera would. The frame-making state belongs to the capture
 * thread of the channel; settings from other threads go through atomics or
 * the channel's settings lock, which is never held while a frame is made.
 *
 * One sensor, two capture paths: channels 0 and 2 are the front camera's
 * paths (recording; display and driver assistance), 1 and 3 the rear's.
 * As the ISP writes one sensor frame to both of its outputs, a scene frame
 * is drawn once, into the sensor's own frame, and every path that shows the
 * same scene at the same size and rate copies it into its ring. The path
 * that comes first for a frame draws it, under the sensor's lock, while the
 * other waits for it; a path that is behind the other takes the sensor's
 * newest frame (the frames it missed are gone). Raw-file channels read
 * their own files, and each keeps its file's clock in the board root
 * (sim/vi<ch>.clock, kxl_clock.h): the second of the file that began and
 * when, so that the GPS module's speeds keep to the video's own time.
 *
 * No signal, no frames: a channel whose camera gives no picture hands out
 * nothing until the picture is back (Get_CaptureFrame waits, as a capture
 * does that the receiver never fills). The rear camera is an analogue camera
 * behind a video receiver, and its plug is one number in
 * $KX_ROOT/sim/rear_camera, the format the receiver detects (the receiver's
 * register model reads the same file): 0 is unplugged. Without that file
 * the rear paths have no plug to follow and run (a capture test of its own).
 *
 * The front camera's image processor measures the light of its sensor's
 * picture, and the main application reads it (register 0x6BF0) to choose
 * the driver-assistance engine's day or night processing. Here the
 * pictures are the frames the front paths deliver, so the capture measures
 * them: the light register's value is the mean luma of the front frames of
 * the last second, in eighths of full scale (0..7). The engine takes 0 and
 * 1 as night, which is a mean luma below 64, a quarter of full scale: where
 * the main application itself puts a dark picture on the board's other
 * front processor (its register 0xB1 below 64). A rendered road by night
 * (street and car lamps on a dark road) reads 0, by dusk 3, by day 4. The
 * value goes to the chip's state ($KX_ROOT/sim/front_isp.light, which the
 * chip's model answers from) with the first front frame and then at most
 * once a second, when it changes, as a chip's register is updated.
 */
#include "KXL_VI.h"
#include "kx_board.h"
#include "kxl_clock.h"
#include "kxl_cost.h"
#include "kxl_host.h"
#include "kxl_log.h"
#include "kxl_scene.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultBuffers = 6;
/* The light register: one sample in every 8 columns of every 8th row. */
constexpr uint32_t kLightStep = 8;
constexpr auto kLightPeriod = std::chrono::seconds(1);
constexpr uint64_t kLightEighth = 32; /* of the luma's full scale */
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr auto kNoSignalPoll = std::chrono::milliseconds(100);

struct Channel {
    /* Settings: written by Init and the host controls, read at Start. */
    std::mutex m;
    KX_VI_CAPTURE cfg{};
    bool configured = false;
    uint32_t seed = 0;
    int night = 0;
    std::string file;
    std::string scene_file; /* a road scene to drive through instead of the default */

    /* Host knobs, read on every frame. */
    std::atomic<int> signal{1};
    std::atomic<int> fail_start{0};
    std::atomic<int> fail_after{-1};
    std::atomic<uint32_t> skip_every{0};

    /* State of the running channel. */
    std::atomic<bool> running{false};
    std::atomic<uint32_t> framerate{0};
    std::atomic<int> newest{-1};
    std::atomic<int> ring_count{0};
    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> measured{0};
    std::atomic<uint32_t> frc_acc{0};

    /* Owned by the capture thread of the channel (and by Reset when no
     * capture thread runs). */
    std::vector<KX_VID_BUFFER> ring;
    uint64_t frame_no = 0;
    Clock::time_point next_due{};
    Clock::time_point rate_start{};
    uint32_t rate_count = 0;
    uint32_t run_seed = 0;
    int run_night = 0;
    std::shared_ptr<const roadscene::Scene> run_scene; /* null: the default drive */
    std::string run_source; /* what the channel's scene is, to match the other path's */
    FILE *fp = nullptr;
    int64_t file_frame = -1; /* the raw file's frame read last, -1 none yet */
    uint32_t file_loop = 0;  /* how often the raw file started again */
};

/* The frame one camera's sensor made last, shared by its capture paths. */
struct Sensor {
    std::mutex m;
    std::string source; /* the scene drawn ("" none yet), as Channel::run_source */
    uint64_t frame_no = 0;
    uint32_t fps = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels; /* Y, U, V planes without padding */
    std::atomic<uint64_t> renders{0};
};

/* What the front image processor measured of the front frames. */
struct LightMeter {
    std::mutex m;
    uint64_t sum = 0, samples = 0; /* luma of the frames since the window began */
    Clock::time_point window_start{};
    int level = -1; /* the register's value, -1 before the first frame */
    std::mutex write_m; /* one write of the chip's state at a time */
};

LightMeter &light_meter()
{
    static LightMeter lm;
    return lm;
}

std::array<Sensor, 2> &sensors()
{
    static std::array<Sensor, 2> s;
    return s;
}

Sensor &sensor_of(uint32_t ch) { return sensors()[ch % 2]; }

bool is_rear(uint32_t ch) { return ch % 2 == 1; }

/* false when the rear camera's plug says unplugged (0); no plug file, or
 * one that cannot be read, leaves the camera as it is: in. */
bool rear_plugged()
{
    char path[512];
    if (kx_sim_path_r(path, sizeof path, "rear_camera") != 0)
        return true;
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return true;
    int format = 0;
    const bool read = fscanf(f, "%d", &format) == 1;
    fclose(f);
    return !read || format != 0;
}

/* The CPU time the scenes' drawing takes: the ISP's work, done on the host
 * (kxl_cost.h, "sensor_cpu"). */
KxlCost g_drawing_cost{"sensor_cpu"};

std::array<Channel, KXL_VI_MAX_CHANNEL> &channels()
{
    static std::array<Channel, KXL_VI_MAX_CHANNEL> c;
    return c;
}

Channel *channel(uint32_t ch) { return ch < KXL_VI_MAX_CHANNEL ? &channels()[ch] : nullptr; }

/* Whether the channel's camera gives a picture now (the host knob, and for
 * the rear paths the plug). */
bool has_signal(uint32_t ch, const Channel &c)
{
    return c.signal.load() != 0 && (!is_rear(ch) || rear_plugged());
}

/* The settings files under $KX_ROOT/sim/, read when a channel starts. */
void read_sim_settings(uint32_t ch, uint32_t &seed, int &night, std::string &file,
                       std::string &scene_file)
{
    char path[512];
    if (kx_sim_path_r(path, sizeof path, "vi_scene") == 0) {
        if (FILE *f = fopen(path, "r")) {
            unsigned s = 0;
            int n = 0;
            char line[4200];
            char name[4097];
            while (fgets(line, sizeof line, f) != nullptr) {
                if (sscanf(line, "seed=%u night=%d", &s, &n) == 2) {
                    seed = s;
                    night = n;
                } else if (sscanf(line, "scene=%4096s", name) == 1 && scene_file.empty()) {
                    scene_file = name;
                }
            }
            fclose(f);
        }
    }
    if (file.empty()) {
        char name[32];
        snprintf(name, sizeof name, "vi%u.yuv", ch);
        if (kx_sim_path_r(path, sizeof path, name) == 0 && access(path, R_OK) == 0)
            file = path;
    }
}

void free_ring(Channel &c)
{
    if (!c.ring.empty())
        KXL_CM_FreeMemory(static_cast<int>(c.ring.size()), c.ring.data(), 0);
    c.ring.clear();
    c.ring_count.store(0);
    c.newest.store(-1);
}

/* Bytes of one chroma plane of a 4:2:0 picture: a last odd column or row
 * of luma has chroma of its own. */
size_t chroma_bytes(uint32_t w, uint32_t h) { return size_t{(w + 1) / 2} * ((h + 1) / 2); }

/* Copies the next frame of the raw file into b, starting the file again at
 * its end; false when the file cannot give one whole frame. */
bool read_file_frame(Channel &c, uint32_t w, uint32_t h, KX_VID_BUFFER &b)
{
    const size_t sizes[3] = {size_t{w} * h, chroma_bytes(w, h), chroma_bytes(w, h)};
    for (int attempt = 0; attempt < 2; attempt++) {
        bool ok = true;
        for (int p = 0; p < 3 && ok; p++)
            ok = fread(b.virt[p], 1, sizes[p], c.fp) == sizes[p];
        if (ok) {
            c.file_frame++;
            return true;
        }
        rewind(c.fp);
        if (c.file_frame >= 0)
            c.file_loop++;
        c.file_frame = -1;
    }
    return false;
}

/* Marks b as the camera frame just made: the scene frame drawn, or the
 * raw file's frame read. */
void mark_frame(const Channel &c, uint32_t ch, const KX_VID_BUFFER &b)
{
    KXL_FRAME_MARK mark{};
    mark.channel = ch;
    mark.fps = c.framerate.load();
    mark.frame = c.fp != nullptr ? c.frames.load() : c.frame_no;
    mark.file_frame = c.fp != nullptr ? c.file_frame : -1;
    mark.loop = c.fp != nullptr ? c.file_loop : 0;
    KXL_CM_Host_Mark(&b, &mark);
}

/* The raw file's frame just read begins a second of the file: the
 * channel's clock record under the board root says which, and when
 * (kxl_clock.h), for the stand-ins that keep to the video's time. */
void tell_video_clock(const Channel &c, uint32_t ch)
{
    const uint32_t fps = c.framerate.load();
    if (fps == 0 || c.file_frame < 0 || c.file_frame % fps != 0 || kx_root()[0] == '\0')
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const KXL_VIDEO_CLOCK clock = {ch, c.file_loop, static_cast<uint32_t>(c.file_frame / fps), fps,
                                   static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6};
    char line[160], name[32];
    const size_t n = kxl_video_clock_format(&clock, line, sizeof line);
    snprintf(name, sizeof name, "/sim/vi%u.clock", ch);
    const int fd = kx_open_state(name, O_WRONLY | O_CREAT);
    if (n == 0 || fd < 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    /* over the old line in place: a reader checks what it read */
    const ssize_t w = pwrite(fd, line, n, 0);
    (void)w;
    close(fd);
}

/* Adds a front frame to the light measured; true when the register's
 * value changed (with the first frame, and then at most once a window). */
bool light_measure(LightMeter &lm, const KX_VID_BUFFER &b, uint32_t w, uint32_t h)
{
    uint64_t sum = 0, samples = 0;
    for (uint32_t y = 0; y < h; y += kLightStep)
        for (uint32_t x = 0; x < w; x += kLightStep) {
            sum += b.virt[0][size_t{y} * w + x];
            samples++;
        }
    std::lock_guard lock(lm.m);
    lm.sum += sum;
    lm.samples += samples;
    const auto now = Clock::now();
    if (lm.samples == 0 || (lm.level >= 0 && now - lm.window_start < kLightPeriod))
        return false;
    const int level = static_cast<int>(lm.sum / lm.samples / kLightEighth);
    lm.sum = lm.samples = 0;
    lm.window_start = now;
    if (level == lm.level)
        return false;
    lm.level = level;
    return true;
}

/* Writes the register's value as it stands now into the chip's state. */
void tell_light(LightMeter &lm)
{
    if (kx_root()[0] == '\0')
        return; /* no board root: no chip to tell */
    std::lock_guard write(lm.write_m);
    int level;
    {
        std::lock_guard lock(lm.m);
        level = lm.level;
    }
    char text[16];
    const int n = snprintf(text, sizeof text, "%d\n", level);
    const int fd = kx_open_state("/sim/front_isp.light", O_WRONLY | O_CREAT);
    if (fd < 0) {
        KXL_LOG("capture: front_isp.light: %s\n", strerror(errno));
        return;
    }
    /* over the old value in place: a reader reads the number in front */
    if (pwrite(fd, text, static_cast<size_t>(n), 0) != n || ftruncate(fd, n) != 0)
        KXL_LOG("capture: front_isp.light: %s\n", strerror(errno));
    close(fd);
}

/* Repeats the last real row into the rows that round the height up to 16. */
void pad_rows(KX_VID_BUFFER &b, uint32_t w, uint32_t h)
{
    const uint32_t rows = (h + 15) / 16 * 16, chroma_rows = (h + 1) / 2;
    const size_t cw = (w + 1) / 2;
    for (uint32_t r = h; r < rows; r++)
        std::memcpy(b.virt[0] + size_t{r} * w, b.virt[0] + size_t{h - 1} * w, w);
    for (uint32_t r = chroma_rows; r < rows / 2; r++) {
        std::memcpy(b.virt[1] + r * cw, b.virt[1] + (chroma_rows - 1) * cw, cw);
        std::memcpy(b.virt[2] + r * cw, b.virt[2] + (chroma_rows - 1) * cw, cw);
    }
}

/* Fills the path's slot b with scene frame c.frame_no of the channel, or
 * with the sensor's newer frame when the path is behind; returns the number
 * of the frame delivered. */
uint64_t sensor_frame(Channel &c, Sensor &s, uint32_t w, uint32_t h, KX_VID_BUFFER &b)
{
    const uint32_t fps = c.framerate.load();
    const size_t y_size = size_t{w} * h, c_size = chroma_bytes(w, h);
    std::lock_guard lock(s.m);
    const bool same = s.source == c.run_source && s.fps == fps && s.width == w && s.height == h;
    uint64_t no = c.frame_no;
    if (same && s.frame_no > no) {
        no = s.frame_no;
    } else if (!same || s.frame_no < no) {
        s.pixels.resize(y_size + 2 * c_size);
        KX_VID_BUFFER frame{};
        frame.virt[0] = s.pixels.data();
        frame.virt[1] = frame.virt[0] + y_size;
        frame.virt[2] = frame.virt[1] + c_size;
        frame.sizes[0] = static_cast<int32_t>(y_size);
        frame.sizes[1] = frame.sizes[2] = static_cast<int32_t>(c_size);
        kxl_costed(g_drawing_cost, [&] {
            if (c.run_scene)
                kxl_render_scene(*c.run_scene, no, fps, w, h, &frame);
            else
                KXL_VI_Host_Render_Scene(c.run_seed, c.run_night, no, w, h, &frame);
        });
        s.source = c.run_source;
        s.frame_no = no;
        s.fps = fps;
        s.width = w;
        s.height = h;
        s.renders.fetch_add(1);
    }
    std::memcpy(b.virt[0], s.pixels.data(), y_size);
    std::memcpy(b.virt[1], s.pixels.data() + y_size, c_size);
    std::memcpy(b.virt[2], s.pixels.data() + y_size + c_size, c_size);
    return no;
}

} // namespace

extern "C" int KXL_VI_Init(KX_VI_INOUT_STR *inout)
{
    if (inout == nullptr)
        return -1;
    for (uint32_t ch = 0; ch < KXL_VI_MAX_CHANNEL; ch++) {
        Channel &c = channels()[ch];
        std::lock_guard lock(c.m);
        c.cfg = inout->Capture[ch];
        c.configured = true;
    }
    return 0;
}

extern "C" int KXL_VI_Start_Capture(uint32_t ch)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    if (c->running.load())
        return 0;
    KX_VI_CAPTURE cfg;
    std::string file, scene_file;
    uint32_t seed;
    int night;
    {
        std::lock_guard lock(c->m);
        if (!c->configured)
            return -1;
        cfg = c->cfg;
        file = c->file;
        scene_file = c->scene_file;
        seed = c->seed;
        night = c->night;
    }
    read_sim_settings(ch, seed, night, file, scene_file);
    std::shared_ptr<const roadscene::Scene> scene;
    if (!scene_file.empty()) {
        /* a bare name is one of the scenes in the repository */
        if (scene_file.find('/') == std::string::npos)
            scene_file = std::string(KX_SCENE_DIR) + "/" + scene_file +
                         (scene_file.find('.') == std::string::npos ? ".scene" : "");
        auto loaded = std::make_shared<roadscene::Scene>();
        std::string err;
        if (!roadscene::load_scene(scene_file, *loaded, err)) {
            KXL_LOG("capture channel %u: %s\n", ch, err.c_str());
            return -1;
        }
        scene = std::move(loaded);
    }
    if (c->fail_start.load() != 0) {
        KXL_LOG("capture channel %u: start refused (host)\n", ch);
        return -1;
    }
    if (!cfg.enable || cfg.Width < 16 || cfg.Height < 16 || cfg.framerate == 0) {
        KXL_LOG("capture channel %u: not enabled or no size/rate (%ux%u@%u)\n", ch,
               cfg.Width, cfg.Height, cfg.framerate);
        return -1;
    }
    const int count = cfg.max_buffer_cnt != 0 ? static_cast<int>(cfg.max_buffer_cnt) : kDefaultBuffers;
    if (c->ring.size() != static_cast<size_t>(count) || c->width.load() != cfg.Width ||
        c->height.load() != cfg.Height) {
        free_ring(*c);
        c->ring.resize(static_cast<size_t>(count));
        if (KXL_CM_Alloc_Buffers(count, c->ring.data(), cfg.Width, cfg.Height, 0) != 0) {
            c->ring.clear();
            KXL_LOG("capture channel %u: no buffers\n", ch);
            return -1;
        }
    }
    if (c->fp != nullptr) {
        fclose(c->fp);
        c->fp = nullptr;
    }
    if (!file.empty()) {
        c->fp = fopen(file.c_str(), "rb");
        if (c->fp == nullptr || !read_file_frame(*c, cfg.Width, cfg.Height, c->ring[0])) {
            KXL_LOG("capture channel %u: %s holds no %ux%u frame\n", ch, file.c_str(),
                   cfg.Width, cfg.Height);
            if (c->fp != nullptr)
                fclose(c->fp);
            c->fp = nullptr;
            return -1;
        }
        rewind(c->fp);
        c->file_frame = -1;
        c->file_loop = 0;
    }
    c->ring_count.store(count);
    c->width.store(cfg.Width);
    c->height.store(cfg.Height);
    c->framerate.store(cfg.framerate);
    c->run_seed = seed;
    c->run_night = night;
    c->run_source = !scene_file.empty() ? "scene " + scene_file
                                        : "drive " + std::to_string(seed) + " " + std::to_string(night);
    c->run_scene = std::move(scene);
    c->frame_no = 0;
    c->next_due = Clock::now();
    c->rate_start = c->next_due;
    c->rate_count = 0;
    c->frames.store(0);
    c->measured.store(0);
    c->running.store(true);
    return 0;
}

extern "C" int KXL_VI_Stop_Capture(uint32_t ch)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    c->running.store(false);
    return 0;
}

extern "C" int KXL_VI_Get_CaptureFrame(uint32_t ch, KX_VID_BUFFER **buffer, uint32_t *skip)
{
    Channel *c = channel(ch);
    if (c == nullptr || buffer == nullptr || !c->running.load() || c->ring.empty())
        return -1;
    int fail_after = c->fail_after.load();
    if (fail_after == 0)
        return -1;
    /* Wait for the frame's time, waking up now and then to notice a stop. */
    for (;;) {
        const auto now = Clock::now();
        if (now >= c->next_due)
            break;
        if (!c->running.load())
            return -1;
        std::this_thread::sleep_until(std::min(c->next_due, now + kWaitSlice));
    }
    /* Without a picture no frame comes; the first one after it is back
     * comes at once, and the rate starts again from it. */
    while (!has_signal(ch, *c)) {
        if (!c->running.load())
            return -1;
        std::this_thread::sleep_for(kNoSignalPoll);
    }
    if (!c->running.load())
        return -1;
    const uint32_t fps = std::max<uint32_t>(1, c->framerate.load());
    const auto period = std::chrono::nanoseconds(1000000000LL / fps);
    c->next_due += period;
    const auto now = Clock::now();
    if (now > c->next_due + period) /* far behind: the missed frames are gone */
        c->next_due = now + period;

    const int slot = (c->newest.load() + 1) % static_cast<int>(c->ring.size());
    KX_VID_BUFFER &b = c->ring[static_cast<size_t>(slot)];
    const uint32_t w = c->width.load();
    const uint32_t h = c->height.load();
    if (c->fp != nullptr) {
        if (!read_file_frame(*c, w, h, b))
            return -1;
        tell_video_clock(*c, ch);
    } else {
        c->frame_no = sensor_frame(*c, sensor_of(ch), w, h, b);
    }
    if (!is_rear(ch) && light_measure(light_meter(), b, w, h))
        tell_light(light_meter());
    pad_rows(b, w, h);
    mark_frame(*c, ch, b);
    c->frame_no++;
    c->newest.store(slot);
    const uint64_t n = c->frames.fetch_add(1) + 1;
    if (fail_after > 0)
        c->fail_after.compare_exchange_strong(fail_after, fail_after - 1);

    c->rate_count++;
    const auto since = Clock::now() - c->rate_start;
    if (since >= std::chrono::seconds(1)) {
        const double secs = std::chrono::duration<double>(since).count();
        c->measured.store(static_cast<uint32_t>(c->rate_count / secs + 0.5));
        c->rate_start = Clock::now();
        c->rate_count = 0;
    }
    const uint32_t every = c->skip_every.load();
    if (skip != nullptr)
        *skip = (every != 0 && n % every == 0) ? 1 : 0;
    *buffer = &b;
    return 0;
}

extern "C" int KXL_VI_GetMaxBufferCount(uint32_t ch)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return 0;
    const int running = c->ring_count.load();
    if (running > 0)
        return running;
    std::lock_guard lock(c->m);
    return c->configured && c->cfg.max_buffer_cnt != 0 ? static_cast<int>(c->cfg.max_buffer_cnt)
                                                       : kDefaultBuffers;
}

extern "C" KX_VID_BUFFER *KXL_VI_Get_BufferAddr(uint32_t ch, uint32_t n)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return nullptr;
    const int count = c->ring_count.load();
    const int newest = c->newest.load();
    if (count <= 0 || newest < 0)
        return nullptr;
    const int slot = ((newest - static_cast<int>(n % static_cast<uint32_t>(count))) % count + count) % count;
    return &c->ring[static_cast<size_t>(slot)];
}

extern "C" int KXL_VI_SetFrameRate(uint32_t ch, uint32_t framerate)
{
    Channel *c = channel(ch);
    if (c == nullptr || framerate == 0)
        return -1;
    c->framerate.store(framerate);
    std::lock_guard lock(c->m);
    c->cfg.framerate = framerate;
    return 0;
}

extern "C" int KXL_VI_SkipFrame(uint32_t ch, uint32_t fps)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return 0;
    const uint32_t capture = c->framerate.load();
    if (fps == 0 || capture == 0 || fps >= capture)
        return 0;
    /* Keep fps of every capture frames, spread evenly. */
    uint32_t acc = c->frc_acc.load() + fps;
    int drop = 1;
    if (acc >= capture) {
        acc -= capture;
        drop = 0;
    }
    c->frc_acc.store(acc);
    return drop;
}

extern "C" int KXL_VI_Get_FramePerSync(uint32_t ch, uint32_t *rate)
{
    Channel *c = channel(ch);
    uint32_t r = 0;
    int answer = KXL_VI_NO_SIGNAL;
    if (c != nullptr && has_signal(ch, *c)) {
        std::lock_guard lock(c->m);
        if (c->configured && c->cfg.enable) {
            r = c->cfg.framerate;
            answer = KXL_VI_SIGNAL;
        }
    }
    if (rate != nullptr)
        *rate = r;
    return answer;
}

extern "C" int KXL_VI_Get_FramePerSecond(uint32_t ch, uint32_t *rate)
{
    Channel *c = channel(ch);
    uint32_t r = 0;
    int answer = KXL_VI_NO_SIGNAL;
    if (c != nullptr && has_signal(ch, *c) && c->running.load()) {
        r = c->measured.load();
        answer = KXL_VI_SIGNAL;
    }
    if (rate != nullptr)
        *rate = r;
    return answer;
}

extern "C" KX_VID_BUFFER *KXL_VI_Get_Channel_BufferPoint(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr && c->ring_count.load() > 0 ? c->ring.data() : nullptr;
}

extern "C" int KXL_VI_Get_Channel_BufferCount(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr ? c->ring_count.load() : 0;
}

extern "C" int KXL_VI_Get_Channel_WidthSize(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr ? static_cast<int>(c->width.load()) : 0;
}

extern "C" int KXL_VI_Get_Channel_HeightSize(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr ? static_cast<int>(c->height.load()) : 0;
}

extern "C" int KXL_VI_Get_BufferIndexOfChannel(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr ? c->newest.load() : -1;
}

// ---------------------------------------------------------------------------
// Host controls

extern "C" void KXL_VI_Host_Set_Scene(uint32_t ch, uint32_t seed, int night)
{
    if (Channel *c = channel(ch)) {
        std::lock_guard lock(c->m);
        c->seed = seed;
        c->night = night;
    }
}

extern "C" int KXL_VI_Host_Set_Scene_File(uint32_t ch, const char *path)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    std::lock_guard lock(c->m);
    c->scene_file = path != nullptr ? path : "";
    return 0;
}

extern "C" int KXL_VI_Host_Set_File(uint32_t ch, const char *path)
{
    Channel *c = channel(ch);
    if (c == nullptr)
        return -1;
    std::lock_guard lock(c->m);
    c->file = path != nullptr ? path : "";
    return 0;
}

extern "C" void KXL_VI_Host_Set_Signal(uint32_t ch, int present)
{
    if (Channel *c = channel(ch))
        c->signal.store(present != 0 ? 1 : 0);
}

extern "C" void KXL_VI_Host_Fail_Start(uint32_t ch, int fail)
{
    if (Channel *c = channel(ch))
        c->fail_start.store(fail != 0 ? 1 : 0);
}

extern "C" void KXL_VI_Host_Fail_After(uint32_t ch, int frames)
{
    if (Channel *c = channel(ch))
        c->fail_after.store(frames < 0 ? -1 : frames);
}

extern "C" void KXL_VI_Host_Skip_Every(uint32_t ch, uint32_t n)
{
    if (Channel *c = channel(ch))
        c->skip_every.store(n);
}

extern "C" uint64_t KXL_VI_Host_Frames(uint32_t ch)
{
    Channel *c = channel(ch);
    return c != nullptr ? c->frames.load() : 0;
}

extern "C" uint64_t KXL_VI_Host_Sensor_Renders(uint32_t ch)
{
    return ch < KXL_VI_MAX_CHANNEL ? sensor_of(ch).renders.load() : 0;
}

extern "C" void KXL_VI_Host_Reset(void)
{
    for (Channel &c : channels()) {
        c.running.store(false);
        free_ring(c);
        if (c.fp != nullptr) {
            fclose(c.fp);
            c.fp = nullptr;
        }
        std::lock_guard lock(c.m);
        c.cfg = KX_VI_CAPTURE{};
        c.configured = false;
        c.seed = 0;
        c.night = 0;
        c.file.clear();
        c.scene_file.clear();
        c.run_scene.reset();
        c.signal.store(1);
        c.fail_start.store(0);
        c.fail_after.store(-1);
        c.skip_every.store(0);
        c.framerate.store(0);
        c.width.store(0);
        c.height.store(0);
        c.frames.store(0);
        c.measured.store(0);
        c.frc_acc.store(0);
    }
    {
        LightMeter &lm = light_meter();
        std::lock_guard lock(lm.m);
        lm.sum = lm.samples = 0;
        lm.level = -1;
    }
    for (Sensor &s : sensors()) {
        std::lock_guard lock(s.m);
        s.source.clear();
        s.frame_no = 0;
        s.fps = s.width = s.height = 0;
        s.pixels = std::vector<uint8_t>();
        s.renders.store(0);
    }
}
