/*
 * avtpcast_stream_test.cpp - the camera streaming tool end to end on a
 * veth pair in a network namespace of the test's own: the media layer
 * encodes, the tool sends, dumpcap captures on the other end; tshark's
 * IEEE 1722 dissector reads the capture, the frames put back together
 * from it equal the frames the media layer produced, and ffprobe reads
 * the channels as H.264 of their configured sizes.
 */
#include "avtp.encoder.h"
#include "avtp.main.h"
#include "avtp.sender.h"
#include "avtp_test_net.h"
#include "kx/kx_fsh.h"
#include "kx_test.h"
#include "process.h"
#include "sml.h"

#include <csignal>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using avtptest::Packet;
using namespace std::chrono_literals;

namespace {

/* A program run in the namespace, its output in files of the test's folder. */
class Spawned {
  public:
    Spawned(const kxtest::NetNs &ns, std::vector<std::string> argv, const std::string &out,
            const std::string &err)
        : out_(out), err_(err)
    {
        std::vector<std::string> all = {"ip", "netns", "exec", ns.name()};
        all.insert(all.end(), argv.begin(), argv.end());
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            if (freopen(out.c_str(), "w", stdout) == nullptr || freopen(err.c_str(), "w", stderr) == nullptr)
                _exit(126);
            std::vector<char *> args;
            for (std::string &a : all)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp("ip", args.data());
            _exit(127);
        }
    }
    ~Spawned() { stop(SIGKILL); }
    /* Ends it with the signal and waits; its exit status, or -1. */
    int stop(int sig)
    {
        if (pid_ <= 0)
            return status_;
        kill(pid_, sig);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    /* Waits for it to end on its own. */
    int wait_exit(std::chrono::seconds bound)
    {
        int st = 0;
        if (!kxtest::wait_until([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, bound))
            return -2;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string out() const { return kxtest::read_file(out_); }
    std::string err() const { return kxtest::read_file(err_); }

  private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

/* dumpcap on vB, writing the AVTP frames to a classic pcap file. */
class Capture {
  public:
    Capture(const kxtest::NetNs &ns, const std::string &dir)
        : file_(dir + "/avtp.pcap"),
          run_(ns, {"dumpcap", "-q", "-P", "-B", "64", "-i", "vB", "-f", "ether proto 0x22f0", "-w", file_},
               dir + "/dumpcap.out", dir + "/dumpcap.err")
    {
        /* dumpcap writes the file's header once it captures */
        ready_ = kxtest::wait_until([this] { return size() >= 24; }, 60s);
    }
    bool ready() const { return ready_; }
    off_t size() const
    {
        struct stat st;
        return stat(file_.c_str(), &st) == 0 ? st.st_size : 0;
    }
    /* Stops the capture (dumpcap writes out what it holds) and reads it. */
    std::vector<Packet> finish()
    {
        run_.stop(SIGINT);
        return avtptest::read_pcap(file_);
    }
    const std::string &file() const { return file_; }
    std::string err() const { return run_.err(); }

  private:
    std::string file_;
    Spawned run_;
    bool ready_ = false;
};

/* What the media layer produced: every video record of the witness session. */
struct Witness {
    std::mutex m;
    std::vector<std::vector<uint8_t>> frames[2];
    size_t count(int ch)
    {
        std::lock_guard lock(m);
        return frames[ch].size();
    }
} g_witness;

int32_t witness_cb(void *, int8_t *record)
{
    const std::span<const uint8_t> h(reinterpret_cast<const uint8_t *>(record), KX_FSH_SIZE);
    const uint32_t len = kx::fsh_get(h, kx::FshField::v_length);
    const uint32_t ch = kx::fsh_get(h, kx::FshField::v_ch_id_l);
    if (len == 0 || ch > 1)
        return 0;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(record) + KX_FSH_SIZE;
    std::lock_guard lock(g_witness.m);
    g_witness.frames[ch].emplace_back(data, data + len);
    return 0;
}

/* tshark's reading of the capture: one line per packet. */
std::vector<std::string> tshark_lines(const std::string &file, std::string *raw)
{
    kxtest::run_command("tshark -n -r " + file +
                            " -T fields -E separator=, -e ieee1722.subtype -e iec61883.seqnum"
                            " -e iec61883.stream_data_len -e iec61883.dbc -e iec61883.tag -e iec61883.channel"
                            " -e iec61883.sid -e iec61883.dbs -e iec61883.stream_id",
                        raw);
    std::vector<std::string> lines;
    std::istringstream in(*raw);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

/* What tshark must read in a packet, from its bytes. */
std::string expected_dissection(const Packet &p)
{
    char line[160];
    snprintf(line, sizeof(line), "0x00,0x%02x,%u,0x%02x,0x01,31,63,0x06,0x024b584156313352", p.seq(), p.length(),
             p.bytes[41]);
    return line;
}

/* ffprobe's codec, width and height of a raw H.264 stream. */
std::string probe(const std::string &file)
{
    std::string out;
    kxtest::run_command("ffprobe -v error -f h264 -select_streams v:0 -show_entries stream=codec_name,width,height"
                        " -of csv=p=0 " + file,
                        &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void write_stream(const std::string &file, const std::vector<std::vector<uint8_t>> &frames)
{
    std::ofstream out(file, std::ios::binary);
    for (const auto &f : frames)
        out.write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
}

class Stream : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("dumpcap");
        KX_REQUIRE_TOOL("tshark");
        KX_REQUIRE_TOOL("ffprobe");
        if (!ns.ok())
            GTEST_SKIP() << "needs a network namespace of its own: " << ns.why();
        std::string why;
        if (!avtptest::make_veth(ns, &why))
            GTEST_SKIP() << why;
    }
    std::string dir() const { return board.root(); }
    kxtest::NetNs ns;
};

} // namespace

TEST_F(Stream, FramesOfTheMediaLayerArriveByteForByte)
{
    Capture cap(ns, dir());
    ASSERT_TRUE(cap.ready()) << cap.err();
    ASSERT_EQ(avtptest::sender_init_in(ns), 0);

    ASSERT_EQ(sml_encoder_start(), 0);
    const int witness = SML_NQ_Create_pop(3, witness_cb);
    ASSERT_GE(witness, 0);
    SML_NQ_Set_StatusOfQueue(witness, 1);
    const int session = sml_encoder_nq_open(3);
    ASSERT_GE(session, 0);
    sml_encoder_nq_onoff(session, 1);
    const bool enough = kxtest::wait_until([] { return g_witness.count(0) >= 40 && g_witness.count(1) >= 20; },
                                           kxtest::kBoardBound);
    sml_encoder_nq_onoff(session, 0);
    std::this_thread::sleep_for(1s); /* a record being sent finishes */
    SML_NQ_Set_StatusOfQueue(witness, 0);
    sml_encoder_stop();
    SML_Exit_Task();
    std::vector<Packet> packets = cap.finish();
    ASSERT_TRUE(enough) << "the media layer produced " << g_witness.count(0) << " and " << g_witness.count(1)
                        << " frames";

    /* tshark's IEEE 1722 dissector reads every packet as the tool wrote it */
    std::string raw;
    std::vector<std::string> lines = tshark_lines(cap.file(), &raw);
    ASSERT_EQ(lines.size(), packets.size()) << raw.substr(0, 2000);
    ASSERT_GT(packets.size(), 100u);
    for (size_t i = 0; i < packets.size(); i++)
        ASSERT_EQ(lines[i], expected_dissection(packets[i])) << "packet " << i;

    for (int ch = 0; ch < 2; ch++) {
        SCOPED_TRACE(ch);
        std::string error;
        std::vector<std::vector<uint8_t>> got = avtptest::reassemble(packets, ch, &error);
        EXPECT_EQ(error, "") << "packets lost or out of order";
        ASSERT_GE(got.size(), 10u);
        std::vector<std::vector<uint8_t>> &made = g_witness.frames[ch];
        /* the tool's session may have opened a few records after the witness */
        auto first = std::find(made.begin(), made.end(), got[0]);
        ASSERT_NE(first, made.end()) << "the first frame sent was produced by the media layer";
        const size_t at = static_cast<size_t>(first - made.begin());
        ASSERT_LE(at + got.size(), made.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_TRUE(got[i] == made[at + i]) << "frame " << i << " differs";
        printf("measured: channel %d: %zu frames produced, %zu sent and equal byte for byte\n", ch, made.size(),
               got.size());
        write_stream(dir() + "/ch" + std::to_string(ch) + ".h264", got);
    }
    EXPECT_EQ(probe(dir() + "/ch0.h264"), "h264,1920,1080");
    EXPECT_EQ(probe(dir() + "/ch1.h264"), "h264,1280,720");
}

TEST_F(Stream, TheProgramStreamsBothCameraChannels)
{
    Capture cap(ns, dir());
    ASSERT_TRUE(cap.ready()) << cap.err();
    const std::string bin = kx_bin_dir() + "/avtpcast";
    Spawned tool(ns, {bin, "vA"}, dir() + "/avtpcast.out", dir() + "/avtpcast.err");
    /* some seconds of both channels: a megabyte */
    const bool streamed = kxtest::wait_until([&] { return cap.size() > 1'000'000; }, kxtest::kBoardBound);
    tool.stop(SIGKILL);
    std::vector<Packet> packets = cap.finish();
    const std::string out = tool.out();
    ASSERT_TRUE(streamed) << out.substr(0, 3000);
    EXPECT_EQ(out.rfind("#########################################\nAVB Streamer start....\n"
                        "#########################################\n1046\n",
                        0),
              0u)
        << out.substr(0, 400);
    EXPECT_NE(out.find("Camera Sensor Pre Set Resolution /proc/thp7212_init (0)\n"), std::string::npos);
    EXPECT_NE(out.find("[7301] OK\n"), std::string::npos);
    EXPECT_NE(out.find("sleep end !!! \n"), std::string::npos);
    EXPECT_EQ(kxtest::read_file(board.path(AVTP_FRONT_SENSOR_PROC)), "8 5 510 00 30");

    std::string raw;
    std::vector<std::string> lines = tshark_lines(cap.file(), &raw);
    ASSERT_EQ(lines.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++)
        ASSERT_EQ(lines[i], expected_dissection(packets[i])) << "packet " << i;
    size_t per_channel[4] = {};
    for (const Packet &p : packets)
        if (p.channel() >= 0 && p.channel() < 4)
            per_channel[p.channel()]++;
    EXPECT_GT(per_channel[0], 0u);
    EXPECT_GT(per_channel[1], 0u);
    EXPECT_EQ(per_channel[2] + per_channel[3], 0u) << "channels 2 and 3 are captured, never sent";
    std::string error;
    std::vector<std::vector<uint8_t>> ch0 = avtptest::reassemble(packets, 0, &error);
    EXPECT_EQ(error, "");
    ASSERT_GE(ch0.size(), 3u);
    write_stream(dir() + "/ch0.h264", ch0);
    EXPECT_EQ(probe(dir() + "/ch0.h264"), "h264,1920,1080");
}

TEST_F(Stream, WithoutAnInterfaceNameTheToolTakesEth0AndSaysWhenItIsMissing)
{
    const std::string bin = kx_bin_dir() + "/avtpcast";
    Spawned tool(ns, {bin}, dir() + "/avtpcast.out", dir() + "/avtpcast.err");
    EXPECT_EQ(tool.wait_exit(60s), 1);
    EXPECT_NE(tool.err().find("SIOCGIFINDEX: No such device"), std::string::npos) << tool.err();
    EXPECT_NE(tool.out().find("avtpcast: cannot stream on eth0"), std::string::npos) << tool.out();
}
