/*
 * dvr_fileman.list.cpp - the file manager's folder lists: sub-lists with
 * preallocated node pools, and sorting by name.
 *
 * Callers: the file manager (dvr_fileman.cpp) and the completion callbacks
 * (dvr_fileman.call.cpp), with the context's mutex held.
 *
 * DESIGN: a sub-list allocates its GLib link nodes and their file records
 * once, in two blocks; taking a node moves a link from the free list to the
 * file list and giving it back moves it again, so no list operation
 * allocates. The pool's links are never handed to g_slist_free: only
 * DelSubList releases them, as the two blocks they came from.
 */
#include "dvr_fileman.h"

#include "commonipc.h"

#include <cstdio>
#include <cstring>

#define FM_TRACE(level, ...) BL_Trace(__FILE__, __LINE__, __func__, 1, level, __VA_ARGS__)

namespace {

/* Set by a comparison that found two equal names; read by the sort. */
bool g_compare_error = false;

const char *sub_dir_of(const void *p)
{
    return static_cast<const SUB_LIST *>(p)->dir;
}

const char *path_of(const void *p)
{
    return static_cast<const FILE_NODE *>(p)->path;
}

/* Moves one link to the end of a list without allocating. */
GSList *append_link(GSList *list, GSList *link)
{
    link->next = nullptr;
    return g_slist_concat(list, link);
}

} // namespace

SUB_LIST *MakeSubList(int capacity)
{
    SUB_LIST *sub = static_cast<SUB_LIST *>(g_try_malloc0(sizeof(SUB_LIST)));
    if (sub == nullptr) {
        FM_TRACE(1, "Sublist memalloc failed size(%d)\n", static_cast<int>(sizeof(SUB_LIST)));
        return nullptr;
    }
    size_t n = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    sub->pool = static_cast<GSList *>(g_try_malloc0(n * sizeof(GSList)));
    sub->entries = static_cast<FILE_NODE *>(g_try_malloc0(n * sizeof(FILE_NODE)));
    if (sub->pool == nullptr || sub->entries == nullptr) {
        FM_TRACE(1, "node alloc failed size(%d) cnt(%d)\n", static_cast<int>(sizeof(FILE_NODE)),
                 static_cast<int>(n));
        g_free(sub->pool);
        g_free(sub->entries);
        g_free(sub);
        return nullptr;
    }
    /* every node on the free list, in pool order */
    for (size_t i = 0; i < n; i++) {
        sub->pool[i].data = &sub->entries[i];
        sub->pool[i].next = i + 1 < n ? &sub->pool[i + 1] : nullptr;
        FM_TRACE(3, "add to sub(%p) nodepool(%p) cnt(%d)\n", static_cast<void *>(sub),
                 static_cast<void *>(sub->pool), static_cast<int>(i + 1));
    }
    sub->free_list = sub->pool;
    sub->capacity = static_cast<int>(n);
    FM_TRACE(3, "success sub(%p) nodepool(%p)\n", static_cast<void *>(sub),
             static_cast<void *>(sub->pool));
    return sub;
}

GSList *get_sublist_node(SUB_LIST *sub)
{
    GSList *node = sub->free_list;
    if (node == nullptr) {
        FM_TRACE(1, "sublist node empty (%p)\n", static_cast<void *>(sub));
        printf("%s (-)\r\n", sub->dir);
        return nullptr;
    }
    sub->free_list = node->next;
    node->next = nullptr;
    memset(node->data, 0, sizeof(FILE_NODE));
    FM_TRACE(3, "new node (%p)\n", static_cast<void *>(node));
    return node;
}

int put_sublist_node(SUB_LIST *sub, GSList *node)
{
    if (sub == nullptr || node == nullptr) {
        FM_TRACE(1, "sublist node append failed (%p) node(%p)\n", static_cast<void *>(sub),
                 static_cast<void *>(node));
        return 0;
    }
    sub->free_list = append_link(sub->free_list, node);
    FM_TRACE(3, "new node (%p)\n", static_cast<void *>(node));
    return 1;
}

