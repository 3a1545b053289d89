/*
 * vpk - the firmware package tool.
 *
 *   vpk -c [-m MAGIC] [-s PRIVATE_KEY] FILE...   make KXS5210_firmware.vpk here
 *   vpk -t [-k PUBLIC_KEY] PACKAGE               list its sub-packages
 *   vpk -x [-m MAGIC] [-o PATH] [-k PUBLIC_KEY] PACKAGE
 *                                                extract them into PATH
 *
 * Everything is reported on standard output. The exit status is 0 when the
 * whole job was done, 1 when any part of it failed, 2 on a usage error.
 * With -k a package is listed or extracted only when "<PACKAGE>.sig" is a
 * good signature of it under the key; the package is read from one open
 * file for the check and the extraction alike. The package is assembled
 * without a shell: sub-package files are concatenated and removed here.
 */
#include "vpk_pkg.h"

#include "kx_file.h"
#include "vpk_sign.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kRule = "###############################################################";

[[noreturn]] void help(int, char **argv, int status)
{
    const char *p = argv[0];
    printf("%s\n", kRule);
    printf("VPK(Korvex Program pacKage) v0.1\n");
    printf("Usage: %s [OPTION...] [-m MAGICODE] [-o PATH] [FILE]...\n", p);
    printf("  -h                help\n");
    printf("  -v                version\n");
    printf("\n");
    printf("  -m                8Byte MAGIC CODE(default: VPK5210)\n");
    printf("  -c                create a new package\n");
    printf("  -o                Output path\n");
    printf("  -x                extract files from a package\n");
    printf("  -t                list the contents of a package\n");
    printf("  -v                verbosely list files processed\n");
    printf("  -s                sign the new package with this private key (PEM)\n");
    printf("  -k                list or extract only a package signed for this public key (PEM)\n");
    printf("\n");
    printf("ex) %s -cv -m VPK5210 linux.bin.img\n", p);
    printf("    %s -xv -m VPK5210 KXS5210_firmware.vpk\n", p);
    printf("\n\n");
    printf("%s\n", kRule);
    fflush(stdout);
    exit(status);
}

/* Appends the file at path to out; false on an error (printed). */
bool append_file(int out, const std::string &path)
{
    int in = kx_open_regular(path.c_str(), O_RDONLY, 0);
    if (in < 0) {
        printf("ERROR. %s: %s\n", path.c_str(), kx_file_strerror(errno));
        return false;
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(VPK_IO_SIZE);
    char *buf = buffer.get();
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, VPK_IO_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t put = 0; put < n && ok;) {
            ssize_t w = write(out, buf + put, static_cast<size_t>(n - put));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            put += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    if (!ok)
        printf("ERROR. copying %s: %s\n", path.c_str(), strerror(errno));
    close(in);
    return ok;
}

/* Whether sub-packages of these files (or, with header false, these
 * sub-package files) put every header at an offset the format can address;
 * prints what does not fit. */
bool offsets_fit(const std::vector<std::string> &files, bool header)
{
    uint64_t offset = 0;
    for (const std::string &f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) != 0)
            continue; /* reported where it is opened */
        if (offset > VPK_OFFSET_MAX) {
            printf("ERROR. %s would start at offset %llu, past the 4 GiB a package can "
                   "address: nothing made\n",
                   f.c_str(), static_cast<unsigned long long>(offset));
            return false;
        }
        if (header && st.st_size > INT32_MAX) {
            printf("ERROR. %s: %lld bytes, more than a sub-package holds: nothing made\n",
                   f.c_str(), static_cast<long long>(st.st_size));
            return false;
        }
        offset += static_cast<uint64_t>(st.st_size) + (header ? KX_PKG_HEADER_SIZE : 0);
    }
    return true;
}

