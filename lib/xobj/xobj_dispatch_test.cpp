/*
 * xobj_dispatch_test.cpp - the two queues, posting, timers and the step:
 * the replace flag, the 129th message, dropped key events, tick wrap,
 * pointer paths and the order in which handlers see a message.
 */
#include "xobj_testutil.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives the toolkit's message queue, pointer queue, timers and handler walk from a single test
// thread: a test posts messages or touches, or calls XObj_Tick, and then XObj_Step does the
// dispatching. Results come back through return codes, queue counts, captured console text and
// static variables that the callbacks fill. The fixture swaps in a port table whose semaphore post
// is counted, so tests can also tell whether a post woke the GUI thread. Because those statics
// outlive a test, each test resets the ones it reads before it relies on them.
std::atomic<int> g_posts{0};

// Counts the call and then forwards it to the real semaphore, so wake-ups still happen and the
// counter only observes them.
int counting_post(int n)
{
    g_posts++;
    return UIApp_Semaphore_Post(n);
}

class Dispatch : public xobjtest::Toolkit {
  protected:
    void SetUp() override
    {
        // The base set-up runs first; the counter is zeroed last, so wake-ups made while the
        // toolkit starts are not charged to a test.
        Toolkit::SetUp();
        /* the same port, with the wake-ups counted */
        PortOps ops = *UIApp_PortOps();
        ops.UIApp_Semaphore_Post = counting_post;
        XObj_SetPort(&ops);
        g_posts = 0;
    }

    /* Takes every queued message, oldest first. */
    std::vector<XOBJ_MSG> queued()
    {
        std::vector<XOBJ_MSG> out;
        XOBJ_MSG m;
        // A return of 0 means a message was taken. The loop runs until the queue is empty, so a
        // second call straight after it would find nothing.
        while (XObj_PopMessage(&m) == 0)
            out.push_back(m);
        return out;
    }
};

TEST_F(Dispatch, ReplaceFlagLeavesOneMessageAtTheTail)
{
    EXPECT_EQ(UIobj_PostMsg(8, 1, 0, XPOST_REPLACE), 0);
    EXPECT_EQ(UIobj_PostMsg(3, 0, 0, XPOST_REPLACE), 0);
    // The second 8 does not take over the first one's place: the old entry goes and the new one
    // joins the tail. The queue therefore reads 3, 8, 4099, 4099, although an 8 was posted before
    // the 3.
    EXPECT_EQ(UIobj_PostMsg(8, 0, 0, XPOST_REPLACE), 0);
    EXPECT_EQ(UIobj_PostMsg(4099, 1, 0, 0), 0);
    EXPECT_EQ(UIobj_PostMsg(4099, 2, 0, 0), 0);
    std::vector<XOBJ_MSG> q = queued();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].id, 3);
    EXPECT_EQ(q[1].id, 8);
    EXPECT_EQ(q[1].param1, 0) << "the newer message 8 replaced the older";
    EXPECT_EQ(q[2].param1, 1) << "without the flag every message is queued";
    EXPECT_EQ(q[3].param1, 2);
    // Five posts left only four messages: the count follows the calls, so a post that replaces an
    // entry wakes the thread as well.
    EXPECT_EQ(g_posts.load(), 5) << "every post wakes the GUI thread";
}

