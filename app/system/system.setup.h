/*
 * system.setup.h - user and manufacturer setup records, defaults and range checks.
 */
#pragma once

int UpdateHWVersion(void);
