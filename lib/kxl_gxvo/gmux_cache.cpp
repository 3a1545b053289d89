/*
 * gmux_cache.cpp - the compositor's image cache and frame pacing.
 *
 * Caller: the render thread alone (no locks).
 *
 * DESIGN: the cache keeps the images made for video-layer buffers in a
 * least-recently-used list over a fixed pool of limit + 4 elements, keyed
 * by the buffer's plane-0 descriptor, size and format: a pipeline cycling
 * through the same buffers, or binding them again, never makes an image
 * twice. The pacer holds the loop to a frame rate against the monotonic
 * clock: frame k after a reference is due k x (1 s / fps) after it, a
 * slow frame is caught up by not sleeping, and the reference starts anew
 * every 780 frames (26 s at 30 a second) so the arithmetic stays small.
 */
#include "gmux.h"

#include "KXL_CM.h"

#include <cstdio>
#include <ctime>

namespace gmux {

// ---------------------------------------------------------------------------
// Image cache

namespace {

void unlink_elem(TloStrc *t, TloElem *e)
{
    if (e->pPrev != nullptr)
        e->pPrev->pNext = e->pNext;
    else
        t->pElemHead = e->pNext;
    if (e->pNext != nullptr)
        e->pNext->pPrev = e->pPrev;
    else
        t->pElemTail = e->pPrev;
    e->pPrev = e->pNext = nullptr;
}

void push_front(TloStrc *t, TloElem *e)
{
    e->pPrev = nullptr;
    e->pNext = t->pElemHead;
    if (t->pElemHead != nullptr)
        t->pElemHead->pPrev = e;
    t->pElemHead = e;
    if (t->pElemTail == nullptr)
        t->pElemTail = e;
}

} // namespace

void __LRU_Init(TloStrc *pTlo, int nLimit)
{
    *pTlo = TloStrc{};
    pTlo->nLimit = nLimit;
    pTlo->nPool = nLimit + 4;
    pTlo->pElemPool.assign(static_cast<size_t>(pTlo->nPool), TloElem{});
}

TloElem *Tlo_GetElem_with_lruitem(TloStrc *pTlo, const LRUItem *pItem)
{
    for (TloElem *e = pTlo->pElemHead; e != nullptr; e = e->pNext)
        if (e->lruitem == *pItem)
            return e;
    return nullptr;
}

int __LRU_Insert(TloStrc *pTlo, const LRUItem *pItem, TloElem **ppKilledElem, TloElem **ppInsElem)
{
    *ppKilledElem = nullptr;
    *ppInsElem = nullptr;
    TloElem *e = Tlo_GetElem_with_lruitem(pTlo, pItem);
    const int found = e != nullptr ? 1 : 0;
    if (e == nullptr) {
        for (TloElem &p : pTlo->pElemPool)
            if (p.status == 0) {
                e = &p;
                break;
            }
        if (e == nullptr)
            return 0; /* cannot happen: the pool holds limit + 4 */
        *e = TloElem{};
        e->lruitem = *pItem;
    }
    if (e != pTlo->pElemHead) {
        if (e->status == 1)
            unlink_elem(pTlo, e);
        else
            pTlo->nActiveElems++;
        push_front(pTlo, e);
        e->status = 1;
    }
    if (pTlo->nActiveElems > pTlo->nLimit) {
        TloElem *tail = pTlo->pElemTail;
        unlink_elem(pTlo, tail);
        tail->status = 0;
        pTlo->nActiveElems--;
        *ppKilledElem = tail;
    }
    *ppInsElem = e;
    return found;
}

int __LRU_Delete(TloStrc *pTlo, const LRUItem *pItem)
{
    TloElem *e = Tlo_GetElem_with_lruitem(pTlo, pItem);
    if (e != nullptr) {
        unlink_elem(pTlo, e);
        e->status = 0;
        pTlo->nActiveElems--;
    }
    return 0;
}

TloElem *__LRU_GetItemFromIndex(TloStrc *pTlo, int OrderNum)
{
    int i = 0;
    for (TloElem *e = pTlo->pElemHead; e != nullptr; e = e->pNext, i++)
        if (i == OrderNum)
            return e;
    return nullptr;
}

void __LRU_Reset(TloStrc *pTlo)
{
    pTlo->pElemHead = pTlo->pElemTail = nullptr;
    pTlo->nActiveElems = 0;
    for (TloElem &e : pTlo->pElemPool)
        e = TloElem{};
}

// ---------------------------------------------------------------------------
// Pacing

namespace {

constexpr int kRestartUs = 25999740; /* 780 frames at 30 a second */

int64_t monotonic_us()
{
    timeval tv{};
    KXL_CM_GetMonotonicTime(&tv);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

} // namespace

int64_t _Gmux_SyncDelay(Pacer &p, double fps, int64_t now_us)
{
    if (!p.ref_valid) {
        p.ref_us = now_us;
        p.ref_valid = true;
        p.CurFrameTimeStampUs = 0;
    }
    int64_t elapsed = now_us - p.ref_us;
    if (elapsed < 0) {
        printf("GMUX: ElapsedFromRefUs minus :%d,%d,%d \n", static_cast<int>(p.ref_us % 1000000),
               static_cast<int>(now_us % 1000000), static_cast<int>(elapsed));
        elapsed = 0;
    }
    const int64_t target = p.CurFrameTimeStampUs;
    p.CurFrameTimeStampUs += static_cast<int>(1000000.0 / fps);
    if (p.CurFrameTimeStampUs > kRestartUs)
        p.ref_valid = false;
    const int64_t wait = target - elapsed;
    if (wait < 1)
        return 0;
    return wait > 999999 ? 999999 : wait;
}

void _Gmux_SyncWithFps(Pacer &p, double fps)
{
    const int64_t wait = _Gmux_SyncDelay(p, fps, monotonic_us());
    if (wait > 0) {
        timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
        nanosleep(&ts, nullptr);
    }
}

} // namespace gmux
