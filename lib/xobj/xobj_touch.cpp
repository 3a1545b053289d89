/*
 * xobj_touch.cpp - touch calibration: the affine map from raw panel
 * positions to screen pixels, its solver and its 48-byte file on NAND.
 *
 *   screen x = a * raw x + b * raw y + c
 *   screen y = d * raw x + e * raw y + f
 *
 * The calibration screen computes the six coefficients from taps on five
 * targets (least squares over the samples, reduced to three equivalent
 * points); the file holds them as six little-endian IEEE 754 doubles.
 *
 * Callers: the port layer maps every touch (GUI's touch thread); the GUI
 * start and the calibration screen load and compute (GUI thread). The
 * coefficients are published under a lock, so a touch never sees half of
 * a new calibration.
 *
 * DESIGN: a calibration is only ever taken from a solve or a file that
 * makes sense. Taps that are collinear or otherwise degenerate (a zero
 * determinant, a zero sum) are refused and the map in use stays; a file
 * that is short, long or holds a non-finite or degenerate map is not used.
 * The file is replaced whole through a temporary file, so a power cut
 * leaves either the old or the new calibration.
 */
#include "xobj.h"

#include "kx_board.h"
#include "kx_file.h"
#include "kx/le_bytes.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

int Touch_Image_XY[5][2] = {{20, 20}, {350, 20}, {20, 220}, {370, 220}, {210, 130}};
int Touch_Get_XY[5][2];

namespace {

struct Calibration {
    double c[6]; /* a, b, c, d, e, f */
    bool on;
};

std::mutex g_lock;
Calibration g_cal = {{1, 0, 0, 0, 1, 0}, false};

std::string calibration_path()
{
    return kx_path(TOUCH_CALIBRATION_FILE);
}

void publish(const double v[6])
{
    std::lock_guard<std::mutex> lock(g_lock);
    memcpy(g_cal.c, v, sizeof(g_cal.c));
    g_cal.on = true;
}

/* A map the panel can have: finite and not folding the plane onto a line. */
bool usable(const double v[6])
{
    for (int i = 0; i < 6; i++)
        if (!std::isfinite(v[i]))
            return false;
    double det = v[0] * v[4] - v[1] * v[3];
    return std::isfinite(det) && std::fabs(det) > 1e-9;
}

uint64_t double_bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof(b));
    return b;
}

double bits_double(uint64_t b)
{
    double v;
    memcpy(&v, &b, sizeof(v));
    return v;
}

} // namespace

int Touch_GetImageXY(int *x, int *y, int index)
{
    if (index < 0 || index > 4)
        return -1;
    if (x != nullptr)
        *x = Touch_Image_XY[index][0];
    if (y != nullptr)
        *y = Touch_Image_XY[index][1];
    return 0;
}

int Touch_SolveCalibration(const int (*screen)[2], const int (*raw)[2], int n, double out[6])
{
    if (screen == nullptr || raw == nullptr || out == nullptr || n < 3)
        return -1;
    double X[3], Y[3], U[3], V[3];
    if (n == 3) {
        for (int i = 0; i < 3; i++) {
            X[i] = raw[i][0];
            Y[i] = raw[i][1];
            U[i] = screen[i][0];
            V[i] = screen[i][1];
        }
    } else {
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, su = 0, sv = 0, sxu = 0, syu = 0,
               sxv = 0, syv = 0;
        for (int i = 0; i < n; i++) {
            double x = raw[i][0], y = raw[i][1], u = screen[i][0], v = screen[i][1];
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            su += u;
            sv += v;
            sxu += x * u;
            syu += y * u;
            sxv += x * v;
            syv += y * v;
        }
        if (sx == 0 || sy == 0)
            return -1;
        X[0] = sxx / sx, X[1] = sxy / sy, X[2] = sx / n;
        Y[0] = sxy / sx, Y[1] = syy / sy, Y[2] = sy / n;
        U[0] = sxu / sx, U[1] = syu / sy, U[2] = su / n;
        V[0] = sxv / sx, V[1] = syv / sy, V[2] = sv / n;
    }
    double det = (X[0] - X[2]) * (Y[1] - Y[2]) - (X[1] - X[2]) * (Y[0] - Y[2]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9)
        return -1;
    auto solve = [&](const double W[3], double &p, double &q, double &r) {
        p = ((W[0] - W[2]) * (Y[1] - Y[2]) - (W[1] - W[2]) * (Y[0] - Y[2])) / det;
        q = ((W[1] - W[2]) * (X[0] - X[2]) - (W[0] - W[2]) * (X[1] - X[2])) / det;
        r = (Y[0] * (X[2] * W[1] - X[1] * W[2]) + Y[1] * (X[0] * W[2] - X[2] * W[0]) +
             Y[2] * (X[1] * W[0] - X[0] * W[1])) /
            det;
    };
    double v[6];
    solve(U, v[0], v[1], v[2]);
    solve(V, v[3], v[4], v[5]);
    if (!usable(v))
        return -1;
    memcpy(out, v, sizeof(v));
    return 0;
}

