/*
 * board_panel.h - the touch panel's factory calibration in a board root.
 */
#pragma once

#include <string>

/* Writes the calibration a board leaves the factory with to root's
 * /mnt/nand1/touch_calibration.txt: six little-endian doubles a..f of the
 * map x' = a x + b y + c, y' = d x + e y + f. The panel stand-in reports
 * screen coordinates, so the map is the identity. Returns 0, or -errno with
 * a message in err. */
int kx_board_write_panel_calibration(const std::string &root, std::string &err);
/* That calibration file's bytes. */
std::string kx_board_panel_calibration();
