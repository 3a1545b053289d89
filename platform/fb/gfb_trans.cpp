/*
 * gfb_trans.cpp - the kx_gfb driver's shared memory and its DMA-buffer
 * hand-over, on the host.
 *
 * Callers: the frame-buffer model (fb_model.cpp) for the driver's requests
 * GET_SHARED_MEM_PHYS and DMA_FD_TRANS_ADD/CONVERT/RESET/CLOSE_FD; the
 * compositor's command channel through them.
 * Threads: none; the converting process's table is guarded by a mutex.
 *
 * DESIGN: on the board the driver keeps the client's buffers in the kernel
 * and makes descriptors for them in the converting process. A host process
 * cannot reach into another's descriptor table, so the buffers travel the
 * standard way: the process that converts (the compositor's host) holds a
 * datagram socket in the board root (sim/kx_gfb.sock, owner-only, senders
 * of another user dropped); ADD sends the client's descriptors over it with
 * SCM_RIGHTS, under the client's descriptor numbers and channel; CONVERT
 * first takes every waiting message into the table, then answers from it.
 * ADD has returned before the client wakes the host, so its message is
 * always waiting when the host converts. A set of descriptor numbers sent
 * again for the same buffers keeps its first host descriptors (the image
 * cache knows them); sent for other buffers, it replaces the record, and
 * the old host descriptors stay open until the channel's descriptors are
 * closed (a layer reset), so no number a layer still shows is reused.
 *
 * The shared memory is the "physical memory" file /dev/mem of the board
 * root (owner-only), 64 KiB at a made-up address, marked at offset 0 as
 * the driver does at load. Without a board root there is no shared memory:
 * the host's own /dev/mem is never reached.
 */
#include "kx_fb.h"

#include "kx_board.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMsgMagic = 0x4B474654u; /* "KGFT" */

/* What ADD sends; the descriptors of the non-zero IN numbers ride along. */
struct TransMsg {
    uint32_t magic;
    int32_t ch;
    int32_t in[3];
    int32_t pid;
};

struct Entry {
    int ch;
    int in[3];
    int out[3];
    dev_t dev;
    ino_t ino;
};

struct Table {
    std::mutex m;
    int sock = -1;
    std::vector<Entry> entries; /* oldest first */
    std::vector<std::pair<int, int>> retired; /* {channel, host descriptor} */
};

Table &table()
{
    static Table t;
    return t;
}

int fail(int e)
{
    errno = e;
    return -1;
}

bool socket_address(sockaddr_un &addr, socklen_t &len)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const std::string path = kx_sim_path("kx_gfb.sock");
    if (path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

void close_fds(const int *fds, int n)
{
    for (int i = 0; i < n; i++)
        if (fds[i] > 0)
            close(fds[i]);
}

/* Takes one waiting message into the table; false when none waits. */
bool take_message(Table &t)
{
    TransMsg msg{};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int)) + CMSG_SPACE(sizeof(ucred))];
    iovec iov{&msg, sizeof msg};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(t.sock, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return errno == EINTR;
    int fds[3] = {0, 0, 0}, nfds = 0;
    bool own_user = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const int k = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            for (int i = 0; i < k; i++) {
                int fd = -1;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (nfds < 3)
                    fds[nfds++] = fd;
                else
                    close(fd);
            }
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cr{};
            memcpy(&cr, CMSG_DATA(c), sizeof cr);
            own_user = cr.uid == geteuid();
        }
    }
    int wanted = 0;
    for (int p = 0; p < 3; p++)
        wanted += msg.in[p] != 0;
    if (n != static_cast<ssize_t>(sizeof msg) || msg.magic != kMsgMagic || !own_user || nfds != wanted ||
        (mh.msg_flags & MSG_CTRUNC) != 0) {
        printf("KX_GFB : DMABUF HISTORY : a hand-over record was refused\n");
        close_fds(fds, nfds);
        return true;
    }
    /* The received descriptors in plane order. */
    int out[3] = {0, 0, 0};
    for (int p = 0, k = 0; p < 3; p++)
        if (msg.in[p] != 0)
            out[p] = fds[k++];
    struct stat st{};
    if (fstat(out[0], &st) != 0) {
        close_fds(out, 3);
        return true;
    }
    for (Entry &e : t.entries)
        if (e.ch == msg.ch && memcmp(e.in, msg.in, sizeof e.in) == 0) {
            if (e.dev == st.st_dev && e.ino == st.st_ino) {
                close_fds(out, 3); /* the same buffers again: keep the first descriptors */
            } else {
                for (int fd : e.out)
                    if (fd > 0)
                        t.retired.emplace_back(e.ch, fd);
                memcpy(e.out, out, sizeof e.out);
                e.dev = st.st_dev;
                e.ino = st.st_ino;
            }
            return true;
        }
    if (t.entries.size() >= KX_GFB_HISTORY_SIZE) {
        printf(" ## DMABUF HISTORY : BUFFER FULL !!!!!!\n");
        close_fds(out, 3);
        return true;
    }
    Entry e{msg.ch, {msg.in[0], msg.in[1], msg.in[2]}, {out[0], out[1], out[2]}, st.st_dev, st.st_ino};
    t.entries.push_back(e);
    return true;
}

