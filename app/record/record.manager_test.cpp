/*
 * record.manager_test.cpp - the record manager on a card, with the media
 * layer's capture and encoder running: continuous recording, an event file
 * and the return to normal files, an event flush that cannot end, and
 * records the queue overwrote before they were written.
 */
#include "record.manager.h"

#include "disk.manager.h"
#include "dvr_fileman.h"
#include "event.manager.h"
#include "kx/kx_fsh.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_recorder.h"
#include "kx_test.h"
#include "kxq.h"
#include "process.h"
#include "record.write_avi1.h"
#include "recording_fixture.h"
#include "riff_walk.h"
#include "sml.glue.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"
#include "ui.api.h"

#include <csignal>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RecordManager : public kxtest::RecorderTest {
  protected:
    void SetUp() override
    {
        kxtest::RecorderTest::SetUp();
        card();
        ASSERT_EQ(DiskManagerIsReady(), 1);
        recorder();
    }

    /* Ready and silent start, as at start-up; true once a normal file is open. */
    bool start_recording()
    {
        RecordPostReady();
        RecordPostStart(0);
        return kxtest::wait_until([] { return write_avi1_get_file() == 1; }, 10s) &&
               kxtest::wait_until([] { return get_record_system_mode() ==
                                              (RECORD_MODE_CONTINUOUS | RECORD_STATUS_NORMAL); });
    }

    /* A manual event whose window ends in the given seconds; true once its
     * file is open. */
    bool start_manual_event(int32_t seconds)
    {
        int32_t now = static_cast<int32_t>(time(nullptr));
        EVENT_WINDOW manual = {0xFFFF, 4, now, now + seconds};
        if (event_start(&manual) != 1)
            return false;
        RecordPostEventStart();
        return kxtest::wait_until([] { return write_avi1_event_get_file() == 1; }, 5s);
    }
};

/* A header of a front P frame with the given payload length. */
std::vector<uint8_t> p_frame(uint32_t payload, uint32_t sec)
{
    std::vector<uint8_t> r(KX_FSH_SIZE + payload, 0x33);
    kx::KX_FSH_FIELDS f;
    f.startcode = KX_FSH_STARTCODE;
    f.version = KX_FSH_VERSION;
    f.fshlength = static_cast<uint32_t>(r.size());
    f.time = sec;
    f.codec_type = KX_FSH_CODEC_H264;
    f.v_length = payload;
    f.fld_split = 1;
    kx::fsh_pack(f, std::span<uint8_t>(r));
    return r;
}

} // namespace

namespace {

/* The manager's thread cannot have its stack (in a death test's child: a
 * board without programs, which the child's exit removes). */
[[noreturn]] void init_without_memory_for_a_thread()
{
    UIAPI_IMG_DRAW_LiveScreen(); /* its helper thread runs before the limit */
    if (kxtest::limit_address_space(4 << 20) != 0)
        exit(2);
    int rc = init_recoding();
    exit(rc < 0 && get_record_system_mode() == 0 && RecordIsActive() == 0 ? 0 : 1);
}

} // namespace

using RecordManagerStart = kxtest::RecorderTest;
using RecordManagerInit = kxtest::BoardTest;

TEST_F(RecordManagerInit, AThreadThatCannotStartIsAnErrorAndLeavesNoManager)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow memory needs the whole address space";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(init_without_memory_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RecordManager, ContinuousRecordingWritesNormalFilesAndStopClosesThem)
{
    ASSERT_TRUE(start_recording());
    EXPECT_EQ(RecordIsActive(), 1);
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_NORMAL);
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 40; }, 10s));
    RecordPostStop(0);
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
    std::vector<std::string> avis = files("/mnt/mmc/normal");
    ASSERT_EQ(avis.size(), 1u);
    EXPECT_TRUE(std::regex_search(avis[0], std::regex(R"(/\d{8}_\d{6}_I1\.avi$)"))) << avis[0];
    RiffReport r = riff_walk(avis[0]);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    EXPECT_EQ(r.index[0].flags, 16u) << "the file starts with a key frame";
    EXPECT_GT(r.count("00dc"), 40);
    EXPECT_EQ(r.streams[0].width, 320u);
}

