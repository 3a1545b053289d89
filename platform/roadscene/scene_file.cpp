/*
 * scene_file.cpp - reading .scene files, and the capture stand-in's
 * default drive.
 *
 * A scene file is plain text, one command a line, "#" starts a comment.
 * Times are seconds from the start, distances metres, speeds km/h; lateral
 * positions are metres right of the own lane's centre.
 *
 *   scene NAME                        a name (noise and truth carry it)
 *   describe TEXT                     what a driver meets on this road
 *   duration S                        length of the drive
 *   light day|dusk|night
 *   noise SIGMA                       sensor noise in luma steps (default by light)
 *   blur PIXELS                       box blur radius on a 1920-wide picture
 *   exposure F                        night: the camera's exposure of lights,
 *                                     times the usual (lamp cores and their
 *                                     soft edges; default 1)
 *   camera height=CM vanish_row=ROW   installation: camera height, and the
 *                                     vanishing row of the engine's 320x240
 *                                     picture counted from its bottom (160 level)
 *   road lanes=N lane=K width=M line=M dash=M gap=M verge=M paint=F wet=0|1
 *        left=MARK right=MARK inner=MARK
 *                                     MARK: none solid dashed yellow double-yellow
 *                                     paint: share of the paint left (1 new,
 *                                     down to 0.1: worn off in patches)
 *   curve from=M to=M radius=M [ease=M]   bends right for a positive radius
 *   shade from=M to=M                 the shadow of a bridge across the road
 *   speed at=S kmh=V                  the car's speed, linear between keys
 *   offset at=S m=X                   the car's position in its lane, smooth
 *   vehicle id=N at=S [gap=M] [lane=L | offset=X] [kmh=V] [brake=0|1]
 *           [type=car|truck|oncoming] [colour=C] [width=M height=M length=M] [until=S]
 *           [lamp=Y] [brakelamp=Y] [bloom=M] [lampsize=F] [lampspacing=M]
 *           [lamplook=flat|camera]
 *                                     its rear lamps lit: core luma (tail
 *                                     lamps at night, default 246; brake
 *                                     lamps 252), a soft edge of M metres,
 *                                     size times the usual, centres M apart;
 *                                     a flat red core, or the colours a
 *                                     camera records (channels clipped: a
 *                                     bright core comes out white)
 *                                     first line of an id: it appears gap
 *                                     metres ahead; later lines are keys;
 *                                     an oncoming car drives towards the
 *                                     camera at kmh
 *   pedestrian id=N at=S ahead=M offset=X [walk_x=V] [walk_z=V] [height=M]
 *           [shirt=C] [until=S]       walking speeds in m/s (right, away)
 *           [trousers=C] [build=B] [skin=0..2] [hair=0..3]
 *           [facing=auto|front|side|back] [coat=0|1] [phase=RAD]
 *   roadside kind=pole|sign|tree|bollard|hedge|bin|lamp at=M offset=X
 *           [height=M] [width=M] [colour=C]
 *                                     fixed to the road, M along it from the start
 */
#include "roadscene.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace roadscene {

namespace {

// Luma and the two chroma values of a named paint; 128 in both u and v is a neutral grey. The
// values go unchanged into a vehicle's body, a pedestrian's clothes or a roadside object.
struct Colour {
    const char *name;
    uint8_t y, u, v;
};

constexpr Colour kColours[] = {
    {"white", 200, 127, 129}, {"silver", 150, 128, 128}, {"grey", 105, 128, 128},
    {"black", 32, 128, 128},  {"red", 78, 102, 196},     {"blue", 62, 168, 112},
    {"green", 90, 108, 110},  {"yellow", 170, 62, 150},  {"brown", 70, 112, 142},
};

// Names match exactly, case included. The result points into the static table, so it needs no
// freeing; null means an unknown name, which the callers turn into an error on the line.
const Colour *colour_named(const std::string &n)
{
    for (const Colour &c : kColours)
        if (n == c.name)
            return &c;
    return nullptr;
}

// An unknown name returns false and leaves m as it was. The table is built on the first call and
// then shared.
bool marking_named(const std::string &n, Marking &m)
{
    static const std::map<std::string, Marking> names = {
        {"none", Marking::None},          {"solid", Marking::Solid},
        {"dashed", Marking::Dashed},      {"yellow", Marking::SolidYellow},
        {"double-yellow", Marking::DoubleYellow},
    };
    auto it = names.find(n);
    if (it == names.end())
        return false;
    m = it->second;
    return true;
}

// Reads one scene: line() for the lines in file order, then finish() once. kv_ holds the keys of
// the current line; num(), opt() and word() take out what they read, so whatever is left when
// done() runs is a key the command does not know. Methods that can fail return false with err set,
// and the scene may then be partly filled. It keeps a reference to the scene, which must outlive
// it.
class Parser {
  public:
    Parser(const std::string &name, Scene &scene) : name_(name), scene_(scene) {}

