/*
 * sml_types.h - the media layer's public records: element kinds, result
 * codes, routing bits and the element handle block (SML_HANDLE).
 *
 * Callers: every program that builds pipelines out of media-layer elements
 * (the main application's glue; the camera streaming tool) and
 * the media layer itself. The handle block lives in the caller's memory and
 * is read only while SML_Create_Task runs; it never leaves the
 * process, so its layout is the host's own. The records that do leave the
 * process (KX_FSH) are in include/kx/kx_fsh.h.
 */
#pragma once

#include "KXL_CM.h"
#include "KXL_VE.h"
#include "kx/kx_fsh.h"

#include <semaphore.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- element kinds: one bit each -------------------------- */
typedef enum tagFUNCTION_TYPE {
    FUNC_TYPE_VIDEOSRC = 1,
    FUNC_TYPE_FILESRC = 2,
    FUNC_TYPE_DISPLAY = 4,
    FUNC_TYPE_SCALER = 8,
    FUNC_TYPE_TEXTOVERLAY = 16,
    FUNC_TYPE_ENC_H264 = 32,
    FUNC_TYPE_ENC_JPEG = 64,
    FUNC_TYPE_MOTION = 128,
    FUNC_TYPE_RAWDATA = 256,
    FUNC_TYPE_SNAPSHOT = 512,
    FUNC_TYPE_AUDIOENC = 1024,
    FUNC_TYPE_AUDIOENC_QUEUE = 2048,
    FUNC_TYPE_KX_POP_QUEUE = 4096,
    FUNC_TYPE_AUDIODEC = 8192,
    FUNC_TYPE_DEC_H264 = 16384,
    FUNC_TYPE_DEC_JPEG = 32768,
    FUNC_TYPE_USBSRC = 65536,
    FUNC_TYPE_LDC = 131072,
} FUNCTION_TYPE;

#define SML_KIND_COUNT 18        /* kind bits 0..17 */
#define SML_MAX_INDEX 4          /* element indices 0..3 */
#define SML_MAX_POP_SESSION 10   /* pop sessions 0..9 */

/* --- result codes ----------------------------------------- */
typedef enum tagSML_RetType {
    SML_RET_OK = 0,
    SML_RET_ALREADY_INIT = 1,
    SML_RET_ALREADY_DEINIT = 2,
    SML_RET_INVALID_VALUE = 3,
    SML_RET_INVALID_HANDLE = 4,
    SML_RET_FAILED_SETFORMAT = 5,
    SML_RET_FAILED_CROP = 6,
    SML_RET_FAILED_REQUEST_BUF = 7,
    SML_RET_FAILED_OPENING_ALLOCTOR = 8,
    SML_RET_NEED_TO_INIT = 9,
    SML_RET_STREAM_ON = 10,
    SML_RET_STREAM_OFF = 11,
    SML_RET_FAILED_GET_FRAME = 12,
    SML_RET_FAILED_RELEASE_FRAME = 13,
    SML_RET_DISABLE_CHANNEL = 14,
    SML_RET_ADDR_OUT_OF_RANGE = 15,
    SML_RET_NO_INIT = 16, /* also: the element could not set itself up */
    SML_RET_CONNECT_TO_INPUT = 17,
    SML_RET_NO_CONNECT_TO_INPUT = 18,
} SML_RET;

typedef enum tagSML_VI_RET {
    SML_VI_RET_OK = 0,
    SML_VI_RET_FAILED_INIT = 3,
} SML_VI_RET;

typedef enum tagSML_JE_RET {
    SML_JE_RET_OK = 0,
    SML_JE_RET_FAILED = -1,
} SML_JE_RET;

typedef enum tagSML_GX_RetType {
    SML_GX_RET_OK = 0,
    SML_GX_RET_ALREADY_INIT = 1,
    SML_GX_RET_ALREADY_DEINIT = 2,
    SML_GX_RET_INVALID_VALUE = 3,
    SML_GX_RET_INVALID_HANDLE = 4,
    SML_GX_RET_FAILED_SETFORMAT = 5,
    SML_GX_RET_FAILED_CROP = 6,
    SML_GX_RET_FAILED_REQUEST_BUF = 7,
    SML_GX_RET_FAILED_OPENING_ALLOCTOR = 8,
    SML_GX_RET_NEED_TO_INIT = 9,
    SML_GX_RET_STREAM_ON = 10,
    SML_GX_RET_STREAM_OFF = 11,
    SML_GX_RET_FAILED_GET_FRAME = 12,
    SML_GX_RET_FAILED_RELEASE_FRAME = 13,
    SML_GX_RET_DISABLE_CHANNEL = 14,
    SML_GX_RET_ADDR_OUT_OF_RANGE = 15,
} SML_GX_RET;

