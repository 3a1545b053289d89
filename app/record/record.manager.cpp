/*
 * record.manager.cpp - the record manager: recording status and its bus messages.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "record.manager.h"

int RecordPostReady(void)
{
    return 0;
}

int RecordPostStart(int param)
{
    (void)param;
    return 0;
}

int RecordPostStop(int param)
{
    (void)param;
    return 0;
}

int RecordPostClose(int param)
{
    (void)param;
    return 0;
}

int init_recoding(void)
{
    return 1;
}

int deinit_recoding(void)
{
    return 0;
}

unsigned int get_record_system_mode(void)
{
    return 0;
}

int RecordIsActive(void)
{
    return 0;
}

int RecordIsEventActive(void)
{
    return 0;
}
