/*
 * board_panel.cpp - the touch panel's factory calibration in a board root.
 */
#include "board_panel.h"
#include "board_files.h"
#include "board_root.h"

#include "kx/le_bytes.h"

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <unistd.h>

std::string kx_board_panel_calibration()
{
    const double map[6] = {1, 0, 0, 0, 1, 0};
    uint8_t bytes[48];
    for (int i = 0; i < 6; i++) {
        uint64_t bits;
        memcpy(&bits, &map[i], sizeof(bits));
        kx::put_le32(bytes, static_cast<size_t>(i) * 8, static_cast<uint32_t>(bits));
        kx::put_le32(bytes, static_cast<size_t>(i) * 8 + 4, static_cast<uint32_t>(bits >> 32));
    }
    return std::string(reinterpret_cast<char *>(bytes), sizeof(bytes));
}

int kx_board_write_panel_calibration(const std::string &root, std::string &err)
{
    const std::string path = "/mnt/nand1/touch_calibration.txt";
    const int root_fd = board_root_fd(root);
    const int rc = root_fd < 0 ? -errno : board_write_at(root_fd, path, kx_board_panel_calibration());
    if (root_fd >= 0)
        close(root_fd);
    if (rc != 0)
        err = "write " + root + path + ": " + strerror(-rc);
    return rc;
}
