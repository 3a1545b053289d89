/*
 * dvr_fileman_test.cpp - recording names, the .tmp to .avi rename, folder
 * lists in time order, and the snapshot sub-folders.
 */
#include "dvr_fileman.h"

#include "ffprobe_check.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "record.write_avi1.h"
#include "recording_fixture.h"
#include "riff_walk.h"

#include <ctime>
#include <filesystem>
#include <regex>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <thread>

using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// Drives the file manager through its public functions on a simulated board whose card is mounted
// at /mnt/mmc. SetUp prepares the card but does not start the manager, so a test can first put
// files on the card or call functions while nothing runs; start() then brings up pDvrFileman.
// After that, tests feed recordings in through the completion callbacks or FilemanageAddFile and
// compare two views: the in-memory folder lists read by listed() and the files found under host().
// Paths given to the file manager are board paths, while the std::filesystem checks need them
// mapped by host().
class FileMan : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    }
    // Runs after tests that never started the manager too, so the stop has to accept a manager
    // that is not running. It keeps one test's task and lists from reaching the next.
    void TearDown() override { FileManageStop(); }

    void start()
    {
        restartFileManager();
        ASSERT_NE(pDvrFileman, nullptr);
    }
    std::string host(const std::string &board_path) { return board.path(board_path); }
    // Takes a board path and fills the file with real bytes instead of leaving a hole, since the
    // manager counts allocated blocks.
    void make_file(const std::string &board_path, size_t bytes)
    {
        kxtest::write_file(host(board_path), std::string(bytes, 'r'));
    }
    // Flattens a folder in list order: sub-lists first to last, and within each one its files. The
    // order returned is therefore the order the manager holds, which the sorting tests rely on.
    // The manager must be running, because pDvrFileman is dereferenced.
    std::vector<std::string> listed(int folder)
    {
        std::vector<std::string> out;
        for (GSList *s = pDvrFileman->folder[folder].list; s != nullptr; s = s->next)
            for (GSList *f = static_cast<SUB_LIST *>(s->data)->files; f != nullptr; f = f->next)
                out.push_back(static_cast<FILE_NODE *>(f->data)->path);
        return out;
    }
};

// Reads the stamp as local time. With tm_isdst at -1, mktime works out itself whether daylight
// saving applies; leaving it at 0 would put summer stamps an hour off.
time_t stamp_time(const std::string &stamp)
{
    struct tm t = {};
    strptime(stamp.c_str(), "%Y%m%d_%H%M%S", &t);
    t.tm_isdst = -1;
    return mktime(&t);
}

} // namespace

TEST_F(FileMan, NamesByKindCarryTheTimeTheLetterAndTheCameraCount)
{
    struct Case {
        int (*builder)(void *, int, char *);
        int cameras;
        const char *pattern;
    };
    // The builder picks the folder and the letter, the camera count becomes the digit after it.
    // Parking names (P) go to the normal folder, not to one of their own.
    const Case cases[] = {
        {MakeINFFileName, 2, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_I2\.tmp$)"},
        {MakeINFFileName, 1, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_I1\.tmp$)"},
        {MakeEVTFileName, 2, R"(^/mnt/mmc/event/(\d{8}_\d{6})_E2\.tmp$)"},
        {MakePRKFileName, 1, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_P1\.tmp$)"},
    };
    for (const Case &c : cases) {
        char name[FILEMAN_NAME_BUF] = "";
        // The clock is read on both sides of the call, so the stamp must fall between the two
        // readings. Equality is allowed because all three are whole seconds and usually the same
        // one.
        time_t before = time(nullptr);
        ASSERT_EQ(c.builder(nullptr, c.cameras, name), 0);
        time_t after = time(nullptr);
        std::cmatch m;
        ASSERT_TRUE(std::regex_match(name, m, std::regex(c.pattern))) << name;
        time_t t = stamp_time(m[1].str());
        EXPECT_GE(t, before) << name;
        EXPECT_LE(t, after) << name;
    }
}

