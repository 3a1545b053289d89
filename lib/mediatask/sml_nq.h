/*
 * sml_nq.h - the pop-session element, internal operations.
 */
#pragma once

#include "sml.h"

/* Host teardown: the element-side session table back to load. */
void __SML_NQ_Reset();
