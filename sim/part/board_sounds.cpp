/*
 * board_sounds.cpp - the board's default sound files, made at root
 * preparation time rather than shipped: a plain tone per sound, so that a
 * fresh board plays something and a listener (or a test) can tell the
 * sounds apart by pitch. The speaker's samples are read back here too, so
 * that a test or the launcher can tell which sounds played and in which
 * order.
 */
#include "board_sounds.h"

#include "board_files.h"
#include "board_root.h"
#include "kx_board.h"
#include "kx_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

/* The file names the main application loads, by id from 1600; ids from
 * 1624 on are effects. */
constexpr const char *kSounds[] = {
    "hi.pcm",           "becarefor_L.pcm",    "becarefor_R.pcm",   "fcw_watch_out.pcm",
    "bnw_look_ahead.pcm", "system_down.pcm",  "inf_start.pcm",     "event_start.pcm",
    "gps_on.pcm",       "see_sd.pcm",         "fcw_restart.pcm",   "fcw_stop.pcm",
    "ldw_restart.pcm",  "ldw_stop.pcm",       "bnw_restart.pcm",   "bnw_stop.pcm",
    "settings_saved.pcm", "parking_mode.pcm", "need_sd_format.pcm", "format_start.pcm",
    "format_end.pcm",   "bb_exit.pcm",        "record_stop.pcm",   "parking_mode_confirm.pcm",
    "effect_button.pcm", "effect_event.pcm",  "effect_fcda.pcm",   "effect_hmw.pcm",
    "effect_fcw.pcm",   "effect_ldw.pcm",     "effect_pd.pcm",     "effect_vb.pcm",
    "effect_ufcw2.pcm", "effect_error.pcm",   "effect_install_mode.pcm",
};
constexpr int kFirstId = 1600;
constexpr int kFirstEffect = 1624;
constexpr int kRate = 22050;
constexpr int kMillis = 300;

