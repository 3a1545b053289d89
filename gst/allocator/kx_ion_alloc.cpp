/*
 * kx_ion_alloc.cpp - the "KXIonAlloc" memory allocator (see kx_ion_alloc.h).
 *
 * Compiled into every plug-in; the plug-in's build gives its configuration:
 *   KX_ION_CLASS_NAME      class name ("KXIonAllocMemAllocator" or
 *                          "KXIonAllocMemAllocator_sc_")
 *   KX_ION_REGISTER_ONCE   1: kx_ion_memory_init registers only when no
 *                          allocator is registered yet (the encoder)
 *   KX_ION_KEEP_SIZE       0 none, 1 the requested size, 2 the library's
 *   KX_ION_RELEASE_FORMAT  format argument of the library's release call
 *   KX_ION_TRACES          bits: 1 allocation prints, 2 share print, 4 map
 *                          and unmap at debug level, 8 release at debug
 *                          level, 16 the encoder's debug lines
 *
 * DESIGN: a class name can be registered once per process, and several
 * plug-ins of one group share it. The first plug-in registers the class;
 * a later one finds it by name and uses it (no second registration, which
 * GLib would refuse with a warning). Whatever copy releases a record, the
 * record's own flag decides whether the codec buffer goes back to the
 * library, so a buffer an element owns is never freed behind its back.
 */
#include "kx_ion_alloc.h"

#include <cstdio>
#include <cstring>

#ifndef KX_ION_CLASS_NAME
#error "the plug-in's build names its allocator class"
#endif
#ifndef KX_ION_REGISTER_ONCE
#define KX_ION_REGISTER_ONCE 0
#endif
#ifndef KX_ION_KEEP_SIZE
#define KX_ION_KEEP_SIZE 0
#endif
#ifndef KX_ION_RELEASE_FORMAT
#define KX_ION_RELEASE_FORMAT 7
#endif
#ifndef KX_ION_TRACES
#define KX_ION_TRACES 0
#endif

GST_DEBUG_CATEGORY_STATIC(kx_ion_debug);
#define GST_CAT_DEFAULT kx_ion_debug

