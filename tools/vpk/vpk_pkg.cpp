/*
 * vpk_pkg.cpp - making, listing and extracting firmware sub-packages.
 *
 * Callers: the package tool's main. Everything reported goes to standard
 * output, as the tool's users read it; functions return 0 or -1.
 *
 * DESIGN: a sub-package file is written payload first (behind a 156-byte
 * hole) and its header last, once the digest is known. Extraction writes to
 * "<name>.part" beside the target, opened beneath the output folder with no
 * symbolic link followed, and renames it to the name only when the digest
 * matches: a bad or cut payload never leaves a file under the name, and a
 * file that was there before is replaced only by a good one.
 */
#include "vpk_pkg.h"

#include "kx_file.h"

#include "kx/le_bytes.h"
#include "kx/unique_fd.h"
#include "kxl_md5.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Turns one file into a sub-package, walks the headers of a package and extracts one sub-package
// at a time, digesting the payload while it is copied. A package is a run of headers, each
// followed by its payload, with no index: the listing steps from header to header, and the offsets
// it records are what extraction takes. Extraction reads its header again and checks magic, name
// and size itself, so it does not depend on an earlier listing. Packages are read with pread at
// explicit offsets, so the descriptor's own position does not matter.
constexpr const char *kSrc = "../src/main";

/* ---- small helpers -------------------------------------------------------- */

/* A digest context of the kxl_md5 table, opened and closed around its life. */
class Md5 {
  public:
    // The context size comes from the table, so this class needs no knowledge of the layout. The
    // null key means that none is set.
    Md5() : ctx_(calloc(1, static_cast<size_t>(kxl_md5.ctxsize))) { kxl_md5.open(ctx_, nullptr); }
    ~Md5()
    {
        kxl_md5.close(ctx_);
        free(ctx_);
    }
    // A copy would share ctx_, and both destructors would then close and free it.
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;
    /* Takes a block of any size in the format's 1024-byte steps. */
    void add(const uint8_t *data, size_t n)
    {
        // 2500 bytes go in as 1024, 1024 and 452; no step is too large for the int the table
        // takes.
        for (size_t at = 0; at < n; at += VPK_BLOCK_SIZE)
            kxl_md5.write(ctx_, data + at, static_cast<int>(std::min<size_t>(VPK_BLOCK_SIZE, n - at)));
    }
    /* Finishes into digest, printing it with label. */
    void finish(uint8_t digest[16], const char *label)
    {
        // The order of the codes matters: FINISH fills the stored hash that the other two then
        // read.
        kx_control(kxl_md5, ctx_, KXL_CTRL_MD5_FINISH, 1, KXL_CTRL_MD5_GET_HASH, digest,
                   KXL_CTRL_MD5_PRINT_HASH, label);
    }

  private:
    void *ctx_;
};