TEST_F(Dispatch, The129thMessageIsLostAndReported)
{
    // Every message gets its own id, 1000 to 1127, so the first and last ids seen later prove both
    // the order and that the rejected 2000 did not push out an older entry.
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(UIobj_PostMsg(1000 + i, i, 0, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIobj_PostMsg(2000, 0, 0, 0), XPOST_LOST);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("XFIFO : Fifo Full "), std::string::npos);
    EXPECT_EQ(XObj_LostCount(XFIFO_MESSAGE), 1u);

    // Static, because a lambda without captures cannot reach the test's local variables.
    static std::vector<int> seen;
    seen.clear();
    int o = UIobj_Create(0, 0, 0, 0, 1, 1);
    UIobj_SetMsgHandler(o, [](int, const XOBJ_MSG *m) {
        seen.push_back(m->id);
        // Returning 1 consumes the message at this object, so each message is recorded once.
        return 1;
    });
    XObj_Step();
    ASSERT_EQ(seen.size(), 128u) << "all queued messages in one step";
    EXPECT_EQ(seen.front(), 1000);
    EXPECT_EQ(seen.back(), 1127);
    EXPECT_EQ(UIobj_PostMsg(2000, 0, 0, 0), 0) << "room again after the step";
}

TEST_F(Dispatch, DuplicateKeyEventIsDroppedWithoutAWakeUp)
{
    EXPECT_EQ(UIobj_PostTouch(XPTR_KEY, XPTR_KEYDOWN, 0x8000, 0, XPOST_DROP_DUP), 0);
    int posts = g_posts.load();
    // The key code differs (0x4000 after 0x8000) and the event is still dropped: a duplicate is
    // judged by device and state, not by the key. The caller also gets 0, so the return value does
    // not tell a dropped event from a queued one.
    EXPECT_EQ(UIobj_PostTouch(XPTR_KEY, XPTR_KEYDOWN, 0x4000, 0, XPOST_DROP_DUP), 0);
    EXPECT_EQ(g_posts.load(), posts) << "no wake-up for a dropped event";
    EXPECT_EQ(XFIFO_Count(XFIFO_POINTER), 1);
    EXPECT_EQ(UIobj_PostTouch(XPTR_KEY, XPTR_KEYUP, 0x8000, 0, XPOST_DROP_DUP), 0);
    EXPECT_EQ(XFIFO_Count(XFIFO_POINTER), 2) << "another state is queued";
}

TEST_F(Dispatch, PostingNeedsAReadyPortAndAnOpenId)
{
    EXPECT_EQ(UIobj_EnableMsg(7, 0), 0);
    EXPECT_EQ(UIobj_PostMsg(7, 0, 0, 1), XPOST_NOT_READY) << "a disabled id is dropped";
    EXPECT_EQ(UIobj_EnableMsg(7, 1), 0);
    EXPECT_EQ(UIobj_PostMsg(7, 0, 0, 1), 0);
    EXPECT_EQ(UIobj_EnableMsg(28, 0), 1) << "ids from 28 have no flag";
    // Without a port, posting, ticking, running and redrawing all have to return -1 rather than
    // call through the table.
    XObj_ClearPort();
    EXPECT_EQ(UIobj_PostMsg(7, 0, 0, 1), -1);
    EXPECT_EQ(UIobj_PostTouch(1, 2, 0, 0, 1), -1);
    EXPECT_EQ(XObj_Tick(), -1);
    EXPECT_EQ(XObj_Run(), -1);
    EXPECT_EQ(XObj_RedrawAll(), -1);
    // Installs a port again after the clear, this time the plain table without the counting post.
    XObj_SetPort(UIApp_PortOps());
}

// One row of the timer table: arg carries the repeat flag together with the period in
// milliseconds, and an empty fired_at means the callback must never run.
struct TimerCase {
    uint32_t arg;
    int ticks;
    std::vector<int> fired_at; /* steps (1-based) on which the callback ran */
    const char *why;
};

