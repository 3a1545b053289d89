/*
 * gui.playback.cpp - the playback browser: the recordings on the card, one
 * tab at a time (normal, event, parking, Wi-Fi download), six names a page.
 *
 * Reached from the main menu's playback button (OnClickEnterPlay). A tab
 * reads its folder into file_list (full board paths, sorted by name, so
 * oldest first); the rows, notices and the return button are placed here,
 * the tab, page and play buttons come from script.xml. The browser's state
 * outlives the player screen, so coming back from the player shows the page
 * of the file that was played. Msg_handler serves the browser, the player
 * and the download screen alike.
 *
 * DESIGN: names read from the card are data only: they are copied into
 * bounded buffers and reach the toolkit as "%s" arguments, never as a
 * format. The list is re-read when the browser is drawn again after the
 * player; when it shrank meanwhile, the counters shrink with it, so no row
 * and no selection ever points past its end.
 *
 * Everything runs on the GUI thread.
 */
#include "gui.playback.h"

#include "gui.internal.h"
#include "ui.api.h"

#include "app_blackbox.h"
#include "disk.manager.h"
#include "kx_board.h"
#include "sml.glue.h"
#include "system.cfg.h"
#include "system.setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* ------------------------------------------------------------------------ */
/* Constants and state                                                       */
/* ------------------------------------------------------------------------ */

namespace {

constexpr uint32_t kRowSelected = 0xff0080ffu;
constexpr uint32_t kRowUnselected = 0xffedededu;
constexpr uint32_t kBlack = 0xff000000u;
constexpr uint32_t kTextAlign = 0x202u;
constexpr int kRowX = 120, kRowY = 60, kRowStep = 28, kRowW = 150, kRowH = 25;

struct PbRow {
    int hRow;
    int hText;
    int row;
};

PbRow pb_rows[PB_ROWS];
int pb_checked_row;           /* handle of the row drawn as selected */
int32_t pb_selection[5];      /* by tab value 0..4 */
MenuIdle pb_idle;             /* the inactivity rule's counter */
char pb_background[100];      /* language-resolved names, held by the toolkit */

ListIF *list_if()
{
    static ListIF table;
    static ListIF *ops = ListIF_Init(&table);
    return ops;
}

int tab_state(void)
{
    if (Pb_WifiDownloadEnabled() && stFeatureCfg.usParkingEnable != 0)
        return 10;
    return Pb_WifiDownloadEnabled() ? 9 : 5;
}

void clear_group(void)
{
    memset(&ObjPbGroup, 0, sizeof(ObjPbGroup));
}

/* The button of a script item, into the group; 0 when the screen
 * description lacks the item. */
int add_item_button(int root, const SCRIPT_ELEMENT *e, const char *what, int id)
{
    if (e == nullptr) {
        PB_LOG("no %s item %d in the screen description\n", what, id);
        return 0;
    }
    int h = 0;
    UIApp_AddButton(&h, root, e->x, e->y, get_nbf_image_name(), e->img, e->id, e->func, nullptr);
    Pb_GroupAdd(h);
    return h;
}

/* A row filled with its colour keeps its underline. */
void fill_row(int hRow, uint32_t colour)
{
    UIobj_Fill(hRow, colour);
    UIobj_FillRect(hRow, 0, 24, kRowW, 1, kBlack);
}

const char *background_name(void)
{
    const char *name;
    if (Pb_WifiDownloadEnabled() && stFeatureCfg.usParkingEnable != 0) {
        switch (pb_current_menu) {
        case PB_TAB_EVENT: name = "file_browser_4w_event_bg"; break;
        case PB_TAB_PARKING: name = "file_browser_4w_parking_bg"; break;
        case PB_TAB_DOWNLOAD: name = "file_browser_4w_download_bg"; break;
        default: name = "file_browser_4w_cctv_bg"; break;
        }
    } else {
        switch (pb_current_menu) {
        case PB_TAB_EVENT: name = "file_browser_event_bg"; break;
        case PB_TAB_PARKING: name = "file_browser_parking_bg"; break;
        default: name = "file_browser_cctv_bg"; break;
        }
    }
    GetLanguagePath(pb_background, name);
    return pb_background;
}

/* The page counters of a list of n files shown from the selection on. */
void show_page_of_selection(void)
{
    int32_t *sel = Pb_Selection();
    PbInfo.page = (*sel + 1 + PB_ROWS - 1) / PB_ROWS;
    if (PbInfo.page < 1)
        PbInfo.page = 1;
    PbInfo.File_idx = PbInfo.page * PB_ROWS - PB_ROWS;
}

int open_tab(int tab)
{
    pb_current_menu = tab;
    Pb_ResetPlayState();
    FileList_StopPlay(0);
    memset(&PbInfo, 0, sizeof(PbInfo));
    if (tab == PB_TAB_DOWNLOAD)
        return Draw_Pb_WifiDownload();
    return Draw_Pb_FileMenu();
}

/* One page of the list: rows for the files from the page's first index
 * on, while they lie within the total and within the list read. */
void place_rows(int root)
{
    memset(pb_rows, 0, sizeof(pb_rows));
    for (int i = 0; i < PB_ROWS && PbInfo.File_idx < PbInfo.total; i++) {
        const char *path = Pb_PathAt(PbInfo.File_idx);
        if (path == nullptr)
            break;
        char disp[PB_DISP_MAX];
        get_file_disp_name(path, disp, sizeof(disp));
        PB_LOG("PbInfo.File_idx [%d], FileName[%s] \n", PbInfo.File_idx, disp);
        int h = UIobj_Create(0, root, kRowX, kRowY + kRowStep * i, kRowW, kRowH);
        UIobj_SetOnClick(h, Pb_OnClickRow);
        UIobj_SetStyle(h, XOBJ_STYLE_CHECKABLE);
        pb_rows[i].hRow = h;
        pb_rows[i].row = i;
        pb_rows[i].hText =
            UIobj_DrawText(h, 0, 0, get_nbf_font16_name(), kBlack, kTextAlign, "%s", disp);
        UIobj_FillRect(h, 0, 24, kRowW, 1, kBlack);
        PbInfo.File_idx++;
    }
}

int row_number(int hObj)
{
    for (const PbRow &r : pb_rows)
        if (r.hRow != 0 && r.hRow == hObj)
            return r.row;
    return -1;
}

/* The return button, the group count and the handler close every list
 * screen. */
void finish_screen(int root, int background)
{
    Pb_AddReturnButton(root);
    PB_LOG("ADD Total_obj : %d\n", ObjPbGroup.count);
    UIobj_SetMsgHandler(background > 0 ? background : root, Msg_handler);
}

} // namespace

