/*
 * devctl.h - the device operation tables.
 *
 * Every piece of board hardware is reached through a constant table per
 * device kind: {name, ctxsize, maxctrl, open, close, [read, write,] control}.
 * The caller allocates ctxsize bytes, calls open, then
 *
 *     ops->control(ctx, CODE, value, CODE, value, ..., 0);
 *
 * with a zero-terminated list of code and value pairs, and finally close,
 * after which it frees the context.
 *
 * One word type: every word of a control list - each code, each value and
 * the closing 0 - travels as an intptr_t, on the 32-bit board and the 64-bit
 * host alike. A value is an int, or a pointer where a code hands a result
 * out ("int out": a pointer to an int) or passes a record or a callback. An
 * int passed where a table reads an intptr_t is undefined on the host: the
 * upper half of its slot is whatever was there before (a toggle of 0 could
 * read as non-zero). So callers never call ops->control directly:
 *
 *     C++:  kx_control(kxh_gpio, ctx, KXH_CTRL_GPIO_PIN, pin, 0);
 *     C:    ops->control(ctx, KX_CTRL_WORD(code), KX_CTRL_WORD(value), ...,
 *                        KX_CTRL_WORD(0));
 *
 * and a table reads every word, codes included, with kx_ctrl_next(ap).
 * kx_control() converts each word and refuses, at compile time, anything
 * that is not an integer, an enumeration or a pointer; it also closes the
 * list with a 0 of its own, so a list that forgot its 0 still ends.
 *
 * Rules common to every table:
 *   - a null context, or a first code at or above maxctrl, returns -1 and
 *     does nothing (the GPIO table returns 0);
 *   - a handled code consumes exactly one value; a code below maxctrl that
 *     the table does not handle consumes none; the list ends at code 0;
 *   - kxh_ tables skip a later code at or above maxctrl silently.
 *
 * Three shapes exist: six members (open, close, control), eight with read
 * and write, seven with read only. Each device kind declares its own record
 * of the right shape and an enumeration of its codes from <KIND>_END (0) to
 * <KIND>_MAX (= maxctrl).
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#define KX_CTRL_WORD(v) ((intptr_t)(v))
#define kx_ctrl_next(ap) va_arg(ap, intptr_t)

#ifdef __cplusplus
#include <type_traits>

template <typename T> inline intptr_t kx_ctrl_word(T v)
{
    static_assert(std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> ||
                      std::is_null_pointer_v<T>,
                  "a control word is an integer, an enumeration or a pointer");
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<intptr_t>(v);
    else if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else
        return static_cast<intptr_t>(v);
}

/* Runs ops.control(ctx, words..., 0) with every word passed as an intptr_t. */
template <typename Ops, typename... Words>
inline int kx_control(const Ops &ops, void *ctx, Words... words)
{
    return ops.control(ctx, kx_ctrl_word(words)..., intptr_t{0});
}
#endif
