/*
 * xobj_dispatch.cpp - the two fixed queues, posting, object timers and the
 * GUI thread's step loop.
 *
 * Other threads post GUI messages (XFIFO 2) and pointer events (XFIFO 1) and
 * wake the GUI thread through port semaphore 0; the 50 ms tick wakes it too.
 * Each wake-up runs one XObj_Step: every queued message goes to the message
 * handlers in dispatch order (deepest first), the object timers advance by
 * the ticks counted since the last step, and one pointer event goes to the
 * pointer handlers.
 *
 * Threads: posting from any thread (mutex 0 guards XFIFO 2, mutex 1 guards
 * XFIFO 1, never both); everything else on the GUI thread. The step holds
 * the step lock while it dispatches, so another thread that must change the
 * objects (the power-off screen) takes XObj_StepLock and works between two
 * steps.
 *
 * DESIGN: items and payloads are allocated once, at start; posting copies
 * the payload in, taking copies it out. A message that a full queue cannot
 * hold is reported ("XFIFO : Fifo Full ", a count and the result
 * XPOST_LOST), never passed off as queued.
 */
#include "xobj.h"
#include "xobj_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Carries posted items from other threads to the handlers of objects. A post copies its data into
// a free slot of a fixed array and links it at the tail; the step pops from the head and offers
// the copy to objects in an order sorted afresh for that walk. Handlers run with the step lock
// held but with the queue mutex released, so they may post. The port table must be set before
// XObj_Start, which builds the queues that posts need.
struct tagXFIFO_ITEM {
    XFIFO_ITEM *prev;
    XFIFO_ITEM *next;
    int fifo;
    // Nonzero while the slot is linked in the list; cleared on removal, which makes a second
    // removal fail.
    int used;
    // The message id in XFIFO 2, the event state in XFIFO 1; -1 until the data is set. Posts use
    // it to find an earlier item to replace.
    int key;
    int size;
    // Owned by the queue: allocated in XFIFO_Init, kept through remove and reset, freed in
    // XFIFO_DeInit.
    uint8_t *payload;
};

