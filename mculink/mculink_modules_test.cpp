// The daemon's modules one by one: GPIO and I2C access, the PMIC driver, the
// settings, the command queue and the console.
#include "commonipc.h"
#include "i2c_dev.h"
#include "kx/shm_records.h"
#include "kx_board.h"
#include "kx_devmodels.h"
#include "kx_test.h"
#include "lmx_mcu_jtp.h"
#include "lmx_mcu_manual.h"
#include "lmx_mcu_msg.h"
#include "lmx_mcu_pipe.h"
#include "mcu_settings.h"
#include "pmic_register.h"
#include "sysfs_gpio.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kxtest::read_file;
using kxtest::write_file;

namespace {

// Gives each test a board with the device models prepared. The tests steer the models through
// files under /sim and the board's /sys, and read back the logs the models keep there.
class ModulesTest : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(kx_devmodels_prepare(), 0); }

    /* Output regs of the PMIC as the model keeps them. */
    void set_pmic_row(const std::string &row, const std::string &text)
    {
        // Overwrites as many characters as the text has, from the start of the row, and leaves the
        // rest of the row alone: "a0: 30 c5" replaces 9 characters and so sets a0 and a1. The
        // register file must exist already, and the text must repeat the row's name.
        std::string regs = read_file(board.path("/sim/pmic.regs"));
        size_t at = regs.find(row + ":");
        ASSERT_NE(at, std::string::npos);
        regs.replace(at, text.size(), text);
        write_file(board.path("/sim/pmic.regs"), regs);
    }
};

} // namespace

TEST_F(ModulesTest, GpioHandleOpenReadWriteClose)
{
    gpio_t g;
    // 4 lies outside the directions the call accepts. It is refused as an argument error, so no
    // system call has failed and the stored errno stays 0.
    EXPECT_EQ(gpio_open(&g, 59, static_cast<gpio_direction>(4)), GPIO_ERROR_ARG);
    EXPECT_STREQ(gpio_errmsg(&g), "Invalid GPIO direction (can be in, out, low, high)");
    EXPECT_EQ(gpio_errno(&g), 0);

    // The level comes with the direction: the read below sees high before anything was written to
    // the pin.
    ASSERT_EQ(gpio_open(&g, 59, GPIO_DIR_OUT_HIGH), 0) << gpio_errmsg(&g);
    bool v = false;
    ASSERT_EQ(gpio_read(&g, &v), 0);
    EXPECT_TRUE(v);
    ASSERT_EQ(gpio_write(&g, false), 0);
    ASSERT_EQ(gpio_read(&g, &v), 0);
    EXPECT_FALSE(v);
    gpio_direction d;
    ASSERT_EQ(gpio_get_direction(&g, &d), 0);
    // Opened as GPIO_DIR_OUT_HIGH, but sysfs reports a direction as just "in" or "out", so the
    // starting level is not read back.
    EXPECT_EQ(d, GPIO_DIR_OUT);
    ASSERT_EQ(gpio_set_edge(&g, GPIO_EDGE_BOTH), 0);
    gpio_edge e;
    ASSERT_EQ(gpio_get_edge(&g, &e), 0);
    EXPECT_EQ(e, GPIO_EDGE_BOTH);
    bool irq = false;
    EXPECT_EQ(gpio_supports_interrupts(&g, &irq), 0);
    EXPECT_TRUE(irq);
    char text[96];
    gpio_tostring(&g, text, sizeof(text));
    EXPECT_STREQ(text, ("GPIO 59 (fd=" + std::to_string(gpio_fd(&g)) +
                        ", direction=out, edge=both)").c_str());

    // A value the driver never shows.
    write_file(board.path("/sys/class/gpio/gpio59/value"), "x\n");
    EXPECT_EQ(gpio_read(&g, &v), GPIO_ERROR_IO);
    EXPECT_STREQ(gpio_errmsg(&g), "Unknown GPIO value");

    EXPECT_EQ(gpio_close(&g), 0);
    EXPECT_EQ(gpio_fd(&g), -1);
    EXPECT_EQ(gpio_close(&g), 0) << "closing a closed handle";

    // The pin stays exported: a second open skips the export.
    std::string before = read_file(board.path("/sim/gpio.log"));
    // The log grows at its end, so cutting off its earlier length leaves the lines of this second
    // open alone.
    ASSERT_EQ(gpio_open(&g, 59, GPIO_DIR_IN), 0);
    std::string after = read_file(board.path("/sim/gpio.log")).substr(before.size());
    EXPECT_EQ(after.find("export"), std::string::npos) << after;
    gpio_close(&g);

    // Without the export file the error names the step and the cause.
    unlink(board.path("/sys/class/gpio/export").c_str());
    // Takes pin 60 because 59 is already exported and its open would not need the missing file.
    EXPECT_EQ(gpio_open(&g, 60, GPIO_DIR_OUT), GPIO_ERROR_EXPORT);
    EXPECT_STREQ(gpio_errmsg(&g),
                 "Exporting GPIO: opening 'export': No such file or directory [errno 2]");
}

