/*
 * kxl_host.h - controls of the host stand-ins of the SoC maker's libraries.
 *
 * The board's programs never call these: they exist so that tests, the
 * benchmarks and the board launcher can set what the hardware would do
 * (which scene the camera sees, a failing capture, a WAV file as the
 * microphone) and read what it did (frames captured, records refused).
 * Each function lives in the library it controls.
 *
 * Settings also come from files under $KX_ROOT/sim/, read when a library
 * starts (KXL_VI_Init, KXL_AE_Init):
 *   vi<ch>.yuv    raw YUV 4:2:0 frames of the channel's size: used instead
 *                 of the synthetic road, looping at the end;
 *   vi_scene      "seed=<n> night=<0|1>" for the default drive, or a line
 *                 "scene=<file>" naming a road scene (.scene file, see
 *                 platform/roadscene; a bare name is one of the scenes in
 *                 the repository) that every channel drives through;
 *   ae_input.wav  PCM WAV used as the microphone, looping at the end.
 * and written by them:
 *   vi<ch>.clock  where a channel that plays a raw file is in it, rewritten
 *                 as each second of the file begins (kxl_clock.h), for the
 *                 stand-ins that keep to the video's time.
 */
#pragma once

#include "KXL_CM.h"
#include "KXL_VE.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- libKXL_CM --------------------------------------------------------- */

/* The next count allocations of codec memory fail. */
void KXL_CM_Host_Fail_Allocs(int count);
/* Address in this process of a physical address inside a block of codec
 * memory, with the bytes from there to the block's end in *room; null when
 * no block holds it. */
uint8_t *KXL_CM_Host_Phys_To_Virt(uint32_t phys, size_t *room);
/* Bytes from virt to the end of the block of codec memory holding it, 0
 * when no block holds it. */
size_t KXL_CM_Host_Room(const void *virt);
/* Address in this process of the block of codec memory whose descriptor
 * (or another descriptor of the same buffer) is fd, with its size in
 * *room; null when fd is no block's. */
uint8_t *KXL_CM_Host_Fd_To_Virt(int fd, size_t *room);
/* Number of live blocks of codec memory. */
int KXL_CM_Host_Block_Count(void);
/* Entries a queue refused because it was full. */
uint64_t KXL_CM_Host_Queue_Dropped(KX_CM_QUEUE *q);

/* Which camera frame a picture in codec memory was made from: the capture
 * stand-in marks every frame it hands out, the scaler passes the mark on to
 * the picture it makes from it. While the main segment of a board is there,
 * the raw-data queues note for each frame the driver-assistance pump puts
 * into one of the engine's slots its number there (uLock) and its mark, as
 * a line of $KX_ROOT/sim/adas_frames:
 *   "<ms> frame <number> channel <ch> fps <rate> camera <frame> file <place> loop <n>"
 * (place -1 for a drawn scene), so the engine's results can be put at their
 * place in the camera's video. */
typedef struct KXL_FRAME_MARK {
    uint32_t channel;   /* the capture channel */
    uint32_t fps;       /* its frame rate */
    uint64_t frame;     /* the camera's frame: the scene frame drawn, or the frames read so far */
    int64_t file_frame; /* the frame's place in the channel's raw file, -1 for a drawn scene */
    uint32_t loop;      /* how often the file started again before it */
} KXL_FRAME_MARK;
void KXL_CM_Host_Mark(const KX_VID_BUFFER *buffer, const KXL_FRAME_MARK *mark);
/* The mark of from (if any) goes to to. */
void KXL_CM_Host_Pass_Mark(const KX_VID_BUFFER *from, const KX_VID_BUFFER *to);
/* 1 with *mark filled when buffer holds a marked frame, else 0. */
int KXL_CM_Host_Get_Mark(const KX_VID_BUFFER *buffer, KXL_FRAME_MARK *mark);

/* --- libKXL_VI --------------------------------------------------------- */

/* The default drive of a channel: seed moves the curves and the vehicle
 * ahead, night darkens the picture and lights the vehicle's lamps. */
void KXL_VI_Host_Set_Scene(uint32_t ch, uint32_t seed, int night);
/* A road scene file the channel drives through instead (null: the default
 * drive). Takes effect at the next Start_Capture, which fails when the file
 * is not a scene. */
int KXL_VI_Host_Set_Scene_File(uint32_t ch, const char *path);
/* A raw YUV 4:2:0 file of the channel's size feeds the channel instead
 * (null: back to the scene). Takes effect at the next Start_Capture. */
