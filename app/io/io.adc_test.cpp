/*
 * io.adc_test.cpp - the host ADC read from its IIO files.
 */
#include "io.adc.h"

#include "kx_test.h"

#include <unistd.h>

using kxtest::BoardTest;

namespace {

// Feeds the ADC functions by writing the text files they read and compares the numbers that come
// back. put() creates or replaces a channel's file under the test's board root, or removes it when
// the text is null, so the same helper produces both readings and failures.
void put(const kxtest::BoardRoot &board, const char *file, const char *text)
{
    std::string path = board.path(std::string(ADC_IIO_DIR) + "/" + file);
    if (text == nullptr)
        unlink(path.c_str());
    else
        kxtest::write_file(path, text);
}

} // namespace

TEST_F(BoardTest, HostAdcChannelsAndMillivolts)
{
    struct Case {
        const char *why;
        const char *file;
        const char *text; /* null: no file */
        int channel;
        int millivolts;
        int value;
    };
    // The millivolt rows sit on either side of a rounding step: 2276 * 1800 / 4096 is 1000.2 and
    // 2275 * 1800 / 4096 is 999.8, and integer division cuts them to 1000 and 999. The last row
    // asks for millivolts without a file, so the -1 must come back unscaled.
    const Case cases[] = {
        {"raw B+", "in_voltage1_raw", "1050\n", 1, 0, 1050},
        {"2276 is 1000 mV", "in_voltage0_raw", "2276\n", 0, 1, 1000},
        {"2275 is 999 mV", "in_voltage0_raw", "2275\n", 0, 1, 999},
        {"five characters at most", "in_voltage3_raw", "123456\n", 3, 0, 12345},
        {"channel 2 reads channel 3", "in_voltage3_raw", "77\n", 2, 0, 77},
        {"any other channel reads channel 3", "in_voltage3_raw", "78\n", 9, 0, 78},
        {"an empty file reads 0", "in_voltage1_raw", "", 1, 0, 0},
        {"no file is -1", "in_voltage1_raw", nullptr, 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        put(board, c.file, c.text);
        EXPECT_EQ(adc_get_hostadc_value(c.channel, c.millivolts), c.value);
    }
}

TEST_F(BoardTest, BatteryAndIgnitionGettersAndTheirFailures)
{
    put(board, "in_voltage1_raw", "987\n");
    put(board, "in_voltage3_raw", "12\n");
    EXPECT_EQ(adc_get_bplus_value(), 987);
    EXPECT_EQ(adc_get_ig_value(), 12);
    put(board, "in_voltage0_raw", "3001\n");
    EXPECT_EQ(adc_get_scap_value(), 3001);
    int raw = -1;
    EXPECT_EQ(adc_read_raw(1, &raw), 0);
    EXPECT_EQ(raw, 987);

    // A getter's 0 can mean a missing file or a true reading of 0. adc_read_raw() keeps the two
    // apart through its return value.
    put(board, "in_voltage1_raw", nullptr);
    EXPECT_EQ(adc_get_bplus_value(), 0) << "the getter reads 0 when the file is gone";
    put(board, "in_voltage0_raw", nullptr);
    EXPECT_EQ(adc_get_scap_value(), 0);
    EXPECT_EQ(adc_read_raw(1, &raw), -1) << "but a read that can tell says it failed";
    put(board, "in_voltage1_raw", "");
    EXPECT_EQ(adc_read_raw(1, &raw), -1);
    // Here the file has text but strtol converts no character of it, a different path from the
    // empty file above, where the read itself yields nothing.
    put(board, "in_voltage1_raw", "n/a\n");
    EXPECT_EQ(adc_read_raw(1, &raw), -1);
}
