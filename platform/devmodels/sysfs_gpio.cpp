/*
 * sysfs_gpio.cpp - the write seam of the sysfs GPIO files.
 *
 * On the board a write to /sys/class/gpio/... reaches the GPIO driver. On the
 * host the files are plain files under the root, so after the write this
 * does what the driver would: "export" makes the pin's folder with its
 * attributes, and an attribute keeps exactly one value followed by a line
 * feed, as reading it back from sysfs shows it ("out\n", "1\n"). A direction
 * of "high" or "low" makes the pin an output at that level. Every write is
 * appended to $KX_ROOT/sim/gpio.log, so tests can check the cadence and the
 * order of pin changes.
 */
#include "kx_devmodels.h"

#include "kx_board.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kGpioDir = "/sys/class/gpio/";

bool on_host()
{
    const char *root = getenv("KX_ROOT");
    return root != nullptr && *root != '\0';
}

/* The value as sysfs reads it: up to the first NUL, line feed or blank. */
std::string attr_text(const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    size_t n = 0;
    while (n < len && p[n] != '\0' && p[n] != '\n' && p[n] != ' ')
        n++;
    return std::string(p, n);
}

void put_attr(const std::string &board_path, const std::string &value)
{
    /* an attribute the board replaced (a FIFO, a link) is passed over */
    int fd = kx_open_state(board_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return;
    std::string line = value + "\n";
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

void export_pin(const std::string &text)
{
    char *end = nullptr;
    long pin = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || pin < 0 || pin > 1023)
        return;
    std::string dir = std::string(kGpioDir) + "gpio" + std::to_string(pin);
    if (kx_state_mkdir(dir.c_str(), 0755) != 0)
        return; /* already exported: sysfs keeps the pin as it is */
    put_attr(dir + "/direction", "in");
    put_attr(dir + "/value", "0");
    put_attr(dir + "/edge", "none");
}

} // namespace

ssize_t kx_sysfs_write(int fd, const void *buf, size_t len)
{
    ssize_t n = write(fd, buf, len);
    if (n < 0 || !on_host())
        return n;

    char link[64];
    char host_path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t l = readlink(link, host_path, sizeof(host_path) - 1);
    if (l < 0)
        return n;
    host_path[l] = '\0';
    std::string board_path = kx_board_path_of(host_path);
    if (board_path.compare(0, strlen(kGpioDir), kGpioDir) != 0)
        return n;

    std::string text = attr_text(buf, static_cast<size_t>(n));
    std::string attr = board_path.substr(board_path.rfind('/') + 1);
    if (board_path == std::string(kGpioDir) + "export") {
        export_pin(text);
    } else if (attr == "direction" && (text == "high" || text == "low")) {
        std::string dir = board_path.substr(0, board_path.rfind('/'));
        put_attr(board_path, "out");
        put_attr(dir + "/value", text == "high" ? "1" : "0");
    } else if (attr == "direction" || attr == "value" || attr == "edge") {
        put_attr(board_path, text);
    }
    kx_record_line("gpio.log", (board_path + " " + text).c_str());
    return n;
}
