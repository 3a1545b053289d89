/*
 * board_panel.cpp - the touch panel's factory calibration in a board root.
 */
#include "board_panel.h"
#include "board_root.h"

#include "kx/le_bytes.h"

#include <cstdint>
#include <cstring>

// Packs six doubles into a 48-byte binary string, which the writer below stores under a board
// root, replacing any earlier content.
std::string kx_board_panel_calibration()
{
    const double map[6] = {1, 0, 0, 0, 1, 0};
    uint8_t bytes[48];
    for (int i = 0; i < 6; i++) {
        uint64_t bits;
        memcpy(&bits, &map[i], sizeof(bits));
        // Low word first: 1.0 is 0x3FF0000000000000, so its slot gets 0, then 0x3FF00000.
        kx::put_le32(bytes, static_cast<size_t>(i) * 8, static_cast<uint32_t>(bits));
        kx::put_le32(bytes, static_cast<size_t>(i) * 8 + 4, static_cast<uint32_t>(bits >> 32));
    }
    // The explicit size keeps the zero bytes, which would end a C string.
    return std::string(reinterpret_cast<char *>(bytes), sizeof(bytes));
}

// Returns 0 or a negative errno; err changes only on failure.
int kx_board_write_panel_calibration(const std::string &root, std::string &err)
{
    std::string path = root + "/mnt/nand1/touch_calibration.txt";
    int rc = kx_write_file(path, kx_board_panel_calibration());
    if (rc != 0)
        err = "write " + path + ": " + strerror(-rc);
    return rc;
}