int Touch_Calibrate(const int (*screen)[2], const int (*raw)[2], int count)
{
    double v[6];
    if (Touch_SolveCalibration(screen, raw, count, v) != 0) {
        printf("Touch : calibration refused: the taps do not span the screen\n");
        return -1; /* the map in use stays */
    }
    publish(v);
    Touch_WriteCalibration(v[0], v[1], v[2], v[3], v[4], v[5]);
    return 0;
}

int Touch_LoadCalibration(void)
{
    double v[6];
    if (Touch_ReadCalibration(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 0)
        return -1;
    return 0;
}

int Touch_ReadCalibration(double *a, double *b, double *c, double *d, double *e, double *f)
{
    std::string path = calibration_path();
    int fd = kx_open_regular(path.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        printf("Can't Open File touch_calibration.txt\n");
        return -1;
    }
    /* One more byte than the record shows a file that is too long. */
    uint8_t buf[TOUCH_CALIBRATION_SIZE + 1] = {};
    size_t got = 0;
    while (got < sizeof(buf)) {
        ssize_t n = read(fd, buf + got, sizeof(buf) - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    double v[6];
    for (int i = 0; i < 6; i++)
        v[i] = bits_double(static_cast<uint64_t>(kx::get_le32(buf, i * 8)) |
                           static_cast<uint64_t>(kx::get_le32(buf, i * 8 + 4)) << 32);
    if (got != TOUCH_CALIBRATION_SIZE || !usable(v)) {
        printf("Touch : touch_calibration.txt damaged (%zu bytes): not used\n", got);
        return -2;
    }
    double *outs[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; i++)
        if (outs[i] != nullptr)
            *outs[i] = v[i];
    publish(v);
    return 0;
}

int Touch_WriteCalibration(double a, double b, double c, double d, double e, double f)
{
    const double v[6] = {a, b, c, d, e, f};
    uint8_t buf[TOUCH_CALIBRATION_SIZE];
    for (int i = 0; i < 6; i++) {
        uint64_t bits = double_bits(v[i]);
        kx::put_le32(buf, i * 8, static_cast<uint32_t>(bits));
        kx::put_le32(buf, i * 8 + 4, static_cast<uint32_t>(bits >> 32));
    }
    std::string path = calibration_path();
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, buf, sizeof(buf)) == static_cast<ssize_t>(sizeof(buf));
        ok = fsync(fd) == 0 && ok;
        ok = close(fd) == 0 && ok;
    }
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        printf("Can't Write File touch_calibration.txt\n");
        return 0;
    }
    /* the new name reaches the disk with the folder */
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

int Touch_ApplyCalibration(int *x, int *y)
{
    if (x == nullptr || y == nullptr || *x == 0 || *y == 0)
        return -1;
    Calibration cal;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        cal = g_cal;
    }
    if (!cal.on)
        return -1;
    double rx = *x, ry = *y;
    double sx = cal.c[0] * rx + cal.c[1] * ry + cal.c[2];
    double sy = cal.c[3] * rx + cal.c[4] * ry + cal.c[5];
    auto to_int = [](double v) {
        v += 0.5;
        if (v > INT32_MAX)
            return INT32_MAX;
        if (v < INT32_MIN)
            return INT32_MIN;
        return static_cast<int>(v); /* cuts toward zero */
    };
    *x = to_int(sx);
    *y = to_int(sy);
    return 0;
}

int Touch_IsCalibrated(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_cal.on ? 1 : 0;
}

void Touch_ResetCalibration(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_cal = {{1, 0, 0, 0, 1, 0}, false};
}
