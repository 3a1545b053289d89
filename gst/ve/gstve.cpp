/*
 * gstve.cpp - element "ve": raw I420 frames encoded as H.264 or JPEG by the
 * SoC's video processing unit (libKXL_VE).
 *
 *   gst-launch-1.0 videotestsrc ! video/x-raw,format=I420,width=640,height=480 \
 *       ! kzhwscale trg_width=320 trg_height=240 ! ve ! filesink location=out.h264
 *
 * The hardware reads 4:2:0 input frames by physical address: a memory of
 * the KXIonAlloc allocator, a V4L2 capture buffer, or (any other memory, a
 * frame of padded rows, or 4:4:4 and 4:2:2 chroma, which is averaged down)
 * a 4:2:0 copy in a codec buffer of the element. The stream is written into the
 * element's 2 MiB stream buffer and handed on in one of three ways, by
 * what downstream offered in the allocation query: written in place into
 * downstream's KXIonAlloc memory, copied into downstream's own memory, or
 * (no offer) a KXIonAlloc memory wrapping the stream buffer. A wrapped
 * output would be overwritten by the next frame: while downstream still
 * holds the last one (a sink that gathers buffers before writing them),
 * the next frame goes into a KXIonAlloc memory of its own instead.
 *
 * Threads: the streaming thread; properties from the application. The
 * encoding calls of every ve element of the process are serialised by one
 * lock, held only around the call.
 */
#include "kx_ion_alloc.h"

#include "KXL_CM.h"
#include "KXL_VE.h"
#include "ion.h"

#include <gst/gst.h>
#include <gst/video/gstvideoencoder.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstring>

GST_DEBUG_CATEGORY_STATIC(gst_ve_debug_category);
#define GST_CAT_DEFAULT gst_ve_debug_category

/* The stream buffer bounds one encoded frame. */
#define VE_STREAM_BUFFER_SIZE 2097152

enum {
    PROP_0,
    PROP_WIDTH = 1,
    PROP_HEIGHT = 2,
    PROP_GOP = 3,
    PROP_FPS = 4,
    PROP_BITRATE = 5,
    PROP_MINQ = 6,
    PROP_MAXQ = 7,
    PROP_DEFAULTQ = 8,
    PROP_CBR = 9,
    PROP_CODEC_TYPE = 10,
    PROP_JPEG_QUALITY = 11,
};

typedef struct _GstVe {
    GstVideoEncoder base_ve;

    KX_VE_MEMORY_HANDLE KX_VE_DataQueue; /* the stream buffer */
    KX_VE_INFO_STR KX_VE_Info;           /* Param is what the properties edit */
    guint32 IonFd;
    guint32 EncoderInit;
    guint32 FindAllocator;
    guint32 OpenCodec;                /* codec the encoder was opened with */
    KX_VID_BUFFER InCopy;             /* input of unrecognised memory, copied */
    GstVideoCodecState *input_state;
    GstMemory *last_wrap; /* the last output that wrapped the stream buffer */
} GstVe;

typedef struct _GstVeClass {
    GstVideoEncoderClass base_ve_class;
} GstVeClass;

GType gst_ve_get_type(void);
#define GST_TYPE_VE (gst_ve_get_type())
#define GST_VE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_VE, GstVe))

G_DEFINE_TYPE(GstVe, gst_ve, GST_TYPE_VIDEO_ENCODER)

namespace {

/* Serialises the encoding calls of every ve element of the process. */
GMutex GstVeMutex;

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw,format = (string) { I420, Y42B, Y444 }, width = (int) [ 16, MAX ], "
                    "height = (int) [ 16, MAX ], framerate = (fraction) [ 0, MAX ]"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, framerate = (fraction) [ 0, MAX ], width = (int) [ 16, MAX ], "
                    "height = (int) [ 16, MAX ]"));

/* The codec-type enum, under a type name of this plug-in's own: a process
 * that also loads GStreamer's AAC encoder (whose bit-rate type is
 * "GstFaacBrtype") registers both. */
