/*
 * sml_dispatch_test.cpp - frame dispatch: for each consumer the
 * queue bit beats the direct bit; frames go to consumers in a fixed order;
 * direct consumers are set up once, in their own order.
 */
#include "sml.h"
#include "sml_common.h"
#include "sml_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using C = SmlConsumer;
using P = SmlPath;

constexpr std::array<C, kSmlConsumerCount> kAll = {C::Display, C::Scaler, C::TextOverlay, C::H264, C::Jpeg,
                                                    C::Motion,  C::RawData, C::Snapshot,  C::Ldc};

// The table is indexed by the enum's value, so its strings must keep the enum's order. The log
// lines that the tests expect are built from them.
const char *name(C c)
{
    static constexpr const char *n[] = {"display", "scaler", "textoverlay", "h264", "jpeg",
                                        "md",      "rawdata", "snapshot",   "ldc"};
    return n[static_cast<size_t>(c)];
}

} // namespace

TEST(SmlRoute, QueueBitBeatsDirectBit)
{
    struct Case {
        uint32_t src;
        std::vector<std::pair<C, P>> expect; /* every consumer not listed: None */
        const char *why;
    } cases[] = {
        {0, {}, "no bits"},
        {0x10, {{C::H264, P::Queue}}, "encoder queue"},
        {0x100000, {{C::H264, P::Direct}}, "encode directly"},
        {0x100010, {{C::H264, P::Queue}}, "both: the queue wins"},
        {0x106, {{C::Display, P::Queue}, {C::Scaler, P::Queue}, {C::Snapshot, P::Queue}}, "the display chain's 0x106"},
        {0x20002, {{C::Display, P::Queue}}, "display: queue wins over direct"},
        {0xC0000, {{C::Scaler, P::Direct}, {C::TextOverlay, P::Direct}}, "scale and overlay directly"},
        {0x80008, {{C::TextOverlay, P::Queue}}, "overlay: queue wins"},
        {0x200020, {{C::Jpeg, P::Queue}}, "jpeg: queue wins"},
        {0x400040, {{C::RawData, P::Queue}}, "raw: queue wins"},
        {0x800080, {{C::Motion, P::Queue}}, "motion: queue wins"},
        {0x600000, {{C::Jpeg, P::Direct}, {C::RawData, P::Direct}}, "jpeg and raw directly"},
        {0x2000, {{C::Ldc, P::Queue}}, "lens correction has a queue only"},
        {0x400, {}, "the recording-queue bit names no consumer"},
        {0x2000A00, {}, "audio bits name no video consumer"},
        {0x10 | 0x400, {{C::H264, P::Queue}}, "the recording chain's encoder input"},
        {0xFFFFFFFF,
         {{C::Display, P::Queue},
          {C::Scaler, P::Queue},
          {C::TextOverlay, P::Queue},
          {C::H264, P::Queue},
          {C::Jpeg, P::Queue},
          {C::Motion, P::Queue},
          {C::RawData, P::Queue},
          {C::Snapshot, P::Queue},
          {C::Ldc, P::Queue}},
         "every bit: every queue"},
    };
    for (const Case &c : cases) {
        for (C consumer : kAll) {
            // Starting from None makes the unlisted consumers part of the check: for src 0x20002
            // only Display is listed, so the other eight must come out as None.
            P expect = P::None;
            for (auto [ec, ep] : c.expect)
                if (ec == consumer)
                    expect = ep;
            EXPECT_EQ(sml_route_path(c.src, consumer), expect)
                << c.why << ": src 0x" << std::hex << c.src << ", " << name(consumer);
        }
    }
}

