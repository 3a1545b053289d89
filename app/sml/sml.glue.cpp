/*
 * sml.glue.cpp - torvan's glue to the media layer: the handle block and its
 * setters, element creation and control, the camera parameter table, the
 * pop sessions, settings and the callbacks the media layer calls.
 *
 * Callers: start-up (parameter table), the record manager (pop sessions,
 * recording chain), the camera manager and the GUI (display), the players
 * (decoder chain). Threads: none of its own; the callbacks run on media
 * element threads.
 *
 * DESIGN: one handle block serves every element this process creates: the
 * media layer copies what it needs while SML_Create_Task runs, so the block
 * is only a staging area, filled index by index by the setters.
 */
#include "sml.glue.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "camera.manager.h"
#include "dit.snapshot.h"
#include "disk.manager.h"
#include "micom.receiver.h"
#include "record.write_text2.h"
#include "sml.glue.pending.h"
#include "system.setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

// Stages element settings in one handle block and has the media layer create, start and stop
// elements from it. sml_param_setup has to run first, because the chains take their sizes, rates
// and callbacks from this table. A chain calls an element's setter and then sml_element_open
// straight away, since some setters write the same fields of the block. Pop sessions, run-time
// settings and the overlay and snapshot callbacks sit on top of that. sml_release ends the tasks
// and makes the display and recording chains forget that they were built.
SML_PARAM sml_param[SML_PARAM_ENTRIES];
/* The driver-assistance window until its set-up (adas_setting_init) moves
 * it: 640 x 560 at (640, 300), delivered at that size. */
SML_ADAS_PARAM sml_adas_param = {640, 300, 640, 560, 640, 560};

namespace {

// A group of 30 pictures at a nominal 30 frames a second gives about one key frame a second.
// sml_vi_set_framerate keeps that ratio by setting both to the same number.
constexpr int kGop = 30;
constexpr int kFpsEncoder = 30;
constexpr int kQuantMin = 24, kQuantMax = 51, kQuantDefault = 24;
constexpr int kCodecH264 = 16;
constexpr int kCodecJpeg = 32;
constexpr const char *kBuildTag = "2383M";
// Ten minutes, the shortest gap between two snapshots asked for by dit_snapshot_trigger.
constexpr double kSnapshotIntervalSec = 600.0;

// No lock guards this block. A setter and the sml_element_open that depends on it have to run as a
// pair, without another thread filling the block in between.
SML_HANDLE g_handle;

/* Bit rates in units of 1024 bit/s: rows by capture size, three qualities. */
struct BitRateRow {
    int width, height;
    // Indexed by quality 0 to 2, and multiplied by 1024 before it goes to the encoder.
    int rate[3];
};
// The first row doubles as the fallback for a capture size that is not listed, so its place
// matters. The start values in set_entry equal the top quality here: 12288 * 1024 is 0xC00000 and
// 6144 * 1024 is 0x600000.
constexpr BitRateRow s_bitRateTable[] = {
    {1920, 1080, {8192, 10240, 12288}}, {1280, 720, {4096, 5120, 6144}},
    {720, 480, {512, 1024, 2048}},      {720, 240, {512, 1024, 1024}},
    {360, 360, {512, 1024, 1024}},      {640, 480, {512, 1024, 2048}},
    {800, 480, {512, 1024, 2048}},
};

// Guards the three variables below, which dit_snapshot_trigger reads and writes.
std::mutex g_snapshot_lock;
time_t g_last_snapshot = 0;
bool g_snapshot_taken = false;
float g_front_fps = 0.0f;

// Gives the short name used in the creation error message. Only a single element type matches; a
// mask of several types gives UNKNOWN.
const char *kind_tag(uint32_t type)
{
    switch (type) {
    case FUNC_TYPE_VIDEOSRC: return "VI";
    case FUNC_TYPE_TEXTOVERLAY: return "TO";
    case FUNC_TYPE_ENC_H264: return "VE";
    case FUNC_TYPE_SCALER: return "SC";
    case FUNC_TYPE_RAWDATA: return "RD";
    case FUNC_TYPE_SNAPSHOT: return "SS";
    case FUNC_TYPE_DISPLAY: return "GX";
    case FUNC_TYPE_AUDIOENC: return "AE";
    case FUNC_TYPE_AUDIODEC: return "AD";
    case FUNC_TYPE_DEC_H264: return "VD";
    case FUNC_TYPE_DEC_JPEG: return "JD";
    case FUNC_TYPE_KX_POP_QUEUE: return "FUNC_TYPE_KX_POP_QUEUE";
    default: return "UNKNOWN";
    }
}

// Fills one table entry. The front camera has channel 0 and view index 2, the rear one channel 1
// and view index 3; the rear size does not depend on the resolution setting.
void set_entry(SML_PARAM &p, bool front, int resolution)
{
    p.channel = front ? 0 : 1;
    p.view_index = front ? 2 : 3;
    if (!front) {
        p.width = 1280;
        p.height = 720;
        p.bitrate = 0x600000;
    } else if (resolution == 0) {
        p.width = 1920;
        p.height = 1080;
        p.bitrate = 0xC00000;
    } else if (resolution == 1) {
        p.width = 1280;
        p.height = 720;
        p.bitrate = 0x600000;
    } /* other values leave the size and bit rate unset */
    p.view_width = 320;
    p.view_height = 240;
    p.framerate = front ? 27 : 30;
    p.audio_bits = 16;
    p.audio_rate = 22050;
    p.font = 1;
    p.display_type = 1;
    p.channel_type = 2;
    p.motion_callback = nullptr;   /* the motion events belong to the event manager */
    p.snapshot_callback = snap_shot_callback_hlx;
    p.overlay_callback = front ? textoverlay_proc_front : textoverlay_proc_rear;
    // Chosen by the entry's address and not by the front flag, so entry 2, also a front entry,
    // gets the same data callback as the rear ones.
    p.data_callback = &p == &sml_param[0] ? update_gsensor_gps_data_hlx : update_gsensor_gps_data;
}

} // namespace

