/*
 * sml.display.cpp - the live display chain and the display layouts: the
 * camera pictures on the LCD's video layers 4 (front) and 5 (rear), zoom
 * and slide transitions for the GUI.
 *
 * Callers: start-up, the camera manager, the GUI screens.
 *
 * DESIGN: per camera the second capture path feeds the display, the
 * snapshot and, for the front camera, the scaler that cuts the
 * driver-assistance window and the raw-frame element that hands it to the
 * frame pump (adas_callback).
 */
#include "sml.glue.h"

#include "KXL_GXVO_IPC.h"
#include "ViduLog.h"
#include "adas.pump.h"
#include "camera.manager.h"
#include "sml.glue.pending.h"
#include "system.setup.h"

#include <atomic>
#include <cstdio>

namespace {

// Builds the live view as a chain of media-layer elements for each camera and places the front and
// rear pictures on two video layers. The first sml_display_start creates the chain; later starts
// and stops only switch the element set, until sml_display_forget clears the flags. Each start
// also reapplies the layout and the raw-frame switch. A layout is a code from 0 to 3 that indexes
// kLayouts; g_layout remembers the last one chosen, so it can be reported or applied again. Chain
// settings come from sml_param, which has to be filled before the first start.
constexpr int kLayerFront = 4;
constexpr int kLayerRear = 5;

// Set by the first start even when building the chain fails, whereas g_display_chain is set only
// once every required element exists. Starting or stopping the element set depends on the second
// flag.
std::atomic<bool> g_display_opened{false};
std::atomic<bool> g_display_chain{false};
std::atomic<int> g_layout{0};

// Size comes first here and position second, while SML_GX_Set_Display_Position takes x and y
// before w and h.
struct LayerPos {
    int w, h, x, y, priority, visible;
};
struct Layout {
    LayerPos front, rear;
    const char *line;
};
// The index is the layout code: 0 front alone, 1 rear alone, 2 front with the rear inset, 3 rear
// with the front inset. The inset is 160 x 90 at (160, 0), so it ends at the right edge of the
// 320-wide main picture, and it carries priority 1 against the main picture's 0.
constexpr Layout kLayouts[] = {
    {{320, 180, 0, 0, 0, 1}, {0, 0, 0, 0, 1, 0}, "current display channel is 1CH\n"},
    {{0, 0, 0, 0, 1, 0}, {320, 180, 0, 0, 0, 1}, "current display channel is 2CH\n"},
    {{320, 180, 0, 0, 0, 1}, {160, 90, 160, 0, 1, 1}, "current display channel is Main 1CH SUB 2CH\n"},
    {{160, 90, 160, 0, 1, 1}, {320, 180, 0, 0, 0, 1}, "current display channel is Main 2CH SUB 1CH\n"},
};

// Gives channel + 2 * pip for inputs of 0 or 1, the same order as kLayouts: channel 1 with pip 1
// gives 3. Other inputs fall back to 0, the front camera alone.
int channel_pip_code(int channel, int pip)
{
    if (channel == 0 && pip == 0)
        return 0;
    if (channel == 1 && pip == 0)
        return 1;
    if (channel == 0 && pip == 1)
        return 2;
    if (channel == 1 && pip == 1)
        return 3;
    return 0;
}

} // namespace

int sml_gx_update_channel_mapping(int code)
{
    // Keeps the kLayouts index in range. An unknown code leaves both layers where they are and
    // still returns 0.
    if (code < 0 || code > 3)
        return 0;
    const Layout &l = kLayouts[code];
    SML_GX_Set_Display_Position(kLayerFront, l.front.x, l.front.y, l.front.w, l.front.h,
                                l.front.priority, l.front.visible, code);
    // Both layers are set on each change, since the one that leaves the picture has to be given
    // visible 0 as well.
    SML_GX_Set_Display_Position(kLayerRear, l.rear.x, l.rear.y, l.rear.w, l.rear.h, l.rear.priority,
                                l.rear.visible, code);
    fprintf(stderr, " SML(%s, %s(), %d): %s", __FILE__, __func__, __LINE__, l.line);
    return 0;
}

int sml_gx_update_channel_mapping_decoder(int channel, int pip)
{
    return SML_GX_Display_Change_Ch_and_Type(1, static_cast<uint32_t>(channel_pip_code(channel, pip)),
                                             nullptr);
}