int32_t pb_current_menu;
PB_INFO PbInfo;
ObjGroup ObjPbGroup;
ListHandle *file_list;
int32_t file_count;
SCRIPT_ELEMENT *pb_tab_item[7];
SCRIPT_ELEMENT *pb_list_item[3];
SCRIPT_ELEMENT *pb_player_item[4];

/* ------------------------------------------------------------------------ */
/* Shared with the player and the download screen                           */
/* ------------------------------------------------------------------------ */

int Pb_NewRoot(uint32_t fill)
{
    int root = UIobj_Create(0, 0, 0, 0, UIApp_FB_GetW(), UIApp_FB_GetH());
    UIobj_Fill(root, fill);
    return root;
}

void Pb_GroupAdd(int h)
{
    if (h > 0 && ObjPbGroup.count < 32)
        ObjPbGroup.Obj[ObjPbGroup.count++] = h;
}

int32_t *Pb_Selection(void)
{
    int tab = pb_current_menu >= 0 && pb_current_menu <= PB_TAB_DOWNLOAD ? pb_current_menu : 0;
    return &pb_selection[tab];
}

const char *Pb_PathAt(int n)
{
    if (file_list == nullptr || n < 0 || n >= list_if()->Length(file_list))
        return nullptr;
    return static_cast<const char *>(list_if()->GetNthData(file_list, n));
}

int Pb_WifiDownloadEnabled(void)
{
    return stFeatureCfg.usWifiDownloadEnable == 1;
}

