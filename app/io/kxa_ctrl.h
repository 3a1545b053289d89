/*
 * kxa_ctrl.h - what the kxa_ device tables do with a control code they do
 * not handle.
 *
 * A code below the table's maxctrl that the table does not handle prints the
 * Bad CTRL line and takes no value. A code at or above maxctrl met after the
 * first one is a fault of the calling code: the line, then the range check
 * of the table's kind fails and ends the program. The check is made whatever
 * the build type (a release build keeps it: a list read past its end would
 * read words that were never passed).
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* style 0: "[ERROR]  %s" (kxa_ tables), 1: "[ERROR] %s" (the hub table) */
static inline void kxa_bad_ctrl(const char *where, int line, intptr_t code, int maxctrl,
                                const char *range_text, int style)
{
    printf(style == 0 ? "[ERROR]  %s::%d >>> Bad CTRL Value = [%d] \n"
                      : "[ERROR] %s::%d >>> Bad CTRL Value = [%d] \n",
           where, line, (int)code);
    if (code < 0 || code >= maxctrl) {
        fflush(stdout);
        fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", where, line, range_text);
        abort();
    }
}

/* The check of one kind: KXA_BAD_CTRL(code, KXA_CTRL_LED, 0) */
#define KXA_BAD_CTRL(code, KIND, style)                                                            \
    kxa_bad_ctrl(__FILE__, __LINE__, (code), KIND##_MAX,                                           \
                 "(cur_ctrl >= " #KIND "_END) && (cur_ctrl < " #KIND "_MAX)", (style))