// The period is divided by the 50 ms tick and the remainder is dropped: 120 gives 2 ticks, so in 7
// ticks the timer fires on 2, 4 and 6; 150 gives 3; 30 gives 0 and never fires.
TEST_F(Dispatch, TimersFireByWholeTicks)
{
    static int fired;
    static std::vector<int> when;
    const TimerCase cases[] = {
        {XTIMER_REPEAT | 120, 7, {2, 4, 6}, "120 ms is two ticks, repeating"},
        {XTIMER_REPEAT | 30, 6, {}, "under a tick never fires"},
        {150, 8, {3}, "a one-shot fires once"},
        {XTIMER_REPEAT | 50, 3, {1, 2, 3}, "one tick"},
    };
    for (const TimerCase &c : cases) {
        int o = UIobj_Create(0, 0, 0, 0, 1, 1);
        fired = 0;
        when.clear();
        testing::internal::CaptureStdout();
        SetTimer(o, c.arg, [](int, void *) {
            // Here fired holds the number of the current step, set by the loop below, not a count
            // of calls.
            when.push_back(fired);
            return 1;
        });
        std::string out = testing::internal::GetCapturedStdout();
        // The warning is expected exactly when the period is under one tick. The mask strips the
        // repeat flag first, which would otherwise be compared as part of the period.
        EXPECT_EQ(out.find("time is less than tick time") != std::string::npos,
                  (c.arg & XTIMER_PERIOD_MASK) < 50)
            << c.why;
        XObj_Step(); /* settles the last tick */
        for (int i = 1; i <= c.ticks; i++) {
            fired = i;
            XObj_Tick();
            XObj_Step();
        }
        EXPECT_EQ(when, c.fired_at) << c.why;
        // Removes the object with its timer; a repeating one left alive would go on adding to the
        // shared list during the next case.
        UIobj_Destroy(o);
    }
}

TEST_F(Dispatch, PausedTimerKeepsItsPeriodAndKeepRestoresIt)
{
    static int count;
    count = 0;
    int o = UIobj_Create(0, 0, 0, 0, 1, 1);
    SetTimer(o, XTIMER_REPEAT | 50, [](int, void *) { return ++count; });
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(count, 1);
    // Pausing passes no callback, and the tick that follows must not reach the old one.
    SetTimer(o, XTIMER_PAUSE, nullptr);
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(count, 1) << "paused";
    // KEEP does not resume a paused timer. Only setting a period and callback again, as done
    // below, makes it run.
    SetTimer(o, XTIMER_KEEP, nullptr);
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(count, 1) << "keep restores the word with its paused bit";
    SetTimer(o, XTIMER_REPEAT | 50, [](int, void *) { return ++count; });
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(count, 2);
}

TEST_F(Dispatch, TickWrapCountsOneTick)
{
    static int fired;
    fired = 0;
    int o = UIobj_Create(0, 0, 0, 0, 1, 1);
    // Calls the tick function directly about a million times, without sleeping, to bring the
    // counter to its last value before the wrap.
    while (XObj_GetTick() != 0xFFFFF)
        XObj_Tick();
    // Settles the ticks counted so far before the timer exists, so that they cannot be charged to
    // it.
    XObj_Step();
    // 100 ms is two ticks, so the step after the wrap (0xFFFFF to 0, one tick) must stay silent
    // and the next one must fire. An elapsed time worked out without regard to the wrap would be
    // huge and fire at once.
    SetTimer(o, XTIMER_REPEAT | 100, [](int, void *) { return ++fired; });
    XObj_Tick();
    EXPECT_EQ(XObj_GetTick(), 0u) << "0xFFFFF wraps to 0";
    XObj_Step();
    EXPECT_EQ(fired, 0) << "one tick elapsed across the wrap, not a million";
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(fired, 1);
}

