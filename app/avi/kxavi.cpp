/*
 * kxavi.cpp - the recorder's AVI writer.
 *
 * Callers: the recording writers (record.write_avi1*), the frame text
 * records. No threads; one handle is used by one thread at a time.
 *
 * DESIGN: the header has a fixed size (2048 bytes), so it can be rebuilt
 * and rewritten in place at any time without moving the chunks behind it:
 * the writers rewrite it at every front key frame, and a file cut short
 * still carries stream lists, frame counts and a movi size that covers what
 * was written. Every header field is written one by one, little-endian, into
 * a buffer on the stack; the index is kept in memory in idx1's own byte
 * layout and appended at close.
 */
#include "kxavi.h"

#include "kx/le_bytes.h"
#include "kx_board.h"
#include "kx_card.h"
#include "system.setup.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <span>
#include <sys/ioctl.h>
#include <unistd.h>

using kx::put_le16;
using kx::put_le32;

/* ---- constants -------------------------------------------------------------- */

namespace {

/* The record copied at the start of the JUNK data: the manufacturer setup,
 * so a recording tells which device made it. */
const void *avi_junk_record(size_t *len)
{
    *len = sizeof(stMsetup);
    return &stMsetup;
}

constexpr int32_t kVideo0FallbackUsec = 36990; /* rate below 0.001: 0x907E */
constexpr int32_t kVideo1FallbackUsec = 33302; /* 0x8216 */
constexpr uint32_t kMaxBytesPerSec = 10000000;
constexpr uint32_t kTimeBase = 1000000; /* stream rate: scale is in microseconds */
constexpr uint32_t kQualityDefault = 0xFFFFFFFFu;
constexpr uint32_t kAdasBufferSize = 256;
constexpr uint32_t kJunkEnd = 2028; /* JUNK data ends at 2036 = 2028 + 8 */
constexpr size_t kChunkHeader = 8;

static_assert(AVI_OFF_FIRST_STRL + AVI_VIDEO_STRL_BYTES * 2 + AVI_OTHER_STRL_BYTES * 4 + 8 <=
                  AVI_OFF_MOVI_LIST,
              "every stream list fits before the movi list");
static_assert(kJunkEnd + 8 == AVI_OFF_MOVI_LIST, "JUNK ends where the movi list starts");
static_assert(AVI_OFF_MOVI_TAG + 4 == AVI_HEADER_BYTES, "movi chunks start after the header");

} // namespace

/* ---- errors ----------------------------------------------------------------- */

int AVI_errno = AVI_ERR_NONE;

const char *const avi_errors[] = {
    "kxavi - No Error",
    "kxavi - AVI file size limit reached",
    "kxavi - Error opening AVI file",
    "kxavi - Error reading from AVI file",
    "kxavi - Error writing to AVI file",
    "kxavi - Error writing index (file may still be useable)",
    "kxavi - Error closing AVI file",
    "kxavi - Operation (read/write) not permitted",
    "kxavi - Out of memory (malloc failed)",
    "kxavi - Not an AVI file",
    "kxavi - AVI file has no header list (corrupted?)",
    "kxavi - AVI file has no MOVI list (corrupted?)",
    "kxavi - AVI file has no video data",
    "kxavi - operation needs an index",
    "kxavi - Unkown Error",
};
const int avi_errors_count = static_cast<int>(sizeof(avi_errors) / sizeof(avi_errors[0]));

const char *AVI_strerror(void)
{
    int e = AVI_errno;
    if (e < 0 || e >= avi_errors_count - 1)
        e = avi_errors_count - 1;
    return avi_errors[e];
}

void AVI_print_error(const char *text)
{
    int saved = errno;
    fprintf(stderr, "%s: %s\n", text, AVI_strerror());
    if (AVI_errno >= AVI_ERR_OPEN && AVI_errno <= AVI_ERR_CLOSE)
        fprintf(stderr, "REASON: %s\n", strerror(saved));
}

/* ---- helpers ---------------------------------------------------------------- */

