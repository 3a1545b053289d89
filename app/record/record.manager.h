/*
 * record.manager.h - the record manager: recording status and its bus messages.
 */
#pragma once

int RecordPostReady(void);
int RecordPostStart(int param);
int RecordPostStop(int param);
int RecordPostClose(int param);
int init_recoding(void);
int deinit_recoding(void);
unsigned int get_record_system_mode(void);
int RecordIsActive(void);
int RecordIsEventActive(void);
