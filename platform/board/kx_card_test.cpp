/*
 * kx_card_test.cpp - the simulated SD card: insert, mount, statfs, eject.
 */
#include "kx_card.h"

#include "kx_board.h"
#include "kx_test.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/msdos_fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Card : public kxtest::BoardTest {
  protected:
    std::string mounts() { return kxtest::read_file(board.path("/proc/mounts")); }
    std::string partitions() { return kxtest::read_file(board.path("/proc/partitions")); }
    bool mount_card()
    {
        return kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, "uid=99,gid=99") == 0;
    }
};

} // namespace

TEST_F(Card, InsertListsThePartitionAndTheBootSector)
{
    EXPECT_EQ(partitions().find("mmcblk"), std::string::npos);
    ASSERT_EQ(kx_card_insert(4ULL << 30, 32768), 0);
    EXPECT_TRUE(kx_card_is_inserted());
    std::string p = partitions();
    EXPECT_NE(p.find(" mmcblk0\n"), std::string::npos) << p;
    EXPECT_NE(p.find("4194300 mmcblk0p1\n"), std::string::npos) << p;

    std::string boot = kxtest::read_file(board.path(KX_CARD_DEVICE));
    ASSERT_EQ(boot.size(), 512u);
    unsigned bytes_per_sector = static_cast<uint8_t>(boot[11]) | static_cast<uint8_t>(boot[12]) << 8;
    EXPECT_EQ(bytes_per_sector * static_cast<uint8_t>(boot[13]), 32768u);

    ASSERT_EQ(kx_card_eject(), 0);
    EXPECT_EQ(partitions().find("mmcblk"), std::string::npos);
    EXPECT_FALSE(fs::exists(board.path(KX_CARD_DEVICE)));
    EXPECT_EQ(kx_card_eject(), -1) << "no card to pull out";
}

/* The mount table, the partition list and the card's state are the
 * board's files: grown to a tebibyte (with holes, on no disk), they are
 * read no further than the model writes them, and the tables keep their
 * whole lines. */
TEST_F(Card, TheBoardsTablesAndTheStateAreReadNoFurtherThanTheModelWritesThem)
{
    constexpr off_t kTebibyte = off_t{1} << 40;
    kxtest::write_file(board.path("/proc/mounts"), "proc /proc proc rw 0 0\n");
    ASSERT_EQ(truncate(board.path("/proc/mounts").c_str(), kTebibyte), 0);
    ASSERT_EQ(truncate(board.path("/proc/partitions").c_str(), kTebibyte), 0);
    ASSERT_EQ(kx_card_insert(4ULL << 30, 32768), 0);
    ASSERT_EQ(truncate(board.path("/sim/card/state").c_str(), kTebibyte), 0);
    EXPECT_TRUE(kx_card_is_inserted()) << "the state's lines, before its holes";
    ASSERT_TRUE(mount_card());
    const std::string m = mounts();
    EXPECT_LT(m.size(), 65536u + 4096u);
    EXPECT_EQ(m.rfind("proc /proc proc rw 0 0\n", 0), 0u) << "its whole lines kept";
    EXPECT_NE(m.find(KX_CARD_MOUNT_POINT), std::string::npos);
    EXPECT_LT(partitions().size(), 65536u + 4096u);
    EXPECT_NE(partitions().find(" mmcblk0\n"), std::string::npos);
    EXPECT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), 0);
    EXPECT_EQ(kx_card_eject(), 0);
    EXPECT_FALSE(kx_card_is_inserted());
}