TEST_F(ModulesTest, I2cHandleRefusesAdaptersWithoutPlainI2c)
{
    i2c_t i2c;
    // A functionality mask of 0 lacks the plain I2C bit, so the open has to fail after the device
    // was opened, and must leave the handle without a descriptor.
    write_file(board.path("/sim/i2c-2.funcs"), "0\n");
    EXPECT_EQ(i2c_open(&i2c, "/dev/i2c-2"), I2C_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(i2c_errmsg(&i2c), "I2C not supported on /dev/i2c-2");
    EXPECT_EQ(i2c_fd(&i2c), -1);

    EXPECT_EQ(i2c_open(&i2c, "/dev/i2c-7"), I2C_ERROR_OPEN);
    EXPECT_STREQ(i2c_errmsg(&i2c),
                 "Opening I2C device \"/dev/i2c-7\": No such file or directory [errno 2]");

    ASSERT_EQ(i2c_open(&i2c, "/dev/i2c-0"), 0);
    uint8_t buf[2] = {0x33, 0};
    // Flags 0 make this a two-byte write. With no device to acknowledge the address the transfer
    // fails with ENXIO, which the handle keeps for i2c_errno().
    struct i2c_msg msg = {0x44, 0, 2, buf}; // nobody at 0x44
    EXPECT_EQ(i2c_transfer(&i2c, &msg, 1), I2C_ERROR_TRANSFER);
    EXPECT_EQ(i2c_errno(&i2c), ENXIO);
    char text[32];
    i2c_tostring(&i2c, text, sizeof(text));
    EXPECT_STREQ(text, ("I2C (fd=" + std::to_string(i2c_fd(&i2c)) + ")").c_str());
    EXPECT_EQ(i2c_close(&i2c), 0);
}

TEST_F(ModulesTest, PmicOutputSwitchKeepsEveryOtherBit)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    get_pmicinfo(); // makes the register file with the power-up values
    // Needs the register file made by the call above. It sets a0 to 30 and a1 to c5. Switching
    // output 10 off clears bit 7 of a1: c5 is 1100 0101 and becomes 0100 0101, or 45, while a0
    // goes back as 30.
    set_pmic_row("a0", "a0: 30 c5");
    set_pmicoff(10, 0);
    set_pmicoff(1, 1);
    set_pmicoff(11, 0);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    std::string log = read_file(board.path("/sim/i2c.log"));
    EXPECT_NE(log.find("pmic W a1 45\n"), std::string::npos) << log;
    EXPECT_NE(log.find("pmic W a0 30\n"), std::string::npos) << "selection written back as read";
    EXPECT_NE(log.find("pmic W 32 81\n"), std::string::npos);
    EXPECT_NE(log.find("pmic W 30 18\n"), std::string::npos);
    EXPECT_NE(log.find("pmic W b1 80\n"), std::string::npos) << "OUT13 written back unchanged";
    EXPECT_NE(out.find("/**  OUT12 REG12 PIN7    **/"), std::string::npos) << out;
    EXPECT_NE(out.find("before [10] : 30 c5, 00 \n"), std::string::npos);
    EXPECT_NE(out.find("after [10] : 30 45, 00 \n"), std::string::npos);
    EXPECT_NE(out.find("transfer addr a1: data 45\n"), std::string::npos);
}

