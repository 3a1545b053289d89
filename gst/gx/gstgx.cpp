/*
 * gstgx.cpp - element "gx": a layer multiplexer sink that shows I420 frames
 * on the video layers of the display compositor without copying them.
 *
 *   gst-launch-1.0 videotestsrc ! video/x-raw,format=I420,width=640,height=480 \
 *       ! kzhwscale trg_width=320 trg_height=240 \
 *       ! gx layer0-param="disp=lcd, sink=0, top=0, left=0, width=320, height=240, visible=1" \
 *       ! fakesink
 *
 * Each buffer arriving on a sink pad ("sink" and "sink0" feed index 0,
 * "sink1" to "sink3" the others) is bound by its dma-buf descriptor to the
 * compositor layers assigned to that pad, then pushed on unchanged
 * through "src". The compositor runs in another process and is driven
 * over its command channel (KXL_GXVO_IPC.h).
 *
 * Two ways to set layers up. Layer-parameter mode ("layer0-param" to
 * "layer4-param", a key=value list each): one table of twelve layers for
 * the whole process, shared by every gx element. Field mode ("disp",
 * "top", ... one property per field): the element's own layer, video
 * layer 4 + its creation index. The last property written picks the mode.
 *
 * The compositor hears from the plug-in as it loads (the channel opened,
 * the table's layers 4 to 9 sent in order) and from every element as it is
 * made (the channel opened again), goes to READY or NULL and is finalized
 * (the buffers of layers 4 to 11 dropped). Where no compositor runs (no
 * frame-buffer driver: GStreamer scanning plug-ins on a plain host) the
 * channel says so once per process and these steps send nothing.
 *
 * Threads: one streaming thread per sink pad (chain), properties from the
 * application. The layer table, the shared pacing reference and the pads'
 * descriptors are guarded by g_gx_lock, never held across a compositor call
 * or the pacing wait.
 */
#include "kx_ion_alloc.h"
#include "kx_ion_buffer.h"

#include "KXL_CM.h"
#include "KXL_GXVO.h"
#include "KXL_GXVO_IPC.h"
#include "ion.h"

#include <gst/gst.h>

#include <sys/select.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(gst_gx_debug);
#define GST_CAT_DEFAULT gst_gx_debug

// Layers 4 to 11 are the video layers, so eight elements at most can have a layer of their own in
// field mode.
#define GX_LAYERS 12
#define GX_FIRST_VIDEO_LAYER 4 /* KX_GX_LAYER_VIDEO0 */
// Size of the per-pad arrays. pad_index() returns 0 to 7 and so stays within them; the pads that
// gst_gx_init makes use 0 to 3.
#define GX_PADS 8              /* pad indexes "sink0" to "sink7" */
#define GX_PIXFMT_COMBINED 3   /* KX_GX_PIXFMT_YUV420_COMBINED */
/* "layerParam, " and a parameter string fit 512 bytes. */
#define GX_PARAM_MAX 499

// The ids of the layer parameters must stay consecutive, because PROP_LAYER0_PARAM is subtracted
// from them to get an index of 0 to 4. Ids 7 to 10 belong to no property and are refused.
// PROP_LAST, here 25, is the size of gx_layer_param, so new field properties go before it.
enum {
    PROP_0,
    PROP_SILENT = 1,
    PROP_LAYER0_PARAM = 2,
    PROP_LAYER1_PARAM,
    PROP_LAYER2_PARAM,
    PROP_LAYER3_PARAM,
    PROP_LAYER4_PARAM,
    PROP_DISP = 11,
    PROP_VISIBLE,
    PROP_TOP,
    PROP_LEFT,
    PROP_WIDTH,
    PROP_HEIGHT,
    PROP_FLIP,
    PROP_ZORDER,
    PROP_ANTIALIAS,
    PROP_USE_PTS,
    PROP_ZOOM_X,
    PROP_ZOOM_Y,
    PROP_ZOOM_W,
    PROP_ZOOM_H,
    PROP_LAST,
};

/* One layer's settings. */
typedef struct _LayerProp {
    // In the table this equals the entry's index. In an element's own layer it is 4 + instIdx, set
    // whenever a field property is written.
    int layer_id;
    int dispdev;
    // Index of the pad that feeds the layer, or -1 for none. Only the table's entries are looked
    // up by it; field mode goes straight to the element's own layer.
    int sink;
    int top, left;
    int width, height;
    int visible;
    int zorder;
    int flip;
    int antialias;
    int use_pts;
    int zoom_x, zoom_y, zoom_w, zoom_h;
    // The monotonic time that stands for time stamp 0 in pace(). A tv_sec of 0 means that it is
    // not set and that the next paced buffer sets it.
    struct timeval ref_time;
} _LayerProp;

