/*
 * people.cpp - people and roadside things of a road scene (people.h).
 *
 * DESIGN: a figure is a list of convex shapes in metres on its board
 * (lateral offset from its centre, height above the road), drawn back to
 * front: the far arm and leg first, then torso, near leg and arm, neck and
 * head. Joint angles follow a walking cycle: the hips swing the thighs
 * about 25 degrees either way, the knee bends in the swing phase, the arms
 * swing against the legs. Build scales every width; children have larger
 * heads for their height. Each shape is filled with its exact coverage of
 * every pixel on four sub-rows and shaded across its width, lighter on the
 * sun's side.
 */
#include "people.h"

#include <algorithm>
#include <cmath>

namespace roadscene::detail {

namespace {

struct Pt {
    double a, up; /* metres: right of the board's centre, above the road */
};

uint8_t byte_of(double v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

Colour lit(const Colour &c, double f)
{
    return Colour{c.y * f, 128 + (c.u - 128) * std::min(1.0, f + 0.3), 128 + (c.v - 128) * std::min(1.0, f + 0.3)};
}

/* Fills a convex polygon given in picture coordinates with colour c at
 * opacity alpha, shading across each row from shade_l (left edge) to
 * shade_r (right edge). */
void fill(const Canvas &cv, const std::vector<std::pair<double, double>> &p, const Colour &c,
          double alpha, double shade_l = 1.0, double shade_r = 1.0)
{
    if (p.size() < 3)
        return;
    double vmin = 1e9, vmax = -1e9, umin = 1e9, umax = -1e9;
    for (const auto &[u, v] : p) {
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
        umin = std::min(umin, u);
        umax = std::max(umax, u);
    }
    const int r0 = std::max(0, static_cast<int>(std::floor(vmin)));
    const int r1 = std::min(cv.H - 1, static_cast<int>(std::ceil(vmax)));
    const int c0 = std::max(0, static_cast<int>(std::floor(umin)));
    const int c1 = std::min(cv.W - 1, static_cast<int>(std::ceil(umax)));
    if (r0 > r1 || c0 > c1)
        return;
    std::vector<double> cover(static_cast<size_t>(c1 - c0 + 1));
    std::vector<double> shade(cover.size());
    for (int r = r0; r <= r1; r++) {
        std::fill(cover.begin(), cover.end(), 0.0);
        std::fill(shade.begin(), shade.end(), 0.0);
        for (int k = 0; k < 4; k++) {
            const double y = r + (k + 0.5) / 4;
            double xl = 1e9, xr = -1e9;
            for (size_t i = 0; i < p.size(); i++) {
                const auto &[ua, va] = p[i];
                const auto &[ub, vb] = p[(i + 1) % p.size()];
                if ((va <= y && vb > y) || (vb <= y && va > y)) {
                    const double x = ua + (y - va) * (ub - ua) / (vb - va);
                    xl = std::min(xl, x);
                    xr = std::max(xr, x);
                }
            }
            if (!(xr > xl))
                continue;
            const double mid = (xl + xr) / 2, half = std::max(1e-6, (xr - xl) / 2);
            const int i0 = std::max(c0, static_cast<int>(std::floor(xl)));
            const int i1 = std::min(c1, static_cast<int>(std::ceil(xr)) - 1);
            for (int i = i0; i <= i1; i++) {
                const double a = std::max(0.0, std::min(xr, i + 1.0) - std::max(xl, double(i)));
                if (a <= 0)
                    continue;
                const double t = std::clamp((i + 0.5 - mid) / half, -1.0, 1.0);
                cover[static_cast<size_t>(i - c0)] += a / 4;
                shade[static_cast<size_t>(i - c0)] += a / 4 * (shade_l + (shade_r - shade_l) * (t + 1) / 2);
            }
        }
        for (int i = c0; i <= c1; i++) {
            const double a = std::min(1.0, cover[static_cast<size_t>(i - c0)]) * alpha;
            if (a <= 0)
                continue;
            const double f = shade[static_cast<size_t>(i - c0)] / cover[static_cast<size_t>(i - c0)];
            const Colour s = lit(c, f);
            const size_t at = static_cast<size_t>(r) * cv.W + i;
            cv.Y[at] = byte_of(cv.Y[at] * (1 - a) + s.y * a);
            cv.U[at] = byte_of(cv.U[at] * (1 - a) + s.u * a);
            cv.V[at] = byte_of(cv.V[at] * (1 - a) + s.v * a);
        }
    }
}

/* A shape on a board at (x, z), projected point by point. */
void board_fill(const Canvas &cv, double x, double z, const std::vector<Pt> &pts, const Colour &c,
                double alpha = 1.0, double shade_l = 0.82, double shade_r = 1.12)
{
    std::vector<std::pair<double, double>> p;
    p.reserve(pts.size());
    for (const Pt &q : pts) {
        double u, v;
        if (!cv.project(x + q.a, q.up, z, u, v))
            return;
        p.emplace_back(u, v);
    }
    fill(cv, p, c, alpha, shade_l, shade_r);
}

/* A limb from joint p0 to joint p1, w0 and w1 wide at its ends. */
std::vector<Pt> limb(Pt p0, Pt p1, double w0, double w1)
{
    const double da = p1.a - p0.a, du = p1.up - p0.up;
    const double len = std::max(1e-6, std::hypot(da, du));
    const double na = -du / len, nu = da / len; /* across the limb */
    return {{p0.a + na * w0 / 2, p0.up + nu * w0 / 2},
            {p1.a + na * w1 / 2, p1.up + nu * w1 / 2},
            {p1.a - na * w1 / 2, p1.up - nu * w1 / 2},
            {p0.a - na * w0 / 2, p0.up - nu * w0 / 2}};
}

std::vector<Pt> ellipse(Pt c, double ra, double ru, int n = 14)
{
    std::vector<Pt> p;
    for (int i = 0; i < n; i++) {
        const double t = 2 * M_PI * i / n;
        p.push_back({c.a + ra * std::cos(t), c.up + ru * std::sin(t)});
    }
    return p;
}

/* A soft dark patch on the road under something at (x, z). */
void ground_shadow(const Canvas &cv, double x, double z, double half_w, double half_d, double alpha)
{
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < 12; i++) {
        const double t = 2 * M_PI * i / 12;
        double u, v;
        if (!cv.project(x + half_w * std::cos(t) + 0.15, 0, z + half_d * std::sin(t), u, v))
            return;
        p.emplace_back(u, v);
    }
    fill(cv, p, Colour{30, 128, 128}, alpha);
}

constexpr Colour kSkin[] = {{180, 112, 146}, {140, 110, 150}, {85, 118, 142}};
constexpr Colour kHair[] = {{28, 128, 128}, {60, 118, 140}, {150, 105, 140}, {150, 128, 128}};
constexpr Colour kShoe{35, 128, 128};

} // namespace

void draw_person(const Canvas &cv, const PedestrianScript &s, double x, double z, double phase)
{
    const double h = s.height, b = s.build;
    /* children's heads are larger for their height */
    const double head_h = h < 1.4 ? 0.16 * h : 0.13 * h;
    const double hip = 0.52 * h, knee = 0.285 * h, shoulder = h - head_h - 0.045 * h;
    const double thigh = hip - knee, shin = knee - 0.03 * h;
    const double arm_up = 0.19 * h, arm_low = 0.17 * h;
    const double light = cv.light;
    const Colour shirt = lit(Colour{double(s.shirt_y), double(s.shirt_u), double(s.shirt_v)}, light);
    const Colour trousers = lit(Colour{double(s.trousers_y), double(s.trousers_u), double(s.trousers_v)}, light);
    const Colour skin = lit(kSkin[std::clamp(s.skin, 0, 2)], light);
    const Colour hair = lit(kHair[std::clamp(s.hair, 0, 3)], light);
    const Colour shoe = lit(kShoe, std::max(light, 0.5));
    const bool walking = std::hypot(s.walk_x, s.walk_z) > 0.05;
    int facing = s.facing;
    if (facing < 0)
        facing = walking && std::fabs(s.walk_x) > std::fabs(s.walk_z) ? 1 : 0;
    const double swing = walking ? std::sin(phase) : 0.0;
    /* light from the right in picture terms */
    const double sl = 0.8, sr = 1.12;

    if (cv.sun)
        ground_shadow(cv, x, z, 0.32 * b, 0.25, 0.35);

    if (facing == 1) {
        /* side view: legs and arms swing in the picture plane; the walking
         * direction picks which way the figure faces */
        const double dir = s.walk_x >= 0 ? 1.0 : -1.0;
        const double hip_a = 0.0;
        auto leg = [&](double w, bool near) {
            const double th = 0.42 * w;                                 /* thigh angle from vertical */
            const double kb = walking ? 0.55 * std::max(0.0, -w) + 0.1 : 0.0; /* knee bend when swinging back */
            const Pt H{hip_a, hip};
            const Pt K{H.a + dir * thigh * std::sin(th), H.up - thigh * std::cos(th)};
            const Pt F{K.a + dir * shin * std::sin(th - kb), K.up - shin * std::cos(th - kb)};
            const Colour c = near ? trousers : lit(trousers, 0.85);
            board_fill(cv, x, z, limb(H, K, 0.16 * b, 0.12 * b), c, 1, sl, sr);
            board_fill(cv, x, z, limb(K, F, 0.12 * b, 0.09 * b), c, 1, sl, sr);
            const Pt T{F.a + dir * 0.16, std::max(0.0, F.up - 0.02)};
            board_fill(cv, x, z, {{F.a - dir * 0.05, F.up + 0.06}, {F.a - dir * 0.05, F.up - 0.03}, {T.a, T.up - 0.03}, {T.a, T.up + 0.03}},
                       shoe, 1, sl, sr);
        };
        auto arm = [&](double w, bool near) {
            const double sa = -0.38 * w; /* against the legs */
            const Pt S{hip_a, shoulder - 0.03};
            const Pt E{S.a + dir * arm_up * std::sin(sa), S.up - arm_up * std::cos(sa)};
            const double fa = sa + (walking ? 0.25 + 0.2 * std::max(0.0, w) : 0.1);
            const Pt W{E.a + dir * arm_low * std::sin(fa), E.up - arm_low * std::cos(fa)};
            const Colour c = near ? shirt : lit(shirt, 0.85);
            board_fill(cv, x, z, limb(S, E, 0.1 * b, 0.085 * b), c, 1, sl, sr);
            board_fill(cv, x, z, limb(E, W, 0.08 * b, 0.065 * b), c, 1, sl, sr);
            board_fill(cv, x, z, ellipse({W.a + dir * std::sin(fa) * 0.04, W.up - 0.05}, 0.04, 0.055, 8), skin, 1, sl, sr);
        };
        arm(-swing, false);
        leg(-swing, false);
        /* torso: narrower in profile */
        const double d = 0.13 * b;
        const double bottom = s.coat ? knee + 0.05 : hip - 0.04;
        board_fill(cv, x, z, {{-d, shoulder}, {d * 0.9, shoulder}, {d * 1.05, bottom}, {-d * 1.1, bottom}}, shirt, 1, sl, sr);
        leg(swing, true);
        arm(swing, true);
    } else {
        /* front or back view: legs side by side, the swing lifts a foot and
         * moves the arms a little */
        const double hw = 0.09 * b;
        for (int side = -1; side <= 1; side += 2) {
            const double lift = walking ? 0.05 * std::max(0.0, side * swing) : 0.0;
            const Pt H{side * hw, hip}, K{side * (hw + 0.005), knee + lift}, F{side * (hw - 0.01), 0.04 + lift * 1.5};
            board_fill(cv, x, z, limb(H, K, 0.15 * b, 0.12 * b), trousers, 1, sl, sr);
            board_fill(cv, x, z, limb(K, F, 0.12 * b, 0.09 * b), trousers, 1, sl, sr);
            board_fill(cv, x, z, {{F.a - 0.055, F.up + 0.03}, {F.a + 0.055, F.up + 0.03}, {F.a + 0.05, F.up - 0.04}, {F.a - 0.05, F.up - 0.04}},
                       shoe, 1, sl, sr);
        }
        const double sw = 0.2 * b, ww = 0.17 * b;
        const double bottom = s.coat ? knee + 0.05 : hip - 0.04;
        board_fill(cv, x, z, {{-sw, shoulder}, {sw, shoulder}, {ww * 1.05, bottom}, {-ww * 1.05, bottom}}, shirt, 1, sl, sr);
        for (int side = -1; side <= 1; side += 2) {
            const double out = walking ? 0.02 * side * swing : 0.0;
            const Pt S{side * (sw + 0.01), shoulder - 0.05};
            const Pt E{S.a + side * 0.035 + out, S.up - arm_up};
            const Pt W{E.a + side * 0.01 + out, E.up - arm_low * (1 - 0.1 * std::fabs(swing))};
            board_fill(cv, x, z, limb(S, E, 0.095 * b, 0.08 * b), shirt, 1, sl, sr);
            board_fill(cv, x, z, limb(E, W, 0.075 * b, 0.06 * b), shirt, 1, sl, sr);
            board_fill(cv, x, z, ellipse({W.a, W.up - 0.05}, 0.04, 0.055, 8), skin, 1, sl, sr);
        }
    }
    /* neck, head and hair */
    const double head_c = h - head_h / 2;
    board_fill(cv, x, z, limb({0, shoulder - 0.02}, {0, h - head_h + 0.02}, 0.07, 0.07), skin, 1, sl, sr);
    board_fill(cv, x, z, ellipse({0, head_c}, head_h * 0.39, head_h / 2, 16), facing == 2 ? hair : skin, 1, sl, sr);
    board_fill(cv, x, z, ellipse({0, head_c + head_h * 0.2}, head_h * 0.41, head_h * 0.32, 16), hair, 1, sl, sr);
}

void draw_roadside(const Canvas &cv, const RoadsideScript &r, double x, double z)
{
    const Colour c = lit(Colour{double(r.colour_y), double(r.colour_u), double(r.colour_v)}, cv.light);
    const double h = r.height;
    if (cv.sun && r.kind != RoadsideScript::Kind::Hedge)
        ground_shadow(cv, x, z, std::max(0.2, r.width * 0.8), 0.3, 0.3);
    switch (r.kind) {
    case RoadsideScript::Kind::Pole: {
        const double w = r.width;
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w * 0.35, h}, {-w * 0.35, h}}, c, 1, 0.7, 1.2);
        board_fill(cv, x, z, limb({0, h - 0.1}, {-1.2, h + 0.2}, 0.07, 0.06), c, 1, 0.8, 1.1);
        board_fill(cv, x, z, ellipse({-1.25, h + 0.12}, 0.25, 0.08, 10), lit(Colour{210, 128, 128}, cv.light));
        break;
    }
    case RoadsideScript::Kind::Sign: {
        board_fill(cv, x, z, limb({0, 0}, {0, h - 0.3}, 0.06, 0.06), lit(Colour{140, 128, 128}, cv.light), 1, 0.7, 1.2);
        board_fill(cv, x, z, {{-0.33, h - 0.65}, {0.33, h - 0.65}, {0.33, h}, {-0.33, h}}, lit(Colour{220, 128, 128}, cv.light));
        board_fill(cv, x, z, {{-0.28, h - 0.6}, {0.28, h - 0.6}, {0.28, h - 0.05}, {-0.28, h - 0.05}}, c);
        break;
    }
    case RoadsideScript::Kind::Tree: {
        const Colour trunk = lit(Colour{60, 118, 138}, cv.light);
        const double w = r.width;
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w * 0.4, h * 0.5}, {-w * 0.4, h * 0.5}}, trunk, 1, 0.7, 1.2);
        board_fill(cv, x, z, ellipse({0, h * 0.68}, h * 0.3, h * 0.3, 18), c, 1, 0.75, 1.1);
        board_fill(cv, x, z, ellipse({-h * 0.1, h * 0.75}, h * 0.12, h * 0.1, 10), lit(c, 0.8));
        board_fill(cv, x, z, ellipse({h * 0.12, h * 0.6}, h * 0.1, h * 0.09, 10), lit(c, 1.15));
        break;
    }
    case RoadsideScript::Kind::Bollard: {
        const double w = r.width;
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w / 2, h}, {-w / 2, h}}, c, 1, 0.7, 1.2);
        board_fill(cv, x, z, {{-w / 2, h * 0.7}, {w / 2, h * 0.7}, {w / 2, h * 0.82}, {-w / 2, h * 0.82}},
                   lit(Colour{225, 128, 128}, cv.light), 1, 0.8, 1.1);
        break;
    }
    case RoadsideScript::Kind::Hedge: {
        const double w = r.width;
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w / 2, h * 0.9}, {w * 0.4, h}, {-w * 0.4, h}, {-w / 2, h * 0.9}}, c, 1, 0.8, 1.1);
        for (int i = 0; i < 5; i++)
            board_fill(cv, x, z, ellipse({-w / 2 + w * (i + 0.5) / 5, h * (0.45 + 0.1 * (i % 2))}, w * 0.08, h * 0.12, 8),
                       lit(c, i % 2 ? 0.8 : 1.15));
        break;
    }
    case RoadsideScript::Kind::Lamp: {
        /* a street light: a grey pole and an arm over the road; its head
         * shines in its own colour whatever the light */
        const double w = r.width;
        const Colour pole = lit(Colour{110, 128, 128}, cv.light);
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w * 0.35, h}, {-w * 0.35, h}}, pole, 1, 0.7, 1.2);
        const double arm = r.offset_m > 0 ? -1.6 : 1.6; /* over the road */
        board_fill(cv, x, z, limb({0, h - 0.1}, {arm, h + 0.15}, 0.07, 0.06), pole, 1, 0.8, 1.1);
        const Colour head{double(r.colour_y), double(r.colour_u), double(r.colour_v)};
        if (!cv.sun)
            board_fill(cv, x, z, ellipse({arm, h + 0.05}, 0.7, 0.35, 14), head, 0.35, 1, 1);
        board_fill(cv, x, z, ellipse({arm, h + 0.08}, 0.3, 0.1, 10), cv.sun ? lit(head, 0.8) : head, 1, 1, 1);
        break;
    }
    case RoadsideScript::Kind::Bin: {
        const double w = r.width;
        board_fill(cv, x, z, {{-w / 2, 0}, {w / 2, 0}, {w * 0.55, h}, {-w * 0.55, h}}, c, 1, 0.7, 1.2);
        board_fill(cv, x, z, {{-w * 0.6, h}, {w * 0.6, h}, {w * 0.6, h + 0.06}, {-w * 0.6, h + 0.06}}, lit(c, 0.7));
        break;
    }
    }
}

} // namespace roadscene::detail
