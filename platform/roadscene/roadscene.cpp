/*
 * roadscene.cpp - camera, motion, truth and drawing of a road scene.
 *
 * DESIGN: the road is flat and the camera has no roll, so every picture
 * row meets the road at one distance Z, and along a row the lateral
 * position X is linear in the column. A row of road is therefore drawn as
 * a few spans (grass, shoulder, asphalt, paint, shadows) whose ends are
 * worked out in closed form, with the partial coverage of the end pixels
 * blended in; paint that starts or ends inside a row (dashes) is blended by
 * the share of the row's distance range it covers. Vehicles and
 * pedestrians are upright boards at their distance, drawn far to near over
 * the road as rectangles with blended edges. The picture is composed at
 * full resolution in Y, U and V and the chroma is then averaged 2x2. Noise
 * comes from a hash of the frame and the pixel, so a picture depends only
 * on the scene, the time and the view.
 */
#include "roadscene.h"

#include "people.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace roadscene {

namespace {

constexpr double kMaxZ = 400;  /* road drawn up to here; beyond it fades into haze */
constexpr double kStepZ = 0.5; /* curve table step */

/* ---- small helpers ---- */

double smoothstep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

/* Value of piecewise-linear keyframes at t (first value before the first). */
double linear_at(const std::vector<Keyframe> &k, double t)
{
    if (k.empty())
        return 0;
    if (t <= k.front().t)
        return k.front().value;
    for (size_t i = 1; i < k.size(); i++) {
        if (t <= k[i].t) {
            const double span = k[i].t - k[i - 1].t;
            const double u = span > 0 ? (t - k[i - 1].t) / span : 1;
            return k[i - 1].value + u * (k[i].value - k[i - 1].value);
        }
    }
    return k.back().value;
}

/* Smooth (C1) keyframes: value and derivative at t. */
double smooth_at(const std::vector<Keyframe> &k, double t, double *rate = nullptr)
{
    if (rate != nullptr)
        *rate = 0;
    if (k.empty())
        return 0;
    if (t <= k.front().t)
        return k.front().value;
    for (size_t i = 1; i < k.size(); i++) {
        if (t <= k[i].t) {
            const double span = k[i].t - k[i - 1].t;
            if (span <= 0)
                return k[i].value;
            const double u = (t - k[i - 1].t) / span;
            const double dv = k[i].value - k[i - 1].value;
            if (rate != nullptr)
                *rate = dv * 6 * u * (1 - u) / span;
            return k[i - 1].value + dv * smoothstep(u);
        }
    }
    return k.back().value;
}

/* Integral of piecewise-linear km/h keyframes from t0 to t1, in metres. */
double metres_between(const std::vector<Keyframe> &kmh, double t0, double t1)
{
    if (t1 <= t0)
        return 0;
    std::vector<double> cuts{t0, t1};
    for (const Keyframe &k : kmh)
        if (k.t > t0 && k.t < t1)
            cuts.push_back(k.t);
    std::sort(cuts.begin(), cuts.end());
    double m = 0;
    for (size_t i = 1; i < cuts.size(); i++) {
        const double a = linear_at(kmh, cuts[i - 1]), b = linear_at(kmh, cuts[i]);
        m += (a + b) / 2 * (cuts[i] - cuts[i - 1]) / 3.6;
    }
    return m;
}

/* Road curvature (1/m, positive right) at distance s along the road. */
double curvature(const Scene &scene, double s)
{
    double k = 0;
    for (const CurveSpan &c : scene.curves) {
        if (s <= c.from_m || s >= c.to_m || c.radius_m == 0)
            continue;
        const double ease = std::max(1e-3, std::min(c.ease_m, (c.to_m - c.from_m) / 2));
        const double in = std::min(1.0, (s - c.from_m) / ease);
        const double out = std::min(1.0, (c.to_m - s) / ease);
        k += std::min(in, out) / c.radius_m;
    }
    return k;
}

/* Lateral shift of the road's centre line z metres ahead caused by its
 * bending, for the car at distance s: a table per frame. */
struct Bend {
    std::vector<double> shift; /* at z = i * kStepZ */
    double at(double z) const
    {
        if (z <= 0 || shift.empty())
            return 0;
        const double i = z / kStepZ;
        const size_t n = static_cast<size_t>(i);
        if (n + 1 >= shift.size())
            return shift.back();
        const double f = i - static_cast<double>(n);
        return shift[n] + f * (shift[n + 1] - shift[n]);
    }
};

Bend bend_for(const Scene &scene, double s)
{
    Bend b;
    const size_t n = static_cast<size_t>(kMaxZ / kStepZ) + 2;
    b.shift.resize(n);
    if (scene.curves.empty())
        return b;
    double slope = 0, x = 0;
    b.shift[0] = 0;
    for (size_t i = 1; i < n; i++) {
        const double z = (static_cast<double>(i) - 0.5) * kStepZ;
        slope += curvature(scene, s + z) * kStepZ;
        x += slope * kStepZ;
        b.shift[i] = x;
    }
    return b;
}

double lane_centre(const State &state, const Bend &bend, double z)
{
    return -state.offset_m - std::tan(state.heading) * z + bend.at(z);
}

/* ---- colours ---- */

struct YUV {
    double y, u, v;
};

struct Look {
    YUV sky_top, sky_low, trees, grass, asphalt, shoulder, white, yellow;
    double shadow;       /* asphalt under a car, times */
    double noise;        /* luma sigma */
    double headlights;   /* 0 by day: light falls evenly */
    double body_light;   /* how lit a body is, times its colour */
};

Look look_for(Light light)
{
    switch (light) {
    case Light::Day:
        return Look{{175, 140, 118}, {205, 133, 122}, {70, 118, 125}, {95, 110, 122},
                    {108, 128, 128}, {118, 127, 129}, {215, 128, 128}, {175, 70, 150},
                    0.35, 2.0, 0, 1.0};
    case Light::Dusk:
        return Look{{85, 138, 135}, {120, 120, 145}, {32, 122, 128}, {42, 120, 126},
                    {58, 128, 129}, {64, 128, 129}, {150, 127, 130}, {120, 85, 145},
                    0.6, 3.0, 0.5, 0.55};
    case Light::Night:
        return Look{{8, 130, 126}, {16, 131, 125}, {10, 128, 128}, {12, 128, 128},
                    {16, 128, 128}, {18, 128, 128}, {40, 128, 128}, {34, 118, 134},
                    1.0, 3.5, 1.0, 0.12};
    }
    return look_for(Light::Day);
}

/* How much the car's own headlights light a road point (0..1). */
double beam(double z, double x)
{
    if (z <= 0)
        return 0;
    const double along = 1.0 / (1.0 + (z / 28.0) * (z / 28.0));
    const double spread = 1.2 + 0.28 * z;
    const double across = std::exp(-(x * x) / (2 * spread * spread));
    return std::min(1.0, along * across * std::min(1.0, z / 4.0));
}

uint8_t byte_of(double v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

/* A row of the picture being composed, in full-resolution Y, U, V. */
struct Row {
    static constexpr int kTableSpan = 256; /* a partly opaque span this long blends by table */
    uint8_t *y, *u, *v;
    int w;
    void blend(int x, const YUV &c, double a)
    {
        if (a <= 0)
            return;
        if (a >= 1) {
            y[x] = byte_of(c.y);
            u[x] = byte_of(c.u);
            v[x] = byte_of(c.v);
            return;
        }
        y[x] = byte_of(y[x] * (1 - a) + c.y * a);
        u[x] = byte_of(u[x] * (1 - a) + c.u * a);
        v[x] = byte_of(v[x] * (1 - a) + c.v * a);
    }
    /* Paints [x0, x1) (picture columns, fractional) with colour c at
     * opacity a, blending the partly covered end pixels. */
    void span(double x0, double x1, const YUV &c, double a = 1)
    {
        if (!(x1 > x0) || a <= 0)
            return;
        x0 = std::max(x0, 0.0);
        x1 = std::min(x1, static_cast<double>(w));
        if (x1 <= x0)
            return;
        const int i0 = static_cast<int>(std::floor(x0));
        const int i1 = static_cast<int>(std::ceil(x1)) - 1;
        if (i0 == i1) {
            blend(i0, c, a * (x1 - x0));
            return;
        }
        blend(i0, c, a * (i0 + 1 - x0));
        if (i1 > i0 + 1) {
            if (a >= 1) {
                const size_t n = static_cast<size_t>(i1 - i0 - 1);
                memset(y + i0 + 1, byte_of(c.y), n);
                memset(u + i0 + 1, byte_of(c.u), n);
                memset(v + i0 + 1, byte_of(c.v), n);
            } else if (i1 - i0 - 1 >= kTableSpan) {
                /* the same blend of every byte value, looked up */
                uint8_t ty[256], tu[256], tv[256];
                for (int b = 0; b < 256; b++) {
                    ty[b] = byte_of(b * (1 - a) + c.y * a);
                    tu[b] = byte_of(b * (1 - a) + c.u * a);
                    tv[b] = byte_of(b * (1 - a) + c.v * a);
                }
                for (int i = i0 + 1; i < i1; i++) {
                    y[i] = ty[y[i]];
                    u[i] = tu[u[i]];
                    v[i] = tv[v[i]];
                }
            } else {
                for (int i = i0 + 1; i < i1; i++)
                    blend(i, c, a);
            }
        }
        blend(i1, c, a * (x1 - i1));
    }
};

/* exp(-t) for t in [0, 16), in steps of 1/64. */
double exp_neg(double t)
{
    static const std::vector<double> table = [] {
        std::vector<double> e(1025);
        for (size_t i = 0; i < e.size(); i++)
            e[i] = std::exp(-static_cast<double>(i) / 64.0);
        return e;
    }();
    if (t >= 16)
        return 0;
    return table[static_cast<size_t>(t * 64)];
}

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/* Roughly normal noise of unit sigma from a hash. */
double gauss(uint64_t h)
{
    const double a = static_cast<double>(h & 0xFFFF) / 65536.0;
    const double b = static_cast<double>((h >> 16) & 0xFFFF) / 65536.0;
    const double c = static_cast<double>((h >> 32) & 0xFFFF) / 65536.0;
    const double d = static_cast<double>((h >> 48) & 0xFFFF) / 65536.0;
    return (a + b + c + d - 2.0) * 1.7320508;
}

/* A fixed field of noise samples, sigma 16 (in 1/16 luma steps): a
 * picture's noise is read from it at a place the frame chooses. */
constexpr size_t kNoiseField = 1u << 20;
const int16_t *noise_field()
{
    static const std::vector<int16_t> field = [] {
        std::vector<int16_t> f(kNoiseField);
        for (size_t i = 0; i < f.size(); i++)
            f[i] = static_cast<int16_t>(std::lround(16 * gauss(mix(i * 0x9E3779B97F4A7C15ull + 17))));
        return f;
    }();
    return field.data();
}

/* ---- geometry of a picture ---- */

struct Geo {
    Camera cam;
    View view;
    double sx, sy;  /* sensor pixels per picture pixel */
    double cx, cy;  /* optical centre, sensor pixels */
    /* sensor row of picture row coordinate pv (continuous) */
    double sensor_v(double pv) const { return view.y0 + pv * sy; }
    double sensor_u(double pu) const { return view.x0 + pu * sx; }
    double picture_u(double u) const { return (u - view.x0) / sx; }
    double picture_v(double v) const { return (v - view.y0) / sy; }
    /* Road distance where sensor row v meets the road; <= 0 above the horizon. */
    double ground_z(double v) const
    {
        const double a = (v - cy) / cam.focal;
        const double c = std::cos(cam.pitch), s = std::sin(cam.pitch);
        const double den = a * c + s;
        if (den <= 1e-9)
            return -1;
        return cam.height * (c - a * s) / den;
    }
    /* Metres of lateral position per sensor column on the road at z. */
    double metres_per_u(double z) const
    {
        const double zc = cam.height * std::sin(cam.pitch) + z * std::cos(cam.pitch);
        return zc / cam.focal;
    }
};

Geo geo_for(const Camera &cam, const View &view)
{
    Geo g;
    g.cam = cam;
    g.view = view;
    g.sx = view.w / view.out_w;
    g.sy = view.h / view.out_h;
    g.cx = g.cam.sensor_w / 2;
    g.cy = g.cam.sensor_h / 2;
    return g;
}

bool project_geo(const Geo &g, double x, double up, double z, double &pu, double &pv)
{
    const double yd = g.cam.height - up;
    const double c = std::cos(g.cam.pitch), s = std::sin(g.cam.pitch);
    const double yc = yd * c - z * s;
    const double zc = yd * s + z * c;
    if (zc <= 0.05)
        return false;
    pu = g.picture_u(g.cx + g.cam.focal * x / zc);
    pv = g.picture_v(g.cy + g.cam.focal * yc / zc);
    return true;
}

/* Lateral position of boundary j right of the own lane's centre. */
double boundary_q(const Scene &s, int j)
{
    return (j - s.own_lane - 0.5) * s.lane_width;
}

Marking boundary_marking(const Scene &s, int j)
{
    if (j == 0)
        return s.left_edge;
    if (j == s.lanes)
        return s.right_edge;
    return s.inner;
}

/* Share of road distance [z0, z1] that a dash pattern paints, the pattern
 * fixed to the road (distance along it = travelled + z). */
double dash_share(const Scene &s, double travelled, double z0, double z1)
{
    const double period = s.dash_m + s.gap_m;
    if (period <= 0 || s.gap_m <= 0)
        return 1;
    auto painted_upto = [&](double d) { /* painted metres in [0, d] */
        const double n = std::floor(d / period);
        return n * s.dash_m + std::min(d - n * period, s.dash_m);
    };
    const double a = travelled + z0, b = travelled + z1;
    if (b - a < 1e-6)
        return std::fmod(a, period) < s.dash_m ? 1 : 0;
    return (painted_upto(b) - painted_upto(a)) / (b - a);
}

/* How much paint is left on boundary j at road distance s: all of it on new
 * lines; worn lines lose it in patches of half a metre, from about half to
 * one and a half times the scene's share. */
double paint_left(const Scene &scene, int j, double s)
{
    if (scene.paint >= 1)
        return 1;
    const uint64_t patch = static_cast<uint64_t>(std::llround(std::floor(s * 2)));
    const double h = static_cast<double>(mix(patch * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(j) * 0x100000001B3ull) & 0xFFFF) / 65535.0;
    return std::clamp(scene.paint * (0.5 + h), 0.0, 1.0);
}

/* Stripes of paint of one boundary, as (centre offset, width, yellow). */
struct Stripe {
    double dq, width;
    bool yellow;
};

std::vector<Stripe> stripes(const Scene &s, Marking m)
{
    const double lw = s.line_width;
    switch (m) {
    case Marking::None: return {};
    case Marking::Solid:
    case Marking::Dashed: return {{0, lw, false}};
    case Marking::SolidYellow: return {{0, lw, true}};
    case Marking::DoubleYellow: return {{-(lw / 2 + 0.1), lw, true}, {lw / 2 + 0.1, lw, true}};
    }
    return {};
}

/* ---- the road ---- */

void draw_ground(const Scene &scene, const State &st, const Bend &bend, const Geo &g,
                 const Look &look, uint8_t *Y, uint8_t *U, uint8_t *V, int W, int H)
{
    const double horizon_pv = g.picture_v(g.cam.horizon_row());
    const double q_left = boundary_q(scene, 0) - scene.verge_m;
    const double q_right = boundary_q(scene, scene.lanes) + scene.verge_m;
    for (int r = 0; r < H; r++) {
        Row row{&Y[size_t(r) * W], &U[size_t(r) * W], &V[size_t(r) * W], W};
        /* a row wholly below the horizon is covered by the ground below:
         * no sky to paint under it */
        const bool all_ground = horizon_pv <= r && g.ground_z(g.sensor_v(r + 0.5)) > 0;
        /* sky, darker overhead, with a band of trees over the horizon */
        const double above = horizon_pv - (r + 0.5);
        const double k = std::clamp(above / (0.5 * H), 0.0, 1.0);
        const YUV sky{look.sky_low.y + (look.sky_top.y - look.sky_low.y) * k,
                      look.sky_low.u + (look.sky_top.u - look.sky_low.u) * k,
                      look.sky_low.v + (look.sky_top.v - look.sky_low.v) * k};
        const double tree_rows = std::max(1.0, 0.012 * H);
        const double tree_share = std::clamp(std::min(r + 1.0, horizon_pv) - std::max(double(r), horizon_pv - tree_rows), 0.0, 1.0);
        if (!all_ground) {
            row.span(0, W, sky);
            row.span(0, W, look.trees, tree_share);
        }

        /* the part of the row below the horizon */
        const double top = std::max(double(r), horizon_pv), bottom = r + 1.0;
        if (bottom <= top)
            continue;
        const double share = bottom - top;
        const double zc = g.ground_z(g.sensor_v((top + bottom) / 2));
        if (zc <= 0)
            continue;
        double z_far = g.ground_z(g.sensor_v(top + 1e-6));
        if (z_far <= 0 || z_far > kMaxZ)
            z_far = kMaxZ;
        const double z_near = std::max(0.0, g.ground_z(g.sensor_v(bottom)));
        const double zr = std::min(zc, kMaxZ);
        const double haze = std::clamp((zr - 200) / (kMaxZ - 200), 0.0, 1.0);

        /* picture column of road position q (right of the own lane's centre) */
        const double centre = lane_centre(st, bend, zr);
        const double mpu = g.metres_per_u(zr) * g.sx; /* metres per picture column */
        const double u_of_x0 = g.picture_u(g.cx);     /* column of X = 0 */
        auto col = [&](double q) { return u_of_x0 + (centre + q) / mpu; };

        /* under the car's own low beams (dusk and night) every pixel of the
         * ground gains with the beam at its point: grass a little,
         * asphalt more, paint most (retro-reflecting) */
        auto lit_row = [&](double x0, double x1, double gain) {
            if (look.headlights <= 0 || zr >= kMaxZ)
                return;
            const int i0 = std::max(0, static_cast<int>(std::floor(x0)));
            const int i1 = std::min(W, static_cast<int>(std::ceil(x1)));
            const double along = 1.0 / (1.0 + (zr / 28.0) * (zr / 28.0)) * std::min(1.0, zr / 4.0);
            const double spread = 1.2 + 0.28 * zr;
            for (int i = i0; i < i1; i++) {
                const double x = (i + 0.5 - u_of_x0) * mpu;
                const double b = look.headlights * along * exp_neg((x * x) / (2 * spread * spread));
                const double f = 1 + gain * b * share;
                row.y[i] = static_cast<uint8_t>(std::min(255.0, row.y[i] * f));
            }
        };
        /* distant ground fades towards the colour of the tree line */
        const YUV far{0.6 * look.trees.y + 0.4 * look.sky_low.y, 0.6 * look.trees.u + 0.4 * look.sky_low.u,
                      0.6 * look.trees.v + 0.4 * look.sky_low.v};
        auto hazed = [&](const YUV &c) {
            return YUV{c.y + (far.y - c.y) * haze, c.u + (far.u - c.u) * haze, c.v + (far.v - c.v) * haze};
        };

        row.span(0, W, hazed(look.grass), share);
        const double lanes_l = boundary_q(scene, 0), lanes_r = boundary_q(scene, scene.lanes);
        row.span(col(q_left), col(lanes_l), hazed(look.shoulder), share);
        row.span(col(lanes_r), col(q_right), hazed(look.shoulder), share);
        row.span(col(lanes_l), col(lanes_r), hazed(look.asphalt), share);
        lit_row(0, col(q_left), 1.5);
        lit_row(col(q_left), col(q_right), 3.5);
        lit_row(col(q_right), W, 1.5);
        /* bridges' shadows across the road */
        for (const ShadeSpan &sh : scene.shades) {
            const double z0 = sh.from_m - st.travelled_m, z1 = sh.to_m - st.travelled_m;
            const double covered = std::max(0.0, std::min(z1, z_far) - std::max(z0, z_near));
            const double depth = std::max(1e-6, z_far - z_near);
            if (covered <= 0)
                continue;
            const YUV dark{look.asphalt.y * 0.45, 128, 128};
            row.span(col(q_left), col(q_right), hazed(dark), share * std::min(1.0, covered / depth));
        }
        /* shadows under the vehicles ahead */
        for (const State::Vehicle &v : st.vehicles) {
            /* the sun is not quite overhead: the shadow starts a little
             * behind the rear bumper */
            const double z0 = v.gap_m - 0.2, z1 = v.gap_m + v.script->length * 0.85;
            const double covered = std::max(0.0, std::min(z1, z_far) - std::max(z0, z_near));
            const double depth = std::max(1e-6, z_far - z_near);
            if (covered <= 0)
                continue;
            const double q = v.offset_m;
            const double half = v.script->width / 2 + 0.05;
            const YUV dark{look.asphalt.y * look.shadow * (look.headlights > 0 ? 0.6 : 1.0), 128, 128};
            row.span(col(q - half), col(q + half), hazed(dark), share * std::min(1.0, covered / depth));
        }
        /* paint */
        for (int j = 0; j <= scene.lanes; j++) {
            const Marking m = boundary_marking(scene, j);
            const double dashed = m == Marking::Dashed ? dash_share(scene, st.travelled_m, z_near, z_far) : 1;
            if (dashed <= 0)
                continue;
            for (const Stripe &s : stripes(scene, m)) {
                const double q = boundary_q(scene, j) + s.dq;
                YUV c = s.yellow ? look.yellow : look.white;
                if (look.headlights > 0) { /* retro-reflecting paint */
                    const double b = beam(zr, centre + q) * look.headlights;
                    c = YUV{c.y + 190 * b, c.u, c.v};
                }
                row.span(col(q - s.width / 2), col(q + s.width / 2), hazed(c),
                         share * dashed * paint_left(scene, j, st.travelled_m + zr));
            }
        }
    }
}

/* ---- things on the road ---- */

/* A board standing on the road: rectangles given in metres (lateral from
 * its centre, height above the road) on the plane at distance z. */
struct Board {
    const Geo &g;
    double x, z; /* its centre, camera-relative */
    uint8_t *Y, *U, *V;
    int W, H;
    void rect(double x0, double x1, double up0, double up1, const YUV &c, double a = 1) const
    {
        double u0, v0, u1, v1;
        if (!project_geo(g, x + x0, up1, z, u0, v0) || !project_geo(g, x + x1, up0, z, u1, v1))
            return;
        const double top = std::max(v0, 0.0), bottom = std::min(v1, double(H));
        for (int r = static_cast<int>(std::floor(top)); r < bottom; r++) {
            const double share = std::min(bottom, r + 1.0) - std::max(top, double(r));
            if (share <= 0)
                continue;
            Row row{&Y[size_t(r) * W], &U[size_t(r) * W], &V[size_t(r) * W], W};
            row.span(u0, u1, c, a * share);
        }
    }
};

/* A red lamp as a colour camera records it: the lamp's light (relative
 * red, green and blue radiance hue) times gain k, each channel clipped at
 * full scale, in YUV. */
YUV recorded(const double hue[3], double k)
{
    const double r = std::min(255.0, hue[0] * k), g = std::min(255.0, hue[1] * k),
                 b = std::min(255.0, hue[2] * k);
    return YUV{0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
               128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

/* The gain at which the lamp's core comes out with luma y (the core turns
 * white as the red channel clips and green and blue follow). */
double gain_for_luma(const double hue[3], double y)
{
    double lo = 0, hi = 255.0 / std::min({hue[0], hue[1], hue[2]});
    if (y >= 255)
        return hi;
    for (int i = 0; i < 60; i++) {
        const double mid = (lo + hi) / 2;
        (recorded(hue, mid).y < y ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

YUV scale(const YUV &c, double f)
{
    return YUV{c.y * f, 128 + (c.u - 128) * std::min(1.0, f + 0.3), 128 + (c.v - 128) * std::min(1.0, f + 0.3)};
}

void draw_vehicle(const Scene &scene, const State::Vehicle &v, const Bend &bend, const State &st,
                  const Geo &g, const Look &look, uint8_t *Y, uint8_t *U, uint8_t *V, int W, int H)
{
    const VehicleScript &s = *v.script;
    const double z = v.gap_m;
    const Board b{g, lane_centre(st, bend, z) + v.offset_m, z, Y, U, V, W, H};
    const double hw = s.width / 2, h = s.height;
    const double light = look.headlights > 0 ? look.body_light + 0.6 * beam(z, b.x) : look.body_light;
    const YUV body = scale(YUV{double(s.body_y), double(s.body_u), double(s.body_v)}, light);
    const YUV tyre = scale(YUV{24, 128, 128}, std::max(light, 0.5));
    const YUV under = scale(YUV{30, 128, 128}, std::max(light, 0.5));
    const bool night = look.headlights > 0;
    const bool lamps_on = night || v.brake;
    /* at night the exposure for the dark road all but saturates lit lamps:
     * their cores come out near white with the red left in the chroma, as
     * bright as the vehicle's lamps and the camera's exposure make them */
    const double exposure = night ? scene.exposure : 1.0;
    const YUV lamp = night ? (v.brake ? YUV{std::min(255.0, s.brake_y * exposure), 104, 210}
                                      : YUV{std::min(255.0, s.lamp_y * exposure), 108, 198})
                           : v.brake ? YUV{s.brake_y == 252 ? 240.0 : s.brake_y, 105, 205}
                                     : YUV{95, 112, 175};
    const YUV glow{120, 118, 170};
    const double glow_a = std::min(1.0, (night ? 0.55 : 0.3) * exposure);
    /* one rear lamp: centre cx, from up0 to up1 at size 1, with its soft
     * edge fading out over bloom metres (rings drawn from the outside in,
     * each opaque enough that the covered share falls off evenly) */
    const double bloom = lamps_on ? s.bloom_m * exposure : 0;
    /* as a camera records it: the core's luma sets the gain, and the soft
     * edge is the same red light falling off, so it stays red while the
     * clipped core turns white */
    static constexpr double kTailHue[3] = {1.0, 0.13, 0.10}, kBrakeHue[3] = {1.0, 0.10, 0.08};
    const double *hue = v.brake ? kBrakeHue : kTailHue;
    const double gain = s.camera_lamps && lamps_on ? gain_for_luma(hue, lamp.y) : 0;
    auto rear_lamp = [&](double cx, double w, double up0, double up1) {
        const double k = s.lamp_scale, mid = (up0 + up1) / 2;
        const double hw_l = w * k / 2, hh = (up1 - up0) * k / 2;
        if (bloom > 0) {
            constexpr int kRings = 6;
            double outer = 0; /* share covered by the rings drawn so far */
            for (int j = kRings; j >= 1; j--) {
                const double share = 1.0 - (j - 0.5) / kRings, e = bloom * j / kRings;
                if (gain > 0) { /* the light itself falls off */
                    b.rect(cx - hw_l - e, cx + hw_l + e, mid - hh - e, mid + hh + e,
                           recorded(hue, gain * share));
                    continue;
                }
                const double a = outer <= 0 ? share : 1.0 - (1.0 - share) / (1.0 - outer);
                b.rect(cx - hw_l - e, cx + hw_l + e, mid - hh - e, mid + hh + e, lamp, a);
                outer = share;
            }
        }
        b.rect(cx - hw_l, cx + hw_l, mid - hh, mid + hh, gain > 0 ? recorded(hue, gain) : lamp);
    };
    /* the lamps' centres: by the body's width, or as far apart as given */
    auto lamp_centre = [&](double side, double inset) {
        return s.lamp_spacing_m > 0 ? side * s.lamp_spacing_m / 2 : side * (hw - inset);
    };

    /* the side that faces the camera, when the vehicle is off to one side */
    if (std::fabs(b.x) > hw) {
        const double xs = b.x > 0 ? b.x - hw : b.x + hw;
        const double top_up = s.truck ? h : h * 0.9;
        const YUV side = scale(YUV{double(s.body_y), double(s.body_u), double(s.body_v)}, light * 0.72);
        const double c = std::cos(g.cam.pitch), sn = std::sin(g.cam.pitch), hc = g.cam.height;
        for (int r = 0; r < H; r++) {
            const double a = (g.sensor_v(r + 0.5) - g.cy) / g.cam.focal;
            const double k = (a * c + sn) / (c - a * sn); /* yd = z k on this row */
            double z0 = z, z1 = z + s.length;
            if (k > 1e-9) {
                z0 = std::max(z0, (hc - top_up) / k);
                z1 = std::min(z1, hc / k);
            } else if (top_up > hc && k < -1e-9) {
                z1 = std::min(z1, (top_up - hc) / -k);
            } else {
                continue;
            }
            if (z1 <= z0)
                continue;
            auto col = [&](double zz) { return g.picture_u(g.cx + g.cam.focal * xs / (zz * (k * sn + c))); };
            Row row{&Y[size_t(r) * W], &U[size_t(r) * W], &V[size_t(r) * W], W};
            const double ua = col(z0), ub = col(z1);
            row.span(std::min(ua, ub), std::max(ua, ub), side);
        }
    }
    if (s.oncoming) {
        /* its front: bumper, grille, windscreen, and the head lamps with
         * their glare when lit */
        b.rect(-hw + 0.08, -hw + 0.36, 0, 0.42, tyre);
        b.rect(hw - 0.36, hw - 0.08, 0, 0.42, tyre);
        b.rect(-hw, hw, 0.3, h * 0.6, body);
        b.rect(-hw + 0.15, hw - 0.15, h * 0.6, h * 0.92, scale(YUV{45, 128, 128}, std::max(light, 0.35)));
        b.rect(-hw + 0.1, hw - 0.1, h * 0.92, h, body);
        const YUV head = night ? YUV{255, 126, 130} : YUV{200, 126, 130};
        for (double side : {-1.0, 1.0}) {
            const double x0 = side < 0 ? -hw + 0.08 : hw - 0.43;
            if (night)
                b.rect(x0 - 0.35, x0 + 0.7, 0.35, 0.95, YUV{230, 126, 130}, 0.45);
            b.rect(x0, x0 + 0.35, 0.55, 0.72, head);
        }
        return;
    }
    /* tyres and the dark gap under the body */
    b.rect(-hw + 0.08, hw - 0.08, 0.12, 0.38, under);
    b.rect(-hw + 0.08, -hw + 0.36, 0, 0.42, tyre);
    b.rect(hw - 0.36, hw - 0.08, 0, 0.42, tyre);
    if (s.truck) {
        b.rect(-hw, hw, 0.38, h, body);
        b.rect(-hw, hw, 0.38, 0.5, scale(YUV{40, 128, 128}, std::max(light, 0.4))); /* bumper */
        b.rect(-0.26, 0.26, 0.55, 0.7, scale(YUV{200, 126, 134}, light));           /* plate */
        b.rect(hw - 0.02, hw, 0.38, h, scale(YUV{60, 128, 128}, light), 0.8);       /* door seam */
        for (double side : {-1.0, 1.0}) {
            const double cx = lamp_centre(side, 0.175);
            if (lamps_on)
                b.rect(cx - 0.205, cx + 0.205, 0.52, 0.83, glow, glow_a * (night ? 0.5 / 0.55 : 0.25 / 0.3));
            rear_lamp(cx, 0.25, 0.6, 0.75);
        }
        return;
    }
    b.rect(-hw, hw, 0.38, h * 0.62, body);               /* boot and bumper */
    b.rect(-hw + 0.04, hw - 0.04, 0.38, 0.5, scale(YUV{45, 128, 128}, std::max(light, 0.4)));
    b.rect(-hw + 0.15, hw - 0.15, h * 0.62, h * 0.93, scale(YUV{50, 132, 124}, std::max(light, 0.35)));
    b.rect(-hw + 0.1, hw - 0.1, h * 0.93, h, body);      /* roof */
    b.rect(-hw + 0.15, -hw + 0.19, h * 0.62, h * 0.93, body); /* pillars */
    b.rect(hw - 0.19, hw - 0.15, h * 0.62, h * 0.93, body);
    b.rect(-0.26, 0.26, 0.52, 0.63, scale(YUV{205, 126, 134}, std::max(light, 0.3)));
    for (double side : {-1.0, 1.0}) {
        const double cx = lamp_centre(side, 0.2);
        if (lamps_on)
            b.rect(cx - 0.26, cx + 0.26, 0.62, 0.98, glow, glow_a);
        rear_lamp(cx, 0.32, 0.7, 0.9);
    }
    if (v.brake) /* the high brake lamp */
        b.rect(-0.25, 0.25, h * 0.9, h * 0.93, lamp);
}

/* Lights mirrored in a wet road: a dimmer streak below each lamp of a
 * vehicle, from its foot on the road towards the camera. */
void draw_reflections(const Scene &scene, const State &st, const Bend &bend, const Geo &g,
                      const Look &look, uint8_t *Y, uint8_t *U, uint8_t *V, int W, int H)
{
    const bool night = look.headlights > 0;
    for (const State::Vehicle &v : st.vehicles) {
        const VehicleScript &s = *v.script;
        const bool lit = night || v.brake;
        if (!lit)
            continue;
        const Board b{g, lane_centre(st, bend, v.gap_m) + v.offset_m, v.gap_m, Y, U, V, W, H};
        const double hw = s.width / 2;
        const YUV c = s.oncoming ? YUV{205, 127, 129} : YUV{190, 112, 185};
        const double w = s.oncoming ? 0.35 : s.truck ? 0.25 : 0.32;
        for (double side : {-1.0, 1.0}) {
            const double x0 = s.oncoming ? (side < 0 ? -hw + 0.08 : hw - 0.43)
                                         : (side < 0 ? -hw + 0.04 : hw - 0.36);
            b.rect(x0, x0 + w, -2.4, -0.6, c, 0.35);
            b.rect(x0 + 0.05, x0 + w - 0.05, -1.2, -0.65, c, 0.5);
        }
    }
    (void)scene;
}

/* The canvas people and roadside things are drawn on. */
detail::Canvas canvas(const Geo &g, const Look &look, uint8_t *Y, uint8_t *U, uint8_t *V, int W, int H)
{
    return detail::Canvas{Y, U, V, W, H,
                          [&g](double x, double up, double z, double &u, double &v) {
                              return project_geo(g, x, up, z, u, v);
                          },
                          look.body_light, look.headlights <= 0};
}

void draw_pedestrian(const State::Pedestrian &p, const Bend &bend, const State &st, const Geo &g,
                     const Look &look, uint8_t *Y, uint8_t *U, uint8_t *V, int W, int H)
{
    const double z = p.ahead_m, x = lane_centre(st, bend, z) + p.offset_m;
    detail::Canvas c = canvas(g, look, Y, U, V, W, H);
    if (look.headlights > 0)
        c.light = look.body_light + 0.8 * beam(z, x);
    detail::draw_person(c, *p.script, x, z, p.phase);
}

/* ---- truth ---- */

void fill_truth(const Scene &scene, const State &st, const Bend &bend, const Geo &g,
                FrameTruth &t)
{
    const int H = g.view.out_h, W = g.view.out_w;
    t.t = st.t;
    t.speed_kmh = st.speed_kmh;
    t.luminance_class = scene.luminance_class();
    t.horizon_row = static_cast<float>(g.picture_v(g.cam.horizon_row()));
    t.lines.clear();
    t.objects.clear();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    /* the own lane's lines are the boundaries nearest the camera on each side */
    int left_j = -1, right_j = -1;
    for (int j = 0; j <= scene.lanes; j++) {
        const double q = boundary_q(scene, j) - st.offset_m;
        if (q <= 0)
            left_j = j;
        else if (right_j < 0)
            right_j = j;
    }
    for (int j = 0; j <= scene.lanes; j++) {
        LineTruth line;
        line.boundary = j;
        line.side = j == left_j ? -1 : j == right_j ? 1 : 0;
        line.marking = boundary_marking(scene, j);
        line.x.assign(static_cast<size_t>(H), nan);
        line.painted.assign(static_cast<size_t>(H), 0);
        for (int r = 0; r < H; r++) {
            const double z = g.ground_z(g.sensor_v(r + 0.5));
            if (z <= 0 || z > 200)
                continue;
            const double x = lane_centre(st, bend, z) + boundary_q(scene, j);
            double pu, pv;
            if (!project_geo(g, x, 0, z, pu, pv) || pu < 0 || pu >= W)
                continue;
            line.x[static_cast<size_t>(r)] = static_cast<float>(pu);
            line.painted[static_cast<size_t>(r)] =
                line.marking == Marking::None ? 0
                : line.marking == Marking::Dashed
                    ? (std::fmod(st.travelled_m + z, scene.dash_m + scene.gap_m) < scene.dash_m ? 1 : 0)
                    : 1;
        }
        t.lines.push_back(std::move(line));
    }
    auto box = [&](ObjectTruth &o, double x, double hw, double h, double z) {
        double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        const bool a = project_geo(g, x - hw, h, z, u0, v0);
        const bool b = project_geo(g, x + hw, 0, z, u1, v1);
        o.left = static_cast<float>(u0);
        o.top = static_cast<float>(v0);
        o.right = static_cast<float>(u1);
        o.bottom = static_cast<float>(v1);
        o.in_view = a && b && u1 > 0 && u0 < W && v1 > 0 && v0 < H;
        o.lateral_m = static_cast<float>(x);
        o.distance_m = static_cast<float>(z);
    };
    for (const State::Vehicle &v : st.vehicles) {
        ObjectTruth o{};
        o.kind = ObjectTruth::Vehicle;
        o.id = v.id;
        box(o, lane_centre(st, bend, v.gap_m) + v.offset_m, v.script->width / 2, v.script->height, v.gap_m);
        o.closing_kmh = static_cast<float>(v.closing_kmh);
        o.ttc_s = v.closing_kmh > 0 ? static_cast<float>(v.gap_m / (v.closing_kmh / 3.6))
                                    : std::numeric_limits<float>::infinity();
        t.objects.push_back(o);
    }
    for (const State::Pedestrian &p : st.pedestrians) {
        ObjectTruth o{};
        o.kind = ObjectTruth::Pedestrian;
        o.id = p.id;
        box(o, lane_centre(st, bend, p.ahead_m) + p.offset_m, 0.27, p.script->height, p.ahead_m);
        o.closing_kmh = static_cast<float>(st.speed_kmh - p.script->walk_z * 3.6);
        o.ttc_s = o.closing_kmh > 0 ? static_cast<float>(p.ahead_m / (o.closing_kmh / 3.6))
                                    : std::numeric_limits<float>::infinity();
        t.objects.push_back(o);
    }
}

/* ---- finishing ---- */

void box_blur(uint8_t *p, int W, int H, int radius)
{
    if (radius <= 0)
        return;
    std::vector<uint8_t> tmp(size_t(W) * H);
    const int n = 2 * radius + 1;
    for (int r = 0; r < H; r++) {
        const uint8_t *in = &p[size_t(r) * W];
        uint8_t *out = &tmp[size_t(r) * W];
        for (int x = 0; x < W; x++) {
            int sum = 0;
            for (int k = -radius; k <= radius; k++)
                sum += in[std::clamp(x + k, 0, W - 1)];
            out[x] = static_cast<uint8_t>((sum + n / 2) / n);
        }
    }
    for (int r = 0; r < H; r++)
        for (int x = 0; x < W; x++) {
            int sum = 0;
            for (int k = -radius; k <= radius; k++)
                sum += tmp[size_t(std::clamp(r + k, 0, H - 1)) * W + x];
            p[size_t(r) * W + x] = static_cast<uint8_t>((sum + n / 2) / n);
        }
}

} // namespace

/* ---- camera and view ---------------------------------------------------------------- */

Camera Camera::scaled_to(double w, double h) const
{
    Camera c = *this;
    const double k = w / sensor_w;
    c.sensor_w = w;
    c.sensor_h = h;
    c.focal = focal * k;
    return c;
}

double Camera::pitch_for_horizon(double focal, double sensor_h, double v)
{
    return std::atan((sensor_h / 2 - v) / focal);
}

double Camera::horizon_row() const
{
    return sensor_h / 2 - focal * std::tan(pitch);
}

Camera installed_camera(int cam_height_cm, int vanish_row_from_bottom)
{
    Camera c;
    c.height = cam_height_cm / 100.0;
    /* analysis row r (from the top) is the frame's row 80 + 2r, which is
     * sensor row 300 + 80 + 2r; its centre is half a row lower */
    const double r = 239 - vanish_row_from_bottom;
    const double v = 300 + 80 + 2 * r + 0.5;
    c.pitch = Camera::pitch_for_horizon(c.focal, c.sensor_h, v);
    return c;
}

View View::full(const Camera &cam)
{
    View v;
    v.x0 = v.y0 = 0;
    v.w = cam.sensor_w;
    v.h = cam.sensor_h;
    v.out_w = static_cast<int>(cam.sensor_w);
    v.out_h = static_cast<int>(cam.sensor_h);
    return v;
}

View View::adas(int roi_x, int roi_y, int roi_w, int roi_h)
{
    View v;
    v.x0 = roi_x;
    v.y0 = roi_y;
    v.w = roi_w;
    v.h = roi_h;
    v.out_w = 640;
    v.out_h = 560;
    return v;
}

bool project(const Camera &cam, const View &view, double x, double up, double z, double &u, double &v)
{
    return project_geo(geo_for(cam, view), x, up, z, u, v);
}

uint32_t Scene::luminance_class() const
{
    /* the front camera's image processor reports 2 while its light
     * reading is low, 0 otherwise; the engine takes 0 and 1 as night */
    return light == Light::Day ? 5 : light == Light::Dusk ? 2 : 0;
}

/* ---- motion ---------------------------------------------------------------------- */

State state_at(const Scene &scene, double t)
{
    State st;
    st.t = t;
    st.speed_kmh = std::max(0.0, linear_at(scene.kmh, t));
    st.travelled_m = metres_between(scene.kmh, 0, t);
    double rate = 0;
    st.offset_m = smooth_at(scene.offset, t, &rate);
    const double ms = st.speed_kmh / 3.6;
    st.heading = ms > 0.5 ? std::atan(rate / ms) : 0;
    for (const VehicleScript &v : scene.vehicles) {
        if (t < v.appear_t || t >= v.leave_t)
            continue;
        /* an oncoming car's speed runs towards the camera */
        const double sign = v.oncoming ? -1.0 : 1.0;
        const double gap = v.gap_m + sign * metres_between(v.kmh, v.appear_t, t) -
                           metres_between(scene.kmh, v.appear_t, t);
        if (gap < 1.5 || gap > 250)
            continue;
        const double kmh = std::max(0.0, linear_at(v.kmh, t));
        st.vehicles.push_back(State::Vehicle{v.id, gap, smooth_at(v.offset, t), kmh,
                                             st.speed_kmh - sign * kmh, linear_at(v.brake, t) >= 0.5, &v});
    }
    std::sort(st.vehicles.begin(), st.vehicles.end(),
              [](const State::Vehicle &a, const State::Vehicle &b) { return a.gap_m > b.gap_m; });
    for (const PedestrianScript &p : scene.pedestrians) {
        if (t < p.appear_t || t >= p.leave_t)
            continue;
        const double dt = t - p.appear_t;
        const double ahead = p.ahead_m + p.walk_z * dt - metres_between(scene.kmh, p.appear_t, t);
        if (ahead < 1.0 || ahead > 200)
            continue;
        const double speed = std::hypot(p.walk_x, p.walk_z);
        st.pedestrians.push_back(State::Pedestrian{p.id, ahead, p.offset_m + p.walk_x * dt,
                                                   p.phase0 + speed * dt / 0.7 * 3.14159265, &p});
    }
    std::sort(st.pedestrians.begin(), st.pedestrians.end(),
              [](const State::Pedestrian &a, const State::Pedestrian &b) { return a.ahead_m > b.ahead_m; });
    return st;
}

double road_curvature(const Scene &scene, double s)
{
    return curvature(scene, s);
}

double lane_centre_x(const Scene &scene, const State &state, double z)
{
    return lane_centre(state, bend_for(scene, state.travelled_m), z);
}

/* ---- drawing --------------------------------------------------------------------- */

void render(const Scene &scene, double t, const View &view, const Planes &out, FrameTruth *truth)
{
    render(scene, scene.camera, t, view, out, truth);
}

void render(const Scene &scene, const Camera &cam, double t, const View &view, const Planes &out,
            FrameTruth *truth)
{
    const int W = out.w, H = out.h;
    if (W <= 0 || H <= 0 || out.y == nullptr || out.u == nullptr || out.v == nullptr)
        return;
    View vw = view;
    vw.out_w = W;
    vw.out_h = H;
    const Geo g = geo_for(cam, vw);
    const State st = state_at(scene, t);
    const Bend bend = bend_for(scene, st.travelled_m);
    const Look look = look_for(scene.light);

    /* Every pixel of every row is painted, the sky first. The luma is drawn
     * straight into the picture when nothing is done to it afterwards. */
    const int blur = static_cast<int>(std::lround(scene.blur * W / 1920.0));
    const double sigma = scene.noise >= 0 ? scene.noise : look.noise;
    const int ys = out.y_stride != 0 ? out.y_stride : W;
    const bool luma_direct = blur <= 0 && sigma <= 0 && ys == W;
    thread_local std::vector<uint8_t> Y_full, U_full, V_full;
    if (!luma_direct)
        Y_full.resize(size_t(W) * H);
    U_full.resize(size_t(W) * H);
    V_full.resize(size_t(W) * H);
    uint8_t *Y = luma_direct ? out.y : Y_full.data(), *U = U_full.data(), *V = V_full.data();
    draw_ground(scene, st, bend, g, look, Y, U, V, W, H);
    if (scene.wet)
        draw_reflections(scene, st, bend, g, look, Y, U, V, W, H);
    /* far to near: vehicles, pedestrians and roadside things by distance */
    struct Thing {
        double z;
        int kind; /* 0 vehicle, 1 pedestrian, 2 roadside */
        size_t i;
    };
    std::vector<Thing> things;
    for (size_t i = 0; i < st.vehicles.size(); i++)
        things.push_back({st.vehicles[i].gap_m, 0, i});
    for (size_t i = 0; i < st.pedestrians.size(); i++)
        things.push_back({st.pedestrians[i].ahead_m, 1, i});
    for (size_t i = 0; i < scene.roadside.size(); i++) {
        const double z = scene.roadside[i].at_m - st.travelled_m;
        if (z > 1.0 && z < 200)
            things.push_back({z, 2, i});
    }
    std::stable_sort(things.begin(), things.end(), [](const Thing &a, const Thing &b) { return a.z > b.z; });
    for (const Thing &t : things) {
        if (t.kind == 0) {
            draw_vehicle(scene, st.vehicles[t.i], bend, st, g, look, Y, U, V, W, H);
        } else if (t.kind == 1) {
            draw_pedestrian(st.pedestrians[t.i], bend, st, g, look, Y, U, V, W, H);
        } else {
            const RoadsideScript &r = scene.roadside[t.i];
            detail::draw_roadside(canvas(g, look, Y, U, V, W, H), r, lane_centre(st, bend, t.z) + r.offset_m, t.z);
        }
    }

    box_blur(Y, W, H, blur);
    const uint64_t frame_key = mix(std::hash<std::string>{}(scene.name) ^ mix(static_cast<uint64_t>(std::llround(t * 1000))));
    const int16_t *noise = sigma > 0 ? noise_field() : nullptr;
    const int gain = static_cast<int>(std::lround(sigma * 16)); /* sigma in 1/16 steps */
    for (int r = 0; r < H && !luma_direct; r++) {
        const uint8_t *src = &Y[size_t(r) * W];
        uint8_t *dst = out.y + size_t(r) * ys;
        if (sigma <= 0) {
            memcpy(dst, src, size_t(W));
            continue;
        }
        /* a row of noise from a place in the field the frame and row choose */
        const size_t room = kNoiseField - static_cast<size_t>(W);
        const int16_t *n = noise + static_cast<size_t>(mix(frame_key ^ static_cast<uint64_t>(r) * 0x100000001B3ull)) % room;
        for (int x = 0; x < W; x++) {
            const int d = (n[x] * gain + 128) >> 8; /* n: sigma 16, gain: sigma x 16 */
            dst[x] = static_cast<uint8_t>(std::clamp(src[x] + d, 0, 255));
        }
    }
    /* chroma: the mean of each 2x2 block (an odd last column or row pairs
     * its pixels with themselves) */
    const int cw = (W + 1) / 2, cs = out.c_stride != 0 ? out.c_stride : cw;
    auto quarter = [W, cw](const uint8_t *top, const uint8_t *under, uint8_t *dst) {
        const int pairs = W / 2;
        for (int x = 0; x < pairs; x++)
            dst[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + under[2 * x] + under[2 * x + 1] + 2) / 4);
        if (pairs < cw)
            dst[pairs] = static_cast<uint8_t>((2 * top[W - 1] + 2 * under[W - 1] + 2) / 4);
    };
    const uint8_t *u_full = U, *v_full = V;
    for (int r = 0; r < H / 2; r++) {
        const size_t a = size_t(2 * r) * W, b = a + W;
        quarter(u_full + a, u_full + b, out.u + size_t(r) * cs);
        quarter(v_full + a, v_full + b, out.v + size_t(r) * cs);
    }
    if (H % 2 != 0) {
        const size_t last = size_t(H - 1) * W;
        quarter(u_full + last, u_full + last, out.u + size_t(H / 2) * cs);
        quarter(v_full + last, v_full + last, out.v + size_t(H / 2) * cs);
    }
    if (truth != nullptr)
        fill_truth(scene, st, bend, g, *truth);
}

void render_full(const Scene &scene, double t, const Planes &out, FrameTruth *truth)
{
    const Camera cam = scene.camera.scaled_to(out.w, out.h);
    render(scene, cam, t, View::full(cam), out, truth);
}

FrameTruth truth_at(const Scene &scene, const Camera &cam, double t, const View &view)
{
    FrameTruth truth;
    const Geo g = geo_for(cam, view);
    const State st = state_at(scene, t);
    fill_truth(scene, st, bend_for(scene, st.travelled_m), g, truth);
    return truth;
}

/* ---- truth as text ------------------------------------------------------------------ */

std::string FrameTruth::json() const
{
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(2);
    auto num = [&](float v) -> std::ostringstream & {
        if (std::isfinite(v))
            o << v;
        else
            o << "null";
        return o;
    };
    o << "{\"t\":" << t << ",\"speed_kmh\":" << speed_kmh << ",\"luminance\":" << luminance_class
      << ",\"horizon_row\":";
    num(horizon_row) << ",\"lines\":[";
    for (size_t i = 0; i < lines.size(); i++) {
        const LineTruth &l = lines[i];
        o << (i ? "," : "") << "{\"boundary\":" << l.boundary << ",\"side\":" << l.side << ",\"x\":[";
        for (size_t r = 0; r < l.x.size(); r++) {
            o << (r ? "," : "");
            num(l.x[r]);
        }
        o << "],\"painted\":[";
        for (size_t r = 0; r < l.painted.size(); r++)
            o << (r ? "," : "") << int(l.painted[r]);
        o << "]}";
    }
    o << "],\"objects\":[";
    for (size_t i = 0; i < objects.size(); i++) {
        const ObjectTruth &b = objects[i];
        o << (i ? "," : "") << "{\"kind\":\"" << (b.kind == ObjectTruth::Vehicle ? "vehicle" : "pedestrian")
          << "\",\"id\":" << b.id << ",\"box\":[";
        num(b.left) << ",";
        num(b.top) << ",";
        num(b.right) << ",";
        num(b.bottom) << "],\"in_view\":" << (b.in_view ? "true" : "false") << ",\"distance_m\":";
        num(b.distance_m) << ",\"lateral_m\":";
        num(b.lateral_m) << ",\"closing_kmh\":";
        num(b.closing_kmh) << ",\"ttc_s\":";
        num(b.ttc_s) << "}";
    }
    o << "]}";
    return o.str();
}

} // namespace roadscene
