/*
 * xobj_script.h - screen descriptions: script.xml, read once per process.
 *
 * The file describes numbered states (one per screen or page), each with a
 * list of elements: position, size, images, an id and group, and the click
 * function chosen by name from the table below. Screens look a state up by
 * number and walk its elements (ListIF lists that own their records).
 *
 * Syntax, as it is read:
 *   <state id="8" x="0" y="0" w="320" h="240" img="...">
 *   <button id="0" x="20" y="60" img="password/key_0" func="s_password_input_x"></button>
 *   ...
 *   </state>
 * Each element is '<', a tag name, one blank, attributes name="value", '>',
 * followed by exactly nine characters (its closing tag) and blanks. Numbers
 * are decimal; an attribute an element does not carry stays 0 or empty.
 */
#pragma once

#include "listif.h"
#include "xobj.h"

#define SCRIPT_FILE "script.xml"
#define SCRIPT_STATE_IMG_MAX 100
#define SCRIPT_ELEM_TEXT_MAX 50

typedef struct tagSCRIPT_ELEMENT {
    int32_t id;
    int32_t x; /* x or x1 */
    int32_t y; /* y or y1 */
    int32_t w; /* w or x2, as written */
    int32_t h; /* h or y2, as written */
    int32_t focusable;
    uint32_t group;
    XObjFn func;
    char img[SCRIPT_ELEM_TEXT_MAX];
    char img_f[SCRIPT_ELEM_TEXT_MAX];
} SCRIPT_ELEMENT;

typedef struct tagSCRIPT_STATE {
    int32_t id;
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    ListHandle *elements; /* of SCRIPT_ELEMENT */
    char img[SCRIPT_STATE_IMG_MAX];
} SCRIPT_STATE;

/* Reads and parses the file once: 1 when it parsed it, 0 when a script is
 * loaded already or the file cannot be opened. */
int Script_Load(const char *path);
SCRIPT_STATE *Script_FindState(int id);
XObjFn Script_FindFunc(const char *name);
int Script_Unload(void);
/* The ListIF table the script's lists use. */
ListIF *Script_ListIF(void);
/* Copies a string with its terminator (the two may overlap); returns dst. */
char *XObj_StrCopy(char *dst, const char *src);

/* The screen functions an element's func attribute can name. They belong to
 * the screens; a program built without a screen finds no function for its
 * names. */
int Draw_Install_Type(int hObj, void *arg);
int Draw_Install_Position(int hObj, void *arg);
int Draw_Install_Dimension(int hObj, void *arg);
int Draw_Install_Reset(int hObj, void *arg);
int Click_Install_carType(int hObj, void *arg);
int Click_Install_Position_Atta(int hObj, void *arg);
int Click_Install_Position_Len(int hObj, void *arg);
int Click_Install_Dimension_Cam(int hObj, void *arg);
int Click_Install_Dimension_Vehicle(int hObj, void *arg);
int Click_Install_Dimension_Blinker(int hObj, void *arg);
int Click_Install_Rst_Step1(int hObj, void *arg);
int Click_Install_Rst_Step2(int hObj, void *arg);
int Click_Install_Rst_Popup(int hObj, void *arg);
int OnClickEnterPb_parking(int hObj, void *arg);
int OnClickEnterPb_event(int hObj, void *arg);
int OnClickEnterPb_cctv(int hObj, void *arg);
int Draw_Pb_TOP(int hObj, void *arg);
int Draw_Pb_BOTTOM(int hObj, void *arg);
int Draw_PlayWait(int hObj, void *arg);
int OnClickEnterPbPlay_exit(int hObj, void *arg);
int Draw_Pb_Playback_Prev(int hObj, void *arg);
int Draw_Pb_Playback_Pause(int hObj, void *arg);
int Draw_Pb_Playback_Next(int hObj, void *arg);
int s_password_input_ok(int hObj, void *arg);
int s_password_input_x(int hObj, void *arg);
int OnClickEnterPb_download(int hObj, void *arg);
