/*
 * fb_model.cpp - the frame-buffer devices behind kx_ioctl: the LCD
 * /dev/fb0 and the kx_gfb virtual frame buffers /dev/fb1-fb4.
 *
 * Callers: the compositor (screen information, the virtual frame buffers'
 * set-info), the GUI (screen information before it maps /dev/kx_gfb0),
 * the GPU stand-in (the LCD's size), the screenshot tool.
 * Threads: none; each request reads its device's state file (and a
 * set-info writes it) under a file lock, so the processes of one board
 * agree. A request that only reads makes and writes nothing, so a root
 * seen read-only (a view of what a board left) answers it.
 *
 * DESIGN: a device's pixels are its file; its screen information is a
 * line in $KX_ROOT/sim/fbN. As with the driver, frame memory belongs to
 * the driver: set-info with address 0 gives a virtual frame buffer a new
 * file of its own (a made-up physical address from [0x20000000,
 * 0x30000000), reported in smem_start), and a non-zero address must be
 * one a device reports, whose file then becomes this device's too (hard
 * link). Every process that opens the device maps that memory. A device
 * keeps its file while it can (memory that grows grows in place); a
 * device made to share another's memory, or whose shared memory must
 * grow, gets another file, and descriptors opened on it before then still
 * reach the old one (the driver's device stays one node).
 */
#include "kx_fb.h"

#include "kx_board.h"
#include "kx_devmodel.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/* The driver's shared memory and DMA-buffer hand-over (gfb_trans.cpp):
 * true when it answered the request. */
bool kx_gfb_trans_ioctl(unsigned long request, void *arg, int *rc);

namespace {

constexpr int kNodes = KX_GFB_FIRST_NODE + KX_GFB_DEVICES; /* fb0 .. fb4 */
constexpr uint32_t kMaxSide = KX_FB_MAX_SIDE;

struct FbState {
    uint32_t xres = 0, yres = 0, phys = 0;
};

/* The node number of a board path "/dev/fbN", -1 for other paths. */
int node_of(const char *board_path)
{
    if (strncmp(board_path, "/dev/fb", 7) != 0)
        return -1;
    char *end = nullptr;
    const long n = strtol(board_path + 7, &end, 10);
    if (end == board_path + 7 || *end != '\0' || n < 0 || n >= kNodes)
        return -1;
    return static_cast<int>(n);
}

bool is_gfb(int node) { return node >= KX_GFB_FIRST_NODE && node < kNodes; }

/* One device's state file, locked while the object lives. Read-only, it is
 * neither made nor written: a request that only reads the screen
 * information answers from a root seen read-only (what a board left,
 * through its view), and a state not made yet reads as a new device's. */
class StateFile {
  public:
    explicit StateFile(int node, bool read_only = false)
    {
        char name[16];
        snprintf(name, sizeof name, "/sim/fb%d", node);
        /* a regular file only: a FIFO the board put in its place is
         * refused, never waited on */
        const int fd = kx_open_state(name, read_only ? O_RDONLY : O_RDWR | O_CREAT);
        missing_ = fd < 0 && read_only && errno == ENOENT;
        fd_ = kx_locked_state(fd);
        char text[128] = "";
        const ssize_t n = fd_ < 0 ? 0 : pread(fd_, text, sizeof text - 1, 0);
        if (fd_ < 0 && !missing_)
            return;
        if (n > 0) {
            text[n] = '\0';
            sscanf(text, "xres=%u yres=%u phys=0x%x", &s.xres, &s.yres, &s.phys);
        } else if (node == 0) {
            s.xres = KX_FB_LCD_DEFAULT_W;
            s.yres = KX_FB_LCD_DEFAULT_H;
            dirty_ = !read_only;
        }
    }
    ~StateFile()
    {
        if (fd_ < 0)
            return;
        if (dirty_) {
            char text[128];
            const int n = snprintf(text, sizeof text, "xres=%u yres=%u phys=0x%x\n", s.xres, s.yres, s.phys);
            if (ftruncate(fd_, 0) == 0 && pwrite(fd_, text, static_cast<size_t>(n), 0) != n)
                fprintf(stderr, "fb model: cannot save the screen information\n");
        }
        close(fd_);
    }
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    bool ok() const { return fd_ >= 0 || missing_; }
    void changed() { dirty_ = true; }
    FbState s;