TEST_F(Card, MountShowsTheCardAndUmountTheFolderUnderneath)
{
    kxtest::write_file(board.path("/mnt/mmc/left_on_nand"), "x");
    EXPECT_FALSE(mount_card()) << "no card yet";
    EXPECT_EQ(errno, ENOENT);

    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    EXPECT_TRUE(kx_card_is_mounted());
    EXPECT_NE(mounts().find("/dev/mmcblk0p1 /mnt/mmc vfat rw,relatime,uid=99,gid=99 0 0"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/left_on_nand"))) << "hidden by the mount";
    EXPECT_FALSE(mount_card()) << "mounted already";
    EXPECT_EQ(errno, EBUSY);

    kxtest::write_file(board.path("/mnt/mmc/normal/a.avi"), "recording");
    ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, MNT_DETACH), 0);
    EXPECT_EQ(mounts().find("mmcblk0p1"), std::string::npos);
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/left_on_nand")));
    EXPECT_FALSE(fs::exists(board.path("/mnt/mmc/normal/a.avi")));
    EXPECT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), -1) << "not mounted";

    ASSERT_TRUE(mount_card());
    EXPECT_EQ(kxtest::read_file(board.path("/mnt/mmc/normal/a.avi")), "recording");
}

TEST_F(Card, StatfsReportsAFatCardOfItsCapacity)
{
    constexpr uint64_t kCapacity = 64ULL << 20; /* 1024 clusters of 64 KiB */
    ASSERT_EQ(kx_card_insert(kCapacity, 65536), 0);
    ASSERT_TRUE(mount_card());
    struct statfs st;
    ASSERT_EQ(kx_statfs("/mnt/mmc/normal", &st), 0);
    EXPECT_EQ(st.f_type, KX_FAT_MAGIC);
    EXPECT_EQ(static_cast<uint64_t>(st.f_bsize), 65536u);
    EXPECT_EQ(st.f_blocks, 1024u);
    EXPECT_EQ(st.f_bavail, 1024u);

    /* one byte takes a whole cluster; a folder takes one too */
    kxtest::write_file(board.path("/mnt/mmc/normal/small"), "1");
    kxtest::write_file(board.path("/mnt/mmc/big"), std::string(10 * 65536 + 1, 'x'));
    ASSERT_EQ(kx_statfs("/mnt/mmc", &st), 0);
    EXPECT_EQ(st.f_bavail, 1024u - 1 - 1 - 11);

    /* fill it: a small card is a full card */
    kxtest::write_file(board.path("/mnt/mmc/huge"), std::string(kCapacity, 'x'));
    ASSERT_EQ(kx_statfs("/mnt/mmc", &st), 0);
    EXPECT_EQ(st.f_bavail, 0u);

    /* off the card, the host answers */
    ASSERT_EQ(kx_statfs("/tmp", &st), 0);
    EXPECT_NE(st.f_type, KX_FAT_MAGIC);
}

TEST_F(Card, EjectWhileMountedEmptiesTheMountPointAndKeepsTheFiles)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    kxtest::write_file(board.path("/mnt/mmc/normal/kept.avi"), "data");
    int fd = open(board.path("/mnt/mmc/normal/kept.avi").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);

    ASSERT_EQ(kx_card_eject(), 0);
    EXPECT_TRUE(fs::is_empty(board.path("/mnt/mmc")));
    EXPECT_NE(mounts().find("/mnt/mmc"), std::string::npos) << "the mount stays until umount";
    EXPECT_LT(open(board.path("/mnt/mmc/normal/new.avi").c_str(), O_WRONLY | O_CREAT, 0644), 0)
        << "nothing new can be made on a card that is gone";
    EXPECT_EQ(write(fd, "!", 1), 1);
    close(fd);

    ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, MNT_DETACH), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    EXPECT_TRUE(fs::exists(board.path("/mnt/mmc/normal/kept.avi")));
}

