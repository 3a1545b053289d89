/*
 * people.h - drawing people and roadside things into a road scene's
 * picture (roadscene.cpp composes the picture; these draw on it).
 *
 * A person is an articulated figure on an upright board at its distance:
 * legs, arms, torso, neck and head as convex shapes whose joints follow a
 * walking cycle, seen from the side when it walks across the road and from
 * the front or back otherwise, with shading across every limb as a light
 * from one side gives, and a soft shadow on the road by day. Shapes are
 * projected point by point through the camera and filled with their
 * coverage of each pixel (four sub-rows, exact spans), so edges blend as a
 * camera's do. Roadside things (poles, signs, trees, bollards, hedges,
 * bins) stand on the road's edge and move past as the car drives.
 */
#pragma once

#include "roadscene.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace roadscene::detail {

struct Colour {
    double y, u, v;
};

/* The picture being composed (full-resolution Y, U and V) and the camera:
 * project maps a point (x right of the camera, up above the road, z ahead)
 * to picture coordinates, false behind the camera. */
struct Canvas {
    uint8_t *Y, *U, *V;
    int W, H;
    std::function<bool(double x, double up, double z, double &u, double &v)> project;
    double light; /* how lit a body is, times its colour */
    bool sun;     /* daylight: soft shadows under people and things */
};

/* A person standing at (x, z) (its centre on the road), in the walking
 * cycle's phase (radians). */
void draw_person(const Canvas &c, const PedestrianScript &s, double x, double z, double phase);
/* A roadside thing whose foot is at (x, z). */
void draw_roadside(const Canvas &c, const RoadsideScript &r, double x, double z);

} // namespace roadscene::detail