TEST_F(FileMan, StartsOnlyOnAFatCardAndMakesTheFolders)
{
    // Detaching the card leaves the plain host directory at the mount point, so the path still
    // exists and the refusal comes from the file system type, not from a missing folder.
    ASSERT_EQ(kx_umount2("/mnt/mmc", MNT_DETACH), 0);
    restartFileManager();
    EXPECT_EQ(pDvrFileman, nullptr) << "the host's own file system is not FAT";

    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    start();
    EXPECT_TRUE(fs::is_directory(host("/mnt/mmc/normal")));
    EXPECT_TRUE(fs::is_directory(host("/mnt/mmc/event")));
    FileManageStop();
    EXPECT_EQ(pDvrFileman, nullptr);
}

TEST_F(FileMan, ClosedRecordingIsRenamedToAviAndListedInItsFolder)
{
    start();
    struct Case {
        int (*callback)(void *, char *);
        const char *tmp;
        const char *avi;
        int folder;
    };
    // The second row sends a parking recording through the INF callback, which serves both kinds
    // kept in the normal folder.
    const Case cases[] = {
        {INFRecDoneCallback, "/mnt/mmc/normal/20240102_030405_I2.tmp",
         "/mnt/mmc/normal/20240102_030405_I2.avi", FM_FOLDER_NORMAL},
        {INFRecDoneCallback, "/mnt/mmc/normal/20240102_030435_P1.tmp",
         "/mnt/mmc/normal/20240102_030435_P1.avi", FM_FOLDER_NORMAL},
        {EVTRecDoneCallback, "/mnt/mmc/event/20240102_030500_E2.tmp",
         "/mnt/mmc/event/20240102_030500_E2.avi", FM_FOLDER_EVENT},
    };
    uint64_t normal_kib = 0;
    for (const Case &c : cases) {
        make_file(c.tmp, 200 * 1024);
        char path[FILEMAN_NAME_BUF];
        // The callback rewrites the path in place, so it gets a writable buffer instead of the
        // string literal from the table.
        snprintf(path, sizeof(path), "%s", c.tmp);
        EXPECT_EQ(c.callback(nullptr, path), 1);
        EXPECT_STREQ(path, c.avi) << "the caller's path follows the rename";
        EXPECT_FALSE(fs::exists(host(c.tmp)));
        EXPECT_TRUE(fs::exists(host(c.avi)));
        std::vector<std::string> l = listed(c.folder);
        EXPECT_NE(std::find(l.begin(), l.end(), c.avi), l.end());
        if (c.folder == FM_FOLDER_NORMAL)
            normal_kib += 200;
    }
    // Two of the three cases belong to the normal folder; the event recording must not show up
    // there.
    EXPECT_EQ(listed(FM_FOLDER_NORMAL).size(), 2u);
    /* sizes are the allocated blocks in KiB */
    EXPECT_GE(pDvrFileman->folder[FM_FOLDER_NORMAL].cur, normal_kib);
    // Two files of 200 KiB give a lower bound of 400 and an upper bound of 464. The 64 KiB of
    // slack covers rounding up to whole blocks, yet is too small to hide a recording counted
    // twice.
    EXPECT_LT(pDvrFileman->folder[FM_FOLDER_NORMAL].cur, normal_kib + 64);
}

// start() is deliberately not called. The callback still returns 1, so its result does not tell
// whether a rename took place; the path does.
TEST_F(FileMan, RecordingClosedWhileStoppedKeepsItsTmpName)
{
    const char *tmp = "/mnt/mmc/normal/20240102_030405_I1.tmp";
    make_file(tmp, 1000);
    char path[FILEMAN_NAME_BUF];
    snprintf(path, sizeof(path), "%s", tmp);
    EXPECT_EQ(INFRecDoneCallback(nullptr, path), 1);
    EXPECT_STREQ(path, tmp);
    EXPECT_TRUE(fs::exists(host(tmp)));
}

