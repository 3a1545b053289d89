/*
 * micom.receiver.h - torvan's side of the MCU link: the status receiver
 * (records from mculinkd through /tmp/mcu_fifo) and the command sender.
 */
#pragma once

#include "kx/shm_records.h"

/* Posts an MCU command (MCU_MSG_*) to mculinkd; 1. */
int mcu_msg_send(int id);
/* Creates /tmp/mcu_fifo and starts the status thread. */
int mcu_pipe_receive_start(void);
/* The power state: 1 normal, 2 resolution reset, 4 parking, 0 off. */
int get_mcu_power_status(void);
/* The last status record received (all zero before the first). */
McuStatusRecord mcu_last_status(void);
/* The MCU firmware version of the last record, 0 before the first. */
int get_mcu_fw_version(void);
