/*
 * fb_text.cpp - the status line drawn into the LCD frame buffer.
 *
 * Callers: the updater's main thread (first status) and its update thread
 * (later ones); never two at once.
 *
 * DESIGN: each call maps the device, composes the whole screen in a
 * zero-filled work buffer of the device's size and copies it over the
 * mapping, so the screen shows exactly one line of text. The geometry comes
 * from the device at every call, so a panel of another size is drawn within
 * its own memory; pixels that fall outside it are skipped.
 */
#include "fb_text.h"

#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns a printf-like message into pixels on the panel: the formatter expands it into a bounded
// line, the line goes through the draw pointer of the shared state, and the drawing code copies
// the finished screen over the device's memory. One global state holds the font and colours; it
// has working defaults, so drawing before any set-up gives white on black. The set-up's own width,
// height and depth do not steer the drawing, which asks the device each time. A mapping object
// opens, checks and releases the device within a single call, and the checks it makes are what let
// the pixel writers run without their own.
constexpr const char *kFbDevice = "/dev/fb0";
constexpr size_t kMaxMapping = 64u << 20;

using PixelWriter = void (*)(uint8_t *buf, int x, int y, int w, uint32_t c);

// Replaced as a whole by fb_text_init. Drawing reads only font, fg and bg from it, and fb_printf
// reads draw; bpp, width and height here are the caller's figures and may differ from the panel's.
struct FbTextState {
    const uint8_t *font = fb_font_8x16;
    int (*draw)(const char *, int, int, int, int, int) = fb_draw_text;
    uint32_t bpp = 32;
    uint32_t width = 240;
    uint32_t height = 320;
    uint32_t bg = 0;
    uint32_t fg = 0xFFFFFF;
    /* the text area, as cursor values (not used by the drawing calls) */
    uint32_t left = 0, top = 0, right = 240, bottom = 320, cols = 30, rows = 20;
    uint32_t cursor_x = 0, cursor_y = 0;
    uint32_t extra = 0;
};

FbTextState g_fb_text;

/* ---- pixel writers --------------------------------------------------------- */

inline size_t index_of(int x, int y, int w)
{
    return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w);
}

// Keeps the top 5, 6 and 5 bits of red, green and blue. 0x123456 gives 0x1000 | 0x01A0 | 0x000A =
// 0x11AA.
uint16_t rgb565(uint32_t c)
{
    return static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F));
}

// The coordinates must already lie inside the buffer, as in all these writers; none of them
// checks. memcpy stores the value in the machine's byte order without needing an aligned address.
void put16(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint16_t v = rgb565(c);
    memcpy(buf + 2 * index_of(x, y, w), &v, 2);
}

// Lowest byte first, so 0x123456 is stored as 56 34 12.
void put24(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint8_t *p = buf + 3 * index_of(x, y, w);
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
}

// The top byte is forced to 0xFF, so a painted black pixel is 0xFF000000 and differs from an
// untouched zero one.
void put32(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint32_t v = c | 0xFF000000u;
    memcpy(buf + 4 * index_of(x, y, w), &v, 4);
}

void blend16(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint16_t old;
    memcpy(&old, buf + 2 * index_of(x, y, w), 2);
    uint16_t v = static_cast<uint16_t>(rgb565(c) | (old & 0x7BEF));
    memcpy(buf + 2 * index_of(x, y, w), &v, 2);
}

// Halves each old byte before OR-ing in the new one, so an old 0xFF under a new 0x00 leaves 0x7F.
// Working byte by byte keeps a shifted bit from spilling into the next colour.
void blend24(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint8_t *p = buf + 3 * index_of(x, y, w);
    p[0] = static_cast<uint8_t>(static_cast<uint8_t>(c) | (p[0] >> 1));
    p[1] = static_cast<uint8_t>(static_cast<uint8_t>(c >> 8) | (p[1] >> 1));
    p[2] = static_cast<uint8_t>(static_cast<uint8_t>(c >> 16) | (p[2] >> 1));
}

void blend32(uint8_t *buf, int x, int y, int w, uint32_t c)
{
    uint32_t old;
    memcpy(&old, buf + 4 * index_of(x, y, w), 4);
    uint32_t v = old | c | 0xFF000000u;
    memcpy(buf + 4 * index_of(x, y, w), &v, 4);
}