namespace {

/* Spy direct steps: they log what they are asked to do. */
std::vector<std::string> g_log;
bool g_fail_setup = false;

// The steps receive no argument that names the consumer, so the template gives each consumer its
// own function with the name built in.
template <C Consumer>
int spy_setup(SmlDirectCtx *ctx)
{
    g_log.push_back(std::string("setup ") + name(Consumer) + " " + std::to_string(ctx->width) + "x" +
                    std::to_string(ctx->height));
    // A marker for spy_run, which checks that it is handed the state its own set-up left in the
    // context.
    ctx->state = &g_log;
    return g_fail_setup && Consumer == C::Jpeg ? -1 : 0;
}

template <C Consumer>
void spy_run(SmlDirectCtx *ctx, KX_VID_BUFFER *, uint32_t w, uint32_t h)
{
    EXPECT_EQ(ctx->state, &g_log);
    g_log.push_back(std::string("run ") + name(Consumer) + " " + std::to_string(w) + "x" + std::to_string(h) +
                    " idx" + std::to_string(ctx->index));
}

template <C Consumer>
void spy_teardown(SmlDirectCtx *)
{
    g_log.push_back(std::string("teardown ") + name(Consumer));
}

// A variable template at namespace scope: each instance has static storage, so the pointers
// registered in SetUp stay valid for the whole run.
template <C Consumer>
constexpr SmlDirectOps kSpy{spy_setup<Consumer>, spy_run<Consumer>, spy_teardown<Consumer>, true};

class SmlDispatchTest : public ::testing::Test {
  protected:
    // Replaces the registered direct steps with spies and gives index 1 a queue for each route, so
    // a test sees where a frame went without creating any element.
    void SetUp() override
    {
        // The position is the enum value. Snapshot and Ldc get null, so they have no direct step
        // in these tests.
        const SmlDirectOps *spies[] = {&kSpy<C::Display>, &kSpy<C::Scaler>, &kSpy<C::TextOverlay>,
                                       &kSpy<C::H264>,    &kSpy<C::Jpeg>,   &kSpy<C::Motion>,
                                       &kSpy<C::RawData>, nullptr,          nullptr};
        for (size_t i = 0; i < kSmlConsumerCount; i++) {
            // The registered step is read before it is overwritten; in the other order TearDown
            // would put the spies back.
            saved[i] = __SML_Dispatch_Get_Direct(static_cast<C>(i));
            __SML_Dispatch_Set_Direct(static_cast<C>(i), spies[i]);
        }
        g_log.clear();
        g_fail_setup = false;
        /* The queues of every consumer of index 1. */
        for (const SmlRoute &r : kSmlRoutes) {
            // A consumer's queue sits at its route's slot_base plus the producer's index. The + 1
            // therefore matches the index 1 that the tests give their dispatchers.
            KX_CM_QUEUE *q = KXL_CM_QueueInit(8, r.name);
            __SML_CM_GetQueue()->slot[r.slot_base + 1].store(q);
        }
    }
    void TearDown() override
    {
        // The dispatchers are locals of the test bodies, so their destructors have already run the
        // spy teardowns before the saved steps return here.
        for (size_t i = 0; i < kSmlConsumerCount; i++)
            __SML_Dispatch_Set_Direct(static_cast<C>(i), saved[i]);
        // exchange empties the slot before the queue is freed, so the slot does not point to a
        // freed queue.
        for (const SmlRoute &r : kSmlRoutes)
            KXL_CM_QueueDeInit(__SML_CM_GetQueue()->slot[r.slot_base + 1].exchange(nullptr));
    }

    /* Entries in the queue of a consumer of index 1. */
    std::vector<std::string> drain(C c)
    {
        const SmlRoute &r = kSmlRoutes[static_cast<size_t>(c)];
        KX_CM_QUEUE *q = __SML_CM_GetQueue()->slot[r.slot_base + 1].load();
        std::vector<std::string> out;
        void *item;
        uint32_t w, h, ch;
        // Popping until the call reports no entry leaves the queue empty, so a second drain
        // returns only what was delivered in between. The address is printed in decimal.
        while (KXL_CM_QueuePop(q, &item, "", &w, &h, &ch) == 0)
            out.push_back(std::to_string(reinterpret_cast<uintptr_t>(item)) + ":" + std::to_string(w) + "x" +
                          std::to_string(h) + ":ch" + std::to_string(ch));
        return out;
    }

    std::array<const SmlDirectOps *, kSmlConsumerCount> saved{};
};

} // namespace