    bool line(int no, const std::string &text, std::string &err)
    {
        no_ = no;
        // Without a '#', find() gives npos and substr() keeps the whole line. The cut comes before
        // any command is looked at, so a name or a description cannot contain '#' either.
        std::string body = text.substr(0, text.find('#'));
        std::istringstream in(body);
        std::string cmd;
        // Blank lines and lines with only a comment hold no command and count as read.
        if (!(in >> cmd))
            return true;
        // These two take the raw rest of the line, so they must come before the split into words,
        // which would lose the spacing and treat "a=b" in a description as a key.
        if (cmd == "scene")
            return rest(in, scene_.name, err);
        if (cmd == "describe")
            return rest(in, scene_.describe, err);
        std::map<std::string, std::string> kv;
        std::vector<std::string> plain;
        std::string tok;
        // Words split at their first '=', so a value may itself contain one. If a key is repeated
        // on a line the last value stands: "gap=20 gap=30" gives 30.
        while (in >> tok) {
            const size_t eq = tok.find('=');
            if (eq == std::string::npos)
                plain.push_back(tok);
            else
                kv[tok.substr(0, eq)] = tok.substr(eq + 1);
        }
        // Replacing the whole map drops anything the line before left behind. It must happen
        // before single(), which refuses a line that has any key on it.
        kv_ = std::move(kv);
        if (cmd == "duration")
            return single(plain, scene_.duration, 0.1, 3600, err);
        if (cmd == "noise")
            return single(plain, scene_.noise, 0, 40, err);
        if (cmd == "blur")
            return single(plain, scene_.blur, 0, 20, err);
        if (cmd == "exposure")
            return single(plain, scene_.exposure, 0.2, 5, err);
        if (cmd == "light") {
            const std::string v = plain.size() == 1 ? plain[0] : "";
            if (v == "day")
                scene_.light = Light::Day;
            else if (v == "dusk")
                scene_.light = Light::Dusk;
            else if (v == "night")
                scene_.light = Light::Night;
            else
                return fail(err, "light is day, dusk or night");
            return true;
        }
        // The commands below take only key=value words, so a slip such as "gap 20" stops here,
        // before the command changes the scene.
        if (!plain.empty())
            return fail(err, "unexpected '" + plain[0] + "' (keys are written key=value)");
        if (cmd == "camera")
            return camera(err);
        if (cmd == "road")
            return road(err);
        if (cmd == "curve")
            return curve(err);
        if (cmd == "shade")
            return shade(err);
        // done() runs before the key is stored, so a speed line with an unknown key adds nothing
        // to the script.
        if (cmd == "speed") {
            double at, kmh;
            if (!num("at", at, 0, 3600, err) || !num("kmh", kmh, 0, 250, err) || !done(err))
                return false;
            return key(scene_.kmh, at, kmh, err);
        }
        if (cmd == "offset") {
            double at, m;
            if (!num("at", at, 0, 3600, err) || !num("m", m, -20, 20, err) || !done(err))
                return false;
            return key(scene_.offset, at, m, err);
        }
        if (cmd == "vehicle")
            return vehicle(err);
        if (cmd == "pedestrian")
            return pedestrian(err);
        if (cmd == "roadside")
            return roadside(err);
        return fail(err, "unknown command '" + cmd + "'");
    }