int KXL_VI_Host_Set_File(uint32_t ch, const char *path);
/* Whether the channel's camera gives a picture (default: yes); without one
 * the channel reports no signal and hands out no frames. */
void KXL_VI_Host_Set_Signal(uint32_t ch, int present);
/* Start_Capture of the channel fails while set. */
void KXL_VI_Host_Fail_Start(uint32_t ch, int fail);
/* Get_CaptureFrame of the channel fails after frames more frames
 * (-1: never). */
void KXL_VI_Host_Fail_After(uint32_t ch, int frames);
/* Every n-th frame of the channel comes with skip set (0: none). */
void KXL_VI_Host_Skip_Every(uint32_t ch, uint32_t n);
/* Frames the channel has handed out since it started. */
uint64_t KXL_VI_Host_Frames(uint32_t ch);
/* Scene frames drawn by the sensor of channel ch (channels 0 and 2 share
 * the front camera's sensor, 1 and 3 the rear's) since the last Reset. */
uint64_t KXL_VI_Host_Sensor_Renders(uint32_t ch);
/* Draws frame frame_no (at 30 frames a second) of the default drive into a
 * three-plane buffer of width x height. */
void KXL_VI_Host_Render_Scene(uint32_t seed, int night, uint64_t frame_no, uint32_t width,
                              uint32_t height, KX_VID_BUFFER *buffer);
/* Stops every channel and forgets every setting. */
void KXL_VI_Host_Reset(void);

/* --- libKXL_VE --------------------------------------------------------- */

typedef struct tagKXL_VE_HOST_STATS {
    uint64_t frames;     /* frames encoded */
    uint64_t key_frames; /* of which key frames */
    uint64_t bytes;      /* stream bytes produced */
    uint64_t refused;    /* frames refused: record too large for header or memory */
    uint64_t failed;     /* other failures */
    uint64_t set_parameter; /* Set_Parameter calls applied */
    uint32_t gop, fps, bitrate; /* in force */
} KXL_VE_HOST_STATS;

/* Counters of one instance. 0, -1 when the instance is not open. */
int KXL_VE_Host_Get_Stats(const KX_VE_INFO_STR *info, KXL_VE_HOST_STATS *out);
/* Frames refused by any instance since load. */
uint64_t KXL_VE_Host_Refused_Total(void);
/* CPU time (ns) the H.264 encodes of this process took inside OpenH264
 * since load, and their number in *frames when given. A host board also
 * writes both to $KX_ROOT/sim/h264_cpu.<pid> (kxl_cost.h). */
uint64_t KXL_VE_Host_H264_Cpu_Ns(uint64_t *frames);
/* The next count encodes (of any instance) fail. */
void KXL_VE_Host_Fail_Encodes(int count);
/* Largest record (header + stream) an encode may write; 0 restores the
 * header's limit. */
void KXL_VE_Host_Set_Record_Limit(uint32_t bytes);

/* --- libKXL_SC --------------------------------------------------------- */

/* The next count scaling requests fail. */
void KXL_SC_Host_Fail_Scales(int count);
/* Pictures scaled since load. */
uint64_t KXL_SC_Host_Scaled(void);

/* --- libKXL_TO --------------------------------------------------------- */

/* Texts drawn since load. */
uint64_t KXL_TO_Host_Drawn(void);
/* The size a text covers when drawn with num (edge not counted). */
void KXL_TO_Host_Text_Box(const char *text, int32_t num, int32_t *width, int32_t *height);

/* --- libKXL_AE --------------------------------------------------------- */

/* A PCM WAV file as the microphone (null: the generated tone). Takes
 * effect at the next Init. Returns 0, -1 when the file is not a PCM WAV. */
int KXL_AE_Host_Set_Source(const char *wav_path);
/* Frequency of the generated tone (default 440 Hz). */
void KXL_AE_Host_Set_Tone(uint32_t hz);
/* The next count Init calls fail. */
void KXL_AE_Host_Fail_Init(int count);
/* The next count Read calls fail. */
void KXL_AE_Host_Fail_Reads(int count);
/* Mixer state. */
long KXL_AE_Host_Get_Volume(void);
int KXL_AE_Host_Get_Mute(void);
/* Blocks read since load. */
uint64_t KXL_AE_Host_Blocks(void);
/* Closes the capture and forgets every setting. */
void KXL_AE_Host_Reset(void);

#ifdef __cplusplus
}
#endif