TEST_F(FileMan, RenameNeverReplacesAnExistingRecording)
{
    start();
    const char *tmp = "/mnt/mmc/normal/20240102_030405_I1.tmp";
    const char *avi = "/mnt/mmc/normal/20240102_030405_I1.avi";
    // Written after start(), so the manager has not listed this file. That is why the folder list
    // holds one entry further down, although two files are on the card.
    kxtest::write_file(host(avi), "an older recording of that second");
    make_file(tmp, 1000);
    char path[FILEMAN_NAME_BUF];
    snprintf(path, sizeof(path), "%s", tmp);
    EXPECT_EQ(INFRecDoneCallback(nullptr, path), 1);
    EXPECT_EQ(kxtest::read_file(host(avi)), "an older recording of that second");
    EXPECT_TRUE(fs::exists(host(tmp))) << "the new one stays under its own name";
    EXPECT_STREQ(path, tmp);
    std::vector<std::string> l = listed(FM_FOLDER_NORMAL);
    ASSERT_EQ(l.size(), 1u);
    // The recording is listed under the name it really has on the card, so a later deletion by
    // list entry can find it.
    EXPECT_EQ(l[0], tmp);

    char p2[FILEMAN_NAME_BUF];
    snprintf(p2, sizeof(p2), "%s", tmp);
    // The same clash, asked of the rename function directly: it reports -1 with errno set, whereas
    // the callback above still returned 1.
    EXPECT_EQ(dvr_rename_tmp_to_avi(p2), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(FileMan, FolderListsSortIntoTimeOrder)
{
    start();
    const char *names[] = {
        "/mnt/mmc/normal/20240102_030435_I2.avi", "/mnt/mmc/normal/20231231_235959_I2.avi",
        "/mnt/mmc/normal/20240102_030405_P2.avi", "/mnt/mmc/normal/20240102_030505_I1.avi",
        "/mnt/mmc/normal/20240101_000000_I2.avi",
    };
    FILEMAN_FOLDER *f = &pDvrFileman->folder[FM_FOLDER_NORMAL];
    // A capacity of 1000 puts the five files in one sub-list. This matters because FileListSort
    // orders files within a sub-list and does not move them between sub-lists.
    for (const char *n : names)
        ASSERT_EQ(FilemanageAddFile(f, &f->list, "/mnt/mmc/normal", n, 100, 1000, 0), 1);
    ASSERT_EQ(FileListSort(&f->list), 1);
    std::vector<std::string> want(std::begin(names), std::end(names));
    // The names share a folder and start with a fixed-width stamp, so byte order is time order and
    // the kind letter matters only for equal stamps. The P2 file of 03:04:05 thus lands between
    // the I2 files of 1 January and 03:04:35.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed(FM_FOLDER_NORMAL), want);
    EXPECT_EQ(listed(FM_FOLDER_NORMAL).front(), "/mnt/mmc/normal/20231231_235959_I2.avi")
        << "the oldest first";

    /* the same name twice makes the sort fail */
    ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, names[0], 100, 1000, 0), 1);
    // The sub-list holds 5 of 1000 files, so the repeated name joins the one it equals. A merge
    // sort has to compare equal neighbours at some point; NameCompare then sets g_compare_error
    // and the sort reports 0.
    EXPECT_EQ(FileListSort(&f->list), 0);

    /* an empty list sorts */
    GSList *empty = nullptr;
    EXPECT_EQ(FileListSort(&empty), 1);
    // A null list pointer is an error, whereas a valid pointer to an empty list, as above, is a
    // success.
    EXPECT_EQ(FileListSort(nullptr), 0);
}

