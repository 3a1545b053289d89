/*
 * Exercises the message bus and the command runner end to end, on real System V queues and, where
 * a test starts one, a real command server process. Each test gets freshly opened queues from the
 * fixture, which removes them again afterwards, so no message or late answer passes from one test
 * to the next. The bus tests check routing by address, order, a full queue and a repeated open.
 * The command tests send shell commands and look for their effect in the board's folder tree, then
 * cover overlong commands, lost and late answers, parallel callers and what the failure lines
 * print.
 */
#include "system.msg.h"

#include "ViduLog.h"
#include "kx_test.h"
#include "process.h"

#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

using kxtest::BoardTest;

namespace {

class BusTest : public BoardTest {
  protected:
    void SetUp() override
    {
        SysMsgOpen();
    }
    void TearDown() override
    {
        // Zero is not a timeout of zero: any value below 1 puts back the 15-minute default. The
        // bound is process-wide, so a short one set by a test would otherwise last into the next.
        SysCmdSetAnswerTimeout(0);
        SysMsgClose();
        // server_ stays -1 in tests that start no server, so there is nothing to stop for them.
        if (server_ > 0)
            kx_stop(server_, SIGTERM, 2000);
    }

    // Returns void because ASSERT_GT can only be used in a function without a return value.
    void start_server()
    {
        std::string err;
        server_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
        ASSERT_GT(server_, 0) << err;
    }

    bool exists(const char *board_path) { return std::filesystem::exists(board.path(board_path)); }

    pid_t server_ = -1;
};

} // namespace

TEST_F(BusTest, MessagesReachTheirReceiverOnly)
{
    ASSERT_EQ(SysMsgPost(MSG_TYPE_RECORD, MSG_RECORD_START, 1, 64), 0);
    ASSERT_EQ(SysMsgPost(MSG_TYPE_EVENT, MSG_EVENT_MANUAL_ON, 2, 3), 0);
    ASSERT_EQ(SysMsgPost(MSG_TYPE_RECORD, MSG_RECORD_STOP, 0, 0), 0);

    SYS_MSG msg;
    ASSERT_EQ(SysMsgRecv(&msg, MSG_TYPE_EVENT, 1), SYS_MSG_BODY_SIZE);
    EXPECT_EQ(msg.id, MSG_EVENT_MANUAL_ON);
    EXPECT_EQ(msg.param1, 2);
    EXPECT_EQ(msg.param2, 3);
    EXPECT_EQ(SysMsgRecv(&msg, MSG_TYPE_EVENT, 1), -1);

    // The event message was posted between the two record messages and is already gone; taking by
    // address leaves the order of the others as it was.
    ASSERT_EQ(SysMsgRecv(&msg, MSG_TYPE_RECORD, 0), SYS_MSG_BODY_SIZE);
    EXPECT_EQ(msg.id, MSG_RECORD_START) << "oldest first";
    EXPECT_EQ(msg.param2, 64);

    EXPECT_EQ(SysMsgFlush(MSG_TYPE_RECORD), 1);
    EXPECT_EQ(SysMsgRecv(&msg, MSG_TYPE_RECORD, 1), -1) << "flush drops what was pending";
}

TEST_F(BusTest, FullBusFailsAtOnce)
{
    int sent = 0;
    // Posts until the queue refuses one. The counter doubles as a guard: 100000 accepted messages
    // fail the test instead of looping on.
    while (SysMsgPost(MSG_TYPE_DISK, MSG_DISK_RECORD_FAIL, sent, 0) == 0)
        ASSERT_LT(++sent, 100000);
    EXPECT_GT(sent, 0);
    SysMsgFlush(MSG_TYPE_DISK);
    EXPECT_EQ(SysMsgPost(MSG_TYPE_DISK, MSG_DISK_RECORD_FAIL, 0, 0), 0);
}

TEST_F(BusTest, SecondOpenKeepsTheQueues)
{
    // Posted before the second open: it can only be received afterwards if that call kept the
    // queue id it already had.
    SysMsgPost(MSG_TYPE_POWER, MSG_POWER_OFF, 0, 0);
    SysMsgOpen();
    SYS_MSG msg;
    EXPECT_EQ(SysMsgRecv(&msg, MSG_TYPE_POWER, 1), SYS_MSG_BODY_SIZE);
}

