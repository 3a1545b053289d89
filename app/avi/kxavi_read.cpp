/*
 * kxavi_read.cpp - opening a recording: its header, its index, and the
 * repair of a recording that a power loss cut short.
 *
 * Callers: the card check and the file manager (repair of .tmp files at
 * start), and the players (through their demultiplexer).
 *
 * DESIGN: a closed recording is indexed from its idx1; one without an
 * index (cut short) by walking the movi list chunk by chunk. Only whole
 * chunks count: a chunk whose data runs past the end of the file is what
 * the power loss cut, and the walk stops in front of it. In repair mode
 * the handle becomes a writer whose write position is behind the last
 * whole chunk, so AVI_close puts the new idx1 and header on a file whose
 * every indexed chunk is really there.
 */
#include "kxavi.h"

#include "kx/le_bytes.h"
#include "kx_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kChunkHeader = 8;
constexpr uint32_t kFshStartCode = 0x1FF;
constexpr int kUserHeadBytes = 28;
constexpr uint8_t kNalAud = 9;
constexpr uint8_t kNalSps = 0x67;

uint32_t le32(const uint8_t *p)
{
    return kx::get_le32(std::span<const uint8_t>(p, 4), 0);
}

uint16_t le16(const uint8_t *p)
{
    return kx::get_le16(std::span<const uint8_t>(p, 2), 0);
}

bool read_at(FILE *f, int64_t off, void *buf, size_t len)
{
    return fseeko(f, static_cast<off_t>(off), SEEK_SET) == 0 && fread(buf, 1, len, f) == len;
}

AVI_HANDLE *fail(AVI_HANDLE *avi, int err)
{
    if (avi->fdes != nullptr)
        fclose(avi->fdes);
    avi_handle_free(avi);
    AVI_errno = err;
    return nullptr;
}

bool append_raw(AVI_HANDLE *avi, const char *id, uint32_t flags, int64_t pos, uint32_t len)
{
    if (avi_index_room(avi) != 0)
        return false;
    std::span<uint8_t> e(avi->idx + avi->n_idx * AVI_INDEX_ENTRY_BYTES, AVI_INDEX_ENTRY_BYTES);
    memcpy(e.data(), id, 4);
    kx::put_le32(e, 4, flags);
    kx::put_le32(e, 8, static_cast<uint32_t>(pos));
    kx::put_le32(e, 12, len);
    avi->n_idx++;
    return true;
}

const uint8_t *raw_entry(const AVI_HANDLE *avi, int64_t i)
{
    return avi->idx + i * AVI_INDEX_ENTRY_BYTES;
}

/* ---- header -------------------------------------------------------------------- */

/* Which stream the next "strf" describes. */
enum class Strf { None, Video, Audio, User, Adas };