  private:
    int fd_ = -1;
    bool missing_ = false; /* read-only, and not made yet */
    bool dirty_ = false;
};

void fill_var(const FbState &s, fb_var_screeninfo *v)
{
    *v = fb_var_screeninfo{};
    v->xres = v->xres_virtual = s.xres;
    v->yres = v->yres_virtual = s.yres;
    v->bits_per_pixel = 32;
    v->red = {16, 8, 0};
    v->green = {8, 8, 0};
    v->blue = {0, 8, 0};
    v->transp = {24, 8, 0};
}

void fill_fix(int node, const FbState &s, fb_fix_screeninfo *f)
{
    *f = fb_fix_screeninfo{};
    if (is_gfb(node))
        snprintf(f->id, sizeof f->id, "kx_gfb%d", node - KX_GFB_FIRST_NODE);
    else
        snprintf(f->id, sizeof f->id, "kx_lcd");
    f->smem_start = s.phys;
    f->smem_len = s.xres * s.yres * 4;
    f->line_length = s.xres * 4;
    f->type = FB_TYPE_PACKED_PIXELS;
    f->visual = FB_VISUAL_TRUECOLOR;
}

int fail(int e)
{
    errno = e;
    return -1;
}

/* Locks the whole driver (its frame memory and the address counter) while
 * the object lives: set-info looks at other devices' state. Lock order:
 * driver, then one device at a time. */
class DriverLock {
  public:
    DriverLock()
    {
        fd_ = kx_locked_state(kx_open_state("/sim/fb.driver", O_RDWR | O_CREAT));
    }
    ~DriverLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DriverLock(const DriverLock &) = delete;
    DriverLock &operator=(const DriverLock &) = delete;

    bool ok() const { return fd_ >= 0; }
    /* A fresh address for bytes of frame memory: the next in the driver's
     * window, past every device's memory; 0 when none is left. */
    uint32_t next_address(size_t bytes, int skip_node)
    {
        const uint64_t span = (static_cast<uint64_t>(bytes) + kPage - 1) / kPage * kPage;
        char text[32] = "";
        const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
        uint64_t at = kFrameBase;
        if (n > 0) {
            text[n] = '\0';
            at = strtoull(text, nullptr, 16);
        }
        for (int tries = 0; tries < 2 * kNodes + 2; tries++) {
            if (at < kFrameBase || at + span > kFrameEnd)
                at = kFrameBase; /* wrap: old addresses are free unless a device holds them */
            const uint64_t clash = held_overlap(at, span, skip_node);
            if (clash == 0) {
                const int len = snprintf(text, sizeof text, "%llx\n", static_cast<unsigned long long>(at + span));
                if (ftruncate(fd_, 0) != 0 || pwrite(fd_, text, static_cast<size_t>(len), 0) != len)
                    return 0;
                return static_cast<uint32_t>(at);
            }
            at = clash;
        }
        return 0;
    }

  private:
    static constexpr uint64_t kPage = 4096;
    static constexpr uint64_t kFrameBase = 0x20000000u; /* clear of codec and ION memory */
    static constexpr uint64_t kFrameEnd = 0x30000000u;

    /* The end of a device's memory that overlaps [at, at+span), 0 if none. */
    static uint64_t held_overlap(uint64_t at, uint64_t span, int skip_node);
    int fd_ = -1;
};

/* Size of a device's memory (its file), 0 when it has none (or when
 * something else than a file is in its place). */
size_t memory_size(int node)
{
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    const int fd = kx_open(dev, O_PATH, 0);
    struct stat st{};
    const bool sized = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0)
        close(fd);
    return sized ? static_cast<size_t>(st.st_size) : 0;
}

uint64_t DriverLock::held_overlap(uint64_t at, uint64_t span, int skip_node)
{
    for (int other = KX_GFB_FIRST_NODE; other < kNodes; other++) {
        if (other == skip_node)
            continue;
        StateFile o(other);
        const uint64_t start = o.s.phys, end = start + memory_size(other);
        if (o.ok() && start != 0 && start < at + span && at < end)
            return (end + kPage - 1) / kPage * kPage;
    }
    return 0;
}

