/*
 * gui.install.h - what the installation wizard, the installation screen and
 * the System pages share: the step rule of their number inputs, the
 * camera-tilt evaluation, the image names they hand the toolkit and the
 * page entry points the tests and the other pages call.
 *
 * All of it runs on the GUI thread.
 */
#pragma once

#include "gui.screens.h"

#include <stdint.h>

/* Redraws the whole screen or one object while the port is ready (the
 * GUI's start-up defines them). */
int UIApp_RefreshAll(void);
int UIApp_RefreshObj(int hObj);

/* ---- number inputs ------------------------------------------------------ */

/* Limits of the installation values, in centimetres, as the setup's load
 * check accepts them: a value the screens offer survives the next start. */
enum {
    INSTALL_STEP_CM = 10,
    INSTALL_CAM_HEIGHT_MIN = 100,
    INSTALL_CAM_HEIGHT_MAX = 390,
    INSTALL_CAR_WIDTH_MIN = 100,
    INSTALL_CAR_WIDTH_MAX = 290,
    INSTALL_DISTANCE_MIN = 0,
    INSTALL_DISTANCE_MAX = 200,
};

/* One arrow press on a number input: dir < 0 one step down, otherwise one
 * step up, then held inside lo..hi. Worked in int: a value never wraps to
 * the other end of its range. */
int Install_StepValue(int value, int dir, int lo, int hi);

/* ---- camera tilt ---------------------------------------------------------- */

/* Readings added up for one evaluation (exported as the board's tools know
 * them); the wizard evaluates on its 5th reading, the installation screen
 * on its 6th. */
extern int zcount;
extern int sumZ;

typedef struct tagTiltCheck {
    int running;  /* the page of the check is shown */
    int accepted; /* the tilt has been inside the window long enough */
    uint8_t good; /* consecutive evaluations inside the window */
    uint8_t blink;
} TiltCheck;

enum { TILT_ARROWS_NONE = 0, TILT_ARROW_UP = 1, TILT_ARROW_DOWN = 2, TILT_ARROW_OK = 3 };
#define TILT_WINDOW 10

/* One evaluation of deviation d (mean Z minus the product's base Z):
 * updates the check and returns the arrow state to show; *sound is set to 1
 * when the accepted tilt's sound is due. */
int Tilt_Evaluate(TiltCheck *t, int d, int *sound);

/* ---- image names ---------------------------------------------------------- */

/* The toolkit keeps image names by reference: a page's names live in a pool
 * that the next page reuses. Install_Name returns a pool slot holding name,
 * Install_LangName one holding name in the menu language's folder. */
void Install_NamesReset(void);
const char *Install_Name(const char *name);
const char *Install_LangName(const char *name);

/* ---- installation wizard (gui.wizard.cpp) ------------------------------- */

int Draw_Settings_Up_Start(int hObj, void *arg);
int Draw_Settings_Up_PowerSelect(int hObj, void *arg);
int Draw_Settings_Up_PowerOffVerify(int hObj, void *arg);
int Draw_Settings_Up_PowerOnVerify(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalSelect(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalVerifyStart(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalBothOff(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalLeft(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalRight(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalOk(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalBoth(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalOneOn(int hObj, void *arg);
int Draw_Settings_Up_TurnSignalError(int hObj, void *arg);
int Draw_Settings_Up_TurnActive(int hObj, void *arg);
int Draw_Settings_Up_SpecStart(int hObj, void *arg);
int Draw_Settings_Up_SpecHeight(int hObj, void *arg);
int Draw_Settings_Up_SpecWidth(int hObj, void *arg);
int Draw_Settings_Up_Position(int hObj, void *arg);
int Draw_Settings_Up_PositionDistance(int hObj, void *arg);
int Draw_Settings_Up_CautionAdas(int hObj, void *arg);
int Draw_Settings_Up_CamInitStart(int hObj, void *arg);
int Draw_Settings_Up_CamInitFix(int hObj, void *arg);
int Check_Settings_Up_PowerOff(int hObj, void *arg);
int Check_Settings_Up_PowerOn(int hObj, void *arg);
int Click_Settings_Up_CamReset_Popup(int hObj, void *arg);
/* The timers of the live checks (tests call them as the toolkit does). */
int Install_WizardLightCheck(int hObj, void *arg);
int Install_WizardGsensorCheck(int hObj, void *arg);
/* The wizard's current page builder (tests and the board's tour). */
const char *Install_WizardPage(void);

/* ---- installation screen (gui.install.cpp) ------------------------------ */

/* The car-type table: camera height and vehicle width in centimetres. */
extern const uint16_t arusCarTbl[6][2];

#define INSTALL_SCRIPT_OBJECTS 36
/* One object of the screen description that a page shows. */
typedef struct tagInstallScriptObj {
    const void *elem; /* the script's element, null when the script lacks it */
    int hObj;         /* the created object while its page is shown, else 0 */
    char img[64];
    char img_f[64];
} InstallScriptObj;
extern InstallScriptObj Install_Script[INSTALL_SCRIPT_OBJECTS];

/* Fills Install_Script from the loaded script's states 0..4; elements
 * outside the table are refused with a line each. The number of objects
 * bound. */
int Install_BindScriptObjects(void);
int Draw_Install_Enter(void);
int Draw_Install_GobackMenu(int hObj, void *arg);
int Draw_Install_Position_reboot_yes(int hObj, void *arg);
int Draw_Install_Position_reboot_no(int hObj, void *arg);
int UIApp_Menu_Install_Handler(int hObj, const XOBJ_MSG *msg);
int OnGsensorCheck_main(int hObj, void *arg);
int OnGsensorCheck(int hObj, void *arg);

/* ---- System pages (gui.set_system.cpp) ---------------------------------- */

int Draw_Settings_System_Lcd(int hObj, void *arg);
int Draw_Settings_System_Text(int hObj, void *arg);
int Draw_Settings_System_Language(int hObj, void *arg);
int Draw_Settings_System_Info(int hObj, void *arg);
int Draw_Setting_Info_ResetPopUp(int hObj, void *arg);
int Click_Setting_Info_Reset(int hObj, void *arg);
int OnClickGoBackSystem(int hObj, void *arg);
