/*
 * adas_engine_board.cpp - see adas_engine_board.h.
 */
#include "adas_engine_board.h"

#include "adas_testing.h"
#include "board_root.h"
#include "kx_board.h"
#include "kx_test.h"
#include "process.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace adastest {

namespace {

// The segment is shared memory, released by ui_bb_shm_detach in the destructor; deleting it as a
// heap object would be undefined.
void no_delete(ShmMainSegment *) {}

// The hand-over word is a plain integer in memory shared with the engine process, so it is
// accessed through an atomic view. Masking the slot keeps the index at 0 or 1.
std::atomic_ref<uint32_t> new_word(ShmMainSegment &s, int slot)
{
    return std::atomic_ref<uint32_t>(s.main.ImgProc.Img[slot & 1].uNew);
}

} // namespace

EngineBoard::EngineBoard() : main_(nullptr, no_delete)
{
    if (ui_bb_shm_start(&info_) == 0)
        throw std::runtime_error("cannot create the segments");
    main_.reset(static_cast<ShmMainSegment *>(info_.info[SHM_IDX_MAIN]));
    set_usetup(installed_setup());
    MFT_SETUP m = product_setup();
    memcpy(info_.info[SHM_IDX_MFT_SETUP], &m, sizeof(m));
    MAIN_DATA &d = main_->main;
    d.tLdw_On = d.tFcw_On = d.tG2g_On = 1;
    d.uVssValid = 'A';
    d.ImgProc.Img[0].uLuminance = d.ImgProc.Img[1].uLuminance = 5;
    if (ShareMsgQueueOpen() != 0)
        throw std::runtime_error("cannot open the share queue");
    log_ = kx_sim_path("adas_engine.out");
}

EngineBoard::~EngineBoard()
{
    // wait_exit(0) collects an engine that has already ended; only one still running (-1) is sent
    // SIGUSR2 and given 10 s. The segments are detached after that.
    if (pid_ > 0 && wait_exit(0) == -1)
        kx_stop(pid_, SIGUSR2, 10000);
    ui_bb_shm_detach(&info_);
}

void EngineBoard::set_usetup(const CFG_SETUP &u)
{
    memcpy(info_.info[SHM_IDX_CFG_SETUP], &u, sizeof(u));
}

void EngineBoard::write_pid_file(const char *name)
{
    kx_write_file(kx_path(std::string("/tmp/") + name), std::to_string(getpid()) + "\n");
}

bool EngineBoard::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"adas_engine"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    pid_ = kx_spawn(argv, log_, err);
    if (pid_ < 0)
        ADD_FAILURE() << err;
    return pid_ > 0;
}

bool EngineBoard::wait_running(std::chrono::milliseconds timeout)
{
    return kxtest::wait_until(
        [this] {
            return std::atomic_ref<uint8_t>(main_->msg.bIsAdasRun).load() == 1;
        },
        timeout);
}

bool EngineBoard::start_in_step(const Frame &first, const std::vector<std::string> &args)
{
    using namespace std::chrono_literals;
    // The engine waits for both files before it enters its frame loop, so wait_running below would
    // time out without them.
    write_pid_file("share_pid");
    write_pid_file("pump_pid");
    if (!start(args))
        return false;
    if (!wait_running()) {
        ADD_FAILURE() << "the engine never ran its frame loop\n" << engine_log();
        return false;
    }
    const bool answered = kxtest::wait_until(
        [&] {
            // The result of put_frame is ignored on purpose: a slot still occupied keeps its
            // frame, and one emptied without an answer is filled again on the next round. Each
            // round gives the engine 200 ms to answer, and results takes that answer off the
            // queue, so the caller does not see it.
            put_frame(0, first, 0);
            return !results(1, 200ms).empty();
        },
        20s);
    if (!answered || !wait_slot_free(0)) {
        ADD_FAILURE() << "the engine never answered its first frame\n" << engine_log();
        return false;
    }
    return true;
}

int EngineBoard::wait_exit(int timeout_ms)
{
    // Also 0 once the end has been collected: the real status is returned a single time, because
    // pid_ is then reset so that the destructor signals no process that is gone.
    if (pid_ <= 0)
        return 0;
    int status = kx_wait(pid_, timeout_ms);
    if (status != -1)
        pid_ = -1;
    return status;
}

std::string EngineBoard::engine_log() const
{
    return kxtest::read_file(log_);
}

EngineBoard::Frame EngineBoard::grey_frame(uint8_t level)
{
    Frame f;
    f.y.assign(ADAS_Y_SIZE, level);
    // 128 is the neutral chroma value, so the picture is pure grey at the given level.
    f.u.assign(ADAS_UV_SIZE, 128);
    f.v.assign(ADAS_UV_SIZE, 128);
    return f;
}

EngineBoard::Frame EngineBoard::scene_frame(const roadscene::Scene &scene, double t,
                                            roadscene::FrameTruth *truth)
{
    Frame f;
    // render receives bare pointers, so the planes need their full size beforehand.
    f.y.resize(ADAS_Y_SIZE);
    f.u.resize(ADAS_UV_SIZE);
    f.v.resize(ADAS_UV_SIZE);
    roadscene::render(scene, t, roadscene::View::adas(), {f.y.data(), f.u.data(), f.v.data(), 640, 560},
                      truth);
    f.luminance = scene.luminance_class();
    return f;
}

uint32_t EngineBoard::slot_state(int s)
{
    return new_word(*main_, s).load(std::memory_order_acquire);
}

bool EngineBoard::put_frame(int s, const Frame &frame, uint32_t number)
{
    // The planes may be written only while the word is 0; otherwise the engine may still be
    // reading them.
    if (slot_state(s) != 0)
        return false;
    _IMAGE_DATA &slot = main_->main.ImgProc.Img[s & 1];
    memcpy(slot.arYbuf, frame.y.data(), ADAS_Y_SIZE);
    memcpy(slot.arUbuf, frame.u.data(), ADAS_UV_SIZE);
    memcpy(slot.arVbuf, frame.v.data(), ADAS_UV_SIZE);
    slot.uLock = number;
    std::atomic_ref<uint32_t>(slot.uLuminance).store(frame.luminance, std::memory_order_relaxed);
    // Stored last and with release order, so a reader that loads the 1 with acquire order also
    // sees the planes, the number and the light class. That is why the relaxed store above is
    // enough.
    new_word(*main_, s).store(1, std::memory_order_release);
    return true;
}

bool EngineBoard::wait_slot_free(int s, std::chrono::milliseconds timeout)
{
    return kxtest::wait_until([&] { return slot_state(s) == 0; }, timeout);
}

std::vector<AdasUiMsg> EngineBoard::drain()
{
    AdasUiMsg m;
    while (ShareMsgQueueRcv(&m, 0, 1) > 0)
        received_.push_back(m);
    std::vector<AdasUiMsg> out;
    // The swap leaves received_ empty, so no message is handed out twice.
    out.swap(received_);
    return out;
}

std::vector<AdasUiMsg> EngineBoard::results(size_t count, std::chrono::milliseconds timeout)
{
    // A timeout is not reported: the caller gets what has arrived, perhaps nothing, and must check
    // the size. There can also be more than count, since each poll empties the queue.
    kxtest::wait_until(
        [&] {
            AdasUiMsg m;
            while (ShareMsgQueueRcv(&m, 0, 1) > 0)
                received_.push_back(m);
            return received_.size() >= count;
        },
        timeout);
    std::vector<AdasUiMsg> out;
    out.swap(received_);
    return out;
}

} // namespace adastest
