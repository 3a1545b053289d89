/*
 * xobj_button.cpp - buttons, radio groups, group objects and containers.
 *
 * Every object is potentially a button: its default pointer handlers keep a
 * small press state, swap its picture between the package images N (idle),
 * N-1 (pressed inside or checked) and N-3 (disabled), lift the pressed
 * object above its siblings and call the screen's callbacks. Checkable
 * buttons keep a checked bit; a radio group keeps one member checked; a
 * group object stands for a list of members that setters apply to; a
 * container key ties objects together for showing and hiding.
 *
 * Callers: the screens and the step's pointer dispatch, on the GUI thread.
 *
 * DESIGN: a click callback may destroy the whole screen and build another;
 * the release handler remembers the object's serial and touches the slot
 * afterwards only when it still holds the same object.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using xobj::g_obj;
using xobj::used;

namespace {

/* Radio-group creation state and the shared counter. */
int g_open_group = 0;
// Index the next object to join will get; it restarts at 0 with each new group.
int g_next_index = 0;
// Given to each object that joins, even when it is 0. Closing a group clears it, opening one does
// not, so a style set just before UIobj_CreateGroup still counts.
uint32_t g_group_style = 0;
XObjFn g_group_click = nullptr;
// Shared by radio groups and container keys, and left alone by reset_groups, so numbering carries
// on across a reset.
int g_counter = 0;

/* Runs after an image update: text children follow the new state. */
void follow_text(int hObj, int updated)
{
    // Only a 1 from UIobj_UpdateImage means the state changed and was drawn; otherwise the text is
    // already right.
    if (updated != 1)
        return;
    UIobj_RelayoutTextChildren(hObj);
    XOBJ *o = used(hObj);
    // The text children's draw functions have just run, so the object is looked up again. Children
    // are invalidated singly only when the button itself is not marked dirty.
    if (o != nullptr && !o->dirty)
        UIobj_RedrawTextChildren(hObj);
}

void update_and_follow(int hObj)
{
    follow_text(hObj, UIobj_UpdateImage(hObj));
}

// Shared body of the setters: returns 1 without calling f when the handle is not in use, and 0
// once f has run.
template <typename F> int with_obj(int hObj, F f)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    f(o);
    return 0;
}

} // namespace

namespace xobj {

int next_counter()
{
    // Runs from 1 to 100 and starts over: 99 gives 100, and 100 gives 1. It cannot give 0, which
    // stands for no group.
    g_counter = g_counter % 100 + 1;
    return g_counter;
}

void reset_groups()
{
    g_open_group = 0;
    g_next_index = 0;
    g_group_style = 0;
    g_group_click = nullptr;
}

void join_open_group(XOBJ *o)
{
    // With no group open the object keeps its own style and click handler.
    if (g_open_group == 0)
        return;
    o->radio_group = g_open_group;
    o->radio_index = g_next_index++;
    o->style = g_group_style;
    // A group without a click handler must not wipe one the object already has.
    if (g_group_click != nullptr)
        o->click_fn = g_group_click;
}

} // namespace xobj

/* ------------------------------------------------------------------------ */
/* Buttons                                                                   */
/* ------------------------------------------------------------------------ */

int UIobj_CreateButton(int parent, int x, int y, const char *path, const char *name, int id,
                       XObjFn on_click, XObjDrawFn on_create)
{
    int h = CreateWithBpk(path, name, x, y, parent);
    if (h == 0)
        return 0;
    XOBJ *o = &g_obj[h];
    // Only the pointers are kept, and later state changes open the package through them, so both
    // strings must live as long as the button.
    o->package_path = path;
    o->image_name = name;
    o->id = id;
    // A null handler leaves in place whatever the object was given while being created, such as a
    // radio group's.
    if (on_click != nullptr)
        o->click_fn = on_click;
    if (on_create != nullptr) {
        o->draw_fn = on_create;
        // Runs once right away, and again from UIobj_UpdateImage each time the button state
        // changes.
        on_create(h, nullptr, 0);
    }
    if (XOBJ *p = used(parent); p != nullptr && xobj::is_group(p))
        xobj::add_member(parent, h);
    return h;
}

