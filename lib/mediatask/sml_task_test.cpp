/*
 * sml_task_test.cpp - the task model: initialisation,
 * creation by kind and index (and that creation never hangs when an
 * element cannot set itself up), start and stop by mask, version.
 */
#include "kx_test.h"
#include "kxl_host.h"
#include "sml.h"
#include "sml_common.h"
#include "sml_ve.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <future>
#include <mutex>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

/* The compositor's layer switch: the media layer reaches it
 * through a weak reference, so this definition stands in for it. */
namespace {
// Guards g_layers, because the switch below runs on whatever thread the media layer calls it from
// while the test thread reads the list.
std::mutex g_layers_mutex;
// One (layer, visible) pair per call, in call order; the tests compare order as well as content.
std::vector<std::pair<int32_t, int32_t>> g_layers;
} // namespace

// Hides nothing: it notes the call and reports success. The C linkage matters, since a mangled C++
// name would not satisfy the weak reference.
extern "C" int KXL_GX_Layer_Set_Visible(int32_t layer, int32_t visible)
{
    std::lock_guard lock(g_layers_mutex);
    g_layers.emplace_back(layer, visible);
    return 0;
}

namespace {

// Counts this process's threads from /proc/self/task, which has one numeric entry per thread; the
// test for a leading dot leaves out "." and "..". The calling thread is included, and a directory
// that cannot be opened gives 0.
int thread_count()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Gives each test an uninitialised media layer, cleared host simulations and a baseline thread
// count, and afterwards checks that the count has returned to that baseline.
class SmlTask : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        SML_Exit_Task();
        KXL_VI_Host_Reset();
        KXL_AE_Host_Reset();
        // Taken after SML_Exit_Task, so that no element thread is part of the baseline. The
        // expected counts in the tests are built on it.
        base_threads = thread_count();
        std::lock_guard lock(g_layers_mutex);
        // Emptied after the exit above, so a layer switched during that exit cannot show up in
        // this test's list.
        g_layers.clear();
    }
    void TearDown() override
    {
        SML_Exit_Task();
        KXL_VI_Host_Reset();
        KXL_AE_Host_Reset();
        EXPECT_EQ(threads_settled_at(base_threads), base_threads) << "every element thread joined";
    }

    /* SML_Create_Task that must return within 5 s. */
    SML_RET create(uint16_t index, uint32_t type, SML_HANDLE &h)
    {
        // The explicit async policy forces a real thread; a deferred call would never become ready
        // in wait_for. The lambda holds h by reference, which is sound because this function does
        // not return before the call has finished.
        auto f = std::async(std::launch::async, [&] { return SML_Create_Task(index, type, &h); });
        // Recording a failure and returning would not be enough: the destructor of a future from
        // std::async waits for its task, so the test would hang there instead.
        if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "SML_Create_Task hangs";
            std::abort(); /* the creator would wait forever */
        }
        return f.get();
    }

    // Fills only the slots of this index and leaves the rest of the handle alone, so callers pass
    // a zeroed handle. The index must be below SML_MAX_INDEX, the length of these arrays.
    static void encoder_params(SML_HANDLE &h, uint32_t index)
    {
        h.func_type = FUNC_TYPE_ENC_H264;
        h.index = index;
        h.run = 1;
        h.sink[index] = 8;
        // Routes each encoded record into the recording queue, the queue whose push_id the exit
        // test watches.
        h.src[index] = SML_SRC_KXQ_VIDEO;
        SML_VE_STR &v = h.stVideoEncoder[index];
        v.CodecType = KX_AVC_ENC;
        v.Width = 64;
        v.Height = 48;
        v.GOP = 10;
        v.FPS = 30;
        v.Bitrate = 300000;
        v.CBREn = 1;
        v.MinQuant = 24;
        v.MaxQuant = 51;
        v.DefaultQuant = 24;
    }

    // Same contract as encoder_params: a zeroed handle and an index of 0 to 3.
    static void capture_params(SML_HANDLE &h, uint32_t index)
    {
        h.func_type = FUNC_TYPE_VIDEOSRC;
        h.index = index;
        h.run = 1;
        h.sink[index] = SML_SINK_VIDEOSRC;
        // No routing bit, so the frames go to no other element; a test that wants a consumer
        // overwrites this word after the call.
        h.src[index] = 0;
        SML_VI_STR &v = h.stVIinout[index];
        v.enable = true;
        v.Width = 64;
        v.Height = 48;
        // The crop covers the whole 64x48 picture.
        v.stCropRect = {0, 0, 64, 48};
        v.framerate = 30;
    }

    /* The thread count once it is n, or after two seconds: a thread
     * that has been joined (an element's, or the one create() runs
     * SML_Create_Task on) can take a moment to leave /proc. */
    static int threads_settled_at(int n)
    {
        // The result of the wait is ignored on purpose: on a timeout the count is read again, so
        // the caller's EXPECT_EQ shows the real number.
        kxtest::wait_until([n] { return thread_count() == n; }, std::chrono::seconds(2));
        return thread_count();
    }

    // Takes the list and empties it, so each call reports only the switches made since the
    // previous one.
    std::vector<std::pair<int32_t, int32_t>> layers()
    {
        std::lock_guard lock(g_layers_mutex);
        auto l = g_layers;
        g_layers.clear();
        return l;
    }

    int base_threads = 0;
};

} // namespace

