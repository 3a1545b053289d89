/*
 * kxscreen - saves what a screen of a board root shows as a PNG file.
 *
 *   kxscreen [--root DIR] SCREEN OUT.png
 *
 * SCREEN is lcd (the LCD, /dev/fb0, upright as the panel shows its portrait
 * memory), hdmi (the HDMI output) or gfb0-gfb3
 * (the virtual frame buffers the GUI draws into). The root is --root, or
 * $KX_ROOT, or ./board-root.
 */
#include "screen_png.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char **argv)
{
    std::string root;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "--root") == 0) {
        root = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: kxscreen [--root DIR] lcd|hdmi|gfb0..gfb3 OUT.png\n");
        return 2;
    }
    if (root.empty())
        root = getenv("KX_ROOT") != nullptr ? getenv("KX_ROOT") : "board-root";
    root = std::filesystem::absolute(root).lexically_normal().string();
    setenv("KX_ROOT", root.c_str(), 1);
    ScreenPicture pic;
    std::string err;
    if (!screen_read(argv[arg], pic, err) || !png_write(argv[arg + 1], pic, err)) {
        fprintf(stderr, "kxscreen: %s\n", err.c_str());
        return 1;
    }
    printf("%s: %ux%u from %s\n", argv[arg + 1], pic.width, pic.height, argv[arg]);
    return 0;
}
