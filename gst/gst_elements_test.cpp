/*
 * gst_elements_test.cpp - the KXIonAlloc allocator and the scaler, encoder
 * and Wi-Fi sink elements, driven in this process: what a memory maps to
 * and what its release returns, the scaler's channels and ring, the
 * encoder's defaults, key frames and output buffers, failures reported as
 * errors, and the Wi-Fi segment's slots.
 */
#include "gst_test_util.h"
#include "kx_ion_alloc.h"
#include "kxwifi_shm.h"

#include "KXL_CM.h"
#include "kxl_host.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <gst/app/gstappsink.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace gsttest;

namespace {

/* A pipeline in this process, run to its end. */
struct Pipeline {
    GstElement *pipeline = nullptr;
    std::vector<std::string> errors, warnings;
    bool eos = false;

    explicit Pipeline(const std::string &description)
    {
        init_in_process();
        GError *err = nullptr;
        pipeline = gst_parse_launch(description.c_str(), &err);
        EXPECT_EQ(err, nullptr) << (err != nullptr ? err->message : "");
        if (err != nullptr)
            g_error_free(err);
    }
    ~Pipeline()
    {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
    GstElement *get(const char *name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); }

    /* Plays until end of stream or an error; a generous bound only. */
    void play()
    {
        ASSERT_NE(pipeline, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        drain();
    }
    void drain()
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        for (;;) {
            GstMessage *m = gst_bus_timed_pop_filtered(
                bus, 120 * GST_SECOND,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
            if (m == nullptr) {
                ADD_FAILURE() << "no end of stream within 120 s";
                break;
            }
            const GstMessageType type = GST_MESSAGE_TYPE(m);
            if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
                GError *e = nullptr;
                if (type == GST_MESSAGE_ERROR)
                    gst_message_parse_error(m, &e, nullptr);
                else
                    gst_message_parse_warning(m, &e, nullptr);
                (type == GST_MESSAGE_ERROR ? errors : warnings).push_back(e->message);
                g_error_free(e);
            }
            gst_message_unref(m);
            if (type == GST_MESSAGE_EOS) {
                eos = true;
                break;
            }
            if (type == GST_MESSAGE_ERROR)
                break;
        }
        gst_object_unref(bus);
    }
};

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &x : v)
        s += x + "; ";
    return s;
}

KXIonAllocMem *ion_mem(GstBuffer *b)
{
    GstMemory *m = gst_buffer_peek_memory(b, 0);
    return gst_memory_is_type(m, KX_ION_MEMORY_TYPE) ? reinterpret_cast<KXIonAllocMem *>(m) : nullptr;
}

GstAllocator *registered()
{
    GstAllocator *a = gst_allocator_find(KX_ION_MEMORY_TYPE);
    if (a != nullptr)
        gst_object_unref(a); /* the registry keeps it */
    return a;
}

} // namespace

// ---------------------------------------------------------------------------
// The allocator (this binary's own copy)

TEST(KXIonAlloc, AllocMapsShareAndReleaseReturnsTheBuffer)
{
    init_in_process();
    kx_ion_memory_init();
    GstAllocator *a = registered();
    ASSERT_NE(a, nullptr);
    const int blocks = KXL_CM_Host_Block_Count();
    GstMemory *m = gst_allocator_alloc(a, 1000, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(gst_memory_is_type(m, KX_ION_MEMORY_TYPE));
    EXPECT_EQ(KXL_CM_Host_Block_Count(), blocks + 1);
    auto *rec = reinterpret_cast<KXIonAllocMem *>(m);
    EXPECT_NE(rec->phys_addr, 0u);
    EXPECT_GT(rec->fd, 0);

    GstMapInfo map;
    ASSERT_TRUE(gst_memory_map(m, &map, GST_MAP_READWRITE));
    EXPECT_EQ(static_cast<void *>(map.data), rec->virt_addr) << "the library's address, nothing allocated";
    EXPECT_EQ(KXL_CM_Host_Phys_To_Virt(rec->phys_addr, nullptr), rec->virt_addr);
    gst_memory_unmap(m, &map);

    GstMemory *sub = gst_memory_share(m, 100, -1);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->size, 900u);
    EXPECT_EQ(sub->offset, m->offset + 100);
    EXPECT_EQ(reinterpret_cast<KXIonAllocMem *>(sub)->virt_addr, rec->virt_addr) << "the whole buffer's start";
    ASSERT_TRUE(gst_memory_map(sub, &map, GST_MAP_READ));
    EXPECT_EQ(map.data, static_cast<guint8 *>(rec->virt_addr) + 100);
    gst_memory_unmap(sub, &map);
    gst_memory_unref(sub);
    EXPECT_EQ(KXL_CM_Host_Block_Count(), blocks + 1) << "a share returns nothing";
    gst_memory_unref(m);
    EXPECT_EQ(KXL_CM_Host_Block_Count(), blocks) << "the owner's release returns the buffer";
}

