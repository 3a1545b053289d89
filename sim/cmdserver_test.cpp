/*
 * Passes whole command lines to cmdserver_run and judges them by exit status, by the note that
 * comes back and by what they leave under the board root. Board paths in a command are checked on
 * the host side through board.path(), which gives the same place below the root. Inside a test the
 * commands share that root, so files, mounts and card state left by one command are the starting
 * point of the next, and the order of steps matters. Refusals are told from ordinary failures by
 * status 127 together with the word "refused" in the note.
 */
#include "cmdserver_run.h"

#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using kxtest::BoardTest;
using kxtest::read_file;

TEST_F(BoardTest, CommandsRunOnPathsUnderTheRoot)
{
    // The rows run in order and build on each other: the third appends to the /tmp/q the second
    // wrote, cp copies the /tmp/r left by the || row, and the grep pipe picks the "rm" line out of
    // the two lines in /tmp/q. Moving a row changes the content expected further down. The quoted
    // ";" and "&&" have to come out as plain text.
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
        // A row with "" as its file is judged by status alone, since its first character is the
        // terminating NUL.
        if (*c.file) {
            EXPECT_EQ(read_file(board.path(c.file)), c.content) << c.command;
        }
    }

    // Counterpart of the || row: the failing left side skips the echo, so its status 1 is the
    // status of the list. The redirection belongs to the skipped command, so /tmp/s must not even
    // be created empty.
    EXPECT_EQ(cmdserver_run("false && echo no > /tmp/s").status, 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/s")));
}

TEST_F(BoardTest, GlobsExpandOnlyWhereTheBoardWroteThemUnquoted)
{
    // The last name contains a real asterisk, which lets one file tell a quoted pattern from an
    // expanded one.
    for (const char *name : {"/mnt/mmc/a.tmp", "/mnt/mmc/b.tmp", "/mnt/mmc/keep.avi", "/mnt/mmc/*.tmp"})
        kxtest::write_file(board.path(name), "x");
    // rm -f answers 0 even when nothing matches, so the status proves little here; which files are
    // left shows whether the quoted asterisk was kept as a literal character.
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
    // The victim folder sits beside the root and shares its name as a prefix: with a root of
    // /tmp/kx1 it is /tmp/kx1-victim, and name becomes "/kx1-victim".
    std::string outside = board.root() + "-victim";
    kxtest::write_file(outside + "/file", "host data");
    std::string name = outside.substr(outside.rfind('/'));
    // Two of the ".." lead from /mnt/mmc back to the root and the third would step to the host
    // folder that holds the victim. Held at the root, the path names a missing /kx1-victim inside
    // it, which rm -f accepts with status 0, so only the host file's content can prove the
    // outcome.
    EXPECT_EQ(cmdserver_run("rm -rf /mnt/mmc/../../.." + name).status, 0);
    EXPECT_EQ(read_file(outside + "/file"), "host data");
    std::filesystem::remove_all(outside);

    EXPECT_EQ(cmdserver_host_path("/../../etc/passwd"), board.root() + "/etc/passwd");
    EXPECT_EQ(cmdserver_host_path("/mnt/./mmc//x/.."), board.root() + "/mnt/mmc");
}