/* Parses the hdrl list's data (behind its "hdrl" type). */
void parse_hdrl(AVI_HANDLE *avi, const uint8_t *h, size_t n, bool &have_vids0, bool &have_strf0)
{
    int strn = -1;
    int texts = 0;
    bool audio_seen = false;
    Strf next = Strf::None;
    int video_slot = -1;
    size_t at = 0;
    while (at + kChunkHeader <= n) {
        const uint8_t *c = h + at;
        uint32_t size = le32(c + 4);
        if (memcmp(c, "LIST", 4) == 0) {
            at += 12; /* enter the list: its chunks follow its type */
            continue;
        }
        const uint8_t *d = c + kChunkHeader;
        size_t avail = n - at - kChunkHeader;
        if (memcmp(c, "strh", 4) == 0 && avail >= 36) {
            strn++;
            next = Strf::None;
            if (memcmp(d, "vids", 4) == 0 && strn < AVI_MAX_VIDEO_STREAMS) {
                AVI_VIDEO &v = avi->video[strn];
                memcpy(v.compressor, d + 4, 4);
                v.compressor[4] = '\0';
                uint32_t scale = le32(d + 20), rate = le32(d + 24);
                if (scale != 0)
                    v.fps = static_cast<double>(rate) / scale;
                /* the writer says by how many frames a stream starts late */
                v.start = le32(d + 28);
                v.frames = le32(d + 32);
                v.strn = strn;
                video_slot = strn;
                next = Strf::Video;
                if (strn == 0)
                    have_vids0 = true;
            } else if (memcmp(d, "auds", 4) == 0 && !audio_seen) {
                audio_seen = true;
                avi->audio.strn = strn;
                avi->audio.bytes = le32(d + 32);
                next = Strf::Audio;
            } else if (memcmp(d, "txts", 4) == 0 && texts < 2) {
                AVI_TEXT &t = avi->text[texts == 0 ? AVI_TEXT_USER : AVI_TEXT_ADAS];
                t.strn = strn;
                t.chunks = le32(d + 32);
                if (texts == 0 && le32(d + 20) != 0)
                    avi->video[0].fps = static_cast<double>(le32(d + 24)) / le32(d + 20);
                next = texts == 0 ? Strf::User : Strf::Adas;
                texts++;
            }
        } else if (memcmp(c, "strf", 4) == 0) {
            switch (next) {
            case Strf::Video:
                if (avail >= 12) {
                    avi->video[video_slot].width = static_cast<int32_t>(le32(d + 4));
                    avi->video[video_slot].height = static_cast<int32_t>(le32(d + 8));
                    if (video_slot == 0)
                        have_strf0 = true;
                }
                break;
            case Strf::Audio:
                if (avail >= 16) {
                    avi->audio.format = le16(d);
                    avi->audio.chans = le16(d + 2);
                    avi->audio.rate = static_cast<int32_t>(le32(d + 4));
                    avi->audio.bits = le16(d + 14);
                    avi->audio.bytes *= avi->audio.chans * ((avi->audio.bits + 7) / 8);
                }
                break;
            case Strf::User:
                if (avail >= 4)
                    avi->text[AVI_TEXT_USER].format = static_cast<int32_t>(le32(d));
                break;
            case Strf::Adas:
                if (avail >= 4)
                    avi->text[AVI_TEXT_ADAS].format = static_cast<int32_t>(le32(d));
                break;
            case Strf::None:
                break;
            }
            next = Strf::None;
        }
        at += kChunkHeader + size + (size & 1);
    }
}

void make_tag(char out[5], int number, const char *suffix)
{
    snprintf(out, 5, "%02d%s", number % 100, suffix);
}

/* ---- walking movi ------------------------------------------------------------------ */

/* Whether a video chunk's data starts a key frame: its first NAL (behind an
 * access-unit delimiter) is a sequence parameter set. */
bool key_frame_at(FILE *f, int64_t data, uint32_t len)
{
    uint8_t b[8] = {};
    if (len < 5 || !read_at(f, data, b, len < 8 ? len : 8))
        return false;
    if (b[4] != kNalAud)
        return b[4] == kNalSps;
    uint8_t more[8] = {};
    if (len < 11 || !read_at(f, data + 8, more, len < 16 ? len - 8 : 8))
        return false;
    return more[2] == kNalSps;
}

/* Indexes the chunks of movi that are whole. false when out of memory. */
bool walk_movi(AVI_HANDLE *avi, int64_t file_size)
{
    FILE *f = avi->fdes;
    avi->n_idx = 0;
    int64_t frames[AVI_MAX_VIDEO_STREAMS] = {};
    int64_t audio_chunks = 0, audio_bytes = 0, user_chunks = 0, adas_chunks = 0;
    bool have_start = false;
    int64_t at = avi->movi_start;
    avi->pos = at;

    for (;;) {
        uint8_t head[kChunkHeader];
        if (!read_at(f, at, head, sizeof(head)))
            break;
        uint32_t len = le32(head + 4);
        if (memcmp(head, "LIST", 4) == 0) {
            at += 12; /* a rec list: its chunks follow its type */
            continue;
        }
        int64_t data = at + static_cast<int64_t>(kChunkHeader);
        if (data + len > file_size)
            break; /* cut by the power loss */
        uint32_t flags = 0;
        if (head[2] == 'd' && head[3] == 'c') {
            int slot = head[1] - '0';
            if (head[0] != '0' || slot < 0 || slot >= AVI_MAX_VIDEO_STREAMS)
                break;
            if (key_frame_at(f, data, len))
                flags = AVI_KEY_FRAME_FLAG;
            frames[slot]++;
        } else if (head[2] == 'w' && head[3] == 'b') {
            flags = AVI_KEY_FRAME_FLAG;
            audio_chunks++;
            audio_bytes += len;
        } else if (memcmp(head, avi->adas_tag, 4) == 0) {
            adas_chunks++;
        } else if (memcmp(head, avi->user_tag, 4) == 0) {
            uint8_t fsh[kUserHeadBytes];
            if (len < kUserHeadBytes || !read_at(f, data, fsh, sizeof(fsh)))
                break;
            if (le32(fsh) != kFshStartCode) {
                printf("PREMBLE ERROR:%#x, %#x", le32(fsh), kFshStartCode);
                break;
            }
            user_chunks++;
            avi->end_time = {le32(fsh + 12), le16(fsh + 26)};
            if (!have_start) {
                avi->start_time = avi->end_time;
                have_start = avi->start_time.sec != 0;
            }
        } else {
            break;
        }
        if (!append_raw(avi, reinterpret_cast<const char *>(head), flags, at, len))
            return false;
        at = data + len + (len & 1);
        /* the next chunk (or the new index) goes behind this whole one */
        avi->pos = at;
    }
    for (int s = 0; s < AVI_MAX_VIDEO_STREAMS; s++)
        avi->video[s].frames = frames[s];
    avi->audio_chunks = audio_chunks;
    /* the audio stream's length is its bytes, not its chunk count */
    avi->audio.bytes = audio_bytes;
    avi->text[AVI_TEXT_USER].chunks = user_chunks;
    avi->text[AVI_TEXT_ADAS].chunks = adas_chunks;
    return true;
}

