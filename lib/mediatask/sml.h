/*
 * sml.h - the media layer's public operations (libmediatask).
 *
 * A program builds pipelines out of elements: it fills an SML_HANDLE,
 * creates elements with SML_Create_Task, starts and stops sets of them by
 * kind bits, opens pop sessions on the recording queue and gets encoded
 * records back through callbacks on the media layer's threads. Records and
 * codes are in sml_types.h, the recording queue in kxq.h, the frame stream
 * header in kx/kx_fsh.h.
 *
 * The media layer calls the SoC maker's hardware libraries (libKXL_*,
 * platform/kxl) without linking them; the program links them.
 */
#pragma once

#include "kxq.h"
#include "sml_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- task model ------------------------------------------- */
SML_RET SML_Init_Task(void);
SML_RET SML_DeInit_Task(void);
/* Creates element (task_type, index) from the handle block property; blocks
 * until the element's thread has copied the block and set itself up.
 * 0 created, 1 created before, 3 index out of range, 4 null handle,
 * 9 library not initialised, 16 the element could not set itself up (its
 * thread has ended; it may be created again). */
SML_RET SML_Create_Task(uint16_t index, uint32_t task_type, void *property);
SML_RET SML_Start_Task(uint32_t task_type);
SML_RET SML_Stop_Task(uint32_t task_type);
SML_RET SML_Start_Task_IDX(uint32_t index, uint32_t task_type);
SML_RET SML_Stop_Task_IDX(uint32_t index, uint32_t task_type);
int32_t SML_Get_Status(uint16_t index, uint32_t task_type);
void SML_Get_VersionInfo(SML_VERSION_INFO *pVersionInfo);
void SML_Print_VersionInfo(void);
int32_t SML_USB_Thread_Stop(int32_t index, int32_t type);
/* Host addition: stops and joins every element thread and the watchdog,
 * releases the recording queue and puts the library back to its load
 * state (the board's programs end without it; tests and orderly shutdown
 * use it). Returns 0. */
SML_RET SML_Exit_Task(void);

/* --- pop sessions ----------------------------------------- */
int32_t SML_NQ_Create_pop(uint32_t ch_mode, SML_POP_CALLBACK callback_data);
void SML_NQ_Set_StatusOfQueue(int32_t session_id, int32_t pop_onoff);
void SML_NQ_Reset_pop(int32_t session_id);
void SML_NQ_Force_Reset_pop(int32_t session_id);
void SML_NQ_Set_channel_Mask(int32_t session_id, uint32_t ch_mode);
void SML_NQ_Reset_Queue(void);
void SML_NQ_Close_pop(int32_t session_id);
void SML_NQ_Set_PopId(int32_t session_id, int32_t popid);
int32_t SML_NQ_Get_PopId(int32_t session_id);
void SML_NQ_dump_fsh(void *pfsh, char *str);

/* --- capture ---------------------------------------------- */
float SML_VI_Get_CaptureChannel_FPS(int index);
int SML_VI_Get_CaptureSetting_FPS(int index);
SML_RET SML_VI_Set_Parameter_FPS(int32_t index, int32_t framerate);
SML_RET SML_VI_Get_ConnectInfo(int32_t index, int32_t *pFramePerSec);

/* --- encoders --------------------------------------------- */
SML_RET SML_VE_Set_Parameter_Bitrate(int32_t index, int32_t bitrate);
SML_RET SML_VE_Set_Parameter_FPS(int32_t index, int32_t fps);
SML_RET SML_VE_Set_Parameter_GOP(int32_t index, int32_t gop);
SML_RET SML_VE_Set_Parameter(int32_t index, int32_t fps, int32_t gop, int32_t bitrate);
void SML_VE_Set_UserData_On(int32_t index);
void SML_VE_Set_UserData_Off(int32_t index);
void SML_JE_Set_JPEG_On(int32_t index);
void SML_JE_Set_JPEG_Off(int32_t index);
int32_t SML_JE_Get_jpeg_Status(int32_t index);

/* --- display and layouts ----------------------------------------- */
/* Configures the LCD (logical size virtual_w x virtual_h, or the panel's
 * landscape size when refused) and sets up the on-screen-display layer
 * OSD0 (the GUI's frame buffer /dev/kx_gfb0) once. 0, or 9 when the
 * compositor cannot run (no GPU). */
