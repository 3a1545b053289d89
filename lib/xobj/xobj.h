/*
 * xobj.h - the GUI toolkit: objects, dispatch, port layer, surfaces, image
 * packages, bitmap fonts, text, buttons and touch calibration.
 *
 * Every screen of the user interface (and the firmware updater's status
 * screen) is built from a fixed pool of rectangular objects under one root
 * that covers the frame buffer. Each object owns a 32-bit ARGB surface; the
 * toolkit composites the visible objects in depth order into a work buffer
 * and copies the changed rectangle to the frame buffer. Other threads post
 * GUI messages and pointer events into two fixed queues; the GUI thread runs
 * one XObj_Step per wake-up and hands them to the objects' handlers.
 *
 * The toolkit reaches the platform only through the 17 port operations of
 * PortOps (xobj_port.cpp holds this platform's port functions).
 *
 * Threads: every operation belongs to the GUI thread, except posting
 * (UIobj_PostMsg, UIobj_PostTouch, XObj_Tick, the input entry points) and
 * XObj_StepLock/XObj_StepUnlock, which another thread takes to change the
 * objects between two steps.
 *
 * Return codes: 0 for success, -1 while no port table is set, small positive
 * or -2 codes for refusals. Diagnostics go to standard output as fixed texts
 * ("XFIFO : ...", "Warn : ...", "Error : ...").
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

#define XOBJ_MAX 100 /* pool slots 1..100; 0 is the root */
#define XOBJ_ROOT 0
#define XOBJ_ALL (-1)

/* Object state bits */
#define XOBJ_ST_USED 0x01u
#define XOBJ_ST_ENABLED 0x02u
#define XOBJ_ST_VISIBLE 0x04u
#define XOBJ_ST_NOTOUCH 0x08u
#define XOBJ_ST_NOMSG 0x10u

/* Object style bits */
#define XOBJ_STYLE_CHECKABLE 0x01u
#define XOBJ_STYLE_UNCHECK 0x02u     /* a release un-checks a checked object */
#define XOBJ_STYLE_CLICK_UNCHECK 0x04u /* click only on the un-checking release */
#define XOBJ_STYLE_TEXT 0x08u
#define XOBJ_STYLE_GROUP 0x20u

/* Button state */
#define XOBJ_BTN_PRESS_MASK 0xFFu
#define XOBJ_BTN_PRESSED_IN 1
#define XOBJ_BTN_PRESSED_OUT 2
#define XOBJ_BTN_CHECKED 0x100u

/* Text alignment bits */
#define XOBJ_ALIGN_HCENTER 0x001u
#define XOBJ_ALIGN_RIGHT 0x004u
#define XOBJ_ALIGN_VCENTER 0x200u
#define XOBJ_ALIGN_BOTTOM 0x400u

/* Surface format codes */
#define XFMT_RGB565 0
#define XFMT_ARGB4444 1
#define XFMT_ARGB8888 2
#define XFMT_REFUSED 3
#define XFMT_RGB565A8 4

/* Timer word bits */
#define XTIMER_PERIOD_MASK 0xFFFFFu
#define XTIMER_REPEAT 0x1000000u
#define XTIMER_KEEP 0x2000000u
#define XTIMER_FIRED 0x4000000u /* in the elapsed word */
#define XTIMER_PAUSE 0x8000000u
#define XTIMER_TICK_MS 50
#define XTICK_WRAP 0x100000u /* the tick counter counts 0..0xFFFFF */

/* Pointer event kinds and states */
#define XPTR_KEY 0
#define XPTR_TOUCH 1
#define XPTR_MOVE 1
#define XPTR_PRESS 2
#define XPTR_RELEASE 3
#define XPTR_KEYDOWN 6
#define XPTR_KEYUP 7

/* Posting flags */
#define XPOST_REPLACE 0x1u      /* remove a queued item of the same key first */
#define XPOST_REPLACE_FULL 0x2u /* pointer: when full, replace the same state */
#define XPOST_DROP_DUP 0x4u     /* pointer: drop when the same state is queued */

