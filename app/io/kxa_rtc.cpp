/*
 * kxa_rtc.cpp - the real-time clock as a device operation table.
 *
 * The system clock is set directly (on the host the request is recorded,
 * never applied); the RTC is written from it by "hwclock -w" through the
 * command runner, which also runs "date" so the log shows the new time.
 */
#include "kxa_rtc.h"

#include "kx_board.h"
#include "kxa_ctrl.h"
#include "system.msg.h"

#include <cstring>
#include <ctime>

namespace {

/* Both commands; -1 when either could not be run. */
int sync_rtc(void)
{
    int hw = SendSystemCommand("/sbin/hwclock -w");
    int date = SendSystemCommand("date");
    return hw == -1 || hw == 127 || date == -1 || date == 127 ? -1 : 0;
}

int kxa_rtc_open(void *ctx)
{
    if (ctx == nullptr)
        return -1;
    memset(ctx, 0, sizeof(KXA_RTC_CTX));
    return 0;
}

int kxa_rtc_close(void *)
{
    return 0;
}

int kxa_rtc_control(void *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    intptr_t code = kx_ctrl_next(ap);
    if (ctx == nullptr || code < 0 || code >= KXA_CTRL_RTC_MAX) {
        va_end(ap);
        return -1;
    }
    for (; code != KXA_CTRL_RTC_END; code = kx_ctrl_next(ap)) {
        switch (code) {
        case KXA_CTRL_RTC_SET_TIME: {
            auto *tm = reinterpret_cast<const struct tm *>(kx_ctrl_next(ap));
            if (tm == nullptr)
                break;
            struct tm copy = *tm;
            struct timespec ts = {mktime(&copy), 0};
            kx_set_system_time(&ts);
            sync_rtc();
            break;
        }
        case KXA_CTRL_RTC_SYNC: {
            int *out = reinterpret_cast<int *>(kx_ctrl_next(ap));
            int rc = sync_rtc();
            if (out != nullptr)
                *out = rc;
            break;
        }
        case KXA_CTRL_RTC_GET_TIME: {
            auto *tm = reinterpret_cast<struct tm *>(kx_ctrl_next(ap));
            time_t now = time(nullptr);
            if (tm != nullptr)
                localtime_r(&now, tm);
            break;
        }
        default:
            KXA_BAD_CTRL(code, KXA_CTRL_RTC, 0);
            break;
        }
    }
    va_end(ap);
    return 0;
}

} // namespace

const KXA_RTC_OPERATION kxa_rtc = {
    "kxa_rtc", sizeof(KXA_RTC_CTX), KXA_CTRL_RTC_MAX, kxa_rtc_open, kxa_rtc_close, kxa_rtc_control,
};
