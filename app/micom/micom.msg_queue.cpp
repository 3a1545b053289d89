/*
 * micom.msg_queue.cpp - MCU commands from torvan to mculinkd.
 *
 * Callers: the power loop (every power message ends in one command), the
 * crash handler (a reboot). A command is one McuCmdMsg on libCommonIpc's
 * MCU queue; mculinkd polls it every 50 ms.
 */
#include "micom.receiver.h"

#include "commonipc.h"

#include <cstdio>

int mcu_msg_send(int id)
{
    McuCmdMsg msg = {MSG_TYPE_MCU_COMMAND, id};
    if (McuMsgQueueSend(&msg) != 0)
        fprintf(stderr, "%s:%d::msgsnd error : \n", "micom/lmx_mcu_msg_queue", 31);
    return 1;
}
