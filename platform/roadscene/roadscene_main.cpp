/*
 * roadscene - renders a scene file to raw YUV frames and their truth.
 *
 *   roadscene SCENE [--out DIR] [--view adas|full] [--size WxH] [--fps N]
 *             [--from S] [--to S] [--check]
 *
 * Writes DIR/NAME.yuv (planar 4:2:0 frames, one after another) and
 * DIR/NAME.truth.jsonl (one JSON object per frame: lane lines per row,
 * vehicle and pedestrian boxes, distances and times to collision). The
 * adas view is the driver-assistance frame, 640x560; full is the camera's
 * whole picture (--size, default 1920x1080). --check only reads the scene.
 * ffmpeg shows the frames: ffmpeg -f rawvideo -pix_fmt yuv420p -s 640x560
 * -i NAME.yuv NAME-%03d.png
 */
#include "roadscene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::string scene_path, out_dir = ".", view_name = "adas";
    int w = 1920, h = 1080;
    double fps = 15, from = 0, to = -1;
    bool check = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "roadscene: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--out")
            out_dir = next();
        else if (a == "--view")
            view_name = next();
        else if (a == "--size") {
            if (sscanf(next().c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 ||
                h > 8192) {
                fprintf(stderr, "roadscene: --size WxH\n");
                return 2;
            }
        } else if (a == "--fps")
            fps = atof(next().c_str());
        else if (a == "--from")
            from = atof(next().c_str());
        else if (a == "--to")
            to = atof(next().c_str());
        else if (a == "--check")
            check = true;
        else if (!a.empty() && a[0] != '-' && scene_path.empty())
            scene_path = a;
        else {
            fprintf(stderr, "usage: roadscene SCENE [--out DIR] [--view adas|full] [--size WxH] "
                            "[--fps N] [--from S] [--to S] [--check]\n");
            return 2;
        }
    }
    if (scene_path.empty() || !(fps > 0 && fps <= 120) || (view_name != "adas" && view_name != "full")) {
        fprintf(stderr, "roadscene: a scene file, an fps in 0..120 and --view adas or full\n");
        return 2;
    }
    roadscene::Scene scene;
    std::string err;
    if (!roadscene::load_scene(scene_path, scene, err)) {
        fprintf(stderr, "roadscene: %s\n", err.c_str());
        return 1;
    }
    if (check) {
        printf("%s: %.1f s, %zu vehicles, %zu pedestrians\n", scene.name.c_str(), scene.duration,
               scene.vehicles.size(), scene.pedestrians.size());
        return 0;
    }
    roadscene::Camera cam = scene.camera;
    roadscene::View view = roadscene::View::adas();
    if (view_name == "full") {
        cam = cam.scaled_to(w, h);
        view = roadscene::View::full(cam);
    }
    const int ow = view.out_w, oh = view.out_h, cw = (ow + 1) / 2;
    std::vector<uint8_t> y(size_t(ow) * oh), u(size_t(cw) * ((oh + 1) / 2)), v(u.size());
    const std::string base = out_dir + "/" + scene.name;
    std::ofstream yuv(base + ".yuv", std::ios::binary), truth(base + ".truth.jsonl");
    if (!yuv || !truth) {
        fprintf(stderr, "roadscene: cannot write %s.yuv or .truth.jsonl\n", base.c_str());
        return 1;
    }
    const double end = to >= 0 ? std::min(to, scene.duration) : scene.duration;
    int frames = 0;
    for (int n = 0;; n++) {
        const double t = from + n / fps;
        if (t > end)
            break;
        roadscene::FrameTruth ft;
        roadscene::render(scene, cam, t, view, {y.data(), u.data(), v.data(), ow, oh}, &ft);
        yuv.write(reinterpret_cast<const char *>(y.data()), static_cast<std::streamsize>(y.size()));
        yuv.write(reinterpret_cast<const char *>(u.data()), static_cast<std::streamsize>(u.size()));
        yuv.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size()));
        truth << ft.json() << "\n";
        frames++;
    }
    if (!yuv.flush() || !truth.flush()) {
        fprintf(stderr, "roadscene: writing %s failed\n", base.c_str());
        return 1;
    }
    printf("%s: %d frames of %dx%d in %s.yuv, truth in %s.truth.jsonl\n", scene.name.c_str(), frames,
           ow, oh, base.c_str(), base.c_str());
    return 0;
}
