/*
 * fcw_g2g.cpp - front-car start detection.
 *
 * While the own car stands behind another, the frame loop hands each frame's
 * redness image (Cr - Cb, clamped) to G2G_Main. The detector settles a
 * reference of the red light of the car ahead (its total vertical red
 * length over ten frames, and the lowest strong red row over thirty), and
 * reports a start when the red length falls below half of the reference
 * for six frames or the lowest red row rises (or vanishes) for eight. The
 * detection is latched: the call after it and every later call return 1
 * until G2G_INIT.
 *
 * DESIGN: the line buffers are the vehicle detectors' scratch arrays; the
 * detector rewrites them in every scan, after the detectors have run on the
 * same frame. Integer arithmetic only. Frame thread.
 */
#include "fcw_night.h"
#include "ldws_math.h"

namespace {

constexpr int W = 320;

struct Thresholds {
    int32_t horizontal, vertical, length, rise;
};

/* Night (m_DayMode nonzero) and day. */
constexpr Thresholds NIGHT{60, 60, 200, 8};
constexpr Thresholds DAY{40, 60, 50, 5};

struct Region {
    int32_t left, top, right, bottom;
};

Region search_region(void)
{
    if (m_G2G_rcROI[3] != 0)
        return {m_G2G_rcROI[0], m_G2G_rcROI[1], m_G2G_rcROI[2], m_G2G_rcROI[3]};
    Region r;
    r.top = 240 - VANISH_POINT;
    if (r.top < 0)
        r.top = 0;
    r.bottom = 380 - VANISH_POINT;
    if (r.bottom > 230)
        r.bottom = 230;
    /* a camera height of 0 is no installation: use the reference height */
    const int32_t height = m_VehicleHeight > 0 ? m_VehicleHeight : m_RefVehicleHeight;
    const int32_t w = height > 0 ? 115 * m_RefVehicleHeight / height : 115;
    r.left = m_G2G_VanishFrame_Avg_X - w;
    if (r.left < 0)
        r.left = 0;
    r.right = m_G2G_VanishFrame_Avg_X + w;
    if (r.right > 320)
        r.right = 320;
    return r;
}

/* A pixel of the picture above the threshold; rows and columns outside the
 * picture are never red. */
bool red_at(const uint8_t *image, int32_t x, int32_t y, int32_t threshold)
{
    if (x < 0 || x >= W || y < 0 || y >= 240)
        return false;
    return image[y * W + x] > threshold;
}

} // namespace

/* ---- state ---------------------------------------------------------------------- */

uint8_t m_G2g_IsExecute;
int32_t m_G2G_IsOnce;
uint8_t m_G2G_nStart;
int16_t m_G2G_rcROI[4];
int32_t m_G2G_TotalCrLen[10];
int32_t m_G2G_InitialTotalCrLen;
int32_t m_G2G_NumTotalCrLen;
uint8_t m_G2G_MaxBottom[30];
int32_t m_G2G_AvgMaxBottom;
int32_t m_G2G_NumBottomMovement;
int16_t m_G2G_VanishFrame_Avg_X;

/* ---- scans ------------------------------------------------------------------------- */

void G2G_CalculateHorizontalLine(int32_t threshold, const uint8_t *image)
{
    const Region r = search_region();
    nFCWLine = 0;
    for (uint16_t &w : m_FCWN_EdgeWrate)
        w = 0;
    auto commit = [](int32_t row, int32_t &run) {
        if (run > 10 && nFCWLine <= FCWN_MAX_LINES - 2) {
            const CFcwLineInfo &l = m_FCWLine[nFCWLine];
            if (row >= 0 && row < 240)
                m_FCWN_EdgeWrate[row] = static_cast<uint16_t>(m_FCWN_EdgeWrate[row] + l.sX1 - l.sX0 + 1);
            nFCWLine++;
        }
        run = 0;
    };
    for (int32_t y = r.bottom; y >= r.top; y--) {
        int32_t run = 0;
        for (int32_t x = r.left; x <= r.right; x++) {
            if (red_at(image, x, y, threshold)) {
                CFcwLineInfo &l = m_FCWLine[nFCWLine];
                if (run == 0) {
                    l.sX0 = static_cast<int16_t>(x);
                    l.sY = static_cast<int16_t>(y);
                } else {
                    l.sX1 = static_cast<int16_t>(x);
                }
                run++;
            } else {
                commit(y, run);
            }
        }
        commit(y, run);
    }
}

void G2G_CalculateVerticalLine(int32_t threshold, const uint8_t *image)
{
    const Region r = search_region();
    for (CFcwLineInfo &l : m_FcwVerticalLine)
        CFcwLineInfo_INIT(&l);
    nFcwVeticalLine = 0;
    for (int32_t x = r.left; x < r.right; x++) {
        for (int32_t s = r.top; s < r.bottom;) {
            if (!red_at(image, x, s, threshold)) {
                s++;
                continue;
            }
            CFcwLineInfo &l = m_FcwVerticalLine[nFcwVeticalLine];
            l.sX0 = l.sX1 = static_cast<int16_t>(x);
            l.sY = l.sY1 = static_cast<int16_t>(s);
            int32_t n = 0;
            while (s + n <= r.bottom - 2 && red_at(image, x, s + n, threshold))
                n++;
            l.sY1 = static_cast<int16_t>(s + n);
            if (n >= 3 && nFcwVeticalLine <= FCW_MAX_VLINES - 2)
                nFcwVeticalLine++;
            if (s + n > r.bottom - 2)
                break; /* the run reached the region's end */
            s += n + 2; /* the pixel that ended it, then one more */
        }
    }
}

