/*
 * audio_register.cpp - registers of the board's audio codec (ALC5633,
 * I2C bus 1, address 0x1C).
 *
 * Callers: the sound notifications (speaker amplifier around each sound),
 * the audio set-up. Registers are 8-bit addresses with 16-bit values, sent
 * as three bytes: register, value high byte, value low byte. Every operation
 * opens the adapter, writes and closes; write results are not acted on.
 */
#include "audio_register.h"

#include "i2c-io.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *kAdapter = "/dev/i2c-1";
constexpr int kCodecAddr = 0x1C;

constexpr uint8_t kRegReset = 0x00;
constexpr uint8_t kRegSpeakerVolume = 0x02;
constexpr uint8_t kRegSpeakerAmp = 0x1E;
constexpr uint16_t kSpeakerMuteBit = 0x8000;

struct RegValue {
    uint8_t reg;
    uint16_t value;
};

/* The codec's set-up, in the order it is applied. */
constexpr RegValue kSetup[] = {
    {0x02, 0xC000}, {0x03, 0x0020}, {0x04, 0xC8C8}, {0x06, 0x0010}, {0x14, 0x7D7D},
    {0x22, 0x7000}, {0x18, 0x3E3E}, {0x1C, 0x08FC}, {0x5C, 0x0001}, {0x5E, 0x3000},
    {0x10, 0x8808}, {0x56, 0xB000}, {0x6A, 0x0056}, {0x6C, 0x303F}, {0x48, 0x01E0},
};

std::atomic<int> g_speaker_amp{0};

int codec_open(void)
{
    int fd = i2c_open(kAdapter, kCodecAddr);
    if (fd < 0) {
        int err = errno;
        printf("%s::%d >>errno: %d strerror: %s %s\n", "audio_register", __LINE__, err,
               strerror(err), "I2C_ERR_IOCTL");
    }
    return fd;
}

int write_reg(int fd, uint8_t reg, uint16_t value)
{
    const uint8_t bytes[3] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return i2c_write2(fd, bytes, sizeof(bytes));
}

int read_reg(int fd, uint8_t reg, uint16_t *value)
{
    uint8_t data[2] = {0, 0};
    int rc = i2c_read2(fd, kCodecAddr, &reg, 1, data, sizeof(data));
    *value = static_cast<uint16_t>(data[0] << 8 | data[1]);
    return rc < 0 ? -1 : 0;
}

} // namespace

int audio_register_speaker_amp(int on)
{
    int value = on == 1 ? 1 : 0;
    g_speaker_amp.store(value);
    int fd = i2c_open(kAdapter, kCodecAddr);
    if (fd < 0) {
        printf("device_open error!!!!!!!!!!");
        return 0;
    }
    write_reg(fd, kRegSpeakerAmp, value == 1 ? 0x8000 : 0x0000);
    usleep(10 * 1000);
    close(fd);
    return 0;
}

int audio_register_speaker_amp_state(void)
{
    return g_speaker_amp.load();
}

int audio_register_init(void)
{
    int fd = codec_open();
    if (fd < 0)
        return -1;
    for (const RegValue &r : kSetup)
        write_reg(fd, r.reg, r.value);
    sleep(1);
    close(fd);
    return 0;
}

int audio_register_reset(void)
{
    int fd = codec_open();
    if (fd < 0)
        return -1;
    write_reg(fd, kRegReset, 0x0280);
    close(fd);
    return 0;
}

int audio_register_speaker_mute(int mute)
{
    int fd = codec_open();
    if (fd < 0)
        return -1;
    uint16_t value = 0;
    /* a failed read would write back a made-up value: leave the register */
    if (read_reg(fd, kRegSpeakerVolume, &value) == 0) {
        value = mute != 0 ? static_cast<uint16_t>(value | kSpeakerMuteBit)
                          : static_cast<uint16_t>(value & ~kSpeakerMuteBit);
        write_reg(fd, kRegSpeakerVolume, value);
    }
    close(fd);
    return 0;
}

int audio_register_readback(void)
{
    int fd = codec_open();
    if (fd < 0)
        return -1;
    for (const RegValue &r : kSetup) {
        uint16_t value;
        read_reg(fd, r.reg, &value);
    }
    close(fd);
    return 0;
}
