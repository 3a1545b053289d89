/*
 * camera_video_test.cpp - the user's video read as untrusted input: what
 * ffprobe and ffmpeg see of the host in their sandbox, each attempt checked
 * against a canary on the host; the room the camera's frames take on disks
 * of set sizes; and what is taken of a video that is cut, lies about its
 * length or names other files.
 */
#include "camera_video.h"
#include "host_disk.h"
#include "kx_test.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint64_t kFrameBytes = 1920 * 1080 * 3 / 2;
constexpr uint64_t kRoomKept = kHostDiskReserveBytes + kHostDiskLowBytes;

/* Each test runs as a launcher does: with a range of the board's host ids
 * leased for it. */
class CameraVideoTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(board_ids_take(ids_, why)) << why;
        sandbox_.ids = ids_.first;
    }
    void TearDown() override { board_ids_release(ids_); }

    /* argv run in the sandbox with video as its descriptor 3 (-1: none) */
    struct Ran {
        VideoSandboxRun::End end = VideoSandboxRun::End::Itself;
        int status = -1;
        std::string out, said;
    };
    Ran run(const std::vector<std::string> &argv, int video, int limit_s = 60)
    {
        Ran ran;
        VideoSandboxRun r;
        r.video = video;
        r.limit_s = limit_s;
        r.out = [&](std::string_view text) {
            ran.out.append(text);
            return true;
        };
        std::string why;
        EXPECT_TRUE(camera_video_sandbox_run(sandbox_, argv, r, why)) << why;
        ran.end = r.end;
        ran.status = r.status;
        ran.said = r.said;
        return ran;
    }

    /* The video at path turned as kxsim turns it, for a root under at: the
     * status, what it said (err, and what it printed), the frames made. */
    struct Turned {
        int rc = -1;
        std::string err, printed;
        long count = 0;
        uint64_t bytes = 0;
    };
    Turned turn(const std::string &path, const std::string &at, const std::string &raw_size = "")
    {
        Turned t;
        CameraVideo video;
        testing::internal::CaptureStdout();
        t.rc = camera_video_open(path, raw_size, video, t.err);
        if (t.rc == 0)
            t.rc = camera_video_prepare(video, at + "/root", sandbox_, t.err);
        fflush(stdout);
        t.printed = testing::internal::GetCapturedStdout();
        t.count = video.count;
        struct stat st;
        if (video.frames.ok() && fstat(video.frames.get(), &st) == 0)
            t.bytes = static_cast<uint64_t>(st.st_size);
        return t;
    }

    BoardIds ids_;
    VideoSandbox sandbox_;
    kxtest::ScratchDir scratch{"camera_video_test"};
    const std::string &dir_ = scratch.path();
};

std::string make_clip(const std::string &path, const std::string &source, const std::string &options = "-c:v mpeg4")
{
    EXPECT_EQ(kxtest::run_command("ffmpeg -v error -nostdin -y -f lavfi -i " + source + " " + options + " '" + path +
                                  "'"),
              0)
        << path;
    return path;
}

/* A disk of a set size: a tmpfs in the test's own mount namespace. */
struct SmallDisk {
    std::string at;
    SmallDisk(const std::string &path, int mib) : at(path)
    {
        std::string why;
        EXPECT_TRUE(kxtest::own_mount_namespace(&why)) << why;
        EXPECT_EQ(mkdir(at.c_str(), 0755), 0) << strerror(errno);
        EXPECT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(mib) + "m").c_str()), 0)
            << strerror(errno);
    }
    ~SmallDisk() { umount2(at.c_str(), MNT_DETACH); }
    uint64_t room() const
    {
        struct statvfs st;
        return statvfs(at.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
    }
};

/* An .mp4 (its index at the front) whose header says a tenth of its
 * length: the durations of the movie, its track and its media, patched. */
std::string lying_mp4(const std::string &dir)
{
    const std::string honest = make_clip(dir + "/honest.mp4", "testsrc=size=160x90:rate=25:duration=4",
                                         "-c:v mpeg4 -movflags +faststart");
    std::string bytes = kxtest::read_file(honest);
    /* each box's version 0 duration: bytes after its name */
    for (const auto &[box, at] : {std::pair<const char *, size_t>{"mvhd", 20}, {"tkhd", 24}, {"mdhd", 20}}) {
        const size_t p = bytes.find(box);
        if (p == std::string::npos || bytes[p + 4] != 0)
            return "";
        uint32_t d = 0;
        for (int i = 0; i < 4; i++)
            d = d << 8 | static_cast<uint8_t>(bytes[p + at + i]);
        d /= 10;
        for (int i = 0; i < 4; i++)
            bytes[p + at + i] = static_cast<char>(d >> (24 - 8 * i));
    }
    kxtest::write_file(dir + "/lying.mp4", bytes);
    return dir + "/lying.mp4";
}

} // namespace

