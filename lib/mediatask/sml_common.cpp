/*
 * sml_common.cpp - common services of the media layer.
 *
 * Callers: every element module (run flags on every loop, the H.264, JPEG
 * and snapshot semaphores, the queue table), the task model (mask
 * operations, creation summary line), the pop-session element (critical
 * section 5 around each record callback).
 * Threads: t_CriticalSection_task, the 500 ms watchdog, started by
 * SML_Init_Task and joined by the teardown.
 *
 * DESIGN: the tables are plain arrays of atomics (flags written by the
 * program's threads and read by element threads on every loop); the
 * semaphore pool hands out numbers under one lock and never takes them
 * back, as on the board, but an exhausted pool is a failure the callers
 * report instead of running unserialised. Teardown (host only) is a flag
 * every element loop tests plus a sleep that wakes up when it is set.
 */
#include "sml_common.h"
#include "sml_log.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Keeps the shared state that element threads run on: run and pre-buffer flags, numbered
// semaphores, the queue table, the stop flag and a watchdog over named sections. An element loop
// typically takes an item from its queue slot, asks for its run flag by kind and index, and drops
// the item while that flag is 0. The watchdog thread and the timed sleeps share one mutex and
// condition variable, so setting a stop flag wakes them at once. Critical_Section_Init has to come
// before IN and OUT, which otherwise return 8. Element threads must have ended before the reset,
// because it destroys the semaphores and queues they use.
void __SML_CM_Dump_Reset(); /* sml_dump.cpp */

namespace {

constexpr int kRunIndices = 10; /* element indices 0-3, pop sessions 0-9 */

// ---------------------------------------------------------------------------
// Run flags and pre-buffer flags

std::array<std::array<std::atomic<int8_t>, kRunIndices>, SML_KIND_COUNT> g_run{};
std::once_flag g_run_once;
// The listed entries start at 1, so an index reads as running until the first write. That write
// clears the whole table before storing its own value: a first call with index 2 and mode 1 leaves
// 0, 0, 1, 0.
std::array<std::atomic<int32_t>, SML_MAX_INDEX> g_prebuf{1, 1, 1, 1};
std::atomic<bool> g_prebuf_written{false};
std::mutex g_prebuf_mutex;

// Affects the log only. The table has static storage and starts zeroed, so it can be read before
// this has run.
void run_table_first_use()
{
    std::call_once(g_run_once, [] { SML_LOG("Stream Status Manager INIT\n"); });
}

// ---------------------------------------------------------------------------
// Semaphore pool

struct Pool {
    // Guards the search for a free number. Waiting and posting on a semaphore happen without it,
    // so a blocked IN does not hold up Mutex_Init.
    std::mutex m;
    bool first = true;
    sem_t sem[SML_MUTEX_POOL_SIZE];
    // 0xFFFF marks a free slot, 1 a semaphore that has been created and handed out.
    uint16_t marker[SML_MUTEX_POOL_SIZE];
};

Pool &pool()
{
    // Built on the first call, and the language makes that construction thread-safe, so callers
    // need no set-up order.
    static Pool p;
    return p;
}

// ---------------------------------------------------------------------------
// Critical sections

struct Section {
    // Protects the three fields below against the watchdog and is held just for the update, never
    // for the length of the caller's section.
    std::mutex mutex;
    int32_t enable = 0;
    // Counted in watchdog checks, not in milliseconds.
    int32_t timeOut = 0;
    int32_t count = 0;
};

// Indexed by the same number as g_sections, so the order here has to follow the csType values.
constexpr const char *kSectionNames[SML_CRITICAL_SECTION_MAX] = {
    "SML_CRITICAL_SECTION_SYSTEM",
    "SML_CRITICAL_SECTION_ENCODER",
    "SML_CRITICAL_SECTION_ENCODER_POLL",
    "SML_CRITICAL_SECTION_ENCODER_VPUSH",
    "SML_CRITICAL_SECTION_ENCODER_APUSH",
    "SML_CRITICAL_SECTION_RECORD_VPOP_SESSION0",
    "SML_CRITICAL_SECTION_RECORD_VPOP_SESSION1",
    "SML_CRITICAL_SECTION_UNKNOW",
};

std::array<Section, SML_CRITICAL_SECTION_MAX> g_sections;
// Both the gate for IN and OUT and the watchdog thread's loop condition.
std::atomic<bool> g_sections_enabled{false}; /* bCriticalSectionEnable */
std::atomic<bool> g_watchdog_paused{false};  /* host: tests run the checks themselves */
std::mutex g_watchdog_mutex;
pthread_t g_watchdog{};
bool g_watchdog_running = false;

// ---------------------------------------------------------------------------
// Teardown

std::atomic<bool> g_exit{false};
// The stop flags that sleepers test are set under this mutex. Without it a flag could change
// between a sleeper's test and its wait, and the wake-up would be lost.
std::mutex g_sleep_mutex;
std::condition_variable g_sleep_cv;

QUEUE_MANAGER g_queues{};

void *t_CriticalSection_task(void *)
{
    SML_LOG("Create t_CriticalSection_task[thread id : %d]\n", __SML_CM_Thread_Id());
    while (g_sections_enabled.load()) {
        if (!g_watchdog_paused.load())
            __SML_CM_Critical_Section_Check();
        std::unique_lock lock(g_sleep_mutex);
        // Clearing the enable flag ends the wait early, so DeInit does not have to sit out a whole
        // period in its join.
        g_sleep_cv.wait_for(lock, std::chrono::milliseconds(SML_WATCHDOG_PERIOD_MS),
                            [] { return !g_sections_enabled.load(); });
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Signals

SML_SIGNAL_CALLBACK g_signal_callback = nullptr;

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGBUS:
        return "SIGBUS";
    case SIGKILL:
        return "SIGKILL";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "UNKNOWN-SIG";
    }
}

void SigExit(int sig)
{
    // Saved first, because printf may change errno before it is reported.
    const int err = errno;
    printf("\n===== ERROR SIG_TYPE:%d(%s) =====\n", sig, signal_name(sig));
    printf("===== ERROR NO: %d, %s =====\n", err, strerror(err));
    // The kill below also reaches this process. Ignoring SIGINT keeps it from entering this
    // handler again.
    signal(SIGINT, SIG_IGN);
    kill(0, SIGINT); /* the whole process group */
    /* 53 bytes: bell, text, reverse video on and off, newline. */
    static const char line[] = "\a !!! ERROR :\033[>7mAbnormal program termination! \033[0m\n";
    static_assert(sizeof line - 1 == 53);
    fwrite(line, 1, sizeof line - 1, stdout);
    fflush(stdout);
    if (g_signal_callback != nullptr)
        g_signal_callback();
    exit(-1);
}

} // namespace

