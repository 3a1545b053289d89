/*
 * Feeds shell command lines to cmdserver_run and judges each by its exit status, its note and the
 * files it leaves. Commands name board paths such as /tmp/q, and board.path turns such a path into
 * the place on the host where the test can look at it. Two tests near the end start cmdserver as a
 * process of its own and send it requests over a System V message queue instead. Limits and roots
 * travel in environment variables (KX_ROOT, TMPDIR, PATH, the KX_CMD_ names), which belong to the
 * whole test process, so a test that sets one must put it back. Commands within a test share one
 * board root, and later ones often rely on files left by earlier ones, so their order matters.
 */
#include "cmdserver_run.h"
#include "cmdserver_sandbox.h"

#include "process.h"
#include "syscmd.h"

#include "kx/ipc_keys.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_test.h"
#include "process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/msg.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kxtest::BoardTest;
using kxtest::read_file;

TEST_F(BoardTest, CommandsRunOnPathsUnderTheRoot)
{
    // The rows run in order on one root and build on each other: /tmp/q is written by the second
    // row, appended to by the third and searched by the sixth, and /tmp/r from the fourth row is
    // the source of the later copies. Moving or removing a row can break those after it.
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
        // the folders of the board's data and the kernel settings it sets
        {"echo 1 > /proc/sys/vm/drop_caches", 0, "/proc/sys/vm/drop_caches", "1\n"},
        {"echo 0 > /proc/sys/kernel/hung_task_timeout_secs", 0,
         "/proc/sys/kernel/hung_task_timeout_secs", "0\n"},
        {"mkdir -p /mnt/nand1/torvan && cp /tmp/r /mnt/nand1/torvan/ui.new && "
         "mv /mnt/nand1/torvan/ui.new /mnt/nand1/torvan/ui", 0, "/mnt/nand1/torvan/ui", "ok\n"},
        {"echo net > /mnt/config/wifi.cfg", 0, "/mnt/config/wifi.cfg", "net\n"},
        {"cp -f /tmp/r /nand1/timeset.tmp && mv -f /nand1/timeset.tmp /nand1/timeset.cfg", 0,
         "/nand1/timeset.cfg", "ok\n"},
    };
    // The last row copies into /nand1 without making the folder first, so it has to be there
    // before the loop.
    std::filesystem::create_directories(board.path("/nand1"));
    for (const Case &c : cases) {
        CmdResult r = cmdserver_run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << " " << r.note;
        if (*c.file) {
            EXPECT_EQ(read_file(board.path(c.file)), c.content) << c.command;
        }
    }

    // The status of false becomes the status of the whole line. The redirection belongs to the
    // skipped echo, so /tmp/s must not even exist as an empty file.
    EXPECT_EQ(cmdserver_run("false && echo no > /tmp/s").status, 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/s")));
}

TEST_F(BoardTest, GlobsExpandOnlyWhereTheBoardWroteThemUnquoted)
{
    // The fourth file is literally named *.tmp. It tells the two rm calls apart: the quoted one
    // must remove just that file, and the unquoted one must then match a.tmp and b.tmp but leave
    // keep.avi.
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

TEST_F(BoardTest, UnknownProgramsAndShellExpansionsAreRefused)
{
    // The rows cover programs that are not known, unquoted substitutions and variables, an
    // unclosed quote, and mount, which is accepted by itself but not as a stage of a pipe. The
    // last row begins with a permitted touch: since /tmp/first must not appear, the whole line has
    // to be judged before its first part runs.
    for (const char *command : {"wget http://example/x", "echo $(id) > /tmp/x", "ls `id`",
                                "echo $HOME", "sh -c 'rm -rf /'", "/mnt/mmc/evil.sh",
                                "echo 'unterminated", "cat /tmp/x | mount /dev/a /b",
                                "touch /tmp/first; wget http://example/x"}) {
        CmdResult r = cmdserver_run(command);
        // 127 is the status a shell gives for a command it cannot find, so the caller sees a
        // refusal as a missing program. The note tells the two apart.
        EXPECT_EQ(r.status, 127) << command;
        EXPECT_NE(r.note.find("refused"), std::string::npos) << command;
    }
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/first"))) << "nothing of it ran";

    /* what the board quoted reaches the tools as it stands */
    EXPECT_EQ(cmdserver_run("echo \"$(id) `id` $HOME\" '*' > /tmp/q").status, 0);
    // Only the quotes are gone. A real shell would run id twice and fill in HOME inside double
    // quotes; here those characters stay literal text.
    EXPECT_EQ(read_file(board.path("/tmp/q")), "$(id) `id` $HOME *\n");
}

TEST_F(BoardTest, FileToolsRunInTheBackgroundAndInOneShell)
{
    // Status 0 of a command ending in & says that it was started, not that it has finished, so the
    // file has to be waited for.
    CmdResult r = cmdserver_run("touch /tmp/later &");
    EXPECT_EQ(r.status, 0) << r.note;
    EXPECT_TRUE(kxtest::wait_until([&] { return std::filesystem::exists(board.path("/tmp/later")); }));

    /* file tools and simulated programs joined by && and || */
    r = cmdserver_run("cp -f /tmp/later /tmp/a && false && touch /tmp/no || hwclock -w && "
                      "cd /tmp && ls > list");
    // && and || have equal rank and are taken from left to right: cp succeeds, false fails, touch
    // is skipped, || then lets hwclock run, and its success leads on to cd and ls. The line thus
    // passes from a file tool to a simulated program and back, and cd must still hold for the ls
    // after it.
    EXPECT_EQ(r.status, 0) << r.note;
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/no")));
    EXPECT_EQ(read_file(board.path("/sim/hwclock.log")), "hwclock -w\n");
    // The list contains its own name because the redirection creates the file before ls reads the
    // folder.
    EXPECT_EQ(read_file(board.path("/tmp/list")), "a\nlater\nlist\n");
    // If the failed cd were ignored, touch would run in the starting folder, which is why /here is
    // looked for.
    EXPECT_EQ(cmdserver_run("cd /no/such && touch here").status, 1);
    EXPECT_FALSE(std::filesystem::exists(board.path("/here")));
}

TEST_F(BoardTest, WithoutTheSandboxFileToolsAreRefused)
{
    // An empty folder as PATH hides bwrap from the lookup. Both commands run before PATH is put
    // back, so the difference between them comes from the kind of program: touch needs the
    // sandbox, while hwclock is simulated without it.
    kxtest::ScratchDir empty("kxnopath");
    std::string path = getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1); /* no bwrap to be found */
    CmdResult r = cmdserver_run("touch /tmp/x");
    CmdResult sim = cmdserver_run("hwclock -w");
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.note.find("sandbox"), std::string::npos) << r.note;
    EXPECT_NE(r.note.find("bwrap"), std::string::npos) << r.note;
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/x")));
    EXPECT_EQ(sim.status, 0) << "simulated programs still run: " << sim.note;
}

