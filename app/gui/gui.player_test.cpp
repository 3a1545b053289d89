/*
 * gui.player_test.cpp - the player screen over the real players: ffmpeg-made
 * recordings on the card played from the browser through the playback
 * manager, the decoders and the compositor. The length text against
 * ffprobe's duration, pause and resume, the progress bar, the move to the
 * next file at the end and back to the browser after the last, the channel
 * chosen from the name, the close request of power-off and parking (also
 * while a start is still waiting), the debug records, and files the player
 * refuses. Screenshots of the GUI's layer go to the board's sim folder.
 */
#include "gui.playback_testutil.h"

#include "ffprobe_check.h"

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kYellow = 0xffffff00u;

class Player : public pbtest::Screens {
  protected:
    void SetUp() override
    {
        Screens::SetUp();
        start_display();
    }
    void TearDown() override
    {
        Screens::TearDown();
        stop_display();
    }
    /* An ffmpeg recording of the given length under the normal folder. */
    std::string recording(const std::string &name, double seconds)
    {
        std::string board_path = "/mnt/mmc/normal/" + name;
        EXPECT_EQ(ffmpeg_make_avi(board.path(board_path), 320, 240, 30, 30, seconds, 0), "");
        return board_path;
    }
    void enter_and_play()
    {
        OnClickEnterPlay(0, nullptr);
        settle();
        tap_obj(find_image("playlist/pb_list_play"));
    }
    /* Ticks in step with the wall clock until cond holds (bounded). */
    bool run_until(const std::function<bool()> &cond)
    {
        auto end = std::chrono::steady_clock::now() + kxtest::kBoardBound;
        while (std::chrono::steady_clock::now() < end) {
            if (cond())
                return true;
            ticks(1);
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }
    /* The text in the control bar at the left (position) or right (length). */
    std::string bar_text(bool right)
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            XOBJ *p = UIobj_Get(o->parent);
            if ((o->style & XOBJ_STYLE_TEXT) && p != nullptr && p->rect.y == 164 &&
                ((o->text_align & XOBJ_ALIGN_RIGHT) != 0) == right)
                return o->text;
        }
        return "?";
    }
    /* What the driver sees: the GUI's layer over the LCD's video, both
     * saved (name.png the layer, name-lcd.png the two together). */
    void screenshot_over_video(const std::string &name)
    {
        screenshot(name, true);
        EXPECT_EQ(KXL_GX_WaitSync(), KX_GX_RET_OK);
        ScreenPicture lcd;
        std::string err;
        ASSERT_TRUE(screen_read("lcd", lcd, err)) << err;
        ASSERT_EQ(lcd.width, uint32_t{kW});
        ASSERT_EQ(lcd.height, uint32_t{kH});
        for (size_t i = 0; i < lcd.argb.size(); i++) {
            const uint32_t g = fb[i], a = g >> 24, v = lcd.argb[i];
            uint32_t out = 0xff000000u;
            for (int sh : {0, 8, 16})
                out |= ((((g >> sh) & 0xff) * a + ((v >> sh) & 0xff) * (255 - a)) / 255) << sh;
            lcd.argb[i] = out;
        }
        lcd.alpha = false;
        EXPECT_TRUE(png_write(board.path("/sim/" + name + "-lcd.png"), lcd, err)) << err;
    }
    std::string title()
    {
        for (int h : objects()) {
            XOBJ *o = UIobj_Get(h);
            if ((o->style & XOBJ_STYLE_TEXT) && o->text[0] == '[')
                return o->text;
        }
        return "";
    }
};

std::string seconds_text(int s)
{
    char t[16];
    snprintf(t, sizeof t, "00:%02d", s);
    return t;
}

