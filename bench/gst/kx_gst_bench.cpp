/*
 * kx_gst_bench.cpp - frames per second through the GStreamer scaler and
 * encoder elements (kzhwscale ! ve), against the same scaling and encoding
 * calls made directly, as the media layer makes them (KXL_SC_Scale_updown
 * then KXL_VE_Encode_Frame on codec memory).
 *
 * Usage: kx_gst_bench [--frames N] [--source WxH] [--target WxH]
 *   (default 300 frames, 1280x720 scaled to 640x480)
 * Both paths start from a black I420 source frame; the GStreamer one
 * includes videotestsrc filling it and the element plumbing. Prints one
 * line per path and their ratio; gates nothing.
 */
#include "KXL_CM.h"
#include "KXL_SC.h"
#include "KXL_VE.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../bench_quiet.h"

namespace {

using Clock = std::chrono::steady_clock;

using kx_bench::Quiet;

// Takes a size such as "640x480", each side at least 16 and at most 1920 by 1080, so "1920x1088"
// is refused. The numbers are scanned straight into *w and *h, so after a refusal they may already
// be overwritten; main exits in that case.
bool parse_size(const char *s, unsigned *w, unsigned *h)
{
    return s != nullptr && sscanf(s, "%ux%u", w, h) == 2 && *w >= 16 && *h >= 16 && *w <= 1920 && *h <= 1080;
}

/* Seconds for frames frames through the elements; <0 on failure. */
double through_elements(unsigned frames, unsigned sw, unsigned sh, unsigned tw, unsigned th)
{
    char desc[512];
    // num-buffers makes the source end the stream after the wanted frames, which is what finishes
    // the wait below. sync=false keeps the sink from pacing frames to the clock, so the run goes
    // as fast as the elements allow.
    snprintf(desc, sizeof desc,
             "videotestsrc num-buffers=%u pattern=black ! video/x-raw,format=I420,width=%u,height=%u ! "
             "kzhwscale trg_width=%u trg_height=%u ! ve ! fakesink sync=false",
             frames, sw, sh, tw, th);
    GError *err = nullptr;
    GstElement *p;
    {
        Quiet q;
        p = gst_parse_launch(desc, &err);
    }
    if (p == nullptr) {
        fprintf(stderr, "kx_gst_bench: %s\n", err != nullptr ? err->message : "no pipeline");
        return -1;
    }
    double secs = -1;
    {
        Quiet q;
        // The clock starts before the state change, so pipeline start-up counts in this figure,
        // while the direct path opens its scaler and encoder before its clock starts. A small
        // frame count therefore weighs more on this side.
        const auto t0 = Clock::now();
        gst_element_set_state(p, GST_STATE_PLAYING);
        GstBus *bus = gst_element_get_bus(p);
        // Waits with no time limit for end of stream or an error. Only end of stream sets secs; an
        // error leaves it at -1.
        GstMessage *m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS)
            secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (m != nullptr)
            gst_message_unref(m);
        gst_object_unref(bus);
        // The pipeline has to reach the NULL state before its last reference is dropped. The time
        // is already taken, so the teardown is not measured.
        gst_element_set_state(p, GST_STATE_NULL);
    }
    gst_object_unref(p);
    return secs;
}