/* ---- parameter table ---------------------------------------------------------- */

int sml_param_setup(void)
{
    int resolution = GetSetup_usResolution();
    // Even entries describe the front camera and odd ones the rear, which lets the table be
    // indexed by channel (0, 1) or by view index (2, 3).
    for (int i = 0; i < SML_PARAM_ENTRIES; i++)
        set_entry(sml_param[i], i % 2 == 0, resolution);
    return 0;
}

int sml_front_width_get(void)
{
    return sml_param[0].width;
}

int sml_front_height_get(void)
{
    return sml_param[0].height;
}

int sml_ve_resolution_get(int channel, int *width, int *height)
{
    // On a bad channel the outputs are left untouched, so callers have to check the result before
    // using them.
    if (channel < 0 || channel >= SML_PARAM_ENTRIES)
        return -1;
    *width = sml_param[channel].width;
    *height = sml_param[channel].height;
    return 0;
}

int sml_ae_get_param(int *rate, int *bits)
{
    *rate = sml_param[0].audio_rate;
    *bits = sml_param[0].audio_bits;
    return 0;
}

// Looks up the bit rate for the channel's capture size and sends it to the encoder. For 1280 x 720
// at quality 1 that is 5120 * 1024 = 5242880 bit/s. Neither sml_param nor the handle block is
// changed.
int sml_ve_set_parameter_bitrate(int channel, int quality)
{
    if (channel < 0 || channel >= SML_PARAM_ENTRIES || quality < 0 || quality > 2)
        return -1;
    const BitRateRow *row = &s_bitRateTable[0];
    // Each size appears once in the table, so running on after a match cannot change the row.
    for (const BitRateRow &r : s_bitRateTable)
        if (r.width == sml_param[channel].width && r.height == sml_param[channel].height)
            row = &r;
    return SML_VE_Set_Parameter_Bitrate(channel, row->rate[quality] * 1024);
}