/* Posting results besides 0 and -1 */
#define XPOST_NOT_READY 1
#define XPOST_LOST 2 /* the queue was full: the item was not queued */

/* XFIFO ids */
#define XFIFO_POINTER 1
#define XFIFO_MESSAGE 2

#define XMSG_DROP_IDS 28 /* ids 0..27 have a drop flag */

/* A GUI message: 12 bytes in the message queue. */
typedef struct tagXOBJ_MSG {
    int32_t id;
    int32_t param1;
    int32_t param2;
} XOBJ_MSG;

/* A pointer event: 16 bytes in the pointer queue (x is the key code of a key). */
typedef struct tagXPOINTER_EVENT {
    int32_t kind;
    int32_t state;
    int32_t x;
    int32_t y;
} XPOINTER_EVENT;

typedef struct tagXRECT {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
} XRECT;

/* A surface: an object's pixels, a loaded image, the work buffer or the
 * frame buffer. Pixels are addressed as pixels + y * pitch + x * bpp. */
typedef struct tagXSURFACE {
    int32_t w;
    int32_t h;
    int32_t pitch;
    int32_t format;
    int32_t bpp;
    uint32_t size;
    uint8_t *pixels;
} XSURFACE;

/* Callbacks. Click, down, drag, release, Kx-up, pointer, key, timer and
 * destroy callbacks take (handle, argument): the pointer event for pointer
 * paths, null for timers and destruction. Draw callbacks take a third value
 * (a text object's offset or a setter's value). */
typedef int (*XObjFn)(int hObj, void *arg);
typedef int (*XObjDrawFn)(int hObj, void *arg, int value);
typedef int (*XObjMsgFn)(int hObj, const XOBJ_MSG *msg);

/* The object record. Screens read it through UIobj_Get only. */
typedef struct tagXOBJ {
    uint32_t state;
    int32_t handle;
    int32_t serial;
    int32_t owner;
    int32_t sibling_index;
    int32_t raised;
    uint32_t style;
    int32_t id;
    int32_t parent;
    int32_t first_child;
    int32_t prev_sibling;
    int32_t next_sibling;
    int32_t radio_group;
    int32_t radio_index;
    int32_t container_key;
    int32_t linked_container_key;
    int32_t member_count;
    int32_t members[XOBJ_MAX];
    XRECT rect;      /* absolute screen coordinates */
    XRECT prev_rect; /* an area left behind, w or h 0 = none */
    int32_t depth;
    XSURFACE surface;
    int32_t dirty;
    /* text objects */
    uint32_t text_align;
    int32_t text_x;
    int32_t text_y;
    uint32_t colors[4]; /* normal, pressed, checked, fourth */
    uint32_t last_color;
    char text[256];
    int32_t text_changed;
    /* timer */
    uint32_t timer_word;
    uint32_t timer_elapsed;
    XObjFn timer_fn;
    /* buttons */
    uint32_t button_state;
    int32_t last_button_state;
    const char *package_path; /* held by reference; for a text object, its font */
    const char *image_name;   /* held by reference */
    /* callbacks */
    XObjDrawFn draw_fn;
    XObjFn destroy_fn;
    XObjFn key_down_fn;
    XObjFn key_up_fn;
    XObjFn ptr_up;
    XObjFn ptr_down;
    XObjFn ptr_drag;
    XObjFn ptr_kx_up;
    XObjFn ptr_kx_down;
    XObjFn ptr_kx_drag;
    XObjFn click_fn;
    XObjFn kx_up_fn;
    XObjFn down_fn;
    XObjFn release_fn;
    XObjFn drag_fn;
    XObjMsgFn msg_fn;
    uint32_t transparency;
} XOBJ;

/* The toolkit start configuration: the frame buffer's size and pixels and
 * the two queue depths (0 = defaults 5 and 128). */
typedef struct tagXOBJ_START_CFG {
    int32_t width;
    int32_t height;
    int32_t ptr_depth;
    int32_t msg_depth;
    void *fb; /* width x height pixels of format 2 */
} XOBJ_START_CFG;