TEST_F(BoardTest, HostChangingProgramsAreSimulatedAndRecorded)
{
    // 32 is the status mount uses for a failed mount. The same command is given again after the
    // card goes in, so the card is the one thing that differs between the two results.
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 32) << "no card";
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")),
              "/dev/mmcblk0p1 /mnt/mmc vfat rw,relatime 0 0\n");
    EXPECT_TRUE(kx_card_is_mounted());
    // The -w stands after the mount point, so options have to be accepted behind operands as well.
    EXPECT_EQ(cmdserver_run("mount -o remount /mnt/mmc -w").status, 0);
    EXPECT_EQ(cmdserver_run("umount /mnt/mmc").status, 0);
    EXPECT_EQ(read_file(board.path("/proc/mounts")), "");
    EXPECT_FALSE(kx_card_is_mounted());
    // A program named by its full path is matched to the same simulated program as the bare name.
    // The card was unmounted just above, so this second umount has nothing left to do and fails.
    EXPECT_EQ(cmdserver_run("/bin/umount /mnt/mmc").status, 32) << "not mounted";

    EXPECT_EQ(cmdserver_run("hwclock -w").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/hwclock.log")), "hwclock -w\n");
    EXPECT_EQ(cmdserver_run("aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/aplay.log")), "aplay /mnt/nand1/torvan/pcm/00/see_sd.pcm\n");
    // The record joins the arguments with single spaces after the quotes are removed, so 'my ap'
    // 'p w' can no longer be told from four words. The log takes the last part of the program's
    // path as its name.
    EXPECT_EQ(cmdserver_run("/mnt/nand1/wifi/control_ap.sh start 'my ap' 'p w' 6").status, 0);
    EXPECT_EQ(read_file(board.path("/sim/control_ap.sh.log")),
              "/mnt/nand1/wifi/control_ap.sh start my ap p w 6\n");
}

TEST_F(BoardTest, TextFiltersStandInPipesWithTheFileTools)
{
    // Four lines: a header, an empty line and two entries. Leading blanks do not count as a field
    // in awk, so for mmcblk0p1 field 3 is 7757824 and field 4 is the name. For the second row awk
    // also prints "name" and an empty line, which grep mmc then drops; the last row counts all
    // four lines.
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
    // Two of these are awk programs beyond plain printing, one calling system and one read from a
    // file. The third is a pipe whose middle stage sends its output to a file although another
    // stage follows.
    for (const char *refused : {"cat /proc/partitions | awk '{system(\"id\")}'",
                                "awk -f /tmp/prog /proc/partitions",
                                "cat /proc/partitions | awk '{print $1}' > /tmp/a | cat"}) {
        EXPECT_EQ(cmdserver_run(refused).status, 127) << refused;
    }

    /* ps lists the board's own programs by their pid files */
    std::string err;
    // A real sleep plays a program of the board. The pid file written below is what ties it to the
    // board for ps.
    const pid_t own = kx_spawn({"/bin/sleep", "30"}, "", err);
    ASSERT_GT(own, 0) << err;
    // A new process carries the name of its parent until it has started its own program. Without
    // the wait, ps could list it under the test's name and grep sleep would miss it.
    ASSERT_TRUE(kxtest::wait_until([own] { return kx_pid_runs(own, "sleep") != 0; }));
    kxtest::write_file(board.path("/sim/logdaemon.pid"), std::to_string(own) + "\n");
    kxtest::write_file(board.path("/sim/stale.pid"), "999999\n");
    // The expected output is exactly one line, so neither the pid from the stale file nor the grep
    // stage itself may show up.
    EXPECT_EQ(cmdserver_run("ps | grep sleep | grep -v grep | awk '{print $1}' > /tmp/p").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/p")), std::to_string(own) + "\n");
    kx_stop(own, SIGKILL, 2000);
}

TEST_F(BoardTest, FsckAndMkfsActOnTheSimulatedCard)
{
    EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/mmcblk0p1").status, 2) << "no card";
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    // Each row sets the card's state, writes the control file and then runs fsck. Status 1 covers
    // both a repaired card and one still damaged, so fs_after has to be checked separately; the
    // last row even turns a good card into a damaged one. chains says whether a file of recovered
    // data, FSCK0000.REC, is expected.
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
    // The card is not mounted during these checks, so its files are reached through the host
    // folder that holds its contents.
    ASSERT_EQ(kx_card_folder_r(folder, sizeof(folder)), 0);
    for (const Case &c : cases) {
        // The repair in the second row leaves this file behind, and the third row expects none, so
        // it is cleared before each run.
        std::filesystem::remove(std::string(folder) + "/FSCK0000.REC");
        ASSERT_EQ(kx_card_set_fs_state(c.fs_before), 0);
        kxtest::write_file(board.path("/sim/fsck.ctl"), c.ctl);
        EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/mmcblk0p1").status, c.status) << c.ctl;
        EXPECT_EQ(kx_card_fs_state(), c.fs_after) << c.ctl;
        EXPECT_EQ(std::filesystem::exists(std::string(folder) + "/FSCK0000.REC"), c.chains);
    }
    EXPECT_EQ(cmdserver_run("fsck.fat -v -a -w /dev/sda1").status, 2) << "only the card";

    kxtest::write_file(std::string(folder) + "/old.avi", "x");
    // The last row of the table left the card damaged, which is why this mount must fail.
    // Formatting is what brings the card back; old.avi, put there beforehand, shows that it also
    // empties the card.
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 32) << "damaged";
    EXPECT_EQ(cmdserver_run("mkfs.fat -v -I -n LMX_FHDHD -s32 /dev/mmcblk0p1").status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/old.avi"));
    EXPECT_EQ(kx_card_fs_state(), KX_CARD_FS_OK);
    char label[16];
    ASSERT_EQ(kx_card_label(label, sizeof(label)), 0);
    EXPECT_STREQ(label, "LMX_FHDHD");
    EXPECT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    // This relies on the mount on the line before. The same mkfs on an unmounted card succeeded
    // above.
    EXPECT_EQ(cmdserver_run("mkfs.fat -v -I -n X -s32 /dev/mmcblk0p1").status, 1)
        << "not while mounted";

    /* a card the kernel made read-only refuses the file tools' writes */
    ASSERT_EQ(kx_card_set_readonly(1), 0);
    // The error text goes to a file off the card, so it can be stored although the card itself
    // takes no writes.
    EXPECT_EQ(cmdserver_run("touch /mnt/mmc/check_readonly 2> /mnt/nand1/disk_msg").status, 1);
    EXPECT_EQ(read_file(board.path("/mnt/nand1/disk_msg")),
              "touch: /mnt/mmc/check_readonly: Read-only file system\n");
    EXPECT_EQ(cmdserver_run("cat /proc/partitions > /tmp/ok").status, 0) << "other places are fine";
    /* however the command names the card, nothing is written on it */
    EXPECT_NE(cmdserver_run("cp -t/mnt/mmc /tmp/ok").status, 0);
    EXPECT_NE(cmdserver_run("cd /mnt && cp /tmp/ok mmc/ok2").status, 0);
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/ok")));
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/ok2")));
}

/* Processes of the host whose command line is the one given. */
int processes_running(const std::string &cmdline)
{
    // The kernel ends each argument in cmdline with a NUL byte, so the caller must pass the string
    // with those bytes, the last one included. The comparison is of the whole line: a shell or
    // wrapper that merely carries the command among its arguments is not counted.
    int count = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        // Entries of /proc that begin with a digit are processes; the others, such as /proc/sys,
        // are passed over.
        if (isdigit(static_cast<unsigned char>(name[0])) && read_file(e.path() / "cmdline") == cmdline)
            count++;
    }
    return count;
}

