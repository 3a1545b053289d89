/*
 * pc_uts_test.cpp - the service port: frames as one table (reassembly,
 * checksum, builder against the tool's own codec), then the running thread
 * on a real pty answering the tool and the hub: setups read back with inih,
 * the clock, the monitor, commands the board does not carry out, the hub's
 * buttons, and files fetched in fragments and compared by MD5.
 */
#include "pc_uts.h"

#include "commonipc.h"
#include "dit.snapshot.h"
#include "dvr_fileman.h"
#include "fcfg.h"
#include "kx_card.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "sml_ss.h"
#include "system.cfg.h"
#include "system.service.h"
#include "system.setup.h"
#include "uts_wire.h"

#include <ini.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kxtest::BoardTest;
using kxtest::read_file;
using kxtest::wait_until;

namespace {

std::vector<uint8_t> bytes_of(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Since 7 is odd, 256 bytes in a row are all different (3, 10, 17, ...), so a payload that arrives
// shifted, cut or with swapped bytes does not compare equal. The sequence repeats every 256 bytes.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    return p;
}

} // namespace

/* ---- frames ------------------------------------------------------------------------- */

TEST(UtsFrames, ReassemblyTable)
{
    // With no payload the frame is the 12-byte header and the 4-byte trailer, the 16 bytes the
    // table expects. The other cases reuse this frame as the good one behind garbage or a doubled
    // head.
    const std::vector<uint8_t> good = uts_encode("BB", "PC", 0x0114, 0, {});
    std::vector<uint8_t> bad_tail = uts_encode("BB", "PC", 0x0122, 0, {1, 2});
    // The tail lies behind the checksum and outside its sum, so changing its last byte leaves the
    // checksum right. The frame is still taken, at 12 + 2 + 4 = 18 bytes.
    bad_tail.back() = 0x56;
    std::vector<uint8_t> bad_sum = uts_encode("BB", "PC", 0x0122, 0, {1, 2});
    // Offset 12 is the first payload byte. Flipping one bit there without redoing the checksum
    // makes the XOR differ in that bit.
    bad_sum[12] ^= 0x01;
    std::vector<uint8_t> len257 = uts_encode("BB", "PC", 0x0001, 0, pattern(257));
    std::vector<uint8_t> double_head = {0xF0};
    // The stream becomes F0 F0 AA and so on. The second F0 arrives where AA is due, and the table
    // expects that it is not tried again as the start of a head, so the whole frame is passed
    // over.
    double_head.insert(double_head.end(), good.begin(), good.end());

    struct Case {
        const char *why;
        std::vector<uint8_t> bytes;
        int frames;        /* complete frames taken */
        size_t first_size; /* bytes of the first */
    };
    const Case cases[] = {
        {"an empty request", good, 1, 16},
        {"odd length 3 takes 4 payload bytes", uts_encode("BB", "PC", 0x0001, 0, {1, 2, 3}), 1, 20},
        {"the longest frame, 256 bytes of payload", uts_encode("BB", "HU", 0x0001, 0, pattern(256)),
         1, 272},
        {"a length of 257 is dropped", len257, 0, 0},
        {"a wrong tail is not looked at", bad_tail, 1, 18},
        {"a wrong checksum is dropped", bad_sum, 0, 0},
        {"an unknown destination is dropped", uts_encode("XX", "PC", 0x0114, 0, {}), 0, 0},
        {"DI passes the receiver", uts_encode("DI", "PC", 0x0114, 0, {}), 1, 16},
        {"BF passes the receiver", uts_encode("BF", "HU", 0x7018, 0, {0x80, 0}), 1, 18},
        {"F0 F0 AA starts no frame", double_head, 0, 0},
        {"garbage before a frame", [&] {
             // The lone F0 followed by 12 looks like a head for one byte only. The receiver has to
             // give it up and still find the real frame that follows.
             std::vector<uint8_t> b = {0x00, 0xAA, 0xF0, 0x12, 0x55};
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         1, 16},
    };
    for (const Case &c : cases) {
        // The receiver keeps its state between feeds. Without the reset a case that ends inside a
        // frame, or leaves one waiting, would change the result of the next.
        uts_rx_reset();
        uts_rx_feed(c.bytes.data(), c.bytes.size());
        uint8_t out[UTS_MAX_RX_FRAME];
        int frames = 0;
        size_t first = 0;
        // uts_rx_take gives 0 once the ring is empty, which ends the loop. The length of the first
        // frame is kept, and a case without frames leaves it at 0, as the table has it.
        for (int n; (n = uts_rx_take(out)) > 0; frames++)
            if (frames == 0)
                first = static_cast<size_t>(n);
        EXPECT_EQ(frames, c.frames) << c.why;
        EXPECT_EQ(first, c.first_size) << c.why;
    }

    /* byte by byte, two frames back to back */
    uts_rx_reset();
    std::vector<uint8_t> two = good;
    // 255 bytes are padded to 256, so this frame has the full 272 bytes while announcing an odd
    // length. It follows the first with no gap, so the receiver must end frame one exactly at its
    // 16th byte.
    std::vector<uint8_t> odd = uts_encode("BB", "PC", 0x0116, 0, pattern(255));
    two.insert(two.end(), odd.begin(), odd.end());
    for (uint8_t b : two)
        uts_rx_feed(&b, 1);
    uint8_t out[UTS_MAX_RX_FRAME];
    ASSERT_EQ(uts_rx_take(out), 16);
    EXPECT_EQ(memcmp(out, good.data(), 16), 0);
    ASSERT_EQ(uts_rx_take(out), 272);
    EXPECT_EQ(memcmp(out, odd.data(), odd.size()), 0);

    /* the ring holds three; a fourth waiting frame is dropped, the three stay whole */
    uts_rx_reset();
    // One of the UTS_RING_ENTRIES slots stays unused, so four slots hold three frames. Number and
    // payload length differ from frame to frame (101 to 104 bytes), so the loop below can tell
    // that the fourth was dropped and not the oldest overwritten. No earlier case leaves more than
    // two frames waiting.
    for (uint16_t v = 1; v <= 4; v++) {
        std::vector<uint8_t> f = uts_encode("BB", "PC", 0x0001, v, pattern(100 + v));
        uts_rx_feed(f.data(), f.size());
    }
    EXPECT_EQ(uts_rx_dropped(), 1u);
    for (uint16_t v = 1; v <= 3; v++) {
        std::vector<uint8_t> f = uts_encode("BB", "PC", 0x0001, v, pattern(100 + v));
        ASSERT_EQ(uts_rx_take(out), static_cast<int>(f.size())) << v;
        EXPECT_EQ(memcmp(out, f.data(), f.size()), 0) << v;
    }
    EXPECT_EQ(uts_rx_take(out), 0);
}

// Lets the tool's decoder judge what uts_build_frame makes, over empty, odd, even and largest
// payloads. The parity of n also picks the destination, odd sizes going to the hub and even ones
// to the PC, so both tags are covered by one loop.
TEST(UtsFrames, BuilderAgainstTheToolsDecoder)
{
    for (size_t n : {0u, 1u, 2u, 3u, 127u, 128u, 255u, 256u, 12345u, 20480u}) {
        // The 0xEE filling shows whether the builder writes the pad byte itself: with a zeroed
        // buffer the check for a 0 pad would pass even if it did not. The payload has to stand at
        // offset 12 before the call.
        std::vector<uint8_t> frame(UTS_MAX_TX_FRAME + 2, 0xEE);
        std::vector<uint8_t> data = pattern(n);
        std::copy(data.begin(), data.end(), frame.begin() + UTS_HEADER_SIZE);
        int len = uts_build_frame(frame.data(), 0xFFD2, CMD_DIT_INFO, static_cast<int>(n), n % 2);
        // Rounds up to even: 127 gives 128 and a frame of 144 bytes, while 20480 stays and gives
        // 20496, which is UTS_MAX_TX_FRAME.
        size_t m = n + (n & 1);
        ASSERT_EQ(len, static_cast<int>(m + 16)) << n;
        UtsDecoder d;
        d.feed(frame.data(), static_cast<size_t>(len));
        std::vector<UtsFrame> f = d.take();
        ASSERT_EQ(f.size(), 1u) << n;
        EXPECT_TRUE(f[0].checksum_ok && f[0].tail_ok) << n;
        EXPECT_EQ(f[0].length, m) << "the recorder announces the even length";
        EXPECT_EQ(f[0].dst, n % 2 ? "HU" : "PC");
        EXPECT_EQ(f[0].src, "BB");
        EXPECT_EQ(f[0].value, 0xFFD2);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), f[0].payload.begin())) << n;
        if (n % 2) {
            EXPECT_EQ(f[0].payload.back(), 0) << "the pad byte is 0";
        }
        EXPECT_TRUE(uts_check_frame(frame.data()));
        // For n = 0 this is offset 12, the checksum's own first byte; for n = 1 it is offset 13,
        // the pad byte; otherwise it lies in the middle of the payload. One flipped bit always
        // changes an XOR sum, so the check must fail each time.
        frame[UTS_HEADER_SIZE + m / 2] ^= 0x40; /* a payload bit, or the checksum's own */
        EXPECT_FALSE(uts_check_frame(frame.data())) << n;
    }
    std::vector<uint8_t> hub(32);
    // The odd sizes above also went to the hub, yet with BB as their source. So the BF tag follows
    // from the command CMD_HUB_STATE and not from the destination alone.
    uts_build_frame(hub.data(), 0, CMD_HUB_STATE, 16, 1);
    EXPECT_EQ(std::string(hub.begin() + 2, hub.begin() + 6), "HUBF") << "hub state comes from BF";
    // Unlike the recorder's builder, the tool announces the odd length 3 and still sends 4 payload
    // bytes. The check has to round the length up itself to find the checksum at offset 16 rather
    // than 15.
    std::vector<uint8_t> odd = uts_encode("BB", "PC", 1, 0, {9, 8, 7});
    EXPECT_TRUE(uts_check_frame(odd.data())) << "the tool's odd length, pad byte in the sum";
}

