/*
 * sml_gx_layout.cpp - the display layouts and control operations: the
 * geometry and visibility of the video layers for each display type and
 * layout, the switch between layouts, free placement of single layers,
 * zoom, slide transitions, lens correction on a layer and the reset of
 * layer bindings.
 *
 * Callers: the main application's glue (layouts, zoom, transitions), the
 * GUI screens through it, the decoder element.
 * Threads: the caller's; the operations write the display state the
 * display threads read on every frame (sml_gx.cpp).
 *
 * DESIGN: "live" means the capture of index 0 runs; otherwise the display
 * serves playback and a layout change goes to the decoder element.
 * Operations of parts not in every build (slide transitions, lens
 * correction, playback) are reached through weak references and do
 * nothing where absent.
 */
#include "sml_gx.h"
#include "sml_common.h"
#include "sml_log.h"

#include "KXL_GXVO.h"
#include "kx_board.h"

#include <unistd.h>

#include <cstring>

/* Slide transitions and lens correction of the compositor, when built. */
extern "C" KX_GX_RET KXL_GX_Efx_Transition_Prepare(void) __attribute__((weak));
// A weak function that is not linked in has a null address, so callers here compare the name with
// nullptr before calling it. Dropping such a test would jump to address zero in a build without
// that part.
extern "C" KX_GX_RET KXL_GX_Efx_Transition_Start_RightToLeft(void) __attribute__((weak));
extern "C" KX_GX_RET KXL_GX_Efx_Transition_Start_LeftToRight(void) __attribute__((weak));
extern "C" KX_GX_RET KXL_GX_Efx_Transition_Wait(void) __attribute__((weak));
extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_Enable(int32_t layer, int32_t enable) __attribute__((weak));
extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_LoadFromFile(int32_t layer, const char *file) __attribute__((weak));
extern "C" KX_GX_RET KXL_GX_Layer_LDC_lut_Apply(int32_t layer) __attribute__((weak));
/* The decoder element, when built. */
extern "C" int32_t __SML_VD_Set_binding(int32_t index, int32_t display_type, int32_t display_ch)
    __attribute__((weak));
// Takes the rectangle by pointer, and callers pass it on as they got it, so it may be null.
extern "C" int32_t __SML_VD_Set_PBInformation(int32_t display_type, int32_t display_ch, KX_RECT *psRect)
    __attribute__((weak));

namespace {


/* Whether the display serves the live cameras (else playback). */
bool live() { return __SML_CM_Element_GetStatus(0, FUNC_TYPE_VIDEOSRC) != 0; }

// One non-zero field is enough to count as given: {0, 0, 10, 0} is used as it stands, height 0
// included. A null pointer or four zeros means the caller leaves the inset to the default.
bool rect_given(const KX_RECT *r) { return r != nullptr && (r->x != 0 || r->y != 0 || r->w != 0 || r->h != 0); }

void place(int32_t layer, KX_VO_DEV dev, int32_t x, int32_t y, int32_t w, int32_t h, int32_t z)
{
    KXL_GX_Layer_Set_Position(layer, dev, x, y, w, h, z);
}

void show(int32_t layer, int32_t visible) { KXL_GX_Layer_Set_Visible(layer, visible); }

// Hands a layout change to the decoder element: first the bindings of its indexes 0 and 1, then
// the type, layout and rectangle that playback works with. The two steps are tested separately, so
// one can be present without the other.
void playback_layout(int32_t display_type, int32_t display_ch, KX_RECT *rect)
{
    if (__SML_VD_Set_binding != nullptr) {
        __SML_VD_Set_binding(0, display_type, display_ch);
        __SML_VD_Set_binding(1, display_type, display_ch);
    }
    if (__SML_VD_Set_PBInformation != nullptr)
        __SML_VD_Set_PBInformation(display_type, display_ch, rect);
    printf("PB~~~~~~~~~~~!!!!!!!!!!\n");
}

} // namespace