TEST_F(FileMan, SubListsSortByDirectoryAndFullOnesGetANewSubList)
{
    start();
    FILEMAN_FOLDER *f = &pDvrFileman->folder[FM_FOLDER_USER_JPG];
    /* two builds: each starts its own sub-list with its directory */
    ASSERT_EQ(FilemanageAddFile(f, &f->list, "/mnt/mmc/DIT/CAPTURE/20240105_000000",
                                "/mnt/mmc/DIT/CAPTURE/20240105_000000/b.jpg", 1, 2, 1), 1);
    ASSERT_EQ(FilemanageAddFile(f, &f->list, "/mnt/mmc/DIT/CAPTURE/20240101_000000",
                                "/mnt/mmc/DIT/CAPTURE/20240101_000000/a.jpg", 1, 2, 1), 1);
    // The first sub-list had room for one more file, so the second one was opened because of the
    // last argument (1), not because of the capacity.
    ASSERT_EQ(g_slist_length(f->list), 2u);
    ASSERT_EQ(FileListSort(&f->list), 1);
    // The sub-list added second now comes first, as DirCompare orders by directory name.
    EXPECT_STREQ(static_cast<SUB_LIST *>(f->list->data)->dir,
                 "/mnt/mmc/DIT/CAPTURE/20240101_000000");

    /* capacity 2: the third file of the last sub-list opens a new one */
    ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, "/mnt/mmc/DIT/CAPTURE/x/c.jpg", 1, 2, 0), 1);
    // After the sort the last sub-list is the one of 20240105 and holds b.jpg. c.jpg fills it to 2
    // of 2, so d.jpg needs a third sub-list.
    ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, "/mnt/mmc/DIT/CAPTURE/x/d.jpg", 1, 2, 0), 1);
    EXPECT_EQ(g_slist_length(f->list), 3u);

    /* paths of 80 characters or more are refused */
    std::string long_path = "/mnt/mmc/" + std::string(75, 'x');
    EXPECT_EQ(FilemanageAddFile(f, &f->list, nullptr, long_path.c_str(), 1, 2, 0), 0);
}

TEST_F(FileMan, SubListPoolTakesAndGivesBackNodesWithoutAllocating)
{
    SUB_LIST *sub = MakeSubList(3);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->capacity, 3);
    GSList *n[3];
    // Taken by reference so that each node is kept in n; the give-back below needs the very
    // pointer that was handed out.
    for (GSList *&node : n) {
        node = get_sublist_node(sub);
        ASSERT_NE(node, nullptr);
        EXPECT_GE(node, sub->pool);
        EXPECT_LT(node, sub->pool + 3) << "nodes come from the sub-list's own pool";
    }
    EXPECT_EQ(get_sublist_node(sub), nullptr) << "pool used up";
    EXPECT_EQ(put_sublist_node(sub, n[1]), 1);
    // Nodes are given back at the end of the free list and taken from its head. The list was empty
    // here, so the node just returned is the next one out.
    EXPECT_EQ(get_sublist_node(sub), n[1]);
    EXPECT_EQ(put_sublist_node(sub, nullptr), 0);
    // The nodes are still taken at this point. Deleting the sub-list releases them as well,
    // because they lie inside its two blocks; no node may be used afterwards.
    DelSubList(sub);
}

TEST_F(FileMan, TheThousandAndFirstSnapshotGoesIntoANewSubFolder)
{
    start();
    ASSERT_TRUE(fs::create_directories(host("/mnt/mmc/DIT/CAPTURE")));
    FILEMAN_FOLDER *f = &pDvrFileman->folder[FM_FOLDER_USER_JPG];
    const char *first = FilemanageMakeNewSubFolder(&f->list, "/mnt/mmc", "DIT/CAPTURE",
                                                   "20240101_080000", FILEMAN_SUB_CAPACITY);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "/mnt/mmc/DIT/CAPTURE/20240101_080000");
    EXPECT_TRUE(fs::is_directory(host(first)));

    char name[FILEMAN_NAME_BUF] = "";
    ASSERT_EQ(MakeUserJPGFileName(nullptr, 1, name), 0);
    // The sub-list is still empty, so the name goes into the existing sub-folder; rfind with
    // position 0 tests for the prefix.
    EXPECT_EQ(std::string(name).rfind("/mnt/mmc/DIT/CAPTURE/20240101_080000/", 0), 0u) << name;

    // The entries are added to the list alone and no files are created, so what fills the
    // sub-folder is the list's count, not the directory's contents.
    for (int i = 0; i < FILEMAN_SUB_CAPACITY; i++) {
        std::string p = "/mnt/mmc/DIT/CAPTURE/20240101_080000/" + std::to_string(i) + ".jpg";
        ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, p.c_str(), 1, FILEMAN_SUB_CAPACITY, 0), 1);
    }
    ASSERT_EQ(MakeUserJPGFileName(nullptr, 1, name), 0);
    std::cmatch m;
    ASSERT_TRUE(std::regex_match(
        name, m, std::regex(R"(^/mnt/mmc/DIT/CAPTURE/(\d{8}_\d{6})/(\d{8}_\d{6})_U1\.jpg$)")))
        << name;
    EXPECT_EQ(m[1].str(), m[2].str()) << "the new sub-folder is named after its own time";
    EXPECT_NE(m[1].str(), "20240101_080000");
    // Building the name also creates the directory, so the snapshot can be written straight away.
    EXPECT_TRUE(fs::is_directory(host("/mnt/mmc/DIT/CAPTURE/" + m[1].str())));
}

