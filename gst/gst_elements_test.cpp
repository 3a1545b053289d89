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
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace gsttest;

namespace {

/* A pipeline in this process, run to its end. */
struct Pipeline {
    // The struct holds one reference of its own, dropped in the destructor; it stays null when the
    // description yields no pipeline at all.
    GstElement *pipeline = nullptr;
    // Messages pile up over every drain() of this pipeline; neither play() nor drain() clears
    // them.
    std::vector<std::string> errors, warnings;
    // Set by drain() and never reset here, so a test that plays the same pipeline twice must clear
    // it before the second run.
    bool eos = false;

    explicit Pipeline(const std::string &description)
    {
        init_in_process();
        GError *err = nullptr;
        // gst_parse_launch can return a pipeline and still set err, for instance when only a link
        // failed, so the error is what gets checked, not the pointer.
        pipeline = gst_parse_launch(description.c_str(), &err);
        EXPECT_EQ(err, nullptr) << (err != nullptr ? err->message : "");
        if (err != nullptr)
            g_error_free(err);
    }
    ~Pipeline()
    {
        if (pipeline != nullptr) {
            // GStreamer requires an element to be back in the NULL state before its last reference
            // goes; the change also stops the streaming threads.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
    // Returns a new reference that the caller must unref, or null when no element has that name.
    GstElement *get(const char *name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); }

    /* Plays until end of stream or an error; a generous bound only. */
    void play()
    {
        // A fatal assertion returns from play() only, so the calling test goes on and has to check
        // eos or errors itself.
        ASSERT_NE(pipeline, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        drain();
    }
    // Reads the bus until end of stream, the first error, or 120 s without a relevant message. A
    // warning is stored and the loop goes on, which also starts a new 120 s wait. Hence errors
    // gains at most one entry per call, while warnings can gain several.
    void drain()
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        for (;;) {
            // The filtered pop throws away messages of other types that it meets on the way, so
            // state changes and the like cannot be read from this bus afterwards.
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
            // The type was copied out above because the message may be gone after this unref.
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

// Gives null for memory of another allocator, so callers can test for it. The check goes by the
// type name, which the copies of the allocator in different plug-ins share along with the record
// layout; that is what makes the cast valid. The result is borrowed and lives only as long as the
// buffer.
KXIonAllocMem *ion_mem(GstBuffer *b)
{
    GstMemory *m = gst_buffer_peek_memory(b, 0);
    return gst_memory_is_type(m, KX_ION_MEMORY_TYPE) ? reinterpret_cast<KXIonAllocMem *>(m) : nullptr;
}

/* The formats the static raw-video pad templates of an element's given
 * direction offer, as the registry holds them. */
std::vector<std::string> template_formats(const char *element, GstPadDirection direction)
{
    init_in_process();
    std::vector<std::string> formats;
    GstElementFactory *factory = gst_element_factory_find(element);
    // An unknown element gives an empty list, just like a template without formats; callers assert
    // that the list is not empty so that their loops cannot pass by doing nothing.
    if (factory == nullptr)
        return formats;
    // The list belongs to the factory and is not freed here; only the caps made from each template
    // are.
    for (const GList *l = gst_element_factory_get_static_pad_templates(factory); l != nullptr; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        if (t->direction != direction)
            continue;
        GstCaps *caps = gst_static_caps_get(&t->static_caps);
        for (guint i = 0; i < gst_caps_get_size(caps); i++) {
            const GValue *v = gst_structure_get_value(gst_caps_get_structure(caps, i), "format");
            // A caps structure may carry its format as a list, as in {I420, Y42B}, or as one plain
            // string. Both end up as single names; a structure without the field adds nothing.
            if (v != nullptr && GST_VALUE_HOLDS_LIST(v)) {
                for (guint k = 0; k < gst_value_list_get_size(v); k++)
                    formats.emplace_back(g_value_get_string(gst_value_list_get_value(v, k)));
            } else if (v != nullptr && G_VALUE_HOLDS_STRING(v)) {
                formats.emplace_back(g_value_get_string(v));
            }
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(factory);
    return formats;
}

// The pointer carries no reference of its own: it can be used while the object stays registered,
// and after that only compared with another one.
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
    // Taken as a base value, because the count covers the process and other tests may have left
    // blocks allocated; only differences are checked below.
    const int blocks = KXL_CM_Host_Block_Count();
    // Null parameters mean GStreamer's defaults, with no prefix and no padding, so the record gets
    // maxsize 1000 and offset 0.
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

    // Size -1 asks for the rest of the memory: 1000 - 100 = 900 bytes, starting at the parent's
    // offset plus 100.
    GstMemory *sub = gst_memory_share(m, 100, -1);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->size, 900u);
    EXPECT_EQ(sub->offset, m->offset + 100);
    EXPECT_EQ(reinterpret_cast<KXIonAllocMem *>(sub)->virt_addr, rec->virt_addr) << "the whole buffer's start";
    ASSERT_TRUE(gst_memory_map(sub, &map, GST_MAP_READ));
    // gst_memory_map adds the header's offset to what the allocator's map function returns. The
    // share therefore has to keep the start of the whole buffer; an address already moved by 100
    // would come out here as 200.
    EXPECT_EQ(map.data, static_cast<guint8 *>(rec->virt_addr) + 100);
    gst_memory_unmap(sub, &map);
    // The share came from a zeroed record, so its owns flag is FALSE and its release frees just
    // the record. It also held a reference on its parent, which is why it has to go before the
    // owner's release can be observed.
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
    // Counted after the ring was allocated, so an unchanged count below means that the ring is
    // still there.
    const int blocks = KXL_CM_Host_Block_Count();
    KXIonAllocMem *w = kx_ion_memory_wrap(ring.virt[0], ring.phys[0], ring.fds[0], 4096);
    ASSERT_NE(w, nullptr);
    // The wrapped record has owns set to FALSE, so the release skips the library call and frees
    // the record alone.
    gst_memory_unref(GST_MEMORY_CAST(w));
    EXPECT_EQ(KXL_CM_Host_Block_Count(), blocks);
    EXPECT_EQ(KXL_CM_Host_Phys_To_Virt(ring.phys[0], nullptr), ring.virt[0]) << "still the element's";
    // The test plays the element's part here: it allocated the buffer, so it has to return it.
    KXL_CM_FreeMemory(1, &ring, 0);
}

// Two first maps race for one record. Each may allocate a shadow, but the compare-and-exchange
// installs one of them; the loser frees its own and loops to read the winner's address. The race
// exists only until an address is installed, so every round starts with a new record.
TEST(KXIonAlloc, ConcurrentMapsOfARecordWithoutAddressAgreeOnOneShadow)
{
    init_in_process();
    kx_ion_memory_init();
    for (int round = 0; round < 20; round++) {
        // A null CPU address sends the map into its heap path; a record with an address would
        // return it at once and there would be no race.
        KXIonAllocMem *w = kx_ion_memory_wrap(nullptr, 0, 0, 4096);
        ASSERT_NE(w, nullptr);
        GstMemory *m = GST_MEMORY_CAST(w);
        // Each thread writes only its own entry and the entries are read after both joins, so the
        // array needs no lock.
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
        // The winning thread stores shadow after the exchange has already made the address
        // visible, so the field can be relied on only now that both threads have ended.
        EXPECT_EQ(w->shadow, static_cast<gpointer>(got[0])) << "freed with the record";
        gst_memory_unref(m);
    }
}

// Covers both registration modes of the allocator module. The encoder keeps an allocator it finds
// under the name, while the scaler replaces it with a new object. In both cases the class itself
// is looked up by name first, so it is registered once in the process.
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
    // The registry keeps the last object registered under a name, so a different pointer shows
    // that the scaler's start registered again.
    EXPECT_NE(registered(), before) << "the scaler registers its own at every start";
    gst_element_set_state(sc, GST_STATE_NULL);
    // The second start goes through the registration again, now with the class known: a new
    // allocator object is made from the existing type.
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
    // All three elements stay started until the last one has been checked, so each choice is made
    // with the earlier elements still running.
    GstElement *e[3];
    int ch[3];
    for (int i = 0; i < 3; i++) {
        e[i] = gst_element_factory_make("kzhwscale", nullptr);
        ASSERT_NE(e[i], nullptr);
        ASSERT_EQ(gst_element_set_state(e[i], GST_STATE_PAUSED), GST_STATE_CHANGE_SUCCESS);
        // Read after the change to PAUSED, since the channel is chosen at the start and not when
        // the element is made.
        g_object_get(e[i], "ch", &ch[i], nullptr);
    }
    EXPECT_EQ(ch[0], 0);
    EXPECT_EQ(ch[1], 1);
    // The third element gets channel 1 as well: only the first start gets channel 0, and later
    // ones share channel 1.
    EXPECT_EQ(ch[2], 1);
    for (GstElement *x : e) {
        gst_element_set_state(x, GST_STATE_NULL);
        gst_object_unref(x);
    }
}

// Identifies ring slots by physical address. Thirteen frames go past the end of every ring tested,
// including the one that a request for 12 would make if it were granted: frame 8 would then have
// an address of its own instead of repeating that of frame 0.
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
            // Null means either end of stream or 120 s without a frame; the check for 13 addresses
            // after the loop tells the two apart.
            GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND);
            if (s == nullptr)
                break;
            KXIonAllocMem *m = ion_mem(gst_sample_get_buffer(s));
            ASSERT_NE(m, nullptr) << "output is KXIonAlloc memory";
            // An I420 frame of 160x120 takes 19200 luma bytes and two chroma planes of 4800, which
            // makes 28800.
            EXPECT_EQ(m->mem.size, 160u * 120 * 3 / 2);
            // The address is kept as a number, so it can still be compared after the sample has
            // been released and the slot reused.
            phys.push_back(m->phys_addr);
            gst_sample_unref(s);
        }
        gst_object_unref(sink);
        ASSERT_EQ(phys.size(), 13u) << "buf_cnt " << c.buf_cnt;
        for (size_t k = 0; k < phys.size(); k++) {
            // With three slots, frame 7 must repeat the address of frame 1, as 7 % 3 = 1.
            EXPECT_EQ(phys[k], phys[k % c.slots]) << "frame " << k << ", buf_cnt " << c.buf_cnt;
            // Limited to the first turn of the ring: frame 0 is the reference, and from frame
            // number slots on an address equal to the first one is what the ring should give.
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
    // Switched off before any assertion, because a failing ASSERT leaves the test at once and
    // later tests in this process would still have their scales fail.
    KXL_SC_Host_Fail_Scales(0);
    gst_object_unref(sink);
    ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
    EXPECT_NE(r.errors[0].find("scaling 320x240 to 160x120 failed"), std::string::npos) << r.errors[0];
    // No handoff at all: the failed frame was not pushed downstream with whatever its ring slot
    // held before.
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
    EXPECT_EQ(bitrate, 6000000);
    EXPECT_EQ(codec, 16);
    EXPECT_EQ(gop, 30);
    EXPECT_EQ(q, 100);
    /* what the element declares as default (gst-inspect shows it) is what
     * a new element has */
    guint n = 0;
    GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(ve), &n);
    int own = 0;
    for (guint i = 0; i < n; i++) {
        // The list also contains properties inherited from the base classes, whose defaults are
        // not this element's concern.
        if (specs[i]->owner_type != G_OBJECT_TYPE(ve))
            continue;
        own++;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, specs[i]->value_type);
        g_object_get_property(G_OBJECT(ve), specs[i]->name, &v);
        // Compares the value read from an untouched element with the default in its property
        // specification; the two are set in different places and can drift apart.
        EXPECT_TRUE(g_param_value_defaults(specs[i], &v)) << specs[i]->name;
        g_value_unset(&v);
    }
    // Only the array is the caller's; the specifications in it belong to the class.
    g_free(specs);
    // Keeps the loop from passing with nothing checked, and has to be changed whenever the element
    // gains or loses a property.
    EXPECT_EQ(own, 11);
    gst_object_unref(ve);
}

