/*
 * dit_snapshot_test.cpp - the snapshot writer: a picture from the snapshot
 * element's record becomes a new JPEG in the capture folder that djpeg
 * decodes and the file manager lists; records it must not take; the
 * thread's start and stop; and the QA switches of test.ini.
 */
#include "dit.snapshot.h"

#include "dvr_fileman.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "sml.glue.h"
#include "sml_ss.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the snapshot writer against a simulated board with a mounted card and a live file manager,
// and checks the files that land in the capture folder. The fixture prepares the card, and
// record() builds the structure that the callback receives, around a real JPEG. The first test
// sends records to be refused and one to be kept, then compares the file's bytes, its listing and
// the behaviour after closing. The second runs load_test_config over combinations of the two ini
// files and needs no writer.
class SnapWriter : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
        // The card has to be inserted and mounted before the file manager starts on it.
        restartFileManager();
        ASSERT_NE(pDvrFileman, nullptr);
        fs::create_directories(board.path("/mnt/mmc/DIT/CAPTURE"));
    }
    void TearDown() override
    {
        // The writer goes first, because its thread calls into the file manager.
        close_dit_snap();
        FileManageStop();
    }
    std::vector<std::string> pictures()
    {
        std::vector<std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(board.path("/mnt/mmc/DIT/CAPTURE")))
            if (e.path().extension() == ".jpg")
                out.push_back(e.path().string());
        return out;
    }
    /* A record as the snapshot element hands it over, holding a JPEG of
     * width x height made by ffmpeg. */
    std::unique_ptr<SML_SNAPSHOT_INFO> record(int width, int height, uint32_t count)
    {
        std::string jpg = board.root() + "/src.jpg";
        char cmd[256];
        snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=%dx%d -frames:v 1 -y '%s'",
                 width, height, jpg.c_str());
        EXPECT_EQ(kxtest::run_command(cmd), 0);
        std::string bytes = kxtest::read_file(jpg);
        auto rec = std::make_unique<SML_SNAPSHOT_INFO>();
        // The count is what sets a single picture apart from a burst; the tests pass 1 and 5. Only
        // slot 0 is filled.
        rec->snapshot_cnt = count;
        rec->size[0] = static_cast<uint32_t>(bytes.size());
        rec->width[0] = static_cast<uint32_t>(width);
        rec->height[0] = static_cast<uint32_t>(height);
        memcpy(rec->snapshot_Buf[0], bytes.data(), bytes.size());
        return rec;
    }
};

} // namespace

TEST_F(SnapWriter, APictureBecomesAListedJpegThatDjpegDecodes)
{
    KX_REQUIRE_TOOL("ffmpeg");
    KX_REQUIRE_TOOL("djpeg");
    ASSERT_EQ(open_dit_snap(), 0);
    ASSERT_EQ(open_dit_snap(), 0) << "opening again keeps the running writer";
    EXPECT_EQ(snap_is_open(), 1);

    /* records it must not take: a burst, and a picture too large */
    auto burst = record(320, 240, 5);
    snap_shot_callback_hlx(burst.get(), 0, 0, 2);
    auto large = record(320, 240, 1);
    // Only the stated size grows, while the JPEG in the record stays small, so the refusal rests
    // on the number alone.
    large->size[0] = SNAP_BUFFER_BYTES;
    snap_shot_callback_hlx(large.get(), 0, 0, 2);
    // One byte past the limit, handed directly to the writer, which checks the length before
    // copying.
    EXPECT_EQ(snap_put_picture(large->snapshot_Buf[0], SNAP_BUFFER_BYTES + 1), -1);

    auto rec = record(320, 240, 1);
    snap_shot_callback_hlx(rec.get(), 0, 0, 2);
    // The writer's thread creates the file in its own time, so the test polls.
    ASSERT_TRUE(kxtest::wait_until([&] { return !pictures().empty(); }, kxtest::kBoardBound));
    // The file is visible from its creation, before its data is complete, so decoding is retried
    // until the header shows 320 by 240.
    ASSERT_TRUE(kxtest::wait_until(
        [&] {
            std::string out;
            return kxtest::run_command("djpeg -pnm '" + pictures()[0] + "' | head -c 20", &out) == 0 &&
                   out.rfind("P6\n320 240\n", 0) == 0;
        },
        std::chrono::seconds(10)))
        << "the picture decodes at 320x240";
    std::vector<std::string> files = pictures();
    ASSERT_EQ(files.size(), 1u) << "the burst and the large picture wrote nothing";
    EXPECT_EQ(kxtest::read_file(files[0]),
              std::string(reinterpret_cast<const char *>(rec->snapshot_Buf[0]), rec->size[0]));
    EXPECT_NE(files[0].find("_U1.jpg"), std::string::npos) << files[0];

    /* the file manager lists it */
    bool listed = false;
    // The list has two levels, subfolders and then their files. The stored path is searched for
    // within the host path, which starts with the board's root folder.
    for (GSList *s = pDvrFileman->folder[FM_FOLDER_USER_JPG].list; s != nullptr; s = s->next)
        for (GSList *f = static_cast<SUB_LIST *>(s->data)->files; f != nullptr; f = f->next)
            listed |= files[0].find(static_cast<FILE_NODE *>(f->data)->path) != std::string::npos;
    EXPECT_TRUE(listed);

    EXPECT_EQ(close_dit_snap(), 0);
    EXPECT_EQ(snap_is_open(), 0);
    // The buffer is gone after closing, so even a picture accepted before is refused.
    EXPECT_EQ(snap_put_picture(rec->snapshot_Buf[0], rec->size[0]), -1) << "closed";
    EXPECT_EQ(close_dit_snap(), 0) << "closing again";
}

TEST_F(SnapWriter, TestIniFromTheCardElseFromNand)
{
    struct Case {
        const char *card;
        const char *nand;
        int rc, qa, raw;
    } cases[] = {
        {"[TEST]\nqa_mode=1\n", nullptr, 0, 1, 0},
        {"[test]\nQA_MODE=2\nraw_dump=7\nother=1\n", "[TEST]\nqa_mode=9\n", 0, 2, 7},
        {nullptr, "[TEST]\nraw_dump=3\n", 0, 0, 3},
        {nullptr, nullptr, 1, 4, 4}, /* neither: the values stay */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card != nullptr ? c.card : "(no card file)");
        // Both files are removed first so that no case sees those of the one before.
        fs::remove(board.path("/mnt/mmc/test.ini"));
        fs::remove(board.path("/mnt/config/test.ini"));
        fs::create_directories(board.path("/mnt/config"));
        if (c.card != nullptr)
            kxtest::write_file(board.path("/mnt/mmc/test.ini"), c.card);
        if (c.nand != nullptr)
            kxtest::write_file(board.path("/mnt/config/test.ini"), c.nand);
        // Starting from 4 tells a switch reset to 0 by a loaded file from one left alone: the
        // first case expects raw_dump 0, the last expects both still 4.
        g_test_config = {4, 4};
        EXPECT_EQ(load_test_config(), c.rc);
        EXPECT_EQ(g_test_config.qa_mode, c.qa);
        EXPECT_EQ(g_test_config.raw_dump, c.raw);
    }
}
