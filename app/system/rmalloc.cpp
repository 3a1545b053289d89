/*
 * rmalloc.cpp - the malloc-debugging wrapper (see rmalloc.h).
 *
 * Each block is one allocation of the platform's allocator: a header, the
 * caller's data, and a 16-byte end guard. The header starts and ends with a
 * guard word and links the block into one of 257 circular lists (bucket =
 * header address / 8 modulo 257). Every registration and release checks
 * every live block first, so damage is found near the place that made it.
 *
 * On this 64-bit host the header holds 8-byte pointers, so it is 48 bytes
 * long (32 on the 32-bit board); the fields and their order are the same.
 */
#include "rmalloc.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kGuard = 0x55555555u;
// The heads array and bucket_of both depend on this number; the start banner prints it as literal
// text.
constexpr int kBuckets = 257;
constexpr uint8_t kEndGuard[16] = {0xa5, 0xa5, 0xa5, 0xa5, 0x5b, 0x5b, 0x5b, 0x5b,
                                   0xab, 0xab, 0xab, 0xab, 0xaa, 0x55, 0xaa, 0x55};

// Sits directly in front of the caller's data. guard2 fills the last four bytes before it, so a
// write just below the data hits guard2 first, while guard1 faces writes coming from lower
// addresses. site is kept as a pointer and not copied, so the string must outlive the block.
struct Header {
    uint32_t guard1;
    Header *next;
    Header *prev;
    const char *site;
    uint32_t size;
    uint32_t generation;
    uint32_t flags;
    uint32_t guard2;
};
constexpr size_t kPre = sizeof(Header);
constexpr size_t kPost = sizeof kEndGuard;
static_assert(kPre % 8 == 0, "the caller's data stays 8-aligned");

// A head is a Header of which only next and prev are used, so an empty list is a head that points
// to itself. Static storage leaves those pointers null at first, which is why start() must run
// before any list is walked.
struct Global {
    Header heads[kBuckets];
    uint32_t BlockCount = 0;
    uint32_t generation = 0;
    bool started = false;
    bool break_read = false;
    uint32_t break_generation = 0;
} Global;

#define RM_MSG "<MALLOC_DEBUG>\t"
#define RM_STATS "<MALLOC_STATS>\t"

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

uint8_t *data_of(Header *h) { return reinterpret_cast<uint8_t *>(h) + kPre; }
Header *header_of(void *data) { return reinterpret_cast<Header *>(static_cast<uint8_t *>(data) - kPre); }
// The guard's place is computed from h->size, so size must be set before the guard is written, and
// a damaged size moves the place that is checked.
uint8_t *end_guard(Header *h) { return data_of(h) + h->size; }
// Depends on the address alone, so a block is found again without reading its header. A header at
// 4096 gives 512, and 512 modulo 257 is bucket 255. A block that moves must therefore be
// unregistered first and registered anew.
int bucket_of(const Header *h) { return static_cast<int>((reinterpret_cast<uintptr_t>(h) / 8) % kBuckets); }

void Rmalloc_stat_atexit() { Rmalloc_stat("[atexit]"); }

void start()
{
    // Makes repeated calls harmless: relinking the heads would lose every live block, and a second
    // atexit would print the statistics twice.
    if (Global.started)
        return;
    say(RM_MSG "rmalloc -- malloc wrapper V 1.21\n");
    say("\tCompiled with following options:\n");
    say("\t\ttesting:\tall allocated blocks\n");
    say("\t\tgenerations:\tON\n");
    say("\t\teloquence:\tOFF\n");
    say("\t\trealloc(0):\tNOT ALLOWED\n");
    say("\t\tfree(0):\tNOT ALLOWED\n");
    say("\t\tflags:  \tUSED\n");
    say("\t\talignment:\t8\n");
    say("\t\tpre space:\t%d\n", static_cast<int>(kPre));
    say("\t\tpost space:\t%d\n", static_cast<int>(kPost));
    say("\t\thash tab size:\t257\n");
    say("\n");
    for (Header &h : Global.heads)
        h.next = h.prev = &h;
    atexit(Rmalloc_stat_atexit);
    Global.started = true;
}

/* --- reading memory that may not be there ------------------------------ */

sigjmp_buf g_probe_jump;

// Returning from the handler would run the faulting read again, so it jumps back into plausible()
// instead.
void probe_fault(int) { siglongjmp(g_probe_jump, 1); }

/* Whether site and size look like what a caller gives: "<name>.c:<line>"
 * with a line above 0, and a size that is not negative as a signed word.
 * Reading site may fault: the test then answers no. */