TEST_F(FileMan, DiscardedRecordingIsRemovedOnlyWhenItIsAFile)
{
    // These functions work on the path alone, so the test does not start the manager.
    make_file("/mnt/mmc/event/short.tmp", 10);
    EXPECT_EQ(dvr_rename_evtblank("/mnt/mmc/event/short.tmp"), 0);
    EXPECT_FALSE(fs::exists(host("/mnt/mmc/event/short.tmp")));
    EXPECT_EQ(dvr_rename_evtblank("/mnt/mmc/event/short.tmp"), -1) << "missing";
    fs::create_directories(host("/mnt/mmc/event/dir"));
    EXPECT_EQ(dvr_rename_normalblank("/mnt/mmc/event/dir"), -1) << "not a regular file";
}

/* ---- start, limits and deletion ------------------------------------------------------ */

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

/* A card with recordings on it before the file manager starts. */
class FileManOnCard : public FileMan {
  protected:
    /* The card's capacity (its files stay). */
    void card_capacity(uint64_t bytes) { ASSERT_EQ(kx_card_insert(bytes, 65536), 0); }
    /* A recording of the given size named by its folder and time stamp. */
    std::string recording(const char *folder, const std::string &stamp, char kind, uint64_t bytes)
    {
        std::string p = std::string("/mnt/mmc/") + folder + "/" + stamp + "_" + kind + "1.avi";
        // These files are placed before the manager has run, so the folder may not exist yet.
        fs::create_directories(fs::path(host(p)).parent_path());
        make_file(p, bytes);
        return p;
    }
    // Measures with the manager's own function, so sums built from it can be compared exactly with
    // cur and limit.
    uint64_t kib(const std::string &board_path) { return fileman_size_kib(board_path.c_str()); }
    std::vector<std::string> on_card(const char *folder)
    {
        std::vector<std::string> out;
        // With an error code given, a missing folder yields an empty result instead of an
        // exception.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(host(std::string("/mnt/mmc/") + folder), ec))
            out.push_back(std::string("/mnt/mmc/") + folder + "/" + e.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the result comparable with the
        // time-ordered lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    /* What the limits come to: shares of the listed recordings plus the
     * free space beyond 200 MiB. */
    uint64_t expected_limit(uint64_t listed_kib, int share)
    {
        struct statfs st;
        EXPECT_EQ(kx_statfs("/mnt/mmc", &st), 0);
        uint64_t avail = static_cast<uint64_t>(st.f_bsize) / 1024 * st.f_bavail;
        uint64_t remain = avail > FILEMAN_RESERVE_KIB ? avail - FILEMAN_RESERVE_KIB : 0;
        // The division comes before the multiplication, and the order matters for an exact
        // comparison: 34816 KiB at 70 gives 348 * 70 = 24360, while multiplying first would give
        // 24371.
        return (listed_kib + remain) / 100 * static_cast<uint64_t>(share);
    }
    /* Threads of this process named by the task. */
    int tasks() { return kxtest::threads_named("FileManageTask"); }
};

// Stamps differ in minute and second alone, so a larger minute means a newer recording: stamp(4)
// is 20240102_030400.
std::string stamp(int minute, int second = 0)
{
    char s[32];
    snprintf(s, sizeof(s), "20240102_03%02d%02d", minute, second);
    return s;
}

} // namespace

TEST_F(FileManOnCard, StartRepairsCutRecordingsAndListsBothFolders)
{
    std::string cut = "/mnt/mmc/normal/" + stamp(4) + "_I1.tmp";
    fs::create_directories(host("/mnt/mmc/normal"));
    fs::create_directories(host("/mnt/mmc/event"));
    std::string whole = host(cut) + ".whole";
    ASSERT_TRUE(write_fixture_recording(whole, {.frames = 60, .close = false}));
    std::string bytes = kxtest::read_file(whole);
    // The complete copy must be gone before the start, or it would lie in the folder being
    // scanned.
    fs::remove(whole);
    kxtest::write_file(host(cut), bytes.substr(0, bytes.size() - 777)); /* a chunk cut */
    make_file("/mnt/mmc/normal/" + stamp(5) + "_I1.tmp", 5000); /* not a recording */
    // One KiB above the size that is removed; together with the next file it pins the limit from
    // both sides.
    std::string kept = recording("normal", stamp(1), 'I', 65 * 1024);
    std::string small = recording("normal", stamp(2), 'I', 64 * 1024);
    std::string parking = recording("normal", stamp(3), 'P', 300 * 1024);
    make_file("/mnt/mmc/normal/notes.txt", 100);
    std::string event = recording("event", stamp(0), 'E', 200 * 1024);

    start();
    std::string repaired = "/mnt/mmc/normal/" + stamp(4) + "_I1.avi";
    EXPECT_FALSE(fs::exists(host(cut)));
    ASSERT_TRUE(fs::exists(host(repaired))) << "the cut recording is repaired under .avi";
    RiffReport r = riff_walk(host(repaired));
    EXPECT_TRUE(r.ok()) << riff_describe(r);
    if (ffprobe_available()) {
        EXPECT_FALSE(ffprobe_streams(host(repaired)).empty());
    }
    EXPECT_FALSE(fs::exists(host("/mnt/mmc/normal/" + stamp(5) + "_I1.tmp")))
        << "what cannot be repaired is removed";
    EXPECT_FALSE(fs::exists(host(small))) << "64 KiB or less is removed";
    EXPECT_TRUE(fs::exists(host("/mnt/mmc/normal/notes.txt"))) << "other files are left alone";

    // Minutes 1, 3 and 4. The parking recording sits between the others because the stamp comes
    // before the kind letter in the name.
    EXPECT_EQ(listed(FM_FOLDER_NORMAL), (std::vector<std::string>{kept, parking, repaired}));
    EXPECT_EQ(listed(FM_FOLDER_EVENT), (std::vector<std::string>{event}));
    // The task runs from the start on, so the sizes and the limit are read under the lock as one
    // consistent state.
    g_fileman_lock.lock();
    EXPECT_EQ(pDvrFileman->folder[FM_FOLDER_NORMAL].cur, kib(kept) + kib(parking) + kib(repaired));
    EXPECT_EQ(pDvrFileman->folder[FM_FOLDER_EVENT].cur, kib(event));
    EXPECT_EQ(pDvrFileman->folder[FM_FOLDER_NORMAL].limit,
              expected_limit(kib(kept) + kib(parking) + kib(repaired) + kib(event), 70));
    g_fileman_lock.unlock();
}

/* A cut recording whose frames came slower than the camera's rate (frames
 * dropped on a busy board): the repaired file carries the rate measured
 * from its frames' times, as a closed one does, and plays as long as it
 * was recorded. */
TEST_F(FileManOnCard, RepairedRecordingPlaysAtTheRateItsFramesCameAt)
{
    fs::create_directories(host("/mnt/mmc/normal"));
    fs::create_directories(host("/mnt/mmc/event"));
    const std::string cut = "/mnt/mmc/normal/" + stamp(4) + "_I1.tmp";
    /* 116 frames declared at 27 fps, taken over 23 s (5 a second) */
    ASSERT_TRUE(write_fixture_recording(host(cut), {.fps = 27, .frames = 116, .close = false, .capture_fps = 5}));

    start();
    const std::string repaired = "/mnt/mmc/normal/" + stamp(4) + "_I1.avi";
    ASSERT_TRUE(fs::exists(host(repaired)));
    RiffReport r = riff_walk(host(repaired));
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    double first = 0, last = 0;
    ASSERT_TRUE(recording_frame_times(host(repaired), &first, &last));
    const double span = last - first;
    EXPECT_NEAR(span, 23.0, 0.01);
    // The stream's scale is used as microseconds per frame, so 200000 would mean 5 fps.
    const double fps = 1e6 / r.streams[0].scale;
    // With all 116 frames kept this expects 116 / 23, about 5.04 fps.
    EXPECT_NEAR(fps, r.count("00dc") / span, 0.05) << "the measured rate, not the configured 27";
    EXPECT_EQ(r.avih_usec, r.streams[0].scale);
    if (ffprobe_available()) {
        EXPECT_NEAR(ffprobe_duration(host(repaired)), span, 1.0) << "plays as long as it was recorded";
        EXPECT_EQ(ffmpeg_copy_errors(host(repaired)), "");
    }
}

TEST_F(FileManOnCard, AtStartTheOldestNormalRecordingsGoUntilTheFolderIsWithinItsShare)
{
    card_capacity(240 * kMiB); /* free space stays below the reserve */
    std::vector<std::string> normal, event;
    for (int i = 0; i < 10; i++)
        normal.push_back(recording("normal", stamp(10 + i), 'I', 3 * kMiB));
    for (int i = 0; i < 2; i++)
        event.push_back(recording("event", stamp(i), 'E', 2 * kMiB));
    uint64_t listed_kib = 0;
    for (const auto &f : normal)
        listed_kib += kib(f);
    for (const auto &f : event)
        listed_kib += kib(f);
    // Computed before the start, since the deletions change both the listed sizes and the free
    // space that the limit comes from.
    uint64_t limit = expected_limit(listed_kib, 70);
    uint64_t oldest_kib = kib(normal.front());

    start();
    std::vector<std::string> left = on_card("normal");
    ASSERT_LT(left.size(), normal.size()) << "over its share: some must go";
    /* the ones left are the newest: what went is a run of the oldest */
    std::vector<std::string> newest(normal.end() - static_cast<long>(left.size()), normal.end());
    // Comparing with the tail of the full list checks which files went, not merely how many.
    EXPECT_EQ(left, newest);
    uint64_t left_kib = 0;
    for (const auto &f : left)
        left_kib += kib(f);
    EXPECT_LE(left_kib, limit);
    // The recordings are of equal size, so adding one back must pass the limit; otherwise one
    // deletion too many was made.
    EXPECT_GT(left_kib + oldest_kib, limit) << "no more than needed";
    EXPECT_EQ(on_card("event"), event) << "the event folder is within its own share";
    EXPECT_EQ(listed(FM_FOLDER_NORMAL), left);
}

TEST_F(FileManOnCard, TheTaskDeletesTheOldestOneByOneAsRecordingsArrive)
{
    card_capacity(210 * kMiB); /* the share is of the recordings alone */
    std::vector<std::string> normal;
    for (int i = 0; i < 6; i++)
        normal.push_back(recording("normal", stamp(10 + i), 'I', 2 * kMiB));
    recording("event", stamp(0), 'E', 6 * kMiB);
    kxtest::write_file(host(normal[0] + ".HAS"), "companion"); /* goes with its recording */
    start();
    // The 18 MiB of recordings leave 192 MiB free, which is below the reserve, so the limit is 184
    // * 70 = 12880 KiB against 12288 KiB listed. The extra file counted here is the .HAS
    // companion.
    ASSERT_EQ(on_card("normal").size(), normal.size() + 1) << "within the share at start";
    /* one recording deleted by hand still counts until the task reaches it */
    fs::remove(host(normal[1]));

    /* new recordings close and are listed: the folder outgrows its share */
    for (int i = 0; i < 4; i++) {
        std::string tmp = "/mnt/mmc/normal/" + stamp(30 + i) + "_I1.tmp";
        make_file(tmp, 2 * kMiB);
        char path[FILEMAN_NAME_BUF];
        snprintf(path, sizeof(path), "%s", tmp.c_str());
        // Each callback adds about 2 MiB to the folder, and the first one already takes it past
        // the limit worked out at the start.
        EXPECT_EQ(INFRecDoneCallback(nullptr, path), 1);
    }
    ASSERT_TRUE(kxtest::wait_until(
        [this] {
            // The task changes these figures while it deletes, so both are read under one hold of
            // the lock.
            g_fileman_lock.lock();
            const FILEMAN_FOLDER &f = pDvrFileman->folder[FM_FOLDER_NORMAL];
            bool within = f.cur <= f.limit;
            g_fileman_lock.unlock();
            return within;
        },
        30s));
    EXPECT_FALSE(fs::exists(host(normal[0])));
    EXPECT_FALSE(fs::exists(host(normal[0] + ".HAS")));
    std::vector<std::string> left = on_card("normal");
    ASSERT_FALSE(left.empty());
    /* nothing newer than what is left was deleted */
    for (const std::string &n : normal) {
        if (!fs::exists(host(n))) {
            // Deletion runs from the oldest up, so a missing recording must be older than the
            // first one left. The one removed by hand has to satisfy this too.
            EXPECT_LT(n, left.front());
        }
    }
    EXPECT_TRUE(fs::exists(host("/mnt/mmc/normal/" + stamp(33) + "_I1.avi")));
}

TEST_F(FileManOnCard, DeletingTheLastFileOfTheFolderRemovesTheEmptyFolder)
{
    card_capacity(202 * kMiB); /* nothing beyond the reserve */
    // The listed total is 3072 + 512 = 3584 KiB, so the share is 35 * 70 = 2450 KiB. The single
    // normal recording is larger than that and has to go.
    recording("normal", stamp(1), 'I', 3 * kMiB);
    recording("event", stamp(0), 'E', kMiB / 2);
    start();
    EXPECT_FALSE(fs::exists(host("/mnt/mmc/normal"))) << "its only recording went, and it";
    EXPECT_TRUE(fs::exists(host("/mnt/mmc/event")));
    /* the next recording makes it again */
    EXPECT_EQ(write_util_check_dir("/mnt/mmc/normal"), 1);
}

TEST_F(FileManOnCard, RestartsNeverRunTwoTasks)
{
    recording("normal", stamp(1), 'I', 100 * 1024);
    start();
    /* a thread takes its name once it runs */
    EXPECT_TRUE(kxtest::wait_until([this] { return tasks() == 1; }, 5s));
    // Both threads restart at the same time, so a stop and a start of one can fall between those
    // of the other.
    std::thread a([] {
        for (int i = 0; i < 3; i++)
            restartFileManager();
    });
    std::thread b([] {
        for (int i = 0; i < 3; i++)
            restartFileManager();
    });
    a.join();
    b.join();
    EXPECT_TRUE(kxtest::wait_until([this] { return tasks() == 1; }, 5s));
    // A surplus task might not have taken its name when the wait above succeeded; the pause gives
    // it time to show up in the second count.
    usleep(200 * 1000);
    EXPECT_EQ(tasks(), 1);
    FileManageStop();
    /* joined, it can take a moment to leave /proc */
    EXPECT_TRUE(kxtest::wait_until([this] { return tasks() == 0; }, 2s)) << "the stop joins it";
    // A second stop with nothing running must do no harm, which TearDown depends on as well.
    FileManageStop();
    EXPECT_EQ(pDvrFileman, nullptr);
}
