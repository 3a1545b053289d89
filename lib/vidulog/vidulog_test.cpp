/*
 * Checks the logging calls, the debug categories and the pid files through what they leave behind:
 * queue records, captured output, files and signals. The logging set-up is shared by the whole
 * process and made by the first log call, so LogTest clears it around its tests. For the same
 * reason a test writes log.cfg and creates the queue before it logs, unless the missing queue is
 * the point. Records are read back with msgrcv, in the place of the log daemon.
 */
#include "ViduLog.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_test.h"

#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kxtest::BoardTest;

namespace {

class LogTest : public BoardTest {
  protected:
    // Without this a test would inherit the target and queue id of the test before it.
    void SetUp() override { resetLogTool(); }
    void TearDown() override { resetLogTool(); }

    // Takes effect only when written before the test's first log call, which reads the file once.
    void write_cfg(const std::string &text) { kxtest::write_file(board.path("/mnt/mmc/log.cfg"), text); }

    /* The log daemon's queue, as the log daemon creates it. */
    int make_log_queue() { return msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), IPC_CREAT | 0600); }
};

} // namespace

// Calls readLogCfg directly, so neither a queue nor the shared set-up plays a part. The over-long
// path has 121 characters: more than the 95 that fit, yet short enough for sscanf to read whole.
TEST_F(LogTest, ConfigFileLines)
{
    struct Case {
        std::string file;
        int target, level;
        const char *path;
        const char *why;
    } cases[] = {
        {"", 1, 5, "/mnt/mmc/log", "empty file keeps the defaults"},
        {"#D LOG_TARGET 2\n#D DEBUG_LEVEL 7\n#S LOG_PATH /mnt/mmc/x\n", 2, 7, "/mnt/mmc/x", "all three"},
        {"#d log_target 3\n#D debug_level 6\n", 1, 6, "/mnt/mmc/log", "kind letters are upper case; names any case"},
        {"#D LOG_TARGET 2\nLOG_PATH /y\n#D DEBUG_LEVEL 7\n", 2, 5, "/mnt/mmc/log", "a line without # stops reading"},
        {"LOG_TARGET 2\n#D DEBUG_LEVEL 7\n", 1, 5, "/mnt/mmc/log", "bad first line keeps all defaults"},
        {"#E\n#S LOG_PATH /z\n", 1, 5, "/mnt/mmc/log", "end line before LOG_PATH"},
        {"#X anything\n#D DEBUG_LEVEL 3\n", 1, 3, "/mnt/mmc/log", "other kinds are ignored"},
        {"#S LOG_PATH /" + std::string(120, 'p') + "\n", 1, 5, "/mnt/mmc/log", "over-long path is not taken"},
    };
    for (const Case &c : cases) {
        write_cfg(c.file);
        // Zeroed for each case, so the defaults expected below can only come from readLogCfg.
        stLogCfg cfg = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(readLogCfg(&cfg, LOG_CFG_PATH), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(cfg.target, c.target) << c.why;
        EXPECT_EQ(cfg.level, c.level) << c.why;
        EXPECT_STREQ(cfg.path, c.path) << c.why;
    }
}

TEST_F(LogTest, MissingConfigFileGivesDefaults)
{
    stLogCfg cfg = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(readLogCfg(&cfg, LOG_CFG_PATH), 0);
    // The message names the path as the caller gave it, not the mapped one that was opened.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No log config file(/mnt/mmc/log.cfg)"),
              std::string::npos);
    EXPECT_EQ(cfg.target, LOG_ON_DAEMON);
    EXPECT_EQ(cfg.level, 5);
}

TEST_F(LogTest, LevelsAboveTheThresholdAndLevelZeroAreDropped)
{
    testing::internal::CaptureStderr(); // no log daemon: lines go to standard error
    for (int level = 0; level <= 7; level++)
        EXPECT_EQ(dbgMsg(level, "level %d]\n", level), 0);
    std::string out = testing::internal::GetCapturedStderr();
    for (int level = 0; level <= 7; level++) {
        // The bracket after the number ends the match, so the search finds just the text of this
        // level's own line.
        bool written = out.find("level " + std::to_string(level) + "]") != std::string::npos;
        EXPECT_EQ(written, level >= 1 && level <= 5) << level;
    }
    // Names are right-aligned to 11 characters: LOG_NOTICE has 10 and gets one space, LOG_ALERT
    // has 9 and gets two.
    EXPECT_NE(out.find("[ LOG_NOTICE] level 5]"), std::string::npos);
    EXPECT_NE(out.find("[  LOG_ALERT] level 1]"), std::string::npos);
}

