/*
 * gmux_vfbif.cpp - the compositor's link to the virtual frame-buffer
 * driver kx_gfb: finding its devices among /dev/fb0-15 and publishing the
 * first buffer of layers OSD0 and OSD1 as /dev/kx_gfb0 and /dev/kx_gfb1,
 * through which the GUI draws into those layers.
 *
 * Callers: KXL_GX_Init (binding, once per process), the layer binding of
 * OSD0 and OSD1 (publishing).
 *
 * DESIGN: a device whose fixed screen identifier is "kx_gfbN" is kept by
 * its number N. The driver owns the frame memory a device shows: the
 * layer's first own buffer is the device's memory (set-info with address
 * 0, then the address the driver reports and a mapping of the device), and
 * publishing hands the driver the size and that address again, after which
 * mapping the device maps the buffer, and points the link /dev/kx_gfbN at
 * the device. Binding also maps the driver's shared memory, which carries
 * the command channel (gmux_ipc.cpp) for other processes.
 */
#include "gmux.h"

#include "kx_board.h"
#include "kx_fb.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gmux {

namespace {

constexpr int kSlots = 64;

struct Link {
    std::mutex m;
    bool bound = false;
    std::array<int, kSlots> fd{};
    std::array<std::string, kSlots> path; /* board paths */
    void *shared = nullptr; /* the driver's shared memory, mapped */
    size_t shared_size = 0;
};

Link &link()
{
    static Link l;
    return l;
}

/* _GMux_VFBIF_MapSharedDriverMem: the driver's shared memory (the command
 * channel), mapped from physical memory at the address the driver gives. */
void map_shared_memory(Link &k)
{
    if (k.fd[0] < 0)
        return;
    _SharedMem_info info{};
    if (kx_ioctl(k.fd[0], KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS, &info) != 0 || info.ByteSize <= 0) {
        printf("GMUX : kx_gfb shared memory : %s\n", strerror(errno));
        return;
    }
    const int fd = open(kx_path("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    void *at = fd < 0 ? MAP_FAILED
                      : mmap(nullptr, static_cast<size_t>(info.ByteSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                             static_cast<off_t>(info.pPhy));
    const int e = errno;
    if (fd >= 0)
        close(fd);
    if (at == MAP_FAILED) {
        printf("Can't map memory : %s\n", strerror(e));
        return;
    }
    k.shared = at;
    k.shared_size = static_cast<size_t>(info.ByteSize);
    printf("GMUX : _GMux_VFBIF_MapSharedDriverMem : pPhy(%x) -> pVaddr(%lx) : size (%d bytes)\n", info.pPhy,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(at)), info.ByteSize);
}

} // namespace

void _GMux_VFBIF_Init()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    if (k.bound)
        return;
    k.bound = true;
    k.fd.fill(-1);
    for (int n = 0; n < 16; n++) {
        char dev[16];
        snprintf(dev, sizeof dev, "/dev/fb%d", n);
        const int fd = open(kx_path(dev).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        fb_fix_screeninfo fix{};
        if (kx_ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 || strncmp(fix.id, "kx_gfb", 6) != 0) {
            close(fd);
            continue;
        }
        const int id = atoi(fix.id + 6);
        if (id < 0 || id >= kSlots || k.fd[static_cast<size_t>(id)] >= 0) {
            close(fd);
            continue;
        }
        printf("GMUX : KX_GFB Found : ID(%d) : %s###\n", id, dev);
        k.fd[static_cast<size_t>(id)] = fd;
        k.path[static_cast<size_t>(id)] = dev;
    }
    map_shared_memory(k);
}

int _GMux_VFBIF_FrameMemory(int fd_id, int xres, int yres, KX_VID_BUFFER &out)
{
    Link &k = link();
    std::lock_guard lock(k.m);
    if (fd_id < 0 || fd_id >= kSlots || k.fd[static_cast<size_t>(fd_id)] < 0 || xres <= 0 || yres <= 0)
        return 1;
    const int dev = k.fd[static_cast<size_t>(fd_id)];
    _vfb_info info{xres, yres, 0};
    fb_fix_screeninfo fix{};
    if (kx_ioctl(dev, KX_GFB_CUSTOM_SET_INFO, &info) != 0 || kx_ioctl(dev, FBIOGET_FSCREENINFO, &fix) != 0) {
        printf("GMUX : kx_gfb%d : no frame memory of %dx%d : %s\n", fd_id, xres, yres, strerror(errno));
        return 1;
    }
    const size_t bytes = static_cast<size_t>(xres) * static_cast<size_t>(yres) * 4;
    const int fd = open(kx_path(k.path[static_cast<size_t>(fd_id)].c_str()).c_str(), O_RDWR | O_CLOEXEC);
    void *virt = fd < 0 ? MAP_FAILED : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (virt == MAP_FAILED || fix.smem_start == 0 || fix.smem_len < bytes) {
        printf("GMUX : kx_gfb%d : cannot map its frame memory : %s\n", fd_id, strerror(errno));
        if (virt != MAP_FAILED)
            munmap(virt, bytes);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    out = KX_VID_BUFFER{};
    out.plane_num = 1;
    out.fds[0] = fd;
    out.virt[0] = static_cast<uint8_t *>(virt);
    out.phys[0] = static_cast<uint32_t>(fix.smem_start);
    out.sizes[0] = static_cast<int32_t>(bytes);
    return 0;
}

int _GMux_VFBIF_LinkingToDriver(int fd_id, int xres, int yres, uint32_t pPhy)
{
    Link &k = link();
    std::lock_guard lock(k.m);
    if (fd_id < 0 || fd_id >= kSlots || k.fd[static_cast<size_t>(fd_id)] < 0)
        return 1;
    _vfb_info info{xres, yres, pPhy};
    const int rc = kx_ioctl(k.fd[static_cast<size_t>(fd_id)], KX_GFB_CUSTOM_SET_INFO, &info);
    char name[32];
    snprintf(name, sizeof name, "/dev/kx_gfb%d", fd_id);
    const std::string at = kx_link_path(name), tmp = at + ".link";
    /* The link names the device beside it, wherever the board root is. */
    const std::string target = k.path[static_cast<size_t>(fd_id)].substr(strlen("/dev/"));
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), at.c_str()) != 0) {
        perror("GMUX : kx_gfb link");
        unlink(tmp.c_str());
    }
    printf("GMUX : _GMux_VFBIF_LinkingToDriver : ret(%d) \n", rc);
    return rc == 0 ? 0 : 1;
}

void *_GMux_VFBIF_pSharedMem()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    return k.shared;
}

size_t _GMux_VFBIF_SharedMemSize()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    return k.shared_size;
}

int _GMux_VFBIF_Get_fd()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    return k.fd[0];
}

void _GMux_VFBIF_Clear_SharedMem()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    if (k.shared != nullptr)
        memset(k.shared, 0, k.shared_size);
}

void _GMux_VFBIF_CloseTransFd(int ch)
{
    const int fd = _GMux_VFBIF_Get_fd();
    int32_t arg = ch;
    if (fd >= 0)
        kx_ioctl(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD, &arg);
}

void _GMux_VFBIF_ResetTransFd()
{
    const int fd = _GMux_VFBIF_Get_fd();
    int32_t arg = -1;
    if (fd >= 0)
        kx_ioctl(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_RESET, &arg);
}

void _GMux_VFBIF_Reset()
{
    Link &k = link();
    std::lock_guard lock(k.m);
    if (k.shared != nullptr)
        munmap(k.shared, k.shared_size);
    k.shared = nullptr;
    k.shared_size = 0;
    for (int &fd : k.fd)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    for (std::string &p : k.path)
        p.clear();
    k.bound = false;
}

} // namespace gmux
