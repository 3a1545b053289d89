/*
 * bpk_writer.h - writes image packages (fonts too): named images behind a
 * directory sorted by name without regard to case, each stored raw or
 * run-length coded.
 *
 * The layout is the one the GUI toolkit reads (xobj_bpk.cpp): a 12-byte
 * header {tag, entry count, data base}, 88-byte entries {0, name[64],
 * flags, width, height, offset, length, x, y}, then the image data.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace guires {

struct BpkImage {
    std::string name;
    int format = 2; /* 0 RGB565, 1 ARGB4444, 2 ARGB8888, 4 RGB565 + coverage */
    int width = 0;
    int height = 0;
    int x = 0; /* the image's stored position */
    int y = 0;
    std::vector<uint8_t> pixels; /* width x height pixels, rows from the top */
    bool rle = true;
};

/* Run-length codes bytes: runs of a repeated group of `unit` bytes become
 * repeat records, the rest literal runs. */
std::vector<uint8_t> rle_encode(const std::vector<uint8_t> &in, int unit);

/* Writes the package; returns an empty string or the reason it failed. The
 * file is replaced whole (written beside it, then renamed). */
std::string write_bpk(const std::string &path, std::vector<BpkImage> images);

} // namespace guires