TEST_F(SmlTask, NothingWorksBeforeInit)
{
    SML_HANDLE h{};
    h.func_type = FUNC_TYPE_KX_POP_QUEUE;
    // Everything written to stdout is held until GetCapturedStdout, including messages of
    // assertions that fail in between.
    CaptureStdout();
    EXPECT_EQ(SML_Create_Task(0, FUNC_TYPE_KX_POP_QUEUE, &h), SML_RET_NEED_TO_INIT);
    EXPECT_EQ(SML_Start_Task(FUNC_TYPE_KX_POP_QUEUE), SML_RET_NEED_TO_INIT);
    EXPECT_EQ(SML_Stop_Task(FUNC_TYPE_KX_POP_QUEUE), SML_RET_NEED_TO_INIT);
    EXPECT_EQ(SML_Start_Task_IDX(0, FUNC_TYPE_KX_POP_QUEUE), SML_RET_NEED_TO_INIT);
    EXPECT_EQ(SML_Stop_Task_IDX(0, FUNC_TYPE_KX_POP_QUEUE), SML_RET_NEED_TO_INIT);
    SML_VERSION_INFO v{};
    // A marker that a filled record would overwrite, as the release year is 15.
    v.release_year = 99;
    SML_Get_VersionInfo(&v);
    SML_Print_VersionInfo();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(v.release_year, 99) << "filled nothing";
    EXPECT_TRUE(contains(out, "You should initialize the SML, first"));
    EXPECT_EQ(threads_settled_at(base_threads), base_threads) << "started nothing";
    EXPECT_EQ(SML_Get_Status(0, FUNC_TYPE_KX_POP_QUEUE), 0) << "works at any time";
}

TEST_F(SmlTask, InitDeInitAndVersion)
{
    CaptureStdout();
    EXPECT_EQ(SML_Init_Task(), SML_RET_OK);
    EXPECT_EQ(SML_Init_Task(), SML_RET_ALREADY_INIT);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "**************  SML Version  **************\n")) << out;
    // The date part is year, month and day in two digits each: 150204 matches the 15, 2 and 4
    // checked below.
    EXPECT_TRUE(contains(out, " VERSION   = 0.0.3/150204\n"));
    EXPECT_TRUE(contains(out, "The SML has Already Initialized."));
    SML_VERSION_INFO v{};
    // Five bytes: the four letters and the terminator. The name must survive, as the call fills
    // the numbers but not model_name.
    std::memcpy(v.model_name, "keep", 5);
    SML_Get_VersionInfo(&v);
    EXPECT_EQ(v.major_ver_num, 0);
    EXPECT_EQ(v.minor1_ver_num, 0);
    EXPECT_EQ(v.minor2_ver_num, 3);
    EXPECT_EQ(v.release_year, 15);
    EXPECT_EQ(v.release_month, 2);
    EXPECT_EQ(v.release_day, 4);
    EXPECT_STREQ(reinterpret_cast<char *>(v.model_name), "keep");
    EXPECT_EQ(SML_DeInit_Task(), SML_RET_OK);
    EXPECT_EQ(SML_DeInit_Task(), SML_RET_ALREADY_DEINIT);
}

