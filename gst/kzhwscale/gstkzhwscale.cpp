/*
 * gstkzhwscale.cpp - element "kzhwscale": I420 frames scaled by the SoC's
 * scaler (libKXL_SC) into a ring of codec-memory buffers.
 *
 *   gst-launch-1.0 videotestsrc ! video/x-raw,format=I420,width=1280,height=720 \
 *       ! kzhwscale trg_width=640 trg_height=480 ! ve ! filesink location=out.h264
 *
 * The source reaches the scaler by physical address (memory of the
 * KXIonAlloc allocator, a V4L2 capture buffer, or a copy in codec memory
 * for any other memory). Each output buffer is a KXIonAlloc memory that
 * points at the ring slot just written: a slot is written again
 * `slots` frames later, so downstream must let go of a frame before the
 * scaler has gone round the ring. Frames are thinned out to "frc_fps" by
 * the capture library's frame-skip decision. Two scaler channels exist;
 * an element left on channel 255 takes one at start.
 *
 * Threads: the streaming thread (transform); properties from the
 * application. The process-wide copy buffer is guarded by its own lock.
 */
#include "kx_ion_alloc.h"

#include "KXL_CM.h"
#include "KXL_SC.h"
#include "KXL_VI.h"
#include "ion.h"
#include "kx/src_file.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// Produces one scaled I420 frame per accepted input frame, with the scaler writing straight into a
// ring slot that downstream then reads. start settles the channel, opens the scaler and allocates
// the ring. For each frame, prepare_output_buffer first decides whether to drop it and otherwise
// makes a memory wrapper with no address; transform then finds the physical address of the source,
// runs the scaler and points the wrapper at the slot. stop gives back what start obtained. The
// ring position lives in the element, while the copy buffer and the channel choice are shared by
// all elements of the process.
GST_DEBUG_CATEGORY_STATIC(gst_kzhwscale_debug_category);
#define GST_CAT_DEFAULT gst_kzhwscale_debug_category

/* The ring has room for this many slots, whatever "buf_cnt" asks. */
#define KZHWSCALE_RING_MAX 8
// Lies outside the 0 to 1 range of the "ch" property, so only gst_kzhwscale_init can put it there;
// an application cannot set it.
#define KZHWSCALE_CHANNEL_AUTO 255

enum {
    PROP_0,
    PROP_CHANNEL,
    PROP_SOURCE_WIDTH,
    PROP_SOURCE_HEIGHT,
    PROP_TARGET_WIDTH,
    PROP_TARGET_HEIGHT,
    PROP_BUFFER_COUNT,
    PROP_DEBUG_MESSAGE,
    PROP_FRC_FPS,
    PROP_SCALER_NAME,
};

/* Longest scaler name kept. */
#define KZHWSCALE_NAME_MAX 64

typedef struct _GstKzhwscale {
    GstBaseTransform base_kzhwscale;

    // Handle from ion_open, with 0 meaning none. It is needed to look up the physical address of
    // V4L2 capture memory.
    guint32 IonFd;
    // Index of the slot the next frame is scaled into, from 0 to slots - 1. It moves on only after
    // a successful scale.
    guint32 scale_q_count;
    // The first `slots` entries hold codec memory between start and stop; at stop the whole array
    // is zeroed.
    KX_VID_BUFFER s_scaler_buf[KZHWSCALE_RING_MAX];
    guint32 slots; /* ring slots allocated at start */
    // Used for the frame-skip decision, the log lines and the choice of rate record. The scale
    // call itself takes no channel.
    guint32 channel;
    // transform overwrites both with the size in the sink caps, so values set by the application
    // do not steer the scaling.
    guint32 source_width, source_height;
    // Have to be settled before start: the ring slots are sized from them once, while the output
    // caps and the scale call read them again later.
    guint32 target_width, target_height;
    guint32 buf_cnt;
    guint32 debug;
    guint32 frc_fps;
    // Owned copy, freed when a new name replaces it and in finalize. Null until a name is set.
    gchar *scaler_name;
    // Lets stop close the scaler only when start has opened it.
    gboolean scaler_open;
} GstKzhwscale;

typedef struct _GstKzhwscaleClass {
    GstBaseTransformClass base_kzhwscale_class;
} GstKzhwscaleClass;

