/*
 * xobj_bpk.cpp - image packages: one file of many named images behind a
 * directory sorted by name, read one image at a time.
 *
 *   offset 0   4   (not read)
 *          4   4   number of directory entries N
 *          8   4   data base: file offset of the image data
 *         12  88N  entries, ascending by name without regard to case
 *   entry  0   4   (not read)
 *          4  64   name, NUL-terminated
 *         68   4   flags: bits 0-3 pixel format, 0x8000 run-length coded
 *         72   2   width      74  2  height
 *         76   4   data offset from the data base
 *         80   4   stored length
 *         84   2   x          86  2  y  (the image's stored position)
 *
 * Run-length stream: a byte b; b >= 0x80 repeats the following literal run
 * (b & 0x7F) + 1 times and the next byte is the run's length byte L; else b
 * is L. L + 1 literal bytes follow. Runs count bytes, not pixels.
 *
 * Callers: the GUI thread (buttons, fonts, screens). A lookup is a binary
 * search over the directory with one 88-byte read per probe.
 *
 * Packages are read once: the first use of a package file reads it whole
 * into memory, and later images and glyphs are read from there, for as long
 * as the file stays the same one (device, inode, size and modification time
 * checked at every use): a package replaced on the card, as a language-pack
 * update does, is read again. A file changed in the last seconds is not
 * kept yet, since a second change within one tick of the file system's
 * clock could leave its time as it was. Contents are shared, never changed,
 * and freed when the last reader of a replaced package lets go.
 *
 * DESIGN: packages come from the card (a language-pack update), so every
 * number read is checked before it is used: the directory must lie in the
 * file, names must end inside their field, the stored data must lie in the
 * file, the run-length stream must decode to exactly the picture's bytes
 * without reading or writing past either buffer, and an image is at most
 * 16 MiB decoded. A damaged package is an error line and no image, never a
 * read or write outside a buffer.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include "kx/le_bytes.h"
#include "kx_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <ctime>

namespace {

constexpr uint64_t kMaxImageBytes = 16u << 20;
constexpr uint64_t kMaxPackageBytes = 256u << 20;
constexpr time_t kSettledSeconds = 2;

struct Header {
    uint32_t count;
    uint32_t base;
    uint64_t file_size;
};

/* Reads exactly len bytes at off; false on a short read. */
bool read_at(FILE *fp, uint64_t off, uint8_t *buf, size_t len)
{
    if (off > static_cast<uint64_t>(INT64_MAX) ||
        fseeko(fp, static_cast<off_t>(off), SEEK_SET) != 0)
        return false;
    return fread(buf, 1, len, fp) == len;
}

bool file_size(FILE *fp, uint64_t &size)
{
    struct stat st;
    int fd = fileno(fp);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    /* Streams without a descriptor (memory streams) */
    if (fseeko(fp, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(fp);
    if (end < 0)
        return false;
    size = static_cast<uint64_t>(end);
    return true;
}

bool read_header(FILE *fp, Header &h)
{
    uint8_t buf[BPK_HEADER_SIZE];
    if (!file_size(fp, h.file_size) || !read_at(fp, 0, buf, sizeof(buf)))
        return false;
    h.count = kx::get_le32(buf, 4);
    h.base = kx::get_le32(buf, 8);
    uint64_t dir_end = BPK_HEADER_SIZE + static_cast<uint64_t>(h.count) * BPK_ENTRY_SIZE;
    return dir_end <= h.file_size;
}

/* Reads entry i; false when it cannot be read or its name is not ended. */
bool read_entry(FILE *fp, long dir_offset, int64_t i, BPK_ENTRY &e)
{
    uint8_t buf[BPK_ENTRY_SIZE];
    if (!read_at(fp, static_cast<uint64_t>(dir_offset) + static_cast<uint64_t>(i) * BPK_ENTRY_SIZE,
                 buf, sizeof(buf)))
        return false;
    const void *nul = memchr(buf + 4, '\0', BPK_NAME_SIZE);
    if (nul == nullptr)
        return false;
    memcpy(e.name, buf + 4, BPK_NAME_SIZE);
    e.flags = kx::get_le32(buf, 68);
    e.width = kx::get_le16(buf, 72);
    e.height = kx::get_le16(buf, 74);
    e.offset = kx::get_le32(buf, 76);
    e.length = kx::get_le32(buf, 80);
    e.x = kx::get_le16(buf, 84);
    e.y = kx::get_le16(buf, 86);
    return true;
}

/* A package file read whole, with what identifies the file it came from. */
struct CachedPackage {
    struct stat st {};
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

std::mutex g_packages_lock;
std::map<std::string, CachedPackage> g_packages;
std::atomic<uint64_t> g_package_reads{0};

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/* Reads a whole regular file; null when it cannot be read or is larger
 * than a package may be. */
std::shared_ptr<const std::vector<uint8_t>> read_package(const char *path, struct stat &st)
{
    FILE *fp = kx_fopen_regular(path, "rb");
    if (fp == nullptr)
        return nullptr;
    std::shared_ptr<std::vector<uint8_t>> bytes;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) <= kMaxPackageBytes) {
        bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(st.st_size));
        if (fread(bytes->data(), 1, bytes->size(), fp) != bytes->size())
            bytes.reset();
    }
    fclose(fp);
    g_package_reads.fetch_add(1);
    return bytes;
}