TEST_F(SmlTask, CreateStartAndStopByMask)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_HANDLE h{};
    h.func_type = FUNC_TYPE_KX_POP_QUEUE;
    // Created stopped, so a status of 1 further down can only come from a start call.
    h.run = 0;
    // Index 5 is valid here because pop sessions run from 0 to 9, while other elements stop at 3.
    for (uint16_t i : {0, 1, 5}) {
        h.index = i;
        ASSERT_EQ(create(i, FUNC_TYPE_KX_POP_QUEUE, h), SML_RET_OK);
    }
    const int created = base_threads + 1 /* watchdog */ + 3;
    EXPECT_EQ(threads_settled_at(created), created);
    // The loop left 5 in the handle; it has to agree with the index argument again.
    h.index = 1;
    CaptureStdout();
    EXPECT_EQ(create(1, FUNC_TYPE_KX_POP_QUEUE, h), SML_RET_ALREADY_INIT);
    EXPECT_TRUE(contains(GetCapturedStdout(), "status:ALREADY INIT"));
    EXPECT_EQ(threads_settled_at(base_threads + 4), base_threads + 4) << "no second thread";

    EXPECT_EQ(SML_Get_Status(0, FUNC_TYPE_KX_POP_QUEUE), 0) << "the handle's run flag";
    // No audio encoder exists, nor pop sessions 2 and 3, yet their status becomes 1 below: the run
    // flag is kept per kind and index, whether or not an element was created.
    ASSERT_EQ(SML_Start_Task(FUNC_TYPE_KX_POP_QUEUE | FUNC_TYPE_AUDIOENC), SML_RET_OK);
    for (uint16_t i = 0; i < 4; i++)
        EXPECT_EQ(SML_Get_Status(i, FUNC_TYPE_KX_POP_QUEUE), 1) << i;
    EXPECT_EQ(SML_Get_Status(5, FUNC_TYPE_KX_POP_QUEUE), 0) << "sessions 4-9 keep their own flag";
    EXPECT_EQ(SML_Get_Status(2, FUNC_TYPE_AUDIOENC), 1);
    ASSERT_EQ(SML_Stop_Task_IDX(2, FUNC_TYPE_KX_POP_QUEUE), SML_RET_OK);
    EXPECT_EQ(SML_Get_Status(2, FUNC_TYPE_KX_POP_QUEUE), 0);
    EXPECT_EQ(SML_Get_Status(3, FUNC_TYPE_KX_POP_QUEUE), 1);
    ASSERT_EQ(SML_Stop_Task(FUNC_TYPE_KX_POP_QUEUE), SML_RET_OK);
    for (uint16_t i = 0; i < 4; i++)
        EXPECT_EQ(SML_Get_Status(i, FUNC_TYPE_KX_POP_QUEUE), 0) << i;
    EXPECT_EQ(SML_Get_Status(2, FUNC_TYPE_AUDIOENC), 1) << "not in the mask";
    ASSERT_EQ(SML_Start_Task_IDX(3, FUNC_TYPE_KX_POP_QUEUE), SML_RET_OK);
    EXPECT_EQ(SML_Get_Status(3, FUNC_TYPE_KX_POP_QUEUE), 1);
    EXPECT_EQ(SML_Get_Status(0, FUNC_TYPE_KX_POP_QUEUE), 0);

    /* Kinds the mask operations leave alone. */
    __SML_CM_Element_Set_RunStop(0, FUNC_TYPE_FILESRC, 1);
    // The flag of index 0 was set directly beforehand, so a stop that took effect would show as 0.
    // Index 1 was never set, so a start that took effect would show as 1.
    SML_Stop_Task(FUNC_TYPE_FILESRC | FUNC_TYPE_AUDIOENC_QUEUE);
    EXPECT_EQ(SML_Get_Status(0, FUNC_TYPE_FILESRC), 1);
    SML_Start_Task(FUNC_TYPE_FILESRC | FUNC_TYPE_AUDIOENC_QUEUE);
    EXPECT_EQ(SML_Get_Status(1, FUNC_TYPE_FILESRC), 0);
    EXPECT_EQ(SML_Get_Status(1, FUNC_TYPE_AUDIOENC_QUEUE), 0);
    // Start by index accepts only 0 to 3 even for pop sessions, although creation takes session 5.
    EXPECT_EQ(SML_Start_Task_IDX(4, FUNC_TYPE_KX_POP_QUEUE), SML_RET_INVALID_VALUE);
}

