/*
 * pd_stabilizer.cpp - the camera-motion stabiliser: how far the picture
 * pitched up or down since the last frames.
 *
 * Caller: the detector, once per frame before it judges sizes and
 * distances. Threads: the pedestrian thread only.
 *
 * DESIGN: a profile of horizontal-edge weight per picture row, in a
 * central strip around the horizon, is compared with the previous frame's
 * at 100 shifts; the best shift of a reliable match feeds a leaky
 * integrator (thousandths of a row) that forgets 5 percent a frame, so the
 * published offset follows the current pitch against its average and
 * returns to 0 when the car runs steadily. Frames with too few horizontal
 * edges, or a poor match, only decay the estimate; a jump of more than 25
 * rows between consecutive shifts counts as no motion.
 */
#include "pd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

uint32_t g_STB_wCurHisto[STB_HISTO], g_STB_wPrevHisto[STB_HISTO];
uint8_t g_STB_bCurMatchBin, g_STB_bPrevMatchBin;
uint8_t g_STB_bCurMatchBinNorm, g_STB_bPrevMatchBinNorm;
uint16_t g_STB_uCurDiffVal;
int8_t g_STB_cCurDiffPos, g_STB_cPrevDiffPos;
int32_t g_STB_ckCMV;
int8_t g_STB_cCMV;
uint16_t g_STB_uK, g_STB_uAlpha;

namespace {

constexpr int kFirstRow = 166, kLastRow = 313; /* integral rows of the profile */
constexpr int kStripLeft = 240, kStripRight = 399;
constexpr int kBandTop = 216, kBandBottom = 265;
constexpr uint32_t kStrongRow = 16;
constexpr uint8_t kMinStrongRows = 6;
constexpr uint32_t kNoise = 15;
constexpr uint8_t kMinEntries = 15;
constexpr uint32_t kSadLimit = 10000;
constexpr uint16_t kReliableSad = 1000;
constexpr int kMaxJump = 25;
constexpr int32_t kLimit = 50000;

void decay(void)
{
    const float k = static_cast<float>(g_STB_uK - 100) / 1000.0f;
    g_STB_ckCMV = static_cast<int32_t>(k * static_cast<float>(g_STB_ckCMV));
}

} // namespace

void STB_Init(void)
{
    memset(g_STB_wCurHisto, 0, sizeof(g_STB_wCurHisto));
    memset(g_STB_wPrevHisto, 0, sizeof(g_STB_wPrevHisto));
    g_STB_bCurMatchBin = g_STB_bPrevMatchBin = 0;
    g_STB_bCurMatchBinNorm = g_STB_bPrevMatchBinNorm = 0;
    g_STB_uCurDiffVal = 0;
    g_STB_cCurDiffPos = g_STB_cPrevDiffPos = 0;
    g_STB_ckCMV = 0;
    g_STB_cCMV = 0;
    g_STB_uK = 950;
    g_STB_uAlpha = 900;
}

void fetchPECIIM(const uint32_t *integral, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 uint16_t *lane0, uint16_t *lane1, uint16_t *lane2, uint16_t *lane3)
{
    /* a row of the strip is 159 pixels: read in pieces, so a long
     * horizontal edge counts in full instead of wrapping at 256 */
    uint32_t l[4];
    pd_hog_rect(integral, PD_W, y0, y1, x0, x1, l);
    *lane0 = static_cast<uint16_t>(l[0]);
    *lane1 = static_cast<uint16_t>(l[1]);
    *lane2 = static_cast<uint16_t>(l[2]);
    *lane3 = static_cast<uint16_t>(l[3]);
}