bool port_alloc(size_t size, uint8_t *&p)
{
    p = static_cast<uint8_t *>(xobj::port().UIApp_Malloc(size));
    return p != nullptr;
}

} // namespace

namespace xobj {

FILE *package_open(const char *path, std::shared_ptr<const std::vector<uint8_t>> &keep)
{
    keep.reset();
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    struct stat now;
    if (stat(path, &now) != 0)
        return nullptr;
    {
        std::lock_guard lock(g_packages_lock);
        auto it = g_packages.find(path);
        if (it != g_packages.end() && same_file(it->second.st, now))
            keep = it->second.bytes;
    }
    if (keep == nullptr) {
        CachedPackage fresh;
        fresh.bytes = read_package(path, fresh.st);
        if (fresh.bytes == nullptr)
            return nullptr;
        keep = fresh.bytes;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const bool settled = now.tv_sec - fresh.st.st_mtim.tv_sec >= kSettledSeconds;
        std::lock_guard lock(g_packages_lock);
        if (settled)
            g_packages[path] = std::move(fresh);
        else
            g_packages.erase(path);
    }
    /* a memory stream over the contents; one of no bytes is refused by
     * some C libraries, and reads as an empty file */
    static const uint8_t kEmpty[1] = {0};
    return keep->empty() ? fmemopen(const_cast<uint8_t *>(kEmpty), 0, "r")
                         : fmemopen(const_cast<uint8_t *>(keep->data()), keep->size(), "r");
}

uint64_t package_reads()
{
    return g_package_reads.load();
}

} // namespace xobj