/* What a driving-log transfer sends of the window the reader took: the last
 * 61 lines in file order, CR LF each. */
TEST(UtsDrivingLog, LastLinesOfTheWindow)
{
    /* lines of 100 bytes: "L00007," and 91 more, CR LF */
    auto lines = [](int first, int count) {
        std::string t;
        for (int i = first; i < first + count; i++) {
            // "L", five digits and the comma are 7 characters, and the terminating 0 fills the
            // eighth. With 91 fillers and CR LF each line has exactly 100 bytes, so byte counts
            // turn directly into line numbers.
            char head[8];
            snprintf(head, sizeof(head), "L%05d,", i);
            t += head + std::string(91, 'x') + "\r\n";
        }
        return t;
    };
    const std::string file5000 = lines(0, 50);
    struct Case {
        const char *why;
        std::string window, sent;
    };
    const Case cases[] = {
        {"ten lines, all sent", lines(0, 10), lines(0, 10)},
        {"the last 3,000 bytes of a 5,000-byte file: its last 30 lines",
         file5000.substr(file5000.size() - 3000), lines(20, 30)},
        {"a window of a hundred short lines: the last 61",
         [] {
             // These hundred lines take only 890 bytes, far below a 3,000-byte window, so this
             // time the line count is what cuts: 100 - 61 = 39 is the first line sent.
             std::string t;
             for (int i = 0; i < 100; i++)
                 t += "line " + std::to_string(i) + "\r\n";
             return t;
         }(),
         [] {
             std::string t;
             for (int i = 39; i < 100; i++)
                 t += "line " + std::to_string(i) + "\r\n";
             return t;
         }()},
        {"a window that begins inside a line: its tail is a line", "xx,50,84\r\nL00001,y\r\n",
         "xx,50,84\r\nL00001,y\r\n"},
        {"LF only, blank lines, no end: CR LF each, no empty lines", "a\n\nb\n\r\nc", "a\r\nb\r\nc\r\n"},
        {"nothing", "", ""},
    };
    // Line ends are normalised and not copied: in the LF-only case the empty line and the one
    // holding just a CR vanish, and the last line gets a CR LF it did not have. A line cut by the
    // start of the window is sent as it is.
    for (const Case &c : cases)
        EXPECT_EQ(uts_dit_last_lines(c.window.data(), c.window.size()), c.sent) << c.why;
}

