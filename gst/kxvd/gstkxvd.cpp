/*
 * gstkxvd.cpp - element "kxvd": H.264 decoded by the SoC's video
 * processing unit (libKXL_VD) into the decoder's own frame buffers, which
 * are handed downstream as KXIonAlloc memory without copying.
 *
 *   gst-launch-1.0 filesrc location=rec.avi ! avidemux ! kxvd ! fakesink
 *
 * The decoder is opened by the first frame with its sequence information
 * (the parameter sets in front of its first slice). Each output buffer
 * points at the decoder's picture: three KXIonAlloc memories, one per
 * plane, with a video meta giving their offsets and strides. The picture
 * goes back to the decoder once downstream has let go of the buffer; the
 * decoder may still write it again after cycling through its ring, so
 * downstream keeps no more pictures than the ring holds.
 *
 * Threads: the streaming thread; a buffer's release may come from any
 * thread downstream.
 */
#include "kx_ion_alloc.h"

#include "KXL_CM.h"
#include "KXL_VD.h"

#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <cstdio>

GST_DEBUG_CATEGORY_STATIC(gst_kxvd_debug_category);
#define GST_CAT_DEFAULT gst_kxvd_debug_category

// The instance structure holds what passes between calls: the mapped input, the decoder's handle
// and its last results, and the stream format not yet applied. base_kxvd has to stay the first
// member, because GObject casts the same pointer between GstKxvd and its parent types.
typedef struct _GstKxvd {
    GstVideoDecoder base_kxvd;

    // Borrowed from the base class for the time the input is mapped. unmap_current clears it
    // before the frame is finished or dropped, since either call gives the frame away.
    GstVideoCodecFrame *current_frame;
    GstMapInfo current_map;
    // 1 from the moment the sequence information has been accepted until stop. It is written under
    // vpu_lock, and picture_released reads it there to learn whether VDInfo still belongs to an
    // open decoder.
    guint32 vpu_inst_opened;
    KX_VD_INFO_STR VDInfo;
    KX_VD_STREAM_IN_STR VD_StreamIn;
    KX_VD_VIDEO_OUT_STR VD_VideoOut;
    GstVideoCodecState *current_output_state; /* the input state waiting to become an output state */
    GMutex vpu_lock;                          /* the decoder against releases from downstream */
} GstKxvd;

typedef struct _GstKxvdClass {
    GstVideoDecoderClass base_kxvd_class;
} GstKxvdClass;

GType gst_kxvd_get_type(void);
#define GST_TYPE_KXVD (gst_kxvd_get_type())
#define GST_KXVD(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KXVD, GstKxvd))

// Generates gst_kxvd_get_type and the gst_kxvd_parent_class pointer that finalize chains through.
// It finds gst_kxvd_class_init and gst_kxvd_init by name, so those names cannot change on their
// own.
G_DEFINE_TYPE(GstKxvd, gst_kxvd, GST_TYPE_VIDEO_DECODER)

namespace {

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, variant = (string) itu, framerate = (fraction) [ 0, MAX ], "
                    "width = (int) [ 16, MAX ], height = (int) [ 16, MAX ]"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw,format = (string) { I420, Y42B, Y444 }, width = (int) [ 16, MAX ], "
                    "height = (int) [ 16, MAX ], framerate = (fraction) [ 0, MAX ]"));

/* Length of the sequence information at the start of an Annex-B access
 * unit: everything up to the end of its last parameter set (SPS 7, PPS 8)
 * before the first slice; 0 when it holds no SPS. */
gsize sequence_header_length(const guint8 *p, gsize n)
{
    // The length is counted from the start of the buffer, so a delimiter or SEI unit in front of
    // the parameter sets is included. One that follows the last parameter set is not.
    gsize end = 0;
    bool sps = false;
    gsize i = 0;
    while (i + 3 <= n) {
        // Only the three-byte start code is matched. The four-byte form 00 00 00 01 matches one
        // byte later, after its leading zero has been stepped over.
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
            i++;
            continue;
        }
        const gsize nal = i + 3;
        if (nal >= n)
            break;
        const int type = p[nal] & 0x1F;
        /* The NAL unit runs to the next start code (a zero byte before it
         * belongs to the four-byte form). */
        gsize next = nal + 1;
        // Example: 00 00 00 01 67 AA 00 00 00 01 68 BB 00 00 00 01 65. The SPS begins at 4, the
        // next match is at 7 and steps back to 6, so end is 6. The PPS begins at 10 and ends at 12
        // in the same way. Type 5 at 16 stops the scan and the result is 12.
        while (next + 3 <= n && !(p[next] == 0 && p[next + 1] == 0 && p[next + 2] == 1))
            next++;
        if (next + 3 > n)
            next = n;
        else if (next > nal && p[next - 1] == 0)
            next--;
        // Parameter sets behind the first slice do not count. Without this stop the length could
        // run across picture data.
        if (type == 1 || type == 5)
            break;
        if (type == 7 || type == 8) {
            sps = sps || type == 7;
            end = next;
        }
        i = next;
    }
    // A PPS without an SPS gives 0, which handle_frame treats as a failure to open.
    return sps ? end : 0;
}