int32_t avi_usec_per_frame(double fps, int32_t fallback)
{
    if (!std::isfinite(fps) || fps < 0.001)
        return fallback;
    return static_cast<int32_t>(1000000.0 / fps + 0.5);
}

double avi_measured_fps(long frames, int64_t duration_ms, double configured)
{
    if (frames < 2 || duration_ms <= 0)
        return configured;
    double fps = static_cast<double>(frames) / static_cast<double>(duration_ms) * 1000.0;
    return std::isfinite(fps) ? fps : configured;
}

namespace {

int32_t video_usec(const AVI_HANDLE *avi, int stream)
{
    return avi_usec_per_frame(avi->video[stream].fps,
                              stream == 0 ? kVideo0FallbackUsec : kVideo1FallbackUsec);
}

/* Streams numbered 0 count as absent, except video stream 0. */
bool has_video2(const AVI_HANDLE *avi)
{
    return avi->video[1].strn != 0;
}

bool has_audio(const AVI_HANDLE *avi)
{
    return avi->audio.strn != 0;
}

bool has_text(const AVI_HANDLE *avi, int which)
{
    return avi->text[which].strn != 0;
}

void put_fourcc(std::span<uint8_t> b, size_t off, const char *cc)
{
    memcpy(b.data() + off, cc, 4);
}

/* Four characters of a compressor code, space padded. */
void put_compressor(std::span<uint8_t> b, size_t off, const char *cc)
{
    for (size_t i = 0; i < 4; i++)
        b[off + i] = (cc[0] != '\0' && i < strlen(cc)) ? static_cast<uint8_t>(cc[i]) : ' ';
}

/* The 132-byte stream list of a video stream at off. */
size_t put_video_strl(std::span<uint8_t> b, size_t off, const AVI_HANDLE *avi, int stream)
{
    const AVI_VIDEO &v = avi->video[stream];
    put_fourcc(b, off + 0, "LIST");
    put_le32(b, off + 4, 124);
    put_fourcc(b, off + 8, "strl");
    put_fourcc(b, off + 12, "strh");
    put_le32(b, off + 16, 64);
    put_fourcc(b, off + 20, "vids");
    put_compressor(b, off + 24, v.compressor);
    /* 28..39: flags, priority and language, initial frames */
    put_le32(b, off + 40, static_cast<uint32_t>(video_usec(avi, stream))); /* scale */
    put_le32(b, off + 44, kTimeBase);                                        /* rate */
    put_le32(b, off + 48, static_cast<uint32_t>(v.start));
    put_le32(b, off + 52, static_cast<uint32_t>(v.frames));
    put_le32(b, off + 56, 0);               /* suggested buffer size */
    put_le32(b, off + 60, kQualityDefault); /* quality */
    /* 64..83: sample size and frame rectangle */
    put_fourcc(b, off + 84, "strf");
    put_le32(b, off + 88, 40);
    put_le32(b, off + 92, 40); /* header size */
    put_le32(b, off + 96, static_cast<uint32_t>(v.width));
    put_le32(b, off + 100, static_cast<uint32_t>(v.height));
    put_le16(b, off + 104, 1);  /* planes */
    put_le16(b, off + 106, 24); /* bits per pixel */
    put_compressor(b, off + 108, v.compressor);
    put_le32(b, off + 112, static_cast<uint32_t>(v.width) * static_cast<uint32_t>(v.height));
    /* 116..131: 0 */
    return off + AVI_VIDEO_STRL_BYTES;
}

size_t put_audio_strl(std::span<uint8_t> b, size_t off, const AVI_HANDLE *avi)
{
    const AVI_AUDIO &a = avi->audio;
    uint32_t block = static_cast<uint32_t>(a.chans) * static_cast<uint32_t>((a.bits + 7) / 8);
    uint32_t rate = static_cast<uint32_t>(a.rate);
    put_fourcc(b, off + 0, "LIST");
    put_le32(b, off + 4, 100);
    put_fourcc(b, off + 8, "strl");
    put_fourcc(b, off + 12, "strh");
    put_le32(b, off + 16, 64);
    put_fourcc(b, off + 20, "auds");
    put_fourcc(b, off + 24, "WAV2");
    put_le32(b, off + 40, block);        /* scale */
    put_le32(b, off + 44, block * rate); /* rate */
    put_le32(b, off + 48, 0);
    put_le32(b, off + 52, block != 0 ? static_cast<uint32_t>(a.bytes / block) : 0); /* length */
    put_le32(b, off + 56, rate);            /* suggested buffer size */
    put_le32(b, off + 60, kQualityDefault); /* quality */
    put_le32(b, off + 64, block);           /* sample size */
    put_fourcc(b, off + 84, "strf");
    put_le32(b, off + 88, 16);
    put_le16(b, off + 92, static_cast<uint16_t>(a.format));
    put_le16(b, off + 94, static_cast<uint16_t>(a.chans));
    put_le32(b, off + 96, rate);
    put_le32(b, off + 100, block * rate); /* bytes per second */
    put_le16(b, off + 104, static_cast<uint16_t>(block));
    put_le16(b, off + 106, static_cast<uint16_t>(a.bits));
    return off + AVI_OTHER_STRL_BYTES;
}

size_t put_text_strl(std::span<uint8_t> b, size_t off, const AVI_HANDLE *avi, int which)
{
    const AVI_TEXT &t = avi->text[which];
    bool adas = which == AVI_TEXT_ADAS;
    put_fourcc(b, off + 0, "LIST");
    put_le32(b, off + 4, 100);
    put_fourcc(b, off + 8, "strl");
    put_fourcc(b, off + 12, "strh");
    put_le32(b, off + 16, 64);
    put_fourcc(b, off + 20, "txts");
    put_fourcc(b, off + 24, adas ? "ADAS" : "USER");
    put_le32(b, off + 40, static_cast<uint32_t>(video_usec(avi, 0)));
    put_le32(b, off + 44, kTimeBase);
    put_le32(b, off + 48, 0);
    put_le32(b, off + 52, static_cast<uint32_t>(t.chunks));
    put_le32(b, off + 56, adas ? kAdasBufferSize : 0);
    put_le32(b, off + 60, kQualityDefault);
    put_fourcc(b, off + 84, "strf");
    put_le32(b, off + 88, 16);
    put_le32(b, off + 92, static_cast<uint32_t>(t.format));
    return off + AVI_OTHER_STRL_BYTES;
}

/* Builds the whole 2048-byte header. file_end is the write position after
 * everything written (idx1 included when with_index). */
void build_header(const AVI_HANDLE *avi, std::span<uint8_t, AVI_HEADER_BYTES> b, bool with_index,
                  int64_t file_end)
{
    memset(b.data(), 0, b.size());
    uint32_t flags = 0;
    if (with_index)
        flags = avi->must_use_index ? (AVI_HAS_INDEX | AVI_MUST_USE_INDEX) : AVI_HAS_INDEX;
    int streams = 2 - (has_audio(avi) ? 0 : 1) + (has_text(avi, AVI_TEXT_USER) ? 1 : 0) +
                  (has_text(avi, AVI_TEXT_USER2) ? 1 : 0) + (has_video2(avi) ? 1 : 0) +
                  (has_text(avi, AVI_TEXT_ADAS) ? 1 : 0);

    put_fourcc(b, 0, "RIFF");
    put_le32(b, AVI_OFF_RIFF_SIZE, static_cast<uint32_t>(file_end - 8));
    put_fourcc(b, 8, "AVI ");
    put_fourcc(b, 12, "LIST");
    /* 16: hdrl size, set below once the stream lists are placed */
    put_fourcc(b, 20, "hdrl");
    put_fourcc(b, 24, "avih");
    put_le32(b, 28, 56);
    put_le32(b, AVI_OFF_USEC_PER_FRAME, static_cast<uint32_t>(video_usec(avi, 0)));
    put_le32(b, 36, kMaxBytesPerSec);
    put_le32(b, 40, 0); /* padding granularity */
    put_le32(b, AVI_OFF_FLAGS, flags);
    put_le32(b, AVI_OFF_TOTAL_FRAMES, static_cast<uint32_t>(avi->video[0].frames));
    put_le32(b, 52, 0); /* initial frames */
    put_le32(b, AVI_OFF_STREAMS, static_cast<uint32_t>(streams));
    put_le32(b, 60, 0); /* suggested buffer size */
    put_le32(b, AVI_OFF_WIDTH, static_cast<uint32_t>(avi->video[0].width));
    put_le32(b, AVI_OFF_HEIGHT, static_cast<uint32_t>(avi->video[0].height));
    /* 72..87: reserved */

    size_t m = put_video_strl(b, AVI_OFF_FIRST_STRL, avi, 0);
    if (has_video2(avi))
        m = put_video_strl(b, m, avi, 1);
    if (has_audio(avi))
        m = put_audio_strl(b, m, avi);
    for (int t : {AVI_TEXT_USER, AVI_TEXT_USER2, AVI_TEXT_ADAS})
        if (has_text(avi, t))
            m = put_text_strl(b, m, avi, t);
    put_le32(b, AVI_OFF_HDRL_SIZE, static_cast<uint32_t>(m - 20));

    /* JUNK up to the movi list: its data starts with the manufacturer setup */
    uint32_t junk = kJunkEnd - static_cast<uint32_t>(m);
    put_fourcc(b, m, "JUNK");
    put_le32(b, m + 4, junk);
    size_t mft_len = 0;
    const void *mft = avi_junk_record(&mft_len);
    if (mft != nullptr)
        memcpy(b.data() + m + 8, mft, mft_len < junk ? mft_len : junk);

    int64_t movi_end = with_index ? file_end - avi->n_idx * AVI_INDEX_ENTRY_BYTES - 8 : file_end;
    put_fourcc(b, AVI_OFF_MOVI_LIST, "LIST");
    put_le32(b, AVI_OFF_MOVI_SIZE, static_cast<uint32_t>(movi_end - AVI_OFF_MOVI_TAG));
    put_fourcc(b, AVI_OFF_MOVI_TAG, "movi");
}

bool write_all_at(FILE *f, int64_t off, const void *data, size_t len)
{
    if (fseeko(f, static_cast<off_t>(off), SEEK_SET) != 0)
        return false;
    return fwrite(data, 1, len, f) == len;
}

/* Writes the header at offset 0 and returns to the write position. */
bool write_header(AVI_HANDLE *avi, bool with_index, int64_t file_end)
{
    uint8_t hdr[AVI_HEADER_BYTES];
    build_header(avi, std::span<uint8_t, AVI_HEADER_BYTES>(hdr), with_index, file_end);
    if (!write_all_at(avi->fdes, 0, hdr, sizeof(hdr)))
        return false;
    return fseeko(avi->fdes, static_cast<off_t>(file_end), SEEK_SET) == 0;
}

void free_handle(AVI_HANDLE *avi)
{
    avi_handle_free(avi);
}

enum class Chunk { Video, Audio, Text };

bool grow_index(AVI_HANDLE *avi)
{
    return avi_index_room(avi) == 0;
}

/* Appends one chunk and its index entry; 0 or -1 with AVI_errno. */
int add_chunk(AVI_HANDLE *avi, Chunk kind, int32_t strn, const void *data, long bytes, bool key)
{
    if (avi->mode == AVI_MODE_READ) {
        AVI_errno = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (bytes < 0 || (data == nullptr && bytes > 0)) {
        AVI_errno = AVI_ERR_WRITE;
        return -1;
    }
    if (bytes + avi->pos + avi->n_idx * AVI_INDEX_ENTRY_BYTES + 32 > AVI_MAX_LEN) {
        AVI_errno = AVI_ERR_SIZELIM;
        return -1;
    }

    char tag[8];
    const char *suffix = kind == Chunk::Video ? "dc" : kind == Chunk::Audio ? "wb" : "tx";
    snprintf(tag, sizeof(tag), "%02d%s", static_cast<int>(strn % 100), suffix);
    uint32_t flags = (kind == Chunk::Audio || (kind == Chunk::Video && key)) ? AVI_KEY_FRAME_FLAG
                                                                             : 0;

    /* the index entry is made before the chunk is written */
    if (!grow_index(avi)) {
        AVI_errno = AVI_ERR_NO_MEM;
        return -1;
    }
    std::span<uint8_t> entry(avi->idx + avi->n_idx * AVI_INDEX_ENTRY_BYTES,
                             AVI_INDEX_ENTRY_BYTES);
    memcpy(entry.data(), tag, 4);
    put_le32(entry, 4, flags);
    put_le32(entry, 8, static_cast<uint32_t>(avi->pos));
    put_le32(entry, 12, static_cast<uint32_t>(bytes));
    avi->n_idx++;

    uint8_t head[kChunkHeader];
    memcpy(head, tag, 4);
    put_le32(std::span<uint8_t>(head), 4, static_cast<uint32_t>(bytes));
    static const uint8_t pad = 0;
    size_t len = static_cast<size_t>(bytes);
    bool ok = fwrite(head, 1, sizeof(head), avi->fdes) == sizeof(head) &&
              (len == 0 || fwrite(data, 1, len, avi->fdes) == len) &&
              ((len & 1) == 0 || fwrite(&pad, 1, 1, avi->fdes) == 1);
    if (!ok) {
        /* nothing of this chunk counts: withdraw its entry, go back */
        avi->n_idx--;
        fseeko(avi->fdes, static_cast<off_t>(avi->pos), SEEK_SET);
        AVI_errno = AVI_ERR_WRITE;
        return -1;
    }
    if (kind != Chunk::Audio) {
        avi->last_pos = avi->pos;
        avi->last_len = bytes;
    }
    avi->pos += static_cast<int64_t>(kChunkHeader + len + (len & 1));
    return 0;
}

int write_video(AVI_HANDLE *avi, int stream, const void *data, long bytes, int keyframe)
{
    AVI_VIDEO &v = avi->video[stream];
    AVI_VIDEO &other = avi->video[stream == 0 ? 1 : 0];
    if (v.frames == 0 && keyframe && other.frames > 0) {
        /* the stream starts later than the other one: say by how much */
        int64_t mine = video_usec(avi, stream);
        int64_t theirs = video_usec(avi, stream == 0 ? 1 : 0);
        v.start = (other.frames - 1) * theirs / mine;
    }
    if (add_chunk(avi, Chunk::Video, v.strn, data, bytes, keyframe != 0) != 0)
        return -1;
    v.frames++;
    return 0;
}

void set_video(AVI_HANDLE *avi, int stream, int width, int height, double fps,
               const char *compressor)
{
    if (avi == nullptr || avi->mode == AVI_MODE_READ)
        return;
    AVI_VIDEO &v = avi->video[stream];
    v.width = width;
    v.height = height;
    v.fps = fps;
    snprintf(v.compressor, sizeof(v.compressor), "%.4s", compressor != nullptr ? compressor : "");
    v.strn = avi->next_strn++;
}

void set_text(AVI_HANDLE *avi, int which, int format)
{
    if (avi == nullptr || avi->mode == AVI_MODE_READ)
        return;
    avi->text[which].format = format;
    avi->text[which].strn = avi->next_strn++;
}

int write_text(AVI_HANDLE *avi, int which, const void *data, long bytes)
{
    if (add_chunk(avi, Chunk::Text, avi->text[which].strn, data, bytes, false) != 0)
        return -1;
    avi->text[which].chunks++;
    return 0;
}

} // namespace

int avi_index_room(AVI_HANDLE *avi)
{
    if (avi->n_idx < avi->max_idx)
        return 0;
    int64_t cap = avi->max_idx + AVI_INDEX_GROW;
    void *p = realloc(avi->idx, static_cast<size_t>(cap) * AVI_INDEX_ENTRY_BYTES);
    if (p == nullptr)
        return -1;
    avi->idx = static_cast<uint8_t *>(p);
    avi->max_idx = cap;
    return 0;
}

void avi_handle_free(AVI_HANDLE *avi)
{
    free(avi->idx);
    free(avi->stream_buffer);
    free(avi->video_index);
    free(avi->audio_index);
    free(avi);
}

/* ---- writing ------------------------------------------------------------------ */

AVI_HANDLE *AVI_open_output_file(const char *filename)
{
    AVI_HANDLE *avi = static_cast<AVI_HANDLE *>(calloc(1, sizeof(AVI_HANDLE)));
    char *cache = static_cast<char *>(malloc(AVI_STREAM_BUFFER));
    if (avi == nullptr || cache == nullptr) {
        free(avi);
        free(cache);
        AVI_errno = AVI_ERR_NO_MEM;
        return nullptr;
    }
    avi->mode = AVI_MODE_WRITE;
    avi->stream_buffer = cache;

    /* An existing file of that name starts empty: a recording never keeps
     * bytes of an older one behind its own. The stream only writes: a
     * stream that may also read refills its cache from the card after every
     * seek of a header rewrite. */
    int fd = open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        /* the card is FAT: no hidden, system or read-only attribute */
        uint32_t attrs = 0;
        kx_ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attrs);
    }
    /* on the card, a stream whose writes fail once the card is pulled out */
    avi->fdes = fd >= 0 ? kx_card_fdopen(fd, filename, "wb") : nullptr;
    avi->fd = fd;
    if (avi->fdes == nullptr) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        free_handle(avi);
        errno = saved;
        AVI_errno = AVI_ERR_OPEN;
        return nullptr;
    }
    setvbuf(avi->fdes, avi->stream_buffer, _IOFBF, AVI_STREAM_BUFFER);

    static const uint8_t zeros[AVI_HEADER_BYTES] = {};
    if (fwrite(zeros, 1, sizeof(zeros), avi->fdes) != sizeof(zeros)) {
        fclose(avi->fdes);
        free_handle(avi);
        AVI_errno = AVI_ERR_WRITE;
        return nullptr;
    }
    avi->pos = AVI_HEADER_BYTES;
    return avi;
}

