/*
 * xobj_core.cpp - the object pool, the tree, depth order, creation and
 * destruction, the geometry and visibility setters, and the redraw.
 *
 * A fixed pool of 101 records: slot 0 is the root (the whole screen), slots
 * 1 to 100 are objects. Objects form a tree under the root; each owns an
 * ARGB8888 surface of its own size. A redraw composites every visible
 * object that meets a rectangle, in depth order, into the work buffer and
 * copies that rectangle to the frame buffer.
 *
 * Callers: the screens, on the GUI thread (inside XObj_Step or under
 * XObj_StepLock). The records are not locked; drawing mutex 3 keeps two
 * redraws from interleaving in the work buffer.
 *
 * DESIGN: the depth order is a key of three parts (used slots first, then
 * depth, then sibling index + 1000 x raised) and the orderings are sorted
 * again at each use instead of being kept sorted: 100 handles cost nothing
 * next to a composite, and every change of depth, raise or visibility is
 * then seen at once.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xobj {

// Keeps objects as records in a fixed array whose index is the handle; parent and sibling links
// are indices too, and 0 ends a child list. XObj_Init must run first, because it sets up the root
// that created objects hang from and the handle list that redraws sort. Setters that change how an
// object looks mark it dirty, and the pixels reach the screen when a redraw or UIobj_Invalidate
// composites its rectangle. On a group object many setters act on the members instead. Destroy
// callbacks may themselves destroy or create objects, so a record is checked again after its
// callback has run.
XOBJ g_obj[XOBJ_MAX + 1];

} // namespace xobj

using xobj::g_obj;
using xobj::used;

namespace {

// When not 0, a redraw composites this handle alone and UIobj_Invalidate ignores the others.
int g_solo = 0;       /* 0 = off */
// Tells apart two objects that held the same slot one after the other. It starts at 1, while a
// cleared record has serial 0, and XObj_Init does not set it back.
int32_t g_serial = 1; /* creation counter */
// A permutation of the handles 1 to 100, sorted in place by each redraw. The root is left out, as
// it has no pixels of its own.
int g_draw_order[XOBJ_MAX];

/* The depth-order key of a handle: free slots last. */
struct Key {
    int used;
    int32_t depth;
    int64_t sib;
};

// A parent has at most 100 children, so the 1000 for a raised object outweighs any sibling index:
// index 3 raised gives 1003 and beats index 99. Depth is compared first, so raising lifts an
// object over others of its depth but not over deeper ones.
Key key_of(int h)
{
    const XOBJ *o = &g_obj[h];
    if ((o->state & XOBJ_ST_USED) == 0)
        return {0, 0, 0};
    return {1, o->depth, static_cast<int64_t>(o->sibling_index) + 1000LL * o->raised};
}

// Gives back the pixels and clears the marks that make the slot count as used. Other fields, the
// serial among them, keep their old values until create_at zeroes the record.
void free_slot(XOBJ *o)
{
    UIobj_Surface_Free(&o->surface);
    o->radio_group = 0;
    o->state &= ~XOBJ_ST_USED;
    o->owner = -1;
    o->handle = -1;
}

// An empty prev_rect also serves as the sign that no old area waits to be repainted.
bool rect_empty(const XRECT &r)
{
    return r.w <= 0 || r.h <= 0;
}

/* A format-2 copy of a surface with every alpha lowered by an amount. */
bool faded_copy(const XSURFACE &src, uint32_t amount, XSURFACE &out)
{
    out = XSURFACE{};
    UIobj_Surface_Alloc(&out, src.w, src.h, XFMT_ARGB8888);
    // On failure out has no pixels, so the caller has nothing to free.
    if (out.pixels == nullptr)
        return false;
    for (int y = 0; y < src.h; y++) {
        const uint8_t *s = src.pixels + static_cast<size_t>(y) * src.pitch;
        uint8_t *d = out.pixels + static_cast<size_t>(y) * out.pitch;
        for (int x = 0; x < src.w; x++) {
            uint32_t v;
            memcpy(&v, s + x * 4, 4);
            // Signed arithmetic lets the result fall below zero before it is clamped: alpha 255
            // less 100 gives 155, while alpha 64 less 100 gives -36 and becomes 0. The colour bits
            // stay as they are.
            int a = static_cast<int>(v >> 24) - static_cast<int>(amount);
            a = std::clamp(a, 0, 255);
            v = (v & 0x00FFFFFFu) | static_cast<uint32_t>(a) << 24;
            memcpy(d + x * 4, &v, 4);
        }
    }
    return true;
}

