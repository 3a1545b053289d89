/*
 * kxl_scene.cpp - what the host camera sees: a road scene (roadscene.h)
 * drawn into a capture buffer.
 *
 * Caller: the capture stand-in (kxl_vi.cpp) for every frame, the benchmarks
 * for encoder input. Without a scene file a channel shows the default drive
 * (a two-lane country road behind another car), whose variant and light the
 * seed and night settings choose; with one (KXL_VI_Host_Set_Scene_File or
 * "scene=" in $KX_ROOT/sim/vi_scene) it drives through that scene, from its
 * start again after its end. Deterministic: the same scene, frame number
 * and rate always give the same picture.
 */
#include "KXL_CM.h"
#include "kxl_host.h"
#include "kxl_scene.h"

#include "roadscene.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

/* The default drives made so far, by seed and light. */
const roadscene::Scene &default_scene(uint32_t seed, int night)
{
    static std::mutex m;
    static std::map<std::pair<uint32_t, int>, std::unique_ptr<roadscene::Scene>> made;
    std::lock_guard lock(m);
    auto &s = made[{seed, night != 0}];
    if (!s)
        s = std::make_unique<roadscene::Scene>(roadscene::default_drive(seed, night != 0));
    return *s;
}

bool fits(const KX_VID_BUFFER *buffer, uint32_t width, uint32_t height)
{
    if (buffer == nullptr || width < 16 || height < 16 || buffer->virt[0] == nullptr ||
        buffer->virt[1] == nullptr || buffer->virt[2] == nullptr)
        return false;
    const size_t chroma = size_t{(width + 1) / 2} * ((height + 1) / 2);
    return buffer->sizes[0] >= static_cast<int32_t>(size_t{width} * height) &&
           buffer->sizes[1] >= static_cast<int32_t>(chroma) && buffer->sizes[2] >= static_cast<int32_t>(chroma);
}

} // namespace

void kxl_render_scene(const roadscene::Scene &scene, uint64_t frame_no, uint32_t fps, uint32_t width,
                      uint32_t height, KX_VID_BUFFER *buffer)
{
    if (!fits(buffer, width, height))
        return;
    const double rate = fps != 0 ? fps : 30;
    double t = static_cast<double>(frame_no) / rate;
    if (scene.duration > 0)
        t = std::fmod(t, scene.duration);
    roadscene::Planes p{buffer->virt[0], buffer->virt[1], buffer->virt[2], static_cast<int>(width),
                        static_cast<int>(height)};
    roadscene::render_full(scene, t, p);
}

extern "C" void KXL_VI_Host_Render_Scene(uint32_t seed, int night, uint64_t frame_no, uint32_t width,
                                         uint32_t height, KX_VID_BUFFER *buffer)
{
    kxl_render_scene(default_scene(seed, night), frame_no, 30, width, height, buffer);
}