// The GstElement must stay the first member: GObject treats a pointer to the instance as a pointer
// to its parent.
typedef struct _Gstgx {
    GstElement element;
    GstPad *sinkpad[5];
    GstPad *srcpad;
    gboolean silent;
    // The texts as last written, owned by the element. They serve gst_gx_get_property; the values
    // in use are in the layer settings.
    gchar *layer_param[5];
    int instType; /* 0 layer-parameter mode, 1 field mode */
    // Counts the elements made in this process, not those alive: a number is not given out again
    // after its element is finalized.
    int instIdx;
    _LayerProp local_LayerProp;
    // Indexed by the property id itself, so the entries below PROP_DISP stay null.
    gchar *gx_layer_param[PROP_LAST];
    // What was last bound for each pad. It borrows its memory from the buffer or from copybuf, so
    // finalize frees copybuf alone.
    KX_VID_BUFFER vidbuf[GX_PADS];
    KX_VID_BUFFER copybuf[GX_PADS]; /* a pad's copy of frames of unknown memory */
} Gstgx;

typedef struct _GstgxClass {
    GstElementClass parent_class;
} GstgxClass;

GType gst_gx_get_type(void);
#define GST_TYPE_GX (gst_gx_get_type())
#define GST_GX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_GX, Gstgx))

// Also defines gst_gx_parent_class, which the state change and finalize functions call on. GObject
// hands out instances filled with zeros, and the code relies on that: null strings, empty copy
// buffers and unset reference times need no code in gst_gx_init.
G_DEFINE_TYPE(Gstgx, gst_gx, GST_TYPE_ELEMENT)

