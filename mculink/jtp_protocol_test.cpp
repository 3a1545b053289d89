// The link protocol's frames, receiver and reply handling, in process.
#include "ViduLog.h"
#include "jtp_cipher.h"
#include "kx/shm_records.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "kx/le_bytes.h"
#include "lmx_mcu_jtp.h"
#include "lmx_mcu_main.h"
#include "lmx_mcu_power.h"
#include "mcu_settings.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

using kx::get_le16;
using kx::put_le16;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a complete frame with status 0, by default in the direction of a reply, from
// microcontroller to LMX. The vector is sized to the payload plus JTP_OVERHEAD (12 header bytes,
// checksum, foot).
Bytes frame(uint16_t command, const Bytes &data, uint16_t target = JTP_ID_LMX,
            uint16_t source = JTP_ID_MCU)
{
    Bytes f(data.size() + JTP_OVERHEAD);
    // The builder returns the frame's length, or -1 when the buffer is too small, so equality
    // proves that it wrote a whole frame.
    EXPECT_EQ(Jtp_MakeTransferData(f, target, source, command, 0,
                                   static_cast<uint16_t>(data.size()), data.data()),
              static_cast<int>(f.size()));
    return f;
}

/* A reply as the microcontroller sends it: first 8 bytes enciphered. */
Bytes reply(std::vector<uint16_t> words)
{
    // At least four words are needed: the cipher below works in place on a full 8-byte block, and
    // a shorter vector would be overrun.
    Bytes data(words.size() * 2);
    for (size_t i = 0; i < words.size(); i++)
        put_le16(data, 2 * i, words[i]);
    uint8_t rk[JTP_ROUND_KEY_SIZE];
    // Jtp_SaveRxData deciphers with the key from the settings, so replies made here are readable
    // only while that key equals the default one.
    HIGHT_KeySched(JTP_DEFAULT_LINK_KEY, rk);
    JTP_Encrypt(rk, data.data(), JTP_BLOCK_SIZE);
    return data;
}

// The receiver, ring, counters and reply words are globals of the link code and outlive a test.
// The init in SetUp clears them, but leaves the link state and the power command as the previous
// test left them.
class JtpTest : public kxtest::BoardTest {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(kx_devmodels_prepare(), 0);
        // Must come before the init, which schedules its round key from the loaded settings.
        mcu_settings_load();
        lmx_mcu_jtp_comm_init();
    }

    // Bytes enter one at a time and the receiver keeps its state between calls, so a frame may be
    // split over several feeds.
    void feed(const Bytes &b)
    {
        for (uint8_t x : b)
            Jtp_RxByte(x);
    }
};

} // namespace

TEST(JtpFrame, LayoutOfARequest)
{
    Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes f = frame(CMD_SEND_STATE, data, JTP_ID_MCU, JTP_ID_LMX);
    // Words are little-endian: head 0xAAF0, target 0x4950, source 0x4242, command 0x7004, status
    // 0, length 8. The data then fills offsets 12 to 19, the checksum 20 and 21, the foot 22 and
    // 23.
    const Bytes head = {0xF0, 0xAA, 0x50, 0x49, 0x42, 0x42, 0x04, 0x70, 0x00, 0x00, 0x08, 0x00};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    EXPECT_EQ(f[22], 0xF0);
    EXPECT_EQ(f[23], 0x55);
    // The inverted xor of the first ten words.
    uint16_t x = 0;
    for (size_t i = 0; i < 10; i++)
        x ^= get_le16(f, 2 * i);
    EXPECT_EQ(get_le16(f, 20), static_cast<uint16_t>(~x));
    // Jtp_GetChksum computes the value afresh from the length field and never reads the stored
    // one, so this compares two calculations.
    EXPECT_EQ(Jtp_GetChksum(f), static_cast<uint16_t>(~x));
}

TEST(JtpFrame, ValidityCheckOrderAndCodes)
{
    Bytes good = frame(CMD_READY, Bytes(8, 0x11));
    struct Case {
        const char *why;
        // Damages a copy of the good frame. The cases for command, target and source also store a
        // new checksum, since the checksum is tested first and would hide the later error.
        std::function<void(Bytes &)> spoil;
        uint16_t want;
    } cases[] = {
        {"valid", [](Bytes &) {}, JTP_OK},
        {"head", [](Bytes &f) { f[1] = 0xAB; }, JTP_ERR_HEAD_ID},
        {"length 48", [](Bytes &f) { put_le16(f, 10, 48); }, JTP_ERR_LENGTH},
        {"foot", [](Bytes &f) { f[23] = 0x56; }, JTP_ERR_FOOT},
        {"checksum", [](Bytes &f) { f[12] ^= 1; }, JTP_ERR_CHECKSUM},
        {"foot before checksum", [](Bytes &f) { f[23] = 0; f[12] ^= 1; }, JTP_ERR_FOOT},
        {"command", [](Bytes &f) { put_le16(f, 6, 0x1234); put_le16(f, 20, Jtp_GetChksum(f)); },
         JTP_ERR_COMMAND},
        {"target", [](Bytes &f) { put_le16(f, 2, 0x4950); put_le16(f, 20, Jtp_GetChksum(f)); },
         JTP_ERR_HEAD_ID},
        {"source", [](Bytes &f) { put_le16(f, 4, 0x4242); put_le16(f, 20, Jtp_GetChksum(f)); },
         JTP_ERR_HEAD_ID},
    };
    for (const Case &c : cases) {
        Bytes f = good;
        c.spoil(f);
        // Judged in a buffer of the size the ring hands out. Left at its 24 bytes, the frame with
        // length 48 would already fail because 48 + 16 exceeds the buffer.
        f.resize(JTP_FRAME_MAX);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Jtp_ValidCheck(f), c.want) << c.why;
        testing::internal::GetCapturedStdout();
    }
}