void AVI_set_video(AVI_HANDLE *avi, int width, int height, double fps, const char *compressor)
{
    set_video(avi, 0, width, height, fps, compressor);
}

void AVI_set_video2(AVI_HANDLE *avi, int width, int height, double fps, const char *compressor)
{
    set_video(avi, 1, width, height, fps, compressor);
}

void AVI_set_audio(AVI_HANDLE *avi, int channels, int rate, int bits, int format)
{
    if (avi == nullptr || avi->mode == AVI_MODE_READ)
        return;
    avi->audio.chans = channels;
    avi->audio.rate = rate;
    avi->audio.bits = bits;
    avi->audio.format = format;
    avi->audio.strn = avi->next_strn++;
}

void AVI_set_text(AVI_HANDLE *avi, int format)
{
    set_text(avi, AVI_TEXT_USER, format);
}

void AVI_set_text2(AVI_HANDLE *avi, int format)
{
    set_text(avi, AVI_TEXT_USER2, format);
}

void AVI_set_adas_text(AVI_HANDLE *avi, int format)
{
    set_text(avi, AVI_TEXT_ADAS, format);
}

int AVI_write_frame(AVI_HANDLE *avi, const void *data, long bytes, int keyframe)
{
    return write_video(avi, 0, data, bytes, keyframe);
}

