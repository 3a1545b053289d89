/*
 * rear_isp_test.cpp - the rear image processors (5502, 5540) and the rear
 * dispatcher against the mailbox model of the chip: the packets and their
 * checksums, the answer codes, and the monitoring thread.
 */
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kxa_isp.h"
#include "kxa_rear.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using kxtest::BoardTest;
using namespace std::chrono_literals;

namespace {

// Neither status value is -1 (they are 0 and 1), so -1 in g_last means no report has come yet.
// Both are atomic because on_status also runs on the monitoring thread.
std::atomic<int> g_reports{0};
std::atomic<int> g_last{-1};

void on_status(int status)
{
    // The status is stored before the count goes up, so a test that waits for a count finds the
    // status of that report or a later one.
    g_last.store(status);
    g_reports.fetch_add(1);
}

// What differs between the two chips on the wire. In both, a packet's last byte is the low byte of
// the sum of the bytes after the leading 0x10: for the 5502 read packet, 06 + 83 + e6 + 01 =
// 0x170, which gives 70.
struct Chip {
    const char *type;     /* the dispatcher's type name */
    const char *model;    /* what rear_isp.chip says */
    const char *ok_line;
    const char *read_packet;
    uint8_t write_command; /* byte 3 of the write packet */
    // Sum of the fixed bytes between the leading 0x10 and D, cut to a byte: for the 5502, 07 + 80
    // + 83 + e6 + 01 = 0x1F1, which gives F1.
    uint8_t write_sum_base; /* the write packet's checksum is D + this */
};

const Chip kChips[] = {
    {"kxp550x", "5502", "[550X] OK", "10 00 06 00 83 e6 01 70", 0x80, 0xF1},
    {"kxp554x", "5540", "[554X] OK", "10 00 06 01 04 83 e6 74", 0x02, 0x73},
};

// Drives the chip model through files: the tests choose the chip, its register and its scripted
// answers, then read the exchanges back from i2c.log.
class RearIsp : public BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_devmodels_prepare(), 0);
        // The counters are globals and outlive a single test, so they start afresh here.
        g_reports.store(0);
        g_last.store(-1);
    }
    void fit(const Chip &c) { kxtest::write_file(kx_sim_path("rear_isp.chip"), std::string(c.model) + "\n"); }
    void script(const std::string &answers) { kxtest::write_file(kx_sim_path("rear_isp.answers"), answers); }
    void set_reg(int v) { kxtest::write_file(kx_sim_path("rear_isp.reg"), std::to_string(v) + "\n"); }
    int reg() { return std::stoi(kxtest::read_file(kx_sim_path("rear_isp.reg"))); }
    std::string log() { return kxtest::read_file(kx_sim_path("i2c.log")); }
    void clear_log() { kxtest::write_file(kx_sim_path("i2c.log"), ""); }
};

// Formats bytes as the log prints them, so that the result can be searched for in it. Values are
// cut to their low byte, which lets callers pass a checksum that has not been wrapped.
std::string hex_bytes(std::initializer_list<unsigned> bytes)
{
    std::string out;
    // Room for a space, two hex digits and the terminator; the mask below keeps a value from
    // needing more digits.
    char cell[4];
    for (unsigned b : bytes) {
        snprintf(cell, sizeof(cell), out.empty() ? "%02x" : " %02x", b & 0xFF);
        out += cell;
    }
    return out;
}

} // namespace

