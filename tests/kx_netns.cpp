/*
 * kx_netns.cpp - a network namespace of a test's own.
 */
#include "kx_netns.h"

#include "kx_test.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kxtest {

namespace {
// Joined to the process id in each name, so two objects of one process, made on any threads, never
// share a namespace name.
std::atomic<int> g_serial{0};
}

NetNs::NetNs()
{
    name_ = "kxt" + std::to_string(getpid()) + "n" + std::to_string(g_serial.fetch_add(1));
    if (geteuid() != 0) {
        why_ = "not running as root";
        return;
    }
    if (!have_tool("ip")) {
        why_ = "the ip tool (iproute2) is missing";
        return;
    }
    if (run_command("ip netns add " + name_) != 0) {
        why_ = "'ip netns add' was refused here";
        return;
    }
    ok_ = true;
    if (run("ip link set lo up") != 0) {
        why_ = "the namespace's loopback cannot be brought up";
        ok_ = false;
        return;
    }
    // Keeps the namespace from before any enter_thread() open for leave_thread() to return to. It
    // stays -1 when the set-up stopped earlier, and leave_thread() then gives -EBADF.
    home_fd_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
}

NetNs::~NetNs()
{
    if (home_fd_ >= 0)
        close(home_fd_);
    /* also after a failed set-up: a namespace half made is still removed */
    run_command("ip netns del " + name_);
}

std::string NetNs::exec_prefix() const
{
    return "ip netns exec " + name_ + " ";
}

int NetNs::run(const std::string &cmd, std::string *out) const
{
    // The whole of cmd goes to a shell started inside the namespace, so an && or a pipe in it
    // stays inside too. The single quotes are added here: cmd must hold none itself.
    return run_command(exec_prefix() + "sh -c '" + cmd + "'", out);
}

int NetNs::add_interface(const std::string &ifname, const std::string &address) const
{
    if (run("ip link add " + ifname + " type dummy") != 0) {
        int rc = run("ip link add " + ifname + " type bridge");
        if (rc != 0)
            return rc;
    }
    return run("ip addr add " + address + " dev " + ifname + " && ip link set " + ifname + " up");
}

int NetNs::enter_thread() const
{
    int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int rc = setns(fd, CLONE_NEWNET);
    // Saved at once, since close() may overwrite errno before the result is made from it.
    int err = errno;
    close(fd);
    return rc == 0 ? 0 : -err;
}

int NetNs::leave_thread() const
{
    if (home_fd_ < 0)
        return -EBADF;
    return setns(home_fd_, CLONE_NEWNET) == 0 ? 0 : -errno;
}

} // namespace kxtest