GType gst_kzhwscale_get_type(void);
#define GST_TYPE_KZHWSCALE (gst_kzhwscale_get_type())
#define GST_KZHWSCALE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KZHWSCALE, GstKzhwscale))

G_DEFINE_TYPE(GstKzhwscale, gst_kzhwscale, GST_TYPE_BASE_TRANSFORM)

namespace {

/* Process-wide: the automatic channel choice, the copy buffer for source
 * frames of unrecognised memory, and the rate records of both channels. */
gint s_choice_channel = 0;
std::mutex g_vidbuf_tmp_lock;
// A null virt[0] marks it as not allocated. It outlives single frames and elements, so a run of
// equal-sized frames allocates once.
KX_VID_BUFFER vidbuf_tmp{};
// One record per channel, so that two elements reporting with debug=2 do not mix their frame
// rates.
TRANSFER_TIME t_time_ch0{}, t_time_ch1{};

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

/* Width and height from a pad's current caps; FALSE without caps. */
gboolean pad_size(GstPad *pad, guint32 *w, guint32 *h)
{
    // This call returns a reference of our own, or null before negotiation. The structure taken
    // from the caps below is only borrowed, so both fields are read before the unref.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr)
        return FALSE;
    gint cw = 0, ch = 0;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    // Missing fields and sizes of zero or less all count as no size, and the caller's variables
    // are then left untouched.
    const gboolean ok = gst_structure_get_int(s, "width", &cw) && gst_structure_get_int(s, "height", &ch) &&
                        cw > 0 && ch > 0;
    gst_caps_unref(caps);
    if (ok) {
        *w = static_cast<guint32>(cw);
        *h = static_cast<guint32>(ch);
    }
    return ok;
}

/* Copies a source frame of unrecognised memory into the shared copy
 * buffer, growing it with the frame; its physical address, 0 on failure.
 * The caller holds g_vidbuf_tmp_lock until the scaler has read it. */
guint32 copy_to_codec_memory(GstBuffer *buf, gsize frame_bytes)
{
    // A buffer that is too small is given back before a larger one is requested. A larger one is
    // kept: 1,382,400 bytes taken for 1280x720 also serve a 640x480 frame of 460,800 bytes.
    if (vidbuf_tmp.virt[0] != nullptr && static_cast<gsize>(vidbuf_tmp.sizes[0]) < frame_bytes)
        KXL_CM_FreeMemory(1, &vidbuf_tmp, 0);
    if (vidbuf_tmp.virt[0] == nullptr &&
        KXL_CM_Alloc_OneMemory(&vidbuf_tmp, static_cast<uint32_t>(frame_bytes)) != 0) {
        // Empties the record so that the next frame tries the allocation again instead of trusting
        // half-filled fields.
        vidbuf_tmp = KX_VID_BUFFER{};
        return 0;
    }
    // Extracting gathers the bytes from all memories of the buffer. A short count means an
    // incomplete frame, reported as address 0.
    if (gst_buffer_extract(buf, 0, vidbuf_tmp.virt[0], frame_bytes) != frame_bytes)
        return 0;
    return vidbuf_tmp.phys[0];
}

} // namespace

// ---------------------------------------------------------------------------
// Properties

