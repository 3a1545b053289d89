/*
 * kx_media_bench.cpp - what the media layer's hot paths cost on this host.
 *
 *   1. Recording queue: pushing records (the copying push of audio and USB
 *      frames, and the encoder's index-only push of a record already in
 *      the ring) and popping them through a session, against a plain
 *      memcpy of the same bytes into a ring of the same size.
 *   2. Encoder stand-in: H.264 at 1920x1080 and 1280x720 on one core (the
 *      thread pinned to one CPU), and JPEG: the encoder's CPU time per
 *      frame (the process's CPU clock: the encoder runs on this thread
 *      only) beside the wall time per frame, which on a busy host also
 *      holds the time the thread waited for its core.
 *
 * Usage: kx_media_bench [--seconds S]   (time per case, default 1)
 * Prints one line per case, the queue's cases beside their memcpy anchor
 * with the ratio of their time per record to it; gates nothing.
 */
#include "KXL_CM.h"
#include "KXL_VE.h"
#include "kxl_host.h"
#include "kxq.h"

#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "../bench_quiet.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/* CPU seconds this process has used so far. */
double cpu_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using kx_bench::Quiet;

void pin_to_one_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        perror("sched_setaffinity");
}

// ---------------------------------------------------------------------------
// Recording queue

void bench_queue(double seconds)
{
    KX_VE_MEMORY_HANDLE mem{};
    {
        Quiet q;
        if (data_queue_init(-1, 2, &mem) != 1) {
            fprintf(stderr, "no recording queue\n");
            return;
        }
    }
    KX_DATA_QUEUE *dq = data_queue_get_memory();
    printf("recording queue (50 MiB ring, 10,000 entries)\n");
    printf("  %-34s %10s %12s %12s %10s %10s\n", "case", "record", "records/s", "MB/s", "ns/record",
           "x memcpy");
    for (uint32_t payload : {4096u, 65536u, 262144u}) {
        std::vector<uint8_t> src(payload, 0x5A);
        double anchor_ns = 0; /* the memcpy row's time per record */
        auto report = [&](const char *what, uint64_t n, double s) {
            const double ns = s / n * 1e9;
            if (anchor_ns == 0)
                anchor_ns = ns;
            printf("  %-34s %9uB %12.0f %12.1f %10.0f %9.2fx\n", what, payload + KX_FSH_SIZE, n / s,
                   n * double(payload + KX_FSH_SIZE) / s / 1e6, ns, ns / anchor_ns);
        };
        {
            Quiet q;
            data_queue_reset();
        }
        /* memcpy of the same bytes into a ring of the same size. */
        std::vector<uint8_t> ring(KXQ_BUFFER_SIZE);
        uint64_t n = 0;
        size_t at = 0;
        auto t0 = Clock::now();
        while (since(t0) < seconds) {
            for (int k = 0; k < 64; k++, n++) {
                if (at + payload + KX_FSH_SIZE > ring.size())
                    at = 0;
                std::memcpy(&ring[at], src.data(), payload + KX_FSH_SIZE);
                at += payload + KX_FSH_SIZE;
            }
        }
        report("memcpy into a ring", n, since(t0));

        /* The copying push (audio, USB camera). */
        n = 0;
        t0 = Clock::now();
        while (since(t0) < seconds) {
            for (int k = 0; k < 64; k++, n++)
                data_queue_push_video3(src.data(), payload, 0, 1, k == 0, 0, 30, nullptr, 0);
        }
        report("push, copying (push_video3)", n, since(t0));

        /* The encoder's push: the record is in the ring already. */
        n = 0;
        t0 = Clock::now();
        while (since(t0) < seconds) {
            for (int k = 0; k < 64; k++, n++) {
                const uint32_t w = static_cast<uint32_t>(data_queue_get_push_wr_idx());
                kx::KX_FSH_FIELDS f;
                f.startcode = KX_FSH_STARTCODE;
                f.fshlength = KX_FSH_SIZE + payload;
                f.v_length = payload;
                kx::fsh_pack(f, std::span<uint8_t>(dq->buffer + w, KX_FSH_SIZE));
                data_queue_push_video2(dq->buffer + w, KX_FSH_SIZE + payload);
            }
        }
        report("push, in place (push_video2)", n, since(t0));

        /* Pops: a session walking records behind the writer (as many as
         * the ring holds without wrapping), and the same with a copy of
         * each record (what a file writer does). */
        const int count = std::min<int>(1500, static_cast<int>(45u * 1024 * 1024 / (payload + 256)));
        int sid;
        {
            Quiet q;
            data_queue_reset();
            sid = data_queue_create_pop(0x1);
            for (int i = 0; i < count + 1; i++)
                data_queue_push_video3(src.data(), payload, 0, 1, 1, 0, 30, nullptr, 0);
            data_queue_pop_reset(sid, 1);
        }
        std::vector<uint8_t> sink(payload + KX_FSH_SIZE);
        for (int copy = 0; copy < 2; copy++) {
            n = 0;
            double spent = 0;
            while (spent < seconds) {
                {
                    Quiet q;
                    data_queue_set_popid(sid, static_cast<int>(dq->push_id) - 1 - count);
                }
                auto t1 = Clock::now();
                for (int k = 0; k < count; k++, n++) {
                    uint8_t *rec = nullptr;
                    if (data_queue_pop(sid, &rec, 0) == 0) {
                        fprintf(stderr, "pop came back empty\n");
                        return;
                    }
                    if (copy)
                        std::memcpy(sink.data(), rec, payload + KX_FSH_SIZE);
                }
                spent += since(t1);
            }
            report(copy ? "pop + memcpy of the record" : "pop (zero copy)", n, spent);
        }
        {
            Quiet q;
            data_queue_close_pop(sid);
        }
    }
    Quiet q;
    data_queue_destroy();
}