GType gst_ve_codec_type_get_type(void)
{
    static gsize type = 0;
    static const GEnumValue values[] = {
        {KX_AVC_ENC, "KX_AVC_ENC", "H.264 encoding"},
        {KX_JPEG_ENC, "KX_JPEG_ENC", "MJPEG encoding"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstVeCodecType", values));
    return static_cast<GType>(type);
}

/* Luma rows of a frame: the height rounded up to a multiple of 16. */
guint32 luma_rows(guint32 height) { return (height + 15) / 16 * 16; }

/* Offsets of the chroma planes of a frame held in bytes: the capture
 * layout (luma rows rounded up to 16, U after them, V a quarter later)
 * when the frame is that large, else rows packed. Both have rows of the
 * frame's width: a frame whose rows GStreamer pads (odd widths) is in
 * neither. FALSE when the frame is in neither. */
gboolean input_layout(const GstVideoInfo *info, gsize bytes, guint32 w, guint32 h, guint32 *off1, guint32 *off2)
{
    const bool unpadded_rows = GST_VIDEO_INFO_PLANE_STRIDE(info, 0) == static_cast<gint>(w) &&
                               GST_VIDEO_INFO_PLANE_STRIDE(info, 1) == static_cast<gint>((w + 1) / 2) &&
                               GST_VIDEO_INFO_PLANE_STRIDE(info, 2) == static_cast<gint>((w + 1) / 2);
    if (!unpadded_rows)
        return FALSE;
    const gsize y16 = gsize{w} * luma_rows(h);
    if (bytes >= y16 + y16 / 2) {
        *off1 = static_cast<guint32>(y16);
        *off2 = static_cast<guint32>(y16 + y16 / 4);
        return TRUE;
    }
    const gsize y = gsize{w} * h, c = gsize{(w + 1) / 2} * ((h + 1) / 2);
    /* Packed rows, as GStreamer lays the frame out. */
    const bool packed = GST_VIDEO_INFO_PLANE_OFFSET(info, 1) == y && GST_VIDEO_INFO_PLANE_OFFSET(info, 2) == y + c;
    if (packed && bytes >= y + 2 * c) {
        *off1 = static_cast<guint32>(y);
        *off2 = static_cast<guint32>(y + c);
        return TRUE;
    }
    return FALSE;
}

/* Takes the stream buffer and the libion client where they are missing.
 * FALSE when the stream buffer cannot be had. */
gboolean take_resources(GstVe *ve)
{
    if (ve->KX_VE_DataQueue.virAddr == 0) {
        ve->KX_VE_DataQueue = KXL_CM_Alloc_CodecBuffer(VE_STREAM_BUFFER_SIZE, 16);
        GST_DEBUG_OBJECT(ve, ">DataQuque.size    : 0x%x\n", ve->KX_VE_DataQueue.size);
        GST_DEBUG_OBJECT(ve, ">DataQuque.virAddr : 0x%lx\n", static_cast<unsigned long>(ve->KX_VE_DataQueue.virAddr));
        GST_DEBUG_OBJECT(ve, ">DataQuque.phyAddr : 0x%x\n", ve->KX_VE_DataQueue.phyAddr);
    }
    if (ve->IonFd == 0) {
        const int fd = ion_open();
        ve->IonFd = fd > 0 ? static_cast<guint32>(fd) : 0;
    }
    return ve->KX_VE_DataQueue.virAddr != 0;
}

/* Whether downstream still holds the last output that wrapped the stream
 * buffer; the element forgets it once downstream has let go (or, with
 * forget, at once). */
gboolean last_wrap_held(GstVe *ve, gboolean forget)
{
    if (ve->last_wrap == nullptr)
        return FALSE;
    const gboolean held = GST_MINI_OBJECT_REFCOUNT_VALUE(ve->last_wrap) > 1;
    if (!held || forget) {
        gst_memory_unref(ve->last_wrap);
        ve->last_wrap = nullptr;
    }
    return held;
}

void release_resources(GstVe *ve)
{
    if (ve->KX_VE_DataQueue.virAddr != 0)
        KXL_CM_Free_CodecBuffer(&ve->KX_VE_DataQueue);
    ve->KX_VE_DataQueue = KX_VE_MEMORY_HANDLE{};
    last_wrap_held(ve, TRUE);
    if (ve->IonFd != 0) {
        ion_close(static_cast<int>(ve->IonFd));
        ve->IonFd = 0;
    }
    if (ve->InCopy.virt[0] != nullptr)
        KXL_CM_FreeMemory(1, &ve->InCopy, 0);
    ve->InCopy = KX_VID_BUFFER{};
}

void terminate_encoder(GstVe *ve)
{
    if (ve->EncoderInit != 0)
        KXL_VE_Terminate(&ve->KX_VE_Info);
    ve->EncoderInit = 0;
}

/* One chroma plane of the frame as a 4:2:0 plane of dw x dh samples: each
 * sample is the mean of the xs x ys source samples it covers (a last odd
 * column or row of the source covers fewer). xs = ys = 1 copies rows. */
void chroma_to_420(const guint8 *src, gint stride, guint32 sw, guint32 sh, guint32 xs, guint32 ys, guint8 *dst,
                   guint32 dw, guint32 dh)
{
    for (guint32 y = 0; y < dh; y++) {
        guint8 *out = dst + gsize{y} * dw;
        if (xs == 1 && ys == 1) {
            memcpy(out, src + gsize{y} * static_cast<gsize>(stride), dw);
            continue;
        }
        const guint32 y0 = y * ys, y1 = MIN(y0 + ys, sh);
        for (guint32 x = 0; x < dw; x++) {
            const guint32 x0 = x * xs, x1 = MIN(x0 + xs, sw);
            guint32 sum = 0, n = 0;
            for (guint32 r = y0; r < y1; r++)
                for (guint32 c = x0; c < x1; c++, n++)
                    sum += src[gsize{r} * static_cast<gsize>(stride) + c];
            out[x] = static_cast<guint8>((sum + n / 2) / n);
        }
    }
}

/* Copies a frame of unrecognised memory, of padded rows or of another
 * chroma sampling than 4:2:0 into the element's codec buffer, laid out as
 * the hardware reads it (luma rows rounded up to 16, the 4:2:0 chroma
 * planes after it, at the offsets given back); 4:2:2 and 4:4:4 chroma is
 * averaged down. Grows the buffer with the frame. FALSE when it cannot. */
gboolean copy_input(GstVe *ve, GstBuffer *buf, guint32 w, guint32 h, guint32 *phys, guint32 *off1,
                    guint32 *off2)
{
    if (ve->input_state == nullptr)
        return FALSE;
    /* A chroma plane of the capture layout is a quarter of the luma rows;
     * with an odd width its rows are half a sample wider than that. */
    const guint32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    const gsize y = gsize{w} * luma_rows(h);
    const gsize c = MAX(y / 4, gsize{cw} * ch);
    const gsize need = y + 2 * c;
    if (ve->InCopy.virt[0] != nullptr && static_cast<gsize>(ve->InCopy.sizes[0]) < need) {
        KXL_CM_FreeMemory(1, &ve->InCopy, 0);
        ve->InCopy = KX_VID_BUFFER{};
    }
    if (ve->InCopy.virt[0] == nullptr && KXL_CM_Alloc_OneMemory(&ve->InCopy, static_cast<uint32_t>(need)) != 0) {
        ve->InCopy = KX_VID_BUFFER{};
        return FALSE;
    }
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &ve->input_state->info, buf, GST_MAP_READ))
        return FALSE;
    uint8_t *dst[3] = {ve->InCopy.virt[0], ve->InCopy.virt[0] + y, ve->InCopy.virt[0] + y + c};
    for (int p = 0; p < 3; p++) {
        const guint8 *src = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
        if (p == 0) {
            chroma_to_420(src, stride, w, h, 1, 1, dst[0], w, h);
            continue;
        }
        const guint32 sw = static_cast<guint32>(GST_VIDEO_FRAME_COMP_WIDTH(&vf, p));
        const guint32 sh = static_cast<guint32>(GST_VIDEO_FRAME_COMP_HEIGHT(&vf, p));
        chroma_to_420(src, stride, sw, sh, sw > cw ? 2 : 1, sh > ch ? 2 : 1, dst[p], cw, ch);
    }
    gst_video_frame_unmap(&vf);
    *phys = ve->InCopy.phys[0];
    *off1 = static_cast<guint32>(y);
    *off2 = static_cast<guint32>(y + c);
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------------------
// Properties

static void gst_ve_set_property(GObject *object, guint property_id, const GValue *value, GParamSpec *pspec)
{
    GstVe *ve = GST_VE(object);
    KX_VE_PARAM_STR &p = ve->KX_VE_Info.Param;
    switch (property_id) {
    case PROP_CODEC_TYPE: {
        const guint32 codec = static_cast<guint32>(g_value_get_enum(value));
        if (ve->EncoderInit != 0 && codec != ve->OpenCodec) {
            /* The encoder stays opened for its codec until the stream stops. */
            GST_ELEMENT_WARNING(ve, LIBRARY, SETTINGS,
                                ("codec-type cannot change while the encoder runs (kept at %u)", ve->OpenCodec),
                                (nullptr));
            break;
        }
        p.CodecType = codec;
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.CodecType = %d\n", p.CodecType);
        break;
    }
    case PROP_WIDTH:
        p.Width = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Width = %d\n", p.Width);
        break;
    case PROP_HEIGHT:
        p.Height = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Height = %d\n", p.Height);
        break;
    case PROP_GOP:
        p.GOP = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.GOP = %d\n", p.GOP);
        break;
    case PROP_FPS:
        p.FPS = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.FPS = %d\n", p.FPS);
        break;
    case PROP_BITRATE:
        p.Bitrate = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Bitrate = %d\n", p.Bitrate);
        break;
    case PROP_MINQ:
        p.MinQuant = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.MinQuant = %d\n", p.MinQuant);
        break;
    case PROP_MAXQ:
        p.MaxQuant = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.MaxQuant = %d\n", p.MaxQuant);
        break;
    case PROP_DEFAULTQ:
        p.DefaultQuant = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.DefaultQuant = %d\n", p.DefaultQuant);
        break;
    case PROP_CBR:
        p.CBREn = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.CBREn = %d\n", p.CBREn);
        break;
    case PROP_JPEG_QUALITY:
        p.JpegQuality = static_cast<guint32>(g_value_get_int(value));
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.JpegQuality = %d\n", p.JpegQuality);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
}

static void gst_ve_get_property(GObject *object, guint property_id, GValue *value, GParamSpec *pspec)
{
    GstVe *ve = GST_VE(object);
    const KX_VE_PARAM_STR &p = ve->KX_VE_Info.Param;
    switch (property_id) {
    case PROP_CODEC_TYPE:
        g_value_set_enum(value, static_cast<gint>(p.CodecType));
        break;
    case PROP_WIDTH:
        g_value_set_int(value, static_cast<gint>(p.Width));
        break;
    case PROP_HEIGHT:
        g_value_set_int(value, static_cast<gint>(p.Height));
        break;
    case PROP_GOP:
        g_value_set_int(value, static_cast<gint>(p.GOP));
        break;
    case PROP_FPS:
        g_value_set_int(value, static_cast<gint>(p.FPS));
        break;
    case PROP_BITRATE:
        g_value_set_int(value, static_cast<gint>(p.Bitrate));
        break;
    case PROP_MINQ:
        g_value_set_int(value, static_cast<gint>(p.MinQuant));
        break;
    case PROP_MAXQ:
        g_value_set_int(value, static_cast<gint>(p.MaxQuant));
        break;
    case PROP_DEFAULTQ:
        g_value_set_int(value, static_cast<gint>(p.DefaultQuant));
        break;
    case PROP_CBR:
        g_value_set_int(value, static_cast<gint>(p.CBREn));
        break;
    case PROP_JPEG_QUALITY:
        g_value_set_int(value, static_cast<gint>(p.JpegQuality));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property_id, pspec);
        break;
    }
    GST_DEBUG_OBJECT(ve, "GET %s\n", pspec->name);
}

// ---------------------------------------------------------------------------
// Video-encoder operations

static gboolean gst_ve_start(GstVideoEncoder *encoder)
{
    GstVe *ve = GST_VE(encoder);
    GST_DEBUG_OBJECT(ve, "start");
    if (!take_resources(ve)) {
        GST_ELEMENT_ERROR(ve, RESOURCE, NO_SPACE_LEFT, ("no codec memory for the %d-byte stream buffer",
                                                        VE_STREAM_BUFFER_SIZE),
                          (nullptr));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_ve_stop(GstVideoEncoder *encoder)
{
    GstVe *ve = GST_VE(encoder);
    terminate_encoder(ve);
    release_resources(ve);
    if (ve->input_state != nullptr)
        gst_video_codec_state_unref(ve->input_state);
    ve->input_state = nullptr;
    return TRUE;
}

static gboolean gst_ve_set_format(GstVideoEncoder *encoder, GstVideoCodecState *state)
{
    GstVe *ve = GST_VE(encoder);
    const gint width = GST_VIDEO_INFO_WIDTH(&state->info), height = GST_VIDEO_INFO_HEIGHT(&state->info);
    if (ve->input_state != nullptr)
        gst_video_codec_state_unref(ve->input_state);
    ve->input_state = gst_video_codec_state_ref(state);

    GstCaps *caps;
    if (ve->KX_VE_Info.Param.CodecType == KX_AVC_ENC)
        caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                                   G_TYPE_STRING, "au", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                   "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    else if (ve->KX_VE_Info.Param.CodecType == KX_JPEG_ENC)
        caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                   "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    else
        caps = gst_caps_new_empty();
    GstVideoCodecState *out = gst_video_encoder_set_output_state(encoder, caps, state);
    if (out != nullptr)
        gst_video_codec_state_unref(out);
    return gst_video_encoder_negotiate(encoder);
}

static GstFlowReturn gst_ve_handle_frame(GstVideoEncoder *encoder, GstVideoCodecFrame *frame)
{
    GstVe *ve = GST_VE(encoder);
    if (frame == nullptr)
        return GST_FLOW_OK;
    GstBuffer *input = frame->input_buffer;
    const GstClockTime pts = GST_BUFFER_PTS(input), duration = GST_BUFFER_DURATION(input);

    GstVideoCodecState *st = ve->input_state;
    if (st == nullptr) {
        GST_ELEMENT_ERROR(ve, CORE, NEGOTIATION, ("a frame before its format"), (nullptr));
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const guint32 width = static_cast<guint32>(GST_VIDEO_INFO_WIDTH(&st->info));
    const guint32 height = static_cast<guint32>(GST_VIDEO_INFO_HEIGHT(&st->info));

    /* The source: by physical address. */
    GST_DEBUG_OBJECT(ve, "==============Input Buffer Info=================");
    GstMemory *in_mem = gst_buffer_peek_memory(input, 0);
    const int in_type = kx_ion_memory_classify(in_mem);
    gpointer virt = nullptr;
    guint32 phys = 0;
    GstMapInfo in_map;
    gboolean in_mapped = FALSE;
    switch (in_type) {
    case MEMTYPE_KX_ION_ALLOC: {
        GST_DEBUG_OBJECT(ve, "GST_VE : ION Dma Buffer type : (InMemType:%d)", in_type);
        in_mapped = gst_buffer_map(input, &in_map, GST_MAP_READ);
        auto *m = reinterpret_cast<KXIonAllocMem *>(in_mem);
        virt = static_cast<guint8 *>(m->virt_addr) + in_mem->offset;
        phys = m->phys_addr + static_cast<guint32>(in_mem->offset);
        break;
    }
    case MEMTYPE_KX_V4L2:
        GST_DEBUG_OBJECT(ve, "GST_VE : V4L2 Dma Buffer type : (InMemType:%d)", in_type);
        in_mapped = gst_buffer_map(input, &in_map, GST_MAP_READ);
        if (in_mapped) {
            virt = in_map.data;
            phys = ion_get_mmap_phys(static_cast<int>(ve->IonFd), in_map.data);
        }
        if (phys == 0) {
            printf("PHY Address = 0\n");
            if (in_mapped)
                gst_buffer_unmap(input, &in_map);
            GST_ELEMENT_WARNING(ve, RESOURCE, READ, ("a capture frame without physical address was dropped"),
                                (nullptr));
            return gst_video_encoder_finish_frame(encoder, frame);
        }
        break;
    default:
        GST_DEBUG_OBJECT(ve, "GST_VE : UnKnown Dma Buffer type : (InMemType:%d)", in_type);
        break;
    }
    /* Where the planes lie: the capture layout (luma rows rounded up to 16)
     * when the buffer is that large, else rows packed one after the other
     * (the scaler's frames, and buffers upstream made with this allocator).
     * A frame in neither layout, in memory of no known kind, or whose
     * chroma is not 4:2:0 (the hardware reads 4:2:0 only) is copied into
     * the capture layout. */
    guint32 off1 = 0, off2 = 0;
    if (in_type == MEMTYPE_UNKNOWN || GST_VIDEO_INFO_FORMAT(&st->info) != GST_VIDEO_FORMAT_I420 ||
        !input_layout(&st->info, gst_buffer_get_size(input), width, height, &off1, &off2)) {
        if (in_mapped)
            gst_buffer_unmap(input, &in_map);
        in_mapped = FALSE;
        if (!copy_input(ve, input, width, height, &phys, &off1, &off2)) {
            GST_ELEMENT_ERROR(ve, RESOURCE, NO_SPACE_LEFT, ("a %ux%u frame cannot be copied to codec memory",
                                                            width, height),
                              (nullptr));
            gst_video_codec_frame_unref(frame);
            return GST_FLOW_ERROR;
        }
        virt = ve->InCopy.virt[0];
    }
    GST_DEBUG_OBJECT(ve, "GST_VE : Virt:%lx, Phys : %x Size : %x FD:%d", reinterpret_cast<unsigned long>(virt), phys,
                     static_cast<unsigned>(gst_buffer_get_size(input)), 0);

    /* First frame: open the encoder with the parameters now in force. */
    if (ve->EncoderInit == 0) {
        KX_VE_PARAM_STR &p = ve->KX_VE_Info.Param;
        p.Width = width;
        p.Height = height;
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Width = %d", p.Width);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Height = %d", p.Height);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.CodecType = %d", p.CodecType);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.GOP = %d", p.GOP);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.FPS = %d", p.FPS);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.Bitrate = %d", p.Bitrate);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.MinQuant = %d", p.MinQuant);
        GST_DEBUG_OBJECT(ve, "SET KX_VE_Info.Param.MaxQuant = %d", p.MaxQuant);
        int rc = KXL_VE_Open(&ve->KX_VE_Info);
        if (rc == 0)
            rc = KXL_VE_Initialize(&ve->KX_VE_Info, &ve->KX_VE_DataQueue);
        if (rc == 0 && p.CodecType == KX_JPEG_ENC)
            rc = KXL_VE_Get_JpegHeader(&ve->KX_VE_Info);
        if (rc != 0) {
            if (ve->KX_VE_Info.Handle != nullptr)
                KXL_VE_Terminate(&ve->KX_VE_Info);
            if (in_mapped)
                gst_buffer_unmap(input, &in_map);
            GST_ELEMENT_ERROR(ve, LIBRARY, INIT, ("the encoder refused %ux%u codec %u", width, height, p.CodecType),
                              (nullptr));
            gst_video_codec_frame_unref(frame);
            return GST_FLOW_ERROR;
        }
        ve->OpenCodec = p.CodecType;
        ve->EncoderInit = 1;
    }

    /* The output buffer. */
    if (gst_video_encoder_allocate_output_frame(encoder, frame, VE_STREAM_BUFFER_SIZE) != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(ve, "gst_video_decoder_allocate_output_frame");
        if (in_mapped)
            gst_buffer_unmap(input, &in_map);
        GST_ELEMENT_ERROR(ve, RESOURCE, NO_SPACE_LEFT, ("no output buffer"), (nullptr));
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_ERROR;
    }
    /* Downstream offered nothing: the stream buffer is wrapped, unless
     * downstream still holds the last frame that wrapped it. */
    gboolean find_allocator = ve->FindAllocator == 1;
    if (!find_allocator && last_wrap_held(ve, FALSE)) {
        GstAllocator *kx = gst_allocator_find(KX_ION_MEMORY_TYPE);
        GstMemory *own = kx != nullptr ? gst_allocator_alloc(kx, VE_STREAM_BUFFER_SIZE, nullptr) : nullptr;
        if (kx != nullptr)
            gst_object_unref(kx);
        if (own == nullptr) {
            if (in_mapped)
                gst_buffer_unmap(input, &in_map);
            GST_ELEMENT_ERROR(ve, RESOURCE, NO_SPACE_LEFT, ("no codec memory for an output frame"), (nullptr));
            gst_video_codec_frame_unref(frame);
            return GST_FLOW_ERROR;
        }
        gst_buffer_remove_all_memory(frame->output_buffer);
        gst_buffer_append_memory(frame->output_buffer, own);
        find_allocator = TRUE;
    }
    GstMemory *out_mem = gst_buffer_peek_memory(frame->output_buffer, 0);
    const gboolean out_ion = find_allocator && out_mem != nullptr &&
                             gst_memory_is_type(out_mem, KX_ION_MEMORY_TYPE);
    if (ve->FindAllocator == 1)
        GST_DEBUG_OBJECT(ve, out_ion ? "GST_VE : ION Dma Buffer type : (InMemType:%d)"
                                     : "GST_VE : Unknown Dma Buffer type : (InMemType:%d)",
                         out_ion ? MEMTYPE_KX_ION_ALLOC : MEMTYPE_UNKNOWN);

    KX_VE_VIDEO_IN_STR vin{};
    vin.Width = width;
    vin.Height = height;
    vin.ForceI = 0;
    vin.PlaneNum = 3;
    vin.FSHOn = 0;
    vin.StreamWriteOffset = 0;
    vin.VideoPhys[0] = phys;
    vin.VideoPhys[1] = phys + off1;
    vin.VideoPhys[2] = phys + off2;
    if (virt != nullptr) {
        vin.VideoVirt[0] = static_cast<uint8_t *>(virt);
        vin.VideoVirt[1] = vin.VideoVirt[0] + off1;
        vin.VideoVirt[2] = vin.VideoVirt[0] + off2;
    }
    if (out_ion) {
        auto *m = reinterpret_cast<KXIonAllocMem *>(out_mem);
        vin.StreamWritePhyAddrss = m->phys_addr;
        vin.StreamWriteVirtAddrss = static_cast<uint8_t *>(m->virt_addr);
    }

    KX_VE_STREAM_OUT_STR vout{};
    g_mutex_lock(&GstVeMutex);
    const int rc = ve->OpenCodec == KX_JPEG_ENC ? KXL_VE_JpegEncode_Frame(&ve->KX_VE_Info, &vin, &vout)
                                                : KXL_VE_Encode_Frame(&ve->KX_VE_Info, &vin, &vout);
    g_mutex_unlock(&GstVeMutex);
    if (in_mapped)
        gst_buffer_unmap(input, &in_map);
    if (rc != 0 || vout.OutBuffer == nullptr || vout.StreamSize == 0) {
        /* Nothing usable came out: the frame is an error, never stale bytes. */
        GST_ELEMENT_ERROR(ve, STREAM, ENCODE, ("encoding a %ux%u frame failed (%d)", width, height, rc), (nullptr));
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_ERROR;
    }

    if (find_allocator) {
        GstMapInfo out_map;
        if (!gst_buffer_map(frame->output_buffer, &out_map, GST_MAP_WRITE)) {
            GST_ELEMENT_ERROR(ve, RESOURCE, WRITE, ("the output buffer cannot be written"), (nullptr));
            gst_video_codec_frame_unref(frame);
            return GST_FLOW_ERROR;
        }
        /* Where the stream did not land in place, it is copied. */
        if (out_map.data != vout.OutBuffer) {
            GST_DEBUG_OBJECT(ve, "==============Output Buffer Info=================");
            GST_DEBUG_OBJECT(ve, "out frame %p : %d", out_map.data, vout.StreamSize);
            memcpy(out_map.data, vout.OutBuffer, MIN(static_cast<gsize>(vout.StreamSize), out_map.size));
        }
        gst_buffer_unmap(frame->output_buffer, &out_map);
        gst_buffer_set_size(frame->output_buffer, vout.StreamSize);
    } else {
        auto *stream = reinterpret_cast<guint8 *>(ve->KX_VE_DataQueue.virAddr);
        if (vout.OutBuffer != stream) {
            /* A picture the library keeps in its own memory goes when the
             * encoder is terminated at the end of the stream, while a sink
             * may still hold the last output: it is put in the stream
             * buffer, which lives as long as the element. */
            if (vout.StreamSize > VE_STREAM_BUFFER_SIZE) {
                GST_ELEMENT_ERROR(ve, STREAM, ENCODE, ("a %u-byte picture does not fit the stream buffer",
                                                       vout.StreamSize),
                                  (nullptr));
                gst_video_codec_frame_unref(frame);
                return GST_FLOW_ERROR;
            }
            memmove(stream, vout.OutBuffer, vout.StreamSize);
        }
        KXIonAllocMem *w = kx_ion_memory_wrap(stream, ve->KX_VE_DataQueue.phyAddr, 0, vout.StreamSize);
        if (w == nullptr) {
            GST_ELEMENT_ERROR(ve, CORE, FAILED, ("no KXIonAlloc allocator is registered"), (nullptr));
            gst_video_codec_frame_unref(frame);
            return GST_FLOW_ERROR;
        }
        GST_DEBUG_OBJECT(ve, "out virt %lx phys %x", reinterpret_cast<unsigned long>(stream),
                         ve->KX_VE_DataQueue.phyAddr);
        gst_buffer_remove_all_memory(frame->output_buffer);
        gst_buffer_append_memory(frame->output_buffer, GST_MEMORY_CAST(w));
        ve->last_wrap = gst_memory_ref(GST_MEMORY_CAST(w));
    }

    GST_BUFFER_PTS(frame->output_buffer) = pts;
    GST_BUFFER_DURATION(frame->output_buffer) = duration;
    if (vout.Key == 1) {
        GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
        GST_BUFFER_FLAG_SET(frame->output_buffer, GST_BUFFER_FLAG_DISCONT);
    } else {
        GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
    }
    return gst_video_encoder_finish_frame(encoder, frame);
}

static GstFlowReturn gst_ve_finish(GstVideoEncoder *encoder)
{
    /* End of stream: the next frame, if any comes, opens the encoder anew. */
    terminate_encoder(GST_VE(encoder));
    return GST_FLOW_OK;
}

static gboolean gst_ve_decide_allocation(GstVideoEncoder *encoder, GstQuery *query)
{
    GstVe *ve = GST_VE(encoder);
    const guint pools = gst_query_get_n_allocation_pools(query);
    const guint params = gst_query_get_n_allocation_params(query);
    GST_DEBUG_OBJECT(ve, "N Alloc Pool : %d", pools);
    GST_DEBUG_OBJECT(ve, "N Alloc Param : %d", params);
    ve->FindAllocator = params > 0 ? 1 : 0;
    if (ve->FindAllocator == 0)
        GST_DEBUG_OBJECT(ve, "ve->FindAllocator = 0;");
    return TRUE;
}

static gboolean gst_ve_propose_allocation(GstVideoEncoder * /*encoder*/, GstQuery *query)
{
    kx_ion_memory_propose(query);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Object

static void gst_ve_finalize(GObject *object)
{
    GstVe *ve = GST_VE(object);
    terminate_encoder(ve);
    release_resources(ve);
    if (ve->input_state != nullptr)
        gst_video_codec_state_unref(ve->input_state);
    G_OBJECT_CLASS(gst_ve_parent_class)->finalize(object);
}

static void gst_ve_class_init(GstVeClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstVideoEncoderClass *ve_class = GST_VIDEO_ENCODER_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_set_static_metadata(element_class, "KXS5210 VPU video encoder", "Codec/Encoder/Video",
                                          "hardware-accelerated video encoding using the KXS5210 VPU engine",
                                          "kxbox");

    gobject_class->set_property = gst_ve_set_property;
    gobject_class->get_property = gst_ve_get_property;
    gobject_class->finalize = gst_ve_finalize;

    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
    g_object_class_install_property(gobject_class, PROP_WIDTH,
                                    g_param_spec_int("width", "Width", "size of input width", 0, 1920, 1920, rw));
    g_object_class_install_property(gobject_class, PROP_HEIGHT,
                                    g_param_spec_int("height", "Height", "size of input height", 0, 1080, 1080, rw));
    g_object_class_install_property(gobject_class, PROP_GOP, g_param_spec_int("gop", "GOP", "num of GOP", 1, 30, 30, rw));
    g_object_class_install_property(gobject_class, PROP_FPS, g_param_spec_int("fps", "FPS", "num of FPS", 1, 30, 30, rw));
    g_object_class_install_property(
        gobject_class, PROP_BITRATE,
        g_param_spec_int("bitrate", "Bitrate", "num of Bitrate", 1, 13000000, 6000000, rw));
    g_object_class_install_property(gobject_class, PROP_MINQ,
                                    g_param_spec_int("minq", "MINQ", "num of MIN Quant", 10, 51, 10, rw));
    g_object_class_install_property(gobject_class, PROP_MAXQ,
                                    g_param_spec_int("maxq", "MAXQ", "num of MAX Quant", 10, 51, 51, rw));
    g_object_class_install_property(gobject_class, PROP_DEFAULTQ,
                                    g_param_spec_int("defaultq", "DEFAULTQ", "num of Default Quant", 10, 51, 24, rw));
    g_object_class_install_property(gobject_class, PROP_CBR, g_param_spec_int("cbr", "CBR", "cbr enable", 0, 1, 1, rw));
    g_object_class_install_property(
        gobject_class, PROP_CODEC_TYPE,
        g_param_spec_enum("codec-type", "Codec Type (KX_AVC_ENC/KX_JPEG_ENC)",
                          "Codec Encoding Type (KX_AVC_ENC/KX_JPEG_ENC)", gst_ve_codec_type_get_type(), KX_AVC_ENC, rw));
    g_object_class_install_property(
        gobject_class, PROP_JPEG_QUALITY,
        g_param_spec_int("jpeg-quality", "Jpeg Quality (60 ~ 100)", "Jpeg Encoding Quality 60(Low) ~ 100(High)", 60,
                         100, 100, rw));

    ve_class->start = GST_DEBUG_FUNCPTR(gst_ve_start);
    ve_class->stop = GST_DEBUG_FUNCPTR(gst_ve_stop);
    ve_class->set_format = GST_DEBUG_FUNCPTR(gst_ve_set_format);
    ve_class->handle_frame = GST_DEBUG_FUNCPTR(gst_ve_handle_frame);
    ve_class->finish = GST_DEBUG_FUNCPTR(gst_ve_finish);
    ve_class->decide_allocation = GST_DEBUG_FUNCPTR(gst_ve_decide_allocation);
    ve_class->propose_allocation = GST_DEBUG_FUNCPTR(gst_ve_propose_allocation);
}

static void gst_ve_init(GstVe *ve)
{
    static gsize first = 0;
    if (g_once_init_enter(&first)) {
        /* The first ve element of the process: the allocator, unless another
         * plug-in registered one. */
        kx_ion_memory_init();
        g_once_init_leave(&first, 1);
    }
    take_resources(ve); /* start reports a stream buffer that could not be had */

    KX_VE_PARAM_STR &p = ve->KX_VE_Info.Param;
    p.CodecType = KX_AVC_ENC;
    p.Width = 1920;
    p.Height = 1080;
    p.GOP = 30;
    p.FPS = 30;
    p.Bitrate = 6000000;
    p.CBREn = 1;
    p.MinQuant = 10;
    p.MaxQuant = 51;
    p.DefaultQuant = 24;
    p.Skip = 0;
    p.JpegQuality = 100;
    ve->EncoderInit = 0;
    ve->FindAllocator = 0;
}

static gboolean plugin_init(GstPlugin *plugin)
{
    GST_DEBUG_CATEGORY_INIT(gst_ve_debug_category, "ve", 0, "debug category for ve element");
    return gst_element_register(plugin, "ve", GST_RANK_NONE, GST_TYPE_VE);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ve, "KXS5210 VPU video encoder", plugin_init, VERSION,
                  "Proprietary", "kxbox", "kxbox")

/* GStreamer finds a plug-in's descriptor by its file's name (libgstkxve). */
extern "C" GST_PLUGIN_EXPORT const GstPluginDesc *gst_plugin_kxve_get_desc(void);
const GstPluginDesc *gst_plugin_kxve_get_desc(void) { return gst_plugin_ve_get_desc(); }
