/*
 * pmic_register.cpp - the power-management IC driver.
 *
 * Callers: the power-down sequence on the watchdog thread; nothing else
 * touches the PMIC. The I2C handle is opened for each operation and closed
 * after it.
 *
 * Register layout: outputs 0-2 have (primary selection, secondary
 * selection, control), outputs 3-10 (selection, control), output 11 one
 * register with the enable in bit 7. Control registers: bit 7 enable,
 * bit 2 phase (0-2) or discharge (3-10) control, bit 1 fault mask, bit 0
 * power good. A change is a read-modify-write of every register of the
 * output, selections included.
 */
#include "pmic_register.h"

#include "i2c_dev.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// Switches and prints power outputs over one I2C bus, with all calls sharing the handle g_i2c. A
// switch goes through set_pmicoff: it opens the bus, reads the output's registers into a
// three-byte array, lets set_lmx_pmic_onoff alter and print that array, writes the array back and
// closes the bus. get_pmicinfo takes the same path without the change or the write. A failed open
// or transfer ends the process, so the steps in between carry no error codes.
constexpr uint16_t kPmicAddr = 0x5A;
constexpr const char *kBus = "/dev/i2c-0";

struct PmicOutput {
    std::array<uint8_t, 3> regs;
    int count;
    int pin;
};

// Indexed by output number. Unused register slots hold 0 and must not be accessed, so loops run to
// count, not to 3. The printed name is the index plus 2: index 10 is OUT12, with registers 0xA0
// and 0xA1. The pin is only printed.
constexpr std::array<PmicOutput, PMIC_OUTPUT_COUNT> kOutputs = {{
    {{0x20, 0x21, 0x22}, 3, 15},
    {{0x30, 0x31, 0x32}, 3, 46},
    {{0x40, 0x41, 0x42}, 3, 21},
    {{0x50, 0x51, 0}, 2, 42},
    {{0x58, 0x59, 0}, 2, 40},
    {{0x60, 0x61, 0}, 2, 38},
    {{0x68, 0x69, 0}, 2, 22},
    {{0x70, 0x71, 0}, 2, 19},
    {{0x80, 0x81, 0}, 2, 4},
    {{0x90, 0x91, 0}, 2, 5},
    {{0xA0, 0xA1, 0}, 2, 7},
    {{0xB1, 0, 0}, 1, 37},
}};

// No lock guards this handle, so operations must run one after another.
i2c_t g_i2c = {-1, 0, ""};

int bit(uint8_t v, int n)
{
    return (v >> n) & 1;
}

// Since this never returns, read_register and write_register can treat a transfer that came back
// as done.
[[noreturn]] void transfer_failed()
{
    fprintf(stderr, "i2c_transfer(): %s\n", i2c_errmsg(&g_i2c));
    exit(1);
}

// The register number and the read travel as two messages of one transfer, so that no other
// transfer can come between choosing the register and reading it.
uint8_t read_register(uint8_t reg)
{
    uint8_t value = 0;
    struct i2c_msg msgs[2] = {
        {kPmicAddr, 0, 1, &reg},
        {kPmicAddr, I2C_M_RD, 1, &value},
    };
    if (i2c_transfer(&g_i2c, msgs, 2) < 0)
        transfer_failed();
    return value;
}

void write_register(uint8_t reg, uint8_t value)
{
    // Number and value go in one message: the first byte picks the register, the second is its new
    // content.
    uint8_t buf[2] = {reg, value};
    struct i2c_msg msg = {kPmicAddr, 0, 2, buf};
    if (i2c_transfer(&g_i2c, &msg, 1) < 0)
        transfer_failed();
}

void print_header(int index)
{
    printf("/**  ");
    printf("OUT%-2d ", index + 2);
    printf("REG%-2d ", index + 2);
    printf("PIN%-2d ", kOutputs[static_cast<size_t>(index)].pin);
    printf("  **/\n");
}

/* Reads and prints every register of the output into regs. */
void read_output(int index, uint8_t regs[3])
{
    const PmicOutput &out = kOutputs[static_cast<size_t>(index)];
    for (int r = 0; r < out.count; r++) {
        regs[r] = read_register(out.regs[static_cast<size_t>(r)]);
        uint8_t v = regs[r];
        printf(" ADDR_0x%02x ", out.regs[static_cast<size_t>(r)]);
        printf(" : ");
        printf("0x%02x (", v);
        printf("%d%d%d%d%d%d%d%d", bit(v, 7), bit(v, 6), bit(v, 5), bit(v, 4), bit(v, 3),
               bit(v, 2), bit(v, 1), bit(v, 0));
        printf(")\n");
    }
}

} // namespace

// The step widens twice: 25 mV up to 1200 mV at 24, 50 mV up to 2400 mV at 48, then 100 mV up to
// 3900 mV at 63. For 0xDE the mask leaves 30, giving 1200 + 50 * 6 = 1500.
int pmic_selection_mv(uint8_t reg)
{
    int s = reg & 0x3F;
    if (s <= 24)
        return 600 + 25 * s;
    if (s <= 48)
        return 1200 + 50 * (s - 24);
    return 2400 + 100 * (s - 48);
}

