#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_test.h"

#include <cstring>
#include <sched.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using kxtest::BoardTest;

namespace {

/* Runs fn in a child process and returns its exit code. */
template <typename Fn> int in_child(Fn fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

size_t segment_size(int idx)
{
    struct shmid_ds ds;
    int id = shmget(kx_ipc_key(KX_KEY_SHM_BASE + idx), 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
}

} // namespace

TEST_F(BoardTest, SegmentsCreatedByOneProcessAreSeenByAnother)
{
    shmeminfo info;
    EXPECT_EQ(ui_bb_shm_attach(&info), 0) << "nothing to attach before the daemon starts";
    EXPECT_EQ(info.info[SHM_IDX_REAR], nullptr);

    ASSERT_NE(ui_bb_shm_start(&info), 0);
    EXPECT_EQ(info.infocount, 5);
    const size_t sizes[] = {3226756, 153600, 128, 256, 1075232};
    for (int i = 0; i < 5; i++) {
        ASSERT_NE(info.info[i], nullptr) << i;
        EXPECT_EQ(segment_size(i), sizes[i]) << i;
    }
    auto *seg = static_cast<ShmMainSegment *>(info.info[SHM_IDX_MAIN]);
    EXPECT_EQ(seg->ext.semJpg.word[0], 1u);
    EXPECT_EQ(seg->ext.semDit.word[0], 1u);

    int rc = in_child([] {
        shmeminfo other;
        if (ui_bb_shm_attach(&other) == 0)
            return 1;
        auto *s = static_cast<ShmMainSegment *>(other.info[SHM_IDX_MAIN]);
        s->main.reserved4 = 4;
        s->main.ImgProc.Img[1].uNew = 1;
        static_cast<uint8_t *>(other.info[SHM_IDX_CFG_SETUP])[219] = 0x5A;
        ui_bb_shm_detach(&other);
        return other.info[0] == nullptr ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(seg->main.reserved4, 4);
    EXPECT_EQ(seg->main.ImgProc.Img[1].uNew, 1u);
    EXPECT_EQ(static_cast<uint8_t *>(info.info[SHM_IDX_CFG_SETUP])[219], 0x5A);

    // A second start (a restarted daemon) keeps what the segments hold.
    shmeminfo again;
    ASSERT_NE(ui_bb_shm_start(&again), 0);
    EXPECT_EQ(static_cast<ShmMainSegment *>(again.info[SHM_IDX_MAIN])->main.reserved4, 4);
    ui_bb_shm_detach(&again);
    ui_bb_shm_detach(&info);
}

TEST_F(BoardTest, ShareQueueCarriesTypeIdLengthAndPayload)
{
    ASSERT_EQ(ShareMsgQueueOpen(), 0);
    AdasUiMsg msg;
    EXPECT_EQ(ShareMsgQueueRcv(&msg, 0, 1), -1) << "empty queue, no wait";

    int rc = in_child([] {
        ShareMsgQueueOpen();
        AdasUiMsg m = {};
        m.mtype = MSG_TYPE_ADAS;
        m.id = MSG_ADAS_DBGINFO;
        m.length = 142;
        for (int i = 0; i < 142; i++)
            m.payload[i] = static_cast<uint8_t>(i);
        return ShareMsgQueueSend(&m) == 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);

    memset(&msg, 0xEE, sizeof(msg));
    ASSERT_EQ(ShareMsgQueueRcv(&msg, 0, 0), 8 + 142);
    EXPECT_EQ(msg.mtype, MSG_TYPE_ADAS);
    EXPECT_EQ(msg.id, MSG_ADAS_DBGINFO);
    EXPECT_EQ(msg.length, 142);
    EXPECT_EQ(msg.payload[141], 141);

    AdasUiMsg big = {};
    big.mtype = MSG_TYPE_ADAS;
    big.length = ADAS_MSG_PAYLOAD_MAX + 1;
    EXPECT_EQ(ShareMsgQueueSend(&big), -1) << "a payload longer than the record is refused";
    big.length = -1;
    EXPECT_EQ(ShareMsgQueueSend(&big), -1);
}

TEST_F(BoardTest, McuQueueDeliversCommandsInOrder)
{
    ASSERT_EQ(McuMsgQueueOpen(), 0);
    McuCmdMsg rx;
    EXPECT_LT(McuMsgQueueRcv(&rx, MSG_TYPE_MCU_COMMAND, 1), 1);

    int rc = in_child([] {
        McuMsgQueueOpen();
        for (int id = MCU_MSG_POWER_OFF; id <= MCU_MSG_WATCHDOG_RESET_MODE; id++) {
            McuCmdMsg m = {MSG_TYPE_MCU_COMMAND, id};
            if (McuMsgQueueSend(&m) != 0)
                return 1;
        }
        return 0;
    });
    ASSERT_EQ(rc, 0);
    for (int id = MCU_MSG_POWER_OFF; id <= MCU_MSG_WATCHDOG_RESET_MODE; id++) {
        ASSERT_EQ(McuMsgQueueRcv(&rx, MSG_TYPE_MCU_COMMAND, 1), 4);
        EXPECT_EQ(rx.id, id);
    }
    EXPECT_LT(McuMsgQueueRcv(&rx, MSG_TYPE_MCU_COMMAND, 1), 1);
}

TEST(CommonIpc, TraceWritesWhenModuleAndLevelAllow)
{
    struct Case {
        int set_module, set_level, module, level;
        bool written;
    } cases[] = {
        {3, 1, 1, 1, true},   // torvan: module 1 at level 1
        {3, 1, 2, 1, true},   // module 2
        {3, 1, 4, 1, false},  // module 4 is not in torvan's selection
        {3, 1, 1, 2, false},  // level above the trace level
        {22, 3, 22, 3, true}, // the engine at its most verbose
        {50, 2, 50, 3, false},
    };
    for (const Case &c : cases) {
        SET_TraceModule(c.set_module);
        SET_TraceLevel(c.set_level);
        testing::internal::CaptureStdout();
        BL_Trace("dir/file.c", 12, "fn", c.module, c.level, "x=%d\n", 5);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.written ? "[file.c:12(fn)] x=5\n" : "")
            << c.set_module << "/" << c.module << " level " << c.level;
    }
}

TEST(CommonIpc, ClocksAreMonotonicMilliseconds)
{
    unsigned long long a = DVRGetmsTime();
    usleep(20000);
    unsigned long long b = AdasGetmsTime();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
}

TEST(CommonIpc, CoreBindingLeavesOneAllowedCore)
{
    int rc = in_child([] {
        if (bind_process_to_core(3) != 0 || bind_process_to_core(12) != 0)
            return 1;
        cpu_set_t set;
        sched_getaffinity(0, sizeof(set), &set);
        return CPU_COUNT(&set) == 1 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(BoardTest, StatusSemaphoreIsSharedBetweenProcesses)
{
    shmeminfo info;
    ASSERT_NE(ui_bb_shm_start(&info), 0);
    auto *seg = static_cast<ShmMainSegment *>(info.info[SHM_IDX_MAIN]);
    ASSERT_EQ(ShmSemWait(&seg->ext.semJpg), 0); // count 1 -> 0

    pid_t child = fork();
    if (child == 0) {
        shmeminfo other;
        ui_bb_shm_attach(&other);
        auto *s = static_cast<ShmMainSegment *>(other.info[SHM_IDX_MAIN]);
        ShmSemWait(&s->ext.semJpg); // blocks until the parent posts
        s->msg.latest_jpg_file_path[0] = 'x';
        _exit(0);
    }
    usleep(50000);
    EXPECT_EQ(seg->msg.latest_jpg_file_path[0], 0) << "child must still be waiting";
    ASSERT_EQ(ShmSemPost(&seg->ext.semJpg), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(seg->msg.latest_jpg_file_path[0], 'x');
    ui_bb_shm_detach(&info);
}
