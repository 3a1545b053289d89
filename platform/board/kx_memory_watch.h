/*
 * kx_memory_watch.h - pictures in memory that a device shows by itself: a
 * frame buffer the GUI draws into, a buffer a layer of the compositor
 * shows.
 *
 * On the board the device reads the memory as it is written. On this host
 * the device's stand-in copies it (the GPU stand-in uploads it into a
 * texture), and does so when the picture's producer publishes a finished
 * picture; on the board publishing costs nothing, as nobody watches.
 *
 * The header compiles as C and C++.
 */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Publishes the picture in the memory mapped at addr in this process
 * (whatever part of the mapping addr points into). */
void kx_memory_publish(const void *addr);
/* The same for the memory of the file fd refers to. */
void kx_memory_publish_fd(int fd);

/* Watches the memory of the file fd refers to: its count of publications
 * (by any thread of this process) from now on, read at any time. Null
 * when fd is not open. */
struct kx_memory_watch *kx_memory_watch_open(int fd);
uint64_t kx_memory_watch_count(const struct kx_memory_watch *watch);
void kx_memory_watch_close(struct kx_memory_watch *watch);

/* The file mapped at addr in this process, as /proc/self/maps tells: its
 * device, its inode and the offset of addr in it. 0, or -1 when no file
 * is mapped there. */
int kx_mapped_file(const void *addr, dev_t *dev, ino_t *ino, uint64_t *offset);

#ifdef __cplusplus
}
#endif