TEST_F(SmlDispatchTest, QueuesGetTheFrameWithItsSizeAndIndex)
{
    SML_HANDLE h{};
    // 0x106 is 0x2 for Display, 0x4 for Scaler and 0x100 for Snapshot.
    h.src[1] = 0x106;
    SmlDispatch d(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
    ASSERT_EQ(d.setup(320, 240), 0);
    EXPECT_TRUE(g_log.empty()) << "no direct consumers";
    alignas(256) static KX_VID_BUFFER frame{};
    d.deliver(&frame, 320, 240);
    d.deliver(&frame, 320, 240);
    // The entry carries the address of the frame itself, so the queues are handed the caller's
    // buffer and not a copy; ch1 is the producer's index.
    const std::string e = std::to_string(reinterpret_cast<uintptr_t>(&frame)) + ":320x240:ch1";
    for (C c : kAll) {
        const bool fed = c == C::Display || c == C::Scaler || c == C::Snapshot;
        const std::vector<std::string> expect = fed ? std::vector<std::string>{e, e} : std::vector<std::string>{};
        EXPECT_EQ(drain(c), expect) << name(c);
    }
}

TEST_F(SmlDispatchTest, DirectConsumersInTheirOrders)
{
    SML_HANDLE h{};
    h.src[1] = 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000 | 0x800000;
    {
        // The inner block ends the dispatcher before g_log is compared; its destructor writes the
        // teardown lines.
        SmlDispatch d(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
        ASSERT_EQ(d.setup(64, 48), 0);
        KX_VID_BUFFER frame{};
        d.deliver(&frame, 64, 48);
    }
    const std::vector<std::string> expect = {
        /* set-up order: display, overlay, scaler, encoder, jpeg, motion, raw */
        "setup display 64x48", "setup textoverlay 64x48", "setup scaler 64x48", "setup h264 64x48",
        "setup jpeg 64x48", "setup md 64x48", "setup rawdata 64x48",
        /* frame order: display, scaler, overlay, encoder, jpeg, motion, raw */
        "run display 64x48 idx1", "run scaler 64x48 idx1", "run textoverlay 64x48 idx1", "run h264 64x48 idx1",
        "run jpeg 64x48 idx1", "run md 64x48 idx1", "run rawdata 64x48 idx1",
        /* torn down when the producer ends, in frame order */
        "teardown display", "teardown scaler", "teardown textoverlay", "teardown h264", "teardown jpeg",
        "teardown md", "teardown rawdata"};
    // One comparison of the whole log pins the difference between the two orders: the overlay is
    // set up before the scaler, yet the scaler gets the frame first.
    EXPECT_EQ(g_log, expect);
    for (C c : kAll)
        EXPECT_TRUE(drain(c).empty()) << name(c);
}

TEST_F(SmlDispatchTest, QueueBitTakesTheFrameAwayFromTheDirectPath)
{
    SML_HANDLE h{};
    h.src[1] = 0x10 | 0x100000 | 0x400000; /* encoder queue and direct; raw direct */
    SmlDispatch d(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
    ASSERT_EQ(d.setup(32, 32), 0);
    KX_VID_BUFFER frame{};
    d.deliver(&frame, 32, 32);
    EXPECT_EQ(g_log, (std::vector<std::string>{"setup rawdata 32x32", "run rawdata 32x32 idx1"}))
        << "the encoder is not set up for direct encoding";
    EXPECT_EQ(drain(C::H264).size(), 1u);
}

TEST_F(SmlDispatchTest, ExcludedBitsAndMissingConsumers)
{
    SML_HANDLE h{};
    // Display has both its bits here. Excluding only 0x2 would leave 0x20000 to route the frame to
    // the direct step, so both are masked and g_log is checked as well.
    h.src[1] = 0x2 | 0x4 | 0x20000;
    /* A display producer ignores the display bits. */
    SmlDispatch d(h, 1, FUNC_TYPE_DISPLAY, "t_test", SML_SRC_Q_DISPLAY | SML_SRC_D_DISPLAY);
    ASSERT_EQ(d.setup(32, 32), 0);
    KX_VID_BUFFER frame{};
    d.deliver(&frame, 32, 32);
    EXPECT_TRUE(drain(C::Display).empty());
    EXPECT_EQ(drain(C::Scaler).size(), 1u);
    EXPECT_TRUE(g_log.empty());

    /* No queue in the slot, no direct step registered: the frame is not
     * handed to that consumer, and nothing breaks. */
    KXL_CM_QueueDeInit(__SML_CM_GetQueue()->slot[4 + 1].exchange(nullptr));
    __SML_Dispatch_Set_Direct(C::RawData, nullptr);
    // 0x10 now leads to the slot emptied above (base 4 plus index 1), and 0x400000 to a consumer
    // without a step.
    h.src[1] = 0x10 | 0x400000;
    SmlDispatch e(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
    ASSERT_EQ(e.setup(32, 32), 0);
    e.deliver(&frame, 32, 32);
    e.deliver(&frame, 32, 32);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(SmlDispatchTest, FailedDirectSetUpFailsTheProducer)
{
    g_fail_setup = true;
    SML_HANDLE h{};
    // Set-up order puts Jpeg before RawData, so the failure comes with a consumer still waiting;
    // setup has to report the -1 to its caller.
    h.src[1] = 0x200000 | 0x400000;
    SmlDispatch d(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
    EXPECT_EQ(d.setup(32, 32), -1);
}

namespace {
KX_VID_BUFFER g_older{};
// Answers for one pair only. If the dispatcher passed another index or distance it would get null,
// and the comparison with g_older's tag would fail.
KX_VID_BUFFER *older_frame(uint16_t index, uint16_t back)
{
    return index == 1 && back == 2 ? &g_older : nullptr;
}
} // namespace

TEST_F(SmlDispatchTest, OverlayMayTakeAnOlderFrameOfTheRing)
{
    SML_HANDLE h{};
    h.src[1] = 0x8 | 0x10 | 0x80000; /* overlay queue (wins over direct), encoder queue */
    // This count reaches older_frame as its back argument, where 2 selects g_older.
    h.texoverlay_prebuf_cnt = 2;
    SmlDispatch d(h, 1, FUNC_TYPE_VIDEOSRC, "t_test");
    d.set_overlay_source(older_frame);
    ASSERT_EQ(d.setup(32, 32), 0);
    alignas(256) static KX_VID_BUFFER current{};
    d.deliver(&current, 32, 32);
    auto tag = [](const KX_VID_BUFFER *b) { return std::to_string(reinterpret_cast<uintptr_t>(b)) + ":32x32:ch1"; };
    EXPECT_EQ(drain(C::TextOverlay), std::vector<std::string>{tag(&g_older)});
    EXPECT_EQ(drain(C::H264), std::vector<std::string>{tag(&current)}) << "only the overlay";
    // The dispatcher is already set up, yet the next frame must follow the new count. It therefore
    // reads the caller's handle at delivery, and h has to outlive d.
    h.texoverlay_prebuf_cnt = 0;
    d.deliver(&current, 32, 32);
    EXPECT_EQ(drain(C::TextOverlay), std::vector<std::string>{tag(&current)}) << "0: the current frame";
}
