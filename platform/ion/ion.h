/*
 * ion.h - the ION memory allocator (libion) as the display and GPU
 * libraries call it.
 *
 * A client is opened per allocation call; each buffer is one descriptor
 * that the caller maps (read-write, shared) and closes, and a physical
 * address the hardware (the GPU, the frame-buffer driver) reaches it by.
 *
 * On this host libion is a stand-in (ion.cpp): a buffer is a memfd,
 * zero-filled, with a made-up physical address from a window of its own
 * (0xF0000000 up, clear of the codec memory's). The stand-in keeps one
 * descriptor of every buffer until it is released.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A client descriptor, or -1 with errno. */
int ion_open(void);
int ion_close(int fd);
/* len bytes from the heaps of heap_mask; *handle_fd receives the buffer's
 * descriptor. 0, or a negative errno. */
int ion_alloc_fd(int fd, size_t len, size_t align, unsigned int heap_mask, unsigned int flags, int *handle_fd);
/* The physical address of the buffer of handle_fd. 0, or a negative errno. */
int ion_get_phys(int fd, int handle_fd, uint32_t *phys);

/* The physical address of the ION buffer mapped at the CPU address addr
 * in this process (the place of addr inside it included); 0 when no ION
 * buffer is mapped there. */
uint32_t ion_get_mmap_phys(int fd, void *addr);
/* A dma-buf descriptor of the ION buffer mapped at addr (the library's
 * own: the caller does not close it); 0 when there is none. */
int ion_get_mmap_fd(int fd, void *addr);

/* --- host ------------------------------------------------------------- */

/* Size of the buffer starting at phys, 0 when there is none. */
size_t ion_host_size(uint32_t phys);
/* Releases the stand-in's own descriptor of the buffer at phys (the board
 * frees a buffer when its last descriptor closes). 0, or -ENOENT. */
int ion_host_release(uint32_t phys);
/* The next count allocations fail. */
void ion_host_fail_allocs(int count);
/* Buffers the stand-in holds. */
int ion_host_count(void);

#ifdef __cplusplus
}
#endif
