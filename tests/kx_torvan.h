/*
 * kx_torvan.h - torvan running on a test's board, as the board runs it:
 * the log daemon and the command server beside it, the shared memory that
 * mculinkd would make, and torvan started (and restarted, or killed as a
 * power cut kills it) on the same board root.
 */
#pragma once

#include "kx_test.h"

#include <chrono>
#include <string>
#include <sys/types.h>

#include "commonipc.h"

namespace kxtest {

class TorvanBoard {
  public:
    explicit TorvanBoard(const BoardRoot &board) : board_(board) {}
    ~TorvanBoard();
    TorvanBoard(const TorvanBoard &) = delete;
    TorvanBoard &operator=(const TorvanBoard &) = delete;

    /* Log daemon, command server, the shared memory and /tmp/share_pid. */
    bool start_services(std::string &err);
    /* Starts torvan; true once its power loop runs (/tmp/mcu_fifo). */
    bool start_torvan(std::chrono::milliseconds timeout = kBoardBound);
    /* Kills torvan with sig and waits for it; its pid files stay as a power
     * cut leaves them. */
    void kill_torvan(int sig);
    /* Posts a message on torvan's bus. */
    bool post(long address, int id, int param2 = 0);
    pid_t torvan() const { return torvan_; }

  private:
    const BoardRoot &board_;
    shmeminfo shm_{};
    bool shm_started_ = false;
    pid_t logdaemon_ = -1, cmdserver_ = -1, torvan_ = -1;
};

} // namespace kxtest