TEST_F(Player, PlaysTheTabThroughWithItsLengthPauseAndProgress)
{
    KX_REQUIRE_TOOL("ffmpeg");
    KX_REQUIRE_TOOL("ffprobe");
    const std::string first = recording("20240301_100000_I1.avi", 3.0);
    const std::string second = recording("20240301_100100_I2.avi", 2.0);
    /* the lengths as ffprobe reads them, taken before the first file
     * plays: the file plays on meanwhile, and on a loaded host ffprobe can
     * take longer than the file lasts */
    const double first_duration = ffprobe_duration(board.path(first));
    const double second_duration = ffprobe_duration(board.path(second));
    ASSERT_GT(first_duration, 0);
    ASSERT_GT(second_duration, 0);
    stUsetup.usDisplayMethod = 2;
    stUsetup.usLcdBacklightTime = 1;

    enter_and_play();
    EXPECT_EQ(FileList_IsPlaying(), 0) << "the start waits a second";
    ticks(19);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    testing::internal::CaptureStdout();
    ticks(1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(FileList_IsPlaying(), 1);
    EXPECT_EQ(title(), "[1/2]       20240301_100000");
    EXPECT_NE(out.find("FileList_Set_PlaybackChannel arg (0) pip (0)"), std::string::npos)
        << "a one-camera file plays as channel 0";

    /* the length is the file's, as ffprobe reads it */
    ASSERT_TRUE(run_until([&] { return bar_text(true) != "00:00"; }));
    EXPECT_EQ(bar_text(true), seconds_text(static_cast<int>(std::lround(first_duration))));
    screenshot_over_video("player-start");

    /* no inactivity while a file plays */
    for (int i = 0; i < 31; i++)
        post(MSG_SYS_CLOCK_TICK);
    EXPECT_EQ(ObjPbGroup.hidden, 0);

    /* pause: the button shows resume, the position and the file stand */
    tap_obj(find_image("icon/player_pause_nor"));
    ASSERT_NE(find_image("icon/player_resume_nor"), 0);
    int paused_at = -1;
    playback_manager_get_position(&paused_at);
    std::this_thread::sleep_for(400ms);
    ticks(10);
    int later = -2;
    playback_manager_get_position(&later);
    EXPECT_EQ(later, paused_at);
    EXPECT_EQ(title(), "[1/2]       20240301_100000") << "no move to the next file in pause";
    screenshot_over_video("player-pause");
    tap_obj(find_image("icon/player_resume_nor"));
    ASSERT_NE(find_image("icon/player_pause_nor"), 0);

    /* the progress bar grows from x 67 of the control bar */
    ASSERT_TRUE(run_until([&] { return px(68, 164 + 13) == kYellow; }));
    screenshot_over_video("player-progress");

    /* at the end the next file of the tab, with camera view 2 as (0, 1) */
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_until([&] { return title().rfind("[2/2]", 0) == 0; }));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(title(), "[2/2]       20240301_100100");
    EXPECT_NE(out.find("FileList_Set_PlaybackChannel arg (0) pip (1)"), std::string::npos);
    EXPECT_EQ(FileList_IsPlaying(), 1);
    ASSERT_TRUE(run_until([&] { return bar_text(true) != "00:00"; }));
    EXPECT_EQ(bar_text(true), seconds_text(static_cast<int>(std::lround(second_duration))));

    /* next on the last file: the browser, the last file selected */
    tap_obj(find_image("icon/player_next"));
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(*Pb_Selection(), 1);
    EXPECT_EQ(row_texts(), (std::vector<std::string>{"20240301_100000", "20240301_100100"}));
    EXPECT_EQ(px(120 + 146, 60 + 28 + 4), 0xff0080ffu);
    EXPECT_EQ(playback_manager_is_playing(), 0);
}