TEST_F(ModulesTest, PmicVoltageSelections)
{
    // The rows sit at the ends of three ranges with steps of 25, 50 and 100 mV: 600 + 24 * 25 =
    // 1200, 1200 + 24 * 50 = 2400 and 2400 + 15 * 100 = 3900. 0xC0 has just bits 7 and 6 set, so
    // its selection is 0.
    struct Case {
        uint8_t reg;
        int mv;
    } cases[] = {{0, 600}, {24, 1200}, {25, 1250}, {48, 2400}, {49, 2500}, {63, 3900},
                 {0xC0, 600} /* bits 5-0 only */};
    for (const Case &c : cases)
        EXPECT_EQ(pmic_selection_mv(c.reg), c.mv) << int(c.reg);

    // Output 0 is printed with its own wording ("Primary", "Power-OK"), so both layouts are run.
    // In the first call 0x3F selects 63, and bit 7 of 0x85 is the enable.
    testing::internal::CaptureStdout();
    display_lmx_pmic_info(3, 0x3F, 0x85, 0);
    display_lmx_pmic_info(0, 0xC0, 0x18, 0x07);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Output Voltage Selection     : 63 (3900 mV)\n"), std::string::npos);
    EXPECT_NE(out.find("Regulator Enable             : 1 \n"), std::string::npos);
    EXPECT_NE(out.find("Output Discharge Control     : 1 \n"), std::string::npos);
    EXPECT_NE(out.find("Primary Output Voltage Selection   : 0 (600 mV)\n"), std::string::npos);
    EXPECT_NE(out.find("Regulator Power-OK Status          : 1 \n"), std::string::npos);
}

TEST_F(ModulesTest, PmicTransferFailureEndsTheProgram)
{
    // In this style the child starts the test program again and runs this test from its beginning,
    // so the failure file below is also written on the child's own board.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    write_file(board.path("/sim/pmic.fail"), "");
    // The dying child has a board of its own, removed on its way out.
    EXPECT_EXIT(set_pmicoff(10, 0), testing::ExitedWithCode(1),
                "i2c_transfer\\(\\): I2C transfer");
}

TEST_F(ModulesTest, SettingsKeepDefaultsForWhatIsMissingOrBad)
{
    // No settings file exists yet, so the values come from the defaults alone.
    mcu_settings_load();
    EXPECT_EQ(memcmp(mcu_settings().link_key, JTP_DEFAULT_LINK_KEY, JTP_KEY_SIZE), 0);
    EXPECT_FALSE(mcu_settings().key_from_file);
    EXPECT_EQ(mcu_settings().fifo_retry_ms, 500);

    write_file(board.path(MCU_SETTINGS_PATH),
               "# board 7\nlink_key = 00112233445566778899aabbccddeeff\nfifo_retry_ms=20\n");
    // Also covers the parser: the comment line is skipped and the blanks around '=' are trimmed.
    // Each pair of hex digits makes one key byte, so "11" is byte 1 and "ff" is byte 15.
    mcu_settings_load();
    EXPECT_TRUE(mcu_settings().key_from_file);
    EXPECT_EQ(mcu_settings().link_key[1], 0x11);
    EXPECT_EQ(mcu_settings().link_key[15], 0xFF);
    EXPECT_EQ(mcu_settings().fifo_retry_ms, 20);

    write_file(board.path(MCU_SETTINGS_PATH), "link_key=0011\nfifo_retry_ms=9000\n");
    // Each load starts from the defaults, so a refused value does not leave the one loaded before.
    // "0011" has 4 digits instead of 32, and 9000 is above the limit of 500: the wait becomes 500,
    // neither 20 nor 9000.
    mcu_settings_load();
    EXPECT_FALSE(mcu_settings().key_from_file) << "a short key is refused";
    EXPECT_EQ(mcu_settings().fifo_retry_ms, 500) << "the wait is never made longer";
}