static void gst_kzhwscale_set_property(GObject *object, guint property_id, const GValue *value, GParamSpec *pspec)
{
    GstKzhwscale *s = GST_KZHWSCALE(object);
    switch (property_id) {
    case PROP_CHANNEL:
        // Setting 0 or 1 before start replaces the automatic mark, and start then leaves the
        // channel alone.
        s->channel = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_SACLE_CHANNEL : %d\n", kx::base_name(__FILE__), __LINE__, s->channel);
        break;
    case PROP_SOURCE_WIDTH:
        s->source_width = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_SOURCE_WIDTH : %d\n", kx::base_name(__FILE__), __LINE__, s->source_width);
        break;
    case PROP_SOURCE_HEIGHT:
        s->source_height = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_SOURCE_HEIGHT : %d\n", kx::base_name(__FILE__), __LINE__, s->source_height);
        break;
    case PROP_TARGET_WIDTH:
        s->target_width = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_TARGET_WIDTH : %d\n", kx::base_name(__FILE__), __LINE__, s->target_width);
        break;
    case PROP_TARGET_HEIGHT:
        s->target_height = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_TARGET_HEIGHT : %d\n", kx::base_name(__FILE__), __LINE__, s->target_height);
        break;
    case PROP_BUFFER_COUNT:
        s->buf_cnt = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_BUFFER_COUNT : %d\n", kx::base_name(__FILE__), __LINE__, s->buf_cnt);
        break;
    case PROP_DEBUG_MESSAGE:
        s->debug = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_DEBUG_MESSAGE : %d\n", kx::base_name(__FILE__), __LINE__, s->debug);
        break;
    case PROP_FRC_FPS:
        s->frc_fps = static_cast<guint32>(g_value_get_int(value));
        printf("[%s:%d] KZHWSCALE_FRC_FPS : %d\n", kx::base_name(__FILE__), __LINE__, s->frc_fps);
        break;
    case PROP_SCALER_NAME: {
        const gchar *name = g_value_get_string(value);
        g_free(s->scaler_name);
        // The string inside the GValue belongs to the caller, so a copy is kept, cut to 64 bytes
        // and terminated. Setting null removes the name.
        s->scaler_name = name != nullptr ? g_strndup(name, KZHWSCALE_NAME_MAX) : nullptr;
        printf("[%s:%d] KZHWSCALE_SCALER_NAME : %s\n", kx::base_name(__FILE__), __LINE__,
               s->scaler_name != nullptr ? s->scaler_name : "(null)");
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
}

static void gst_kzhwscale_get_property(GObject *object, guint property_id, GValue *value, GParamSpec *pspec)
{
    GstKzhwscale *s = GST_KZHWSCALE(object);
    switch (property_id) {
    case PROP_CHANNEL:
        g_value_set_int(value, static_cast<gint>(s->channel));
        break;
    case PROP_SOURCE_WIDTH:
        g_value_set_int(value, static_cast<gint>(s->source_width));
        break;
    case PROP_SOURCE_HEIGHT:
        g_value_set_int(value, static_cast<gint>(s->source_height));
        break;
    case PROP_TARGET_WIDTH:
        g_value_set_int(value, static_cast<gint>(s->target_width));
        break;
    case PROP_TARGET_HEIGHT:
        g_value_set_int(value, static_cast<gint>(s->target_height));
        break;
    case PROP_BUFFER_COUNT:
        g_value_set_int(value, static_cast<gint>(s->buf_cnt));
        break;
    case PROP_DEBUG_MESSAGE:
        g_value_set_int(value, static_cast<gint>(s->debug));
        break;
    case PROP_FRC_FPS:
        g_value_set_int(value, static_cast<gint>(s->frc_fps));
        break;
    case PROP_SCALER_NAME:
        // The GValue receives its own copy, so the caller may keep it after the name changes. Null
        // is passed on as null.
        g_value_set_string(value, s->scaler_name);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
}

// ---------------------------------------------------------------------------
// Base-transform operations

/* GStreamer 1.22 insists that the answer lies within the filter. */
static GstCaps *apply_filter(GstCaps *caps, GstCaps *filter)
{
    // Takes over the caller's reference to caps and returns one the caller owns; the filter stays
    // borrowed. Without a filter the same caps go straight back.
    if (filter == nullptr)
        return caps;
    // Putting the filter first keeps its order of preference in the result.
    GstCaps *cut = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return cut;
}

// Asked from the source side, it answers I420 of any size, since the scaler adapts whatever
// arrives. Asked from the sink side, it answers one fixed format built from the target size,
// without consulting the input caps: a 1280x720 input with the initial target gives 320x240.
static GstCaps *gst_kzhwscale_transform_caps(GstBaseTransform *trans, GstPadDirection direction, GstCaps * /*caps*/,
                                             GstCaps *filter)
{
    GstKzhwscale *s = GST_KZHWSCALE(trans);
    if (direction == GST_PAD_SRC)
        return apply_filter(gst_caps_from_string("video/x-raw, format = (string) I420"), filter);
    gchar *str = g_strdup_printf("video/x-raw, format = (string) I420, width=(int)%d, height=(int)%d, "
                                 "pixel-aspect-ratio=(fraction)1/1, interlace-mode=(string)progressive, "
                                 "framerate=(fraction)30/1",
                                 s->target_width, s->target_height);
    GstCaps *out = gst_caps_from_string(str);
    g_free(str);
    return apply_filter(out, filter);
}

// No pool is chosen, because prepare_output_buffer builds each output buffer itself.
static gboolean gst_kzhwscale_decide_allocation(GstBaseTransform * /*trans*/, GstQuery * /*query*/) { return TRUE; }

static gboolean gst_kzhwscale_filter_meta(GstBaseTransform * /*trans*/, GstQuery * /*query*/, GType /*api*/,
                                          const GstStructure * /*params*/)
{
    return TRUE;
}

// Logs what upstream asks for, then lets kx_ion_memory_propose complete the answer. It matters for
// speed: source frames in KXIonAlloc memory reach the scaler by address, while unrecognised memory
// costs a full copy per frame.
static gboolean gst_kzhwscale_propose_allocation(GstBaseTransform * /*trans*/, GstQuery *decide_query,
                                                 GstQuery *query)
{
    printf(">>>>> [%s:%d] ####### propose_allocation #######\n", kx::base_name(__FILE__), __LINE__);
    GstCaps *caps = nullptr;
    gboolean need_pool = FALSE;
    // The caps stay owned by the query, so they are not unreffed here; only the string made from
    // them is freed.
    gst_query_parse_allocation(query, &caps, &need_pool);
    gchar *str = caps != nullptr ? gst_caps_to_string(caps) : g_strdup("(none)");
    printf(">>>>> [%s:%d] ## caps :( %s ) need_pool:%d\n", kx::base_name(__FILE__), __LINE__, str, need_pool);
    g_free(str);
    if (decide_query == nullptr)
        printf("[%s:%d] decide_query is NULL\n", kx::base_name(__FILE__), __LINE__);
    kx_ion_memory_propose(query);
    return TRUE;
}

// A unit of one byte divides every buffer size, so the base class cannot reject a buffer for its
// size. The true output size comes from the target size in prepare_output_buffer and from the slot
// in transform.
static gboolean gst_kzhwscale_get_unit_size(GstBaseTransform * /*trans*/, GstCaps * /*caps*/, gsize *size)
{
    *size = 1;
    return TRUE;
}

static gboolean gst_kzhwscale_start(GstBaseTransform *trans)
{
    GstKzhwscale *s = GST_KZHWSCALE(trans);
    if (s->channel == KZHWSCALE_CHANNEL_AUTO) {
        // The atomic exchange lets exactly one element turn the flag from 0 to 1 and take channel
        // 0, even when two start at once; later automatic elements take channel 1. The result is
        // stored in the element, so it keeps its channel when started again.
        if (g_atomic_int_compare_and_exchange(&s_choice_channel, 0, 1)) {
            s->channel = 0;
            printf("[%s:%d] 1.CHOICE channel = %d\n", kx::base_name(__FILE__), __LINE__, s->channel);
        } else {
            s->channel = 1;
            printf("[%s:%d] 2.CHOICE channel = %d\n", kx::base_name(__FILE__), __LINE__, s->channel);
        }
    }
    if (KXL_SC_Open() != 0) {
        GST_ELEMENT_ERROR(s, RESOURCE, OPEN_READ_WRITE, ("the scaler cannot be opened"), (nullptr));
        return FALSE;
    }
    s->scaler_open = TRUE;
    printf(">>>>> Find scale open successed!\n");

    /* The ring has room for eight slots: a larger count is held to it. */
    s->slots = CLAMP(s->buf_cnt, 1u, static_cast<guint32>(KZHWSCALE_RING_MAX));
    // I420 needs a full luma plane and two quarter-size chroma planes, hence 3/2: 320x240 gives
    // 76,800 + 19,200 + 19,200 = 115,200 bytes. The properties permit a width or height of 0,
    // which is caught below as a failed start.
    const guint32 frame = s->target_width * s->target_height * 3 / 2;
    if (frame == 0 || KXL_CM_Alloc_OneAndCountMemory(static_cast<int>(s->slots), s->s_scaler_buf, frame) != 0) {
        printf("alloc_buffers failed\n");
        // Undoes the earlier steps, so that a failed start leaves neither stale slot records nor
        // an open scaler.
        memset(s->s_scaler_buf, 0, sizeof s->s_scaler_buf);
        KXL_SC_Close();
        s->scaler_open = FALSE;
        GST_ELEMENT_ERROR(s, RESOURCE, NO_SPACE_LEFT,
                          ("no codec memory for %u scaler buffers of %ux%u", s->slots, s->target_width,
                           s->target_height),
                          (nullptr));
        return FALSE;
    }
    // Each start begins with a new ring, so writing begins at slot 0.
    s->scale_q_count = 0;
    printf("SCALER => ch:%d, after negotiation with upstream part, target[%dx%d]\n", s->channel, s->target_width,
           s->target_height);
    // A failed open does not fail the start, since the handle serves only the V4L2 source path.
    const int fd = ion_open();
    s->IonFd = fd > 0 ? static_cast<guint32>(fd) : 0;
    // Has to come before the first prepare_output_buffer, whose wrapper needs a registered
    // KXIonAlloc allocator.
    kx_ion_memory_init();
    return TRUE;
}

// Releases in an order that closes the scaler before the memory it writes into is freed. Each
// handle is reset once released, so a second call does not close it twice.
static gboolean gst_kzhwscale_stop(GstBaseTransform *trans)
{
    GstKzhwscale *s = GST_KZHWSCALE(trans);
    if (s->scaler_open) {
        if (KXL_SC_Close() != 0)
            printf(">>>>> Scaler Close :: failed\n");
        else
            printf(">>>>> End Find scale :: successed!\n");
        s->scaler_open = FALSE;
    }
    if (s->IonFd != 0) {
        ion_close(static_cast<int>(s->IonFd));
        s->IonFd = 0;
        printf(">>>>> [%s:%d] End Close ION FD :: successed!\n", kx::base_name(__FILE__), __LINE__);
    }
    /* Downstream has let go of the frames when the pipeline stops. */
    KXL_CM_FreeMemory(static_cast<int>(s->slots), s->s_scaler_buf, 0);
    // Clears the addresses of the freed slots; with slots at 0, transform refuses to run until the
    // next start.
    memset(s->s_scaler_buf, 0, sizeof s->s_scaler_buf);
    s->slots = 0;
    return TRUE;
}

// Runs before transform for each input frame, so a frame dropped here costs neither a scale nor a
// ring slot.
static GstFlowReturn gst_kzhwscale_prepare_output_buffer(GstBaseTransform *trans, GstBuffer * /*input*/,
                                                         GstBuffer **outbuf)
{
    GstKzhwscale *s = GST_KZHWSCALE(trans);
    *outbuf = nullptr;
    // The dropped result tells the base class to discard this input and carry on; downstream sees
    // neither a buffer nor an error.
    if (KXL_VI_SkipFrame(s->channel, s->frc_fps) == 1)
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    // The wrapper starts with no address and a nominal size, because the frame does not exist yet.
    // transform fills in the slot's address, descriptor and actual size.
    KXIonAllocMem *m = kx_ion_memory_wrap(nullptr, 0, 0, s->target_width * s->target_height * 3 / 2);
    if (m == nullptr) {
        GST_ELEMENT_ERROR(s, CORE, FAILED, ("no KXIonAlloc allocator is registered"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstBuffer *b = gst_buffer_new();
    // The buffer takes over the reference to the memory, so unreffing the buffer also releases the
    // wrapper.
    gst_buffer_append_memory(b, GST_MEMORY_CAST(m));
    *outbuf = b;
    return GST_FLOW_OK;
}

// Replaces the base class copying of flags, timestamps and metas; transform sets the timestamp and
// duration itself.
static gboolean gst_kzhwscale_copy_metadata(GstBaseTransform * /*trans*/, GstBuffer * /*input*/,
                                            GstBuffer * /*outbuf*/)
{
    return TRUE;
}

static GstFlowReturn gst_kzhwscale_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf)
{
    GstKzhwscale *s = GST_KZHWSCALE(trans);
    const GstClockTime pts = GST_BUFFER_PTS(inbuf), duration = GST_BUFFER_DURATION(inbuf);
    guint32 W = 0, H = 0;
    // The size is taken from the negotiated caps on every frame, so a change of source size takes
    // effect with the next frame.
    if (!pad_size(trans->sinkpad, &W, &H)) {
        GST_ELEMENT_ERROR(s, CORE, NEGOTIATION, ("no caps on the sink pad"), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    s->source_width = W;
    s->source_height = H;
    // Widening W first carries the whole product out in gsize. A 1280x720 frame gives 1,382,400
    // bytes.
    const gsize frame_bytes = gsize{W} * H * 3 / 2;

    // Borrowed, not referenced. The first memory alone decides how the source address is found.
    GstMemory *in = gst_buffer_peek_memory(inbuf, 0);
    // Left unlocked here and taken only for the copy case, so frames with an address of their own
    // do not wait for another element's copy. An early return releases it automatically.
    std::unique_lock<std::mutex> copy_lock(g_vidbuf_tmp_lock, std::defer_lock);
    guint32 P = 0;
    switch (kx_ion_memory_classify(in)) {
    case MEMTYPE_KX_ION_ALLOC: {
        auto *m = reinterpret_cast<KXIonAllocMem *>(in);
        // The offset matters when the memory is a part of a larger one: the scaler has to begin at
        // the first byte of this part.
        P = m->phys_addr + static_cast<guint32>(in->offset);
        if (s->debug == 1)
            printf("[%s:%d] INPUT :KxIonAlloc type >> ch:%d, SCALER name(%s) :phy[0]:%x, virt[0]:%lx, fd:%d\n",
                   kx::base_name(__FILE__), __LINE__, s->channel, s->scaler_name, P,
                   reinterpret_cast<unsigned long>(m->virt_addr), m->fd);
        break;
    }
    case MEMTYPE_KX_V4L2: {
        GstMapInfo map;
        if (gst_buffer_map(inbuf, &map, GST_MAP_READ)) {
            // The mapping serves only to obtain a virtual address that ION can translate. If
            // mapping fails, P stays 0 and the check after the switch reports it.
            P = ion_get_mmap_phys(static_cast<int>(s->IonFd), map.data);
            if (s->debug == 1)
                printf("[%s:%d] INPUT :V4l2_Src type >> ch:%d, SCALER name(%s) :phy[0]:%x, virt[0]:%lx, fd:%d\n",
                       kx::base_name(__FILE__), __LINE__, s->channel, s->scaler_name, P,
                       reinterpret_cast<unsigned long>(map.data),
                       ion_get_mmap_fd(static_cast<int>(s->IonFd), map.data));
            gst_buffer_unmap(inbuf, &map);
        }
        break;
    }
    default:
        // Checked before the lock and the copy, so that a short buffer gets its own message
        // instead of the general address error.
        if (gst_buffer_get_size(inbuf) < frame_bytes) {
            GST_ELEMENT_ERROR(s, STREAM, FORMAT,
                              ("a %ux%u frame of %" G_GSIZE_FORMAT " bytes is short", W, H,
                               gst_buffer_get_size(inbuf)),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        // Taken before the copy and held past the scale call; otherwise another element could
        // overwrite the shared buffer while the scaler is reading it.
        copy_lock.lock();
        P = copy_to_codec_memory(inbuf, frame_bytes);
        printf("[%s:%d] INPUT :UnKnown Dma Buffer type : %d\n", kx::base_name(__FILE__), __LINE__, 0);
        break;
    }
    // Common exit for all three kinds of memory: address 0 means that none was found.
    if (P == 0) {
        GST_ELEMENT_ERROR(s, RESOURCE, READ, ("no physical address for the source frame"), (nullptr));
        return GST_FLOW_ERROR;
    }

    KX_VID_BUFFER src{};
    src.phys[0] = P;
    // The planes follow each other without gaps. For 1280x720 the chroma planes start 921,600 and
    // 1,152,000 bytes after P.
    src.phys[1] = P + W * H;
    src.phys[2] = P + W * H + W * H / 4;

    const guint32 TW = s->target_width, TH = s->target_height;
    // Without slots there is no target to write to, and the modulo further down would divide by
    // zero.
    if (s->slots == 0) {
        GST_ELEMENT_ERROR(s, CORE, STATE_CHANGE, ("the scaler has no buffers"), (nullptr));
        return GST_FLOW_ERROR;
    }
    KX_VID_BUFFER *slot = &s->s_scaler_buf[s->scale_q_count];
    // The chroma addresses are derived from the current target size on every frame: for 320x240
    // they lie 76,800 and 96,000 bytes after phys[0].
    slot->phys[1] = slot->phys[0] + TW * TH;
    slot->phys[2] = slot->phys[1] + TW * TH / 4;
    // The copy lock is released right after this call, so the source must have been read
    // completely when it returns.
    const int rc = KXL_SC_Scale_updown(&src, W, H, slot, TW, TH);
    if (copy_lock.owns_lock())
        copy_lock.unlock();
    if (rc != 0) {
        /* The slot holds an older frame: handing it on would show it as new. */
        printf("[%s:%d] Scale failed\n", kx::base_name(__FILE__), __LINE__);
        GST_ELEMENT_ERROR(s, STREAM, FAILED, ("scaling %ux%u to %ux%u failed", W, H, TW, TH), (nullptr));
        return GST_FLOW_ERROR;
    }

    // This is the wrapper that prepare_output_buffer appended, so the cast to KXIonAllocMem holds.
    auto *out = reinterpret_cast<KXIonAllocMem *>(gst_buffer_peek_memory(outbuf, 0));
    // The size is summed over the three planes as recorded in the slot and replaces the nominal
    // one in both size fields.
    const gsize slot_bytes = static_cast<gsize>(slot->sizes[0]) + slot->sizes[1] + slot->sizes[2];
    out->mem.size = slot_bytes;
    out->mem.maxsize = slot_bytes;
    // Only the address is handed over, not the pixels. The slot itself stays with the ring, and
    // stop frees it.
    out->virt_addr = slot->virt[0];
    out->phys_addr = slot->phys[0];
    out->fd = slot->fds[0];
    if (s->debug == 1)
        printf(" [%s:%d] OUTPUT >> ch:%d, phys_addr = %x, virt_addr = %lx, fd:%d, size = %d\n", kx::base_name(__FILE__),
               __LINE__, s->channel, out->phys_addr, reinterpret_cast<unsigned long>(out->virt_addr), out->fd,
               static_cast<int>(slot_bytes));
    // copy_metadata carries nothing over, so without these two lines the output would have no
    // timing.
    GST_BUFFER_PTS(outbuf) = pts;
    GST_BUFFER_DURATION(outbuf) = duration;

    // With 8 slots, index 7 is followed by 0. Error returns leave before this line, so a failed
    // frame's slot is used again for the next one.
    s->scale_q_count = (s->scale_q_count + 1) % s->slots;

    if (s->debug == 2) {
        char name[32];
        // Even "sc1:1920x1080" takes only 14 bytes with its terminator, and snprintf would cut
        // anything longer.
        snprintf(name, sizeof name, "sc%d:%dx%d", s->channel, TW, TH);
        KXL_CM_Transfer_time(name, s->channel == 0 ? &t_time_ch0 : &t_time_ch1, 0);
    }
    return GST_FLOW_OK;
}

// ---------------------------------------------------------------------------
// Object

static void gst_kzhwscale_finalize(GObject *object)
{
    // Only the name is left to free here; the ring, the scaler and the ION handle are released in
    // stop.
    GstKzhwscale *s = GST_KZHWSCALE(object);
    g_free(s->scaler_name);
    G_OBJECT_CLASS(gst_kzhwscale_parent_class)->finalize(object);
}

static void gst_kzhwscale_class_init(GstKzhwscaleClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *bt = GST_BASE_TRANSFORM_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_set_static_metadata(element_class, "Korvex KXS5210 Fine Scaler", "Hardware Scaler",
                                          "This is Hardware scaler, we call it Fine Scaler", "kxbox");

    gobject_class->set_property = gst_kzhwscale_set_property;
    gobject_class->get_property = gst_kzhwscale_get_property;
    gobject_class->finalize = gst_kzhwscale_finalize;

    // The static flags let GObject keep pointers to the nick and blurb, which works because they
    // are string literals.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
    g_object_class_install_property(gobject_class, PROP_CHANNEL,
                                    g_param_spec_int("ch", "CHANNEL", "channel of scale", 0, 1, 0, rw));
    g_object_class_install_property(
        gobject_class, PROP_SOURCE_WIDTH,
        g_param_spec_int("src_width", "Src_Width", "size of source's width", 0, 1920, 1920, rw));
    g_object_class_install_property(
        gobject_class, PROP_SOURCE_HEIGHT,
        g_param_spec_int("src_height", "Src_Height", "size of source's Height", 0, 1080, 1080, rw));
    g_object_class_install_property(
        gobject_class, PROP_TARGET_WIDTH,
        g_param_spec_int("trg_width", "Trg_Width", "size of target's width", 0, 1920, 640, rw));
    g_object_class_install_property(
        gobject_class, PROP_TARGET_HEIGHT,
        g_param_spec_int("trg_height", "Trg_Height", "size of target's Height", 0, 1080, 480, rw));
    // Accepts up to 12, but start holds the ring to 8 slots: 3 gives 3 slots and 12 gives 8, while
    // the property still reads back 12.
    g_object_class_install_property(
        gobject_class, PROP_BUFFER_COUNT,
        g_param_spec_int("buf_cnt", "Buffer_count", "count of scale's buffer", 3, 12, 8, rw));
    g_object_class_install_property(
        gobject_class, PROP_DEBUG_MESSAGE,
        g_param_spec_int("debug", "debug message", "display debug use debug message, 1:show address, 2:fps", 0, 2,
                         0, rw));
    g_object_class_install_property(
        gobject_class, PROP_FRC_FPS,
        g_param_spec_int("frc_fps", "FRC_FPS", "frame rate control-fps", 1, 30, 30, rw));
    g_object_class_install_property(
        gobject_class, PROP_SCALER_NAME,
        g_param_spec_string("scaler-name", "Scaler-Name", "Scaler name", "no-name-set", rw));

    // Only transform is installed, not transform_ip, so input and output are separate buffers.
    // Passthrough on equal caps stays off, so a 320x240 source with a 320x240 target still goes
    // through the scaler.
    bt->transform_caps = GST_DEBUG_FUNCPTR(gst_kzhwscale_transform_caps);
    bt->decide_allocation = GST_DEBUG_FUNCPTR(gst_kzhwscale_decide_allocation);
    bt->filter_meta = GST_DEBUG_FUNCPTR(gst_kzhwscale_filter_meta);
    bt->propose_allocation = GST_DEBUG_FUNCPTR(gst_kzhwscale_propose_allocation);
    bt->get_unit_size = GST_DEBUG_FUNCPTR(gst_kzhwscale_get_unit_size);
    bt->start = GST_DEBUG_FUNCPTR(gst_kzhwscale_start);
    bt->stop = GST_DEBUG_FUNCPTR(gst_kzhwscale_stop);
    bt->prepare_output_buffer = GST_DEBUG_FUNCPTR(gst_kzhwscale_prepare_output_buffer);
    bt->copy_metadata = GST_DEBUG_FUNCPTR(gst_kzhwscale_copy_metadata);
    bt->transform = GST_DEBUG_FUNCPTR(gst_kzhwscale_transform);
}

// No property carries G_PARAM_CONSTRUCT, so GObject does not write the declared defaults into a
// new element and the values here apply. For example, the target stays 320x240 until trg_width or
// trg_height is set, although 640 and 480 are declared.
static void gst_kzhwscale_init(GstKzhwscale *s)
{
    /* A new element differs from the declared defaults. */
    s->channel = KZHWSCALE_CHANNEL_AUTO;
    s->target_width = 320;
    s->target_height = 240;
    s->buf_cnt = KZHWSCALE_RING_MAX;
    s->frc_fps = 30;
    s->source_width = 0;
    s->source_height = 0;
    s->debug = 0;
    s->scaler_name = nullptr;
}

static gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_kzhwscale_debug_category, "kzhwscale", 0, "debug category for kzhwscale element");
    // With rank none the element is not picked by automatic plugging and has to be named in the
    // pipeline.
    return gst_element_register(plugin, "kzhwscale", GST_RANK_NONE, GST_TYPE_KZHWSCALE);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kzhwscale, "Korvex KXS5210 hardware scaler", plugin_init,
                  VERSION, "Proprietary", "kxbox", "kxbox")
