/*
 * event.motion.cpp - the motion event window, in the parking record mode.
 *
 * Callers: the motion element's callback (a media-layer thread), the event
 * manager and the record manager (clearing the window).
 *
 * DESIGN: motion is taken for an event only in the parking record mode and
 * only 30 s after the first motion seen there, so that the car's own
 * parking manoeuvre starts nothing. The window starts under a try-lock: a
 * callback that finds another one busy starting a window adds nothing.
 */
#include "event.window.h"

#include "ViduLog.h"
#include "camera.manager.h"
#include "disk.manager.h"
#include "record.manager.h"
#include "system.manager.h"
#include "system.msg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace {

constexpr int kMotionSlots = 2; /* one per camera */
constexpr int kGuardSeconds = 30;

/* A camera's motion slot: its lock and room for the element's data. */
struct MotionSlot {
    pthread_mutex_t mutex;
    uint8_t data[8];
};

MotionSlot *event_motion = nullptr;
std::mutex g_mutex_motion;
EVENT_WINDOW s_event_motion = {0, EVENT_TYPE_MOTION, 0, 0};
int32_t event_motion_evt_time = 0;
int event_motion_save_time_flag = 0;
int32_t event_parking_mode_time = 0;

} // namespace

EVENT_WINDOW &event_motion_window(void)
{
    return s_event_motion;
}

int event_init_motion(void)
{
    if (event_motion != nullptr)
        return 1;
    event_motion = static_cast<MotionSlot *>(calloc(kMotionSlots, sizeof(MotionSlot)));
    if (event_motion == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return 0;
    }
    for (int i = 0; i < kMotionSlots; i++)
        pthread_mutex_init(&event_motion[i].mutex, nullptr);
    std::lock_guard<std::mutex> guard(g_event_lock);
    s_event_motion = {0, EVENT_TYPE_MOTION, 0, 0};
    return 1;
}

void event_deinit_motion(void)
{
    if (event_motion == nullptr)
        return;
    for (int i = 0; i < kMotionSlots; i++) {
        pthread_mutex_lock(&event_motion[i].mutex);
        pthread_mutex_unlock(&event_motion[i].mutex);
        pthread_mutex_destroy(&event_motion[i].mutex);
    }
    free(event_motion);
    event_motion = nullptr;
}

void EventMotionClear(void)
{
    std::lock_guard<std::mutex> guard(g_event_lock);
    s_event_motion.start_t = 0;
    s_event_motion.end_t = 0;
}

void event_motion_proc(void)
{
    uint32_t status = get_record_system_mode();
    if ((status & RECORD_MODE_PARKING) == 0) {
        /* outside parking recording the guard starts again next time */
        event_motion_save_time_flag = 0;
        event_parking_mode_time = 0;
        return;
    }
    int32_t now = static_cast<int32_t>(time(nullptr));
    event_motion_evt_time = now;
    if (!event_motion_save_time_flag) {
        event_motion_save_time_flag = 1;
        event_parking_mode_time = now;
        return;
    }
    if (now - event_parking_mode_time <= kGuardSeconds ||
        DiskManagerGetStatus() == DISK_FORMATTING || !IsSystemRunning())
        return;
    std::unique_lock<std::mutex> busy(g_mutex_motion, std::try_to_lock);
    if (!busy.owns_lock())
        return;
    int32_t start, end;
    {
        std::lock_guard<std::mutex> guard(g_event_lock);
        if (s_event_motion.start_t != 0)
            return;
        start = now;
        end = now + event_post_time();
        s_event_motion.start_t = start;
        s_event_motion.end_t = end;
    }
    printf("start Motion................. s_event_motion.start_t : %ld, s_event_motion.end_t : "
           "%ld .....................\n",
           static_cast<long>(start), static_cast<long>(end));
    if ((status & RECORD_MODE_MASK) != 0) {
        SYS_MSG msg = {MSG_TYPE_EVENT, MSG_EVENT_MOTION_ON, 0, 0};
        if (SysMsgSend(&msg) != 0)
            perror("msgsnd error : ");
    }
}