TEST_F(Player, CloseRequestStopsAtOnceAndNothingUsesTheFreedList)
{
    KX_REQUIRE_TOOL("ffmpeg");
    recording("20240301_100000_I1.avi", 3.0);
    recording("20240301_100100_I1.avi", 3.0);

    /* a close request during the wait calls the start off */
    enter_and_play();
    post(MSG_SYS_PLAY_CLOSE);
    ticks(40);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(playback_manager_is_playing(), 0);
    EXPECT_EQ(file_list, nullptr);

    enter_and_play();
    ticks(20);
    ASSERT_EQ(FileList_IsPlaying(), 1);

    /* a debug record while playing: its seven numbers on the number line,
     * the vehicle box in blue, the horizon line in green and the
     * vanishing-point mark in yellow over the video */
    int16_t rec[71] = {};
    for (int i = 0; i < 7; i++)
        rec[16 + i] = static_cast<int16_t>(-3 + i * 100);
    const int16_t box[4] = {100, 60, 220, 130};
    memcpy(&rec[8], box, sizeof box);
    stUsetup.sDeviceVanishY = 250; /* the mark's row: (430 - 250) x 2 / 6 = 60 */
    UIAPI_INMsgSys_AdasLines(1, rec);
    settle();
    EXPECT_NE(find_text("-3 97 197 297 397 497 597"), 0);
    EXPECT_EQ(px(150, 60), 0xff0000ffu) << "the box's top edge";
    EXPECT_EQ(px(220, 100), 0xff0000ffu) << "the box's right edge";
    EXPECT_EQ(px(10, 90), 0xff00ff00u) << "the horizon line";
    EXPECT_EQ(px(165, 60), 0xffffff00u) << "the mark's bar";
    screenshot_over_video("player-debug-record");
    UIAPI_INMsgSys_AdasLines(0, rec);
    settle();
    EXPECT_NE(px(150, 60), 0xff0000ffu) << "a record of 0 clears the drawing";

    /* close: not playing at once, the list is gone, the screen stays */
    UIAPI_INMsgSys_PlayClose(0);
    XObj_Step();
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(file_list, nullptr);
    EXPECT_EQ(title(), "[1/2]       20240301_100000");
    /* the progress timer and the file moves find nothing to play */
    std::this_thread::sleep_for(200ms);
    ticks(100);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_EQ(playback_manager_is_playing(), 0);
    EXPECT_EQ(Draw_Pb_Playback_Next(0, nullptr), -1);
    EXPECT_EQ(FileList_IsPlaying(), 0);

    /* a record while nothing plays draws nothing */
    rec[16] = 4242;
    UIAPI_INMsgSys_AdasLines(1, rec);
    settle();
    EXPECT_EQ(find_text("4242 97 197 297 397 497 597"), 0);
}

TEST_F(Player, RefusedFilesSayNotSupportAndTheTabMovesOn)
{
    for (const char *n : {"20240301_100000_I2.avi", "20240301_100001_I2.avi", "20240301_100002_I2.avi"})
        kxtest::write_file(board.path(std::string("/mnt/mmc/normal/") + n), "not a recording");
    enter_and_play();
    ticks(20);
    EXPECT_EQ(FileList_IsPlaying(), 0);
    EXPECT_NE(find_text("[20240301_100000_I2] not support."), 0);
    EXPECT_EQ(px(300, 200), 0xff000000u);
    screenshot("player-not-support");
    ticks(40);
    EXPECT_NE(find_text("[20240301_100001_I2] not support."), 0);
    ticks(40);
    EXPECT_NE(find_text("[20240301_100002_I2] not support."), 0);
    ticks(40);
    EXPECT_EQ(row_texts().size(), 3u) << "after the last file, the browser";
    EXPECT_EQ(*Pb_Selection(), 2);
    EXPECT_EQ(px(120 + 146, 60 + 28 * 2 + 4), 0xff0080ffu);
}

} // namespace

/* No screen makes the channel-switch button; its click steps through the
 * four (channel, picture-in-picture) pairs and starts over. */
TEST_F(Player, ChannelSwitchStepsThroughItsFourPairs)
{
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Pb_OnClickChannel(0, nullptr), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> got;
    for (size_t at = 0; (at = out.find("FileList_Set_PlaybackChannel arg", at)) != std::string::npos; at++)
        got.push_back(out.substr(at + 29, out.find('\n', at) - at - 29));
    EXPECT_EQ(got, (std::vector<std::string>{"arg (0) pip (1)", "arg (1) pip (1)", "arg (0) pip (0)",
                                             "arg (1) pip (0)", "arg (0) pip (1)"}));
}
