/*
 * flash_sim.h - the board's NAND flash tools, as the command server
 * stand-in runs them.
 *
 * A partition /dev/mtdN is a plain file of the partition's size under the
 * board root (whoever prepares the board makes it). The tools act on it as
 * the real ones would and record what they were asked in
 * $KX_ROOT/sim/<tool>.log:
 *   flash_erase DEV 0 0       fills the partition with 0xFF;
 *   ubidetach -d N            only recorded;
 *   ubiformat DEV ... -f IMG  erases the partition and writes the image at
 *                             its start (refused when it does not fit).
 * While $KX_ROOT/sim/<tool>.fail exists and is empty or names the device,
 * the tool fails (status 1) without touching the partition: tests make a
 * flash step fail that way.
 */
#pragma once

#include <string>
#include <vector>

int sim_flash_erase(const std::vector<std::string> &args, std::string &note);
int sim_ubidetach(const std::vector<std::string> &args, std::string &note);
int sim_ubiformat(const std::vector<std::string> &args, std::string &note);