TEST_F(RecordManager, EventFileThenNormalRecordingResumesAtAKeyFrame)
{
    ASSERT_TRUE(start_recording());
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 30; }, 10s));
    int32_t now = static_cast<int32_t>(time(nullptr));
    EVENT_WINDOW impact = {1, 1, now, now + 2};
    ASSERT_EQ(event_start(&impact), 1);
    RecordPostEventStart();
    ASSERT_TRUE(kxtest::wait_until([] { return RecordIsEventActive() == 1; }, 5s));
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_IMPACT);
    RecordPostEventStart(); /* a second start during the event is ignored */
    ASSERT_TRUE(kxtest::wait_until([] { return write_avi1_event_get_file() == 1; }, 5s));

    RecordPostEventStop(0); /* end at the window's end time */
    ASSERT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) == 0; },
        10s));
    EventResetState();
    ASSERT_TRUE(kxtest::wait_until([] { return write_avi1_get_file() == 1; }, 5s))
        << "normal recording resumes";
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 10; }, 10s));
    RecordPostStop(0);
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));

    std::vector<std::string> ev = files("/mnt/mmc/event");
    ASSERT_EQ(ev.size(), 1u) << "one event file";
    EXPECT_TRUE(std::regex_search(ev[0], std::regex(R"(/event/\d{8}_\d{6}_E1\.avi$)"))) << ev[0];
    RiffReport e = riff_walk(ev[0]);
    ASSERT_TRUE(e.ok()) << riff_describe(e);
    EXPECT_EQ(e.index[0].flags, 16u);
    std::vector<std::string> normal = files("/mnt/mmc/normal");
    ASSERT_EQ(normal.size(), 2u) << "the file before the event and the one after";
    for (const std::string &n : normal) {
        RiffReport r = riff_walk(n);
        ASSERT_TRUE(r.ok()) << riff_describe(r);
        EXPECT_EQ(r.index[0].flags, 16u) << n;
    }
}

/* A stop and a start again, as a card pulled out and put back brings them:
 * the start empties the queue, and the new file takes frames from the start
 * on, not once the queue has refilled up to where the session had read. */
TEST_F(RecordManager, StartAfterStopRecordsFromTheStartOn)
{
    ASSERT_TRUE(start_recording());
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 200; }, 60s))
        << "the session has read well into the queue";
    RecordPostStop(RECORD_SILENT);
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
    ASSERT_EQ(files("/mnt/mmc/normal").size(), 1u);

    const double started = kxtest::wall_clock();
    RecordPostStart(RECORD_SILENT);
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 0; }, 60s));
    RecordPostStop(RECORD_SILENT);
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
    std::vector<std::string> avis = files("/mnt/mmc/normal");
    ASSERT_EQ(avis.size(), 2u);
    double first = 0, last = 0;
    ASSERT_TRUE(recording_frame_times(avis[1], &first, &last)) << avis[1];
    /* the first key frame after the start: within a group of pictures of
     * it, with room for a loaded host */
    EXPECT_LT(first - started, 3.0) << "the new recording begins at the start";
}

TEST_F(RecordManager, EventFlushThatCannotEndDoesNotHangTheManager)
{
    ASSERT_TRUE(start_recording());
    ASSERT_TRUE(start_manual_event(20));
    /* no more records come, and the card is pulled out during the flush */
    sml_element_stop(SML_SET_ENCODER);
    RecordPostEventStop(0);
    ASSERT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_STATUS_FLUSHING) != 0; }, 5s));
    ASSERT_EQ(kx_card_eject(), 0);
    EXPECT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_STATUS_FLUSHING) == 0; }, 5s))
        << "the manager ends the flush itself";
    EXPECT_EQ(write_avi1_event_get_file(), 0) << "the event file is closed";
    /* and it goes on handling messages */
    RecordPostStop(RECORD_SILENT);
    EXPECT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
}

