/*
 * dvr_fileman.h - the file manager: folder lists and deletion of the oldest files.
 */
#pragma once

int restartFileManager(void);
int FileManageStop(void);