TEST(KXIonAlloc, ARecordOfAnElementsBufferNeverFreesIt)
{
    init_in_process();
    kx_ion_memory_init();
    KX_VID_BUFFER ring{};
    ASSERT_EQ(KXL_CM_Alloc_OneMemory(&ring, 4096), 0);
    const int blocks = KXL_CM_Host_Block_Count();
    KXIonAllocMem *w = kx_ion_memory_wrap(ring.virt[0], ring.phys[0], ring.fds[0], 4096);
    ASSERT_NE(w, nullptr);
    gst_memory_unref(GST_MEMORY_CAST(w));
    EXPECT_EQ(KXL_CM_Host_Block_Count(), blocks);
    EXPECT_EQ(KXL_CM_Host_Phys_To_Virt(ring.phys[0], nullptr), ring.virt[0]) << "still the element's";
    KXL_CM_FreeMemory(1, &ring, 0);
}

TEST(KXIonAlloc, ConcurrentMapsOfARecordWithoutAddressAgreeOnOneShadow)
{
    init_in_process();
    kx_ion_memory_init();
    for (int round = 0; round < 20; round++) {
        KXIonAllocMem *w = kx_ion_memory_wrap(nullptr, 0, 0, 4096);
        ASSERT_NE(w, nullptr);
        GstMemory *m = GST_MEMORY_CAST(w);
        guint8 *got[2] = {nullptr, nullptr};
        std::thread t1([&] {
            GstMapInfo map;
            if (gst_memory_map(m, &map, GST_MAP_READ)) {
                got[0] = map.data;
                gst_memory_unmap(m, &map);
            }
        });
        std::thread t2([&] {
            GstMapInfo map;
            if (gst_memory_map(m, &map, GST_MAP_READ)) {
                got[1] = map.data;
                gst_memory_unmap(m, &map);
            }
        });
        t1.join();
        t2.join();
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(w->shadow, static_cast<gpointer>(got[0])) << "freed with the record";
        gst_memory_unref(m);
    }
}