// Appends at the end of the parent's list by walking it, so the list keeps creation order. The
// sibling index is the number of children found: with children 0 and 1 in place the new one gets 2
// and is drawn over them. The handle must be set before this call, because the links store it.
void link_child(XOBJ *parent, XOBJ *o)
{
    int count = 0;
    int last = 0;
    for (int c = parent->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
        count++;
        last = c;
    }
    o->sibling_index = count;
    o->prev_sibling = last;
    o->next_sibling = 0;
    if (last == 0)
        parent->first_child = o->handle;
    else
        g_obj[last].next_sibling = o->handle;
}

// Joins the two neighbours and moves the parent's list head on if this was the first child. It
// compares against the object's handle, so it must run before free_slot sets that to -1.
void unlink(XOBJ *o)
{
    XOBJ *parent = used(o->parent);
    if (o->prev_sibling != 0)
        g_obj[o->prev_sibling].next_sibling = o->next_sibling;
    if (o->next_sibling != 0)
        g_obj[o->next_sibling].prev_sibling = o->prev_sibling;
    if (parent != nullptr && parent->first_child == o->handle)
        parent->first_child = o->next_sibling;
    o->prev_sibling = o->next_sibling = 0;
}

void shift_member(XOBJ *m, int dx, int dy)
{
    // Only the first move since the last repaint records the old place. An object moved from x 10
    // to 50 and then to 90 was last shown at 10, and that is the area to repaint.
    if (rect_empty(m->prev_rect))
        m->prev_rect = m->rect;
    // A text object moves its text position and leaves its rectangle alone; the draw callback then
    // renders the text at the new place.
    if (m->style & XOBJ_STYLE_TEXT) {
        m->text_x += dx;
        m->text_y += dy;
        if (m->draw_fn != nullptr)
            m->draw_fn(m->handle, nullptr, m->text_y);
    } else {
        m->rect.x += dx;
        m->rect.y += dy;
    }
    m->dirty = 1;
}