TEST_F(BoardTest, UnknownProgramsAndShellExpansionsAreRefused)
{
    // The last row uses mount, which the simulator knows by name, so what is tested there is its
    // place at the end of a pipe.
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
    // Runs before the card is inserted, so kx_mount fails and sim_mount turns that into 32; the
    // same command succeeds once the card is in.
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 32) << "no card";
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")),
              "/dev/mmcblk0p1 /mnt/mmc vfat rw,relatime 0 0\n");
    EXPECT_TRUE(kx_card_is_mounted());
    // Must come while the card is mounted: sim_mount skips the value of -o and the -w, leaving
    // /mnt/mmc as the only operand, and looks it up in /proc/mounts. Without that entry a remount
    // answers 1.
    EXPECT_EQ(cmdserver_run("mount -o remount /mnt/mmc -w").status, 0);
    EXPECT_EQ(cmdserver_run("umount /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")), "");
    EXPECT_FALSE(kx_card_is_mounted());
    // The /bin prefix is stripped to find the same handler as plain umount, which now has nothing
    // left to unmount.
    EXPECT_EQ(cmdserver_run("/bin/umount /mnt/mmc").status, 32) << "not mounted";

    // sim_record appends the arguments, joined by single spaces, to a log named after the last
    // part of the program's path. The exact comparison therefore also shows that the command was
    // recorded once.
    EXPECT_EQ(cmdserver_run("hwclock -w").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/hwclock.log")), "hwclock -w\n");
    EXPECT_EQ(cmdserver_run("aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/aplay.log")), "aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm\n");
    // A board script is found by its whole path only. The quotes are gone from the log and the
    // joined line no longer shows where 'my ap' ends, so it proves the words and their order but
    // not the argument boundaries.
    EXPECT_EQ(cmdserver_run("/mnt/nand1/wifi/control_ap.sh start 'my ap' 'p w' 6").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/control_ap.sh.log")),
              "/mnt/nand1/wifi/control_ap.sh start my ap p w 6\n");
}

