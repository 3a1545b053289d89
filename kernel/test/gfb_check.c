/*
 * gfb_check.c - checks of the virtual frame-buffer driver kx_gfb, run inside
 * the test virtual machine as root.
 *
 * Usage: gfb_check [module.ko]
 * Loads the module (refused first with vfb_enable=0), checks the four frame
 * buffers, their geometry and mappings, the shared memory, the hand-over of
 * DMA buffers (made by the kernel's vgem driver, which must be loaded)
 * between processes and the requests it must refuse, then unloads it.
 */
#include "vmcheck.h"

#include <drm.h>
#include <drm_mode.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <kx/kx_gfb.h>

/* Same value as MAP_FAILED, so one comparison covers an mmap that failed and one that was not
   tried. */
#define NO_MAP ((void *)-1)

/* Slots follow the number in the device's id, not the /dev/fbN number. The path is kept so that
   child processes can open the device for themselves. */
struct gfb {
    int fd[KX_GFB_DEVICES];
    char path[KX_GFB_DEVICES][32];
};

/* Opened in main before the hand-over checks; dmabuf_new needs it, also in forked children, which
   inherit it. */
static int drm_fd = -1;

/* ------------------------------------------------------------------------
 * Helpers
 */

/* Finds the kx_gfb devices among /dev/fb0..15 by their id; returns how many. */
static int gfb_find(struct gfb *g)
{
    int n, found = 0;

    /* Every slot is marked empty first, so gfb_close can be called whatever was found. */
    for (n = 0; n < KX_GFB_DEVICES; n++)
        g->fd[n] = -1;
    for (n = 0; n < 16; n++) {
        struct fb_fix_screeninfo fix;
        char path[32];
        int fd, idx;

        snprintf(path, sizeof(path), "/dev/fb%d", n);
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        /* The number after the prefix selects the slot: an id ending in 2 fills slot 2, whichever
           /dev/fbN it has. The range test protects the array, and the last condition keeps the
           first device if an id appears twice. */
        if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 &&
            strncmp(fix.id, KX_GFB_ID_PREFIX, strlen(KX_GFB_ID_PREFIX)) == 0 &&
            sscanf(fix.id + strlen(KX_GFB_ID_PREFIX), "%d", &idx) == 1 && idx >= 0 &&
            idx < KX_GFB_DEVICES && g->fd[idx] < 0) {
            g->fd[idx] = fd;
            snprintf(g->path[idx], sizeof(g->path[idx]), "%s", path);
            found++;
            /* Skips the close below: this descriptor now belongs to g, while those of other
               devices are closed at once. */
            continue;
        }
        close(fd);
    }
    return found;
}

/* The slots keep their old numbers, so call it once for each gfb_find; a second call could close
   files that took those numbers since. */
static void gfb_close(struct gfb *g)
{
    for (int i = 0; i < KX_GFB_DEVICES; i++)
        if (g->fd[i] >= 0)
            close(g->fd[i]);
}

/* phys 0 asks the driver to provide the memory; another value names memory that exists already.
   The record is copied from the stack, so vi need not outlive the call. */
static int set_info(int fd, int32_t xres, int32_t yres, uint32_t phys)
{
    struct _vfb_info vi = { xres, yres, phys };

    return ioctl(fd, KX_GFB_CUSTOM_SET_INFO, &vi);
}

/* Returns 0 both when the request fails and when the device has no memory yet. The 32-bit form is
   the one _vfb_info takes back as phys. */
static uint32_t smem_start(int fd)
{
    struct fb_fix_screeninfo fix;

    return ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 ? (uint32_t)fix.smem_start : 0;
}

/* The multiplier is odd, so different word numbers give different values modulo 2^32. Word 0 is
   the seed itself, and two different seeds differ in every word, which is how the checks tell
   buffers apart. */
static uint32_t pattern(uint32_t seed, size_t i)
{
    return (uint32_t)(i * 2654435761u) ^ seed;
}

/* Works in whole 32-bit words; up to three bytes at the end of an uneven size stay as they were,
   and holds skips them likewise. */
static void fill(void *p, size_t bytes, uint32_t seed)
{
    uint32_t *w = p;

    for (size_t i = 0; i < bytes / 4; i++)
        w[i] = pattern(seed, i);
}

static int holds(const void *p, size_t bytes, uint32_t seed)
{
    const uint32_t *w = p;

    for (size_t i = 0; i < bytes / 4; i++)
        if (w[i] != pattern(seed, i))
            return 0;
    return 1;
}

