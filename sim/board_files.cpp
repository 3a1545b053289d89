/*
 * board_files.cpp - the launcher's reads and writes of the board's files.
 */
#include "board_files.h"

#include "kx_board.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool board_has_file(const std::string &board_path)
{
    const int fd = kx_open_state(board_path.c_str(), O_RDONLY);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

std::vector<std::string> board_lines(const std::string &board_path)
{
    size_t seen = 0;
    std::vector<std::string> lines = board_new_lines(board_path, seen);
    const std::string rest = kx_read_state(board_path, seen);
    if (!rest.empty())
        lines.push_back(rest);
    return lines;
}

std::vector<std::string> board_new_lines(const std::string &board_path, size_t &seen)
{
    const std::string text = kx_read_state(board_path, seen);
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    seen += at;
    return lines;
}

int board_write(const std::string &board_path, const std::string &text)
{
    const std::string tmp = board_path + ".new";
    unlink(kx_link_path(tmp).c_str());
    const int fd = kx_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -errno;
    const ssize_t n = write(fd, text.data(), text.size());
    const int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        unlink(kx_link_path(tmp).c_str());
        return n < 0 ? -saved : -EIO;
    }
    if (rename(kx_link_path(tmp).c_str(), kx_link_path(board_path).c_str()) != 0) {
        const int err = errno;
        unlink(kx_link_path(tmp).c_str());
        return -err;
    }
    return 0;
}

BoardFile::BoardFile(const std::string &board_path)
{
    fd_ = kx_open_state(board_path.c_str(), O_RDONLY);
    error_ = fd_ < 0 ? errno : 0;
    /* the program that is given the name runs through a shell: it must
     * inherit the descriptor */
    if (fd_ >= 0 && fcntl(fd_, F_SETFD, 0) != 0) {
        error_ = errno;
        close(fd_);
        fd_ = -1;
    }
}

BoardFile::~BoardFile()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string BoardFile::name() const
{
    return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string();
}

long long BoardFile::size() const
{
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
