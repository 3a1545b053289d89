/*
 * riff_walk.cpp - a checker of the recorder's AVI files (a test tool).
 *
 * Reads the whole file into memory and walks it on its own; it shares no
 * code with the writer beyond the little-endian readers, so a fault of the
 * writer is not mirrored here.
 */
#include "riff_walk.h"

#include "kx/le_bytes.h"
#include "kx_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t rd32(const std::vector<uint8_t> &b, size_t off)
{
    return kx::get_le32(std::span<const uint8_t>(b), off);
}

uint16_t rd16(const std::vector<uint8_t> &b, size_t off)
{
    return kx::get_le16(std::span<const uint8_t>(b), off);
}

// The result has four characters whatever the bytes are, zero bytes included, so callers may take
// substr(2) of it.
std::string cc(const std::vector<uint8_t> &b, size_t off)
{
    return std::string(reinterpret_cast<const char *>(b.data() + off), 4);
}

// A message longer than 255 characters is cut, not overrun.
std::string fmt(const char *f, auto... args)
{
    char line[256];
    snprintf(line, sizeof(line), f, args...);
    return line;
}

/* Keeps an error, or counts it past the walk's bound. */
void add_error(RiffReport &r, std::string text)
{
    // A max_errors of 0 means no bound. Past the bound only the count grows, and riff_walk turns
    // it into one closing line.
    if (r.max_errors != 0 && r.errors.size() >= r.max_errors)
        r.errors_past++;
    else
        r.errors.push_back(std::move(text));
}

/* Whether a list of n items is at the walk's bound: an error says so once. */
bool at_bound(RiffReport &r, size_t n, size_t bound, const char *what)
{
    // A bound of 0 switches the limit off. Callers stop their walk on true, which is what keeps
    // the message to one per list.
    if (bound == 0 || n < bound)
        return false;
    add_error(r, fmt("more than %zu %s: not walked further", bound, what));
    return true;
}

/* Reads a whole plain file; false with why for anything else (a folder, a
 * FIFO, a device: opened without waiting for a writer) or a read error. */
bool read_plain(const std::string &path, uint64_t max_bytes, std::vector<uint8_t> &b, std::string &why)
{
    int fd = kx_open_regular(path.c_str(), O_RDONLY, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        // errno is read before close, which may change it.
        why = kx_file_strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    const uint64_t bound = max_bytes != 0 ? max_bytes : UINT64_MAX;
    // Closes the descriptor and returns false, so a caller can return its result directly.
    auto too_large = [&](uint64_t size) {
        why = fmt("%llu bytes, more than the walker reads (%llu)", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(max_bytes));
        close(fd);
        return false;
    };
    // The size is tested before any reading, so an oversized file costs no memory.
    if (static_cast<uint64_t>(st.st_size) > bound)
        return too_large(static_cast<uint64_t>(st.st_size));
    b.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[1 << 16];
    ssize_t n;
    // A read interrupted by a signal comes back as -1 with EINTR; the loop goes round again
    // without adding bytes.
    while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            b.insert(b.end(), buf, buf + n);
        if (b.size() > bound) /* it grew while it was read */
            return too_large(b.size());
    }
    if (n < 0)
        why = strerror(errno);
    close(fd);
    // The loop leaves n at 0 only at the end of the file; a negative n is a read error, and why is
    // already set.
    return n == 0;
}

// Reads one stream's header list into a RiffStream and appends it to r.streams. The position there
// is the stream number that chunk ids refer to, so a list without strh is still appended, together
// with an error.
void walk_strl(const std::vector<uint8_t> &b, size_t off, size_t end, RiffReport &r)
{
    RiffStream s;
    bool have_strh = false;
    while (off + 8 <= end) {
        std::string id = cc(b, off);
        uint32_t len = rd32(b, off + 4);
        size_t data = off + 8;
        // A chunk that overruns ends the walk before the stream is appended, so the stream count
        // at the end of riff_walk can differ from avih as well.
        if (data + len > end) {
            add_error(r, fmt("%s in strl at %zu runs past its list", id.c_str(), off));
            return;
        }
        // A strh shorter than 56 bytes is treated as absent and ends in the "without strh" error.
        if (id == "strh" && len >= 56) {
            have_strh = true;
            s.type = cc(b, data);
            s.handler = cc(b, data + 4);
            s.scale = rd32(b, data + 20);
            s.rate = rd32(b, data + 24);
            s.start = rd32(b, data + 28);
            s.length = rd32(b, data + 32);
        } else if (id == "strf") {
            // The layout of strf depends on the stream type, which comes from strh, so strh has to
            // stand first; otherwise the format fields stay unset.
            if (s.type == "vids" && len >= 40) {
                s.width = rd32(b, data + 4);
                s.height = rd32(b, data + 8);
            } else if (s.type == "auds" && len >= 16) {
                s.format = rd16(b, data);
                s.channels = rd16(b, data + 2);
                s.sample_rate = rd32(b, data + 4);
                s.bits = rd16(b, data + 14);
            } else if (s.type == "txts" && len >= 4) {
                s.text_format = rd32(b, data);
            }
        }
        // RIFF chunks start at even distances, and the pad byte is not part of the length: a
        // 5-byte chunk at 100 has its data at 108 and the next header at 114, not 113.
        off = data + len + (len & 1);
    }
    if (!have_strh)
        add_error(r, "stream list without strh");
    r.streams.push_back(s);
}

