/*
 * gst_pipeline_test.cpp - the elements as the world sees them: every
 * element shown by gst-inspect-1.0 with all plug-ins loaded in one
 * process, and gst-launch-1.0 pipelines whose results outside tools read
 * back (ffprobe for the encoded files, the Wi-Fi segment's slots for the
 * JPEG pictures).
 */
#include "gst_test_util.h"
#include "kxwifi_shm.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <sys/shm.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

using namespace gsttest;

namespace {

/* "key=value" lines of ffprobe's default writer without keys' sections. */
std::string probe(const std::string &args, const std::string &file)
{
    std::string out;
    // The exit status of ffprobe is dropped here. A file it cannot read shows up as a missing
    // "key=value" text in the caller's check, and since run() joins standard error to the output,
    // the caller's message then prints what ffprobe complained about.
    run("ffprobe -v error " + args + " -of default=nw=1 '" + file + "'", &out);
    return out;
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// With fatal-warnings a GLib or GStreamer warning or critical message aborts the tool, so the
// pipeline no longer ends with status 0 and the caller's check on run() fails. The assignment
// stands after "env -u KX_ROOT", where env takes it as part of the command's environment.
const std::string kLaunch = std::string(kNoCompositor) + "G_DEBUG=fatal-warnings gst-launch-1.0 ";

} // namespace

// SetUp of the base exports the plug-in folder and a registry inside the test's own board folder.
// The commands started through run() inherit both, and path() puts the files they write in that
// same folder.
class Launch : public GstBoard {};

TEST_F(Launch, InspectShowsEveryElementWithAllPluginsInOneProcess)
{
    KX_REQUIRE_TOOL("gst-inspect-1.0");
    std::string out;
    /* No forked scanner, no system plug-ins: this process loads all of ours. */
    ASSERT_EQ(run(std::string(kNoCompositor) + "GST_REGISTRY_FORK=no GST_PLUGIN_SYSTEM_PATH_1_0= G_DEBUG=fatal-warnings gst-inspect-1.0 -a", &out),
              0)
        << out;
    // Texts that must appear in the element's own page: names, property names, ranges and defaults
    // that callers may rely on. The conditional entries are looked for only in builds that have
    // those plug-ins.
    struct Want {
        const char *element;
        std::vector<const char *> shows;
    } wants[] = {
        {"kzhwscale",
         {"Korvex KXS5210 Fine Scaler", "Hardware Scaler", "trg-width", "trg-height", "src-width", "buf-cnt",
          "frc-fps", "scaler-name", "Range: 3 - 12"}},
        {"ve",
         {"KXS5210 VPU video encoder", "Codec/Encoder/Video", "codec-type", "(16): H.264 encoding",
          "(32): MJPEG encoding", "bitrate", "Default: 6000000", "jpeg-quality", "video/x-h264"}},
        {"kxwifi", {"FIXME Long name", "camera channel"}},
        {"gx",
         {"Korvex KXS5210 Gmux Video Multiplexer V1.0", "Video Multiplexer", "layer0-param", "layer4-param",
          "use-pts", "zoom-h", "SINK: 'sink3'", "SINK: 'sink0'", "SRC: 'src'"}},
#ifdef KX_GST_HAVE_MD
        {"md",
         {"Korvex KXS5210 Motion Detector", "threshold-event", "threshold-detect", "time-decay", "time-interval",
          "time-stabilize", "motion-status", "motion-event", "enable"}},
#endif
#ifdef KX_GST_HAVE_KXVD
        {"kxvd", {"KXS5210 VPU video decoder", "Codec/Decoder/Video", "variant: itu", "I420"}},
#endif
    };
    for (const Want &w : wants) {
        std::string one;
        // Unlike the run above, this command leaves the system plug-in path as it is, so the
        // element must also be found and shown with that path in force.
        ASSERT_EQ(run(std::string(kNoCompositor) + "GST_REGISTRY_FORK=no G_DEBUG=fatal-warnings gst-inspect-1.0 " + w.element, &one), 0)
            << one;
        for (const char *s : w.shows)
            EXPECT_TRUE(has(one, s)) << w.element << " shows " << s << ":\n" << one;
        EXPECT_TRUE(has(out, std::string("Factory Details")));
    }
    EXPECT_FALSE(has(out, "CRITICAL")) << out;
}

/* Where no compositor runs (outside a board: no frame-buffer driver), the
 * layer multiplexer still loads, makes its elements, changes their states
 * and finalizes them, each step opening or driving the compositor's
 * channel; the channel says once per process that there is no compositor,
 * and nothing for each command. Each case on a new registry, so its
 * plug-ins are loaded by a scan: in the tool's own process, or in the
 * scanner GStreamer starts for it. */
TEST_F(Launch, WithoutACompositorEachProcessIsToldOnce)
{
    KX_REQUIRE_TOOL("gst-inspect-1.0");
    KX_REQUIRE_TOOL("gst-launch-1.0");
    struct Case {
        // The expected number is how many processes load the layer multiplexer, because each of
        // them prints the notice once. It does not depend on how many elements are made.
        std::string command;
        size_t processes;
        const char *why;
    } cases[] = {
        {"GST_PLUGIN_SYSTEM_PATH_1_0= gst-inspect-1.0", 1,
         "the scanner loads every plug-in; listing them loads none"},
        {"GST_PLUGIN_SYSTEM_PATH_1_0= gst-inspect-1.0 gx", 2,
         "the scanner loads the plug-in; the tool loads it again and makes an element to show it"},
        {"GST_REGISTRY_FORK=no GST_PLUGIN_SYSTEM_PATH_1_0= gst-inspect-1.0 gx", 1,
         "one process loads the plug-in, makes an element and finalizes it"},
        {"GST_REGISTRY_FORK=no G_DEBUG=fatal-warnings gst-launch-1.0 videotestsrc num-buffers=5 ! "
         "video/x-raw,format=I420,width=64,height=48 ! tee name=t ! queue ! "
         "gx layer0-param='disp=lcd, sink=0, visible=1' ! fakesink t. ! queue ! gx disp=lcd visible=1 ! fakesink",
         1, "two elements run to the end of the stream and are finalized, in one process"},
    };
    const std::string told = "KXL_GXVO_IPC : no compositor runs here";
    int n = 0;
    for (const Case &c : cases) {
        // With one shared file the second case would find the plug-in already recorded by the
        // first, no scanner would load it, and one notice would be counted instead of two. This
        // value replaces the registry that SetUp exported.
        const std::string registry = path("registry" + std::to_string(n++) + ".bin");
        std::string out;
        /* bounded: a plug-in that waited for a compositor would wait for ever */
        const std::string bounded = "GST_REGISTRY=" + registry + " timeout 300 env " + c.command;
        ASSERT_EQ(run(std::string(kNoCompositor) + bounded, &out), 0) << c.why << "\n" << out;
        size_t lines = 0;
        // Counts hits that do not overlap: each search starts right after the last hit, and npos
        // ends the loop.
        for (size_t at = 0; (at = out.find(told, at)) != std::string::npos; at += told.size())
            lines++;
        // In the last case the plug-in opens the channel once while loading and once more for each
        // of its two elements, and still one notice is expected.
        EXPECT_EQ(lines, c.processes) << c.command << ": " << c.why << "\n" << out;
        EXPECT_EQ(out.find("KXL_GXVO_IPC : command"), std::string::npos) << c.why << "\n" << out;
        EXPECT_EQ(out.find("GMUX"), std::string::npos) << "no command announced: " << c.why << "\n" << out;
    }
}

TEST_F(Launch, ScaledAndEncodedFramesReadBackInFfprobe)
{
    KX_REQUIRE_TOOL("ffprobe");
    struct Case {
        // The chain is put between videotestsrc and filesink and ends in the encoder. Width and
        // height are those of the encoded picture, which can differ from the caps at the start:
        // 640x480 is scaled to 320x240, and 385x289 comes out as 384x288.
        std::string chain;
        int width, height, frames;
        const char *why;
    } cases[] = {
        {"video/x-raw,format=I420,width=640,height=480 ! kzhwscale trg_width=320 trg_height=240 ! ve", 320, 240, 45,
         "scaler ring memory by physical address into the encoder"},
        {"video/x-raw,format=I420,width=352,height=200 ! ve", 352, 200, 20,
         "plain memory copied for the encoder, rows not a multiple of 16"},
        {"video/x-raw,format=Y42B,width=320,height=240 ! ve", 320, 240, 15, "4:2:2 chroma averaged to 4:2:0"},
        {"video/x-raw,format=Y42B,width=385,height=289 ! ve", 384, 288, 15,
         "4:2:2 of an odd size (a 4:2:0 H.264 picture has an even size: the last column and row are cut)"},
    };
    for (const Case &c : cases) {
        // All cases write to the same file. A failed pipeline leaves the test through ASSERT_EQ,
        // so ffprobe never reads the file of an earlier case in its place.
        const std::string file = path("out.h264");
        std::string out;
        ASSERT_EQ(run(kLaunch + "videotestsrc num-buffers=" + std::to_string(c.frames) + " ! " + c.chain +
                          " ! filesink location=" + file,
                      &out),
                  0)
            << c.why << "\n"
            << out;
        // A raw H.264 stream carries no frame total, so -count_frames makes ffprobe decode it and
        // report the frames it really read. That also shows that the encoder handed over its last
        // frames at the end of the stream.
        const std::string info = probe("-count_frames -show_entries stream=codec_name,width,height,nb_read_frames", file);
        EXPECT_TRUE(has(info, "codec_name=h264")) << c.why << "\n" << info;
        EXPECT_TRUE(has(info, "width=" + std::to_string(c.width))) << c.why << "\n" << info;
        EXPECT_TRUE(has(info, "height=" + std::to_string(c.height))) << c.why << "\n" << info;
        EXPECT_TRUE(has(info, "nb_read_frames=" + std::to_string(c.frames))) << c.why << "\n" << info;
    }
}

TEST_F(Launch, AMuxerTellsKeyFramesFromTheOthers)
{
    KX_REQUIRE_TOOL("ffprobe");
    const std::string file = path("out.avi");
    std::string out;
    ASSERT_EQ(run(kLaunch + "videotestsrc num-buffers=25 pattern=ball ! "
                                        "video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! "
                                        "kzhwscale trg_width=320 trg_height=240 ! ve gop=10 ! avimux ! filesink location=" +
                      file,
                  &out),
              0)
        << out;
    const std::string packets = probe("-select_streams v -show_entries packet=flags", file);
    std::istringstream lines(packets);
    std::string line, flags;
    // "flags=" is six characters long, so line[6] is the first flag, which is K for a key frame.
    // For a line without flags it is the terminating zero and counts as an ordinary frame.
    while (std::getline(lines, line))
        if (line.rfind("flags=", 0) == 0)
            flags += line[6] == 'K' ? 'K' : '_';
    // With gop=10, the 25 frames have their key frames at 0, 10 and 20: two groups of ten and one
    // of five. The length of the string also checks that no packet was lost or added.
    EXPECT_EQ(flags, "K_________K_________K____") << packets;
}

TEST_F(Launch, JpegPicturesReadBackFromTheWifiSegment)
{
    KX_REQUIRE_TOOL("ffprobe");
    /* Channel 0's block belongs to another camera: it must stay as it is. */
    const int id = shmget(kx_ipc_key(KX_KEY_WIFI_SINK), sizeof(JPEG_BUFFER), IPC_CREAT | 0600);
    // The segment exists before the pipeline starts. The key keeps the board's offset even though
    // the command drops KX_ROOT, so the element attaches to this segment and its result can be
    // read here.
    ASSERT_GE(id, 0);
    auto *seg = static_cast<JPEG_BUFFER *>(shmat(id, nullptr, 0));
    // shmat reports failure as the pointer value -1, not as null.
    ASSERT_NE(seg, reinterpret_cast<JPEG_BUFFER *>(-1));
    // Marker values for the block that must not change. They are compared at the end, including
    // byte 76, the last of the 77 filled here.
    seg->ch[0].indx = 3;
    seg->ch[0].frame[2].size = 77;
    memset(seg->ch[0].frame[2].buff, 0x5A, 77);

    std::string out;
    ASSERT_EQ(run(kLaunch + "videotestsrc num-buffers=7 pattern=smpte ! "
                              "video/x-raw,format=I420,width=640,height=480 ! kzhwscale trg_width=320 trg_height=240 ! "
                              "ve codec-type=32 jpeg-quality=80 ! kxwifi ch=1",
                  &out),
              0)
        << out;
    EXPECT_TRUE(has(out, "Got EOS from element \"pipeline0\"")) << "end of stream reached the bus:\n" << out;

    // 7 modulo 5 slots is 2, so indx names the slot to be written next and the newest picture is
    // in slot 1. More pictures than slots also means that every slot has been filled.
    EXPECT_EQ(seg->ch[1].indx, 2u) << "seven pictures: slots 0-4, then 0 and 1";
    for (int k = 0; k < KXWIFI_SLOTS; k++) {
        const uint32_t size = seg->ch[1].frame[k].size;
        // The size is checked at both ends before it is used as the length to write. An empty or
        // nearly empty slot fails the lower bound.
        ASSERT_GT(size, 100u) << "slot " << k;
        ASSERT_LT(size, static_cast<uint32_t>(KXWIFI_FRAME_MAX));
        const std::string file = path("slot" + std::to_string(k) + ".jpg");
        // The stream is a temporary that closes at the end of this statement, so the whole picture
        // is in the file before ffprobe opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(seg->ch[1].frame[k].buff), size);
        const std::string info = probe("-show_entries stream=codec_name,width,height", file);
        EXPECT_TRUE(has(info, "codec_name=mjpeg")) << "slot " << k << "\n" << info;
        EXPECT_TRUE(has(info, "width=320")) << info;
        EXPECT_TRUE(has(info, "height=240")) << info;
    }
    EXPECT_EQ(seg->ch[0].indx, 3u);
    EXPECT_EQ(seg->ch[0].frame[2].size, 77u);
    EXPECT_EQ(seg->ch[0].frame[2].buff[76], 0x5A);

    // Only the low nine bits of the mode are permissions; the system keeps flags of its own above
    // them. The segment was created with 0600, so this shows that attaching and writing by the
    // element left the mode alone.
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u) << "owner-only";
    shmdt(seg);
}