namespace {

constexpr int kTraceAlloc = 1, kTraceShare = 2, kTraceMap = 4, kTraceFree = 8, kTraceEncoder = 16;

bool traces(int bit) { return (KX_ION_TRACES & bit) != 0; }

/* The class has no fields of its own. */
struct KXIonAllocMemAllocator {
    GstAllocator parent;
};
struct KXIonAllocMemAllocatorClass {
    GstAllocatorClass parent_class;
};

// ---------------------------------------------------------------------------
// Memory operations

gpointer kx_ion_mem_map(GstMemory *gmem, gsize maxsize, GstMapFlags /*flags*/)
{
    auto *m = reinterpret_cast<KXIonAllocMem *>(gmem);
    for (;;) {
        gpointer addr = g_atomic_pointer_get(&m->virt_addr);
        if (addr != nullptr) {
            if (traces(kTraceMap | kTraceEncoder))
                GST_DEBUG("%p: mapped %p", gmem, addr);
            return addr;
        }
        /* No CPU address: a heap shadow, installed once for all callers. */
        gpointer shadow = g_malloc0(maxsize > 0 ? maxsize : 1);
        if (g_atomic_pointer_compare_and_exchange(&m->virt_addr, nullptr, shadow)) {
            m->shadow = shadow;
            continue;
        }
        g_free(shadow);
    }
}

void kx_ion_mem_unmap(GstMemory *gmem)
{
    if (traces(kTraceMap | kTraceEncoder))
        GST_DEBUG("%p: unmapped", gmem);
}

GstMemory *kx_ion_mem_share(GstMemory *gmem, gssize offset, gssize size)
{
    auto *m = reinterpret_cast<KXIonAllocMem *>(gmem);
    GstMemory *parent = gmem->parent != nullptr ? gmem->parent : gmem;
    if (size == -1)
        size = static_cast<gssize>(gmem->size) - offset;
    if (traces(kTraceShare))
        printf(">>>>>>>>>>>>>>>> %p: share %i %u", static_cast<void *>(gmem), static_cast<int>(offset),
               static_cast<unsigned>(size));
    if (traces(kTraceEncoder))
        GST_DEBUG("%p: share %i %u", gmem, static_cast<int>(offset), static_cast<unsigned>(size));
    auto *sub = g_new0(KXIonAllocMem, 1);
    gst_memory_init(GST_MEMORY_CAST(sub),
                    static_cast<GstMemoryFlags>(GST_MINI_OBJECT_FLAGS(parent) | GST_MINI_OBJECT_FLAG_LOCK_READONLY),
                    gmem->allocator, parent, gmem->maxsize, gmem->align, gmem->offset + offset,
                    static_cast<gsize>(size));
    /* The start of the whole buffer; the header's offset carries the rest. */
    sub->virt_addr = kx_ion_mem_map(gmem, gmem->maxsize, GST_MAP_READ);
    (void)m;
    return GST_MEMORY_CAST(sub);
}

// ---------------------------------------------------------------------------
// Allocator operations

GstMemory *kx_ion_alloc(GstAllocator *allocator, gsize size, GstAllocationParams *params)
{
    const gsize maxsize = size + params->prefix + params->padding;
    if (traces(kTraceAlloc))
        printf("############### alloc (%d bytes) from allocator %p\n", static_cast<int>(size),
               static_cast<void *>(allocator));
    auto *m = g_new0(KXIonAllocMem, 1);
    gst_memory_init(GST_MEMORY_CAST(m), params->flags, allocator, nullptr, maxsize, params->align, params->prefix,
                    size);
    /* The codec buffer covers the prefix and padding too: a map hands out
     * the whole maxsize. */
    KX_VID_BUFFER d{};
    if (KXL_CM_Alloc_OneMemory(&d, static_cast<uint32_t>(maxsize)) != 0) {
        GST_ERROR("codec memory of %" G_GSIZE_FORMAT " bytes refused", maxsize);
        gst_object_unref(m->mem.allocator);
        g_free(m);
        return nullptr;
    }
    m->virt_addr = d.virt[0];
    m->phys_addr = d.phys[0];
    m->fd = d.fds[0];
    m->owns = TRUE;
    if (KX_ION_KEEP_SIZE == 1)
        m->size = static_cast<guint32>(maxsize);
    else if (KX_ION_KEEP_SIZE == 2)
        m->size = static_cast<guint32>(d.sizes[0]);
    if (traces(kTraceAlloc))
        printf("bufs - virt:%lx phys:%x size:%d\n", reinterpret_cast<unsigned long>(d.virt[0]), d.phys[0],
               d.sizes[0]);
    if (traces(kTraceEncoder))
        GST_DEBUG("KXIon Alloc bufs - virt:%lx phys:%x size:%d\n", reinterpret_cast<unsigned long>(d.virt[0]),
                  d.phys[0], d.sizes[0]);
    return GST_MEMORY_CAST(m);
}

void kx_ion_free(GstAllocator * /*allocator*/, GstMemory *gmem)
{
    auto *m = reinterpret_cast<KXIonAllocMem *>(gmem);
    if (m->owns && m->virt_addr != nullptr && m->virt_addr != m->shadow) {
        KX_VID_BUFFER d{};
        d.plane_num = 1;
        d.fds[0] = m->fd;
        d.virt[0] = static_cast<uint8_t *>(m->virt_addr);
        d.phys[0] = m->phys_addr;
        d.sizes[0] = static_cast<int32_t>(m->size);
        if (traces(kTraceEncoder))
            GST_DEBUG("KXIon Free bufs - virt:%lx phys:%x fd:%d size:%d\n",
                      reinterpret_cast<unsigned long>(m->virt_addr), m->phys_addr, m->fd, m->size);
        KXL_CM_FreeMemory(1, &d, KX_ION_RELEASE_FORMAT);
    }
    if (traces(kTraceFree))
        GST_DEBUG("%p: freed", gmem);
    g_free(m->shadow);
    g_free(m);
}

void kx_ion_memory_allocator_class_init(gpointer klass, gpointer /*data*/)
{
    auto *ac = GST_ALLOCATOR_CLASS(klass);
    ac->alloc = kx_ion_alloc;
    ac->free = kx_ion_free;
}

void kx_ion_memory_allocator_init(GTypeInstance *instance, gpointer /*klass*/)
{
    auto *a = GST_ALLOCATOR(instance);
    a->mem_type = KX_ION_MEMORY_TYPE;
    a->mem_map = kx_ion_mem_map;
    a->mem_unmap = kx_ion_mem_unmap;
    a->mem_share = kx_ion_mem_share;
}

} // namespace