TEST(JtpFrame, OddLengthLeavesTheLastByteUncovered)
{
    Bytes f = frame(CMD_SEND_STATE, Bytes(19, 0x22));
    EXPECT_EQ(f.size(), 35u);
    // The checksum covers (19 + 12) / 2 = 15 whole words, offsets 0 to 29; this byte is at offset
    // 30.
    f[12 + 18] ^= 0xFF; // the 19th data byte is outside the checksum
    f.resize(JTP_FRAME_MAX);
    EXPECT_EQ(Jtp_ValidCheck(f), JTP_OK);
    // Offset 29 is the high half of the last covered word, so this change must be noticed.
    f[12 + 17] ^= 0xFF;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Jtp_ValidCheck(f), JTP_ERR_CHECKSUM);
    testing::internal::GetCapturedStdout();
}

TEST_F(JtpTest, ReceiverFindsFramesAndDropsWhatDoesNotFit)
{
    Bytes f = frame(CMD_READY, Bytes(8, 0));
    struct Case {
        const char *why;
        Bytes bytes;
        // Frames expected in the ring. After F0 F0 AA there are none: the second F0 is used up as
        // a failed second head byte, and the AA then arrives while hunting.
        int frames;
    } cases[] = {
        {"clean", f, 1},
        {"garbage first", [&] { Bytes b = {0x00, 0xF0, 0x12, 0x55}; b.insert(b.end(), f.begin(), f.end()); return b; }(), 1},
        {"F0 F0 AA is no head", [&] { Bytes b = {0xF0}; b.insert(b.end(), f.begin(), f.end()); return b; }(), 0},
        {"length too long for the buffer", [&] { Bytes b = f; put_le16(b, 10, 200); return b; }(), 0},
        {"odd length", frame(CMD_SEND_STATE, Bytes(19, 0x33)), 1},
        {"two frames", [&] { Bytes b = f; b.insert(b.end(), f.begin(), f.end()); return b; }(), 2},
    };
    for (const Case &c : cases) {
        // Empties the ring and returns the receiver to hunting, so each case counts from zero.
        lmx_mcu_jtp_comm_init();
        testing::internal::CaptureStdout();
        feed(c.bytes);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Jtp_RxPending(), c.frames) << c.why;
        // The case is picked by its description; rewording that text would silently skip this
        // check.
        if (strstr(c.why, "too long") != nullptr) {
            EXPECT_NE(out.find("JTP DATA LENGTH is too big"), std::string::npos);
        }
        // The receiver is hunting again: a clean frame still comes through.
        feed(f);
        // Nothing is taken from the ring, so the new frame adds one to the earlier count: two
        // frames become three.
        EXPECT_EQ(Jtp_RxPending(), c.frames + 1) << c.why;
    }
}

