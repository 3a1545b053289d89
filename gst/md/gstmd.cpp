/*
 * gstmd.cpp - element "md": every frame handed to the SoC's motion
 * detector (libKXL_MD) by its dma-buf descriptor and passed on unchanged;
 * a thread of the element polls the detector every 33 ms while detection
 * is enabled and reports its status with the signal "motion_event".
 *
 *   gst-launch-1.0 videotestsrc pattern=ball ! video/x-raw,format=I420,width=640,height=480 \
 *       ! kzhwscale trg_width=320 trg_height=240 ! md enable=1 ! fakesink
 *
 * Each md element of a process drives its own detector instance, numbered
 * in creation order; there are eight, and a ninth element refuses to start.
 *
 * Threads: the streaming thread (chain), the application's thread
 * (properties, disposal) and the element's status thread, which emits the
 * signal (its handlers run there). The status thread is stopped and
 * joined when the element stops streaming and before it is freed.
 */
#include "kx_ion_alloc.h"
#include "kx_ion_buffer.h"

#include "KXL_CM.h"
#include "KXL_MD.h"
#include "ion.h"

#include <gst/gst.h>

#include <cstdio>

// Links a GStreamer element to one numbered detector of the library: InstanceNum picks both the
// detector and the element's slot in VidBuf. Frames reach the detector in gst_md_chain, which also
// starts the status thread at need, while settings take their own path from gst_md_set_property
// through gst_md_apply_property. Results come back in two ways, by the status thread's signal and
// by reading motion-status. The thread's handle and stop flag are shared under thread_lock, and
// the enable flag is shared atomically. KXL_MD_Init runs when the plug-in loads, ahead of every
// other detector call.
GST_DEBUG_CATEGORY_STATIC(gst_md_debug);
#define GST_CAT_DEFAULT gst_md_debug

#define MD_INSTANCES 8
// In microseconds, the unit of g_get_monotonic_time, to which it is added.
#define MD_POLL_US 33000

// GObject reserves property id 0, so the real ids start at 1.
enum {
    PROP_0,
    PROP_SILENT = 1,
    PROP_THRESHOLD_EVENT,
    PROP_THRESHOLD_DETECT,
    PROP_TIME_DECAY,
    PROP_TIME_INTERVAL,
    PROP_TIME_STABILIZE,
    PROP_MOTION_EVENT_STATUS,
    PROP_DETECT_ENABLE,
};

// LAST_SIGNAL is no signal; it sizes gst_md_signals.
enum {
    SIGNAL_MOTION_EVENT,
    LAST_SIGNAL,
};

typedef struct _Gstmd {
    GstElement element;
    GstPad *sinkpad, *srcpad;

    gboolean silent;
    gint prop_threshold_event;
    gint prop_threshold_detect;
    gint prop_time_decay;
    gint prop_time_interval;
    gint prop_time_stabilize;
    gint prop_motion_event_status;
    gint prop_detect_enable; /* read by the status thread */
    gint prop_detect_enable_old;
    // Null while no thread runs; read and written under thread_lock.
    GThread *s_tid_md_evtchk;
    GMutex thread_lock; /* the thread's start and stop */
    GCond thread_wake;
    // Guarded by thread_lock; a start clears it and a stop sets it.
    gboolean thread_stop;
    // Set once in gst_md_init and constant afterwards, which is why the threads read it without a
    // lock.
    gint InstanceNum;
} Gstmd;

typedef struct _GstmdClass {
    GstElementClass parent_class;
    // Class slot for the signal's default handler; class_init leaves it unset, and its offset is
    // what g_signal_new is given.
    void (*sigfunc_motion_event)(Gstmd *md, gint status, gint instance);
} GstmdClass;

GType gst_md_get_type(void);
#define GST_TYPE_MD (gst_md_get_type())
#define GST_MD(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_MD, Gstmd))

// Declares gst_md_parent_class, which the overrides below use to chain up, and expects
// gst_md_class_init and gst_md_init under exactly these names.
G_DEFINE_TYPE(Gstmd, gst_md, GST_TYPE_ELEMENT)