// One record per picture handed downstream. handle_frame allocates it when it wraps plane 0, and
// picture_released frees it together with the reference it carries.
struct Held {
    GstKxvd *kxvd; /* a reference while downstream holds the picture */
    gint32 index;
};

/* Downstream let go of a picture: it goes back to the decoder. */
void picture_released(gpointer data, GstMiniObject * /*where*/)
{
    auto *h = static_cast<Held *>(data);
    GstKxvd *kxvd = h->kxvd;
    // GMutex is not recursive and this callback runs wherever the last reference to the memory is
    // dropped. No code may therefore release an output buffer while it holds vpu_lock.
    g_mutex_lock(&kxvd->vpu_lock);
    // Once stop has closed the decoder there is nothing to hand the index back to, and only the
    // reference and the record are cleaned up.
    if (kxvd->vpu_inst_opened) {
        KX_VD_VIDEO_OUT_STR out{};
        out.BufferIndex = h->index;
        KXL_VD_Decoder_Release(&kxvd->VDInfo, &out);
    }
    g_mutex_unlock(&kxvd->vpu_lock);
    // This may be the last reference to the element, and finalize clears the mutex. The unlock
    // above has to come first, and kxvd must not be touched afterwards.
    gst_object_unref(kxvd);
    g_free(h);
}

// Ends the read mapping made by handle_frame. It must run before the frame is dropped or finished,
// because the mapping belongs to the frame's input buffer. A second call does nothing, as both
// fields are then cleared.
void unmap_current(GstKxvd *kxvd)
{
    if (kxvd->current_frame != nullptr && kxvd->current_map.data != nullptr)
        gst_buffer_unmap(kxvd->current_frame->input_buffer, &kxvd->current_map);
    kxvd->current_map = GstMapInfo{};
    kxvd->current_frame = nullptr;
}

} // namespace

// Claims no hardware, so starting succeeds even when the decoder cannot be opened. Such a failure
// appears with the first frame, in handle_frame.
static gboolean gst_kxvd_start(GstVideoDecoder *decoder)
{
    GST_INFO_OBJECT(decoder, "starting VPU decoder");
    GST_INFO_OBJECT(decoder, "VPU decoder started");
    return TRUE;
}

static gboolean gst_kxvd_stop(GstVideoDecoder *decoder)
{
    GstKxvd *kxvd = GST_KXVD(decoder);
    if (kxvd->current_output_state != nullptr)
        gst_video_codec_state_unref(kxvd->current_output_state);
    kxvd->current_output_state = nullptr;
    GST_INFO_OBJECT(kxvd, "VPU decoder stopped");
    // The lock keeps a release from downstream from using VDInfo while the decoder is being
    // terminated. A release that comes later finds the flag cleared.
    g_mutex_lock(&kxvd->vpu_lock);
    if (kxvd->vpu_inst_opened) {
        const int rc = KXL_VD_Terminate(&kxvd->VDInfo);
        if (rc == 0)
            printf("VPU unloaded\n");
        else if (rc == -1)
            printf("unloading VPU failed\n");
        else
            printf("VPU has already unloaded\n");
    }
    // Cleared whatever KXL_VD_Terminate returned. The result is only printed, and the next frame
    // after a restart opens the decoder anew.
    kxvd->vpu_inst_opened = 0;
    g_mutex_unlock(&kxvd->vpu_lock);
    return TRUE;
}

