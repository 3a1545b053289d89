/*
 * roadscene_test.cpp - the road-scene renderer: its truth against the
 * pinhole camera worked by hand, its motion, its pictures against its
 * truth, the scene files (errors with their line, and every drive in the
 * repository a road a driver could meet).
 */
#include "roadscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <vector>

namespace {

using namespace roadscene;

Scene parse(const std::string &text)
{
    Scene s;
    std::string err;
    EXPECT_TRUE(parse_scene(text, "test.scene", s, err)) << err;
    return s;
}

/* A level camera 1.30 m up, f = 1000 on the 1920x1080 sensor: a road
 * point Z metres ahead is on sensor row 540 + 1300 / Z, a point X metres
 * to the right in column 960 + 1000 X / Z. */
Camera level_camera()
{
    Camera c;
    c.height = 1.30;
    c.pitch = 0;
    return c;
}

struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_)
        : w(w_), h(h_), y(size_t(w_) * h_), u(size_t((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size())
    {
    }
    Planes planes() { return {y.data(), u.data(), v.data(), w, h}; }
    int Y(double x, double r) const { return y[size_t(r) * w + size_t(x)]; }
    int V(double x, double r) const { return v[size_t(r / 2) * ((w + 1) / 2) + size_t(x / 2)]; }
};

const char *kStraight = "road lanes=2 lane=1 width=3.5 left=double-yellow right=solid inner=dashed\n"
                        "speed at=0 kmh=72\n"
                        "noise 0\n";

TEST(RoadsceneTruth, LaneLineRowsAndColumnsFollowThePinholeCamera)
{
    Scene s = parse(kStraight);
    const FrameTruth t = truth_at(s, level_camera(), 0, View::adas());
    EXPECT_FLOAT_EQ(t.horizon_row, 240.0f) << "sensor row 540 in the window from row 300";
    /* the own lane's right line, 1.75 m right. Window row 304 is sensor
     * row 604.5 (its centre): Z = 1.3 x 1000 / 64.5 = 20.155 m, so
     * u = 960 + 1000 x 1.75 / Z = 960 + 1.75 x 64.5 / 1.3 = 1046.83,
     * window column 406.83. */
    const LineTruth *right = nullptr, *left = nullptr;
    for (const LineTruth &l : t.lines) {
        if (l.side == 1)
            right = &l;
        if (l.side == -1)
            left = &l;
    }
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(right->boundary, 2);
    EXPECT_EQ(left->boundary, 1);
    EXPECT_NEAR(right->x[304], 406.83, 0.01);
    EXPECT_NEAR(left->x[304], 320 - 86.83, 0.01) << "1.75 m to the left";
    /* 10 m ahead (row 670 - 300 = 370, centre 369.5): 1.75 x 129.5 / 1.3 */
    EXPECT_NEAR(right->x[369], 320 + 1.75 * 129.5 / 1.3, 0.01);
    EXPECT_TRUE(std::isnan(right->x[239])) << "above the horizon";
    /* 200 m is the last distance reported: row 540 + 6.5 */
    EXPECT_TRUE(std::isnan(right->x[245])) << "beyond 200 m";
    EXPECT_FALSE(std::isnan(right->x[247]));
}

TEST(RoadsceneTruth, VehicleBoxAtTwentyMetres)
{
    Scene s = parse(std::string(kStraight) + "vehicle id=1 at=0 gap=20 lane=1 kmh=36\n");
    const FrameTruth t = truth_at(s, level_camera(), 0, View::adas());
    ASSERT_EQ(t.objects.size(), 1u);
    const ObjectTruth &o = t.objects[0];
    /* bottom 540 + 1300 / 20 = 605, top 540 + 1000 x (1.3 - 1.5) / 20 = 530,
     * sides 960 -+ 1000 x 0.9 / 20 = 915, 1005; window (640, 300) */
    EXPECT_FLOAT_EQ(o.bottom, 305.0f);
    EXPECT_FLOAT_EQ(o.top, 230.0f);
    EXPECT_FLOAT_EQ(o.left, 275.0f);
    EXPECT_FLOAT_EQ(o.right, 365.0f);
    EXPECT_FLOAT_EQ(o.distance_m, 20.0f);
    EXPECT_FLOAT_EQ(o.closing_kmh, 36.0f);
    EXPECT_FLOAT_EQ(o.ttc_s, 2.0f) << "20 m closing at 10 m/s";
    EXPECT_TRUE(o.in_view);
    /* on the engine's 320x240 picture (window rows 80.., halved) the bottom
     * is 112.5, 32.5 rows under the horizon: 500 x 1.3 / 20 */
    EXPECT_FLOAT_EQ((o.bottom - 80) / 2 - (t.horizon_row - 80) / 2, 32.5f);
}

TEST(RoadsceneTruth, InstalledCameraPutsTheVanishingPointOnItsRow)
{
    struct {
        int cm, row;
    } cases[] = {{130, 160}, {100, 140}, {250, 190}};
    for (const auto &c : cases) {
        const Camera cam = installed_camera(c.cm, c.row);
        EXPECT_DOUBLE_EQ(cam.height, c.cm / 100.0);
        const FrameTruth t = truth_at(parse(kStraight), cam, 0, View::adas());
        /* the horizon on the 320x240 picture: (window row - 80) / 2, from the bottom */
        const double row_from_top = (t.horizon_row - 80 - 0.5) / 2;
        EXPECT_NEAR(239 - row_from_top, c.row, 1e-3) << c.cm << " cm";
    }
}

TEST(RoadsceneMotion, GapsSpeedsAndPositionsIntegrateTheScript)
{
    Scene s = parse(std::string(kStraight) +
                    "speed at=0 kmh=100\n"
                    "vehicle id=1 at=0 gap=40 lane=1 kmh=80\n"
                    "offset at=0 m=0\noffset at=2 m=3.5\n"
                    "pedestrian id=1 at=0 ahead=60 offset=5 walk_x=-1.5\n");
    State st = state_at(s, 3.6);
    EXPECT_NEAR(st.travelled_m, 100.0, 1e-9) << "100 km/h for 3.6 s";
    ASSERT_EQ(st.vehicles.size(), 1u);
    EXPECT_NEAR(st.vehicles[0].gap_m, 20.0, 1e-9) << "closing 20 km/h for 3.6 s";
    EXPECT_NEAR(st.vehicles[0].closing_kmh, 20.0, 1e-9);
    EXPECT_NEAR(st.offset_m, 3.5, 1e-9) << "the lane change is done";
    const State half = state_at(s, 1.0);
    EXPECT_NEAR(half.offset_m, 1.75, 1e-9) << "half way through the change";
    EXPECT_GT(half.heading, 0) << "heading right while moving right";
    EXPECT_NEAR(half.heading, std::atan(3.5 * 1.5 / 2 / (100 / 3.6)), 1e-9);
    /* the pedestrian stands on the road: the car comes 40 m nearer in 1.44 s */
    const State p = state_at(s, 1.44);
    ASSERT_EQ(p.pedestrians.size(), 1u);
    EXPECT_NEAR(p.pedestrians[0].ahead_m, 20, 1e-9);
    EXPECT_NEAR(p.pedestrians[0].offset_m, 5 - 1.5 * 1.44, 1e-9);
}

TEST(RoadsceneMotion, BendsShiftTheRoadAheadByHalfZSquaredOverR)
{
    Scene s = parse("road lanes=2 lane=1\ncurve from=0 to=5000 radius=500 ease=1\n");
    const State st = state_at(s, 10);
    for (double z : {10.0, 40.0, 80.0})
        EXPECT_NEAR(lane_centre_x(s, st, z), z * z / (2 * 500), 0.02 + 0.002 * z) << z << " m ahead";
    Scene left = parse("road lanes=2 lane=1\ncurve from=0 to=5000 radius=-500 ease=1\n");
    EXPECT_NEAR(lane_centre_x(left, state_at(left, 10), 40), -1.6, 0.1);
}

TEST(RoadscenePicture, PaintAsphaltAndShadowWhereTheTruthSaysSo)
{
    Scene s = parse(std::string(kStraight) + "vehicle id=1 at=0 gap=20 lane=1 kmh=72\n");
    Picture pic(640, 560);
    FrameTruth t;
    render(s, level_camera(), 0, View::adas(), pic.planes(), &t);
    const LineTruth &right = t.lines[2];
    int checked = 0;
    for (int r = 330; r < 560; r += 7) {
        const float x = right.x[size_t(r)];
        if (std::isnan(x) || x < 3 || x > 636)
            continue;
        EXPECT_GT(pic.Y(x, r), 180) << "solid white right line at row " << r;
        EXPECT_NEAR(pic.Y(x - 40, r), 108, 3) << "asphalt left of it at row " << r;
        checked++;
    }
    EXPECT_GT(checked, 10);
    /* the dashed centre line: paint where the truth says, none elsewhere */
    const LineTruth &centre = t.lines[1];
    int painted = 0, bare = 0;
    for (int r = 300; r < 560; r++) {
        const float x = centre.x[size_t(r)];
        if (std::isnan(x) || x < 3)
            continue;
        /* away from dash ends (the paint share is blended there) */
        if (r > 0 && r + 1 < 560 && centre.painted[size_t(r - 1)] == centre.painted[size_t(r)] &&
            centre.painted[size_t(r + 1)] == centre.painted[size_t(r)]) {
            if (centre.painted[size_t(r)] != 0) {
                EXPECT_GT(pic.Y(x, r), 150) << r;
                painted++;
            } else {
                EXPECT_LT(pic.Y(x, r), 125) << r;
                bare++;
            }
        }
    }
    EXPECT_GT(painted, 5);
    EXPECT_GT(bare, 5);
    /* the car: dark tyres at its bottom corners, shadow on the road under it */
    const ObjectTruth &car = t.objects[0];
    EXPECT_LT(pic.Y(car.left + 4, car.bottom - 2), 40) << "left tyre";
    EXPECT_LT(pic.Y((car.left + car.right) / 2, car.bottom - 1), 60) << "road in its shadow";
    EXPECT_NEAR(pic.Y((car.left + car.right) / 2, car.bottom + 3), 108, 3) << "sunlit road behind it";
}

TEST(RoadscenePicture, NightShowsLitRearLampsOnADarkRoad)
{
    Scene day = parse(std::string(kStraight) + "vehicle id=1 at=0 gap=25 lane=1 kmh=72\n");
    Scene night = day;
    night.light = Light::Night;
    Picture a(640, 560), b(640, 560);
    FrameTruth t;
    render(day, level_camera(), 0, View::adas(), a.planes(), &t);
    render(night, level_camera(), 0, View::adas(), b.planes());
    const ObjectTruth &car = t.objects[0];
    const double h = car.bottom - car.top, w = car.right - car.left;
    /* lamps at 0.7 .. 0.9 m on a 1.5 m body, 4 .. 36 cm in from each side */
    const double lamp_row = car.bottom - h * 0.8 / 1.5, lamp_col = car.left + w * 0.2 / 1.8;
    EXPECT_GT(b.Y(lamp_col, lamp_row), 200) << "lit lamp";
    EXPECT_GT(b.V(lamp_col, lamp_row), 175) << "red";
    EXPECT_LT(b.Y(320, 200), 30) << "night sky";
    EXPECT_LT(b.Y(200, 300), 60) << "unlit road far to the side";
    EXPECT_GT(a.Y(320, 200), 150) << "day sky";
    EXPECT_EQ(day.luminance_class(), 5u);
    EXPECT_EQ(night.luminance_class(), 0u) << "the engine takes 0 and 1 as night";
}

/* The car ahead's rear lamps at night as scene parameters: the core's luma,
 * a soft edge that lights the body around the lamp, lamps further apart,
 * and the colours a camera records (the core whitens towards saturation,
 * the soft edge stays red). The truth does not change with them. */
TEST(RoadscenePicture, NightRearLampsVaryAsCamerasSeeThem)
{
    const std::string base = std::string(kStraight) + "light night\n";
    auto render_car = [&](const std::string &keys, Picture &p, FrameTruth *t = nullptr) {
        render(parse(base + "vehicle id=1 at=0 gap=20 lane=1 kmh=72 " + keys + "\n"), level_camera(), 0,
               View::adas(), p.planes(), t);
    };
    Picture plain(640, 560), dim(640, 560), soft(640, 560), apart(640, 560), camera(640, 560),
        saturated(640, 560);
    FrameTruth t0, t1;
    render_car("", plain, &t0);
    render_car("lamp=205", dim, &t1);
    render_car("lamp=225 bloom=0.1", soft);
    render_car("lampspacing=1.0", apart);
    render_car("lamp=225 lamplook=camera bloom=0.1", camera);
    render_car("lamp=255 lamplook=camera", saturated);
    const ObjectTruth &car = t0.objects[0];
    EXPECT_EQ(car.bottom, t1.objects[0].bottom);
    EXPECT_EQ(car.left, t1.objects[0].left);
    const double h = car.bottom - car.top, w = car.right - car.left;
    /* the left lamp's centre: 0.8 m up, 0.2 m in from the side (a 1.8 m car) */
    const double row = car.bottom - h * 0.8 / 1.5, col = car.left + w * 0.2 / 1.8;
    EXPECT_EQ(plain.Y(col, row), 246);
    EXPECT_EQ(dim.Y(col, row), 205);
    EXPECT_EQ(soft.Y(col, row), 225);
    /* 6 cm above the lamp: the housing's dim glow without a soft edge, lit
     * with one */
    const double above = car.bottom - h * 0.96 / 1.5;
    EXPECT_GT(soft.Y(col, above), plain.Y(col, above) + 40);
    /* 1.0 m apart: the left lamp's centre is 0.5 m left of the car's centre */
    const double centre = (car.left + car.right) / 2;
    EXPECT_EQ(apart.Y(centre - w * 0.5 / 1.8, row), 246);
    EXPECT_LT(apart.Y(col, row), 200);
    /* as a camera records it: the core still carries some red at 225, none
     * at saturation; its soft edge is redder than its core */
    EXPECT_NEAR(camera.Y(col, row), 225, 1);
    EXPECT_GT(camera.V(col, row), 140);
    EXPECT_GT(camera.V(col, above), camera.V(col, row));
    EXPECT_EQ(saturated.Y(col, row), 255);
    EXPECT_NEAR(saturated.V(col, row), 128, 1);
}

TEST(RoadscenePicture, DeterministicAndMovingWithNoise)
{
    Scene s = parse("road lanes=2 lane=1\nspeed at=0 kmh=60\nnoise 3\nblur 1\n");
    Picture a(640, 560), b(640, 560), c(640, 560);
    render(s, 2.0, View::adas(), a.planes());
    render(s, 2.0, View::adas(), b.planes());
    render(s, 2.1, View::adas(), c.planes());
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.u, b.u);
    EXPECT_NE(a.y, c.y);
    /* sensor noise of about 3 luma steps on a flat patch of road */
    double sum = 0, sq = 0;
    int n = 0;
    for (int r = 500; r < 520; r++)
        for (int x = 300; x < 340; x++) {
            sum += a.Y(x, r);
            sq += double(a.Y(x, r)) * a.Y(x, r);
            n++;
        }
    const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
    EXPECT_GT(sd, 1.5);
    EXPECT_LT(sd, 4.5);
}