/* Whether idx1 entry i names a chunk at its position taken with offset. */
bool entry_matches(AVI_HANDLE *avi, int64_t i, int64_t offset)
{
    const uint8_t *e = raw_entry(avi, i);
    uint8_t head[kChunkHeader];
    if (!read_at(avi->fdes, le32(e + 8) + offset, head, sizeof(head)))
        return false;
    return memcmp(head, e, 4) == 0 && le32(head + 4) == le32(e + 12);
}

bool is_video_id(const AVI_HANDLE *avi, const uint8_t *id)
{
    for (const char *tag : avi->video_tag)
        if (memcmp(id, tag, 3) == 0)
            return true;
    return false;
}

} // namespace

AVI_HANDLE *AVI_open_input_file(const char *filename, int build_index, int repair)
{
    printf("%s %d\n", __func__, repair);
    AVI_HANDLE *avi = static_cast<AVI_HANDLE *>(calloc(1, sizeof(AVI_HANDLE)));
    if (avi == nullptr) {
        AVI_errno = AVI_ERR_NO_MEM;
        return nullptr;
    }
    avi->mode = repair ? AVI_MODE_WRITE : AVI_MODE_READ;
    /* a FIFO or a device under a recording's name is refused, not waited on */
    avi->fdes = kx_fopen_regular(filename, repair ? "r+b" : "rb");
    if (avi->fdes == nullptr)
        return fail(avi, AVI_ERR_OPEN);
    avi->fd = fileno(avi->fdes);
    struct stat st;
    int64_t file_size = fstat(avi->fd, &st) == 0 ? st.st_size : 0;

    uint8_t riff[12];
    if (fread(riff, 1, sizeof(riff), avi->fdes) != sizeof(riff))
        return fail(avi, AVI_ERR_READ);
    if (strncasecmp(reinterpret_cast<char *>(riff), "RIFF", 4) != 0 ||
        strncasecmp(reinterpret_cast<char *>(riff) + 8, "AVI ", 4) != 0)
        return fail(avi, AVI_ERR_NO_AVI);

    /* the top-level chunks */
    std::vector<uint8_t> hdrl;
    bool have_hdrl = false, have_idx1 = false;
    int64_t at = 12;
    for (;;) {
        uint8_t head[kChunkHeader];
        if (!read_at(avi->fdes, at, head, sizeof(head)))
            break;
        uint32_t size = le32(head + 4);
        size += size & 1;
        int64_t data = at + static_cast<int64_t>(kChunkHeader);
        if (memcmp(head, "LIST", 4) == 0) {
            uint8_t type[4];
            if (!read_at(avi->fdes, data, type, 4))
                break;
            if (memcmp(type, "hdrl", 4) == 0) {
                /* the list's size is the card's word: never more than the file holds */
                if (size < 4 || data + size > file_size)
                    return fail(avi, AVI_ERR_READ);
                hdrl.resize(size - 4);
                if (!read_at(avi->fdes, data + 4, hdrl.data(), hdrl.size()))
                    return fail(avi, AVI_ERR_READ);
                have_hdrl = true;
            } else if (memcmp(type, "movi", 4) == 0) {
                avi->movi_start = data + 4;
                if (repair)
                    break;
            }
        } else if (memcmp(head, "idx1", 4) == 0 && !repair) {
            int64_t n = size / AVI_INDEX_ENTRY_BYTES;
            if (data + n * AVI_INDEX_ENTRY_BYTES > file_size)
                return fail(avi, AVI_ERR_READ); /* an index longer than the file */
            avi->idx = static_cast<uint8_t *>(malloc(static_cast<size_t>(n > 0 ? n : 1) *
                                                     AVI_INDEX_ENTRY_BYTES));
            if (avi->idx == nullptr)
                return fail(avi, AVI_ERR_NO_MEM);
            if (!read_at(avi->fdes, data, avi->idx,
                         static_cast<size_t>(n) * AVI_INDEX_ENTRY_BYTES))
                return fail(avi, AVI_ERR_READ);
            avi->n_idx = avi->max_idx = n;
            have_idx1 = true;
            printf("End of AVI Header\n");
            break;
        }
        at = data + size;
    }
    if (!have_hdrl)
        return fail(avi, AVI_ERR_NO_HDRL);
    if (avi->movi_start == 0)
        return fail(avi, AVI_ERR_NO_MOVI);

    bool have_vids0 = false, have_strf0 = false;
    parse_hdrl(avi, hdrl.data(), hdrl.size(), have_vids0, have_strf0);
    if (!have_vids0 || !have_strf0 || (!repair && avi->video[0].frames == 0))
        return fail(avi, AVI_ERR_NO_VIDS);
    for (int s = 0; s < AVI_MAX_VIDEO_STREAMS; s++)
        make_tag(avi->video_tag[s], s, "dc");
    bool has_audio = avi->audio.format != 0;
    make_tag(avi->audio_tag, has_audio ? avi->audio.strn : 99, "wb");
    if (!has_audio && !repair)
        avi->audio.strn = 99;
    if (!has_audio && repair)
        avi->audio.strn = 0; /* a repaired file gets no audio stream it did not have */
    make_tag(avi->user_tag, avi->text[AVI_TEXT_USER].strn, "tx");
    make_tag(avi->adas_tag, avi->text[AVI_TEXT_ADAS].strn, "tx");
    avi->next_strn = 0;
    for (int s = 0; s < AVI_MAX_VIDEO_STREAMS; s++)
        if (avi->video[s].strn >= avi->next_strn)
            avi->next_strn = avi->video[s].strn + 1;

    fseeko(avi->fdes, static_cast<off_t>(avi->movi_start), SEEK_SET);
    if (!build_index)
        return avi;

    /* index from idx1, with absolute or movi-relative positions */
    bool positions_relative = false;
    bool walk = repair || !have_idx1;
    if (!walk) {
        int64_t first = -1;
        for (int64_t i = 0; i < avi->n_idx && first < 0; i++)
            if (memcmp(raw_entry(avi, i), avi->video_tag[0], 3) == 0)
                first = i;
        if (first < 0)
            return fail(avi, AVI_ERR_NO_VIDS);
        if (entry_matches(avi, first, 0))
            positions_relative = false;
        else if (entry_matches(avi, first, avi->movi_start - 4))
            positions_relative = true;
        else
            walk = true;
        if (!walk) {
            avi->audio_chunks = 0;
            for (int64_t i = 0; i < avi->n_idx; i++)
                if (memcmp(raw_entry(avi, i), avi->audio_tag, 4) == 0)
                    avi->audio_chunks++;
        }
    }
    if (walk && !walk_movi(avi, file_size))
        return fail(avi, AVI_ERR_NO_MEM);

    if (!repair) {
        int64_t room = 0;
        for (const AVI_VIDEO &v : avi->video)
            room += v.frames;
        if (avi->video[0].frames == 0)
            return fail(avi, AVI_ERR_NO_VIDS);
        /* the counts are the header's words: there are never more entries
         * than the raw index holds */
        if (room > avi->n_idx)
            room = avi->n_idx;
        if (avi->audio_chunks > avi->n_idx)
            avi->audio_chunks = avi->n_idx;
        avi->video_index = static_cast<AVI_VIDEO_ENTRY *>(
            calloc(static_cast<size_t>(room), sizeof(AVI_VIDEO_ENTRY)));
        avi->audio_index = static_cast<AVI_AUDIO_ENTRY *>(
            calloc(static_cast<size_t>(avi->audio_chunks > 0 ? avi->audio_chunks : 1),
                   sizeof(AVI_AUDIO_ENTRY)));
        if (avi->video_index == nullptr || avi->audio_index == nullptr)
            return fail(avi, AVI_ERR_NO_MEM);
        /* entries name chunk headers, absolute or from the "movi" tag */
        int64_t offset = positions_relative ? avi->movi_start - 4 : 0;
        if (positions_relative)
            printf("AVI ioff:%d\n", static_cast<int>(avi->movi_start + 4));
        int64_t nv = 0, na = 0, before = 0;
        for (int64_t i = 0; i < avi->n_idx; i++) {
            const uint8_t *e = raw_entry(avi, i);
            int64_t pos = le32(e + 8) + offset + static_cast<int64_t>(kChunkHeader);
            uint32_t len = le32(e + 12);
            if (is_video_id(avi, e) && nv < room) {
                AVI_VIDEO_ENTRY &v = avi->video_index[nv++];
                memcpy(v.id, e, 4);
                v.flags = le32(e + 4);
                v.pos = pos;
                v.len = len;
            } else if (memcmp(e, avi->audio_tag, 4) == 0 && na < avi->audio_chunks) {
                AVI_AUDIO_ENTRY &a = avi->audio_index[na++];
                memcpy(a.id, e, 4);
                a.pos = pos;
                a.len = len;
                a.before = before;
                before += len;
            }
        }
        avi->video_count = nv;
        avi->audio_chunks = na;
        avi->audio.bytes = before;
    }
    avi->video_pos = 0;
    avi->audio_pos = 0;
    avi->audio_offset = 0;
    fseeko(avi->fdes, static_cast<off_t>(avi->movi_start), SEEK_SET);
    return avi;
}