TEST_F(BoardTest, TextFiltersStandInPipesWithTheFileTools)
{
    // The header and the blank line are deliberate input for the filters: they make wc -l answer
    // 4, and as column 4 they give "name" and an empty line, which grep mmc has to drop.
    kxtest::write_file(board.path("/proc/partitions"),
                       "major minor  #blocks  name\n\n 179 0 7761920 mmcblk0\n 179 1 7757824 mmcblk0p1\n");
    struct Case {
        const char *command;
        int status;
        const char *file;
        const char *content;
    } cases[] = {
        {"cat /proc/partitions | grep \"mmcblk0p1\" | awk '{ print $3 }' > /tmp/size.txt", 0,
         "/tmp/size.txt", "7757824\n"},
        {"cat /proc/partitions | awk '{print $4}' | grep mmc >> /tmp/names", 0, "/tmp/names",
         "mmcblk0\nmmcblk0p1\n"},
        {"cat /proc/partitions | awk '{print}' | wc -l > /tmp/lines", 0, "/tmp/lines", "4\n"},
    };
    for (const Case &c : cases) {
        CmdResult r = cmdserver_run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << " " << r.note;
        EXPECT_EQ(read_file(board.path(c.file)), c.content) << c.command;
    }
    for (const char *refused : {"cat /proc/partitions | awk '{system(\"id\")}'",
                                "awk -f /tmp/prog /proc/partitions",
                                "cat /proc/partitions | awk '{print $1}' > /tmp/a | cat"}) {
        EXPECT_EQ(cmdserver_run(refused).status, 127) << refused;
    }

    /* ps lists the board's own programs by their pid files */
    kxtest::write_file(board.path("/sim/logdaemon.pid"), std::to_string(getpid()) + "\n");
    // A pid file with a number that should match no board program; it must not add a line to the
    // result.
    kxtest::write_file(board.path("/sim/stale.pid"), "999999\n");
    // The pid file is called logdaemon but holds this test's own pid, so the match on
    // cmdserver_test depends on what the process really runs, not on the file's name.
    EXPECT_EQ(cmdserver_run("ps | grep cmdserver_test | grep -v grep | awk '{print $1}' > /tmp/p").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/p")), std::to_string(getpid()) + "\n");
}

TEST_F(BoardTest, FsckAndMkfsActOnTheSimulatedCard)
{
    EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/mmcblk0p1").status, 2) << "no card";
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    // Status 1 is expected for a repaired card and for an unrepairable one alike, so fs_after and
    // the recovered chain file are what separate the two.
    struct Case {
        int fs_before;
        const char *ctl;
        int status;
        int fs_after;
        bool chains;
    } cases[] = {
        {KX_CARD_FS_OK, "", 0, KX_CARD_FS_OK, false},
        {KX_CARD_FS_DAMAGED, "", 1, KX_CARD_FS_OK, true},
        {KX_CARD_FS_DAMAGED, "unrepairable", 1, KX_CARD_FS_DAMAGED, false},
        {KX_CARD_FS_OK, "unrepairable", 1, KX_CARD_FS_DAMAGED, false},
    };
    char folder[4096];
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    for (const Case &c : cases) {
        // A chain file left by the row before would satisfy or spoil this row's existence check.
        std::filesystem::remove(std::string(folder) + "/FSCK0000.REC");
        ASSERT_EQ(kx_card_set_fs_state(c.fs_before), 0);
        kxtest::write_file(board.path("/sim/fsck.ctl"), c.ctl);
        EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/mmcblk0p1").status, c.status) << c.ctl;
        EXPECT_EQ(kx_card_fs_state(), c.fs_after) << c.ctl;
        EXPECT_EQ(std::filesystem::exists(std::string(folder) + "/FSCK0000.REC"), c.chains);
    }
    EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/sda1").status, 2) << "only the card";

    // Put straight into the card's own folder, without a mount, so that its absence later shows
    // the format emptied the card.
    kxtest::write_file(std::string(folder) + "/old.avi", "x");
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 32) << "damaged";
    EXPECT_EQ(cmdserver_run("mkfs.fat -v -I -n LMX_FHDHD -s32 /dev/mmcblk0p1").status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/old.avi"));
    EXPECT_EQ(kx_card_fs_state(), KX_CARD_FS_OK);
    char label[16];
    ASSERT_EQ(kx_card_label(label, sizeof(label)), 0);
    EXPECT_STREQ(label, "LMX_FHDHD");
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    EXPECT_EQ(cmdserver_run("mkfs.fat -v -I -n X -s32 /dev/mmcblk0p1").status, 1)
        << "not while mounted";

    /* a card the kernel made read-only refuses the file tools' writes */
    ASSERT_EQ(kx_card_set_readonly(1), 0);
    // Relies on the card still being mounted from above. The error text goes to /mnt/nand1, off
    // the card, so it can be written although the card cannot.
    EXPECT_EQ(cmdserver_run("touch /mnt/mmc/check_readonly 2> /mnt/nand1/disk_msg").status, 1);
    EXPECT_EQ(read_file(board.path("/mnt/nand1/disk_msg")),
              "touch: /mnt/mmc/check_readonly: Read-only file system\n");
    EXPECT_EQ(cmdserver_run("cat /proc/partitions > /tmp/ok").status, 0) << "other places are fine";
}

TEST_F(BoardTest, EscapesFromTheRootAreRefusedAndLeaveTheHostAlone)
{
    // A folder of the host beside the root, and links into it planted inside
    // the root (as a card's files could be): relative, absolute, and one that
    // stays inside.
    kxtest::ScratchDir host("kxhost");
    const std::string outside = host.path();
    kxtest::write_file(outside + "/file", "host data");
    // Relative ways from a board folder to the host's folder.
    auto climb = [&](const std::string &board_dir) {
        // One "../" for each named part of the folder's full host path, then the target without
        // its leading slash. With a root of /tmp/kx1, /mnt/mmc has four parts, giving
        // "../../../../" before the host folder's path.
        std::string way;
        for (const auto &part : std::filesystem::path(board.root() + board_dir))
            if (part != "/" && !part.empty())
                way += "../";
        return way + outside.substr(1);
    };
    // A relative link is resolved from the folder that holds it, so this climb is counted from
    // /mnt/mmc, while rel_out below is counted from the root itself.
    const std::string up = climb("/mnt/mmc");
    ASSERT_EQ(symlink(up.c_str(), board.path("/mnt/mmc/up").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), board.path("/mnt/mmc/abs").c_str()), 0);
    kxtest::write_file(board.path("/mnt/mmc/normal/a"), "inside\n");
    ASSERT_EQ(symlink("normal", board.path("/mnt/mmc/in").c_str()), 0);
    const std::string rel_out = climb("");

    struct Case {
        std::string command;
        const char *why;
    } cases[] = {
        {"touch " + rel_out + "/new", "a relative path climbs out"},
        {"cd /tmp && touch " + climb("/tmp") + "/new", "relative to a folder, it climbs out"},
        {"mkdir -p a/b/../../" + rel_out + "/new", "climbs through folders it makes itself"},
        {"cat /mnt/mmc/up/file", "a link inside the root leads out"},
        {"echo x > /mnt/mmc/up/new", "a redirection through such a link"},
        {"rm -rf /mnt/mmc/up/", "removing through it"},
        {"cp /mnt/mmc/abs/file /tmp/copy", "an absolute link"},
        {"cat /mnt/mmc/*/file", "a glob that turns up such a link"},
        {"cd /mnt/mmc/up && touch new", "a folder reached through it"},
        {"ln -s " + up + " /mnt/mmc/up2", "making a link that climbs"},
        {"find /tmp -exec touch " + outside + "/new \\;", "find runs a program"},
        {"find -L /mnt/mmc -name file", "find follows links"},
        {"grep -R host /mnt/mmc", "grep follows links"},
        {"sort --compress=sh /tmp/x", "sort runs a program (abbreviated option)"},
        {"wc --files0-from=/tmp/list", "wc reads paths from a file"},
        {"sort -o" + rel_out + "/new /tmp/x", "a path inside an option"},
    };
    kxtest::write_file(board.path("/tmp/list"), outside + "/file");
    for (const Case &c : cases) {
        CmdResult r = cmdserver_run(c.command);
        EXPECT_EQ(r.status, 127) << c.why << ": " << c.command << " " << r.note;
        EXPECT_NE(r.note.find("refused"), std::string::npos) << c.why << ": " << r.note;
    }
    EXPECT_EQ(read_file(outside + "/file"), "host data");
    // The expected file counts 1 and anything else 100, so a sum of 1 means that file alone: one
    // stray entry beside it gives 101, and a stray in its place gives 100.
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(outside))
        entries += e.path().filename() == "file" ? 1 : 100;
    EXPECT_EQ(entries, 1u) << "nothing made beside the host's file";
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/copy")));
    EXPECT_FALSE(std::filesystem::is_symlink(board.path("/mnt/mmc/up2")));

    // Links that stay inside the root work as on the board.
    EXPECT_EQ(cmdserver_run("cat /mnt/mmc/in/a > /tmp/seen").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/seen")), "inside\n");
    // The target normal/a is relative to the link's own folder, /mnt/mmc, and cat has to follow it
    // there after the cd.
    EXPECT_EQ(cmdserver_run("cd /mnt/mmc && ln -s normal/a b && cat b > /tmp/seen2").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/seen2")), "inside\n");
}

TEST_F(BoardTest, KillallSignalsOnlyTheProgramItNames)
{
    // The log daemon's pid file names a process that runs something else.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    // If exec fails, _exit ends the child at once, so it never goes on to run the rest of the test
    // as a second copy.
    if (other == 0) {
        execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    kxtest::write_file(board.path("/sim/logdaemon.pid"), std::to_string(other) + "\n");
    ASSERT_TRUE(kxtest::wait_until([other] { return kx_pid_runs(other, "sleep") != 0; }));
    // sim_killall reads this pid, finds that it does not run logdaemon and answers 1 before it
    // reaches kill().
    CmdResult r = cmdserver_run("killall logdaemon");
    EXPECT_EQ(r.status, 1) << r.note;
    // With WNOHANG, 0 means the child exists and has not ended; an ended child would give its pid
    // instead.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other program still runs";
    // SIGKILL followed by a blocking waitpid ends and reaps the child, so neither a sleeper nor a
    // zombie outlives the test.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}