/* ---- handle block and elements ---------------------------------------------------- */

SML_HANDLE *sml_handle(void)
{
    return &g_handle;
}

// Creates one element from whatever the setters left in the handle block, and records its routing:
// sink is the input it reads, src the outputs it feeds. Returns 0 or -1.
int sml_element_open(uint32_t type, uint32_t index, uint32_t sink, uint32_t src, uint32_t src_act)
{
    g_handle.func_type = type;
    g_handle.index = index;
    g_handle.run = 1;
    // Protects the routing arrays. A larger index skips them, but creation is still attempted.
    if (index < SML_MAX_INDEX) {
        g_handle.sink[index] = sink;
        g_handle.src[index] = src;
        g_handle.srcAct[index] = src_act;
    }
    // Called before each creation, so no chain needs an initialisation step of its own.
    SML_Init_Task();
    SML_RET rc = SML_Create_Task(static_cast<uint16_t>(index), type, &g_handle);
    // An element that exists already counts as success. sml_encoder_open relies on this when
    // start-up has made the audio capture before it.
    if (rc != SML_RET_OK && rc != SML_RET_ALREADY_INIT) {
        printf("ERROR:: sml_element_open:: %s!\n", kind_tag(type));
        return -1;
    }
    return 0;
}

int sml_element_close(uint32_t, uint32_t)
{
    return 0; /* elements live until the media layer is released */
}

int sml_element_start(uint32_t mask)
{
    // The queue is emptied before the tasks run, so that readers do not receive frames left from
    // before the last stop. Resetting after the start could drop new frames.
    if (mask & FUNC_TYPE_KX_POP_QUEUE)
        SML_NQ_Reset_Queue();
    return SML_Start_Task(mask);
}

int sml_element_stop(uint32_t mask)
{
    return SML_Stop_Task(mask);
}

int sml_element_start_idx(uint32_t index, uint32_t mask)
{
    // The same rule as in sml_element_start. The reset takes no index, so it is not limited to the
    // element being started.
    if (mask & FUNC_TYPE_KX_POP_QUEUE)
        SML_NQ_Reset_Queue();
    return SML_Start_Task_IDX(index, mask);
}

int sml_element_stop_idx(uint32_t index, uint32_t mask)
{
    return SML_Stop_Task_IDX(index, mask);
}

// Stages the capture settings for one video path. The index is not checked, so callers must pass a
// valid one; the chains use channels 0 and 1 and view indexes 2 and 3.
int sml_vi_param(int index, int width, int height, int framerate)
{
    SML_VI_STR &v = g_handle.stVIinout[index];
    v.enable = true;
    v.Width = static_cast<uint32_t>(width);
    v.Height = static_cast<uint32_t>(height);
    // The crop covers the full picture. Its sides are 16-bit signed, so width and height must not
    // exceed 32767.
    v.stCropRect = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
    v.framerate = static_cast<uint32_t>(framerate);
    v.VideoInterface = 0;
    v.InputType = 0;
    v.Pixelformat = 0;
    g_handle.texoverlay_prebuf_cnt = 0;
    fprintf(stderr, "vi param is index %d, width %d, height %d, framerate %d \n", index, width,
            height, framerate);
    return 0;
}

int sml_to_param(int index, int font_size, SML_VIDEO_CALLBACK callback)
{
    SML_TEXTOVERLAY &t = g_handle.stTextOverlay[index];
    t.callback_data = callback;
    t.status = 1;
    t.font_size = font_size;
    return 0;
}

