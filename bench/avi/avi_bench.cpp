/*
 * avi_bench - the AVI writer's throughput against plain buffered writes.
 *
 *   avi_bench [--dir DIR] [--benchmark_...]
 *
 * Google Benchmark's options; after its table one line sets the writer
 * beside its anchor, the plain writes, with the ratio of their times.
 *
 * Both write their files into the same folder: DIR, by default /dev/shm
 * (a tmpfs: the time is the writer's own work and the copy into memory,
 * not the disk's). In a folder on a disk each file is synced when it ends,
 * for both alike, so that both pay for writing their own data back rather
 * than the one that runs second paying for what the first left dirty.
 *
 * One iteration writes one second of a front-camera recording as the
 * recorder does: 27 frames (a key frame of 120 KiB, others of 45 KiB), each
 * followed by its 72-byte header chunk and a 248-byte text chunk, and two
 * 4096-byte audio blocks; the header is rewritten at the key frame. The
 * baseline writes the same payload bytes with fwrite through a stream with
 * the same 0x40000-byte cache. Both report bytes per second and the time per
 * frame; the file is started anew every 30 seconds of data, as a recording
 * rolls over.
 */
#include "kxavi.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFps = 27;
constexpr size_t kKeyBytes = 120 * 1024;
constexpr size_t kFrameBytes = 45 * 1024;
constexpr size_t kAudioBytes = 4096;
constexpr int kSecondsPerFile = 30;

struct Payload {
    std::vector<uint8_t> key = std::vector<uint8_t>(kKeyBytes, 0x5A);
    std::vector<uint8_t> frame = std::vector<uint8_t>(kFrameBytes, 0x3C);
    std::vector<uint8_t> header = std::vector<uint8_t>(72, 0x11);
    std::vector<uint8_t> text = std::vector<uint8_t>(248, 'M');
    std::vector<uint8_t> audio = std::vector<uint8_t>(kAudioBytes, 0);
    size_t bytes_per_second() const
    {
        return key.size() + (kFps - 1) * frame.size() + kFps * (header.size() + text.size()) +
               2 * audio.size();
    }
};

std::string g_dir = "/dev/shm"; /* where both write */
bool g_sync = false;             /* each file synced when it ends (a folder on a disk) */

std::string bench_path(const char *name)
{
    return g_dir + "/" + name + "." + std::to_string(getpid());
}

/* A finished file written back to its disk (when the folder is on one). */
void file_ended(const std::string &path)
{
    if (!g_sync)
        return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool is_tmpfs(const std::string &dir)
{
    struct statfs st;
    return statfs(dir.c_str(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

void BM_AviWriter(benchmark::State &state)
{
    Payload p;
    std::string path = bench_path("avi_bench.avi");
    AVI_HANDLE *avi = nullptr;
    int seconds = 0;
    for (auto _ : state) {
        if (avi == nullptr) {
            avi = AVI_open_output_file(path.c_str());
            if (avi == nullptr) {
                state.SkipWithError("cannot open the file");
                return;
            }
            AVI_set_video(avi, 1920, 1080, kFps, "H264");
            AVI_set_audio(avi, 1, 22050, 16, 1);
            AVI_set_text(avi, 0);
            AVI_set_adas_text(avi, 0);
        }
        for (int f = 0; f < kFps; f++) {
            const std::vector<uint8_t> &v = f == 0 ? p.key : p.frame;
            if (f % 14 == 0)
                AVI_write_audio(avi, p.audio.data(), static_cast<long>(p.audio.size()));
            AVI_write_frame(avi, v.data(), static_cast<long>(v.size()), f == 0);
            AVI_write_data(avi, p.header.data(), static_cast<long>(p.header.size()));
            AVI_write_info(avi, p.text.data(), static_cast<long>(p.text.size()));
            if (f == 0 && AVI_update_header(avi) != 0) {
                avi = nullptr;
                state.SkipWithError("header update failed");
                return;
            }
        }
        if (++seconds % kSecondsPerFile == 0) {
            AVI_close(avi);
            file_ended(path);
            avi = nullptr;
        }
    }
    if (avi != nullptr) {
        AVI_close(avi);
        file_ended(path);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes_per_second()));
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFps),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainBufferedWrites(benchmark::State &state)
{
    Payload p;
    std::string path = bench_path("avi_bench.raw");
    std::vector<char> cache(AVI_STREAM_BUFFER);
    FILE *f = nullptr;
    int seconds = 0;
    for (auto _ : state) {
        if (f == nullptr) {
            f = fopen(path.c_str(), "wb");
            if (f == nullptr) {
                state.SkipWithError("cannot open the file");
                return;
            }
            setvbuf(f, cache.data(), _IOFBF, cache.size());
        }
        for (int n = 0; n < kFps; n++) {
            const std::vector<uint8_t> &v = n == 0 ? p.key : p.frame;
            if (n % 14 == 0)
                fwrite(p.audio.data(), 1, p.audio.size(), f);
            fwrite(v.data(), 1, v.size(), f);
            fwrite(p.header.data(), 1, p.header.size(), f);
            fwrite(p.text.data(), 1, p.text.size(), f);
        }
        if (++seconds % kSecondsPerFile == 0) {
            fclose(f);
            file_ended(path);
            f = nullptr;
        }
    }
    if (f != nullptr) {
        fclose(f);
        file_ended(path);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes_per_second()));
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFps),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* The console table, then the writer against its anchor. */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
                const double seconds_per_second_of_data = r.real_accumulated_time / r.iterations;
                if (r.benchmark_name().rfind("BM_AviWriter", 0) == 0)
                    writer_ = seconds_per_second_of_data;
                else if (r.benchmark_name().rfind("BM_PlainBufferedWrites", 0) == 0)
                    plain_ = seconds_per_second_of_data;
            }
    }
    void PrintRatio() const
    {
        if (writer_ <= 0 || plain_ <= 0)
            return;
        const double mb = Payload().bytes_per_second() / 1e6;
        printf("AVI writer %.1f MB/s (%.3f ms per frame), plain buffered writes %.1f MB/s (%.3f ms per "
               "frame), both in %s (%s): the writer takes %.2fx the time of plain writes\n",
               mb / writer_, writer_ / kFps * 1e3, mb / plain_, plain_ / kFps * 1e3, g_dir.c_str(),
               g_sync ? "on a disk, each file synced when it ends" : "tmpfs", writer_ / plain_);
    }

  private:
    double writer_ = 0;
    double plain_ = 0;
};

} // namespace

BENCHMARK(BM_AviWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBufferedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    /* our one option, out of what Google Benchmark left */
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            g_dir = argv[++i];
        else if (strncmp(argv[i], "--dir=", 6) == 0)
            g_dir = argv[i] + 6;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (access(g_dir.c_str(), W_OK) != 0) {
        fprintf(stderr, "avi_bench: cannot write into %s: %s\n", g_dir.c_str(), strerror(errno));
        return 2;
    }
    g_sync = !is_tmpfs(g_dir);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
