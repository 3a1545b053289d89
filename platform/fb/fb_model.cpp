/*
 * fb_model.cpp - the frame-buffer devices behind kx_ioctl: the LCD
 * /dev/fb0 and the kx_gfb virtual frame buffers /dev/fb1-fb4.
 *
 * Callers: the compositor (screen information, the virtual frame buffers'
 * set-info), the GUI (screen information before it maps /dev/kx_gfb0),
 * the GPU stand-in (the LCD's size), the screenshot tool.
 * Threads: none; each request reads and writes its device's state file
 * under a file lock, so the processes of one board agree.
 *
 * DESIGN: a device's pixels are its file; its screen information is a
 * line in $KX_ROOT/sim/fbN. Set-info on a virtual frame buffer links the
 * ION buffer at the given physical address over the device file: the
 * device then is that memory, for every process that opens it.
 */
#include "kx_fb.h"

#include "ion.h"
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

namespace {

constexpr int kNodes = KX_GFB_FIRST_NODE + KX_GFB_COUNT; /* fb0 .. fb4 */
constexpr uint32_t kMaxSide = 4096;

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

/* One device's state file, locked while the object lives. */
class StateFile {
  public:
    explicit StateFile(int node)
    {
        char name[16];
        snprintf(name, sizeof name, "fb%d", node);
        fd_ = open(kx_sim_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        flock(fd_, LOCK_EX);
        char text[128] = "";
        const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = '\0';
            sscanf(text, "xres=%u yres=%u phys=0x%x", &s.xres, &s.yres, &s.phys);
        } else if (node == 0) {
            s.xres = KX_FB_LCD_DEFAULT_W;
            s.yres = KX_FB_LCD_DEFAULT_H;
            dirty_ = true;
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

    bool ok() const { return fd_ >= 0; }
    void changed() { dirty_ = true; }
    FbState s;

  private:
    int fd_ = -1;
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

/* Makes a virtual frame buffer the buffer at info's physical address. */
int set_info(int node, StateFile &st, const _vfb_info *info)
{
    const int n = node - KX_GFB_FIRST_NODE;
    if (info->xres <= 0 || info->yres <= 0 || static_cast<uint32_t>(info->xres) > kMaxSide ||
        static_cast<uint32_t>(info->yres) > kMaxSide) {
        printf("KX_GFB : fb%d: bad size %dx%d\n", n, info->xres, info->yres);
        return fail(EINVAL);
    }
    const size_t need = static_cast<size_t>(info->xres) * static_cast<size_t>(info->yres) * 4;
    if (ion_host_size(info->pPhy) < need) {
        printf("KX_GFB : fb%d: no buffer of %zu bytes at 0x%x\n", n, need, info->pPhy);
        return fail(EINVAL);
    }
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/fb%d", node);
    const int rc = ion_host_link(info->pPhy, kx_path(dev).c_str());
    if (rc != 0) {
        printf("KX_GFB : fb%d: cannot map 0x%x: %s\n", n, info->pPhy, strerror(-rc));
        return fail(-rc);
    }
    st.s = FbState{static_cast<uint32_t>(info->xres), static_cast<uint32_t>(info->yres), info->pPhy};
    st.changed();
    printf("<6>KX_GFB : fb%d: KX_GFB_CUSTOM_SET_INFO : %d,%d,%x\n", n, info->xres, info->yres, info->pPhy);
    return 0;
}

int fb_ioctl(const char *board_path, unsigned long request, void *arg)
{
    const int node = node_of(board_path);
    if (node < 0)
        return fail(ENODEV);
    if (arg == nullptr)
        return fail(EFAULT);
    StateFile st(node);
    if (!st.ok())
        return fail(EIO);
    switch (request) {
    case FBIOGET_VSCREENINFO:
        fill_var(st.s, static_cast<fb_var_screeninfo *>(arg));
        return 0;
    case FBIOGET_FSCREENINFO:
        fill_fix(node, st.s, static_cast<fb_fix_screeninfo *>(arg));
        return 0;
    case KX_GFB_CUSTOM_SET_INFO:
        if (!is_gfb(node))
            return fail(EINVAL);
        return set_info(node, st, static_cast<const _vfb_info *>(arg));
    default:
        return fail(is_gfb(node) ? EINVAL : ENOTTY);
    }
}

const kx_devmodel kFbModel = {"fb", "/dev/fb", fb_ioctl};

/* Makes a pixel file of bytes bytes (zeros: black) where none of that size is. */
int size_file(const std::string &path, size_t bytes)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    struct stat st{};
    int rc = 0;
    if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) != bytes && ftruncate(fd, static_cast<off_t>(bytes)) != 0))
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
    int rc = size_file(kx_path("/dev/fb0"), size_t{lcd.xres} * lcd.yres * 4);
    for (int node = KX_GFB_FIRST_NODE; node < kNodes && rc == 0; node++) {
        char dev[16];
        snprintf(dev, sizeof dev, "/dev/fb%d", node);
        const std::string path = kx_path(dev);
        if (access(path.c_str(), F_OK) != 0)
            rc = size_file(path, 0);
    }
    return rc;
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
    return size_file(kx_path("/dev/fb0"), size_t{xres} * yres * 4);
}