// Stages an H.264 encoder with constant bit rate. The bitrate is in bit/s, not in the 1024 units
// of s_bitRateTable. Apart from size, bit rate and callback the values are fixed, and the default
// quantiser equals the minimum, 24.
int sml_ve_param(int index, int width, int height, int framerate, int bitrate,
                 SML_PUSH_CALLBACK callback)
{
    (void)framerate; /* the encoder runs its rate control at 30 */
    SML_VE_STR &e = g_handle.stVideoEncoder[index];
    e.callback_header = callback;
    e.ud_status = 1;
    e.CodecType = kCodecH264;
    e.Width = static_cast<uint32_t>(width);
    e.Height = static_cast<uint32_t>(height);
    e.GOP = kGop;
    e.FPS = kFpsEncoder;
    e.Bitrate = static_cast<uint32_t>(bitrate);
    e.CBREn = 1;
    e.MinQuant = kQuantMin;
    e.MaxQuant = kQuantMax;
    e.DefaultQuant = kQuantDefault;
    e.Skip = 0;
    return 0;
}

// Stages a JPEG snapshot element. The quality argument is ignored and 0 is stored in its place.
int sml_ss_param(int index, int width, int height, int quality, SML_SNAPSHOT_CALLBACK callback)
{
    (void)quality;
    SML_SNAPSHOT &s = g_handle.stSnapshotInfo[index];
    s.callback_data = callback;
    s.width = width;
    s.height = height;
    s.codec_type = kCodecJpeg;
    s.jpeg_quaility = 0;
    s.debug = 0;
    // This overwrites the encoder record at the same index. The display chain passes view indexes
    // 2 and 3 while the recording encoders use 0 and 1, which keeps a snapshot from turning a
    // recording encoder's settings into JPEG.
    g_handle.stVideoEncoder[index].CodecType = kCodecJpeg;
    g_handle.stVideoEncoder[index].Width = static_cast<uint32_t>(width);
    g_handle.stVideoEncoder[index].Height = static_cast<uint32_t>(height);
    return 0;
}

// Unlike sml_ss_param it leaves the video encoder record alone; the quality argument is ignored
// here too.
int sml_je_param(int index, int width, int height, int quality, SML_JPEG_CALLBACK callback)
{
    (void)quality;
    SML_JE_STR &j = g_handle.tJpegInfo[index];
    j.callback_data = callback;
    j.width = width;
    j.height = height;
    j.codec_type = kCodecJpeg;
    j.jpeg_quaility = 0;
    return 0;
}

// Stages the live view's first placement; sml_display_layer_set positions the layers again
// afterwards. The LCD size is fixed at 320 x 240 whatever the arguments say.
int sml_gx_param(int index, int view_width, int view_height, int display_type, int channel_type)
{
    (void)view_height;
    g_handle.gx_lcd_virtual_w = 320;
    g_handle.gx_lcd_virtual_h = 240;
    g_handle.gx_display_type = static_cast<uint16_t>(display_type);
    g_handle.gx_channel_type = static_cast<uint16_t>(channel_type);
    SML_DISPLAY_POS &p = g_handle.gx_lcd_live[index];
    // Even indexes are the front camera and fill 320 x 180. Odd ones are the rear inset, placed at
    // half the view width: 320 / 2 = 160, as in the inset layouts of sml.display.cpp.
    if (index % 2 == 0)
        p = {320, 180, 0, 0, 0, 4};
    else
        p = {160, 90, view_width / 2, 0, 1, 5};
    return 0;
}

// Stages a scaler that cuts the source rectangle and delivers it at the target size and rate.
// Values are stored unsigned, so a negative coordinate would turn into a huge one.
int sml_sc_param(int index, int src_x, int src_y, int src_w, int src_h, int trg_w, int trg_h, int fps)
{
    SML_SC_STR &s = g_handle.stSCinfo[index];
    s.src_x = static_cast<uint32_t>(src_x);
    s.src_y = static_cast<uint32_t>(src_y);
    s.src_width = static_cast<uint32_t>(src_w);
    s.src_height = static_cast<uint32_t>(src_h);
    s.trg_width = static_cast<uint32_t>(trg_w);
    s.trg_height = static_cast<uint32_t>(trg_h);
    s.frc_fps = static_cast<uint16_t>(fps);
    s.debug = 0;
    return 0;
}

