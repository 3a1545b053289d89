/*
 * kx_recorder.cpp - the recorder in a test's own process.
 */
#include "kx_recorder.h"

#include "board_sounds.h"

#include "disk.manager.h"
#include "dvr_fileman.h"
#include "event.manager.h"
#include "kx_board.h"
#include "kx_card.h"
#include "process.h"
#include "record.manager.h"
#include "record.write_avi1.h"
#include "sml.glue.h"
#include "system.msg.h"
#include "system.setup.h"
#include "system.sound.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/time.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kxtest {

void RecorderTest::SetUp()
{
    std::string err;
    cmdserver_ = kx_spawn({"cmdserver"}, board.path("/sim/cmdserver.out"), err);
    ASSERT_GT(cmdserver_, 0) << err;
    SysMsgOpen();
    DefaultSetupConfig();
    EventResetState();
    audio_output_open();
    ASSERT_EQ(init_notify(), 0);
}

void RecorderTest::TearDown()
{
    // Taken down in the reverse order of card() and recorder(): record manager, media layer, file
    // manager, disk manager. The calls are made whether or not the test brought those parts up.
    deinit_recoding();
    write_avi1_msg_close();
    write_avi1_event_msg_close();
    sml_release();
    FileManageStop();
    deinit_disk_manager();
    if (cmdserver_ > 0)
        kx_stop(cmdserver_, SIGTERM, 2000);
    deinit_notify();
    SysMsgClose(); /* wakes the sound thread, which then ends */
    // Asked again until it gives 0, since the sound thread ends only after SysMsgClose(). The
    // result is not checked: a thread that outlasts the 5 s does not fail the test.
    wait_until([] { return deinit_notify() == 0; }, 5s);
}

void RecorderTest::card(uint64_t capacity, uint32_t cluster)
{
    // A failed ASSERT leaves only this method, not the test that called it. The test goes on
    // unless it looks for a fatal failure itself.
    ASSERT_EQ(kx_card_insert(capacity, cluster), 0);
    ASSERT_EQ(init_disk_manager(), 1);
    if (DiskManagerIsReady())
        restartFileManager();
}

void RecorderTest::recorder()
{
    // The order matters: the picture size is set over what the set-up left, and before the record
    // manager starts with it.
    sml_param_setup();
    for (SML_PARAM &p : sml_param) {
        p.width = 320;
        p.height = 240;
    }
    ASSERT_EQ(init_recoding(), 0);
}

bool RecorderTest::start_recording()
{
    RecordPostReady();
    RecordPostStart(RECORD_SILENT);
    return wait_until(
        [this] {
            // Both are needed: a frame in the open file, and a mode of exactly these two flags.
            // Any further flag in the mode keeps the wait going until its 10 s are over.
            return front_frames_written() > 0 &&
                   get_record_system_mode() == (RECORD_MODE_CONTINUOUS | RECORD_STATUS_NORMAL);
        },
        10s);
}

std::vector<std::string> RecorderTest::sounds()
{
    return kx_board_sounds_played(board.root());
}

bool RecorderTest::played(const std::string &sound)
{
    std::vector<std::string> s = sounds();
    return std::find(s.begin(), s.end(), sound) != s.end();
}

std::vector<std::string> RecorderTest::files(const char *folder, const char *ext)
{
    return files_with(board.path(folder), ext);
}

namespace {

/* Front frames in a writer's open file, -1 without one. */
int front_frames_of(WRITE_AVI *w)
{
    if (w == nullptr)
        return -1;
    pthread_mutex_lock(&w->mutex);
    // The file pointer is tested and followed under one hold of the writer's mutex, so the file
    // cannot be closed in between by a thread that takes the same mutex.
    int n = w->ch[0].fp != nullptr ? static_cast<int>(w->ch[0].fp->video[0].frames) : -1;
    pthread_mutex_unlock(&w->mutex);
    return n;
}

} // namespace

int RecorderTest::front_frames_written()
{
    return front_frames_of(write_avi1_context());
}

int RecorderTest::event_frames_written()
{
    return front_frames_of(write_avi1_event_context());
}

std::vector<std::string> files_with(const std::string &dir, const char *ext)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields an empty list and no exception. The
    // extension is compared with its dot and by case: ".AVI" is not ".avi".
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ext)
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

double wall_clock()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Microseconds become the fraction: 12 s and 500000 us give 12.5. This clock can be set while
    // a test runs, so a difference of two readings may jump.
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

} // namespace kxtest