TEST_F(Card, MountPointsAreFoldersOfTheBoard)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(symlink("/mnt/mmc", board.path("/mnt/lnk").c_str()), 0);
    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/lnk", "vfat", 0, nullptr), 0);
    EXPECT_EQ(mounts(), "/dev/mmcblk0p1 /mnt/mmc vfat rw,relatime 0 0\n") << "the folder it names";
    EXPECT_TRUE(fs::is_symlink(board.path("/mnt/lnk")));
    EXPECT_EQ(kx_umount2("/mnt/lnk", 0), 0);
    EXPECT_FALSE(kx_card_is_mounted());
    EXPECT_TRUE(fs::is_directory(board.path("/mnt/mmc")));
    errno = 0;
    EXPECT_EQ(kx_mount(KX_CARD_DEVICE, "/", "vfat", 0, nullptr), -1) << "not the root itself";
    EXPECT_EQ(errno, EINVAL);

    // A state that names a mount point the model never writes is refused.
    for (const char *forged : {"/mnt/lnk", "/../mnt/mmc", "/mnt/mmc/../mmc", "mnt/mmc", "/"}) {
        kxtest::write_file(board.path("/sim/card/state"),
                           std::string("inserted 1\nmounted ") + forged + "\n");
        EXPECT_FALSE(kx_card_is_mounted()) << forged;
    }
    kxtest::write_file(board.path("/sim/card/state"), "inserted 1\nmounted /mnt/mmc\n");
    EXPECT_TRUE(kx_card_is_mounted());
}

/* A state a board program forged is read at almost every call: each
 * refusal is said once, and how often it came again when the process
 * ends (a program that met one state thousands of times said it each
 * time). */
TEST_F(Card, ARefusalThatRepeatsIsSaidOnceWithACount)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(symlink("/", board.path("/mnt/lnk").c_str()), 0);
    const std::string said = board.path("/said.txt");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(2);
        const struct {
            const char *mounted;
            int times;
        } reads[] = {{"/mnt/lnk", 500}, {"/../mnt/mmc", 3}, {"/mnt/mmc", 5}, {"/mnt/lnk", 10}};
        for (const auto &r : reads) {
            kxtest::write_file(board.path("/sim/card/state"), std::string("inserted 1\nmounted ") + r.mounted + "\n");
            for (int i = 0; i < r.times; i++)
                if (kx_card_is_mounted() != (strcmp(r.mounted, "/mnt/mmc") == 0 ? 1 : 0))
                    _exit(3);
        }
        exit(0); /* as a program ends */
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(kxtest::read_file(said),
              "kx_card: card state refused: mount point /mnt/lnk is not a folder of the board\n"
              "kx_card: card state refused: mount point /../mnt/mmc is not a folder of the board\n"
              "kx_card: card state refused 509 more times: mount point /mnt/lnk is not a folder of the board\n"
              "kx_card: card state refused 2 more times: mount point /../mnt/mmc is not a folder of the board\n");
}

TEST_F(Card, StreamsOnTheCardFailTheirWritesOnceItIsPulledOut)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    kxtest::write_file(board.path("/mnt/mmc/normal/.keep"), "");
    auto open_stream = [this](const char *board_path) {
        int fd = open(board.path(board_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd < 0 ? nullptr : kx_card_fdopen(fd, board.path(board_path).c_str(), "wb");
    };
    FILE *rec = open_stream("/mnt/mmc/normal/rec.avi");
    FILE *nand = open_stream("/tmp/not_on_the_card");
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(nand, nullptr);
    ASSERT_EQ(fwrite("head", 1, 4, rec), 4u);
    ASSERT_EQ(fflush(rec), 0) << "written while the card is in";
    ASSERT_EQ(fseek(rec, 0, SEEK_SET), 0);
    ASSERT_EQ(fwrite("HEAD", 1, 4, rec), 4u);
    ASSERT_EQ(fflush(rec), 0);

    ASSERT_EQ(kx_card_eject(), 0);
    ASSERT_EQ(fwrite("tail", 1, 4, rec), 4u); /* into the stream's cache */
    errno = 0;
    EXPECT_EQ(fflush(rec), EOF) << "a write to a card that is out";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(fputs("x", nand) >= 0 && fflush(nand) == 0, true) << "other files go on";

    /* the card goes back in: another insertion, the old stream stays dead */
    ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, MNT_DETACH), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    clearerr(rec);
    ASSERT_EQ(fwrite("more", 1, 4, rec), 4u);
    EXPECT_EQ(fflush(rec), EOF);
    fclose(rec);
    EXPECT_EQ(fclose(nand), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/mnt/mmc/normal/rec.avi")), "HEAD")
        << "only what was written while the card was in";
}

TEST_F(Card, FatRequestsOnTheCardAreAnsweredAndRecorded)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    kxtest::write_file(board.path("/mnt/mmc/x.tmp"), "");
    int fd = open(board.path("/mnt/mmc/x.tmp").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t attrs = 0;
    EXPECT_EQ(kx_ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs), 0);
    EXPECT_EQ(kx_ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attrs), 0);
    EXPECT_EQ(attrs, static_cast<uint32_t>(ATTR_ARCH));
    close(fd);
    std::string log = kxtest::read_file(kx_sim_path("fat_ioctl.log"));
    EXPECT_NE(log.find("/mnt/mmc/x.tmp FAT_IOCTL_SET_ATTRIBUTES 0x0"), std::string::npos) << log;

    /* a file off the card is not FAT */
    kxtest::write_file(board.path("/tmp/y"), "");
    fd = open(board.path("/tmp/y").c_str(), O_RDWR);
    EXPECT_EQ(kx_ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
}