// ---------------------------------------------------------------------------
// Encoder

void bench_encoder(uint32_t codec, uint32_t w, uint32_t h, bool noise, double seconds)
{
    constexpr int kFrames = 16;
    std::vector<KX_VID_BUFFER> frames(kFrames);
    if (KXL_CM_Alloc_Buffers(kFrames, frames.data(), w, h, 0) != 0) {
        fprintf(stderr, "no frame buffers\n");
        return;
    }
    uint32_t seed = 12345;
    for (int i = 0; i < kFrames; i++) {
        KXL_VI_Host_Render_Scene(1, 0, static_cast<uint64_t>(i) * 3, w, h, &frames[i]);
        if (!noise)
            continue;
        /* Sensor grain of +-6 luma steps, as a real camera gives. */
        for (size_t p = 0; p < size_t{w} * h; p++) {
            seed = seed * 1664525u + 1013904223u;
            const int v = frames[i].virt[0][p] + static_cast<int>((seed >> 24) % 13) - 6;
            frames[i].virt[0][p] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    KX_VE_MEMORY_HANDLE out_mem = KXL_CM_Alloc_CodecBuffer(4 << 20, 128);
    KX_VE_INFO_STR info{};
    info.Param.CodecType = codec;
    info.Param.Width = w;
    info.Param.Height = h;
    info.Param.GOP = 30;
    info.Param.FPS = 30;
    info.Param.Bitrate = w >= 1920 ? 0xC00000 : 0x600000;
    info.Param.CBREn = 1;
    info.Param.MinQuant = 24;
    info.Param.MaxQuant = 51;
    info.Param.JpegQuality = 90;
    if (KXL_VE_Open(&info) != 0 || KXL_VE_Initialize(&info, codec == KX_AVC_ENC ? &out_mem : nullptr) != 0) {
        fprintf(stderr, "encoder does not open\n");
        return;
    }
    uint64_t n = 0, bytes = 0;
    double worst = 0;
    const auto t0 = Clock::now();
    const double cpu0 = cpu_now();
    while (since(t0) < seconds || n < 30) {
        KX_VE_VIDEO_IN_STR in{};
        in.Width = w;
        in.Height = codec == KX_JPEG_ENC ? (h + 15) / 16 * 16 : h;
        in.PlaneNum = 3;
        for (int p = 0; p < 3; p++)
            in.VideoVirt[p] = frames[n % kFrames].virt[p];
        in.FSHOn = codec == KX_AVC_ENC ? 1 : 0;
        in.StreamWriteOffset = 56;
        KX_VE_STREAM_OUT_STR out{};
        const auto f0 = Clock::now();
        const int rc = codec == KX_AVC_ENC ? KXL_VE_Encode_Frame(&info, &in, &out)
                                           : KXL_VE_JpegEncode_Frame(&info, &in, &out);
        worst = std::max(worst, since(f0));
        if (rc != 0) {
            fprintf(stderr, "encode failed\n");
            break;
        }
        bytes += out.StreamSize;
        n++;
    }
    const double cpu = cpu_now() - cpu0;
    const double s = since(t0);
    printf("  %-6s %4ux%-4u %-12s %8.2f %8.2f %8.2f %7.1f %8.1f %10.0f\n", codec == KX_AVC_ENC ? "H.264" : "JPEG", w,
           h, noise ? "road+grain" : "road", cpu / n * 1e3, s / n * 1e3, worst * 1e3, n / cpu, n / s,
           bytes * 8.0 / n * 30 / 1000);
    KXL_VE_Terminate(&info);
    KXL_CM_Free_CodecBuffer(&out_mem);
    KXL_CM_FreeMemory(kFrames, frames.data(), 0);
}

} // namespace

void usage(FILE *to)
{
    fprintf(to, "usage: kx_media_bench [--seconds S]\n"
                "  -s, --seconds S  time per case in seconds (default 1; the encoder cases take 3 S)\n"
                "  -h, --help       this text\n");
}

int main(int argc, char **argv)
{
    double seconds = 1.0;
    static const option longopts[] = {
        {"seconds", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "s:h", longopts, nullptr)) != -1;) {
        switch (c) {
        case 's': {
            char *end = nullptr;
            seconds = strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
                fprintf(stderr, "kx_media_bench: --seconds takes a positive number, not \"%s\"\n", optarg);
                return 2;
            }
            break;
        }
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "kx_media_bench: unexpected argument \"%s\"\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    pin_to_one_cpu();
    bench_queue(seconds);
    printf("encoder stand-in, one core (OpenH264, libjpeg-turbo): per frame, the encoder's CPU time and the wall "
           "time\n");
    printf("  %-6s %-9s %-12s %8s %8s %8s %7s %8s %10s\n", "codec", "size", "picture", "CPU ms", "wall ms",
           "wall max", "CPU fps", "wall fps", "kbit/s@30");
    for (bool noise : {false, true}) {
        bench_encoder(KX_AVC_ENC, 1920, 1080, noise, seconds * 3);
        bench_encoder(KX_AVC_ENC, 1280, 720, noise, seconds * 3);
    }
    bench_encoder(KX_JPEG_ENC, 1920, 1080, false, seconds);
    bench_encoder(KX_JPEG_ENC, 1280, 720, false, seconds);
    return 0;
}
