/*
 * sml_dispatch.cpp - frame dispatch of producer elements.
 *
 * Callers: producer element threads, each with its own SmlDispatch;
 * consumer modules register their direct steps.
 * Threads: none; everything runs on the producer's thread.
 */
#include "sml_dispatch.h"
#include "sml_common.h"
#include "sml_log.h"

#include <atomic>
#include <cstdio>

namespace {

// One slot per consumer, null while no direct step is registered. Constant initialisation puts the
// table in place before any dynamic initialiser runs, so a module may register from a static
// constructor without its entry being wiped later.
constinit std::array<std::atomic<const SmlDirectOps *>, kSmlConsumerCount> g_direct{};

/* The rate-report switch of a direct path. */
bool report_on(const SML_HANDLE &h, uint16_t index, SmlConsumer c)
{
    // An index outside the per-index arrays falls back to entry 0 rather than reading past their
    // end.
    const uint16_t i = index < SML_MAX_INDEX ? index : 0;
    switch (c) {
    case SmlConsumer::Display:
        return h.display_fps != 0;
    case SmlConsumer::Scaler:
        return h.stSCinfo[i].debug != 0;
    case SmlConsumer::TextOverlay:
        return h.textovelay_fps != 0;
    case SmlConsumer::H264:
        return h.encoder_fps != 0;
    case SmlConsumer::Jpeg:
        return h.tJpegInfo[i].debug != 0;
    case SmlConsumer::Motion:
        return h.md_fps != 0;
    case SmlConsumer::RawData:
        return h.rawdata_fps != 0;
    case SmlConsumer::Snapshot:
    // Neither has a direct bit in kSmlRoutes, so no direct frame reaches these cases.
    case SmlConsumer::Ldc:
        return false;
    }
    return false;
}

/* Name of a direct path in rate reports. */
const char *direct_name(SmlConsumer c)
{
    // The log line about a missing queue uses these names too, so the queue-only consumers also
    // need one.
    switch (c) {
    case SmlConsumer::Display:
        return "display";
    case SmlConsumer::Scaler:
        return "scaler";
    case SmlConsumer::TextOverlay:
        return "textoverlay";
    case SmlConsumer::H264:
        return "encoder";
    case SmlConsumer::Jpeg:
        return "jpeg";
    case SmlConsumer::Motion:
        return "md";
    case SmlConsumer::RawData:
        return "rawdata";
    case SmlConsumer::Snapshot:
        return "snapshot";
    case SmlConsumer::Ldc:
        return "ldcencoder";
    }
    return "?";
}

} // namespace

void __SML_Dispatch_Set_Direct(SmlConsumer c, const SmlDirectOps *ops)
{
    // Only the pointer is kept, so the operations must outlive every producer using them. A
    // producer reads the slot once, in setup(), and a later change or removal does not reach it.
    g_direct[static_cast<size_t>(c)].store(ops);
}

const SmlDirectOps *__SML_Dispatch_Get_Direct(SmlConsumer c) { return g_direct[static_cast<size_t>(c)].load(); }

// The handle and thread name are held by reference and must outlive this object. The routing word
// is copied here, so later changes to the handle's src have no effect. An out-of-range index gives
// 0, which routes to nobody.
SmlDispatch::SmlDispatch(const SML_HANDLE &handle, uint16_t index, uint32_t producer, const char *thread_name,
                         uint32_t exclude)
    : handle_(handle), index_(index), producer_(producer), thread_name_(thread_name),
      src_((index < SML_MAX_INDEX ? handle.src[index] : 0) & ~exclude)
{
}

SmlDispatch::~SmlDispatch()
{
    // Only consumers whose setup succeeded are torn down. A setup that fails must release what it
    // took itself.
    for (Direct &d : direct_)
        if (d.ready && d.ops->teardown != nullptr)
            d.ops->teardown(&d.ctx);
}

int SmlDispatch::setup(uint32_t width, uint32_t height)
{
    for (SmlConsumer c : kSmlDirectSetupOrder) {
        // A consumer with both bits set takes the queue path and is not set up here.
        if (sml_route_path(src_, c) != SmlPath::Direct)
            continue;
        Direct &d = direct_[static_cast<size_t>(c)];
        d.ops = __SML_Dispatch_Get_Direct(c);
        d.ctx = SmlDirectCtx{&handle_, index_, producer_, width, height, nullptr};
        // A missing direct step is not an error: ready stays false, deliver_to() skips the
        // consumer and the producer runs on.
        if (d.ops == nullptr) {
            SML_LOG("%s%d: direct %s is not part of this build; frames are not handed to it\n", thread_name_, index_,
                    direct_name(c));
            d.missing_reported = true;
            continue;
        }
        if (d.ops->setup != nullptr && d.ops->setup(&d.ctx) != 0) {
            SML_LOG("%s%d: direct %s set-up failed\n", thread_name_, index_, direct_name(c));
            // Consumers set up before this one stay ready, and the destructor tears them down.
            return -1;
        }
        d.ready = true;
    }
    return 0;
}

void SmlDispatch::deliver(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    for (const SmlRoute &r : kSmlRoutes)
        deliver_to(r.consumer, buffer, width, height);
}

void SmlDispatch::deliver_to(SmlConsumer consumer, KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    // The table is indexed by enum value, so its rows must stay in the order of SmlConsumer.
    const SmlRoute &r = kSmlRoutes[static_cast<size_t>(consumer)];
    const size_t c = static_cast<size_t>(consumer);
    const SmlPath path = sml_route_path(src_, consumer);
    if (path == SmlPath::None)
        return;
    KX_VID_BUFFER *frame = buffer;
    if (consumer == SmlConsumer::TextOverlay && overlay_source_ != nullptr && handle_.texoverlay_prebuf_cnt != 0) {
        if (KX_VID_BUFFER *older = overlay_source_(index_, handle_.texoverlay_prebuf_cnt))
            frame = older;
    }
    if (path == SmlPath::Queue) {
        // The mask keeps the offset within 0 to 3: encoder index 2 reads slot 4 + 2 = 6. The slot
        // is read on every frame, so delivery starts as soon as the consumer stores its queue.
        KX_CM_QUEUE *q = __SML_CM_GetQueue()->slot[r.slot_base + (index_ & 3)].load(std::memory_order_acquire);
        if (q == nullptr) {
            // Logged once per consumer, or every dropped frame would print a line.
            if (!no_queue_reported_[c]) {
                no_queue_reported_[c] = true;
                SML_LOG("%s%d: no %s queue: frames to it are dropped\n", thread_name_, index_, direct_name(consumer));
            }
            return;
        }
        char name[32];
        snprintf(name, sizeof name, r.name, index_);
        KXL_CM_QueuePush(q, frame, name, 0, width, height, index_);
        return;
    }
    Direct &d = direct_[c];
    if (!d.ready)
        return;
    // Runs before the step, on the same frame the step gets, which for the text overlay may be the
    // older one.
    if (d.ops->source_act)
        __SML_CM_Source_Act(const_cast<SML_HANDLE *>(&handle_), frame);
    d.ops->run(&d.ctx, frame, width, height);
    if (report_on(handle_, index_, consumer)) {
        char label[96];
        // The height is padded to four places: 1280 by 720 prints as 1280x 720.
        snprintf(label, sizeof label, "[%s]DIRECT=>%s%d:%dx%4d", thread_name_, direct_name(consumer), index_, width,
                 height);
        // The timing state belongs to this producer and consumer, so rates of different paths do
        // not mix.
        KXL_CM_Transfer_time(label, &d.rate, 0);
    }
}