void Pb_AddTabButtons(int root)
{
    for (int id = PB_TAB_NORMAL; id <= PB_TAB_DOWNLOAD; id++) {
        if (id == PB_TAB_PARKING && stFeatureCfg.usParkingEnable != 1)
            continue;
        if (id == PB_TAB_DOWNLOAD && !Pb_WifiDownloadEnabled())
            continue;
        /* touch areas over the tabs the background draws */
        UIobj_SetTransparency(add_item_button(root, pb_tab_item[id], "tab", id), 255);
    }
}

void Pb_AddReturnButton(int root)
{
    int h = 0;
    UIApp_AddButton(&h, root, -1, -1, get_nbf_image_name(), "icon/return", 0, Pb_OnClickReturn,
                    nullptr);
    Pb_GroupAdd(h);
}

/* ------------------------------------------------------------------------ */
/* Entry and tabs                                                            */
/* ------------------------------------------------------------------------ */

int OnClickEnterPlay(int, void *)
{
    sml_gx_efx_transition_prepare();
    BBoxAppEnterPlayMode();
    Pb_ResetLayers();
    Draw_Play();
    sml_gx_efx_transition_left2right();
    return 0;
}

int Draw_Play(void)
{
    UIobj_DestroyAll();
    Pb_NewRoot(0);
    pb_current_menu = PB_TAB_NORMAL;
    if (Script_Load(SCRIPT_FILE) == 0)
        PB_LOG("new script parsing failed\n");
    Pb_BindScriptObjects();
    pb_selection[PB_TAB_NORMAL] = 0;
    OnClickEnterPb_cctv(0, nullptr);
    pb_idle.counter = 0;
    UIApp_RefreshAll();
    return 0;
}

int OnClickEnterPb_cctv(int, void *)
{
    return open_tab(PB_TAB_NORMAL);
}

int OnClickEnterPb_event(int, void *)
{
    return open_tab(PB_TAB_EVENT);
}

int OnClickEnterPb_parking(int, void *)
{
    return open_tab(PB_TAB_PARKING);
}

int OnClickEnterPb_download(int, void *)
{
    return open_tab(PB_TAB_DOWNLOAD);
}

int Pb_BindScriptObjects(void)
{
    memset(pb_tab_item, 0, sizeof(pb_tab_item));
    memset(pb_list_item, 0, sizeof(pb_list_item));
    memset(pb_player_item, 0, sizeof(pb_player_item));
    struct Table {
        int state;
        SCRIPT_ELEMENT **items;
        int n;
    } tables[] = {{tab_state(), pb_tab_item, 7}, {6, pb_list_item, 3}, {7, pb_player_item, 4}};
    int bound = 0;
    for (const Table &t : tables) {
        SCRIPT_STATE *st = Script_FindState(t.state);
        if (st == nullptr || st->elements == nullptr) {
            PB_LOG("no state %d in the screen description\n", t.state);
            continue;
        }
        for (GList *l = st->elements->head; l != nullptr; l = l->next) {
            auto *e = static_cast<SCRIPT_ELEMENT *>(l->data);
            if (e->id < 0 || e->id >= t.n) {
                PB_LOG("state %d: item id %d outside its table\n", t.state, e->id);
                continue;
            }
            t.items[e->id] = e;
            bound++;
        }
    }
    return bound;
}

/* ------------------------------------------------------------------------ */
/* The list screen                                                           */
/* ------------------------------------------------------------------------ */

