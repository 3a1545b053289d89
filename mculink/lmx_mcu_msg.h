/*
 * lmx_mcu_msg.h - torvan's power commands on the MCU queue, and the
 * wrappers of torvan's message bus.
 */
#pragma once

#include "kx/sys_msg.h"

/* Takes at most one command message (type 200) without waiting and sets
 * the power command it names. Called by the link thread every loop turn. */
void Torvan_to_mcu_msg_queue();

/* The application bus (key 41218). The daemon only opens it. */
int McuSystemMsgQueueOpen();
int McuSystemMsgQueueSend(SYS_MSG *msg);
int McuSystemMsgQueueRcv(SYS_MSG *msg, long type, int nowait);
int McuSystemMsgQueueReset(long type);
int McuSystemMsgQueueRemove();
int McuSystemMsgQueueClose();