/* The 17 port operations, in the order the platform hands them over. */
typedef struct tagPortOps {
    int (*UIApp_msleep)(int ms);
    int (*UIApp_Mutex_In)(int n);
    int (*UIApp_Mutex_Out)(int n);
    int (*UIApp_Semaphore_Wait)(int n);
    int (*UIApp_Semaphore_Post)(int n);
    void *(*UIApp_Port_Init)(const XOBJ_START_CFG *cfg);
    int (*UIApp_Port_DeInit)(void);
    int (*UIApp_FB_GetW)(void);
    int (*UIApp_FB_GetH)(void);
    int (*UIApp_FB_Update)(XSURFACE *surface, const XRECT *rect);
    int (*UIApp_FBWorkBuf_to_FBBuf)(XSURFACE *work, const XRECT *rect);
    XSURFACE *(*UIApp_FBWorkBuf_Alloc)(void);
    void *(*UIApp_FB_GetBmpBuf)(void);
    int (*UIApp_IsReadyToReceiveMsg)(void);
    void *(*UIApp_Malloc)(size_t size);
    void (*UIApp_Free)(void *p);
    int (*UIApp_AnsiToUtf8)(char *dst, int dst_size, const char *src, int src_size);
} PortOps;

/* Port mutex numbers */
#define XPORT_MUTEX_MSG 0
#define XPORT_MUTEX_PTR 1
#define XPORT_MUTEX_SPARE 2
#define XPORT_MUTEX_DRAW 3

/* ------------------------------------------------------------------------ */
/* Objects (xobj_core.cpp)                                                   */
/* ------------------------------------------------------------------------ */

int XObj_Init(void);
int UIobj_Create(int owner, int parent, int x, int y, int w, int h);
int UIobj_Destroy(int hObj);
int UIobj_DestroyAll(void);
int UIobj_DestroyAndRedraw(int hObj);
XOBJ *UIobj_Get(int hObj); /* null for a handle outside 0..100 */
int UIobj_Check(int hObj, int owner);
int UIobj_GetId(int hObj);

int UIobj_GetRect(int hObj, XRECT *out);
int UIobj_SetPos(int hObj, int x, int y);
int UIobj_SetSize(int hObj, int w, int h);
int UIobj_SetVisible(int hObj, int on);
int UIobj_SetEnable(int hObj, int on);
int UIobj_SetNoTouch(int hObj, int on);
int UIobj_SetNoTouchAll(int hObj, int on);
int UIobj_SetNoMessages(int hObj, int on);
int UIobj_SetStyle(int hObj, uint32_t style);
uint32_t UIobj_GetStyle(int hObj);
int UIobj_SetOwner(int hObj, int value);
int UIobj_GetOwner(int hObj);
int UIobj_FindByOwner(int value);
int UIobj_GetParent(int hObj);
int UIobj_SetTransparency(int hObj, int amount);
int UIobj_AddDepth(int hObj, int delta);
int UIobj_SetDirty(int hObj);
int UIobj_MarkDirty(int hObj);
int UIobj_SetDrawCallback(int hObj, XObjDrawFn fn);
int UIobj_SetOnDestroy(int hObj, XObjFn fn);
int UIobj_HitTest(int hObj, int x, int y);
int UIobj_GetNthChild(int hObj, int n);
int UIobj_FindChildById(int hObj, int id);
int UIobj_CopyFromObj(int hObj, int source);
int UIobj_CopyFromParent(int hObj);
int UIobj_Resize(int hObj, int w, int h);
int XObj_SetSoloObject(int hObj);

int XObj_RedrawRect(int x, int y, int w, int h);
int XObj_RedrawAll(void);
int XObj_RedrawDirty(void);
int UIobj_Invalidate(int hObj);

int RectIntersect(XRECT *out, const XRECT *a, const XRECT *b, int *out_dx, int *out_dy);
int RectIsInside(const XRECT *a, const XRECT *b);

/* Depth-order comparators over handles (qsort). */
int CmpZorderASC(const void *a, const void *b);
int CmpZorderDEC(const void *a, const void *b);

/* ------------------------------------------------------------------------ */
/* Dispatch (xobj_dispatch.cpp)                                              */
/* ------------------------------------------------------------------------ */

