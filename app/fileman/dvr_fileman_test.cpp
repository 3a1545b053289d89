/*
 * dvr_fileman_test.cpp - recording names, the .tmp to .avi rename, folder
 * lists in time order, and the snapshot sub-folders.
 */
#include "dvr_fileman.h"

#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"

#include <ctime>
#include <filesystem>
#include <regex>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

class FileMan : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    }
    void TearDown() override { FileManageStop(); }

    void start()
    {
        restartFileManager();
        ASSERT_NE(pDvrFileman, nullptr);
    }
    std::string host(const std::string &board_path) { return board.path(board_path); }
    void make_file(const std::string &board_path, size_t bytes)
    {
        kxtest::write_file(host(board_path), std::string(bytes, 'r'));
    }
    std::vector<std::string> listed(int folder)
    {
        std::vector<std::string> out;
        for (GSList *s = pDvrFileman->folder[folder].list; s != nullptr; s = s->next)
            for (GSList *f = static_cast<SUB_LIST *>(s->data)->files; f != nullptr; f = f->next)
                out.push_back(static_cast<FILE_NODE *>(f->data)->path);
        return out;
    }
};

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
    const Case cases[] = {
        {MakeINFFileName, 2, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_I2\.tmp$)"},
        {MakeINFFileName, 1, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_I1\.tmp$)"},
        {MakeEVTFileName, 2, R"(^/mnt/mmc/event/(\d{8}_\d{6})_E2\.tmp$)"},
        {MakePRKFileName, 1, R"(^/mnt/mmc/normal/(\d{8}_\d{6})_P1\.tmp$)"},
    };
    for (const Case &c : cases) {
        char name[FILEMAN_NAME_BUF] = "";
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
    EXPECT_EQ(listed(FM_FOLDER_NORMAL).size(), 2u);
    /* sizes are the allocated blocks in KiB */
    EXPECT_GE(pDvrFileman->folder[FM_FOLDER_NORMAL].cur, normal_kib);
    EXPECT_LT(pDvrFileman->folder[FM_FOLDER_NORMAL].cur, normal_kib + 64);
}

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
    EXPECT_EQ(l[0], tmp);

    char p2[FILEMAN_NAME_BUF];
    snprintf(p2, sizeof(p2), "%s", tmp);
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
    for (const char *n : names)
        ASSERT_EQ(FilemanageAddFile(f, &f->list, "/mnt/mmc/normal", n, 100, 1000, 0), 1);
    ASSERT_EQ(FileListSort(&f->list), 1);
    std::vector<std::string> want(std::begin(names), std::end(names));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed(FM_FOLDER_NORMAL), want);
    EXPECT_EQ(listed(FM_FOLDER_NORMAL).front(), "/mnt/mmc/normal/20231231_235959_I2.avi")
        << "the oldest first";

    /* the same name twice makes the sort fail */
    ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, names[0], 100, 1000, 0), 1);
    EXPECT_EQ(FileListSort(&f->list), 0);

    /* an empty list sorts */
    GSList *empty = nullptr;
    EXPECT_EQ(FileListSort(&empty), 1);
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
    ASSERT_EQ(g_slist_length(f->list), 2u);
    ASSERT_EQ(FileListSort(&f->list), 1);
    EXPECT_STREQ(static_cast<SUB_LIST *>(f->list->data)->dir,
                 "/mnt/mmc/DIT/CAPTURE/20240101_000000");

    /* capacity 2: the third file of the last sub-list opens a new one */
    ASSERT_EQ(FilemanageAddFile(f, &f->list, nullptr, "/mnt/mmc/DIT/CAPTURE/x/c.jpg", 1, 2, 0), 1);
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
    for (GSList *&node : n) {
        node = get_sublist_node(sub);
        ASSERT_NE(node, nullptr);
        EXPECT_GE(node, sub->pool);
        EXPECT_LT(node, sub->pool + 3) << "nodes come from the sub-list's own pool";
    }
    EXPECT_EQ(get_sublist_node(sub), nullptr) << "pool used up";
    EXPECT_EQ(put_sublist_node(sub, n[1]), 1);
    EXPECT_EQ(get_sublist_node(sub), n[1]);
    EXPECT_EQ(put_sublist_node(sub, nullptr), 0);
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
    EXPECT_EQ(std::string(name).rfind("/mnt/mmc/DIT/CAPTURE/20240101_080000/", 0), 0u) << name;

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
    EXPECT_TRUE(fs::is_directory(host("/mnt/mmc/DIT/CAPTURE/" + m[1].str())));
}

TEST_F(FileMan, DiscardedRecordingIsRemovedOnlyWhenItIsAFile)
{
    make_file("/mnt/mmc/event/short.tmp", 10);
    EXPECT_EQ(dvr_rename_evtblank("/mnt/mmc/event/short.tmp"), 0);
    EXPECT_FALSE(fs::exists(host("/mnt/mmc/event/short.tmp")));
    EXPECT_EQ(dvr_rename_evtblank("/mnt/mmc/event/short.tmp"), -1) << "missing";
    fs::create_directories(host("/mnt/mmc/event/dir"));
    EXPECT_EQ(dvr_rename_normalblank("/mnt/mmc/event/dir"), -1) << "not a regular file";
}