/* Replaces path by a new name of the file at from (hard link). */
int share_file(const std::string &from, const std::string &path)
{
    const std::string tmp = path + ".new";
    unlink(tmp.c_str());
    if (link(from.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return e;
    }
    return 0;
}

/* New memory of bytes bytes for the device file dev (a board path). The
 * device keeps its file (descriptors opened earlier stay the device's) and
 * the file grows to the size; only when another device shares the file
 * does this one get a fresh file, so that the other keeps what it shows. */
int new_memory(const char *dev, size_t bytes)
{
    {
        const int fd = kx_open_state(dev, O_RDWR);
        struct stat st{};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink <= 1) {
            const int e = ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
            close(fd);
            return e;
        }
        if (fd >= 0)
            close(fd);
    }
    const std::string tmp = std::string(dev) + ".new", tmp_at = kx_link_path(tmp);
    unlink(tmp_at.c_str());
    const int fd = kx_open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    const bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
                    rename(tmp_at.c_str(), kx_link_path(dev).c_str()) == 0;
    const int e = errno;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        unlink(tmp_at.c_str());
        return e;
    }
    return 0;
}

/* Gives a virtual frame buffer its geometry and its memory: with address 0
 * the driver's own (kept while the new geometry fits), otherwise memory
 * the driver already holds for some device, starting at that address. A
 * caller never points a device at memory of its choice. */
int set_info(int node, StateFile &st, DriverLock &driver, const _vfb_info *info)
{
    const int n = node - KX_GFB_FIRST_NODE;
    if (info->xres <= 0 || info->yres <= 0 || static_cast<uint32_t>(info->xres) > kMaxSide ||
        static_cast<uint32_t>(info->yres) > kMaxSide) {
        printf("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : bad size %d,%d\n", n, info->xres, info->yres);
        return fail(EINVAL);
    }
    const size_t need = static_cast<size_t>(info->xres) * static_cast<size_t>(info->yres) * 4;
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    const std::string path = kx_path(dev);
    uint32_t phys = 0;
    if (info->pPhy != 0) {
        int holder = -1;
        for (int other = KX_GFB_FIRST_NODE; other < kNodes && holder < 0; other++) {
            if (other == node) {
                if (st.s.phys == info->pPhy && memory_size(node) >= need)
                    holder = node;
                continue;
            }
            StateFile o(other);
            if (o.ok() && o.s.phys == info->pPhy && memory_size(other) >= need)
                holder = other;
        }
        if (holder < 0) {
            printf("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : %x is not frame memory of %zu bytes held by this driver\n",
                   n, info->pPhy, need);
            return fail(EINVAL);
        }
        if (holder != node) {
            char from[16];
            snprintf(from, sizeof from, "/dev/fb%d", holder);
            if (const int e = share_file(kx_path(from), path); e != 0)
                return fail(e);
        }
        phys = info->pPhy;
    } else if (st.s.phys != 0 && memory_size(node) >= need) {
        phys = st.s.phys; /* the new geometry fits: keep the memory and what it shows */
    } else {
        phys = driver.next_address(need, node);
        if (phys == 0) {
            printf("KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : no memory for %zu bytes\n", n, need);
            return fail(ENOMEM);
        }
        if (const int e = new_memory(dev, need); e != 0)
            return fail(e);
    }
    st.s = FbState{static_cast<uint32_t>(info->xres), static_cast<uint32_t>(info->yres), phys};
    st.changed();
    printf("<6>KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : %d,%d,%x\n", n, info->xres, info->yres, phys);
    return 0;
}