/* A DMA buffer of size bytes from vgem, filled with a pattern; its fd. */
static int dmabuf_new(size_t size, uint32_t seed)
{
    /* One line of size / 4 pixels of 32 bits: 16384 bytes become 4096 pixels. The sizes used here
       are multiples of a page. */
    struct drm_mode_create_dumb dumb = { .height = 1, .width = (uint32_t)size / 4, .bpp = 32 };
    struct drm_prime_handle prime = { 0 };
    struct drm_gem_close gclose = { 0 };
    void *p;

    if (ioctl(drm_fd, DRM_IOCTL_MODE_CREATE_DUMB, &dumb) != 0)
        return -1;
    prime.handle = dumb.handle;
    /* DRM_RDWR makes the descriptor writable; without it the shared PROT_WRITE mapping below would
       be refused. */
    prime.flags = DRM_CLOEXEC | DRM_RDWR;
    gclose.handle = dumb.handle;
    if (ioctl(drm_fd, DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime) != 0) {
        ioctl(drm_fd, DRM_IOCTL_GEM_CLOSE, &gclose);
        return -1;
    }
    /* The handle can go at once, because the exported descriptor holds its own reference to the
       buffer. From here on the buffer lives as long as its descriptors, mappings and the driver's
       references. */
    ioctl(drm_fd, DRM_IOCTL_GEM_CLOSE, &gclose);
    p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, prime.fd, 0);
    if (p == MAP_FAILED) {
        close(prime.fd);
        return -1;
    }
    fill(p, size, seed);
    munmap(p, size);
    /* The caller owns this descriptor. The mapping is gone, but the pattern stays in the buffer. */
    return prime.fd;
}

/* Does the DMA buffer behind fd hold the pattern of seed? */
static int dmabuf_holds(int fd, size_t size, uint32_t seed)
{
    /* A fresh mapping each time, so the answer depends on what the descriptor names now. A number
       that is closed or cannot be mapped counts as no. */
    void *p = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
    int ok;

    if (p == MAP_FAILED)
        return 0;
    ok = holds(p, size, seed);
    munmap(p, size);
    return ok;
}

static int open_drm(void)
{
    for (int n = 0; n < 8; n++) {
        char path[32], name[16] = "";
        /* The request copies at most name_len bytes and adds no terminator. Offering 15 of the 16
           zeroed bytes keeps name a valid string. */
        struct drm_version v = { .name = name, .name_len = sizeof(name) - 1 };
        int fd;

        snprintf(path, sizeof(path), "/dev/dri/card%d", n);
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        /* Card numbers depend on the order in which drivers registered, so the driver's name
           decides and not the number. */
        if (ioctl(fd, DRM_IOCTL_VERSION, &v) == 0 && strcmp(name, "vgem") == 0)
            return fd;
        close(fd);
    }
    return -1;
}

/* Builds a record with all other fields zero. A 0 in the place of a descriptor means that this
   plane is absent. */
static struct _ion_cnvt cnvt(int32_t ch, int32_t fd0, int32_t fd1, int32_t fd2)
{
    struct _ion_cnvt r;

    memset(&r, 0, sizeof(r));
    r.ch = ch;
    r.IN_ion_fds[0] = fd0;
    r.IN_ion_fds[1] = fd1;
    r.IN_ion_fds[2] = fd2;
    return r;
}

/* Sends a record with one plane. out, if given, receives the record even after a failure, so its
   contents count only when the result is 0; errno is left for the caller. */
static int trans(int fd, unsigned long req, int32_t ch, int32_t in0, struct _ion_cnvt *out)
{
    struct _ion_cnvt r = cnvt(ch, in0, 0, 0);
    int ret = ioctl(fd, req, &r);

    if (out)
        *out = r;
    return ret;
}

static int close_channel(int fd, int32_t ch)
{
    return ioctl(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_CLOSE_FD, &ch);
}

/* check_capacity uses it to empty a full table, check_identity to withdraw a client's record while
   the host goes on using its descriptor. */
static int reset_history(int fd)
{
    int32_t arg = -1;

    return ioctl(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_RESET, &arg);
}

/* Tells only that the number is in use, not by which file; where that matters, dmabuf_holds is
   asked as well. */
static int fd_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

static void close_pipes(int a[2], int b[2])
{
    close(a[0]);
    close(a[1]);
    close(b[0]);
    close(b[1]);
}

/* Messages between the processes of one scenario. */
static void put_int(int fd, int v)
{
    /* An int is far below the size up to which pipe writes are atomic, so messages do not mix. A
       failed write ends the process with 90, which differs from the scenarios' own exit codes. */
    if (write(fd, &v, sizeof(v)) != sizeof(v))
        _exit(90);
}

static int get_int(int fd)
{
    /* A failed or short read gives -1, the value a client sends when its set-up failed, so a test
       for > 0 covers both. */
    int v = -1;

    if (read(fd, &v, sizeof(v)) != sizeof(v))
        return -1;
    return v;
}

