/*
 * kx_test.cpp - a fresh board for each test case.
 */
#include "kx_test.h"

#include "board_root.h"
#include "kx_board.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kxtest {

namespace {

/* Keys stay below 0x10000 (ipc_keys.h); offsets in steps of 0x10000 chosen
 * from the pid keep parallel test processes apart. */
long ipc_offset_for_this_process()
{
    return static_cast<long>(getpid() % 0x7FFE + 1) << 16;
}

} // namespace

BoardRoot::BoardRoot()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/kxroot.XXXXXX";
    char *made = mkdtemp(tmpl.data());
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = made;
    setenv("KX_ROOT", root_.c_str(), 1);
    setenv("KX_IPC_OFFSET", std::to_string(ipc_offset_for_this_process()).c_str(), 1);
    kx_board_remove_ipc(); /* anything a crashed earlier run left under these keys */
    std::string err;
    if (kx_board_prepare_root(root_, err) != 0)
        throw std::runtime_error(err);
}

BoardRoot::~BoardRoot()
{
    kx_board_remove_ipc();
    if (getenv("KX_KEEP_ROOT") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

std::string BoardRoot::path(std::string_view board_path) const
{
    return root_ + std::string(board_path);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content)
{
    ASSERT_EQ(kx_write_file(path, content), 0) << path;
}

int run_command(const std::string &cmd, std::string *out)
{
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const char *name)
{
    return run_command(std::string("command -v ") + name + " >/dev/null") == 0;
}

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

} // namespace kxtest
