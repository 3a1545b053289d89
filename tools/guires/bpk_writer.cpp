/*
 * bpk_writer.cpp - image packages written field by field, little-endian.
 */
#include "bpk_writer.h"

#include "kx/le_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace guires {

namespace {

// Packs a set of images into one package held in memory, then writes it out. The directory carries
// each image's coded length and offset, so the images are sorted, checked and coded before the
// header and directory are filled in. The output is opened only once all of that has succeeded. A
// failure at any stage comes back as text, and an empty text means the package is in place.
constexpr size_t kHeader = 12;
constexpr size_t kEntry = 88;
constexpr size_t kName = 64;
constexpr uint32_t kTag = 0x314B5042; /* "BPK1"; the toolkit does not read it */
constexpr uint32_t kFlagRle = 0x8000;

int bytes_per_pixel(int format)
{
    return format == 0 || format == 1 || format == 3 ? 2 : 4;
}

// Up to 128 bytes take one control byte, length - 1, with the high bit clear. Longer chunks borrow
// the repeat record with a count of one. 300 bytes become 80 FF and 256 bytes, then 2B and the
// last 44.
void flush_literal(std::vector<uint8_t> &out, const uint8_t *p, size_t len)
{
    while (len > 0) {
        size_t chunk = std::min<size_t>(len, 256);
        if (chunk <= 128) {
            out.push_back(static_cast<uint8_t>(chunk - 1));
        } else {
            out.push_back(0x80); /* one repetition of a long literal run */
            out.push_back(static_cast<uint8_t>(chunk - 1));
        }
        out.insert(out.end(), p, p + chunk);
        p += chunk;
        len -= chunk;
    }
}

} // namespace

// Moves on by single bytes, not by units, so a run may begin at any offset. With unit 2, the bytes
// 5 A B A B A B become the literal 00 5 and then 82 01 A B: three copies of a two-byte group.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t> &in, int unit)
{
    std::vector<uint8_t> out;
    size_t n = in.size(), u = static_cast<size_t>(std::clamp(unit, 1, 256));
    size_t i = 0, lit = 0;
    while (i < n) {
        size_t k = 1;
        // Seven count bits hold k - 1, hence the limit of 128 copies. The length test stands
        // before memcmp so that the comparison stays inside the input.
        while (k < 128 && i + (k + 1) * u <= n && memcmp(&in[i], &in[i + k * u], u) == 0)
            k++;
        if (k >= 2) {
            flush_literal(out, &in[lit], i - lit);
            out.push_back(static_cast<uint8_t>(0x80 | (k - 1)));
            out.push_back(static_cast<uint8_t>(u - 1));
            out.insert(out.end(), &in[i], &in[i] + u);
            i += k * u;
            lit = i;
        } else {
            i++;
        }
    }
    flush_literal(out, in.data() + lit, n - lit);
    return out;
}

std::string write_bpk(const std::string &path, std::vector<BpkImage> images)
{
    // The list is this function's own copy, so the caller's order is untouched. Sorting also puts
    // equal names side by side, which is all the duplicate check below looks at.
    std::sort(images.begin(), images.end(), [](const BpkImage &a, const BpkImage &b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    for (size_t i = 1; i < images.size(); i++)
        if (strcasecmp(images[i - 1].name.c_str(), images[i].name.c_str()) == 0)
            return "two images named " + images[i].name;

    std::vector<std::vector<uint8_t>> stored;
    for (const BpkImage &im : images) {
        // At most 63 bytes, so at least one NUL follows the name in its 64-byte field.
        if (im.name.empty() || im.name.size() >= kName)
            return "image name too long: " + im.name;
        if (im.width <= 0 || im.height <= 0 || im.width > 0xFFFF || im.height > 0xFFFF ||
            im.x < 0 || im.x > 0xFFFF || im.y < 0 || im.y > 0xFFFF)
            return "image out of range: " + im.name;
        size_t want = static_cast<size_t>(im.width) * im.height * bytes_per_pixel(im.format);
        if (im.pixels.size() != want)
            return "image size does not match its pixels: " + im.name;
        stored.push_back(im.rle ? rle_encode(im.pixels, bytes_per_pixel(im.format)) : im.pixels);
    }

    size_t base = kHeader + kEntry * images.size();
    std::vector<uint8_t> head(base, 0);
    kx::put_le32(head, 0, kTag);
    kx::put_le32(head, 4, static_cast<uint32_t>(images.size()));
    kx::put_le32(head, 8, static_cast<uint32_t>(base));
    uint64_t offset = 0;
    for (size_t i = 0; i < images.size(); i++) {
        const BpkImage &im = images[i];
        std::span<uint8_t> e(head.data() + kHeader + kEntry * i, kEntry);
        memcpy(e.data() + 4, im.name.c_str(), im.name.size()); /* NUL-padded */
        kx::put_le32(e, 68, static_cast<uint32_t>(im.format) | (im.rle ? kFlagRle : 0));
        kx::put_le16(e, 72, static_cast<uint16_t>(im.width));
        kx::put_le16(e, 74, static_cast<uint16_t>(im.height));
        kx::put_le32(e, 76, static_cast<uint32_t>(offset));
        kx::put_le32(e, 80, static_cast<uint32_t>(stored[i].size()));
        kx::put_le16(e, 84, static_cast<uint16_t>(im.x));
        kx::put_le16(e, 86, static_cast<uint16_t>(im.y));
        offset += stored[i].size();
        // Tested after each image, so offsets and lengths in a finished directory fit their 32-bit
        // fields.
        if (base + offset > 0xFFFFFFFFu)
            return "package larger than 4 GiB";
    }

    std::string tmp = path + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "wb");
    if (fp == nullptr)
        return tmp + ": " + strerror(errno);
    bool ok = fwrite(head.data(), 1, head.size(), fp) == head.size();
    for (const auto &s : stored)
        ok = ok && fwrite(s.data(), 1, s.size(), fp) == s.size();
    // fclose stands first so that the file is closed even after a failed write; its own failure
    // counts as well.
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = strerror(errno);
        remove(tmp.c_str());
        return path + ": " + why;
    }
    return "";
}

} // namespace guires