namespace {

/* A process in which another plug-in registered its enum first under the
 * name GStreamer's AAC encoder uses: the encoder's codec-type still works. */
[[noreturn]] void codec_type_beside_the_aac_encoder()
{
    // GLib keeps a pointer to this table instead of copying it, so it must live as long as the
    // type does; hence static.
    static const GEnumValue aac[] = {
        {0, "VBR", "VBR encoding"},
        {1, "ABR", "ABR encoding"},
        {0, nullptr, nullptr},
    };
    // Has to come before the encoder's plug-in is loaded, so that the name is already taken by
    // then. The exit codes 2 to 5 tell the failed steps apart, and 0 means that all of them
    // passed.
    if (g_enum_register_static("GstFaacBrtype", aac) == 0)
        exit(2);
    init_in_process();
    GstElement *ve = gst_element_factory_make("ve", nullptr);
    if (ve == nullptr)
        exit(3);
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(ve), "codec-type");
    if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec))
        exit(4);
    GEnumClass *values = G_ENUM_CLASS(g_type_class_ref(spec->value_type));
    GEnumValue *jpeg = g_enum_get_value_by_nick(values, "MJPEG encoding");
    GEnumValue *avc = g_enum_get_value_by_name(values, "KX_AVC_ENC");
    // Worked out before the class reference is dropped, as both entries point into the class's
    // table.
    const bool values_ok = jpeg != nullptr && jpeg->value == 32 && avc != nullptr && avc->value == 16;
    g_type_class_unref(values);
    g_object_set(ve, "codec-type", 32, nullptr);
    int codec = 0;
    g_object_get(ve, "codec-type", &codec, nullptr);
    gst_object_unref(ve);
    exit(values_ok && codec == 32 ? 0 : 5);
}

} // namespace