int trans_add(const _ion_cnvt *c)
{
    if (c->IN_ion_fds[0] <= 0)
        return fail(EINVAL);
    int fds[3], nfds = 0;
    for (int p = 0; p < 3; p++) {
        const int fd = c->IN_ion_fds[p];
        if (fd == 0)
            continue;
        if (fd < 0 || fcntl(fd, F_GETFD) < 0)
            return fail(EBADF);
        fds[nfds++] = fd;
    }
    TransMsg msg{kMsgMagic, c->ch, {c->IN_ion_fds[0], c->IN_ion_fds[1], c->IN_ion_fds[2]}, static_cast<int32_t>(getpid())};
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))]{};
    iovec iov{&msg, sizeof msg};
    sockaddr_un addr{};
    socklen_t alen = 0;
    if (!socket_address(addr, alen))
        return fail(ENAMETOOLONG);
    msghdr mh{};
    mh.msg_name = &addr;
    mh.msg_namelen = alen;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = CMSG_SPACE(static_cast<size_t>(nfds) * sizeof(int));
    cmsghdr *cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(static_cast<size_t>(nfds) * sizeof(int));
    memcpy(CMSG_DATA(cm), fds, static_cast<size_t>(nfds) * sizeof(int));
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const ssize_t n = sendmsg(s, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int e = errno;
    close(s);
    if (n != static_cast<ssize_t>(sizeof msg)) {
        printf("KX_GFB : DMABUF HISTORY : no process takes the descriptors over (%s)\n", strerror(e));
        return fail(e);
    }
    return 0;
}

int trans_convert(_ion_cnvt *c)
{
    Table &t = table();
    std::lock_guard lock(t.m);
    if (t.sock >= 0)
        while (take_message(t)) {
        }
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
        if (it->ch == c->ch && memcmp(it->in, c->IN_ion_fds, sizeof it->in) == 0) {
            memcpy(c->OUT_ion_fds, it->out, sizeof it->out);
            c->InUse = 1;
            return 0;
        }
    printf("## DMABUF HISTORY : Not Found (%d,%d,%d)\n", c->IN_ion_fds[0], c->IN_ion_fds[1], c->IN_ion_fds[2]);
    return fail(ENOENT);
}

void close_channel(Table &t, int ch, bool all)
{
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        if (all || it->ch == ch) {
            close_fds(it->out, 3);
            it = t.entries.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = t.retired.begin(); it != t.retired.end();) {
        if (all || it->first == ch) {
            close(it->second);
            it = t.retired.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

/* Answers the driver's shared-memory and hand-over requests; false for any
 * other request (the caller answers it). */
bool kx_gfb_trans_ioctl(unsigned long request, void *arg, int *rc)
{
    switch (request) {
    case KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS: {
        if (kx_root()[0] == '\0') {
            *rc = fail(ENODEV);
            return true;
        }
        auto *info = static_cast<_SharedMem_info *>(arg);
        info->pPhy = KX_GFB_HOST_SHARED_MEM_PHYS;
        info->ByteSize = KX_GFB_SHARED_MEM_SIZE;
        *rc = 0;
        return true;
    }
    case KX_GFB_CUSTOM_DMA_FD_TRANS_ADD:
        *rc = trans_add(static_cast<const _ion_cnvt *>(arg));
        return true;
    case KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT:
        *rc = trans_convert(static_cast<_ion_cnvt *>(arg));
        return true;
    case KX_GFB_CUSTOM_DMA_FD_TRANS_RESET: {
        Table &t = table();
        std::lock_guard lock(t.m);
        close_channel(t, 0, true);
        printf("<6>KX_GFB : KX_GFB_CUSTOM_DMA_FD_TRANS_RESET\n");
        *rc = 0;
        return true;
    }
    case KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD: {
        const int ch = *static_cast<const int32_t *>(arg);
        Table &t = table();
        std::lock_guard lock(t.m);
        close_channel(t, ch, false);
        printf("<6>KX_GFB : KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD (ch:%d)\n", ch);
        *rc = 0;
        return true;
    }
    default:
        return false;
    }
}

extern "C" int kx_gfb_host_take_over(void)
{
    Table &t = table();
    std::lock_guard lock(t.m);
    if (t.sock >= 0)
        return 0;
    sockaddr_un addr{};
    socklen_t alen = 0;
    if (kx_root()[0] == '\0' || !socket_address(addr, alen))
        return -ENAMETOOLONG;
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -errno;
    const int on = 1;
    unlink(addr.sun_path); /* a host that ended left it */
    /* Owner-only; a sender of another user is dropped besides. */
    const int rc = bind(s, reinterpret_cast<sockaddr *>(&addr), alen);
    if (rc != 0 || chmod(addr.sun_path, 0600) != 0 || setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        const int e = errno;
        printf("KX_GFB : cannot take descriptors over at %s : %s\n", addr.sun_path, strerror(e));
        close(s);
        return -e;
    }
    t.sock = s;
    return 0;
}

extern "C" void kx_gfb_host_give_up(void)
{
    Table &t = table();
    std::lock_guard lock(t.m);
    close_channel(t, 0, true);
    if (t.sock >= 0) {
        sockaddr_un addr{};
        socklen_t alen = 0;
        if (socket_address(addr, alen))
            unlink(addr.sun_path);
        close(t.sock);
        t.sock = -1;
    }
}

extern "C" int kx_gfb_host_records(void)
{
    Table &t = table();
    std::lock_guard lock(t.m);
    return static_cast<int>(t.entries.size());
}