int sml_rd_param(int index, SML_VIDEO_CALLBACK callback)
{
    g_handle.stRawData[index].callback_data = callback;
    return 0;
}

int sml_md_param(int index, SML_MD_CALLBACK callback)
{
    g_handle.stMotionDetection[index].callback_data = callback;
    // These two fields belong to the whole block, not to the index, so each call resets them for
    // all motion elements.
    g_handle.drawMacroBlock_DP_type = 0;
    g_handle.md_fps = 0;
    return 0;
}

// Stages the audio capture. Callers pass the sample size in bits as format and a volume index,
// which is multiplied by 6: index 5 becomes 30.
int sml_ae_param(int channel, int format, int rate, int volume, int mute)
{
    g_handle.channel = static_cast<uint32_t>(channel);
    g_handle.audio_input_format = static_cast<uint16_t>(format);
    g_handle.sampling_rate = static_cast<uint32_t>(rate);
    g_handle.ae_volume = static_cast<uint16_t>(volume * 6);
    // The argument works as a recording switch: 1 stores 0 and leaves the sound on, while any
    // other value stores 1 and mutes.
    g_handle.ae_mute = mute != 1 ? 1 : 0;
    g_handle.audio_enc_fps = 0;
    return 0;
}

// Writes the same channel, format and rate fields as sml_ae_param. The playback element therefore
// has to be opened before the capture settings are staged, and the other way round.
int sml_ad_param(int channel, int format, int rate)
{
    g_handle.channel = static_cast<uint32_t>(channel);
    g_handle.audio_input_format = static_cast<uint16_t>(format);
    g_handle.sampling_rate = static_cast<uint32_t>(rate);
    return 0;
}

// There is one decoder size for all indexes, so sml_decoder_start stages and opens each channel in
// turn instead of staging both first.
int sml_vd_param(int index, int width, int height)
{
    (void)index;
    g_handle.vd_width = width;
    g_handle.vd_height = height;
    g_handle.vd_display_type = 1;
    return 0;
}

int sml_vd_update_fps(int channel, int fps)
{
    (void)channel;
    // One value shared by both channels; it is written to the handle block only, without a call to
    // the media layer.
    g_handle.dec_h264_fps = static_cast<uint16_t>(fps);
    return 0;
}

/* ---- pop sessions --------------------------------------------------------------- */

int sml_nq_open(uint32_t channel_mask, SML_POP_CALLBACK callback)
{
    // Opens a reader on the recording queue and returns its session id, or -1. The id also serves
    // as the element index and as the index into stPopQueue.
    SML_Init_Task();
    int32_t id = SML_NQ_Create_pop(channel_mask, callback);
    if (id < 0) {
        printf("ERROR:: sml_element_open:: FUNC_TYPE_KX_POP_QUEUE!\n");
        return -1;
    }
    // A session begins switched off, both in the queue and in the record below, so the callback
    // can be set up before frames are wanted. sml_nq_onoff(id, 1) turns it on.
    SML_NQ_Set_StatusOfQueue(id, 0);
    SML_POPQUEUE &q = g_handle.stPopQueue[id];
    q.pop_session_id = id;
    q.callback_data = callback;
    q.status = 0;
    q.is_disk = 1;
    if (sml_element_open(FUNC_TYPE_KX_POP_QUEUE, static_cast<uint32_t>(id), 0, 0, 0) != 0)
        return -1;
    return id;
}

int sml_nq_close(int id)
{
    // Delivery is switched off before the session is closed.
    SML_NQ_Set_StatusOfQueue(id, 0);
    SML_NQ_Close_pop(id);
    return 0;
}

int sml_nq_reset(int id)
{
    SML_NQ_Reset_pop(id);
    return 0;
}