// ---------------------------------------------------------------------------
// Geometry and visibility of a layout

void __SML_Gx_Set_position(int32_t display_type, int32_t channel_type, KX_RECT *psRect)
{
    // Comes ahead of the type and layout checks below, so the layout and rectangle are stored even
    // when no layer is moved.
    __SML_GX_Set_ChannelType(channel_type, psRect);
    int32_t W = 0, H = 0, Wh = 0, Hh = 0;
    __SML_GX_Get_Virtual_resolution(0, &W, &H);
    __SML_GX_Get_Virtual_resolution(1, &Wh, &Hh);
    struct Box {
        int32_t x, y, w, h;
    };
    // The default inset is the top-right quarter. Its left edge is W - W / 2 and not W / 2, so
    // that an odd width still ends flush with the right border: W = 321 gives x = 161 and w = 160,
    // which add up to 321.
    Box sub_lcd{W - W / 2, 0, W / 2, H / 2}, sub_hdmi{Wh - Wh / 2, 0, Wh / 2, Hh / 2};
    // One given rectangle serves both outputs without scaling. (160, 0, 160, 120) is a quarter of
    // a 320 x 240 LCD but a small box on a 1920 x 1080 HDMI screen.
    if (rect_given(psRect))
        sub_lcd = sub_hdmi = Box{psRect->x, psRect->y, psRect->w, psRect->h};
    // The combined type sets both flags, so the LCD and HDMI steps below run one after the other
    // for it.
    const bool lcd = display_type == SML_VO_DEV_LCD0 || display_type == SML_VO_DEV_LCD0_HDMI;
    const bool hdmi = display_type == SML_VO_DEV_HDMI || display_type == SML_VO_DEV_LCD0_HDMI;
    // The layouts form one unbroken range from KX_VO_CH_1CH to KX_VO_CH_MAIN_2CH_SUB_1CH. A new
    // layout has to lie inside it and also needs its text in the tables of __SML_GX_Set_visible.
    if ((!lcd && !hdmi) || channel_type < KX_VO_CH_1CH || channel_type > KX_VO_CH_MAIN_2CH_SUB_1CH)
        return;
    /* Which channel is full screen, and which (if any) picture-in-picture. */
    const int32_t full = (channel_type == KX_VO_CH_2CH || channel_type == KX_VO_CH_MAIN_2CH_SUB_1CH) ? 1 : 0;
    const bool pip = channel_type == KX_VO_CH_MAIN_1CH_SUB_2CH || channel_type == KX_VO_CH_MAIN_2CH_SUB_1CH;
    // Adding the channel number to a layer id relies on VIDEO0 and VIDEO1, and likewise VIDEO2 and
    // VIDEO3, being consecutive. With KX_VO_CH_MAIN_2CH_SUB_1CH, full is 1: VIDEO1 and VIDEO3 fill
    // the screens, and 1 - full picks VIDEO0 and VIDEO2 for the inset.
    if (lcd)
        place(KX_GX_LAYER_VIDEO0 + full, KX_VO_DEV_LCD0, 0, 0, W, H, 0);
    if (hdmi)
        place(KX_GX_LAYER_VIDEO2 + full, KX_VO_DEV_HDMI, 0, 0, Wh, Hh, 3);
    // In a single-camera layout the other layer keeps its old place. It disappears through
    // __SML_GX_Set_visible, so the two functions have to be called as a pair.
    if (!pip)
        return;
    // The inset sits one z-order step above the full-screen layer of its output, 1 over 0 on the
    // LCD and 4 over 3 on HDMI. With equal steps the big picture could cover it.
    if (lcd)
        place(KX_GX_LAYER_VIDEO0 + (1 - full), KX_VO_DEV_LCD0, sub_lcd.x, sub_lcd.y, sub_lcd.w, sub_lcd.h, 1);
    if (hdmi)
        place(KX_GX_LAYER_VIDEO2 + (1 - full), KX_VO_DEV_HDMI, sub_hdmi.x, sub_hdmi.y, sub_hdmi.w, sub_hdmi.h, 4);
}