/* Display types: the compositor's output devices. */
typedef enum tagSML_VO_DeviceId {
    SML_VO_DEV_NONE = 0, /* taken as LCD0 */
    SML_VO_DEV_LCD0 = 1,
    SML_VO_DEV_LCD1 = 2, /* not supported */
    SML_VO_DEV_CVBS = 3, /* not supported */
    SML_VO_DEV_HDMI = 4,
    SML_VO_DEV_LCD0_HDMI = 5,
} SML_VO_DEV;

/* Channel layouts; the first channel is index 0 or 2, the second 1 or 3. */
typedef enum tagKX_VO_DISPLAY {
    KX_VO_CH_1CH = 0,              /* first channel full screen */
    KX_VO_CH_2CH = 1,              /* second channel full screen */
    KX_VO_CH_MAIN_1CH_SUB_2CH = 2, /* first full, second picture-in-picture */
    KX_VO_CH_MAIN_2CH_SUB_1CH = 3, /* second full, first picture-in-picture */
    KX__VO_CH_3CH = 4,             /* declared only */
    KX__VO_CH_4CH = 5,             /* declared only */
} KX_VO_DISPLAY;

/* Where the frame-display operation takes a picture from. */
typedef enum tagSML_VIDEO_STREAM_TYPE {
    SML_STREAM_GX_TYPE_VIDEOSRC = 0,
    SML_STREAM_GX_TYPE_SCALEDATA = 1,
    SML_STREAM_GX_TYPE_TESTSRC = 2,
} SML_VIDEO_STREAM_TYPE;

/* The media layer's one display state per process. */
typedef struct tagSML_DISPLAY_INFO {
    int32_t display_type;
    int32_t channel_type;
    KX_RECT sRect; /* picture-in-picture; all zero: the top-right quarter */
    int32_t lcd_virtual_w, lcd_virtual_h;
    int32_t hdmi_virtual_w, hdmi_virtual_h;
} SML_DISPLAY_INFO;

typedef enum tagSML_SC_RetType {
    SML_SC_RET_OK = 0,
    SML_SC_RET_ALREADY_INIT = 1,
    SML_SC_RET_ALREADY_DEINIT = 2,
    SML_SC_RET_INVALID_HANDLE = 3,
    SML_SC_RET_INVALID_VALUE = 4,
    SML_SC_RET_FAILED_OPEN = 5,
    SML_SC_RET_FAILED_SCALE = 6,
    SML_SC_RET_NEED_TO_INIT = 7,
    SML_SC_RET_SKIP_FRAME = 8,
} SML_SC_RET;

typedef enum tagSML_TO_RetType {
    SML_TO_RET_OK = 0,
    SML_TO_RET_ALREADY_INIT = 1,
    SML_TO_RET_ALREADY_DEINIT = 2,
    SML_TO_RET_ALREADY_START = 3,
    SML_TO_RET_INVALID_VALUE = 4,
    SML_TO_RET_INVALID_HANDLE = 5,
    SML_TO_RET_FAILED_SETFORMAT = 6,
    SML_TO_RET_FAILED_CROP = 7,
    SML_TO_RET_FAILED_REQUEST_BUF = 8,
} SML_TO_RET;

typedef enum tagSML_RD_RetType {
    SML_RD_RET_OK = 0,
    SML_RD_RET_ALREADY_INIT = 1,
    SML_RD_RET_ALREADY_DEINIT = 2,
    SML_RD_RET_ALREADY_START = 3,
    SML_RD_RET_INVALID_VALUE = 4,
    SML_RD_RET_INVALID_HANDLE = 5,
    SML_RD_RET_FAILED_SETFORMAT = 6,
    SML_RD_RET_FAILED_CROP = 7,
    SML_RD_RET_FAILED_REQUEST_BUF = 8,
} SML_RD_RET;

typedef enum tagSML_AE_RET {
    SML_AE_RET_OK = 0,
} SML_AE_RET;

typedef enum tagSML_AEQ_RET {
    SML_AEQ_RET_OK = 0,
} SML_AEQ_RET;

/* --- debug action on an element's output ---------- */
typedef enum tagSOURCE_ACT {
    SRC_ACT_FAKESINK = 0,
    SRC_ACT_LOCATION_FILE = 1,
    SRC_ACT_SPEAKER_OUT = 2,
    SRC_ACT_NONE = 3,
    MAX_SRC_ACT = 4,
} SOURCE_ACT;

