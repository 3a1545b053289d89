/*
 * gui.player.cpp - the player screen: one recording of the browser's tab
 * played on the LCD behind a transparent screen with a title bar, a control
 * bar (previous, pause, next, exit), the elapsed and total time and a
 * progress bar; at the end of a file the next one of the tab, after the
 * last the browser again.
 *
 * The video plays on the display layers (the playback manager's players);
 * this screen only asks for play, pause, resume and stop through the GUI's
 * requests and follows the position with a 200 ms timer on the control bar.
 * While a file plays it also draws the driver-assistance debug records it
 * receives (message 4099), and it answers the application's request to
 * close playback (4106) during power-off and parking.
 *
 * DESIGN: the wait before a file starts is a one-shot timer, so the GUI
 * thread keeps handling messages meanwhile (a close request in that second
 * cancels the start). Every file the player asks for is looked up through
 * Pb_PathAt, which refuses an index past the end of the list or a list
 * that was freed; after a close request the timers find no list and stop.
 *
 * GUI thread only, except FileList_IsPlaying (a word other threads read).
 */
#include "gui.playback.h"

#include "gui.internal.h"
#include "ui.api.h"

#include "kx/setup_records.h"
#include "playback.manager.h"
#include "system.setup.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

namespace {

constexpr uint32_t kTitleFill = 0xa0000000u;
constexpr uint32_t kTitleText = 0xa0ffffffu;
constexpr uint32_t kBarFill = 0xff232322u;
constexpr uint32_t kNumberText = 0xff0000ffu;
constexpr int kBarY = 164;
constexpr int kProgressX = 67, kProgressY = 11, kProgressW = 185, kProgressH = 6;
constexpr int kTickMs = 200;
constexpr int kWaitMs = 1000;
constexpr int kRetryMs = 2000;
/* Owner values that find the player's objects again between messages. */
constexpr int kOwnerRecord = 0x504C0001;
constexpr int kOwnerWait = 0x504C0002;
constexpr int kOwnerRetry = 0x504C0003;

std::atomic<int32_t> pb_playing{0}; /* read by the application's threads */
int32_t pb_paused;
int32_t pb_layers_changed;
int32_t pb_last_pos;
int32_t pb_stall;

/* the player's objects while it is shown */
int hNumberText, hRecord, hHorizon, hMark, hPosText, hLenText;

/* The screen shown when the player refuses a file: the next file after
 * 2 s. */
void show_refused(const char *base)
{
    int root = Pb_NewRoot(0xff000000u);
    UIobj_SetMsgHandler(root, Msg_handler);
    int text = UIobj_DrawText(root, 5, 7, get_nbf_font16_name(), 0xffffffffu, 2,
                              "[%s] not support.", base);
    UIobj_SetOwner(text, kOwnerRetry);
    UIApp_RefreshAll();
    SetTimer(text, kRetryMs | XTIMER_REPEAT, Draw_Pb_Playback_Next);
}

/* Channel and picture-in-picture of a file with `channels` cameras. */
void choose_channel(int channels)
{
    if (channels == 1) {
        FileList_Set_PlaybackChannel(0, 0);
    } else if (channels >= 2 && channels <= 4) {
        switch (stUsetup.usDisplayMethod) {
        case 0: FileList_Set_PlaybackChannel(0, 0); break;
        case 1: FileList_Set_PlaybackChannel(1, 0); break;
        default: FileList_Set_PlaybackChannel(0, 1); break;
        }
    }
}

int wait_done(int, void *)
{
    Draw_Pb_Play(0);
    UIApp_RefreshAll();
    return 0;
}

void pause_timer_of(int owner)
{
    int h = UIobj_FindByOwner(owner);
    if (h > 0)
        SetTimer(h, XTIMER_PAUSE, nullptr);
}

/* Another file of the tab (step +1 or -1), or the browser at the end. */
int step_file(int step)
{
    FileList_StopPlay(0);
    int32_t *sel = Pb_Selection();
    *sel += step;
    Pb_ResetPlayState();
    if (file_list == nullptr) {
        /* playback was closed meanwhile: nothing to move to */
        pause_timer_of(kOwnerRetry);
        return -1;
    }
    int last = PbInfo.total < file_count ? PbInfo.total : file_count;
    if (*sel >= 0 && *sel < last) {
        Draw_Pb_Play(0);
        return 0;
    }
    *sel = *sel < 0 ? 0 : last - 1;
    if (*sel < 0)
        *sel = 0;
    Draw_Pb_FileMenu();
    return -1;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* State                                                                     */
/* ------------------------------------------------------------------------ */

int FileList_IsPlaying(void)
{
    return pb_playing.load(std::memory_order_acquire);
}

void Pb_ResetLayers(void)
{
    if (pb_layers_changed == 1) {
        UIAPI_SET_AllLayerReset(0);
        pb_layers_changed = 0;
    }
}

void Pb_ResetPlayState(void)
{
    Pb_ResetLayers();
    pb_playing.store(0, std::memory_order_release);
    pb_paused = 0;
    Pb_ResetLayers();
}

int Pb_PlayFile(int, int index)
{
    const char *path = Pb_PathAt(index);
    if (path == nullptr)
        return -1;
    return playback_manager_play(path) == 0 ? 0 : -1;
}

/* ------------------------------------------------------------------------ */
/* The screen                                                                */
/* ------------------------------------------------------------------------ */

int Draw_PlayWait(int, void *)
{
    UIobj_DestroyAll();
    int root = Pb_NewRoot(0xff000000u);
    UIobj_SetOwner(root, kOwnerWait);
    UIobj_SetMsgHandler(root, Msg_handler);
    SetTimer(root, kWaitMs, wait_done);
    return 0;
}

int Draw_Pb_Play(int flag)
{
    UIobj_DestroyAll();
    if (flag == 1)
        UIAPI_SND_EffectButton();
    memset(&ObjPbGroup, 0, sizeof(ObjPbGroup));
    hNumberText = hRecord = hHorizon = hMark = hPosText = hLenText = 0;

    int32_t sel = *Pb_Selection();
    const char *path = Pb_PathAt(sel);
    if (path == nullptr || sel >= PbInfo.total) {
        /* the list shrank (or was closed) under the selection */
        PB_LOG("no file %d in the list of %d\n", sel, file_count);
        return Draw_Pb_FileMenu();
    }
    char base[PB_NAME_MAX], disp[PB_DISP_MAX];
    Pb_GetBaseName(path, base, sizeof(base));
    get_file_disp_name(path, disp, sizeof(disp));

    if (Pb_PlayFile(pb_current_menu, sel) != 0) {
        show_refused(base);
        return 0;
    }

    char date[11] = "", time[7] = "", kind = 0;
    int channels = -1;
    if (sscanf(base, "%10[^_]_%6[^_]_%c%d", date, time, &kind, &channels) < 4) {
        PB_LOG("get file info fail. \n");
        channels = -1;
    }
    pb_layers_changed = 1;
    pb_playing.store(1, std::memory_order_release);
    pb_paused = 0;

    int holder = UIobj_Create(0, 0, 0, 0, 320, 180);
    hNumberText = UIobj_DrawText(holder, 10, 150, get_nbf_font16_name(), kNumberText, 2, "%s", "");
    int root = Pb_NewRoot(0);
    UIobj_SetMsgHandler(root, Msg_handler);
    hRecord = UIobj_Create(0, root, 0, 0, 320, 180);
    UIobj_SetOwner(hRecord, kOwnerRecord);
    hHorizon = UIobj_Create(0, root, 0, 0, 320, 180);
    hMark = UIobj_Create(0, root, 0, 0, 320, 180);
    int title = UIobj_Create(0, root, 0, 0, UIApp_FB_GetW(), 43);
    UIobj_Fill(title, kTitleFill);
    int title_text = UIobj_DrawText(title, 5, 7, get_nbf_font16_name(), kTitleText, 2,
                                    "[%d/%d]       %s", sel + 1, PbInfo.total, disp);
    Pb_GroupAdd(title);
    Pb_GroupAdd(title_text);

    choose_channel(channels);

    int bar = UIobj_Create(0, root, 0, kBarY, UIApp_FB_GetW(), UIApp_FB_GetH() - kBarY);
    UIobj_Fill(bar, kBarFill);
    UIobj_SetNoTouch(bar, 1);
    for (int id = 0; id < 4; id++) {
        const SCRIPT_ELEMENT *e = pb_player_item[id];
        if (e == nullptr) {
            PB_LOG("no player item %d in the screen description\n", id);
            continue;
        }
        Pb_GroupAdd(UIobj_CreateButton(root, e->x, e->y, get_nbf_image_name(), e->img, e->id,
                                     e->func, nullptr));
    }
    Pb_GroupAdd(bar);
    hPosText = UIobj_DrawText(bar, 5, 0, get_nbf_font16_name(), kTitleText, 2, "%s", "00:00");
    hLenText = UIobj_DrawText(bar, -5, 0, get_nbf_font16_name(), kTitleText, XOBJ_ALIGN_RIGHT,
                              "%s", "00:00");
    Pb_GroupAdd(hPosText);
    Pb_GroupAdd(hLenText);
    SetTimer(bar, kTickMs | XTIMER_REPEAT, Pb_ProgressTick);
    UIobj_SetOnDown(bar, Pb_OnTouchProgress);
    UIobj_SetOnDrag(bar, Pb_OnTouchProgress);
    return UIApp_RefreshAll();
}

int OnClickEnterPbPlay_exit(int, void *)
{
    Pb_ResetPlayState();
    FileList_StopPlay(0);
    Draw_Pb_FileMenu();
    return 0;
}

int Draw_Pb_Playback_Next(int, void *)
{
    return step_file(+1);
}

int Draw_Pb_Playback_Prev(int, void *)
{
    return step_file(-1);
}

int Draw_Pb_Playback_Pause(int hObj, void *)
{
    if (pb_paused) {
        UIobj_SetImage(hObj, nullptr, "icon/player_pause_nor");
        FileList_ResumePlay(0);
    } else {
        UIobj_SetImage(hObj, nullptr, "icon/player_resume_nor");
        FileList_PausePlay(0);
    }
    pb_paused = !pb_paused;
    UIApp_RefreshObj(hObj);
    return 0;
}

int Pb_ProgressTick(int hObj, void *)
{
    if (pb_paused || !pb_playing.load(std::memory_order_relaxed))
        return 0;
    int length = 0, position = 0;
    if (FileList_GetDuration(&length) != 0)
        length = 0;
    if (FileList_GetPosition(&position) != 0)
        position = 0;
    if (!ObjPbGroup.hidden) {
        char text[16];
        snprintf(text, sizeof(text), "00:%02d", position / 1000);
        UIobj_SetText(hPosText, text);
        /* the length to the nearest second: a whole-second recording's
         * frames add up to a hair less (900 frames of 33.333 ms) */
        snprintf(text, sizeof(text), "00:%02d", (length + 500) / 1000);
        UIobj_SetText(hLenText, text);
        UIApp_RefreshObj(hPosText);
        UIApp_RefreshObj(hLenText);
    }
    int percent = 0;
    if (length > 0) {
        int p = position + 3;
        if (p == pb_last_pos)
            pb_stall++;
        pb_last_pos = p;
        percent = static_cast<int>(static_cast<int64_t>(p) * 100 / length);
        int width = percent * 190 / 100;
        if (width > kProgressW)
            width = kProgressW;
        if (width < 0)
            width = 0;
        UIobj_FillRect(hObj, kProgressX, kProgressY, kProgressW, kProgressH, 0xffffffffu);
        UIobj_FillRect(hObj, kProgressX, kProgressY, width, kProgressH, 0xffffff00u);
        UIApp_RefreshObj(hObj);
    }
    if (percent >= 100 || (pb_stall > 3 && percent > 97)) {
        Draw_Pb_Playback_Next(hObj, nullptr);
        pb_last_pos = 0;
        pb_stall = 0;
    }
    return 0;
}

int Pb_OnTouchProgress(int, void *arg)
{
    const auto *ev = static_cast<const XPOINTER_EVENT *>(arg);
    if (ev == nullptr)
        return 0;
    int length = 0;
    if (FileList_GetDuration(&length) != 0)
        return 0;
    int percent = (ev->x * 100 - 6700) / 185;
    int target = static_cast<int>(static_cast<int64_t>(length) * percent / 100);
    if (target >= 1000 && target <= 59999)
        UIAPI_SET_ProgressTouch(target);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Messages while the player is shown                                        */
/* ------------------------------------------------------------------------ */

void Pb_ClosePlayback(void)
{
    FileList_StopPlay(0);
    Pb_FreeFileList();
    Pb_ResetPlayState();
    /* a start still waiting, or a refused file's retry, is called off */
    pause_timer_of(kOwnerWait);
    pause_timer_of(kOwnerRetry);
}

void Pb_DrawAdasRecord(const XOBJ_MSG *msg)
{
    if (!pb_playing.load(std::memory_order_relaxed) || hRecord == 0 ||
        UIobj_FindByOwner(kOwnerRecord) != hRecord)
        return;
    if (msg->param1 == 0) {
        UIobj_Fill(hRecord, 0);
    } else if (msg->param1 == 1) {
        uint8_t record[UI_ADAS_LINES_SIZE];
        if (UIAPI_GetAdasRecord(msg, record, sizeof(record)) == 0) {
            Draw_Adas_Coord(hRecord, hNumberText, record);
            int16_t v[7];
            memcpy(v, record + 32, sizeof(v));
            char text[96];
            snprintf(text, sizeof(text), "%d %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4],
                     v[5], v[6]);
            UIobj_SetText(hNumberText, text);
        }
    }
    Draw_Horizon_Mark(hMark, 0, stUsetup.sDeviceVanishY, 0xffffff00u);
    Draw_ThickLine(hHorizon, 0, 90, 319, 90, 0xff00ff00u);
}

void Pb_RefreshRecordObject(void)
{
    int h = UIobj_FindByOwner(kOwnerRecord);
    if (h > 0)
        UIApp_RefreshObj(h);
}

int Pb_OnClickChannel(int, void *)
{
    /* (channel, picture-in-picture) by phase */
    static const int kChannels[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    static int phase = 0;
    FileList_Set_PlaybackChannel(kChannels[phase][0], kChannels[phase][1]);
    phase = (phase + 1) % 4;
    return 1;
}
