/*
 * avtp_sender_test.cpp - the IEEE 1722 sender and the record callback on
 * a veth pair in a network namespace of the test's own: packet layout,
 * fragment markers and lengths, sequence numbers, the records that are
 * sent and those that are not; the front sensor's set-up.
 */
#include "avtp.encoder.h"
#include "avtp.main.h"
#include "avtp.sender.h"
#include "avtp_test_net.h"
#include "kx/kx_fsh.h"
#include "kx_board.h"
#include "kx_test.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <random>
#include <span>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using avtptest::Packet;
using namespace std::chrono_literals;

namespace {

/* The receiving computer: a packet socket on vB for the AVTP EtherType. */
class Receiver {
  public:
    // A socket belongs to the network namespace of the thread that creates it, so a short-lived
    // thread enters the namespace and opens it there. The descriptor is shared by the whole
    // process, and the test thread can read from it without changing its own namespace.
    explicit Receiver(const kxtest::NetNs &ns)
    {
        std::thread t([&] {
            if (ns.enter_thread() != 0)
                return;
            // Opening with the AVTP EtherType keeps other traffic on the link out of the packet
            // counts.
            fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(AVB_ETHERTYPE));
            sockaddr_ll a = {};
            a.sll_family = AF_PACKET;
            a.sll_protocol = htons(AVB_ETHERTYPE);
            a.sll_ifindex = static_cast<int>(if_nametoindex("vB"));
            // Until it is bound, a packet socket takes matching frames from every interface of its
            // namespace; the bind narrows it to vB. On failure fd_ goes back to -1, which ok()
            // reports.
            if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
                close(fd_);
                fd_ = -1;
            }
            // Asks for 8 MiB, because a test sends all packets of a frame before it reads the
            // first. The kernel quietly lowers the request to its own limit, so the result is not
            // checked.
            int size = 8 << 20;
            if (fd_ >= 0)
                setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        });
        // The thread works on ns and fd_ by reference, so it must end before the constructor
        // returns and ok() is asked.
        t.join();
    }
    ~Receiver()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    /* Packets until `count` came or none came for a second. */
    std::vector<Packet> take(size_t count)
    {
        std::vector<Packet> out;
        while (out.size() < count) {
            pollfd p = {fd_, POLLIN, 0};
            // The second starts anew for each packet. Running out of time gives a shorter list
            // rather than an error, so callers compare the size.
            if (poll(&p, 1, 1000) <= 0)
                break;
            Packet pk;
            // Larger than the 1046 bytes expected, so that an oversized packet shows its real size
            // instead of being cut to the right one.
            pk.bytes.resize(4096);
            ssize_t n = recv(fd_, pk.bytes.data(), pk.bytes.size(), 0);
            if (n <= 0)
                break;
            pk.bytes.resize(static_cast<size_t>(n));
            out.push_back(std::move(pk));
        }
        return out;
    }
    /* Whatever is still waiting. */
    std::vector<Packet> drain()
    {
        std::vector<Packet> out;
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            // Silence of 200 ms counts as the end. A check that nothing was sent therefore costs
            // this wait each time.
            if (poll(&p, 1, 200) <= 0)
                return out;
            Packet pk;
            pk.bytes.resize(4096);
            ssize_t n = recv(fd_, pk.bytes.data(), pk.bytes.size(), 0);
            if (n <= 0)
                return out;
            pk.bytes.resize(static_cast<size_t>(n));
            out.push_back(std::move(pk));
        }
    }

  private:
    int fd_ = -1;
};

// The fixed seed gives the same bytes on every run, so a failing case can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 r(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(r());
    return b;
}

// Gives each test its own namespace and veth pair. The sender's socket, buffer and counters are
// globals of the process, so they are reset before and after each test. Members are destroyed in
// reverse order: the receiver closes its socket before the namespace object goes.
class Sender : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        // Making a namespace takes privileges the host may not grant; the test is then skipped
        // instead of failing.
        if (!ns.ok())
            GTEST_SKIP() << "needs a network namespace of its own: " << ns.why();
        std::string why;
        if (!avtptest::make_veth(ns, &why))
            GTEST_SKIP() << why;
        // The receiver comes before any sending, since a packet socket only sees frames that
        // arrive after it was opened.
        rx = std::make_unique<Receiver>(ns);
        ASSERT_TRUE(rx->ok());
        // avb_init leaves the sequence counters as they are; avb_exit is what sets them to 0,
        // where the sequence test expects them to begin.
        avb_exit();
        ASSERT_EQ(avtptest::sender_init_in(ns), 0);
    }
    void TearDown() override { avb_exit(); }

    kxtest::NetNs ns;
    std::unique_ptr<Receiver> rx;
};

