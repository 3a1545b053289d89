/*
 * roadscene.h - the road a host camera sees, with what is true about it.
 *
 * A scene is a scripted drive (a .scene file, see scene_file.cpp): the road
 * with its lanes, markings and curves, the car's own speed and lateral
 * position over time, vehicles ahead at scripted gaps and speeds,
 * pedestrians, light (day, dusk, night), sensor noise and blur. Rendering
 * a moment of it through a pinhole camera gives a planar YUV 4:2:0 picture
 * and the ground truth of that picture: where each lane line crosses each
 * row, each vehicle's and pedestrian's box and distance, the time to
 * collision.
 *
 * Used by the capture stand-in (libKXL_VI: the whole board drives through
 * a scene) and by the driver-assistance engine's tests and benchmarks
 * (frames written straight into the engine's frame slots).
 *
 * Geometry. World: X to the right, height up, Z ahead, in metres, from the
 * point on the road under the camera; the road is flat. The camera sits
 * `height` metres up over the car's path (the car's offset in the scene is
 * the camera's), pitched down by `pitch` radians, with focal length
 * `focal` pixels on a sensor of `sensor_w` x `sensor_h` pixels whose optical
 * centre is the sensor's centre. A picture is a window of the sensor (for
 * the engine: the 640x560 crop at (640, 300) of the 1920x1080 sensor)
 * scaled to the output size. Pixel (u, v) covers [u, u + 1) x [v, v + 1).
 *
 * Deterministic: the same scene, time and view always give the same bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace roadscene {

/* ---- camera and view ------------------------------------------------------------ */

struct Camera {
    double sensor_w = 1920, sensor_h = 1080;
    double focal = 1000;  /* pixels on this sensor */
    double height = 1.30; /* metres above the road */
    double pitch = 0;     /* radians, positive looking down */

    /* The same camera on a sensor of another size (same field of view). */
    Camera scaled_to(double w, double h) const;
    /* Pitch that puts the horizon on sensor row v. */
    static double pitch_for_horizon(double focal, double sensor_h, double v);
    /* Sensor row of the horizon. */
    double horizon_row() const;
};

/* The camera of an installed recorder: camera height in cm and the
 * vanishing row of the engine's 320x240 analysis picture counted from its
 * bottom (the installation setup's usInstall_CamHeight and sDeviceVanishY;
 * 160 is a level camera), on the 1920x1080 sensor whose 640x560 window at
 * (640, 300) the engine analyses. The focal length is the engine's own
 * camera model: 500 pixels on the 320-wide analysis picture. */
Camera installed_camera(int cam_height_cm = 130, int vanish_row_from_bottom = 160);

struct View {
    double x0 = 0, y0 = 0; /* window of the sensor, sensor pixels */
    double w = 1920, h = 1080;
    int out_w = 1920, out_h = 1080; /* picture size */

    /* The whole sensor at its own size. */
    static View full(const Camera &cam);
    /* The driver-assistance frame: the crop window of the sensor scaled to
     * 640x560 (the setup's roi_x, roi_y, roi_w, roi_h). */
    static View adas(int roi_x = 640, int roi_y = 300, int roi_w = 640, int roi_h = 560);
};

/* Projects a world point to picture coordinates; false behind the camera. */
bool project(const Camera &cam, const View &view, double x, double up, double z, double &u,
             double &v);

/* ---- scene ----------------------------------------------------------------------- */

enum class Light { Day, Dusk, Night };
enum class Marking { None, Solid, Dashed, DoubleYellow, SolidYellow };

struct Keyframe {
    double t;     /* seconds from the start of the scene */
    double value; /* km/h, metres ... */
};

struct CurveSpan {
    double from_m, to_m; /* distance along the road from the scene's start */
    double radius_m;     /* positive bends right */
    double ease_m = 30;  /* curvature ramps in and out over this length */
};

/* A shadow across the whole road (a bridge overhead), fixed on the road. */
struct ShadeSpan {
    double from_m, to_m; /* distance along the road from the scene's start */
};

