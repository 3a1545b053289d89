/*
 * mculink_shm_test.cpp - mculinkd's side of the shared memory at the
 * board's offsets: the five segments it creates have the board's sizes,
 * and the one field it writes (the invalid-link mark, reserved4) lands at
 * byte 98 of the main data segment, where torvan and the engine read it.
 */
#include "commonipc.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_test.h"
#include "lmx_mcu_main.h"

#include <cstring>
#include <sys/shm.h>

using kxtest::BoardTest;

TEST_F(BoardTest, MculinkdWritesTheInvalidLinkMarkAtByte98)
{
    shmeminfo info = {};
    ASSERT_NE(ui_bb_shm_start(&info), 0);
    const size_t sizes[SHM_IDX_COUNT] = {3226756, 153600, 128, 256, 1075232};
    for (int i = 0; i < SHM_IDX_COUNT; i++) {
        struct shmid_ds ds;
        int id = shmget(kx_ipc_key(KX_KEY_SHM_BASE + i), 0, 0);
        ASSERT_GE(id, 0) << i;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, sizes[i]) << i;
    }
    auto *raw = static_cast<uint8_t *>(info.info[SHM_IDX_MAIN]);
    g_pSharedMemory = raw;
    set_micom_errortype(4);
    EXPECT_EQ(raw[98], 4);
    EXPECT_EQ(raw[99], 0);
    uint8_t zero[98] = {};
    EXPECT_EQ(memcmp(raw, zero, sizeof(zero)), 0) << "nothing else of MAIN_DATA is touched";
    set_micom_errortype(0);
    EXPECT_EQ(raw[98], 0);
    g_pSharedMemory = nullptr;
    ui_bb_shm_detach(&info);
}