void sublist_append_file(SUB_LIST *sub, GSList *node)
{
    sub->files = append_link(sub->files, node);
    sub->count++;
}

void DelSubList(SUB_LIST *sub)
{
    if (sub == nullptr)
        return;
    if (sub->files == nullptr)
        FM_TRACE(3, "has no Node of sublist (%p)\n", static_cast<void *>(sub));
    FM_TRACE(3, "sub(%p) nodepool(%p)\n", static_cast<void *>(sub), static_cast<void *>(sub->pool));
    sub->free_list = nullptr;
    sub->files = nullptr;
    g_free(sub->pool);
    g_free(sub->entries);
    g_free(sub);
}

void FileManageFreeList(GSList **list)
{
    if (list == nullptr) {
        FM_TRACE(1, "Invalid list(%p)\n", static_cast<void *>(list));
        return;
    }
    /* from the last sub-list to the first */
    while (*list != nullptr) {
        GSList *last = g_slist_last(*list);
        SUB_LIST *sub = static_cast<SUB_LIST *>(last->data);
        if (sub->files == nullptr)
            FM_TRACE(3, "has no Node of sublist (%p)\n", static_cast<void *>(sub));
        FM_TRACE(3, "sub list is empty delete sub(0x%08lx) pool(0x%08lx)\n",
                 reinterpret_cast<unsigned long>(sub), reinterpret_cast<unsigned long>(sub->pool));
        *list = g_slist_delete_link(*list, last);
        DelSubList(sub);
    }
    FM_TRACE(3, "has no sublist (%p)\n", static_cast<void *>(list));
}

int DirCompare(const void *a, const void *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    int c = strcmp(sub_dir_of(a), sub_dir_of(b));
    if (c == 0) {
        g_compare_error = true;
        FM_TRACE(1, "compare error same foldername (%s):(%s)\n", sub_dir_of(a), sub_dir_of(b));
    }
    return c;
}

int NameCompare(const void *a, const void *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    int c = strcmp(path_of(a), path_of(b));
    if (c == 0) {
        g_compare_error = true;
        FM_TRACE(1, "compare error same filename (%s):(%s)\n", path_of(a), path_of(b));
    }
    return c;
}

int FileListSort(GSList **list)
{
    if (list == nullptr) {
        FM_TRACE(1, "Invalid list(%p)\n", static_cast<void *>(list));
        return 0;
    }
    if (*list == nullptr) {
        FM_TRACE(2, "MasterList is empty\n");
        return 1;
    }

    FM_TRACE(3, "directory list defore sort\n");
    int i = 0;
    for (GSList *l = *list; l != nullptr; l = l->next)
        FM_TRACE(3, "[%03d] directory : %s\n", i++, sub_dir_of(l->data));
    /* g_slist_sort is a stable merge sort */
    g_compare_error = false;
    *list = g_slist_sort(*list, DirCompare);
    if (g_compare_error) {
        FM_TRACE(1, "list has wrong directory name\n");
        return 0;
    }
    FM_TRACE(3, "directory list after sort\n");
    i = 0;
    for (GSList *l = *list; l != nullptr; l = l->next)
        FM_TRACE(3, "[%03d] directory : %s\n", i++, sub_dir_of(l->data));

    for (GSList *l = *list; l != nullptr; l = l->next) {
        SUB_LIST *sub = static_cast<SUB_LIST *>(l->data);
        FM_TRACE(3, "file list defore sort\n");
        i = 0;
        for (GSList *f = sub->files; f != nullptr; f = f->next)
            FM_TRACE(3, "[%03d] path : %s\n", i++, path_of(f->data));
        g_compare_error = false;
        sub->files = g_slist_sort(sub->files, NameCompare);
        if (g_compare_error) {
            FM_TRACE(1, "list has wrong filename\n");
            return 0;
        }
        FM_TRACE(3, "file list after sort\n");
        i = 0;
        for (GSList *f = sub->files; f != nullptr; f = f->next)
            FM_TRACE(3, "[%03d] %s\n", i++, path_of(f->data));
    }
    FM_TRACE(3, "End of MasterList\n");
    return 1;
}