/* ---- the running port ------------------------------------------------------------------ */

namespace {

// Flattens a file into keys such as "BB.usSoundVolume". A file that cannot be opened gives an
// empty map, because the result of ini_parse is not passed on, so callers check for emptiness
// first. The handler returns 1 since inih takes 0 as an error; a repeated key keeps its last
// value.
std::map<std::string, std::string> ini_read(const std::string &path)
{
    std::map<std::string, std::string> values;
    ini_parse(
        path.c_str(),
        [](void *user, const char *section, const char *name, const char *value) -> int {
            (*static_cast<std::map<std::string, std::string> *>(user))[std::string(section) + "." +
                                                                      name] = value;
            return 1;
        },
        &values);
    return values;
}

int g_disk_status = 6;
int disk_status()
{
    return g_disk_status;
}

// Runs the real receive thread on a pty: the test holds the master and plays the tool or the hub,
// and the thread opens the slave through a link at the port's path in the board's directory. put,
// collect and ask are the test's end of the line, and all replies pass through the one decoder_.
// Shared memory and default setups must stand before the thread starts.
class UtsPortTest : public BoardTest {
  protected:
    void SetUp() override
    {
        kx_devmodels_prepare();
        fcfg_lock_init();
        ASSERT_NE(ui_bb_shm_start(&daemon_), 0);
        ASSERT_EQ(share_memory_attach(), 1);
        ASSERT_EQ(open_sharemanager(), 0);
        SetupCfgSetDiskStatusSource(disk_status);
        kxtest::write_file(board.path("/proc/partitions"),
                           "major minor  #blocks  name\n\n 179        1   31154688 mmcblk0p1\n");
        DefaultSetupConfig();
        DefaultProductConfig();
        /* the system core's callbacks, as it registers them at start */
        AdasBboxSetProductSaveCallback(Update_ProductConfig);
        AdasBboxSetProductLoadCallback(Load_ProductConfig);
        AdasBboxSetProductBackupCallback(Backup_ProductConfig);
        AdasBboxSetSetupSaveCallback(Update_SetupConfig);
        AdasBboxSetSetupLoadCallback(Load_SetupConfig);
        // Only save, load and backup are registered. No reboot callback is set, which is why
        // CMD_REBOOT in the request table ends in 0xFFFF.
        AdasBboxSetSetupBackupCallback(Backup_SetupConfig);

        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        // A pty slave cannot be opened before grantpt and unlockpt have been called on its master.
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // The test keeps its own slave descriptor open all the time. On Linux the master reports a
        // hang-up and reads fail once the last slave is closed, which would otherwise happen
        // whenever the receive thread is stopped and started again.
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios tio;
        ASSERT_EQ(tcgetattr(slave_, &tio), 0);
        // A new pty behaves like a terminal: it echoes input, translates CR and LF and turns bytes
        // such as 0x03 into signals. Binary frames would come back or arrive changed, and
        // pattern() even begins with 3.
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
        ASSERT_EQ(symlink(ptsname(master_), board.path("/dev/ttyAMA3").c_str()), 0);
        // A result of 1 only says that the thread was made. It opens the port later on its own, so
        // probe has to see an answer before a test may send anything that counts.
        ASSERT_EQ(app_pc_comm_task_start(), 1);
        ASSERT_TRUE(probe());
    }
    void TearDown() override
    {
        // The order matters: a running transfer still writes to the port and the receive thread
        // still works on the shared memory. Both are ended before the descriptors are closed and
        // the shared memory is let go.
        uts_transfer_join();
        app_pc_comm_task_stop();
        SetupCfgSetDiskStatusSource(nullptr);
        close(slave_);
        close(master_);
        close_sharemanager();
        ui_bb_shm_detach(&daemon_);
    }