TEST_F(RecordManager, CardThatFillsDuringAnEventFileIsReportedToTheDiskManager)
{
    ASSERT_TRUE(start_recording());
    ASSERT_TRUE(start_manual_event(20));
    ASSERT_TRUE(kxtest::wait_until([this] { return event_frames_written() > 0; }, 10s));
    SysMsgFlush(MSG_TYPE_DISK);

    /* the card takes no more bytes: every write of the event file fails */
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    WRITE_AVI *w = write_avi1_event_context();
    pthread_mutex_lock(&w->mutex);
    int moved = w->ch[0].fp != nullptr ? dup2(full, w->ch[0].fp->fd) : -1;
    pthread_mutex_unlock(&w->mutex);
    close(full);
    ASSERT_GE(moved, 0);

    /* the disk manager (whose loop takes no messages before the power loop
     * runs) finds the failure on its address */
    EXPECT_TRUE(kxtest::wait_until(
        [] {
            SYS_MSG msg;
            while (SysMsgRecv(&msg, MSG_TYPE_DISK, 1) > 0)
                if (msg.id == MSG_DISK_RECORD_FAIL)
                    return true;
            return false;
        },
        10s))
        << "a failed event write is not reported";
    RecordPostStop(RECORD_SILENT);
    EXPECT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
}

TEST_F(RecordManager, RecordOverwrittenInTheQueueIsDroppedNotWritten)
{
    ASSERT_TRUE(start_recording());
    ASSERT_TRUE(kxtest::wait_until([this] { return front_frames_written() > 0; }, 10s));
    sml_nq_onoff(0, 0); /* the session stops; records are handed over by hand */
    usleep(200 * 1000);
    int before = front_frames_written();

    uint32_t sec = static_cast<uint32_t>(time(nullptr));
    std::vector<uint8_t> good = p_frame(500, sec);
    std::vector<uint8_t> copy(good.begin(), good.begin() + KX_FSH_SIZE);
    EXPECT_EQ(record_proc_normal_cb(copy.data(), reinterpret_cast<int8_t *>(good.data())), 0);
    EXPECT_EQ(front_frames_written(), before + 1);

    /* the queue wrote another record over it after the session read it */
    std::vector<uint8_t> overwritten = p_frame(500, sec);
    kx::fsh_set(std::span<uint8_t>(overwritten), kx::FshField::ch_seq, 77);
    EXPECT_EQ(record_proc_normal_cb(copy.data(), reinterpret_cast<int8_t *>(overwritten.data())), 0);
    EXPECT_EQ(front_frames_written(), before + 1) << "dropped, not written";

    /* lengths that cannot be: not read past the record */
    std::vector<uint8_t> bad = p_frame(500, sec);
    kx::fsh_set(std::span<uint8_t>(bad), kx::FshField::v_length, 4000);
    std::vector<uint8_t> bad_copy(bad.begin(), bad.begin() + KX_FSH_SIZE);
    EXPECT_EQ(record_proc_normal_cb(bad_copy.data(), reinterpret_cast<int8_t *>(bad.data())), 0);
    EXPECT_EQ(front_frames_written(), before + 1);

    /* a session marking an audio record skipped is not an overwrite */
    std::vector<uint8_t> marked = good;
    kx::fsh_set(std::span<uint8_t>(marked), kx::FshField::net_skip, 1);
    EXPECT_EQ(record_proc_normal_cb(copy.data(), reinterpret_cast<int8_t *>(marked.data())), 0);
    EXPECT_EQ(front_frames_written(), before + 2);
}

/* Shutdown finds no bus to wake the manager while a handler runs (the
 * ready, held in its open of the normal file): the handler finishes with
 * its own record, and the thread ends by itself and closes the sessions
 * the handler opened. */
