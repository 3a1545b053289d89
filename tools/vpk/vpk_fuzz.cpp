/*
 * vpk_fuzz.cpp - libFuzzer target for firmware packages: whatever bytes a
 * package file on the card holds, listing it and extracting each listed
 * sub-package (names checked, digests checked, parts removed) stays inside
 * the file, the buffers and the output folder.
 *
 * Seeds: fuzz_seeds/packages, packages the tool made itself (vpk -c).
 */
#include "fuzz_scratch.h"
#include "vpk_pkg.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string g_out; /* the output folder, emptied after every input */

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* in memory where there is a memory file system: extraction flushes
     * every file it keeps */
    g_out = kxfuzz::make_scratch("vpk_fuzz_out");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("vpk", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    KX_PKG_INFO info;
    if (vpk_package_info_fd(fd, &info) == 0) {
        if (info.count > KX_PKG_MAX)
            __builtin_trap();
        for (uint32_t i = 0; i < info.count; i++)
            vpk_unpackage_fd(fd, VPK_DEFAULT_MAGIC, info.pkg[i].offset, g_out.c_str());
    }
    close(fd);
    for (const auto &e : std::filesystem::directory_iterator(g_out))
        std::filesystem::remove_all(e.path());
    return 0;
}