    /* Requests until the thread answers: the port is open (opening it drops
     * what waited on the line). */
    bool probe()
    {
        bool answered = wait_until(
            [&] {
                // A request sent before the port is open may be lost, so each round sends a new
                // one and listens for 300 ms. Several can be answered in the end, and the collect
                // after the loop takes those late answers off the line.
                put(uts_encode("BB", "PC", kMarker, 0, {}));
                return !collect(std::chrono::milliseconds(300)).empty();
            },
            std::chrono::seconds(30));
        collect(std::chrono::milliseconds(300)); /* the answers to repeated probes */
        return answered;
    }
    void put(const std::vector<uint8_t> &frame)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the caller then
        // goes on and usually fails on the reply that is missing.
        ASSERT_EQ(write(master_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    /* What the recorder sent within the wait (stops early once a frame came
     * and the line has been quiet for a moment). */
    std::vector<UtsFrame> collect(std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        std::vector<UtsFrame> got;
        // Each call lasts for the whole wait, also when frames have already come. Callers that
        // want to go on quickly therefore pass a short wait and repeat it, as ask does with 50 ms.
        while (std::chrono::steady_clock::now() < until) {
            uint8_t buf[4096];
            struct pollfd pfd = {master_, POLLIN, 0};
            if (poll(&pfd, 1, 20) > 0) {
                ssize_t n = read(master_, buf, sizeof(buf));
                if (n > 0)
                    decoder_.feed(buf, static_cast<size_t>(n));
            }
            // One read may end in the middle of a frame. decoder_ belongs to the fixture, so the
            // first part stays in it and the frame is completed by a later read or even a later
            // call.
            for (UtsFrame &f : decoder_.take())
                got.push_back(f);
        }
        return got;
    }
    /* The replies to one request: a marker request from the same source
     * behind it (a command word no case uses) marks their end, so a request
     * that gets no reply gives none. */
    static constexpr uint16_t kMarker = 0x8000 | CMD_ENABLE_BLACKBOX;
    std::vector<UtsFrame> ask(const std::string &dst, const std::string &src, uint16_t cmd,
                              uint16_t value, const std::vector<uint8_t> &payload)
    {
        put(uts_encode(dst, src, cmd, value, payload));
        // kMarker is 0x8122. The recorder leaves bit 15 aside when it picks the command but
        // returns it in the reply, so this runs as a plain enable request and comes back as
        // 0x8122, distinct from the 0x0122 that a case sends.
        put(uts_encode("BB", src, kMarker, 0, {}));
        std::vector<UtsFrame> got;
        bool ended = wait_until(
            [&] {
                for (UtsFrame &f : collect(std::chrono::milliseconds(50)))
                    got.push_back(f);
                // Requests are answered in the order they came, so once the marker's reply is the
                // last frame, everything before it belongs to the request. This does not hold for
                // file fragments, which a thread of its own sends later.
                return !got.empty() && got.back().command == kMarker;
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(ended) << "no answer to the marker behind 0x" << std::hex << cmd;
        std::vector<UtsFrame> replies;
        for (UtsFrame &f : got)
            if (f.command != kMarker)
                replies.push_back(f);
        return replies;
    }

    shmeminfo daemon_ = {};
    int master_ = -1;
    int slave_ = -1;
    // 20480 is UTS_MAX_PICTURE, the largest payload a test here receives.
    UtsDecoder decoder_{20480};
};

} // namespace

TEST_F(UtsPortTest, RequestsAndTheirReplies)
{
    struct Case {
        const char *why;
        std::string dst, src;
        uint16_t cmd, value;
        std::vector<uint8_t> payload;
        int replies;
        uint16_t result;
        size_t length;
        std::string reply_dst, reply_src;
    };
    // The cases run in this order on one thread and depend on it: the first makes HU the hub that
    // spoke last, and the second expects its refusal to go there although PC sent the request.
    const Case cases[] = {
        {"a hub announces its version", "BB", "HU", CMD_READY, 0, bytes_of("HUB-FW-1.2.3-ABCDEFGH"), 1,
         0, 0, "HU", "BB"},
        {"not addressed to the recorder: answered before its source is looked at, so to the hub "
         "that spoke last",
         "DI", "PC", CMD_GET_USER_CONFIG, 0, {}, 1, 0xFFE0, 0, "HU", "BB"},
        {"BF is the recorder too", "BF", "PC", CMD_ENABLE_BLACKBOX, 0, {}, 1, 0, 0, "PC", "BB"},
        {"bit 15 of the command is kept", "BB", "PC", 0x8110, 0, {}, 1, 0, 82, "PC", "BB"},
        {"an unknown command", "BB", "PC", 0x1234, 0, {}, 1, 0xFFEE, 0, "PC", "BB"},
        {"the monitor for the PC tool", "BB", "PC", CMD_GET_MONITOR, 0, {}, 1, 0, 280, "PC", "BB"},
        {"the monitor asked by the hub", "BB", "HU", CMD_GET_MONITOR, 0, {}, 1, 0xFFEE, 0, "HU", "BB"},
        {"the monitor asked by MU", "BB", "MU", CMD_GET_MONITOR, 0, {}, 0, 0, 0, "", ""},
        {"format is not carried out", "BB", "PC", CMD_FORMAT, 0, {}, 1, 0xFFEE, 0, "PC", "BB"},
        {"erase is not carried out", "BB", "PC", CMD_ERASE_DATA, 0, {}, 1, 0xFFEE, 0, "PC", "BB"},
        {"no one to reboot the board", "BB", "PC", CMD_REBOOT, 0, {}, 1, 0xFFFF, 0, "PC", "BB"},
        {"a clock of 13 bytes", "BB", "PC", CMD_SET_RTC, 0, pattern(13), 1, 0xFFD2, 0, "PC", "BB"},
        {"the clock", "BB", "PC", CMD_GET_RTC, 0, {}, 1, 0, 14, "PC", "BB"},
        {"a user setup of 218 bytes", "BB", "PC", CMD_SET_USER_CONFIG, 0, pattern(218), 1, 0xFFD2, 0,
         "PC", "BB"},
        {"a video monitor request gets nothing", "BB", "PC", CMD_GET_VIDEO_MONITOR, 0, {}, 0, 0, 0, "",
         ""},
        {"the hub's buttons from PC are ignored", "BB", "PC", CMD_HUB_STATE, 0, {0x80, 0}, 0, 0, 0, "",
         ""},
    };
    for (const Case &c : cases) {
        std::vector<UtsFrame> r = ask(c.dst, c.src, c.cmd, c.value, c.payload);
        ASSERT_EQ(static_cast<int>(r.size()), c.replies) << c.why;
        if (r.empty())
            continue;
        EXPECT_TRUE(r[0].checksum_ok && r[0].tail_ok) << c.why;
        // The whole command word comes back, bit 15 included: 0x8110 is answered as 0x8110 and not
        // as 0x0110.
        EXPECT_EQ(r[0].command, c.cmd) << c.why;
        EXPECT_EQ(r[0].value, c.result) << c.why;
        EXPECT_EQ(r[0].length, c.length) << c.why;
        EXPECT_EQ(r[0].dst, c.reply_dst) << c.why;
        EXPECT_EQ(r[0].src, c.reply_src) << c.why;
    }
    // The version text has no terminating 0 when all 16 bytes are used, as here, so the length has
    // to be given.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(uts_hub_version()), 16), "HUB-FW-1.2.3-ABC")
        << "the first 16 bytes of 21";
    EXPECT_EQ(g_pSharedMemPcInfo[0], 1) << "the PC tool was answered";
    // The table also holds a setup write, the one of 218 bytes. That no file exists therefore
    // shows as well that a request of the wrong size is refused before anything is stored.
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND, PRODUCT_CFG_CARD, PRODUCT_CFG_NAND})
        EXPECT_FALSE(std::filesystem::exists(board.path(file))) << file << ": reading never writes";

    /* the clock: this year; a request of 14 bytes goes to the PC information */
    std::vector<UtsFrame> rtc = ask("BB", "PC", CMD_GET_RTC, 0, {});
    ASSERT_EQ(rtc.size(), 1u);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    EXPECT_EQ(rtc[0].payload[0] | (rtc[0].payload[1] << 8), tm.tm_year + 1900);
    // Exactly UTS_RTC_SIZE bytes. They are expected unchanged at offset 151 of the PC information,
    // with the 16-bit value just before them, at 149, set to 1.
    std::vector<uint8_t> when = {0xEA, 0x07, 5, 0, 17, 0, 0, 0, 8, 0, 30, 0, 0, 0};
    ASSERT_EQ(ask("BB", "PC", CMD_SET_RTC, 0, when)[0].value, 0);
    EXPECT_EQ(memcmp(g_pSharedMemPcInfo + 151, when.data(), 14), 0);
    EXPECT_EQ(kx_shm_get_le16(g_pSharedMemPcInfo + 149), 1);

    /* a virtual speed for the speed monitor */
    ASSERT_EQ(ask("BB", "PC", CMD_SEND_VIRTUAL_SPEED, 77, {})[0].value, 0);
    // The speed travels in the value field of the request, with no payload, and is kept as a
    // 16-bit little-endian number.
    EXPECT_EQ(kx_shm_get_le16(g_pSharedMemPcInfo + 145), 77);

    /* the monitor record: the main data's first 100 bytes, the RMC sentence */
    g_pSharedMemory->main.uInVss = 88;
    memcpy(g_pSharedMemPcInfo + 1, "$GPRMC,1", 8);
    std::vector<UtsFrame> mon = ask("BB", "PC", CMD_GET_MONITOR, 0, {});
    ASSERT_EQ(mon.size(), 1u);
    EXPECT_EQ(mon[0].payload[0], 88);
    EXPECT_EQ(std::string(mon[0].payload.begin() + 106, mon[0].payload.begin() + 114), "$GPRMC,1");
    EXPECT_EQ(mon[0].payload[246] | (mon[0].payload[247] << 8), tm.tm_year + 1900);
}

TEST_F(UtsPortTest, AFrameThatStopsArrivingIsDroppedAfterASecondWhereverItStopped)
{
    /* The line falls silent after part of a frame; a second later the next
     * request is answered, whether the cut came in the header or the body. */
    const std::vector<uint8_t> frame = uts_encode("BB", "PC", CMD_GET_RTC, 0, pattern(6));
    // The frame has 12 + 6 + 4 = 22 bytes and the longest cut sends 15, so every case really
    // leaves a frame unfinished.
    ASSERT_GT(frame.size(), size_t{UTS_HEADER_SIZE + 3});
    const struct {
        const char *why;
        size_t bytes;
    } cases[] = {
        {"the first byte of the head", 1},
        {"a header of 5 bytes", 5},
        {"a header one byte short", UTS_HEADER_SIZE - 1},
        {"a header and part of its payload", UTS_HEADER_SIZE + 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        put(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(c.bytes)));
        /* longer than the port waits for the rest of a frame */
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // If the receiver kept the cut part, this request would fill it up: after 15 of 22 bytes
        // its first 7 would be taken as the missing end. After a single F0 the next head would
        // read F0 F0 AA, which starts no frame. Either way no reply would come.
        std::vector<UtsFrame> r = ask("BB", "PC", CMD_GET_RTC, 0, {});
        ASSERT_EQ(r.size(), 1u) << "the request after the cut frame was swallowed";
        EXPECT_EQ(r[0].command, CMD_GET_RTC);
        EXPECT_EQ(r[0].length, 14u);
    }
}

TEST_F(UtsPortTest, SetupsRoundTripThroughTheFilesAndOutOfRangeFieldsTakeDefaults)
{
    std::vector<UtsFrame> got = ask("BB", "PC", CMD_GET_USER_CONFIG, 0, {});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].length, 220);
    CFG_SETUP rec;
    // The record travels as its plain bytes in memory. It is copied out because a byte buffer need
    // not be aligned for the structure.
    memcpy(&rec, got[0].payload.data(), sizeof(rec));
    EXPECT_EQ(memcmp(&rec, &stUsetup, sizeof(rec)), 0);

