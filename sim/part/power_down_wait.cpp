/*
 * power_down_wait.cpp - the launcher's wait for a power-down and the
 * microcontroller's count that may lengthen it (power_down_wait.h).
 */
#include "power_down_wait.h"

#include "board_files.h"

#include <algorithm>
#include <sstream>

namespace {

/* What the launcher reads of the simulator's state at most: a dozen short
 * lines. */
constexpr size_t kMcuStateBytes = 4096;

} // namespace

long mcu_status_replies(std::string *why_not)
{
    const BoardText state = board_read("/sim/mcusim.state", kMcuStateBytes);
    auto refused = [why_not](const std::string &why) {
        if (why_not != nullptr)
            *why_not = why;
        return -1L;
    };
    if (state.more)
        return refused("sim/mcusim.state is longer than the simulator's " + std::to_string(kMcuStateBytes) +
                       " bytes");
    long long replies = 0, ready = 0;
    std::istringstream in(state.text);
    for (std::string line; std::getline(in, line);) {
        // With position 0, rfind matches only at the start of the line, so a key that merely ends
        // in "ready=" is passed over.
        const bool is_replies = line.rfind("replies=", 0) == 0, is_ready = line.rfind("ready=", 0) == 0;
        if (!is_replies && !is_ready)
            continue;
        const std::string value = line.substr(line.find('=') + 1);
        std::string why;
        if (!board_number(value, 0, kMcuRepliesMax, is_replies ? replies : ready, &why))
            return refused(std::string(is_replies ? "replies" : "ready") + "=" + why);
    }
    // Checked only after the whole file is read, since the two lines may come in either order; it
    // also keeps the difference below from going negative.
    if (ready > replies)
        return refused("ready=" + std::to_string(ready) + " is more than replies=" + std::to_string(replies));
    return static_cast<long>(replies - ready);
}

// The members initialise in declaration order, so wait_ms_ is set before both ends use it. With
// wait_s 60 and replies 10, the hard end comes 60000 + 10 * 200 * 3 + 180000 = 246000 ms after
// now_ms.
PowerDownWait::PowerDownWait(long long now_ms, int wait_s, long replies, long count)
    : begin_(now_ms), wait_ms_(std::max(wait_s, 0) * 1000LL), end_(now_ms + wait_ms_),
      hard_end_(now_ms + wait_ms_ + std::max(replies, 0L) * kMcuReplyMs * kPowerDownSlowHost + kPowerDownSlackMs),
      replies_(std::max(replies, 0L)), from_(count), best_(count)
{
}

void PowerDownWait::saw(long long now_ms, long count)
{
    if (count < 0 || !counting())
        return;
    if (from_ < 0) {
        from_ = best_ = count; /* the first count read: the wait counts from it */
        return;
    }
    if (count <= best_)
        return; /* no progress */
    // Capped at the replies waited for: from 100 with 5 to wait for, a count of 250 leaves best_
    // at 105, and counting() turns false.
    best_ = std::min(count, from_ + replies_);
    end_ = std::max(end_, now_ms + wait_ms_);
}

void PowerDownWait::restart(long long now_ms, long count)
{
    // May land past hard_end_; end_ms() then returns the hard end.
    end_ = now_ms + wait_ms_;
    // A count of -1 makes saw() take the next readable one as its base.
    from_ = best_ = count;
}
