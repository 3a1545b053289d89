/*
 * system_time_probe - runs the time module's start-up reload once on the
 * board named by $KX_ROOT and $KX_IPC_OFFSET, for tests that run it at
 * another time of day than the host's (under faketime). Exits with the
 * reload's result + 1 (0 time file read, -1 not).
 */
#include "io.rtc.h"
#include "system.msg.h"
#include "system.time.h"

int main()
{
    SysMsgOpen();
    SysCmdSetAnswerTimeout(10000);
    open_rtc();
    return time_rtc_reload() + 1;
}