    rec.usB2BUseDit = 1;
    rec.usSoundVolume = 3;
    rec.usInstall_CamHeight = 5; /* below 100: out of range */
    std::vector<uint8_t> payload(sizeof(rec));
    memcpy(payload.data(), &rec, sizeof(rec));
    got = ask("BB", "PC", CMD_SET_USER_CONFIG, 0, payload);
    ASSERT_EQ(got.size(), 1u);
    // A field out of range does not make the request fail. The reply is still 0; only that field
    // is replaced by its default, and the two valid changes beside it are kept.
    EXPECT_EQ(got[0].value, 0);

    // One request must leave both copies, on the card and in NAND. The check for an empty map
    // comes first because ini_read gives one for a missing file, and the value checks would then
    // tell nothing useful.
    for (const char *file : {SETUP_CFG_CARD, SETUP_CFG_NAND}) {
        std::map<std::string, std::string> ini = ini_read(board.path(file));
        ASSERT_FALSE(ini.empty()) << file;
        EXPECT_EQ(ini["B2B.usB2BUseDit"], "1") << file;
        EXPECT_EQ(ini["BB.usSoundVolume"], "3") << file;
        EXPECT_EQ(ini["INSTALL.usInstall_CamHeight"],
                  std::to_string(oCFG_Setup_Default.usInstall_CamHeight))
            << file << ": the default, not 5";
    }
    EXPECT_EQ(stUsetup.usB2BUseDit, 1);

