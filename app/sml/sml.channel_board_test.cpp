/*
 * sml.channel_board_test.cpp - the compositor's command channel on a
 * running board: torvan hosts it once its live view runs, and a second
 * process (gmux_ipc_peer, as the GStreamer layer multiplexer would) places
 * a picture of its own on a free video layer of torvan's LCD.
 */
#include "kx_test.h"
#include "process.h"
#include "kx_torvan.h"
#include "screen_png.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::string peer(const std::string &commands)
{
    return kx_bin_dir() + "/gmux_ipc_peer " + commands;
}

} // namespace

TEST(CompositorChannelOnTheBoard, TorvanHostsItAndASecondProcessShowsALayer)
{
    kxtest::BoardRoot board;
    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;
    ASSERT_TRUE(b.start_torvan());
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(board.path("/sim/torvan.out")).find("GMUX : Server Init..") != std::string::npos; },
        kxtest::kBoardBound))
        << "torvan opens the channel as its host once the live view runs";

    /* VIDEO2 (layer 6) is free on torvan's LCD: the peer's picture, its
     * left half reddish, goes to (40, 30) 200 x 150 above the live view. */
    std::string out;
    ASSERT_EQ(kxtest::run_command(peer("show 6 40 30 200 150 7 sync sync"), &out), 0) << out;
    ScreenPicture lcd;
    bool reddish = false;
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            if (!screen_read("lcd", lcd, err))
                return false;
            const uint32_t p = lcd.at(80, 100);
            reddish = ((p >> 16) & 0xFF) > ((p & 0xFF) + 60);
            return reddish;
        },
        30s))
        << "the peer's picture on the LCD: " << std::hex << lcd.at(80, 100) << " " << err;
    EXPECT_TRUE(png_write(board.path("/sim/torvan_channel.png"), lcd, err)) << err;
    ASSERT_EQ(kxtest::run_command(peer("hide 6 sync sync"), &out), 0) << out;
    EXPECT_TRUE(kxtest::wait_until(
        [&] {
            screen_read("lcd", lcd, err);
            const uint32_t p = lcd.at(80, 100);
            return ((p >> 16) & 0xFF) <= ((p & 0xFF) + 60);
        },
        30s))
        << "hidden again";
    b.kill_torvan(SIGTERM);
}