    // Checks that need the whole file. Lanes count from 0, so lanes=2 allows lane 0 or 1. A
    // vehicle's first line may leave out kmh because a later line can still supply it; only here
    // is it certain that none did.
    bool finish(std::string &err)
    {
        no_ = 0;
        if (scene_.own_lane >= scene_.lanes)
            return fail(err, "the car's lane is not on the road");
        for (VehicleScript &v : scene_.vehicles)
            if (v.kmh.empty())
                return fail(err, "vehicle " + std::to_string(v.id) + " has no speed");
        return true;
    }

  private:
    // Returns false in all cases so that callers can write "return fail(...)". The message reads
    // "test.scene:2: why", or "test.scene: why" when no line applies.
    bool fail(std::string &err, const std::string &why)
    {
        err = name_ + (no_ > 0 ? ":" + std::to_string(no_) : "") + ": " + why;
        return false;
    }
    // Takes the rest of the line without the blanks before it. Trailing spaces go too, and the
    // carriage return that getline() leaves on files with CRLF line ends. A command with nothing
    // after it is an error.
    bool rest(std::istringstream &in, std::string &out, std::string &err)
    {
        std::string r;
        std::getline(in, r);
        const size_t a = r.find_first_not_of(" \t");
        out = a == std::string::npos ? "" : r.substr(a);
        while (!out.empty() && (out.back() == ' ' || out.back() == '\r'))
            out.pop_back();
        if (out.empty())
            return fail(err, "text missing");
        return true;
    }
    // The whole text must be a number, so "20m" fails at the 'm'. v may be overwritten even on
    // failure, which is why callers pass a local and copy it once it has passed.
    bool parse_number(const std::string &text, double &v)
    {
        if (text.empty())
            return false;
        char *end = nullptr;
        // strtod() sets errno when a value is out of range but does not clear it, so an older
        // error would make a good number fail.
        errno = 0;
        v = strtod(text.c_str(), &end);
        // strtod() also accepts "inf" and "nan"; isfinite() keeps them out. A NaN would otherwise
        // pass the range checks, because both of its comparisons are false.
        return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(v);
    }
    // For commands with a bare number, such as "noise 3". Exactly one word and no keys may follow
    // the command; out changes only when the number is in lo..hi, both ends included.
    bool single(const std::vector<std::string> &plain, double &out, double lo, double hi,
                std::string &err)
    {
        double v;
        if (plain.size() != 1 || !kv_.empty() || !parse_number(plain[0], v))
            return fail(err, "one number expected");
        if (v < lo || v > hi)
            return fail(err, "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        out = v;
        return true;
    }
    bool has(const char *k) const { return kv_.count(k) != 0; }
    /* Takes a required or (with fallback) optional number key. */
    bool num(const char *k, double &out, double lo, double hi, std::string &err,
             const double *fallback = nullptr)
    {
        auto it = kv_.find(k);
        if (it == kv_.end()) {
            // The fallback is taken as it is, without the range check, so lo and hi bind only
            // values written in the file.
            if (fallback != nullptr) {
                out = *fallback;
                return true;
            }
            return fail(err, std::string(k) + "= missing");
        }
        double v;
        if (!parse_number(it->second, v))
            return fail(err, std::string(k) + "=" + it->second + " is not a number");
        if (v < lo || v > hi)
            return fail(err, std::string(k) + "=" + it->second + " is out of range");
        out = v;
        // Taking the key out marks it as known; left in place, done() would report it as unknown.
        kv_.erase(it);
        return true;
    }
    // An absent key leaves out at its present value, so defaults are set by filling out before the
    // call. The copy in keep serves as the fallback; on an error out is unchanged as well.
    bool opt(const char *k, double &out, double lo, double hi, std::string &err)
    {
        const double keep = out;
        return num(k, out, lo, hi, err, &keep);
    }
    // False means only that the key is absent, not that something failed; out then keeps its old
    // content.
    bool word(const char *k, std::string &out)
    {
        auto it = kv_.find(k);
        if (it == kv_.end())
            return false;
        out = it->second;
        kv_.erase(it);
        return true;
    }
    // Call this after all the keys of a command have been taken. The map is sorted, so with
    // several leftovers the alphabetically first is the one named.
    bool done(std::string &err)
    {
        if (kv_.empty())
            return true;
        return fail(err, "unknown key '" + kv_.begin()->first + "'");
    }
    // Keeps the times strictly rising. A key at the same time as the last replaces its value:
    // "speed at=0 kmh=72" followed by "speed at=0 kmh=100" leaves a single key of 100. An earlier
    // time is an error.
    bool key(std::vector<Keyframe> &keys, double at, double value, std::string &err)
    {
        if (!keys.empty() && at < keys.back().t)
            return fail(err, "keys must come in time order");
        if (!keys.empty() && at == keys.back().t)
            keys.back().value = value;
        else
            keys.push_back({at, value});
        return true;
    }

    bool camera(std::string &err)
    {
        // Both values start from these defaults, not from the scene's current camera, so a second
        // camera line that gives only the height puts the vanishing row back to 160.
        double cm = 130, row = 160;
        if (!opt("height", cm, 50, 400, err) || !opt("vanish_row", row, 60, 239, err) || !done(err))
            return false;
        scene_.camera = installed_camera(static_cast<int>(std::lround(cm)), static_cast<int>(std::lround(row)));
        scene_.camera_given = true;
        return true;
    }

    bool road(std::string &err)
    {
        // The present values are the defaults, so a second road line changes only the keys it
        // names. Whole numbers and the flag pass through doubles because opt() reads nothing else.
        double lanes = scene_.lanes, lane = scene_.own_lane, wet = scene_.wet ? 1 : 0;
        if (!opt("lanes", lanes, 1, 8, err) || !opt("lane", lane, 0, 7, err) ||
            !opt("width", scene_.lane_width, 2.5, 5, err) ||
            !opt("line", scene_.line_width, 0.08, 0.5, err) || !opt("dash", scene_.dash_m, 0.5, 30, err) ||
            !opt("gap", scene_.gap_m, 0.5, 40, err) || !opt("verge", scene_.verge_m, 0, 10, err) ||
            !opt("paint", scene_.paint, 0.1, 1, err) || !opt("wet", wet, 0, 1, err))
            return false;
        // Fractions are cut off, not rounded: lanes=2.9 gives 2.
        scene_.lanes = static_cast<int>(lanes);
        scene_.own_lane = static_cast<int>(lane);
        scene_.wet = wet >= 0.5;
        // word() comes first in the test, so a marking that is not given keeps its value and is
        // not looked up. An unknown name leaves the marking alone and ends the read.
        for (auto [k, m] : {std::pair{"left", &scene_.left_edge}, std::pair{"right", &scene_.right_edge},
                            std::pair{"inner", &scene_.inner}}) {
            std::string w;
            if (word(k, w) && !marking_named(w, *m))
                return fail(err, std::string(k) + "=" + w + ": marking is none, solid, dashed, yellow or double-yellow");
        }
        return done(err);
    }

    bool curve(std::string &err)
    {
        CurveSpan c{};
        c.ease_m = 30;
        if (!num("from", c.from_m, 0, 1e6, err) || !num("to", c.to_m, 0, 1e6, err) ||
            !num("radius", c.radius_m, -1e6, 1e6, err) || !opt("ease", c.ease_m, 0, 1000, err) || !done(err))
            return false;
        if (c.to_m <= c.from_m)
            return fail(err, "a curve ends after it begins");
        // The sign only gives the direction, so the size is what is tested; -500 is a valid bend
        // to the left. The test also keeps out a radius of 0.
        if (std::fabs(c.radius_m) < 30)
            return fail(err, "a radius under 30 m is no road a car drives at speed");
        scene_.curves.push_back(c);
        return true;
    }

    bool shade(std::string &err)
    {
        ShadeSpan c{};
        if (!num("from", c.from_m, 0, 1e6, err) || !num("to", c.to_m, 0, 1e6, err) || !done(err))
            return false;
        if (c.to_m <= c.from_m)
            return fail(err, "a shade ends after it begins");
        scene_.shades.push_back(c);
        return true;
    }

    // The first line of an id creates the vehicle and fixes its gap, type, size, lamps and colour;
    // later lines may only add speed, lane, offset and brake keys or move until. Anything else on
    // a later line, such as bloom, is not taken and so ends in done() as an unknown key.
    bool vehicle(std::string &err)
    {
        double id, at;
        if (!num("id", id, 0, 1e6, err) || !num("at", at, 0, 3600, err))
            return false;
        VehicleScript *v = nullptr;
        // Ids are compared as whole numbers, so id=1.5 means vehicle 1.
        for (VehicleScript &x : scene_.vehicles)
            if (x.id == static_cast<int>(id))
                v = &x;
        if (v == nullptr) {
            // push_back() may move the vector's elements, so v is taken after it. Nothing more is
            // added to the vector while this line is read, which keeps v valid to the end.
            scene_.vehicles.push_back(VehicleScript{});
            v = &scene_.vehicles.back();
            v->id = static_cast<int>(id);
            v->appear_t = at;
            if (!num("gap", v->gap_m, 2, 250, err))
                return false;
            std::string type;
            // The type must be read before the sizes and the colour: a truck's 2.5 x 3.4 x 10 m
            // and its body luma then act as defaults that keys on the same line can override.
            if (word("type", type)) {
                if (type == "truck") {
                    v->truck = true;
                    v->width = 2.5;
                    v->height = 3.4;
                    v->length = 10;
                    v->body_y = 185;
                } else if (type == "oncoming") {
                    v->oncoming = true;
                } else if (type != "car") {
                    return fail(err, "type is car, truck or oncoming");
                }
            }
            if (!opt("width", v->width, 1.4, 2.6, err) || !opt("height", v->height, 1.1, 4.0, err) ||
                !opt("length", v->length, 3, 18, err) || !opt("lamp", v->lamp_y, 60, 255, err) ||
                !opt("brakelamp", v->brake_y, 60, 255, err) || !opt("bloom", v->bloom_m, 0, 1, err) ||
                !opt("lampsize", v->lamp_scale, 0.3, 3, err) ||
                !opt("lampspacing", v->lamp_spacing_m, 0, 3, err))
                return false;
            // Compared only after both keys have been read, so their order on the line does not
            // matter. A spacing of 0 skips the test.
            if (v->lamp_spacing_m > 0 && v->lamp_spacing_m > v->width)
                return fail(err, "lampspacing is wider than the vehicle");
            std::string look;
            if (word("lamplook", look)) {
                if (look != "flat" && look != "camera")
                    return fail(err, "lamplook is flat or camera");
                v->camera_lamps = look == "camera";
            }
            std::string c;
            if (word("colour", c)) {
                const Colour *col = colour_named(c);
                if (col == nullptr)
                    return fail(err, "unknown colour '" + c + "'");
                v->body_y = col->y;
                v->body_u = col->u;
                v->body_v = col->v;
            }
            // With neither key the vehicle starts in the centre of the own lane. Either way the
            // offset list has a key once the first line is read.
            if (!has("lane") && !has("offset"))
                v->offset.push_back({at, 0});
        } else if (has("gap")) {
            // After it appears, a vehicle's distance follows from the speeds, so a second gap
            // would contradict them. done() would refuse it too, but only as an unknown key.
            return fail(err, "gap= only where vehicle " + std::to_string(v->id) + " appears");

        }
        // The lower limit is this line's own time, so a vehicle cannot be told to leave before the
        // line that says so. Without the key the earlier leaving time stands.
        double until = v->leave_t;
        if (!opt("until", until, at, 3600, err))
            return false;
        v->leave_t = until;
        double kmh, lane, off, brake;
        if (has("kmh")) {
            if (!num("kmh", kmh, 0, 250, err) || !key(v->kmh, at, kmh, err))
                return false;
        }
        if (has("lane")) {
            if (!num("lane", lane, 0, 7, err))
                return false;
            // Uses the lane count read so far, so the road line has to come before the vehicles.
            // The same goes for the lane width and own lane in the target below, which is stored
            // in metres and not worked out again.
            if (lane >= scene_.lanes)
                return fail(err, "lane " + std::to_string(int(lane)) + " is not on the road");
            /* a lane change takes three seconds from the key before */
            const double target = (lane - scene_.own_lane) * scene_.lane_width;
            // The old position is pinned at this line's time, and the target follows three seconds
            // later; without the pin the drift would start at the previous key. With own lane 1,
            // width 3.5 and a last offset of 0, "at=10 lane=0" adds 0 at 10 s and -3.5 at 13 s. A
            // further lane or offset key before 13 s is then out of order. On a vehicle's first
            // line the list is empty and the target applies at once.
            if (!v->offset.empty() && at > v->offset.back().t) {
                const double from = v->offset.back().value;
                if (!key(v->offset, at, from, err) || !key(v->offset, at + 3, target, err))
                    return false;
            } else if (!key(v->offset, at, target, err)) {
                return false;
            }
        }
        // Adds one key, so the move runs from the previous key and not over three seconds. If a
        // vehicle's first line has both lane and offset, the offset wins, as it replaces the key
        // of the same time.
        if (has("offset")) {
            if (!num("offset", off, -20, 20, err) || !key(v->offset, at, off, err))
                return false;
        }
        if (has("brake")) {
            if (!num("brake", brake, 0, 1, err))
                return false;
            // The first brake key after the appearance needs a 0 to start from. The key placed
            // just before the switch then holds the old value up to it: for a vehicle that appears
            // at 0, "at=5 brake=1" gives 0 at 0 s, 0 a hair before 5 s and 1 at 5 s, so no slow
            // rise from 0 to 5 s.
            if (v->brake.empty() && at > v->appear_t)
                v->brake.push_back({v->appear_t, 0});
            /* lamps switch, they do not fade */
            if (!v->brake.empty() && !key(v->brake, std::nextafter(at, 0.0), v->brake.back().value, err))
                return false;
            if (!key(v->brake, at, brake, err))
                return false;
        }
        return done(err);
    }

    // One line describes a whole pedestrian, with constant walking speeds in place of keys. Unlike
    // a vehicle's, an id may therefore not come back on a later line.
    bool pedestrian(std::string &err)
    {
        PedestrianScript p{};
        double id;
        if (!num("id", id, 0, 1e6, err) || !num("at", p.appear_t, 0, 3600, err) ||
            !num("ahead", p.ahead_m, 1, 200, err) || !num("offset", p.offset_m, -30, 30, err) ||
            !opt("walk_x", p.walk_x, -4, 4, err) || !opt("walk_z", p.walk_z, -4, 4, err) ||
            !opt("height", p.height, 0.9, 2.1, err))
            return false;
        p.id = static_cast<int>(id);
        // The appearance time, read above, is the lower limit here, so at has to be taken first.
        double until = p.leave_t;
        if (!opt("until", until, p.appear_t, 3600, err))
            return false;
        p.leave_t = until;
        std::string c;
        if (word("shirt", c)) {
            const Colour *col = colour_named(c);
            if (col == nullptr)
                return fail(err, "unknown colour '" + c + "'");
            p.shirt_y = col->y;
            p.shirt_u = col->u;
            p.shirt_v = col->v;
        }
        if (word("trousers", c)) {
            const Colour *col = colour_named(c);
            if (col == nullptr)
                return fail(err, "unknown colour '" + c + "'");
            p.trousers_y = col->y;
            p.trousers_u = col->u;
            p.trousers_v = col->v;
        }
        // opt() reads doubles, so the whole-number choices go through locals and are cut off
        // afterwards: skin=1.7 gives 1. A coat counts from 0.5 up.
        double skin = p.skin, hair = p.hair, coat = 0;
        if (!opt("build", p.build, 0.6, 1.6, err) || !opt("skin", skin, 0, 2, err) ||
            !opt("hair", hair, 0, 3, err) || !opt("coat", coat, 0, 1, err) ||
            !opt("phase", p.phase0, -100, 100, err))
            return false;
        p.skin = static_cast<int>(skin);
        p.hair = static_cast<int>(hair);
        p.coat = coat >= 0.5;
        // Stored as -1 for auto, then 0 front, 1 side, 2 back; without the key the script's own
        // default stays.
        if (word("facing", c)) {
            static const std::map<std::string, int> facings = {{"auto", -1}, {"front", 0}, {"side", 1}, {"back", 2}};
            auto it = facings.find(c);
            if (it == facings.end())
                return fail(err, "facing is auto, front, side or back");
            p.facing = it->second;
        }
        for (const PedestrianScript &x : scene_.pedestrians)
            if (x.id == p.id)
                return fail(err, "pedestrian " + std::to_string(p.id) + " is already on the road");
        scene_.pedestrians.push_back(p);
        return done(err);
    }

    // Each kind has a ready-made script in the table, and the line edits a copy of it. Position
    // keys are required; height, width and colour keep the kind's values unless given. A new kind
    // needs only a new row here, as far as reading goes.
    bool roadside(std::string &err)
    {
        static const std::map<std::string, std::pair<RoadsideScript::Kind, RoadsideScript>> kinds = {
            {"pole", {RoadsideScript::Kind::Pole, RoadsideScript{RoadsideScript::Kind::Pole, 0, 0, 5.0, 0.16, 120, 128, 128}}},
            {"sign", {RoadsideScript::Kind::Sign, RoadsideScript{RoadsideScript::Kind::Sign, 0, 0, 2.4, 0.6, 70, 165, 110}}},
            {"tree", {RoadsideScript::Kind::Tree, RoadsideScript{RoadsideScript::Kind::Tree, 0, 0, 6.0, 0.3, 80, 112, 112}}},
            {"bollard", {RoadsideScript::Kind::Bollard, RoadsideScript{RoadsideScript::Kind::Bollard, 0, 0, 0.9, 0.15, 45, 128, 128}}},
            {"hedge", {RoadsideScript::Kind::Hedge, RoadsideScript{RoadsideScript::Kind::Hedge, 0, 0, 0.9, 1.6, 75, 110, 112}}},
            {"bin", {RoadsideScript::Kind::Bin, RoadsideScript{RoadsideScript::Kind::Bin, 0, 0, 1.0, 0.5, 60, 118, 110}}},
            {"lamp", {RoadsideScript::Kind::Lamp, RoadsideScript{RoadsideScript::Kind::Lamp, 0, 0, 8.0, 0.18, 250, 112, 150}}},
        };
        std::string k;
        if (!word("kind", k))
            return fail(err, "roadside needs kind=");
        auto it = kinds.find(k);
        if (it == kinds.end())
            return fail(err, "unknown roadside kind '" + k + "'");
        RoadsideScript r = it->second.second;
        if (!num("at", r.at_m, 0, 100000, err) || !num("offset", r.offset_m, -40, 40, err) ||
            !opt("height", r.height, 0.2, 20, err) || !opt("width", r.width, 0.02, 10, err))
            return false;
        std::string c;
        if (word("colour", c)) {
            const Colour *col = colour_named(c);
            if (col == nullptr)
                return fail(err, "unknown colour '" + c + "'");
            r.colour_y = col->y;
            r.colour_u = col->u;
            r.colour_v = col->v;
        }
        scene_.roadside.push_back(r);
        return done(err);
    }

    std::string name_;
    Scene &scene_;
    // The line being read, counted from 1; 0 means the error belongs to no single line.
    int no_ = 0;
    // Keys of the current line that no command has taken yet.
    std::map<std::string, std::string> kv_;
};

} // namespace

// The scene is reset first, so nothing of its former content survives, and after a failure it
// holds only what was read up to the bad line. name appears in the error messages and is the
// scene's name until a scene command replaces it.
bool parse_scene(const std::string &text, const std::string &name, Scene &scene, std::string &err)
{
    scene = Scene{};
    scene.name = name;
    // Emptied so that the file's first key cannot clash with one already there, and so that the
    // tests after the loop show whether the file gave any.
    scene.kmh.clear();
    scene.offset.clear();
    Parser p(name, scene);
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        no++;
        if (!p.line(no, line, err))
            return false;
    }
    // Without a speed line the car stands still, and without an offset line it stays in the centre
    // of its lane. Both lists thus have at least one key in a scene that was read successfully.
    if (scene.kmh.empty())
        scene.kmh.push_back({0, 0});
    if (scene.offset.empty())
        scene.offset.push_back({0, 0});
    return p.finish(err);
}

