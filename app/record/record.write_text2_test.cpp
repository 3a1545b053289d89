/*
 * record.write_text2_test.cpp - G-sensor and GPS text records per front
 * frame: rings, the stamped index, the "ADAS" chunk.
 */
#include "record.write_text2.h"

#include "kx_test.h"
#include "riff_walk.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

/* A frame stream header of channel ch; key frames have VOP type 1. */
std::vector<uint8_t> fsh(int ch, bool key)
{
    std::vector<uint8_t> h(72, 0);
    h[0] = 0xFF;
    h[1] = 0x01;
    h[8] = static_cast<uint8_t>(ch);
    h[28] = key ? 1 : 0;
    return h;
}

std::string gsensor_record(int n)
{
    return "M" + std::to_string(n) + ",x,y,z";
}

std::vector<uint8_t> chunk_data(const std::string &path, const RiffChunk &c)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::vector<uint8_t>(b.begin() + c.offset + 8, b.begin() + c.offset + 8 + c.length);
}

class TextRecords : public kxtest::BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(textinfo_buffer_init(), 1); }
};

} // namespace

TEST(TextRecordsFresh, BeforeTheFirstRecordTheHeaderIsLeftAlone)
{
    EXPECT_EXIT(
        {
            textinfo_buffer_init();
            std::vector<uint8_t> h = fsh(0, true);
            std::vector<uint8_t> before = h;
            update_gsensor_gps_data_hlx(h.data(), 72, 72);
            bool untouched = h == before;
            BboxAppWriteDataStream(DATA_STREAM_GSENSOR, "M", 1);
            update_gsensor_gps_data_hlx(h.data(), 72, 72);
            exit(untouched && textinfo_index_of(h.data()) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TextRecords, KeyFramesCarryGpsOtherFramesGsensor)
{
    std::string path = board.root() + "/text.avi";
    AVI_HANDLE *avi = AVI_open_output_file(path.c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 64, 64, 30, "H264");
    AVI_set_text(avi, 0);
    AVI_set_adas_text(avi, 0);

    /* producers and frames interleave as on the board; after the first
     * rounds every frame finds a record of this run */
    std::vector<uint16_t> key_idx, p_idx;
    for (int i = 0; i < 8; i++) {
        std::string g = gsensor_record(i);
        std::string gps = "$GPRMC," + std::to_string(i) + ",A,4807.038,N,01131.000,E*6A";
        ASSERT_EQ(BboxAppWriteDataStream(DATA_STREAM_GSENSOR, g.data(), static_cast<int>(g.size())), 1);
        ASSERT_EQ(BboxAppWriteDataStream(DATA_STREAM_GPS, gps.data(), static_cast<int>(gps.size())), 1);
        std::vector<uint8_t> key = fsh(0, true), p = fsh(0, false), rear = fsh(1, true);
        update_gsensor_gps_data_hlx(key.data(), 72, 72);
        update_gsensor_gps_data_hlx(p.data(), 72, 72);
        update_gsensor_gps_data(rear.data(), 72, 72);
        EXPECT_EQ(textinfo_index_of(p.data()),
                  static_cast<uint16_t>((textinfo_index_of(key.data()) + 1) % TEXTINFO_TABLE_ENTRIES));
        EXPECT_EQ(textinfo_index_of(rear.data()), 0) << "rear frames carry no record";
        key_idx.push_back(textinfo_index_of(key.data()));
        p_idx.push_back(textinfo_index_of(p.data()));
    }
    for (size_t i = 4; i < key_idx.size(); i++) {
        EXPECT_EQ(call_AVI_write_info(avi, key_idx[i]), 1);
        EXPECT_EQ(call_AVI_write_info(avi, p_idx[i]), 1);
    }
    EXPECT_EQ(call_AVI_write_info(avi, TEXTINFO_TABLE_ENTRIES), 0) << "index out of range";
    EXPECT_EQ(call_AVI_write_info(avi, -1), 0);
    ASSERT_EQ(AVI_close(avi), 0);

    RiffReport r = riff_walk(path);
    ASSERT_TRUE(r.ok()) << riff_describe(r);
    ASSERT_EQ(r.count("02tx"), 8);
    for (size_t c = 0; c < r.chunks.size(); c++) {
        std::vector<uint8_t> d = chunk_data(path, r.chunks[c]);
        ASSERT_EQ(d.size(), 248u);
        EXPECT_EQ(d[0], c % 2 == 0 ? '$' : 'M') << "chunk " << c;
        EXPECT_EQ(d[247], 0);
    }
    /* the records are the recent ones, whole */
    std::vector<uint8_t> last = chunk_data(path, r.chunks.back());
    std::string text(reinterpret_cast<char *>(last.data()));
    EXPECT_TRUE(text == gsensor_record(7) || text == gsensor_record(6)) << text;
}

TEST(TextRecordsFresh, EntryWithoutSensorDataGetsNoChunk)
{
    EXPECT_EXIT(
        {
            textinfo_buffer_init();
            AVI_HANDLE *avi = AVI_open_output_file("/dev/null");
            AVI_set_video(avi, 64, 64, 30, "H264");
            AVI_set_adas_text(avi, 0);
            /* neither a G-sensor record nor an NMEA sentence */
            BboxAppWriteDataStream(DATA_STREAM_GSENSOR, "garbage", 7);
            int written = 0;
            std::vector<uint8_t> p = fsh(0, false);
            for (int i = 0; i < TEXTINFO_RING_SLOTS; i++) {
                update_gsensor_gps_data_hlx(p.data(), 72, 72);
                written += call_AVI_write_info(avi, textinfo_index_of(p.data()));
            }
            exit(written == 0 && avi->text[AVI_TEXT_ADAS].chunks == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

/* The table is made while the producers and the front encoder's thread are
 * already at work: a thread that sees the records enabled sees the table
 * whole. (Under the thread sanitizer, a table published without release and
 * acquire is a report, and the run fails.) */
TEST(TextRecordsFresh, ThreadsAtWorkWhenTheTableIsMadeSeeItWhole)
{
    if (!kxtest::in_own_process())
        return;
    constexpr int kStamps = 64; /* far fewer than the table's entries: none reused */
    std::atomic<bool> done{false};
    std::atomic<int> stamps{0};
    std::atomic<int> last{0};
    std::thread producer([&] {
        for (int n = 0; !done.load(); n++) {
            const std::string g = gsensor_record(n);
            BboxAppWriteDataStream(DATA_STREAM_GSENSOR, g.data(), static_cast<int>(g.size()));
            std::this_thread::yield();
        }
    });
    std::thread frames([&] {
        std::vector<uint8_t> p = fsh(0, false);
        while (stamps.load() < kStamps) {
            update_gsensor_gps_data_hlx(p.data(), 72, 72);
            if (const uint16_t idx = textinfo_index_of(p.data()); idx != 0 && idx != last.load()) {
                last.store(idx);
                stamps.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(textinfo_buffer_init(), 1);
    const bool stamped = kxtest::wait_until([&] { return stamps.load() >= kStamps; }, std::chrono::seconds(60));
    done.store(true);
    if (!stamped)
        stamps.store(kStamps); /* ends the frame thread */
    frames.join();
    producer.join();
    ASSERT_TRUE(stamped) << "frames stamped once the table was there: " << stamps.load();
    EXPECT_EQ(last.load(), kStamps) << "every frame after the first record took the next entry";

    /* and the table they filled is the one the writers read: records and
     * frames in turn, until the frames take records of this round (the
     * ring hands a frame the record written a few records earlier), the
     * last frame's entry written to a file */
    std::vector<uint8_t> p = fsh(0, false);
    for (int n = 0; n < 2 * TEXTINFO_RING_SLOTS; n++) {
        const std::string g = gsensor_record(1000 + n);
        ASSERT_EQ(BboxAppWriteDataStream(DATA_STREAM_GSENSOR, g.data(), static_cast<int>(g.size())), 1);
        update_gsensor_gps_data_hlx(p.data(), 72, 72);
    }
    EXPECT_EQ(textinfo_index_of(p.data()), kStamps + 2 * TEXTINFO_RING_SLOTS);
    AVI_HANDLE *avi = AVI_open_output_file("/dev/null");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 64, 64, 30, "H264");
    AVI_set_adas_text(avi, 0);
    EXPECT_EQ(call_AVI_write_info(avi, textinfo_index_of(p.data())), 1);
    EXPECT_EQ(avi->text[AVI_TEXT_ADAS].chunks, 1);
    AVI_close(avi);
}

TEST_F(TextRecords, CounterWrapsAfter2047)
{
    ASSERT_EQ(BboxAppWriteDataStream(DATA_STREAM_GSENSOR, "M", 1), 1);
    std::vector<uint8_t> p = fsh(0, false);
    update_gsensor_gps_data_hlx(p.data(), 72, 72);
    uint16_t start = textinfo_index_of(p.data());
    uint16_t prev = start;
    bool wrapped = false;
    for (int i = 0; i < TEXTINFO_TABLE_ENTRIES; i++) {
        update_gsensor_gps_data_hlx(p.data(), 72, 72);
        uint16_t idx = textinfo_index_of(p.data());
        ASSERT_LT(idx, TEXTINFO_TABLE_ENTRIES);
        if (prev == TEXTINFO_TABLE_ENTRIES - 1) {
            EXPECT_EQ(idx, 0);
            wrapped = true;
        } else {
            EXPECT_EQ(idx, prev + 1);
        }
        prev = idx;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(prev, start) << "2048 frames later the same entry again";
}

TEST_F(TextRecords, OverlongSentenceIsRefused)
{
    std::string s(249, '$');
    EXPECT_EQ(BboxAppWriteDataStream(DATA_STREAM_GPS, s.data(), 249), -1);
    EXPECT_EQ(BboxAppWriteDataStream(DATA_STREAM_GPS, s.data(), 248), 1);
    EXPECT_EQ(BboxAppWriteDataStream(7, "?", 1), 1) << "other types only mark new data";
}