namespace {

// The index is the compositor's layer number. "layer0-param" to "layer4-param" reach entries 4 to
// 8; the others keep sink -1, so no pad is bound to them in this mode.
_LayerProp g_LayerProps[GX_LAYERS];
// A GMutex in static storage is ready to use without g_mutex_init.
GMutex g_gx_lock;       /* the table, the pads' descriptors */
GMutex g_gx_inst_lock;  /* the instance counter */
int g_gx_instances = 0;

// The templates accept any caps. The limit to I420 comes from the caps query answered in
// gst_gx_sink_query.
GstStaticPadTemplate sink_factory = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sink0_factory = GST_STATIC_PAD_TEMPLATE("sink0", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sink1_factory = GST_STATIC_PAD_TEMPLATE("sink1", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sink2_factory = GST_STATIC_PAD_TEMPLATE("sink2", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate sink3_factory = GST_STATIC_PAD_TEMPLATE("sink3", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_factory = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

const char kLayerParamHelp[] =
    "Layer 0 Parameter. A list of key=value pairs, for example "
    "'disp=lcd, sink=2, top=0, left=0, width=200, height=200'. Keys: "
    "disp : display device. lcd or hdmi. "
    "sink : sink pad index. "
    "top : coord. top. "
    "left : coord. left. "
    "width : width. "
    "height : height. "
    "visible : on / off the layer (0:off, 1:on). "
    "zorder : zorder. "
    "flip : flip (0:none, 1:X, 2:Y, 3:XY). "
    "use_pts : syncronize with pts (0:off, 1:on). "
    "zoom_x : imgoffset_x. zoom_y : imgoffset_y. zoom_w : crop_w. zoom_h : crop_h.";

void _GetMonotonicTime(struct timeval *tv)
{
    // The monotonic clock does not jump when the time of day is set, which would otherwise upset
    // the pacing. Nanoseconds are cut down to whole microseconds.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

/* Sends a layer's settings to the compositor (a copy taken under the lock). */
void GxApplyLayerProp(const _LayerProp *p)
{
    // Takes no lock, which is why callers pass a copy: p must not point into the table while
    // another thread can write it. The fields sink and use_pts are not sent, since gst_gx_chain
    // acts on them in this process.
    KXL_GXIPC_Layer_Set_Visible(p->layer_id, p->visible);
    KXL_GXIPC_Layer_Set_Flip(p->layer_id, static_cast<KX_GX_FLIP>(p->flip));
    KXL_GXIPC_Layer_Set_Position(p->layer_id, static_cast<KX_VO_DEV>(p->dispdev), p->left, p->top, p->width,
                                 p->height, p->zorder);
    KXL_GXIPC_Layer_Set_Zoom(p->layer_id, p->zoom_x, p->zoom_y, p->zoom_w, p->zoom_h);
}

/* Drops the buffers of the video layers and their pacing references. */
void GxResetLayersAll(void)
{
    // This covers all eight video layers and not just those of the calling element, so making,
    // stopping or finalizing one gx element also drops what the others have on display. The lock
    // is taken anew for each layer so that it is free during the compositor call. Clearing tv_sec
    // is enough, as that is the field pace() tests.
    for (int layer = GX_FIRST_VIDEO_LAYER; layer < GX_LAYERS; layer++) {
        g_mutex_lock(&g_gx_lock);
        g_LayerProps[layer].ref_time.tv_sec = 0;
        g_mutex_unlock(&g_gx_lock);
        KXL_GXIPC_Layer_ResetBuffer(layer);
    }
    KXL_GXIPC_WaitSync();
}

/* Fills the table as the plug-in starts it and sends layers 4 to 9. */
void GxInitLayerTable(void)
{
    struct Init {
        int dispdev, top, left, width, height, visible, zorder, flip, use_pts;
    };
    // All six layers start invisible on the LCD with rising zorder. The fields without a column
    // here, such as the zoom, stay 0 from the clearing loop below.
    static const Init init[6] = {
        {1, 0, 0, 800, 480, 0, 0, 1, 0},   {1, 400, 0, 400, 240, 0, 1, 1, 0}, {1, 0, 0, 1920, 1080, 0, 2, 1, 0},
        {1, 960, 0, 960, 540, 0, 3, 1, 0}, {1, 0, 0, 100, 100, 0, 4, 0, 0},   {1, 0, 0, 100, 100, 0, 5, 0, 0},
    };
    // Copies are collected under the lock and sent after it is released, so a slow compositor does
    // not hold up a thread that needs the table.
    _LayerProp apply[6];
    g_mutex_lock(&g_gx_lock);
    for (int i = 0; i < GX_LAYERS; i++) {
        g_LayerProps[i] = _LayerProp{};
        g_LayerProps[i].layer_id = i;
        // A cleared entry would have sink 0 and so take the frames of pad 0. Only a "sink" key in
        // a layer parameter assigns a pad.
        g_LayerProps[i].sink = -1;
    }
    for (int i = 0; i < 6; i++) {
        _LayerProp &p = g_LayerProps[GX_FIRST_VIDEO_LAYER + i];
        p.dispdev = init[i].dispdev;
        p.top = init[i].top;
        p.left = init[i].left;
        p.width = init[i].width;
        p.height = init[i].height;
        p.visible = init[i].visible;
        p.zorder = init[i].zorder;
        p.flip = init[i].flip;
        p.use_pts = init[i].use_pts;
        apply[i] = p;
    }
    g_mutex_unlock(&g_gx_lock);
    for (const _LayerProp &p : apply)
        GxApplyLayerProp(&p);
}

/* "lcd" 1, "hdmi" 4; anything else leaves *dispdev with a message. */
void set_dispdev(const char *word, int *dispdev)
{
    // The words must match exactly, in lower case. A null word gets here when the value parsed as
    // something other than a string, as in "disp=1"; the device then stays as it was.
    if (word != nullptr && strcmp(word, "lcd") == 0)
        *dispdev = KX_VO_DEV_LCD0;
    else if (word != nullptr && strcmp(word, "hdmi") == 0)
        *dispdev = KX_VO_DEV_HDMI;
    else
        printf("######### UNKNOWN PARAM : DISPDEV ##########\n");
}

/* Pace a buffer by its time stamp against a reference (the lock is not
 * held; ref is updated under it). */
void pace(GstBuffer *buf, struct timeval *ref)
{
    // Compares the buffer's time stamp with the time passed since the reference, both in
    // microseconds. With 2000000 elapsed and a time stamp of 2040000 the delay is 40000, so the
    // thread sleeps 40 ms. A buffer that is late by up to a second goes on at once. A larger
    // difference either way moves the reference instead of sleeping, so a jump in the time stamps
    // cannot stall the thread for its whole length.
    struct timeval now;
    _GetMonotonicTime(&now);
    g_mutex_lock(&g_gx_lock);
    if (ref->tv_sec == 0) {
        *ref = now;
        GST_DEBUG("## USE_PTS :  Init Reference Time ##\n");
    }
    GST_DEBUG("## USE_PTS :  Now Time Sec : %d ##\n", static_cast<int>(now.tv_sec % 60));
    gint64 elapsed = (static_cast<gint64>(now.tv_sec) - ref->tv_sec) * 1000000 + (now.tv_usec - ref->tv_usec);
    // The reference can lie ahead of now, because a negative delay moves it forward below. The
    // time passed then counts as 0.
    if (elapsed < 0)
        elapsed = 0;
    // A buffer without a time stamp counts as 0. Its delay is then never positive, so it is not
    // held back.
    const gint64 pts = GST_BUFFER_PTS_IS_VALID(buf) ? static_cast<gint64>(GST_BUFFER_PTS(buf) / 1000) : 0;
    const gint64 delay = pts - elapsed;
    gint64 wait_ms = 0;
    // For a first buffer stamped 5 s, elapsed is 0 and the delay 5 s, so the reference becomes now
    // minus 5 s. A buffer stamped 5.033 s that arrives 33 ms later then has a delay of 0.
    if (delay > 1000000 || delay < -1000000) {
        gint64 sec = now.tv_sec - delay / 1000000;
        gint64 usec = now.tv_usec - delay % 1000000;
        // The remainder has the sign of delay, so usec can leave its range on either side and
        // needs a borrow or a carry. With now at 200000 µs and a delay of 5300000, usec becomes
        // -100000, which turns into 900000 and one second less.
        if (usec < 0) {
            usec += 1000000;
            sec -= 1;
        } else if (usec >= 1000000) {
            usec -= 1000000;
            sec += 1;
        }
        ref->tv_sec = sec;
        ref->tv_usec = usec;
        GST_DEBUG("## USE_PTS :  Reset Reference Time ##\n");
    } else if (delay > 0) {
        // Rounded down to whole milliseconds, so a delay below 1000 µs does not sleep at all.
        wait_ms = delay / 1000;
    }
    g_mutex_unlock(&g_gx_lock);
    // select without descriptors is used as a sleep. The lock has been released by now, so other
    // pads and property writers carry on meanwhile. The longest wait, 1000 ms, becomes 1 s and 0
    // µs.
    if (wait_ms > 0) {
        struct timeval tv;
        tv.tv_sec = wait_ms / 1000;
        tv.tv_usec = (wait_ms % 1000) * 1000;
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    GST_DEBUG("## USE_PTS :  delay:%lld - %lld = %lld  : %lld ms\n", static_cast<long long>(pts),
              static_cast<long long>(elapsed), static_cast<long long>(delay), static_cast<long long>(wait_ms));
}

/* The pad index of a sink pad's name. */
int pad_index(GstPad *pad)
{
    // For plain "sink", name[4] is the terminating zero, the range test fails and name[5] is not
    // read. "sink", "sink0" and names that do not fit the pattern give 0.
    const gchar *name = GST_PAD_NAME(pad);
    if (g_str_has_prefix(name, "sink") && name[4] >= '1' && name[4] <= '7' && name[5] == '\0')
        return name[4] - '0';
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Properties

static void gst_gx_OnLayerParamChanged(Gstgx *gx, guint prop_id, const gchar *str)
{
    // "layer2-param", for example, sets layer 6. The text of a GstStructure must begin with a
    // name, so "layerParam, " is put in front of the key list.
    const int layer = GX_FIRST_VIDEO_LAYER + static_cast<int>(prop_id - PROP_LAYER0_PARAM);
    gchar *text = g_strdup_printf("layerParam, %s", str);
    GstStructure *s = gst_structure_from_string(text, nullptr);
    g_free(text);
    // A text that does not parse changes nothing in the table, although reading the property
    // returns it, since it was stored before this call.
    if (s == nullptr)
        return;
    // The offsets let one loop fill every field, so each field listed must be an int. Keys with
    // false change the table without causing a send: "zoom_w=640" alone stays in the table and
    // reaches the compositor with the next text that has a key marked true or "disp".
    static const struct {
        const char *key;
        size_t offset;
        bool applies;
    } keys[] = {
        {"sink", offsetof(_LayerProp, sink), true},          {"top", offsetof(_LayerProp, top), true},
        {"left", offsetof(_LayerProp, left), true},          {"width", offsetof(_LayerProp, width), true},
        {"height", offsetof(_LayerProp, height), true},      {"flip", offsetof(_LayerProp, flip), true},
        {"visible", offsetof(_LayerProp, visible), true},    {"zorder", offsetof(_LayerProp, zorder), true},
        {"antialias", offsetof(_LayerProp, antialias), true}, {"use_pts", offsetof(_LayerProp, use_pts), false},
        {"zoom_x", offsetof(_LayerProp, zoom_x), false},     {"zoom_y", offsetof(_LayerProp, zoom_y), false},
        {"zoom_w", offsetof(_LayerProp, zoom_w), false},     {"zoom_h", offsetof(_LayerProp, zoom_h), false},
    };
    bool apply = false;
    g_mutex_lock(&g_gx_lock);
    _LayerProp &p = g_LayerProps[layer];
    if (gst_structure_has_field(s, "disp")) {
        set_dispdev(gst_structure_get_string(s, "disp"), &p.dispdev);
        apply = true;
    }
    /* A key that is there counts for sending the layer, whatever its value;
     * only an integer changes the field. */
    for (const auto &k : keys) {
        if (!gst_structure_has_field(s, k.key))
            continue;
        apply = apply || k.applies;
        gint v = 0;
        if (gst_structure_get_int(s, k.key, &v))
            *reinterpret_cast<int *>(reinterpret_cast<char *>(&p) + k.offset) = v;
        else
            GST_WARNING_OBJECT(gx, "layer %d: %s is not an integer, left as it was", layer, k.key);
    }
    const _LayerProp copy = p;
    g_mutex_unlock(&g_gx_lock);
    gst_structure_free(s);
    if (apply)
        GxApplyLayerProp(&copy);
}

static void gst_gx_OnFieldChanged(Gstgx *gx, guint prop_id, const gchar *str)
{
    // Instances 0 to 7 own layers 4 to 11. From instance 8 on, the write is answered with a
    // warning on the bus, not an error, so the pipeline keeps running.
    if (gx->instIdx + GX_FIRST_VIDEO_LAYER >= GX_LAYERS) {
        /* The compositor has no layer for this element. */
        printf("GST_GX : instance %d has no video layer of its own\n", gx->instIdx);
        GST_ELEMENT_WARNING(gx, RESOURCE, SETTINGS, ("gx instance %d has no video layer of its own", gx->instIdx),
                            (nullptr));
        return;
    }
    g_mutex_lock(&g_gx_lock);
    // Each write changes one field and then sends the whole layer. Fields not yet written are 0,
    // so the layer has no width or height at the compositor until those two properties are set.
    _LayerProp &p = gx->local_LayerProp;
    p.layer_id = GX_FIRST_VIDEO_LAYER + gx->instIdx;
    // Text that is not a number gives 0 here, whereas a layer parameter leaves its field unchanged
    // in that case.
    const int v = str != nullptr ? atoi(str) : 0;
    switch (prop_id) {
    case PROP_DISP:
        set_dispdev(str, &p.dispdev);
        break;
    case PROP_VISIBLE:
        p.visible = v;
        break;
    case PROP_TOP:
        p.top = v;
        break;
    case PROP_LEFT:
        p.left = v;
        break;
    case PROP_WIDTH:
        p.width = v;
        break;
    case PROP_HEIGHT:
        p.height = v;
        break;
    case PROP_FLIP:
        p.flip = v;
        break;
    case PROP_ZORDER:
        p.zorder = v;
        break;
    case PROP_ANTIALIAS:
        p.antialias = v;
        break;
    case PROP_USE_PTS:
        p.use_pts = v;
        break;
    case PROP_ZOOM_X:
        p.zoom_x = v;
        break;
    case PROP_ZOOM_Y:
        p.zoom_y = v;
        break;
    case PROP_ZOOM_W:
        p.zoom_w = v;
        break;
    case PROP_ZOOM_H:
        p.zoom_h = v;
        break;
    default:
        break;
    }
    const _LayerProp copy = p;
    g_mutex_unlock(&g_gx_lock);
    GxApplyLayerProp(&copy);
}

static void gst_gx_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
    Gstgx *gx = GST_GX(object);
    if (prop_id == PROP_SILENT) {
        gx->silent = g_value_get_boolean(value);
        return;
    }
    // Refuses the unused ids between the two groups as well. The code below turns prop_id into an
    // array index without a further check.
    if (prop_id < PROP_LAYER0_PARAM || prop_id >= PROP_LAST ||
        (prop_id > PROP_LAYER4_PARAM && prop_id < PROP_DISP)) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        return;
    }
    const gchar *str = g_value_get_string(value);
    // 499 characters pass and 500 are refused. The refusal comes before the mode, the stored text
    // or any layer is touched.
    if (str != nullptr && strlen(str) > GX_PARAM_MAX) {
        printf("GST_GX : %s refused: longer than %d characters\n", pspec->name, GX_PARAM_MAX);
        GST_ELEMENT_WARNING(gx, RESOURCE, SETTINGS, ("%s refused: longer than %d characters", pspec->name,
                                                     GX_PARAM_MAX),
                            (nullptr));
        return;
    }
    const bool layer_param = prop_id <= PROP_LAYER4_PARAM;
    // A null string picks the mode too. It clears the stored text but sends nothing and leaves the
    // layer's settings as they are.
    gx->instType = layer_param ? 0 : 1;
    gchar **stored = layer_param ? &gx->layer_param[prop_id - PROP_LAYER0_PARAM] : &gx->gx_layer_param[prop_id];
    g_free(*stored);
    *stored = g_strdup(str);
    GST_DEBUG_OBJECT(gx, "GST_GX : OnLayerParamChanged (inst:%d) (%d)(%s)##\n", gx->instType, prop_id,
                     str != nullptr ? str : "");
    if (str == nullptr)
        return;
    if (layer_param)
        gst_gx_OnLayerParamChanged(gx, prop_id, str);
    else
        gst_gx_OnFieldChanged(gx, prop_id, str);
}

static void gst_gx_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
    // Returns the text last accepted by this element, or null before the first write. It is not
    // rebuilt from the table, so what another gx element has since changed there does not show.
    Gstgx *gx = GST_GX(object);
    if (prop_id == PROP_SILENT)
        g_value_set_boolean(value, gx->silent);
    else if (prop_id >= PROP_LAYER0_PARAM && prop_id <= PROP_LAYER4_PARAM)
        g_value_set_string(value, gx->layer_param[prop_id - PROP_LAYER0_PARAM]);
    else if (prop_id >= PROP_DISP && prop_id < PROP_LAST)
        g_value_set_string(value, gx->gx_layer_param[prop_id]);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

// ---------------------------------------------------------------------------
// Pads

static gboolean gst_gx_sink_event(GstPad *pad, GstObject *parent, GstEvent *event)
{
    // End of stream is only logged. Like every other event it goes to the default handler, which
    // passes it on.
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS)
        GST_INFO_OBJECT(parent, "GST_EVENT_EOS (%s)\n", GST_PAD_NAME(pad));
    return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_gx_sink_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_ALLOCATION:
        kx_ion_memory_propose(query);
        return TRUE;
    case GST_QUERY_CAPS: {
        // The format is fixed because gst_gx_chain binds every frame with the same pixel format.
        // The size is left open. The query keeps its own reference to the caps, so this one is
        // given up.
        GstCaps *caps = gst_caps_from_string("video/x-raw, format = (string) I420");
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

static gboolean gst_gx_src_query(GstPad *pad, GstObject *parent, GstQuery *query)
{
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
        GstCaps *caps = gst_caps_from_string("video/x-raw, format = (string) I420, width=(int)1920, height=(int)1080");
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

static GstFlowReturn gst_gx_chain(GstPad *pad, GstObject *parent, GstBuffer *buf)
{
    Gstgx *gx = GST_GX(parent);
    // A frame goes through five steps: find its descriptor, copy it if its memory is unknown,
    // choose the layers under the lock, bind it with the lock released, then pace and push it. In
    // field mode all pads share index 0, as the element has a single layer.
    const int field_mode = gx->instType == 1;
    const int idx = field_mode ? 0 : pad_index(pad);
    // Opened for this one buffer and closed at the end of the function, so a return added in
    // between must close it too.
    const int ion = ion_open();

    int type;
    int fd = kx_ion_buffer_fd(buf, ion, GST_CAT_DEFAULT, G_OBJECT(gx), "GST_GX", &type);
    if (type == MEMTYPE_UNKNOWN) {
        printf("GST_GX : UnKnown Dma Buffer type (pad:%d) : buf: %lx, MemType:%d\n", idx,
               reinterpret_cast<unsigned long>(buf), 0);
        GST_DEBUG_OBJECT(gx, "GST_GX : UnKnown Dma Buffer type (pad:%d) : buf: %p, MemType:%d\n", idx, buf, 0);
    }

    // These defaults remain when the pad has no caps yet, and also when a field is missing, since
    // gst_structure_get_int leaves its target alone on failure.
    int width = 1920, height = 1080;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps != nullptr) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        gst_caps_unref(caps);
        GST_DEBUG_OBJECT(gx, "GST_GX : sink %d : w(%d) x h(%d)\n", idx, width, height);
    } else {
        GST_DEBUG_OBJECT(gx, "GST_GX : (default) w(%d) x h(%d)\n", width, height);
    }

    g_mutex_lock(&g_gx_lock);
    if (type == MEMTYPE_UNKNOWN) {
        /* The pad's copy buffer grows with the frame. */
        KX_VID_BUFFER &copy = gx->copybuf[idx];
        const gsize bytes = gst_buffer_get_size(buf);
        // A copy buffer that is too small is freed and cleared. The null virt[0] then leads to the
        // allocation below, as it does for a pad's first copied frame.
        if (copy.virt[0] != nullptr && static_cast<gsize>(copy.sizes[0]) < bytes) {
            KXL_CM_FreeMemory(1, &copy, 0);
            copy = KX_VID_BUFFER{};
        }
        if (copy.virt[0] == nullptr) {
            // At least a full I420 frame is allocated, even if the buffer holds less: 320x240
            // gives 115200 bytes. The compositor is told the width and height from the caps, and
            // the memory must cover them.
            const gsize want = MAX(bytes, static_cast<gsize>(width) * height * 3 / 2);
            // After a failed allocation the struct is cleared, so the next frame tries again.
            if (KXL_CM_Alloc_OneMemory(&copy, static_cast<uint32_t>(want)) != 0)
                copy = KX_VID_BUFFER{};
        }
        // The descriptor is replaced only when every byte has been copied, so a partly copied
        // frame is not bound through this path.
        if (copy.virt[0] != nullptr && gst_buffer_extract(buf, 0, copy.virt[0], bytes) == bytes) {
            fd = copy.fds[0];
            gx->vidbuf[idx] = copy;
        }
    }
    std::vector<int> layers;
    struct timeval *ref = nullptr;
    // Without a descriptor the layer list stays empty: nothing is bound or paced, but the buffer
    // is still pushed downstream.
    if (fd > 0) {
        KX_VID_BUFFER &vb = gx->vidbuf[idx];
        // The three I420 planes lie one after another behind a single descriptor. The other two
        // entries are cleared so that nothing left from an earlier use is sent.
        vb.plane_num = 1;
        vb.fds[0] = fd;
        vb.fds[1] = 0;
        vb.fds[2] = 0;
        bool use_pts = false;
        if (field_mode) {
            // The same limit as in gst_gx_OnFieldChanged. An element beyond it passes its frames
            // on without showing them.
            if (gx->instIdx + GX_FIRST_VIDEO_LAYER < GX_LAYERS) {
                layers.push_back(gx->local_LayerProp.layer_id);
                use_pts = gx->local_LayerProp.use_pts != 0;
                ref = &gx->local_LayerProp.ref_time;
            }
        } else {
            // One pad can feed several layers. If any of them asks for use_pts, the pad as a whole
            // is paced, because its buffers pass through a single thread.
            for (const _LayerProp &p : g_LayerProps)
                if (p.sink >= 0 && p.sink == idx) {
                    layers.push_back(p.layer_id);
                    use_pts = use_pts || p.use_pts != 0;
                }
            // In this mode all pads of all elements share the reference kept in layer 11, so
            // inputs that play together are timed from the same start. GxResetLayersAll clears it
            // along with the rest.
            ref = &g_LayerProps[GX_LAYERS - 1].ref_time;
        }
        if (!use_pts)
            ref = nullptr;
    }
    // A copy of its own, since another thread may change vidbuf once the lock is released.
    KX_VID_BUFFER bind = gx->vidbuf[idx];
    g_mutex_unlock(&g_gx_lock);

    for (int layer : layers)
        KXL_GXIPC_Layer_Bind_VideoBuffer(layer, width, height, &bind, 1,
                                         static_cast<KX_GX_PIXFMT>(GX_PIXFMT_COMBINED));
    // The wait follows the bind, so it holds back the push and this pad's next frame, not the bind
    // of this one. It must come before gst_pad_push, which takes over buf and with it the time
    // stamp read here.
    if (ref != nullptr)
        pace(buf, ref);

    /* The frame is on the display whatever happens downstream: an element
     * there that has had enough must not stop the layers, and one that
     * fails posts its own error. */
    const GstFlowReturn ret = gst_pad_push(gx->srcpad, buf);
    if (ret != GST_FLOW_OK)
        GST_LOG_OBJECT(gx, "downstream answered %s", gst_flow_get_name(ret));
    // The descriptor found through this handle has been bound by now, so the handle is no longer
    // needed.
    if (ion >= 0)
        ion_close(ion);
    return GST_FLOW_OK;
}

// ---------------------------------------------------------------------------
// Element

static GstStateChangeReturn gst_gx_change_state(GstElement *element, GstStateChange transition)
{
    // The parent goes first. On the way from PAUSED to READY it deactivates the pads and waits for
    // their streaming threads, so no chain call can bind a frame again after the reset.
    const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_gx_parent_class)->change_state(element, transition);
    const GstState next = GST_STATE_TRANSITION_NEXT(transition);
    // READY is reached both going up from NULL and coming down from PAUSED, so the layers are
    // emptied before a start as well as after a stop. This happens even if the parent reported a
    // failure.
    if (next == GST_STATE_READY || next == GST_STATE_NULL)
        GxResetLayersAll();
    return ret;
}

static void gst_gx_finalize(GObject *object)
{
    Gstgx *gx = GST_GX(object);
    // The layers are emptied before the copy buffers are freed, because a layer may still be
    // showing one of them.
    GxResetLayersAll();
    for (gchar *&s : gx->layer_param)
        g_free(s);
    for (gchar *&s : gx->gx_layer_param)
        g_free(s);
    for (KX_VID_BUFFER &b : gx->copybuf)
        if (b.virt[0] != nullptr)
            KXL_CM_FreeMemory(1, &b, 0);
    G_OBJECT_CLASS(gst_gx_parent_class)->finalize(object);
}

static void gst_gx_class_init(GstgxClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

    gobject_class->set_property = gst_gx_set_property;
    gobject_class->get_property = gst_gx_get_property;
    gobject_class->finalize = gst_gx_finalize;
    element_class->change_state = GST_DEBUG_FUNCPTR(gst_gx_change_state);

    // With the static flags GObject keeps the pointers to these texts and does not copy them, so
    // they must live as long as the program, as string literals do. A text built at run time must
    // not be passed with these flags.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
    g_object_class_install_property(gobject_class, PROP_SILENT,
                                    g_param_spec_boolean("silent", "Silent", "Produce verbose output ?", FALSE, rw));
    g_object_class_install_property(gobject_class, PROP_LAYER0_PARAM,
                                    g_param_spec_string("layer0-param", "layer0-param", kLayerParamHelp, nullptr, rw));
    g_object_class_install_property(gobject_class, PROP_LAYER1_PARAM,
                                    g_param_spec_string("layer1-param", "layer1-param", "Layer 1 Parameter", nullptr, rw));
    g_object_class_install_property(gobject_class, PROP_LAYER2_PARAM,
                                    g_param_spec_string("layer2-param", "layer2-param", "Layer 2 Parameter", nullptr, rw));
    g_object_class_install_property(gobject_class, PROP_LAYER3_PARAM,
                                    g_param_spec_string("layer3-param", "layer3-param", "Layer 3 Parameter", nullptr, rw));
    g_object_class_install_property(gobject_class, PROP_LAYER4_PARAM,
                                    g_param_spec_string("layer4-param", "layer4-param", "Layer 4 Parameter", nullptr, rw));
    // All of these are string properties, including the numeric ones; gst_gx_OnFieldChanged
    // converts them. The default is null, which tells a property never written from one set to
    // "0".
    static const struct {
        guint id;
        const char *name, *blurb;
    } fields[] = {
        {PROP_DISP, "disp", "display device. lcd or hdmi"},
        {PROP_VISIBLE, "visible", "on / off the layer (0:off, 1:on)"},
        {PROP_TOP, "top", "coord. top"},
        {PROP_LEFT, "left", "coord. left"},
        {PROP_WIDTH, "width", "width"},
        {PROP_HEIGHT, "height", "height"},
        {PROP_FLIP, "flip", "flip (0:none, 1:X, 2:Y, 3:XY)"},
        {PROP_ZORDER, "zorder", "zorder"},
        {PROP_ANTIALIAS, "antialias", "antialias"},
        {PROP_USE_PTS, "use-pts", "syncronize with pts (0:off, 1:on)"},
        {PROP_ZOOM_X, "zoom-x", "imgoffset_x"},
        {PROP_ZOOM_Y, "zoom-y", "imgoffset_y"},
        {PROP_ZOOM_W, "zoom-w", "crop_w"},
        {PROP_ZOOM_H, "zoom-h", "crop_h"},
    };
    for (const auto &f : fields)
        g_object_class_install_property(gobject_class, f.id,
                                        g_param_spec_string(f.name, f.name, f.blurb, nullptr,
                                                            static_cast<GParamFlags>(rw | G_PARAM_STATIC_NAME)));

    // The name can be freed right after the call, because gst_element_class_set_metadata copies
    // its texts. The build date goes at the end, so a search for the fixed part still finds it.
    gchar *longname = g_strdup_printf("Korvex KXS5210 Gmux Video Multiplexer V1.0 %s %s", __DATE__, __TIME__);
    gst_element_class_set_metadata(element_class, longname, "Video Multiplexer", "Gmux Video Multiplexer", "kxbox");
    g_free(longname);
    gst_element_class_add_static_pad_template(element_class, &src_factory);
    gst_element_class_add_static_pad_template(element_class, &sink_factory);
}

static void gst_gx_init(Gstgx *gx)
{
    // The channel must be open before GxResetLayersAll sends its commands over it.
    KXL_GXVO_IPC_Init(0);
    GxResetLayersAll();

    g_mutex_lock(&g_gx_inst_lock);
    // Read and raised under one lock, so two elements made at the same time get different numbers
    // and therefore different layers.
    gx->instIdx = g_gx_instances++;
    GST_DEBUG_OBJECT(gx, "###################### Create GX Instance (%d/%d)#####################\n", gx->instIdx,
                     g_gx_instances);
    g_mutex_unlock(&g_gx_inst_lock);

    // Five pads share four indexes, as "sink" and "sink0" both feed index 0. The position in
    // sinkpad is therefore not the pad index: sinkpad[2] is "sink1", whose index is 1.
    GstStaticPadTemplate *sinks[5] = {&sink_factory, &sink0_factory, &sink1_factory, &sink2_factory, &sink3_factory};
    for (int i = 0; i < 5; i++) {
        GstPad *p = gst_pad_new_from_static_template(sinks[i], sinks[i]->name_template);
        gst_pad_set_chain_function(p, GST_DEBUG_FUNCPTR(gst_gx_chain));
        gst_pad_set_event_function(p, GST_DEBUG_FUNCPTR(gst_gx_sink_event));
        gst_pad_set_query_function(p, GST_DEBUG_FUNCPTR(gst_gx_sink_query));
        GST_PAD_SET_PROXY_CAPS(p);
        gst_element_add_pad(GST_ELEMENT(gx), p);
        gx->sinkpad[i] = p;
    }
    gx->srcpad = gst_pad_new_from_static_template(&src_factory, "src");
    GST_PAD_SET_PROXY_CAPS(gx->srcpad);
    gst_pad_set_query_function(gx->srcpad, GST_DEBUG_FUNCPTR(gst_gx_src_query));
    gst_element_add_pad(GST_ELEMENT(gx), gx->srcpad);
    gx->silent = FALSE;
    // Until a field property is written, the element follows the shared table.
    gx->instType = 0;
}

static gboolean gx_init(GstPlugin *plugin)
{
    // The order matters: the debug category comes before code that may log to it, and the channel
    // before GxInitLayerTable, which sends commands. Registration is last, so no element can be
    // made from this plug-in while the table is still unfilled.
    GST_DEBUG_CATEGORY_INIT(gst_gx_debug, "gx", 0, "Template gx");
    kx_ion_memory_init();
    KXL_GXVO_IPC_Init(0);
    GxInitLayerTable();
    // Rank NONE keeps automatic pipeline builders from choosing this element; a pipeline has to
    // name it.
    return gst_element_register(plugin, "gx", GST_RANK_NONE, GST_TYPE_GX);
}

// The name gx makes the macro define gst_plugin_gx_get_desc, which the function below calls. If
// the name changes here, that call must change with it.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, gx, "Korvex KXS5210 layer multiplexer", gx_init, VERSION,
                  "Proprietary", "kxbox", "kxbox")

/* GStreamer finds a plug-in's descriptor by its file's name (libgstkxgx). */
extern "C" GST_PLUGIN_EXPORT const GstPluginDesc *gst_plugin_kxgx_get_desc(void);
const GstPluginDesc *gst_plugin_kxgx_get_desc(void) { return gst_plugin_gx_get_desc(); }
