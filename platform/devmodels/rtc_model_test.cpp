/*
 * Drives the simulated /dev/rtc0 through kx_ioctl, checking a set time against both the read-back
 * and the saved state, then the errno of each refused request; RtcFd closes the device even when
 * an ASSERT leaves a test early.
 */
#include "kx_board.h"
#include "kx_test.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <linux/rtc.h>
#include <unistd.h>

using kxtest::BoardTest;

namespace {

struct RtcFd {
    int fd;
    RtcFd() : fd(open(kx_path("/dev/rtc0").c_str(), O_RDWR | O_CLOEXEC)) {}
    ~RtcFd() { close(fd); }
};

time_t as_seconds(const struct rtc_time &rt)
{
    struct tm tm = {};
    tm.tm_sec = rt.tm_sec;
    tm.tm_min = rt.tm_min;
    tm.tm_hour = rt.tm_hour;
    tm.tm_mday = rt.tm_mday;
    tm.tm_mon = rt.tm_mon;
    tm.tm_year = rt.tm_year;
    // timegm takes the fields as UTC, so the host's time zone cannot shift the comparison with
    // time() below.
    return timegm(&tm);
}

} // namespace

TEST_F(BoardTest, RtcKeepsTheTimeItWasSetToAndRunsOn)
{
    RtcFd rtc;
    ASSERT_GE(rtc.fd, 0) << "the board root has /dev/rtc0";

    struct rtc_time set = {};
    set.tm_year = 2040 - 1900;
    // Months count from 0, so this is 29 February in a leap year; two seconds later it is 1 March
    // 00:00:00.
    set.tm_mon = 1;
    set.tm_mday = 29;
    set.tm_hour = 23;
    set.tm_min = 59;
    set.tm_sec = 58;
    ASSERT_EQ(kx_ioctl(rtc.fd, RTC_SET_TIME, &set), 0);

    struct rtc_time got = {};
    ASSERT_EQ(kx_ioctl(rtc.fd, RTC_RD_TIME, &got), 0);
    long long ahead = as_seconds(got) - as_seconds(set);
    EXPECT_GE(ahead, 0);
    EXPECT_LE(ahead, 2);
    EXPECT_EQ(got.tm_year, 2040 - 1900);

    /* another process of the board reads the same clock: the state is a file */
    long long offset = std::stoll(kxtest::read_file(kx_sim_path("rtc")));
    // The file holds set time minus host time; time() is sampled after the set, hence the
    // tolerance.
    EXPECT_NEAR(static_cast<double>(offset),
                static_cast<double>(as_seconds(set) - time(nullptr)), 2.0);
}

TEST_F(BoardTest, RtcRefusesWhatTheDriverRefuses)
{
    RtcFd rtc;
    ASSERT_GE(rtc.fd, 0);
    struct rtc_time bad = {};
    bad.tm_year = 120;
    bad.tm_mon = 12; /* months are 0-11 */
    bad.tm_mday = 1;
    errno = 0;
    EXPECT_EQ(kx_ioctl(rtc.fd, RTC_SET_TIME, &bad), -1);
    EXPECT_EQ(errno, EINVAL);
    // Cleared so that the EINVAL from the previous request cannot linger into this check.
    errno = 0;
    EXPECT_EQ(kx_ioctl(rtc.fd, RTC_AIE_ON, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    struct rtc_time any = {};
    EXPECT_EQ(kx_ioctl(rtc.fd, RTC_ALM_READ, &any), -1);
    EXPECT_EQ(errno, ENOTTY);
}