std::string tone(int hz)
{
    const int samples = kRate * kMillis / 1000;
    std::string pcm(static_cast<size_t>(samples) * 2, '\0');
    for (int i = 0; i < samples; i++) {
        /* short fade in and out, so the tone does not click */
        double edge = std::min(1.0, std::min(i, samples - i) / (kRate * 0.01));
        double v = 8000.0 * edge * std::sin(2.0 * M_PI * hz * i / kRate);
        auto s = static_cast<int16_t>(std::lround(v));
        pcm[static_cast<size_t>(i) * 2] = static_cast<char>(s & 0xFF);
        pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace

int kx_board_sound_pitch(int id)
{
    return 400 + 20 * (id - kFirstId);
}

int kx_board_write_default_sounds(const std::string &root, std::string &err)
{
    const int root_fd = board_root_fd(root);
    if (root_fd < 0) {
        const int e = errno;
        err = "open " + root + ": " + strerror(e);
        return -e;
    }
    int id = kFirstId;
    for (const char *name : kSounds) {
        std::string folder = id < kFirstEffect ? "/pcm/00/" : "/pcm/effect/";
        std::string path = "/mnt/nand1/torvan" + folder + name;
        int rc = board_write_at(root_fd, path, tone(kx_board_sound_pitch(id)));
        if (rc != 0) {
            close(root_fd);
            err = "write " + root + path + ": " + strerror(-rc);
            return rc;
        }
        id++;
    }
    close(root_fd);
    return 0;
}

namespace {

/* What is read of the board's sound files at most, whoever wrote them: a
 * speaker output (written in real time, 43 KiB a second while a sound
 * plays: the sounds of a run fill a few hundred KiB), a sound on the flash
 * (the prompts last a few seconds) and the speaker's log of volume changes
 * (a line at each change). The outputs are numbered as the audio stand-in
 * numbers them, below 1000, and the pcm folder holds a folder a language. */
constexpr size_t kSpeakerBytes = size_t{64} << 20;
constexpr size_t kSoundBytes = size_t{4} << 20;
constexpr size_t kSpeakerLogBytes = size_t{1} << 20;
constexpr int kSpeakerOutputs = 1000;
constexpr size_t kSpeakerTotalBytes = size_t{256} << 20; /* of all outputs together */
constexpr size_t kSoundFolders = 64;

/* At most max bytes of a regular file of the board ("" for anything else,
 * which is not waited on); *more (when given) says whether it went on past
 * them, and *not_read (when given) what is under the name instead of a
 * regular file, or why it was not opened ("" when it was read or nothing is
 * there). */
std::string slurp(const std::string &path, size_t max, bool *more = nullptr, std::string *not_read = nullptr)
{
    BoardText read = board_read(path, max);
    if (more != nullptr)
        *more = read.more;
    if (not_read != nullptr)
        *not_read = read.not_read;
    return std::move(read.text);
}

/* Adds what of a file was not read to *cut, once for each name. */
void say_not_read(std::string *cut, const std::string &name, const std::string &not_read)
{
    if (cut == nullptr || not_read.empty())
        return;
    const std::string said = name + " not read (" + not_read + ")";
    if (cut->find(said) == std::string::npos)
        *cut += (cut->empty() ? "" : ", ") + said;
}

uint32_t le32_at(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

/* The samples of a RIFF/WAVE file: its "data" chunk, cut to what the file
 * holds (the header's length may lag a write in progress). */
std::string wav_samples(const std::string &wav)
{
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
        return {};
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        const uint32_t size = le32_at(wav, at + 4);
        if (wav.compare(at, 4, "data") == 0)
            return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

struct Heard {
    size_t at, length;
    int id;
};

/* The board's sounds found in one output's samples, in playing order; a
 * match inside a longer one at its place is part of it. */
std::vector<Heard> find_sounds(const std::string &root, const std::string &samples, std::string *cut)
{
    std::vector<Heard> heard;
    const std::string pcm = root + "/mnt/nand1/torvan/pcm";
    std::vector<std::string> folders;
    const BoardListing listed = board_list(pcm, kSoundFolders * 4);
    say_not_read(cut, "the sounds' folder", listed.not_read);
    for (const BoardEntry &e : listed.entries)
        if (e.name[0] != '.' && folders.size() < kSoundFolders)
            folders.push_back(pcm + "/" + e.name);
    std::sort(folders.begin(), folders.end());
    for (const std::string &folder : folders) {
        const bool effects = folder.size() >= 7 && folder.compare(folder.size() - 7, 7, "/effect") == 0;
        for (int id = kFirstId; id < kFirstId + static_cast<int>(std::size(kSounds)); id++) {
            if ((id >= kFirstEffect) != effects)
                continue;
            bool longer = false;
            std::string not_read;
            const std::string sound = slurp(folder + "/" + kSounds[id - kFirstId], kSoundBytes, &longer, &not_read);
            say_not_read(cut, kx_board_path_of(folder.c_str()) + std::string("/") + kSounds[id - kFirstId], not_read);
            if (longer || sound.find_first_not_of('\0') == std::string::npos)
                continue; /* empty or silence only, or longer than a sound of the board's */
            const std::boyer_moore_horspool_searcher search(sound.begin(), sound.end());
            for (auto from = samples.begin();;) {
                const auto hit = std::search(from, samples.end(), search);
                if (hit == samples.end())
                    break;
                heard.push_back({static_cast<size_t>(hit - samples.begin()), sound.size(), id});
                from = hit + static_cast<std::ptrdiff_t>(sound.size());
            }
        }
    }
    std::sort(heard.begin(), heard.end(), [](const Heard &a, const Heard &b) {
        return a.at != b.at ? a.at < b.at : a.length != b.length ? a.length > b.length : a.id < b.id;
    });
    std::vector<Heard> out;
    size_t end = 0;
    for (const Heard &h : heard) {
        if (!out.empty() && h.at + h.length <= end)
            continue;
        out.push_back(h);
        end = std::max(end, h.at + h.length);
    }
    return out;
}

/* Speaker output n's name in the board's sim folder. */
std::string speaker_name(int n)
{
    return n == 0 ? std::string("speaker.wav") : "speaker." + std::to_string(n) + ".wav";
}

std::string speaker_file(const std::string &root, int n)
{
    return root + "/sim/" + speaker_name(n);
}

/* The speaker's volume is the device's "PCM" control: 0 to 255. An offset
 * in an output is a byte of its samples: any file's size. */
constexpr long kVolumeMax = 255;
constexpr long long kOffsetMax = (1LL << 62) - 1;

/* One volume or mute change of the speaker's log. */
struct Change {
    int output;
    size_t at;
    bool volume; /* else mute */
    long value;
    std::string unread; /* why the value is none the device takes ("" when it is) */
};

/* The changes of the speaker's log: "output N at 0" names the output the
 * lines after it are of, "volume V at OFFSET" and "mute 0|1 at OFFSET"
 * change it from that byte of its samples on. A line that names no output
 * or offset within bounds is of none of the outputs and is left out; a
 * value out of the device's range is kept as a change the summary cannot
 * take, with why. What the log could not give is said in *cut. */
std::vector<Change> speaker_changes(const std::string &root, std::string *cut)
{
    std::vector<Change> out;
    bool longer = false;
    std::string not_read;
    std::istringstream in(slurp(root + "/sim/speaker.log", kSpeakerLogBytes, &longer, &not_read));
    say_not_read(cut, "speaker.log", not_read);
    if (cut != nullptr && longer)
        *cut += std::string(cut->empty() ? "" : ", ") + "speaker.log read to its first " +
                std::to_string(kSpeakerLogBytes >> 20) + " MiB";
    int output = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what, value, at_word, at, rest;
        long long offset = 0, output_number = 0;
        if (!(words >> what >> value >> at_word >> at) || (words >> rest) || at_word != "at" ||
            !board_number(at, 0, kOffsetMax, offset))
            continue;
        if (what == "output") {
            if (board_number(value, 0, kSpeakerOutputs - 1, output_number))
                output = static_cast<int>(output_number);
            else
                output = -1; /* the lines after it are of no output read */
            continue;
        }
        if (what != "volume" && what != "mute")
            continue;
        Change c{output, static_cast<size_t>(offset), what == "volume", 0, ""};
        long long v = 0;
        if (board_number(value, 0, c.volume ? kVolumeMax : 1, v, &c.unread))
            c.value = static_cast<long>(v);
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string kx_board_speaker_samples(const std::string &root)
{
    std::string samples;
    for (int i = 0; i < kSpeakerOutputs; i++) {
        const std::string wav = slurp(speaker_file(root, i), kSpeakerBytes);
        if (wav.empty())
            break;
        samples += wav_samples(wav);
    }
    return samples;
}

std::vector<KxSoundHeard> kx_board_sounds_heard(const std::string &root, std::string *cut)
{
    std::vector<KxSoundHeard> out;
    if (cut != nullptr)
        cut->clear();
    const std::vector<Change> changes = speaker_changes(root, cut);
    size_t read_total = 0;
    for (int i = 0; i < kSpeakerOutputs; i++) {
        const std::string name = speaker_name(i);
        bool longer = false;
        std::string not_read;
        const std::string wav =
            slurp(speaker_file(root, i), std::min(kSpeakerBytes, kSpeakerTotalBytes - read_total), &longer, &not_read);
        say_not_read(cut, name, not_read);
        if (wav.empty()) {
            if (longer && cut != nullptr)
                *cut += (cut->empty() ? "" : ", ") + name + " and the outputs after it not read";
            break;
        }
        read_total += wav.size();
        if (longer && cut != nullptr)
            *cut += (cut->empty() ? "" : ", ") + name + " read to its first " +
                    std::to_string(wav.size() >> 20) + " MiB";
        for (const Heard &h : find_sounds(root, wav_samples(wav), cut)) {
            KxSoundHeard s{std::to_string(h.id) + ":" + kSounds[h.id - kFirstId], i, h.at, -1, 0,
                           "no volume in the speaker's log before it"};
            for (const Change &c : changes) {
                if (c.output != i || c.at > h.at)
                    continue;
                if (c.volume) {
                    s.volume = c.unread.empty() ? c.value : -1;
                    s.volume_unknown = c.unread.empty() ? "" : "in the speaker's log, " + c.unread;
                } else if (c.unread.empty()) {
                    s.muted = c.value != 0 ? 1 : 0;
                }
            }
            out.push_back(s);
        }
    }
    return out;
}

std::string kx_board_sound_said(const KxSoundHeard &sound)
{
    const size_t colon = sound.label.find(':');
    std::string said = sound.label.substr(colon + 1) + " (torvan's sound number " + sound.label.substr(0, colon) + "), ";
    if (sound.muted)
        return said + "muted";
    if (!sound.volume_unknown.empty())
        return said + "speaker volume unknown (" + sound.volume_unknown + ")";
    return said + "speaker volume " + std::to_string(sound.volume) + " of " + std::to_string(kVolumeMax);
}

std::vector<std::string> kx_board_sounds_played(const std::string &root)
{
    std::vector<std::string> out;
    for (const KxSoundHeard &s : kx_board_sounds_heard(root))
        out.push_back(s.label);
    return out;
}

std::vector<std::string> kx_board_sound_files_played(const std::string &root)
{
    std::vector<std::string> out;
    for (const std::string &label : kx_board_sounds_played(root))
        out.push_back(label.substr(label.find(':') + 1));
    return out;
}