// A null result also serves open_map as the test for an unsupported depth, which is why callers
// that got past open_map use the writer without checking it.
PixelWriter writer_for(uint32_t bpp, bool blend)
{
    switch (bpp) {
    case 16:
        return blend ? blend16 : put16;
    case 24:
        return blend ? blend24 : put24;
    case 32:
        return blend ? blend32 : put32;
    default:
        return nullptr;
    }
}

/* ---- the device ------------------------------------------------------------ */

/* The LCD's frame buffer, mapped for one call. */
class FbMap {
  public:
    /* Opens, reads the screen information and maps; false after printing
     * the step that failed. */
    bool open_map()
    {
        // Each early return below may leave the descriptor open; the destructor closes it.
        std::string path = kx_path(kFbDevice);
        if (access(path.c_str(), F_OK) != 0) {
            printf("Frame Buffer Device is not found.\n");
            return false;
        }
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            printf("Frame Buffer Device can't open.n\n");
            return false;
        }
        if (kx_ioctl(fd_, FBIOGET_VSCREENINFO, &var) < 0) {
            printf("FBIOGET_VSCREENINFO can't execute.n\n");
            return false;
        }
        if (kx_ioctl(fd_, FBIOGET_FSCREENINFO, &fix) < 0) {
            printf("FBIOGET_FSCREENINFO can't execute.n\n");
            return false;
        }
        uint32_t bytes = var.bits_per_pixel / 8;
        // The depth test must come first: a depth below 8 makes bytes 0, and the short circuit
        // then avoids the remainder by zero. A row must be a whole number of pixels because
        // width() counts in pixels, and the writers address rows by that count.
        if (writer_for(var.bits_per_pixel, false) == nullptr || var.yres == 0 ||
            fix.line_length < var.xres * bytes || fix.line_length % bytes != 0) {
            printf("Frame Buffer Device: unsupported geometry %ux%u, %u bpp, %u bytes a row.\n",
                   var.xres, var.yres, var.bits_per_pixel, fix.line_length);
            return false;
        }
        // Widened before multiplying so the product is formed in size_t. 320 rows of 960 bytes
        // give 307200.
        len_ = static_cast<size_t>(var.yres) * fix.line_length;
        struct stat st;
        // Touching a mapped page beyond the end of a regular file raises SIGBUS, so a file shorter
        // than its screen is refused here. The size test is limited to regular files because
        // st_size does not tell the memory size of a device node.
        if (len_ > kMaxMapping ||
            (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) < len_)) {
            printf("Frame Buffer Device: %zu bytes of screen do not fit its memory.\n", len_);
            return false;
        }
        void *p = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) {
            printf("Frame Buffer Device can't mmap: %s\n", strerror(errno));
            return false;
        }
        // Set only after mmap succeeded, so the destructor never unmaps MAP_FAILED.
        mem_ = static_cast<uint8_t *>(p);
        return true;
    }
    ~FbMap()
    {
        if (mem_ != nullptr)
            munmap(mem_, len_);
        if (fd_ >= 0)
            close(fd_);
    }

    uint8_t *mem() const { return mem_; }
    size_t len() const { return len_; }
    // Pixels per row including padding, which can exceed xres: 1024 bytes a row at 32 bpp give 256
    // even if 240 are visible. Call it only after open_map succeeded, since the depth is 0 before
    // that and would be the divisor.
    int width() const { return static_cast<int>(fix.line_length / (var.bits_per_pixel / 8)); }
    int height() const { return static_cast<int>(var.yres); }
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};

  private:
    int fd_ = -1;
    uint8_t *mem_ = nullptr;
    size_t len_ = 0;
};

/* Appends one character; false once the line is full. */
bool put_char(char *line, size_t size, size_t &n, char c)
{
    // One byte stays reserved for the terminator, so a size of 128 takes 127 characters. The line
    // is terminated again after each append and can be used at whatever point the formatting
    // stops.
    if (n + 1 >= size)
        return false;
    line[n++] = c;
    line[n] = '\0';
    return true;
}