TEST(Ve, CodecTypeWorksBesideAnotherPluginsEnumOfTheAacEncodersName)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork, so
    // types that earlier tests registered in this process are not there when the statement runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(codec_type_beside_the_aac_encoder(), ::testing::ExitedWithCode(0), "");
}

namespace {

/* The first buffer that the pipeline's appsink "out" gets, after push went
 * into its appsrc "in" (null without one; the pipeline's errors then in
 * errors). */
GstSample *first_sample(const std::string &description, std::vector<std::string> *errors,
                        GstBuffer *push = nullptr)
{
    Pipeline r(description);
    if (push != nullptr) {
        GstElement *in = r.get("in");
        // The pipeline is started before the push because an appsrc that has not started refuses
        // buffers. End of stream follows directly, so a decoder behind it has no reason to wait
        // for more input.
        gst_element_set_state(r.pipeline, GST_STATE_PLAYING);
        // The push takes over one reference; the extra one leaves the caller's buffer with the
        // caller.
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(push));
        gst_app_src_end_of_stream(GST_APP_SRC(in));
        gst_object_unref(in);
    }
    GstElement *sink = r.get("out");
    // Starts the pipeline when nothing was pushed; after a push it is already on its way to
    // PLAYING and this changes nothing.
    gst_element_set_state(r.pipeline, GST_STATE_PLAYING);
    GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 120 * GST_SECOND);
    gst_object_unref(sink);
    if (s == nullptr) {
        // Without a sample the cause is still on the bus, so it is drained for its errors. This is
        // the one path that writes to the caller's list.
        r.drain();
        *errors = r.errors;
        return nullptr;
    }
    /* the encoder's output may wrap its stream buffer, which goes with the
     * pipeline: the bytes are kept in a copy */
    GstBuffer *copy = gst_buffer_copy_deep(gst_sample_get_buffer(s));
    // The new sample takes its own references to the copy and the caps, so both survive the
    // pipeline, which the destructor stops on return. The caller unrefs the sample.
    GstSample *kept = gst_sample_new(copy, gst_sample_get_caps(s), nullptr, nullptr);
    gst_buffer_unref(copy);
    gst_sample_unref(s);
    return kept;
}

