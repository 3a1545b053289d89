/*
 * kx_devmodels.h - the board's devices on the host: I2C chips, the SoC
 * watchdog and sysfs GPIO.
 *
 * libkxdevmodels registers its models behind kx_ioctl() when it loads:
 *   - I2C adapters /dev/i2c-N: register models of the power-management IC
 *     (bus 0, 0x5A), the audio codec (bus 1, 0x1C), the accelerometer
 *     (bus 2, 0x18, an LIS331DLH) and the front and rear cameras' image
 *     processors (bus 2, 0x60 and 0x7F);
 *   - /dev/watchdog: the SoC watchdog (time-out, enable, keep-alives).
 * GPIO pins are plain sysfs files under the root; every write to them goes
 * through kx_sysfs_write(), which also keeps sysfs's own behaviour (export
 * makes the pin's folder, an attribute holds one value) and a timestamped
 * record of the writes.
 *
 * State and records live under $KX_ROOT/sim/, so several processes see one
 * device and tests can read and change it:
 *   <chip>.regs      register map, 16 lines "RR: vv vv ..." (16-bit chips
 *                    "RR: vvvv ...")
 *   <chip>.fail      while this file exists every transfer to the chip fails
 *   i2c.log          "<ms> <chip> W|R <reg> <bytes...>" per message (reads
 *                    of measured registers are not recorded)
 *   accel.axes       "<ms> <x> <y> <z>": what the accelerometer measures, in
 *                    mg, from each time on (before the first line a board
 *                    at rest: 0 0 1000)
 *   watchdog         "enabled=.. timeout=.. keepalives=.. last_keepalive_ms=.. armed=.."
 *   watchdog.log     "<ms> <request> <value>" per request
 *   gpio.log         "<ms> <board path> <value>" per attribute write
 * Times are CLOCK_MONOTONIC milliseconds with three decimals, the clock the
 * daemons' timers use, so records of different devices sort into one order.
 *
 * Chip names: "pmic", "codec" and "accel".
 *
 * The rear image processor (bus 2, 0x7F) answers a packet mailbox, not
 * registers: rear_isp_model.cpp says how, and which rear_isp.* files set it.
 * The front image processor (bus 2, 0x60) has 16-bit register addresses and
 * answers its light register 0x6BF0 from front_isp.light, which the capture
 * stand-in keeps from the frames it delivers: front_isp_model.cpp.
 *
 * The accelerometer answers WHO_AM_I (0x32), takes its control registers
 * (the memory reboot of CTRL_REG2 completes at once), reports new data and
 * overrun in STATUS_REG while powered, and its output registers give the
 * timeline's acceleration at the current sample period, as 12-bit counts
 * left-justified in 16 bits (1 mg per count at the 2 g full scale),
 * clipped to the range.
 */
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the device files of the models under $KX_ROOT (the I2C adapters,
 * /dev/watchdog, /sys/class/gpio/export and unexport) and the sim folder.
 * Runs once when the library loads with KX_ROOT set; tests that set KX_ROOT
 * later call it themselves. Returns 0 or -errno. */
int kx_devmodels_prepare(void);

/* Writes an attribute of a sysfs file (GPIO export, unexport, direction,
 * value, edge) as write(2) does. On the host it then does what sysfs does
 * with the write and appends it to the GPIO record. */
ssize_t kx_sysfs_write(int fd, const void *buf, size_t len);

/* The SoC watchdog: runs once a program set its time-out, fed it or
 * enabled it, and runs out when left unfed for its time-out while enabled.
 * The milliseconds since it ran out, or 0 while it has not (or does not
 * run). Whoever plays the board's hardware resets the board then. */
double kx_watchdog_overdue_ms(void);

/* CLOCK_MONOTONIC in milliseconds (with a fraction), as the records show it. */
double kx_record_now_ms(void);

/* Appends "<ms> <text>\n" to $KX_ROOT/sim/<name>. */
void kx_record_line(const char *name, const char *text);

/* The accelerometer measures x, y, z (mg) from at_ms on (CLOCK_MONOTONIC
 * milliseconds, as kx_record_now_ms). 0 or -errno. */
int kx_accel_set_at(double at_ms, int x_mg, int y_mg, int z_mg);
/* Adds a named movement of the car that starts at at_ms, ending at rest:
 * "jolt" (a collision from the front, well above every impact threshold),
 * "pothole" (a wheel drops into a hole and hits its edge) and "knock" (a
 * parked car knocked from the side: above the most sensitive threshold
 * only). 0, -EINVAL for an unknown name, or -errno. */
int kx_accel_shape(const char *name, double at_ms);

/* The input event devices (/dev/input/eventN under the root are FIFOs of
 * struct input_event records): what a finger does to the keypad and the
 * touch panel. kx_input_open opens a device for writing and keeps it open
 * (the FIFO then never reads end-of-file on the board's side, as a device
 * does not): a descriptor, or -errno. */
int kx_input_open(const char *board_path);
/* A key pressed (1) or released (0), with its synchronisation event. 0 or
 * -errno. */
int kx_input_key(int fd, int code, int pressed);
/* A touch of the panel at raw (x, y): pressed writes the two axes and the
 * pressure 1, released the pressure 0; each with its synchronisation
 * event. 0 or -errno. */
int kx_input_touch(int fd, int raw_x, int raw_y, int pressed);

#ifdef __cplusplus
}
#endif
