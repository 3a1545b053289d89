#include "cmdserver_run.h"
#include "kx_test.h"

#include <filesystem>
#include <unistd.h>

using kxtest::BoardTest;
using kxtest::read_file;

TEST_F(BoardTest, CommandsRunOnPathsUnderTheRoot)
{
    struct Case {
        const char *command;
        int status;
        const char *file; // board path to check afterwards ("" for none)
        const char *content;
    } cases[] = {
        {"echo 4096 > /proc/sys/vm/min_free_kbytes", 0, "/proc/sys/vm/min_free_kbytes", "4096\n"},
        {"echo 'a; rm -rf /x' > /tmp/q", 0, "/tmp/q", "a; rm -rf /x\n"},
        {"echo \"b && c\" >> /tmp/q", 0, "/tmp/q", "a; rm -rf /x\nb && c\n"},
        {"false || echo ok > /tmp/r", 0, "/tmp/r", "ok\n"},
        {"mkdir -p /mnt/mmc/NORMAL && cp /tmp/r /mnt/mmc/NORMAL/x.avi", 0, "/mnt/mmc/NORMAL/x.avi", "ok\n"},
        {"cat /tmp/q | grep rm > /tmp/o", 0, "/tmp/o", "a; rm -rf /x\n"},
        {"cd /tmp && echo here > rel", 0, "/tmp/rel", "here\n"},
    };
    for (const Case &c : cases) {
        CmdResult r = cmdserver_run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << " " << r.note;
        if (*c.file) {
            EXPECT_EQ(read_file(board.path(c.file)), c.content) << c.command;
        }
    }

    EXPECT_EQ(cmdserver_run("false && echo no > /tmp/s").status, 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/s")));
}

TEST_F(BoardTest, GlobsExpandOnlyWhereTheBoardWroteThemUnquoted)
{
    for (const char *name : {"/mnt/mmc/a.tmp", "/mnt/mmc/b.tmp", "/mnt/mmc/keep.avi", "/mnt/mmc/*.tmp"})
        kxtest::write_file(board.path(name), "x");
    EXPECT_EQ(cmdserver_run("rm -f '/mnt/mmc/*.tmp'").status, 0);
    EXPECT_TRUE(std::filesystem::exists(board.path("/mnt/mmc/a.tmp")));
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/*.tmp")));
    EXPECT_EQ(cmdserver_run("rm -f /mnt/mmc/*.tmp").status, 0);
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/a.tmp")));
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/b.tmp")));
    EXPECT_TRUE(std::filesystem::exists(board.path("/mnt/mmc/keep.avi")));
}

TEST_F(BoardTest, PathsCannotClimbOutOfTheRoot)
{
    std::string outside = board.root() + "-victim";
    kxtest::write_file(outside + "/file", "host data");
    std::string name = outside.substr(outside.rfind('/'));
    EXPECT_EQ(cmdserver_run("rm -rf /mnt/mmc/../../.." + name).status, 0);
    EXPECT_EQ(read_file(outside + "/file"), "host data");
    std::filesystem::remove_all(outside);

    EXPECT_EQ(cmdserver_host_path("/../../etc/passwd"), board.root() + "/etc/passwd");
    EXPECT_EQ(cmdserver_host_path("/mnt/./mmc//x/.."), board.root() + "/mnt/mmc");
}

TEST_F(BoardTest, UnknownProgramsAndShellExpansionsAreRefused)
{
    for (const char *command : {"wget http://example/x", "echo $(id) > /tmp/x", "ls `id`",
                                "echo $HOME", "sh -c 'rm -rf /'", "/mnt/mmc/evil.sh",
                                "echo 'unterminated", "cat /tmp/x | mount /dev/a /b"}) {
        CmdResult r = cmdserver_run(command);
        EXPECT_EQ(r.status, 127) << command;
        EXPECT_NE(r.note.find("refused"), std::string::npos) << command;
    }
}

TEST_F(BoardTest, HostChangingProgramsAreSimulatedAndRecorded)
{
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")), "/dev/mmcblk0p1 /mnt/mmc vfat rw 0 0\n");
    EXPECT_EQ(cmdserver_run("umount /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")), "");
    EXPECT_EQ(cmdserver_run("/bin/umount /mnt/mmc").status, 1) << "not mounted";

    EXPECT_EQ(cmdserver_run("hwclock -w").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/hwclock.log")), "hwclock -w\n");
    EXPECT_EQ(cmdserver_run("aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/aplay.log")), "aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm\n");
    EXPECT_EQ(cmdserver_run("/mnt/nand1/wifi/control_ap.sh start 'my ap' 'p w' 6").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/control_ap.sh.log")),
              "/mnt/nand1/wifi/control_ap.sh start my ap p w 6\n");
}