TEST_F(Dispatch, MessagesReachTheDeepestHandlerFirst)
{
    static std::vector<std::string> order;
    static int child_consumes;
    order.clear();
    int outer = UIobj_Create(0, 0, 0, 0, 10, 10);
    int inner = UIobj_Create(0, outer, 0, 0, 5, 5);
    // Handle 0 is the root, which comes last in the walk. A handler that returns 0 lets the
    // message travel on, and 1 stops it there.
    UIobj_SetMsgHandler(0, [](int, const XOBJ_MSG *) {
        order.push_back("root");
        return 0;
    });
    UIobj_SetMsgHandler(outer, [](int, const XOBJ_MSG *) {
        order.push_back("outer");
        return 0;
    });
    UIobj_SetMsgHandler(inner, [](int, const XOBJ_MSG *) {
        order.push_back("inner");
        return child_consumes;
    });
    child_consumes = 0;
    UIobj_PostMsg(21, 0, 0, 1);
    XObj_Step();
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer", "root"}));
    order.clear();
    child_consumes = 1;
    UIobj_PostMsg(21, 0, 0, 1);
    XObj_Step();
    EXPECT_EQ(order, (std::vector<std::string>{"inner"})) << "consumed: the walk stops";
    order.clear();
    // Two conditions are tested in one post: inner is visible but skipped for its bit, while the
    // hidden outer still receives the message.
    UIobj_SetNoMessages(inner, 1);
    UIobj_SetVisible(outer, 0);
    UIobj_PostMsg(21, 0, 0, 1);
    XObj_Step();
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "root"}))
        << "the no-messages bit skips; visibility does not matter";
}

TEST_F(Dispatch, PointerPathsChooseTheirHandler)
{
    static std::vector<std::string> log;
    log.clear();
    // The object covers 100 to 149 on both axes, so 120, 110 and 111 are hits while 10 and 12 are
    // misses.
    int a = UIobj_Create(0, 0, 100, 100, 50, 50);
    UIobj_SetOnRelease(a, [](int, void *) {
        log.push_back("release");
        return 0;
    });
    UIobj_SetOnClick(a, [](int, void *) {
        log.push_back("click");
        return 1;
    });
    UIobj_SetOnKxUp(a, [](int, void *) {
        log.push_back("kxup");
        return 0;
    });

    /* press inside, move outside: the press ends without a click */
    UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 120, 120, XPOST_REPLACE);
    XObj_Step();
    // The low byte of button_state tracks the press: 1 when it began on the object, 2 when it
    // began elsewhere, 0 once it has ended.
    EXPECT_EQ(UIobj_Get(a)->button_state & 0xFF, 1u);
    UIobj_PostTouch(XPTR_TOUCH, XPTR_MOVE, 10, 10, XPOST_REPLACE_FULL);
    XObj_Step();
    EXPECT_EQ(log, (std::vector<std::string>{"release"}));
    EXPECT_EQ(UIobj_Get(a)->button_state & 0xFF, 0u);
    // The move already ended this press and reset the state to 0, so this release must not count
    // as a Kx-up, unlike the next case, where the state is still 2.
    UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, 10, 10, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(log, (std::vector<std::string>{"release"})) << "the release outside calls nothing";

    /* press outside and release outside: the object's Kx-up */
    log.clear();
    UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 10, 10, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(UIobj_Get(a)->button_state & 0xFF, 2u);
    UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, 12, 12, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(log, (std::vector<std::string>{"kxup"}));

    /* a tap: release then click */
    log.clear();
    UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 110, 110, XPOST_REPLACE);
    XObj_Step();
    UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, 111, 111, XPOST_REPLACE);
    XObj_Step();
    EXPECT_EQ(log, (std::vector<std::string>{"release", "click"}));
}

TEST_F(Dispatch, EventsQueuedBehindAReleaseAreDropped)
{
    UIobj_Create(0, 0, 0, 0, 50, 50);
    UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 10, 10, XPOST_REPLACE);
    XObj_Step();
    UIobj_PostTouch(XPTR_TOUCH, XPTR_RELEASE, 10, 10, XPOST_REPLACE);
    UIobj_PostTouch(XPTR_TOUCH, XPTR_MOVE, 30, 30, XPOST_REPLACE_FULL);
    UIobj_PostTouch(XPTR_TOUCH, XPTR_MOVE, 40, 40, XPOST_REPLACE_FULL);
    // The queue has room, so the replace-when-full flag changes nothing yet and all three events
    // are waiting before the step.
    EXPECT_EQ(XFIFO_Count(XFIFO_POINTER), 3);
    XObj_Step();
    EXPECT_EQ(XObj_HasPointerEvent(), 0) << "the moves behind the release are discarded";
}

