/*
 * sml_gx.h - the display element, internal operations: the display
 * start-up, showing a frame, binding and buffer selection (also used by
 * the decoder and USB-camera elements), and the module state they share
 * with the layout operations (sml_gx_layout.cpp).
 */
#pragma once

#include "sml.h"

extern "C" {
/* The display start-up, once per process: 0, or 9 when the compositor
 * cannot run. */
SML_GX_RET __SML_GX_DisplayInit(uint16_t index, SML_HANDLE *p_sml_handle);
/* Shows the current picture of the source of index: 0, or 9 without a
 * running compositor. width, height and pVidBuf are not used. */
SML_GX_RET __SML_GX_DisplayOn(uint16_t index, uint32_t width, uint32_t height, KX_VID_BUFFER *pVidBuf,
                              int32_t video_stream_type);
SML_GX_RET __SML_GX_Set_binding(uint32_t index, int32_t display_type, int32_t channel_type, KX_VID_BUFFER *pBindAddr,
                                uint32_t buffercnt, uint32_t yuv_plane_type, uint32_t dec_width, uint32_t dec_height);
SML_GX_RET __SML_GX_Display_ch_and_Type(int32_t display_type, int32_t channel_type, KX_RECT *psRect,
                                        int32_t ch1_buf_index, int32_t ch2_buf_index, uint32_t idx);
SML_GX_RET __SML_GX_Set_binding_for_US(uint32_t index, int32_t display_type, int32_t channel_type,
                                       KX_VID_BUFFER *pBindAddr, uint32_t buffercnt, uint32_t yuv_plane_type,
                                       uint32_t dec_width, uint32_t dec_height);
SML_GX_RET __SML_GX_Display_ch_and_Type_for_US(int32_t display_type, int32_t channel_type, KX_RECT *psRect,
                                               int32_t ch1_buf_index, int32_t ch2_buf_index, uint32_t idx);
SML_GX_RET __SML_GX_Set_visible_for_US(int32_t display_type, int32_t channel_type, uint32_t idx);
void __SML_GX_Set_DisplayType(int32_t type);
int32_t __SML_GX_Get_DisplayType(void);
void __SML_GX_Set_ChannelType(int32_t type, KX_RECT *pRect);
int32_t __SML_GX_Get_ChannelType(void);
/* A copy of the picture-in-picture rectangle. */
KX_RECT __SML_GX_Get_ChannelRect(void);
/* Output 0 the LCD, 1 HDMI. */
void __SML_GX_Set_Virtual_resolution(int32_t device, int32_t width, int32_t height);
void __SML_GX_Get_Virtual_resolution(int32_t device, int32_t *width, int32_t *height);
uint32_t __SML_GX_Get_bind_status(uint32_t index);
void __SML_GX_Set_bind_status(uint32_t index, uint32_t val);
/* Re-applies the stored type, layout and rectangle and clears the bind flags. */
SML_GX_RET __SML_GX_Display_Change_Ch_and_Type(void);
}

/* Layout geometry and visibility of a display type and layout (3.110). */
void __SML_Gx_Set_position(int32_t display_type, int32_t channel_type, KX_RECT *psRect);
void __SML_GX_Set_visible(int32_t display_type, int32_t channel_type, uint32_t idx);

/* Host teardown: module state back to load (the compositor is stopped by
 * KXL_GX_Host_Exit). */
void __SML_GX_Reset();