namespace {

// Items sit in one array and are linked in posting order, so a slot's index says nothing about its
// age. count equals the number of used slots.
struct XFifo {
    XFIFO_ITEM *head;
    XFIFO_ITEM *tail;
    int max; /* 0 = not initialised */
    int count;
    XFIFO_ITEM *items;
};

XFifo g_fifo[3]; /* ids 1 and 2 */
std::atomic<uint32_t> g_lost[3];

PortOps g_port;
std::atomic<bool> g_port_set{false};

std::atomic<uint32_t> g_tick{0};
uint32_t g_last_tick = 0;
std::atomic<int> g_stop{0};
std::atomic<uint8_t> g_drop[XMSG_DROP_IDS];
// Not recursive, and held while handlers run, so a handler must not call XObj_StepLock or
// XObj_Step.
std::mutex g_step_lock;

// Handle lists that each sort reorders in place. This one holds 0 to XOBJ_MAX and the pointer list
// starts at 1, so the root can get messages and timers but no pointer events.
int g_msg_order[XOBJ_MAX + 1];
int g_ptr_order[XOBJ_MAX];

XFifo *fifo(int id)
{
    return id == XFIFO_POINTER || id == XFIFO_MESSAGE ? &g_fifo[id] : nullptr;
}

/* A handle list sorted for dispatch, with the serial each slot had then:
 * a walk stops at a slot that is no longer the object it sorted (destroyed
 * or reused by a callback). */
struct Walk {
    int h[XOBJ_MAX + 1];
    int32_t serial[XOBJ_MAX + 1];
    int n;
};

// Sorts the shared list, then copies it with the serials, so a depth change made by a handler
// waits for the next sort and does not disturb the walk in progress.
void sort_walk(int *order, int n, Walk &w)
{
    qsort(order, static_cast<size_t>(n), sizeof(int), CmpZorderDEC);
    w.n = n;
    for (int i = 0; i < n; i++) {
        w.h[i] = order[i];
        w.serial[i] = xobj::g_obj[order[i]].serial;
    }
}

// Callers end their walk on null, and a free slot gives null too, so a walk reaches just the
// objects sorted ahead of the first free slot.
XOBJ *walk_at(const Walk &w, int i)
{
    XOBJ *o = xobj::used(w.h[i]);
    return o != nullptr && o->serial == w.serial[i] ? o : nullptr;
}

// Offers the message to one object after another until a handler returns nonzero. Visibility is
// not tested, so a hidden object still gets messages; XOBJ_ST_NOMSG shuts them off.
void dispatch_message(const XOBJ_MSG &msg)
{
    Walk w;
    sort_walk(g_msg_order, XOBJ_MAX + 1, w);
    for (int i = 0; i < w.n; i++) {
        XOBJ *o = walk_at(w, i);
        if (o == nullptr)
            break;
        if ((o->state & XOBJ_ST_NOMSG) || o->msg_fn == nullptr)
            continue;
        if (o->msg_fn(o->handle, &msg) != 0)
            break;
    }
}

// Ages the running timers by one common amount. With the last step at tick 9 and now at 12,
// elapsed is 3; a step woken by a post between two ticks adds 0.
void run_timers()
{
    uint32_t now = g_tick.load(std::memory_order_acquire);
    uint32_t elapsed = (now - g_last_tick) % XTICK_WRAP;
    g_last_tick = now;
    Walk w;
    sort_walk(g_msg_order, XOBJ_MAX + 1, w);
    for (int i = 0; i < w.n; i++) {
        XOBJ *o = walk_at(w, i);
        if (o == nullptr)
            break;
        uint32_t period = o->timer_word & XTIMER_PERIOD_MASK;
        // A one-shot that has fired keeps its XTIMER_FIRED mark and is passed over until SetTimer
        // zeroes timer_elapsed.
        if ((o->timer_word & XTIMER_PAUSE) || (o->timer_elapsed & XTIMER_FIRED) || period == 0 ||
            o->timer_fn == nullptr)
            continue;
        o->timer_elapsed += elapsed;
        if (o->timer_elapsed < period)
            continue;
        // Surplus ticks are not carried over: a period of 4 reached at 6 fires once and restarts
        // from 0. Count and mark are settled before the callback, so a SetTimer call inside it is
        // not overwritten.
        o->timer_elapsed = 0;
        if ((o->timer_word & XTIMER_REPEAT) == 0)
            o->timer_elapsed |= XTIMER_FIRED;
        o->timer_fn(o->handle, nullptr);
    }
}

/* Returns true when a release was dispatched. */
bool dispatch_pointer()
{
    // One event is offered along the walk until a handler returns nonzero. Objects after that one
    // do not see it, so their press state stays as it was.
    XPOINTER_EVENT ev;
    if (!XObj_HasPointerEvent() || XObj_PopPointerEvent(&ev) != 0)
        return false;
    bool release = false;
    Walk w;
    sort_walk(g_ptr_order, XOBJ_MAX, w);
    for (int i = 0; i < w.n; i++) {
        XOBJ *o = walk_at(w, i);
        if (o == nullptr)
            break;
        if ((o->state & XOBJ_ST_NOTOUCH) || (o->state & XOBJ_ST_VISIBLE) == 0)
            continue;
        XObjFn handler = nullptr;
        // The low bits remember whether the last press fell inside this object; the high bits are
        // carried over whenever the low ones are rewritten.
        uint32_t low = o->button_state & XOBJ_BTN_PRESS_MASK;
        uint32_t high = o->button_state & ~XOBJ_BTN_PRESS_MASK;
        if (ev.kind == XPTR_KEY) {
            if (ev.state == XPTR_KEYDOWN)
                handler = o->key_down_fn;
            else if (ev.state == XPTR_KEYUP)
                handler = o->key_up_fn;
        } else {
            bool inside = UIobj_HitTest(o->handle, ev.x, ev.y) != 0;
            switch (ev.state) {
            case XPTR_PRESS:
                o->button_state = high | (inside ? XOBJ_BTN_PRESSED_IN : XOBJ_BTN_PRESSED_OUT);
                handler = inside ? o->ptr_down : o->ptr_kx_down;
                break;
            case XPTR_RELEASE:
                // Pairs the release with its press: in and in gives ptr_up, out and out gives
                // ptr_kx_up, in then out gives ptr_kx_drag. A press outside released inside, or a
                // release without a press, calls nothing and clears the press bits.
                if (low == XOBJ_BTN_PRESSED_IN && inside)
                    handler = o->ptr_up;
                else if (low == XOBJ_BTN_PRESSED_OUT && !inside)
                    handler = o->ptr_kx_up;
                else if (low == XOBJ_BTN_PRESSED_IN && !inside)
                    handler = o->ptr_kx_drag;
                else
                    o->button_state = high;
                release = true;
                break;
            case XPTR_MOVE:
                handler = inside ? o->ptr_drag : o->ptr_kx_drag;
                break;
            default:
                o->button_state = high;
                break;
            }
        }
        if (handler != nullptr && handler(o->handle, &ev) != 0)
            break;
    }
    return release;
}

bool item_is_queued(XFifo *q, XFIFO_ITEM *item)
{
    return item != nullptr && item >= q->items && item < q->items + q->max && item->used;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Port table                                                                */
/* ------------------------------------------------------------------------ */

namespace xobj {

const PortOps &port()
{
    return g_port;
}

bool port_ok()
{
    return g_port_set.load(std::memory_order_acquire);
}

} // namespace xobj

// The table is copied before the flag is raised with release order, so a thread that sees port_ok
// true also sees the whole table.
int XObj_SetPort(const PortOps *ops)
{
    if (ops == nullptr)
        return -1;
    g_port = *ops;
    g_port_set.store(true, std::memory_order_release);
    return 0;
}

int XObj_ClearPort(void)
{
    g_port_set.store(false, std::memory_order_release);
    g_port = PortOps{};
    return 0;
}

int XObj_PortIsSet(void)
{
    return xobj::port_ok() ? 1 : 0;
}

const PortOps *XObj_Port(void)
{
    return xobj::port_ok() ? &g_port : nullptr;
}

/* ------------------------------------------------------------------------ */
/* Queues                                                                    */
/* ------------------------------------------------------------------------ */

int XFIFO_Init(int id, int depth, int item_size)
{
    XFifo *q = fifo(id);
    if (q == nullptr || depth <= 0 || item_size <= 0)
        return 1;
    // A second init starts over: queued items are dropped and old payloads freed. The queue is
    // zeroed as well, so a failed allocation leaves max at 0.
    XFIFO_DeInit(id);
    q->items = static_cast<XFIFO_ITEM *>(calloc(static_cast<size_t>(depth), sizeof(XFIFO_ITEM)));
    if (q->items == nullptr) {
        printf("XFIFO : ERROR : Fifo init malloc fail\n");
        return 1;
    }
    for (int i = 0; i < depth; i++) {
        XFIFO_ITEM *it = &q->items[i];
        it->fifo = id;
        it->size = item_size;
        it->payload = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(item_size)));
        if (it->payload == nullptr) {
            printf("XFIFO : ERROR : Fifo init malloc fail\n");
            // XFIFO_DeInit frees payloads up to max, so max must be set for those allocated so far
            // to be released; the others are null from calloc, which free accepts.
            q->max = depth;
            XFIFO_DeInit(id);
            return 1;
        }
    }
    q->head = q->tail = nullptr;
    q->count = 0;
    q->max = depth;
    return 0;
}