TEST_F(Launch, AWifiSegmentThatCannotBeAttachedFailsStart)
{
    /* A segment of another size under the key: it cannot be had. */
    const int id = shmget(kx_ipc_key(KX_KEY_WIFI_SINK), 4096, IPC_CREAT | 0600);
    // shmget fails with EINVAL when it is asked for more bytes than an existing segment has, so
    // these 4096 bytes under the key stand in the way of a full-size request.
    ASSERT_GE(id, 0);
    std::string out;
    EXPECT_NE(run(kLaunch + "videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=320,height=240 ! "
                                         "ve codec-type=32 ! kxwifi",
                  &out),
              0)
        << out;
    // A crash would give a status other than 0 as well, so it is this text that proves the start
    // failed for the expected reason. With no ch given, the message names channel 0.
    EXPECT_TRUE(has(out, "the Wi-Fi frame memory (channel 0) cannot be attached")) << out;
}

#ifdef KX_GST_HAVE_KXVD

TEST_F(Launch, DecodedFramesMatchFfmpegsDecodeOfTheSameFile)
{
    KX_REQUIRE_TOOL("ffmpeg");
    // 240 rows are 15 times 16. 200 rows are 12 times 16 plus 8, so H.264 codes that picture with
    // 208 rows and the decoder must leave out the last 8.
    struct Case {
        const char *size;
        int frames;
        const char *why;
    } cases[] = {
        {"320x240", 30, "rows a multiple of 16"},
        {"352x200", 12, "rows that are not"},
    };
    for (const Case &c : cases) {
        // The reference is decoded from the encoded file and not taken from the test source,
        // because the encoding loses detail. H.264 decoding is exact, so two correct decoders give
        // the same bytes.
        const std::string avi = path("in.avi"), ref = path("ref.yuv"), got = path("got.yuv");
        std::string out;
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(c.size) + ":rate=30 -frames:v " +
                          std::to_string(c.frames) + " -c:v libx264 -profile:v baseline -pix_fmt yuv420p '" + avi +
                          "' && ffmpeg -v error -y -i '" + avi + "' -f rawvideo -pix_fmt yuv420p '" + ref + "'",
                      &out),
                  0)
            << out;
        ASSERT_EQ(run(kLaunch + "filesrc location=" + avi + " ! avidemux ! kxvd ! filesink location=" + got,
                      &out),
                  0)
            << c.why << "\n"
            << out;
        const std::string a = kxtest::read_file(ref), b = kxtest::read_file(got);
        // Two empty files would compare as equal, so the reference must hold something. The
        // contents are compared inside EXPECT_TRUE, which keeps a mismatch from printing both
        // files: thirty 320x240 frames are 3456000 bytes each.
        EXPECT_GT(a.size(), 0u);
        EXPECT_EQ(a.size(), b.size()) << c.why;
        EXPECT_TRUE(a == b) << c.why << ": every frame as ffmpeg decodes it";
    }
}
#endif