TEST(RoadsceneFile, ErrorsNameTheLineAndTheReason)
{
    struct {
        const char *text, *expect;
    } cases[] = {
        {"road lanes=2\nfly high=3\n", "test.scene:2: unknown command 'fly'"},
        {"speed at=0 kmh=fast\n", "test.scene:1: kmh=fast is not a number"},
        {"speed at=0 kmh=400\n", "test.scene:1: kmh=400 is out of range"},
        {"speed at=5 kmh=10\nspeed at=2 kmh=20\n", "test.scene:2: keys must come in time order"},
        {"speed kmh=10\n", "test.scene:1: at= missing"},
        {"road lanes=2 lane=1 colour=red\n", "test.scene:1: unknown key 'colour'"},
        {"road lanes=2\nvehicle id=1 at=0 gap=20 lane=3 kmh=50\n", "test.scene:2: lane 3 is not on the road"},
        {"vehicle id=1 at=0 gap=20 kmh=50 colour=mauve\n", "test.scene:1: unknown colour 'mauve'"},
        {"vehicle id=1 at=0 kmh=50\n", "test.scene:1: gap= missing"},
        {"vehicle id=1 at=0 gap=20 kmh=50 lamp=300\n", "test.scene:1: lamp=300 is out of range"},
        {"vehicle id=1 at=0 gap=20 kmh=50 lamplook=glowing\n", "test.scene:1: lamplook is flat or camera"},
        {"vehicle id=1 at=0 gap=20 kmh=50 lampspacing=2.5\n", "test.scene:1: lampspacing is wider"},
        {"vehicle id=1 at=0 gap=20 kmh=50\nvehicle id=1 at=2 bloom=0.1\n", "test.scene:2: unknown key 'bloom'"},
        {"exposure 9\n", "test.scene:1: "},
        {"curve from=0 to=100 radius=12\n", "test.scene:1: a radius under 30 m"},
        {"road left=zigzag\n", "test.scene:1: left=zigzag: marking"},
        {"light dawn\n", "test.scene:1: light is day, dusk or night"},
        {"road lanes=2 lane=2\n", "test.scene: the car's lane is not on the road"},
        {"vehicle id=1 at=0 gap=20\n", "test.scene: vehicle 1 has no speed"},
    };
    for (const auto &c : cases) {
        Scene s;
        std::string err;
        EXPECT_FALSE(parse_scene(c.text, "test.scene", s, err)) << c.text;
        EXPECT_EQ(err.rfind(c.expect, 0), 0u) << "got: " << err;
    }
    Scene s;
    std::string err;
    EXPECT_FALSE(load_scene("/nonexistent/x.scene", s, err));
    EXPECT_NE(err.find("cannot be read"), std::string::npos);
}