TEST_F(LogTest, LineGoesToTheLogDaemonQueueAsARecord)
{
    int qid = make_log_queue();
    ASSERT_GE(qid, 0);
    ASSERT_EQ(dbgMsg(3, "[%s:%d(%s):: Fail! x:%d]\n", "a.c", 7, "fn", 42), 0);

    LogRecord rec = {};
    // The size leaves out the leading long, as msgrcv counts only the body. Type 0 takes the
    // oldest message, and IPC_NOWAIT turns a missing record into a failure instead of a hang.
    ssize_t n = msgrcv(qid, &rec, sizeof(rec) - sizeof(long), 0, IPC_NOWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(rec.mtype, LOG_MSG_TYPE_DBG);
    EXPECT_EQ(rec.pid, getpid());
    EXPECT_EQ(n, static_cast<ssize_t>(rec.length) + 92);
    EXPECT_EQ(strlen(rec.text), rec.length);
    EXPECT_STREQ(rec.tag, "debug");
    // Holds only while the test executable has this name, since it is read from /proc.
    EXPECT_STREQ(rec.procname, "vidulog_test");
    // The 12-letter program name is wider than its 10-character column and so gets no padding,
    // while LOG_ERR gets four spaces.
    std::regex line(R"(\[vidulog_test\(\d{5}/\d{5,}\)\]\[\d\d:\d\d:\d\d\]\[    LOG_ERR\] )"
                    R"(\[a\.c:7\(fn\):: Fail! x:42\]\n)");
    EXPECT_TRUE(std::regex_match(rec.text, line)) << rec.text;

    ASSERT_EQ(printL(5, "plain %s\n", "text"), 0);
    ASSERT_GT(msgrcv(qid, &rec, sizeof(rec) - sizeof(long), 0, IPC_NOWAIT), 0);
    // rec still holds the end of the longer first record; the zero bytes sent after the text end
    // the string before it.
    EXPECT_STREQ(rec.text, "plain text\n");
}

TEST_F(LogTest, CsvLinesGoToTheQueueWhateverTheTarget)
{
    // Target 2 sends dbgMsg lines to standard error, so a record in the queue shows that csvMsg
    // does not look at the target.
    write_cfg("#D LOG_TARGET 2\n");
    int qid = make_log_queue();
    ASSERT_GE(qid, 0);
    ASSERT_EQ(csvMsg(5, "power", "%d,%d", 12, 34), 0);
    LogRecord rec = {};
    ASSERT_GT(msgrcv(qid, &rec, sizeof(rec) - sizeof(long), 0, IPC_NOWAIT), 0);
    EXPECT_EQ(rec.mtype, LOG_MSG_TYPE_CSV);
    EXPECT_STREQ(rec.tag, "power");
    EXPECT_TRUE(std::regex_match(rec.text, std::regex(R"(\d\d:\d\d:\d\d,12,34)"))) << rec.text;
}

// The missing queue sets the qid to -1, and the dropped line counts as success. The capture only
// keeps the set-up's notice out of the test output.
TEST_F(LogTest, CsvLineWithoutLogDaemonIsDropped)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(csvMsg(5, "power", "x"), 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(LogTest, LongLineIsCutToFitAndMarked)
{
    int qid = make_log_queue();
    ASSERT_GE(qid, 0);
    // Longer than the text one record can carry where msgmax is 8192, which is 8100 bytes. On a
    // host whose msgmax has room for the whole line nothing would be cut.
    std::string big(60000, 'a');
    ASSERT_EQ(dbgMsg(2, "%s]\n", big.c_str()), 0);
    LogRecord rec = {};
    ssize_t n = msgrcv(qid, &rec, sizeof(rec) - sizeof(long), 0, IPC_NOWAIT);
    ASSERT_GT(n, 0);
    std::string text(rec.text, rec.length);
    EXPECT_NE(text.find("[line cut: "), std::string::npos) << "a cut must be visible";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LT(text.size(), big.size());
}

// The first call finds no queue and settles on standard error. The queue made afterwards must stay
// empty, because the set-up is not repeated by itself.
TEST_F(LogTest, WithoutLogDaemonAtFirstCallLinesStayOnStandardError)
{
    testing::internal::CaptureStderr();
    dbgMsg(5, "first\n");
    int qid = make_log_queue(); // the daemon starts late
    ASSERT_GE(qid, 0);
    dbgMsg(5, "second\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No messageQ for for logdaemon"), std::string::npos);
    EXPECT_NE(err.find("] second\n"), std::string::npos);
    LogRecord rec;
    EXPECT_LT(msgrcv(qid, &rec, sizeof(rec) - sizeof(long), 0, IPC_NOWAIT), 0);
}

TEST_F(LogTest, CategoriesGateTheirPrints)
{
    dbg_category_all_off();
    testing::internal::CaptureStdout();
    dbg_category_print_at("f.c", 3, 1, "hidden\n");
    // The on flag comes first and the index second: this switches category 4 on.
    dbg_category_set("1", "4");
    dbg_category_print_at("f.c", 3, 4, "shown\n");
    dbg_category_print_at("f.c", 3, 0, "index 0 never prints\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[f.c:3] shown\n");
    EXPECT_EQ(dbg_category_mask(), 1u << 4);
    // Index 0 addresses all categories at once and sets the ten bits 0 to 9, which is 0x3FF.
    dbg_category_set("1", "0");
    EXPECT_EQ(dbg_category_mask(), 0x3FFu);
    dbg_category_set("0", "12"); // out of range: nothing changes
    EXPECT_EQ(dbg_category_mask(), 0x3FFu);
    dbg_category_all_off();
    EXPECT_EQ(dbg_category_mask(), 0u);
}

TEST_F(BoardTest, PidFileHoldsThePidAndANewline)
{
    touch_pid("torvan_pid");
    std::string path = board.path("/tmp/torvan_pid");
    EXPECT_EQ(kxtest::read_file(path), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";
    EXPECT_EQ(read_pid_file("torvan_pid"), getpid());

    touch_pid(nullptr); /* does nothing */
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(board.path("/tmp")))
        names.push_back(e.path().filename());
    // A single entry shows that the temporary file was renamed and not left behind, and that the
    // null name created nothing.
    EXPECT_EQ(names, std::vector<std::string>{"torvan_pid"});
}

TEST_F(BoardTest, PidFileDoesNotWriteThroughAPlantedSymlink)
{
    std::string victim = board.path("/mnt/config/precious");
    kxtest::write_file(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), board.path("/tmp/micom_pid").c_str()), 0);
    touch_pid("micom_pid");
    EXPECT_EQ(kxtest::read_file(victim), "keep me");
    // read_pid_file does not follow symlinks, so getting the pid back also shows that a regular
    // file has replaced the link.
    EXPECT_EQ(read_pid_file("micom_pid"), getpid());
}