/* A record of the recording queue: header and frame. */
std::vector<uint8_t> record(uint32_t channel, const std::vector<uint8_t> &frame, uint32_t start = KX_FSH_STARTCODE)
{
    // The two lengths differ by the header: v_length counts the frame alone, fshlength header and
    // frame. That is exactly the largest frame length the callback accepts for this record.
    // Another start value makes a record it must refuse.
    std::vector<uint8_t> r(KX_FSH_SIZE + frame.size());
    std::span<uint8_t> h(r.data(), KX_FSH_SIZE);
    kx::fsh_set(h, kx::FshField::startcode, start);
    kx::fsh_set(h, kx::FshField::v_ch_id_l, channel);
    kx::fsh_set(h, kx::FshField::v_length, static_cast<uint32_t>(frame.size()));
    kx::fsh_set(h, kx::FshField::fshlength, static_cast<uint32_t>(r.size()));
    std::copy(frame.begin(), frame.end(), r.begin() + KX_FSH_SIZE);
    return r;
}

} // namespace

TEST_F(Sender, FramesAreCutInto1046BytePacketsWithMarkersAndLengths)
{
    struct Case {
        size_t length;
        std::vector<int> markers;
        std::vector<unsigned> lengths;
    };
    // The lengths sit around the 992-byte limit: 992 still fits one packet, 993 leaves one byte
    // for a second, and 1984 fills two with no middle packet. 5000 is 5 * 992 + 40, so six
    // packets.
    const Case cases[] = {
        {1, {3}, {1}},
        {992, {3}, {992}},
        {993, {1, 3}, {992, 1}},
        {1984, {1, 3}, {992, 992}},
        {2000, {1, 2, 3}, {992, 992, 16}},
        {5000, {1, 2, 2, 2, 2, 3}, {992, 992, 992, 992, 992, 40}},
    };
    const uint8_t dest[6] = AVB_DEST_MAC, src5[5] = AVB_SOURCE_MAC5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> frame = random_bytes(c.length, static_cast<uint32_t>(c.length));
        // Read rather than assumed, because the cases share one sender and the count runs on: the
        // first five cases send 1 + 1 + 2 + 2 + 3 packets, so the last one starts at 9.
        uint8_t seq = avb_sequence(0);
        ASSERT_EQ(avb_send_data(0, frame.data(), frame.size()), 0);
        std::vector<Packet> got = rx->take(c.markers.size());
        ASSERT_EQ(got.size(), c.markers.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < got.size(); i++) {
            const std::vector<uint8_t> &b = got[i].bytes;
            // The size has to be settled first, as the checks below index up to byte 53.
            ASSERT_EQ(b.size(), 1046u) << "a short last packet is still sent whole";
            EXPECT_EQ(got[i].marker(), c.markers[i]);
            EXPECT_EQ(got[i].length(), c.lengths[i]);
            EXPECT_EQ(got[i].seq(), static_cast<uint8_t>(seq + i));
            EXPECT_EQ(b[41], b[16]) << "the CIP header's DBC repeats the sequence number";
            EXPECT_TRUE(std::equal(dest, dest + 6, b.begin()));
            EXPECT_TRUE(std::equal(src5, src5 + 5, b.begin() + 6));
            EXPECT_EQ(b[11], '0');
            // The fixed bytes are compared in runs that step round the fields changing per packet:
            // 16 sequence, 17 marker, 34-35 length, 41 DBC. The last run, 42 to 53, ends where the
            // payload begins.
            const std::vector<uint8_t> fixed12 = {0x22, 0xF0, 0x00, 0x80};
            EXPECT_TRUE(std::equal(fixed12.begin(), fixed12.end(), b.begin() + 12));
            EXPECT_TRUE(std::equal(src5, src5 + 5, b.begin() + 18)) << "stream_id";
            const std::vector<uint8_t> fixed23 = {0x31, 0x33, 0x52, 0, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_TRUE(std::equal(fixed23.begin(), fixed23.end(), b.begin() + 23));
            const std::vector<uint8_t> fixed36 = {0x5F, 0xA0, 0x3F, 0x06, 0x00};
            EXPECT_TRUE(std::equal(fixed36.begin(), fixed36.end(), b.begin() + 36));
            const std::vector<uint8_t> fixed42 = {0xBE, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
            EXPECT_TRUE(std::equal(fixed42.begin(), fixed42.end(), b.begin() + 42));
            // Only length() bytes belong to the frame; a packet is 1046 bytes long whatever it
            // carries.
            joined.insert(joined.end(), b.begin() + 54, b.begin() + 54 + got[i].length());
        }
        EXPECT_EQ(joined, frame);
    }
    // Null is refused only together with a length above 0. Here the send loop is never entered, so
    // the call succeeds without a packet.
    ASSERT_EQ(avb_send_data(0, nullptr, 0), 0) << "a frame of length 0";
    EXPECT_TRUE(rx->drain().empty()) << "sends nothing";
}

TEST_F(Sender, SequenceNumbersCountPacketsPerChannelAndWrap)
{
    /* 100 frames of three packets on channel 1, one packet on channel 0
     * between them */
    std::vector<uint8_t> big = random_bytes(2000, 1), small = random_bytes(10, 2);
    std::vector<Packet> all;
    for (int f = 0; f < 100; f++) {
        avb_send_data(1, big.data(), big.size());
        avb_send_data(0, small.data(), small.size());
        // Reading the four packets after each round keeps the receive queue short; a lost one
        // shows in the total of 400 below.
        std::vector<Packet> got = rx->take(4);
        all.insert(all.end(), got.begin(), got.end());
    }
    ASSERT_EQ(all.size(), 400u);
    // Counted as int and cut to 8 bits for the comparison, so packet 256 of a channel, counting
    // from 0, must carry 0 again.
    int next[2] = {0, 0};
    for (const Packet &p : all) {
        ASSERT_TRUE(p.channel() == 0 || p.channel() == 1);
        EXPECT_EQ(p.seq(), static_cast<uint8_t>(next[p.channel()])) << "channel " << p.channel();
        next[p.channel()]++;
        EXPECT_EQ(p.bytes[23], '1') << "the stream id ends in '1' on every channel";
    }
    EXPECT_EQ(next[1], 300);
    EXPECT_EQ(avb_sequence(1), 300 % 256) << "wrapped from 255 to 0";
    EXPECT_EQ(avb_sequence(0), 100);
    std::string error;
    // The wrap falls inside a frame: the 86th frame of channel 1 has packets 255, 256 and 257,
    // numbered 255, 0 and 1. It must still join without an error.
    EXPECT_EQ(avtptest::reassemble(all, 1, &error).size(), 100u);
    EXPECT_EQ(error, "");
}

TEST_F(Sender, RecordsOfChannelsZeroAndOneAreSentOthersNot)
{
    // 1500 bytes make two packets, 992 and 508, hence the 2 in the cases below.
    const std::vector<uint8_t> frame = random_bytes(1500, 7);
    struct Case {
        const char *why;
        std::vector<uint8_t> rec;
        int result;
        size_t packets;
        const char *line;
    };
    // Claims 4000 frame bytes while fshlength still covers only 1500, so the callback must refuse
    // it before reading past the record.
    std::vector<uint8_t> long_claim = record(0, frame);
    kx::fsh_set(std::span<uint8_t>(long_claim.data(), KX_FSH_SIZE), kx::FshField::v_length, 4000);
    const Case cases[] = {
        {"channel 0", record(0, frame), 0, 2, nullptr},
        {"channel 1", record(1, frame), 0, 2, nullptr},
        {"channel 2", record(2, frame), 0, 0, nullptr},
        {"channel 3", record(3, frame), 0, 0, nullptr},
        {"no frame", record(0, {}), 0, 0, nullptr},
        {"start code", record(0, frame, 0x000001FE), -1, 0, "error:start code = 0x000001FE"},
        {"length beyond the record", long_claim, -1, 0, "beyond its record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The callback takes a pointer to non-const data, so it gets a copy of the constant case.
        std::vector<uint8_t> r = c.rec;
        testing::internal::CaptureStdout();
        EXPECT_EQ(record_proc_normal_cb(nullptr, reinterpret_cast<int8_t *>(r.data())), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        // With packets expected, take() returns as soon as they are there; with none expected,
        // only a spell of silence can show it.
        std::vector<Packet> got = c.packets > 0 ? rx->take(c.packets) : rx->drain();
        EXPECT_EQ(got.size(), c.packets);
        std::string error;
        if (c.packets > 0) {
            auto frames = avtptest::reassemble(got, got[0].channel(), &error);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], frame);
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(record_proc_normal_cb(nullptr, nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(">>pdata is NULL!"), std::string::npos);
    EXPECT_EQ(record_proc_event_cb(nullptr, nullptr), 0);
    // The sender itself accepts channels 0 to 3; holding back 2 and 3 is done by the callback
    // alone.
    EXPECT_EQ(avb_send_data(4, frame.data(), frame.size()), -1) << "four channels only";
    EXPECT_EQ(avb_send_data(-1, frame.data(), frame.size()), -1);
    EXPECT_TRUE(rx->drain().empty());
}

TEST_F(Sender, AnInterfaceThatIsNotThereIsReported)
{
    testing::internal::CaptureStderr();
    // avb_init closes the socket from SetUp before trying the new name, so after this failure the
    // sender has none. The reason goes through perror, hence the capture of stderr.
    EXPECT_EQ(avtptest::sender_init_in(ns, "eth9"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SIOCGIFINDEX: No such device"), std::string::npos);
    testing::internal::CaptureStdout();
    // The name becomes "a-name-longer-t", which does not exist in the namespace either.
    EXPECT_EQ(avtptest::sender_init_in(ns, "a-name-longer-than-fifteen"), -1) << "cut to 15 characters";
    testing::internal::GetCapturedStdout();
}

TEST(FrontSensor, ThreeTextsToTheSensorAndEveryFailureSaid)
{
    kxtest::BoardRoot board;
    const std::string proc = board.path(AVTP_FRONT_SENSOR_PROC);
    // The file must exist beforehand, since front_cam_init opens it without creating it.
    kxtest::write_file(proc, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(front_cam_init(0, 5, 5), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // In a plain file the texts "8 5 5", "10 0" and "0 30" run together.
    EXPECT_EQ(kxtest::read_file(proc), "8 5 510 00 30") << "three writes without terminators";
    EXPECT_NE(out.find("Camera Sensor Brightness uGeneralBright(5), uNightExposure(5) /proc/thp7212_init\n"),
              std::string::npos);
    EXPECT_NE(out.find("Camera Sensor Pre Set Resolution /proc/thp7212_init (0)\n"), std::string::npos);

    /* a device whose every write fails, in the root: a link to the host's
     * /dev/full would be resolved inside the root and not reach it */
    unlink(proc.c_str());
    // Character device 1,7 is the "full" device: it opens normally and fails every write with no
    // space left. Making the node needs privileges, so the rest is skipped without them.
    if (mknod(proc.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << strerror(errno);
    testing::internal::CaptureStdout();
    EXPECT_EQ(front_cam_init(1, 2, 3), 0);
    out = testing::internal::GetCapturedStdout();
    size_t failed = 0;
    // Each search starts one character past the last match, so the same line is not counted twice.
    for (size_t at = out.find("front_cam_init write failed (/proc/thp7212_init)"); at != std::string::npos;
         at = out.find("front_cam_init write failed", at + 1))
        failed++;
    EXPECT_EQ(failed, 3u) << "each write is tried: " << out;

    unlink(proc.c_str());
    testing::internal::CaptureStdout();
    // With the entry gone the open fails and the function returns at once, so its one message is
    // the entire output.
    EXPECT_EQ(front_cam_init(0, 5, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "camera.front can not open: (/proc/thp7212_init)\n");
}
