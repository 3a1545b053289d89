/*
 * kxl_scene.h - drawing a road scene into a capture buffer (kxl_scene.cpp).
 */
#pragma once

#include "KXL_CM.h"
#include "roadscene.h"

#include <stdint.h>

/* Frame frame_no of scene at fps frames a second (from the scene's start
 * again after its end) into a three-plane buffer of width x height. */
void kxl_render_scene(const roadscene::Scene &scene, uint64_t frame_no, uint32_t fps,
                      uint32_t width, uint32_t height, KX_VID_BUFFER *buffer);
