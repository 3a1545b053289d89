/*
 * avi_read_fuzz.cpp - libFuzzer target for the AVI reader and the players'
 * demultiplexer: whatever bytes a card file holds, opening, indexing,
 * seeking and reading it, and repairing it as the card check does, stay
 * inside the file and the buffers.
 *
 * Built with clang, AddressSanitizer and UndefinedBehaviorSanitizer when
 * clang is installed; the test runs it for a bounded time from a corpus
 * seeded with our own recordings (avi_fuzz_seeds).
 */
#include "demux.avi.h"
#include "system.setup.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

/* The writer stamps the manufacturer setup into a header it rewrites. */
MFT_SETUP stMsetup;

namespace {

/* The input as a file the reader opens by name; -1 when it cannot be made. */
int as_file(const uint8_t *data, size_t size, std::string *path)
{
    int fd = memfd_create("avi", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    *path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

void play(const std::string &path)
{
    AVI_HANDLE *avi = nullptr;
    if (demux_avi_open(path.c_str(), &avi) != 0)
        return;
    static std::vector<uint8_t> buf(512 * 1024);
    int32_t v = 0, w = 0, h = 0;
    for (int ch = 0; ch < AVI_MAX_VIDEO_STREAMS; ch++) {
        demux_avi_get_resolution(avi, ch, &w, &h);
        demux_avi_get_video_fps(avi, ch, &v);
    }
    demux_avi_get_video_tracks(avi, &v);
    demux_avi_get_audio_tracks(avi, &v);
    demux_avi_get_video_duration(avi, &v);
    demux_avi_get_audio_duration(avi, &v);
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < 1000; i++) {
            int32_t ch = 0, size = 0, key = 0;
            if (demux_avi_video_frame(avi, &ch, buf.data(), buf.size(), &size, &key) != 0 || size == 0)
                break;
            demux_avi_get_position(avi, &v);
        }
        for (int i = 0; i < 1000; i++) {
            int32_t n = 0;
            if (demux_avi_audio_frame(avi, buf.data(), buf.size(), &n) != 0 || n == 0)
                break;
            demux_avi_get_audio_position(avi, &v);
        }
        demux_avi_seek(avi, 700);
        demux_avi_seek_audio(avi, 700);
    }
    demux_avi_close(avi);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path;
    int fd = as_file(data, size, &path);
    if (fd < 0)
        return 0;
    play(path);
    close(fd);

    /* the card check's repair writes a new index and header into the file */
    fd = as_file(data, size, &path);
    if (fd < 0)
        return 0;
    AVI_HANDLE *avi = AVI_open_input_file(path.c_str(), 1, 1);
    if (avi != nullptr)
        AVI_close(avi);
    close(fd);
    return 0;
}
