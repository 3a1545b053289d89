/*
 * card_fifos_board_test.cpp - FIFOs on the card at power-on. On this
 * host the card is a folder anything can write into; a FIFO named like a
 * recording the last power cut left open, or like the setup file, must not
 * hold torvan in its start-up: it reaches its power loop and records.
 */
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "system.cfg.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class SpecialFiles : public kxtest::BoardTest {};

/* The recording that grows on the card, beside whatever else is there. */
bool records(const std::string &folder)
{
    for (const std::string &tmp : kxtest::files_with(folder, ".tmp")) {
        std::error_code ec;
        if (fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) > 64 * 1024)
            return true;
    }
    return false;
}

} // namespace

TEST_F(SpecialFiles, FifosOnTheCardDoNotHoldTheStart)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    char folder[512];
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    const std::string card(folder);
    const std::string fifos[] = {
        "/normal/20261215_093000_I1.TMP", /* named like a recording a cut left open */
        "/event/20261215_093100_I1.TMP",
        std::string(SETUP_CFG_CARD).substr(strlen(KX_CARD_MOUNT_POINT)), /* named like the setup file */
    };
    for (const std::string &f : fifos) {
        fs::create_directories(fs::path(card + f).parent_path());
        ASSERT_EQ(mkfifo((card + f).c_str(), 0644), 0) << f;
    }

    kxtest::TorvanBoard b(board);
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;
    /* before, the start waited for a writer of the first FIFO it opened */
    ASSERT_TRUE(b.start_torvan()) << "the power loop was not reached";
    EXPECT_TRUE(kxtest::wait_until([this] { return records(board.path("/mnt/mmc/normal")); },
                                   kxtest::kBoardBound))
        << "nothing recorded";
    b.kill_torvan(SIGKILL);
}