/* Every scripted drive is a road a driver could meet: lanes of real widths,
 * bends a car takes at its speed, no vehicle driven into, no pedestrian
 * run over. */
TEST(RoadsceneFile, RepositoryScenesAreDrivesADriverCouldMeet)
{
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(KX_SCENE_DIR)) {
        if (e.path().extension() != ".scene")
            continue;
        files++;
        Scene s;
        std::string err;
        ASSERT_TRUE(load_scene(e.path().string(), s, err)) << err;
        SCOPED_TRACE(s.name);
        EXPECT_FALSE(s.describe.empty());
        EXPECT_GE(s.lane_width, 2.75);
        EXPECT_LE(s.lane_width, 3.75);
        for (double t = 0; t <= s.duration; t += 0.05) {
            const State st = state_at(s, t);
            ASSERT_LE(st.speed_kmh, 130) << t;
            const double ms = st.speed_kmh / 3.6;
            const double k = std::fabs(road_curvature(s, st.travelled_m));
            EXPECT_LT(ms * ms * k, 3.0) << "sideways pull in a bend at " << t << " s";
            for (const State::Vehicle &v : st.vehicles) {
                if (std::fabs(v.offset_m - st.offset_m) < 1.8) {
                    EXPECT_GT(v.gap_m, 4.0) << "vehicle " << v.id << " at " << t << " s";
                }
            }
            for (const State::Pedestrian &p : st.pedestrians) {
                if (p.ahead_m < 5) {
                    EXPECT_GT(std::fabs(p.offset_m - st.offset_m), 1.2)
                        << "pedestrian " << p.id << " in the car's path at " << t << " s";
                }
            }
        }
    }
    EXPECT_GE(files, 6);
}

TEST(RoadsceneFile, TruthAsJsonLine)
{
    Scene s = parse(std::string(kStraight) + "vehicle id=7 at=0 gap=20 lane=1 kmh=72\n");
    const std::string j = truth_at(s, level_camera(), 0, View::adas()).json();
    EXPECT_EQ(j.find('\n'), std::string::npos);
    EXPECT_EQ(j.rfind("{\"t\":0.00,\"speed_kmh\":72.00,\"luminance\":5,\"horizon_row\":240.00", 0), 0u) << j.substr(0, 80);
    EXPECT_NE(j.find("\"kind\":\"vehicle\",\"id\":7,\"box\":[275.00,230.00,365.00,305.00]"), std::string::npos);
    EXPECT_NE(j.find("\"ttc_s\":null"), std::string::npos) << "not closing";
}

} // namespace
