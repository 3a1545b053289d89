/*
 * dbg_category.cpp - debug categories: ten on/off printf gates.
 *
 * Index 0 stands for all; 1-9 are in use. All start off and OpenSystem
 * switches them off again; a switched-on category prints "[file:line] text"
 * on standard output.
 */
#include "ViduLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<uint32_t> g_mask{0};

bool category_on(int index)
{
    return index >= 1 && index <= 9 && (g_mask.load(std::memory_order_relaxed) >> index & 1u);
}

} // namespace

int dbg_category_is_on(int index)
{
    return category_on(index) ? 1 : 0;
}

void dbg_category_print_at(const char *file, int line, int index, const char *fmt, ...)
{
    if (!category_on(index))
        return;
    printf("[%s:%d] ", file, line);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void dbg_category_print(int index, const char *fmt, ...)
{
    if (!category_on(index))
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void dbg_category_all_off(void)
{
    g_mask.store(0);
}

void dbg_category_all_on(void)
{
    g_mask.store((1u << DBG_CATEGORY_COUNT) - 1);
}

int dbg_category_set(const char *on, const char *index)
{
    int v = atoi(on);
    int i = atoi(index);
    if (i == 0) {
        if (v != 0)
            dbg_category_all_on();
        else
            dbg_category_all_off();
    } else if (i >= 1 && i <= 9) {
        if (v != 0)
            g_mask.fetch_or(1u << i);
        else
            g_mask.fetch_and(~(1u << i));
    }
    return 1;
}

uint32_t dbg_category_mask(void)
{
    return g_mask.load();
}