static gboolean gst_kxvd_set_format(GstVideoDecoder *decoder, GstVideoCodecState *state)
{
    GstKxvd *kxvd = GST_KXVD(decoder);
    GST_DEBUG_OBJECT(kxvd, "setting decoder format");
    // A state is still here when the format is set again before a picture has come out. Its
    // reference is dropped so that only the newest format is applied.
    if (kxvd->current_output_state != nullptr) {
        GST_DEBUG_OBJECT(kxvd, "cleaning up existing output state");
        gst_video_codec_state_unref(kxvd->current_output_state);
    }
    for (guint i = 0; state->caps != nullptr && i < gst_caps_get_size(state->caps); i++)
        GST_DEBUG_OBJECT(kxvd, "cap name :%s", gst_structure_get_name(gst_caps_get_structure(state->caps, i)));
    // Output caps are not set here, because their size is taken from the first decoded picture.
    // The reference keeps the state alive until handle_frame uses it or stop discards it.
    kxvd->current_output_state = gst_video_codec_state_ref(state);
    GST_DEBUG_OBJECT(kxvd, "setting format finished");
    return TRUE;
}

static gboolean gst_kxvd_reset(GstVideoDecoder *decoder, gboolean /*hard*/)
{
    GST_DEBUG_OBJECT(decoder, "reset");
    return TRUE;
}

// There is nothing to drain: handle_frame finishes or drops each frame before it returns, so the
// element holds none back.
static GstFlowReturn gst_kxvd_finish(GstVideoDecoder *decoder)
{
    GST_DEBUG_OBJECT(decoder, "finish");
    return GST_FLOW_OK;
}

