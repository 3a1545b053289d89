/*
 * gstkxwifi.cpp - element "kxwifi": a sink that writes every buffer it
 * receives (one JPEG picture) into the Wi-Fi frame sink's shared memory,
 * in the block of its camera channel (kxwifi_shm.h).
 *
 *   gst-launch-1.0 videotestsrc ! video/x-raw,format=I420,width=640,height=480 \
 *       ! kzhwscale ! ve codec-type=32 ! kxwifi ch=1
 *
 * Threads: the streaming thread (render); the property from the
 * application.
 */
#include "kx_ion_alloc.h"
#include "kxwifi_shm.h"

#include "kx/src_file.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <cstdio>

// Feeds each buffer that reaches the sink into one channel's block of a shared memory segment. The
// base class calls start, which attaches the segment and leaves its address in ctx, then render
// once per buffer, which maps the bytes and passes them to shm_write, and at the end stop, which
// detaches it. ctx is null outside that span. The channel number picks the block that start clears
// and the block that render writes. The remaining sink operations log and accept, or hand the call
// to the base class.
GST_DEBUG_CATEGORY_STATIC(gst_kxwifi_debug_category);
#define GST_CAT_DEFAULT gst_kxwifi_debug_category

// GObject reserves property id 0, so PROP_0 only takes up that number and real ids start at 1.
enum {
    PROP_0,
    PROP_CHANNEL,
};

typedef struct _GstKxwifi {
    GstBaseSink base_kxwifi;
    gint channel;
    // Address of the whole segment, with the blocks of both channels. Set by a successful start
    // and given up in stop.
    JPEG_BUFFER *ctx;
} GstKxwifi;

typedef struct _GstKxwifiClass {
    GstBaseSinkClass base_kxwifi_class;
} GstKxwifiClass;

GType gst_kxwifi_get_type(void);
#define GST_TYPE_KXWIFI (gst_kxwifi_get_type())
#define GST_KXWIFI(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KXWIFI, GstKxwifi))

// Also creates gst_kxwifi_parent_class, through which event, wait_event, dispose and finalize
// reach the base class, and expects functions named gst_kxwifi_class_init and gst_kxwifi_init.
G_DEFINE_TYPE(GstKxwifi, gst_kxwifi, GST_TYPE_BASE_SINK)

namespace {

// Any caps link. No step examines the format, so the bytes go into the slot exactly as upstream
// delivers them.
GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

} // namespace