    /* and read back as the tool reads it */
    got = ask("BB", "PC", CMD_GET_USER_CONFIG, 0, {});
    ASSERT_EQ(got.size(), 1u);
    CFG_SETUP back;
    memcpy(&back, got[0].payload.data(), sizeof(back));
    EXPECT_EQ(back.usB2BUseDit, 1);
    EXPECT_EQ(back.usInstall_CamHeight, oCFG_Setup_Default.usInstall_CamHeight);

    /* the manufacturer setup: its MCU version is the MCU's */
    got = ask("BB", "PC", CMD_GET_MANUFACTURER_CONFIG, 0, {});
    ASSERT_EQ(got.size(), 1u);
    MFT_SETUP m;
    memcpy(&m, got[0].payload.data(), sizeof(m));
    m.uCameraX = 321;
    payload.assign(reinterpret_cast<uint8_t *>(&m), reinterpret_cast<uint8_t *>(&m) + sizeof(m));
    EXPECT_EQ(ask("BB", "PC", CMD_SET_MANUFACTURER_CONFIG, 0, payload)[0].value, 0);
    EXPECT_EQ(stMsetup.uCameraX, 321);
    // The size must match exactly. A frame pads an odd payload to even, so a record one byte short
    // can fill as many bytes on the line as a whole one, just as the 13-byte clock does; the
    // refusal has to rest on the announced length.
    payload.pop_back();
    EXPECT_EQ(ask("BB", "PC", CMD_SET_MANUFACTURER_CONFIG, 0, payload)[0].value, 0xFFD2);
}

TEST_F(UtsPortTest, HubButtons)
{
    auto press = [&](uint16_t code) {
        std::vector<UtsFrame> r = ask("BB", "HU", CMD_HUB_STATE, 0,
                                      {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)});
        // Without a reply an empty frame is returned, so the caller fails on its length instead of
        // reading an element that does not exist.
        return r.empty() ? UtsFrame{} : r[0];
    };
    // SetUp's probe speaks as PC, so this byte may already be 1. It is cleared here so that the
    // last check of the test shows what the hub's requests alone did to it.
    g_pSharedMemPcInfo[0] = 0;
    g_pSharedMemory->main.uVssValid = 'A';
    g_pSharedMemory->main.tInBrake = 1;
    UtsFrame idle = press(0x80);
    ASSERT_EQ(idle.length, 16);
    EXPECT_EQ(idle.src, "BF");
    EXPECT_EQ(idle.dst, "HU");
    // The mask 0x19 looks at bits 0, 3 and 4. The result 0x11 asks for bits 0 and 4 to be set and
    // bit 3 to be clear.
    EXPECT_EQ(idle.payload[0] & 0x19, 0x11) << "bits 0 and 4 for a valid speed";
    EXPECT_EQ(idle.payload[14] & 1, 1);
    EXPECT_EQ(idle.payload[15] & 1, 1) << "brake";

    g_pSharedMemory->msg.bVolUp = 0;
    press(0x82);
    EXPECT_EQ(g_pSharedMemory->msg.bVolUp, 1);
    // The flag is cleared by hand and the same code is sent again. It stays 0 because only a
    // change from the previous code counts as a press; without this a held button would raise the
    // volume with every request.
    g_pSharedMemory->msg.bVolUp = 0;
    press(0x82);
    EXPECT_EQ(g_pSharedMemory->msg.bVolUp, 0) << "held, not pressed again";
    press(0x80);
    g_pSharedMemory->msg.bRecOff = 0;
    press(0x81);
    EXPECT_EQ(g_pSharedMemory->msg.bRecOff, 1);
    EXPECT_EQ(g_pSharedMemPcInfo[0], 0) << "the hub never counts as the PC tool";
}

