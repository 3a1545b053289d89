/*
 * standin.cpp - the stand-ins' start and reads of the board's files
 * (standin.h).
 */
#include "standin.h"

#include "board_guest.h"
#include "process.h"
#include "shown_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

// The start must succeed before any state file is touched, so a false here leaves the caller
// nothing to do but exit.
bool kx_standin_begin(const char *name)
{
    std::string apart;
    if (!kx_standin_start(apart)) {
        fprintf(stderr, "%s: %s\n", name, apart.c_str());
        return false;
    }
    kx_say_refused_state(name);
    return true;
}

std::string kx_standin_pin(int gpio)
{
    /* "0\n" or "1\n": a value far longer is none of sysfs's */
    constexpr size_t kValueBytes = 64;
    std::string text;
    if (!kx_read_state_changed("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value", kValueBytes, nullptr, text))
        return "";
    // Surrounding whitespace is cut, so "1\n" gives "1". With no whitespace after the value,
    // find_first_of returns npos and substr takes the rest of the text.
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

bool kx_standin_start(std::string &why)
{
    if (prctl(PR_SET_DUMPABLE, 0) != 0) {
        why = kx_errno_text("make the stand-in non-dumpable", errno);
        return false;
    }
    // A part range of 0 ends the start here with true and why untouched; otherwise the result and
    // why are those of taking the board's files.
    return board_guest_part_range(getpid()) == 0 || board_guest_take_board_files(why);
}

bool kx_serial_line_open(const char *board_dev, int flags, int &master, int &slave)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    // The terminal end cannot be opened until unlockpt has released it, so these calls come before
    // ptsname and open.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    const char *name = ptsname(master);
    if (name == nullptr)
        return false;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return false;
    struct termios tio;
    // Raw mode is best effort: a failure here does not fail the line.
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    /* the link replaces whatever is under the name, never written through */
    kx_state_unlink(board_dev);
    return kx_state_symlink(name, board_dev) == 0;
}