/* ------------------------------------------------------------------------
 * Devices, geometry, mappings
 */

static void check_load(const char *module)
{
    struct gfb g;
    int ret;

    /* The refused load has to come first: it must fail because of the parameter, not because the
       module is there already. The second load stays in place for all checks that follow. */
    ret = vc_load_module(module, "vfb_enable=0");
    VC_ERRNO(ret, ENXIO, "loading with vfb_enable=0");
    vc_check(gfb_find(&g) == 0, "no kx_gfb device after the refused load");
    gfb_close(&g);
    ret = vc_load_module(module, "");
    VC_OK(ret, "loading kx_gfb");
}

static void check_initial(struct gfb *g)
{
    char buf[16];

    for (int i = 0; i < KX_GFB_DEVICES; i++) {
        struct fb_var_screeninfo var;
        struct fb_fix_screeninfo fix;
        char id[16];

        snprintf(id, sizeof(id), "kx_gfb%d", i);
        /* Without both answers var and fix hold nothing usable, so the comparison below is skipped
           for this device. */
        if (!vc_check(ioctl(g->fd[i], FBIOGET_VSCREENINFO, &var) == 0 &&
                          ioctl(g->fd[i], FBIOGET_FSCREENINFO, &fix) == 0,
                      "%s answers the screen-information requests", g->path[i]))
            continue;
        /* The offsets describe a pixel 0xAARRGGBB: blue in bits 0 to 7, green 8 to 15, red 16 to
           23 and alpha 24 to 31. */
        vc_check(strcmp(fix.id, id) == 0 && var.xres == 0 && var.yres == 0 &&
                     fix.smem_len == 0 && fix.line_length == 0 &&
                     fix.visual == FB_VISUAL_TRUECOLOR && var.bits_per_pixel == 32 &&
                     var.red.offset == 16 && var.red.length == 8 && var.green.offset == 8 &&
                     var.green.length == 8 && var.blue.offset == 0 && var.blue.length == 8 &&
                     var.transp.offset == 24 && var.transp.length == 8,
                 "%s is %s, 0x0, 32-bit ARGB, no memory", g->path[i], id);
    }
    /* VC_ERRNO is given a result in the style of a system call, so MAP_FAILED becomes -1 and a
       mapping that succeeded becomes 0. */
    VC_ERRNO((long)(mmap(NULL, 4096, PROT_READ, MAP_SHARED, g->fd[0], 0) == MAP_FAILED ? -1 : 0),
             EINVAL, "mapping before SET_INFO");
    VC_ERRNO(read(g->fd[0], buf, sizeof(buf)), ENODEV, "reading the device file");
    VC_ERRNO(write(g->fd[0], buf, sizeof(buf)), ENODEV, "writing the device file");
}

