/*
 * gles_lut.cpp - reading, expanding and blending lens-correction lookup
 * tables (gles_lut.h).
 *
 * Callers: the compositor (layers with lens correction, its render thread
 * for the gradual change of table) and the lens-correction library.
 * Threads: none of its own; a table belongs to one caller at a time.
 *
 * DESIGN: the file is read whole and expanded row by row: the 41 points of
 * the left half go to entries 0-40, and their mirror images (1 - X, same
 * Y) to entries 80-40, so entry 40 (the centre column) ends mirrored. The
 * 16x4 kind skips four rows at each block boundary past the first (each
 * block holds 68 rows, of which 64 are read). The entries are read as
 * little-endian words, whatever the host.
 */
#include "gles_lut.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kHeader = 8;
constexpr int kRowBytes = 256;       /* 64 points of {u16 x, u16 y} */
constexpr int kBlockBytes = 68 * kRowBytes;
constexpr int kPointsRead = 41;
constexpr int kDstW = 80;
constexpr double kPicW = 1280.0, kPicH = 720.0;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

LUTFMT norm(double v)
{
    if (v <= 0)
        return 0;
    if (v >= 1)
        return 65535;
    return static_cast<LUTFMT>(v * 65535.0);
}

void release(_LUTStrc *t)
{
    free(t->pBuf_X);
    free(t->pBuf_Y);
    t->pBuf_X = t->pBuf_Y = nullptr;
}

/* Buffers for a table of dstw x dsth (with room for the extra columns and
 * rows); both zeroed. */
bool allocate(_LUTStrc *t, int dstw, int dsth)
{
    release(t);
    t->LUT_dstw = dstw;
    t->LUT_dsth = dsth;
    t->LR_Symmetric = 2;
    t->Buf_ByteSize = (dsth + 4) * (dstw + 4) * t->LR_Symmetric * 2;
    t->pBuf_X = static_cast<LUTFMT *>(calloc(1, static_cast<size_t>(t->Buf_ByteSize)));
    t->pBuf_Y = static_cast<LUTFMT *>(calloc(1, static_cast<size_t>(t->Buf_ByteSize)));
    if (t->pBuf_X == nullptr || t->pBuf_Y == nullptr) {
        release(t);
        return false;
    }
    return true;
}

/* Table row r from the file row at in. */
void expand_row(_LUTStrc *t, int r, const uint8_t *in)
{
    const int stride = kDstW + t->x_add;
    LUTFMT *X = t->pBuf_X + static_cast<size_t>(r) * static_cast<size_t>(stride);
    LUTFMT *Y = t->pBuf_Y + static_cast<size_t>(r) * static_cast<size_t>(stride);
    for (int k = 0; k < kPointsRead; k++) {
        const double x = le16(in + 4 * k) / 64.0 / kPicW;
        const double y = le16(in + 4 * k + 2) / 64.0 / kPicH;
        X[k] = norm(x);
        Y[k] = norm(y);
        if (k == 0 && t->x_add < 1)
            continue;
        X[kDstW - k] = norm(1.0 - x);
        Y[kDstW - k] = norm(y);
    }
}

/* The built-in table: an exact identity grid (x = 1024 k, y = 1024 r). */
std::vector<uint8_t> make_original()
{
    std::vector<uint8_t> img(GLES_LUT_FILE_16X16, 0);
    const uint8_t header[kHeader] = {'L', 'U', 'T', ' ', 0x01, 0x00, 0x00, 0xFF};
    memcpy(img.data(), header, kHeader);
    for (int r = 0; r < 46; r++)
        for (int k = 0; k < kPointsRead; k++) {
            uint8_t *p = img.data() + kHeader + r * kRowBytes + 4 * k;
            const unsigned x = 1024u * static_cast<unsigned>(k), y = 1024u * static_cast<unsigned>(r);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(x >> 8);
            p[2] = static_cast<uint8_t>(y);
            p[3] = static_cast<uint8_t>(y >> 8);
        }
    return img;
}

} // namespace

extern "C" const uint8_t *gles_lut_original_16x16(void)
{
    static const std::vector<uint8_t> img = make_original();
    return img.data();
}

extern "C" int gles_lut_load_16x16(const uint8_t *data, _LUTStrc *t, int x_add, int y_add)
{
    t->loaded = 0;
    t->type = GLES_LUT_TYPE_16X16;
    if (!allocate(t, kDstW, 45))
        return 1;
    t->x_add = x_add;
    t->y_add = y_add;
    for (int r = 0; r < 46; r++)
        expand_row(t, r, data + r * kRowBytes);
    t->loaded = 1;
    return 0;
}