TEST_F(Card, ACardPulledOutUnderItsMountAndPutBackKeepsItsFiles)
{
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_TRUE(mount_card());
    kxtest::write_file(board.path("/mnt/mmc/normal/a.avi"), "recording");
    ASSERT_EQ(kx_card_eject(), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0); /* back in before the old mount went */
    EXPECT_FALSE(kx_card_is_mounted()) << "the old mount is on no card";
    EXPECT_NE(mounts().find("/mnt/mmc"), std::string::npos) << "and stays until the umount";
    EXPECT_FALSE(mount_card()) << "the mount point is taken";
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(kx_card_eject(), 0);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), 0);
    ASSERT_TRUE(mount_card());
    EXPECT_EQ(kxtest::read_file(board.path("/mnt/mmc/normal/a.avi")), "recording");
}

/* ---- a card image and a state that disagree -------------------------------- */

namespace {

/* Every regular file under a host folder, by its path in it, sorted. */
std::vector<std::string> files_under(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            names.push_back(fs::relative(it->path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

/* A board whose two disks a host crash can write back apart: the state's
 * (the card's state and the mount table) and the card's own (its folders
 * and the mount point on it), each saved as it was at some moment and put
 * back later. */
class TwoDisks {
  public:
    explicit TwoDisks(const kxtest::BoardRoot &board) : board_(board) {}

    void save_state()
    {
        state_ = kxtest::read_file(board_.path("/sim/card/state"));
        mounts_ = kxtest::read_file(board_.path("/proc/mounts"));
    }
    void put_back_state()
    {
        kxtest::write_file(board_.path("/sim/card/state"), state_);
        kxtest::write_file(board_.path("/proc/mounts"), mounts_);
    }
    void save_card()
    {
        fs::create_directories(copy_.path() + "/mnt");
        for (const char *dir : {"/mnt/.card", "/mnt/mmc"})
            fs::copy(board_.path(dir), copy_.path() + dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void put_back_card()
    {
        for (const char *dir : {"/mnt/.card", "/mnt/mmc"}) {
            fs::remove_all(board_.path(dir));
            fs::copy(copy_.path() + dir, board_.path(dir), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }

  private:
    const kxtest::BoardRoot &board_;
    kxtest::ScratchDir copy_{"kxcardimg"};
    std::string state_, mounts_;
};

} // namespace

/* The card's image and the state's disk each written back at another
 * moment (a host crash), or a move cut short: at the next power-on the
 * card's files are found wherever the card holds them, torvan finds them
 * at the mount point, nothing of the card and nothing of the mount point's
 * own folder is lost, and what was made at the mount point on no card
 * never reaches the card. */
TEST(CardImageAndState, TheNextStartFindsTheCardsFilesWhereTheyAre)
{
    auto mount = [] { return kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, "uid=99,gid=99"); };
    const struct Case {
        const char *what;
        bool recordings; /* the card holds two closed recordings */
        std::function<void(const kxtest::BoardRoot &, TwoDisks &)> crash;
        std::vector<std::string> on_card; /* what the card holds after the next start */
    } cases[] = {
        {"card newer than state: mounted on the card, not in the state", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             disks.save_state();
             ASSERT_EQ(mount(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/c.tmp"), "open");
             disks.put_back_state();
         },
         {"normal/a.avi", "normal/b.avi", "normal/c.tmp"}},
        {"card newer than state: mounted at another folder on the card, not in the state", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             disks.save_state();
             fs::create_directories(b.path("/mnt/other"));
             ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/other", "vfat", 0, nullptr), 0);
             kxtest::write_file(b.path("/mnt/other/normal/c.tmp"), "open");
             disks.put_back_state();
         },
         {"normal/a.avi", "normal/b.avi", "normal/c.tmp"}},
        {"state newer than card: mounted in the state, not on the card", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             disks.save_card();
             ASSERT_EQ(mount(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/c.tmp"), "lost with the card's later image");
             disks.put_back_card();
         },
         {"normal/a.avi", "normal/b.avi"}},
        {"state newer than card: pulled out in the state, still mounted on the card", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             ASSERT_EQ(mount(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/c.tmp"), "open");
             disks.save_card();
             ASSERT_EQ(kx_card_eject(), 0);
             disks.put_back_card();
         },
         {"normal/a.avi", "normal/b.avi", "normal/c.tmp"}},
        {"card newer than state: pulled out on the card with files made since, mounted in the state", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             ASSERT_EQ(mount(), 0);
             disks.save_state();
             ASSERT_EQ(kx_card_eject(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/d.avi"), "on no card");
             disks.put_back_state();
         },
         {"normal/a.avi", "normal/b.avi"}},
        {"both places: a move cut short, mounted in the state", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &) {
             ASSERT_EQ(mount(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/c.tmp"), "open");
             /* the card's files in their folder, the mount point's own folder still aside */
             fs::rename(b.path("/mnt/mmc"), b.path(KX_CARD_FILES_DIR));
         },
         {"normal/a.avi", "normal/b.avi", "normal/c.tmp"}},
        {"both places: a move cut short, not mounted in the state", true,
         [&](const kxtest::BoardRoot &b, TwoDisks &disks) {
             disks.save_state();
             ASSERT_EQ(mount(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/c.tmp"), "open");
             fs::rename(b.path("/mnt/mmc"), b.path(KX_CARD_FILES_DIR));
             disks.put_back_state();
         },
         {"normal/a.avi", "normal/b.avi", "normal/c.tmp"}},
        {"empty card pulled out under its mount, files made at the mount point before the next insert", false,
         [&](const kxtest::BoardRoot &b, TwoDisks &) {
             ASSERT_EQ(mount(), 0);
             ASSERT_EQ(kx_card_eject(), 0);
             kxtest::write_file(b.path("/mnt/mmc/normal/d.avi"), "on no card");
             ASSERT_EQ(kx_card_insert(0, 0), 0);
             ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, MNT_DETACH), 0) << strerror(errno);
         },
         {}},
    };
    /* one case: a failed step ends that case only */
    auto run = [&](const Case &c) {
        kxtest::BoardRoot board;
        TwoDisks disks(board);
        const std::string mmc = board.path(KX_CARD_MOUNT_POINT);
        kxtest::write_file(mmc + "/left_on_nand", "nand");
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        if (c.recordings) {
            ASSERT_EQ(mount(), 0);
            kxtest::write_file(mmc + "/normal/a.avi", "closed");
            kxtest::write_file(mmc + "/normal/b.avi", "closed");
            ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), 0);
        }
        const bool failed_before = ::testing::Test::HasFatalFailure();
        c.crash(board, disks);
        if (!failed_before && ::testing::Test::HasFatalFailure())
            return;

        /* the next power-on: the launcher's cut, the card in its slot, torvan's mount */
        ASSERT_EQ(kx_card_power_cut(), 0) << strerror(errno);
        ASSERT_EQ(kx_card_insert(0, 0), 0);
        ASSERT_EQ(mount(), 0) << strerror(errno);
        EXPECT_TRUE(kx_card_is_mounted());
        std::vector<std::string> want = c.on_card;
        EXPECT_EQ(files_under(mmc), want) << "where torvan looks";

        ASSERT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), 0);
        EXPECT_EQ(files_under(mmc), std::vector<std::string>{"left_on_nand"}) << "the mount point's own folder";
        EXPECT_EQ(files_under(board.path(KX_CARD_FILES_DIR)), want) << "the card's folder";
        EXPECT_FALSE(fs::exists(board.path("/mnt/.card/under_mount_point")));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

/* The model's messages name a mount point the board chose on one line,
 * whatever line break its folder's name holds: the launcher's own part
 * keeps the card too, and prints them on its output. */
TEST(CardImageAndState, AMountPointWithALineBreakIsNamedOnOneLine)
{
    kxtest::BoardRoot board;
    TwoDisks disks(board);
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    disks.save_state();
    const std::string folder = "/mnt/x\nkx_card: FORGED\r\x1b[2K";
    fs::create_directories(board.path(folder));
    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, folder.c_str(), "vfat", 0, nullptr), 0) << strerror(errno);
    disks.put_back_state(); /* mounted on the card, not in the state */
    ::testing::internal::CaptureStderr();
    const int cut = kx_card_power_cut();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut, 0) << strerror(errno);
    EXPECT_EQ(said, "kx_card: the card's files were on /mnt/x\\x0akx_card: FORGED\\x0d\\x1b[2K while its state "
                    "said not mounted: taken off\n");
}

/* ---- a board whose disk is full -------------------------------------------- */

namespace {

/* A tmpfs mounted in this process's own mount namespace (the host never sees
 * it), unmounted when the object goes. */
class SmallDisk {
  public:
    explicit SmallDisk(const std::string &at) : at_(at)
    {
        mounted_ = mount("kxtest", at.c_str(), "tmpfs", 0, "size=16m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    /* Takes every free byte: what needs room fails with ENOSPC. */
    void fill()
    {
        int fd = open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        static const char chunk[65536] = {};
        for (size_t n = sizeof(chunk); n > 0; n /= 2)
            while (write(fd, chunk, n) == static_cast<ssize_t>(n)) {
            }
        close(fd);
    }
    void free_room() { unlink((at_ + "/filler").c_str()); }

  private:
    std::string at_;
    bool mounted_ = false;
};

enum class Before { Out, In, Mounted, Damaged };

} // namespace

/* Every change of the card on a disk with no room for its state: the call
 * fails with the cause and the card stays as it was; with room again it
 * mounts with every recording. */
TEST(CardOnAFullDisk, AChangeThatCannotBeSavedLeavesTheCardAsItWas)
{
    if (!kxtest::in_own_process())
        return;
    std::string no_ns;
    ASSERT_TRUE(kxtest::own_mount_namespace(&no_ns)) << no_ns;
    kxtest::ScratchDir top("kxfull");
    SmallDisk disk(top.path());
    ASSERT_TRUE(disk.mounted()) << strerror(errno);
    setenv("TMPDIR", top.path().c_str(), 1); /* the board roots below are on it */

    char result[64];
    const struct Case {
        const char *op;
        Before before;
        std::function<int()> call;
        int failed; /* what the call returns when it fails */
    } cases[] = {
        {"mount", Before::In,
         [] { return kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr); }, -1},
        {"umount", Before::Mounted, [] { return kx_umount2(KX_CARD_MOUNT_POINT, 0); }, -1},
        {"power cut", Before::Mounted, [] { return kx_card_power_cut(); }, -1},
        {"eject while mounted", Before::Mounted, [] { return kx_card_eject(); }, -1},
        {"eject", Before::In, [] { return kx_card_eject(); }, -1},
        {"insert", Before::Out, [] { return kx_card_insert(0, 0); }, -1},
        {"fsck that repairs", Before::Damaged,
         [&] { return kx_card_fsck("repaired", result, sizeof(result)); }, 2},
        {"fsck that gives up", Before::In,
         [&] { return kx_card_fsck("unrepairable", result, sizeof(result)); }, 2},
        {"format", Before::In, [] { return kx_card_format(32768, "NEW"); }, -1},
        {"read-only", Before::In, [] { return kx_card_set_readonly(1); }, -1},
        {"damaged", Before::In, [] { return kx_card_set_fs_state(KX_CARD_FS_DAMAGED); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        kxtest::BoardRoot board;
        char folder[4096];
        ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
        const std::string card = folder;
        const std::string mmc = board.path(KX_CARD_MOUNT_POINT);
        kxtest::write_file(mmc + "/left_on_nand", "nand");

        ASSERT_EQ(kx_card_insert(0, 65536), 0);
        kxtest::write_file(card + "/normal/a.avi", "closed");
        kxtest::write_file(card + "/normal/b.tmp", "open");
        if (c.before == Before::Mounted) {
            ASSERT_EQ(kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr), 0);
        } else if (c.before == Before::Out) {
            ASSERT_EQ(kx_card_eject(), 0);
        } else if (c.before == Before::Damaged) {
            ASSERT_EQ(kx_card_set_fs_state(KX_CARD_FS_DAMAGED), 0);
        }
        const std::string state = kxtest::read_file(board.path("/sim/card/state"));
        const std::string mounts = kxtest::read_file(board.path("/proc/mounts"));
        const std::string partitions = kxtest::read_file(board.path("/proc/partitions"));

        disk.fill();
        errno = 0;
        EXPECT_EQ(c.call(), c.failed);
        EXPECT_EQ(errno, ENOSPC) << strerror(errno);

        EXPECT_EQ(kxtest::read_file(board.path("/sim/card/state")), state);
        EXPECT_EQ(kxtest::read_file(board.path("/proc/mounts")), mounts);
        EXPECT_EQ(kxtest::read_file(board.path("/proc/partitions")), partitions);
        const bool mounted = c.before == Before::Mounted;
        const std::string files = mounted ? mmc : card;
        EXPECT_EQ(kxtest::read_file(files + "/normal/a.avi"), "closed");
        EXPECT_EQ(kxtest::read_file(files + "/normal/b.tmp"), "open");
        EXPECT_EQ(fs::exists(mmc + "/left_on_nand"), !mounted) << "the mount point's own folder";
        EXPECT_EQ(fs::exists(card + "/normal"), !mounted);
        EXPECT_FALSE(fs::exists(files + "/FSCK0000.REC"));
        EXPECT_FALSE(fs::exists(board.path("/sim/card/state.new")));

        /* room again: the card mounts with everything it held */
        disk.free_room();
        EXPECT_EQ(kx_card_set_fs_state(KX_CARD_FS_OK), 0);
        if (!kx_card_is_inserted()) {
            EXPECT_EQ(kx_card_insert(0, 0), 0);
        }
        if (kx_card_is_mounted()) {
            EXPECT_EQ(kx_umount2(KX_CARD_MOUNT_POINT, 0), 0);
        }
        EXPECT_EQ(kxtest::read_file(mmc + "/left_on_nand"), "nand");
        ASSERT_EQ(kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr), 0);
        EXPECT_EQ(kxtest::read_file(mmc + "/normal/a.avi"), "closed");
        EXPECT_EQ(kxtest::read_file(mmc + "/normal/b.tmp"), "open");
    }
}