TEST_F(UtsPortTest, FilesFetchedInFragmentsEqualTheCardsFiles)
{
    namespace fs = std::filesystem;
    KX_REQUIRE_TOOL("ffmpeg");
    /* The newest snapshot is one the snapshot writer made: a small JPEG from
     * the snapshot element's record, written to the card's capture folder
     * and published by the file manager's completion step. */
    ASSERT_EQ(kx_card_insert(0, 0), 0);
    ASSERT_EQ(kx_mount(KX_CARD_DEVICE, "/mnt/mmc", "vfat", 0, nullptr), 0);
    restartFileManager();
    ASSERT_NE(pDvrFileman, nullptr);
    fs::create_directories(board.path("/mnt/mmc/DIT/CAPTURE"));
    fs::create_directories(board.path("/mnt/mmc/DIT/GPS"));
    ASSERT_EQ(open_dit_snap(), 0);
    const std::string src = board.path("/sim/snapshot_src.jpg");
    // The picture is kept tiny, 16 by 16 at the coarsest quality, because fragments of 128 bytes
    // go out one a second: 1,280 bytes already take about ten seconds, and the wait below ends
    // after 60.
    ASSERT_EQ(kxtest::run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=16x16 -frames:v 1 -q:v 31 -y '" +
                                  src + "'"),
              0);
    const std::string picture = read_file(src);
    auto rec = std::make_unique<SML_SNAPSHOT_INFO>();
    rec->snapshot_cnt = 1;
    rec->size[0] = static_cast<uint32_t>(picture.size());
    rec->width[0] = rec->height[0] = 16;
    memcpy(rec->snapshot_Buf[0], picture.data(), picture.size());
    ShmMsgInfo &msg = g_pSharedMemory->msg;
    // The path is emptied first, so that its first byte turning non-zero means the writer has
    // published this snapshot.
    memset(msg.latest_jpg_file_path, 0, sizeof(msg.latest_jpg_file_path));
    snap_shot_callback_hlx(rec.get(), 0, 0, 2);
    ASSERT_TRUE(wait_until([&] { return msg.latest_jpg_file_path[0] != 0; }, kxtest::kBoardBound))
        << "the writer publishes its snapshot's path";
    close_dit_snap();
    // A copy of its own, since later cases overwrite the path in shared memory while the expected
    // name and file are still needed.
    const std::string snapshot(msg.latest_jpg_file_path);
    EXPECT_EQ(snapshot.rfind("/mnt/mmc/DIT/CAPTURE/", 0), 0u) << snapshot;
    EXPECT_EQ(read_file(board.path(snapshot)), picture) << "the card holds the element's picture";
    const std::string jpg = board.path(snapshot);
    const std::string jpg_name = snapshot.substr(snapshot.rfind('/') + 1);

    // Each line has 42 bytes, so the log has 420. That is below both 61 lines and 3,000 bytes, so
    // the transfer sends the file whole and its MD5 can be compared with the file's.
    std::string dit_text;
    for (int i = 0; i < 10; i++)
        dit_text += "2026030108" + std::to_string(1000 + i) + ",4807.0380,1131.0000,50,84\r\n";
    const std::string dit = board.path("/mnt/mmc/DIT/GPS/20260301.dit");
    kxtest::write_file(dit, dit_text);
    /* a link in the driving-log folder to a file elsewhere on the board */
    kxtest::write_file(board.path("/mnt/config/data_setup.cfg"), "[B2B]\nusB2BUseDit = 1\n");
    // The name itself lies in the driving-log folder and ends as a log does, so the text of the
    // path shows nothing unusual. Only resolving the link reveals that it leads out.
    fs::create_symlink(board.path("/mnt/config/data_setup.cfg"), board.path("/mnt/mmc/DIT/GPS/link.dit"));
    /* special files named like the system's own */
    ASSERT_EQ(mkfifo(board.path("/mnt/mmc/DIT/CAPTURE/fifo.jpg").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // service that simply opened the file would hang instead of answering with size 0.
    ASSERT_EQ(mkfifo(board.path("/mnt/mmc/DIT/GPS/fifo.dit").c_str(), 0600), 0);
    fs::create_directories(board.path("/mnt/mmc/DIT/CAPTURE/folder.jpg"));

    struct Case {
        const char *why;
        const char *shm_path; /* null: as the system left it */
        int value;
        std::string file; /* expected content, empty: nothing sent */
        int32_t size;
        const char *name;
    };
    const Case cases[] = {
        {"the newest snapshot", nullptr, 1, picture, static_cast<int32_t>(picture.size()), jpg_name.c_str()},
        {"the driving log, 10 lines", "/mnt/mmc/DIT/GPS/20260301.dit", 0x8002, dit_text,
         static_cast<int32_t>(dit_text.size()), "20260301.dit"},
        {"a missing file", "/mnt/mmc/DIT/GPS/20990101.dit", 2, "", 0, "20990101.dit"},
        {"a path out of the folder", "/mnt/mmc/DIT/GPS/../../../etc/x.dit", 2, "", 0, "x.dit"},
        {"a link out of the folder", "/mnt/mmc/DIT/GPS/link.dit", 2, "", 0, "link.dit"},
        {"a snapshot path that names a setup file", "/mnt/config/data_setup.cfg/.jpg", 1, "", 0, ".jpg"},
        {"a FIFO named like a snapshot", "/mnt/mmc/DIT/CAPTURE/fifo.jpg", 1, "", 0, "fifo.jpg"},
        {"a FIFO named like a driving log", "/mnt/mmc/DIT/GPS/fifo.dit", 2, "", 0, "fifo.dit"},
        {"a folder named like a snapshot", "/mnt/mmc/DIT/CAPTURE/folder.jpg", 1, "", 0, "folder.jpg"},
    };
    for (const Case &c : cases) {
        if (c.shm_path != nullptr) {
            // Both paths are cleared over their full 64 bytes, so neither the end of a longer path
            // nor the other kind's file from an earlier case is left behind.
            memset(msg.latest_jpg_file_path, 0, 64);
            memset(msg.latest_dit_file_path, 0, 64);
            strcpy((c.value & 0x7FFF) == 1 ? msg.latest_jpg_file_path : msg.latest_dit_file_path, c.shm_path);
        }
        std::vector<UtsFrame> info = ask("BB", "PC", CMD_DIT_INFO, static_cast<uint16_t>(c.value), {});
        ASSERT_EQ(info.size(), 1u) << c.why;
        ASSERT_EQ(info[0].length, 72) << c.why;
        const std::vector<uint8_t> &p = info[0].payload;
        // The size is a 32-bit little-endian number at offset 0, with the fragment size at 4 and
        // the bare file name at 8. A refused file still gets this reply, with size 0 and its name.
        EXPECT_EQ(static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24), c.size) << c.why;
        EXPECT_EQ(p[4], 128) << c.why;
        EXPECT_STREQ(reinterpret_cast<const char *>(p.data() + 8), c.name) << c.why;

        // Value 3 sends the file the last information reply described, so it must follow that
        // request. It goes out with put because the fragments come from the transfer thread, one a
        // second, and a marker's reply could arrive before them.
        put(uts_encode("BB", "PC", CMD_DIT_INFO, 3, {}));
        std::string fetched;
        std::vector<size_t> sizes;
        size_t want = c.file.size();
        wait_until(
            [&] {
                for (const UtsFrame &f : collect(std::chrono::milliseconds(50))) {
                    EXPECT_EQ(f.command, CMD_DIT_INFO);
                    fetched.append(f.payload.begin(), f.payload.end());
                    sizes.push_back(f.payload.size());
                }
                // Ends when all bytes, a pad byte included, are there and the transfer thread is
                // done. Where nothing is expected the byte count is met at once, and only the
                // thread's end is waited for.
                return fetched.size() >= want + (want & 1) && uts_transfer_running() == 0;
            },
            std::chrono::seconds(60));
        uts_transfer_join();
        // Cuts off the pad byte. The minimum keeps a short transfer short; resizing straight to
        // want would fill it up with zeros and hide what is missing.
        fetched.resize(std::min(fetched.size(), want)); /* a pad byte after an odd end */
        kxtest::write_file(board.path("/sim/fetched"), fetched);
        std::string ours, theirs;
        // Both sums read from standard input, so md5sum prints the same "-" as the name and the
        // whole output lines can be compared.
        kxtest::run_command("md5sum < '" + board.path("/sim/fetched") + "'", &ours);
        if (!c.file.empty()) {
            kxtest::run_command("md5sum < '" + (c.value == 1 ? jpg : dit) + "'", &theirs);
            EXPECT_EQ(ours, theirs) << c.why;
            EXPECT_EQ(sizes.front(), 128u) << c.why;
            // For the log of 420 bytes this gives 3 whole fragments and a rest of 36, so the
            // expected sizes are 128, 128, 128 and 36. An odd rest counts one more for its pad
            // byte.
            const size_t whole = c.file.size() / 128, rest = c.file.size() % 128;
            std::vector<size_t> fragments(whole, 128);
            if (rest != 0)
                fragments.push_back(rest + (rest & 1)); /* an odd end is padded */
            EXPECT_EQ(sizes, fragments) << c.why;
        } else {
            EXPECT_TRUE(fetched.empty()) << c.why;
        }
    }
    FileManageStop();
}