// Redraws only when button_state differs from the state last drawn, and returns 1 if it did.
// Callers use that result to decide whether the text children must follow.
int UIobj_UpdateImage(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    int32_t s = static_cast<int32_t>(o->button_state);
    if (s == o->last_button_state)
        return 0;
    if (o->image_name != nullptr) {
        // The extra 8 bytes leave room for the suffix after a name of full directory length.
        char name[BPK_NAME_SIZE + 8];
        const char *suffix = "";
        // Disabled is tested first and so wins over checked or pressed: "ok" becomes "ok-3" when
        // disabled, "ok-1" when checked or pressed inside, and stays "ok" otherwise.
        if ((o->state & XOBJ_ST_ENABLED) == 0)
            suffix = "-3";
        else if ((s & XOBJ_BTN_CHECKED) || (s & XOBJ_BTN_PRESS_MASK) == XOBJ_BTN_PRESSED_IN)
            suffix = "-1";
        snprintf(name, sizeof(name), "%s%s", o->image_name, suffix);
        // If the package has no picture for this state, the one already on the surface stays and
        // the update still counts as done.
        if (BPK_IMAGE *img = Bpk_Open(o->package_path, name)) {
            UIobj_PutBpk(hObj, img, 0, 0, 0);
            Bpk_FreeImage(img);
            o->dirty = 1;
        }
    }
    if (o->draw_fn != nullptr)
        o->draw_fn(hObj, nullptr, 0);
    // draw_fn may have destroyed the object, hence the new lookup. The state from entry is stored,
    // so a change made inside draw_fn still shows as a difference at the next update.
    if (XOBJ *again = used(hObj))
        again->last_button_state = s;
    return 1;
}

int UIobj_SetImage(int hObj, const char *path, const char *name)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    if (path != nullptr)
        o->package_path = path;
    if (name != nullptr)
        o->image_name = name;
    // Forces the next comparison to fail, so the picture is loaded again even though the button
    // state has not changed.
    o->last_button_state = -1;
    UIobj_UpdateImage(hObj);
    return 1;
}

int UIobj_ReloadImage(int hObj)
{
    // Two nulls keep the present path and name and leave only the forced redraw.
    return UIobj_SetImage(hObj, nullptr, nullptr);
}

int UIobj_RelayoutTextChildren(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    // The link to the next sibling is read after the child's draw function has run, so that
    // function must leave the child in its place in the list.
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
        XOBJ *t = &g_obj[c];
        if ((t->style & XOBJ_STYLE_TEXT) && t->draw_fn != nullptr)
            t->draw_fn(c, nullptr, 0);
    }
    return 0;
}

int UIobj_RedrawTextChildren(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
        XOBJ *t = &g_obj[c];
        if ((t->style & XOBJ_STYLE_TEXT) && t->dirty)
            UIobj_Invalidate(c);
    }
    return 0;
}

int UIobj_SetChecked(int hObj, int on)
{
    if (hObj == 0)
        return 0;
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    // The other members are cleared first, and this happens for on = 0 as well, so unchecking one
    // member leaves the whole group unchecked.
    if (o->radio_group != 0) {
        for (int i = 1; i <= XOBJ_MAX; i++) {
            XOBJ *t = used(i);
            if (t == nullptr || t == o || t->radio_group != o->radio_group)
                continue;
            // Press bits go too, so a member that was still held down falls back to its idle
            // picture.
            t->button_state &= ~(XOBJ_BTN_CHECKED | XOBJ_BTN_PRESS_MASK);
            if (UIobj_UpdateImage(i) == 1)
                UIobj_RelayoutTextChildren(i);
        }
    }
    if (on)
        o->button_state |= XOBJ_BTN_CHECKED;
    else
        o->button_state &= ~XOBJ_BTN_CHECKED;
    // Has to come before the update below, which stores the new state as the last one drawn and
    // would make this comparison equal.
    if (o->last_button_state != static_cast<int32_t>(o->button_state))
        UIobj_RelayoutTextChildren(hObj);
    return UIobj_UpdateImage(hObj);
}

int UIobj_IsChecked(int hObj)
{
    XOBJ *o = hObj != 0 ? used(hObj) : nullptr;
    return o != nullptr && (o->button_state & XOBJ_BTN_CHECKED) ? 1 : 0;
}

