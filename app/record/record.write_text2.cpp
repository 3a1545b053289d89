/*
 * record.write_text2.cpp - frame text records: G-sensor and GPS text per
 * front frame.
 *
 * Threads: the producers (G-sensor every 50 ms, GPS every second) write the
 * rings, the front H.264 encoder thread moves a slot into the table, the
 * recording queue's pop threads read the table later.
 *
 * DESIGN: the table has 2048 numbered entries, so an entry is reused only
 * after 2048 front frames (about 76 s at 27 frames per second), long after
 * the writers have taken it; the number travels in the frame's stream
 * header. The rings are guarded by one mutex, so a record being copied out
 * is never half overwritten by its producer.
 */
#include "record.write_text2.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx/kx_fsh.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kCopyBytes = TEXTINFO_RECORD_BYTES - 1; /* the last byte stays 0 */

struct TextRing {
    uint8_t slot[TEXTINFO_RING_SLOTS][TEXTINFO_RECORD_BYTES];
    int wr = 0;
    int rd = 0;
};

struct TextEntry {
    uint32_t key;
    uint8_t data[TEXTINFO_RECORD_BYTES];
};

std::mutex g_ring_lock;
TextRing g_gsensor_ring;
TextRing g_gps_ring;

std::mutex g_table_lock; /* allocation and release of the table */
TextEntry *g_table = nullptr;
/* Publishes g_table: set with release once the table is allocated and
 * cleared, read with acquire by the threads that use the table without
 * its lock, so that one that sees true sees the table whole. */
std::atomic<bool> g_enabled{false};
bool g_new_data = false;
uint16_t g_counter = 0;

void ring_put(TextRing &r, const void *data, int length)
{
    if (r.wr == r.rd)
        r.wr = (r.wr + 1) % TEXTINFO_RING_SLOTS;
    memset(r.slot[r.wr], 0, TEXTINFO_RECORD_BYTES);
    memcpy(r.slot[r.wr], data, static_cast<size_t>(length));
    r.wr = (r.wr + 1) % TEXTINFO_RING_SLOTS;
}

const TextEntry *texinfo_search(int index)
{
    const TextEntry *e = &g_table[index % TEXTINFO_TABLE_ENTRIES];
    if (e->key != static_cast<uint32_t>(index)) {
        printf("[%s %d %s] miss %d %d segment fault exception \n", __FILE__, __LINE__, __func__,
               index, static_cast<int>(e->key));
        e = &g_table[1];
    }
    return e;
}

} // namespace

uint16_t textinfo_index_of(const uint8_t *header)
{
    return static_cast<uint16_t>(
        kx::fsh_get(std::span<const uint8_t>(header, KX_FSH_SIZE), kx::FshField::reserved));
}

int textinfo_buffer_init(void)
{
    std::lock_guard<std::mutex> guard(g_table_lock);
    if (g_table != nullptr)
        return 1;
    size_t bytes = sizeof(TextEntry) * TEXTINFO_TABLE_ENTRIES;
    g_table = static_cast<TextEntry *>(calloc(TEXTINFO_TABLE_ENTRIES, sizeof(TextEntry)));
    if (g_table == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               strerror(errno), errno);
        return 0;
    }
    dbgMsg(6, "%d is malloced for textinfo \n", static_cast<int>(bytes));
    g_enabled.store(true, std::memory_order_release);
    return 1;
}

int textinfo_buffer_close(void)
{
    std::lock_guard<std::mutex> guard(g_table_lock);
    BL_Trace(__FILE__, __LINE__, __func__, 4, 2, "textinfo buffer free \n");
    g_enabled.store(false, std::memory_order_release);
    free(g_table);
    g_table = nullptr;
    return 1;
}

int BboxAppWriteDataStream(int type, const void *data, int length)
{
    if (length > TEXTINFO_RECORD_BYTES || length < 0) {
        printf("%s %d length (%d) error\n", __func__, __LINE__, length);
        return -1;
    }
    if (!g_enabled.load(std::memory_order_acquire))
        return 1;
    std::lock_guard<std::mutex> guard(g_ring_lock);
    if (type == DATA_STREAM_GSENSOR)
        ring_put(g_gsensor_ring, data, length);
    else if (type == DATA_STREAM_GPS)
        ring_put(g_gps_ring, data, length);
    g_new_data = true;
    return 1;
}

int update_gsensor_gps_data_hlx(void *header, int, int)
{
    if (!g_enabled.load(std::memory_order_acquire) || header == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_ring_lock);
    if (!g_new_data)
        return 0;
    std::span<uint8_t> h(static_cast<uint8_t *>(header), KX_FSH_SIZE);
    g_counter = static_cast<uint16_t>((g_counter + 1) % TEXTINFO_TABLE_ENTRIES);
    kx::fsh_set(h, kx::FshField::reserved, g_counter);

    bool key_frame = kx::fsh_get(h, kx::FshField::v_ch_id_l) == 0 &&
                     kx::fsh_get(h, kx::FshField::vop_type) == 1;
    TextRing &ring = key_frame ? g_gps_ring : g_gsensor_ring;
    TextEntry &e = g_table[g_counter];
    memcpy(e.data, ring.slot[ring.rd], kCopyBytes);
    e.data[TEXTINFO_RECORD_BYTES - 1] = 0;
    e.key = g_counter;
    ring.rd = (ring.rd + 1) % TEXTINFO_RING_SLOTS;
    return 0;
}

int update_gsensor_gps_data(void *, int, int)
{
    return 0;
}

int call_AVI_write_info(AVI_HANDLE *file, int index)
{
    if (index < 0 || index > TEXTINFO_TABLE_ENTRIES - 1)
        return 0;
    if (!g_enabled.load(std::memory_order_acquire) && !textinfo_buffer_init())
        return 0;
    const TextEntry *e = texinfo_search(index);
    if (e->data[0] != 'M' && e->data[0] != '$')
        return 0;
    if (AVI_write_info(file, e->data, TEXTINFO_RECORD_BYTES) != 0)
        return 0;
    return 1;
}