/* Applies f to each used member of a group object, or to the object. */
template <typename F> void each_target(XOBJ *o, F f)
{
    // A plain object is its own single target, so setters need no separate path for groups.
    if (!xobj::is_group(o)) {
        f(o);
        return;
    }
    // Members that have since been destroyed are skipped, because their handles stay in the array
    // until add_member reuses the entry.
    for (int i = 0; i < o->member_count && i < XOBJ_MAX; i++)
        if (XOBJ *m = used(o->members[i]))
            f(m);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Shared helpers                                                            */
/* ------------------------------------------------------------------------ */

namespace xobj {

// Takes the lowest free slot and returns its handle, or 0 when the parent is not in use or the
// pool is full. 0 is the root's handle, so it cannot be mistaken for a new object. The offsets are
// relative to the parent but stored as screen coordinates: a parent at (100, 50) with offset (10,
// 5) gives (110, 55).
int create_at(int owner, int parent, int rx, int ry, int w, int h)
{
    XOBJ *p = used(parent);
    if (p == nullptr)
        return 0;
    int slot = 0;
    for (int i = 1; i <= XOBJ_MAX; i++) {
        if ((g_obj[i].state & XOBJ_ST_USED) == 0) {
            slot = i;
            break;
        }
    }
    if (slot == 0)
        return 0;
    XOBJ *o = &g_obj[slot];
    // The slot may still hold fields of its last object, so everything is cleared before the new
    // values go in.
    memset(o, 0, sizeof(*o));
    o->handle = slot;
    o->rect = {p->rect.x + rx, p->rect.y + ry, std::max(w, 0), std::max(h, 0)};
    o->prev_rect = {0, 0, 0, 0};
    // One deeper than the parent, so a child is composited after it and appears on top.
    o->depth = p->depth + 1;
    o->owner = owner;
    o->parent = parent;
    for (uint32_t &c : o->colors)
        c = 0xFFFFFFFFu;
    o->last_color = 0xFFFFFFFFu;
    link_child(p, o);
    UIobj_Surface_Alloc(&o->surface, o->rect.w, o->rect.h, XFMT_ARGB8888);
    // Zeroed pixels are fully transparent. If the allocation failed the object still exists, but a
    // redraw skips it.
    if (o->surface.pixels != nullptr)
        memset(o->surface.pixels, 0, o->surface.size);
    o->ptr_up = UIobj_BtnCallBack_Up;
    o->ptr_down = UIobj_BtnCallBack_Down;
    o->ptr_drag = UIobj_BtnCallBack_Drag;
    o->ptr_kx_up = UIobj_BtnCallBack_KxUp;
    o->ptr_kx_down = UIobj_BtnCallBack_KxDown;
    o->ptr_kx_drag = UIobj_BtnCallBack_KxDrag;
    // Inherits the parent's package, so a child starts with the same source of images.
    o->package_path = p->package_path;
    o->serial = g_serial++;
    o->state = XOBJ_ST_USED | XOBJ_ST_ENABLED | XOBJ_ST_VISIBLE;
    o->dirty = 1; /* never composited yet */
    // Comes last, when the record is complete and marked as used. It puts the object into the
    // radio group that is being built, if one is open.
    join_open_group(o);
    return slot;
}

// Uses the first entry that is empty or whose object is gone, and otherwise adds one at the end.
// The count is tested before the entry, so entries past the end are not read as members. With 100
// live members the call changes nothing.
void add_member(int group_obj, int member)
{
    XOBJ *g = used(group_obj);
    if (g == nullptr || !is_group(g))
        return;
    for (int i = 0; i < XOBJ_MAX; i++) {
        if (i >= g->member_count || g->members[i] == 0 || used(g->members[i]) == nullptr) {
            g->members[i] = member;
            if (i >= g->member_count)
                g->member_count = i + 1;
            return;
        }
    }
}

} // namespace xobj

/* ------------------------------------------------------------------------ */
/* Depth order                                                               */
/* ------------------------------------------------------------------------ */

int CmpZorderASC(const void *a, const void *b)
{
    Key ka = key_of(*static_cast<const int *>(a)), kb = key_of(*static_cast<const int *>(b));
    // Free slots come last in both orders, so a loop over a sorted list can stop at the first
    // handle that is not in use.
    if (ka.used != kb.used)
        return ka.used ? -1 : 1;
    if (ka.depth != kb.depth)
        return ka.depth < kb.depth ? -1 : 1;
    if (ka.sib != kb.sib)
        return ka.sib < kb.sib ? -1 : 1;
    return 0;
}

// Reverses depth and sibling order but not the test for used slots: the topmost object comes first
// and free slots still come last.
int CmpZorderDEC(const void *a, const void *b)
{
    Key ka = key_of(*static_cast<const int *>(a)), kb = key_of(*static_cast<const int *>(b));
    if (ka.used != kb.used)
        return ka.used ? -1 : 1;
    if (ka.depth != kb.depth)
        return ka.depth > kb.depth ? -1 : 1;
    if (ka.sib != kb.sib)
        return ka.sib > kb.sib ? -1 : 1;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Lifecycle                                                                 */
/* ------------------------------------------------------------------------ */

int XObj_Init(void)
{
    for (XOBJ &o : g_obj) {
        // Surfaces from an earlier run must be freed before the memset wipes their pointers.
        // Destroy callbacks are not run here.
        if (o.surface.pixels != nullptr)
            UIobj_Surface_Free(&o.surface);
        memset(&o, 0, sizeof(o));
        o.handle = -1;
        o.owner = -1;
    }
    // Each handle must appear exactly once, since later sorts only rearrange this list.
    for (int i = 0; i < XOBJ_MAX; i++)
        g_draw_order[i] = i + 1;
    g_solo = 0;
    xobj::reset_groups();
    printf("XObj Init..\n");

    XOBJ *root = &g_obj[0];
    root->handle = 0;
    root->owner = 0;
    // Without a port the root is 0 by 0.
    int w = xobj::port_ok() ? xobj::port().UIApp_FB_GetW() : 0;
    int h = xobj::port_ok() ? xobj::port().UIApp_FB_GetH() : 0;
    root->rect = {0, 0, w, h};
    // Describes a surface of the screen's size but without pixels, so copying from the root fails.
    root->surface = {w, h, w * 4, XFMT_ARGB8888, 4, 0, nullptr};
    for (uint32_t &c : root->colors)
        c = 0xFFFFFFFFu;
    root->state = XOBJ_ST_USED;
    return 0;
}

int UIobj_Create(int owner, int parent, int x, int y, int w, int h)
{
    XOBJ *p = used(parent);
    if (p == nullptr)
        return 0;
    // -2 centres the object in its parent, for each axis separately: a width of 200 in a parent
    // 800 wide gives 400 - 100 = 300.
    int rx = x == -2 ? p->rect.w / 2 - w / 2 : x;
    int ry = y == -2 ? p->rect.h / 2 - h / 2 : y;
    return xobj::create_at(owner, parent, rx, ry, w, h);
}

// Runs the destroy callback first, then destroys the children, and only then unlinks and frees the
// record. So the callback still finds the object and its children in place. The result is 0 on
// success, 1 for the root, or the code from UIobj_Check.
int UIobj_Destroy(int hObj)
{
    if (hObj == 0) {
        printf(" Root Obj Cannot be destroyed\n");
        return 1;
    }
    // Any negative handle means all objects, not just XOBJ_ALL.
    if (hObj < 0) {
        printf(" Destroy All objects \n");
        // Takes the first child again each time, because each destroy changes the list. The break
        // keeps a child that cannot be destroyed from looping for ever.
        while (g_obj[0].first_child != 0 && used(g_obj[0].first_child) != nullptr) {
            if (UIobj_Destroy(g_obj[0].first_child) != 0)
                break;
        }
        return 0;
    }
    int check = UIobj_Check(hObj, 0);
    if (check != 0)
        return check;
    XOBJ *o = &g_obj[hObj];
    // Remembered because the callback may destroy this object and create another in the same slot.
    // The handle would then look valid, but the serial would differ, and the new object must
    // survive.
    int32_t serial = o->serial;
    if (o->destroy_fn != nullptr)
        o->destroy_fn(hObj, nullptr);
    if (used(hObj) == nullptr || o->serial != serial)
        return 0; /* the callback destroyed it already */
    // Each recursive call unlinks its object, so first_child moves on to the next one.
    while (o->first_child != 0 && used(o->first_child) != nullptr) {
        if (UIobj_Destroy(o->first_child) != 0)
            break;
    }
    unlink(o);
    free_slot(o);
    return 0;
}

int UIobj_DestroyAll(void)
{
    return UIobj_Destroy(XOBJ_ALL);
}

// Dead handles and the root go straight to UIobj_Destroy, which supplies the result code.
int UIobj_DestroyAndRedraw(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr || hObj == 0)
        return UIobj_Destroy(hObj);
    // Copied first, because the slot may be free or hold another object after the destroy.
    XRECT r = o->rect;
    int ret = UIobj_Destroy(hObj);
    if (ret == 0)
        xobj::redraw(r);
    return ret;
}

// Checks the range only. The record of a free slot is returned too, so a caller that needs a live
// object must test its state.
XOBJ *UIobj_Get(int hObj)
{
    if (hObj < 0 || hObj > XOBJ_MAX)
        return nullptr;
    return &g_obj[hObj];
}

// Gives 1 for a handle that is out of range or free, 2 when the record's own handle disagrees with
// its index, and 3 when another owner holds it. An owner of 0 or less skips the last test.
int UIobj_Check(int hObj, int owner)
{
    if (hObj < 0 || hObj > XOBJ_MAX || (g_obj[hObj].state & XOBJ_ST_USED) == 0)
        return 1;
    if (g_obj[hObj].handle != hObj)
        return 2;
    if (owner > 0 && g_obj[hObj].owner != owner)
        return 3;
    return 0;
}

// Returns 0 for a dead handle, which looks the same as an object whose id is 0.
int UIobj_GetId(int hObj)
{
    XOBJ *o = used(hObj);
    return o != nullptr ? o->id : 0;
}

/* ------------------------------------------------------------------------ */
/* Geometry and flags                                                        */
/* ------------------------------------------------------------------------ */

int UIobj_GetRect(int hObj, XRECT *out)
{
    XOBJ *o = used(hObj);
    if (o == nullptr || out == nullptr)
        return 1;
    *out = o->rect;
    return 0;
}

// The meaning of x and y depends on the object. For a group they are an offset added to each
// member, for text they are the text position, and for the rest they are absolute screen
// coordinates, not relative to the parent. Children keep their own rectangles.
int UIobj_SetPos(int hObj, int x, int y)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    if (xobj::is_group(o)) {
        each_target(o, [&](XOBJ *m) { shift_member(m, x, y); });
        return 0;
    }
    if (o->style & XOBJ_STYLE_TEXT) {
        o->text_x = x;
        o->text_y = y;
        o->dirty = 1;
        if (o->draw_fn != nullptr)
            o->draw_fn(hObj, nullptr, y);
        return 0;
    }
    /* The area the object leaves must be recomposed too. */
    if (rect_empty(o->prev_rect) && (o->rect.x != x || o->rect.y != y))
        o->prev_rect = o->rect;
    o->rect.x = x;
    o->rect.y = y;
    o->dirty = 1;
    return 0;
}