typedef struct tagXFIFO_ITEM XFIFO_ITEM;

int XFIFO_Init(int id, int depth, int item_size);
XFIFO_ITEM *XFIFO_AddItem(int id);
int XFIFO_SetItemData(XFIFO_ITEM *item, int key, const void *src);
int XFIFO_GetItemData(XFIFO_ITEM *item, int *key, void *dst);
int XFIFO_RemoveItem(XFIFO_ITEM *item);
XFIFO_ITEM *XFIFO_FindItem(int id, int key);
XFIFO_ITEM *XFIFO_GetHead(int id);
XFIFO_ITEM *XFIFO_GetTail(int id);
int XFIFO_HasItems(int id);
int XFIFO_IsFull(int id);
int XFIFO_Count(int id);
int XFIFO_Reset(int id);
int XFIFO_DeInit(int id);

int UIobj_PostMsg(int id, int arg1, int arg2, uint32_t flags);
int UIobj_PostTouch(int kind, int state, int x, int y, uint32_t flags);
int UIobj_EnableMsg(int id, int enable);
int XObj_Tick(void);
uint32_t XObj_GetTick(void);
/* Items lost to a full queue since start, per queue (reported, never silent). */
uint32_t XObj_LostCount(int fifo_id);

int XObj_HasMessage(void);
int XObj_HasPointerEvent(void);
int XObj_PopMessage(XOBJ_MSG *out);
int XObj_PopPointerEvent(XPOINTER_EVENT *out);
int XObj_ClearPointerEvents(void);

int XObj_SetPort(const PortOps *ops);
int XObj_ClearPort(void);
int XObj_PortIsSet(void);
const PortOps *XObj_Port(void); /* null while no table is set */
/* 0; -1 without a port table, -2 without a configuration or work buffer,
 * -ENOMEM when the queues cannot be made (what the start took is released). */
int XObj_Start(const XOBJ_START_CFG *cfg);
int XObj_Step(void);
int XObj_Run(void);
int XObj_Wake(void);
int XObj_RequestStop(void);
int XObj_ClearStop(void);
int XObj_IsStopped(void);
int XObj_RunSteps(int n);
int XObj_End(void);
/* Serialises another thread's object changes with the GUI thread's steps:
 * the step holds this lock while it dispatches. Not recursive. */
void XObj_StepLock(void);
void XObj_StepUnlock(void);

int SetTimer(int hObj, uint32_t ms_and_flags, XObjFn callback);
int UIobj_SetMsgHandler(int hObj, XObjMsgFn handler);
int UIobj_SetOnKeyDown(int hObj, XObjFn handler);

/* ------------------------------------------------------------------------ */
/* Port layer, tick thread and input (xobj_port.cpp)                        */
/* ------------------------------------------------------------------------ */

int UIApp_msleep(int ms);
int UIApp_Mutex_In(int n);
int UIApp_Mutex_Out(int n);
int UIApp_Semaphore_Wait(int n);
int UIApp_Semaphore_Post(int n);
void *UIApp_Port_Init(const XOBJ_START_CFG *cfg);
int UIApp_Port_DeInit(void);
int UIApp_FB_GetW(void);
int UIApp_FB_GetH(void);
int UIApp_FB_Update(XSURFACE *surface, const XRECT *rect);
int UIApp_FBWorkBuf_to_FBBuf(XSURFACE *work, const XRECT *rect);
XSURFACE *UIApp_FBWorkBuf_Alloc(void);
void *UIApp_FB_GetBmpBuf(void);
int UIApp_IsReadyToReceiveMsg(void);
void *UIApp_Malloc(size_t size);
void UIApp_Free(void *p);
int UIApp_AnsiToUtf8(char *dst, int dst_size, const char *src, int src_size);
/* The port table of this platform's port functions. */
const PortOps *UIApp_PortOps(void);

/* Host builds may keep the tick thread from starting (tests that drive the
 * ticks themselves); it starts by default, once per process. */