TEST_F(RearIsp, PacketsCarryTheChipsChecksumsAndReachTheRegister)
{
    for (const Chip &c : kChips) {
        SCOPED_TRACE(c.type);
        fit(c);
        set_reg(0x3C);
        KXA_REAR_CTX rear = {};
        testing::internal::CaptureStdout();
        ASSERT_EQ(kxa_rear.open(&rear, c.type), 0);
        std::string opened = testing::internal::GetCapturedStdout();
        EXPECT_NE(opened.find(std::string(c.ok_line) + "\n"), std::string::npos) << opened;

        // Drops what opening the chip logged, so the searches below match only the exchange made
        // by GET_CONNECT.
        clear_log();
        kx_control(kxa_rear, &rear, KXA_CTRL_REAR_GET_CONNECT, on_status);
        EXPECT_EQ(g_last.load(), KXA_REAR_CONNECT) << "the chip answered the register read";
        const std::string trigger = std::string("isp TRIG 10 80 ") + (std::string(c.model) == "5502" ? "40" : "ff");
        EXPECT_NE(log().find(std::string("isp PKT ") + c.read_packet), std::string::npos) << log();
        EXPECT_NE(log().find(trigger), std::string::npos) << log();
        EXPECT_NE(log().find("isp ANS f1 3c"), std::string::npos) << log();

        // With the 5502's base F1, 0x0E gives FF, the largest sum without a carry, while 0x5A
        // gives 0x14B and must be sent as 4B.
        for (unsigned d : {0x00u, 0x0Eu, 0x5Au, 0xFFu}) {
            SCOPED_TRACE(d);
            clear_log();
            uint8_t data = static_cast<uint8_t>(d);
            EXPECT_EQ(kx_control(kxa_rear, &rear, KXA_CTRL_REAR_MONITORING_START, 0), -1) << "always -1";
            kx_control(kxa_rear, &rear, KXA_CTRL_REAR_REG_SET, &data);
            /* the dispatcher keeps register writes from the chips */
            EXPECT_EQ(log().find("isp PKT"), std::string::npos);
            // Goes round the dispatcher, using its copy of the chip table and the chip's own
            // context, since that is the way to reach code 5.
            kx_control(*static_cast<const KXA_REAR_OPERATION *>(&rear.chip), rear.chip_ctx,
                       KXA_CTRL_REAR_REG_SET, &data);
            EXPECT_NE(log().find("isp PKT " + hex_bytes({0x10, 0x00, 0x07, c.write_command, 0x83, 0xE6, 0x01, d,
                                                          d + c.write_sum_base})),
                      std::string::npos)
                << log();
            // The log shows only that the packet was sent; the changed register shows that its
            // checksum and command were accepted.
            EXPECT_EQ(reg(), static_cast<int>(d)) << "the chip took the packet";
        }
        // Starting from -1 shows that the zeros were really written by the two codes.
        int w = -1, h = -1;
        kx_control(kxa_rear, &rear, KXA_CTRL_REAR_GET_WIDTH, &w, KXA_CTRL_REAR_GET_HEIGHT, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(kxa_rear.close(&rear), 0);
    }
}

TEST_F(RearIsp, AnswerCodes)
{
    struct Case {
        const char *answers; /* scripted before the chip's own answer */
        int result;
        const char *line;    /* a line the driver prints */
        int reads;           /* answer reads made */
    };
    // As many busy answers as the driver reads in one exchange (KXA_ISP_ANSWER_READS), so it gives
    // up before it reaches the chip's own answer. The string must outlive the case table, which
    // keeps a pointer into it.
    std::string busy16;
    for (int i = 0; i < 16; i++)
        busy16 += "f0 ";
    // Busy and unknown codes make the driver read again: "f0 f0" takes two scripted reads plus the
    // chip's own answer, three in all. The codes f2 to f7 end the exchange at the first read.
    const Case cases[] = {
        {"", 0, nullptr, 1},
        {"f0 f0", 0, "kxa_rear_5502::", 3},
        {"f2", -1, "ISP_RESPONSE_PACKET_LEN_FAIL\n", 1},
        {"f3", -1, "ISP_RESPONSE_COMMAND_FAIL\n", 1},
        {"f4", -1, "ISP_RESPONSE_ADDRESS_FAIL\n", 1},
        {"f5", -1, "ISP_RESPONSE_COUNT_FAIL\n", 1},
        {"f6", -1, "ISP_RESPONSE_CHECKSUM_FAIL\n", 1},
        {"f7", -1, "ISP_RESPONSE_DOWNLOAD_TYPE_FAIL\n", 1},
        {"e5", 0, "ISP_RESPONSE_UNKNOWN:[0xe5]\n", 2},
        {busy16.c_str(), -1, "ISP_RESPONSE_PROCESSING...\n", 16},
    };
    fit(kChips[0]);
    set_reg(0x77);
    // Opened without the dispatcher, so the test itself supplies the zeroed context that calloc
    // gives there.
    KXA_ISP_CTX isp = {};
    ASSERT_EQ(kxa_5502_device_rear.open(&isp, "kxp550x"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answers);
        script(c.answers);
        clear_log();
        // Built anew for each case, because the exchange overwrites the first three bytes with the
        // answer.
        uint8_t packet[9] = {0x10, 0x00, 0x06, 0x00, 0x83, 0xE6, 0x01, 0x70};
        testing::internal::CaptureStdout();
        EXPECT_EQ(i2c_kxp5502_packet_write(&isp, packet, 8), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.line != nullptr) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        if (c.result == 0) {
            EXPECT_EQ(packet[2], 0x77) << "the register value is the answer's third byte";
        }
        std::string l = log();
        int reads = 0;
        // Each search starts one past the last match, so every logged answer read is counted once.
        for (size_t at = l.find("isp ANS"); at != std::string::npos; at = l.find("isp ANS", at + 1))
            reads++;
        EXPECT_EQ(reads, c.reads) << l;
    }
    /* the chip itself refuses a packet whose checksum is wrong */
    script("");
    uint8_t bad[9] = {0x10, 0x00, 0x06, 0x00, 0x83, 0xE6, 0x01, 0x71};
    testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_kxp5502_packet_write(&isp, bad, 8), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ISP_RESPONSE_CHECKSUM_FAIL"), std::string::npos);
    /* and a packet of the other chip is not a command it knows */
    uint8_t other[9] = {0x10, 0x00, 0x06, 0x01, 0x04, 0x83, 0xE6, 0x74};
    // This is the 5540's read packet with a valid checksum, so the refusal comes from the command
    // and not from the sum.
    testing::internal::CaptureStdout();
    EXPECT_EQ(i2c_kxp5502_packet_write(&isp, other, 8), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ISP_RESPONSE_COMMAND_FAIL"), std::string::npos);
    /* a read that fails every try keeps the caller's value */
    kxtest::write_file(kx_sim_path("rear_isp.fail"), "");
    // Differs from the 0x77 in the register, so a value that was read after all would show.
    uint8_t value = 0x42;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rear_5502_read_register(&isp, &value), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, 0x42);
    EXPECT_NE(out.find("   i2c Read  Data [addr : 0x83e6] [data : 0x42]\n"), std::string::npos) << out;
    EXPECT_EQ(kxa_5502_device_rear.close(&isp), 0);
}

TEST_F(RearIsp, MonitoringReportsWhileRunningAndEndsWhenTheChipIsGone)
{
    fit(kChips[1]);
    KXA_REAR_CTX rear = {};
    ASSERT_EQ(kxa_rear.open(&rear, "kxp554x"), 0);
    // The connection itself makes the one report, before the call returns; the flag that follows
    // in the same list stays at 0.
    kx_control(kxa_rear, &rear, KXA_CTRL_REAR_GET_CONNECT, on_status, KXA_CTRL_REAR_MONITORING_START, 0);
    EXPECT_EQ(g_reports.load(), 1);
    EXPECT_EQ(g_last.load(), KXA_REAR_CONNECT);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(g_reports.load(), 1) << "no reports while monitoring is paused";

    kx_control(kxa_rear, &rear, KXA_CTRL_REAR_MONITORING_START, 1);
    // One report is from the connection, so three need at least two from the monitoring thread.
    ASSERT_TRUE(kxtest::wait_until([] { return g_reports.load() >= 3; }, 60s));
    EXPECT_EQ(g_last.load(), KXA_REAR_CONNECT);

    kxtest::write_file(kx_sim_path("rear_isp.fail"), "");
    ASSERT_TRUE(kxtest::wait_until([] { return g_last.load() == KXA_REAR_DISCONNECT; }, 60s));
    int reports = g_reports.load();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(g_reports.load(), reports) << "the thread ended with the failed read";
    EXPECT_EQ(kxa_rear.close(&rear), 0);

    /* a chip that does not answer at connection is reported gone, unwatched */
    g_reports.store(0);
    // rear_isp.fail still exists from the step above, so the read at connection fails. Code 4 then
    // sets the flag, but no thread is there to act on it.
    ASSERT_EQ(kxa_rear.open(&rear, "kxp554x"), 0);
    kx_control(kxa_rear, &rear, KXA_CTRL_REAR_GET_CONNECT, on_status, KXA_CTRL_REAR_MONITORING_START, 1);
    EXPECT_EQ(g_last.load(), KXA_REAR_DISCONNECT);
    EXPECT_FALSE(static_cast<KXA_ISP_CTX *>(rear.chip_ctx)->thread_started);
    EXPECT_EQ(kxa_rear.close(&rear), 0);
}

TEST_F(RearIsp, ControlListsAndTypeNames)
{
    fit(kChips[0]);
    KXA_REAR_CTX rear = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kxa_rear.open(nullptr, "kxp550x"), -1);
    // Type names are compared whole: the x in "kxp550x" is a plain letter and does not stand for a
    // digit.
    EXPECT_EQ(kxa_rear.open(&rear, "kxp5502"), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] kxa_rear::"), std::string::npos) << out;
    EXPECT_NE(out.find("[WARNING] Don't know rear sensor type. Name is kxp5502\n"), std::string::npos) << out;

    /* the receiver's table opens even when no receiver is found */
    std::filesystem::remove_all(board.path("/sys/class/video4linux"));
    testing::internal::CaptureStdout();
    // The dispatcher ignores the result of the chip's own open and returns 0 once the context is
    // allocated.
    EXPECT_EQ(kxa_rear.open(&rear, "kxp7301"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[7301] OK\n"), std::string::npos);
    EXPECT_EQ(kxa_rear.close(&rear), 0);

    ASSERT_EQ(kxa_rear.open(&rear, "kxp550x"), 0);
    // Points into the context that the dispatcher owns, so it is valid only until the close below
    // frees it.
    auto *isp = static_cast<KXA_ISP_CTX *>(rear.chip_ctx);
    // The first code is checked against the range before the loop starts, so the whole list is
    // dropped. As the dispatcher returns -1 for handled lists too, run is checked as well.
    EXPECT_EQ(kx_control(kxa_rear, &rear, KXA_CTRL_REAR_MAX, 1), -1) << "a list that starts with 7";
    EXPECT_EQ(isp->run, 0);
    uint8_t data = 1;
    testing::internal::CaptureStdout();
    /* code 5 at the dispatcher and code 6 at the chip are reported and
     * their values skipped: the list goes on with the next code */
    kx_control(kxa_rear, &rear, KXA_CTRL_REAR_REG_SET, &data, KXA_CTRL_REAR_MONITORING_START, 1);
    EXPECT_EQ(isp->run, 1);
    // run is 1 from the call before, so the 0 afterwards proves that the list was read on past
    // code 6 and its value 7.
    kx_control(kxa_5502_device_rear, isp, KXA_CTRL_REAR_RUNNING, 7, KXA_CTRL_REAR_MONITORING_START, 0);
    EXPECT_EQ(isp->run, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]  kxa_rear::"), std::string::npos) << out;
    EXPECT_NE(out.find("Bad CTRL Value = [5]"), std::string::npos) << out;
    EXPECT_NE(out.find("[ERROR]  kxa_rear_5502::"), std::string::npos) << out;
    EXPECT_NE(out.find("Bad CTRL Value = [6]"), std::string::npos) << out;
    EXPECT_EQ(kxa_rear.close(&rear), 0);
    EXPECT_EQ(kxa_rear.close(nullptr), -1);
}