/* --- routing word bits (the src word of an index) ---------- */
#define SML_SRC_Q_DISPLAY 0x2u
#define SML_SRC_Q_SCALER 0x4u
#define SML_SRC_Q_TEXTOVERLAY 0x8u
#define SML_SRC_Q_ENCODER 0x10u
#define SML_SRC_Q_JPEG 0x20u
#define SML_SRC_Q_RAWDATA 0x40u
#define SML_SRC_Q_MD 0x80u
#define SML_SRC_Q_SNAPSHOT 0x100u
#define SML_SRC_Q_AUDIO 0x200u
#define SML_SRC_KXQ_VIDEO 0x400u /* after an H.264 encode, push the record */
#define SML_SRC_KXQ_AUDIOQ 0x800u /* audio queue reader: push audio */
#define SML_SRC_Q_LDC 0x2000u
#define SML_SRC_D_DISPLAY 0x20000u
#define SML_SRC_D_SCALER 0x40000u
#define SML_SRC_D_TEXTOVERLAY 0x80000u
#define SML_SRC_D_ENCODER 0x100000u
#define SML_SRC_D_JPEG 0x200000u
#define SML_SRC_D_RAWDATA 0x400000u
#define SML_SRC_D_MD 0x800000u
#define SML_SRC_KXQ_AUDIO 0x2000000u /* audio capture: push audio directly */

/* --- input codes (the sink word of an index) --------------------------- */
#define SML_SINK_VIDEOSRC 0xa0000000u
#define SML_SINK_FILESRC 0xb0000000u
#define SML_SINK_AUDIOSRC 0xc0000000u
#define SML_SINK_DEC_H264 0xd0000000u
#define SML_SINK_DEC_JPEG 0xf0000000u
#define SML_SINK_AUDIODEC 0x10000000u

/* --- callbacks ---------------------------------------------------------- */
/* A video frame: (frame, width, height, index); the result is ignored. */
typedef int32_t (*SML_VIDEO_CALLBACK)(KX_VID_BUFFER *buffer, uint32_t width, uint32_t height, uint32_t index);
/* A JPEG picture: (stream output record, width, height, index). */
typedef int32_t (*SML_JPEG_CALLBACK)(KX_VE_STREAM_OUT_STR *out, uint32_t width, uint32_t height, uint32_t index);
/* A snapshot record: (picture record, 0, 0, index). */
typedef int32_t (*SML_SNAPSHOT_CALLBACK)(void *record, uint32_t width, uint32_t height, uint32_t index);
/* A push callback of the recording queue: (record, size, size). It runs
 * on the pushing thread under the push lock and may write into the
 * record's header (reserved and sensor fields). */
typedef int32_t (*SML_PUSH_CALLBACK)(void *record, int32_t size, int32_t size2);
/* A pop-session record callback: (private copy of the 72-byte KX_FSH, the
 * record in the queue: header then payload). */
typedef int32_t (*SML_POP_CALLBACK)(void *fsh_copy, int8_t *record);

/* A motion event. */
typedef struct tagKX_MD_DETECTED_INFO {
    uint32_t index;
    uint32_t width;
    uint32_t height;
    uint32_t numberOfDetectedBlocks;
    uint32_t numberOfTotalBlocks;
} KX_MD_DETECTED_INFO;
typedef int32_t (*SML_MD_CALLBACK)(KX_MD_DETECTED_INFO *info, uint32_t index);

/* --- per-kind records of the handle ------------------------------------ */
typedef struct tagSML_VI_STR {
    SML_VIDEO_CALLBACK callback_function;
    bool enable;
    uint32_t Width;
    uint32_t Height;
    KX_RECT stCropRect;
    uint32_t framerate;
    uint16_t VideoInterface;
    uint16_t InputType;
    uint32_t Pixelformat;
} SML_VI_STR;

typedef struct tagSML_FS_STR {
    SML_VIDEO_CALLBACK callback_function;
    uint32_t Width;
    uint32_t Height;
    uint32_t filesrc_fps;
} SML_FS_STR;

typedef struct tagSML_DISPLAY_POS {
    int32_t w, h, x, y, priority, layer_id;
} SML_DISPLAY_POS;

typedef struct tagSML_SC_STR {
    uint32_t src_x, src_y, src_width, src_height, trg_width, trg_height;
    uint16_t buf_cnt, frc_fps, debug;
} SML_SC_STR;

typedef struct tagSML_TEXTOVERLAY {
    SML_VIDEO_CALLBACK callback_data;
    int32_t status;
    int32_t font_size;
} SML_TEXTOVERLAY;

typedef struct tagSML_VE_STR {
    SML_PUSH_CALLBACK callback_header;
    int32_t ud_status;
    uint32_t CodecType, Width, Height, GOP, FPS, Bitrate, CBREn, MinQuant, MaxQuant, DefaultQuant, Skip;
} SML_VE_STR;

typedef struct tagSML_JE_STR {
    SML_JPEG_CALLBACK callback_data;
    int32_t status, width, height, codec_type, jpeg_quaility;
    uint16_t debug;
} SML_JE_STR;

