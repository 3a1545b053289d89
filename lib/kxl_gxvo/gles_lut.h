/*
 * gles_lut.h - lens-correction lookup tables: for every node of a coarse
 * grid over the corrected picture, the point of the camera picture to
 * sample, as two tables of 16-bit normalised coordinates (X and Y) that
 * the GPU interpolates as textures.
 *
 * Tables come from LUT files (/mnt/nand1/ldc) or from the built-in table
 * (close to the identity). A file is an 8-byte header and blocks of 68
 * rows of 64 points {u16 x, u16 y} in 1/64 pixel of a 1280 x 720 picture;
 * only the left half of each row (41 points) is read, the right half is
 * its mirror image. The file's size tells its kind: 17,416 bytes a 16x16
 * grid (80 x 45 nodes), 69,640 bytes a 16x4 grid (80 x 180).
 *
 * Callers: the compositor's video layers (expanded with 0 extra columns,
 * 1 extra row) and the lens-correction library (2 extra columns, 1 extra
 * row), which builds this code a second time under its own names.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t LUTFMT;

enum {
    GLES_LUT_TYPE_16X16 = 0,
    GLES_LUT_TYPE_16X4 = 1,
};

#define GLES_LUT_FILE_16X16 17416
#define GLES_LUT_FILE_16X4 69640

typedef struct tag_LUTStrc {
    int loaded;
    int LUT_orgw, LUT_orgh; /* not set by the loaders */
    int LUT_dstw, LUT_dsth; /* 80 x 45 or 80 x 180 */
    int LR_Symmetric;       /* 2: mirrored */
    int Buf_ByteSize;       /* of each buffer */
    LUTFMT *pBuf_X, *pBuf_Y; /* rows of LUT_dstw + x_add entries, LUT_dsth + y_add rows used */
    int x_add, y_add;
    int type;
} _LUTStrc;

/* Loads a file (null: the built-in table) into a table. 0; 1 without a
 * table; 2 when the file cannot be read (the table is left unloaded). A
 * file of another size is reported and leaves the table unloaded (0). */
int gles_lut_load_from_file(const char *pFileName, _LUTStrc *pLutStrc, int x_add, int y_add);
/* Expand file data (what follows the 8-byte header, at least one block,
 * resp. four) into a table of their kind. 0, or 1 when memory runs out. */
int gles_lut_load_16x16(const uint8_t *data, _LUTStrc *pLutStrc, int x_add, int y_add);
int gles_lut_load_16x4(const uint8_t *data, _LUTStrc *pLutStrc, int x_add, int y_add);
void gles_lut_free(_LUTStrc *pLutStrc);
/* pDst becomes a loaded copy of pSrc. 0, or 1 when memory runs out. */
int gles_lut_CopyStrc(_LUTStrc *pDst, const _LUTStrc *pSrc);
/* One step of moving pDst towards pSrc by Ratio of the remaining
 * distance; 1 while something changed, else 0 ("#### TRANSITION END ###"). */
int gles_lut_TransitionProc(_LUTStrc *pDst, const _LUTStrc *pSrc, float Ratio);
/* The built-in table's file image (17,416 bytes): an identity grid. */
const uint8_t *gles_lut_original_16x16(void);

#ifdef __cplusplus
}
#endif