// ---------------------------------------------------------------------------
// Kinds

int __SML_CM_Kind_Slot(uint32_t func_type)
{
    // Accepts exactly one set bit. 0x400 & 0x3FF is 0, so it passes and gives slot 10; 0x300 &
    // 0x2FF leaves 0x200 and is refused. Zero has to be caught here because __builtin_ctz is
    // undefined for it.
    if (func_type == 0 || (func_type & (func_type - 1)) != 0)
        return -1;
    const int slot = __builtin_ctz(func_type);
    return slot < SML_KIND_COUNT ? slot : -1;
}

const char *__SML_CM_Kind_Tag(uint32_t func_type)
{
    // The position is the bit number of the kind: 0x400 is slot 10, "AE". A new kind has to be
    // placed at its own bit.
    static constexpr const char *tags[SML_KIND_COUNT] = {"VI", "FS", "GX", "SC", "TO",  "VE", "JE", "MD", "RD",
                                                         "SS", "AE", "AEQ", "NQ", "AD", "VD", "JD", "US", "LC"};
    const int slot = __SML_CM_Kind_Slot(func_type);
    return slot < 0 ? "??" : tags[slot];
}

// The kernel's thread number, as /proc shows it, not the pthread_t.
int __SML_CM_Thread_Id() { return static_cast<int>(syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------
// Run flags

extern "C" void __SML_CM_Element_Set_RunStop(int32_t index, int32_t func, int32_t mode)
{
    run_table_first_use();
    const int slot = __SML_CM_Kind_Slot(static_cast<uint32_t>(func));
    // An unknown kind or index is ignored without a log line; GetStatus answers 0 for the same
    // input, so such an element counts as stopped.
    if (slot < 0 || index < 0 || index >= kRunIndices)
        return;
    g_run[slot][index].store(static_cast<int8_t>(mode));
    SML_LOG("Element TYPE:0x%08X, INDEX:%d, Stream %s\n", static_cast<uint32_t>(func), index,
            mode == 1 ? "START" : "STOP");
}

extern "C" int32_t __SML_CM_Element_GetStatus(int32_t index, int32_t func)
{
    run_table_first_use();
    const int slot = __SML_CM_Kind_Slot(static_cast<uint32_t>(func));
    if (slot < 0 || index < 0 || index >= kRunIndices)
        return 0;
    return g_run[slot][index].load();
}

extern "C" void __SML_CM_Element_Set_RunStop_Of_VE_For_PrebuffNumber(int32_t index, int32_t mode)
{
    if (index < 0 || index >= SML_MAX_INDEX)
        return;
    {
        std::lock_guard lock(g_prebuf_mutex);
        // The clearing is done under the lock, and each writer passes through it before storing. A
        // second writer therefore waits until the loop is finished and cannot have its value
        // wiped.
        if (!g_prebuf_written.exchange(true)) {
            for (auto &f : g_prebuf)
                f.store(0);
            SML_LOG("VE status INIT for KXQ's prebuffer\n");
        }
    }
    g_prebuf[index].store(mode);
}

extern "C" int32_t __SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(int32_t index)
{
    if (index < 0 || index >= SML_MAX_INDEX)
        return 0;
    return g_prebuf[index].load();
}

// ---------------------------------------------------------------------------
// Semaphore pool

extern "C" uint16_t __SML_CM_Mutex_Init(void)
{
    Pool &p = pool();
    std::lock_guard lock(p.m);
    if (p.first) {
        for (auto &m : p.marker)
            m = 0xFFFF;
        p.first = false;
    }
    for (uint16_t i = 0; i < SML_MUTEX_POOL_SIZE; i++) {
        // The lowest free number wins. If sem_init fails the marker stays free, so a later call
        // tries the same slot again.
        if (p.marker[i] != 0xFFFF)
            continue;
        // Starts at 1, so one holder gets in and the next waits. It has no owner and is not
        // recursive: a thread calling IN twice blocks until somebody calls OUT.
        if (sem_init(&p.sem[i], 0, 1) != 0) {
            SML_LOG("sem_init: %s\n", strerror(errno));
            return SML_MUTEX_NONE;
        }
        p.marker[i] = 1;
        printf(">>>>>>>>[%s:%d] use Mutex num:%d\n", SML_FILE, __LINE__, i);
        return i;
    }
    printf(">>>>> [%s:%d] MAX mutex number = %d, so You can't use mutex\n", SML_FILE, __LINE__, SML_MUTEX_POOL_SIZE);
    return SML_MUTEX_NONE;
}

extern "C" void __SML_CM_Mutex_IN(int16_t mutex_id)
{
    Pool &p = pool();
    if (mutex_id < 0 || mutex_id >= SML_MUTEX_POOL_SIZE) {
        SML_LOG("__SML_CM_Mutex_IN:Not yet initialize:%d\n", mutex_id);
        return;
    }
    // A signal can end sem_wait without the semaphore having been taken. Going on then would enter
    // unserialised, so the wait is repeated.
    while (sem_wait(&p.sem[mutex_id]) != 0 && errno == EINTR) {
    }
}

extern "C" void __SML_CM_Mutex_OUT(int16_t mutex_id)
{
    Pool &p = pool();
    if (mutex_id < 0 || mutex_id >= SML_MUTEX_POOL_SIZE) {
        SML_LOG("__SML_CM_Mutex_OUT:Not yet initialize:%d\n", mutex_id);
        return;
    }
    // Needs exactly one earlier IN. An extra post raises the count and would let two holders in
    // together.
    sem_post(&p.sem[mutex_id]);
}

// ---------------------------------------------------------------------------
// Critical sections

extern "C" int32_t __SML_CM_Critical_Section_Init(void)
{
    // Serialises start and stop of the watchdog, so two callers cannot both create the thread.
    // Returns 0 when started, 2 when already running, -1 when the thread could not be created.
    std::lock_guard lock(g_watchdog_mutex);
    if (g_sections_enabled.load()) {
        SML_LOG("__SML_CM_Critical_Section_Init have already initialize!\n");
        return 2;
    }
    for (Section &s : g_sections) {
        std::lock_guard sl(s.mutex);
        s.enable = s.timeOut = s.count = 0;
    }
    // Has to be set before the thread exists, since its loop tests the flag first and would end at
    // once. A failed creation takes it back so that Init can be called again.
    g_sections_enabled.store(true);
    if (pthread_create(&g_watchdog, nullptr, t_CriticalSection_task, nullptr) != 0) {
        SML_LOG("watchdog thread: %s\n", strerror(errno));
        g_sections_enabled.store(false);
        return -1;
    }
    g_watchdog_running = true;
    return 0;
}

void __SML_CM_Critical_Section_DeInit()
{
    std::lock_guard lock(g_watchdog_mutex);
    {
        // This lock is released before the join, because the watchdog needs it to return from its
        // wait.
        std::lock_guard sl(g_sleep_mutex);
        g_sections_enabled.store(false);
    }
    g_sleep_cv.notify_all();
    if (g_watchdog_running) {
        pthread_join(g_watchdog, nullptr);
        g_watchdog_running = false;
    }
}

// Arms a timer and excludes nobody: two threads may be inside the same section. A repeated IN
// restarts the count with the new limit. An unknown csType does nothing and returns 0.
extern "C" int32_t __SML_CM_Critical_Section_IN(int32_t csType, int32_t timeOut)
{
    if (!g_sections_enabled.load()) {
        SML_LOG("you have to call __SML_CM_Critical_Section_IN first time!\n");
        return 8;
    }
    if (csType < 0 || csType >= SML_CRITICAL_SECTION_MAX)
        return 0;
    Section &s = g_sections[csType];
    std::lock_guard lock(s.mutex);
    s.timeOut = timeOut;
    s.enable = 1;
    s.count = 0;
    return 0;
}

extern "C" int32_t __SML_CM_Critical_Section_OUT(int32_t csType)
{
    if (!g_sections_enabled.load()) {
        SML_LOG("you have to call __SML_CM_Critical_Section_IN first time!\n");
        return 8;
    }
    if (csType < 0 || csType >= SML_CRITICAL_SECTION_MAX)
        return 0;
    Section &s = g_sections[csType];
    std::lock_guard lock(s.mutex);
    // Disarms the section; the watchdog skips it until the next IN.
    s.timeOut = s.enable = s.count = 0;
    return 0;
}

extern "C" int32_t __SML_CM_Critical_Section_Check(void)
{
    for (int i = 0; i < SML_CRITICAL_SECTION_MAX; i++) {
        Section &s = g_sections[i];
        std::lock_guard lock(s.mutex);
        if (s.enable == 0)
            continue;
        s.count++;
        // With timeOut 3 the checks count 1, 2, 3 and the fourth reports, which at a 500 ms period
        // is about 1.5 to 2 seconds after IN. The section stays armed, so later checks report it
        // again until OUT or a new IN.
        if (s.count > s.timeOut) {
            fprintf(stderr, "\n################# WATCHDOG : ");
            fprintf(stderr, "%s [%d] #################\n\n", kSectionNames[i], s.count);
            return i; /* later sections wait for the next period */
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Summary line, queue table, signals

extern "C" void __SML_CM_Debug_Message(void *property, uint8_t *str)
{
    if (property == nullptr)
        return;
    const auto *h = static_cast<const SML_HANDLE *>(property);
    // The index may belong to a pop session and lie beyond the per-index arrays. Entry 0 is then
    // shown, while idx still prints the real number.
    const uint32_t i = h->index < SML_MAX_INDEX ? h->index : 0;
    printf("[%s]func_type=0x%08X:idx=%2d:run=%d:sink[%d]=0x%08X:src[%d]=0x%08X:srcACT[%d]=0x%08X\n",
           str != nullptr ? reinterpret_cast<const char *>(str) : "SML", h->func_type, h->index, h->run, i, h->sink[i],
           i, h->src[i], i, h->srcAct[i]);
}

extern "C" QUEUE_MANAGER *__SML_CM_GetQueue(void) { return &g_queues; }

extern "C" int32_t __SML_CM_OpenSignalHandler(SML_SIGNAL_CALLBACK sigHandlerCallBack)
{
    // Stored before the handlers are installed, so a signal arriving straight away already finds
    // it. Null is allowed and skips the call.
    g_signal_callback = sigHandlerCallBack;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGBUS, SIGKILL, SIGSEGV, SIGTERM})
        signal(sig, SigExit); /* SIGKILL cannot be caught: no effect */
    return 1;
}

extern "C" int32_t __SML_SystemSignalHandlerCallBack(void)
{
    SML_LOG("__SML_SystemSignalHandlerCallBack, You need debugging\n");
    return 1;
}

// ---------------------------------------------------------------------------
// Teardown

void __SML_CM_Watchdog_Pause(bool paused) { g_watchdog_paused.store(paused); }

// The acquire pairs with the release in Set_Exit: a thread that sees the flag also sees what was
// written before it.
bool __SML_CM_Exit_Requested() { return g_exit.load(std::memory_order_acquire); }

// Blocks until there is an item for a running element and returns true, or returns false once exit
// is requested. The output arguments are also overwritten by dropped items, so they count only
// after true.
bool __SML_CM_Next_Input(KX_CM_QUEUE *q, const char *name, uint16_t index, uint32_t func, void *&item,
                         uint32_t &width, uint32_t &height, bool trace_stop)
{
    while (!__SML_CM_Exit_Requested()) {
        if (KXL_CM_QueueWaitandGetCount(q, name) == 0) {
            sched_yield();
            continue;
        }
        uint32_t channel = 0;
        if (KXL_CM_QueuePop(q, &item, name, &width, &height, &channel) != 0)
            continue;
        // Tested after the pop, so a stopped element goes on emptying its queue and does not start
        // again on old items.
        if (__SML_CM_Element_GetStatus(index, static_cast<int32_t>(func)) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (trace_stop)
                printf("[%s:%d] STOP\n", SML_FILE, __LINE__);
            continue; /* dropped */
        }
        return true;
    }
    return false;
}

void __SML_CM_Set_Exit(bool on)
{
    {
        std::lock_guard lock(g_sleep_mutex);
        g_exit.store(on, std::memory_order_release);
    }
    g_sleep_cv.notify_all();
}

bool __SML_CM_Sleep_ms(uint32_t ms)
{
    std::unique_lock lock(g_sleep_mutex);
    // True when the full time has passed, false when exit was requested, including before the
    // call. Callers can leave their loop on false.
    return !g_sleep_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_exit.load(); });
}

void __SML_CM_Reset()
{
    for (auto &row : g_run)
        for (auto &f : row)
            f.store(0);
    for (auto &f : g_prebuf)
        f.store(1);
    // Together with the 1s above this restores the starting state, so the next write clears the
    // table again.
    g_prebuf_written.store(false);
    g_watchdog_paused.store(false);
    {
        Pool &p = pool();
        std::lock_guard lock(p.m);
        // Before the first Mutex_Init no semaphore exists and the markers are not filled in.
        // Afterwards the flag can stay false, because the loop leaves each marker free.
        if (!p.first) {
            for (int i = 0; i < SML_MUTEX_POOL_SIZE; i++) {
                if (p.marker[i] == 1)
                    sem_destroy(&p.sem[i]);
                p.marker[i] = 0xFFFF;
            }
        }
    }
    // The slot is emptied in the same step that takes the pointer, so a later lookup finds null
    // instead of a queue that is being closed.
    for (auto &slot : g_queues.slot)
        KXL_CM_QueueDeInit(slot.exchange(nullptr));
    __SML_CM_Dump_Reset();
}

bool __SML_CM_Ldc_Table_Path(const char *name, char (&path)[65])
{
    static constexpr const char *kFolder = "/mnt/nand1/ldc/";
    const size_t n = name != nullptr ? strnlen(name, sizeof path) : 0;
    // The name has to be a plain file name, so the path stays inside the folder. The n == 0 test
    // comes first because it also catches null. The folder has 15 characters, so 49 more fit: 15 +
    // 49 = 64 plus the terminator fills the 65 bytes, and 50 is refused. On false, path is left
    // untouched.
    if (n == 0 || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strlen(kFolder) + n >= sizeof path)
        return false;
    snprintf(path, sizeof path, "%s%s", kFolder, name);
    return true;
}