TEST_F(UtsPortTest, AMissingPortStopsTheServiceNotTheProgram)
{
    app_pc_comm_task_stop();
    // This removes only the link. The pty stays open in the fixture, so the port can be brought
    // back below by linking to it again.
    ASSERT_EQ(unlink(board.path("/dev/ttyAMA3").c_str()), 0);
    ASSERT_EQ(app_pc_comm_task_start(), 1) << "the thread starts and then finds no port";
    // The handle is 0 until the thread has tried to open the port and -1 after it failed, so
    // waiting for -1 makes sure the attempt is over.
    ASSERT_TRUE(wait_until([] { return uts_port_handle() == -1; }, std::chrono::seconds(20)));
    EXPECT_EQ(uts_port_write(reinterpret_cast<const uint8_t *>("x"), 1), 0) << "nothing to write to";
    /* the port appears: a new start (the ended thread joined) serves it */
    ASSERT_EQ(symlink(ptsname(master_), board.path("/dev/ttyAMA3").c_str()), 0);
    ASSERT_EQ(app_pc_comm_task_start(), 1);
    ASSERT_TRUE(probe());
    std::vector<UtsFrame> r = ask("BB", "PC", CMD_GET_RTC, 0, {});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].length, 14);
}

/* The calibration picture: the frame pump answers the request in the PC
 * information (a size over the picture area); a picture that fits goes out
 * in one frame, one larger than the frame buffer is refused, and a pump that
 * never answers ends the wait with a failure. */
TEST_F(UtsPortTest, CalibrationPictureFitsItsFrameOrIsRefused)
{
    struct Case {
        const char *why;
        int32_t size; /* what the pump answers, 0 for no answer */
        uint16_t result;
        size_t length;
    };
    const Case cases[] = {
        {"a 1,001-byte picture", 1001, 0, 1002},
        {"the largest picture", UTS_MAX_PICTURE, 0, UTS_MAX_PICTURE},
        {"larger than the frame", UTS_MAX_PICTURE + 1, UTS_RESULT_FAIL, 0},
        {"no picture comes", 0, UTS_RESULT_FAIL, 0},
    };
    PcCommInfo *pc = share_pc_info();
    ASSERT_NE(pc, nullptr);
    for (const Case &c : cases) {
        // The service asks for a picture by setting the size to 0. Starting from another value
        // lets the pump tell the new request from what was there before.
        kx_shm_put_le32(pc->jpegSize, 0xFFFFFFFFu); /* an old answer */
        std::vector<uint8_t> picture = pattern(static_cast<size_t>(std::max(c.size, 0)));
        // The pump needs its own thread, because ask does not return before the service has
        // received the picture or given up waiting for it.
        std::thread pump([&] {
            /* the pump sees the request (size 0) and puts a picture there */
            if (!wait_until([&] { return kx_shm_get_le32(pc->jpegSize) == 0; }, std::chrono::seconds(20)) ||
                c.size == 0)
                return;
            // The picture is written before its size: a size other than 0 tells the waiting
            // service that the picture is ready, and in the other order it could send old bytes.
            // The copy is limited to the picture area, while the announced size may be larger.
            memcpy(pc->picY, picture.data(), std::min(picture.size(), sizeof(pc->picY)));
            kx_shm_put_le32(pc->jpegSize, static_cast<uint32_t>(c.size));
        });
        std::vector<UtsFrame> r = ask("BB", "PC", CMD_SET_CAMERA_CALIVRATION, 0, {});
        // Joined before the next ASSERT, which can leave the function: destroying a thread that is
        // still joinable ends the whole program.
        pump.join();
        ASSERT_EQ(r.size(), 1u) << c.why;
        EXPECT_EQ(r[0].value, c.result) << c.why;
        // Lengths are the even ones the recorder announces, so 1,001 bytes come back as 1,002. The
        // comparison below covers just the 1,001 bytes of the picture.
        EXPECT_EQ(r[0].length, c.length) << c.why;
        if (c.length > 0) {
            EXPECT_TRUE(r[0].checksum_ok) << c.why;
            EXPECT_TRUE(std::equal(picture.begin(), picture.end(), r[0].payload.begin())) << c.why;
        }
    }
}