// The old picture is lost, so the caller has to draw or load it again. The top-left corner stays,
// and negative sizes become 0.
int UIobj_SetSize(int hObj, int w, int h)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    UIobj_Surface_Free(&o->surface);
    o->rect.w = std::max(w, 0);
    o->rect.h = std::max(h, 0);
    UIobj_Surface_Alloc(&o->surface, o->rect.w, o->rect.h, XFMT_ARGB8888);
    if (o->surface.pixels != nullptr)
        memset(o->surface.pixels, 0, o->surface.size); /* never show stale heap */
    o->dirty = 1;
    return 0;
}

int UIobj_SetVisible(int hObj, int on)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    auto apply = [on](XOBJ *t) {
        t->dirty = 1;
        if (on)
            t->state |= XOBJ_ST_VISIBLE;
        else
            t->state &= ~XOBJ_ST_VISIBLE;
    };
    // Objects linked to this container's key follow its visibility. A key of 0 means no container;
    // without this test every unlinked object would match. The object itself is left to
    // each_target below.
    if (o->container_key != 0) {
        for (int i = 1; i <= XOBJ_MAX; i++) {
            XOBJ *t = used(i);
            if (t != nullptr && t != o && t->linked_container_key == o->container_key)
                apply(t);
        }
    }
    // For a group this changes the members, and the group's own flag stays as it was.
    each_target(o, apply);
    return 0;
}

