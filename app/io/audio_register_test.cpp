/*
 * audio_register_test.cpp - the codec's registers as the codec model sees them.
 */
#include "audio_register.h"

#include "i2c-io.h"
#include "kx_devmodels.h"
#include "kx_test.h"

#include <cstdio>
#include <unistd.h>

using kxtest::BoardTest;

namespace {

// Checks the codec functions from the far side of the bus: a test calls a function, then looks at
// what the codec model recorded. The model leaves two files, a register dump that reg() parses for
// final values and a traffic log that log() returns for the order of writes. set_reg() goes the
// other way and plants a starting value over I2C, so that a read-modify-write can be seen to keep
// the other bits. SetUp must prepare the models first, since both files and the bus node belong to
// them.
class CodecTest : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_devmodels_prepare(), 0); }

    /* One codec register as the model holds it. */
    int reg(int r)
    {
        std::string text = kxtest::read_file(board.path("/sim/codec.regs"));
        // The dump has one row for 16 registers, labelled by the first of them. Register 0x1E is
        // in row "10:", at offset 3 + 5 * 14 = 73 from the label, as a cell takes a space and four
        // hex digits.
        size_t line = text.find(strprintf("%02x:", r & 0xF0));
        if (line == std::string::npos)
            return -1;
        unsigned v = 0;
        sscanf(text.c_str() + line + 3 + 5 * (r & 0x0F), " %x", &v);
        return static_cast<int>(v);
    }
    void set_reg(int r, int value)
    {
        int fd = i2c_open("/dev/i2c-1", 0x1C);
        ASSERT_GE(fd, 0);
        // The register number goes first, then the value with its high byte first: 0x0A3C for
        // register 0x02 is sent as 02 0A 3C.
        const uint8_t bytes[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value)};
        ASSERT_EQ(i2c_write2(fd, bytes, 3), 0);
        close(fd);
    }
    std::string log() { return kxtest::read_file(board.path("/sim/i2c.log")); }
    static std::string strprintf(const char *fmt, int v)
    {
        char buf[16];
        snprintf(buf, sizeof(buf), fmt, v);
        return buf;
    }
};

} // namespace

TEST_F(CodecTest, SpeakerAmplifierAndMute)
{
    ASSERT_EQ(audio_register_speaker_amp(1), 0);
    EXPECT_EQ(reg(0x1E), 0x8000);
    EXPECT_NE(log().find("codec W 1e 8000"), std::string::npos) << log();
    EXPECT_EQ(audio_register_speaker_amp_state(), 1);
    ASSERT_EQ(audio_register_speaker_amp(2), 0) << "anything but 1 is off";
    EXPECT_EQ(reg(0x1E), 0x0000);
    EXPECT_EQ(audio_register_speaker_amp_state(), 0);

    struct Case {
        int before;
        int mute;
        int after;
    };
    // Only bit 15 may change: 0x0A3C becomes 0x8A3C and back again. The third case mutes a codec
    // that is already muted, which must leave the value alone and not toggle it.
    for (Case c : {Case{0x0A3C, 1, 0x8A3C}, Case{0x8A3C, 0, 0x0A3C}, Case{0x8A3C, 1, 0x8A3C}}) {
        set_reg(0x02, c.before);
        ASSERT_EQ(audio_register_speaker_mute(c.mute), 0);
        EXPECT_EQ(reg(0x02), c.after) << std::hex << c.before << " mute " << c.mute;
    }

    ASSERT_EQ(audio_register_reset(), 0);
    EXPECT_EQ(reg(0x00), 0x0280);
}

TEST_F(CodecTest, SetupTableInItsOrderAndNoCodec)
{
    ASSERT_EQ(audio_register_init(), 0);
    const int order[][2] = {{0x02, 0xC000}, {0x03, 0x0020}, {0x04, 0xC8C8}, {0x06, 0x0010},
                            {0x14, 0x7D7D}, {0x22, 0x7000}, {0x18, 0x3E3E}, {0x1C, 0x08FC},
                            {0x5C, 0x0001}, {0x5E, 0x3000}, {0x10, 0x8808}, {0x56, 0xB000},
                            {0x6A, 0x0056}, {0x6C, 0x303F}, {0x48, 0x01E0}};
    std::string l = log();
    size_t at = 0;
    for (const auto &rv : order) {
        EXPECT_EQ(reg(rv[0]), rv[1]);
        char want[32];
        snprintf(want, sizeof(want), "codec W %02x %04x", rv[0], rv[1]);
        // The search starts at the previous match, so a write logged earlier than its predecessor
        // in the table is not found and the test stops there.
        size_t found = l.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << " in order";
        at = found;
    }
    EXPECT_EQ(audio_register_readback(), 0);

    /* no adapter: each operation gives up */
    ASSERT_EQ(unlink(board.path("/dev/i2c-1").c_str()), 0);
    EXPECT_EQ(audio_register_init(), -1);
    EXPECT_EQ(audio_register_reset(), -1);
    EXPECT_EQ(audio_register_speaker_mute(1), -1);
    EXPECT_EQ(audio_register_readback(), -1);
    EXPECT_EQ(audio_register_speaker_amp(1), 0) << "reported, not returned";
}