int sml_nq_force_reset(int id)
{
    dbgMsg(5, "[%s:%d:%s] session_id %d \n", __FILE__, __LINE__, __func__, id);
    SML_NQ_Force_Reset_pop(id);
    return 0;
}

int sml_nq_onoff(int id, int onoff)
{
    dbgMsg(5, "[%s:%d:%s] session_id %d onoff %d \n", __FILE__, __LINE__, __func__, id, onoff);
    // Only 1 switches the session on; any other value switches it off.
    SML_NQ_Set_StatusOfQueue(id, onoff == 1 ? 1 : 0);
    return 0;
}

int sml_popID_get(int id)
{
    return SML_NQ_Get_PopId(id);
}

int sml_popID_set(int id, int popid)
{
    SML_NQ_Set_PopId(id, popid);
    return 0;
}

/* ---- settings ------------------------------------------------------------------ */

int sml_motion_threshhold_setting(int level)
{
    // Level 0 gives 10, level 1 gives 30, and every other value, negative ones included, gives 50.
    int percent = level == 0 ? 10 : level == 1 ? 30 : 50;
    // These are the view indexes of the front and rear cameras, so both get the same setting.
    for (int index : {2, 3})
        SML_GLUE_CALL(SML_MD_Set_MotionDetection_Param, index, percent, 18, 3000, 100, 2000);
    return 0;
}

// Takes bit/s directly, without the table lookup of sml_ve_set_parameter_bitrate. The handle block
// is updated along with the running encoder so that the two agree; the channel is not checked.
int sml_ve_set_bitrate(int channel, int bitrate)
{
    g_handle.stVideoEncoder[channel].Bitrate = static_cast<uint32_t>(bitrate);
    return SML_VE_Set_Parameter_Bitrate(channel, bitrate);
}

int sml_vi_set_framerate(int channel, int fps)
{
    // With the group length equal to the frame rate there is one key frame a second: 15 frames a
    // second gives a group of 15. The capture rate is changed together with the encoder's.
    // sml_param keeps the old rate, which a rebuilt chain would use again.
    g_handle.stVideoEncoder[channel].GOP = static_cast<uint32_t>(fps);
    g_handle.stVideoEncoder[channel].FPS = static_cast<uint32_t>(fps);
    g_handle.stVIinout[channel].framerate = static_cast<uint32_t>(fps);
    SML_VE_Set_Parameter_GOP(channel, fps);
    SML_VE_Set_Parameter_FPS(channel, fps);
    SML_VI_Set_Parameter_FPS(channel, fps);
    return 0;
}

int sml_textoverlay_draw(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index,
                         const char *text, int x, int y, int font)
{
    return SML_TO_Draw_TextOverlay(buffer, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                   static_cast<int32_t>(index), text, x, y, font);
}

int sml_us_scan_devices(void)
{
    int n = SML_GLUE_CALL(SML_US_Get_ScanDevices);
    return n == SML_GLUE_MISSING ? 0 : n; /* no USB camera element: no USB cameras */
}

int sml_ss_snapshot(void)
{
    return SML_GLUE_CALL(SML_SS_Get_Snapshot_Image, 2, 1);
}

// Switches the front view's scaler to the whole picture at 480 x 320 and 10 frames a second,
// replacing the window staged by sml_display_open.
int sml_sc_param_reset(void)
{
    sml_element_stop(FUNC_TYPE_SCALER);
    struct timespec ts = {0, 500 * 1000 * 1000};
    // Gives the scaler half a second after the stop before its settings change. The calling thread
    // is blocked for that time.
    nanosleep(&ts, nullptr);
    sml_sc_param(2, 0, 0, sml_param[2].width, sml_param[2].height, 480, 320, 10);
    SML_SC_Param_Resetting(&g_handle.stSCinfo[2], 2, 0);
    sml_element_start(FUNC_TYPE_SCALER);
    return 0;
}