int UIobj_SetEnable(int hObj, int on)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    each_target(o, [on](XOBJ *t) {
        bool is_on = (t->state & XOBJ_ST_ENABLED) != 0;
        // No change leaves the dirty mark alone, which saves a needless repaint.
        if (is_on == (on != 0))
            return;
        if (on)
            t->state |= XOBJ_ST_ENABLED;
        else
            t->state &= ~XOBJ_ST_ENABLED;
        t->dirty = 1;
    });
    return 0;
}

static void set_bit(XOBJ *t, uint32_t bit, int on)
{
    if (on)
        t->state |= bit;
    else
        t->state &= ~bit;
}

// Acts on this one object even when it is a group; UIobj_SetNoTouchAll is the variant that reaches
// the members.
int UIobj_SetNoTouch(int hObj, int on)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    set_bit(o, XOBJ_ST_NOTOUCH, on);
    return 0;
}

int UIobj_SetNoTouchAll(int hObj, int on)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    each_target(o, [on](XOBJ *t) { set_bit(t, XOBJ_ST_NOTOUCH, on); });
    return 0;
}

// Nothing is marked dirty, since the flag does not alter any pixels.
int UIobj_SetNoMessages(int hObj, int on)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    each_target(o, [on](XOBJ *t) { set_bit(t, XOBJ_ST_NOMSG, on); });
    return 0;
}

// Replaces the whole style word, so the caller must include the bits that should stay, such as
// XOBJ_STYLE_TEXT. A group hands the style to its members and keeps its own.
int UIobj_SetStyle(int hObj, uint32_t style)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    each_target(o, [style](XOBJ *t) { t->style = style; });
    return 0;
}

uint32_t UIobj_GetStyle(int hObj)
{
    XOBJ *o = used(hObj);
    return o != nullptr ? o->style : 0;
}

int UIobj_SetOwner(int hObj, int value)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    each_target(o, [value](XOBJ *t) { t->owner = value; });
    return 0;
}