int Draw_Pb_FileMenu(void)
{
    UIAPI_SND_EffectButton();
    UIobj_DestroyAll();
    int root = Pb_NewRoot(0);

    int count = 0;
    if (DiskManagerIsReady()) {
        switch (pb_current_menu) {
        case 0:
        case PB_TAB_NORMAL: Pb_ReadNormalFolder(); break;
        case PB_TAB_EVENT: Pb_ReadEventFolder(); break;
        case PB_TAB_PARKING: Pb_ReadParkingFolder(); break;
        default:
            PB_LOG("[ERROR] %s::%d Current Folder wrong !! = [%d] \n", __FILE__, __LINE__,
                   pb_current_menu);
            file_count = 0;
            break;
        }
        count = file_count;
    }

    int32_t *sel = Pb_Selection();
    int checked = -1;
    if (count <= 0 || (stFeatureCfg.usParkingEnable == 0 && pb_current_menu == PB_TAB_PARKING)) {
        PB_LOG("file_cnt %d stFeatureCfg.usParkingEnable %d  pb_current_menu %d \n", count,
               stFeatureCfg.usParkingEnable, pb_current_menu);
        memset(&PbInfo, 0, sizeof(PbInfo));
        Draw_FileList(root, 0);
    } else if (PbInfo.total > 0) {
        /* back from the player: the page of the selection; a list that
         * shrank meanwhile shrinks the counters with it */
        if (count < PbInfo.total) {
            PbInfo.total = count;
            PbInfo.pages = (count + PB_ROWS - 1) / PB_ROWS;
        }
        if (*sel >= PbInfo.total)
            *sel = PbInfo.total - 1;
        if (*sel < 0)
            *sel = 0;
        show_page_of_selection();
        Draw_FileList(root, 0);
        checked = *sel % PB_ROWS;
    } else {
        PbInfo.total = count;
        PbInfo.pages = (count + PB_ROWS - 1) / PB_ROWS;
        PbInfo.page = 1;
        Draw_FileList(root, 0);
        *sel = 0;
        checked = 0;
    }
    if (checked >= 0 && pb_rows[checked].hRow != 0) {
        UIobj_SetChecked(pb_rows[checked].hRow, 1);
        pb_checked_row = pb_rows[checked].hRow;
    }
    return UIApp_RefreshAll();
}

int Draw_FileList(int root, int first_row)
{
    clear_group();
    pb_checked_row = 0;
    memset(pb_rows, 0, sizeof(pb_rows));
    int notice = UIobj_Create(0, root, 25, 3, 30, 20);
    int background = UIobj_CreateButton(root, 0, 0, get_nbf_image_name(), background_name(), 0,
                                        nullptr, nullptr);
    Pb_AddTabButtons(root);

    if (PbInfo.page != 0 && DiskManagerIsReady()) {
        PbInfo.File_idx = PbInfo.page * PB_ROWS - PB_ROWS;
        for (int id = 0; id < 3; id++)
            add_item_button(root, pb_list_item[id], "list", id);
        place_rows(root);
        int selected = first_row == 1 ? 0 : *Pb_Selection() % PB_ROWS;
        if (selected >= 0 && selected < PB_ROWS && pb_rows[selected].hRow != 0)
            fill_row(pb_rows[selected].hRow, kRowSelected);
        finish_screen(root, background);
        return UIApp_RefreshAll();
    }

    if (stFeatureCfg.usParkingEnable != 0 || pb_current_menu != PB_TAB_PARKING)
        UIobj_DrawText(notice, 120, 60, get_nbf_font16_name(), kBlack, kTextAlign, "%s",
                       "NO FILE.");
    else
        UIobj_DrawText(notice, 90, 60, get_nbf_font24_name(), kBlack, kTextAlign, "%s",
                       "Not Support");
    finish_screen(root, background);
    return UIApp_RefreshAll();
}