/* Makes the package from the inputs; 0 or 1. */
int create(const std::vector<std::string> &inputs, const char *magic, const char *sign_key)
{
    printf("## VPK PACKAGING\n");
    if (inputs.size() > KX_PKG_MAX) {
        printf("ERROR. a package holds at most %d files, %zu given: nothing made\n", KX_PKG_MAX,
               inputs.size());
        return 1;
    }
    if (!offsets_fit(inputs, true))
        return 1;
    std::vector<std::string> parts;
    bool ok = true;
    for (const std::string &in : inputs) {
        if (vpk_package(in.c_str(), magic) != 0) {
            ok = false;
            break;
        }
        parts.push_back(in + ".vpk");
    }

    std::string cmd = "cat ";
    for (const std::string &p : parts)
        cmd += " " + p;
    cmd += " > " VPK_PACKAGE_NAME;
    const std::string tmp = VPK_PACKAGE_NAME ".part";
    /* the inputs may have grown since they were looked at */
    ok = ok && offsets_fit(parts, false);
    if (ok) {
        printf("Create VPK command = %s\n", cmd.c_str());
        int out = kx_open_regular(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ok = out >= 0;
        if (!ok)
            printf("ERROR. %s: %s\n", tmp.c_str(), kx_file_strerror(errno));
        for (size_t i = 0; ok && i < parts.size(); i++)
            ok = append_file(out, parts[i]);
        if (out >= 0 && (fsync(out) != 0 || close(out) != 0) && ok) {
            printf("ERROR. %s: %s\n", tmp.c_str(), strerror(errno));
            ok = false;
        }
        if (ok && rename(tmp.c_str(), VPK_PACKAGE_NAME) != 0) {
            printf("ERROR. %s: %s\n", VPK_PACKAGE_NAME, strerror(errno));
            ok = false;
        }
        if (!ok)
            unlink(tmp.c_str());
    }
    for (const std::string &p : parts) {
        printf("Remove VPK command = rm -rf %s\n", p.c_str());
        if (unlink(p.c_str()) != 0)
            printf("ERROR. %s: %s\n", p.c_str(), strerror(errno));
    }
    if (ok && sign_key != nullptr) {
        std::string err;
        const char *sig = VPK_PACKAGE_NAME VPK_SIG_SUFFIX;
        if (vpk_sign_file(VPK_PACKAGE_NAME, sign_key, sig, err) != 0) {
            printf("ERROR. signing %s: %s\n", VPK_PACKAGE_NAME, err.c_str());
            ok = false;
        } else {
            printf("SIGNATURE : %s\n", sig);
        }
    }
    if (!ok)
        printf("## VPK PACKAGING FAILED: no package made\n");
    printf("\n");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3)
        help(argc, argv, argc == 2 && strcmp(argv[1], "-h") == 0 ? 0 : 2);

    bool do_create = false, do_extract = false, do_list = false;
    bool verbos = false;
    const char *magic = VPK_DEFAULT_MAGIC;
    const char *out_path = nullptr;
    const char *sign_key = nullptr;
    const char *check_key = nullptr;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "hvcxtvm:o:s:k:")) != -1) {
        switch (c) {
        case 'h':
            help(argc, argv, 0);
        case 'v':
            verbos = true;
            break;
        case 'c':
            do_create = true;
            break;
        case 'x':
            do_extract = true;
            break;
        case 't':
            do_list = true;
            break;
        case 'm':
            magic = optarg;
            break;
        case 'o':
            out_path = optarg;
            break;
        case 's':
            sign_key = optarg;
            break;
        case 'k':
            check_key = optarg;
            break;
        default:
            printf("Unknown option: %cn", optopt);
            break;
        }
    }
    (void)verbos;
    if (optind >= argc)
        help(argc, argv, 2);
    if (strlen(magic) > KX_PKG_MAGIC_SIZE) {
        printf("ERROR. MAGICODE longer than %d characters: %s\n", KX_PKG_MAGIC_SIZE, magic);
        return 2;
    }
    const char *package = argv[optind];

    int status = 0;
    if (do_create)
        status = create(std::vector<std::string>(argv + optind, argv + argc), magic, sign_key);
    if (!do_list && !do_extract)
        return status;

    if (out_path == nullptr)
        out_path = getenv("PWD");
    if (do_extract && (out_path == nullptr || *out_path == '\0')) {
        printf("ERROR. no output folder: give -o PATH or set PWD\n");
        return 1;
    }

    int fd = kx_open_regular(package, O_RDONLY, 0);
    if (do_list)
        printf("## VPK INFORMATION\n");
    if (fd < 0) {
        printf("[../src/main:%d]ERROR. package file open error :%s!! (%s)\n", __LINE__, package,
               kx_file_strerror(errno));
        printf("\n\n## Don't exist a upgrade file into %s\n", package);
        help(argc, argv, 1);
    }
    /* The headers first: a package that cannot be one (a header past the
     * 4 GiB a package addresses, a payload past its end) is refused at
     * once, before its signature is checked over every byte of it. */
    KX_PKG_INFO info;
    if (vpk_package_info_fd(fd, &info) != 0) {
        printf("## BAD PACKAGE %s: nothing extracted\n", package);
        close(fd);
        return 1;
    }
    if (check_key != nullptr) {
        std::string err;
        std::string sig = std::string(package) + VPK_SIG_SUFFIX;
        if (vpk_verify_fd(fd, sig.c_str(), check_key, err) != 0) {
            printf("## SIGNATURE ERROR: %s: package %s refused, nothing extracted\n", err.c_str(),
                   package);
            close(fd);
            return 1;
        }
        printf("SIGNATURE OK : %s\n", sig.c_str());
    }
    if (info.count == 0) {
        printf("\n\n## Don't exist a upgrade file into %s\n", package);
        close(fd);
        help(argc, argv, 1);
    }
    for (uint32_t i = 0; i < info.count; i++) {
        if (do_list) {
            printf("\nPACKAGE %2u \n", i);
            printf("START OFFSET : %u\n", info.pkg[i].offset);
            printf("FILE NAME : %.128s\n", info.pkg[i].header.file_name);
        }
        if (do_extract) {
            printf("\n\n## VPK UNPACKAGING\n");
            if (vpk_unpackage_fd(fd, magic, info.pkg[i].offset, out_path) != 0)
                status = 1;
        }
    }
    close(fd);
    printf("\n");
    return status;
}
