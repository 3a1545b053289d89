/*
 * flash_sim.cpp - flash_erase, ubidetach and ubiformat for the command
 * server stand-in.
 */
#include "flash_sim.h"

#include "board_files.h"
#include "cmdserver_sandbox.h"
#include "kx_board.h"
#include "kx_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void record(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &a : args)
        line += (line.empty() ? "" : " ") + a;
    std::string name = args[0].substr(args[0].rfind('/') + 1);
    if (kx_sim_append((name + ".log").c_str(), (line + "\n").c_str()) != 0)
        fprintf(stderr, "cmdserver: %s.log not written: %s\n", name.c_str(), kx_file_strerror(errno));
}

/* True while the tool is made to fail for this device. */
bool made_to_fail(const std::string &tool, const std::string &device, std::string &note)
{
    /* a device's name on one line at most */
    if (!board_has_file("/sim/" + tool + ".fail"))
        return false;
    std::string named = kx_read_state("/sim/" + tool + ".fail", 0, 4096);
    named = named.substr(0, named.find('\n'));
    if (!named.empty() && named != device)
        return false;
    note += " [made to fail]";
    return true;
}

/* Opens a board file of the kind the tools work on (a partition or an
 * image: a plain file), without blocking on anything else. */
int open_plain(const std::string &board_path, int flags)
{
    return kx_keep_regular(sandbox_open(board_path, flags | O_NONBLOCK), flags);
}

/* Writes data at the start of the partition file and 0xFF over the rest. */
int write_partition(const std::string &device, const std::string &data, std::string &note)
{
    int fd = open_plain(device, O_WRONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        note += " no such partition " + device;
        if (fd >= 0)
            close(fd);
        return 1;
    }
    if (static_cast<off_t>(data.size()) > st.st_size) {
        note += " image of " + std::to_string(data.size()) + " bytes does not fit " + device;
        close(fd);
        return 1;
    }
    std::string all = data + std::string(static_cast<size_t>(st.st_size) - data.size(), '\xFF');
    bool ok = pwrite(fd, all.data(), all.size(), 0) == static_cast<ssize_t>(all.size());
    ok = close(fd) == 0 && ok;
    if (!ok)
        note += std::string(" write ") + device + ": " + strerror(errno);
    return ok ? 0 : 1;
}

/* The first word that is neither an option nor an option's value. */
std::string device_of(const std::vector<std::string> &args, const char *valued)
{
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.size() == 2 && a[0] == '-' && strchr(valued, a[1]) != nullptr) {
            i++;
            continue;
        }
        if (!a.empty() && a[0] != '-')
            return a;
    }
    return "";
}

} // namespace

int sim_flash_erase(const std::vector<std::string> &args, std::string &note)
{
    record(args);
    std::string device = device_of(args, "");
    if (made_to_fail("flash_erase", device, note))
        return 1;
    return write_partition(device, "", note);
}

int sim_ubidetach(const std::vector<std::string> &args, std::string &note)
{
    record(args);
    return made_to_fail("ubidetach", "", note) ? 1 : 0;
}

int sim_ubiformat(const std::vector<std::string> &args, std::string &note)
{
    record(args);
    std::string device = device_of(args, "Osfe");
    std::string image;
    for (size_t i = 1; i + 1 < args.size(); i++)
        if (args[i] == "-f")
            image = args[i + 1];
    if (made_to_fail("ubiformat", device, note))
        return 1;
    int fd = image.empty() ? -1 : open_plain(image, O_RDONLY);
    if (fd < 0) {
        note += " no image " + image;
        return 1;
    }
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            data.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) {
        note += " read " + image + ": " + strerror(errno);
        return 1;
    }
    return write_partition(device, data, note);
}