int Bpk_Find(FILE *fp, long dir_offset, uint32_t count, const char *name, BPK_ENTRY *out)
{
    if (fp == nullptr || name == nullptr || count == 0)
        return 0;
    int64_t lo = 0, hi = static_cast<int64_t>(count) - 1;
    int64_t mid = hi >> 1;
    while (lo <= hi) {
        BPK_ENTRY e;
        if (!read_entry(fp, dir_offset, mid, e)) {
            printf("Error : BPK : damaged directory entry %lld\n", static_cast<long long>(mid));
            return 0;
        }
        int c = strcasecmp(e.name, name);
        if (c == 0) {
            if (out != nullptr)
                *out = e;
            return 1;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
        mid = (lo + hi) / 2;
    }
    return 0;
}

long Bpk_DecodeRle(uint8_t *dst, size_t dst_cap, const uint8_t *src, size_t length)
{
    if (dst == nullptr || (src == nullptr && length > 0))
        return -1;
    size_t in = 0, out = 0;
    while (in < length) {
        uint8_t b = src[in++];
        size_t repeat = 1;
        size_t run;
        if (b >= 0x80) {
            repeat = (b & 0x7Fu) + 1;
            if (in >= length)
                return -1;
            run = static_cast<size_t>(src[in++]) + 1;
        } else {
            run = static_cast<size_t>(b) + 1;
        }
        if (run > length - in || repeat * run > dst_cap - out)
            return -1;
        for (size_t r = 0; r < repeat; r++) {
            memcpy(dst + out, src + in, run);
            out += run;
        }
        in += run;
    }
    return static_cast<long>(out);
}

BPK_IMAGE *Bpk_Load(const char *path, FILE *fp, const char *name, int file_is_open)
{
    if (name == nullptr || !xobj::port_ok())
        return nullptr;
    std::shared_ptr<const std::vector<uint8_t>> package; /* alive while fp reads it */
    if (!file_is_open) {
        if (path == nullptr || path[0] == '\0' || name[0] == '\0')
            return nullptr;
        fp = xobj::package_open(path, package);
        if (fp == nullptr) {
            printf("Error : Can't Open BPK File(%s,%s)\n", path, path);
            return nullptr;
        }
    } else if (fp == nullptr) {
        return nullptr;
    }
    const char *what = path != nullptr ? path : "font";
    BPK_IMAGE *img = nullptr;
    uint8_t *stored = nullptr;
    const PortOps &port = xobj::port();
    Header h;
    BPK_ENTRY e;
    uint64_t data_at = 0, need = 0;
    int format = 0;

    if (!read_header(fp, h)) {
        printf("Error : BPK : damaged package (%s)\n", what);
        goto out_close;
    }
    if (!Bpk_Find(fp, BPK_HEADER_SIZE, h.count, name, &e))
        goto out_close;
    format = static_cast<int>(e.flags & BPK_FLAG_FORMAT);
    need = static_cast<uint64_t>(e.width) * e.height * XObj_BytesPerPixel(format);
    data_at = static_cast<uint64_t>(h.base) + e.offset;
    if (format > XFMT_RGB565A8 || need == 0 || need > kMaxImageBytes ||
        data_at + e.length > h.file_size ||
        (!(e.flags & BPK_FLAG_RLE) && e.length < need)) {
        printf("Error : BPK : damaged image (%s,%s)\n", what, name);
        goto out_close;
    }
    img = static_cast<BPK_IMAGE *>(port.UIApp_Malloc(sizeof(BPK_IMAGE)));
    if (img == nullptr) {
        printf("Error : BPK : Can't Alloc BPK \n");
        goto out_close;
    }
    *img = BPK_IMAGE{e.x, e.y, e.width, e.height, e.flags, nullptr};
    if (!port_alloc(e.length > 0 ? e.length : 1, stored)) {
        printf("Error : BPK : Can't Alloc BPK ImageData\n");
        goto out_free_image;
    }
    if (!read_at(fp, data_at, stored, e.length)) {
        printf("Error : BPK : damaged image (%s,%s)\n", what, name);
        goto out_free_stored;
    }
    if (e.flags & BPK_FLAG_RLE) {
        uint8_t *decoded = nullptr;
        size_t cap = static_cast<size_t>(e.width) * e.height * 4;
        if (!port_alloc(cap, decoded)) {
            printf("Error : BPK : Can't Alloc BPK ImageData\n");
            goto out_free_stored;
        }
        long n = Bpk_DecodeRle(decoded, cap, stored, e.length);
        port.UIApp_Free(stored);
        stored = nullptr;
        if (n < 0 || static_cast<uint64_t>(n) < need) {
            printf("Error : BPK : damaged run-length data (%s,%s)\n", what, name);
            port.UIApp_Free(decoded);
            goto out_free_image;
        }
        img->pixels = decoded;
    } else {
        img->pixels = stored;
        stored = nullptr;
    }
    if (!file_is_open)
        fclose(fp);
    return img;

out_free_stored:
    port.UIApp_Free(stored);
out_free_image:
    port.UIApp_Free(img);
    img = nullptr;
out_close:
    if (!file_is_open)
        fclose(fp);
    return nullptr;
}

BPK_IMAGE *Bpk_Open(const char *path, const char *name)
{
    return Bpk_Load(path, nullptr, name, 0);
}

BPK_IMAGE *Bpk_LoadFromFile(FILE *fp, const char *name)
{
    return Bpk_Load(nullptr, fp, name, 1);
}

int Bpk_FreeImage(BPK_IMAGE *image)
{
    if (image == nullptr || !xobj::port_ok())
        return -1;
    xobj::port().UIApp_Free(image->pixels);
    xobj::port().UIApp_Free(image);
    return 0;
}

int UIobj_PutBpk(int hObj, const BPK_IMAGE *image, int x, int y, int blend)
{
    if (hObj == 0) {
        printf("Warn : BPK : Can't Put BPK on Root XObj.\n");
        return -2;
    }
    if (image == nullptr) {
        printf("Warn : BPK : BPK NULL\n");
        return -2;
    }
    if (!xobj::port_ok())
        return -1;
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr || image->pixels == nullptr || o->surface.pixels == nullptr)
        return -2;
    XRECT img = {x, y, image->width, image->height};
    XRECT area = {0, 0, o->surface.w, o->surface.h};
    XRECT part;
    if (!RectIntersect(&part, &area, &img, nullptr, nullptr) || part.w <= 0 || part.h <= 0)
        return -2;
    int format = static_cast<int>(image->flags & BPK_FLAG_FORMAT);
    int bpp = XObj_BytesPerPixel(format);
    XSURFACE src = {image->width,
                    image->height,
                    image->width * bpp,
                    format,
                    bpp,
                    static_cast<uint32_t>(static_cast<size_t>(image->width) * image->height * bpp),
                    image->pixels};
    UIobj_Surface_Blit(&o->surface, part.x, part.y, &src, part.x - x, part.y - y, part.w, part.h,
                       blend);
    o->dirty = 1;
    return 0;
}

int CreateWithBpk(const char *path, const char *name, int x, int y, int parent)
{
    XOBJ *p = xobj::used(parent);
    BPK_IMAGE *img = Bpk_Open(path, name);
    if (img == nullptr || p == nullptr) {
        printf("Error : CreateWithBpk : Can't open (%s)(%s)\n", path != nullptr ? path : "",
               name != nullptr ? name : "");
        Bpk_FreeImage(img);
        return 0;
    }
    auto place = [](int code, int parent_size, int parent_pos, int size, int stored) {
        switch (code) {
        case -6:
            return parent_size / 2 - size / 2;
        case -1:
            return stored;
        case -5:
            return stored - parent_pos;
        default:
            return code;
        }
    };
    int rx = place(x, p->rect.w, p->rect.x, img->width, img->x);
    int ry = place(y, p->rect.h, p->rect.y, img->height, img->y);
    int h = xobj::create_at(0, parent, rx, ry, img->width, img->height);
    if (h != 0) {
        UIobj_PutBpk(h, img, 0, 0, 0);
        XOBJ *o = &xobj::g_obj[h];
        o->package_path = path;
        o->image_name = name;
        o->dirty = 1;
    }
    Bpk_FreeImage(img);
    return h;
}