static void gst_kxwifi_set_property(GObject *object, guint property_id, const GValue *value, GParamSpec *pspec)
{
    GstKxwifi *k = GST_KXWIFI(object);
    switch (property_id) {
    case PROP_CHANNEL:
        // GObject refuses a value outside the installed range of 0 to 1 with a warning, so it does
        // not get here.
        k->channel = g_value_get_int(value);
        printf("[%s:%d] KXWIFI_CAMERA_CHANNEL : %d\n", kx::base_name(__FILE__), __LINE__, k->channel);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
}

static void gst_kxwifi_get_property(GObject *object, guint property_id, GValue *value, GParamSpec *pspec)
{
    GstKxwifi *k = GST_KXWIFI(object);
    switch (property_id) {
    case PROP_CHANNEL:
        g_value_set_int(value, k->channel);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
}

// The caps are accepted unread because render needs only the address and byte count of each
// buffer.
static gboolean gst_kxwifi_set_caps(GstBaseSink *sink, GstCaps * /*caps*/)
{
    GST_DEBUG_OBJECT(sink, "set_caps");
    return TRUE;
}

static gboolean gst_kxwifi_activate_pull(GstBaseSink *sink, gboolean /*active*/)
{
    GST_DEBUG_OBJECT(sink, "activate_pull");
    return TRUE;
}

// The query goes back without a pool or allocator added; render can read any mappable memory.
static gboolean gst_kxwifi_propose_allocation(GstBaseSink *sink, GstQuery * /*query*/)
{
    GST_DEBUG_OBJECT(sink, "propose_allocation");
    return TRUE;
}

static gboolean gst_kxwifi_start(GstBaseSink *sink)
{
    GstKxwifi *k = GST_KXWIFI(sink);
    GST_DEBUG_OBJECT(sink, "start");
    // shm_init stores the address only on success, so ctx is still null on the failure path. The
    // element error tells the application why the state change failed.
    if (shm_init(&k->ctx, k->channel) < 0) {
        /* Without the segment every picture would be lost unseen. */
        GST_ELEMENT_ERROR(k, RESOURCE, OPEN_WRITE,
                          ("the Wi-Fi frame memory (channel %d) cannot be attached", k->channel), (nullptr));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_kxwifi_stop(GstBaseSink *sink)
{
    GstKxwifi *k = GST_KXWIFI(sink);
    GST_DEBUG_OBJECT(sink, "stop");
    // A null ctx is accepted here. Clearing ctx afterwards makes a stray shm_write return -1
    // instead of touching a detached mapping.
    shm_exit(k->ctx);
    k->ctx = nullptr;
    return TRUE;
}

// render copies and returns without waiting on anything, so there is no blocked call to wake up.
static gboolean gst_kxwifi_unlock(GstBaseSink *sink)
{
    GST_DEBUG_OBJECT(sink, "unlock");
    return TRUE;
}

static gboolean gst_kxwifi_unlock_stop(GstBaseSink *sink)
{
    GST_DEBUG_OBJECT(sink, "unlock_stop");
    return TRUE;
}

// The base handler takes over the event reference, so the event must not be used after this call.
static gboolean gst_kxwifi_event(GstBaseSink *sink, GstEvent *event)
{
    GST_DEBUG_OBJECT(sink, "event");
    /* The base class posts end-of-stream on the bus for the application. */
    return GST_BASE_SINK_CLASS(gst_kxwifi_parent_class)->event(sink, event);
}

static GstFlowReturn gst_kxwifi_wait_event(GstBaseSink *sink, GstEvent *event)
{
    GST_DEBUG_OBJECT(sink, "wait_event");
    return GST_BASE_SINK_CLASS(gst_kxwifi_parent_class)->wait_event(sink, event);
}

// No render_list is installed, so the base class sends the buffers of a list to render one at a
// time.
static GstFlowReturn gst_kxwifi_prepare_list(GstBaseSink *sink, GstBufferList * /*list*/)
{
    GST_DEBUG_OBJECT(sink, "prepare_list");
    return GST_FLOW_OK;
}

static GstFlowReturn gst_kxwifi_render(GstBaseSink *sink, GstBuffer *buffer)
{
    GstKxwifi *k = GST_KXWIFI(sink);
    GST_DEBUG_OBJECT(k, "kxwifi->channel :%d", k->channel);
    GstMapInfo map;
    // Mapping gives one contiguous view even when the buffer consists of several memories, which
    // the single copy in shm_write depends on. A failed map ends the stream with an error.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(k, RESOURCE, READ, ("a picture cannot be read"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GST_DEBUG_OBJECT(k, "New frame %p : %d", map.data, static_cast<int>(map.size));
    /* A picture too large for a slot is dropped with its message; the
     * stream goes on. */
    shm_write(k->ctx, k->channel, map.data, map.size);
    // map.data is valid only up to here; shm_write has already made its copy.
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

static void gst_kxwifi_dispose(GObject *object)
{
    GST_DEBUG_OBJECT(object, "dispose");
    G_OBJECT_CLASS(gst_kxwifi_parent_class)->dispose(object);
}

static void gst_kxwifi_finalize(GObject *object)
{
    GST_DEBUG_OBJECT(object, "finalize");
    G_OBJECT_CLASS(gst_kxwifi_parent_class)->finalize(object);
}

static void gst_kxwifi_class_init(GstKxwifiClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass *bs = GST_BASE_SINK_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_set_static_metadata(element_class, "FIXME Long name", "Generic", "FIXME Description",
                                          "kxbox");

    gobject_class->set_property = gst_kxwifi_set_property;
    gobject_class->get_property = gst_kxwifi_get_property;
    gobject_class->dispose = gst_kxwifi_dispose;
    gobject_class->finalize = gst_kxwifi_finalize;
    // The range of 0 to 1 has to agree with KXWIFI_CHANNELS, which is 2. The static flags let
    // GObject keep pointers to the literal nick and blurb instead of copying them.
    g_object_class_install_property(
        gobject_class, PROP_CHANNEL,
        g_param_spec_int("ch", "CHANNEL", "camera channel", 0, 1, 0,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));

    /* get_caps and fixate stay with the base class: the template's caps. */
    bs->set_caps = GST_DEBUG_FUNCPTR(gst_kxwifi_set_caps);
    bs->activate_pull = GST_DEBUG_FUNCPTR(gst_kxwifi_activate_pull);
    bs->propose_allocation = GST_DEBUG_FUNCPTR(gst_kxwifi_propose_allocation);
    bs->start = GST_DEBUG_FUNCPTR(gst_kxwifi_start);
    bs->stop = GST_DEBUG_FUNCPTR(gst_kxwifi_stop);
    bs->unlock = GST_DEBUG_FUNCPTR(gst_kxwifi_unlock);
    bs->unlock_stop = GST_DEBUG_FUNCPTR(gst_kxwifi_unlock_stop);
    bs->event = GST_DEBUG_FUNCPTR(gst_kxwifi_event);
    bs->wait_event = GST_DEBUG_FUNCPTR(gst_kxwifi_wait_event);
    bs->prepare_list = GST_DEBUG_FUNCPTR(gst_kxwifi_prepare_list);
    bs->render = GST_DEBUG_FUNCPTR(gst_kxwifi_render);
}

static void gst_kxwifi_init(GstKxwifi *k)
{
    k->channel = 0;
    k->ctx = nullptr;
}

static gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_kxwifi_debug_category, "kxwifi", 0, "debug category for kxwifi element");
    // Rank none keeps the element out of automatic plugging, so a pipeline has to name it.
    return gst_element_register(plugin, "kxwifi", GST_RANK_NONE, GST_TYPE_KXWIFI);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kxwifi, "Wi-Fi frame sink", plugin_init, VERSION,
                  "Proprietary", "kxbox", "kxbox")
