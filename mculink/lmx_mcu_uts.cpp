/*
 * lmx_mcu_uts.cpp - the serial port to the microcontroller.
 *
 * Callers: the link thread only. On the host the port is a pseudo-terminal
 * whose other end the microcontroller simulator holds, so the termios set-up
 * is real.
 */
#include "lmx_mcu_uts.h"

#include "kx_board.h"
#include "lmx_mcu_power.h"
#include "sysfs_gpio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char *kTag = "MCU_UTS";
constexpr const char *kPort = "/dev/ttyAMA1";
// 50 * 1000 microseconds is 50 ms; it goes straight into tv_usec, so it has to stay below
// 1,000,000.
constexpr int kWaitUs = 50 * 1000;

// -1 means no open port. Sending and receiving use the descriptor as it is, so
// lmx_mcu_uts_comm_init() must have returned 1 first.
int g_fd = -1;
uint8_t g_input[UTS_INPUT_SIZE];

} // namespace

int lmx_mcu_uts_comm_init()
{
    g_fd = open(kx_path(kPort).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_fd < 0) {
        printf("[%s] UTS Port Open Fail [%s] \n ", kTag, kPort);
        printf("[%s] UTS handle error [%d]\n", kTag, g_fd);
        return 0;
    }
    // Drops bytes that arrived before the set-up, so that the first read does not take them for an
    // answer.
    tcflush(g_fd, TCIFLUSH);
    struct termios tio;
    memset(&tio, 0, sizeof(tio));
    tio.c_cflag = CS8 | CLOCAL | CREAD; /* 8 data bits, no parity, one stop bit */
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // With VMIN and VTIME both 0 a read returns at once with what is there; the waiting is left to
    // the select() in lmx_mcu_uts_get_length().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(g_fd, TCSANOW, &tio) != 0) {
        printf("[%s] UTS Port Open Fail [%s] \n ", kTag, kPort);
        printf("[%s] UTS handle error [%d]\n", kTag, g_fd);
        close(g_fd);
        g_fd = -1;
        return 0;
    }
    return 1;
}

int lmx_mcu_uts_send_data(const uint8_t *data, size_t len)
{
    ssize_t n = write(g_fd, data, len);
    return n < 0 ? -1 : static_cast<int>(n);
}

int lmx_mcu_uts_get_length()
{
    // Cleared before the wait, so that after a time-out lmx_mcu_uts_input() shows zeros and not
    // the previous input.
    memset(g_input, 0, sizeof(g_input));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(g_fd, &set);
    struct timeval tv = {0, kWaitUs};
    int rc = select(g_fd + 1, &set, nullptr, nullptr, &tv);
    if (rc <= 0)
        return 0;
    // select() returns at the first byte, so one read may hold just part of a frame. At 9600 baud
    // a byte takes 10 bits, about 1 ms.
    ssize_t n = read(g_fd, g_input, sizeof(g_input));
    if (n <= 0) {
        printf("[%s] %s(%d):  Time Out(-)\n", kTag, __func__, __LINE__);
        return 0;
    }
    return static_cast<int>(n);
}

const uint8_t *lmx_mcu_uts_input()
{
    return g_input;
}

void lmx_mcu_uts_comm_close()
{
    printf("[%s] UTS Port Close [%s] \n ", kTag, kPort);
    // The pin step below runs even when no port was open.
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
    gpio_t gpio;
    if (gpio_open(&gpio, MCU_PIN_UART_TX, GPIO_DIR_OUT) < 0) {
        fprintf(stderr, "gpio_open(): %s\n", gpio_errmsg(&gpio));
        return;
    }
    if (gpio_write(&gpio, false) < 0)
        fprintf(stderr, "gpio_write(): %s\n", gpio_errmsg(&gpio));
    gpio_close(&gpio);
}