int UIobj_BtnCallBack_Down(int hObj, void *event)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    // Without a handler of its own the press counts as handled, with result 1.
    int result = o->down_fn != nullptr ? o->down_fn(hObj, event) : 1;
    // The handler may have destroyed the object; then only its result is passed on.
    if ((o = used(hObj)) == nullptr)
        return result;
    update_and_follow(hObj);
    o->raised = 1;
    UIobj_Invalidate(hObj);
    return result;
}

int UIobj_BtnCallBack_Drag(int hObj, void *event)
{
    XOBJ *o = used(hObj);
    // A drag is passed on only while the press is still inside the button.
    if (o == nullptr || (o->button_state & XOBJ_BTN_PRESS_MASK) != XOBJ_BTN_PRESSED_IN)
        return 0;
    if (o->drag_fn != nullptr)
        o->drag_fn(hObj, event);
    return 1;
}

int UIobj_BtnCallBack_Up(int hObj, void *event)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    int32_t serial = o->serial;
    // Tested again after each callback. A slot that was freed and filled again passes used(), and
    // only the serial tells the two objects apart.
    auto same = [&]() { return used(hObj) != nullptr && g_obj[hObj].serial == serial; };
    if (o->release_fn != nullptr)
        o->release_fn(hObj, event);
    if (!same())
        return 1;
    bool unchecked = false;
    // Copied after release_fn, so a style changed there takes effect, while the later steps no
    // longer depend on the object surviving.
    uint32_t style = o->style;
    if (style & XOBJ_STYLE_CHECKABLE) {
        // Only a button with the uncheck style goes off on a second tap; without it a tap on a
        // checked button leaves it checked, as a radio member needs.
        if ((style & XOBJ_STYLE_UNCHECK) && (o->button_state & XOBJ_BTN_CHECKED)) {
            UIobj_SetChecked(hObj, 0);
            unchecked = true;
        } else {
            UIobj_SetChecked(hObj, 1);
        }
        update_and_follow(hObj);
        // A checkable button is lowered before its click handler runs; other buttons stay raised
        // until theirs returns.
        o->raised = 0;
        UIobj_Invalidate(hObj);
    }
    int result = 1;
    if ((style & XOBJ_STYLE_CHECKABLE) == 0)
        XObj_ClearPointerEvents(); /* taps made while the click runs are dropped */
    XObjFn click = o->click_fn;
    // With the click-on-uncheck style the handler runs only if this very release took the check
    // away, not when it set one.
    if (click != nullptr && (!(style & XOBJ_STYLE_CLICK_UNCHECK) || unchecked))
        result = click(hObj, event);
    if (same()) {
        // Press bits are cleared only after the click, so a plain button shows its pressed picture
        // while the handler works.
        o->button_state &= ~XOBJ_BTN_PRESS_MASK;
        update_and_follow(hObj);
        o->raised = 0;
        UIobj_Invalidate(hObj);
    }
    return result;
}

int UIobj_BtnCallBack_KxDrag(int hObj, void *event)
{
    XOBJ *o = used(hObj);
    // Ends a press instead of following it: the release handler runs and the button goes idle, but
    // the click handler is not called.
    if (o == nullptr || (o->button_state & XOBJ_BTN_PRESS_MASK) != XOBJ_BTN_PRESSED_IN)
        return 0;
    int32_t serial = o->serial;
    if (o->release_fn != nullptr)
        o->release_fn(hObj, event);
    if (used(hObj) == nullptr || g_obj[hObj].serial != serial)
        return 0;
    o->button_state &= ~XOBJ_BTN_PRESS_MASK;
    update_and_follow(hObj);
    o->raised = 0;
    UIobj_Invalidate(hObj);
    return 0;
}

int UIobj_BtnCallBack_KxUp(int hObj, void *event)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 0;
    // Drops a pending press without calling the release or click handler. kx_up_fn below is called
    // whether or not the button was pressed.
    if (o->button_state & XOBJ_BTN_PRESS_MASK) {
        o->button_state &= ~XOBJ_BTN_PRESS_MASK;
        UIobj_UpdateImage(hObj);
        o->raised = 0;
        UIobj_Invalidate(hObj);
    }
    return o->kx_up_fn != nullptr ? o->kx_up_fn(hObj, event) : 0;
}

int UIobj_BtnCallBack_KxDown(int, void *)
{
    return 0;
}

