/*
 * card_history.cpp - recordings of earlier days on the simulated card.
 *
 * Each recording is 30 s of 1920x1080 H.264 at the recorder's bit rate with
 * its audio and text tracks (recording_fixture.h), named and timed as the
 * recorder names them, one after the other. The normal folder is filled up
 * to a margin below its share of the card, worked out as the file manager
 * works it out (70 % of what the listed recordings take plus the free space
 * beyond a 200 MiB reserve); the last recording is a shorter one that
 * brings the folder to within the margin, so that the board's first
 * recordings take it over its share however slowly it records.
 */
#include "card_history.h"

#include "board_files.h"

#include "kx_board.h"
#include "kx_card.h"
#include "recording_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 30;
constexpr int kFps = 27;
constexpr int kBitrate = 1600000; /* what the recorder's encoder gives on the road */
constexpr uint64_t kReserveKiB = 200 * 1024;
constexpr int kNormalShare = 70;

std::string stamp(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char s[32];
    strftime(s, sizeof(s), "%Y%m%d_%H%M%S", &tm);
    return s;
}

/* What a file takes as the file manager counts it: its blocks in KiB. */
uint64_t kib(const std::string &host)
{
    struct stat st;
    BoardFile file(host);
    if (!file.ok() || fstat(file.fd(), &st) != 0)
        return 0;
    uint64_t k = static_cast<uint64_t>(st.st_blocks) * 512 / 1024;
    return k == 0 ? 1 : k;
}

/* One recording of the given length starting at t; its board path. */
bool write_one(const std::string &top, const char *folder, char kind, time_t t,
               std::vector<std::string> &out, std::string &err, int frames = kSeconds * kFps,
               bool small = false)
{
    /* never over a recording the card holds: the next free second's name */
    std::string name;
    for (int later = 0;; later++, t++) {
        name = std::string("/") + folder + "/" + stamp(t) + "_" + kind + "1.avi";
        struct stat st;
        if (lstat((top + name).c_str(), &st) != 0 && errno == ENOENT)
            break;
        if (later == 60) {
            err = "the card holds recordings under every name of the minute of " + top + name;
            return false;
        }
    }
    FixtureRecording r;
    r.width = small ? 640 : 1920;
    r.height = small ? 360 : 1080;
    r.fps = kFps;
    r.frames = frames;
    r.start_sec = static_cast<uint32_t>(t);
    r.bitrate = small ? kBitrate / 8 : kBitrate;
    /* a name of its own on the card, made there (never through a link);
     * the fixture's writer is handed that very file */
    const int fd = board_create(top + name);
    if (fd < 0) {
        err = "cannot make " + top + name + ": " + strerror(-fd);
        return false;
    }
    const bool written = write_fixture_recording("/proc/self/fd/" + std::to_string(fd), r);
    close(fd);
    if (!written) {
        err = "cannot write " + top + name;
        return false;
    }
    out.push_back("/mnt/mmc" + name);
    return true;
}

uint64_t listed_kib(const std::string &top, const std::vector<std::string> &files)
{
    uint64_t total = 0;
    for (const std::string &f : files)
        total += kib(top + f.substr(8)); /* behind "/mnt/mmc" */
    return total;
}

/* The normal folder's share in KiB as the file manager works it out, or 0
 * without statfs. */
uint64_t normal_limit_kib(const std::string &top, const std::vector<std::string> &normal,
                          const std::vector<std::string> &event)
{
    struct statfs st;
    if (kx_statfs(KX_CARD_MOUNT_POINT, &st) != 0)
        return 0;
    uint64_t cur = listed_kib(top, normal) + listed_kib(top, event);
    uint64_t avail = static_cast<uint64_t>(st.f_bsize) / 1024 * st.f_bavail;
    uint64_t remain = avail > kReserveKiB ? avail - kReserveKiB : 0;
    return (cur + remain) / 100 * kNormalShare;
}

/* Mounts the card for filling it and makes its two folders; top is the
 * mount point's host path. */
bool mount_card_folders(std::string &top, std::string &err)
{
    if (kx_mount(KX_CARD_DEVICE, KX_CARD_MOUNT_POINT, "vfat", 0, nullptr) != 0) {
        err = "cannot mount the card to fill it";
        return false;
    }
    top = kx_path(KX_CARD_MOUNT_POINT);
    board_make_folders(top + "/normal");
    board_make_folders(top + "/event");
    return true;
}

} // namespace

bool card_history_write(const CardHistory &h, std::vector<std::string> &normal,
                        std::vector<std::string> &event, std::string &err)
{
    std::string top;
    if (!mount_card_folders(top, err))
        return false;
    time_t start = h.ends_at - 24 * 3600;
    bool ok = true;
    uint64_t event_written = 0;
    for (time_t t = start + 15; ok && event_written < h.event_bytes; t += 50 * 60) {
        ok = write_one(top, "event", 'E', t, event, err);
        if (ok)
            event_written += kib(top + event.back().substr(8)) * 1024;
    }
    const uint64_t margin = h.normal_margin / 1024;
    time_t t = start;
    for (; ok && t < h.ends_at; t += kSeconds) {
        uint64_t limit = normal_limit_kib(top, normal, event);
        if (limit == 0) {
            err = "no statfs of the card";
            ok = false;
            break;
        }
        uint64_t one = normal.empty() ? 8 * 1024 : kib(top + normal.back().substr(8));
        if (listed_kib(top, normal) + one + margin > limit)
            break;
        ok = write_one(top, "normal", 'I', t, normal, err);
    }
    /* A shorter last one up to the margin, sized at the full recordings'
     * bytes per frame with 5 % to spare so that it stays below. */
    if (ok && !normal.empty() && t < h.ends_at) {
        uint64_t limit = normal_limit_kib(top, normal, event);
        uint64_t listed = listed_kib(top, normal);
        uint64_t per_frame = kib(top + normal.back().substr(8)) * 1024 / (kSeconds * kFps) + 1;
        uint64_t room = limit > listed + margin ? limit - listed - margin : 0;
        int frames = static_cast<int>(room * 1024 / 100 * 95 / per_frame);
        if (frames >= kFps)
            ok = write_one(top, "normal", 'I', t, normal, err, std::min(frames, kSeconds * kFps));
        if (ok && listed_kib(top, normal) + margin > normal_limit_kib(top, normal, event)) {
            board_remove(top + normal.back().substr(8)); /* over after all: not kept */
            normal.pop_back();
        }
    }
    kx_umount2(KX_CARD_MOUNT_POINT, 0);
    return ok;
}

bool card_recent_write(int count, time_t ends_at, std::vector<std::string> &normal,
                       std::vector<std::string> &event, std::string &err)
{
    std::string top;
    if (!mount_card_folders(top, err))
        return false;
    constexpr int kRecentSeconds = 30;
    bool ok = true;
    for (int i = 0; ok && i < count; i++) {
        time_t t = ends_at - 3600 + 60 * i;
        ok = write_one(top, "normal", 'I', t, normal, err, kRecentSeconds * kFps, true);
        if (ok && i % 3 == 0)
            ok = write_one(top, "event", 'E', t + 20, event, err, kRecentSeconds * kFps, true);
    }
    kx_umount2(KX_CARD_MOUNT_POINT, 0);
    return ok;
}