static void check_set_info_and_mmap(struct gfb *g)
{
    const size_t len = 320 * 240 * 4;
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    uint32_t P;
    uint8_t *p;
    pid_t pid;

    VC_OK(set_info(g->fd[0], 320, 240, 0), "SET_INFO {320, 240, 0} on kx_gfb0");
    ioctl(g->fd[0], FBIOGET_VSCREENINFO, &var);
    ioctl(g->fd[0], FBIOGET_FSCREENINFO, &fix);
    vc_check(var.xres == 320 && var.yres == 240 && var.xres_virtual == 320 &&
                 var.yres_virtual == 240 && var.bits_per_pixel == 32 && var.red.offset == 16 &&
                 var.transp.offset == 24,
             "variable information is 320x240 (virtual 320x240), 32 bits (got %ux%u, %ux%u, %u)",
             var.xres, var.yres, var.xres_virtual, var.yres_virtual, var.bits_per_pixel);
    P = (uint32_t)fix.smem_start;
    /* 320 pixels of 4 bytes make a line of 1280 bytes, and 240 lines make 307200. P is compared
       with later addresses to see whether the memory moved. */
    vc_check(fix.line_length == 1280 && fix.smem_len == 307200 && P != 0 && P % 4096 == 0,
             "fixed information: line 1280, 307200 bytes at a page address (got %u, %u, %08x)",
             fix.line_length, fix.smem_len, P);

    p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, g->fd[0], 0);
    if (!vc_check(p != MAP_FAILED, "mapping 307200 bytes of kx_gfb0 (%s)",
                  p == MAP_FAILED ? strerror(errno) : "ok"))
        return;
    fill(p, len, 0xA5A50000);
    pid = fork();
    if (pid == 0) {
        /* The child opens the device by its path and maps it anew. The inherited mapping would
           show the same bytes anyway and prove nothing about the driver. */
        int fd = open(g->path[0], O_RDWR | O_CLOEXEC);
        void *q = fd < 0 ? MAP_FAILED : mmap(NULL, len, PROT_READ, MAP_SHARED, fd, 0);

        _exit(q != MAP_FAILED && holds(q, len, 0xA5A50000) ? 0 : 1);
    }
    vc_check(vc_child_status(pid) == 0, "another process mapping kx_gfb0 sees the same bytes");

    var.activate = FB_ACTIVATE_NOW;
    VC_OK(ioctl(g->fd[0], FBIOPUT_VSCREENINFO, &var), "FBIOPUT_VSCREENINFO at the current size");
    /* The size may change only through SET_INFO; the standard request is accepted just for what is
       already set. */
    var.xres = 640;
    var.xres_virtual = 640;
    VC_ERRNO(ioctl(g->fd[0], FBIOPUT_VSCREENINFO, &var), EINVAL,
             "FBIOPUT_VSCREENINFO at another size");

    VC_OK(set_info(g->fd[0], 320, 240, 0), "SET_INFO again at the same size");
    vc_check(smem_start(g->fd[0]) == P && holds(p, len, 0xA5A50000),
             "the same size keeps the memory and what it shows");
    VC_OK(set_info(g->fd[0], 320, 240, P), "SET_INFO naming the device's own memory");

    /* Succeeds because P is the start of a frame the driver holds and 320x240 fits into it
       exactly. check_hostile_geometry tries the same memory at an offset and with too large a
       size. */
    VC_OK(set_info(g->fd[1], 320, 240, P), "SET_INFO of kx_gfb1 naming kx_gfb0's memory");
    {
        uint8_t *q = mmap(NULL, len, PROT_READ, MAP_SHARED, g->fd[1], 0);

        vc_check(smem_start(g->fd[1]) == P && q != MAP_FAILED && holds(q, len, 0xA5A50000),
                 "kx_gfb1 shows kx_gfb0's picture");
        if (q != MAP_FAILED)
            munmap(q, len);
    }

    VC_ERRNO((long)(mmap(NULL, len + 4096, PROT_READ, MAP_SHARED, g->fd[0], 0) == MAP_FAILED
                        ? -1 : 0),
             EINVAL, "mapping more than the frame");
    /* The offset 307200 is 75 whole pages, so mmap's own alignment rule is met and the refusal
       comes from the driver. */
    VC_ERRNO((long)(mmap(NULL, 4096, PROT_READ, MAP_SHARED, g->fd[0], len) == MAP_FAILED ? -1 : 0),
             EINVAL, "mapping behind the frame");
    munmap(p, len);
}

/* Geometries a caller must not get through: the device stays as it was. */
static void check_hostile_geometry(struct gfb *g)
{
    struct _SharedMem_info shm;
    /* Relies on check_set_info_and_mmap having given kx_gfb0 its 320x240 frame. */
    uint32_t P = smem_start(g->fd[0]);
    const struct {
        /* The cases run on kx_gfb3, which has no geometry yet, so unchanged means all zero;
           check_replace, which sizes it, must come later. 65536 * 65536 * 4 is 2^34, which is 0
           when cut to 32 bits, so the sides need a limit of their own. */
        int32_t xres, yres;
        uint32_t phys;
        const char *why;
    } cases[] = {
        { 0, 240, 0, "zero width" },
        { 320, 0, 0, "zero height" },
        { -320, 240, 0, "negative width" },
        { 4097, 16, 0, "wider than 4096" },
        { 65536, 65536, 0, "a size whose byte count overflows 32 bits" },
        { INT32_MAX, 2, 0, "the largest width" },
        { 640, 480, 0x00100000, "low physical memory not held by the driver" },
        { 16, 16, 0xFFFFF000, "the top of the address space" },
        { 320, 240, 0, "kx_gfb0's memory at an offset" },   /* phys set below */
        { 640, 480, 0, "kx_gfb0's memory, too small" },    /* phys set below */
        { 16, 16, 0, "the driver's shared memory" },       /* phys set below */
    };
    size_t n = sizeof(cases) / sizeof(cases[0]);

    ioctl(g->fd[0], KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS, &shm);
    for (size_t i = 0; i < n; i++) {
        uint32_t phys = cases[i].phys;
        struct fb_fix_screeninfo fix;
        struct fb_var_screeninfo var;

        /* The last three rows need addresses known only at run time and are found by counting from
           the end, so new rows belong before them. From P + 4096 a frame of 307200 bytes would
           reach one page too far; 640x480 needs 1228800 bytes where 307200 exist. */
        if (i == n - 3)
            phys = P + 4096;
        else if (i == n - 2)
            phys = P;
        else if (i == n - 1)
            phys = shm.pPhy;
        errno = 0;
        VC_ERRNO(set_info(g->fd[3], cases[i].xres, cases[i].yres, phys), EINVAL, cases[i].why);
        ioctl(g->fd[3], FBIOGET_FSCREENINFO, &fix);
        ioctl(g->fd[3], FBIOGET_VSCREENINFO, &var);
        vc_check(fix.smem_len == 0 && fix.smem_start == 0 && var.xres == 0,
                 "kx_gfb3 unchanged after %s", cases[i].why);
    }
    VC_ERRNO(ioctl(g->fd[3], KX_GFB_CUSTOM_SET_INFO, (void *)16), EFAULT,
             "SET_INFO from an unreadable address");
}