/* ---- reading frames and audio ------------------------------------------------------ */

long AVI_read_frame(AVI_HANDLE *avi, uint8_t *buf, size_t bufsize, const char *id, int *keyframe)
{
    if (avi->mode == AVI_MODE_WRITE) {
        AVI_errno = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->video_index == nullptr) {
        AVI_errno = AVI_ERR_NO_IDX;
        return -1;
    }
    if (id == nullptr)
        id = "";
    size_t idlen = strnlen(id, 4);
    while (avi->video_pos < avi->video_count &&
           memcmp(avi->video_index[avi->video_pos].id, id, idlen) != 0)
        avi->video_pos++;
    if (avi->video_pos >= avi->video_count)
        return 0; /* the end of the index */
    const AVI_VIDEO_ENTRY &e = avi->video_index[avi->video_pos++];
    if (keyframe != nullptr)
        *keyframe = e.flags != 0;
    if (buf != nullptr) {
        /* the length is the card's word: it must fit the caller's buffer */
        if (e.len > bufsize) {
            fprintf(stderr, "kxavi: chunk %.4s of %u bytes at %lld is larger than the %zu-byte buffer\n",
                    e.id, e.len, static_cast<long long>(e.pos), bufsize);
            AVI_errno = AVI_ERR_READ;
            return -1;
        }
        if (!read_at(avi->fdes, e.pos, buf, e.len)) {
            AVI_errno = AVI_ERR_READ;
            return -1;
        }
    }
    return static_cast<long>(e.len);
}

long AVI_read_audio(AVI_HANDLE *avi, uint8_t *buf, long bytes)
{
    if (avi->mode == AVI_MODE_WRITE) {
        AVI_errno = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->audio_index == nullptr) {
        AVI_errno = AVI_ERR_NO_IDX;
        return -1;
    }
    long done = 0;
    while (done < bytes && avi->audio_pos < avi->audio_chunks) {
        const AVI_AUDIO_ENTRY &e = avi->audio_index[avi->audio_pos];
        int64_t left = static_cast<int64_t>(e.len) - avi->audio_offset;
        if (left <= 0) {
            avi->audio_pos++;
            avi->audio_offset = 0;
            continue;
        }
        long n = left < bytes - done ? static_cast<long>(left) : bytes - done;
        if (!read_at(avi->fdes, e.pos + avi->audio_offset, buf + done, static_cast<size_t>(n))) {
            AVI_errno = AVI_ERR_READ;
            return -1;
        }
        done += n;
        avi->audio_offset += n;
    }
    return done;
}
