/*
 * avi_fuzz_seeds.cpp - writes the fuzz target's seed corpus: small
 * recordings as the recorder writes them, closed, left without an index
 * and cut short.
 *
 * Usage: avi_fuzz_seeds DIR
 */
#include "recording_fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    struct Seed {
        const char *name;
        FixtureRecording r;
    } seeds[] = {
        {"closed", {.width = 64, .height = 48, .frames = 12, .bitrate = 50000}},
        {"open", {.width = 64, .height = 48, .frames = 12, .close = false, .bitrate = 50000}},
        {"cut", {.width = 64, .height = 48, .frames = 12, .close = false, .cut_at = 5000, .bitrate = 50000}},
    };
    for (const Seed &s : seeds) {
        std::string path = dir + "/seed_" + s.name;
        if (!write_fixture_recording(path, s.r)) {
            fprintf(stderr, "avi_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