void UIApp_SetTickThread(int start);
void *UIApp_TickThread(void *arg);
int UIApp_TouchInput(int x, int y, int pressed);
int UIApp_KeyInput(int key, int pressed);
int XAppIf_Enable_UI_Input(int on);
int UIApp_GetTouchRawX(void);
int UIApp_GetTouchRawY(void);
int UIApp_PrintTouchVal(void);
long UIApp_GetTime(int *year, int *month, int *day, int *hour, int *minute, int *second);
int UIApp_TimeSplit(long t, int *year, int *month, int *day, int *hour, int *minute,
                    int *second);
uint32_t UIApp_RandomNext(void);

extern int Touch_Position_Val[2]; /* the last press point */
extern int Touch_Val[2];          /* copied by UIApp_PrintTouchVal */

/* The clock message (7) of the tick thread. The GUI's message catalogue
 * defines it; a program without that catalogue posts message 7 itself. */
int UIAPI_INMsgSys_ClockTick(int value);

/* ------------------------------------------------------------------------ */
/* Surfaces and drawing (xobj_surface.cpp)                                  */
/* ------------------------------------------------------------------------ */

int XObj_BytesPerPixel(int format);
int UIobj_Surface_Alloc(XSURFACE *s, int w, int h, int format);
int UIobj_Surface_Free(XSURFACE *s);
int UIobj_Surface_Blit(XSURFACE *dst, int dx, int dy, const XSURFACE *src, int sx, int sy, int w,
                       int h, int blend);
int UIobj_Fill(int hObj, uint32_t colour);
int UIobj_Clear(int hObj);
int UIobj_PutPixel(int hObj, int x, int y, uint32_t colour);
int UIobj_FillRect(int hObj, int x, int y, int w, int h, uint32_t colour);
int UIobj_DrawRect(int hObj, int x, int y, int w, int h, uint32_t colour);
int UIobj_DrawLine(int hObj, int x0, int y0, int x1, int y1, uint32_t colour);
int UIobj_DrawProgressBar(int hObj, uint32_t border, uint32_t fill, int from, int to,
                          int vertical);

/* ------------------------------------------------------------------------ */
/* Touch calibration (xobj_touch.cpp)                                        */
/* ------------------------------------------------------------------------ */

#define TOUCH_CALIBRATION_FILE "/mnt/nand1/touch_calibration.txt"
#define TOUCH_CALIBRATION_SIZE 48

extern int Touch_Image_XY[5][2]; /* the five calibration targets */
extern int Touch_Get_XY[5][2];   /* the raw samples of the calibration screen */

int Touch_GetImageXY(int *x, int *y, int index);
int Touch_SolveCalibration(const int (*screen)[2], const int (*raw)[2], int n, double out[6]);
int Touch_Calibrate(const int (*screen)[2], const int (*raw)[2], int count);
int Touch_LoadCalibration(void);
int Touch_ReadCalibration(double *a, double *b, double *c, double *d, double *e, double *f);
int Touch_WriteCalibration(double a, double b, double c, double d, double e, double f);
int Touch_ApplyCalibration(int *x, int *y);
int Touch_IsCalibrated(void);
void Touch_ResetCalibration(void); /* back to uncalibrated (tests, a new calibration) */

/* ------------------------------------------------------------------------ */
/* Image packages, fonts and text (xobj_bpk.cpp, xobj_text.cpp)             */
/* ------------------------------------------------------------------------ */

#define BPK_HEADER_SIZE 12
#define BPK_ENTRY_SIZE 88
#define BPK_NAME_SIZE 64
#define BPK_FLAG_RLE 0x8000u
#define BPK_FLAG_FORMAT 0x000Fu

/* A directory entry as read from the file. */
typedef struct tagBPK_ENTRY {
    char name[BPK_NAME_SIZE];
    uint32_t flags;
    uint16_t width;
    uint16_t height;
    uint32_t offset; /* relative to the data base */
    uint32_t length; /* as stored */
    uint16_t x;
    uint16_t y;
} BPK_ENTRY;

/* A loaded image. */
typedef struct tagBPK_IMAGE {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t flags;
    uint8_t *pixels; /* width x height pixels of (flags & 0xF) */
} BPK_IMAGE;

