/*
 * kx_ion_alloc.h - the "KXIonAlloc" memory allocator that every plug-in of
 * the board's GStreamer elements carries.
 *
 * A memory of this allocator describes one physically contiguous buffer
 * of codec memory (libKXL_CM): its CPU address, physical address and
 * dma-buf descriptor travel with the memory, so that the scaler, encoder,
 * decoder, motion detector and layer multiplexer hand frames to each other
 * without copying them.
 *
 * The module is compiled into each plug-in with a configuration of its own
 * (kx_ion_alloc.cpp: class name, which size is kept, whether and with
 * which format a release returns the buffer to the library, traces). The
 * memory record is the same in all of them: an element builds records and
 * releases them through whatever allocator is registered under
 * "KXIonAlloc", possibly another plug-in's.
 *
 * A record either owns its codec buffer (it came from the allocator's
 * alloc) or only points at a buffer an element owns (the encoder's stream
 * buffer, a scaler ring slot, a decoder frame buffer): releasing a record
 * returns the buffer to the library only in the first case.
 */
#pragma once

#include <gst/gst.h>

#include "KXL_CM.h"

G_BEGIN_DECLS

#define KX_ION_MEMORY_TYPE "KXIonAlloc"

typedef struct {
    GstMemory mem;
    gpointer virt_addr; /* CPU address of the buffer; null until set */
    guint32 phys_addr;  /* physical address of the buffer */
    gint fd;            /* dma-buf descriptor of the buffer */
    guint32 size;       /* codec-memory size, where the plug-in keeps it */
    gboolean owns;      /* the record returns its buffer when released */
    gpointer shadow;    /* heap memory a map installed, freed with the record */
} KXIonAllocMem;

/* How an element classifies memory 0 of an incoming buffer. */
enum {
    MEMTYPE_UNKNOWN = 0,
    MEMTYPE_KX_ION_ALLOC = 1,
    MEMTYPE_KX_V4L2 = 2,
};

GType kx_ion_memory_allocator_get_type(void);

/* Creates this plug-in's allocator and registers it under "KXIonAlloc"
 * (unconditionally, or only when none is registered yet, as the plug-in's
 * configuration says). */
void kx_ion_memory_init(void);

/* MEMTYPE_KX_ION_ALLOC, MEMTYPE_KX_V4L2 or MEMTYPE_UNKNOWN. */
int kx_ion_memory_classify(GstMemory *mem);

/* A record of the allocator registered under "KXIonAlloc" that points at a
 * buffer the caller owns (never returned to the library by a release);
 * null when no allocator is registered. */
KXIonAllocMem *kx_ion_memory_wrap(gpointer virt, guint32 phys, gint fd, gsize size);

/* Adds one allocation parameter naming the allocator registered under
 * "KXIonAlloc" (default parameters, no pool). FALSE when none is
 * registered (nothing added). */
gboolean kx_ion_memory_propose(GstQuery *query);

G_END_DECLS