// Takes one input buffer through mapping, opening the decoder if needed, decoding, and wrapping
// the picture. Each path ends by giving the frame back through drop_frame or finish_frame, and
// unmaps the input before that.
static GstFlowReturn gst_kxvd_handle_frame(GstVideoDecoder *decoder, GstVideoCodecFrame *frame)
{
    GstKxvd *kxvd = GST_KXVD(decoder);
    kxvd->current_frame = frame;
    if (!gst_buffer_map(frame->input_buffer, &kxvd->current_map, GST_MAP_READ)) {
        kxvd->current_frame = nullptr;
        GST_ELEMENT_ERROR(kxvd, RESOURCE, READ, ("an input buffer cannot be read"), (nullptr));
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }
    guint8 *data = kxvd->current_map.data;
    const gsize size = kxvd->current_map.size;
    GST_DEBUG_OBJECT(kxvd, "New frame %p : %d", data, static_cast<int>(size));

    // These stay 0 when the caps lack the fields. They are used only to open the decoder; the
    // output takes its size from the decoded picture.
    gint width = 0, height = 0;
    GstCaps *caps = gst_pad_get_current_caps(GST_VIDEO_DECODER_SINK_PAD(decoder));
    if (caps != nullptr) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        gst_caps_unref(caps);
    }

    // Opening needs no lock, since releases leave VDInfo alone while the flag is 0. The frame that
    // opens the decoder is not used up by it: it goes on to be decoded whole, parameter sets
    // included.
    if (!kxvd->vpu_inst_opened) {
        KX_VD_INFO_STR &info = kxvd->VDInfo;
        info = KX_VD_INFO_STR{};
        info.CodecType = KX_AVC_DEC;
        info.Width = static_cast<uint32_t>(width);
        info.Height = static_cast<uint32_t>(height);
        info.MP4Class = 1;
        info.Start = 1;
        int rc = KXL_VD_Open(&info);
        if (rc != 0) {
            unmap_current(kxvd);
            GST_ELEMENT_ERROR(kxvd, LIBRARY, INIT, ("KXL_VD_Open failed: %d", rc), (nullptr));
            gst_video_decoder_drop_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        /* The sequence information is the parameter sets in front of the
         * first slice, however long they are. */
        const gsize seq = sequence_header_length(data, size);
        info.SeqInAddress = data;
        info.SeqSize = static_cast<uint32_t>(seq);
        // Without an SPS the library is not asked at all and the open counts as failed, so the
        // first access unit has to bring its parameter sets.
        rc = seq > 0 ? KXL_VD_Set_Sequence_informaton(&info) : -1;
        if (rc < 0) {
            // The flag is still 0 here, so stop would not close this instance. It has to be
            // terminated on the spot.
            KXL_VD_Terminate(&info);
            unmap_current(kxvd);
            GST_ELEMENT_ERROR(kxvd, STREAM, DECODE,
                              ("ERROR :: KXL_VD_Set_Sequence_informaton (%u bytes of sequence information)",
                               static_cast<unsigned>(seq)),
                              (nullptr));
            gst_video_decoder_drop_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        g_mutex_lock(&kxvd->vpu_lock);
        kxvd->vpu_inst_opened = 1;
        g_mutex_unlock(&kxvd->vpu_lock);
        GST_DEBUG_OBJECT(kxvd, "KXL_VD_Get_BufferCount: %d", KXL_VD_Get_BufferCount_IDX(&info));
    }

    GST_DEBUG_OBJECT(kxvd, "starting decompress");
    kxvd->VD_StreamIn = KX_VD_STREAM_IN_STR{};
    kxvd->VD_StreamIn.StreamBuffer = data;
    kxvd->VD_StreamIn.StreamSize = static_cast<uint32_t>(size);
    kxvd->VD_StreamIn.TimeStamp = 0;
    kxvd->VD_VideoOut = KX_VD_VIDEO_OUT_STR{};
    // Held only for the decode call, so a release arriving from another thread waits for it and
    // cannot enter the library at the same time.
    g_mutex_lock(&kxvd->vpu_lock);
    const int rc = KXL_VD_Decoder_Frame(&kxvd->VDInfo, &kxvd->VD_StreamIn, &kxvd->VD_VideoOut);
    g_mutex_unlock(&kxvd->vpu_lock);
    // The compressed data is not read after the decode call, so one unmap here serves all the
    // paths below, which then only deal with the frame.
    unmap_current(kxvd);
    if (rc == 1) {
        /* Nothing to show from this input (parameter sets alone). */
        return gst_video_decoder_drop_frame(decoder, frame);
    }
    const KX_VID_BUFFER *pic = kxvd->VD_VideoOut.Buffer;
    if (rc != 0 || pic == nullptr) {
        GST_ELEMENT_ERROR(kxvd, STREAM, DECODE, ("ERROR::KXL_VD_Decoder_Frame:%d", rc), (nullptr));
        gst_video_decoder_drop_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }
    const guint32 w = kxvd->VD_VideoOut.Width, h = kxvd->VD_VideoOut.Height;
    const gint32 index = kxvd->VD_VideoOut.BufferIndex;
    GST_DEBUG_OBJECT(kxvd, "Width:%d, Height:%d, VideoDecIndex:%d, stream_size:%d", w, h, index,
                     static_cast<int>(size));

    // Runs for the first picture after each set_format; clearing the pending state makes later
    // frames skip it. The input state serves as the reference from which GStreamer carries over
    // details such as the frame rate.
    if (kxvd->current_output_state != nullptr) {
        GstVideoCodecState *out = gst_video_decoder_set_output_state(decoder, GST_VIDEO_FORMAT_I420, w, h,
                                                                      kxvd->current_output_state);
        // Has to be set before the negotiation below, which builds the output caps from this info.
        GST_VIDEO_INFO_INTERLACE_MODE(&out->info) = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
        gst_video_codec_state_unref(out);
        gst_video_codec_state_unref(kxvd->current_output_state);
        kxvd->current_output_state = nullptr;
        GST_DEBUG_OBJECT(kxvd, "using %s as video output format w:%d, h:%d", "I420", w, h);
        if (!gst_video_decoder_negotiate(decoder)) {
            gst_video_decoder_drop_frame(decoder, frame);
            return GST_FLOW_NOT_NEGOTIATED;
        }
    }

    /* The picture's planes as they lie in the decoder's buffer. */
    const gsize pw[3] = {w, (w + 1) / 2u, (w + 1) / 2u}, ph[3] = {h, (h + 1) / 2u, (h + 1) / 2u};
    GstBuffer *out = gst_buffer_new();
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint stride[GST_VIDEO_MAX_PLANES] = {0};
    gsize at = 0;
    for (int p = 0; p < 3; p++) {
        const gsize bytes = pw[p] * ph[p];
        // Guards against wrapping memory that is absent or shorter than the size announced
        // downstream.
        if (pic->virt[p] == nullptr || static_cast<gsize>(pic->sizes[p]) < bytes) {
            gst_buffer_unref(out);
            GST_ELEMENT_ERROR(kxvd, STREAM, DECODE, ("the decoder's picture %d lacks plane %d", index, p), (nullptr));
            gst_video_decoder_drop_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        // The memory is given the exact picture size, not the decoder's sizes[p]. The offsets
        // below are sums of these sizes, so each offset falls on the first byte of its own memory.
        KXIonAllocMem *m = kx_ion_memory_wrap(pic->virt[p], pic->phys[p], pic->fds[p], bytes);
        if (m == nullptr) {
            gst_buffer_unref(out);
            GST_ELEMENT_ERROR(kxvd, CORE, FAILED, ("no KXIonAlloc allocator is registered"), (nullptr));
            gst_video_decoder_drop_frame(decoder, frame);
            return GST_FLOW_ERROR;
        }
        GST_DEBUG_OBJECT(kxvd, "Video output buffer info :: idx:%d, fd:%d, vir:%p, phy:%x", index, pic->fds[p],
                         pic->virt[p], pic->phys[p]);
        // Only plane 0 carries the release, so a picture goes back once and not three times. It is
        // attached before the later planes are checked: if one of them fails, dropping the buffer
        // frees this memory and returns the picture.
        if (p == 0) {
            auto *h = g_new0(Held, 1);
            h->kxvd = GST_KXVD(gst_object_ref(kxvd));
            h->index = index;
            gst_mini_object_weak_ref(GST_MINI_OBJECT_CAST(m), picture_released, h);
        }
        // The buffer takes over the memory's reference, so m needs no unref of its own.
        gst_buffer_append_memory(out, GST_MEMORY_CAST(m));
        offset[p] = at;
        stride[p] = static_cast<gint>(pw[p]);
        // For 1920x1080 the planes hold 2073600, 518400 and 518400 bytes, giving the offsets 0,
        // 2073600 and 2592000.
        at += bytes;
    }
    // The default I420 layout rounds strides up to a multiple of four, while these rows are
    // packed. At width 1366 the stride here is 1366 and the default would be 1368, so downstream
    // must read the layout from this meta.
    gst_buffer_add_video_meta_full(out, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, w, h, 3, offset, stride);
    // The replace takes its own reference, and the unref after it leaves the frame as the only
    // owner. Otherwise the buffer would never be freed and its picture never returned.
    gst_buffer_replace(&frame->output_buffer, out);
    gst_buffer_unref(out);
    GST_DEBUG_OBJECT(kxvd, "decompressing finished");
    return gst_video_decoder_finish_frame(decoder, frame);
}

// Each picture still held downstream keeps a reference to the element, so the mutex is not cleared
// while a release is yet to come.
static void gst_kxvd_finalize(GObject *object)
{
    GstKxvd *kxvd = GST_KXVD(object);
    g_mutex_clear(&kxvd->vpu_lock);
    G_OBJECT_CLASS(gst_kxvd_parent_class)->finalize(object);
}

static void gst_kxvd_class_init(GstKxvdClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass *vd = GST_VIDEO_DECODER_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_set_static_metadata(element_class, "KXS5210 VPU video decoder", "Codec/Decoder/Video",
                                          "hardware-accelerated video decoding using the KXS5210 VPU engine",
                                          "kxbox");
    gobject_class->finalize = gst_kxvd_finalize;
    vd->start = GST_DEBUG_FUNCPTR(gst_kxvd_start);
    vd->stop = GST_DEBUG_FUNCPTR(gst_kxvd_stop);
    vd->set_format = GST_DEBUG_FUNCPTR(gst_kxvd_set_format);
    vd->reset = GST_DEBUG_FUNCPTR(gst_kxvd_reset);
    vd->finish = GST_DEBUG_FUNCPTR(gst_kxvd_finish);
    vd->handle_frame = GST_DEBUG_FUNCPTR(gst_kxvd_handle_frame);
}

// GObject hands over the instance filled with zeros, so current_frame and current_map already
// start out empty.
static void gst_kxvd_init(GstKxvd *kxvd)
{
    g_mutex_init(&kxvd->vpu_lock);
    kxvd->vpu_inst_opened = 0;
    kxvd->current_output_state = nullptr;
    kx_ion_memory_init();
}

static gboolean plugin_init(GstPlugin *plugin)
{
    // The category has to exist before the element logs anything, so it is set up ahead of the
    // registration.
    GST_DEBUG_CATEGORY_INIT(gst_kxvd_debug_category, "kxvd", 0, "debug category for kxvd element");
    // With rank NONE, automatic pluggers such as decodebin pass the element over, and a pipeline
    // has to name it.
    return gst_element_register(plugin, "kxvd", GST_RANK_NONE, GST_TYPE_KXVD);
}

// The unquoted name becomes part of the exported descriptor symbol, which GStreamer looks up from
// the library's file name, so the two have to agree.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kxvd, "KXS5210 VPU video decoder", plugin_init, VERSION,
                  "Proprietary", "kxbox", "kxbox")