struct VehicleScript {
    int id = 0;
    double appear_t = 0, leave_t = std::numeric_limits<double>::infinity();
    double gap_m = 30; /* camera to the vehicle's rear at appear_t */
    std::vector<Keyframe> kmh;    /* its speed */
    std::vector<Keyframe> offset; /* centre, metres right of the own lane's centre */
    std::vector<Keyframe> brake;  /* 1: brake lamps lit */
    double width = 1.8, height = 1.5, length = 4.5;
    uint8_t body_y = 160, body_u = 128, body_v = 128;
    bool truck = false;
    bool oncoming = false; /* drives towards the camera at kmh, showing its front */
    /* its rear lamps as the camera sees them lit at night (the tail lamps;
     * brake_y when braking, by day too): core luma, a soft edge over which
     * the lamp fades into the dark (metres, 0 a sharp edge), their size
     * (times the usual) and the distance between the two lamps' centres
     * (metres; 0 by the body's width) */
    double lamp_y = 246, brake_y = 252;
    double bloom_m = 0;
    double lamp_scale = 1;
    double lamp_spacing_m = 0;
    /* false: a flat red core of that luma; true: as a colour camera records
     * a red lamp, its radiance clipped per colour channel, so that a bright
     * core turns white and only its fading edge stays red */
    bool camera_lamps = false;
};

struct PedestrianScript {
    int id = 0;
    double appear_t = 0, leave_t = std::numeric_limits<double>::infinity();
    double ahead_m = 30;  /* road distance ahead of the camera at appear_t */
    double offset_m = -5; /* metres right of the own lane's centre */
    double walk_x = 0, walk_z = 0; /* m/s across (right +) and along the road (away +) */
    double height = 1.70;
    uint8_t shirt_y = 90, shirt_u = 110, shirt_v = 150;
    /* how the person looks (people.cpp) */
    double build = 1.0; /* widths, times an average person's */
    uint8_t trousers_y = 55, trousers_u = 135, trousers_v = 122;
    int skin = 0;   /* 0 light, 1 medium, 2 dark */
    int hair = 0;   /* 0 black, 1 brown, 2 blond, 3 grey */
    int facing = -1; /* -1 by the walk, 0 front, 1 side, 2 back */
    bool coat = false; /* a top down to the knees */
    double phase0 = 0; /* walking cycle at appear_t, radians */
};

/* Something at the road's edge, fixed to the road. */
struct RoadsideScript {
    /* Lamp: a street light, its head lit in its colour at night */
    enum class Kind { Pole, Sign, Tree, Bollard, Hedge, Bin, Lamp } kind = Kind::Pole;
    double at_m = 50;     /* distance along the road from the scene's start */
    double offset_m = 3;  /* its centre, metres right of the own lane's centre */
    double height = 5, width = 0.15;
    uint8_t colour_y = 120, colour_u = 128, colour_v = 128;
};

struct Scene {
    std::string name;
    std::string describe;
    std::string file; /* where it was read from */
    double duration = 30;
    Light light = Light::Day;
    double noise = -1; /* luma sigma; < 0: the light's own */
    double blur = 0;   /* box blur radius, pixels of a 1920-wide picture */
    /* the camera's exposure of lights at night, times the usual: lamp cores
     * brighter (to saturation) and their soft edges wider */
    double exposure = 1;
    Camera camera = installed_camera();
    bool camera_given = false;

    /* road */
    int lanes = 2, own_lane = 0; /* lanes counted from the left */
    double lane_width = 3.5, line_width = 0.15;
    double dash_m = 8, gap_m = 12;
    Marking left_edge = Marking::Solid, right_edge = Marking::Solid, inner = Marking::Dashed;
    double verge_m = 2.5; /* shoulder beyond each edge line, then grass */
    double paint = 1;     /* share of the paint left on the lines: below 1, worn in patches */
    bool wet = false;     /* lights are mirrored in the road as streaks */
    std::vector<CurveSpan> curves;
    std::vector<ShadeSpan> shades;

    /* the car */
    std::vector<Keyframe> kmh{{0, 0}};
    std::vector<Keyframe> offset{{0, 0}}; /* metres right of the own lane's centre */

    std::vector<VehicleScript> vehicles;
    std::vector<PedestrianScript> pedestrians;
    std::vector<RoadsideScript> roadside;

    /* The luminance class the front camera reports for this light: 2 and
     * more is day for the engine, 0 and 1 night. */
    uint32_t luminance_class() const;
};