uint8_t STB_Histo_Make(const void *integral, int32_t mode)
{
    uint8_t strong = 0;
    for (int r = kFirstRow; r <= kLastRow; r++) {
        uint32_t value = 0;
        if (mode == 0) {
            uint16_t l0, l1, l2, l3;
            fetchPECIIM(static_cast<const uint32_t *>(integral), kStripLeft, kStripRight, r - 1, r, &l0,
                        &l1, &l2, &l3);
            value = l0;
        } else {
            const int16_t *row = static_cast<const int16_t *>(integral) + r * PD_W + kStripLeft;
            for (int i = 0; i < 160; i++)
                value += std::abs(row[i]) > 99;
        }
        g_STB_wCurHisto[r - kFirstRow] = value;
        if (r >= kBandTop && r <= kBandBottom && value > kStrongRow)
            strong++;
    }
    return strong;
}

void STB_Histo_Normalize(void)
{
    uint32_t total = 0;
    for (uint32_t v : g_STB_wCurHisto)
        total += v;
    if (total == 0)
        return;
    for (uint32_t &v : g_STB_wCurHisto)
        v = static_cast<uint32_t>(static_cast<float>(v) * 10000.0f / static_cast<float>(total));
}

uint8_t STB_Histo_Filtering(void)
{
    uint8_t n = 0;
    for (uint32_t &v : g_STB_wCurHisto) {
        if (v <= kNoise)
            v = 0;
        else
            n++;
    }
    g_STB_bCurMatchBinNorm = n;
    return n;
}

void STB_Diff_Calc(void)
{
    uint32_t best = kSadLimit;
    int found = -1;
    for (int k = 0; k < 100; k++) {
        uint32_t sad = 0;
        for (int i = 50; i < 100; i++)
            sad += static_cast<uint32_t>(
                std::llabs(static_cast<int64_t>(g_STB_wPrevHisto[i - 50 + k]) - g_STB_wCurHisto[i]));
        if (sad < best) {
            best = sad;
            found = k;
        }
    }
    if (found >= 0) {
        g_STB_uCurDiffVal = static_cast<uint16_t>(best);
        g_STB_cCurDiffPos = static_cast<int8_t>(50 - found);
    }
}

void STB_Result_Make(void)
{
    const float K = static_cast<float>(g_STB_uK) / 1000.0f;
    const float a = static_cast<float>(g_STB_uAlpha) / 1000.0f;
    if (g_STB_uCurDiffVal <= kReliableSad) {
        int c = g_STB_cCurDiffPos;
        const int p = g_STB_cPrevDiffPos;
        if (std::abs(c - p) > kMaxJump) {
            g_STB_cCurDiffPos = 0;
            c = 0;
        }
        g_STB_ckCMV = static_cast<int32_t>(a * static_cast<float>(c * 1000) +
                                           static_cast<float>(g_STB_ckCMV) * K +
                                           (1.0f - a) * static_cast<float>(p * 1000));
    } else {
        g_STB_ckCMV = static_cast<int32_t>(static_cast<float>(g_STB_ckCMV) * K);
        g_STB_cCurDiffPos = 0;
    }
    g_STB_ckCMV = std::clamp(g_STB_ckCMV, -kLimit, kLimit);
}

int8_t STB_Main(int32_t mode, const void *integral)
{
    memset(g_STB_wCurHisto, 0, sizeof(g_STB_wCurHisto));
    g_STB_bCurMatchBin = STB_Histo_Make(integral, mode);
    STB_Histo_Normalize();
    if (g_STB_bPrevMatchBin < kMinStrongRows || g_STB_bCurMatchBin < kMinStrongRows) {
        decay();
    } else if (STB_Histo_Filtering() < kMinEntries || g_STB_bPrevMatchBinNorm < kMinEntries) {
        decay();
    } else {
        STB_Diff_Calc();
        STB_Result_Make();
    }
    g_STB_bPrevMatchBin = g_STB_bCurMatchBin;
    g_STB_bPrevMatchBinNorm = g_STB_bCurMatchBinNorm;
    memcpy(g_STB_wPrevHisto, g_STB_wCurHisto, sizeof(g_STB_wPrevHisto));
    g_STB_cPrevDiffPos = g_STB_cCurDiffPos;
    g_STB_cCMV = static_cast<int8_t>(static_cast<int32_t>(static_cast<float>(g_STB_ckCMV) / 1000.0f));
    return g_STB_cCMV;
}
