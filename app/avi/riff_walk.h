/*
 * riff_walk.h - a checker of the recorder's AVI files (a test tool).
 *
 * Walks a file's RIFF structure independently of the writer: the RIFF and
 * list sizes, the header lists, every movi chunk (id, length, even padding),
 * and the idx1 entries (each must name a chunk that is really at its offset
 * with its length; key-frame flags must match the chunk: H.264 chunks with
 * an IDR slice and every audio chunk are flagged 16, others 0).
 *
 * A file cut short (no idx1, header from the last in-place update) is
 * walked as far as its data goes; what it lacks is reported, not failed,
 * when the caller says the file may be cut.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RiffStream {
    std::string type;    /* "vids", "auds", "txts" */
    std::string handler; /* "H264", "WAV2", "USER", "ADAS" */
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t width = 0, height = 0;        /* video */
    uint16_t format = 0, channels = 0;     /* audio */
    uint32_t sample_rate = 0;              /* audio */
    uint16_t bits = 0;                     /* audio */
    uint32_t text_format = 0;              /* text */
};

struct RiffChunk {
    std::string id;
    uint32_t offset = 0; /* absolute offset of the chunk's id */
    uint32_t length = 0;
    bool idr = false;    /* H.264 data holding an IDR slice */
};

struct RiffIndexEntry {
    std::string id;
    uint32_t flags = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct RiffReport {
    std::vector<std::string> errors; /* empty: the file is sound */
    std::vector<std::string> notes;  /* what a cut file lacks */
    bool read = false;               /* false: not a plain file, or unreadable (errors say) */

    uint64_t file_size = 0;
    uint32_t riff_size = 0;
    uint32_t hdrl_size = 0;
    uint32_t avih_usec = 0, avih_flags = 0, avih_frames = 0, avih_streams = 0;
    uint32_t avih_width = 0, avih_height = 0;
    std::vector<RiffStream> streams;
    uint32_t junk_offset = 0, junk_end = 0;
    std::vector<uint8_t> junk_head; /* the first bytes of the JUNK data */
    uint32_t movi_list_offset = 0, movi_size = 0;
    std::vector<RiffChunk> chunks;
    std::map<std::string, int> chunk_count; /* by id */
    bool has_idx1 = false;
    std::vector<RiffIndexEntry> index;

    size_t max_errors = 0;          /* the walk's bound on errors kept (0: none) */
    size_t max_chunks = 0;          /* its bound on chunks, streams and entries (0: none) */
    size_t errors_past = 0;         /* errors past max_errors, counted only */

    bool ok() const { return errors.empty(); }
    int count(const std::string &id) const
    {
        auto it = chunk_count.find(id);
        return it == chunk_count.end() ? 0 : it->second;
    }
};

struct RiffWalkOptions {
    bool may_be_cut = false; /* no idx1 and a movi list that ends early are fine */
    /* Bounds for a file of unknown origin (0: none): a file larger than
     * max_bytes is not read (an error says so); a movi list of more than
     * max_chunks chunks, an index of more than twice as many entries, or a
     * header list of more than max_chunks streams is walked no further
     * (an error says so); errors past max_errors are counted, not kept
     * (the last error says how many more there were). */
    uint64_t max_bytes = 0;
    size_t max_chunks = 0;
    size_t max_errors = 0;
};

RiffReport riff_walk(const std::string &path, const RiffWalkOptions &opt = {});

/* True when an H.264 Annex-B buffer holds an IDR slice (NAL type 5). */
bool h264_has_idr(const uint8_t *data, size_t len);

/* A few lines describing the report, for tools and failing tests. */
std::string riff_describe(const RiffReport &r);
