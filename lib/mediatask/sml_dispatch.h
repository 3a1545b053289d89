/*
 * sml_dispatch.h - frame dispatch: how every element that
 * produces video frames hands each frame to the consumers its routing word
 * names, written once for all producers (capture, display, scaler, text
 * overlay and raw-frame elements; file source, motion, lens-correction and
 * USB elements as they are built).
 *
 * For each consumer, in a fixed order, the frame goes into the consumer's
 * buffer queue (queue bit) or is handled by a direct step in the
 * producer's thread (direct bit); the queue bit wins when both are set. A
 * direct step is a set of operations the consumer's module registers here
 * (H.264 and JPEG by the encoder module); a producer sets each of its
 * direct consumers up once, before its first frame, and keeps their state.
 */
#pragma once

#include "KXL_CM.h"
#include "sml_types.h"

#include <array>
#include <cstdint>

enum class SmlConsumer : uint8_t {
    Display,
    Scaler,
    TextOverlay,
    H264,
    Jpeg,
    Motion,
    RawData,
    Snapshot,
    Ldc,
};
inline constexpr size_t kSmlConsumerCount = 9;

struct SmlRoute {
    SmlConsumer consumer;
    uint32_t queue_bit;  /* push into the consumer's queue */
    uint32_t direct_bit; /* 0 = no direct path */
    uint32_t slot_base;  /* queue slot = base + index */
    const char *name;    /* queue entry name, "%d" = index */
};

/* In the order a frame is handed on. */
inline constexpr std::array<SmlRoute, kSmlConsumerCount> kSmlRoutes = {{
    {SmlConsumer::Display, SML_SRC_Q_DISPLAY, SML_SRC_D_DISPLAY, 0, "display%d"},
    {SmlConsumer::Scaler, SML_SRC_Q_SCALER, SML_SRC_D_SCALER, 8, "scaler%d"},
    {SmlConsumer::TextOverlay, SML_SRC_Q_TEXTOVERLAY, SML_SRC_D_TEXTOVERLAY, 16, "textoverlay%d"},
    {SmlConsumer::H264, SML_SRC_Q_ENCODER, SML_SRC_D_ENCODER, 4, "encoder%d"},
    {SmlConsumer::Jpeg, SML_SRC_Q_JPEG, SML_SRC_D_JPEG, 20, "jpeg%d"},
    {SmlConsumer::Motion, SML_SRC_Q_MD, SML_SRC_D_MD, 24, "md%d"},
    {SmlConsumer::RawData, SML_SRC_Q_RAWDATA, SML_SRC_D_RAWDATA, 28, "rawdata%d"},
    {SmlConsumer::Snapshot, SML_SRC_Q_SNAPSHOT, 0, 32, "snapshot%d"},
    {SmlConsumer::Ldc, SML_SRC_Q_LDC, 0, 44, "ldcencoder%d"},
}};

/* The order in which a producer sets its direct consumers up. */
inline constexpr std::array<SmlConsumer, 7> kSmlDirectSetupOrder = {
    SmlConsumer::Display, SmlConsumer::TextOverlay, SmlConsumer::Scaler, SmlConsumer::H264,
    SmlConsumer::Jpeg,    SmlConsumer::Motion,      SmlConsumer::RawData,
};

enum class SmlPath : uint8_t { None, Queue, Direct };

/* The path a frame takes to consumer c under routing word src. */
constexpr SmlPath sml_route_path(uint32_t src, SmlConsumer c)
{
    const SmlRoute &r = kSmlRoutes[static_cast<size_t>(c)];
    if ((src & r.queue_bit) != 0)
        return SmlPath::Queue;
    if (r.direct_bit != 0 && (src & r.direct_bit) != 0)
        return SmlPath::Direct;
    return SmlPath::None;
}

/* What a direct step works with: the producer's private handle copy, its
 * index and frame size, and the state the consumer's setup left. */
struct SmlDirectCtx {
    const SML_HANDLE *handle;
    uint16_t index;
    uint32_t producer; /* the producer's kind */
    uint32_t width, height;
    void *state;
};

struct SmlDirectOps {
    /* Before the first frame; 0 = ready. A failure ends the producer. */
    int (*setup)(SmlDirectCtx *ctx);
    /* One frame. */
    void (*run)(SmlDirectCtx *ctx, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height);
    /* When the producer ends. */
    void (*teardown)(SmlDirectCtx *ctx);
    /* Carry out the handle's srcAct on the input first (all but scaling). */
    bool source_act;
};

/* Registers (or, with null, removes) the direct step of a consumer. */
void __SML_Dispatch_Set_Direct(SmlConsumer c, const SmlDirectOps *ops);
const SmlDirectOps *__SML_Dispatch_Get_Direct(SmlConsumer c);

/* One producer's dispatch: construct with the producer's handle copy,
 * setup() before the first frame, deliver() every frame. Not shared
 * between threads. */
class SmlDispatch {
  public:
    /* exclude: routing bits this producer ignores (a display element
     * does not hand frames to the display). */
    SmlDispatch(const SML_HANDLE &handle, uint16_t index, uint32_t producer, const char *thread_name,
                uint32_t exclude = 0);
    ~SmlDispatch();
    SmlDispatch(const SmlDispatch &) = delete;
    SmlDispatch &operator=(const SmlDispatch &) = delete;

    /* The text overlay (queue and direct) can be handed an older frame of
     * the producer's ring than the current one (texoverlay_prebuf_cnt);
     * the producer names how to find it. Null = the current frame; a null
     * answer also keeps the current frame. */
    using OverlaySource = KX_VID_BUFFER *(*)(uint16_t index, uint16_t back);
    void set_overlay_source(OverlaySource source) { overlay_source_ = source; }

    /* Sets up the direct consumers. 0, or -1 when one failed. */
    int setup(uint32_t width, uint32_t height);
    /* Hands the frame to every consumer of the routing word, in the
     * capture element's order (kSmlRoutes). */
    void deliver(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height);
    /* Hands the frame to one consumer (queue or direct, as the routing
     * word says): producers whose order differs call it stage by stage. */
    void deliver_to(SmlConsumer c, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height);

    uint32_t src() const { return src_; }

  private:
    struct Direct {
        const SmlDirectOps *ops = nullptr;
        SmlDirectCtx ctx{};
        bool ready = false;
        bool missing_reported = false;
        TRANSFER_TIME rate{};
    };
    const SML_HANDLE &handle_;
    uint16_t index_;
    uint32_t producer_;
    const char *thread_name_;
    uint32_t src_;
    OverlaySource overlay_source_ = nullptr;
    std::array<Direct, kSmlConsumerCount> direct_{};
    std::array<bool, kSmlConsumerCount> no_queue_reported_{};
};