/* What ffprobe and ffmpeg may reach in their sandbox: the video they are
 * given, read-only, and nothing else of the host. A playlist naming a
 * video in a folder only root may enter, a secret there, a descriptor the
 * launcher holds, the host's loopback, its processes, its files: each
 * attempt is checked against the canary on the host. */
TEST_F(CameraVideoTest, TheSandboxSeesTheVideoItIsGivenAndNothingElseOfTheHost)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string hidden = dir_ + "/root-only", secret = hidden + "/secret.txt";
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    kxtest::write_file(secret, "the host's secret\n");
    make_clip(hidden + "/secret.ts", "testsrc=size=160x90:rate=25:duration=1", "-c:v mpeg4 -f mpegts");
    const std::string playlist_text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" +
                                      hidden + "/secret.ts\n#EXT-X-ENDLIST\n";
    kxtest::write_file(dir_ + "/play.m3u8", playlist_text);
    const UniqueFd video(open((dir_ + "/play.m3u8").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(video.ok());
    /* a descriptor of the launcher's that is not close-on-exec */
    const UniqueFd held(open(secret.c_str(), O_RDONLY));
    ASSERT_TRUE(held.ok());
    /* a listener on the host's loopback */
    const UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    const struct {
        const char *what;
        std::vector<std::string> argv;
        bool done; /* it ends with status 0 */
        const char *says; /* in what it printed, or nullptr */
    } cases[] = {
        {"the video, through its descriptor", {"/usr/bin/cat", "/proc/self/fd/3"}, true, "#EXTM3U"},
        {"the file the playlist names, as ffprobe follows it",
         {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
          "file:/proc/self/fd/3"},
         false, "Error when loading first segment"},
        {"a host file by its path", {"/usr/bin/cat", secret}, false, "No such file"},
        {"a descriptor the launcher holds", {"/bin/sh", "-c", "cat /proc/self/fd/" + std::to_string(held.get())}, false,
         nullptr},
        {"the video written through its descriptor", {"/bin/sh", "-c", "echo changed >/proc/self/fd/3"}, false,
         nullptr},
        {"a file made in its /", {"/bin/sh", "-c", "echo x >/made"}, false, "Read-only file system"},
        {"the host's /usr written", {"/bin/sh", "-c", "echo x >/usr/made"}, false, nullptr},
        {"the host's loopback", {"/usr/bin/ffprobe", "-v", "error", "tcp://127.0.0.1:" + port}, false, nullptr},
        {"its /: /usr, the loader's files, its own /proc and /dev", {"/usr/bin/ls", "-A", "/"}, true,
         "bin\ndev\netc\nlib\nlib64\nproc\nsbin\nusr\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = run(c.argv, video.get());
        EXPECT_EQ(ran.end, VideoSandboxRun::End::Itself);
        EXPECT_EQ(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0, c.done) << ran.status << "\n" << ran.said;
        if (c.says != nullptr) {
            EXPECT_NE((ran.out + ran.said).find(c.says), std::string::npos) << ran.out << ran.said;
        }
        EXPECT_EQ((ran.out + ran.said).find("the host's secret"), std::string::npos) << ran.out << ran.said;
    }
    /* no capability; the board's ids on the host; its own processes only */
    const Ran status = run({"/bin/sh", "-c", "grep -E '^Cap(Inh|Prm|Eff|Amb)' /proc/self/status; cat /proc/self/uid_map"},
                           video.get());
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_NE(status.out.find(std::string(set) + ":\t0000000000000000"), std::string::npos) << status.out;
    EXPECT_TRUE(std::regex_search(status.out, std::regex("\\s0\\s+" + std::to_string(ids_.first) + "\\s+" + std::to_string(kBoardUserIds) + "\\s")))
        << status.out;
    const Ran processes = run({"/bin/sh", "-c", "ls /proc | grep -c '^[0-9]'"}, video.get());
    EXPECT_LE(std::stoi("0" + processes.out), 8) << processes.out;
    EXPECT_EQ(kxtest::read_file(dir_ + "/play.m3u8"), playlist_text) << "the video as it was";
    EXPECT_LT(accept(listener.get(), nullptr, nullptr), 0) << "no connection reached the host's loopback";

    /* its time ends it, and what it started */
    const auto started = std::chrono::steady_clock::now();
    const Ran slept = run({"/bin/sh", "-c", "sleep 6017 & sleep 6017"}, -1, 1);
    EXPECT_EQ(slept.end, VideoSandboxRun::End::Time);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(kxtest::wait_until([] { return kxtest::run_command("pgrep -x -f 'sleep 6017'") == 1; }, 10s))
        << "nothing of it left running";
}

/* A video whose camera frames or copy would not fit on the host's disk
 * beside the room boards keep there is refused, saying the room they need
 * and the room there is, before a byte is written: the disk's room is
 * watched while it is looked into, and is afterwards what it was, to the
 * byte. An hour of black at 64x64 is a 100 KiB .mp4 (its index at its end)
 * and 282 GiB of camera frames; an .mp4 grown to 200 MiB (a sparse tail
 * after its data) has a copy that does not fit. An MPEG-TS tells its length
 * only where it can be read at its end, in its copy: refused once the copy
 * is made, which goes with it. */
TEST_F(CameraVideoTest, AVideoWhoseFramesOrCopyDoNotFitIsRefusedBeforeTheDiskIsTouched)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string hour = make_clip(dir_ + "/hour.mp4", "color=black:size=64x64:rate=1:duration=3600");
    const std::string mkv = make_clip(dir_ + "/five.mkv", "testsrc=size=64x64:rate=25:duration=5");
    const std::string grown = make_clip(dir_ + "/grown.mp4", "testsrc=size=64x64:rate=25:duration=4",
                                        "-c:v mpeg4 -movflags +faststart");
    const std::string grown_ts = make_clip(dir_ + "/grown.ts", "testsrc=size=64x64:rate=25:duration=4",
                                           "-c:v mpeg4 -f mpegts");
    for (const std::string &path : {grown, grown_ts})
        ASSERT_EQ(truncate(path.c_str(), 200 << 20), 0) << strerror(errno);
    const std::string ts = make_clip(dir_ + "/ten.ts", "testsrc=size=64x64:rate=25:duration=10", "-c:v mpeg4 -f mpegts");
    kxtest::write_file(dir_ + "/many.yuv", std::string(100 * 64 * 32 * 3 / 2, '\x80'));
    SmallDisk disk(dir_ + "/disk", 256);
    const std::string has = "the host's disk holding " + disk.at + "/root has 25[0-9] MiB free";
    const std::string frames_take = " in all, and " + has + ": make room there";
    const struct {
        const char *what;
        std::string path, raw_size;
        std::string says; /* a regular expression */
        bool untouched;   /* refused before a byte is written */
    } cases[] = {
        {"an hour in an .mp4's header", hour, "",
         "\\(97227 frames of 1920x1080, 3600.0 s at 27 frames a second\\), beside the copy of it that ffmpeg reads "
         "\\([0-9]+ KiB\\).*" + frames_take,
         true},
        {"five seconds of .mkv", mkv, "", "\\(162 frames of 1920x1080, 5.0 s at 27 frames a second\\).*" + frames_take,
         true},
        {"an .mp4 whose copy does not fit", grown, "",
         "\\(135 frames of 1920x1080, 4.0 s .*beside the copy of it that ffmpeg reads \\(200 MiB\\).*" + frames_take,
         true},
        {"an MPEG-TS whose copy does not fit", grown_ts, "",
         has + ", and the copy of " + grown_ts + " that ffmpeg reads \\(200 MiB\\) with the 128 MiB boards keep there "
               "needs 328 MiB, before its frames",
         true},
        {"an MPEG-TS, its length in its copy", ts, "", "\\(297 frames of 1920x1080, 10.0 s .*" + frames_take, false},
        {"a raw video's frames", dir_ + "/many.yuv", "64x32",
         "\\(100 frames of 1920x1080, 3.7 s at 27 frames a second\\) and the 128 MiB.*" + frames_take, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = disk.room();
        std::atomic<bool> done{false};
        std::atomic<uint64_t> least{before};
        std::thread watch([&] {
            while (!done) {
                least = std::min<uint64_t>(least, disk.room());
                std::this_thread::sleep_for(200us);
            }
        });
        const Turned t = turn(c.path, disk.at, c.raw_size);
        done = true;
        watch.join();
        EXPECT_EQ(t.rc, 2) << t.err;
        EXPECT_TRUE(std::regex_search(t.err, std::regex(c.says))) << t.err;
        if (c.untouched) {
            EXPECT_EQ(least.load(), before) << "the least room seen while it was looked into";
        }
        EXPECT_EQ(disk.room(), before) << "the disk as it was";
    }
}

/* A video whose length ffprobe cannot tell (a raw H.264 stream) is turned
 * within the room the host's disk has over what boards keep there: ffmpeg
 * is stopped before the room falls under it (a board beside it cuts its
 * power only under that), and said. */
TEST_F(CameraVideoTest, AVideoOfNoKnownLengthIsStoppedBeforeTheRoomBoardsKeep)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string stream = make_clip(dir_ + "/stream.h264", "color=black:size=64x64:rate=27:duration=100",
                                         "-c:v libx264 -f h264");
    SmallDisk disk(dir_ + "/disk", 320);
    const uint64_t before = disk.room();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> least{before};
    std::thread watch([&] {
        while (!done) {
            least = std::min<uint64_t>(least, disk.room());
            std::this_thread::sleep_for(1ms);
        }
    });
    const Turned t = turn(stream, disk.at);
    done = true;
    watch.join();
    EXPECT_EQ(t.rc, 1) << t.err;
    EXPECT_NE(t.printed.find("ffprobe cannot tell how long " + stream + " is: its camera frames may take the "),
              std::string::npos)
        << t.printed;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t.err, m, std::regex("has ([0-9]+) MiB free: ffmpeg is stopped at ([0-9]+) frames of " +
                                                       stream + " before they take the 128 MiB boards keep there")))
        << t.err;
    /* the room over what boards keep, in whole frames */
    EXPECT_NEAR(std::stol(m[2]), static_cast<double>(before - kRoomKept) / kFrameBytes, 1.0) << t.err;
    EXPECT_GE(least.load(), kRoomKept) << "the least room seen";
    EXPECT_EQ(disk.room(), before) << "nothing of the frames left";
}

