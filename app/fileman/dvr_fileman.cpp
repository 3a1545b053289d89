/*
 * dvr_fileman.cpp - the file manager: folder lists and deletion of the oldest files.
 *
 * For now the least that torvan's start-up and shutdown need.
 */
#include "dvr_fileman.h"

int restartFileManager(void)
{
    return 0;
}

int FileManageStop(void)
{
    return 0;
}