/* A later SET_INFO moves the device; earlier mappings keep their memory. */
static void check_replace(struct gfb *g)
{
    const size_t small = 64 * 64 * 4;
    uint32_t P2, P2b;
    uint8_t *q;
    /* Turns 0 at the first SET_INFO that fails or gets the old address, which ends the loop below.
       Its frames grow from 64x64 to 64x304, that is from 16384 to 77824 bytes. */
    int ok = 1;

    VC_OK(set_info(g->fd[2], 64, 64, 0), "SET_INFO {64, 64, 0} on kx_gfb2");
    P2 = smem_start(g->fd[2]);
    q = mmap(NULL, small, PROT_READ | PROT_WRITE, MAP_SHARED, g->fd[2], 0);
    if (!vc_check(q != MAP_FAILED, "mapping kx_gfb2"))
        return;
    /* Written before the device moves. New frames are cleared, so if this memory were handed out
       again the pattern would be gone. */
    fill(q, small, 0x5EED0002);
    VC_OK(set_info(g->fd[2], 128, 128, 0), "SET_INFO {128, 128, 0} on kx_gfb2");
    P2b = smem_start(g->fd[2]);
    vc_check(P2b != P2, "a larger size moves kx_gfb2 to new memory");
    /* Churn the allocator (frames of the old one's size first, cleared when
     * handed out): the old memory must not be handed out again. */
    for (int i = 0; i < 16 && ok; i++)
        ok = set_info(g->fd[3], 64, 64 + 16 * i, 0) == 0 && smem_start(g->fd[3]) != P2;
    vc_check(ok && holds(q, small, 0x5EED0002),
             "an earlier mapping keeps its memory and its picture while new frames come and go");
    munmap(q, small);
    q = mmap(NULL, 128 * 128 * 4, PROT_READ, MAP_SHARED, g->fd[2], 0);
    /* The first and the last byte are looked at, so the whole 65536 bytes must be mapped. */
    vc_check(q != MAP_FAILED && q[0] == 0 && q[128 * 128 * 4 - 1] == 0,
             "a new mapping shows the new, cleared memory");
    if (q != MAP_FAILED)
        munmap(q, 128 * 128 * 4);
}

static void check_shared_mem_and_codes(struct gfb *g)
{
    /* Zeroed, so that a request which fails or fills in nothing cannot pass the address test
       below. */
    struct _SharedMem_info shm = { 0, 0 };
    int32_t arg = 0;

    VC_OK(ioctl(g->fd[2], KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS, &shm),
          "GET_SHARED_MEM_PHYS on kx_gfb2");
    vc_check(shm.pPhy != 0 && shm.pPhy % 4096 == 0 && shm.ByteSize == 65536,
             "shared memory: 65536 bytes at a page address (got %08x, %d)", shm.pPhy,
             shm.ByteSize);
    VC_ERRNO(ioctl(g->fd[0], KX_GFB_CUSTOM_GET_SHARED_MEM_PHYS, (void *)16), EFAULT,
             "GET_SHARED_MEM_PHYS to an unwritable address");
    VC_ERRNO(ioctl(g->fd[0], _IOW('M', 6, int32_t), &arg), EINVAL, "request 'M' 6");
    VC_ERRNO(ioctl(g->fd[0], 0xC04C6508u, &arg), EINVAL, "request 0xC04C6508");
}

/* ------------------------------------------------------------------------
 * Hand-over of DMA buffers
 */

/*
 * A client records a buffer; the host (this process) converts it, sees the
 * client's bytes, and the client sees the host's; others are refused.
 */
