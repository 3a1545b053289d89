/*
 * kx_ion_buffer.h - the dma-buf descriptor behind a buffer that reaches a
 * sink pad, for the plug-ins that hand it on to hardware (layer
 * multiplexer, motion detector). Header-only: only plug-ins that link
 * libion include it.
 */
#pragma once

#include "kx_ion_alloc.h"

#include "ion.h"

#include <gst/gst.h>

/* The descriptor of the buffer's first memory: the record's own for a
 * KXIonAlloc memory, the one ION finds behind the mapping for a V4L2
 * buffer, 0 for anything else (*type then MEMTYPE_UNKNOWN). `tag` starts
 * the traces ("GST_GX"), written to the element's category `cat`. */
static inline gint kx_ion_buffer_fd(GstBuffer *buf, int ion, GstDebugCategory *cat, GObject *obj,
                                    const char *tag, int *type)
{
    GstMemory *mem = gst_buffer_peek_memory(buf, 0);
    *type = kx_ion_memory_classify(mem);
    gint fd = 0;
    if (*type == MEMTYPE_KX_ION_ALLOC) {
        auto *m = reinterpret_cast<KXIonAllocMem *>(mem);
        fd = m->fd;
        GST_CAT_DEBUG_OBJECT(cat, obj, "%s : Memtype : KX_ION_ALLOC : buf: %p, vptr:%p, fd : %d\n", tag, buf,
                             m->virt_addr, fd);
    } else if (*type == MEMTYPE_KX_V4L2) {
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            fd = ion_get_mmap_fd(ion, map.data);
            GST_CAT_DEBUG_OBJECT(cat, obj, "%s : Memtype : KX_V4L2 : buf: %p, vptr:%p, fd : %d\n", tag, buf,
                                 map.data, fd);
            gst_buffer_unmap(buf, &map);
        }
    }
    return fd;
}