// Links the first unused slot at the tail. The item is in the list before it has data, so the
// caller keeps the queue mutex until XFIFO_SetItemData is done. Null means no init or no free
// slot.
XFIFO_ITEM *XFIFO_AddItem(int id)
{
    XFifo *q = fifo(id);
    if (q == nullptr || q->max == 0)
        return nullptr;
    XFIFO_ITEM *it = nullptr;
    for (int i = 0; i < q->max; i++) {
        if (!q->items[i].used) {
            it = &q->items[i];
            break;
        }
    }
    if (it == nullptr) {
        printf("XFIFO : Fifo Full \n");
        return nullptr;
    }
    it->used = 1;
    it->key = -1;
    it->next = nullptr;
    it->prev = q->tail;
    if (q->tail != nullptr)
        q->tail->next = it;
    else
        q->head = it;
    q->tail = it;
    q->count++;
    return it;
}

// Copies the item size given at init, so src must point to at least that many bytes.
int XFIFO_SetItemData(XFIFO_ITEM *item, int key, const void *src)
{
    if (item == nullptr || src == nullptr)
        return 1;
    memcpy(item->payload, src, static_cast<size_t>(item->size));
    item->key = key;
    return 0;
}

int XFIFO_GetItemData(XFIFO_ITEM *item, int *key, void *dst)
{
    if (item == nullptr || dst == nullptr)
        return 1;
    memcpy(dst, item->payload, static_cast<size_t>(item->size));
    if (key != nullptr)
        *key = item->key;
    return 0;
}