static void check_handover(struct gfb *g)
{
    const size_t size = 16384;
    /* One pipe for each direction. The two processes take turns on them, so no step depends on
       timing. */
    int to_host[2], to_client[2];
    struct _ion_cnvt r, r2;
    int client_fd, host_fd;
    pid_t client, other;
    uint8_t *m;

    if (pipe(to_host) || pipe(to_client))
        return;
    client = fork();
    if (client == 0) {
        int fd = open(g->path[0], O_RDWR | O_CLOEXEC);
        /* Made after the fork, so the host does not have this descriptor. The number sent over the
           pipe means nothing there until CONVERT turns it into one of the host's own. */
        int buf = dmabuf_new(size, 0xC11E0001);
        uint8_t *c = buf < 0 ? MAP_FAILED : mmap(NULL, size, PROT_READ, MAP_SHARED, buf, 0);
        int st = 0;

        /* The second ADD repeats a record that is already known and must succeed like the first. */
        if (fd < 0 || c == MAP_FAILED || reset_history(fd) != 0 ||
            trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 3, buf, NULL) != 0 ||
            trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 3, buf, NULL) != 0)
            st = 10;
        put_int(to_host[1], st ? -1 : buf);
        /* Holds the client, with its buffer and mapping, until the host has written its byte and
           the refusals were tried. */
        get_int(to_client[0]);
        if (!st && c[100] != 0xEE)
            st = 11;
        _exit(st);
    }
    client_fd = get_int(to_host[0]);
    if (!vc_check(client_fd > 0, "client recorded its buffer (ADD twice)")) {
        /* The client waits for a message even when its set-up failed; without this one
           vc_child_status would not return. */
        put_int(to_client[1], 0);
        vc_child_status(client);
        close_pipes(to_host, to_client);
        return;
    }

    VC_OK(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &r),
          "CONVERT of the client's record in the host");
    host_fd = r.OUT_ion_fds[0];
    /* client_fd comes back unchanged beside the host's new number, and the unused second plane
       stays 0. */
    vc_check(host_fd > 0 && r.OUT_ion_fds[1] == 0 && r.IN_ion_fds[0] == client_fd &&
                 r.IN_ion_hndls[0] != 0 && r.ch == 3 && r.InUse == 1,
             "the record comes back with a host descriptor (%d) and a buffer identity",
             host_fd);
    vc_check(host_fd > 0 && (fcntl(host_fd, F_GETFD) & FD_CLOEXEC),
             "the host descriptor is close-on-exec");
    m = host_fd > 0 ? mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, host_fd, 0) : NO_MAP;
    vc_check(m != NO_MAP && holds(m, size, 0xC11E0001),
             "the host's descriptor shows the client's bytes");
    if (m != NO_MAP) {
        /* Byte 100 of the pattern is 0x48 on a little-endian machine, so the client can see 0xEE
           only if both mappings show the same memory. */
        m[100] = 0xEE;
        munmap(m, size);
    }
    VC_OK(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &r2),
          "a second CONVERT");
    vc_check(r2.OUT_ion_fds[0] == host_fd, "a second CONVERT gives the same descriptor");

    other = fork();
    if (other == 0) {
        struct _ion_cnvt o;

        /* The group is given up before the user, because afterwards the process would not be
           allowed to change it. */
        if (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534))
            _exit(20);
        errno = 0;
        _exit(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &o) < 0 &&
                      errno == EPERM ? 0 : 21);
    }
    vc_check(vc_child_status(other) == 0, "a process of another user cannot convert the buffers");
    /* This child keeps the root ids, so the EPERM test above does not apply; it is refused because
       another process has converted the record. */
    other = fork();
    if (other == 0) {
        struct _ion_cnvt o;

        errno = 0;
        _exit(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &o) < 0 &&
                      errno == EBUSY ? 0 : 22);
    }
    vc_check(vc_child_status(other) == 0,
             "a second process cannot convert buffers the host converted");

    put_int(to_client[1], 0);
    /* Waiting for the client here also makes sure it has ended before the next CONVERT. */
    vc_check(vc_child_status(client) == 0, "the client sees the bytes the host wrote");

    VC_OK(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &r2),
          "CONVERT after the client ended");
    vc_check(r2.OUT_ion_fds[0] == host_fd && fd_open(host_fd),
             "the host keeps its descriptor after the client ended");
    VC_OK(close_channel(g->fd[0], 3), "CLOSE_FD of channel 3");
    vc_check(!fd_open(host_fd), "CLOSE_FD closed the host's descriptor");
    /* Closing the channel removes the record as well as the descriptor, so the same client number
       is no longer found. */
    VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 3, client_fd, &r2), ENOENT,
             "CONVERT after CLOSE_FD");
    close_pipes(to_host, to_client);
}

/*
 * Buffers are matched by identity: descriptor numbers reused for another
 * buffer, a host descriptor closed and its number reused, a buffer whose
 * client closed its descriptor, a client that resets.
 */