TEST_F(SmlTask, EncoderRestartAfterMenuEmptiesTheQueueOnce)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    KX_VE_MEMORY_HANDLE mem{};
    ASSERT_EQ(data_queue_init(-1, 2, &mem), 1);
    uint8_t block[64] = {};
    ASSERT_EQ(data_queue_push_audio2(block, 64), 1);
    // The push_id read through this pointer serves as the probe: 1 after one push, 0 once the
    // queue has been emptied.
    KX_DATA_QUEUE *q = data_queue_get_memory();

    CaptureStdout();
    SML_Start_Task(FUNC_TYPE_ENC_H264);
    EXPECT_EQ(q->push_id, 1u) << "the first start after loading keeps the queue";
    SML_Stop_Task(FUNC_TYPE_ENC_H264);
    SML_Start_Task(FUNC_TYPE_ENC_H264);
    EXPECT_EQ(q->push_id, 0u) << "a start after a stop empties it";
    ASSERT_EQ(data_queue_push_audio2(block, 64), 1);
    SML_Start_Task(FUNC_TYPE_ENC_H264);
    EXPECT_EQ(q->push_id, 1u) << "a second start without a stop does not";
    const std::string out = GetCapturedStdout();
    size_t menu = 0;
    // Counts the occurrences by searching again one character past each hit. Three starts and one
    // stop must print the line once.
    for (size_t at = out.find("Now, System entered MENU mode."); at != std::string::npos;
         at = out.find("Now, System entered MENU mode.", at + 1))
        menu++;
    EXPECT_EQ(menu, 1u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(__SML_CM_Element_Get_RunStop_Of_VE_For_PrebuffNumber(i), 1);
}

TEST_F(SmlTask, StoppingCaptureHidesTheVideoLayers)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_Stop_Task(FUNC_TYPE_VIDEOSRC);
    // Capture index 0 maps to layer 4 and index 1 to layer 5. No capture was created, so the
    // hiding does not depend on a running element.
    EXPECT_EQ(layers(), (std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {5, 0}})) << "even with one camera";
    SML_Stop_Task_IDX(1, FUNC_TYPE_VIDEOSRC);
    EXPECT_EQ(layers(), (std::vector<std::pair<int32_t, int32_t>>{{5, 0}}));
    // Only indices 0 and 1 own a video layer, so index 2 switches nothing.
    SML_Stop_Task_IDX(2, FUNC_TYPE_VIDEOSRC);
    EXPECT_TRUE(layers().empty());
    SML_Stop_Task(FUNC_TYPE_USBSRC);
    // USB sources have their own pair, layers 8 and 9.
    EXPECT_EQ(layers(), (std::vector<std::pair<int32_t, int32_t>>{{8, 0}, {9, 0}}));
    SML_Start_Task(FUNC_TYPE_VIDEOSRC);
    EXPECT_TRUE(layers().empty());
}

TEST_F(SmlTask, RefusedCreations)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_HANDLE h{};
    EXPECT_EQ(create(4, FUNC_TYPE_ENC_H264, h), SML_RET_INVALID_VALUE) << "index out of range";
    EXPECT_EQ(create(10, FUNC_TYPE_KX_POP_QUEUE, h), SML_RET_INVALID_VALUE);
    // Called directly, because create() takes a reference and cannot pass a null handle.
    EXPECT_EQ(SML_Create_Task(0, FUNC_TYPE_ENC_H264, nullptr), SML_RET_INVALID_HANDLE);
    // 0x30 is 16 + 32, the text overlay and H.264 bits together. Start and stop accept such a
    // mask, but creation matches a single kind and returns OK without doing anything.
    EXPECT_EQ(create(0, 0x30, h), SML_RET_OK) << "not a kind: nothing done";
    // The one extra thread is the watchdog that SML_Init_Task started.
    EXPECT_EQ(threads_settled_at(base_threads + 1), base_threads + 1)
        << "no refused creation starts a thread";
}

TEST_F(SmlTask, FailedCaptureStartReleasesTheCreator)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_HANDLE h{};
    capture_params(h, 0);
    KXL_VI_Host_Fail_Start(0, 1);
    CaptureStdout();
    EXPECT_EQ(create(0, FUNC_TYPE_VIDEOSRC, h), SML_RET_NO_INIT);
    EXPECT_TRUE(contains(GetCapturedStdout(), "__SML_VI_Initialize failed, index:0"));
    EXPECT_EQ(threads_settled_at(base_threads + 1), base_threads + 1)
        << "the capture thread has ended";
    /* The set-up state went back: the next try sets up for itself. */
    KXL_VI_Host_Fail_Start(0, 0);
    EXPECT_EQ(create(0, FUNC_TYPE_VIDEOSRC, h), SML_RET_OK);
    // An OK from creation only says that the element set itself up; two frames show that the
    // capture really runs.
    EXPECT_TRUE(kxtest::wait_until([] { return KXL_VI_Host_Frames(0) >= 2; }));
}