namespace {

guint gst_md_signals[LAST_SIGNAL];
// Being static, this mutex starts zeroed, which GLib accepts without g_mutex_init; the per-element
// thread_lock lives in allocated memory and is initialised explicitly.
GMutex g_md_inst_lock;
gint g_md_instances = 0;
// One slot per detector, written by the chain function of the element with that number. Static
// storage keeps the pointer given to KXL_MD_Set_VideoBuffer valid after the chain function
// returns.
KX_VID_BUFFER VidBuf[MD_INSTANCES];

GstStaticPadTemplate sink_factory = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_factory = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Numbers 0 to 7 have a detector and a VidBuf slot; the ninth element gets 8 and fails this test.
// Check it before using InstanceNum as an index or in a detector call.
bool has_detector(const Gstmd *md) { return md->InstanceNum < MD_INSTANCES; }

/* Sends the configuration and starts or stops the detector. */
void gst_md_apply_property(Gstmd *md)
{
    if (!has_detector(md))
        return;
    KX_MD_CONFIG c{};
    // The present configuration is read first so that fields not set below go back as they were.
    KXL_MD_Get_Config(md->InstanceNum, &c);
    c.CheckThresholdEventPercent = md->prop_threshold_event;
    c.CheckDetectThreshold = md->prop_threshold_detect;
    c.CheckBlockDecayTimeMs = md->prop_time_decay;
    c.CheckIntervalMs = md->prop_time_interval;
    c.CheckStabilizeTimeMs = md->prop_time_stabilize;
    KXL_MD_Set_Config(md->InstanceNum, &c);
    if (g_atomic_int_get(&md->prop_detect_enable) == 1)
        KXL_MD_Start(md->InstanceNum);
    else
        KXL_MD_Stop(md->InstanceNum);
    md->prop_detect_enable_old = md->prop_detect_enable;
}

// Holds no reference of its own to the element, so the element must join it before it is freed. It
// keeps thread_lock except while it polls, emits or waits.
gpointer MD_MotionEvent_CheckThread(gpointer data)
{
    Gstmd *md = GST_MD(data);
    gchar *name = gst_element_get_name(GST_ELEMENT(md));
    const gint instance = md->InstanceNum;
    g_mutex_lock(&md->thread_lock);
    while (!md->thread_stop) {
        if (g_atomic_int_get(&md->prop_detect_enable) != 0) {
            // Signal handlers may take long, and starting or stopping the thread needs this lock,
            // so it is released for the detector call and the emission.
            g_mutex_unlock(&md->thread_lock);
            gint32 detected = 0, total = 0;
            const gint status = KXL_MD_Get_MotionEventStatus(instance, &detected, &total);
            // Emitted on each poll, with status 0 as well and not only on a change, so handlers
            // that want edges must compare with the previous value.
            g_signal_emit(md, gst_md_signals[SIGNAL_MOTION_EVENT], 0, status, instance);
            GST_TRACE("g_signal_emit... Event Status Changing.....(elem:%s)(Event Status:%d)\n", name, status);
            g_mutex_lock(&md->thread_lock);
            // A stop may have come while the lock was free. Its broadcast is then already past,
            // and waiting would delay the join by up to 33 ms.
            if (md->thread_stop)
                break;
        }
        // The deadline counts from now, so a round lasts 33 ms plus the time of the poll and the
        // handlers. Changing enable does not signal the condition; the thread notices it at its
        // next wake. An early wake only leads to another look at the flags.
        g_cond_wait_until(&md->thread_wake, &md->thread_lock, g_get_monotonic_time() + MD_POLL_US);
    }
    g_mutex_unlock(&md->thread_lock);
    g_free(name);
    return nullptr;
}

// Called for each buffer; only the first one after a stop creates a thread. The new thread blocks
// on thread_lock until this function lets go, so it sees thread_stop already cleared.
void MD_MotionEvent_CheckThread_Init(Gstmd *md)
{
    g_mutex_lock(&md->thread_lock);
    if (md->s_tid_md_evtchk == nullptr) {
        md->thread_stop = FALSE;
        md->s_tid_md_evtchk = g_thread_new("md-evtchk", MD_MotionEvent_CheckThread, md);
    }
    g_mutex_unlock(&md->thread_lock);
}

/* Stops and joins the status thread (not from the thread itself). */
void MD_MotionEvent_CheckThread_Exit(Gstmd *md)
{
    g_mutex_lock(&md->thread_lock);
    GThread *t = md->s_tid_md_evtchk;
    // Taking the handle under the lock means that just one caller joins it; a second call finds
    // null and only sets the flag again.
    md->s_tid_md_evtchk = nullptr;
    md->thread_stop = TRUE;
    g_cond_broadcast(&md->thread_wake);
    g_mutex_unlock(&md->thread_lock);
    // Joined after the unlock, because the thread needs thread_lock to see the flag and leave.
    if (t != nullptr)
        g_thread_join(t);
}

} // namespace