typedef struct tagSML_POPQUEUE {
    int32_t pop_session_id;
    SML_POP_CALLBACK callback_data;
    int32_t status, is_disk, dump_fsh, ud_status;
} SML_POPQUEUE;

typedef struct tagSML_MD {
    SML_MD_CALLBACK callback_data;
    int32_t ThresholdEventPercent, DetectThresholdOfBlock, BlockDecayTimeMS, CheckIntervalMS, StabilizeTimeMS,
        status;
} SML_MD;

typedef struct tagSML_RAWDATA {
    SML_VIDEO_CALLBACK callback_data;
    int32_t status;
} SML_RAWDATA;

typedef struct tagSML_SNAPSHOT {
    SML_SNAPSHOT_CALLBACK callback_data;
    int32_t status, width, height, codec_type, jpeg_quaility;
    uint16_t debug;
} SML_SNAPSHOT;

typedef struct tagSML_US_STR {
    SML_VIDEO_CALLBACK callback_function;
    bool enable;
    int32_t hID;
    uint16_t InputType;
    KX_RECT display_size;
    uint32_t Width, Height, buffer_cnt, framerate, bitrate, gop;
    int32_t h264mode, qp, usbstream_fps, usb_thread;
} SML_US_STR;

typedef struct tagSML_LC_STR {
    SML_VIDEO_CALLBACK callback_function;
    bool enable;
    uint32_t Width;
    uint32_t Height;
    KX_RECT stCropRect;
    uint32_t framerate;
    uint16_t VideoInterface;
    uint16_t InputType;
    uint32_t Pixelformat;
    uint32_t LC_enable;
} SML_LC_STR;

/* --- the element handle block ----------------------------- */
typedef struct tagHANDLE_MANAGER {
    uint32_t func_type;
    uint32_t index;
    uint32_t run;
    uint32_t sink[SML_MAX_INDEX];
    uint32_t src[SML_MAX_INDEX];
    uint32_t srcAct[SML_MAX_INDEX];
    uint8_t filepath[128];
    sem_t SemUpdate;
    SML_VI_STR stVIinout[SML_MAX_INDEX];
    uint16_t vi_frc_fps;
    uint16_t capture_fps;
    SML_FS_STR stFSinout[SML_MAX_INDEX];
    uint16_t gx_display_type;
    uint16_t gx_channel_type;
    uint16_t display_fps;
    KX_RECT gx_display_pip_pos;
    uint32_t gx_lcd_virtual_w, gx_lcd_virtual_h;
    uint32_t gx_hdmi_virtual_w, gx_hdmi_virtual_h;
    SML_DISPLAY_POS gx_lcd_live[SML_MAX_INDEX];
    SML_SC_STR stSCinfo[SML_MAX_INDEX];
    SML_TEXTOVERLAY stTextOverlay[SML_MAX_INDEX];
    uint16_t texoverlay_prebuf_cnt;
    uint16_t textovelay_fps;
    SML_VE_STR stVideoEncoder[SML_MAX_INDEX];
    uint16_t encoder_fps;
    SML_JE_STR tJpegInfo[SML_MAX_INDEX];
    uint16_t audio_input_format;
    uint32_t sampling_rate;
    uint32_t channel;
    uint16_t ae_volume;
    uint16_t ae_mute;
    uint16_t audio_enc_fps;
    uint16_t ad_volume;
    uint16_t ad_mute;
    uint16_t dec_audio_fps;
    SML_POPQUEUE stPopQueue[SML_MAX_POP_SESSION];
    SML_MD stMotionDetection[SML_MAX_INDEX];
    uint16_t drawMacroBlock_DP_type;
    uint16_t md_fps;
    SML_RAWDATA stRawData[SML_MAX_INDEX];
    uint16_t rawdata_fps;
    SML_SNAPSHOT stSnapshotInfo[SML_MAX_INDEX];
    uint16_t snapshot_fps;
    int32_t vd_width, vd_height;
    uint16_t vd_fps;
    uint16_t dec_h264_fps;
    uint16_t vd_display_type, vd_display_ch;
    KX_RECT vd_display_pip_pos;
    SML_US_STR stUSBstream[SML_MAX_INDEX];
    SML_LC_STR stLDC[SML_MAX_INDEX];
} SML_HANDLE;

/* --- version ---------------------------------------------- */
typedef struct tagVERSION_INFO {
    int8_t model_name[32];
    int8_t major_ver_num;
    int8_t minor1_ver_num;
    int8_t minor2_ver_num;
    int32_t release_year;
    int32_t release_month;
    int32_t release_day;
} SML_VERSION_INFO;

#ifdef __cplusplus
}
#endif