TEST_F(RecordManager, ShutdownThatCannotWakeTheManagerLetsItsHandlerFinish)
{
    ASSERT_EQ(kxtest::threads_named("record_manager"), 1);
    WRITE_AVI *w = write_avi1_context();
    ASSERT_NE(w, nullptr);
    pthread_mutex_lock(&w->mutex);
    RecordPostReady();
    const bool in_open = kxtest::wait_until(
        [] { return get_record_system_mode() == (RECORD_MODE_CONTINUOUS | RECORD_STATUS_NORMAL); }, 10s);
    SysMsgClose(); /* the wake-up cannot be sent */
    const int rc = deinit_recoding();
    const int active = RecordIsActive();
    pthread_mutex_unlock(&w->mutex);
    ASSERT_TRUE(in_open) << "the ready chose continuous recording";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(active, 0) << "the record is taken away from other threads at once";

    EXPECT_TRUE(kxtest::wait_until([] { return kxtest::threads_named("record_manager") == 0; }, 10s))
        << "the manager ends by itself";
    EXPECT_EQ(write_avi1_get_file(), 1) << "the handler went on to open the normal file";
    KXQ_SESSION_INFO info;
    EXPECT_EQ(data_queue_get_session_info(0, &info), -1) << "the normal session is closed";
    EXPECT_EQ(data_queue_get_session_info(1, &info), -1) << "the event session is closed";
}

TEST_F(RecordManagerStart, WithoutACardStartOnlyLogs)
{
    /* the slot is empty from the start: the disk manager has no card */
    ASSERT_EQ(init_disk_manager(), 1);
    ASSERT_EQ(DiskManagerIsReady(), 0);
    recorder();
    RecordPostReady();
    RecordPostStart(0);
    usleep(500 * 1000);
    EXPECT_EQ(get_record_system_mode(), 0u);
    EXPECT_EQ(write_avi1_get_file(), 0);
}

TEST_F(RecordManager, StartAndStopPromptsUnlessSilent)
{
    const std::string inf_start = "1606:inf_start.pcm", bb_exit = "1621:bb_exit.pcm";
    ASSERT_TRUE(start_recording()); /* ready with 0: a prompt; the start-up start is silent */
    ASSERT_TRUE(kxtest::wait_until([this] { return sounds().size() >= 1; }, 5s));
    RecordPostStop(0); /* RecordPostStop always sends 64 */
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
    usleep(700 * 1000);
    EXPECT_EQ(sounds(), (std::vector<std::string>{inf_start})) << "silent stop";

    RecordPostUserStart();
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() != 0; }, 5s));
    RecordPostUserStop();
    ASSERT_TRUE(kxtest::wait_until([] { return get_record_system_mode() == 0; }, 5s));
    ASSERT_TRUE(kxtest::wait_until([this] { return sounds().size() >= 3; }, 5s));
    EXPECT_EQ(sounds(), (std::vector<std::string>{inf_start, inf_start, bb_exit}));
}

TEST_F(RecordManager, WithContinuousRecordingOffOnlyEventsAreRecorded)
{
    stUsetup.usInfiniteEnable = 0;
    RecordPostReady();
    RecordPostStart(0);
    const int pushed = data_queue_get_push_wr_idx();
    ASSERT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_MODE_EVENT_ONLY) != 0; }, 10s));
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_EVENT_ONLY);
    /* The mode is chosen at ready already; the start has run once the
     * encoder fills the queue. */
    ASSERT_TRUE(kxtest::wait_until([&] { return data_queue_get_push_wr_idx() != pushed; }, 10s));
    usleep(1500 * 1000); /* the event file begins in the past */
    EXPECT_EQ(write_avi1_get_file(), 0) << "no normal files";

    int32_t now = static_cast<int32_t>(time(nullptr));
    /* Records go on to the window's end after the stop: whole seconds
     * of video however few the pre-buffer holds. */
    EVENT_WINDOW manual = {0xFFFF, 4, now, now + 3};
    ASSERT_EQ(event_start(&manual), 1);
    RecordPostEventStart();
    ASSERT_TRUE(kxtest::wait_until([] { return write_avi1_event_get_file() == 1; }, 5s));
    EXPECT_EQ(get_record_ui_mode(), RECORD_UI_MANUAL);
    RecordPostEventStop(0);
    ASSERT_TRUE(kxtest::wait_until(
        [] { return (get_record_system_mode() & RECORD_STATUS_FLUSHING) == 0 &&
                    write_avi1_event_get_file() == 0; }, 10s));
    EXPECT_TRUE(files("/mnt/mmc/normal").empty());
    EXPECT_EQ(files("/mnt/mmc/event").size(), 1u) << "the event is recorded";
}
