/*
 * mculinkd_fixture.h - a board with the microcontroller simulator, mculinkd
 * and a status-FIFO reader playing torvan's side.
 */
#pragma once

#include "kx_test.h"

#include <array>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mculinktest {

using Record = std::array<uint16_t, 10>;

struct Request {
    double t;
    uint16_t cmd, status, len, count;
    int power; /* -1 when the request carried none */
};

struct PinWrite {
    double t;
    std::string path;
    std::string value;
};

class LinkBoard : public kxtest::BoardTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    pid_t start_sim(const std::string &control = "");
    pid_t start_daemon(const std::vector<std::string> &args = {});
    pid_t start_cmdserver();
    /* Creates /tmp/mcu_fifo and holds it open as torvan does. */
    void open_fifo();
    /* The next status record, or nothing within timeout_ms. */
    std::optional<Record> read_record(int timeout_ms = 1000);
    /* Drops the records written so far. */
    void drain_fifo();
    /* Reads the records written in the next ms milliseconds. */
    std::vector<Record> read_records_for(int ms);
    /* Reads records until one satisfies cond (or timeout_ms passes). */
    std::optional<Record> wait_record(bool (*cond)(const Record &), int timeout_ms);
    /* Changes the simulator's control file at once. */
    void set_control(const std::string &text);

    std::vector<Request> requests();
    std::vector<PinWrite> pin_writes(const std::string &path_part);
    std::string daemon_output();
    bool wait_requests(size_t n, int timeout_ms);
    bool wait_output(const std::string &text, int timeout_ms);

    pid_t sim_pid = -1, daemon_pid = -1, cmdserver_pid = -1;
    int fifo_fd = -1;
};

double now_ms();

} // namespace mculinktest