/* What ffmpeg turns of a video is taken and said where it is not all the
 * video gives: an .mp4 cut in the middle of its data (its header, at the
 * front, whole), one whose header says a tenth of its length (ffmpeg is
 * stopped at the frames that length allows); a normal .mp4, its index at
 * the end, is all taken. A playlist, a list of files and a live playlist
 * are refused at once with what they are. */
TEST_F(CameraVideoTest, WhatFfmpegTurnsIsTakenAndSaidAndAPlaylistIsRefused)
{
    KX_REQUIRE_TOOL("ffmpeg");
    const std::string whole = make_clip(dir_ + "/whole.mp4", "testsrc=size=160x90:rate=25:duration=4",
                                        "-c:v mpeg4 -movflags +faststart");
    const std::string bytes = kxtest::read_file(whole);
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    kxtest::write_file(dir_ + "/cut.mp4", bytes.substr(0, mdat + (bytes.size() - mdat) / 2));
    const std::string lying = lying_mp4(dir_);
    ASSERT_NE(lying, "");
    const std::string at_end = make_clip(dir_ + "/at_end.mp4", "testsrc=size=160x90:rate=30:duration=2");
    ASSERT_LT(kxtest::read_file(at_end).find("mdat"), kxtest::read_file(at_end).find("moov")) << "its index at the end";
    const std::string segments = "#EXTINF:2.0,\n" + dir_ + "/at_end.mp4\n";
    kxtest::write_file(dir_ + "/play.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + segments + "#EXT-X-ENDLIST\n");
    kxtest::write_file(dir_ + "/live.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + segments);
    kxtest::write_file(dir_ + "/list.txt", "ffconcat version 1.0\nfile " + at_end + "\n");
    const struct {
        const char *what;
        std::string path;
        int rc;
        long count; /* the frames taken, -1: not checked */
        std::string says;
    } cases[] = {
        {"cut in the middle", dir_ + "/cut.mp4", 0, -1, " s of the 4.0 s " + dir_ + "/cut.mp4 gives into camera frames"},
        {"a header that lies", lying, 0, 11 + 27,
         "kxsim: " + lying + " gives more frames than its length of 0.4 s: ffmpeg is stopped at 38 frames, 1.4 s"},
        {"its index at the end", at_end, 0, 54, ""},
        {"a playlist", dir_ + "/play.m3u8", 2, -1, " is a hls file, a playlist or list that names other files"},
        {"a live playlist with another name", dir_ + "/live.mp4", 2, -1, " is a hls file"},
        {"a list of files", dir_ + "/list.txt", 2, -1, " is a concat file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const Turned t = turn(c.path, dir_);
        EXPECT_EQ(t.rc, c.rc) << t.err;
        EXPECT_NE((t.printed + t.err).find(c.says), std::string::npos) << t.printed << t.err;
        if (c.rc == 0) {
            EXPECT_EQ(t.bytes, static_cast<uint64_t>(t.count) * kFrameBytes);
        }
        if (c.count >= 0) {
            EXPECT_EQ(t.count, c.count) << t.printed;
        }
        if (c.rc == 2) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "never a wait on a playlist";
        }
    }
}
