/*
 * processor_cgroup.h - the processor's cgroup this process took, as the
 * spawn of the processor's programs (process.cpp) and their end
 * (processor_cgroup.cpp) both use it; process.h says what it is.
 */
#pragma once

#include "process.h"

/* The processor's cgroup (kx_processor_take): none until it is given. */
extern KxProcessorCgroup g_processor;