int sml_display_layer_set(void)
{
    int cameras = get_camera_max_channel();
    int method = stUsetup.usDisplayMethod;
    // A setup value of 0 or 1 is used as it is. Other values choose by camera count: front alone
    // for one camera or none, front with the rear inset for two or more.
    if (method != 0 && method != 1)
        method = cameras <= 1 ? 0 : 2;
    printf("[%s] %s(%d): get_max_camera_channel[%d] \n", "SML_DIS", __func__, __LINE__, cameras);
    g_layout.store(method);
    sml_gx_update_channel_mapping(method);
    SML_GX_Display_Set_Bind_Status();
    return 0;
}

// Chooses the layout for the GUI from the camera count and remembers it. With one camera both
// arguments are ignored; with three or four the current layout is kept.
int sml_display_layout(int rear_main, int pip)
{
    int cameras = get_camera_max_channel();
    int layout = g_layout.load();
    switch (cameras) {
    case 1:
        layout = 0;
        break;
    case 2:
        // With two cameras, rear_main 1 and pip 1 give 3, while rear_main 0 and pip 1 give 2.
        layout = !rear_main ? (pip ? 2 : 0) : (pip ? 3 : 1);
        break;
    case 3:
        layout = layout < 5 ? layout : 0;
        break;
    case 4:
        layout = layout < 6 ? layout : 0;
        break;
    default:
        printf("[ERROR] %s::%d >>>>> Unknown camera channel !!! = [%d] \n", __FILE__, __LINE__,
               cameras);
        // An unexpected camera count applies the remembered layout again and does not overwrite
        // it.
        return sml_gx_update_channel_mapping(g_layout.load());
    }
    g_layout.store(layout);
    return sml_gx_update_channel_mapping(layout);
}

int sml_display_layout_get(void)
{
    return g_layout.load();
}

int sml_display_open(void)
{
    // Capture settings go in for both cameras and both of their paths, channel and view_index,
    // whether or not a rear camera is present. Elements are made further down only for cameras
    // that were detected.
    for (int e = 0; e < 2; e++) {
        sml_vi_param(sml_param[e].channel, sml_param[e].width, sml_param[e].height,
                     sml_param[e].framerate);
        sml_vi_param(sml_param[e].view_index, sml_param[e].width, sml_param[e].height,
                     sml_param[e].framerate);
    }
    printf("%s %s %d %d %d %d \n", __FILE__, __func__, sml_param[0].width, sml_param[0].height,
           sml_param[1].width, sml_param[1].height);
    int cameras = rearcam_is_detected() ? 2 : 1;
    for (int e = 0; e < cameras; e++) {
        const SML_PARAM &p = sml_param[e];
        int v = p.view_index;
        // The capture element comes first because the scaler, snapshot and display elements of
        // this camera take their pictures from its outputs.
        if (sml_element_open(FUNC_TYPE_VIDEOSRC, v, SML_SINK_VIDEOSRC,
                             SML_SRC_Q_DISPLAY | SML_SRC_Q_SCALER | SML_SRC_Q_SNAPSHOT, 0) != 0)
            return -1;
        if (e == 0) {
            /* the driver-assistance window, 15 frames a second, to the frame pump */
            const SML_ADAS_PARAM &a = sml_adas_param;
            sml_sc_param(v, a.src_x, a.src_y, a.src_w, a.src_h, a.trg_w, a.trg_h, 15);
            if (sml_element_open(FUNC_TYPE_SCALER, v, 1, SML_SRC_Q_RAWDATA, 0) != 0)
                return -1;
            sml_rd_param(v, adas_callback);
            if (sml_element_open(FUNC_TYPE_RAWDATA, v, 4, 0, 0) != 0)
                return -1;
            // The raw-frame element starts out in the state the driver-assistance setting asks
            // for; sml_display_start updates it again through adas_rawdata_update.
            if (adas_function_is_on())
                SML_RD_Set_RawData_On(v);
            else
                SML_RD_Set_RawData_Off(v);
        }
        /* The snapshot element is made where the media layer has one; the
         * live view does not depend on it. */
        sml_ss_param(v, p.width, p.height, 0, p.snapshot_callback);
        if (sml_element_open(FUNC_TYPE_SNAPSHOT, v, 1, 0, 0) == 0)
            SML_GLUE_CALL(SML_SS_Set_Snapshot_On, p.channel);
        sml_gx_param(v, 320, 240, 1, 2);
        if (sml_element_open(FUNC_TYPE_DISPLAY, v, 1, 0, 0) != 0)
            return -1;
    }
    // Reached only when each required element was made. An early return leaves the flag false, so
    // later starts and stops do not touch the element set.
    g_display_chain.store(true);
    return 0;
}

