/*
 * kx_netns.h - a network namespace of a test's own, for tools that talk
 * on a network (raw Ethernet frames, TCP reports): the host's interfaces
 * and ports are never touched.
 *
 * The namespace gets a unique name, its loopback is up, and it is deleted
 * when the object goes, whatever the test did. Where namespaces cannot be
 * made (not root, no ip tool, a container that forbids them) ok() is false
 * and why() says so: the test then skips with that text, never passes.
 */
#pragma once

#include <string>

namespace kxtest {

class NetNs {
  public:
    NetNs();
    ~NetNs();
    NetNs(const NetNs &) = delete;
    NetNs &operator=(const NetNs &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &name() const { return name_; }

    /* Runs a shell command inside the namespace; its exit status. */
    int run(const std::string &cmd, std::string *out = nullptr) const;
    /* Adds an interface with an address (CIDR) and brings it up: a dummy
     * interface, or a bridge without ports where the kernel has no dummy
     * driver (the same to an address query). 0, or the failing command's
     * status. */
    int add_interface(const std::string &ifname, const std::string &address) const;
    /* The prefix that runs a program inside: "ip netns exec <name> ". */
    std::string exec_prefix() const;
    /* Moves the calling thread into the namespace (sockets it opens from
     * then on live there); 0 or -errno. */
    int enter_thread() const;
    /* Moves the calling thread back to the namespace it came from. */
    int leave_thread() const;

  private:
    std::string name_;
    std::string why_;
    bool ok_ = false;
    int home_fd_ = -1;
};

/* Skips the test with the reason when the namespace could not be made. */
#define KX_REQUIRE_NETNS(ns)                                                                       \
    do {                                                                                           \
        if (!(ns).ok())                                                                            \
            GTEST_SKIP() << "needs a network namespace of its own: " << (ns).why();                \
    } while (0)

} // namespace kxtest