// Switches the video layers to match what __SML_Gx_Set_position laid out. A single-output type
// first hides the two layers of the other output, even for an unknown layout, while the output's
// own layers change for known layouts alone.
void __SML_GX_Set_visible(int32_t display_type, int32_t channel_type, uint32_t idx)
{
    (void)idx;
    // The three text tables are indexed by the layout value itself, so their order must follow the
    // layout constants. The known flag keeps the index within the four entries.
    static constexpr const char *kLcd[] = {
        "display visible : KX_VO_DEV_LCD0->1CH\n", "display visible : KX_VO_DEV_LCD0->2CH\n",
        "display visible : KX_VO_DEV_LCD0->MAIN_1CH_SUB_2CH\n", "display visible : KX_VO_DEV_LCD0->MAIN_2CH_SUB_1CH\n"};
    static constexpr const char *kHdmi[] = {
        "display visible : KX_VO_DEV_HDMI->1CH\n", "display visible : KX_VO_DEV_HDMI->2CH\n",
        "display visible : KX_VO_DEV_HDMI->MAIN_1CH_SUB_2CH\n", "display visible : KX_VO_DEV_HDMI->MAIN_2CH_SUB_1CH\n"};
    static constexpr const char *kBoth[] = {"display visible : KX_VO_DEV_LCD0_HDMI->1CH\n",
                                            "display visible : KX_VO_DEV_LCD0_HDMI->2CH\n",
                                            "display visible : KX_VO_DEV_LCD0_HDMI->KX_VO_CH_MAIN_1CH_SUB_2CH\n",
                                            "display visible : KX_VO_DEV_LCD0_HDMI->KX_VO_CH_MAIN_2CH_SUB_1CH\n"};
    const bool known = channel_type >= KX_VO_CH_1CH && channel_type <= KX_VO_CH_MAIN_2CH_SUB_1CH;
    /* Shown: first and second channel by layout. */
    const bool first = channel_type != KX_VO_CH_2CH, second = channel_type != KX_VO_CH_1CH;
    switch (display_type) {
    case SML_VO_DEV_LCD0:
        show(KX_GX_LAYER_VIDEO2, 0);
        show(KX_GX_LAYER_VIDEO3, 0);
        if (known) {
            show(KX_GX_LAYER_VIDEO0, first);
            show(KX_GX_LAYER_VIDEO1, second);
            printf("%s", kLcd[channel_type]);
        }
        break;
    case SML_VO_DEV_HDMI:
        show(KX_GX_LAYER_VIDEO0, 0);
        show(KX_GX_LAYER_VIDEO1, 0);
        if (known) {
            show(KX_GX_LAYER_VIDEO2, first);
            show(KX_GX_LAYER_VIDEO3, second);
            printf("%s", kHdmi[channel_type]);
        }
        printf("display visible : KX_VO_DEV_HDMI\n");
        break;
    // Both outputs are in use here, so there is nothing to hide up front, and an unknown layout
    // leaves the four layers as they were.
    case SML_VO_DEV_LCD0_HDMI:
        if (known) {
            show(KX_GX_LAYER_VIDEO0, first);
            show(KX_GX_LAYER_VIDEO2, first);
            show(KX_GX_LAYER_VIDEO1, second);
            show(KX_GX_LAYER_VIDEO3, second);
            printf("%s", kBoth[channel_type]);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Layout operations

extern "C" SML_GX_RET SML_GX_Display_Change_Ch_and_Type(uint32_t display_type, uint32_t display_ch, KX_RECT *psRect)
{
    const auto type = static_cast<int32_t>(display_type), ch = static_cast<int32_t>(display_ch);
    // Placing comes before showing, so a layer that was hidden does not turn up at its old
    // rectangle.
    __SML_Gx_Set_position(type, ch, psRect);
    __SML_GX_Set_visible(type, ch, 0);
    // During playback the decoder element receives the type and layout, and the function returns
    // without changing the stored display type. The stored layout has already been set by
    // __SML_Gx_Set_position.
    if (!live()) {
        playback_layout(type, ch, psRect);
        return SML_GX_RET_OK;
    }
    __SML_GX_Set_DisplayType(type);
    __SML_GX_Set_ChannelType(ch, psRect);
    printf("LIVE~~~~~~~~~~~~~~~~~~~!!!!!!\n");
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET __SML_GX_Display_Change_Ch_and_Type(void)
{
    // Works from the stored values, so it restores the last stored layout after layers were moved
    // one by one. A stored rectangle of four zeros brings back the default quarter.
    const int32_t type = __SML_GX_Get_DisplayType(), ch = __SML_GX_Get_ChannelType();
    KX_RECT rect = __SML_GX_Get_ChannelRect();
    __SML_Gx_Set_position(type, ch, &rect);
    __SML_GX_Set_visible(type, ch, 0);
    // Comes last, so the buffers are bound again once the layers have their new geometry.
    SML_GX_Display_Set_Bind_Status();
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET SML_GX_Set_Display_Position(int t_id, int t_x, int t_y, int t_w, int t_h, int t_pr,
                                                  int t_visible, int display_ch)
{
    // The layer is moved and switched before the live test, so this part is the same for cameras
    // and playback. The position refers to the LCD.
    place(t_id, KX_VO_DEV_LCD0, t_x, t_y, t_w, t_h, t_pr);
    show(t_id, t_visible);
    // Four zeros stand for no rectangle, see rect_given. A single layer placed by hand thus leaves
    // no inset rectangle behind for a later layout.
    KX_RECT none{0, 0, 0, 0};
    if (live()) {
        __SML_GX_Set_DisplayType(SML_VO_DEV_LCD0);
        __SML_GX_Set_ChannelType(display_ch, &none);
        printf("LIVE~~~~~~~~~~~~~~~~~~~!!!!!!\n");
    } else {
        if (__SML_VD_Set_binding != nullptr) {
            __SML_VD_Set_binding(0, SML_VO_DEV_LCD0, 0);
            __SML_VD_Set_binding(1, SML_VO_DEV_LCD0, 0);
        }
        if (__SML_VD_Set_PBInformation != nullptr)
            __SML_VD_Set_PBInformation(SML_VO_DEV_LCD0, display_ch, &none);
        printf("PB~~~~~~~~~~~!!!!!!!!!!\n");
    }
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET SML_GX_Display_SET_Position(SML_DISPLAY_POS *r1, SML_DISPLAY_POS *r2, SML_DISPLAY_POS *r3,
                                                  SML_DISPLAY_POS *r4, int max_channel, int display_type,
                                                  int display_channel, KX_RECT *psRect)
{
    // Hides these four layers first, so that one without a record below stays hidden instead of
    // keeping a picture from the previous arrangement. VIDEO2 and VIDEO3 are not touched.
    for (int32_t layer : {KX_GX_LAYER_VIDEO0, KX_GX_LAYER_VIDEO1, KX_GX_LAYER_VIDEO4, KX_GX_LAYER_VIDEO5})
        show(layer, 0);
    SML_DISPLAY_POS *recs[4] = {r1, r2, r3, r4};
    // The count is held between 1 and 4: a max_channel of 0 or -1 still handles r1, and 9 stops
    // after r4. A null record is skipped but uses up its turn, so with max_channel 2 and r1 null
    // just r2 is placed.
    for (int i = 0; i < 4 && i < (max_channel > 0 ? max_channel : 1); i++) {
        SML_DISPLAY_POS *r = recs[i];
        if (r == nullptr)
            continue;
        place(r->layer_id, static_cast<KX_VO_DEV>(display_type), r->x, r->y, r->w, r->h, r->priority);
        show(r->layer_id, 1);
    }
    __SML_GX_Set_DisplayType(display_type);
    __SML_GX_Set_ChannelType(display_channel, psRect);
    return SML_GX_RET_OK;
}

// Moves a layer without showing or hiding it and without changing the stored type or layout. A
// null record is accepted and does nothing.
extern "C" SML_GX_RET SML_GX_Display_SET_Position_single(SML_DISPLAY_POS *info)
{
    if (info != nullptr)
        place(info->layer_id, KX_VO_DEV_LCD0, info->x, info->y, info->w, info->h, info->priority);
    return SML_GX_RET_OK;
}

// Sizes the two LCD layers independently; a null rectangle leaves its layer alone. The second has
// z-order 1 and covers the first where they overlap. The stored layout stays as it was, so
// __SML_GX_Display_Change_Ch_and_Type undoes these sizes.
extern "C" SML_GX_RET SML_GX_Display_Change_lcd_CH_size(KX_RECT *pFirst_Rect, KX_RECT *pSecond_Rect)
{
    if (pFirst_Rect != nullptr) {
        place(KX_GX_LAYER_VIDEO0, KX_VO_DEV_LCD0, pFirst_Rect->x, pFirst_Rect->y, pFirst_Rect->w, pFirst_Rect->h, 0);
        show(KX_GX_LAYER_VIDEO0, 1);
    }
    if (pSecond_Rect != nullptr) {
        place(KX_GX_LAYER_VIDEO1, KX_VO_DEV_LCD0, pSecond_Rect->x, pSecond_Rect->y, pSecond_Rect->w, pSecond_Rect->h,
              1);
        show(KX_GX_LAYER_VIDEO1, 1);
    }
    return SML_GX_RET_OK;
}

// With its flag at 0, a source that is being shown binds its buffers again on a following frame,
// and the flag returns to 1. Calling this during display is therefore part of a normal layout
// change.
extern "C" SML_GX_RET SML_GX_Display_Set_Bind_Status(void)
{
    for (uint32_t i = 0; i < SML_MAX_INDEX; i++)
        __SML_GX_Set_bind_status(i, 0);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET SML_GX_All_Layer_Reset(void)
{
    for (int32_t layer : {KX_GX_LAYER_VIDEO0, KX_GX_LAYER_VIDEO1, KX_GX_LAYER_VIDEO4, KX_GX_LAYER_VIDEO5})
        KXL_GX_Layer_ResetBuffer(layer);
    // The results of the four resets are dropped. The wait for the compositor alone decides the
    // return value, and a failure of any kind is reported as NEED_TO_INIT.
    return KXL_GX_WaitSync() == KX_GX_RET_OK ? SML_GX_RET_OK : SML_GX_RET_NEED_TO_INIT;
}

// ---------------------------------------------------------------------------
// Zoom

extern "C" SML_GX_RET SML_GX_Display_Set_LayerZoom(int32_t index, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Even and odd indexes share a layer: 0 and 2 zoom VIDEO0, 1 and 3 zoom VIDEO1. Other indexes
    // change nothing and still return OK. The HDMI layers are not zoomed here.
    if (index == 0 || index == 2)
        KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO0, x, y, w, h);
    else if (index == 1 || index == 3)
        KXL_GX_Layer_Set_Zoom(KX_GX_LAYER_VIDEO1, x, y, w, h);
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET SML_GX_Display_Set_LayerZoom_F(float index, float x, float y, float w, float h)
{
    // Exact comparison works because small whole numbers have exact float values. An index such as
    // 1.5 matches neither branch, so no layer is zoomed.
    if (index == 0.0f || index == 2.0f)
        KXL_GX_Layer_Set_Zoom_F(KX_GX_LAYER_VIDEO0, x, y, w, h);
    else if (index == 1.0f || index == 3.0f)
        KXL_GX_Layer_Set_Zoom_F(KX_GX_LAYER_VIDEO1, x, y, w, h);
    return SML_GX_RET_OK;
}

// ---------------------------------------------------------------------------
// Slide transitions

extern "C" SML_GX_RET SML_GX_Display_Effect_Prepare(void)
{
    /* __GX_Effect_Test_Prepare */
    if (KXL_GX_Efx_Transition_Prepare != nullptr)
        KXL_GX_Efx_Transition_Prepare();
    return SML_GX_RET_OK;
}

extern "C" SML_GX_RET SML_GX_Display_Effect_Start(int32_t effect_mode)
{
    // Mode 0 slides right to left and mode 1 left to right; another mode starts nothing.
    if (effect_mode == 0 && KXL_GX_Efx_Transition_Start_RightToLeft != nullptr)
        KXL_GX_Efx_Transition_Start_RightToLeft();
    else if (effect_mode == 1 && KXL_GX_Efx_Transition_Start_LeftToRight != nullptr)
        KXL_GX_Efx_Transition_Start_LeftToRight();
    // Waits whatever the mode, even if no slide was started, provided the transitions are built
    // in.
    if (KXL_GX_Efx_Transition_Wait != nullptr)
        KXL_GX_Efx_Transition_Wait();
    return SML_GX_RET_OK;
}

// ---------------------------------------------------------------------------
// Lens correction

extern "C" int32_t SML_GX_Enable_Ldc(int LayerId, int enable)
{
    // Without lens correction in the build the answer is 0, the same as for the load and apply
    // steps below.
    return KXL_GX_Layer_LDC_lut_Enable != nullptr ? KXL_GX_Layer_LDC_lut_Enable(LayerId, enable) : 0;
}

// Loads a correction table for one layer. Both early exits switch the correction off, so the layer
// does not go on with a table from an earlier setting. Applying a table is a separate call,
// SML_GX_Set_Ldc.
extern "C" int32_t SML_GX_LoadFile_Ldc(int LayerId, const char *pFileName)
{
    printf("Display LUT file name is  (%s) \n", pFileName != nullptr ? pFileName : "(null)");
    /* The name comes from a setting: it names a file in the table folder
     * and nothing else, and the whole path fits its buffer. */
    char path[65] = {};
    // A refused name, null included, is reported as an invalid value, whereas an accepted name
    // whose file is absent counts as OK further down. Callers can thus tell a bad setting from a
    // table that was not installed.
    if (!__SML_CM_Ldc_Table_Path(pFileName, path)) {
        SML_GX_Enable_Ldc(LayerId, 0);
        printf("[WARNING] %s::%d >>> LUT file name refused (%s) \n", SML_FILE, __LINE__,
               pFileName != nullptr ? pFileName : "(null)");
        return SML_GX_RET_INVALID_VALUE;
    }
    // The check and the load both go through kx_path, so they look at the same file, while the log
    // shows the plain path. The temporary string lives until the end of the full expression, long
    // enough for the call that uses its c_str().
    if (access(kx_path(path).c_str(), R_OK) != 0) {
        SML_GX_Enable_Ldc(LayerId, 0);
        printf("[WARNING] %s::%d >>> LUT not exist file!! (%s) \n", SML_FILE, __LINE__, path);
        return SML_GX_RET_OK;
    }
    return KXL_GX_Layer_LDC_lut_LoadFromFile != nullptr
               ? KXL_GX_Layer_LDC_lut_LoadFromFile(LayerId, kx_path(path).c_str())
               : 0;
}

extern "C" int32_t SML_GX_Set_Ldc(int LayerId)
{
    return KXL_GX_Layer_LDC_lut_Apply != nullptr ? KXL_GX_Layer_LDC_lut_Apply(LayerId) : 0;
}

extern "C" void SML_GX_buffer_printf_onoff(int onoff)
{
    printf("SML_GX_buffer_printf_onoff : %s \n", onoff != 0 ? "ON" : "OFF");
    GX_VidBuf_Debug(onoff);
}