bool plausible(const char *const *site_at, const uint32_t *size_at)
{
    struct sigaction fault {}, old_segv {}, old_bus {};
    fault.sa_handler = probe_fault;
    sigemptyset(&fault.sa_mask);
    sigaction(SIGSEGV, &fault, &old_segv);
    sigaction(SIGBUS, &fault, &old_bus);
    // Volatile, so that the value is still defined after the jump; a fault anywhere in the test
    // leaves it false.
    volatile bool ok = false;
    // The second argument saves the signal mask. The jump restores it, which unblocks the signal
    // that was blocked while its handler ran.
    if (sigsetjmp(g_probe_jump, 1) == 0) {
        const char *site = *site_at;
        const uint32_t size = *size_at;
        const char *colon = site != nullptr ? strchr(site, ':') : nullptr;
        // "ab.c:12" passes with the colon at index 4. "a.c:12" fails because its colon is at 3,
        // and "ab.cpp:12" fails because the colon does not follow ".c".
        ok = colon != nullptr && colon - site > 3 && colon[-2] == '.' && colon[-1] == 'c' &&
             strtol(colon + 1, nullptr, 10) > 0 && static_cast<int32_t>(size) >= 0;
    }
    // Reached with or without a fault, so the program's own handlers always come back.
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    return ok;
}

/* --- checking ---------------------------------------------------------- */

void block_line(const Header *h, const char *site, const char *gap)
{
    say("\n\tblock was allocated in %s [%u Bytes, generation %u]\n\terror was detected in%s%s\n", h->site, h->size,
        h->generation, gap, site);
}

// Compares addresses only and never follows data, so any bit pattern may be passed in.
Header *live_block_of(const void *data)
{
    for (Header &head : Global.heads)
        for (Header *h = head.next; h != &head; h = h->next)
            if (data_of(h) == data)
                return h;
    return nullptr;
}

void print_guard(const uint8_t *g)
{
    for (int i = 0; i < 16; i++)
        say(i % 4 == 0 ? " %02x" : "%02x", g[i]);
}

// Returns only when both header guards and the end guard are intact; otherwise it reports what it
// finds and aborts. Damage at the start does not abort at once, so that damage at the end of the
// same block is reported too.
void Rmalloc_check_block(Header *h, const char *site)
{
    bool damaged = false;
    if (h->guard1 != kGuard) {
        say(RM_MSG "Corrupted block begin (overwritten from elsewhere)\n\tshould be: %08x\n\tis:        %08x", kGuard,
            h->guard1);
        block_line(h, site, "  ");
        damaged = true;
    }
    const bool end_ok = memcmp(end_guard(h), kEndGuard, kPost) == 0;
    if (h->guard2 != kGuard) {
        say(RM_MSG "Corrupted block begin (possibly written back)\n\tshould be: %08x\n\tis:        %08x", kGuard,
            h->guard2);
        block_line(h, site, "  ");
        if (end_ok)
            abort();
    }
    if (end_ok) {
        if (damaged)
            abort();
        return;
    }
    // From here on the end guard is known to be damaged. The rest only guesses at the cause, and
    // each path ends in abort().
    const uint8_t *g = end_guard(h);
    say(RM_MSG "Corrupted block end (possibly written past the end)\n\tshould be:");
    print_guard(kEndGuard);
    say("\n\tis:       ");
    print_guard(g);
    block_line(h, site, " ");
    // A pointer array written one element too far leaves a pointer here: an eleventh entry in an
    // 80-byte block for ten 8-byte pointers lands exactly on the guard. memcpy is used because the
    // place may be aligned to 4 bytes only.
    if (reinterpret_cast<uintptr_t>(g) % 4 == 0) {
        uintptr_t word = 0;
        memcpy(&word, g, sizeof word);
        if (word % 4 == 0) {
            Header *other = live_block_of(reinterpret_cast<const void *>(word));
            if (other != nullptr && plausible(&other->site, &other->size)) {
                say("\tFirst %d bytes of overwritten memory can be interpreted\n\t\tas a pointer to a block  "
                    "allocated in:\n\t\t%s [%u Bytes, generation %u]\n",
                    static_cast<int>(sizeof word), other->site, other->size, other->generation);
                abort();
            }
        }
    }
    // Finds the highest changed guard byte. At least one byte differs, so when the loop runs down
    // to 0 it is byte 0 that changed.
    int top = 15;
    while (top > 0 && g[top] == kEndGuard[top])
        top--;
    if (g[top] == 0) {
        // Copying "abcd" into a 4-byte block puts just the nul on guard byte 0.
        if (top == 0) {
            say("\tLooks like string allocated one byte too short\n\t\t(forgetting the nul byte)\n");
        } else {
            // Copying "abcdefg" into 4 bytes leaves 'e', 'f', 'g' and a nul in the guard, so top
            // is 3 and "efg" is printed. A nul further down would mean that this is not the tail
            // of one string.
            bool nul_below = false;
            for (int i = 0; i < top; i++)
                nul_below = nul_below || g[i] == 0;
            if (!nul_below)
                say("\tLooks somewhat like a too long string,\n\t\tending with \"%s\"\n",
                    reinterpret_cast<const char *>(g));
        }
    }
    abort();
}