static void check_identity(struct gfb *g)
{
    const size_t size = 8192;
    int to_host[2], to_client[2], n5, n6, n9, nul;
    struct _ion_cnvt r;
    pid_t client;

    if (pipe(to_host) || pipe(to_client))
        return;
    client = fork();
    if (client == 0) {
        int fd = open(g->path[0], O_RDWR | O_CLOEXEC);
        int a = dmabuf_new(size, 0x01D00001), b, c, d;

        /* channel 5: the number of a closed buffer now names another one */
        trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 5, a, NULL);
        /* Linux hands out the lowest free number, so the next buffer gets the number of a. The
           driver still has a record of the first buffer under that number. */
        close(a);
        b = dmabuf_new(size, 0x01D00002);
        /* If the number was not reused the situation under test did not arise, and -1 says so. */
        put_int(to_host[1], b == a && trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 5, b, NULL) == 0
                                ? b : -1);
        /* channel 6: recorded, then the client lets its descriptor go */
        c = dmabuf_new(size, 0x01D00003);
        put_int(to_host[1], trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 6, c, NULL) == 0 ? c : -1);
        /* The host converts only after it has read all three numbers. The third is sent after this
           close, so the descriptor is surely gone by then. Its number is free for d, and channels
           6 and 9 may carry the same one. */
        close(c);
        /* channel 9: converted by the host, then the client resets */
        d = dmabuf_new(size, 0x01D00009);
        put_int(to_host[1], trans(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 9, d, NULL) == 0 ? d : -1);
        get_int(to_client[0]);
        put_int(to_host[1], reset_history(fd));
        /* The client stays alive until the host is done, so the ENOENT below comes from the reset
           and not from the end of the process. */
        get_int(to_client[0]);
        _exit(0);
    }
    n5 = get_int(to_host[0]);
    n6 = get_int(to_host[0]);
    n9 = get_int(to_host[0]);
    vc_check(n5 > 0 && n6 > 0 && n9 > 0, "client recorded channels 5, 6 and 9");

    /* Both buffers were recorded under the same number and channel; only the seed 0x01D00002 shows
       that the later one was handed over. */
    if (trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 5, n5, &r) == 0) {
        vc_check(dmabuf_holds(r.OUT_ion_fds[0], size, 0x01D00002),
                 "a reused descriptor number gives the buffer it names now");
        /* The host closes its descriptor; the number goes to another file. */
        close(r.OUT_ion_fds[0]);
        nul = open("/dev/null", O_RDONLY);
        /* The lowest free number is the one just closed. Without this match the CLOSE_FD test
           below would prove nothing. */
        vc_check(nul == r.OUT_ion_fds[0], "the host's closed number is taken by another file");
        VC_OK(close_channel(g->fd[0], 5), "CLOSE_FD of channel 5");
        /* Closing by number alone would hit /dev/null here; the driver has to see that the number
           no longer names its buffer. */
        vc_check(fd_open(nul), "CLOSE_FD leaves the file that took the number open");
        close(nul);
    } else {
        vc_check(0, "CONVERT of channel 5 (%s)", strerror(errno));
    }

    vc_check(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 6, n6, &r) == 0 &&
                 dmabuf_holds(r.OUT_ion_fds[0], size, 0x01D00003),
             "a buffer whose client closed its descriptor is still handed over");
    VC_OK(close_channel(g->fd[0], 6), "CLOSE_FD of channel 6");

    if (trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 9, n9, &r) == 0) {
        /* Kept apart because the next trans call overwrites r. */
        int host9 = r.OUT_ion_fds[0];

        put_int(to_client[1], 0);
        vc_check(get_int(to_host[0]) == 0, "the client resets");
        VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, 9, n9, &r), ENOENT,
                 "CONVERT of a record its client reset");
        vc_check(fd_open(host9) && dmabuf_holds(host9, size, 0x01D00009),
                 "the client's reset leaves the host's descriptor working");
        VC_OK(close_channel(g->fd[0], 9), "CLOSE_FD of channel 9");
        vc_check(!fd_open(host9), "the host's CLOSE_FD still closes it");
    } else {
        vc_check(0, "CONVERT of channel 9 (%s)", strerror(errno));
        /* Plays the same exchange as the branch above, so the client reaches its last wait and the
           message below ends it. */
        put_int(to_client[1], 0);
        get_int(to_host[0]);
    }
    put_int(to_client[1], 0);
    vc_child_status(client);
    close_pipes(to_host, to_client);
}

