/*
 * vpk_pkg.h - firmware packages: sub-packages of image files with digests.
 *
 * A package is a chain of sub-packages stored back to back, with no header
 * of its own: each is a 156-byte little-endian header KX_PKG_HEADER followed
 * by exactly `size` bytes of the file it names. The package ends where a
 * full header can no longer be read.
 *
 *   offset  length  field
 *        0       8  magicode   magic string, NUL-padded
 *        8       4  size       payload length (signed 32-bit)
 *       12      16  md5        MD5 of the payload alone
 *       28     128  file_name  the name given at creation, NUL-terminated
 *
 * Reading is checked before anything is written: a listing refuses a
 * package with more than ten sub-packages, a negative size, a payload that
 * runs past the end of the file or a header past the 4 GiB that a
 * sub-package's 32-bit offset can address, and extraction refuses names
 * that would leave its output folder. Making a package refuses inputs that
 * would put a header there.
 *
 * Files are read and written VPK_IO_SIZE bytes at a time; the digest takes
 * them VPK_BLOCK_SIZE bytes at a time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

#define KX_PKG_HEADER_SIZE 156
#define KX_PKG_MAGIC_SIZE 8
#define KX_PKG_NAME_SIZE 128
#define KX_PKG_MAX 10
#define VPK_DEFAULT_MAGIC "VPK5210"
#define VPK_PACKAGE_NAME "KXS5210_firmware.vpk"
/* Longest input path: its ".vpk" name must fit the 128-byte name field. */
#define VPK_PATH_MAX 123
#define VPK_BLOCK_SIZE 1024
#define VPK_IO_SIZE (1 << 20)
/* Highest offset of a sub-package's header. */
#define VPK_OFFSET_MAX UINT32_MAX

/* Field offsets of the stored header. */
enum {
    KX_PKG_OFF_MAGIC = 0,
    KX_PKG_OFF_SIZE = 8,
    KX_PKG_OFF_MD5 = 12,
    KX_PKG_OFF_NAME = 28,
};
static_assert(KX_PKG_OFF_NAME + KX_PKG_NAME_SIZE == KX_PKG_HEADER_SIZE, "KX_PKG_HEADER");

typedef struct tagKX_PKG_HEADER {
    uint8_t magicode[KX_PKG_MAGIC_SIZE];
    int32_t size;
    uint8_t md5[16];
    char file_name[KX_PKG_NAME_SIZE];
} KX_PKG_HEADER;

typedef struct tagKX_PKG_ENTRY {
    uint32_t offset; /* of the sub-package's header in the package file */
    KX_PKG_HEADER header;
} KX_PKG_ENTRY;

typedef struct tagKX_PKG_INFO {
    uint32_t count;
    KX_PKG_ENTRY pkg[KX_PKG_MAX];
} KX_PKG_INFO;

/* The stored bytes of a header, and back. */
void vpk_header_encode(const KX_PKG_HEADER &h, std::span<uint8_t, KX_PKG_HEADER_SIZE> out);
void vpk_header_decode(std::span<const uint8_t, KX_PKG_HEADER_SIZE> in, KX_PKG_HEADER &h);

/* The magic as stored: the string NUL-padded to 8 bytes. False when it is
 * longer than 8 characters. */
bool vpk_magic_field(const char *magicode, uint8_t out[KX_PKG_MAGIC_SIZE]);

/* Writes one sub-package of file_path into "<file_path>.vpk". 0 or -1. */
int vpk_package(const char *file_path, const char *magicode);

/* Fills pkg_info from a package. 0 (count may be 0), or -1 when the package
 * cannot be opened or read, or is malformed (more than KX_PKG_MAX
 * sub-packages, a negative size, a payload past the end). The magic is not
 * consulted. */
int vpk_package_info(const char *file_path, const char *magicode, KX_PKG_INFO *pkg_info);
int vpk_package_info_fd(int fd, KX_PKG_INFO *pkg_info);

/* Extracts the sub-package whose header is at offset into out_path joined
 * with its name. The payload is written under a temporary name and takes
 * its own name only once its digest matches; a name that is absolute, has a
 * ".." component or leads through a symbolic link is refused. 0 or -1. */
int vpk_unpackage(const char *file_path, const char *magicode, uint32_t offset,
                  const char *out_path);
int vpk_unpackage_fd(int fd, const char *magicode, uint32_t offset, const char *out_path);

/* Whether a stored name may be extracted (terminated, not empty, relative,
 * no "." or ".." component); the reason in *why otherwise. */
bool vpk_name_ok(const char *name, size_t field_size, const char **why);
