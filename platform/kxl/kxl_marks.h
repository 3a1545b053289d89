/*
 * kxl_marks.h - inside libKXL_CM: the marks of the pictures in codec memory
 * and the raw-data queues' record of the driver-assistance frames
 * (kxl_host.h says what they are for).
 */
#pragma once

#include "kxl_host.h"

#include <cstdint>
#include <string>

/* What a raw-data queue remembers from one frame it hands out to the next. */
struct KxlRawNote {
    bool marked = false; /* the last frame out carried a mark */
    KXL_FRAME_MARK mark{};
    bool have_numbers = false; /* the slots' frame numbers were read then */
    uint32_t numbers[2] = {0, 0};
};

/* The block starting at phys is freed: its mark goes with it. */
void kxl_marks_forget(uint32_t phys);

/* The queue called name hands out item. */
void kxl_marks_taken(const std::string &name, const void *item, KxlRawNote &note);