// Writes the whole buffer, going on after partial writes. On false some bytes may already be in
// the file, so the callers remove it.
bool write_full(int fd, const void *buf, size_t len)
{
    size_t put = 0;
    while (put < len) {
        ssize_t n = write(fd, static_cast<const uint8_t *>(buf) + put, len - put);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, or the loop could repeat for ever.
        if (n <= 0)
            return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

// Prints eight single characters because the field has no terminator when full. A shorter magic
// such as "VPK5210" puts a zero byte into the output.
void print_magic(const uint8_t m[KX_PKG_MAGIC_SIZE])
{
    printf("MAGICODE : %c%c%c%c%c%c%c%c\n", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
}

/* The block files move through, VPK_IO_SIZE bytes: one per thread, kept. */
uint8_t *io_block()
{
    // Allocated at a thread's first call and left uninitialised. Every call on that thread returns
    // the same block, so its content must be used up before another function there asks for it.
    thread_local std::unique_ptr<uint8_t[]> block =
        std::make_unique_for_overwrite<uint8_t[]>(VPK_IO_SIZE);
    return block.get();
}

/* Opens a regular file beneath the folder dirfd: no absolute path, no "..",
 * no symbolic link on the way. */
int open_beneath(int dirfd, const char *path, int flags, mode_t mode)
{
    struct open_how how = {};
    // O_NONBLOCK keeps the open from waiting when the name turns out to be a FIFO or a device.
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC | O_NONBLOCK;
    // openat2 refuses a non-zero mode when nothing is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // The kernel applies these rules during the lookup itself, so a folder swapped for a link at
    // the last moment is caught as well.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return kx_keep_regular(static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof(how))),
                           flags);
}

} // namespace

/* ---- header --------------------------------------------------------------- */

void vpk_header_encode(const KX_PKG_HEADER &h, std::span<uint8_t, KX_PKG_HEADER_SIZE> out)
{
    std::fill(out.begin(), out.end(), uint8_t{0});
    memcpy(out.data() + KX_PKG_OFF_MAGIC, h.magicode, KX_PKG_MAGIC_SIZE);
    // The size has a fixed byte order in the file, whatever the host uses.
    kx::put_le32(out, KX_PKG_OFF_SIZE, static_cast<uint32_t>(h.size));
    memcpy(out.data() + KX_PKG_OFF_MD5, h.md5, sizeof(h.md5));
    memcpy(out.data() + KX_PKG_OFF_NAME, h.file_name, KX_PKG_NAME_SIZE);
}

// Copies the fields without judging them: the size may be negative and the name may lack its
// terminator, so callers check both before use.
void vpk_header_decode(std::span<const uint8_t, KX_PKG_HEADER_SIZE> in, KX_PKG_HEADER &h)
{
    memcpy(h.magicode, in.data() + KX_PKG_OFF_MAGIC, KX_PKG_MAGIC_SIZE);
    // The stored bits are taken as signed: 0xFFFFFFFF becomes -1, which listing and extraction
    // refuse.
    h.size = static_cast<int32_t>(kx::get_le32(in, KX_PKG_OFF_SIZE));
    memcpy(h.md5, in.data() + KX_PKG_OFF_MD5, sizeof(h.md5));
    memcpy(h.file_name, in.data() + KX_PKG_OFF_NAME, KX_PKG_NAME_SIZE);
}

// Fills the fixed field, padding with zeros: "VPK5210" gives seven characters and one zero. Eight
// characters fill it with no terminator; more return false and leave out untouched.
bool vpk_magic_field(const char *magicode, uint8_t out[KX_PKG_MAGIC_SIZE])
{
    size_t n = strlen(magicode);
    if (n > KX_PKG_MAGIC_SIZE)
        return false;
    memset(out, 0, KX_PKG_MAGIC_SIZE);
    memcpy(out, magicode, n);
    return true;
}

// Accepts only a terminated, relative name whose components are all real names. It works on the
// text alone and touches no file. If why is given, it receives the reason, or null for a good
// name.
bool vpk_name_ok(const char *name, size_t field_size, const char **why)
{
    // strnlen stops at the end of the field, so a result equal to field_size means no terminator
    // was found.
    size_t len = strnlen(name, field_size);
    const char *reason = nullptr;
    if (len == field_size)
        reason = "name without its terminator";
    else if (len == 0)
        reason = "empty name";
    else if (name[0] == '/')
        reason = "absolute name";
    else {
        // Checks one component per round: "img/../x" passes "img" and fails at "..". A doubled or
        // trailing slash leaves an empty component, so "a//b" and "dir/" are refused.
        std::string_view rest(name, len);
        while (reason == nullptr) {
            size_t slash = rest.find('/');
            std::string_view part = rest.substr(0, slash);
            if (part == ".." || part == ".")
                reason = "name with a \".\" or \"..\" component";
            else if (part.empty())
                reason = "name with an empty component";
            if (slash == std::string_view::npos)
                break;
            rest = rest.substr(slash + 1);
        }
    }
    if (why != nullptr)
        *why = reason;
    return reason == nullptr;
}

/* ---- making --------------------------------------------------------------- */

int vpk_package(const char *file_path, const char *magicode)
{
    // Zeroed so that the rest of the name field after the copied path is zeros.
    KX_PKG_HEADER h = {};
    // Bounds the later copy of the path into h.file_name.
    if (strlen(file_path) > VPK_PATH_MAX) {
        printf("[%s:%d]ERROR. file path longer than %d characters: %s!!\n", kSrc, __LINE__,
               VPK_PATH_MAX, file_path);
        return -1;
    }
    if (!vpk_magic_field(magicode, h.magicode)) {
        printf("[%s:%d]ERROR. MAGICODE longer than 8 characters: %s!!\n", kSrc, __LINE__,
               magicode);
        return -1;
    }
    std::string out_name = std::string(file_path) + ".vpk";
    print_magic(h.magicode);
    printf("FILE : %s\n", out_name.c_str());

    UniqueFd in(kx_open_regular(file_path, O_RDONLY, 0));
    if (!in.ok()) {
        printf("[%s:%d]ERROR. source file open error!! (%s: %s)\n", kSrc, __LINE__, file_path,
               kx_file_strerror(errno));
        return -1;
    }
    UniqueFd out(kx_open_regular(out_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (!out.ok()) {
        printf("[%s:%d]ERROR. target file open error!! (%s: %s)\n", kSrc, __LINE__,
               out_name.c_str(), kx_file_strerror(errno));
        return -1;
    }

    // Prints before unlink, which could change errno. Used only once the target exists; the
    // earlier returns have no file to remove.
    auto fail = [&](const char *what) {
        printf("[%s:%d]ERROR. %s!! (%s)\n", kSrc, __LINE__, what, strerror(errno));
        unlink(out_name.c_str());
        return -1;
    };
    if (lseek(out.get(), KX_PKG_HEADER_SIZE, SEEK_SET) != KX_PKG_HEADER_SIZE)
        return fail("target file seek error");
    Md5 md5;
    uint8_t *block = io_block();
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(in.get(), block, VPK_IO_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("source file read error");
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        // The header holds the size as a signed 32-bit number, so 2147483647 bytes pass and one
        // more fails. errno is set by hand because fail prints it.
        if (total > INT32_MAX) {
            errno = EFBIG;
            return fail("source file too large for a sub-package");
        }
        md5.add(block, static_cast<size_t>(n));
        if (!write_full(out.get(), block, static_cast<size_t>(n)))
            return fail("file write error");
    }
    h.size = static_cast<int32_t>(total);
    printf("SIZE : %d Byte\n", h.size);
    // Copies no terminator; the zeroed header supplies it.
    memcpy(h.file_name, file_path, strlen(file_path));
    // The digest covers the payload alone; magic, size and name are not part of it.
    md5.finish(h.md5, "HASH");

    std::array<uint8_t, KX_PKG_HEADER_SIZE> raw;
    vpk_header_encode(h, raw);
    // Fills the space skipped at the start, now that size and digest are known.
    if (pwrite(out.get(), raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size()))
        return fail("file write error");
    return 0;
}

/* ---- listing -------------------------------------------------------------- */

int vpk_package_info_fd(int fd, KX_PKG_INFO *pkg_info)
{
    if (pkg_info == nullptr)
        return -1;
    // Cleared first, so count always matches the records filled in. After a failure further on,
    // the sub-packages accepted before it are still listed.
    memset(pkg_info, 0, sizeof(*pkg_info));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        printf("[%s:%d]ERROR. package file stat error!! (%s)\n", kSrc, __LINE__, strerror(errno));
        return -1;
    }
    uint64_t offset = 0;
    for (;;) {
        std::array<uint8_t, KX_PKG_HEADER_SIZE> raw;
        ssize_t n = pread(fd, raw.data(), raw.size(), static_cast<off_t>(offset));
        if (n < 0) {
            printf("[%s:%d]ERROR. package file read error!! (%s)\n", kSrc, __LINE__,
                   strerror(errno));
            return -1;
        }
        // Too few bytes for a header is the normal end of the walk. An empty file therefore gives
        // 0 with a count of 0, and a short tail is ignored.
        if (n < static_cast<ssize_t>(raw.size()))
            return 0;
        KX_PKG_HEADER h;
        vpk_header_decode(raw, h);
        // Tested only when another full header was read, so a last payload may itself run past the
        // limit. It must come before offset is narrowed to 32 bits below.
        if (offset > VPK_OFFSET_MAX) {
            printf("[%s:%d]ERROR. sub-package %u at offset %llu lies past the 4 GiB a package "
                   "can address!!\n",
                   kSrc, __LINE__, pkg_info->count, static_cast<unsigned long long>(offset));
            return -1;
        }
        // Guards the index into pkg. Exactly KX_PKG_MAX sub-packages are fine, since the short
        // read ends the walk before this test.
        if (pkg_info->count == KX_PKG_MAX) {
            printf("[%s:%d]ERROR. more than %d sub-packages in the package!!\n", kSrc, __LINE__,
                   KX_PKG_MAX);
            return -1;
        }
        // Must come before the cast to unsigned: a size of -1 would wrap around and move the walk
        // on by 155 bytes instead of 156.
        if (h.size < 0) {
            printf("[%s:%d]ERROR. sub-package %u at offset %llu has a negative size %d!!\n", kSrc,
                   __LINE__, pkg_info->count, static_cast<unsigned long long>(offset), h.size);
            return -1;
        }
        // With a 156-byte header, a size of 100 at offset 0 gives 256: a 256-byte file is
        // accepted, a 255-byte one refused. Each round moves on by at least one header, so the
        // walk ends.
        uint64_t next = offset + KX_PKG_HEADER_SIZE + static_cast<uint64_t>(h.size);
        if (next > static_cast<uint64_t>(st.st_size)) {
            printf("[%s:%d]ERROR. sub-package %u at offset %llu runs past the end of the "
                   "package (%d bytes, %lld left)!!\n",
                   kSrc, __LINE__, pkg_info->count, static_cast<unsigned long long>(offset),
                   h.size,
                   static_cast<long long>(st.st_size) - static_cast<long long>(offset) -
                       KX_PKG_HEADER_SIZE);
            return -1;
        }
        pkg_info->pkg[pkg_info->count].offset = static_cast<uint32_t>(offset);
        pkg_info->pkg[pkg_info->count].header = h;
        pkg_info->count++;
        offset = next;
    }
}

// Opens the package for the length of one listing. The unnamed second argument has no effect.
int vpk_package_info(const char *file_path, const char *, KX_PKG_INFO *pkg_info)
{
    if (pkg_info == nullptr)
        return -1;
    UniqueFd fd(kx_open_regular(file_path, O_RDONLY, 0));
    if (!fd.ok()) {
        // Cleared here as well, so that a failed open also leaves a count of 0.
        memset(pkg_info, 0, sizeof(*pkg_info));
        printf("[%s:%d]ERROR. package file open error :%s!! (%s)\n", kSrc, __LINE__, file_path,
               kx_file_strerror(errno));
        return -1;
    }
    return vpk_package_info_fd(fd.get(), pkg_info);
}

/* ---- extracting ----------------------------------------------------------- */

int vpk_unpackage_fd(int fd, const char *magicode, uint32_t offset, const char *out_path)
{
    std::array<uint8_t, KX_PKG_HEADER_SIZE> raw;
    // Unlike in the listing, a short read is an error here, because the caller named this offset
    // as a header.
    if (pread(fd, raw.data(), raw.size(), offset) != static_cast<ssize_t>(raw.size())) {
        printf("[%s:%d]ERROR. package header read error at offset %u!!\n", kSrc, __LINE__,
               offset);
        return -1;
    }
    KX_PKG_HEADER h;
    vpk_header_decode(raw, h);
    uint8_t want[KX_PKG_MAGIC_SIZE];
    // Compares all eight bytes, padding included, so "VPK" does not match a package made with
    // "VPK5210".
    if (!vpk_magic_field(magicode, want) || memcmp(want, h.magicode, sizeof(want)) != 0) {
        // One byte longer than the field, so that %s finds a terminator.
        char stored[KX_PKG_MAGIC_SIZE + 1] = {};
        memcpy(stored, h.magicode, KX_PKG_MAGIC_SIZE);
        printf("[%s:%d]ERROR. MAGICODE invalide[%s:%s]!!\n", kSrc, __LINE__, stored, magicode);
        return -1;
    }

    const char *why = nullptr;
    // Must come before the name is printed or made into a path, as it also proves that the
    // terminator is there.
    if (!vpk_name_ok(h.file_name, sizeof(h.file_name), &why)) {
        printf("[%s:%d]ERROR. sub-package at offset %u refused: %s!!\n", kSrc, __LINE__, offset,
               why);
        return -1;
    }
    if (h.size < 0) {
        printf("[%s:%d]ERROR. sub-package at offset %u has a negative size %d!!\n", kSrc,
               __LINE__, offset, h.size);
        return -1;
    }
    print_magic(h.magicode);
    printf("FILE : %s\n", h.file_name);
    printf("SIZE : %d Byte\n", h.size);
    printf("VPK  HASH : ");
    for (uint8_t b : h.md5)
        printf("%02x", b);
    printf("\n");
    printf("OUTPUT : %s/%s\n", out_path, h.file_name);

    // The open folder is kept so that create, rename and remove all act on the same one, even if
    // out_path is changed meanwhile. Links within out_path itself are followed; the strict lookup
    // applies to the name from the package.
    UniqueFd dir(open(out_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string part = std::string(h.file_name) + ".part";
    // Creates no folders: a name such as "img/a.bin" needs "img" to exist under out_path already.
    UniqueFd out(dir.ok() ? open_beneath(dir.get(), part.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)
                    : -1);
    if (!out.ok()) {
        printf("[%s:%d]ERROR. source file open error!! (%s/%s: %s)\n", kSrc, __LINE__, out_path,
               part.c_str(), kx_file_strerror(errno));
        return -1;
    }
    auto discard = [&]() { unlinkat(dir.get(), part.c_str(), 0); };

    Md5 md5;
    uint8_t *block = io_block();
    // Widened first, because a header near the 4 GiB limit has its payload beyond what 32 bits can
    // hold.
    uint64_t pos = static_cast<uint64_t>(offset) + KX_PKG_HEADER_SIZE;
    int32_t left = h.size;
    while (left > 0) {
        // Never asks for more than is left, so left reaches exactly 0 and the next header is not
        // taken as payload.
        size_t want_n = std::min(static_cast<size_t>(left), static_cast<size_t>(VPK_IO_SIZE));
        ssize_t n = pread(fd, block, want_n, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; /* cut short: the digest below tells */
        md5.add(block, static_cast<size_t>(n));
        if (!write_full(out.get(), block, static_cast<size_t>(n))) {
            printf("[%s:%d]ERROR. file write error!! (%s)\n", kSrc, __LINE__, strerror(errno));
            discard();
            return -1;
        }
        pos += static_cast<uint64_t>(n);
        left -= static_cast<int32_t>(n);
    }
    uint8_t digest[16];
    md5.finish(digest, "DATA HASH");
    // An empty payload skips the loop and must still match the digest of no bytes.
    if (left != 0 || memcmp(digest, h.md5, sizeof(digest)) != 0) {
        printf("HASH ERROR!!! REMOVE FILE!\n");
        discard();
        return -1;
    }
    struct stat st;
    // Looks at the entry itself and not at what a link points to. A missing target or an existing
    // plain file goes on to the rename.
    if (fstatat(dir.get(), h.file_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        printf("[%s:%d]ERROR. source file open error!! (%s/%s is a symbolic link: refused)\n",
               kSrc, __LINE__, out_path, h.file_name);
        discard();
        return -1;
    }
    // Flushed before the rename, so the final name does not appear ahead of its data; if the flush
    // fails, no rename is tried.
    if (fsync(out.get()) != 0 || renameat(dir.get(), part.c_str(), dir.get(), h.file_name) != 0) {
        printf("[%s:%d]ERROR. file write error!! (%s/%s: %s)\n", kSrc, __LINE__, out_path,
               h.file_name, strerror(errno));
        discard();
        return -1;
    }
    return 0;
}

// Opens the package for one extraction and closes it on return. To take several sub-packages from
// the very same file, hold one descriptor and call vpk_unpackage_fd for each.
int vpk_unpackage(const char *file_path, const char *magicode, uint32_t offset,
                  const char *out_path)
{
    UniqueFd fd(kx_open_regular(file_path, O_RDONLY, 0));
    if (!fd.ok()) {
        printf("[%s:%d]ERROR. target file open error!! (%s: %s)\n", kSrc, __LINE__, file_path,
               kx_file_strerror(errno));
        return -1;
    }
    return vpk_unpackage_fd(fd.get(), magicode, offset, out_path);
}