// A file that cannot be opened is reported with its full path; errors inside it carry only the
// file name and the line.
bool load_scene(const std::string &path, Scene &scene, std::string &err)
{
    std::ifstream in(path);
    if (!in) {
        err = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!parse_scene(text.str(), base, scene, err))
        return false;
    scene.file = path;
    // parse_scene() put the file name in as the name, so finding it unchanged means no scene line
    // replaced it. "rain.scene" becomes "rain"; only the last extension goes.
    if (scene.name == base) { /* no scene line: the file's name */
        const size_t dot = base.rfind('.');
        scene.name = dot == std::string::npos ? base : base.substr(0, dot);
    }
    return true;
}

// Writes the drive as scene text and parses it, so it passes the same checks as a file. The same
// variant and night flag give the same drive. The share k runs from 0 to 0.999: variant 250 gives
// 0.25, and so does 1250.
Scene default_drive(uint32_t variant, bool night)
{
    /* A country road at 80 km/h in the right of two lanes; it winds
     * gently; a car ahead keeps about 25 to 35 metres. */
    const double k = static_cast<double>(variant % 1000) / 1000.0;
    std::ostringstream s;
    s << "scene default-drive-" << variant << (night ? "-night" : "") << "\n"
      << "duration 600\n"
      << "noise 0\n" /* a clean picture, cheap to encode for the recorder's tests */
      << "light " << (night ? "night" : "day") << "\n"
      << "road lanes=2 lane=1 width=3.5 left=double-yellow right=solid inner=dashed dash=8 gap=12\n";
    // Bends of 350 m start 700 m apart, which leaves 350 m between them. At 80 km/h the 600 s
    // cover about 13333 m, and the last bend starts at 13450 m or later, so the bends last for the
    // whole drive.
    for (int i = 0; i < 20; i++) {
        const double from = 150 + i * 700 + 200 * k;
        // The sign alternates from bend to bend, and an odd variant starts to the left. For
        // variant 0 the first radii are 600, -700 and 800; the size stays between 600 and 1200 m,
        // far above the 30 m that curve() demands.
        const double radius = ((i + variant) % 2 == 0 ? 1 : -1) * (600 + 400 * k + 100 * (i % 3));
        s << "curve from=" << from << " to=" << from + 350 << " radius=" << radius << " ease=60\n";
    }
    s << "speed at=0 kmh=80\n"
      << "vehicle id=1 at=0 gap=" << 28 + 6 * k << " lane=1 kmh=80 colour=silver\n";
    // Keys every 10 s up to the end of the drive at 600 s. Even ones return to 80 km/h, odd ones
    // go to 78 + 4k: 79 for variant 250. They carry no gap, which is allowed only on the vehicle's
    // first line.
    for (int i = 1; i <= 60; i++)
        s << "vehicle id=1 at=" << i * 10 << " kmh=" << (i % 2 == 0 ? 80 : 78 + 4 * k) << "\n";
    Scene scene;
    std::string err;
    parse_scene(s.str(), "default-drive", scene, err);
    return scene;
}

} // namespace roadscene