static void check_refused_records(struct gfb *g)
{
    /* Channel 77 and descriptor 999 were never added. before is a copy to show that a refused
       CONVERT writes nothing into the caller's record. */
    struct _ion_cnvt r = cnvt(77, 999, 0, 0), before = r;
    int p[2];

    VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 1, 0, NULL), EINVAL,
             "ADD without a first plane");
    VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 1, -5, NULL), EBADF,
             "ADD of a negative descriptor");
    if (pipe(p) == 0) {
        /* A pipe is an open descriptor but no DMA buffer, so the error is EINVAL, where a number
           that cannot be open gives EBADF. */
        VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 1, p[0], NULL), EINVAL,
                 "ADD of a pipe");
        close(p[0]);
        close(p[1]);
    }
    VC_ERRNO(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 1, g->fd[1], NULL), EINVAL,
             "ADD of a frame-buffer descriptor");
    VC_ERRNO(ioctl(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, (void *)16), EFAULT,
             "ADD from an unreadable address");
    VC_ERRNO(ioctl(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, (void *)16), EFAULT,
             "CONVERT from an unreadable address");
    VC_ERRNO(ioctl(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, &r), ENOENT,
             "CONVERT of a record never added");
    vc_check(memcmp(&r, &before, sizeof(r)) == 0, "the caller's record is left as it was");
    /* Closing a channel that has nothing to close counts as success. */
    VC_OK(close_channel(g->fd[0], 123), "CLOSE_FD of a channel without records");
}

/* 256 entries at most; a full table refuses; entries of dead processes go. */
static void check_capacity(struct gfb *g)
{
    pid_t pid = fork();

    if (pid == 0) {
        int buf = dmabuf_new(4096, 1), added = 0, st = 0;

        reset_history(g->fd[0]);
        /* The same buffer under a new channel number makes a new record, so one buffer fills the
           table. The limit of 300 ends the loop if the table should not refuse. */
        while (added < 300 && trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, added, buf, NULL) == 0)
            added++;
        /* errno still comes from the ADD that ended the loop; calls placed in between could change
           it. */
        if (added != KX_GFB_HISTORY_SIZE || errno != ENOSPC)
            st = 30;
        else if (trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 7, buf, NULL) != 0)
            st = 31; /* recorded already: nothing new needed */
        else if (reset_history(g->fd[0]) != 0 ||
                 trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 400, buf, NULL) != 0)
            st = 32;
        /* Must end with a newline: stdout is line-buffered, and _exit does not flush what is left. */
        printf("# capacity: %d entries before the table was full\n", added);
        /* fill it again and end without a reset */
        for (added = 0; added < KX_GFB_HISTORY_SIZE - 1; added++)
            trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, added, buf, NULL);
        _exit(st);
    }
    vc_check(vc_child_status(pid) == 0,
             "the 257th record is refused with ENOSPC, a known one is not, RESET frees");
    pid = fork();
    if (pid == 0) {
        int buf = dmabuf_new(4096, 2);

        /* The table was left full, so this ADD can succeed only if entries of the ended process
           are reclaimed. The reset then empties the table of this one. */
        _exit(trans(g->fd[0], KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, 1, buf, NULL) == 0 &&
                      reset_history(g->fd[0]) == 0 ? 0 : 1);
    }
    vc_check(vc_child_status(pid) == 0, "records of a process that ended are reclaimed");
}

int main(int argc, char **argv)
{
    const char *module = argc > 1 ? argv[1] : "/lib/modules/kx/kx_gfb.ko";
    struct gfb g;

    vc_name = "kx_gfb";
    /* Line buffering also keeps a forked child from inheriting finished lines that are not yet
       written. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    check_load(module);
    if (!vc_check(gfb_find(&g) == KX_GFB_DEVICES, "four kx_gfb frame buffers appear"))
        return vc_done();
    check_initial(&g);
    /* The order matters: this call sizes kx_gfb0 for the next one, which in turn needs kx_gfb3
       before check_replace gives it a frame. */
    check_set_info_and_mmap(&g);
    check_hostile_geometry(&g);
    check_replace(&g);
    check_shared_mem_and_codes(&g);

    drm_fd = open_drm();
    if (vc_check(drm_fd >= 0, "vgem is there to make DMA buffers")) {
        check_handover(&g);
        check_identity(&g);
        check_refused_records(&g);
        check_capacity(&g);
        reset_history(g.fd[0]);
        close(drm_fd);
    }

    /* Open frame buffers keep the module in use, so they are closed before the unload. */
    gfb_close(&g);
    VC_OK(vc_unload_module("kx_gfb"), "unloading kx_gfb");
    /* Loading again works only if the first unload gave back what the driver had registered. */
    VC_OK(vc_load_module(module, ""), "loading kx_gfb again");
    VC_OK(vc_unload_module("kx_gfb"), "unloading kx_gfb again");
    return vc_done();
}