int AVI_write_frame2(AVI_HANDLE *avi, const void *data, long bytes, int keyframe)
{
    return write_video(avi, 1, data, bytes, keyframe);
}

int AVI_write_audio(AVI_HANDLE *avi, const void *data, long bytes)
{
    if (add_chunk(avi, Chunk::Audio, avi->audio.strn, data, bytes, true) != 0)
        return -1;
    avi->audio.bytes += bytes;
    return 0;
}

int AVI_write_data(AVI_HANDLE *avi, const void *data, long bytes)
{
    return write_text(avi, AVI_TEXT_USER, data, bytes);
}

int AVI_write_data2(AVI_HANDLE *avi, const void *data, long bytes)
{
    return write_text(avi, AVI_TEXT_USER2, data, bytes);
}

int AVI_write_info(AVI_HANDLE *avi, const void *data, long bytes)
{
    return write_text(avi, AVI_TEXT_ADAS, data, bytes);
}

int AVI_dup_frame(AVI_HANDLE *avi)
{
    if (avi->mode == AVI_MODE_READ) {
        AVI_errno = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->last_pos == 0)
        return 0; /* nothing to repeat yet */
    if (!grow_index(avi)) {
        AVI_errno = AVI_ERR_NO_MEM;
        return -1;
    }
    std::span<uint8_t> entry(avi->idx + avi->n_idx * AVI_INDEX_ENTRY_BYTES,
                             AVI_INDEX_ENTRY_BYTES);
    memcpy(entry.data(), "00db", 4);
    put_le32(entry, 4, AVI_KEY_FRAME_FLAG);
    put_le32(entry, 8, static_cast<uint32_t>(avi->last_pos));
    put_le32(entry, 12, static_cast<uint32_t>(avi->last_len));
    avi->n_idx++;
    avi->must_use_index = 1;
    avi->video[0].frames++;
    return 0;
}

