/*
 * fuzz_scratch.h - a fuzz target's own folder: made once at start, in
 * memory where there is a memory file system (/dev/shm, else the working
 * folder), and removed when the fuzzer ends, by exit or by a finding
 * (the sanitizer's death callback), so that no run leaves it behind.
 */
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kxfuzz {

inline std::string &scratch_path()
{
    static std::string path;
    return path;
}

inline void remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch_path(), ec);
}

/* Makes the folder, named stem.XXXXXX; its absolute path. Aborts when no
 * folder can be made (the fuzzer cannot run without one). Call once. */
inline const std::string &make_scratch(const char *stem)
{
    std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "") + stem + ".XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        abort();
    scratch_path() = std::filesystem::absolute(dir).string();
    atexit(remove_scratch);
    __sanitizer_set_death_callback(remove_scratch);
    return scratch_path();
}

} // namespace kxfuzz