// Takes the main header's fields from avih and passes each strl list on to walk_strl. It must run
// before walk_movi, which checks stream numbers against r.streams.
void walk_hdrl(const std::vector<uint8_t> &b, size_t off, size_t end, RiffReport &r)
{
    while (off + 8 <= end) {
        std::string id = cc(b, off);
        uint32_t len = rd32(b, off + 4);
        size_t data = off + 8;
        if (data + len > end) {
            add_error(r, fmt("%s in hdrl at %zu runs past the list", id.c_str(), off));
            return;
        }
        if (id == "avih") {
            if (len != 56)
                add_error(r, fmt("avih size %u, not 56", len));
            r.avih_usec = rd32(b, data);
            r.avih_flags = rd32(b, data + 12);
            r.avih_frames = rd32(b, data + 16);
            r.avih_streams = rd32(b, data + 24);
            r.avih_width = rd32(b, data + 32);
            r.avih_height = rd32(b, data + 36);
        } else if (id == "LIST" && len >= 4 && cc(b, data) == "strl") {
            // The chunk bound serves for streams too; there is no separate limit.
            if (at_bound(r, r.streams.size(), r.max_chunks, "streams"))
                return;
            // The first four data bytes are the list type, so the list's own chunks begin at data
            // + 4.
            walk_strl(b, data + 4, data + len, r);
        }
        off = data + len + (len & 1);
    }
}

// Accepts two decimal digits below the stream count and a known kind. With two streams "01wb"
// passes, while "02wb" and "1wbx" fail.
bool stream_id_ok(const std::string &id, size_t streams)
{
    if (id.size() != 4 || !isdigit(static_cast<unsigned char>(id[0])) ||
        !isdigit(static_cast<unsigned char>(id[1])))
        return false;
    size_t n = static_cast<size_t>((id[0] - '0') * 10 + (id[1] - '0'));
    std::string kind = id.substr(2);
    return n < streams && (kind == "dc" || kind == "db" || kind == "wb" || kind == "tx");
}

// Records each chunk of the movi list in file order. check_index later matches the index against
// these records, so movi has to come before idx1 in the file.
void walk_movi(const std::vector<uint8_t> &b, size_t off, size_t end, RiffReport &r)
{
    while (off + 8 <= end) {
        if (at_bound(r, r.chunks.size(), r.max_chunks, "chunks in the movi list"))
            return;
        RiffChunk c;
        c.id = cc(b, off);
        // The offset is that of the chunk header, counted from the start of the file; idx1 entries
        // are looked up by this same value.
        c.offset = static_cast<uint32_t>(off);
        c.length = rd32(b, off + 4);
        size_t data = off + 8;
        // A bad id is reported but the walk goes on, since the length still leads to the next
        // chunk.
        if (!stream_id_ok(c.id, r.streams.size()))
            add_error(r, fmt("movi chunk at %zu has id '%s'", off, c.id.c_str()));
        // With a length that overruns the list there is no telling where the next chunk starts, so
        // the walk ends here.
        if (data + c.length > end) {
            add_error(r, fmt("movi chunk %s at %zu (%u bytes) runs past the movi list",
                                   c.id.c_str(), off, c.length));
            return;
        }
        if ((c.length & 1) != 0 && b[data + c.length] != 0)
            add_error(r, fmt("odd chunk at %zu is not padded with a zero byte", off));
        // Key frames are found from the H.264 data itself, which lets check_index test the index
        // flags against the content.
        if (c.id.size() == 4 && c.id.substr(2) == "dc")
            c.idr = h264_has_idr(b.data() + data, c.length);
        r.chunk_count[c.id]++;
        r.chunks.push_back(c);
        off = data + c.length + (c.length & 1);
    }
    // Catches one to seven stray bytes too short for a header, and a final pad byte that lies
    // outside the list.
    if (off != end)
        add_error(r, fmt("movi list ends at %zu, its last chunk at %zu", end, off));
}

