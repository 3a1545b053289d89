/*
 * adas_engine_board.h - a board around a real adas_engine process, for
 * the hand-over tests: this process plays mculinkd (it creates the five
 * segments and /tmp/share_pid) and torvan's frame pump (it writes the
 * setups, /tmp/pump_pid and frames into the two slots, and reads the
 * engine's results from the share queue).
 */
#pragma once

#include "commonipc.h"
#include "roadscene.h"
#include "kx/setup_records.h"
#include "kx/shm_records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace adastest {

class EngineBoard {
  public:
    /* Segments, setups (installed_setup, product_setup), light class 5 in
     * both slots, the share queue open. Nothing runs yet. */
    EngineBoard();
    ~EngineBoard(); /* stops the engine (SIGKILL if it must), detaches */
    EngineBoard(const EngineBoard &) = delete;
    EngineBoard &operator=(const EngineBoard &) = delete;

    ShmMainSegment &seg() { return *main_; }
    void set_usetup(const CFG_SETUP &u);
    /* Writes /tmp/share_pid or /tmp/pump_pid as their programs would. */
    void write_pid_file(const char *name);

    /* Starts adas_engine with args; its output goes to engine_log(). */
    bool start(const std::vector<std::string> &args = {});
    /* Waits (up to timeout) until the engine runs its frame loop. */
    bool wait_running(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    pid_t pid() const { return pid_; }
    /* The engine's wait status once it ended, -1 while it runs after
     * waiting up to timeout_ms. */
    int wait_exit(int timeout_ms);
    std::string engine_log() const;

    /* The planes of one 640x560 frame. */
    struct Frame {
        std::vector<uint8_t> y, u, v;
        uint32_t luminance = 5;
    };
    static Frame grey_frame(uint8_t level);
    /* Writes both pid files, starts the engine with args and gets both
     * sides in step: first goes into slot 0 until a result comes back (the
     * engine's first pass drops frames written before it) and the slot is
     * free again, so the engine now waits on slot 1. False, with the
     * engine's log in the failure, when it does not come that far. */
    bool start_in_step(const Frame &first, const std::vector<std::string> &args = {});
    /* The driver-assistance frame of a road scene at time t (the 640x560
     * window at (640, 300) of the scene camera's picture), with the light
     * class the camera would report; its truth when asked. */
    static Frame scene_frame(const roadscene::Scene &scene, double t,
                             roadscene::FrameTruth *truth = nullptr);
    /* Copies frame into slot s if it is free (as the pump does: planes,
     * frame number, then the hand-over word); false when the slot still
     * holds an unprocessed frame. */
    bool put_frame(int s, const Frame &frame, uint32_t number);
    /* Waits until slot s is free again (the engine took and released it). */
    bool wait_slot_free(int s, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    uint32_t slot_state(int s);

    /* Share-queue messages received so far (waits up to timeout for at
     * least count of them). */
    std::vector<AdasUiMsg> results(size_t count, std::chrono::milliseconds timeout);
    std::vector<AdasUiMsg> drain();

  private:
    std::unique_ptr<ShmMainSegment, void (*)(ShmMainSegment *)> main_;
    shmeminfo info_{};
    pid_t pid_ = -1;
    std::string log_;
    std::vector<AdasUiMsg> received_;
};

} // namespace adastest
