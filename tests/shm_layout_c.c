/*
 * shm_layout_c.c - the shared records as the C compiler lays them out, for
 * the layout test to hold against the board's offsets.
 */
#include "kx/shm_records.h"
#include "kx/setup_records.h"

#include "shm_layout.h"

const ShmLayoutRow shm_layout_c[] = {SHM_LAYOUT_ROWS};
const int shm_layout_c_count = (int)(sizeof(shm_layout_c) / sizeof(shm_layout_c[0]));
