/*
 * rtc_model.cpp - the real-time clock behind /dev/rtc0.
 *
 * Answers RTC_RD_TIME and RTC_SET_TIME as the RTC driver does. The RTC runs
 * at the host's pace from the time last set: its state is the offset from
 * the host clock in seconds, one decimal number in $KX_ROOT/sim/rtc (0 when
 * the file is missing), so a test or a scenario can put the RTC anywhere in
 * time and every process of one board reads the same clock. The broken-down
 * fields are kept as given: the RTC knows no time zone.
 */
#include "kx_board.h"
#include "kx_devmodel.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <linux/rtc.h>
#include <string>

namespace {

long long read_offset()
{
    std::string text;
    if (!kx_read_state_changed("/sim/rtc", 256, nullptr, text))
        return 0;
    long long offset = 0;
    if (sscanf(text.c_str(), "%lld", &offset) != 1)
        offset = 0;
    return offset;
}

int write_offset(long long offset)
{
    return kx_write_state("/sim/rtc", std::to_string(offset) + "\n");
}

bool valid(const struct rtc_time &rt)
{
    return rt.tm_sec >= 0 && rt.tm_sec <= 59 && rt.tm_min >= 0 && rt.tm_min <= 59 &&
           rt.tm_hour >= 0 && rt.tm_hour <= 23 && rt.tm_mday >= 1 && rt.tm_mday <= 31 &&
           rt.tm_mon >= 0 && rt.tm_mon <= 11 && rt.tm_year >= 70;
}

int rtc_ioctl(const char *, unsigned long request, void *arg)
{
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto *rt = static_cast<struct rtc_time *>(arg);
    switch (request) {
    case RTC_RD_TIME: {
        time_t now = time(nullptr) + static_cast<time_t>(read_offset());
        struct tm tm;
        gmtime_r(&now, &tm);
        *rt = {};
        rt->tm_sec = tm.tm_sec;
        rt->tm_min = tm.tm_min;
        rt->tm_hour = tm.tm_hour;
        rt->tm_mday = tm.tm_mday;
        rt->tm_mon = tm.tm_mon;
        rt->tm_year = tm.tm_year;
        rt->tm_wday = tm.tm_wday;
        rt->tm_yday = tm.tm_yday;
        return 0;
    }
    case RTC_SET_TIME: {
        if (!valid(*rt)) {
            errno = EINVAL;
            return -1;
        }
        struct tm tm = {};
        tm.tm_sec = rt->tm_sec;
        tm.tm_min = rt->tm_min;
        tm.tm_hour = rt->tm_hour;
        tm.tm_mday = rt->tm_mday;
        tm.tm_mon = rt->tm_mon;
        tm.tm_year = rt->tm_year;
        long long offset = static_cast<long long>(timegm(&tm)) - time(nullptr);
        if (write_offset(offset) != 0) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

const kx_devmodel kRtcModel = {"rtc", "/dev/rtc", rtc_ioctl};

__attribute__((constructor)) void register_rtc_model()
{
    kx_devmodel_register(&kRtcModel);
}

} // namespace