/* Reads a scene; false with "file:line: reason" in err. */
bool load_scene(const std::string &path, Scene &scene, std::string &err);
bool parse_scene(const std::string &text, const std::string &name, Scene &scene,
                 std::string &err);
/* The drive the capture stand-in shows when no scene file is given: a
 * two-lane road with gentle curves and a car ahead; variant moves the car
 * and the curves, night switches the light. */
Scene default_drive(uint32_t variant, bool night);

/* ---- state and truth -------------------------------------------------------------- */

/* Where everything is at one moment. */
struct State {
    double t = 0;
    double speed_kmh = 0;
    double travelled_m = 0; /* along the road since the start */
    double offset_m = 0;    /* camera right of the own lane's centre */
    double heading = 0;     /* radians right of the road's direction */
    struct Vehicle {
        int id;
        double gap_m;     /* camera to its rear, along the road */
        double offset_m;  /* its centre right of the own lane's centre */
        double speed_kmh;
        double closing_kmh; /* own speed minus its speed */
        bool brake;
        const VehicleScript *script;
    };
    struct Pedestrian {
        int id;
        double ahead_m, offset_m;
        double phase; /* walking cycle, radians */
        const PedestrianScript *script;
    };
    std::vector<Vehicle> vehicles;
    std::vector<Pedestrian> pedestrians;
};
State state_at(const Scene &scene, double t);

/* Curvature of the road (1/m, positive bending right) at distance s along
 * it from the scene's start. */
double road_curvature(const Scene &scene, double s);

/* Lateral position of the road's own-lane centre at distance z ahead,
 * relative to the camera (metres right), with the car's offset and heading. */
double lane_centre_x(const Scene &scene, const State &state, double z);

struct LineTruth {
    int boundary;       /* 0 = left edge of lane 0 ... lanes = right edge */
    int side;           /* -1 the own lane's left line, +1 its right line, 0 another */
    Marking marking;
    std::vector<float> x;       /* per picture row: column of the line's centre, NaN none */
    std::vector<uint8_t> painted; /* per picture row: 1 where paint is under that row */
};

struct ObjectTruth {
    enum Kind { Vehicle, Pedestrian } kind;
    int id;
    float left, top, right, bottom; /* picture pixels (bottom: where it meets the road) */
    bool in_view;                   /* some of it is inside the picture */
    float distance_m;               /* camera to its rear (vehicle) or to it, along the road */
    float lateral_m;                /* its centre right of the camera */
    float closing_kmh;              /* how fast the gap shrinks */
    float ttc_s;                    /* distance / closing speed; infinity when not closing */
};

struct FrameTruth {
    double t = 0;
    double speed_kmh = 0;
    uint32_t luminance_class = 5;
    float horizon_row = 0; /* picture row */
    std::vector<LineTruth> lines;
    std::vector<ObjectTruth> objects;

    /* One JSON object on one line. */
    std::string json() const;
};

/* ---- rendering ------------------------------------------------------------------ */

/* A planar YUV 4:2:0 picture: y of w x h, u and v of ((w + 1) / 2) x
 * ((h + 1) / 2), rows without padding unless the strides say otherwise. */
struct Planes {
    uint8_t *y, *u, *v;
    int w, h;
    int y_stride = 0, c_stride = 0; /* 0: w and (w + 1) / 2 */
};

/* Draws the scene at time t through the scene's camera, the view being a
 * window of its sensor; fills truth when given. The picture's size is
 * out's (the view's out_w and out_h are taken from it). */
void render(const Scene &scene, double t, const View &view, const Planes &out,
            FrameTruth *truth = nullptr);
/* The whole picture of a camera of out's size with the scene camera's
 * field of view (the capture stand-in at any capture size). */
void render_full(const Scene &scene, double t, const Planes &out, FrameTruth *truth = nullptr);
/* The same with another camera (tests, installation setups). */
void render(const Scene &scene, const Camera &cam, double t, const View &view, const Planes &out,
            FrameTruth *truth = nullptr);

/* Truth without drawing. */
FrameTruth truth_at(const Scene &scene, const Camera &cam, double t, const View &view);

} // namespace roadscene
