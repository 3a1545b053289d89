/*
 * kx_devmodel.cpp - registry of device models and the kx_ioctl() seam.
 *
 * kx_ioctl() and kx_dev_write() find the board path of the descriptor
 * through /proc/self/fd, pick the model with the longest matching prefix
 * and let it answer. A
 * request on a file no model answers fails with ENOTTY, exactly as ioctl(2)
 * on a plain file does, so a host build never reaches a real device.
 */
#include "kx_devmodel.h"
#include "kx_board.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

constexpr size_t kMaxModels = 32;

std::mutex g_lock;
std::array<const kx_devmodel *, kMaxModels> g_models{};
size_t g_count = 0;
thread_local int t_request_fd = -1;

/* The board path of a descriptor into buf; false when it is closed. */
bool board_path_of_fd(int fd, char *buf, size_t len, const char **board_path)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, len - 1);
    if (n < 0)
        return false; /* EBADF for a closed descriptor */
    buf[n] = '\0';
    *board_path = kx_board_path_of(buf);
    return true;
}

/* Marks the descriptor a model is answering for the length of a request. */
class RequestFd {
  public:
    explicit RequestFd(int fd) { t_request_fd = fd; }
    ~RequestFd() { t_request_fd = -1; }
    RequestFd(const RequestFd &) = delete;
    RequestFd &operator=(const RequestFd &) = delete;
};

} // namespace

void kx_devmodel_register(const kx_devmodel *model)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < g_count; i++)
        if (g_models[i] == model)
            return;
    if (g_count == kMaxModels) {
        fprintf(stderr, "kx_devmodel: table full, %s not registered\n", model->name);
        return;
    }
    g_models[g_count++] = model;
}

const kx_devmodel *kx_devmodel_find(const char *board_path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const kx_devmodel *best = nullptr;
    size_t best_len = 0;
    for (size_t i = 0; i < g_count; i++) {
        size_t n = strlen(g_models[i]->path_prefix);
        if (n > best_len && strncmp(board_path, g_models[i]->path_prefix, n) == 0) {
            best = g_models[i];
            best_len = n;
        }
    }
    return best;
}

int kx_devmodel_fd(void)
{
    return t_request_fd;
}

int kx_ioctl(int fd, unsigned long request, void *arg)
{
    char host_path[PATH_MAX];
    const char *board_path = nullptr;
    if (!board_path_of_fd(fd, host_path, sizeof(host_path), &board_path))
        return -1;
    const kx_devmodel *model = kx_devmodel_find(board_path);
    if (model == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    RequestFd answering(fd);
    return model->ioctl(board_path, request, arg);
}

ssize_t kx_dev_write(int fd, const void *buf, size_t len)
{
    char host_path[PATH_MAX];
    const char *board_path = nullptr;
    if (!board_path_of_fd(fd, host_path, sizeof(host_path), &board_path))
        return -1;
    const kx_devmodel *model = kx_devmodel_find(board_path);
    if (model == nullptr || model->write == nullptr)
        return write(fd, buf, len);
    RequestFd answering(fd);
    return model->write(board_path, buf, len);
}
