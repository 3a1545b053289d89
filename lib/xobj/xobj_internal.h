/*
 * xobj_internal.h - state the toolkit's modules share: the object pool, the
 * port table and the helpers that check handles.
 */
#pragma once

#include "xobj.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace xobj {

extern XOBJ g_obj[XOBJ_MAX + 1];

/* The port table, valid while port_ok(). */
const PortOps &port();
bool port_ok();

/* The record of a used slot, or null. */
inline XOBJ *used(int h)
{
    if (h < 0 || h > XOBJ_MAX)
        return nullptr;
    XOBJ *o = &g_obj[h];
    return (o->state & XOBJ_ST_USED) != 0 && o->handle == h ? o : nullptr;
}

inline bool is_group(const XOBJ *o)
{
    return (o->style & XOBJ_STYLE_GROUP) != 0;
}

/* Creates an object at a position relative to its parent, taken as given
 * (no centring codes). Returns the handle or 0. */
int create_at(int owner, int parent, int rx, int ry, int w, int h);

/* Adds a handle at the first free place of a group object's members. */
void add_member(int group_obj, int member);

/* The toolkit's shared counter 1..100 (radio-group ids, container keys). */
int next_counter();

/* Resets the radio-group creation state (toolkit start). */
void reset_groups();

/* Gives a new object the open radio group's id, index, style and click. */
void join_open_group(XOBJ *o);

/* A package file (images, a font) as a read-only stream over its contents,
 * read from the file once and kept while the file stays the same
 * (xobj_bpk.cpp); keep holds the contents for as long as the stream is
 * used. Null, like fopen, when the file cannot be read. Any thread. */
FILE *package_open(const char *path, std::shared_ptr<const std::vector<uint8_t>> &keep);
/* Whole-file reads of packages so far. */
uint64_t package_reads();

/* Redraws one rectangle in screen coordinates. */
inline int redraw(const XRECT &r)
{
    return XObj_RedrawRect(r.x, r.y, r.w, r.h);
}

} // namespace xobj
