/*
 * card_recordings.cpp - the card's recordings as the launcher's part reads
 * them: what each start did to those the card held, the summary's checks
 * of the run's own (our RIFF walker and ffprobe, under one bound), the
 * cameras they hold, and the card care (impacts and their event files, and
 * what the file manager deleted and kept on a card with history).
 */
#include "scenario.h"

#include "board_files.h"
#include "board_records.h"
#include "dvr_fileman.h"
#include "ffprobe_check.h"
#include "kx_board.h"
#include "kx_card.h"
#include "kx_file.h"
#include "recording_fixture.h"
#include "riff_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

/* Host folder of the card's top, mounted or not. */
std::string card_top()
{
    char folder[4096];
    return kx_card_is_mounted() ? kx_path("/mnt/mmc")
           : kx_card_folder_r(folder, sizeof(folder)) == 0 ? std::string(folder)
                                                           : std::string();
}

bool is_history(const std::vector<std::string> &history, const std::string &board_path)
{
    return std::binary_search(history.begin(), history.end(), board_path);
}

} // namespace

namespace {

/* What the summary's checks of the card's recordings (the RIFF walker,
 * ffprobe) may spend together: their own CPU time (the walker's in the
 * part, ffprobe's in its own process), so that a host busy with other work
 * slows them without cutting them short while a file that keeps one of
 * them working is cut off; and by the clock, however busy the host, so that
 * the summary comes in bounded time of a stop or of the drive's end
 * however many recordings the card holds. What the checks did not reach is
 * said. */
constexpr int kRecordingChecksMs = 10000;
constexpr int kRecordingChecksWallMs = 60000;

/* What the summary looks at of the card, whatever the board put on it: the
 * names of a folder (a card in use holds hundreds of recordings in each,
 * a large one a few thousand), and in a recording what the writers make of
 * one (a normal recording rolls over at 68 MiB, an event file lasts its
 * window, of some 4,000 chunks in half a minute); past these it is said
 * not to be looked at or walked. */
constexpr size_t kCardFolderEntries = 16384;
constexpr RiffWalkOptions kRecordingWalk = {
    .may_be_cut = false, .max_bytes = uint64_t{256} << 20, .max_chunks = 262144, .max_errors = 64};
/* The least share of the checks' CPU time ffprobe is given for a
 * recording while that much is left: many times what it takes. */
constexpr long long kProbeShareLeastMs = 2000;

/* What a recording the checks did not reach is said to lack: their CPU
 * time, or their time by the clock. */
std::string out_of_time(bool by_clock)
{
    return by_clock ? "the summary's checks had taken their " + std::to_string(kRecordingChecksWallMs / 1000) +
                          " s by the clock"
                    : "the summary's checks had used their " + std::to_string(kRecordingChecksMs / 1000) +
                          " s of CPU time";
}

/* The CPU time the calling thread has used, in ms. */
long long thread_cpu_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/* The summary's checks' time as they spend it: kRecordingChecksMs of their
 * own CPU time, kRecordingChecksWallMs by the clock. */
class ChecksTime {
  public:
    ChecksTime() : wall_end_(now_ms() + kRecordingChecksWallMs) {}
    long long cpu_left() const { return kRecordingChecksMs - cpu_used_; }
    long long wall_left() const { return wall_end_ - now_ms(); }
    bool left() const { return cpu_left() > 0 && wall_left() > 0; }
    /* which ran out: the time by the clock (else the CPU time) */
    bool by_clock() const { return wall_left() <= 0; }
    void spent(long long cpu_ms) { cpu_used_ += cpu_ms; }
    /* f run in this thread, the CPU time it took counted */
    template <typename F> void spend(F &&f)
    {
        const long long from = thread_cpu_ms();
        f();
        spent(thread_cpu_ms() - from);
    }