int UIobj_SetOnClick(int hObj, XObjFn fn)
{
    // A null fn removes the handler, since each handler is tested before it is called.
    return with_obj(hObj, [fn](XOBJ *o) { o->click_fn = fn; });
}

int UIobj_SetOnDown(int hObj, XObjFn fn)
{
    return with_obj(hObj, [fn](XOBJ *o) { o->down_fn = fn; });
}

int UIobj_SetOnDrag(int hObj, XObjFn fn)
{
    return with_obj(hObj, [fn](XOBJ *o) { o->drag_fn = fn; });
}

int UIobj_SetOnRelease(int hObj, XObjFn fn)
{
    return with_obj(hObj, [fn](XOBJ *o) { o->release_fn = fn; });
}

int UIobj_SetOnKxUp(int hObj, XObjFn fn)
{
    return with_obj(hObj, [fn](XOBJ *o) { o->kx_up_fn = fn; });
}

int UIobj_SetKxDownHandler(int hObj, XObjFn fn)
{
    return with_obj(hObj, [fn](XOBJ *o) { o->ptr_kx_down = fn; });
}

/* ------------------------------------------------------------------------ */
/* Radio groups                                                              */
/* ------------------------------------------------------------------------ */

int UIobj_CreateGroup(void)
{
    g_next_index = 0;
    // A click handler has to be set after this call, because one set earlier is dropped here.
    g_group_click = nullptr;
    g_open_group = xobj::next_counter();
    return g_open_group;
}

int UIobj_CreateGroup_SetOnClick(XObjFn fn)
{
    g_group_click = fn;
    return 0;
}

int UIobj_CreateGroup_SetStyle(uint32_t style)
{
    g_group_style = style;
    return 0;
}

int UIobj_CreateGroup_End(void)
{
    // The number is returned so the caller can find members later; clearing g_open_group is what
    // stops further objects from joining.
    int closed = g_open_group;
    g_open_group = 0;
    g_group_style = 0;
    return closed;
}

int UIobj_FindInGroupById(int group, int id)
{
    if (group == 0) {
        printf(" Warning : Grouping Get hObj : id zero\n");
        return 0;
    }
    // Handle 0 is the root and is skipped. If several members share an id, the one with the lowest
    // handle is returned.
    for (int i = 1; i <= XOBJ_MAX; i++) {
        XOBJ *o = used(i);
        if (o != nullptr && o->radio_group == group && o->id == id)
            return i;
    }
    printf(" Warning : Grouping Get hObj from IntVal : not found (%d,%d)\n", group, id);
    return 0;
}

int UIobj_FindInGroupByIndex(int group, int index)
{
    if (group == 0) {
        printf(" Warning : Grouping Get hObj : id zero\n");
        return 0;
    }
    for (int i = 1; i <= XOBJ_MAX; i++) {
        XOBJ *o = used(i);
        if (o != nullptr && o->radio_group == group && o->radio_index == index)
            return i;
    }
    printf(" Warning : Grouping Get hObj : not found (%d,%d)\n", group, index);
    return 0;
}

