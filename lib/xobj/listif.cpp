/*
 * listif.cpp - ListIF, the list operations of the screen descriptions and
 * the playback file lists, over GLib's GList.
 *
 * Callers: the screen-description parser and the playback screens, on the
 * GUI thread. A list record is used by one thread at a time.
 */
#include "listif.h"

#include <cstdint>
#include <cstring>

namespace {

ListHandle *ListIF_Create(int by_ref)
{
    // The zeroed record is already a valid empty list, because GLib treats a null head as one.
    ListHandle *l = g_new0(ListHandle, 1);
    l->by_ref = by_ref;
    return l;
}

// In a by-reference list the caller's pointer is stored as it is and size is ignored, so the data
// must outlive its link. An owning list duplicates size bytes; null data becomes a link holding
// null.
void *copy_of(ListHandle *list, const void *data, size_t size)
{
    if (list->by_ref)
        return const_cast<void *>(data);
    return data != nullptr ? g_memdup2(data, size) : nullptr;
}

GList *ListIF_Append(ListHandle *list, const void *data, size_t size)
{
    if (list == nullptr)
        return nullptr;
    list->head = g_list_append(list->head, copy_of(list, data, size));
    // g_list_append returns the head, so a second walk to the end fetches the new link for the
    // caller.
    return g_list_last(list->head);
}

GList *ListIF_Insert(ListHandle *list, const void *data, size_t size, int position)
{
    if (list == nullptr)
        return nullptr;
    list->head = g_list_insert(list->head, copy_of(list, data, size), position);
    // GLib appends when the position is negative or past the end, and the fallback to the last
    // link matches that: inserting at 9 in a list of 3 puts the link at index 3, g_list_nth finds
    // nothing at 9, and the last link is returned.
    GList *at = position >= 0 ? g_list_nth(list->head, static_cast<guint>(position)) : nullptr;
    return at != nullptr ? at : g_list_last(list->head);
}

// Matches by pointer, not content: an owning list finds only the address of its own copy, not the
// one passed to ListIF_Append.
int ListIF_IndexOf(ListHandle *list, const void *data)
{
    return list != nullptr ? g_list_index(list->head, data) : -1;
}

// Null can mean a bad index or a link that holds null; ListIF_Nth tells the two apart.
void *ListIF_GetNthData(ListHandle *list, int n)
{
    if (list == nullptr || n < 0)
        return nullptr;
    return g_list_nth_data(list->head, static_cast<guint>(n));
}

void *ListIF_FirstData(ListHandle *list)
{
    return list != nullptr && list->head != nullptr ? list->head->data : nullptr;
}

void *ListIF_LastData(ListHandle *list)
{
    GList *last = list != nullptr ? g_list_last(list->head) : nullptr;
    return last != nullptr ? last->data : nullptr;
}

GList *ListIF_Find(ListHandle *list, const void *data)
{
    return list != nullptr ? g_list_find(list->head, data) : nullptr;
}

GList *ListIF_Nth(ListHandle *list, int n)
{
    if (list == nullptr || n < 0)
        return nullptr;
    return g_list_nth(list->head, static_cast<guint>(n));
}

GList *ListIF_First(ListHandle *list)
{
    return list != nullptr ? g_list_first(list->head) : nullptr;
}

GList *ListIF_Last(ListHandle *list)
{
    return list != nullptr ? g_list_last(list->head) : nullptr;
}

int ListIF_Length(ListHandle *list)
{
    return list != nullptr ? static_cast<int>(g_list_length(list->head)) : 0;
}

// Only the data pointers move; the links keep their places, so link pointers held by a caller stay
// valid but show the other data.
GList *ListIF_SwapNth(ListHandle *list, int i, int j)
{
    GList *a = ListIF_Nth(list, i), *b = ListIF_Nth(list, j);
    if (a != nullptr && b != nullptr) {
        gpointer t = a->data;
        a->data = b->data;
        b->data = t;
    }
    return b;
}

GList *ListIF_SwapData(ListHandle *list, void *a, void *b)
{
    // Both links are looked up before either is written; after la->data = b, a search for b could
    // stop at la.
    GList *la = ListIF_Find(list, a), *lb = ListIF_Find(list, b);
    if (la != nullptr && lb != nullptr) {
        la->data = b;
        lb->data = a;
    }
    return lb;
}

int ListIF_SwapPtr(void **a, void **b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    void *t = *a;
    *a = *b;
    *b = t;
    return 0;
}

// Returns a pointer into s, without allocating: "a/b.txt" gives "b.txt", and "a/" gives an empty
// text.
const char *after_slash(const char *s)
{
    const char *slash = strrchr(s, '/');
    return slash != nullptr ? slash + 1 : s;
}

const char *after_slash_utf8(const char *s)
{
    const char *slash = g_utf8_strrchr(s, -1, '/');
    return slash != nullptr ? g_utf8_next_char(slash) : s;
}

int cmp_name(gconstpointer a, gconstpointer b, gpointer asc)
{
    const char *sa = a != nullptr ? after_slash(static_cast<const char *>(a)) : "";
    const char *sb = b != nullptr ? after_slash(static_cast<const char *>(b)) : "";
    int c = strcmp(sa, sb);
    // Negating the result, rather than reversing a sorted list, keeps equal entries in their
    // existing order in descending sorts too.
    return GPOINTER_TO_INT(asc) ? c : -c;
}

int cmp_utf8(gconstpointer a, gconstpointer b, gpointer asc)
{
    const char *sa = a != nullptr ? after_slash_utf8(static_cast<const char *>(a)) : "";
    const char *sb = b != nullptr ? after_slash_utf8(static_cast<const char *>(b)) : "";
    int c = g_utf8_collate(sa, sb);
    return GPOINTER_TO_INT(asc) ? c : -c;
}

// Null data counts as 0; other data must hold at least four bytes. memcpy avoids any alignment
// demand on the data.
int cmp_int(gconstpointer a, gconstpointer b, gpointer asc)
{
    int32_t ia = 0, ib = 0;
    if (a != nullptr)
        memcpy(&ia, a, sizeof(ia));
    if (b != nullptr)
        memcpy(&ib, b, sizeof(ib));
    // Comparing instead of subtracting avoids signed overflow, as with INT32_MIN against 1.
    int c = ia < ib ? -1 : ia > ib ? 1 : 0;
    return GPOINTER_TO_INT(asc) ? c : -c;
}

int ListIF_Sort(ListHandle *list, int flags)
{
    if (list == nullptr)
        return -1;
    GCompareDataFunc cmp = (flags & LISTIF_SORT_NAME)   ? cmp_name
                           : (flags & LISTIF_SORT_UTF8) ? cmp_utf8
                                                        : cmp_int;
    // Sorting relinks the nodes, so the returned head must replace the old one.
    list->head = g_list_sort_with_data(list->head, cmp,
                                       GINT_TO_POINTER((flags & LISTIF_SORT_ASC) ? 1 : 0));
    return 0;
}

int ListIF_Remove(ListHandle *list, const void *data)
{
    if (list == nullptr)
        return -1;
    GList *link = g_list_find(list->head, data);
    if (link == nullptr)
        return -1;
    list->head = g_list_delete_link(list->head, link);
    // The pointer was found in the list, so in an owning list it is the list's own copy; the
    // caller's data pointer dangles after this.
    if (!list->by_ref)
        g_free(const_cast<void *>(data));
    return 0;
}

int ListIF_RemoveNth(ListHandle *list, int n)
{
    GList *link = ListIF_Nth(list, n);
    if (link == nullptr)
        return -1;
    return ListIF_Remove(list, link->data);
}

int ListIF_Clear(ListHandle *list)
{
    if (list == nullptr)
        return -1;
    if (list->by_ref)
        g_list_free(list->head);
    else
        g_list_free_full(list->head, g_free);
    // Leaves the handle usable as an empty list with the same ownership mode.
    list->head = nullptr;
    return 0;
}

int ListIF_Destroy(ListHandle *list)
{
    if (list == nullptr)
        return 0;
    if (list->head != nullptr)
        ListIF_Clear(list);
    g_free(list);
    return 0;
}

} // namespace

// The operations have internal linkage, so other files reach them through this table. The
// initialiser is positional and must follow the field order of ListIF: swapping neighbours with
// equal signatures, such as Clear and Destroy, would still compile.
ListIF *ListIF_Init(ListIF *table)
{
    if (table == nullptr)
        return nullptr;
    *table = ListIF{
        ListIF_Create, ListIF_Append,    ListIF_Insert,   ListIF_IndexOf,  ListIF_GetNthData,
        ListIF_FirstData, ListIF_LastData, ListIF_Find,   ListIF_Nth,      ListIF_First,
        ListIF_Last,   ListIF_Length,    ListIF_SwapNth,  ListIF_SwapData, ListIF_SwapPtr,
        ListIF_Sort,   ListIF_Remove,    ListIF_RemoveNth, ListIF_Clear,   ListIF_Destroy,
    };
    return table;
}