  private:
    long long cpu_used_ = 0;
    long long wall_end_;
};

/* A recording's share of the checks' time, as it is said: "2.5 s". */
std::string share_said(int ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

/* A recording file of the card: its folder and name, where the launcher
 * reads it, its size and time of last change. */
struct CardEntry {
    std::string name; /* "normal/<file>" */
    std::string host;
    long long bytes = 0;
    long long changed_ns = 0;
};

/* The card's recording files (.avi, and .tmp while open or cut short) of
 * its three folders, in the order of their names; each name is looked at,
 * not opened. At most kCardFolderEntries names of each folder are looked
 * at: those past them are counted in left_out, by folder. */
std::vector<CardEntry> card_entries(std::map<std::string, size_t> *left_out = nullptr)
{
    namespace fs = std::filesystem;
    std::vector<CardEntry> out;
    const std::string card = card_top();
    if (card.empty())
        return out;
    for (const char *sub : {"event", "normal", "parking"}) {
        const BoardListing listed = board_list(card + "/" + sub, kCardFolderEntries);
        if (left_out != nullptr && listed.left > 0)
            (*left_out)[sub] += listed.left;
        for (const BoardEntry &e : listed.entries) {
            const fs::path name(e.name);
            if (name.extension() != ".avi" && name.extension() != ".tmp")
                continue;
            CardEntry c{std::string(sub) + "/" + e.name, card + "/" + sub + "/" + e.name};
            c.bytes = e.kind == BoardKind::File ? e.size : 0;
            c.changed_ns = e.changed_ns;
            out.push_back(std::move(c));
        }
    }
    std::sort(out.begin(), out.end(), [](const CardEntry &a, const CardEntry &b) { return a.name < b.name; });
    return out;
}

/* The card's recordings by name, with their size and time of last change. */
std::map<std::string, std::pair<long long, long long>> card_listing()
{
    std::map<std::string, std::pair<long long, long long>> listing;
    for (const CardEntry &e : card_entries())
        listing[e.name] = {e.bytes, e.changed_ns};
    return listing;
}

/* Whether torvan's file manager removes the card's recording name ("normal/
 * <file>") of bytes at its next start, by its own rule: when it lists the
 * normal and event folders it removes each recording, named as recordings
 * are, of FILEMAN_SMALL_FILE_KIB whole KiB or less (those under 1 KiB
 * count as 1): a file a rollover opened just before the power went. */
bool removed_at_next_start(const std::string &name, long long bytes)
{
    const size_t slash = name.find('/');
    const std::string folder = name.substr(0, slash);
    if (slash == std::string::npos || (folder != "normal" && folder != "event"))
        return false;
    const long long kib = bytes < 1024 ? 1 : bytes / 1024;
    if (kib > FILEMAN_SMALL_FILE_KIB)
        return false;
    regex_t re;
    if (regcomp(&re, FILEMAN_RECORD_PATTERN, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return false;
    const bool named = regexec(&re, name.c_str() + slash + 1, 0, nullptr, 0) == 0;
    regfree(&re);
    return named;
}

} // namespace

void Board::note_card_at_power_on()
{
    card_at_power_on_ = card_listing();
    card_seen_at_power_on_ = true;
}

void Board::follow_recordings()
{
    /* a recording a cut left open before the run is none of this run's */
    for (const std::string &name : recordings_open([this](const std::string &n) {
             return torvan_opened_.count(n) != 0 || card_at_power_on_.count(n + ".tmp") != 0;
         }))
        if (torvan_opened_.size() < kMaxOpened)
            torvan_opened_.insert(name);
}

/* ---- what a start does to the card's recordings ----------------------------------- */

namespace {

/* How long the launcher waits, once torvan records, for torvan's log to say
 * why each recording that went at its start went: its file manager logs
 * each removal before it makes it, and the log daemon writes it at once. */
constexpr int kStartWordMs = 5000;
/* The most recordings a start's line names of each kind of what became of
 * them (a card's earlier days can go by the hundred): the rest counted. */
constexpr size_t kStartNamesSaid = 12;
/* The most removals of torvan's log kept for a start's line: a folder's
 * names are looked at up to kCardFolderEntries. */
constexpr size_t kMaxRemovals = 3 * kCardFolderEntries;

/* A recording's size as a start's line says it: "512 bytes", "29 KiB"
 * (whole KiB, as torvan's file manager counts them), "2.7 MB". */
std::string start_size(long long bytes)
{
    char text[32];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%lld bytes", bytes);
    else if (bytes < 1000000)
        snprintf(text, sizeof text, "%lld KiB", bytes / 1024);
    else
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

/* names as a start's line lists them: the first kStartNamesSaid, then
 * how many more */
std::string start_names(const std::vector<std::string> &names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < kStartNamesSaid; i++)
        text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kStartNamesSaid)
        text += " and " + std::to_string(names.size() - kStartNamesSaid) + " more";
    return text;
}

/* What became of a recording the card held at a start, as a start's line
 * groups them, in the line's order. */
enum class Became { PutBack, Repaired, RepairedThenSmall, Small, Unrepaired, Changed, Gone };
constexpr Became kBecameAll[] = {Became::PutBack,    Became::Repaired, Became::RepairedThenSmall, Became::Small,
                                 Became::Unrepaired, Became::Changed,  Became::Gone};

const char *became_said(Became b)
{
    switch (b) {
    case Became::PutBack: return "put back from lost+found by the launcher's check of the card before it";
    case Became::Repaired: return "repaired (a cut had left them open)";
    case Became::RepairedThenSmall:
        return "repaired, then removed by torvan's file manager as 64 KiB or less (its log says so)";
    case Became::Small: return "removed by torvan's file manager as 64 KiB or less (its log says so)";
    case Became::Unrepaired: return "not repaired: removed by torvan's file manager (its log says so)";
    case Became::Changed: return "changed";
    case Became::Gone: return "gone, with no word of torvan's log on them";
    }
    return "";
}

} // namespace

void Board::note_card_removal(const std::string &line)
{
    /* the file manager's own words, each with the recording's board path:
     * "Remove Small file! file:/mnt/mmc/normal/<file> size:29KB" for one
     * of 64 KiB or less, "remove (/mnt/mmc/normal,<file>)" for a cut one
     * it could not repair */
    constexpr std::string_view kSmall = "Remove Small file! file:/mnt/mmc/", kSize = " size:",
                               kUnrepaired = "remove (/mnt/mmc/";
    std::string name;
    bool small = false;
    if (const size_t at = line.find(kSmall); at != std::string::npos) {
        const size_t from = at + kSmall.size(), size = line.find(kSize, from);
        if (size == std::string::npos)
            return;
        name = line.substr(from, size - from);
        small = true;
    } else if (const size_t at = line.find(kUnrepaired); at != std::string::npos) {
        const size_t from = at + kUnrepaired.size(), comma = line.find(',', from), close = line.find(')', from);
        if (comma == std::string::npos || close == std::string::npos || close < comma)
            return;
        name = line.substr(from, comma - from) + "/" + line.substr(comma + 1, close - comma - 1);
    } else {
        return;
    }
    if (card_removed_.size() < kMaxRemovals || card_removed_.count(name) != 0)
        card_removed_[name] = small;
}

void Board::card_start_begin(const std::string &when)
{
    card_start_say(true, true); /* an earlier one the board did not come to record after */
    if (!kx_card_is_inserted())
        return;
    collect_decisions(); /* torvan's words before this start are not its */
    card_removed_.clear();
    card_at_start_ = CardAtStart{when, card_listing(), {}, false, 0, !card_start_begun_, since_start()};
    card_start_begun_ = true;
}

void Board::card_start_recording()
{
    if (!card_at_start_ || card_at_start_->after_taken)
        return;
    card_at_start_->after = card_listing();
    card_at_start_->after_taken = true;
    card_at_start_->say_by_ms = now_ms() + kStartWordMs;
}

void Board::card_start_say(bool now, bool superseded)
{
    if (!card_at_start_)
        return;
    CardAtStart &s = *card_at_start_;
    if (!s.after_taken) {
        if (!now)
            return;
        s.after = card_listing(); /* torvan did not come to record: the card as it is */
        s.after_taken = true;
    }
    collect_decisions();
    size_t kept = 0;
    std::map<Became, std::vector<std::string>> became;
    for (const auto &[name, was] : s.before) {
        const std::string what = name + " (" + start_size(was.first) + ")";
        const auto still = s.after.find(name);
        if (still != s.after.end() && still->second != was) {
            became[Became::Changed].push_back(name + " (" + start_size(was.first) + ", now " +
                                              start_size(still->second.first) + ")");
        } else if (still != s.after.end()) {
            /* as it was, where a folder the launcher put back from
             * lost+found holds it at the run's first start */
            const std::string folder = name.substr(0, name.find('/'));
            if (s.first && std::any_of(card_put_back_.begin(), card_put_back_.end(),
                                       [&folder](const std::string &f) { return f.empty() || f == folder; }))
                became[Became::PutBack].push_back(name);
            else
                kept++;
        } else if (name.ends_with(".tmp")) {
            /* one a cut left open: repaired under its .avi name, and then
             * perhaps removed by the file manager's rule on size */
            const std::string avi = name.substr(0, name.size() - 4) + ".avi";
            const auto repaired = s.after.find(avi);
            const auto removed = card_removed_.find(avi);
            if (repaired != s.after.end() && s.before.count(avi) == 0)
                became[Became::Repaired].push_back(what + " as " + avi + " (" +
                                                   start_size(repaired->second.first) + ")");
            else if (removed != card_removed_.end() && removed->second)
                became[Became::RepairedThenSmall].push_back(what + " as " + avi);
            else if (card_removed_.count(name) != 0 && !card_removed_[name])
                became[Became::Unrepaired].push_back(what);
            else
                became[Became::Gone].push_back(what);
        } else if (const auto removed = card_removed_.find(name); removed != card_removed_.end()) {
            became[removed->second ? Became::Small : Became::Unrepaired].push_back(what);
        } else {
            became[Became::Gone].push_back(what);
        }
    }
    /* torvan's word on what went may still be on its way */
    if (!became[Became::Gone].empty() && !now && now_ms() < s.say_by_ms)
        return;
    std::string line;
    if (s.before.empty()) {
        line = "none held";
    } else {
        /* the scenario's own among them, put on the card before the board's start */
        const size_t own = static_cast<size_t>(std::count_if(
            s.before.begin(), s.before.end(), [this](const auto &held) { return scenario_own_.count(held.first) != 0; }));
        line = std::to_string(s.before.size()) + " held" +
               (own > 0 ? " (" + std::to_string(own) + " of them the scenario's own, put on the card before the board's "
                          "start)"
                        : std::string()) +
               ", " + std::to_string(kept) + " kept as they were";
        for (const Became b : kBecameAll)
            if (!became[b].empty())
                line += std::string("; ") + became_said(b) + ": " + start_names(became[b]);
    }
    char at[64];
    snprintf(at, sizeof at, " at %.1f s: ", s.at_s);
    const bool start = s.when == "start";
    card_start_lines_.push_back((start ? "the card's recordings at the board's start" : "the card's recordings when "
                                                                                        "it was put in") +
                                std::string(at) + line);
    /* one said as the next start begins is said with its own moment */
    if (superseded)
        note(card_start_lines_.back());
    else
        note((start ? "the card's recordings at this start: " : "the card's recordings when it was put in: ") + line);
    card_at_start_.reset();
}

/* The card's recordings, checked under one bound of the checks' time, the
 * run's own first and of them those torvan was seen to open first: the RIFF
 * walker (with the times of their frames) and ffprobe on those torvan
 * opened, then on the run's others (a file a board program put on the card
 * meanwhile counts as the run's), then the RIFF walker on the recordings of
 * the launcher's earlier days. Those the card held before the run are only
 * listed: a card in use holds hundreds. */
const std::vector<Board::CardRecording> &Board::checked_recordings()
{
    using Age = CardRecording::Age;
    if (card_checked_)
        return card_recordings_;
    card_checked_ = true;
    ChecksTime checks;
    for (CardEntry &e : card_entries(&card_left_out_)) {
        CardRecording r{e.name, e.host, e.bytes};
        const std::string board_path = "/mnt/mmc/" + e.name;
        const auto before = card_at_power_on_.find(e.name);
        if (is_history(history_normal_, board_path) || is_history(history_event_, board_path))
            r.age = Age::History;
        else if (!card_seen_at_power_on_ ||
                 (before != card_at_power_on_.end() && before->second == std::make_pair(e.bytes, e.changed_ns)))
            r.age = Age::Earlier;
        r.opened = r.age == Age::Run && torvan_opened_.count(e.name.substr(0, e.name.rfind('.'))) != 0;
        card_recordings_.push_back(std::move(r));
    }
    /* each check's own CPU time counted; none started once the time is out */
    auto time_left = [&checks, this] {
        if (checks.left())
            return true;
        checks_out_by_clock_ = checks.by_clock();
        return false;
    };
    /* each file held open while it is read: what its name names meanwhile
     * does not matter, and a FIFO or a folder named like a recording is no
     * file */
    auto walk = [](CardRecording &r) {
        r.walked = true;
        BoardFile file(r.host);
        if (!file.ok()) {
            r.unread = std::string("not read: ") + kx_file_strerror(file.error());
            return;
        }
        RiffWalkOptions how = kRecordingWalk;
        how.may_be_cut = r.name.ends_with(".tmp");
        const RiffReport walked = riff_walk(file.name(), how);
        if (!walked.read) {
            r.unread = walked.errors.front();
            return;
        }
        r.bytes = file.size();
        r.riff_errors = walked.errors;
        r.declared = walked.streams;
        /* a sound file's chunks are those a walk of a cut one finds (a .tmp
         * was walked as a cut one already) */
        const bool walked_as_cut = walked.ok() || how.may_be_cut;
        how.may_be_cut = true;
        r.timed = walked_as_cut ? recording_frame_times(file.name(), walked, &r.first, &r.last)
                                : recording_frame_times(file.name(), riff_walk(file.name(), how), &r.first, &r.last);
    };
    /* ffprobe reads each as an AVI file and nothing else, with no
     * capability (ffprobe_read_held): a file the board made may be anything
     * under a recording's name. Each has its share of the CPU time left
     * (what one did not use goes to those after it), and no less than
     * kProbeShareLeastMs of it where there are many, so that a file that
     * keeps ffprobe working leaves the others theirs; by the clock, what is
     * left of the checks' time. */
    auto probe = [&checks, &time_left](const std::vector<CardRecording *> &to_probe) {
        for (size_t i = 0; i < to_probe.size() && time_left(); i++) {
            CardRecording &r = *to_probe[i];
            BoardFile file(r.host);
            if (!file.ok()) {
                r.unread = std::string("not read: ") + kx_file_strerror(file.error());
                continue;
            }
            const long long left = checks.cpu_left();
            const int share = static_cast<int>(std::max(left / static_cast<long long>(to_probe.size() - i),
                                                        std::min<long long>(left, kProbeShareLeastMs)));
            const int wall = static_cast<int>(std::max<long long>(1, checks.wall_left()));
            FfprobeReading reading = ffprobe_read_held(file.fd(), "avi", FfprobeBound{share, wall});
            /* a text stream as its header says, never as ffprobe guessed it from its bytes */
            ffprobe_as_declared(reading.streams, r.declared);
            checks.spent(reading.cpu_ms);
            r.probed = true;
            r.probe_finished = reading.finished;
            r.probe_out_of_cpu = reading.out_of_cpu;
            r.probe_share_ms = share;
            r.probe_line = ffprobe_describe(reading);
            for (auto stream : reading.streams)
                if (stream["codec_type"] == "video")
                    r.videos.emplace_back(stream["width"] + "x" + stream["height"], stream["avg_frame_rate"]);
        }
    };
    /* those torvan opened, then the run's others */
    for (const bool opened : {true, false}) {
        std::vector<CardRecording *> to_probe;
        for (CardRecording &r : card_recordings_)
            if (r.age == Age::Run && r.opened == opened && time_left()) {
                checks.spend([&r, &walk] { walk(r); });
                if (r.unread.empty())
                    to_probe.push_back(&r);
            }
        if (ffprobe_available())
            probe(to_probe);
    }
    for (CardRecording &r : card_recordings_)
        if (r.age == Age::History && time_left())
            checks.spend([&r] {
                r.walked = true;
                BoardFile file(r.host);
                r.riff_errors =
                    file.ok() ? riff_walk(file.name(), kRecordingWalk).errors : std::vector<std::string>{"not read"};
            });
    return card_recordings_;
}

std::vector<std::string> Board::recordings()
{
    using Age = CardRecording::Age;
    std::vector<std::string> out;
    const std::vector<CardRecording> &recs = checked_recordings();
    char line[512];

    /* the launcher's earlier days, walked by the RIFF walker */
    if (!history_normal_.empty() || !history_event_.empty()) {
        int left = 0, walked = 0, faulty = 0;
        for (const CardRecording &r : recs)
            if (r.age == Age::History) {
                left++;
                walked += r.walked ? 1 : 0;
                faulty += r.walked && !r.riff_errors.empty() ? 1 : 0;
            }
        std::string text = "recordings of earlier days left on the card: " + std::to_string(left) + ", ";
        if (walked < left)
            text += std::to_string(walked) + " walked: ";
        text += faulty == 0 ? "all RIFF ok" : std::to_string(faulty) + " FAULTY";
        if (walked < left)
            text += ", " + std::to_string(left - walked) + " not walked (" + out_of_time(checks_out_by_clock_) + ")";
        out.push_back(text + " (by the RIFF walker, not ffprobe)");
    }

    for (const auto &[folder, n] : card_left_out_)
        out.push_back(folder + "/: " + std::to_string(n) + " more names not looked at (the summary looks at " +
                      std::to_string(kCardFolderEntries) + " a folder)");

    /* one line each: what the card held before the run only listed, the
     * run's own checked */
    for (const CardRecording &r : recs) {
        if (r.age == Age::History)
            continue;
        if (r.age == Age::Earlier) {
            snprintf(line, sizeof(line), "%s  %.1f MB  %s: not checked", r.name.c_str(),
                     static_cast<double>(r.bytes) / 1e6,
                     scenario_own_.count(r.name) != 0 ? "the scenario's own, put on the card before the board's start"
                                                      : "on the card before this run");
            out.push_back(line);
            continue;
        }
        const bool cut = r.name.ends_with(".tmp");
        /* torvan's own rule for a recording this small, said with it */
        const std::string small =
            !removed_at_next_start(r.name, r.bytes) ? ""
            : cut ? "  (64 KiB or less: if no larger once repaired at the board's next start, torvan's file manager "
                    "removes it then)"
                  : "  (64 KiB or less: torvan's file manager removes it at the board's next start)";
        if (!r.walked) {
            snprintf(line, sizeof(line), "%s  %.1f MB  not checked: %s", r.name.c_str(),
                     static_cast<double>(r.bytes) / 1e6, out_of_time(checks_out_by_clock_).c_str());
            out.push_back(line + small);
            continue;
        }
        if (!r.unread.empty()) {
            out.push_back(r.name + "  " + r.unread + small);
            continue;
        }
        snprintf(line, sizeof(line), "%s  %.1f MB  RIFF %s%s", r.name.c_str(), static_cast<double>(r.bytes) / 1e6,
                 r.riff_errors.empty() ? "ok" : "FAULTY", cut ? " (not closed)" : "");
        std::string text = std::string(line) + small;
        if (!ffprobe_available())
            text += "  ffprobe: not installed (scripts/setup-debian.sh installs it)";
        else if (!r.probed)
            text += "  ffprobe: not run, " + out_of_time(checks_out_by_clock_);
        else if (!r.probe_finished && r.probe_out_of_cpu)
            text += "  ffprobe: not finished in its share of the summary's checks (" + share_said(r.probe_share_ms) +
                    " of their " + std::to_string(kRecordingChecksMs / 1000) + " s of CPU time)";
        else if (!r.probe_finished)
            text += "  ffprobe: not finished, " + out_of_time(true);
        else
            text += "  ffprobe: " + r.probe_line + " (" + std::to_string(r.videos.size()) +
                    (r.videos.size() == 1 ? " video stream)" : " video streams)");
        out.push_back(text);
        for (const std::string &e : r.riff_errors)
            out.push_back("    " + e);
    }
    return out;
}

namespace {

/* A video stream as ffprobe read it (size "WxH", avg_frame_rate "N/D"): a
 * camera's picture, of some size at some rate. */
bool camera_stream(const std::string &size, const std::string &rate, double &fps)
{
    int width = 0, height = 0;
    double num = 0, den = 0;
    if (sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
        sscanf(rate.c_str(), "%lf/%lf", &num, &den) != 2 || !(den > 0) || !(num > 0))
        return false;
    fps = num / den;
    return true;
}

} // namespace

/* What the cameras recorded, channel by channel, as ffprobe reads the run's
 * recordings: each channel's picture sizes and the range of its measured
 * frame rates (the writer stores each file's measured rate). A recording
 * counts where each of its video streams is a picture of some size at some
 * rate (a file of no picture named as one, as a board program may leave,
 * counts for no camera). */
std::string Board::cameras()
{
    if (!ffprobe_available())
        return "cameras: ffprobe is not installed (scripts/setup-debian.sh installs it)";
    struct Channel {
        std::vector<std::string> sizes;
        double min_fps = 0, max_fps = 0;
        int files = 0;
    } ch[2];
    int unprobed = 0;
    for (const CardRecording &r : checked_recordings()) {
        if (r.age != CardRecording::Age::Run || !r.name.ends_with(".avi"))
            continue;
        if (!r.probe_finished && r.unread.empty()) {
            unprobed++;
            continue;
        }
        std::vector<double> rates;
        for (const auto &[size, rate] : r.videos)
            if (double fps = 0; camera_stream(size, rate, fps))
                rates.push_back(fps);
        if (rates.size() != r.videos.size())
            continue;
        for (size_t index = 0; index < r.videos.size() && index < 2; index++) {
            Channel &c = ch[index];
            const std::string &size = r.videos[index].first;
            if (std::find(c.sizes.begin(), c.sizes.end(), size) == c.sizes.end())
                c.sizes.push_back(size);
            c.min_fps = c.files == 0 ? rates[index] : std::min(c.min_fps, rates[index]);
            c.max_fps = c.files == 0 ? rates[index] : std::max(c.max_fps, rates[index]);
            c.files++;
        }
    }
    std::string out = "cameras (ffprobe):";
    const char *names[2] = {"front", "rear"};
    for (int i = 0; i < 2; i++) {
        const Channel &c = ch[i];
        if (c.files == 0) {
            out += std::string(i == 0 ? " " : ", ") + names[i] + " in no recording";
            continue;
        }
        std::string sizes;
        for (const std::string &size : c.sizes)
            sizes += (sizes.empty() ? "" : "/") + size;
        char part[160];
        snprintf(part, sizeof(part), "%s%s %s at %.1f-%.1f fps in %d recording%s", i == 0 ? " " : ", ", names[i],
                 sizes.c_str(), c.min_fps, c.max_fps, c.files, c.files == 1 ? "" : "s");
        out += part;
    }
    if (unprobed > 0)
        out += "; " + std::to_string(unprobed) + " of this run's recordings not read by ffprobe (not reached or not "
               "finished in their share of the summary's checks)";
    return out;
}

/* ---- card care -------------------------------------------------------------------- */

std::vector<std::string> Board::card_care(bool &ok)
{
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    char line[512];
    ok = true;
    auto check = [&](bool pass, const std::string &what) {
        out.push_back(std::string(pass ? "ok      " : "FAILED  ") + what);
        ok = ok && pass;
    };

    /* the run's own recordings and the times they cover */
    struct Rec {
        std::string name;
        double first = 0, last = 0;
    };
    std::vector<Rec> normal, events;
    std::vector<Rec> events_cut; /* the run's event files a cut left open (.tmp): untimed ones at 0 */
    std::vector<std::string> on_card; /* board paths, in order */
    int unread = 0; /* of the run's, not reached by the summary's checks in their time */
    for (const CardRecording &c : checked_recordings()) {
        on_card.push_back("/mnt/mmc/" + c.name);
        const bool in_normal = c.name.starts_with("normal/"), in_event = c.name.starts_with("event/");
        if (c.age != CardRecording::Age::Run || (!in_normal && !in_event))
            continue;
        if (!c.walked)
            unread++;
        else if (c.timed)
            (in_normal ? normal : events).push_back({c.name, c.first, c.last});
        if (in_event && c.name.ends_with(".tmp"))
            events_cut.push_back({c.name, c.timed ? c.first : 0, c.timed ? c.last : 0});
    }
    std::sort(on_card.begin(), on_card.end());
    /* a check that fails where recordings it needs were not read says so
     * instead */
    auto check_read = [&](bool pass, const std::string &what) {
        if (pass || unread == 0)
            return check(pass, what);
        out.push_back("unsure  " + what + " (" + std::to_string(unread) + " of this run's recordings not read: " +
                      out_of_time(checks_out_by_clock_) + ")");
    };
    /* a check of what only the whole run brings (a full card made room,
     * recordings following each other) that fails where the run was not
     * played whole is not judged: said so instead. What is due at any
     * moment (nothing newer or of the events deleted, an event file for
     * each impact played, free space left) is judged in every run. */
    std::string not_whole;
    if (!cut_by_.empty() && !run_.cut_at_end)
        not_whole = "the run was cut short: " + cut_by_;
    else if (run_.seconds < run_.length_s)
        not_whole = "the run's " + std::to_string(run_.seconds) + " s of the scenario's " +
                    std::to_string(run_.length_s) + " s";
    else
        not_whole = "the run was not played whole";
    auto skipped = [&](const std::string &what) {
        out.push_back("skipped " + what + " (needs the whole run, and " + not_whole + ")");
    };
    auto check_whole = [&](bool pass, const std::string &what) {
        if (pass || played_whole())
            return check_read(pass, what);
        skipped(what);
    };
    auto by_time = [](const Rec &a, const Rec &b) { return a.first < b.first; };
    std::sort(normal.begin(), normal.end(), by_time);
    std::sort(events.begin(), events.end(), by_time);

    /* said at the moment the timeline gives it; covered by the frames' times
     * the board stamped, on the wall clock */
    for (const EventCause &cause : event_causes_) {
        const double t = cause.wall;
        const Rec *covers = nullptr;
        for (const Rec &e : events)
            if (e.first <= t && t <= e.last)
                covers = &e;
        if (covers != nullptr)
            snprintf(line, sizeof(line),
                     "%s at %.1f s: event file %s, from %.1f s before the %s to %.1f s after", cause.what,
                     cause.at, covers->name.c_str(), t - covers->first, cause.what, covers->last - t);
        else
            snprintf(line, sizeof(line), "%s at %.1f s: no event file covers it", cause.what, cause.at);
        /* the power cut from outside came after it, while its event file
         * was open and its frames had not reached it yet: the cut's, not
         * the board's (the file's first frames come from before the cause) */
        const Rec *cut = nullptr;
        if (covers == nullptr && !cut_by_.empty() && power_cut_at_ >= cause.at)
            for (const Rec &e : events_cut)
                if (e.first <= t && e.last < t)
                    cut = &e;
        if (cut != nullptr) {
            char frames[96] = "none of its frames read";
            if (cut->first > 0)
                snprintf(frames, sizeof(frames), "its frames from %.1f s before the %s to %.1f s before it",
                         t - cut->first, cause.what, t - cut->last);
            snprintf(line, sizeof(line),
                     "cut     %s at %.1f s: event file %s open, cut by the power cut at %.1f s (%s), %.1f s after the "
                     "%s, before its frames reached it (%s)",
                     cause.what, cause.at, cut->name.c_str(), power_cut_at_, cut_by_.c_str(),
                     power_cut_at_ - cause.at, cause.what, frames);
            out.push_back(line);
            continue;
        }
        check_read(covers != nullptr, line);
    }

    if (history_normal_.empty() && history_event_.empty())
        return out;
    auto gone = [&](const std::vector<std::string> &history) {
        std::vector<std::string> g;
        for (const std::string &p : history)
            if (!std::binary_search(on_card.begin(), on_card.end(), p))
                g.push_back(p);
        return g;
    };
    std::vector<std::string> normal_gone = gone(history_normal_);
    std::vector<std::string> event_gone = gone(history_event_);
    snprintf(line, sizeof(line),
             "the card started with %zu normal and %zu event recordings of earlier days",
             history_normal_.size(), history_event_.size());
    out.push_back(line);
    if (!normal_gone.empty()) {
        snprintf(line, sizeof(line), "deleted to make room: %zu normal recordings, %s to %s",
                 normal_gone.size(), fs::path(normal_gone.front()).filename().c_str(),
                 fs::path(normal_gone.back()).filename().c_str());
        out.push_back(line);
    }
    check_whole(!normal_gone.empty(), "the oldest normal recordings made room for the new ones");
    bool oldest_first = std::equal(normal_gone.begin(), normal_gone.end(), history_normal_.begin());
    check(oldest_first, "only the oldest went: nothing newer than a recording kept was deleted");
    snprintf(line, sizeof(line), "event recordings kept their share: %zu of %zu kept",
             history_event_.size() - event_gone.size(), history_event_.size());
    check(event_gone.empty(), line);

    double largest = 0;
    for (size_t i = 1; i < normal.size(); i++)
        largest = std::max(largest, normal[i].first - normal[i - 1].last);
    /* a gap between two of them is judged however short the run */
    if (normal.size() >= 2) {
        snprintf(line, sizeof(line),
                 "recording never stopped: %zu normal recordings of this run follow each other, the "
                 "largest gap %.1f s",
                 normal.size(), largest);
        check_read(largest < 2.0, line);
    } else {
        snprintf(line, sizeof(line), "recording never stopped: %zu normal recording%s of this run, none to follow",
                 normal.size(), normal.size() == 1 ? "" : "s");
        check_whole(false, line);
    }
    if (min_free_mib_ < 0 && !played_whole()) {
        skipped("free space on the card: never sampled");
    } else {
        snprintf(line, sizeof(line), "free space on the card never below %.0f MiB", min_free_mib_);
        check(min_free_mib_ > 0, line);
    }
    return out;
}