/* Seconds for the same work by direct library calls; <0 on failure. */
double direct(unsigned frames, unsigned sw, unsigned sh, unsigned tw, unsigned th)
{
    Quiet q;
    KX_VID_BUFFER src{}, dst{};
    // I420 holds a full luma plane and two quarter-size chroma planes: 1280x720 needs 921600 * 3 /
    // 2 = 1382400 bytes.
    const uint32_t src_bytes = sw * sh * 3 / 2, dst_bytes = tw * th * 3 / 2;
    if (KXL_CM_Alloc_OneMemory(&src, src_bytes) != 0 || KXL_CM_Alloc_OneMemory(&dst, dst_bytes) != 0)
        return -1;
    std::string black(src_bytes, '\0');
    // Black in video range is luma 16 with both chroma planes at the neutral 128; zeros throughout
    // would give a green picture.
    memset(&black[0], 16, size_t{sw} * sh);
    memset(&black[size_t{sw} * sh], 128, src_bytes - size_t{sw} * sh);
    KX_VE_MEMORY_HANDLE stream = KXL_CM_Alloc_CodecBuffer(2097152, 16);
    KX_VE_INFO_STR info{};
    info.Param = KX_VE_PARAM_STR{KX_AVC_ENC, tw, th, 30, 30, 6000000, 1, 10, 51, 24, 0, 100, 0};
    double secs = -1;
    // The steps run in this order and the first failure skips the rest, leaving secs at -1.
    if (stream.virAddr != 0 && KXL_SC_Open() == 0 && KXL_VE_Open(&info) == 0 &&
        KXL_VE_Initialize(&info, &stream) == 0) {
        const auto t0 = Clock::now();
        unsigned done = 0;
        for (; done < frames; done++) {
            memcpy(src.virt[0], black.data(), src_bytes); /* the source frame arrives */
            KX_VID_BUFFER s{}, d = dst;
            // The planes lie back to back in one allocation: for 1280x720, the second starts
            // 921600 bytes in and the third at 1152000.
            s.phys[0] = src.phys[0];
            s.phys[1] = s.phys[0] + sw * sh;
            s.phys[2] = s.phys[1] + sw * sh / 4;
            d.phys[1] = d.phys[0] + tw * th;
            d.phys[2] = d.phys[1] + tw * th / 4;
            if (KXL_SC_Scale_updown(&s, sw, sh, &d, tw, th) != 0)
                break;
            KX_VE_VIDEO_IN_STR in{};
            in.Width = tw;
            in.Height = th;
            in.PlaneNum = 3;
            // The encoder reads the very planes the scaler has just written, at the same offsets
            // as in d.
            in.VideoPhys[0] = dst.phys[0];
            in.VideoPhys[1] = dst.phys[0] + tw * th;
            in.VideoPhys[2] = in.VideoPhys[1] + tw * th / 4;
            KX_VE_STREAM_OUT_STR out{};
            if (KXL_VE_Encode_Frame(&info, &in, &out) != 0)
                break;
        }
        // A break on a failed scale or encode leaves done short of frames, so a partial run is
        // never reported as a time.
        if (done == frames)
            secs = std::chrono::duration<double>(Clock::now() - t0).count();
        KXL_VE_Terminate(&info);
    }
    KXL_SC_Close();
    KXL_CM_Free_CodecBuffer(&stream);
    KXL_CM_FreeMemory(1, &src, 0);
    KXL_CM_FreeMemory(1, &dst, 0);
    return secs;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned frames = 300, sw = 1280, sh = 720, tw = 640, th = 480;
    static const option opts[] = {{"frames", required_argument, nullptr, 'n'},
                                  {"source", required_argument, nullptr, 's'},
                                  {"target", required_argument, nullptr, 't'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "n:s:t:", opts, nullptr)) != -1;) {
        bool ok = true;
        // Text that is not a number converts to 0 and is refused like an explicit 0.
        if (c == 'n')
            ok = (frames = static_cast<unsigned>(strtoul(optarg, nullptr, 10))) > 0;
        else if (c == 's')
            ok = parse_size(optarg, &sw, &sh);
        else if (c == 't')
            ok = parse_size(optarg, &tw, &th);
        else
            ok = false;
        if (!ok) {
            fprintf(stderr, "usage: kx_gst_bench [--frames N] [--source WxH] [--target WxH]\n");
            return 2;
        }
    }
    /* This build's plug-ins, with a registry of the run's own. */
    const char *tmp = getenv("TMPDIR");
    std::string dir_template = std::string(tmp != nullptr ? tmp : "/tmp") + "/kx_gst_bench.XXXXXX";
    std::string reg;
    if (mkdtemp(dir_template.data()) != nullptr)
        reg = dir_template + "/registry.bin";
    // GStreamer reads both variables during gst_init, so they must be set before it. A plug-in
    // path already in the environment is kept, whereas the registry is replaced whenever the
    // temporary directory could be made.
    if (getenv("GST_PLUGIN_PATH") == nullptr)
        setenv("GST_PLUGIN_PATH", KX_GST_PLUGIN_DIR, 1);
    if (!reg.empty())
        setenv("GST_REGISTRY", reg.c_str(), 1);
    gst_init(&argc, &argv);

    const double g = through_elements(frames, sw, sh, tw, th);
    const double d = direct(frames, sw, sh, tw, th);
    if (!reg.empty()) {
        // The registry file goes first because rmdir removes only an empty directory.
        unlink(reg.c_str());
        rmdir(dir_template.c_str());
    }
    // Besides the -1 of a failed path, this keeps zero out of the divisions below.
    if (g <= 0 || d <= 0) {
        fprintf(stderr, "kx_gst_bench: a path failed (elements %.3f s, direct %.3f s)\n", g, d);
        return 1;
    }
    printf("kzhwscale ! ve   %u frames %ux%u -> %ux%u H.264: %7.1f fps\n", frames, sw, sh, tw, th, frames / g);
    printf("direct SC + VE   %u frames %ux%u -> %ux%u H.264: %7.1f fps\n", frames, sw, sh, tw, th, frames / d);
    // The frame count cancels out: 3.0 s against 2.4 s gives 1.25, a quarter more time per frame
    // through the elements.
    printf("elements / direct time per frame: %.2f\n", g / d);
    return 0;
}
