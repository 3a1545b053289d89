/*
 * pending/alarm.cpp - the alarm decisions of adas_detect.h until they are
 * written: no warning is ever raised. Their own file replaces this one.
 */
#include "adas_detect.h"

void adas_imageproc_ldw(int32_t, int32_t) {}
void adas_imageproc_fcw(int32_t) {}
void adas_imageproc_hmw(int32_t, int32_t, uint64_t *) {}
void adas_imageproc_fcda(int32_t, int32_t, int32_t) {}
void adas_imageproc_pd(int32_t, int32_t, uint64_t *, int32_t) {}