/* ---- detector -------------------------------------------------------------------- */

void G2G_INIT(void)
{
    m_G2G_IsOnce = 0;
    m_G2G_InitialTotalCrLen = 0;
    m_G2G_NumTotalCrLen = 0;
    for (int32_t &v : m_G2G_TotalCrLen)
        v = 0;
    for (int16_t &v : m_G2G_rcROI)
        v = 0;
    m_G2G_nStart = 0;
    m_G2G_AvgMaxBottom = 0;
    for (uint8_t &v : m_G2G_MaxBottom)
        v = 0;
    m_G2G_NumBottomMovement = 0;
    m_G2g_IsExecute = 1;
    m_G2G_VanishFrame_Avg_X = static_cast<int16_t>(_IMGM);
}

int32_t G2G_Main(uint8_t *image)
{
    const Thresholds &t = m_DayMode != 0 ? NIGHT : DAY;
    if (m_G2G_nStart < 12)
        m_G2G_nStart++;
    if (m_G2g_IsExecute != 1)
        return 0;
    if (m_G2G_IsOnce != 0)
        return m_G2G_IsOnce;

    /* the region of the red light, learned once the reference exists */
    if (m_G2G_rcROI[3] == 0 && m_G2G_InitialTotalCrLen > 0) {
        G2G_CalculateVerticalLine(70, image);
        if (nFcwVeticalLine > 0) {
            int32_t left = 10000, right = -10000, top = 10000, bottom = -10000;
            for (int32_t i = 0; i < nFcwVeticalLine; i++) {
                const CFcwLineInfo &l = m_FcwVerticalLine[i];
                left = l.sX0 < left ? l.sX0 : left;
                right = l.sX0 > right ? l.sX0 : right;
                top = l.sY < top ? l.sY : top;
                bottom = l.sY1 > bottom ? l.sY1 : bottom;
            }
            if (right - left < 20)
                right = left + 20 > 319 ? 319 : left + 20;
            if (bottom - top < 20)
                bottom = top + 20 > 239 ? 239 : top + 20;
            m_G2G_rcROI[0] = static_cast<int16_t>(left);
            m_G2G_rcROI[1] = static_cast<int16_t>(top);
            m_G2G_rcROI[2] = static_cast<int16_t>(right);
            m_G2G_rcROI[3] = static_cast<int16_t>(bottom);
        }
    }

    G2G_CalculateHorizontalLine(t.horizontal, image);
    G2G_CalculateVerticalLine(t.vertical, image);

    /* the red length and its reference */
    int32_t length = 0;
    for (int32_t i = 0; i < nFcwVeticalLine; i++)
        length += m_FcwVerticalLine[i].sY1 - m_FcwVerticalLine[i].sY + 1;
    for (int i = 0; i < 9; i++)
        m_G2G_TotalCrLen[i] = m_G2G_TotalCrLen[i + 1];
    m_G2G_TotalCrLen[9] = length;
    if (m_G2G_InitialTotalCrLen == 0) {
        bool all = true;
        int32_t sum = 0;
        for (int32_t v : m_G2G_TotalCrLen) {
            all = all && v > t.length;
            sum += v;
        }
        if (all)
            m_G2G_InitialTotalCrLen = sum / 10;
    }
    if (m_G2G_InitialTotalCrLen > t.length) {
        if (2 * length < m_G2G_InitialTotalCrLen)
            m_G2G_NumTotalCrLen++;
        else
            m_G2G_NumTotalCrLen = 0;
    }
    if (m_G2G_NumTotalCrLen >= 6)
        m_G2G_IsOnce = 1;
    if (m_G2G_nStart == 12 && m_G2G_InitialTotalCrLen == 0) {
        m_G2g_IsExecute = 0; /* no car ahead to watch: rest until the next reset */
        return 0;
    }

    /* the lowest strong red row and its reference */
    int32_t bottom = -100;
    for (int32_t y = 239; y >= 0; y--) {
        if (m_FCWN_EdgeWrate[y] > 35) {
            bottom = y;
            break;
        }
    }
    if (bottom > 0) {
        m_G2G_MaxBottom[29] = static_cast<uint8_t>(bottom);
        for (int i = 0; i < 29; i++)
            m_G2G_MaxBottom[i] = m_G2G_MaxBottom[i + 1];
        bool all = true;
        for (uint8_t v : m_G2G_MaxBottom)
            all = all && v != 0;
        if (all && m_G2G_AvgMaxBottom == 0) {
            int32_t steps = 0, sum = m_G2G_MaxBottom[29];
            for (int i = 0; i < 29; i++) {
                steps += D3ABS(m_G2G_MaxBottom[i + 1] - m_G2G_MaxBottom[i]);
                sum += m_G2G_MaxBottom[i];
            }
            if (steps < 20)
                m_G2G_AvgMaxBottom = sum / 30;
        }
    } else {
        for (uint8_t &v : m_G2G_MaxBottom)
            v = 0;
    }
    if (m_G2G_AvgMaxBottom > 0) {
        if (bottom <= 0 || bottom <= m_G2G_AvgMaxBottom - t.rise)
            m_G2G_NumBottomMovement++;
        else
            m_G2G_NumBottomMovement = 0;
        if (m_G2G_NumBottomMovement > 7)
            m_G2G_IsOnce = 1;
    }
    return 0;
}