// ---------------------------------------------------------------------------
// Properties

static void gst_md_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
    Gstmd *md = GST_MD(object);
    switch (prop_id) {
    case PROP_SILENT:
        md->silent = g_value_get_boolean(value);
        // Returns rather than breaks, since this setting is not part of the detector's
        // configuration.
        return;
    case PROP_THRESHOLD_EVENT:
        md->prop_threshold_event = g_value_get_int(value);
        break;
    case PROP_THRESHOLD_DETECT:
        md->prop_threshold_detect = g_value_get_int(value);
        break;
    case PROP_TIME_DECAY:
        md->prop_time_decay = g_value_get_int(value);
        break;
    case PROP_TIME_INTERVAL:
        md->prop_time_interval = g_value_get_int(value);
        break;
    case PROP_TIME_STABILIZE:
        md->prop_time_stabilize = g_value_get_int(value);
        break;
    case PROP_DETECT_ENABLE:
        // Atomic because the status thread reads it while this setter does not hold thread_lock.
        g_atomic_int_set(&md->prop_detect_enable, g_value_get_int(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        return;
    }
    gst_md_apply_property(md);
}

static void gst_md_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
    Gstmd *md = GST_MD(object);
    switch (prop_id) {
    case PROP_SILENT:
        g_value_set_boolean(value, md->silent);
        break;
    case PROP_THRESHOLD_EVENT:
        g_value_set_int(value, md->prop_threshold_event);
        break;
    case PROP_THRESHOLD_DETECT:
        g_value_set_int(value, md->prop_threshold_detect);
        break;
    case PROP_TIME_DECAY:
        g_value_set_int(value, md->prop_time_decay);
        break;
    case PROP_TIME_INTERVAL:
        g_value_set_int(value, md->prop_time_interval);
        break;
    case PROP_TIME_STABILIZE:
        g_value_set_int(value, md->prop_time_stabilize);
        break;
    case PROP_MOTION_EVENT_STATUS:
        // Asks the detector at the moment of reading, so the value does not depend on the status
        // thread. An element without a detector reports the stored 0.
        if (has_detector(md))
            md->prop_motion_event_status = KXL_MD_Get_MotionEventStatus(md->InstanceNum, nullptr, nullptr);
        g_value_set_int(value, md->prop_motion_event_status);
        break;
    case PROP_DETECT_ENABLE:
        g_value_set_int(value, g_atomic_int_get(&md->prop_detect_enable));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

// ---------------------------------------------------------------------------
// Pads

static gboolean gst_md_sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_md_sink_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_ALLOCATION:
        GST_DEBUG_OBJECT(parent, "propose_allocation");
        // Answered here and not forwarded, so upstream sees this element's offer of memory instead
        // of downstream's.
        kx_ion_memory_propose(query);
        return TRUE;
    case GST_QUERY_CAPS: {
        // Matches the YUV420 pixel format that the chain function always names to the detector;
        // change both together.
        GstCaps *caps = gst_caps_from_string("video/x-raw, format = (string) I420");
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

// Owns buf: each path must either unref it or pass it to gst_pad_push, which takes it over.
static GstFlowReturn gst_md_chain(GstPad *pad, GstObject *parent, GstBuffer *buf)
{
    Gstmd *md = GST_MD(parent);
    // Without this check, number 8 would index past the end of VidBuf.
    if (!has_detector(md)) {
        gst_buffer_unref(buf);
        GST_ELEMENT_ERROR(md, RESOURCE, BUSY, ("no motion detector is left for md instance %d", md->InstanceNum),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    MD_MotionEvent_CheckThread_Init(md);
    const int ion = ion_open();

    int type;
    const int fd = kx_ion_buffer_fd(buf, ion, GST_CAT_DEFAULT, G_OBJECT(md), "GST_MD", &type);
    if (type == MEMTYPE_UNKNOWN) {
        printf("GST_MD : UnKnown Dma Buffer type (instance:%d) : buf: %lx, MemType:%d\n", md->InstanceNum,
               reinterpret_cast<unsigned long>(buf), 0);
        GST_DEBUG_OBJECT(md, "GST_MD : UnKnown Dma Buffer type (instance:%d) : buf: %p, MemType:%d\n",
                         md->InstanceNum, buf, 0);
    }

    // These defaults hold when the pad has no caps, and also for a single missing field, as
    // gst_structure_get_int leaves its target alone on failure.
    gint width = 1920, height = 1080;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps != nullptr) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        gst_caps_unref(caps);
        GST_DEBUG_OBJECT(md, "GST_MD : w(%d) x h(%d)\n", width, height);
    } else {
        GST_DEBUG_OBJECT(md, "GST_MD : (default) w(%d) x h(%d)\n", width, height);
    }

    // Without a descriptor above 0 the detector is skipped for this frame, but the frame still
    // goes downstream.
    if (fd > 0) {
        KX_VID_BUFFER &vb = VidBuf[md->InstanceNum];
        vb.plane_num = 1;
        // One dma-buf holds all three planes, hence one plane and the same descriptor three times.
        vb.fds[0] = vb.fds[1] = vb.fds[2] = fd;
        KXL_MD_Set_VideoBuffer(md->InstanceNum, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &vb,
                               KX_MD_PIXFMT_YUV420);
        GST_DEBUG_OBJECT(md, "GST_MD : Set_VideoBuffer : (inst:%d)  w(%d) x h(%d)\n", md->InstanceNum, width, height);
        // Serves the log only; applications are told by the status thread.
        if (KXL_MD_Get_MotionEventStatus(md->InstanceNum, nullptr, nullptr) == 1)
            GST_INFO_OBJECT(md, "GST_MD : Motion Event (ch:%d)\n", md->InstanceNum);
    }
    if (ion >= 0)
        ion_close(ion);
    return gst_pad_push(md->srcpad, buf);
}

// ---------------------------------------------------------------------------
// Element

static GstStateChangeReturn gst_md_change_state(GstElement *element, GstStateChange transition)
{
    Gstmd *md = GST_MD(element);
    // Refused here because an instance initialiser cannot report failure.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !has_detector(md)) {
        GST_ELEMENT_ERROR(md, RESOURCE, BUSY,
                          ("no motion detector is left for md instance %d (there are %d)", md->InstanceNum,
                           MD_INSTANCES),
                          (nullptr));
        return GST_STATE_CHANGE_FAILURE;
    }
    // The parent goes first: on the way to READY it deactivates the pads, so no chain call is left
    // that could start the thread again after the stop below.
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_md_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        MD_MotionEvent_CheckThread_Exit(md); /* the next buffer starts it again */
    return ret;
}

static void gst_md_dispose(GObject *object)
{
    // GObject may run dispose more than once; the stop is harmless when no thread is left.
    MD_MotionEvent_CheckThread_Exit(GST_MD(object));
    G_OBJECT_CLASS(gst_md_parent_class)->dispose(object);
}

static void gst_md_finalize(GObject *object)
{
    Gstmd *md = GST_MD(object);
    // With enable at 0 the call below takes the stop branch; for an element without a detector it
    // does nothing.
    g_atomic_int_set(&md->prop_detect_enable, 0);
    gst_md_apply_property(md); /* stops the detector */
    // Valid only because dispose has already joined the thread that used the lock and the
    // condition.
    g_mutex_clear(&md->thread_lock);
    g_cond_clear(&md->thread_wake);
    G_OBJECT_CLASS(gst_md_parent_class)->finalize(object);
}

static void gst_md_class_init(GstmdClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

    gobject_class->set_property = gst_md_set_property;
    gobject_class->get_property = gst_md_get_property;
    gobject_class->dispose = gst_md_dispose;
    gobject_class->finalize = gst_md_finalize;
    element_class->change_state = GST_DEBUG_FUNCPTR(gst_md_change_state);

    // Without a construct flag GObject does not apply the defaults given below, so gst_md_init
    // sets the same values by hand; keep the two in step. Values outside a range are rejected
    // before they reach gst_md_set_property.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(gobject_class, PROP_SILENT,
                                    g_param_spec_boolean("silent", "Silent", "Produce verbose output ?", FALSE, rw));
    g_object_class_install_property(
        gobject_class, PROP_THRESHOLD_EVENT,
        g_param_spec_int("threshold-event", "threshold-event", "threshold for Generate event. in Percent (0~100%)", 0,
                         100, 10, rw));
    g_object_class_install_property(
        gobject_class, PROP_THRESHOLD_DETECT,
        g_param_spec_int("threshold-detect", "threshold-detect",
                         "threshold for detecting motion. luminance delta (0~255)", 0, 255, 18, rw));
    g_object_class_install_property(
        gobject_class, PROP_TIME_DECAY,
        g_param_spec_int("time-decay", "time-decay", "Decay Time for detecting motion. in milliseconds.", 50, 60000,
                         3000, rw));
    g_object_class_install_property(
        gobject_class, PROP_TIME_INTERVAL,
        g_param_spec_int("time-interval", "time-interval", "Interval Time for detecting motion. in milliseconds.", 50,
                         10000, 100, rw));
    g_object_class_install_property(
        gobject_class, PROP_TIME_STABILIZE,
        g_param_spec_int("time-stabilize", "time-stabilize", "Stabilize Time for detecting motion. in milliseconds.",
                         50, 10000, 2000, rw));
    g_object_class_install_property(
        gobject_class, PROP_MOTION_EVENT_STATUS,
        g_param_spec_int("motion-status", "motion-status",
                         "Status of Motion Event. 1 - Motion Event occurred, 0 - No Motion Event ", 0, 1, 0,
                         static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        gobject_class, PROP_DETECT_ENABLE,
        g_param_spec_int("enable", "enable",
                         "enable/disable(start/stop) Motion Detection. 1 - enable, 0 - disable ", 0, 1, 0, rw));

    // Handlers receive the element, the status and the detector number, in the order in which the
    // status thread passes them.
    gst_md_signals[SIGNAL_MOTION_EVENT] =
        g_signal_new("motion_event", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                     G_STRUCT_OFFSET(GstmdClass, sigfunc_motion_event), nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
                     G_TYPE_INT, G_TYPE_INT);

    gst_element_class_set_static_metadata(element_class, "Korvex KXS5210 Motion Detector", "Motion Detector",
                                          "Motion Detector", "kxbox");
    gst_element_class_add_static_pad_template(element_class, &src_factory);
    gst_element_class_add_static_pad_template(element_class, &sink_factory);
}

static void gst_md_init(Gstmd *md)
{
    g_mutex_lock(&g_md_inst_lock);
    // Takes the count before the increment, so the first element gets 0. The lock keeps elements
    // created on different threads from sharing a number. The count never goes down, so a freed
    // element's number is not given out again.
    md->InstanceNum = g_md_instances++;
    GST_DEBUG_OBJECT(md, "###################### Create MD Instance (%d/%d)#####################\n", md->InstanceNum,
                     g_md_instances);
    g_mutex_unlock(&g_md_inst_lock);
    g_mutex_init(&md->thread_lock);
    g_cond_init(&md->thread_wake);

    md->sinkpad = gst_pad_new_from_static_template(&sink_factory, "sink");
    gst_pad_set_event_function(md->sinkpad, GST_DEBUG_FUNCPTR(gst_md_sink_event));
    gst_pad_set_chain_function(md->sinkpad, GST_DEBUG_FUNCPTR(gst_md_chain));
    gst_pad_set_query_function(md->sinkpad, GST_DEBUG_FUNCPTR(gst_md_sink_query));
    // Caps queries on this pad are answered by gst_md_sink_query; the flag matters for those left
    // to the default handler, such as accept-caps.
    GST_PAD_SET_PROXY_CAPS(md->sinkpad);
    gst_element_add_pad(GST_ELEMENT(md), md->sinkpad);
    md->srcpad = gst_pad_new_from_static_template(&src_factory, "src");
    GST_PAD_SET_PROXY_CAPS(md->srcpad);
    gst_element_add_pad(GST_ELEMENT(md), md->srcpad);

    md->silent = FALSE;
    md->prop_threshold_event = 10;
    md->prop_threshold_detect = 18;
    md->prop_time_decay = 3000;
    md->prop_time_interval = 100;
    md->prop_time_stabilize = 2000;
    md->prop_detect_enable = 0;
}

static gboolean md_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_md_debug, "md", 0, "Template md");
    // Placed here since it serves the whole process, not one element.
    KXL_MD_Init();
    return gst_element_register(plugin, "md", GST_RANK_NONE, GST_TYPE_MD);
}

// The macro names its descriptor function after the third argument, md, which gives the
// gst_plugin_md_get_desc that the wrapper below calls.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, md, "Korvex KXS5210 motion detector", md_init, VERSION,
                  "Proprietary", "kxbox", "kxbox")

/* GStreamer finds a plug-in's descriptor by its file's name (libgstkxmd). */
extern "C" GST_PLUGIN_EXPORT const GstPluginDesc *gst_plugin_kxmd_get_desc(void);
const GstPluginDesc *gst_plugin_kxmd_get_desc(void) { return gst_plugin_md_get_desc(); }