/* The planes of a raw frame, rows packed. */
struct Picture {
    // A width of 0 marks a picture that could not be read.
    int width = 0, height = 0;
    int plane_width[3] = {}, plane_height[3] = {};
    std::vector<uint8_t> plane[3];
};

// Accepts null and caps that are not raw video, giving an empty picture that the later comparisons
// reject. Component p is read from plane p at one byte per sample, so this holds for planar 8-bit
// YUV only.
Picture picture_of(GstSample *s)
{
    Picture pic;
    GstVideoInfo info;
    GstVideoFrame f;
    if (s == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(s)) ||
        !gst_video_frame_map(&f, &info, gst_sample_get_buffer(s), GST_MAP_READ))
        return pic;
    pic.width = GST_VIDEO_INFO_WIDTH(&info);
    pic.height = GST_VIDEO_INFO_HEIGHT(&info);
    for (int p = 0; p < 3; p++) {
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&f, p), h = GST_VIDEO_FRAME_COMP_HEIGHT(&f, p);
        pic.plane_width[p] = w;
        pic.plane_height[p] = h;
        const auto *src = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&f, p));
        for (int y = 0; y < h; y++) {
            // Rows are stepped by the stride but copied by width. An I420 luma row 17 pixels wide,
            // for instance, normally sits in a stride of 20, and the 3 padding bytes must not
            // reach the comparison.
            const uint8_t *row = src + static_cast<size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&f, p);
            pic.plane[p].insert(pic.plane[p].end(), row, row + w);
        }
    }
    gst_video_frame_unmap(&f);
    return pic;
}