int Pb_OnClickRow(int hObj, void *)
{
    if (pb_checked_row != 0 && pb_checked_row != hObj && row_number(pb_checked_row) >= 0) {
        UIobj_SetChecked(pb_checked_row, 0);
        UIApp_RefreshObj(pb_checked_row);
    }
    pb_checked_row = hObj;
    for (const PbRow &r : pb_rows) {
        if (r.hRow == 0)
            continue;
        if (r.row + PbInfo.page * PB_ROWS - (PB_ROWS - 1) > PbInfo.total)
            break;
        if (r.hRow == hObj) {
            fill_row(r.hRow, kRowSelected);
            *Pb_Selection() = r.row + PbInfo.page * PB_ROWS - PB_ROWS;
        } else {
            fill_row(r.hRow, kRowUnselected);
        }
    }
    UIApp_RefreshAll();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Paging                                                                    */
/* ------------------------------------------------------------------------ */

namespace {

int turn_page(int delta)
{
    UIobj_DestroyAll();
    int root = Pb_NewRoot(0);
    PbInfo.page += delta;
    Draw_FileList(root, 1);
    if (pb_rows[0].hRow != 0) {
        UIobj_SetChecked(pb_rows[0].hRow, 1);
        pb_checked_row = pb_rows[0].hRow;
    }
    *Pb_Selection() = PbInfo.page * PB_ROWS - PB_ROWS;
    return UIApp_RefreshAll();
}

} // namespace

int Draw_Pb_TOP(int, void *)
{
    UIAPI_SND_EffectButton();
    if (PbInfo.page <= 1) {
        PbInfo.page = 1;
        return 0;
    }
    turn_page(-1);
    return 0;
}

int Draw_Pb_BOTTOM(int, void *)
{
    UIAPI_SND_EffectButton();
    if (PbInfo.page >= PbInfo.pages) {
        PbInfo.page = PbInfo.pages;
        return 0;
    }
    turn_page(+1);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Leaving and messages                                                      */
/* ------------------------------------------------------------------------ */

int Pb_OnClickReturn(int, void *)
{
    Pb_WifiStop();
    BBoxAppExitPlayMode();
    OnClickGoBackMenu(0, nullptr);
    return 0;
}

/* The menu's inactivity rule for the counter and the backlight; the
 * group is hidden and shown here, logged object by object. */
static void pb_apply_idle_rule(const XOBJ_MSG *msg)
{
    Menu_ApplyIdleRule(&pb_idle, nullptr, msg, 1);
    if (pb_idle.off && !ObjPbGroup.hidden)
        OnSystemHideView();
    else if (!pb_idle.off && ObjPbGroup.hidden)
        OnSystemShowView();
}

void OnSystemHideView(void)
{
    ObjPbGroup.hidden = 1;
    for (int i = 0; i < ObjPbGroup.count && i < 32; i++) {
        PB_LOG("Hide ObjPbGroup.Obj[%d] = %d \n", i, ObjPbGroup.Obj[i]);
        UIobj_SetVisible(ObjPbGroup.Obj[i], 0);
    }
}

void OnSystemShowView(void)
{
    ObjPbGroup.hidden = 0;
    for (int i = 0; i < ObjPbGroup.count && i < 32; i++) {
        PB_LOG("Show ObjPbGroup.Obj[%d] = %d \n", i, ObjPbGroup.Obj[i]);
        UIobj_SetVisible(ObjPbGroup.Obj[i], 1);
    }
}

int Msg_handler(int, const XOBJ_MSG *msg)
{
    switch (msg->id) {
    case MSG_SYS_CLOCK_TICK:
        /* no inactivity while a file plays */
        if (!FileList_IsPlaying())
            pb_apply_idle_rule(msg);
        break;
    case MSG_SYS_TOUCHSCREEN_PUSH:
    case MSG_SYS_BUTTON_PUSH:
        pb_apply_idle_rule(msg);
        break;
    case MSG_SYS_AUTOPARKING_DETECT:
        /* parking: the playback screens are left for the live view */
        FileList_StopPlay(0);
        Pb_FreeFileList();
        Pb_WifiStop();
        Loading_ToEnterMain(0, nullptr);
        Pb_ResetPlayState();
        return 0;
    case MSG_SYS_PLAY_CLOSE:
        Pb_ClosePlayback();
        break;
    case MSG_SYS_ADAS_LINES:
        Pb_DrawAdasRecord(msg);
        break;
    case MSG_SYS_GOTO_FORMAT:
        /* the format screen takes over: the download does not outlive us */
        Pb_WifiStop();
        rect_btn_format_dn(0, nullptr);
        return 0;
    default:
        break;
    }
    Pb_RefreshRecordObject();
    return 0;
}

/* ------------------------------------------------------------------------ */
/* File list                                                                 */
/* ------------------------------------------------------------------------ */

int Pb_ReadFolder(int selector)
{
    Pb_FreeFileList();
    file_list = list_if()->Create(0);
    file_count = 0;

    const char *folder = selector == PB_TAB_EVENT ? "/mnt/mmc/event/" : "/mnt/mmc/normal/";
    const char kind = selector == PB_TAB_EVENT ? 'E' : selector == PB_TAB_PARKING ? 'P' : 'I';
    std::string host = kx_path(folder);
    DIR *dir = opendir(host.c_str());
    if (dir == nullptr)
        return 0;
    while (struct dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(st.st_mode);
        }
        if (!regular)
            continue;
        const char *dot = strrchr(name, '.');
        if (dot == nullptr || strncmp(dot + 1, "avi", 3) != 0 || strchr(name, kind) == nullptr)
            continue;
        char path[PB_PATH_MAX];
        int n = snprintf(path, sizeof(path), "%s%s", folder, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
            continue; /* cannot happen with a 255-byte name; never cut */
        list_if()->Append(file_list, path, static_cast<size_t>(n) + 1);
        file_count++;
    }
    closedir(dir);
    if (file_count > 0)
        list_if()->Sort(file_list, LISTIF_SORT_NAME | LISTIF_SORT_ASC);
    return file_count;
}

int Pb_ReadNormalFolder(void)
{
    return Pb_ReadFolder(PB_TAB_NORMAL);
}

int Pb_ReadEventFolder(void)
{
    return Pb_ReadFolder(PB_TAB_EVENT);
}

int Pb_ReadParkingFolder(void)
{
    return Pb_ReadFolder(PB_TAB_PARKING);
}

void Pb_FreeFileList(void)
{
    if (file_list != nullptr)
        list_if()->Destroy(file_list);
    file_list = nullptr;
}

void Pb_GetBaseName(const char *path, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (path == nullptr)
        return;
    const char *best = nullptr;
    size_t best_len = 0;
    for (const char *p = path; *p != '\0';) {
        const char *end = strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        for (size_t i = 0; i + 4 <= len; i++)
            if (memcmp(p + i, ".avi", 4) == 0) {
                best = p;
                best_len = len;
                break;
            }
        p += len;
        if (*p == '/')
            p++;
    }
    if (best == nullptr)
        return;
    /* without the extension: up to the element's last '.' */
    size_t stem = best_len;
    while (stem > 0 && best[stem - 1] != '.')
        stem--;
    stem = stem > 0 ? stem - 1 : best_len;
    if (stem >= size)
        stem = size - 1;
    memcpy(out, best, stem);
    out[stem] = '\0';
}

void get_file_disp_name(const char *path, char *out, size_t size)
{
    char base[PB_NAME_MAX];
    Pb_GetBaseName(path, base, sizeof(base));
    char date[11] = "", time[7] = "";
    if (sscanf(base, "%10[^_]_%6[^_]", date, time) == 2)
        snprintf(out, size, "%s_%s", date, time);
    else
        snprintf(out, size, "%s", base);
}

/* ------------------------------------------------------------------------ */
/* The older list screen                                                     */
/* ------------------------------------------------------------------------ */

/* Exit, previous, play and next at the positions stored with their images,
 * TOP and BOTTOM below, sliding in from the right. Only the exit button
 * does something: it is the playback screens' return. */
static int draw_older_list(void)
{
    sml_gx_efx_transition_prepare();
    UIobj_DestroyAll();
    int root = Pb_NewRoot(0);
    clear_group();
    Pb_GroupAdd(UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), "menu/icons/exit", 0, Pb_OnClickReturn,
                                   nullptr));
    for (const char *image : {"playlist/pb_list_prev", "playlist/pb_list_play", "playlist/pb_list_next"})
        Pb_GroupAdd(UIobj_CreateButton(root, -1, -1, get_nbf_image_name(), image, 0, nullptr, nullptr));
    const struct {
        int x;
        const char *label;
    } buttons[] = {{10, "TOP"}, {180, "BOTTOM"}};
    for (const auto &b : buttons) {
        int h = UIobj_CreateButton(root, b.x, 180, get_nbf_image_name(), "msgbox/btn", 0, nullptr, nullptr);
        int text = UIobj_DrawText(h, 0, 0, get_nbf_font16_name(), 0xff000000u, 0x202u, "%s", b.label);
        UIobj_SetNoTouch(text, 1);
        Pb_GroupAdd(h);
    }
    UIobj_SetMsgHandler(root, Msg_handler);
    UIApp_RefreshAll();
    sml_gx_efx_transition_right2left();
    return 0;
}

int Draw_Pb_Prev(void) { return draw_older_list(); }
int Draw_Pb_Next(void) { return draw_older_list(); }