TEST_F(ModulesTest, CommandQueueSetsThePowerCommand)
{
    lmx_mcu_jtp_comm_init(); // opens the queues
    struct Case {
        int id;
        uint16_t power;
        const char *line;
    } cases[] = {
        {MCU_MSG_PARKING_MODE, POWER_STATE_PARKING, "MCU_MSG_PARKING_MODE ########]"},
        {MCU_MSG_POWER_ON, POWER_STATE_ON, "MCU_MSG_POWER_ON ############]"},
        {MCU_MSG_WATCHDOG_RESET_MODE, POWER_STATE_MCU_RESET, "MCU_MSG_WATCHDOG_RESET_MODE #]"},
        {MCU_MSG_SUSPEND_MODE, POWER_STATE_SUSPEND, "MCU_MSG_SUSPEND_MODE #######]"},
        {MCU_MSG_POWER_REBOOT, POWER_STATE_REBOOT, "MCU_MSG_POWER_REBOOT ########]"},
        {MCU_MSG_POWER_OFF, POWER_STATE_OFF, "MCU_MSG_POWER_OFF ###########]"},
        {206, POWER_STATE_OFF, "Invalid! Unknown Message, id:206]"},
    };
    // The order of the rows matters: the unknown id 206 must leave the command alone, so it
    // expects the POWER_STATE_OFF set by the row before it.
    for (const Case &c : cases) {
        McuCmdMsg msg = {MSG_TYPE_MCU_COMMAND, c.id};
        ASSERT_EQ(McuMsgQueueSend(&msg), 0);
        testing::internal::CaptureStderr();
        Torvan_to_mcu_msg_queue();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(get_mcu_power_command(), c.power) << c.id;
    }

    // A message of another type stays in the queue.
    McuCmdMsg other = {201, MCU_MSG_POWER_ON};
    ASSERT_EQ(McuMsgQueueSend(&other), 0);
    Torvan_to_mcu_msg_queue();
    EXPECT_EQ(get_mcu_power_command(), POWER_STATE_OFF);
    McuCmdMsg back;
    // Receiving by type 201 shows that the message was left in the queue, and takes it out.
    EXPECT_GT(McuMsgQueueRcv(&back, 201, 1), 0);
    McuSystemMsgQueueRemove();
}