int UIobj_GetOwner(int hObj)
{
    XOBJ *o = used(hObj);
    return o != nullptr ? o->owner : -1;
}

// Sorts a local list from top to bottom, so the result is the topmost object with this owner. The
// list includes the root and leaves g_draw_order untouched.
int UIobj_FindByOwner(int value)
{
    int order[XOBJ_MAX + 1];
    for (int i = 0; i <= XOBJ_MAX; i++)
        order[i] = i;
    qsort(order, XOBJ_MAX + 1, sizeof(int), CmpZorderDEC);
    for (int h : order) {
        XOBJ *o = used(h);
        if (o == nullptr)
            break;
        if (o->owner == value)
            return h;
    }
    return 0;
}

// Returns 0 for a dead handle as well as for a direct child of the root.
int UIobj_GetParent(int hObj)
{
    XOBJ *o = used(hObj);
    return o != nullptr ? o->parent : 0;
}

// The amount is taken off each pixel's alpha during a redraw: 0 changes nothing, 255 hides the
// object, and 300 is clamped to 255. The surface keeps its own alpha, so the setting can be
// undone.
int UIobj_SetTransparency(int hObj, int amount)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    uint32_t a = static_cast<uint32_t>(std::clamp(amount, 0, 255));
    each_target(o, [a](XOBJ *t) {
        t->transparency = a;
        t->dirty = 1;
    });
    return 0;
}

// Moves this object only; its children keep their depth. The result cannot go below 0, and the new
// order shows at the next redraw, which sorts again.
int UIobj_AddDepth(int hObj, int delta)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    o->depth = std::max(o->depth + delta, 0);
    return 0;
}

int UIobj_SetDirty(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    o->dirty = 1;
    return 0;
}

int UIobj_MarkDirty(int hObj)
{
    return UIobj_SetDirty(hObj);
}

// UIobj_SetPos calls this for text objects with a null second argument and the text's y as the
// third.
int UIobj_SetDrawCallback(int hObj, XObjDrawFn fn)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    o->draw_fn = fn;
    return 0;
}

// The callback runs at the start of UIobj_Destroy, while the object and its children still exist.
int UIobj_SetOnDestroy(int hObj, XObjFn fn)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    o->destroy_fn = fn;
    return 0;
}

// Looks at the rectangle alone. Visibility, the enabled state and objects lying on top are for the
// caller to consider.
int UIobj_HitTest(int hObj, int x, int y)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    XRECT point = {x, y, 1, 1};
    return RectIntersect(nullptr, &point, &o->rect, nullptr, nullptr);
}

// Counts from 0 in creation order. A negative n or one past the last child gives 0.
int UIobj_GetNthChild(int hObj, int n)
{
    XOBJ *o = used(hObj);
    if (o == nullptr || n < 0)
        return 0;
    int i = 0;
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling, i++)
        if (i == n)
            return c;
    return 0;
}

// Searches direct children only and returns the first match.
int UIobj_FindChildById(int hObj, int id)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling)
        if (g_obj[c].id == id)
            return c;
    return 0;
}

int UIobj_CopyFromObj(int hObj, int source)
{
    XOBJ *o = used(hObj), *s = used(source);
    if (o == nullptr || s == nullptr || o->surface.pixels == nullptr ||
        s->surface.pixels == nullptr)
        return 1;
    /* The part of the source that lies under this object, clipped to both. */
    XRECT under = {o->rect.x - s->rect.x, o->rect.y - s->rect.y, o->surface.w, o->surface.h};
    // Both rectangles are in the source's own coordinates. An object at (50, 40) over a source at
    // (30, 30) has under at (20, 10), so the copy starts at that source pixel.
    XRECT src_area = {0, 0, s->surface.w, s->surface.h};
    XRECT part;
    if (!RectIntersect(&part, &src_area, &under, nullptr, nullptr) || part.w <= 0 || part.h <= 0)
        return 1;
    // Subtracting under turns the overlap into a position in this object. If the object starts 5
    // pixels left of the source, under.x is -5, part.x is 0 and the copy lands at x 5. The final 0
    // asks for a plain copy without blending.
    UIobj_Surface_Blit(&o->surface, part.x - under.x, part.y - under.y, &s->surface, part.x, part.y,
                       part.w, part.h, 0);
    o->dirty = 1;
    return 0;
}