TEST(KXIonAlloc, TheEncoderLeavesAnAllocatorAlreadyRegistered)
{
    init_in_process();
    kx_ion_memory_init();
    GstAllocator *before = registered();
    ASSERT_NE(before, nullptr);
    /* Two plug-ins of one class name in one process: the class is shared,
     * nothing is registered twice, nothing crashes. */
    GstElement *ve = gst_element_factory_make("ve", nullptr);
    ASSERT_NE(ve, nullptr);
    EXPECT_EQ(registered(), before);
    GstElement *sc = gst_element_factory_make("kzhwscale", nullptr);
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(gst_element_set_state(sc, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    EXPECT_NE(registered(), before) << "the scaler registers its own at every start";
    gst_element_set_state(sc, GST_STATE_NULL);
    ASSERT_EQ(gst_element_set_state(sc, GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
    gst_element_set_state(sc, GST_STATE_NULL);
    gst_object_unref(sc);
    gst_object_unref(ve);
}

// ---------------------------------------------------------------------------
// kzhwscale

TEST(Kzhwscale, ChannelsAreChosenInStartOrder)
{
    /* the channel choice is the process's: the first start takes channel 0 */
    if (!kxtest::in_own_process())
        return;
    init_in_process();
    GstElement *e[3];
    int ch[3];
    for (int i = 0; i < 3; i++) {
        e[i] = gst_element_factory_make("kzhwscale", nullptr);
        ASSERT_NE(e[i], nullptr);
        ASSERT_EQ(gst_element_set_state(e[i], GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        g_object_get(e[i], "ch", &ch[i], nullptr);
    }
    EXPECT_EQ(ch[0], 0);
    EXPECT_EQ(ch[1], 1);
    EXPECT_EQ(ch[2], 1);
    for (GstElement *x : e) {
        gst_element_set_state(x, GST_STATE_NULL);
        gst_object_unref(x);
    }
}

TEST(Kzhwscale, TheRingWrapsAtTheBuffersItHas)
{
    struct Case {
        int buf_cnt, slots;
    } cases[] = {{8, 8}, {3, 3}, {12, 8}};
    for (const Case &c : cases) {
        Pipeline r("videotestsrc num-buffers=13 ! video/x-raw,format=I420,width=640,height=480 ! kzhwscale trg_width=160 "
              "trg_height=120 buf_cnt=" +
              std::to_string(c.buf_cnt) + " ! appsink name=out sync=false max-buffers=20");
        GstElement *sink = r.get("out");
        ASSERT_NE(sink, nullptr);
        gst_element_set_state(r.pipeline, GST_STATE_PLAYING);
        std::vector<guint32> phys;
        for (;;) {
            GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND);
            if (s == nullptr)
                break;
            KXIonAllocMem *m = ion_mem(gst_sample_get_buffer(s));
            ASSERT_NE(m, nullptr) << "output is KXIonAlloc memory";
            EXPECT_EQ(m->mem.size, 160u * 120 * 3 / 2);
            phys.push_back(m->phys_addr);
            gst_sample_unref(s);
        }
        gst_object_unref(sink);
        ASSERT_EQ(phys.size(), 13u) << "buf_cnt " << c.buf_cnt;
        for (size_t k = 0; k < phys.size(); k++) {
            EXPECT_EQ(phys[k], phys[k % c.slots]) << "frame " << k << ", buf_cnt " << c.buf_cnt;
            if (k > 0 && k < static_cast<size_t>(c.slots)) {
                EXPECT_NE(phys[k], phys[0]) << "a slot of its own";
            }
        }
    }
}

TEST(Kzhwscale, AFailedScaleIsAnErrorNotAnOldFrame)
{
    Pipeline r("videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=320,height=240 ! kzhwscale trg_width=160 "
          "trg_height=120 ! fakesink name=out signal-handoffs=true");
    int frames = 0;
    GstElement *sink = r.get("out");
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer n) {
                         ++*static_cast<int *>(n);
                     }),
                     &frames);
    KXL_SC_Host_Fail_Scales(1);
    r.play();
    KXL_SC_Host_Fail_Scales(0);
    gst_object_unref(sink);
    ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
    EXPECT_NE(r.errors[0].find("scaling 320x240 to 160x120 failed"), std::string::npos) << r.errors[0];
    EXPECT_EQ(frames, 0);
}

// ---------------------------------------------------------------------------
// ve

TEST(Ve, ANewElementsValues)
{
    init_in_process();
    GstElement *ve = gst_element_factory_make("ve", nullptr);
    ASSERT_NE(ve, nullptr);
    int bitrate = 0, codec = 0, gop = 0, q = 0;
    g_object_get(ve, "bitrate", &bitrate, "codec-type", &codec, "gop", &gop, "jpeg-quality", &q, nullptr);
    EXPECT_EQ(bitrate, 6000000) << "not the declared 11000000";
    EXPECT_EQ(codec, 16);
    EXPECT_EQ(gop, 30);
    EXPECT_EQ(q, 100);
    gst_object_unref(ve);
}

TEST(Ve, KeyFramesAreSyncPointsTheOthersDeltaUnits)
{
    Pipeline r("videotestsrc num-buffers=12 pattern=ball ! video/x-raw,format=I420,width=640,height=480 ! kzhwscale "
          "trg_width=320 trg_height=240 ! ve gop=5 ! appsink name=out sync=false max-buffers=20");
    GstElement *sink = r.get("out");
    gst_element_set_state(r.pipeline, GST_STATE_PLAYING);
    std::vector<bool> key, discont;
    for (;;) {
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND);
        if (s == nullptr)
            break;
        GstBuffer *b = gst_sample_get_buffer(s);
        key.push_back(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT));
        discont.push_back(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
        gst_sample_unref(s);
    }
    gst_object_unref(sink);
    ASSERT_EQ(key.size(), 12u);
    for (size_t k = 0; k < key.size(); k++) {
        EXPECT_EQ(key[k], k % 5 == 0) << "frame " << k;
        if (key[k]) {
            EXPECT_TRUE(discont[k]) << "key frame " << k << " carries DISCONT";
        }
    }
}

TEST(Ve, WithoutAnOfferEachOutputWrapsTheOneStreamBuffer)
{
    Pipeline r("videotestsrc num-buffers=6 ! video/x-raw,format=I420,width=320,height=240 ! kzhwscale trg_width=320 "
          "trg_height=240 ! ve ! fakesink name=out signal-handoffs=true enable-last-sample=false");
    std::vector<guint32> phys;
    GstElement *sink = r.get("out");
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *b, GstPad *, gpointer v) {
                         KXIonAllocMem *m = ion_mem(b);
                         static_cast<std::vector<guint32> *>(v)->push_back(m != nullptr ? m->phys_addr : 0);
                     }),
                     &phys);
    r.play();
    gst_object_unref(sink);
    EXPECT_TRUE(r.eos) << joined(r.errors);
    ASSERT_EQ(phys.size(), 6u);
    EXPECT_NE(phys[0], 0u);
    for (guint32 p : phys)
        EXPECT_EQ(p, phys[0]);
}