/* The 4:2:0 picture of a planar YUV picture: each chroma sample is the
 * rounded mean of the source samples it covers (a last odd column or row
 * covers fewer). */
Picture as_420(const Picture &src)
{
    Picture out = src;
    // Rounded up, so an odd last column or row keeps a chroma sample: 17x31 gives 9x16.
    const int cw = (src.width + 1) / 2, ch = (src.height + 1) / 2;
    for (int p = 1; p < 3; p++) {
        const int sw = src.plane_width[p], sh = src.plane_height[p];
        // The step follows from the plane sizes and not from a format name: 4:4:4 averages 2x2
        // samples, 4:2:2 averages two rows of one column, and 4:2:0 uses a step of 1 both ways,
        // which copies the plane.
        const int xs = sw > cw ? 2 : 1, ys = sh > ch ? 2 : 1;
        out.plane_width[p] = cw;
        out.plane_height[p] = ch;
        out.plane[p].assign(static_cast<size_t>(cw) * ch, 0);
        for (int y = 0; y < ch; y++) {
            for (int x = 0; x < cw; x++) {
                // n counts the samples really summed, since the block may stick out at the right
                // or bottom edge. In a plane 17 wide, x = 8 covers column 16 alone. Because the
                // target size was rounded up, each block covers at least one sample and n is never
                // 0.
                int sum = 0, n = 0;
                for (int r = y * ys; r < std::min(y * ys + ys, sh); r++)
                    for (int c = x * xs; c < std::min(x * xs + xs, sw); c++, n++)
                        sum += src.plane[p][static_cast<size_t>(r) * sw + c];
                // Adding n / 2 rounds to the nearest value: 10, 11, 11 and 11 sum to 43, and (43 +
                // 2) / 4 gives 11 where plain division gives 10.
                out.plane[p][static_cast<size_t>(y) * cw + x] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return out;
}

double mean_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // Empty planes or planes of different size count as the largest possible difference, so a
    // missing picture or another chroma layout fails the limit instead of passing or dividing by
    // zero.
    if (a.empty() || a.size() != b.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

} // namespace

/* The raw-video formats the encoder takes and the decoder's template
 * offers are formats GStreamer knows (a name it does not know never
 * negotiates), 4:2:2 planar among them. */
TEST(RawVideo, TemplatesOfferOnlyFormatsGStreamerKnows)
{
    struct Pad {
        const char *element;
        GstPadDirection direction;
    } pads[] = {
        {"ve", GST_PAD_SINK},
#ifdef KX_GST_HAVE_KXVD
        {"kxvd", GST_PAD_SRC},
#endif
    };
    for (const Pad &p : pads) {
        SCOPED_TRACE(p.element);
        const std::vector<std::string> formats = template_formats(p.element, p.direction);
        ASSERT_FALSE(formats.empty());
        for (const std::string &f : formats)
            EXPECT_NE(gst_video_format_from_string(f.c_str()), GST_VIDEO_FORMAT_UNKNOWN) << f;
        // Y42B is GStreamer's name for planar 4:2:2 with 8-bit samples.
        EXPECT_NE(std::find(formats.begin(), formats.end(), "Y42B"), formats.end());
    }
}

TEST(Ve, EveryOfferedFormatAndSizeIsEncodedWithItsOwnColours)
{
    /* Frames in the encoder's own memory (upstream takes the allocator it
     * proposes) and, behind an element that keeps the proposal from
     * upstream, in system memory; frames of padded rows or of 4:2:2 or
     * 4:4:4 chroma take the copy path. The JPEG encoder shows what the hardware was
     * given: decoded, it is the source frame with its chroma averaged to
     * 4:2:0 (JPEG at quality 100 is off by less than a level on average; a
     * plane read in the wrong layout or sampling differs by tens). */
    struct Size {
        int w, h;
    };
    // The list comes from the element's own template, so a format added there is tested without a
    // change here.
    const std::vector<std::string> formats = template_formats("ve", GST_PAD_SINK);
    ASSERT_FALSE(formats.empty());
    for (const char *memory : {"", "identity drop-allocation=true ! "}) {
        for (const std::string &format : formats) {
            // Besides sizes that are multiples of 16 there are odd ones, whose last chroma column
            // and row cover fewer pixels, and 642x362, which is even but no multiple of 16.
            for (Size z : {Size{16, 16}, Size{17, 31}, Size{320, 240}, Size{385, 289}, Size{642, 362}}) {
                const std::string size = "width=" + std::to_string(z.w) + ",height=" + std::to_string(z.h) +
                                         ",framerate=30/1";
                // Each pipeline below generates its frame anew from this same text, so the raw
                // frame and the encoded one have the same content.
                const std::string src = "videotestsrc num-buffers=1 pattern=colors ! video/x-raw,format=" + format +
                                        "," + size + " ! " + memory;
                SCOPED_TRACE(memory + format + " " + size);
                std::vector<std::string> errors;
                GstSample *raw = first_sample(src + "appsink name=out sync=false", &errors);
                GstSample *jpeg = first_sample(src + "ve codec-type=32 ! appsink name=out sync=false", &errors);
                ASSERT_NE(jpeg, nullptr) << joined(errors);
                // The first_sample helper pushes a bare buffer without its caps, so type, size and
                // rate are given to appsrc here. The floating-point inverse transform keeps the
                // decoder's own rounding small against the limit of one level.
                GstSample *decoded = first_sample("appsrc name=in caps=image/jpeg," + size +
                                                      " ! jpegdec idct-method=float ! appsink name=out sync=false",
                                                  &errors, gst_sample_get_buffer(jpeg));
                Picture want = as_420(picture_of(raw)), got = picture_of(decoded);
                for (GstSample *x : {raw, jpeg, decoded})
                    if (x != nullptr)
                        gst_sample_unref(x);
                // A failed decode leaves a width of 0 and stops here with the collected errors. A
                // missing raw frame shows up below instead, as a difference of 255.
                ASSERT_EQ(got.width, z.w) << joined(errors);
                ASSERT_EQ(got.height, z.h);
                for (int p = 0; p < 3; p++)
                    EXPECT_LT(mean_difference(got.plane[p], want.plane[p]), 1.0) << "plane " << p;

                // Without codec-type the element uses its default, 16. This stream is not decoded;
                // the run only has to reach its end without an error.
                Pipeline h264(src + "ve ! fakesink");
                h264.play();
                EXPECT_TRUE(h264.eos && h264.errors.empty()) << joined(h264.errors);
            }
        }
    }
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
        // GStreamer marks only the frames that depend on others, so a key frame is one without the
        // DELTA_UNIT flag.
        key.push_back(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT));
        discont.push_back(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT));
        gst_sample_unref(s);
    }
    gst_object_unref(sink);
    ASSERT_EQ(key.size(), 12u);
    for (size_t k = 0; k < key.size(); k++) {
        // With gop=5 the twelve frames have their keys at 0, 5 and 10.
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
    // One entry per output buffer, with 0 for a buffer that is not KXIonAlloc memory; the check of
    // the first entry then keeps six zeros from passing as equal addresses.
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
        // Reset before the assertion below, which would otherwise leave the failure switched on
        // for the second pipeline and for later tests.
        KXL_VE_Host_Fail_Encodes(0);
        ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
        EXPECT_NE(r.errors[0].find("encoding a 320x240 frame failed"), std::string::npos) << r.errors[0];
    }
    // A live source at 30 frames a second spreads the run over about one second, so the property
    // change at the third frame falls in the middle of encoding.
    Pipeline r("videotestsrc num-buffers=30 is-live=true ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
          "ve name=enc ! fakesink name=out signal-handoffs=true");
    GstElement *enc = r.get("enc"), *sink = r.get("out");
    struct Seen {
        GstElement *enc;
        int frames = 0;
    } seen{enc};
    // The handler runs in the streaming thread, between two frames of an encoder that is already
    // working, and tries to change the codec from there.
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
    // All frames still arrive, so the refused change did not interrupt the stream.
    EXPECT_EQ(seen.frames, 30);
    EXPECT_EQ(codec, 16) << "refused while the encoder runs";
    // The refusal is reported as a warning on the bus, which drain() stores without ending its
    // loop.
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
    // drain() only ever sets this, so without the reset the second run would count as finished
    // whatever happened.
    r.eos = false;
    r.play();
    gst_object_unref(sink);
    EXPECT_TRUE(r.eos) << joined(r.errors);
    // Five frames from each run: the source starts counting its num-buffers again after the NULL
    // state.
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
    // Of the three writes the full-size and the empty picture were accepted, which moves the index
    // from 0 to 2.
    EXPECT_EQ(seg->ch[1].indx, 2u) << "the refused one took no slot";

    /* Six pictures from a cleared block: the sixth in slot 0. */
    ASSERT_EQ(shm_init(&seg, 1), 0);
    // The first byte and the size both differ from picture to picture, so the number found in a
    // slot tells which write filled it last.
    for (uint8_t n = 1; n <= 6; n++) {
        pic[0] = n;
        ASSERT_EQ(shm_write(seg, 1, pic.data(), 10 + n), 0);
    }
    // Six writes into five slots: the index goes 1, 2, 3, 4, 0 and then 1. Picture 6 has replaced
    // picture 1 in slot 0, and slots 1 to 4 still hold pictures 2 to 5.
    EXPECT_EQ(seg->ch[1].indx, 1u);
    EXPECT_EQ(seg->ch[1].frame[0].buff[0], 6);
    for (int k = 1; k < 5; k++)
        EXPECT_EQ(seg->ch[1].frame[k].buff[0], k + 1);

    seg->ch[1].indx = 9;
    ASSERT_EQ(shm_write(seg, 1, pic.data(), 5), 0);
    EXPECT_EQ(seg->ch[1].indx, 1u) << "an index out of range counts as 0";
    // The size was 16 after the sixth picture, so 5 proves that this write went to slot 0.
    EXPECT_EQ(seg->ch[1].frame[0].size, 5u);

    EXPECT_EQ(shm_write(nullptr, 1, pic.data(), 5), -1);
    EXPECT_EQ(shm_write(seg, 2, pic.data(), 5), -1);
    shm_exit(seg);
}

// ---------------------------------------------------------------------------
// md

namespace {

// Atomic because the signal handler may run in a thread of the element while the test's thread
// reads; instance stays -1 until a signal has arrived.
struct Motion {
    std::atomic<int> signals{0}, events{0}, instance{-1};
};

// Every emission counts as a signal but only status 1 as motion, which lets the test tell a
// detector that polls and sees nothing from one that does not poll.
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
        // Starts at 1 so that the check for 0 proves the property was really read.
        int silent = 1;
        g_object_get(md, "silent", &silent, nullptr);
        EXPECT_EQ(silent, 0) << "enable leaves silent as it was";
        r.play();
        EXPECT_TRUE(r.eos) << joined(r.errors);
        gst_element_set_state(r.pipeline, GST_STATE_NULL);
        const int after_stop = seen.signals.load();
        gst_object_unref(md);
        // Expected for the still pattern too: without it, zero events could simply mean that the
        // detector never ran. The 75 live frames at 30 a second give it about 2.5 s.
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
        // Stored before the start is tried, so the refused element is released with the others
        // below, and the accepted ones stay alive and keep their instances meanwhile.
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