SML_GX_RET SML_GX_Display_OSD_On(int32_t virtual_w, int32_t virtual_h);
/* Switches to a display type and layout (psRect: the picture-in-picture
 * rectangle, null or all zero for the top-right quarter). */
SML_GX_RET SML_GX_Display_Change_Ch_and_Type(uint32_t display_type, uint32_t display_ch, KX_RECT *psRect);
/* Places one layer on the LCD and records the layout display_ch. */
SML_GX_RET SML_GX_Set_Display_Position(int t_id, int t_x, int t_y, int t_w, int t_h, int t_pr, int t_visible,
                                       int display_ch);
SML_GX_RET SML_GX_Display_SET_Position(SML_DISPLAY_POS *r1, SML_DISPLAY_POS *r2, SML_DISPLAY_POS *r3,
                                       SML_DISPLAY_POS *r4, int max_channel, int display_type, int display_channel,
                                       KX_RECT *psRect);
SML_GX_RET SML_GX_Display_SET_Position_single(SML_DISPLAY_POS *info);
SML_GX_RET SML_GX_Display_Change_lcd_CH_size(KX_RECT *pFirst_Rect, KX_RECT *pSecond_Rect);
/* Each index binds its buffer set again on its next frame. */
SML_GX_RET SML_GX_Display_Set_Bind_Status(void);
/* Resets the buffers of VIDEO0, VIDEO1, VIDEO4, VIDEO5 and waits two frames. */
SML_GX_RET SML_GX_All_Layer_Reset(void);
SML_GX_RET SML_GX_Display_Set_LayerZoom(int32_t index, int32_t x, int32_t y, int32_t w, int32_t h);
SML_GX_RET SML_GX_Display_Set_LayerZoom_F(float index, float x, float y, float w, float h);
SML_GX_RET SML_GX_Display_Effect_Prepare(void);
SML_GX_RET SML_GX_Display_Effect_Start(int32_t effect_mode);
int32_t SML_GX_Enable_Ldc(int LayerId, int enable);
/* Loads /mnt/nand1/ldc/<pFileName> as the layer's next lens-correction
 * table. A name that would leave that folder or not fit is refused (3); a
 * file that is not there switches the layer's correction off (0). */
int32_t SML_GX_LoadFile_Ldc(int LayerId, const char *pFileName);
int32_t SML_GX_Set_Ldc(int LayerId);
void SML_GX_buffer_printf_onoff(int onoff);

/* --- scaler ---------------------------------------------- */
/* Every scaler thread takes its region, target size, rate and debug
 * switch from sc_info from now on (the caller keeps it alive and
 * unchanged) and the output buffers of index are made again at the new
 * target size. Stop the scalers first (SML_Stop_Task(FUNC_TYPE_SCALER)),
 * let a frame time pass, reset, start them again. 0, or -1 when the
 * buffers cannot be made (or index is not 0-7). */
int32_t SML_SC_Param_Resetting(SML_SC_STR *sc_info, int32_t index, int32_t pr_param);

/* --- text overlay ----------------------------------------- */
void SML_TO_Set_TextOverlay_On(int32_t index);
void SML_TO_Set_TextOverlay_Off(int32_t index);
int32_t SML_TO_Get_TextOverlay_Status(int32_t index);
/* Draws To_text into the frame at (start_x, start_y) with the text
 * library; num is the library's size class. Meant for the overlay
 * callback, on the frame it is given. Returns 0. */
int32_t SML_TO_Draw_TextOverlay(KX_VID_BUFFER *buffer, int32_t width, int32_t height, int32_t index,
                                const char *To_text, int32_t start_x, int32_t start_y, int32_t num);

/* --- raw frames --------------------------------------------- */
/* Delivery of index's frames to its raw-frame callback on or off; creating
 * an element that delivers raw frames switches its index off. */
void SML_RD_Set_RawData_On(int32_t index);
void SML_RD_Set_RawData_Off(int32_t index);
int32_t SML_RD_Get_RawData_Status(int32_t index);

/* --- audio capture ---------------------------------------- */
void SML_AE_Set_Volume(int32_t index, int32_t volume);
void SML_AE_Set_Mute(int32_t index, int32_t onoff);
uint16_t SML_AE_Get_Capture_FPS(void);

#ifdef __cplusplus
}
#endif
