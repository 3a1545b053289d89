/*
 * listif.h - ListIF: a table of list operations over GLib's doubly linked
 * list of data pointers.
 *
 * A list either owns copies of the data it is given (duplicated on insertion,
 * freed on removal) or holds the caller's pointers by reference. Callers
 * reach the operations through the table that ListIF_Init fills. A link's
 * data is its first field (GList's data).
 *
 * Sorting (stable merge sort): flags 0x1000 compares the data as texts after
 * their last '/', byte by byte; else 0x2000 does the same with the '/' found
 * as a UTF-8 character and UTF-8 collation; otherwise the first signed
 * 32-bit integer of each data. Bit 0x1 sorts ascending, without it the
 * order is descending.
 */
#pragma once

#include <glib.h>
#include <stddef.h>

#define LISTIF_SORT_ASC 0x0001
#define LISTIF_SORT_NAME 0x1000
#define LISTIF_SORT_UTF8 0x2000

typedef struct tagListHandle {
    GList *head;
    int by_ref; /* 0: owns copies; non-zero: holds the caller's pointers */
} ListHandle;

typedef struct tagListIF {
    ListHandle *(*Create)(int by_ref);
    GList *(*Append)(ListHandle *list, const void *data, size_t size);
    GList *(*Insert)(ListHandle *list, const void *data, size_t size, int position);
    int (*IndexOf)(ListHandle *list, const void *data);
    void *(*GetNthData)(ListHandle *list, int n);
    void *(*FirstData)(ListHandle *list);
    void *(*LastData)(ListHandle *list);
    GList *(*Find)(ListHandle *list, const void *data);
    GList *(*Nth)(ListHandle *list, int n);
    GList *(*First)(ListHandle *list);
    GList *(*Last)(ListHandle *list);
    int (*Length)(ListHandle *list);
    GList *(*SwapNth)(ListHandle *list, int i, int j);
    GList *(*SwapData)(ListHandle *list, void *a, void *b);
    int (*SwapPtr)(void **a, void **b);
    int (*Sort)(ListHandle *list, int flags);
    int (*Remove)(ListHandle *list, const void *data);
    int (*RemoveNth)(ListHandle *list, int n);
    int (*Clear)(ListHandle *list);
    int (*Destroy)(ListHandle *list);
} ListIF;

/* Fills the table; returns it, or null for a missing table. */
ListIF *ListIF_Init(ListIF *table);
