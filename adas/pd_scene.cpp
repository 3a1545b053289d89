/*
 * pd_scene.cpp - the pedestrian branch on rendered roads, and the
 * generated scenes (pd_scene.h).
 *
 * Not part of the engine: the training program, the evaluation tool, the
 * benchmark and the tests link it. Scenes come from a seed through a
 * generator of our own (a 64-bit mixer, not a library's distributions), so
 * a seed names the same scene on every machine.
 */
#include "pd_scene.h"

#include "adas_detect.h"
#include "pd.h"

#include <algorithm>
#include <cmath>

namespace pdscene {

namespace {

/* Deterministic numbers from a seed. */
class Dice {
  public:
    explicit Dice(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    // This is the splitmix64 step: the state advances by a fixed odd constant and a mixed copy is
    // returned. The unsigned arithmetic wraps by definition. Every helper below takes one number
    // per call, so adding, removing or moving a draw changes everything that a seed produces after
    // it.
    uint64_t next()
    {
        uint64_t x = (s_ += 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1, which a
    // double holds exactly.
    double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // The result lies in 0..n - 1. n must be positive, as zero would divide by zero.
    int pick(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(double p) { return uniform(0, 1) < p; }

  private:
    uint64_t s_;
};

// One colour as luma and two chroma values; 128 in both chroma values is grey.
struct Shade {
    uint8_t y, u, v;
};
/* Clothing from dark to light, some coloured. */
constexpr Shade kClothes[] = {
    {30, 128, 128},  {45, 130, 124},  {60, 150, 120},  {70, 112, 150},  {80, 102, 180}, {95, 128, 128},
    {110, 160, 110}, {120, 120, 136}, {140, 100, 150}, {150, 128, 128}, {170, 70, 150}, {185, 130, 124},
    {200, 127, 129}, {215, 128, 128}, {55, 165, 110},  {90, 108, 110},  {125, 140, 160},
};
constexpr Shade kBodies[] = {{200, 127, 129}, {150, 128, 128}, {105, 128, 128}, {32, 128, 128},
                             {78, 102, 196},  {62, 168, 112},  {90, 108, 110}, {170, 62, 150}};

// Only the looks are drawn here: size, clothes, skin, hair and the phase of the walk. Place, time
// and movement are left to people_scene().
roadscene::PedestrianScript person(Dice &d, int id)
{
    roadscene::PedestrianScript p;
    p.id = id;
    // About one person in seven is short, 1.0 to 1.45; the others are 1.5 to 1.95.
    p.height = d.chance(0.15) ? d.uniform(1.0, 1.45) : d.uniform(1.5, 1.95);
    p.build = d.uniform(0.8, 1.3);
    const Shade &s = kClothes[d.pick(static_cast<int>(std::size(kClothes)))];
    const Shade &t = kClothes[d.pick(static_cast<int>(std::size(kClothes)))];
    p.shirt_y = s.y;
    p.shirt_u = s.u;
    p.shirt_v = s.v;
    p.trousers_y = t.y;
    p.trousers_u = t.u;
    p.trousers_v = t.v;
    p.skin = d.pick(3);
    p.hair = d.pick(4);
    p.coat = d.chance(0.15);
    p.phase0 = d.uniform(0, 6.283);
    return p;
}

void road(Dice &d, roadscene::Scene &s)
{
    // The fallback draws 1 to 3 lanes and can give two again, so two lanes come up in 0.7 + 0.3 /
    // 3 = 80 percent of the roads.
    s.lanes = d.chance(0.7) ? 2 : 1 + d.pick(3);
    // The own lane counts from 0 at the left, as the edge formula in roadside() assumes.
    s.own_lane = d.pick(s.lanes);
    s.lane_width = d.uniform(2.9, 3.6);
    s.line_width = d.uniform(0.1, 0.18);
    const roadscene::Marking edges[] = {roadscene::Marking::Solid, roadscene::Marking::SolidYellow,
                                        roadscene::Marking::None};
    s.left_edge = edges[d.pick(3)];
    // The right edge picks from the first two entries only, so it has a line in every scene, while
    // the left edge may have none. Reordering the array would change that.
    s.right_edge = edges[d.pick(2)];
    s.inner = d.chance(0.5) ? roadscene::Marking::Dashed : roadscene::Marking::DoubleYellow;
    s.dash_m = d.uniform(3, 8);
    s.gap_m = d.uniform(4, 12);
    s.verge_m = d.uniform(1.0, 3.0);
    s.light = d.chance(0.85) ? roadscene::Light::Day : roadscene::Light::Dusk;
    // The start is below 40 and the end at least 80, so a curve cannot end before it begins. The
    // sign of the third value is drawn apart from its size.
    if (d.chance(0.3))
        s.curves.push_back({d.uniform(0, 40), d.uniform(80, 200), (d.chance(0.5) ? 1 : -1) * d.uniform(60, 300)});
}

/* Roadside things along [from, to] metres of road. */
void roadside(Dice &d, roadscene::Scene &s, double from, double to, bool near_path)
{
    const double half = s.lane_width * s.lanes / 2;
    // The first object stands within 10 m of the start and the next ones follow 6 to 25 m apart,
    // so 100 m of road holds between 4 and 17 of them.
    for (double at = from + d.uniform(0, 10); at < to; at += d.uniform(6, 25)) {
        roadscene::RoadsideScript r;
        const int kind = d.pick(6);
        // The number is cast straight to the enumeration, so the kinds drawn depend on its order
        // and on the 6 above.
        r.kind = static_cast<roadscene::RoadsideScript::Kind>(kind);
        const double side = d.chance(0.5) ? 1 : -1;
        /* the road's edge, from the own lane's centre */
        const double edge = side > 0 ? (s.lanes - s.own_lane - 0.5) * s.lane_width
                                     : -(s.own_lane + 0.5) * s.lane_width;
        r.offset_m = edge + side * d.uniform(0.3, 2.5);
        // The chance is drawn only when near_path is set, so the flag also shifts every later draw
        // of the scene. The new offset replaces the one beyond the road's edge.
        if (near_path && d.chance(0.25))
            r.offset_m = side * d.uniform(0.8, 2.2); /* a traffic island, a narrow street */
        (void)half;
        r.at_m = at;
        switch (r.kind) {
        case roadscene::RoadsideScript::Kind::Pole: r.height = d.uniform(3.5, 8); r.width = d.uniform(0.1, 0.25); break;
        case roadscene::RoadsideScript::Kind::Sign: r.height = d.uniform(1.8, 2.8); r.width = 0.6; break;
        case roadscene::RoadsideScript::Kind::Tree: r.height = d.uniform(3, 9); r.width = d.uniform(0.2, 0.5); break;
        case roadscene::RoadsideScript::Kind::Bollard: r.height = d.uniform(0.6, 1.2); r.width = d.uniform(0.1, 0.25); break;
        case roadscene::RoadsideScript::Kind::Hedge: r.height = d.uniform(0.6, 1.4); r.width = d.uniform(1, 4); break;
        case roadscene::RoadsideScript::Kind::Bin: r.height = d.uniform(0.8, 1.2); r.width = d.uniform(0.4, 0.7); break;
        case roadscene::RoadsideScript::Kind::Lamp: r.height = 8; r.width = 0.18; break; /* not drawn: pick(6) */
        }
        const Shade &c = kClothes[d.pick(static_cast<int>(std::size(kClothes)))];
        r.colour_y = c.y;
        r.colour_u = c.u;
        r.colour_v = c.v;
        // Plants get a green of varying brightness in place of the clothing colour. That colour
        // has been drawn by then, so the kind does not alter how many draws the colour above
        // takes.
        if (r.kind == roadscene::RoadsideScript::Kind::Tree || r.kind == roadscene::RoadsideScript::Kind::Hedge) {
            r.colour_y = static_cast<uint8_t>(d.uniform(50, 110));
            r.colour_u = 110;
            r.colour_v = 112;
        }
        s.roadside.push_back(r);
    }
}

// Speed and offset get a single entry at time 0, so a vehicle from here keeps one speed and one
// place across the road.
roadscene::VehicleScript vehicle(Dice &d, int id, double at, double gap, double kmh, double offset)
{
    roadscene::VehicleScript v;
    v.id = id;
    v.appear_t = at;
    v.gap_m = gap;
    v.kmh = {{0, kmh}};
    v.offset = {{0, offset}};
    const Shade &c = kBodies[d.pick(static_cast<int>(std::size(kBodies)))];
    v.body_y = c.y;
    v.body_u = c.u;
    v.body_v = c.v;
    v.truck = d.chance(0.15);
    // A truck replaces the script's default width and height; a car keeps them.
    if (v.truck) {
        v.width = 2.4;
        v.height = 3.2;
    }
    return v;
}

// Draws what all scenes share: the road, the car's speed, roadside objects and other vehicles. No
// pedestrians are added here; callers extend the result or replace parts of it.
roadscene::Scene base(Dice &d, const char *kind, uint32_t seed, double duration, bool near_path)
{
    roadscene::Scene s;
    s.name = std::string(kind) + "_" + std::to_string(seed);
    s.describe = kind;
    s.duration = duration;
    road(d, s);
    const double kmh = d.uniform(8, 32);
    // The end speed may be up to 8 km/h lower or 4 higher than the start, but not below 5:
    // starting at 8 and losing 8 still ends at 5.
    s.kmh = {{0, kmh}, {duration, std::max(5.0, kmh + d.uniform(-8, 4))}};
    // The objects reach 80 m beyond the distance driven at the starting speed. At 18 km/h for 6 s
    // that is 30 + 80 = 110 m.
    roadside(d, s, 0, kmh / 3.6 * duration + 80, near_path);
    int id = 1;
    if (d.chance(0.35)) /* a car ahead in the own lane */
        s.vehicles.push_back(vehicle(d, id++, 0, d.uniform(18, 45), kmh, d.uniform(-0.3, 0.3)));
    if (d.chance(0.5)) { /* parked cars at the kerb */
        const double side = d.chance(0.5) ? 1 : -1;
        // The bound is drawn afresh at each test. The first car is certain, a second follows with
        // a chance of 2/3 and a third after that with 1/3; a fourth is impossible. Drawing the
        // bound once beforehand would change the scenes that existing seeds give.
        for (int k = 0; k < 1 + d.pick(3); k++)
            s.vehicles.push_back(vehicle(d, id++, 0, d.uniform(8, 60), 0, side * d.uniform(2.6, 3.4)));
    }
    return s;
}

} // namespace

/* ---- scenes ------------------------------------------------------------------------------ */

roadscene::Scene people_scene(uint32_t seed)
{
    // The seed is used unchanged here and mixed with a different constant in each of the two
    // functions below, so that one seed number starts different draws for the three kinds of
    // scene.
    Dice d(seed);
    roadscene::Scene s = base(d, "people", seed, 6, false);
    const int n = 1 + d.pick(3);
    for (int i = 0; i < n; i++) {
        roadscene::PedestrianScript p = person(d, i + 1);
        // Everyone appears within the first 2.5 s, which leaves at least 3.5 s of the 6 s scene.
        p.appear_t = d.uniform(0, 2.5);
        p.ahead_m = d.uniform(6, 32);
        switch (d.pick(3)) {
        case 0: /* crossing in front of the car */
            p.walk_x = (d.chance(0.5) ? 1 : -1) * d.uniform(0.7, 1.6);
            // The start lies on the side the person walks away from, 0.5 to 2.5 s of walking from
            // the centre of the lane. With walk_x 1.2 and a factor of 2 it is -2.4 m, and the
            // person reaches the centre after 2 s.
            p.offset_m = -p.walk_x * d.uniform(0.5, 2.5);
            break;
        case 1: /* walking along, in or near the car's path */
            p.walk_z = (d.chance(0.5) ? 1 : -1) * d.uniform(0.5, 1.5);
            p.offset_m = d.uniform(-1.5, 1.5);
            break;
        default: /* standing */
            p.offset_m = d.uniform(-1.5, 1.5);
            p.facing = d.pick(3);
            break;
        }
        s.pedestrians.push_back(p);
        if (d.chance(0.2)) { /* something in front of part of the person */
            roadscene::RoadsideScript r;
            r.kind = d.chance(0.5) ? roadscene::RoadsideScript::Kind::Hedge : roadscene::RoadsideScript::Kind::Bollard;
            r.height = r.kind == roadscene::RoadsideScript::Kind::Hedge ? d.uniform(0.5, 0.9) : d.uniform(0.7, 1.1);
            r.width = r.kind == roadscene::RoadsideScript::Kind::Hedge ? d.uniform(0.6, 1.2) : 0.2;
            // A person's ahead_m counts from the car, while roadside objects stand at fixed metres
            // along the road, so the distance driven before the person appears is added. For 20 m
            // ahead, 1 m in front, at 18 km/h and 2 s: 20 - 1 + 5 x 2 = 29 m.
            r.at_m = p.ahead_m - d.uniform(0.5, 1.5) + s.kmh[0].value / 3.6 * p.appear_t;
            r.offset_m = p.offset_m + d.uniform(-0.3, 0.3);
            r.colour_y = 70;
            r.colour_u = 112;
            r.colour_v = 112;
            s.roadside.push_back(r);
        }
    }
    return s;
}

roadscene::Scene empty_scene(uint32_t seed)
{
    Dice d(seed ^ 0x5A5A5A5Au);
    // There is nobody in these scenes, but near_path puts some poles, bollards and the like close
    // to the car's path.
    return base(d, "empty", seed, 6, true);
}

roadscene::Scene quiet_drive(uint32_t seed, double seconds)
{
    Dice d(seed ^ 0xC0FFEEu);
    roadscene::Scene s = base(d, "quiet", seed, seconds, true);
    s.light = roadscene::Light::Day;
    // base() has filled speed, curves, roadside and vehicles for its own short speed script. Each
    // is cleared and drawn again for the long drive, while the road's lanes and markings are kept.
    s.kmh.clear();
    double metres = 0;
    for (double t = 0; t <= seconds + 20; t += d.uniform(8, 30)) {
        const double kmh = d.uniform(15, 35);
        s.kmh.push_back({t, kmh});
        // Each entry counts as 30 s, the longest gap the loop can draw, so metres errs on the long
        // side and the curves and roadside objects do not run out before the drive does. At 18
        // km/h an entry adds 150 m.
        metres += kmh / 3.6 * 30;
    }
    s.curves.clear();
    for (double at = 50; at < metres; at += d.uniform(150, 500))
        s.curves.push_back({at, at + d.uniform(60, 200), (d.chance(0.5) ? 1 : -1) * d.uniform(80, 400)});
    s.roadside.clear();
    roadside(d, s, 0, metres + 100, true);
    s.vehicles.clear();
    int id = 1;
    for (double t = 0; t < seconds; t += d.uniform(10, 40)) {
        roadscene::VehicleScript v = vehicle(d, id++, t, d.uniform(15, 50), d.uniform(20, 40), d.uniform(-0.3, 0.3));
        // A vehicle stays 8 to 30 s and the next comes after 10 to 40 s, so there may be two of
        // them at once or none. The parked ones below get no leaving time.
        v.leave_t = t + d.uniform(8, 30);
        s.vehicles.push_back(v);
        if (d.chance(0.5)) {
            roadscene::VehicleScript parked = vehicle(d, id++, t, d.uniform(30, 80), 0, (d.chance(0.5) ? 1 : -1) * d.uniform(2.6, 3.4));
            s.vehicles.push_back(parked);
        }
    }
    return s;
}

/* ---- the branch ------------------------------------------------------------------------------- */

PedRun::PedRun(const roadscene::Scene &scene, const Options &opt)
    : scene_(scene), opt_(opt), y_(640 * 560), u_(320 * 280), v_(320 * 280), half_(320 * 240),
      code_(641 * 480, 0), integral_(640 * 480, 0), edge_(320 * 240, 0)
{
    // The camera follows the options, whatever the scene says, so that the picture is drawn with
    // the same height that detect() hands to the detector. scene_ is a copy and the caller's scene
    // is not touched.
    scene_.camera = roadscene::installed_camera(opt.cam_height_cm, opt.vanish_y);
}

int PedRun::frames() const
{
    return static_cast<int>(scene_.duration * opt_.fps);
}

void PedRun::draw(int i)
{
    const double t = i / opt_.fps;
    // All 560 rows are drawn, though the detector works on the top 480. The render also fills
    // truth_, from which the speed in whole km/h is taken for detect().
    roadscene::render(scene_, t, roadscene::View::adas(), {y_.data(), u_.data(), v_.data(), 640, 560}, &truth_);
    speed_ = static_cast<int32_t>(std::lround(truth_.speed_kmh));
}

void PedRun::features()
{
    // Runs for every frame, even one that detect() will rest on. The edge image is made from the
    // half-size picture, so the resize must come first. Mind the arguments: the resize takes width
    // before height, the Sobel takes height before width.
    PD_FrameFeatures(y_.data(), code_.data(), integral_.data());
    PD_Resize_half(y_.data(), half_.data(), PD_W, PD_H);
    PD_Sobel_v(half_.data(), PD_HALF_H, PD_HALF_W, edge_.data());
}

bool PedRun::detect()
{
    const bool day = scene_.luminance_class() > 1;
    // The detector works by day from 1 to 35 km/h. Outside that PD_Rest() is called in its place,
    // and the false result makes evaluate() leave the frame out of its counts.
    if (!day || speed_ < 1 || speed_ > 35) {
        PD_Rest();
        return false;
    }
    // The options are in centimetres and the detector is given millimetres, hence the factor of
    // 10: a car width of 180 goes in as 1800.
    PD_Main(edge_.data(), integral_.data(), 20, vanish(), speed_, opt_.car_width_cm * 10,
            opt_.cam_height_cm * 10, opt_.bonnet_cm * 10, 0, 0);
    return true;
}

bool PedRun::step(int i)
{
    // The order is fixed, as each stage reads what the one before has stored. Frames should also
    // be stepped in rising order, because the detector's tracks carry over from one call to the
    // next.
    draw(i);
    features();
    return detect();
}

std::vector<Person> people_of(const roadscene::FrameTruth &truth)
{
    std::vector<Person> out;
    const int32_t vanish = 240;
    for (const roadscene::ObjectTruth &o : truth.objects) {
        if (o.kind != roadscene::ObjectTruth::Pedestrian || !o.in_view)
            continue;
        Person p;
        p.id = o.id;
        p.cx = (o.left + o.right) / 2;
        p.foot = o.bottom;
        p.top = o.top;
        p.distance_m = o.distance_m;
        p.lateral_m = o.lateral_m;
        // The whole figure must lie inside the picture. People who are cut off stay in the list
        // and can still explain a track, but they do not count as having appeared.
        p.visible = o.top >= 0 && o.bottom < 478 && o.left >= 0 && o.right < 640;
        p.on_path = PD_Point_In_Detect_ROI(static_cast<int32_t>(p.cx), static_cast<int32_t>(p.foot), vanish) == 1;
        out.push_back(p);
    }
    return out;
}

bool matches(const Person &p, double left, double right, double foot)
{
    // The tolerance grows with the person's height: at 100 rows the centre may be off by less than
    // 25 and the foot by less than 19. The minimum of 10 keeps a distant, tiny figure from
    // demanding an almost exact hit.
    const double h = std::max(10.0, p.foot - p.top);
    return std::fabs((left + right) / 2 - p.cx) < 0.25 * h && std::fabs(foot - p.foot) < 0.15 * h + 4;
}

/* ---- evaluation --------------------------------------------------------------------------------- */

void Tally::add(const Tally &o)
{
    // The arrays are indexed by distance band, the four bands evaluate() assigns. All members are
    // plain sums, so tallies may be added in any order.
    for (int i = 0; i < 4; i++) {
        appeared[i] += o.appeared[i];
        found[i] += o.found[i];
        shown[i] += o.shown[i];
    }
    frames += o.frames;
    false_tracks += o.false_tracks;
    warn_frames += o.warn_frames;
    warnings += o.warnings;
    rule_warn_warned += o.rule_warn_warned;
    rule_warn_quiet += o.rule_warn_quiet;
    rule_quiet_warned += o.rule_quiet_warned;
    rule_quiet_quiet += o.rule_quiet_quiet;
}

namespace {

/* A drawn track: what the report shows. */
bool drawn(const PdTracker &t)
{
    // A free tracker, one with few hits or one whose best score is too low is left out, so it
    // counts neither as a find nor as a false track.
    return t.state != 0 && t.hits > 2 && t.best_score > 130000;
}

/* The warning the rule gives for a pedestrian d metres ahead at speed. */
bool rule_warns(double d, int32_t speed)
{
    // Closer than the way driven in 2.3 s: at 18 km/h that is 11.5 m.
    if (d < speed * 2.3 / 3.6)
        return true;
    if ((speed == 0 || speed <= 11) && d < 9)
        return true;
    // d * 36 / speed is the time to reach the person in tenths of a second, so the limit is 10 s.
    // At 4 km/h and 10 m it gives 90, which warns. Testing the speed first avoids a division by
    // zero.
    return speed > 0 && d < 12 && d * 36.0 / speed < 100;
}

} // namespace

Tally evaluate(const roadscene::Scene &scene, const Options &opt)
{
    Tally t;
    // The detector's records are static, so without this reset the tracks of the previous scene
    // would leak into this one. For the same reason two evaluations must not run at once in one
    // process.
    PD_Init();
    PedRun run(scene, opt);
    struct Watch {
        int band, until;
        bool shown, found;
    };
    std::vector<std::pair<int, Watch>> watching; /* person id, watch */
    std::vector<int> seen;
    uint64_t last_warning_frame = 0;
    bool warned_once = false;
    const double bonnet_m = opt.bonnet_cm / 100.0;
    for (int i = 0; i < run.frames(); i++) {
        if (!run.step(i))
            continue;
        t.frames++;
        const std::vector<Person> people = people_of(run.truth());
        /* people entering the region */
        for (const Person &p : people) {
            if (!p.visible || !p.on_path || p.distance_m < 5 || p.distance_m > 25)
                continue;
            // A person is counted on first entering the region and only then; coming back later
            // opens no second watch.
            if (std::find(seen.begin(), seen.end(), p.id) != seen.end())
                continue;
            seen.push_back(p.id);
            // Bands are 5 m deep from 5 m on: 12 m gives band 1. Exactly 25 m would give 4 and is
            // held to the last band, 3.
            const int band = std::min(3, static_cast<int>((p.distance_m - 5) / 5));
            t.appeared[band]++;
            // The watch covers the frame of entry and the four after it, five in all. A find after
            // that does not count.
            watching.push_back({p.id, Watch{band, i + 4, false, false}});
        }
        for (auto &[id, w] : watching) {
            if (i > w.until)
                continue;
            for (const Person &p : people) {
                if (p.id != id)
                    continue;
                for (const PdTracker &k : gPD_Tracker)
                    if (drawn(k) && matches(p, k.box.left, k.box.right, k.box.foot))
                        w.shown = true;
                // Found and shown are judged apart: a confirmed candidate in a single frame is
                // enough for found, while shown needs a track that has gathered its hits and
                // score.
                for (int32_t c = 0; c < gPD_nCandidate; c++)
                    if (gPD_Candidate[c].confirmed == 1 &&
                        matches(p, gPD_Candidate[c].left, gPD_Candidate[c].right, gPD_Candidate[c].foot))
                        w.found = true;
            }
        }
        /* drawn tracks on nobody */
        for (const PdTracker &k : gPD_Tracker) {
            if (!drawn(k))
                continue;
            /* on somebody: its centre over a person, its foot between the
             * person's head and a quarter height below the feet */
            bool someone = false;
            for (const Person &p : people) {
                const double h = std::max(10.0, p.foot - p.top);
                const double cx = (k.box.left + k.box.right) / 2.0;
                // This is looser than matches(): for a person 100 rows tall the centre may be 40
                // off and the foot anywhere from the head to 25 rows below the feet. A badly
                // placed box on a real person is thus not called false.
                someone = someone || (std::fabs(cx - p.cx) < 0.4 * h && k.box.foot > p.top && k.box.foot < p.foot + 0.25 * h);
            }
            t.false_tracks += !someone;
        }
        /* warnings */
        const bool warn = gPD_Warning == 2;
        t.warn_frames += warn;
        const int32_t speed = run.speed();
        // A warning is counted again only once 5 s have passed since the last one counted, so a
        // level that stays on adds one every 5 s, not one per frame. At 15 frames a second the gap
        // is 75 frames.
        if (warn && speed >= 5 && speed <= 30 &&
            (!warned_once || static_cast<uint64_t>(i) >= last_warning_frame + static_cast<uint64_t>(5 * opt.fps))) {
            t.warnings++;
            warned_once = true;
            last_warning_frame = static_cast<uint64_t>(i);
        }
        double nearest = 1e9;
        for (const Person &p : people)
            if (std::fabs(p.lateral_m) < 0.45 * opt.car_width_cm / 100.0 && p.distance_m > 0)
                nearest = std::min(nearest, p.distance_m - bonnet_m);
        const bool should = nearest < 1e8 && rule_warns(nearest, speed);
        // Each evaluated frame lands in exactly one of four counters, the rule's answer against
        // the detector's, so the four add up to t.frames.
        if (should)
            (warn ? t.rule_warn_warned : t.rule_warn_quiet)++;
        else
            (warn ? t.rule_quiet_warned : t.rule_quiet_quiet)++;
    }
    // Results are added after the last frame, once per person and in the band of entry. A watch
    // cut short by the end of the scene counts with what it has seen.
    for (const auto &[id, w] : watching) {
        t.found[w.band] += w.found;
        t.shown[w.band] += w.shown;
    }
    return t;
}

} // namespace pdscene