// Compares each 16-byte idx1 entry (id, flags, offset, length) with the chunk that walk_movi found
// at its offset. riff_walk stops at an idx1 that runs past the file, so the entries read here lie
// inside the buffer.
void check_index(const std::vector<uint8_t> &b, size_t off, uint32_t len, RiffReport &r)
{
    if (len % 16 != 0)
        add_error(r, fmt("idx1 size %u is not a multiple of 16", len));
    std::map<uint32_t, const RiffChunk *> by_offset;
    for (const RiffChunk &c : r.chunks)
        by_offset[c.offset] = &c;
    // A trailing piece shorter than 16 bytes is left unread: a length of 40 gives two entries, and
    // the size error above covers the rest.
    for (size_t e = off + 8; e + 16 <= off + 8 + len; e += 16) {
        // Twice the chunk bound leaves room for repeat entries, which add to the index without
        // adding chunks. A max_chunks of 0 stays unlimited here too.
        if (at_bound(r, r.index.size(), 2 * r.max_chunks, "idx1 entries"))
            return;
        RiffIndexEntry x{cc(b, e), rd32(b, e + 4), rd32(b, e + 8), rd32(b, e + 12)};
        r.index.push_back(x);
        auto it = by_offset.find(x.offset);
        if (it == by_offset.end()) {
            add_error(r, fmt("idx1 entry %zu (%s) points at %u, where no chunk starts",
                                   r.index.size() - 1, x.id.c_str(), x.offset));
            continue;
        }
        const RiffChunk &c = *it->second;
        std::string kind = x.id.substr(2);
        // Only the length is compared for a repeat, because the chunk it names carries another id,
        // such as "00dc".
        if (kind == "db") { /* a repeated frame names an earlier chunk */
            if (c.length != x.length)
                add_error(r, fmt("idx1 repeat at %u has length %u, chunk %u", x.offset,
                                       x.length, c.length));
            continue;
        }
        if (c.id != x.id || c.length != x.length) {
            add_error(r, fmt("idx1 entry %zu says %s/%u, the chunk at %u is %s/%u",
                                   r.index.size() - 1, x.id.c_str(), x.length, x.offset,
                                   c.id.c_str(), c.length));
            continue;
        }
        // Flag 16 marks a key frame. Audio chunks must carry it, as must "dc" chunks with an IDR
        // slice; other kinds must have flags 0.
        uint32_t want = 0;
        if (kind == "wb" || (kind == "dc" && c.idr))
            want = 16;
        if (x.flags != want)
            add_error(r, fmt("idx1 entry %zu (%s at %u) has flags %u, expected %u",
                                   r.index.size() - 1, x.id.c_str(), x.offset, x.flags, want));
    }
    // The count is compared only while there are no errors, as an earlier fault would often upset
    // it too. Repeats are taken off first: 12 entries with 2 repeats fit 10 chunks.
    if (r.index.size() != r.chunks.size() && r.errors.empty()) {
        size_t repeats = 0;
        for (const RiffIndexEntry &x : r.index)
            repeats += x.id.substr(2) == "db" ? 1 : 0;
        if (r.index.size() - repeats != r.chunks.size())
            add_error(r, fmt("idx1 has %zu entries for %zu chunks", r.index.size(),
                                   r.chunks.size()));
    }
}

} // namespace

// Looks for a start code 00 00 01 followed by a NAL unit of type 5, an IDR slice. The four-byte
// form is found one byte later: in 00 00 00 01 65 the match is at i = 1, and 0x65 & 0x1F is 5.
// Fewer than four bytes give false.
bool h264_has_idr(const uint8_t *data, size_t len)
{
    for (size_t i = 0; i + 3 < len; i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & 0x1F) == 5)
                return true;
            // Together with the loop's own step this moves past the three start code bytes.
            i += 2;
        }
    }
    return false;
}