void check_all(const char *site)
{
    for (Header &head : Global.heads)
        for (Header *h = head.next; h != &head; h = h->next)
            Rmalloc_check_block(h, site);
}

/* --- registration ------------------------------------------------------ */

void *Rmalloc_register(Header *h, uint32_t size, const char *site, uint32_t flags)
{
    // The header and end guard are complete before the block is linked, since every later sweep
    // checks all linked blocks.
    h->guard1 = h->guard2 = kGuard;
    h->site = site;
    h->size = size;
    // Counts up before use, so the first block is generation 1 and 0 is free to mean "no
    // generation chosen" in break_generation.
    h->generation = ++Global.generation;
    h->flags = flags;
    memcpy(end_guard(h), kEndGuard, kPost);
    start();
    // The new block is not in a list yet, so this sweep covers the older blocks, and damage found
    // here happened before this call.
    check_all(site);
    Header &head = Global.heads[bucket_of(h)];
    h->next = head.next;
    h->prev = &head;
    head.next->prev = h;
    head.next = h;
    Global.BlockCount++;
    // The environment is read once, at the first registration. If a report names generation 57, a
    // rerun with BREAK_GENERATION=57 prints a line when that block is registered, provided the
    // allocations come in the same order.
    if (!Global.break_read) {
        Global.break_read = true;
        if (const char *b = getenv("BREAK_GENERATION")) {
            Global.break_generation = static_cast<uint32_t>(strtoul(b, nullptr, 10));
            say(RM_MSG "Using environment variable BREAK_GENERATION=%d\n", static_cast<int>(Global.break_generation));
        }
    }
    if (Global.break_generation != 0 && h->generation == Global.break_generation)
        say(RM_MSG "Allocating Block with generation %u...\n", h->generation);
    return data_of(h);
}

void Rmalloc_unregister(Header *h, const char *site)
{
    if (!Global.started) {
        say(RM_MSG "Calling free without having allocated block via rmalloc\nin call from %s", site);
        abort();
    }
    Header &head = Global.heads[bucket_of(h)];
    Header *found = nullptr;
    // Looks for the address in its bucket without touching the block, so a pointer that was
    // already released is recognised before its header is trusted.
    for (Header *p = head.next; p != &head; p = p->next)
        if (p == h) {
            found = p;
            break;
        }
    if (found == nullptr) {
        say(RM_MSG "Double or false delete\n\tHeap adress of block: %p\n\tDetected in %s\n",
            static_cast<void *>(data_of(h)), site);
        // The header may be unmapped or reused memory, so it is printed only if it passes the
        // guarded test.
        if (plausible(&h->site, &h->size))
            say("\tTrying identification (may be incorrect!):\n\t\tAllocated in %s [%u Bytes]\n", h->site, h->size);
        abort();
    }
    // Runs while the block is still linked, so its own guards are checked one last time before it
    // goes.
    check_all(site);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    Global.BlockCount--;
    if (h->flags & RM_STATIC)
        say(RM_MSG "WARNING: freeing block marked as STATIC (in %s)\n", site);
}

/* A live block of the caller, checked; aborts when it is not one. */
Header *checked_block(void *data, const char *site)
{
    // Only the guards are checked, not the lists, so data must be a pointer that this wrapper
    // returned.
    Header *h = header_of(data);
    Rmalloc_check_block(h, site);
    return h;
}

// Keeps the whole allocation within 32 bits, because the header stores the size in 32. With a
// 48-byte header and 16-byte guard the largest size is 4294967231.
bool too_big(size_t size) { return size > UINT32_MAX - kPre - kPost; }

} // namespace

