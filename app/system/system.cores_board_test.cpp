/*
 * system.cores_board_test.cpp - the board's core binding on a shared host:
 * torvan and the driver-assistance engine bind themselves to the host cores
 * their board was given, and leave the host's scheduling alone when their
 * board was given none.
 */
#include "kx_board.h"
#include "kx_test.h"
#include "kx_torvan.h"
#include "process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <utility>
#include <vector>

namespace {

/* Where each thread of pid may run, as "name: list" from /proc; empty
 * when the process cannot be read. */
std::vector<std::pair<std::string, std::string>> threads_allowed(pid_t pid)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &t : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string status = kxtest::read_file(t.path().string() + "/status");
        const size_t name = status.find("Name:"), at = status.find("Cpus_allowed_list:");
        if (name == std::string::npos || at == std::string::npos)
            continue; /* a thread that ended while the list was read */
        auto value = [&](size_t key, size_t len) {
            const size_t from = status.find_first_not_of(" \t", key + len);
            return status.substr(from, status.find('\n', from) - from);
        };
        out.push_back({value(name, 5), value(at, 18)});
    }
    return out;
}

/* The threads of pid that may run elsewhere than on want ("name: list"),
 * or "unreadable". */
std::string off_cores(pid_t pid, const std::string &want)
{
    const auto threads = threads_allowed(pid);
    if (threads.empty())
        return "unreadable";
    std::string off;
    cpu_set_t w;
    kx_cpu_list_parse(want, w);
    for (const auto &[name, list] : threads) {
        cpu_set_t a;
        if (!kx_cpu_list_parse(list, a) || !CPU_EQUAL(&a, &w))
            off += name + ": " + list + "; ";
    }
    return off;
}

bool runs_on(pid_t pid, const std::string &want)
{
    return off_cores(pid, want).empty();
}

std::string my_cores()
{
    cpu_set_t set;
    sched_getaffinity(0, sizeof(set), &set);
    return kx_cpu_list_text(set);
}

/* Starts torvan and the engine on the board; both pids, or -1. */
void start_board(const kxtest::BoardRoot &board, kxtest::TorvanBoard &b, pid_t &engine)
{
    std::string err;
    ASSERT_TRUE(b.start_services(err)) << err;
    ASSERT_TRUE(b.start_torvan());
    engine = kx_spawn({"adas_engine", "-p", "3"}, board.path("/sim/adas_engine.out"), err);
    ASSERT_GT(engine, 0) << err;
}

} // namespace

TEST(BoardCoresOnTheBoard, TorvanAndTheEngineRunOnlyOnTheBoardsCores)
{
    kxtest::BoardRoot board("auto");
    const std::string cores = board.cores();
    ASSERT_FALSE(cores.empty()) << "no two free host cores: other live boards hold them";
    kxtest::TorvanBoard b(board);
    pid_t engine = -1;
    ASSERT_NO_FATAL_FAILURE(start_board(board, b, engine));
    EXPECT_TRUE(kxtest::wait_until([&] { return runs_on(b.torvan(), cores); }, kxtest::kBoardBound))
        << "torvan's threads off the board's cores " << cores << ": " << off_cores(b.torvan(), cores);
    EXPECT_TRUE(kxtest::wait_until([&] { return runs_on(engine, cores); }, kxtest::kBoardBound))
        << "the engine's threads off the board's cores " << cores << ": " << off_cores(engine, cores);
    kx_stop(engine, SIGTERM, 10000);
}

TEST(BoardCoresOnTheBoard, ABoardWithoutCoresLeavesTheHostsSchedulingAlone)
{
    kxtest::BoardRoot board;
    ASSERT_TRUE(board.cores().empty());
    kxtest::TorvanBoard b(board);
    pid_t engine = -1;
    ASSERT_NO_FATAL_FAILURE(start_board(board, b, engine));
    /* torvan binds first thing, long before its power loop runs */
    EXPECT_TRUE(runs_on(b.torvan(), my_cores())) << off_cores(b.torvan(), my_cores());
    ASSERT_TRUE(kxtest::wait_until(
        [&] { return kxtest::read_file(board.path("/sim/adas_engine.out")).find("ADAS Application") != std::string::npos; },
        kxtest::kBoardBound))
        << "the engine past its binding";
    EXPECT_TRUE(runs_on(engine, my_cores())) << off_cores(engine, my_cores());
    kx_stop(engine, SIGTERM, 10000);
}