// Fails with 1 for a direct child of the root, since the root has no pixels to copy.
int UIobj_CopyFromParent(int hObj)
{
    XOBJ *o = used(hObj);
    return o != nullptr ? UIobj_CopyFromObj(hObj, o->parent) : 1;
}

int UIobj_Resize(int, int, int)
{
    printf(" XDBG : ERROR : Resize Not Implemented YET!!\n");
    return 1;
}

int XObj_SetSoloObject(int hObj)
{
    g_solo = hObj;
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Rectangles                                                                */
/* ------------------------------------------------------------------------ */

int RectIntersect(XRECT *out, const XRECT *a, const XRECT *b, int *out_dx, int *out_dy)
{
    // The sums are 64 bits wide, so a position near the end of the int range plus a width cannot
    // overflow.
    int64_t ar = static_cast<int64_t>(a->x) + a->w, ab = static_cast<int64_t>(a->y) + a->h;
    int64_t br = static_cast<int64_t>(b->x) + b->w, bb = static_cast<int64_t>(b->y) + b->h;
    // Rectangles that merely touch count as meeting: {0, 0, 10, 10} and {10, 0, 5, 5} return 1
    // with a width of 0. Callers that need a real area must also test w and h.
    if (!(ar >= b->x && br >= a->x && bb >= a->y && ab >= b->y))
        return 0;
    if (out != nullptr) {
        out->x = std::max(a->x, b->x);
        out->y = std::max(a->y, b->y);
        out->w = static_cast<int32_t>(std::min(ar, br) - out->x);
        out->h = static_cast<int32_t>(std::min(ab, bb) - out->y);
    }
    // The offset of the overlap inside a: with a at x 10 and b at x 25 it is 15. The redraw uses
    // it as the first column to read from an object's surface.
    if (out_dx != nullptr)
        *out_dx = b->x > a->x ? b->x - a->x : 0;
    if (out_dy != nullptr)
        *out_dy = b->y > a->y ? b->y - a->y : 0;
    return 1;
}

int RectIsInside(const XRECT *a, const XRECT *b)
{
    // Shared edges count as inside, so a rectangle is inside itself.
    return a->x >= b->x && a->y >= b->y &&
           static_cast<int64_t>(a->x) + a->w <= static_cast<int64_t>(b->x) + b->w &&
           static_cast<int64_t>(a->y) + a->h <= static_cast<int64_t>(b->y) + b->h;
}

/* ------------------------------------------------------------------------ */
/* Redraw                                                                    */
/* ------------------------------------------------------------------------ */

int XObj_RedrawRect(int x, int y, int w, int h)
{
    if (!xobj::port_ok())
        return -1;
    const PortOps &port = xobj::port();
    XRECT want = {x, y, w, h};
    XRECT r;
    // Clipping to the screen keeps the writes below inside the work buffer. An area wholly off the
    // screen is not an error.
    if (!RectIntersect(&r, &want, &g_obj[0].rect, nullptr, nullptr) || r.w <= 0 || r.h <= 0)
        return 0;

    // Taken before the work buffer is fetched, because redraws share it. Every return from here on
    // has to release the mutex.
    port.UIApp_Mutex_In(XPORT_MUTEX_DRAW);
    XSURFACE *work = port.UIApp_FBWorkBuf_Alloc();
    if (work == nullptr || work->pixels == nullptr) {
        port.UIApp_Mutex_Out(XPORT_MUTEX_DRAW);
        return -1;
    }
    qsort(g_draw_order, XOBJ_MAX, sizeof(int), CmpZorderASC);

    /* What no object covers is transparent, never the picture of an
     * object that has gone. */
    for (int yy = r.y; yy < r.y + r.h; yy++)
        memset(work->pixels + static_cast<size_t>(yy) * work->pitch + static_cast<size_t>(r.x) * 4,
               0, static_cast<size_t>(r.w) * 4);

    int drawn = 0;
    for (int h_obj : g_draw_order) {
        XOBJ *o = used(h_obj);
        // Free slots are sorted to the end, so nothing after this one needs drawing.
        if (o == nullptr)
            break;
        if ((o->state & XOBJ_ST_VISIBLE) == 0 || o->surface.pixels == nullptr)
            continue;
        if (g_solo != 0 && g_solo != h_obj)
            continue;
        XRECT part;
        int dx = 0, dy = 0;
        if (RectIntersect(&part, &o->rect, &r, &dx, &dy) && part.w > 0 && part.h > 0) {
            // The first layer is copied over the cleared buffer, and later ones are blended onto
            // what is there.
            int blend = drawn > 0 ? 1 : 0;
            /* An object whose surface is smaller than its rectangle (a text
             * object being laid out) shows only what it has. */
            int pw = std::min(part.w, o->surface.w - dx), ph = std::min(part.h, o->surface.h - dy);
            // With dx 30, a surface 40 wide and a part 50 wide, only 10 columns are drawn. Zero or
            // less means the part lies wholly beyond the surface.
            if (pw > 0 && ph > 0) {
                if (o->transparency != 0) {
                    XSURFACE faded;
                    if (faded_copy(o->surface, o->transparency, faded)) {
                        UIobj_Surface_Blit(work, part.x, part.y, &faded, dx, dy, pw, ph, blend);
                        UIobj_Surface_Free(&faded);
                    }
                } else {
                    UIobj_Surface_Blit(work, part.x, part.y, &o->surface, dx, dy, pw, ph, blend);
                }
                drawn++;
            }
        }
        // The mark goes only when the whole object lay in the repainted area. One that was partly
        // covered stays dirty, because the rest of it on the screen is still old.
        if (RectIsInside(&o->rect, &r))
            o->dirty = 0;
    }
    if (drawn == 0)
        memset(work->pixels, 0, static_cast<size_t>(work->pitch) * work->h);

    // Copy first, then update, both under the mutex, so another redraw cannot change the work
    // buffer in between.
    port.UIApp_FBWorkBuf_to_FBBuf(work, &r);
    port.UIApp_FB_Update(work, &r);
    port.UIApp_Mutex_Out(XPORT_MUTEX_DRAW);
    return 0;
}

int XObj_RedrawAll(void)
{
    const XRECT &r = g_obj[0].rect;
    return XObj_RedrawRect(r.x, r.y, r.w, r.h);
}

int XObj_RedrawDirty(void)
{
    if (!xobj::port_ok())
        return -1;
    for (int i = 1; i <= XOBJ_MAX; i++) {
        XOBJ *o = used(i);
        // Tested just before each redraw, because an earlier one may have covered this object and
        // cleared its mark.
        if (o != nullptr && o->dirty)
            xobj::redraw(o->rect);
    }
    return 0;
}

static void invalidate_one(XOBJ *o)
{
    if (!o->dirty)
        return;
    if (!rect_empty(o->prev_rect)) {
        // The old area is copied and cleared before the redraw, so it is repainted once and the
        // next move can record a new one.
        XRECT prev = o->prev_rect;
        o->prev_rect = {0, 0, 0, 0};
        xobj::redraw(prev);
    }
    // Asked again because the first redraw clears the mark if the object now lies wholly inside
    // its old area.
    if (o->dirty)
        xobj::redraw(o->rect);
}

int UIobj_Invalidate(int hObj)
{
    if (!xobj::port_ok())
        return -1;
    if (g_solo != 0 && g_solo != hObj)
        return 0;
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    // Checking one radio button can un-check another, so the other dirty members of the group are
    // repainted along with this one.
    if (o->radio_group != 0) {
        for (int i = 1; i <= XOBJ_MAX; i++) {
            XOBJ *t = used(i);
            if (t != nullptr && t != o && t->radio_group == o->radio_group && t->dirty)
                xobj::redraw(t->rect);
        }
    }
    // A group object is shown through its members, each of which is repainted only if dirty.
    if (xobj::is_group(o)) {
        for (int i = 0; i < o->member_count && i < XOBJ_MAX; i++)
            if (XOBJ *m = used(o->members[i]))
                invalidate_one(m);
    } else {
        invalidate_one(o);
    }
    // Dirty text children are repainted along with their parent. Other children, and text deeper
    // in the tree, need a call of their own.
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
        XOBJ *t = &g_obj[c];
        if ((t->style & XOBJ_STYLE_TEXT) && t->dirty)
            invalidate_one(t);
    }
    return 0;
}