// What fitted before the line filled up stays in it; false only tells the caller to stop.
bool put_text(char *line, size_t size, size_t &n, const char *s)
{
    for (; *s != '\0'; s++)
        if (!put_char(line, size, n, *s))
            return false;
    return true;
}

} // namespace

/* ---- public ---------------------------------------------------------------- */

uint32_t fb_argb(uint32_t r, uint32_t g, uint32_t b)
{
    // The parts are not masked, so each must be within 0 to 255 or it runs into its neighbour.
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

int fb_text_init(const FB_TEXT_SETUP *setup)
{
    // Refused before anything is stored, so the previous set-up stays in force.
    if (setup->font_type != 0) {
        printf("Error: Unknown font type !!!\n");
        return -22;
    }
    // Starting from a fresh state puts the font and the draw pointer back to their defaults.
    FbTextState s;
    s.bpp = setup->bpp;
    s.width = setup->width;
    s.height = setup->height;
    s.bg = setup->bg_color;
    s.fg = setup->fg_color;
    // The near edges round up and the far edges round down to whole 8 x 16 cells, so the cells
    // stay inside the requested area. A left of 30 becomes 32, and with a width of 100 the right
    // edge 130 becomes 128.
    s.left = (setup->area_left + 7) / 8 * 8;
    s.top = (setup->area_top + 15) / 16 * 16;
    uint32_t right = setup->area_width != 0 ? setup->area_left + setup->area_width : s.width;
    uint32_t bottom = setup->area_height != 0 ? setup->area_top + setup->area_height : s.height;
    s.right = right / 8 * 8;
    s.bottom = bottom / 16 * 16;
    s.cols = s.width / 8;
    s.rows = s.height / 16;
    s.cursor_x = s.left;
    s.cursor_y = s.top;
    s.extra = setup->extra;
    g_fb_text = s;
    return 0;
}

// Copies until the format ends or an append reports a full line; the text is then cut, not
// rejected. Flags, widths and precisions are not parsed: "%5d" takes '5' as an unknown conversion
// and yields a blank followed by "d", with no argument consumed.
size_t fb_vformat(char *line, size_t size, const char *fmt, va_list ap)
{
    size_t n = 0;
    if (size == 0)
        return 0;
    line[0] = '\0';
    for (const char *f = fmt; *f != '\0'; f++) {
        bool room = true;
        if (*f == '\n') {
            // The pair can be split at the limit: with one place left the carriage return goes in
            // and the line feed is dropped.
            room = put_char(line, size, n, '\r') && put_char(line, size, n, '\n');
        } else if (*f != '%') {
            room = put_char(line, size, n, *f);
        } else {
            char conv = *++f;
            char num[24];
            switch (conv) {
            case '%':
                room = put_char(line, size, n, '%');
                break;
            case 'c':
                // A char argument arrives promoted to int and is cut back to its low byte, so
                // 0x141 prints as 'A'.
                room = put_char(line, size, n, static_cast<char>(va_arg(ap, int)));
                break;
            case 'd':
                snprintf(num, sizeof(num), "%d", va_arg(ap, int));
                room = put_text(line, size, n, num);
                break;
            case 'u':
                snprintf(num, sizeof(num), "%u", va_arg(ap, unsigned));
                room = put_text(line, size, n, num);
                break;
            case 'x':
                snprintf(num, sizeof(num), "%x", va_arg(ap, unsigned));
                room = put_text(line, size, n, num);
                break;
            case 'X':
                snprintf(num, sizeof(num), "%X", va_arg(ap, unsigned));
                room = put_text(line, size, n, num);
                break;
            case 's': {
                const char *s = va_arg(ap, const char *);
                // A null string adds nothing to the line.
                for (; room && s != nullptr && *s != '\0'; s++) {
                    if (*s == '\n')
                        room = put_char(line, size, n, '\r');
                    room = room && put_char(line, size, n, *s);
                }
                break;
            }
            case '\0':
                f--; /* a lone '%' at the end: the loop ends on the terminator */
                room = put_char(line, size, n, ' ');
                break;
            default:
                // No va_arg here, so the next known conversion still gets the next argument.
                room = put_char(line, size, n, ' ');
                break;
            }
        }
        if (!room)
            break;
    }
    return n;
}

// The draw result is not passed on; a missing or unusable frame buffer shows only in the message
// printed while opening it.
int fb_printf(int x, int y, int sx, int sy, int blend, const char *fmt, ...)
{
    char line[FB_LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    fb_vformat(line, sizeof(line), fmt, ap);
    va_end(ap);
    g_fb_text.draw(line, x, y, sx, sy, blend);
    return 0;
}

// Walks the text one glyph box at a time, and each box pixel picks its font bit and its turned
// place in memory. When the device cannot be opened nothing is written, so the old screen stays.
int fb_draw_text(const char *text, int x, int y, int sx, int sy, int blend)
{
    const FbTextState &st = g_fb_text;
    if (sx <= 0)
        sx = 1;
    if (sy <= 0)
        sy = 1;
    FbMap fb;
    if (!fb.open_map())
        return -1;
    PixelWriter put = writer_for(fb.var.bits_per_pixel, blend != 0);
    const int W = fb.width();
    const int H = fb.height();
    // Holds exactly W * H pixels, as len is the rows times the row length and W is that length in
    // pixels.
    std::vector<uint8_t> work(fb.len(), 0);

    const int box_w = FB_GLYPH_W * sx;
    const int box_h = FB_GLYPH_H * sy;
    int x0 = x;
    for (size_t i = 0; text[i] != '\0'; i++, x0 += box_w) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes. The font has 128
        // glyphs, so those bytes are shown as '?'.
        unsigned code = static_cast<unsigned char>(text[i]);
        if (code >= 128)
            code = '?';
        const uint8_t *glyph = st.font + code * FB_GLYPH_H;
        int w_lim = i == 0 ? std::min(box_w, W - x0) : box_w;
        int h_lim = std::min(box_h, H - y);
        for (int gy = 0; gy < h_lim; gy++) {
            // Dividing by the scale repeats font rows and columns: at scale 2, gy 0 and 1 both
            // read row 0, and gx 6 and 7 both test bit 0x10.
            uint8_t bits = glyph[gy / sy];
            for (int gx = 0; gx < w_lim; gx++) {
                int px = x0 + gx;
                int py = y + gy;
                // On a 320-row panel, text at (30, 110) has its top left pixel at column 110, row
                // 290; moving right along the text lowers the row.
                int mx = py;     /* turned by 90 degrees: memory column */
                int my = H - px; /* and row */
                // This check keeps the writer inside work for negative positions, long lines and
                // panels of another shape.
                if (mx < 0 || mx >= W || my < 0 || my >= H)
                    continue;
                bool on = bits & (0x80 >> (gx / sx));
                // Clear bits are written too, so each character sits on a box of the background
                // colour.
                put(work.data(), mx, my, W, on ? st.fg : st.bg);
            }
        }
    }
    memcpy(fb.mem(), work.data(), work.size());
    return 0;
}

int fboot_lcd_status_user(const char *text, int x, int y, int, int, int scale)
{
    printf("fboot_lcd_status_user !!!\n");
    // Passing the text as an argument, not as the format, keeps a '%' in it literal.
    return fb_printf(x, y, scale, scale, 0, "%s", text);
}

int fb_print_info(void)
{
    FbMap fb;
    if (!fb.open_map())
        return -1;
    printf("=====================================\n");
    printf("Printing Frame Buffer Information\n");
    printf("=====================================\n");
    printf("screen width   = %d\n", fb.var.xres);
    printf("screen height  = %d\n", fb.var.yres);
    printf("bits per pixel = %d\n", fb.var.bits_per_pixel);
    printf("line length    = %d\n", fb.fix.line_length);
    printf("frame buffer memory = %d\n", fb.fix.smem_len);
    printf("frame buffer memory %lx\n", reinterpret_cast<unsigned long>(fb.mem()));
    // Writes straight into the mapping, without a work buffer. Colour 0 becomes 0xFF000000 at 32
    // bpp, and looping to width() covers the row padding as well.
    PixelWriter put = writer_for(fb.var.bits_per_pixel, false);
    for (int yy = 0; yy < fb.height(); yy++)
        for (int xx = 0; xx < fb.width(); xx++)
            put(fb.mem(), xx, yy, fb.width(), 0);
    return 0;
}