TEST(Ve, AFailedEncodeIsAnErrorAndTheCodecStaysWhileEncoding)
{
    {
        Pipeline r("videotestsrc num-buffers=4 ! video/x-raw,format=I420,width=320,height=240 ! ve ! fakesink");
        KXL_VE_Host_Fail_Encodes(1);
        r.play();
        KXL_VE_Host_Fail_Encodes(0);
        ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
        EXPECT_NE(r.errors[0].find("encoding a 320x240 frame failed"), std::string::npos) << r.errors[0];
    }
    Pipeline r("videotestsrc num-buffers=30 is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
          "ve name=enc ! fakesink name=out signal-handoffs=true");
    GstElement *enc = r.get("enc"), *sink = r.get("out");
    struct Seen {
        GstElement *enc;
        int frames = 0;
    } seen{enc};
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer v) {
                         auto *s = static_cast<Seen *>(v);
                         if (++s->frames == 3)
                             g_object_set(s->enc, "codec-type", 32, nullptr);
                     }),
                     &seen);
    r.play();
    int codec = 0;
    g_object_get(enc, "codec-type", &codec, nullptr);
    gst_object_unref(enc);
    gst_object_unref(sink);
    EXPECT_TRUE(r.eos) << joined(r.errors);
    EXPECT_EQ(seen.frames, 30);
    EXPECT_EQ(codec, 16) << "refused while the encoder runs";
    EXPECT_FALSE(r.warnings.empty());
}

TEST(Ve, AnElementStartedAgainEncodesAgain)
{
    Pipeline r("videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=320,height=240 ! kzhwscale trg_width=320 "
          "trg_height=240 ! ve ! fakesink name=out signal-handoffs=true enable-last-sample=false");
    int frames = 0;
    GstElement *sink = r.get("out");
    g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer n) {
                         ++*static_cast<int *>(n);
                     }),
                     &frames);
    r.play();
    ASSERT_TRUE(r.eos) << joined(r.errors);
    gst_element_set_state(r.pipeline, GST_STATE_NULL);
    r.eos = false;
    r.play();
    gst_object_unref(sink);
    EXPECT_TRUE(r.eos) << joined(r.errors);
    EXPECT_EQ(frames, 10);
}

// ---------------------------------------------------------------------------
// The Wi-Fi segment

class WifiSegment : public kxtest::BoardTest {};

