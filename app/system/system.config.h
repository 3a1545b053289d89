/*
 * system.config.h - the system configuration record (config.dat).
 */
#pragma once

int SystemConfigInit(void);
