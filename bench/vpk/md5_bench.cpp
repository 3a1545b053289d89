/*
 * vpk_md5_bench - MD5 throughput of the package tool's module and of md5sum.
 *
 *   vpk_md5_bench [FILE] [MIB]
 *
 * Without FILE, writes MIB (default 256) MiB of pseudo-random bytes to a
 * temporary file under $TMPDIR (removed at the end). Digests the file with
 * md5sum and with the kxl_md5 table, in the package tool's 1024-byte writes
 * and in 64 KiB writes, three runs each after one warm-up read, and prints
 * the best MB/s of each and the ratio to md5sum. Both digests must agree.
 *
 * Then the package tool itself (vpk beside this program) against the shell
 * tools doing the same reading and writing: making a package of the file
 * (vpk -c) against md5sum and cp of it, and extracting it (vpk -x) against
 * md5sum and cp of the package, best of three each, in a folder under
 * $TMPDIR next to the file (removed at the end).
 */
#include "kxl_md5.h"
#include "process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string module_digest(const char *path, size_t block, double *secs)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        exit(1);
    }
    std::vector<uint8_t> buf(block);
    std::vector<uint8_t> ctx(static_cast<size_t>(kxl_md5.ctxsize));
    auto t0 = Clock::now();
    kxl_md5.open(ctx.data(), nullptr);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        kxl_md5.write(ctx.data(), buf.data(), static_cast<int>(n));
    uint8_t digest[16];
    kx_control(kxl_md5, ctx.data(), KXL_CTRL_MD5_FINISH, 1, KXL_CTRL_MD5_GET_HASH, digest);
    kxl_md5.close(ctx.data());
    *secs = seconds_since(t0);
    close(fd);
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string md5sum_digest(const char *path, double *secs)
{
    std::string cmd = std::string("md5sum '") + path + "'";
    auto t0 = Clock::now();
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = "";
    if (p == nullptr || fgets(line, sizeof(line), p) == nullptr) {
        fprintf(stderr, "md5sum failed\n");
        exit(1);
    }
    pclose(p);
    *secs = seconds_since(t0);
    return std::string(line, 32);
}

/* Runs a shell command and returns its wall time; exits when it fails. */
double timed(const std::string &cmd)
{
    auto t0 = Clock::now();
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
    return seconds_since(t0);
}

/* vpk -c and -x against md5sum + cp on the same bytes, in work. */
void package_tool(const std::string &path, const std::string &work, double mb)
{
    const std::string vpk = kx_bin_dir() + "/vpk";
    const std::string q = "'" + work + "'";
    if (system(("mkdir -p " + q + "/out && cp '" + path + "' " + q + "/image.bin").c_str()) != 0)
        exit(1);
    double make = 1e30, extract = 1e30, make_sh = 1e30, extract_sh = 1e30;
    for (int run = 0; run < 3; run++) {
        make = std::min(make, timed("cd " + q + " && '" + vpk + "' -c image.bin > /dev/null"));
        make_sh = std::min(make_sh, timed("cd " + q + " && md5sum image.bin > /dev/null && "
                                          "cp image.bin copy.bin"));
        extract = std::min(extract, timed("cd " + q + " && '" + vpk +
                                          "' -x -o out KXS5210_firmware.vpk > /dev/null"));
        extract_sh = std::min(extract_sh, timed("cd " + q + " && md5sum KXS5210_firmware.vpk > "
                                                "/dev/null && cp KXS5210_firmware.vpk out/copy.vpk"));
    }
    printf("vpk -c:                    %8.1f MB/s (%.2fx the time of md5sum + cp)\n", mb / make,
           make / make_sh);
    printf("vpk -x:                    %8.1f MB/s (%.2fx the time of md5sum + cp)\n", mb / extract,
           extract / extract_sh);
    if (system(("rm -rf " + q).c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", work.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    std::string path;
    bool made = false;
    long mib = argc > 2 ? atol(argv[2]) : 256;
    if (argc > 1 && strcmp(argv[1], "-") != 0) {
        path = argv[1];
    } else {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp != nullptr ? tmp : "/tmp") + "/vpk_md5_bench.XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0) {
            perror("mkstemp");
            return 1;
        }
        std::vector<uint8_t> buf(1 << 20);
        uint32_t x = 2463534242u;
        for (long i = 0; i < mib; i++) {
            for (auto &b : buf) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = static_cast<uint8_t>(x);
            }
            if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
                perror("write");
                unlink(path.c_str());
                return 1;
            }
        }
        close(fd);
        made = true;
    }
    int fd = open(path.c_str(), O_RDONLY);
    off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
    if (fd >= 0)
        close(fd);
    double mb = static_cast<double>(size) / 1e6;

    double t, best_sum = 1e30, best_1k = 1e30, best_64k = 1e30;
    std::string want = md5sum_digest(path.c_str(), &t); /* warm-up: file in the page cache */
    bool agree = true;
    for (int run = 0; run < 3; run++) {
        agree &= md5sum_digest(path.c_str(), &t) == want;
        best_sum = std::min(best_sum, t);
        agree &= module_digest(path.c_str(), 1024, &t) == want;
        best_1k = std::min(best_1k, t);
        agree &= module_digest(path.c_str(), 65536, &t) == want;
        best_64k = std::min(best_64k, t);
    }
    printf("file: %s, %.1f MB, md5 %s\n", path.c_str(), mb, want.c_str());
    printf("md5sum:                 %8.1f MB/s\n", mb / best_sum);
    printf("kxl_md5, 1024-byte writes: %8.1f MB/s (md5sum is %.2fx faster)\n", mb / best_1k,
           best_1k / best_sum);
    printf("kxl_md5, 64 KiB writes:    %8.1f MB/s (md5sum is %.2fx faster)\n", mb / best_64k,
           best_64k / best_sum);
    printf("digests %s\n", agree ? "agree" : "DIFFER");
    package_tool(path, path + ".work", mb);
    if (made)
        unlink(path.c_str());
    return agree ? 0 : 1;
}