int UpdateGroupObjRect(int group, int all)
{
    if (group == 0) {
        printf(" Warning : UpdateGroupObjRect : id zero\n");
        return 1;
    }
    int members = 0;
    for (int i = 1; i <= XOBJ_MAX; i++) {
        XOBJ *o = used(i);
        if (o == nullptr || o->radio_group != group)
            continue;
        members++;
        if (all)
            o->dirty = 1;
    }
    // One request on the root covers all members, and an empty group causes no redraw.
    if (members > 0)
        UIobj_Invalidate(0);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Group objects and containers                                              */
/* ------------------------------------------------------------------------ */

int UIobj_CreateGroupObj(int owner, int parent, int x, int y)
{
    int h = UIobj_Create(owner, parent, x, y, 0, 0);
    // Replaces the whole style, including one an open radio group may have given. The group bit is
    // what lets the member functions accept this object.
    if (h != 0)
        g_obj[h].style = XOBJ_STYLE_GROUP;
    return h;
}

int UIobj_RemoveMember(int group_obj, int member)
{
    XOBJ *g = used(group_obj);
    if (g == nullptr || !xobj::is_group(g))
        return 1;
    int n = g->member_count < XOBJ_MAX ? g->member_count : XOBJ_MAX;
    for (int i = 0; i < n; i++) {
        if (g->members[i] != member)
            continue;
        // Closes the gap and keeps the order: with n = 4 and i = 1, the two entries from index 2
        // move down by one, and the last slot is then zeroed.
        memmove(&g->members[i], &g->members[i + 1], sizeof(int32_t) * (n - i - 1));
        g->members[n - 1] = 0;
        g->member_count--;
        return 0;
    }
    return 1;
}

int UIobj_Ungroup(int group_obj)
{
    if (group_obj == 0) {
        printf(" Root Obj Cannot be destroyed\n");
        return 1;
    }
    int check = UIobj_Check(group_obj, 0);
    if (check != 0)
        return check;
    XOBJ *g = &g_obj[group_obj];
    if (!xobj::is_group(g))
        return 1;
    int32_t serial = g->serial;
    if (g->destroy_fn != nullptr)
        g->destroy_fn(group_obj, nullptr);
    // If destroy_fn already freed the group object, or the slot now holds another, there is
    // nothing left to unlink.
    if (used(group_obj) == nullptr || g->serial != serial)
        return 0;
    XOBJ *parent = used(g->parent);
    /* Unlink the group object itself, then hand its children to its parent,
     * after the parent's last remaining child. */
    if (g->prev_sibling != 0)
        g_obj[g->prev_sibling].next_sibling = g->next_sibling;
    if (g->next_sibling != 0)
        g_obj[g->next_sibling].prev_sibling = g->prev_sibling;
    // Must precede the search for the parent's last child, which would otherwise start at the
    // object being removed.
    if (parent != nullptr && parent->first_child == group_obj)
        parent->first_child = g->next_sibling;
    if (parent != nullptr) {
        int last = 0, count = 0;
        for (int c = parent->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
            last = c;
            count++;
        }
        int c = g->first_child;
        while (c != 0 && used(c) != nullptr) {
            XOBJ *child = &g_obj[c];
            // Saved first, because the link is cleared below when the child becomes the new end of
            // the parent's list.
            int next = child->next_sibling;
            child->parent = g->parent;
            // The child moves up into the group object's own level.
            child->depth = g->depth;
            child->sibling_index = count++;
            child->prev_sibling = last;
            child->next_sibling = 0;
            // With no sibling left under the parent, the first child handed over becomes the head
            // of its list.
            if (last == 0)
                parent->first_child = c;
            else
                g_obj[last].next_sibling = c;
            last = c;
            c = next;
        }
    }
    // The children belong to the parent now, so the slot must not lead to them when it is given
    // up.
    g->first_child = 0;
    UIobj_Surface_Free(&g->surface);
    g->radio_group = 0;
    g->state &= ~XOBJ_ST_USED;
    g->owner = -1;
    g->handle = -1;
    return 0;
}

int UIobj_CreateContainer(int parent)
{
    int h = xobj::create_at(0, parent, 0, 0, 0, 0);
    // The handle sits below the counter: handle 5 with counter 3 gives 5 + 196608 = 196613. A slot
    // used again soon therefore gets a different key from its earlier container.
    if (h != 0)
        g_obj[h].container_key = h + 65536 * xobj::next_counter();
    return h;
}

int UIobj_FitContainer(int hObj)
{
    XOBJ *o = used(hObj);
    if (o == nullptr)
        return 1;
    bool any = false;
    // 64-bit edges keep x + w and y + h from overflowing for extreme rectangles.
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int c = o->first_child; c != 0 && used(c) != nullptr; c = g_obj[c].next_sibling) {
        XOBJ *t = &g_obj[c];
        // Ties the child to this container; children added later get the key only when this runs
        // again.
        t->linked_container_key = o->container_key;
        int64_t l = t->rect.x, tp = t->rect.y, r = l + t->rect.w, b = tp + t->rect.h;
        if (!any) {
            x0 = l, y0 = tp, x1 = r, y1 = b;
            any = true;
        } else {
            x0 = std::min(x0, l), y0 = std::min(y0, tp), x1 = std::max(x1, r),
            y1 = std::max(y1, b);
        }
    }
    // The smallest rectangle around all children: spans 10 to 30 and 25 to 60 give x = 10 and w =
    // 50. Without children it is empty at the origin. The children themselves do not move.
    o->rect = any ? XRECT{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                          static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)}
                  : XRECT{0, 0, 0, 0};
    o->dirty = 1;
    return 0;
}