TEST_F(Dispatch, FullPointerQueueReplacesAMoveAndReportsTheRest)
{
    // Five moves posted without a flag fill the pointer queue.
    for (int i = 0; i < 5; i++)
        UIobj_PostTouch(XPTR_TOUCH, XPTR_MOVE, i, i, 0);
    EXPECT_EQ(UIobj_PostTouch(XPTR_TOUCH, XPTR_MOVE, 9, 9, XPOST_REPLACE_FULL), 0)
        << "a move replaces a queued move";
    EXPECT_EQ(XFIFO_Count(XFIFO_POINTER), 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(UIobj_PostTouch(XPTR_TOUCH, XPTR_PRESS, 9, 9, 0), XPOST_LOST);
    testing::internal::GetCapturedStdout();
    // Only the press counts as lost; the move that was overwritten above is not reported.
    EXPECT_EQ(XObj_LostCount(XFIFO_POINTER), 1u);
}

namespace {

/* The message queue cannot have its items: the start fails, and a post
 * says that it was not taken. */
[[noreturn]] void start_without_memory_for_the_queues(uint32_t *pixels)
{
    // Runs in a child process, since the memory limit would otherwise stay on for the tests that
    // follow. Exit code 2 means the limit could not be set, 1 that the start or the post behaved
    // wrongly, and 0 that all checks held.
    XObj_End();
    if (kxtest::limit_address_space(4 << 20) != 0)
        exit(2);
    XOBJ_START_CFG cfg = {320, 240, 0, 1 << 20, pixels};
    int rc = XObj_Start(&cfg);
    int post = UIobj_PostMsg(7, 0, 0, 1);
    exit(rc == -ENOMEM && post != 0 && XObj_HasMessage() == 0 ? 0 : 1);
}

} // namespace

TEST_F(Dispatch, QueuesThatCannotBeMadeFailTheStart)
{
    // The threadsafe style runs the child as a fresh start of the test program instead of a bare
    // fork, which matters because the toolkit's port has a tick thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_memory_for_the_queues(fb.data()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Dispatch, RunReportsTheStopFlag)
{
    // The wake is posted before the run, on the same thread, so a run that waits for one finds it
    // already there.
    XObj_Wake();
    EXPECT_EQ(XObj_Run(), 0);
    XObj_RequestStop();
    XObj_Wake();
    EXPECT_EQ(XObj_Run(), 1);
    EXPECT_EQ(XObj_IsStopped(), 1);
    // The stop flag is still set after the run has reported it, so it has to be cleared
    // explicitly.
    XObj_ClearStop();
}

TEST_F(Dispatch, ACallbackThatDestroysTheScreenEndsTheWalk)
{
    static int later_calls;
    later_calls = 0;
    /* the deeper object's timer runs first and destroys everything */
    int shallow = UIobj_Create(0, 0, 0, 0, 5, 5);
    // Both timers come due on the same tick, and the deeper object is served first, so its
    // callback removes the parent while the parent's own timer is still waiting its turn.
    int deep = UIobj_Create(0, shallow, 0, 0, 2, 2);
    SetTimer(shallow, XTIMER_REPEAT | 50, [](int, void *) { return ++later_calls; });
    SetTimer(deep, XTIMER_REPEAT | 50, [](int, void *) {
        UIobj_DestroyAll();
        // Creates an object at once, so the pool is not empty when the walk resumes, although the
        // tree it started on is gone.
        UIobj_Create(0, 0, 0, 0, 1, 1);
        return 1;
    });
    XObj_Tick();
    XObj_Step();
    EXPECT_EQ(later_calls, 0) << "the walk ends at the first object that is gone";
}

} // namespace