extern "C" void *Rmalloc_alloc(size_t size, const char *site)
{
    // Only a warning: the header and guard are still allocated, so the caller gets a non-null
    // pointer that must be released.
    if (size == 0)
        say(RM_MSG "WARNING: malloc() demands 0 Bytes (in %s)\n", site);
    auto *h = too_big(size) ? nullptr : static_cast<Header *>(malloc(size + kPre + kPost));
    if (h == nullptr) {
        say(RM_MSG "WARNING: Out of memory! Returning NULL (in %s)\n", site);
        return nullptr;
    }
    return Rmalloc_register(h, static_cast<uint32_t>(size), site, 0);
}

extern "C" void *Rmalloc_alloc_zeroed(size_t size, size_t count, const char *site)
{
    // 128 bits hold the product of any two 64-bit values, so 65536 times 65536 arrives as
    // 4294967296 and is refused below instead of wrapping to 0.
    const unsigned __int128 product = static_cast<unsigned __int128>(size) * count;
    if (count == 0 || product == 0) {
        say(RM_MSG "WARNING: calloc() demands 0 Bytes (in %s)\n", site);
        return Rmalloc_alloc(0, site);
    }
    // A product in the last 64 values below this limit passes here and is refused by too_big in
    // Rmalloc_alloc.
    if (product > 0xFFFFFFFFu) {
        say(RM_MSG "WARNING: calloc() overflow! Returning NULL (in %s)\n", site);
        return nullptr;
    }
    void *data = Rmalloc_alloc(static_cast<size_t>(product), site);
    if (data == nullptr) {
        say(RM_MSG "WARNING: Out of memory! Returning NULL (in %s)\n", site);
        return nullptr;
    }
    memset(data, 0, static_cast<size_t>(product));
    return data;
}

extern "C" void *Rmalloc_resize(void *data, size_t size, const char *site)
{
    if (data == nullptr) {
        say(RM_MSG "Realloc of NULL pointer (in %s)\n", site);
        abort();
    }
    if (size == 0)
        say(RM_MSG "WARNING: realloc() demands 0 Bytes (in %s)\n", site);
    Header *h = header_of(data);
    const uint32_t flags = h->flags;
    // Cleared so that Rmalloc_unregister does not warn about freeing a static block; the saved
    // flags go back on at registration.
    h->flags &= ~RM_STATIC;
    // Must come before realloc, which may move the block: its neighbours in the list would point
    // at freed memory, and its bucket could change.
    Rmalloc_unregister(h, site);
    auto *moved = too_big(size) ? nullptr : static_cast<Header *>(realloc(h, size + kPre + kPost));
    if (moved == nullptr) {
        say(RM_MSG "WARNING: Out of memory! Returning NULL (in %s)\n", site);
        /* The old block stays the caller's, as realloc leaves it. */
        h->flags = flags;
        // Keeps the old size and site, but the block gets a new generation number.
        Rmalloc_register(h, h->size, h->site, flags);
        return nullptr;
    }
    // realloc carried the old header and data along; registering rewrites the header and sets a
    // guard at the new end. The block now counts as allocated at this site.
    return Rmalloc_register(moved, static_cast<uint32_t>(size), site, flags);
}

extern "C" void Rmalloc_release(void *data, const char *site)
{
    if (data == nullptr) {
        say(RM_MSG "Trying to free NULL pointer (in %s)\n", site);
        abort();
    }
    Header *h = header_of(data);
    // Unlinks before free, since the links live inside the block; a pointer that is not registered
    // aborts here and never reaches free.
    Rmalloc_unregister(h, site);
    free(h);
}

extern "C" char *Rmalloc_dup_string(const char *text, const char *site)
{
    if (text == nullptr) {
        say(RM_MSG "Calling strdup(NULL) (in %s)\n", site);
        abort();
    }
    const size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(Rmalloc_alloc(n, site));
    if (copy == nullptr) {
        say(RM_MSG "WARNING: Out of memory! Returning NULL (in %s)\n", site);
        return nullptr;
    }
    memcpy(copy, text, n);
    // The third argument only names the place if the check finds damage; the block keeps the
    // caller's site.
    Rmalloc_mark_block(copy, RM_STRING, "<by strdup>");
    return copy;
}

extern "C" char *Rmalloc_current_dir(char *buffer, size_t size, const char *site)
{
    char *dir = getcwd(buffer, size);
    // A caller's buffer is returned as it is and is not registered, so it must not go to
    // Rmalloc_release.
    if (buffer != nullptr || dir == nullptr)
        return dir;
    // With a null buffer glibc's getcwd allocates the result itself, outside the lists. The caller
    // gets a registered copy, and the original goes back through plain free.
    char *copy = Rmalloc_dup_string(dir, site);
    free(dir);
    return copy;
}

