/*
 * kx_devmodel.h - device models behind kx_ioctl() on the host.
 *
 * A model answers the requests that a kernel driver would answer for the
 * device files under one board path prefix ("/dev/watchdog", "/dev/i2c-").
 * It keeps its state in a small file under $KX_ROOT/sim/ (kx_sim_path_r), so
 * that a test or a scenario can change a reading and see what the system does,
 * and so that several processes of one board see one device.
 *
 * Models register themselves from a constructor in libkxboard or in a library
 * the program loads. The longest matching prefix wins.
 */
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kx_devmodel {
    const char *name;        /* short name for messages */
    const char *path_prefix; /* board path prefix this model answers */
    /* Same contract as ioctl(2): >= 0 on success, -1 with errno set. */
    int (*ioctl)(const char *board_path, unsigned long request, void *arg);
    /* A plain write(2) to the device file (an i2c-dev write goes to the
     * slave set on the descriptor); null when the model takes none, and
     * the bytes then go to the file as they are. Same contract as write(2). */
    ssize_t (*write)(const char *board_path, const void *buf, size_t len);
};

/* The descriptor whose request (kx_ioctl or kx_dev_write) the calling model
 * is answering on this thread; -1 outside a request. Lets a model keep state
 * per open descriptor, as a driver keeps it per open file. */
int kx_devmodel_fd(void);

/* Registers a model; the record must outlive the process (a static). */
void kx_devmodel_register(const struct kx_devmodel *model);

/* The model answering a board path, or NULL. */
const struct kx_devmodel *kx_devmodel_find(const char *board_path);

#ifdef __cplusplus
}
#endif
