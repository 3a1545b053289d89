/*
 * Tries the inter-process calls from two processes: a child writes through its own attachment or
 * queue handle, and the parent looks at what arrived. Segments must be started before they can be
 * attached, and a queue is opened before it is used. Trace and clocks are tested within one
 * process. Core binding runs in children, because the environment and the affinity belong to the
 * process and would carry over into later cases.
 */
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_test.h"

#include <cstring>
#include <sched.h>
#include <string>
#include <vector>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using kxtest::BoardTest;

namespace {

using kxtest::in_child;

// Size 0 without IPC_CREAT makes shmget only look the key up, so asking creates nothing. The
// kernel reports the size given at creation, not rounded up to pages: 128 stays 128. 0 means no
// such segment.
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
    // The main key is found this time, so the start does not count as fresh and leaves the
    // semaphores alone. This is a second attachment of the same memory and needs its own detach.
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
    // The message type is not counted in the body: 8 bytes of header plus 142 of payload. Type 0
    // takes the first message, whatever its type.
    ASSERT_EQ(ShareMsgQueueRcv(&msg, 0, 0), 8 + 142);
    EXPECT_EQ(msg.mtype, MSG_TYPE_ADAS);
    EXPECT_EQ(msg.id, MSG_ADAS_DBGINFO);
    EXPECT_EQ(msg.length, 142);
    EXPECT_EQ(msg.payload[141], 141);

    AdasUiMsg big = {};
    big.mtype = MSG_TYPE_ADAS;
    big.length = ADAS_MSG_PAYLOAD_MAX + 1;
    EXPECT_EQ(ShareMsgQueueSend(&big), -1) << "a payload longer than the record is refused";
    // Without the length check, -1 would become a huge size_t, and adding the 8 header bytes would
    // wrap to a body of 7.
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
    // The child has ended by now, so the commands are all queued and no receive has to wait;
    // within one type msgrcv hands them out in sending order. The body is the 4-byte id alone.
    for (int id = MCU_MSG_POWER_OFF; id <= MCU_MSG_WATCHDOG_RESET_MODE; id++) {
        ASSERT_EQ(McuMsgQueueRcv(&rx, MSG_TYPE_MCU_COMMAND, 1), 4);
        EXPECT_EQ(rx.id, id);
    }
    EXPECT_LT(McuMsgQueueRcv(&rx, MSG_TYPE_MCU_COMMAND, 1), 1);
}

TEST(CommonIpc, TraceWritesWhenModuleAndLevelAllow)
{
    // One common bit is enough for the module: 3 & 2 is 2 and passes, 3 & 4 is 0 and drops the
    // line. In the last row the module passes, but level 3 is above 2.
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
    // Both names read one clock, so their values can be subtracted. Had time run backwards, the
    // unsigned difference would wrap to a huge number and fail the upper bound.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
}

/* The board's core binding in a child process: the cores the board is
 * given ($KX_CORES, from the CPUs this process may use), what
 * bind_process_to_core answers and where the process may then run. */
TEST(CommonIpc, CoreBindingKeepsTheBoardOnTheCoresItIsGiven)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    const std::string two =
        cpus.size() >= 2 ? std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) : std::to_string(cpus[0]);
    const std::string last = std::to_string(cpus.back());
    std::string unusable; /* a CPU this process may not use, if any */
    for (int cpu = 0; cpu < CPU_SETSIZE && unusable.empty(); cpu++)
        if (!CPU_ISSET(cpu, &allowed))
            unusable = std::to_string(cpu);

    struct Case {
        const char *what;
        bool given; /* $KX_CORES set */
        std::string list;
        int rc;
        bool bound; /* the affinity is then exactly the list, else unchanged */
    };
    const Case cases[] = {
        {"no set given", false, "", 0, false},
        {"an empty set", true, "", 0, false},
        {"two cores", true, two, 0, true},
        {"one core", true, last, 0, true},
        {"not a list", true, "3,a", -1, false},
        {"a list with a trailing comma", true, two + ",", -1, false},
    };
    for (const Case &c : cases) {
        int rc = in_child([&] {
            if (c.given)
                setenv("KX_CORES", c.list.c_str(), 1);
            else
                unsetenv("KX_CORES");
            int got = 0;
            // Both selectors must give the same answer, as a number from 0 up stands for the whole
            // set. The second call finds the affinity already narrowed to the list, and the
            // overlap is the list again.
            for (int core : {3, 12}) /* torvan's and the engine's selectors */
                if (bind_process_to_core(core) != c.rc)
                    got = 1;
            cpu_set_t now, want;
            sched_getaffinity(0, sizeof(now), &now);
            if (c.bound)
                kx_cpu_list_parse(c.list, want);
            else
                want = allowed;
            return got != 0 ? 1 : CPU_EQUAL(&now, &want) ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << c.what << " (1: wrong answer, 2: wrong affinity)";
    }
    // The overlap with the allowed CPUs is empty here, so the call must return -1 before it sets
    // an affinity. The step is skipped when no such CPU number was found.
    if (!unusable.empty()) {
        int rc = in_child([&] {
            setenv("KX_CORES", unusable.c_str(), 1);
            cpu_set_t now;
            int got = bind_process_to_core(3);
            sched_getaffinity(0, sizeof(now), &now);
            return got == -1 && CPU_EQUAL(&now, &allowed) ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << "a set of cores this process may not use binds nothing";
    }
}

TEST(CommonIpc, CoreListsAreReadAndWrittenBack)
{
    struct Case {
        const char *list;
        bool ok;
        const char *text;
    };
    // The text comes back sorted, with runs joined: "5,4,3" gives "3-5". An empty string is no
    // list to the parser, though bind_process_to_core takes an empty $KX_CORES as no set.
    const Case cases[] = {
        {"2-3", true, "2-3"},      {"0,4-5", true, "0,4-5"}, {"5,4,3", true, "3-5"},
        {"7", true, "7"},          {"", false, ""},          {"-1", false, ""},
        {"3-2", false, ""},        {"1,,2", false, ""},      {"1 2", false, ""},
        {"99999", false, ""},      {"2-", false, ""},
    };
    for (const Case &c : cases) {
        cpu_set_t set;
        EXPECT_EQ(kx_cpu_list_parse(c.list, set), c.ok) << c.list;
        // This also holds after a refused list: the set must then be empty, not half filled.
        EXPECT_EQ(kx_cpu_list_text(set), c.text) << c.list;
    }
}

TEST_F(BoardTest, StatusSemaphoreIsSharedBetweenProcesses)
{
    shmeminfo info;
    ASSERT_NE(ui_bb_shm_start(&info), 0);
    auto *seg = static_cast<ShmMainSegment *>(info.info[SHM_IDX_MAIN]);
    ASSERT_EQ(ShmSemWait(&seg->ext.semJpg), 0); // count 1 -> 0

    // A plain fork lets the parent go on while the child waits. If the parent waited here for the
    // child to end, the post that frees the child would not come.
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
    // The post raises the count to 1 before it wakes anyone, so a child that is not asleep yet
    // finds the 1 and goes straight on.
    ASSERT_EQ(ShmSemPost(&seg->ext.semJpg), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(seg->msg.latest_jpg_file_path[0], 'x');
    ui_bb_shm_detach(&info);
}