TEST_F(ModulesTest, StatusRecordBeforeTheFirstReply)
{
    lmx_mcu_jtp_comm_init();
    set_mcu_power_command(POWER_STATE_ON);
    uint8_t r[MCU_STATUS_RECORD_SIZE];
    // Filled with a value other than 0, so that a byte mcu_status_record() fails to write shows up
    // in the comparison.
    memset(r, 0xEE, sizeof(r));
    mcu_status_record(r);
    // Without a reply the record is zero except for byte 18, which is 1 after the power command
    // was set to POWER_STATE_ON.
    const uint8_t want[MCU_STATUS_RECORD_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(memcmp(r, want, sizeof(r)), 0);
    McuSystemMsgQueueRemove();
}

TEST_F(ModulesTest, ConsoleSetsPowerCommands)
{
    // "0" opens the menu, so those inputs need two "q" lines, one to leave the menu and one to
    // leave the console. "00" opens none and needs one.
    struct Case {
        const char *input;
        uint16_t power;
        const char *why;
    } cases[] = {
        {"0\n5\nq\nq\n", POWER_STATE_MCU_RESET, "menu 5 sends 7"},
        {"0\n4\n7\n8\n9\nq\nq\n", POWER_STATE_PARKING, "7, 8 and 9 do nothing"},
        {"00\n3\nq\n", POWER_STATE_ON, "00 opens no menu, 3 at the prompt is ignored"},
        {"0\n2\n6\nq\nq\n", POWER_STATE_REBOOT, "6 shows"},
    };
    for (const Case &c : cases) {
        // Puts back a known command, so that no case sees the result of the one before; the "00"
        // case expects exactly this value to remain.
        set_mcu_power_command(POWER_STATE_ON);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], c.input, strlen(c.input)), static_cast<ssize_t>(strlen(c.input)));
        // The whole input is already in the pipe. Closing the write end gives the console an end
        // of file after it, so a read past the last "q" cannot block.
        close(p[1]);
        FILE *in = fdopen(p[0], "r");
        char *out_text = nullptr;
        size_t out_len = 0;
        FILE *out = open_memstream(&out_text, &out_len);
        testing::internal::CaptureStderr();
        manual_run(in, out);
        testing::internal::GetCapturedStderr();
        fclose(in);
        // open_memstream() sets the text pointer and length on a flush or close, so the stream is
        // closed before they are used. The buffer then belongs to the test, which copies and frees
        // it.
        fclose(out);
        std::string shown(out_text, out_len);
        free(out_text);
        EXPECT_EQ(get_mcu_power_command(), c.power) << c.why;
        EXPECT_NE(shown.find("MCU Test Application (Build : "), std::string::npos);
        // Just the last input has a '6'. It sets the reboot command first, and the console shows
        // that as 2.
        if (strchr(c.input, '6') != nullptr) {
            EXPECT_NE(shown.find("get_mcu_power_command(2)\n"), std::string::npos) << shown;
        }
        if (strcmp(c.input, "00\n3\nq\n") == 0) {
            EXPECT_EQ(shown.find("mcu_test Run                                      \n"),
                      std::string::npos);
        }
        EXPECT_NE(shown.find("Exit.\n"), std::string::npos);
    }
}

namespace {

/* Neither thread can have its stack: both starts say so, and the link is
 * not reported as running. */
[[noreturn]] void start_without_memory_for_a_thread()
{
    // Exit code 2 tells a limit that could not be set from a wrong result, which gives 1; the test
    // accepts 0 alone.
    if (kxtest::limit_address_space(1 << 20) != 0)
        exit(2);
    int comm = mcu_comm_start();
    // Asked after the failed start: a looping flag left set would report a link that has no
    // thread.
    int looping = mcu_comm_is_looping();
    int pipe = mcu_pipe_send_start();
    exit(comm < 0 && looping == 0 && pipe < 0 ? 0 : 1);
}

} // namespace

TEST_F(ModulesTest, ThreadsThatCannotStartAreReportedAsFailures)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process, so the address space limit ends with it and does not reach the
    // other tests.
    EXPECT_EXIT(start_without_memory_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ModulesTest, StatusThreadIsStoppedBeforeItsRecordIsFreed)
{
    lmx_mcu_jtp_comm_init();
    std::string path = board.path(MCU_FIFO_PATH);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // O_RDWR opens the FIFO without waiting for a writer, and gives the sender a reader. It also
    // keeps a write end open here, so once the sender has closed, an empty FIFO makes read() fail
    // with -1 instead of returning 0 for end of file.
    int reader = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(pipe_sender_open(), 1);
    ASSERT_EQ(mcu_pipe_send_start(), 0);
    // Long enough for at least three records of 20 bytes, the 60 bytes asked for below.
    usleep(350 * 1000);
    pipe_sender_close(); // returns once the thread has ended
    uint8_t buf[4096];
    // Takes all that is waiting, which the last check relies on: the FIFO must be empty before the
    // second pause.
    ssize_t n = read(reader, buf, sizeof(buf));
    EXPECT_GE(n, 3 * 20);
    EXPECT_EQ(n % 20, 0) << "whole records only";
    // Gives a thread that was still running time to write again before the FIFO is read once more.
    usleep(250 * 1000);
    EXPECT_EQ(read(reader, buf, sizeof(buf)), -1) << "nothing after the close";
    close(reader);
    McuSystemMsgQueueRemove();
}