TEST_F(BusTest, CommandRunsAndItsAnswerComesBack)
{
    start_server();
    EXPECT_EQ(SendSystemCommand("echo 0 > /proc/sys/kernel/hung_task_timeout_secs"), 0);
    EXPECT_EQ(kxtest::read_file(board.path("/proc/sys/kernel/hung_task_timeout_secs")), "0\n");
    EXPECT_EQ(SendSystemCommand(nullptr), -1);
}

TEST_F(BusTest, CommandTooLongForTheRequestIsRefusedNotCut)
{
    start_server();
    // "touch /tmp/" is 11 characters, so 120 letters bring the command to 131, a length that must
    // still be accepted whole.
    std::string fits = "touch /tmp/" + std::string(131 - 11, 'a');
    ASSERT_EQ(fits.size(), 131u);
    EXPECT_EQ(SendSystemCommand(fits.c_str()), 0);
    EXPECT_TRUE(exists(("/tmp/" + std::string(120, 'a')).c_str()));

    // 16 + 115 + 5 = 136 characters. Cut at 131, the command would lose exactly "/keep" and delete
    // the whole folder, so the file written into that folder shows whether a cut command ran.
    std::string cut_would_change_meaning = "rm -rf /mnt/mmc/" + std::string(115, 'd') + "/keep";
    ASSERT_EQ(cut_would_change_meaning.size(), 136u);
    kxtest::write_file(board.path("/mnt/mmc/" + std::string(115, 'd') + "/file"), "x");
    EXPECT_EQ(SendSystemCommand(cut_would_change_meaning.c_str()), -1);
    EXPECT_EQ(SendSystemCommand("true"), 0); // the server saw nothing of it
    EXPECT_TRUE(exists(("/mnt/mmc/" + std::string(115, 'd') + "/file").c_str()));
}

TEST_F(BusTest, LostAnswerEndsInAFailureAndDoesNotConfuseTheNext)
{
    SysCmdSetAnswerTimeout(200);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SendSystemCommand("touch /tmp/late"), -1) << "no server: no answer";
    // Five seconds is generous next to the 200 ms bound but far below the default, so this catches
    // a runner that ignores the setting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // The request that nobody took is withdrawn: the server that comes up
    // later never runs it.
    SysCmdSetAnswerTimeout(10000);
    start_server();
    EXPECT_EQ(SendSystemCommand("touch /tmp/second"), 0);
    EXPECT_TRUE(exists("/tmp/second"));
    EXPECT_FALSE(exists("/tmp/late")) << "a request given up on ran later";

    // A request the server took and answers late: the next command waits
    // for its own answer, not the old one.
    SysCmdSetAnswerTimeout(200);
    // The command takes 1 s against a bound of 200 ms, so its answer arrives while the next
    // command is already waiting.
    EXPECT_EQ(SendSystemCommand("sleep 1"), -1);
    SysCmdSetAnswerTimeout(10000);
    EXPECT_EQ(SendSystemCommand("touch /tmp/third"), 0);
    EXPECT_TRUE(exists("/tmp/third"));
}

TEST_F(BusTest, CommandsFromManyThreadsEachGetTheirOwnAnswer)
{
    start_server();
    std::vector<std::thread> threads;
    // Atomic because the eight threads may count failures at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([i, &failures] {
            std::string cmd = "touch /tmp/t" + std::to_string(i);
            if (SendSystemCommand(cmd.c_str()) != 0)
                failures++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(exists(("/tmp/t" + std::to_string(i)).c_str())) << i;
}

TEST_F(BusTest, FailureLinesNameTheProgramButNeverItsArguments)
{
    SysCmdSetAnswerTimeout(100);
    testing::internal::CaptureStderr(); // no log daemon: lines go to standard error
    EXPECT_EQ(SendSystemCommand("/mnt/nand1/wifi/control_ap.sh start 'net' 'secretpass' '6'"), -1);
    // 49 characters plus 100 make 149, over the request's limit, so this takes the refusal path
    // while the command above takes the no-answer path. Both print a failure line.
    std::string too_long = "/mnt/nand1/wifi/control_ap.sh start 'secretpass' " + std::string(100, 'x');
    EXPECT_EQ(SendSystemCommand(too_long.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("control_ap.sh"), std::string::npos) << err;
    EXPECT_EQ(err.find("secretpass"), std::string::npos) << err;
}
