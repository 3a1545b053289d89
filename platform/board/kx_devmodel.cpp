/*
 * kx_devmodel.cpp - registry of device models and the kx_ioctl() seam.
 *
 * kx_ioctl() finds the board path of the descriptor through /proc/self/fd,
 * picks the model with the longest matching prefix and lets it answer. A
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

int kx_ioctl(int fd, unsigned long request, void *arg)
{
    char link[64];
    char host_path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, host_path, sizeof(host_path) - 1);
    if (n < 0)
        return -1; /* EBADF for a closed descriptor */
    host_path[n] = '\0';

    const char *board_path = kx_board_path_of(host_path);
    const kx_devmodel *model = kx_devmodel_find(board_path);
    if (model == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return model->ioctl(board_path, request, arg);
}