int ctx_init()
{
    fprintf(stderr, "%s:%s:%d\n", __FILE__, "ctx_init", __LINE__);
    if (i2c_open(&g_i2c, kBus) < 0) {
        fprintf(stderr, "i2c_open(): %s\n", i2c_errmsg(&g_i2c));
        exit(1);
    }
    return 0;
}

int ctx_deinit()
{
    fprintf(stderr, "%s %d\n", "ctx_deinit", __LINE__);
    return i2c_close(&g_i2c);
}

// What each byte means depends on index: for 3-10 the second byte is the control register and
// third is ignored; for 11 only first counts.
void display_lmx_pmic_info(int index, uint8_t first, uint8_t second, uint8_t third)
{
    if (index <= 2) {
        printf("Primary Output Voltage Selection   : %d (%d mV)\n", first & 0x3F,
               pmic_selection_mv(first));
        printf("Secondary Output Voltage Selection : %d \n", second & 0x3F);
        printf("Regulator Enable                   : %d \n", bit(third, 7));
        printf("Regulator Phase Control            : %d \n", bit(third, 2));
        printf("Regulator Fault Mask Control       : %d \n", bit(third, 1));
        printf("Regulator Power-OK Status          : %d \n", bit(third, 0));
    } else if (index <= 10) {
        printf("Output Voltage Selection     : %d (%d mV)\n", first & 0x3F,
               pmic_selection_mv(first));
        printf("Regulator Enable             : %d \n", bit(second, 7));
        printf("Output Discharge Control     : %d \n", bit(second, 2));
        printf("Regulator Fault Mask Control : %d \n", bit(second, 1));
        printf("Regulator Power-OK Status    : %d \n", bit(second, 0));
    } else {
        printf("Regulator Enable : %d \n", bit(first, 7));
    }
}

// Only the array changes here; the chip keeps its state until set_pmicoff writes the bytes back.
// Switching off turns 0x85 into 0x05, leaving the lower seven bits alone.
void set_lmx_pmic_onoff(int index, int on, uint8_t regs[3])
{
    int ctrl = index <= 2 ? 2 : index <= 10 ? 1 : -1; /* output 11 stays as it is */
    if (ctrl >= 0) {
        if (on)
            regs[ctrl] = static_cast<uint8_t>(regs[ctrl] | 0x80);
        else
            regs[ctrl] = static_cast<uint8_t>(regs[ctrl] & 0x7F);
        printf("%08x \n", regs[ctrl]);
    }
    display_lmx_pmic_info(index, regs[0], regs[1], regs[2]);
}

int set_pmicoff(int index, int on)
{
    // Checked before the table is indexed and before the bus is opened, so -1 means nothing was
    // touched.
    if (index < 0 || index >= PMIC_OUTPUT_COUNT)
        return -1;
    const PmicOutput &out = kOutputs[static_cast<size_t>(index)];
    fprintf(stderr, "%s %d\n", "set_pmicoff", __LINE__);
    ctx_init();
    fprintf(stderr, "[%s %d] %x %d %d %d\n", __func__, __LINE__, kPmicAddr, index, on, out.count);

    print_header(index);
    // Zeroed because read_output fills only count entries, while the prints below show all three.
    uint8_t regs[3] = {0, 0, 0};
    read_output(index, regs);
    printf("before [%d] : %02x %02x, %02x \n", index, regs[0], regs[1], regs[2]);
    set_lmx_pmic_onoff(index, on, regs);
    printf("after [%d] : %02x %02x, %02x \n", index, regs[0], regs[1], regs[2]);
    // Runs in table order, so the selections are written before the control register that holds
    // the enable bit.
    for (int r = 0; r < out.count; r++) {
        printf("transfer addr %02x: data %02x\n", out.regs[static_cast<size_t>(r)], regs[r]);
        write_register(out.regs[static_cast<size_t>(r)], regs[r]);
    }
    ctx_deinit();
    return 0;
}

void pmic_poweroff()
{
    set_pmicoff(10, 0); /* OUT12 */
    set_pmicoff(5, 0);  /* OUT7 */
    // Pushes buffered text out now, as it would be lost if the process ended without a normal
    // exit.
    fflush(stderr);
    fflush(stdout);
}

int get_pmicinfo()
{
    fprintf(stderr, "%s %d\n", "get_pmicinfo", __LINE__);
    // One open serves all twelve outputs.
    ctx_init();
    for (int i = 0; i < PMIC_OUTPUT_COUNT; i++) {
        print_header(i);
        uint8_t regs[3] = {0, 0, 0};
        read_output(i, regs);
        display_lmx_pmic_info(i, regs[0], regs[1], regs[2]);
    }
    ctx_deinit();
    return 0;
}