GType kx_ion_memory_allocator_get_type(void)
{
    static gsize type = 0;
    if (g_once_init_enter(&type)) {
        GST_DEBUG_CATEGORY_INIT(kx_ion_debug, "kxionalloc", 0, "KXIonAlloc memory allocator");
        GType t = g_type_from_name(KX_ION_CLASS_NAME);
        if (t == 0) {
            GTypeInfo info{};
            info.class_size = sizeof(KXIonAllocMemAllocatorClass);
            info.class_init = kx_ion_memory_allocator_class_init;
            info.instance_size = sizeof(KXIonAllocMemAllocator);
            info.instance_init = kx_ion_memory_allocator_init;
            t = g_type_register_static(GST_TYPE_ALLOCATOR, KX_ION_CLASS_NAME, &info, GTypeFlags(0));
        } else if (!g_type_is_a(t, GST_TYPE_ALLOCATOR)) {
            /* Another library took the name for something else. */
            GST_ERROR("type %s exists and is no allocator", KX_ION_CLASS_NAME);
            t = G_TYPE_INVALID;
        }
        g_once_init_leave(&type, t);
    }
    return static_cast<GType>(type);
}

void kx_ion_memory_init(void)
{
    GST_DEBUG_CATEGORY_INIT(kx_ion_debug, "kxionalloc", 0, "KXIonAlloc memory allocator");
    if (KX_ION_REGISTER_ONCE) {
        GstAllocator *found = gst_allocator_find(KX_ION_MEMORY_TYPE);
        if (found != nullptr) {
            gst_object_unref(found);
            return;
        }
    }
    const GType t = kx_ion_memory_allocator_get_type();
    if (t == G_TYPE_INVALID)
        return;
    auto *a = static_cast<GstAllocator *>(g_object_new(t, nullptr));
    /* The registry takes the reference and keeps the last object registered
     * under a name. */
    gst_allocator_register(KX_ION_MEMORY_TYPE, a);
}

int kx_ion_memory_classify(GstMemory *mem)
{
    if (mem == nullptr)
        return MEMTYPE_UNKNOWN;
    if (gst_memory_is_type(mem, KX_ION_MEMORY_TYPE))
        return MEMTYPE_KX_ION_ALLOC;
    /* A capture buffer of the V4L2 path has a zero word right after the
     * standard header. */
    guint32 first = 0;
    memcpy(&first, reinterpret_cast<const char *>(mem) + sizeof(GstMemory), sizeof first);
    return first == 0 ? MEMTYPE_KX_V4L2 : MEMTYPE_UNKNOWN;
}

KXIonAllocMem *kx_ion_memory_wrap(gpointer virt, guint32 phys, gint fd, gsize size)
{
    GstAllocator *a = gst_allocator_find(KX_ION_MEMORY_TYPE);
    if (a == nullptr)
        return nullptr;
    kx_ion_memory_allocator_get_type(); /* this copy's debug category */
    auto *m = g_new0(KXIonAllocMem, 1);
    gst_memory_init(GST_MEMORY_CAST(m), GstMemoryFlags(0), a, nullptr, size, 0, 0, size);
    gst_object_unref(a); /* the memory holds its own reference */
    m->virt_addr = virt;
    m->phys_addr = phys;
    m->fd = fd;
    m->owns = FALSE;
    return m;
}

gboolean kx_ion_memory_propose(GstQuery *query)
{
    GstAllocator *a = gst_allocator_find(KX_ION_MEMORY_TYPE);
    if (a == nullptr)
        return FALSE;
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    gst_query_add_allocation_param(query, a, &params);
    gst_object_unref(a);
    return TRUE;
}