/* Other processes (the GStreamer layer multiplexer) drive the compositor's
 * layers through its command channel, which the process that runs the
 * compositor hosts. Without the frame-buffer driver's shared memory there
 * is no channel: the live view runs on without it. */
static void open_compositor_channel(void)
{
    const KX_GX_RET rc = KXL_GXVO_IPC_Init(1);
    // A channel that is already initialized counts as success, so only real failures are logged.
    if (rc != KX_GX_RET_OK && rc != KX_GX_RET_ERR_ALREADY_INITIALIZED)
        dbgMsg(4, "[%s:%d(%s):: Warning! no compositor command channel (%d)]\n", __FILE__,
               __LINE__, __func__, rc);
}

int sml_display_start(void)
{
    dbgMsg(6, "[%s:%d(%s):: Start!]\n", __FILE__, __LINE__, __func__);
    // The exchange lets exactly one caller build the chain, even if two threads start the display
    // together. The command channel is opened only after the chain was built.
    if (!g_display_opened.exchange(true)) {
        if (sml_display_open() != 0)
            dbgMsg(4, "[%s:%d(%s):: Warning! no live display chain]\n", __FILE__, __LINE__,
                   __func__);
        else
            open_compositor_channel();
    } else if (g_display_chain.load()) {
        sml_element_start(SML_SET_DISPLAY);
    }
    sml_display_layer_set();
    adas_rawdata_update();
    dbgMsg(6, "[%s:%d(%s):: Done!]\n", __FILE__, __LINE__, __func__);
    return 0;
}

// Called by sml_release once the media layer's tasks have ended. Clearing both flags makes the
// next sml_display_start build the chain again instead of starting elements that are gone.
void sml_display_forget(void)
{
    KXL_GXVO_IPC_Host_Exit();
    g_display_opened.store(false);
    g_display_chain.store(false);
}

int sml_display_stop(void)
{
    if (g_display_chain.load())
        sml_element_stop(SML_SET_DISPLAY);
    // Raw frames are switched off even when no chain exists. The flags stay set, so the next start
    // only restarts the elements.
    adas_rawdata_onoff(0);
    return 0;
}

int sml_gx_zoom_intout(int layer, int x, int y, int w, int h)
{
    return SML_GX_Display_Set_LayerZoom(layer, x, y, w, h);
}

int sml_gx_zoom_rate_out(int layer, int x, int y, int w, int h)
{
    // The float variant takes the layer number as a float too; small whole numbers convert
    // exactly.
    return SML_GX_Display_Set_LayerZoom_F(static_cast<float>(layer), static_cast<float>(x),
                                          static_cast<float>(y), static_cast<float>(w),
                                          static_cast<float>(h));
}

// Zooms into a quarter of the camera's picture, numbered down the columns: 0 top left, 1 bottom
// left, 2 top right, 3 bottom right. 4 selects the whole picture, and other values pass an empty 0
// x 0 rectangle. For a 1280 x 720 rear picture, quadrant 3 is 640 x 360 at (640, 360).
int sml_gx_zoom_quadrant(int layer, int quadrant)
{
    // Layers other than the rear one are measured with the front camera's size.
    int e = layer == kLayerRear ? 1 : 0;
    int w = sml_param[e].width, h = sml_param[e].height;
    int x = 0, y = 0, zw = w / 2, zh = h / 2;
    switch (quadrant) {
    case 0: break;
    case 1: y = h / 2; break;
    case 2: x = w / 2; break;
    case 3: x = w / 2; y = h / 2; break;
    case 4: zw = w; zh = h; break;
    default: zw = zh = 0; break;
    }
    return sml_gx_zoom_intout(layer, x, y, zw, zh);
}

int sml_gx_efx_transition_prepare(void)
{
    return SML_GX_Display_Effect_Prepare();
}

int sml_gx_efx_transition_right2left(void)
{
    return SML_GX_Display_Effect_Start(0);
}

int sml_gx_efx_transition_left2right(void)
{
    return SML_GX_Display_Effect_Start(1);
}

int sml_gx_all_layer_reset(void)
{
    return SML_GX_All_Layer_Reset();
}
