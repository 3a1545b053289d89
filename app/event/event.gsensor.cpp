/*
 * event.gsensor.cpp - the G-sensor event window.
 *
 * Callers: the G-sensor's event callback (on the monitoring thread) opens
 * the window; the event manager's thread takes it into the current event
 * and closes it when its time is up.
 */
#include "event.window.h"

#include "ViduLog.h"
#include "micom.receiver.h"
#include "record.manager.h"
#include "system.msg.h"

#include <cstdio>

namespace {

EVENT_WINDOW s_gsensor_event = {0, EVENT_TYPE_GSENSOR, 0, 0};

} // namespace

EVENT_WINDOW &event_gsensor_window(void)
{
    return s_gsensor_event;
}

int gsensor_event_start(int detected, int32_t time)
{
    if (detected != 1)
        return 0;
    int32_t start, end;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        if (s_gsensor_event.start_t != 0)
            return 0; /* a window is open: the impact belongs to it */
        start = time;
        end = time + event_post_time();
        s_gsensor_event.type = EVENT_TYPE_GSENSOR;
        s_gsensor_event.start_t = start;
        s_gsensor_event.end_t = end;
    }
    printf(">>>>>>>>>>>>[%s:%d] adjust time, start_t:%ld, end_t:%ld"
           "....................................\n",
           __FILE__, __LINE__, static_cast<long>(start), static_cast<long>(end));
    printf("start G-sensor... s_gsensor_event.start_t : %ld, s_gsensor_event.end_t : %ld "
           "........post time = [%d]\n",
           static_cast<long>(start), static_cast<long>(end), event_post_time());
    if ((get_record_system_mode() & RECORD_MODE_MASK) != 0 && get_mcu_power_status() != 0) {
        SYS_MSG msg = {MSG_TYPE_EVENT, MSG_EVENT_GSENSOR_ON, 0, 0};
        if (SysMsgSend(&msg) != 0)
            printf("[%s:%d] error : %s\n", __FILE__, __LINE__, "MSG_EVENT_GSENSOR_ON");
    }
    return 1;
}