TEST_F(BoardTest, PidFilesThatHoldNoPidReadAsZero)
{
    // In turn: nothing to read, no digits, a negative number, a character after the digits, and
    // zero.
    for (const char *text : {"", "abc\n", "-5\n", "12x\n", "0\n"}) {
        kxtest::write_file(board.path("/tmp/adas_pid"), text);
        EXPECT_EQ(read_pid_file("adas_pid"), 0) << text;
    }
    EXPECT_EQ(read_pid_file("no_such_pid"), 0);
}

TEST_F(BoardTest, SignalGoesOnlyToTheNamedProgram)
{
    pid_t child = fork();
    if (child == 0) {
        // The 30 seconds bound how long the child lives on if the test stops early.
        execl("/bin/sleep", "sleep", "30", nullptr);
        // Reached only when execl fails; _exit ends the child without running the exit handlers
        // copied from the test process.
        _exit(127);
    }
    kxtest::write_file(board.path("/tmp/micom_pid"), std::to_string(child) + "\n");
    /* running sleep as one of this board's programs: what the signal's
     * check reads. The kernel names the new program (/proc/PID/exe) before
     * it gives the program its environment (/proc/PID/environ, which names
     * the board's root), so the program's name alone is not enough. */
    ASSERT_TRUE(kxtest::wait_until([&] { return kx_pid_runs(child, "sleep") != 0; }));

    EXPECT_EQ(signal_pid_file("micom_pid", "mculinkd", SIGTERM), -1) << "not the daemon";
    // With WNOHANG a result of 0 means that the child exists and has not ended.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the other process lives on";
    EXPECT_EQ(signal_pid_file("micom_pid", "sleep", SIGTERM), child);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells death by the signal from a sleep that simply ran out.
    EXPECT_TRUE(WIFSIGNALED(status));
    // A missing pid file gives 0, unlike the -1 for a process that runs another program.
    EXPECT_EQ(signal_pid_file("nothing_pid", "sleep", SIGTERM), 0);
}