extern "C" int gles_lut_load_16x4(const uint8_t *data, _LUTStrc *t, int x_add, int y_add)
{
    t->loaded = 0;
    t->type = GLES_LUT_TYPE_16X4;
    if (!allocate(t, kDstW, 180))
        return 1;
    t->x_add = x_add;
    t->y_add = y_add;
    for (int r = 0; r < 181; r++) {
        const int skip = r >= 128 ? 8 : r >= 64 ? 4 : 0;
        expand_row(t, r, data + (r + skip) * kRowBytes);
    }
    t->loaded = 1;
    return 0;
}

extern "C" int gles_lut_load_from_file(const char *pFileName, _LUTStrc *t, int x_add, int y_add)
{
    if (t == nullptr)
        return 1;
    t->loaded = 0;
    if (pFileName == nullptr)
        return gles_lut_load_16x16(gles_lut_original_16x16() + kHeader, t, x_add, y_add) == 0 ? 0 : 1;
    FILE *f = fopen(pFileName, "rb");
    struct stat st{};
    if (f == nullptr || fstat(fileno(f), &st) != 0) {
        printf("## gles_lut : Error : can't open lut file : %s\n", pFileName);
        if (f != nullptr)
            fclose(f);
        return 2;
    }
    const long size = static_cast<long>(st.st_size);
    if (size != GLES_LUT_FILE_16X16 && size != GLES_LUT_FILE_16X4) {
        printf("## gles_lut_load_from_file : Unknown format : %s : %ld\n", pFileName, size);
        fclose(f);
        return 0;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size - kHeader));
    const bool read = fseek(f, kHeader, SEEK_SET) == 0 && fread(data.data(), 1, data.size(), f) == data.size();
    fclose(f);
    if (!read) {
        printf("## gles_lut : Error : can't open lut file : %s\n", pFileName);
        return 2;
    }
    if (size == GLES_LUT_FILE_16X16)
        gles_lut_load_16x16(data.data(), t, x_add, y_add);
    else
        gles_lut_load_16x4(data.data(), t, x_add, y_add);
    return 0;
}

extern "C" void gles_lut_free(_LUTStrc *t)
{
    if (t == nullptr || !t->loaded)
        return;
    release(t);
    t->loaded = 0;
}

extern "C" int gles_lut_CopyStrc(_LUTStrc *pDst, const _LUTStrc *pSrc)
{
    release(pDst);
    *pDst = *pSrc;
    pDst->pBuf_X = pDst->pBuf_Y = nullptr;
    pDst->loaded = 0;
    pDst->pBuf_X = static_cast<LUTFMT *>(malloc(static_cast<size_t>(pSrc->Buf_ByteSize)));
    pDst->pBuf_Y = static_cast<LUTFMT *>(malloc(static_cast<size_t>(pSrc->Buf_ByteSize)));
    if (pDst->pBuf_X == nullptr || pDst->pBuf_Y == nullptr) {
        release(pDst);
        return 1;
    }
    memcpy(pDst->pBuf_X, pSrc->pBuf_X, static_cast<size_t>(pSrc->Buf_ByteSize));
    memcpy(pDst->pBuf_Y, pSrc->pBuf_Y, static_cast<size_t>(pSrc->Buf_ByteSize));
    pDst->loaded = 1;
    return 0;
}

extern "C" int gles_lut_TransitionProc(_LUTStrc *pDst, const _LUTStrc *pSrc, float Ratio)
{
    pDst->type = pSrc->type;
    const int Wd = pDst->LUT_dstw + pDst->x_add, Hd = pDst->LUT_dsth + pDst->y_add;
    const int Ws = pSrc->LUT_dstw + pSrc->x_add;
    const float px = static_cast<float>(Ws) / static_cast<float>(Wd);
    const float py = static_cast<float>(pSrc->y_add + pSrc->LUT_dsth) / static_cast<float>(Hd);
    int changed = 0;
    float fy = 0;
    for (int i = 0; i < Hd; i++, fy += py) {
        float fx = 0;
        for (int j = 0; j < Wd; j++, fx += px) {
            const size_t s = static_cast<size_t>(static_cast<int>(fy)) * static_cast<size_t>(Ws) +
                             static_cast<size_t>(static_cast<int>(fx));
            const size_t d = static_cast<size_t>(i) * static_cast<size_t>(Wd) + static_cast<size_t>(j);
            for (LUTFMT *buf : {pDst->pBuf_X, pDst->pBuf_Y}) {
                const LUTFMT *src = buf == pDst->pBuf_X ? pSrc->pBuf_X : pSrc->pBuf_Y;
                int diff = static_cast<int>(src[s]) - static_cast<int>(buf[d]);
                if (diff != 0)
                    diff = static_cast<int>(static_cast<float>(diff) * Ratio);
                if (diff != 0)
                    changed = 1;
                buf[d] = static_cast<LUTFMT>(buf[d] + diff);
            }
        }
    }
    if (!changed)
        printf("#### TRANSITION END ###\n");
    return changed;
}