extern "C" void Rmalloc_check_blocks(const char *site)
{
    // Links the list heads in case nothing has been allocated yet.
    start();
    check_all(site);
}

extern "C" void Rmalloc_test(const char *site) { Rmalloc_check_blocks(site); }

extern "C" void *Rmalloc_retag_block(void *data, const char *site)
{
    if (data == nullptr)
        return nullptr;
    if (!Global.started) {
        say(RM_MSG "Calling RM_RETAG without having allocated block via rmalloc in\n%s", site);
        abort();
    }
    // Later reports and statistics name this site instead of the allocating one. Only the pointer
    // is stored, so the string must outlive the block.
    checked_block(data, site)->site = site;
    return data;
}

extern "C" void Rmalloc_mark_block(void *data, unsigned flags, const char *site)
{
    if (data == nullptr)
        return;
    if (!Global.started) {
        say(RM_MSG "Calling RM_SET without having allocated block via rmalloc in\n%s", site);
        abort();
    }
    // Flags are only added here; earlier ones stay set.
    checked_block(data, site)->flags |= flags;
}

extern "C" void Rmalloc_stat(const char *title)
{
    start();
    check_all(title);
    say(RM_STATS "============ STATISTICS (%s) =============\n", title);
    if (Global.BlockCount == 0) {
        say(RM_STATS "Nothing allocated.\n");
    } else {
        // Uses the plain allocator, so the table does not show up in its own statistics.
        auto **blocks = static_cast<Header **>(malloc(Global.BlockCount * sizeof(Header *)));
        if (blocks == nullptr) {
            say(RM_STATS "Couldn't allocate enough memory for statistics. Going on...\n");
        } else {
            uint32_t n = 0, i = 0, static_sum = 0, variable_sum = 0;
            for (Header &head : Global.heads)
                for (Header *h = head.next; h != &head; h = h->next) {
                    i++;
                    // Static blocks only add to their sum; they are not listed one by one.
                    if (h->flags & RM_STATIC)
                        static_sum += h->size;
                    else if (n < Global.BlockCount)
                        blocks[n++] = h;
                }
            if (i > Global.BlockCount) {
                say("Assertion failed: i <= Global.BlockCount\n");
                abort();
            }
            // Brings blocks of one site and size together for the run count below, oldest first.
            // Sites compare as addresses, so equal texts at different addresses form separate
            // groups.
            qsort(blocks, n, sizeof *blocks, [](const void *a, const void *b) {
                const Header *x = *static_cast<Header *const *>(a), *y = *static_cast<Header *const *>(b);
                if (x->site != y->site)
                    return reinterpret_cast<uintptr_t>(x->site) < reinterpret_cast<uintptr_t>(y->site) ? -1 : 1;
                if (x->size != y->size)
                    return x->size < y->size ? -1 : 1;
                return x->generation < y->generation ? -1 : x->generation > y->generation ? 1 : 0;
            });
            // Each pass prints one group. Four 32-byte blocks of one site with generations 4, 7, 9
            // and 12 print as 4 x 32 Bytes with "4 7 9 ..." and add 128 to the variable sum.
            for (uint32_t k = 0; k < n;) {
                uint32_t run = 1;
                while (k + run < n && blocks[k + run]->site == blocks[k]->site && blocks[k + run]->size == blocks[k]->size)
                    run++;
                say(RM_STATS "%6d x %8u Bytes in %s, generations:", static_cast<int>(run), blocks[k]->size,
                    blocks[k]->site);
                for (uint32_t g = 0; g < run && g < 3; g++)
                    say(" %d", static_cast<int>(blocks[k + g]->generation));
                if (run > 3)
                    say(" ...");
                say("\n");
                variable_sum += run * blocks[k]->size;
                k += run;
            }
            free(blocks);
            say(RM_STATS "*Variable*\t%12u Bytes\n", variable_sum);
            say(RM_STATS "*Static*  \t%12u Bytes\n", static_sum);
            say(RM_STATS "*Total*   \t%12u Bytes\n", variable_sum + static_sum);
        }
    }
    say(RM_STATS "============ END OF STATISTICS =============\n");
}

extern "C" void Rmalloc_reset(void)
{
    // Empties the lists without freeing anything. A block from before the reset is no longer
    // known, so releasing or resizing it afterwards aborts as a false delete.
    for (Header &h : Global.heads)
        h.next = h.prev = &h;
    // The next block is generation 1 again. Global.started stays set, so the banner and the atexit
    // registration are not repeated.
    Global.generation = 0;
}