BPK_IMAGE *Bpk_Open(const char *path, const char *name);
BPK_IMAGE *Bpk_LoadFromFile(FILE *fp, const char *name);
BPK_IMAGE *Bpk_Load(const char *path, FILE *fp, const char *name, int file_is_open);
int Bpk_Find(FILE *fp, long dir_offset, uint32_t count, const char *name, BPK_ENTRY *out);
/* Decodes a run-length stream into dst (capacity dst_cap bytes); returns the
 * bytes written, or -1 when the stream is damaged: a record runs past the
 * stream or the output would pass dst_cap. */
long Bpk_DecodeRle(uint8_t *dst, size_t dst_cap, const uint8_t *src, size_t length);
int Bpk_FreeImage(BPK_IMAGE *image);
int UIobj_PutBpk(int hObj, const BPK_IMAGE *image, int x, int y, int blend);
int CreateWithBpk(const char *path, const char *name, int x, int y, int parent);

int Utf8_Decode(uint32_t *out, int capacity, const char *text, int length);
int FontNbf_Draw(int hObj, const char *font, const char *text, XRECT *out, int x, int y,
                 uint32_t colour, int blend);
int FontNbf_Printf(int hObj, const char *font, XRECT *out, int x, int y, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
int UIobj_DrawText(int parent, int x, int y, const char *font, uint32_t colour, uint32_t align,
                   const char *format, ...) __attribute__((format(printf, 7, 8)));
int UIobj_TextLayout(int hObj, void *arg, int value);
int UIobj_SetText(int hObj, const char *text);
int UIobj_SetTextAlign(int hObj, uint32_t align);
int UIobj_SetTextColor(int hObj, uint32_t colour);
int UIobj_SetTextColors(int hObj, uint32_t normal, uint32_t pressed, uint32_t checked,
                        uint32_t fourth);

/* ------------------------------------------------------------------------ */
/* Buttons, radio groups, group objects and containers (xobj_button.cpp)   */
/* ------------------------------------------------------------------------ */

int UIobj_CreateButton(int parent, int x, int y, const char *path, const char *name, int id,
                       XObjFn on_click, XObjDrawFn on_create);
int UIobj_SetImage(int hObj, const char *path, const char *name);
int UIobj_ReloadImage(int hObj);
int UIobj_UpdateImage(int hObj);
int UIobj_SetChecked(int hObj, int on);
int UIobj_IsChecked(int hObj);
int UIobj_RelayoutTextChildren(int hObj);
int UIobj_RedrawTextChildren(int hObj);

int UIobj_BtnCallBack_Down(int hObj, void *event);
int UIobj_BtnCallBack_Drag(int hObj, void *event);
int UIobj_BtnCallBack_Up(int hObj, void *event);
int UIobj_BtnCallBack_KxDown(int hObj, void *event);
int UIobj_BtnCallBack_KxDrag(int hObj, void *event);
int UIobj_BtnCallBack_KxUp(int hObj, void *event);

int UIobj_SetOnClick(int hObj, XObjFn fn);
int UIobj_SetOnDown(int hObj, XObjFn fn);
int UIobj_SetOnDrag(int hObj, XObjFn fn);
int UIobj_SetOnRelease(int hObj, XObjFn fn);
int UIobj_SetOnKxUp(int hObj, XObjFn fn);
int UIobj_SetKxDownHandler(int hObj, XObjFn fn);

int UIobj_CreateGroup(void);
int UIobj_CreateGroup_SetOnClick(XObjFn fn);
int UIobj_CreateGroup_SetStyle(uint32_t style);
int UIobj_CreateGroup_End(void);
int UIobj_FindInGroupById(int group, int id);
int UIobj_FindInGroupByIndex(int group, int index);
int UpdateGroupObjRect(int group, int all);

int UIobj_CreateGroupObj(int owner, int parent, int x, int y);
int UIobj_RemoveMember(int group_obj, int member);
int UIobj_Ungroup(int group_obj);

int UIobj_CreateContainer(int parent);
int UIobj_FitContainer(int hObj);