// Unlinks from any place in the list: taking A out of A, B makes B the head. The slot is free for
// the next post at once, so copy the payload out first.
int XFIFO_RemoveItem(XFIFO_ITEM *item)
{
    if (item == nullptr) {
        printf("XFIFO : RemoveItem : NULL Item \n");
        return -1;
    }
    XFifo *q = fifo(item->fifo);
    if (q == nullptr || !item_is_queued(q, item))
        return -1;
    if (item->prev != nullptr)
        item->prev->next = item->next;
    else
        q->head = item->next;
    if (item->next != nullptr)
        item->next->prev = item->prev;
    else
        q->tail = item->prev;
    item->prev = item->next = nullptr;
    item->used = 0;
    q->count--;
    return 0;
}

XFIFO_ITEM *XFIFO_FindItem(int id, int key)
{
    XFifo *q = fifo(id);
    if (q == nullptr)
        return nullptr;
    for (XFIFO_ITEM *it = q->head; it != nullptr; it = it->next)
        if (it->key == key)
            return it;
    return nullptr;
}

XFIFO_ITEM *XFIFO_GetHead(int id)
{
    XFifo *q = fifo(id);
    return q != nullptr ? q->head : nullptr;
}

XFIFO_ITEM *XFIFO_GetTail(int id)
{
    XFifo *q = fifo(id);
    return q != nullptr ? q->tail : nullptr;
}

int XFIFO_HasItems(int id)
{
    XFifo *q = fifo(id);
    return q != nullptr && q->head != nullptr ? 1 : 0;
}

int XFIFO_IsFull(int id)
{
    XFifo *q = fifo(id);
    return q != nullptr && q->max > 0 && q->count >= q->max ? 1 : 0;
}

int XFIFO_Count(int id)
{
    XFifo *q = fifo(id);
    return q != nullptr ? q->count : 0;
}

// Empties the queue but keeps slots and payloads, so it can take posts again without a new init.
int XFIFO_Reset(int id)
{
    XFifo *q = fifo(id);
    if (q == nullptr)
        return 1;
    for (int i = 0; i < q->max; i++) {
        q->items[i].used = 0;
        q->items[i].prev = q->items[i].next = nullptr;
    }
    q->head = q->tail = nullptr;
    q->count = 0;
    return 0;
}