// Walks the top-level chunks once, in file order, and collects findings in the report instead of
// stopping at the first. A report with read false means the file could not be loaded; otherwise
// errors holds faults and notes holds what may_be_cut excuses.
RiffReport riff_walk(const std::string &path, const RiffWalkOptions &opt)
{
    RiffReport r;
    r.max_errors = opt.max_errors;
    r.max_chunks = opt.max_chunks;
    std::vector<uint8_t> b;
    std::string why;
    if (!read_plain(path, opt.max_bytes, b, why)) {
        add_error(r, "cannot read: " + why);
        return r;
    }
    r.read = true;
    r.file_size = b.size();
    if (b.size() < 12 || cc(b, 0) != "RIFF" || cc(b, 8) != "AVI ") {
        add_error(r, "not a RIFF AVI file");
        return r;
    }
    r.riff_size = rd32(b, 4);
    // The RIFF size leaves out its own 8-byte header, so a 1008-byte file should say 1000.
    size_t riff_end = static_cast<size_t>(r.riff_size) + 8;
    if (riff_end != b.size()) {
        // Bytes behind the RIFF end are excused for a cut file; a RIFF size reaching past the file
        // is an error even then.
        if (opt.may_be_cut && riff_end < b.size())
            r.notes.push_back(fmt("RIFF covers %zu of %zu bytes", riff_end, b.size()));
        else
            add_error(r, fmt("RIFF size %u + 8 is not the file size %zu", r.riff_size,
                                   b.size()));
        // The loop below reads headers up to riff_end, so it must not lie behind the buffer's end.
        if (riff_end > b.size())
            riff_end = b.size();
    }

    bool seen_hdrl = false, seen_movi = false;
    // The first chunk follows "RIFF", the size and "AVI ", 12 bytes in all.
    size_t off = 12;
    while (off + 8 <= riff_end) {
        std::string id = cc(b, off);
        uint32_t len = rd32(b, off + 4);
        size_t data = off + 8;
        size_t end = data + len;
        if (end > b.size()) {
            // A list that was being written when the file was cut may overrun; its walk then ends
            // at the last byte of the file. Any other chunk that overruns ends the loop.
            if (!(opt.may_be_cut && id == "LIST")) {
                add_error(r, fmt("%s at %zu (%u bytes) runs past the file", id.c_str(),
                                       off, len));
                break;
            }
            r.notes.push_back(fmt("%s at %zu runs past the file end", id.c_str(), off));
            end = b.size();
        }
        if (id == "LIST" && cc(b, data) == "hdrl") {
            seen_hdrl = true;
            r.hdrl_size = len;
            walk_hdrl(b, data + 4, end, r);
        } else if (id == "LIST" && cc(b, data) == "movi") {
            seen_movi = true;
            r.movi_list_offset = static_cast<uint32_t>(off);
            r.movi_size = len;
            walk_movi(b, data + 4, end, r);
        } else if (id == "JUNK") {
            r.junk_offset = static_cast<uint32_t>(off);
            r.junk_end = static_cast<uint32_t>(end);
            // Keeps at most the first 128 bytes of the padding chunk, fewer when it is shorter.
            r.junk_head.assign(b.begin() + static_cast<long>(data),
                               b.begin() + static_cast<long>(std::min(end, data + 128)));
        } else if (id == "idx1") {
            r.has_idx1 = true;
            check_index(b, off, len, r);
        }
        off = end + (len & 1);
    }
    if (!seen_hdrl)
        add_error(r, "no hdrl list");
    if (!seen_movi)
        add_error(r, "no movi list");
    if (!r.has_idx1) {
        if (opt.may_be_cut)
            r.notes.push_back("no idx1");
        else
            add_error(r, "no idx1");
    }
    if (r.avih_streams != r.streams.size())
        add_error(r, fmt("avih says %u streams, hdrl lists %zu", r.avih_streams,
                               r.streams.size()));
    // Pushed directly, since add_error would count this line as one more dropped error; the list
    // can therefore hold max_errors + 1 entries.
    if (r.errors_past > 0)
        r.errors.push_back(fmt("and %zu more errors", r.errors_past));
    return r;
}

// Turns a report into text for people: a summary line, the streams, the chunk counts by id, then
// notes and errors. It checks nothing itself and also works on a report whose walk stopped early.
std::string riff_describe(const RiffReport &r)
{
    std::ostringstream o;
    o << "file " << r.file_size << " bytes, RIFF " << r.riff_size << ", movi " << r.movi_size
      << ", " << r.chunks.size() << " chunks, idx1 " << (r.has_idx1 ? "yes" : "no") << " ("
      << r.index.size() << " entries), avih flags " << r.avih_flags << " frames "
      << r.avih_frames << " streams " << r.avih_streams << "\n";
    for (size_t i = 0; i < r.streams.size(); i++) {
        const RiffStream &s = r.streams[i];
        o << "  stream " << i << ": " << s.type << "/" << s.handler << " scale " << s.scale
          << " rate " << s.rate << " length " << s.length;
        if (s.type == "vids")
            o << " " << s.width << "x" << s.height << " start " << s.start;
        if (s.type == "auds")
            o << " " << s.channels << "ch " << s.sample_rate << " Hz " << s.bits << " bit";
        o << "\n";
    }
    for (const auto &[id, n] : r.chunk_count)
        o << "  " << id << ": " << n << "\n";
    for (const std::string &n : r.notes)
        o << "  note: " << n << "\n";
    for (const std::string &e : r.errors)
        o << "  ERROR: " << e << "\n";
    return o.str();
}