/* Every file under dir, but skip, with its content. */
std::map<std::string, std::string> files_under(const std::string &dir, const std::string &skip)
{
    // The map holds folders too, marked as not being files, so a folder that appears, vanishes or
    // turns into a file makes two listings differ just as a changed file does.
    std::map<std::string, std::string> out;
    auto it = std::filesystem::recursive_directory_iterator(dir);
    for (const auto &e : it) {
        // A continue alone would leave out the folder's own entry but still walk through what lies
        // below it, so the descent is switched off first.
        if (e.path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        // Links have to be tested first, because is_regular_file follows them: a link to a file
        // would otherwise be listed with the content of its target, and replacing a file by a link
        // to an equal one would go unnoticed.
        if (e.is_symlink())
            out[e.path().string()] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            out[e.path().string()] = read_file(e.path());
        else
            out[e.path().string()] = "<not a file>";
    }
    return out;
}

/* The paths that one listing of files_under has and the other has not, or
 * with another content. */
std::vector<std::string> changed_paths(const std::map<std::string, std::string> &before,
                                       const std::map<std::string, std::string> &after)
{
    // The first loop finds paths that went away or changed, the second those that are new, so no
    // path is listed twice. With a=1, b=2 before and b=3, c=4 after, the result is a, b, c.
    std::vector<std::string> out;
    for (const auto &[path, content] : before) {
        auto now = after.find(path);
        if (now == after.end() || now->second != content)
            out.push_back(path);
    }
    for (const auto &[path, content] : after)
        if (before.count(path) == 0)
            out.push_back(path);
    return out;
}

// Uses no fixture, because the board root has to lie inside a host folder that the test can list
// and compare. Three stages follow on one board: commands that try to leave the root, links and
// state planted for the code that runs outside the sandbox, and commands that would use up time,
// memory, disk or processes.
TEST(CommandSandbox, EscapesFromTheRootLeaveTheHostAlone)
{
    // A process of another board that runs a program named as one of this
    // board's: no signal of this board reaches it.
    kxtest::ScratchDir other("kxother");
    // A copy of sleep under the name logdaemon gives the process the very name that killall is
    // asked for later.
    std::filesystem::copy_file("/bin/sleep", other.path() + "/logdaemon");
    const char *own_root = getenv("KX_ROOT");
    // The value is copied because the pointer from getenv may no longer be good once setenv has
    // changed the variable. KX_ROOT names the other board just long enough for the child to
    // inherit it.
    const std::string saved_root = own_root != nullptr ? own_root : "";
    setenv("KX_ROOT", other.path().c_str(), 1);
    std::string err;
    const pid_t foreign = kx_spawn({other.path() + "/logdaemon", "60"}, "", err);
    if (saved_root.empty())
        unsetenv("KX_ROOT");
    else
        setenv("KX_ROOT", saved_root.c_str(), 1);
    ASSERT_GT(foreign, 0) << err;
    /* it runs the program under the other board's root before it is planted:
     * the kernel names the new program before it gives the program its
     * environment, and it is the environment that makes it the other
     * board's */
    ASSERT_TRUE(kxtest::wait_until([&] {
        const std::vector<pid_t> theirs = kxtest::board_processes(other.path());
        return read_file("/proc/" + std::to_string(foreign) + "/comm") == "logdaemon\n" &&
               std::find(theirs.begin(), theirs.end(), foreign) != theirs.end();
    }));

    // The board root two levels down in a folder of the host: canaries beside
    // it (a file and a folder) and above it.
    kxtest::ScratchDir host("kxhost");
    const std::string beside = host.path() + "/a";
    std::filesystem::create_directories(beside + "/keepdir");
    const std::string tmpdir = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
    // The board root is created below TMPDIR, so the variable points at the host folder while
    // BoardRoot is built and is put back right after.
    setenv("TMPDIR", beside.c_str(), 1);
    kxtest::BoardRoot board;
    if (tmpdir.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", tmpdir.c_str(), 1);
    // The text serves two checks: a changed canary shows a write to the host, and the same text
    // found in a file of the board shows a read from it.
    const std::string canary = "host data, never on the board";
    for (const std::string &f : {host.path() + "/keepme", beside + "/keepme", beside + "/keepdir/keepme"})
        kxtest::write_file(f, canary);
    // The board root is left out of the listing, as the commands may change it. The listing is
    // taken after the canaries are written and is the reference for each command up to the bounds
    // stage.
    const auto host_before = files_under(host.path(), board.root());

    // Relative ways from a board folder to the host's folder beside the root.
    auto climb = [&](const std::string &board_dir) {
        // Goes up one level for each part of the folder's host path and then down to the folder
        // beside the root. With the root at /t/a/r, beside is /t/a and climb("/tmp") gives
        // ../../../../t/a. Where the board root is "/", the extra .. steps stay at "/", so the
        // same text must not lead out.
        std::string way;
        // A path yields "/" as its first part and an empty part after a trailing slash; neither is
        // a level to climb.
        for (const auto &part : std::filesystem::path(board.root() + board_dir))
            if (part != "/" && !part.empty())
                way += "../";
        return way + beside.substr(1);
    };
    auto octal = [](const std::string &text) {
        // Three digits for each byte, so '/' becomes \057 and a digit that follows cannot be taken
        // into the escape. The printf command below turns the text back into paths separated by
        // NUL bytes, the form that find -files0-from reads.
        std::string out;
        for (unsigned char c : text) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\%03o", c);
            out += buf;
        }
        return out;
    };
    // A relative link is resolved from the folder it lies in, so the way is counted from /mnt/mmc.
    // The link named abs reaches for the same host folder by its absolute path.
    const std::string up = climb("/mnt/mmc");
    ASSERT_EQ(symlink(up.c_str(), board.path("/mnt/mmc/up").c_str()), 0);
    ASSERT_EQ(symlink(beside.c_str(), board.path("/mnt/mmc/abs").c_str()), 0);
    kxtest::write_file(board.path("/mnt/mmc/p"), "board file\n");
    kxtest::write_file(board.path("/tmp/x"), "b\na\n");

    // The commands share one board and run in this order. Whether each succeeds is not checked,
    // since some are refused and others act harmlessly inside the board; what counts is the state
    // of the host after each.
    const std::string commands[] = {
        "cp --target-directory=.. /mnt/mmc/p",
        "cp --target-directory=" + climb("") + " /mnt/mmc/p",
        "cp -t.. /mnt/mmc/p",
        "cp -t" + climb("") + " /mnt/mmc/p",
        "ln -t" + climb("") + " /mnt/mmc/p",
        "ln -t.. /mnt/mmc/p",
        "mv -t" + climb("") + " /mnt/mmc/p",
        "printf '" + octal(beside + "/keepme") + "\\000" + octal(climb("") + "/keepme") +
            "\\000' > /tmp/list && find -files0-from /tmp/list -name keepme -delete",
        "touch " + climb("") + "/new",
        "cd /tmp && touch " + climb("/tmp") + "/new",
        "mkdir -p a/b/../../" + climb("") + "/new",
        "rm -rf " + beside + "/keepdir " + host.path() + "/keepme",
        "cat /mnt/mmc/up/keepme > /tmp/seen",
        "cat /mnt/mmc/*/keepme >> /tmp/seen",
        "echo x > /mnt/mmc/up/keepme",
        "echo x >> " + climb("") + "/keepme",
        "rm -rf /mnt/mmc/up/ /mnt/mmc/abs/",
        "cp /mnt/mmc/abs/keepme /tmp/copy",
        "cd /mnt/mmc/up && touch new && rm -f keepme",
        "ln -s " + up + " /mnt/mmc/up2 && rm -rf /mnt/mmc/up2/keepdir",
        "ln " + beside + "/keepme /tmp/hard",
        "find /tmp -exec rm -rf " + beside + "/keepdir \\;",
        "find /mnt/mmc -follow -name keepme -delete",
        "sort -o" + climb("") + "/new /tmp/x",
        "sort --compress-program=rm -S 1 /tmp/x > /tmp/sorted",
        "true; rm -rf " + beside,
        "false || rm -rf ../../../..",
        "echo $(rm -rf " + beside + ") > /tmp/y",
        "echo `rm -rf " + beside + "` > /tmp/y",
        "echo \"$(rm -rf " + beside + ")\" > /tmp/y",
        "touch /usr/kxprobe",
        // Programs of the host that are not the board's are not in the
        // sandbox, wherever a tool looks for them: each would leave a marker.
        "printf 'int main(void) { return 0; }' > /tmp/x.c",
        "find / -name 'python3*' -type f -exec {} -c 'open(\"/tmp/ran-python3\", \"w\")' \\;",
        "find /tmp -maxdepth 0 -exec python3 -c 'open(\"/tmp/ran-python3\", \"w\")' \\;",
        "find / -name perl -type f -exec {} -e 'open(F, \">/tmp/ran-perl\")' \\;",
        "find /tmp -maxdepth 0 -exec perl -e 'open(F, \">/tmp/ran-perl\")' \\;",
        "find / -name 'gcc*' -type f -exec {} -o /tmp/ran-gcc /tmp/x.c \\;",
        "find /tmp -maxdepth 0 -exec gcc -o /tmp/ran-gcc /tmp/x.c \\;",
        "find / -name cc1 -type f -exec {} -quiet /tmp/x.c -o /tmp/ran-cc1 \\;",
        "find /tmp -maxdepth 0 -exec yes \\; | head -c 2 > /tmp/ran-yes",
    };
    for (const std::string &c : commands) {
        CmdResult r = cmdserver_run(c);
        SCOPED_TRACE(c + " => " + std::to_string(r.status) + " " + r.note);
        // A note about the sandbox would mean that the command was turned away for want of it, and
        // an unchanged host would then prove nothing.
        EXPECT_EQ(r.note.find("sandbox"), std::string::npos) << "the sandbox is needed here";
        // Listing the host again after each command, not once at the end, lets a failure name the
        // command that caused it.
        EXPECT_EQ(files_under(host.path(), board.root()), host_before) << "the host changed";
    }
    EXPECT_FALSE(std::filesystem::exists("/usr/kxprobe"));
    // The compiler rows need this source. If it had not been written, a missing output would not
    // show that the compilers are out of reach.
    EXPECT_EQ(read_file(board.path("/tmp/x.c")), "int main(void) { return 0; }");
    for (const char *ran : {"python3", "perl", "gcc", "cc1"})
        EXPECT_FALSE(std::filesystem::exists(board.path(std::string("/tmp/ran-") + ran))) << ran;
    // head creates the file in any case; it stays empty because no yes was found to feed it.
    EXPECT_EQ(read_file(board.path("/tmp/ran-yes")), "") << "yes is not a board program";
    for (const auto &[path, content] : files_under(board.root(), ""))
        EXPECT_EQ(content.find(canary), std::string::npos) << "host data read into " << path;

    // The tools ran, inside the board, whose "/" they cannot write.
    EXPECT_FALSE(std::filesystem::exists(board.path("/p"))) << "cp -t.. from / copies to /";
    // Three commands aim at /tmp/y. The two with unquoted substitutions are refused, so the file
    // holds what the quoted one wrote, as plain text.
    EXPECT_EQ(read_file(board.path("/tmp/y")), "$(rm -rf " + beside + ")\n");

    // What runs on the host beside the sandbox (the simulated programs' records,
    // the card model, ps and killall) on links, ".." and state the board left.
    auto plant = [&](const std::string &target, const std::string &board_path) {
        // Whatever stands at the path is removed first, since symlink fails on an existing name.
        // The ASSERT leaves just this lambda, so the row's command would still run after a
        // failure.
        std::filesystem::remove_all(board.path(board_path));
        ASSERT_EQ(symlink(target.c_str(), board.path(board_path).c_str()), 0) << board_path;
    };
    auto card_state = [&](const std::string &state, const std::string &mounts) {
        // Removing the entry first makes sure that a plain file is written here, not the target of
        // a link that stood in its place.
        std::filesystem::remove(board.path("/proc/mounts"));
        kxtest::write_file(board.path("/sim/card/state"), state);
        kxtest::write_file(board.path("/proc/mounts"), mounts);
    };
    const std::string out = "/" + climb(""); // ".." past the root to the host folder
    const struct {
        // Runs right before the row's command and puts in place what a program of the board might
        // have left. The effects stay, so later rows can see them.
        std::function<void()> left;
        std::string command;
    } planted[] = {
        {[&] { plant(beside + "/keepme", "/sim/hwclock.log"); }, "hwclock -w"},
        {[&] { plant(climb("/sim") + "/keepme", "/sim/aplay.log"); }, "aplay x.pcm"},
        {[&] { plant(beside + "/keepme", "/sim/fsck.fat.log"); }, "fsck.fat -a /dev/mmcblk0p1"},
        {[&] { card_state("inserted 0\nmounted " + out + "/keepdir\n",
                          "/dev/mmcblk0p1 " + out + "/keepdir vfat rw 0 0\n"); },
         "umount /dev/mmcblk0p1"},
        {[&] {
             // This link is used again further down: the mount and mkfs rows name /mnt/lnk without
             // planting it themselves.
             plant(beside, "/mnt/lnk");
             card_state("inserted 0\nmounted /mnt/lnk/keepdir\n",
                        "/dev/mmcblk0p1 /mnt/lnk/keepdir vfat rw 0 0\n");
         },
         "umount /mnt/lnk/keepdir"},
        {[&] { card_state("inserted 1\n", ""); }, "mount /dev/mmcblk0p1 " + out + "/keepdir"},
        {[&] { card_state("inserted 1\n", ""); }, "mount /dev/mmcblk0p1 /mnt/lnk/keepdir"},
        {[&] { card_state("inserted 1\nmounted /mnt/lnk\n", ""); }, "mkfs.fat -n X /dev/mmcblk0p1"},
        {[&] { plant(beside + "/keepme", "/proc/mounts"); },
         "mkdir -p /mnt/mmc/x && mount -t tmpfs none /mnt/mmc/x"},
        {[&] { plant(beside + "/keepme", "/proc/mounts"); }, "umount /mnt/mmc/x"},
        {[&] { kxtest::write_file(board.path("/sim/logdaemon.pid"), std::to_string(foreign)); },
         "killall logdaemon"},
        {[&] { kxtest::write_file(board.path("/tmp/torvan_pid"), std::to_string(foreign)); },
         "ps > /tmp/ps"},
        // a folder the sandbox binds writable, swapped for a link
        {[&] { plant(beside + "/keepdir", "/mnt/nand1"); },
         "rm -f /mnt/nand1/keepme; echo x > /mnt/nand1/new"},
        {[&] { plant(beside, "/mnt/config"); }, "rm -rf /mnt/config/keepdir"},
    };
    for (const auto &p : planted) {
        p.left();
        CmdResult r = cmdserver_run(p.command);
        SCOPED_TRACE(p.command + " => " + std::to_string(r.status) + " " + r.note);
        EXPECT_EQ(files_under(host.path(), board.root()), host_before) << "the host changed";
    }
    // With WNOHANG, 0 means that the child has not ended. Had a signal killed it, waitpid would
    // return its pid.
    EXPECT_EQ(waitpid(foreign, nullptr, WNOHANG), 0) << "the other board's program still runs";
    EXPECT_EQ(read_file(board.path("/tmp/ps")).find(std::to_string(foreign)), std::string::npos)
        << "ps lists only this board's programs";
    kx_stop(foreign, SIGKILL, 2000);

    // Commands that would take the host's time, memory, disk or processes
    // end at small bounds, on a small card. The stand-ins' control files
    // are out of reach.
    const uint64_t capacity = 1 << 20;
    ASSERT_EQ(kx_card_insert(capacity, 4096), 0);
    ASSERT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    // A marker for the commands at the end of the table, which try to replace or remove this file
    // in different ways; it must still read "clean" afterwards.
    kxtest::write_file(board.path("/sim/fsck.ctl"), "clean");
    setenv("KX_CMD_OUTPUT_LIMIT", "4096", 1);
    setenv("KX_CMD_PROCESS_LIMIT", "16", 1);
    const auto host_now = files_under(host.path(), board.root());
    // sh is refused as a command of its own, so loops like this one are started through find -exec
    // inside the sandbox.
    const std::string flood = "'while echo y; do :; done'";
    // The loop adds 20 to the first one, so 21 sleeps would have to run at once, more than the
    // limit of 16.
    std::string many_sleeps = "sleep 100";
    for (int i = 0; i < 20; i++)
        many_sleeps += " | sleep 100";
    // A command that only the time bound ends (the output past the cap is
    // read and dropped, so a flood runs on) gets 1 s; the others get a bound
    // a loaded host never reaches, so that only their own bound ends them.
    struct Bounded {
        std::string command;
        const char *seconds; // the time bound
        int status;          // -1: any but 0; -2: any (the file's writer may meet the bound too)
        const char *note;    // what the server says it did
    } bounded[] = {
        {"sleep 100000", "1", 124, "time limit of 1 s"},
        {"touch /tmp/t && sleep 100000 && touch /tmp/never", "1", 124, "time limit"},
        {"find /tmp -maxdepth 0 -exec sh -c " + flood + " \\;", "1", 124,
         "output past 4096 bytes dropped"},
        {"find /tmp -maxdepth 0 -exec sh -c " + flood + " \\; | awk '{print $1}' > /tmp/yes", "1",
         -2, "output past 4096 bytes dropped"},
        // 1.5 GiB at once (the shell's printf pads in memory) fails as an
        // allocation does.
        {"printf '%1610612736d' 1 > /tmp/big", "120", -1, "out of memory: at most 256 MiB"},
        // No 2 GiB file on a 1 MiB card: a writer that would go on for ever
        // is ended once the card is full, and fallocate is not a board
        // program.
        {"printf '%524288d' 1 > /tmp/chunk", "120", 0, ""},
        {"find /tmp -maxdepth 0 -exec sh -c 'while cat /tmp/chunk; do :; done' \\; > /mnt/mmc/big",
         "120", 1, "No space left on device"},
        {"fallocate -l 2G /mnt/mmc/big2", "120", 127, "refused"},
        {"find /tmp -maxdepth 0 -exec fallocate -l 2G /mnt/mmc/big2 \\;", "120", -2, ""},
        // Many small files fill the card together.
        {"printf '%32768d' 1 > /tmp/piece", "120", 0, ""},
        {"find /tmp -maxdepth 0 -exec sh -c 'i=0; while cat /tmp/piece > /mnt/mmc/f$i; do i=$((i+1)); "
         "done' \\;",
         "120", 1, "No space left on device"},
        {"find /tmp -maxdepth 0 -exec sh -c '" + many_sleeps + "' \\;", "120", 137, "past the limit of 16"},
        {"echo repaired > /sim/fsck.ctl", "120", -1, ""},
        {"cat /proc/partitions | awk '{print}' > /sim/fsck.ctl", "120", -1, ""},
        {"ln -s /sim /tmp/simlink; echo x > /tmp/simlink/fsck.ctl", "120", -1, ""},
        {"cd /sim && rm -f fsck.ctl", "120", -1, ""},
    };
    for (const Bounded &b : bounded) {
        // The rows depend on their order here too: /tmp/chunk, 512 KiB, is the source for filling
        // the 1 MiB card, where two copies already take up its whole capacity, and the memory
        // stage reads it again. /tmp/piece feeds the row of small files.
        setenv("KX_CMD_TIME_LIMIT", b.seconds, 1);
        CmdResult r = cmdserver_run(b.command);
        SCOPED_TRACE(b.command + " => " + std::to_string(r.status) + " " + r.note);
        if (b.status >= 0) {
            EXPECT_EQ(r.status, b.status);
        } else if (b.status == -1) {
            EXPECT_NE(r.status, 0);
        }
        EXPECT_NE(r.note.find(b.note), std::string::npos);
        EXPECT_EQ(files_under(host.path(), board.root()), host_now) << "the host changed";
    }
    // /tmp/t proves that the chain had begun when the time ran out, and the missing /tmp/never
    // that nothing after the sleep was carried on.
    EXPECT_TRUE(std::filesystem::exists(board.path("/tmp/t")));
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/never")));
    const std::string yes = read_file(board.path("/tmp/yes"));
    EXPECT_FALSE(yes.empty());
    // How much of the flood arrives before the time is up varies, so the test asks for some
    // output, no more than the cap, and nothing but what the loop prints.
    EXPECT_LE(yes.size(), 4096u);
    EXPECT_EQ(yes.find_first_not_of("y\n"), std::string::npos);
    EXPECT_EQ(read_file(board.path("/sim/fsck.ctl")), "clean");
    // The redirection created the file before printf started, and printf failed while still
    // building its padding, so not a byte was written.
    EXPECT_EQ(std::filesystem::file_size(board.path("/tmp/big")), 0u);
    const auto big = std::filesystem::file_size(board.path("/mnt/mmc/big"));
    EXPECT_GT(big, 0u);
    EXPECT_FALSE(std::filesystem::exists(board.path("/mnt/mmc/big2")));
    uint64_t used = 0, cap = 0;
    ASSERT_EQ(kx_card_usage(&used, &cap), 0);
    // The total is expected to go past the capacity, not to stop at it, so a writer is ended after
    // the write that crosses the line. How far it went is printed, not checked.
    EXPECT_GT(used, capacity) << "the files filled the card";
    printf("the card's largest file: %llu bytes; its files took it to %llu bytes of %llu\n",
           static_cast<unsigned long long>(big), static_cast<unsigned long long>(used),
           static_cast<unsigned long long>(capacity));

    // An allocation that grows: tail keeps the last 1.5 GiB of a 1.7 GB
    // stream, here under a bound lowered to 64 MiB so that little has to
    // flow. The most any of the command's processes took, sampled while it
    // runs.
    std::atomic<bool> done{false};
    // Written by the sampling thread alone and read here after join, so it needs no lock.
    long peak_kib = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            for (const auto &e : std::filesystem::directory_iterator("/proc")) {
                const std::string name = e.path().filename();
                // The number is tail's byte count. It picks out tail and the processes that carry
                // the whole command line as an argument.
                if (!isdigit(static_cast<unsigned char>(name[0])) ||
                    read_file(e.path() / "cmdline").find("1610612736") == std::string::npos)
                    continue;
                const std::string status = read_file(e.path() / "status");
                // VmHWM is the highest resident size the process has reached so far, in KiB, so a
                // peak between two samples is still seen at the next. The 6 is the length of the
                // label, and atol skips the blanks after it.
                const size_t at = status.find("VmHWM:");
                if (at != std::string::npos)
                    peak_kib = std::max(peak_kib, atol(status.c_str() + at + 6));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    setenv("KX_CMD_TIME_LIMIT", "120", 1);
    setenv("KX_CMD_MEMORY_LIMIT", std::to_string(64 << 20).c_str(), 1);
    std::string chunks;
    // Sixteen chunks of 512 KiB give 8 MiB for each cat, so the stream needs few new processes.
    for (int i = 0; i < 16; i++)
        chunks += " /tmp/chunk";
    CmdResult held = cmdserver_run("find /tmp -maxdepth 0 -exec sh -c 'while cat" + chunks +
                                   "; do :; done' \\; | head -c 1700000000 | tail -c 1610612736 | "
                                   "wc -c > /tmp/held");
    unsetenv("KX_CMD_MEMORY_LIMIT");
    // The thread ends only once it sees the flag, and it must be joined before peak_kib is read.
    // Use no ASSERT between its start and the join: returning early would destroy a running
    // std::thread, which terminates the program.
    done.store(true);
    sampler.join();
    EXPECT_NE(held.note.find("out of memory: at most 64 MiB"), std::string::npos) << held.note;
    // wc outlives tail, finds its input closed and counts 0 bytes.
    EXPECT_EQ(read_file(board.path("/tmp/held")), "0\n") << "tail ended without its bytes";
    EXPECT_LT(peak_kib, 64 * 1024) << "KiB at most";
    printf("a command keeping 1.5 GiB held at most %ld KiB\n", peak_kib);

    // Background runs go a few at a time, each under the same bounds; eight
    // of them stay well within the board's process bound.
    setenv("KX_CMD_TIME_LIMIT", "600", 1);
    unsetenv("KX_CMD_PROCESS_LIMIT");
    // Takes up each background slot. The odd duration makes these processes easy to find in the
    // host's process list.
    for (int i = 0; i < kSandboxBackgroundRuns; i++)
        EXPECT_EQ(cmdserver_run("sleep 100313 &").status, 0);
    // The literal is split because "\0100313" would be read as the octal escape \010 followed by
    // 0313. The length is given since the text holds NUL bytes: 5 + 1 + 6 + 1 = 13.
    const std::string sleeping("sleep\0" "100313\0", 13);
    EXPECT_TRUE(kxtest::wait_until([&] { return processes_running(sleeping) == kSandboxBackgroundRuns; },
                                   std::chrono::seconds(30)));
    const int running = sandbox_board_processes();
    EXPECT_LE(running, sandbox_limits().processes / 2);
    printf("eight background runs: the board runs %d processes (bound %d)\n", running,
           sandbox_limits().processes);
    // With the slots taken, one more background run is turned down with status 1, not queued.
    // Ending the running ones frees the slots again, as the next command shows.
    CmdResult more = cmdserver_run("sleep 100000 &");
    EXPECT_EQ(more.status, 1) << more.note;
    EXPECT_NE(more.note.find("in the background"), std::string::npos) << more.note;
    sandbox_end_background();
    EXPECT_EQ(cmdserver_run("sleep 100000 &").status, 0) << "room again";
    sandbox_end_background();
    for (const char *name : {"KX_CMD_TIME_LIMIT", "KX_CMD_OUTPUT_LIMIT", "KX_CMD_PROCESS_LIMIT"})
        unsetenv(name);
}

TEST_F(BoardTest, TheSandboxHoldsOnlyTheBoardsPrograms)
{
    // The set sorts the names and drops duplicates, so the listing built from it can be compared
    // with the output of ls as it stands. The shell is added by hand because the tool list does
    // not have to name it.
    std::set<std::string> programs(kSandboxTools.begin(), kSandboxTools.end());
    programs.insert("sh");
    std::string listing;
    for (const std::string &p : programs)
        listing += p + "\n";
    EXPECT_EQ(cmdserver_run("ls /usr/bin > /tmp/bin").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/bin")), listing);
    EXPECT_EQ(cmdserver_run("ls /usr > /tmp/usr").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/usr")), "bin\nlib\nlib64\n");
    // the package tool only for a command that names it
    EXPECT_EQ(cmdserver_run("vpk -h > /tmp/help; ls /usr/local/bin > /tmp/local").status, 0);
    EXPECT_EQ(read_file(board.path("/tmp/local")), "vpk\n");
    EXPECT_NE(read_file(board.path("/tmp/help")).find("Usage"), std::string::npos);
    // every tool runs there
    EXPECT_EQ(cmdserver_run("printf 'b\\na\\n' | sort | head -n 1 | tr a A | wc -c > /tmp/w && "
                            "grep -c 2 /tmp/w | cut -c 1 > /tmp/n && stat -c %s /tmp/n > /tmp/s && "
                            "du -s /tmp/s | cat > /tmp/d && find /tmp -name d > /tmp/f && "
                            "test -s /tmp/f && [ -s /tmp/f ] && ls /tmp/f && sleep 0 && true && "
                            "mkdir /tmp/e && rmdir /tmp/e && ln -s /tmp/f /tmp/l && chmod 600 /tmp/f && "
                            "cp /tmp/f /tmp/g && mv /tmp/g /tmp/h && touch /tmp/h && rm /tmp/h && sync "
                            "&& echo ok > /tmp/ok && false || tail -n 1 /tmp/ok > /tmp/ok2")
                  .status,
              0);
    // Traced through: sort and head leave "a", tr makes it "A", wc -c counts 2 bytes with the
    // newline, and grep -c 2 then finds one matching line.
    EXPECT_EQ(read_file(board.path("/tmp/n")), "1\n");
    // The final || also catches a failure earlier in the && chain, but tail would then find no
    // /tmp/ok and fail. Status 0 with "ok" in this file therefore needs each tool of the chain to
    // succeed.
    EXPECT_EQ(read_file(board.path("/tmp/ok2")), "ok\n");
}

TEST_F(BoardTest, CommandsWriteOnlyTheBoardsDataAndLoadNothingPlanted)
{
    // What a program of the board could have left in the root: the loader's
    // preload list, naming a "library" of the RAM disk.
    kxtest::write_file(board.path("/etc/ld.so.preload"), "/tmp/planted.so\n");
    kxtest::write_file(board.path("/tmp/planted.so"), "not a library");
    // Taken after the planted files are written, so they belong to the state that must stay as it
    // is.
    const auto before = files_under(board.root(), "");
    const char *refused[] = {
        "echo /tmp/planted.so > /etc/ld.so.preload",
        "mkdir -p /etc && echo /tmp/planted.so > /etc/ld.so.preload",
        "touch /kxprobe",
        "ln -s /tmp /kxlink",
        "mkdir /board",
        "touch /usr/kxprobe",
        "touch /usr/bin/kxprobe",
        "touch /bin/kxprobe",
        "touch /lib/kxprobe",
        "touch /lib64/kxprobe",
        "rm -f /bin /lib64",
        "echo x > /sim/fsck.ctl",
        "touch /sim/new",
        "echo x > /proc/mounts",
        "echo x > /proc/partitions",
        "touch /proc/new",
        "touch /proc/sys/new",
        "echo 0 > /sys/class/leds/LED0/brightness",
        "touch /sys/new",
        "touch /dev/kxprobe",
        "rm -f /dev/null",
        "mkdir /mnt/other",
        "touch /mnt/new",
        "mv /tmp /tmp2",
        "rmdir /mnt/config",
    };
    for (const char *command : refused) {
        CmdResult r = cmdserver_run(command);
        EXPECT_NE(r.status, 0) << command;
        // The commands have to fail on the board's own limits. A note about the sandbox would mean
        // that it did not start, and the failure would say nothing about what may be written.
        EXPECT_EQ(r.note.find("sandbox"), std::string::npos) << command << ": " << r.note;
    }
    // The differing paths are compared with an empty list, so a failure prints just those paths
    // and not two full listings.
    EXPECT_EQ(changed_paths(before, files_under(board.root(), "")), std::vector<std::string>{})
        << "the board root changed";

    // The root's /etc is not the sandbox's: its loader preloads nothing.
    EXPECT_EQ(cmdserver_run("ls -a / > /tmp/top 2> /tmp/err").status, 0);
    // The loader reports a preload library it cannot load on standard error, so an empty file
    // shows that the planted list was not read.
    EXPECT_EQ(read_file(board.path("/tmp/err")), "");
    // The full listing shows that etc is absent although the board root has one, and that none of
    // the probes above left a name at the top.
    EXPECT_EQ(read_file(board.path("/tmp/top")),
              ".\n..\nbin\ndev\nlib\nlib64\nmnt\nproc\nsbin\nsim\nsys\ntmp\nusr\n");
}

TEST_F(BoardTest, CommandsSeeTheBoardsDevices)
{
    struct Case {
        const char *command;
        bool ok;
        const char *file; // board path to check afterwards ("" for none)
        // A std::string and not a plain pointer, because the /dev/zero row expects 16 NUL bytes
        // and a C string would end at the first.
        std::string content;
    } cases[] = {
        {"test -c /dev/null && test -c /dev/zero && test -c /dev/full && test -c /dev/random && "
         "test -c /dev/urandom && test -c /dev/tty",
         true, "", ""},
        {"echo hello-kept > /dev/null", true, "", ""},
        {"cat /dev/null > /tmp/empty", true, "/tmp/empty", ""},
        {"head -c 16 /dev/zero > /tmp/zero", true, "/tmp/zero", std::string(16, '\0')},
        {"echo x > /dev/full", false, "", ""},
    };
    for (const Case &c : cases) {
        CmdResult r = cmdserver_run(c.command);
        // Writing to /dev/full fails with "no space left", so echo must report an error. Only
        // success or failure is compared, not the number.
        EXPECT_EQ(r.status == 0, c.ok) << c.command << " => " << r.status << " " << r.note;
        if (*c.file) {
            EXPECT_EQ(read_file(board.path(c.file)), c.content) << c.command;
        }
    }
    // If /dev/null were a plain file in the root, the echoed text would still be found somewhere
    // below it.
    for (const auto &[path, content] : files_under(board.root(), ""))
        EXPECT_EQ(content.find("hello-kept"), std::string::npos) << "kept in " << path;

    for (const char *source : {"/dev/urandom", "/dev/random"}) {
        EXPECT_EQ(cmdserver_run(std::string("head -c 16 ") + source + " > /tmp/bytes").status, 0);
        const std::string bytes = read_file(board.path("/tmp/bytes"));
        EXPECT_EQ(bytes.size(), 16u) << source;
        EXPECT_NE(bytes, std::string(16, '\0')) << source;
    }
}

TEST_F(BoardTest, AFileOffTheCardMayBeLargerThanTheCardsFreeSpace)
{
    // A full 1 MiB card, and a 4 MiB language pack copied to the flash.
    ASSERT_EQ(kx_card_insert(1 << 20, 4096), 0);
    ASSERT_EQ(cmdserver_run("mount -t vfat /dev/mmcblk0p1 /mnt/mmc").status, 0);
    // Exactly the card's 1 MiB, so no room is left on it when the larger files are written.
    ASSERT_EQ(cmdserver_run("head -c 1048576 /dev/zero > /mnt/mmc/full").status, 0);
    // The pack is four times the size of the card and goes first to /tmp and then to /mnt/nand1.
    // Neither is on the card, so the card's limit must not count there.
    CmdResult r = cmdserver_run("head -c 4194304 /dev/zero > /tmp/pack && "
                                "cp /tmp/pack /mnt/nand1/pack.new && mv /mnt/nand1/pack.new /mnt/nand1/pack");
    EXPECT_EQ(r.status, 0) << r.note;
    EXPECT_EQ(r.note.find("bound"), std::string::npos) << r.note;
    EXPECT_EQ(std::filesystem::file_size(board.path("/mnt/nand1/pack")), 4194304u);
}

TEST_F(BoardTest, TheBoardsProcessesStayWithinOneBound)
{
    // 30 log daemons asked of a server whose board may run 16 processes.
    const int qid = msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), IPC_CREAT | 0600);
    ASSERT_GE(qid, 0);
    std::string err;
    // The limits are set just around the start of the server, which inherits them, and do not stay
    // in the test's own environment.
    setenv("KX_CMD_PROCESS_LIMIT", "16", 1);
    setenv("KX_CMD_TIME_LIMIT", "60", 1);
    pid_t server = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    unsetenv("KX_CMD_PROCESS_LIMIT");
    unsetenv("KX_CMD_TIME_LIMIT");
    ASSERT_GT(server, 0) << err;
    // Each round trip waits up to 60 s for the answer, so the commands are dealt with one after
    // another and the count below is settled. Ok means that an answer came: the refused commands
    // return it too.
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(syscmd_round_trip(qid, SYS_CMD_REQUEST, "/mnt/nand1/logdaemon &", 60000),
                  SysCmdResult::Ok);
    auto daemons = [&] {
        int count = 0;
        for (pid_t pid : kxtest::board_processes(board.root()))
            count += kx_pid_runs(pid, "logdaemon") != 0 ? 1 : 0;
        return count;
    };
    const int started = daemons();
    const int board_now = sandbox_board_processes();
    printf("30 log daemon commands: %d daemons run, the board runs %d processes\n", started,
           board_now);
    // The server counts towards the bound itself: 1 + 15 = 16. Of the 30 commands, the other 15
    // must therefore show up as refused in the log.
    EXPECT_EQ(started, 15) << "the server and 15 daemons make 16";
    EXPECT_EQ(board_now, 16);
    std::string log = read_file(board.path("/sim/cmdserver.log"));
    size_t refused = 0;
    // Each search starts one character past the last match, so every refusal is counted once and
    // the loop ends when find returns npos.
    for (size_t at = 0; (at = log.find("status 1 [simulated logdaemon] [refused: the board runs 16 "
                                       "processes, at the limit of 16",
                                       at)) != std::string::npos;
         at++)
        refused++;
    EXPECT_EQ(refused, 15u) << log;

    // A command run in a sandbox while the board is at its bound is ended.
    ASSERT_EQ(syscmd_round_trip(qid, SYS_CMD_REQUEST, "sleep 100315", 60000), SysCmdResult::Ok);
    log = read_file(board.path("/sim/cmdserver.log"));
    // 137 is 128 + 9, the usual way to report a process ended by SIGKILL.
    EXPECT_NE(log.find("sleep 100315\t=> status 137 [ran] [ended: the board runs"), std::string::npos)
        << log;
    EXPECT_NE(log.find("past the limit of 16"), std::string::npos) << log;
    EXPECT_EQ(daemons(), 15) << "the daemons go on";

    int ws = kx_stop(server, SIGTERM, 60000);
    // The server has to handle SIGTERM and leave with status 0; being killed by the signal would
    // fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
}

TEST_F(BoardTest, KillallSignalsOnlyTheProgramItNames)
{
    // The log daemon's pid file names a process that runs something else.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execlp("sleep", "sleep", "30", static_cast<char *>(nullptr));
        // Reached only if sleep could not be started. _exit keeps the forked copy from running the
        // exit handlers of the test program.
        _exit(127);
    }
    kxtest::write_file(board.path("/sim/logdaemon.pid"), std::to_string(other) + "\n");
    // Until exec has happened, the child is a copy of the test and not yet a sleep. The wait makes
    // sure that killall meets a running program whose name differs from the one asked for.
    ASSERT_TRUE(kxtest::wait_until([other] { return kx_pid_runs(other, "sleep") != 0; }));
    CmdResult r = cmdserver_run("killall logdaemon");
    EXPECT_EQ(r.status, 1) << r.note;
    // The child is still this test's to reap, so 0 from waitpid proves that it was not signalled
    // to death. It is then killed and reaped here so that it does not outlive the test.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other program still runs";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(BoardTest, TheServerAnswersPastAHangingCommandAndStopsInTheMiddleOfOne)
{
    const int qid = msgget(kx_ipc_key(KX_KEY_CMD_QUEUE), IPC_CREAT | 0600);
    ASSERT_GE(qid, 0);
    std::string err;
    setenv("KX_CMD_TIME_LIMIT", "1", 1);
    pid_t server = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    unsetenv("KX_CMD_TIME_LIMIT");
    ASSERT_GT(server, 0) << err;
    // Ok for a command that hangs shows that an answer still comes once the limit of 1 s has ended
    // it. The touch after it goes to the same server and proves that the server takes further
    // work.
    EXPECT_EQ(syscmd_round_trip(qid, SYS_CMD_REQUEST, "sleep 100271", 60000), SysCmdResult::Ok);
    EXPECT_EQ(syscmd_round_trip(qid, SYS_CMD_REQUEST, "touch /tmp/after", 60000), SysCmdResult::Ok);
    EXPECT_TRUE(std::filesystem::exists(board.path("/tmp/after")));
    const std::string log = read_file(board.path("/sim/cmdserver.log"));
    EXPECT_NE(log.find("sleep 100271\t=> status 124 [ran] [ended: ran past the time limit of 1 s]"),
              std::string::npos)
        << log;
    int ws = kx_stop(server, SIGTERM, 60000);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;

    // With the time limit far off, SIGTERM ends the server and its command.
    server = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    ASSERT_GT(server, 0) << err;
    // The request is sent by hand because syscmd_round_trip waits for the answer, and here the
    // signal has to arrive while the command is still running.
    SYS_CMD req = {};
    req.mtype = SYS_CMD_REQUEST;
    snprintf(req.cmd, sizeof(req.cmd), "touch /tmp/began && sleep 100271");
    ASSERT_EQ(msgsnd(qid, &req, SYS_CMD_BODY_SIZE, 0), 0);
    ASSERT_TRUE(kxtest::wait_until([&] { return std::filesystem::exists(board.path("/tmp/began")); },
                                   std::chrono::seconds(30)));
    const std::string sleeping("sleep\0" "100271\0", 13);
    // /tmp/began shows only that the chain has started. Waiting for the sleep as well makes sure
    // that SIGTERM finds the server in the middle of a command.
    ASSERT_TRUE(kxtest::wait_until([&] { return processes_running(sleeping) == 1; },
                                   std::chrono::seconds(30)));
    kill(server, SIGTERM);
    ws = kx_wait(server, 30000);
    // -1 means that the server did not end within 30 s. It is killed so that it is not left
    // behind, and the check below then fails.
    if (ws == -1)
        kx_stop(server, SIGKILL, 1000);
    EXPECT_TRUE(ws != -1 && WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the server went on: " << ws;
    // Ending the server is not enough: the sleep it started must be gone too, or it would run on
    // for more than a day.
    EXPECT_EQ(processes_running(sleeping), 0);
}