TEST_F(WifiSegment, SlotsTurnRoundAndOversizedPicturesAreRefused)
{
    JPEG_BUFFER *seg = nullptr;
    ASSERT_EQ(shm_init(&seg, 1), 0);
    std::vector<uint8_t> pic(KXWIFI_FRAME_MAX);
    struct Case {
        size_t size;
        int rc;
        const char *why;
    } sizes[] = {
        {KXWIFI_FRAME_MAX - 1, 0, "the largest picture a slot holds"},
        {KXWIFI_FRAME_MAX, -1, "one byte too many"},
        {0, 0, "an empty picture"},
    };
    for (const Case &c : sizes)
        EXPECT_EQ(shm_write(seg, 1, pic.data(), c.size), c.rc) << c.why;
    EXPECT_EQ(seg->ch[1].indx, 2u) << "the refused one took no slot";

    /* Six pictures from a cleared block: the sixth in slot 0. */
    ASSERT_EQ(shm_init(&seg, 1), 0);
    for (uint8_t n = 1; n <= 6; n++) {
        pic[0] = n;
        ASSERT_EQ(shm_write(seg, 1, pic.data(), 10 + n), 0);
    }
    EXPECT_EQ(seg->ch[1].indx, 1u);
    EXPECT_EQ(seg->ch[1].frame[0].buff[0], 6);
    for (int k = 1; k < 5; k++)
        EXPECT_EQ(seg->ch[1].frame[k].buff[0], k + 1);

    seg->ch[1].indx = 9;
    ASSERT_EQ(shm_write(seg, 1, pic.data(), 5), 0);
    EXPECT_EQ(seg->ch[1].indx, 1u) << "an index out of range counts as 0";
    EXPECT_EQ(seg->ch[1].frame[0].size, 5u);

    EXPECT_EQ(shm_write(nullptr, 1, pic.data(), 5), -1);
    EXPECT_EQ(shm_write(seg, 2, pic.data(), 5), -1);
    shm_exit(seg);
}

// ---------------------------------------------------------------------------
// md

namespace {

struct Motion {
    std::atomic<int> signals{0}, events{0}, instance{-1};
};

void count_motion(GstElement *, gint status, gint instance, gpointer data)
{
    auto *m = static_cast<Motion *>(data);
    m->signals++;
    if (status == 1)
        m->events++;
    m->instance = instance;
}

} // namespace

TEST(Md, MotionEventsOnAMovingPatternNoneOnAStillOne)
{
    struct Case {
        const char *pattern;
        bool motion;
    } cases[] = {{"ball", true}, {"smpte100", false}};
    for (const Case &c : cases) {
        Pipeline r(std::string("videotestsrc is-live=true num-buffers=75 pattern=") + c.pattern +
                   " ! video/x-raw,format=I420,width=160,height=120,framerate=30/1 ! kzhwscale trg_width=160 "
                   "trg_height=120 ! md name=m threshold-event=1 time-stabilize=50 time-interval=50 enable=1 ! "
                   "fakesink");
        Motion seen;
        GstElement *md = r.get("m");
        ASSERT_NE(md, nullptr);
        g_signal_connect(md, "motion-event", G_CALLBACK(count_motion), &seen);
        int silent = 1;
        g_object_get(md, "silent", &silent, nullptr);
        EXPECT_EQ(silent, 0) << "enable leaves silent as it was";
        r.play();
        EXPECT_TRUE(r.eos) << joined(r.errors);
        gst_element_set_state(r.pipeline, GST_STATE_NULL);
        const int after_stop = seen.signals.load();
        gst_object_unref(md);
        EXPECT_GT(after_stop, 10) << c.pattern << ": polled while enabled";
        if (c.motion) {
            EXPECT_GT(seen.events.load(), 0) << c.pattern;
        } else {
            EXPECT_EQ(seen.events.load(), 0) << c.pattern;
        }
    }
}

TEST(Md, TheNinthElementIsRefused)
{
    /* the eight entries are the process's: an entry once taken stays taken */
    if (!kxtest::in_own_process())
        return;
    init_in_process();
    std::vector<GstElement *> e;
    int before = 0;
    for (;;) { /* a process of its own: no instance taken yet */
        GstElement *x = gst_element_factory_make("md", nullptr);
        ASSERT_NE(x, nullptr);
        e.push_back(x);
        if (gst_element_set_state(x, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
            break;
        before++;
    }
    EXPECT_EQ(before, 8) << "eight detector instances";
    for (GstElement *x : e) {
        gst_element_set_state(x, GST_STATE_NULL);
        gst_object_unref(x);
    }
}