TEST_F(JtpTest, RepliesMoveTheLinkStateByTheirCount)
{
    // Stands in for the shared main data record; the global pointer to it is cleared at the end,
    // before this object is destroyed.
    auto main = std::make_unique<MAIN_DATA>();
    main->reserved4 = 0;
    g_pSharedMemory = main.get();

    set_mcu_comm_state(MCU_COMM_WAIT);
    // No request has been built since the init, so the expected count is 0 and a reply carrying 0
    // matches.
    uint16_t count = jtp_expected_count();
    Jtp_SaveRxData(reply({count, count, 0, 212}).data(), 8, CMD_READY);
    EXPECT_EQ(get_mcu_comm_state(), MCU_COMM_LINKED);
    EXPECT_EQ(get_mcu_version(), 212);
    EXPECT_EQ(main->reserved4, 0);

    Jtp_SaveRxData(reply({count, count, 620, 1, 40, 0, 3, 1, 77}).data(), 18,
                   CMD_SEND_STATE);
    EXPECT_EQ(get_mcu_comm_state(), MCU_COMM_LINKED);
    EXPECT_EQ(get_mcu_bplus(), 620);
    EXPECT_EQ(get_mcu_ig(), 1);
    EXPECT_EQ(get_mcu_temp(), 40);
    EXPECT_EQ(get_mcu_turnR(), 3);
    EXPECT_EQ(get_mcu_brake(), 1);
    EXPECT_EQ(get_mcu_speedpulse(), 77);

    // A wrong count in a SEND_STATE reply: invalid, but the main data
    // record is marked only for READY replies.
    Jtp_SaveRxData(reply({9, 9, 620, 1, 40, 0, 0, 0, 0}).data(), 18,
                   CMD_SEND_STATE);
    // The reply words are stored even when the count is wrong; only the link state tells that they
    // are not to be used.
    EXPECT_EQ(get_mcu_comm_state(), MCU_COMM_INVALID);
    EXPECT_EQ(main->reserved4, 0);
    Jtp_SaveRxData(reply({9, 9, 0, 212}).data(), 8, CMD_READY);
    EXPECT_EQ(main->reserved4, 4);

    // Every getter reads 0 outside the linked and waiting states.
    for (uint8_t state : {MCU_COMM_NONE, MCU_COMM_INVALID, MCU_COMM_TIMEOUT}) {
        set_mcu_comm_state(state);
        // The values are unsigned and added as int, so a zero sum means that each getter returned
        // zero.
        EXPECT_EQ(get_mcu_version() + get_mcu_bplus() + get_mcu_ig() + get_mcu_temp() +
                      get_mcu_turnL() + get_mcu_turnR() + get_mcu_brake() + get_mcu_speedpulse(),
                  0)
            << int(state);
    }
    // The state only gates the getters and erases nothing: back in the waiting state, the stored
    // 620 is readable again.
    set_mcu_comm_state(MCU_COMM_WAIT);
    EXPECT_EQ(get_mcu_bplus(), 620);
    g_pSharedMemory = nullptr;
}

TEST_F(JtpTest, AWrongCountIsLoggedAsTheReplyCarriedIt)
{
    kxtest::write_file(board.path("/mnt/mmc/log.cfg"), "#D LOG_TARGET 2\n#D DEBUG_LEVEL 7\n");
    resetLogTool();
    const uint16_t count = jtp_expected_count();
    /* a good state reply first: its count must not stand in for the next */
    Jtp_SaveRxData(reply({count, count, 620, 1, 40, 0, 0, 0, 0}).data(), 18, CMD_SEND_STATE);
    struct Case {
        uint16_t command;
        std::vector<uint16_t> words;
        const char *text;
    };
    // The order matters, as the error count runs on: the matching reply sets it to 0, the first
    // mismatch makes it 1 and the second 2.
    for (const Case &c : {Case{CMD_READY, {9, 9, 0, 212}, "CMD_READY, uMcuCommErrCnt:1 uMcuCount:9 "},
                          Case{CMD_SEND_STATE, {7, 7, 620, 1, 40, 0, 0, 0, 0},
                               "CMD_SEND_STATE, uMcuCommErrCnt:2 uMcuCount:7 "}}) {
        testing::internal::CaptureStderr();
        Jtp_SaveRxData(reply(c.words).data(), static_cast<uint16_t>(2 * c.words.size()), c.command);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("MCU Comm Invalid! ") + c.text), std::string::npos) << err;
    }
    EXPECT_EQ(get_mcu_comm_state(), MCU_COMM_INVALID);
    std::remove(board.path("/mnt/mmc/log.cfg").c_str());
    resetLogTool();
}

// The limit is 1000 and either side may exceed it; here the right value is 1001. The hold runs
// inside Jtp_SaveRxData, so the test itself blocks for about five seconds.
TEST_F(JtpTest, TurnValueOverLimitHoldsTheResetPinFiveSeconds)
{
    mcu_hw_reset_pin_open();
    uint16_t count = jtp_expected_count();
    testing::internal::CaptureStdout();
    Jtp_SaveRxData(reply({count, count, 620, 1, 40, 0, 1001, 0, 0}).data(), 18,
                   CMD_SEND_STATE);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MCU HW Reset Countdown[4]s\n"), std::string::npos);
    EXPECT_NE(out.find("MCU HW Reset Countdown[0]s\n"), std::string::npos);

    std::ifstream in(board.path("/sim/gpio.log"));
    std::string line;
    double high = 0, low = 0;
    while (std::getline(in, line)) {
        double t = atof(line.c_str());
        if (line.find("gpio151/value 1") != std::string::npos)
            high = t;
        // A low level counts only after a high one, so a 0 logged before the reset is not mistaken
        // for the release.
        if (high > 0 && line.find("gpio151/value 0") != std::string::npos)
            low = t;
    }
    // Without both edges the difference below would mean nothing, so the test stops here.
    ASSERT_GT(high, 0);
    ASSERT_GT(low, 0);
    /* five seconds from the pin going high, whatever the prints and the
     * machine's load take: the release is one wake-up after its deadline */
    EXPECT_GE(low - high, 4990) << "held through the countdown from 4 to 0";
    // Each second ends at an absolute deadline counted from one start time, so delays do not add
    // up from one second to the next.
    EXPECT_LT(low - high, 6000) << "the hold does not stretch with each second";
}
