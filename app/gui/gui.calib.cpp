/*
 * gui.calib.cpp - the touch-calibration screen.
 *
 * The panel reports raw positions that must be mapped to screen pixels.
 * When start-up finds no calibration file, the GUI first shows this black
 * screen with a crosshair at five targets in turn; each touch of the
 * crosshair records its centre and the raw touch position, and after the
 * fifth the calibration is computed and stored (Touch_Calibrate) and the
 * start-up continues with the loading screen. A second instance returns to
 * the main menu or the live view instead; nothing leads to it.
 *
 * GUI thread only.
 */
#include "gui.internal.h"
#include "gui.menu.h"
#include "gui.screens.h"

#include "app_blackbox.h"
#include "kx_board.h"
#include "ui.api.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kPoints = 5;
constexpr double kScaleX = 0.667;
constexpr double kScaleY = 0.75;

/* One calibration screen: its point index, crosshair and screen points. */
struct CalibInstance {
    const char *fn;     /* the click callback's name, for the log */
    bool verbose;       /* the start-up instance reports each target */
    int index;
    int crosshair;
    int screen[kPoints][2];
};

CalibInstance g_startup = {"OnClickTouch", true, 0, 0, {}};
CalibInstance g_second = {"OnClickTouchCalib", false, 0, 0, {}};

void build(CalibInstance &c, const char *prompt, int id, XObjFn on_click)
{
    UIobj_DestroyAll();
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, 0xFF000000);
    UIobj_DrawText(root, 0, 80, get_nbf_font16_name(), 0xFFFFFFFF, XOBJ_ALIGN_HCENTER, "%s",
                   prompt);
    c.index = 0;
    c.crosshair = UIobj_CreateButton(root, 20, 20, get_nbf_image_name(), "icon/touch_calib", id,
                                     on_click, nullptr);
    UIApp_RefreshAll();
}

/* One touch of the crosshair; true once the fifth computed the map. */
bool step(CalibInstance &c, int hObj)
{
    XRECT r = {};
    UIobj_GetRect(hObj, &r);
    c.screen[c.index][0] = r.x + r.w / 2;
    c.screen[c.index][1] = r.y + r.h / 2;
    Touch_Get_XY[c.index][0] = UIApp_GetTouchRawX();
    Touch_Get_XY[c.index][1] = UIApp_GetTouchRawY();
    if (c.index == 0) {
        /* the old map goes before the new one is made */
        std::string old = kx_link_path(TOUCH_CALIBRATION_FILE);
        if (access(old.c_str(), F_OK) == 0)
            unlink(old.c_str());
    }
    c.index++;
    int tx = 0, ty = 0;
    Touch_GetImageXY(&tx, &ty, c.index);
    if (c.verbose)
        fprintf(stderr, "%s>> %d %d \n", c.fn, tx, ty);
    int x = static_cast<int>(tx * kScaleX);
    int y = static_cast<int>(ty * kScaleY);
    if (c.index < kPoints) {
        UIobj_SetPos(hObj, x, y);
        UIApp_RefreshObj(hObj);
        return false;
    }
    c.index = 0;
    if (Touch_Calibrate(c.screen, Touch_Get_XY, kPoints) != 0)
        printf("Warn : %s : the touches gave no calibration; the panel stays as it was\n", c.fn);
    return true;
}

} // namespace

int Draw_Setting_Touch(int, int id)
{
    build(g_startup, "please touch crossline", id, OnClickTouch);
    return 0;
}

int Draw_Setting_Touch_Prepare(void)
{
    printf("%s %d\n", "Draw_Setting_Touch_Prepare", __LINE__);
    Draw_Setting_Touch(0, 1);
    printf("%s %d\n", "Draw_Setting_Touch_Prepare", __LINE__);
    Touch_LoadCalibration();
    return 0;
}

int OnClickTouch(int hObj, void *)
{
    if (!step(g_startup, hObj))
        return 0;
    BBoxAppSetUIReady(1);
    UIobj_DestroyAll();
    Draw_NowLoading();
    /* the recorder may have asked for the live screen while the panel was
     * being calibrated: the calibration screen takes no messages */
    gui_live_screen_repost();
    return 0;
}

int Draw_Touch_Calib(int, int id)
{
    build(g_second, "포인터를 터치해주세요", id, OnClickTouchCalib);
    return 0;
}

int OnClickTouchCalib(int hObj, void *)
{
    int id = UIobj_GetId(hObj);
    if (!step(g_second, hObj))
        return 0;
    if (id != 0)
        OnClickGoBackMenu(hObj, nullptr);
    else
        Draw_Main();
    return 0;
}