int XFIFO_DeInit(int id)
{
    XFifo *q = fifo(id);
    if (q == nullptr)
        return 1;
    if (q->items != nullptr) {
        for (int i = 0; i < q->max; i++)
            free(q->items[i].payload);
        free(q->items);
    }
    *q = XFifo{};
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Posting                                                                   */
/* ------------------------------------------------------------------------ */

int UIobj_PostMsg(int id, int arg1, int arg2, uint32_t flags)
{
    // The result tells failures apart: -1 without a port, XPOST_NOT_READY when the receiver is not
    // up or this id is switched off, XPOST_LOST when no slot was available.
    if (!xobj::port_ok())
        return -1;
    const PortOps &port = xobj::port();
    if (!port.UIApp_IsReadyToReceiveMsg())
        return XPOST_NOT_READY;
    if (id >= 0 && id < XMSG_DROP_IDS && g_drop[id].load(std::memory_order_relaxed))
        return XPOST_NOT_READY;
    XOBJ_MSG msg = {id, arg1, arg2};
    int ret = 0;
    port.UIApp_Mutex_In(XPORT_MUTEX_MSG);
    // The oldest message with this id goes and the new one joins the tail: A, B becomes B, A. On a
    // full queue this also frees the slot the new one needs.
    if (flags & XPOST_REPLACE) {
        if (XFIFO_ITEM *old = XFIFO_FindItem(XFIFO_MESSAGE, id))
            XFIFO_RemoveItem(old);
    }
    XFIFO_ITEM *it = XFIFO_AddItem(XFIFO_MESSAGE);
    if (it != nullptr) {
        XFIFO_SetItemData(it, id, &msg);
    } else {
        g_lost[XFIFO_MESSAGE].fetch_add(1, std::memory_order_relaxed);
        ret = XPOST_LOST;
    }
    port.UIApp_Mutex_Out(XPORT_MUTEX_MSG);
    // Posted after the mutex is released, so the woken thread does not find it still held here. A
    // lost message posts it too, which gets the full queue drained.
    port.UIApp_Semaphore_Post(0);
    return ret;
}

int UIobj_PostTouch(int kind, int state, int x, int y, uint32_t flags)
{
    if (!xobj::port_ok())
        return -1;
    const PortOps &port = xobj::port();
    if (!port.UIApp_IsReadyToReceiveMsg())
        return XPOST_NOT_READY;
    XPOINTER_EVENT ev = {kind, state, x, y};
    int ret = 0;
    port.UIApp_Mutex_In(XPORT_MUTEX_PTR);
    // Events match by state alone, not by kind or position. With this flag an older one gives way
    // only when the queue is full; if none has the same state, the new event is lost.
    if ((flags & XPOST_REPLACE_FULL) && XFIFO_IsFull(XFIFO_POINTER)) {
        if (XFIFO_ITEM *old = XFIFO_FindItem(XFIFO_POINTER, state))
            XFIFO_RemoveItem(old);
    }
    if (flags & XPOST_REPLACE) {
        if (XFIFO_ITEM *old = XFIFO_FindItem(XFIFO_POINTER, state))
            XFIFO_RemoveItem(old);
    }
    // The event already queued keeps its own position, no wake-up is posted, and the caller gets
    // 0.
    if ((flags & XPOST_DROP_DUP) && XFIFO_FindItem(XFIFO_POINTER, state) != nullptr) {
        port.UIApp_Mutex_Out(XPORT_MUTEX_PTR);
        return 0;
    }
    XFIFO_ITEM *it = XFIFO_AddItem(XFIFO_POINTER);
    if (it != nullptr) {
        XFIFO_SetItemData(it, state, &ev);
    } else {
        g_lost[XFIFO_POINTER].fetch_add(1, std::memory_order_relaxed);
        ret = XPOST_LOST;
    }
    port.UIApp_Mutex_Out(XPORT_MUTEX_PTR);
    port.UIApp_Semaphore_Post(0);
    return ret;
}

// Affects later posts; messages already queued are still delivered. Ids outside 0 to XMSG_DROP_IDS
// - 1 cannot be switched off.
int UIobj_EnableMsg(int id, int enable)
{
    if (id < 0 || id >= XMSG_DROP_IDS)
        return 1;
    g_drop[id].store(enable ? 0 : 1, std::memory_order_relaxed);
    return 0;
}

int XObj_Tick(void)
{
    if (!xobj::port_ok())
        return -1;
    // Load and store are two separate steps, so ticks have to come from one thread.
    uint32_t t = g_tick.load(std::memory_order_relaxed);
    g_tick.store((t + 1) % XTICK_WRAP, std::memory_order_release);
    xobj::port().UIApp_Semaphore_Post(0);
    return 0;
}

uint32_t XObj_GetTick(void)
{
    return g_tick.load(std::memory_order_acquire);
}

uint32_t XObj_LostCount(int fifo_id)
{
    return fifo_id == XFIFO_POINTER || fifo_id == XFIFO_MESSAGE
               ? g_lost[fifo_id].load(std::memory_order_relaxed)
               : 0;
}

/* ------------------------------------------------------------------------ */
/* Taking (GUI thread)                                                      */
/* ------------------------------------------------------------------------ */

int XObj_HasMessage(void)
{
    return XFIFO_HasItems(XFIFO_MESSAGE);
}

int XObj_HasPointerEvent(void)
{
    return XFIFO_HasItems(XFIFO_POINTER);
}

// Copies and frees the slot under one hold of the mutex, since a poster may refill the slot as
// soon as it is free. Returns 0 with an item, 1 when empty, -1 without a port.
static int pop(int id, int mutex, void *out)
{
    if (!xobj::port_ok())
        return -1;
    const PortOps &port = xobj::port();
    port.UIApp_Mutex_In(mutex);
    XFIFO_ITEM *head = XFIFO_GetHead(id);
    int ret = 1;
    if (head != nullptr) {
        XFIFO_GetItemData(head, nullptr, out);
        XFIFO_RemoveItem(head);
        ret = 0;
    }
    port.UIApp_Mutex_Out(mutex);
    return ret;
}

int XObj_PopMessage(XOBJ_MSG *out)
{
    return pop(XFIFO_MESSAGE, XPORT_MUTEX_MSG, out);
}

int XObj_PopPointerEvent(XPOINTER_EVENT *out)
{
    return pop(XFIFO_POINTER, XPORT_MUTEX_PTR, out);
}

int XObj_ClearPointerEvents(void)
{
    if (!xobj::port_ok())
        return -1;
    const PortOps &port = xobj::port();
    port.UIApp_Mutex_In(XPORT_MUTEX_PTR);
    XFIFO_Reset(XFIFO_POINTER);
    port.UIApp_Mutex_Out(XPORT_MUTEX_PTR);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Step loop                                                                 */
/* ------------------------------------------------------------------------ */

int XObj_Start(const XOBJ_START_CFG *cfg)
{
    // The port's own init comes before its mutexes are used, and the queues before the object
    // pool. A missing config and a missing work buffer both give -2.
    if (!xobj::port_ok())
        return -1;
    if (cfg == nullptr)
        return -2;
    const PortOps &port = xobj::port();
    if (port.UIApp_Port_Init(cfg) == nullptr) {
        printf("Error : XObj_Start : no work buffer\n");
        return -2;
    }
    /* Posters may already see the port ready: build the queues under the
     * locks they take. */
    port.UIApp_Mutex_In(XPORT_MUTEX_PTR);
    int ptr_rc = XFIFO_Init(XFIFO_POINTER, cfg->ptr_depth > 0 ? cfg->ptr_depth : 5,
                            static_cast<int>(sizeof(XPOINTER_EVENT)));
    port.UIApp_Mutex_Out(XPORT_MUTEX_PTR);
    port.UIApp_Mutex_In(XPORT_MUTEX_MSG);
    int msg_rc = XFIFO_Init(XFIFO_MESSAGE, cfg->msg_depth > 0 ? cfg->msg_depth : 128,
                            static_cast<int>(sizeof(XOBJ_MSG)));
    port.UIApp_Mutex_Out(XPORT_MUTEX_MSG);
    if (ptr_rc != 0 || msg_rc != 0) {
        /* without its queues every later post would be lost: the start
         * fails, and what it took is released */
        XObj_End();
        return -ENOMEM;
    }
    g_lost[XFIFO_POINTER] = 0;
    g_lost[XFIFO_MESSAGE] = 0;
    for (int i = 0; i <= XOBJ_MAX; i++)
        g_msg_order[i] = i;
    for (int i = 0; i < XOBJ_MAX; i++)
        g_ptr_order[i] = i + 1;
    // Ticks counted before the start are not charged to the first timers.
    g_last_tick = g_tick.load();
    {
        std::lock_guard<std::mutex> lock(g_step_lock);
        XObj_Init();
    }
    XObj_Wake();
    return 0;
}

// Messages go before timers, so a timer callback sees their effects. A handler that posts a new
// message for each one it gets would keep the first loop from ending.
int XObj_Step(void)
{
    std::lock_guard<std::mutex> lock(g_step_lock);
    /* 1. every message queued now or posted meanwhile */
    while (XObj_HasMessage()) {
        XOBJ_MSG msg;
        if (XObj_PopMessage(&msg) != 0)
            continue;
        dispatch_message(msg);
    }
    /* 2. timers */
    run_timers();
    /* 3. one pointer event; 4. what came in while a release was handled
     * is dropped */
    if (dispatch_pointer())
        XObj_ClearPointerEvents();
    return 0;
}

int XObj_Wake(void)
{
    if (!xobj::port_ok())
        return -1;
    return xobj::port().UIApp_Semaphore_Post(0);
}

// Steps first and waits afterwards, so work queued before the call needs no wake-up. The stop flag
// is read after the wait, so a stop asked for during the sleep shows once something posts the
// semaphore.
int XObj_Run(void)
{
    if (!xobj::port_ok())
        return -1;
    XObj_Step();
    xobj::port().UIApp_Semaphore_Wait(0);
    return g_stop.load() ? 1 : 0;
}

// Does not wake the GUI thread; XObj_Wake makes the stop seen before the next tick or post. The
// flag stays set until XObj_ClearStop, even across XObj_Start.
int XObj_RequestStop(void)
{
    g_stop.store(1);
    return 0;
}

int XObj_ClearStop(void)
{
    g_stop.store(0);
    return 0;
}

int XObj_IsStopped(void)
{
    return g_stop.load();
}

// Runs up to n rounds and returns 1 as soon as one of them reports a stop.
int XObj_RunSteps(int n)
{
    if (!xobj::port_ok())
        return -1;
    for (int i = 0; i < n; i++) {
        xobj::port().UIApp_msleep(n);
        if (XObj_Run() != 0)
            return 1;
    }
    return 0;
}

int XObj_End(void)
{
    if (!xobj::port_ok())
        return -1;
    xobj::port().UIApp_Port_DeInit();
    xobj::port().UIApp_Mutex_In(XPORT_MUTEX_PTR);
    XFIFO_DeInit(XFIFO_POINTER);
    xobj::port().UIApp_Mutex_Out(XPORT_MUTEX_PTR);
    xobj::port().UIApp_Mutex_In(XPORT_MUTEX_MSG);
    XFIFO_DeInit(XFIFO_MESSAGE);
    xobj::port().UIApp_Mutex_Out(XPORT_MUTEX_MSG);
    return 0;
}

// Waits for the running step to end and holds off the next one until XObj_StepUnlock, which must
// come from the same thread.
void XObj_StepLock(void)
{
    g_step_lock.lock();
}

void XObj_StepUnlock(void)
{
    g_step_lock.unlock();
}

/* ------------------------------------------------------------------------ */
/* Timers and handlers                                                       */
/* ------------------------------------------------------------------------ */

int SetTimer(int hObj, uint32_t ms_and_flags, XObjFn callback)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 1;
    // Pause sets one bit and leaves period, count and callback alone; the rest of the arguments
    // are ignored.
    if (ms_and_flags & XTIMER_PAUSE) {
        o->timer_word |= XTIMER_PAUSE;
        return 0;
    }
    uint32_t old = o->timer_word;
    o->timer_word = 0;
    o->timer_elapsed = 0;
    // Restarts the count with the old period, flags and callback. Zeroing timer_elapsed also wipes
    // the fired mark, so a one-shot can run again.
    if (ms_and_flags & XTIMER_KEEP) {
        o->timer_word = old;
        return 0;
    }
    // Rounds down to whole ticks: with the 50 ms tick, 120 ms becomes 2 ticks. Less than one tick
    // gives 0, and run_timers passes over such a timer.
    uint32_t period = (ms_and_flags & XTIMER_PERIOD_MASK) / XTIMER_TICK_MS;
    if (period == 0)
        printf(" Warn : SetTimer : time is less than tick time!! \n");
    o->timer_word = (ms_and_flags & 0xFFF00000u) | period;
    o->timer_fn = callback;
    return 0;
}

// A null handler takes the object out of message dispatch without touching its state bits.
int UIobj_SetMsgHandler(int hObj, XObjMsgFn handler)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 1;
    o->msg_fn = handler;
    return 0;
}

// Key events travel in the pointer queue, so the handler is reached only while the object is
// visible and XOBJ_ST_NOTOUCH is clear.
int UIobj_SetOnKeyDown(int hObj, XObjFn handler)
{
    XOBJ *o = xobj::used(hObj);
    if (o == nullptr)
        return 1;
    o->key_down_fn = handler;
    return 0;
}