int fb_ioctl(const char *board_path, unsigned long request, void *arg)
{
    const int node = node_of(board_path);
    if (node < 0)
        return fail(ENODEV);
    if (arg == nullptr)
        return fail(EFAULT);
    if (request == KX_GFB_CUSTOM_SET_INFO) {
        if (!is_gfb(node))
            return fail(EINVAL);
        DriverLock driver;
        if (!driver.ok())
            return fail(errno == EBUSY ? EBUSY : EIO);
        StateFile st(node);
        if (!st.ok())
            return fail(errno == EBUSY ? EBUSY : EIO);
        return set_info(node, st, driver, static_cast<const _vfb_info *>(arg));
    }
    if (int rc = 0; is_gfb(node) && kx_gfb_trans_ioctl(request, arg, &rc))
        return rc;
    /* what is left only reads the screen information */
    StateFile st(node, /*read_only=*/true);
    if (!st.ok())
        return fail(errno == EBUSY ? EBUSY : EIO);
    switch (request) {
    case FBIOGET_VSCREENINFO:
        fill_var(st.s, static_cast<fb_var_screeninfo *>(arg));
        return 0;
    case FBIOGET_FSCREENINFO:
        fill_fix(node, st.s, static_cast<fb_fix_screeninfo *>(arg));
        return 0;
    default:
        return fail(is_gfb(node) ? EINVAL : ENOTTY);
    }
}

const kx_devmodel kFbModel = {"fb", "/dev/fb", fb_ioctl};

/* Makes a pixel file of bytes bytes (zeros: black) where none of that size
 * is (dev a board path). */
int size_file(const char *dev, size_t bytes)
{
    int fd = kx_open_state(dev, O_RDWR | O_CREAT);
    if (fd < 0)
        return -errno;
    struct stat st{};
    int rc = 0;
    if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) != bytes && ftruncate(fd, static_cast<off_t>(bytes)) != 0))
        rc = -errno;
    close(fd);
    return rc;
}

/* The board's physical memory as far as programs map it through /dev/mem:
 * the driver's shared memory (owner-only, as /dev/mem is), marked at its
 * start as the driver marks it at load. Made once per board root. */
int make_physical_memory()
{
    const int fd = kx_open("/dev/mem", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno == EEXIST ? 0 : -errno;
    const uint32_t mark = KX_GFB_SHARED_MEM_MARK;
    int rc = 0;
    if (ftruncate(fd, off_t{KX_GFB_HOST_SHARED_MEM_PHYS} + KX_GFB_SHARED_MEM_SIZE) != 0 ||
        pwrite(fd, &mark, sizeof mark, off_t{KX_GFB_HOST_SHARED_MEM_PHYS}) != sizeof mark)
        rc = -errno;
    close(fd);
    return rc;
}

__attribute__((constructor)) void load()
{
    kx_devmodel_register(&kFbModel);
    const char *root = getenv("KX_ROOT");
    if (root != nullptr && *root != '\0')
        kx_fb_prepare();
}

} // namespace

extern "C" int kx_fb_prepare(void)
{
    if (access(kx_path("/dev").c_str(), W_OK) != 0 || access(kx_path("/sim").c_str(), W_OK) != 0)
        return -ENOENT;
    FbState lcd;
    {
        StateFile st(0);
        if (!st.ok())
            return -EIO;
        lcd = st.s;
    }
    /* a size the model never keeps (anyone may have written the state
     * file) makes no pixel file: the device's file stays as it is */
    const bool sized = lcd.xres >= 1 && lcd.xres <= kMaxSide && lcd.yres >= 1 && lcd.yres <= kMaxSide;
    int rc = sized ? size_file("/dev/fb0", size_t{lcd.xres} * lcd.yres * 4) : 0;
    if (rc == 0)
        rc = make_physical_memory();
    for (int node = KX_GFB_FIRST_NODE; node < kNodes && rc == 0; node++) {
        char dev[16];
        snprintf(dev, sizeof dev, "/dev/fb%d", node);
        if (access(kx_path(dev).c_str(), F_OK) != 0)
            rc = size_file(dev, 0);
    }
    return rc;
}

extern "C" void kx_fb_lcd_upright(uint32_t xres, uint32_t yres, uint32_t x, uint32_t y, uint32_t *col, uint32_t *row)
{
    if (yres > xres) {
        *col = y;
        *row = yres - 1 - x;
    } else {
        *col = x;
        *row = y;
    }
}

extern "C" int kx_fb_set_lcd_size(uint32_t xres, uint32_t yres)
{
    if (xres == 0 || yres == 0 || xres > kMaxSide || yres > kMaxSide)
        return -EINVAL;
    {
        StateFile st(0);
        if (!st.ok())
            return -EIO;
        st.s = FbState{xres, yres, 0};
        st.changed();
    }
    return size_file("/dev/fb0", size_t{xres} * yres * 4);
}