TEST_F(SmlTask, FailedQueueCreationStopsTheEncoder)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_HANDLE h{};
    encoder_params(h, 0);
    // Not reset before the second create() below, which succeeds, so the injected failure is used
    // up by the first attempt.
    KXL_CM_Host_Fail_Allocs(1);
    CaptureStdout();
    EXPECT_EQ(create(0, FUNC_TYPE_ENC_H264, h), SML_RET_NO_INIT);
    EXPECT_TRUE(contains(GetCapturedStdout(), "Init data queue fail!!"));
    EXPECT_EQ(threads_settled_at(base_threads + 1), base_threads + 1) << "no encoder thread";
    EXPECT_EQ(data_queue_get_memory(), nullptr);
    EXPECT_EQ(__SML_CM_GetQueue()->slot[4].load(), nullptr) << "no input queue to feed";
    /* Once memory is there, the encoder starts. */
    EXPECT_EQ(create(0, FUNC_TYPE_ENC_H264, h), SML_RET_OK);
    EXPECT_NE(data_queue_get_memory(), nullptr);
    EXPECT_NE(__SML_VE_Get_MutexID(), -1);
}

TEST_F(SmlTask, ExhaustedSemaphorePoolFailsLoudly)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    // Takes every semaphore of the pool, so the encoder finds none left for its own lock.
    for (int i = 0; i < SML_MUTEX_POOL_SIZE; i++)
        ASSERT_NE(__SML_CM_Mutex_Init(), SML_MUTEX_NONE);
    SML_HANDLE h{};
    encoder_params(h, 1);
    CaptureStdout();
    EXPECT_EQ(create(1, FUNC_TYPE_ENC_H264, h), SML_RET_NO_INIT);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(contains(out, "MAX mutex number = 60")) << out;
    EXPECT_TRUE(contains(out, "cannot be serialised")) << out;
    EXPECT_EQ(__SML_VE_Get_MutexID(), -1);
    EXPECT_EQ(threads_settled_at(base_threads + 1), base_threads + 1);
    // The same handle serves again: index 1 and the run flag stay, and only the kind and the JPEG
    // record change.
    h.func_type = FUNC_TYPE_ENC_JPEG;
    h.tJpegInfo[1] = SML_JE_STR{nullptr, 0, 64, 48, KX_JPEG_ENC, 80, 0};
    EXPECT_EQ(create(1, FUNC_TYPE_ENC_JPEG, h), SML_RET_NO_INIT) << "the JPEG element as well";
}

TEST_F(SmlTask, ExitJoinsEveryThreadAndAllowsAFreshStart)
{
    ASSERT_EQ(SML_Init_Task(), SML_RET_OK);
    SML_HANDLE h{};
    capture_params(h, 0);
    // Replaces the empty routing word, so captured frames enter the encoder's queue.
    h.src[0] = SML_SRC_Q_ENCODER;
    ASSERT_EQ(create(0, FUNC_TYPE_VIDEOSRC, h), SML_RET_OK);
    SML_HANDLE e{};
    encoder_params(e, 0);
    ASSERT_EQ(create(0, FUNC_TYPE_ENC_H264, e), SML_RET_OK);
    SML_HANDLE n{};
    n.func_type = FUNC_TYPE_KX_POP_QUEUE;
    n.index = 0;
    n.run = 1;
    ASSERT_EQ(create(0, FUNC_TYPE_KX_POP_QUEUE, n), SML_RET_OK);
    // Three pushed records prove the whole path from capture through encoder to recording queue.
    // The pointer can still be null, and push_id is written by another thread, hence the null
    // check and the atomic read.
    ASSERT_TRUE(kxtest::wait_until([] {
        KX_DATA_QUEUE *q = data_queue_get_memory();
        return q != nullptr && std::atomic_ref<uint32_t>(q->push_id).load(std::memory_order_acquire) >= 3;
    })) << "frames reach the recording queue";
    // Watchdog, capture, encoder and pop session make four.
    EXPECT_EQ(threads_settled_at(base_threads + 4), base_threads + 4);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SML_Exit_Task(), SML_RET_OK);
    // The exit happens while all the elements are running, so this bounds how long they may take
    // to notice it and be joined.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(threads_settled_at(base_threads), base_threads);
    EXPECT_EQ(data_queue_get_memory(), nullptr);
    EXPECT_EQ(SML_Init_Task(), SML_RET_OK) << "initialised afresh";
    EXPECT_EQ(create(0, FUNC_TYPE_KX_POP_QUEUE, n), SML_RET_OK) << "created afresh";
}
