/*
 * power_down_wait.h - how long the launcher waits for the board to power
 * down, where the microcontroller's count of status replies tells how far
 * the board has come.
 *
 * A battery that sags in parking has torvan power the board off once
 * enough of the microcontroller's status replies in a row read it low; on a
 * loaded host they come slower, so the launcher's wait lasts its time from
 * the moment the microcontroller has answered that many. The count is read
 * from the simulator's state file in the board's root (sim/mcusim.state),
 * which any board program may write: so only a count above every one seen
 * before moves the wait's end (a count that goes down, or back and forth,
 * moves nothing), no further than the replies waited for, and never past a
 * hard end fixed when the wait begins: the time the replies take at the
 * microcontroller's pace on a host kPowerDownSlowHost times slower than it,
 * the wait's own time after them, and kPowerDownSlackMs. A reset of the
 * board starts the wait anew, within the same hard end.
 */
#pragma once

#include <string>

/* The most status replies the microcontroller of one run can have answered
 * (one every few milliseconds for a day is far fewer): a count above it is
 * none the simulator writes. */
constexpr long kMcuRepliesMax = 1000000000L;
/* mculinkd asks the microcontroller for its status every 200 ms. */
constexpr long kMcuReplyMs = 200;
/* How much slower than the microcontroller's pace a loaded host may bring
 * the replies, and what the hard end gives besides (a start of the board
 * on a busy host, a reset or two on the way). */
constexpr long kPowerDownSlowHost = 3;
constexpr long long kPowerDownSlackMs = 180000;

/* The status requests the microcontroller simulator has answered so far,
 * as its state file says ("replies=N" and "ready=M" among its lines): its
 * replies less those to the link's READY requests; 0 when it has written
 * neither yet (or no file). -1 for a state the simulator never writes (a
 * count that is no whole number of 0 to kMcuRepliesMax, more READY replies
 * than replies, a file longer than a few KiB), with why_not saying what. */
long mcu_status_replies(std::string *why_not = nullptr);

class PowerDownWait {
  public:
    /* A wait of wait_s from now_ms; with replies, of wait_s from the moment
     * the microcontroller has answered that many since count (its count
     * now; -1: none could be read, the first readable one counts from). */
    PowerDownWait(long long now_ms, int wait_s, long replies, long count);

    /* Whether the count still moves the end: it is worth reading. */
    bool counting() const { return replies_ > 0 && (from_ < 0 || best_ - from_ < replies_); }
    /* A look at the count at now_ms (-1: none could be read). */
    void saw(long long now_ms, long count);
    /* The board was reset: the wait begins again at now_ms, the link (and
     * the count, count now) anew; the hard end stays. */
    void restart(long long now_ms, long count);

    /* When the wait ends. */
    long long end_ms() const { return end_ < hard_end_ ? end_ : hard_end_; }
    /* The hard end is what ends the wait: the count (or resets) would have
     * had it last longer. */
    bool at_hard_end() const { return end_ > hard_end_; }
    /* How long after its beginning the hard end comes. */
    long long hard_bound_ms() const { return hard_end_ - begin_; }
    /* Replies counted since the wait (or its last restart) began. */
    long counted() const { return from_ < 0 ? 0 : best_ - from_; }

  private:
    long long begin_, wait_ms_, end_, hard_end_;
    long replies_;
    long from_, best_;
};