int AVI_update_header(AVI_HANDLE *avi)
{
    if (avi->mode == AVI_MODE_READ) {
        AVI_errno = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (!write_header(avi, false, avi->pos)) {
        fclose(avi->fdes);
        free_handle(avi);
        AVI_errno = AVI_ERR_WRITE;
        return -1;
    }
    return 0;
}

int AVI_close(AVI_HANDLE *avi)
{
    int ret = 0;
    if (avi->mode == AVI_MODE_WRITE) {
        /* idx1 at the write position */
        bool indexed = false;
        uint8_t head[kChunkHeader];
        memcpy(head, "idx1", 4);
        put_le32(std::span<uint8_t>(head), 4,
                 static_cast<uint32_t>(avi->n_idx * AVI_INDEX_ENTRY_BYTES));
        size_t idx_bytes = static_cast<size_t>(avi->n_idx) * AVI_INDEX_ENTRY_BYTES;
        if (fseeko(avi->fdes, static_cast<off_t>(avi->pos), SEEK_SET) == 0 &&
            fwrite(head, 1, sizeof(head), avi->fdes) == sizeof(head) &&
            (idx_bytes == 0 || fwrite(avi->idx, 1, idx_bytes, avi->fdes) == idx_bytes))
            indexed = true;
        int64_t file_end = avi->pos;
        if (indexed) {
            file_end += static_cast<int64_t>(kChunkHeader + idx_bytes);
        } else {
            AVI_errno = AVI_ERR_WRITE_INDEX;
            ret = -1;
        }
        if (!write_header(avi, indexed, file_end)) {
            AVI_errno = AVI_ERR_CLOSE;
            ret = -1;
        }
        /* nothing stays behind the index (a repaired file may have had a
         * half-written chunk there), and a short idx1 not behind the movi
         * data */
        if (fflush(avi->fdes) == 0)
            (void)ftruncate(avi->fd, static_cast<off_t>(indexed ? file_end : avi->pos));
    }
    fseeko(avi->fdes, 0, SEEK_END);
    if (fclose(avi->fdes) != 0 && avi->mode == AVI_MODE_WRITE) {
        /* the cache is written out here: a failure loses data */
        AVI_errno = AVI_ERR_CLOSE;
        ret = -1;
    }
    free_handle(avi);
    return ret;
}

long AVI_video_frames(const AVI_HANDLE *avi)
{
    return static_cast<long>(avi->video[0].frames);
}

double AVI_frame_rate(const AVI_HANDLE *avi)
{
    return avi->video[0].fps;
}

long AVI_bytes_remain(const AVI_HANDLE *avi)
{
    if (avi->mode == AVI_MODE_READ)
        return 0;
    return static_cast<long>(AVI_BYTES_REMAIN_BASE - avi->pos -
                             avi->n_idx * AVI_INDEX_ENTRY_BYTES);
}