void sml_encoder_forget(void);
void sml_display_forget(void);

int sml_release(void)
{
    // The tasks end first, and only then are the built flags cleared. With the flags still set,
    // the next start would try to switch on elements that no longer exist. sml_display_forget also
    // closes the compositor's command channel.
    SML_Exit_Task();
    sml_encoder_forget();
    sml_display_forget();
    return 0;
}

/* ---- callbacks -------------------------------------------------------------------- */

int32_t textoverlay_proc_front(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height,
                               uint32_t index)
{
    // Large enough for the longest line: the version is cut to 16 characters, and with the tag and
    // an 11-character number the text stays near 40.
    char text[64];
    snprintf(text, sizeof(text), "%dCH", get_camera_max_channel());
    sml_textoverlay_draw(buffer, width, height, index, text, 40, 40, 1);
    snprintf(text, sizeof(text), "ver %.16s(%s)(%d)", GetProductFWVersion(), kBuildTag,
             get_mcu_fw_version());
    // Placed from the bottom right corner, so it follows the frame size: on 1920 x 1080 it starts
    // at (1540, 1040).
    sml_textoverlay_draw(buffer, width, height, index, text, static_cast<int>(width) - 380,
                         static_cast<int>(height) - 40, 3);
    return 0;
}

int32_t textoverlay_proc_rear(KX_VID_BUFFER *, uint32_t, uint32_t, uint32_t)
{
    // Rear frames go on to the encoder without any text.
    return 0;
}

// Receives a finished snapshot and passes the JPEG to the snapshot module. Missing records and
// pictures taken in parking mode are dropped, and each path returns 0.
int32_t snap_shot_callback_hlx(void *record, uint32_t, uint32_t, uint32_t)
{
    if (record == nullptr || is_mcu_parking_mode())
        return 0;
    /* the record: snapshot_cnt, snapshot_ctl, size[5], width[5], height[5],
     * then the pictures */
    const auto *words = static_cast<const uint32_t *>(record);
    const uint32_t count = words[0];
    // Word 2 is size[0], the byte length of the first picture.
    const uint32_t length = words[2];
    if (count != 1) {
        printf("[ERROR] %s::%d >>> snapshot count value is bad!! = [%d] \n", "sml", __LINE__,
               static_cast<int>(count));
        return 0;
    }
    // The pictures begin after 2 + 5 + 5 + 5 = 17 words, which is 68 bytes. A picture of
    // SNAP_BUFFER_BYTES or more is dropped without a message.
    if (snap_is_open() && length < SNAP_BUFFER_BYTES)
        snap_put_picture(static_cast<const uint8_t *>(record) + 17 * sizeof(uint32_t), length);
    return 0;
}

// Asks for a snapshot at most once in ten minutes. Returns -1 when the disk is not ready or the
// feature is off, and 0 otherwise, also when the request came too early.
int dit_snapshot_trigger(void)
{
    if (!DiskManagerIsReady() || stUsetup.usB2BUseDit == 0)
        return -1;
    // Makes the time check and the new time stamp one step, so two threads triggering together
    // cannot both pass.
    std::lock_guard<std::mutex> guard(g_snapshot_lock);
    time_t now = time(nullptr);
    // The absolute difference also lets a request through when the clock was set back by ten
    // minutes or more; otherwise snapshots would wait until the old time came round again.
    if (g_snapshot_taken && std::fabs(difftime(now, g_last_snapshot)) < kSnapshotIntervalSec)
        return 0;
    g_snapshot_taken = true;
    g_last_snapshot = now;
    // Until a front capture rate of at least 1 has been read, a call only reads the rate and takes
    // no picture. The time stamp is already set by then, so such a call starts the ten-minute
    // interval too.
    if (g_front_fps < 1.0f) {
        g_front_fps = SML_VI_Get_CaptureChannel_FPS(0);
        return 0;
    }
    sml_ss_snapshot();
    return 0;
}
