/*
 * ffprobe_check.cpp - running ffprobe and ffmpeg on a file.
 */
#include "ffprobe_check.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* Runs a shell command; its standard output (and error when asked) and status. */
std::string run(const std::string &cmd, int &status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return "cannot run: " + cmd;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

} // namespace

bool ffprobe_available()
{
    return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

std::vector<std::map<std::string, std::string>> ffprobe_streams(const std::string &path)
{
    int status = 0;
    std::string text = run("ffprobe -v error -show_streams -of flat " + quote(path), status);
    std::vector<std::map<std::string, std::string>> streams;
    if (status != 0)
        return streams;
    /* lines: streams.stream.N.key="value" */
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string prefix = "streams.stream.";
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t dot = line.find('.', prefix.size());
        size_t eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos || eq < dot)
            continue;
        size_t n = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        std::string key = line.substr(dot + 1, eq - dot - 1);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (streams.size() <= n)
            streams.resize(n + 1);
        streams[n][key] = value;
    }
    return streams;
}

double ffprobe_duration(const std::string &path)
{
    int status = 0;
    std::string text = run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                               quote(path),
                           status);
    if (status != 0 || text.empty())
        return -1.0;
    return atof(text.c_str());
}

std::string ffprobe_describe(const std::string &path)
{
    auto streams = ffprobe_streams(path);
    if (streams.empty()) {
        int status = 0;
        std::string why = run("ffprobe -v error " + quote(path) + " 2>&1", status);
        return "ffprobe cannot read it: " + why.substr(0, why.find('\n'));
    }
    std::string out;
    int texts = 0;
    for (auto &s : streams) {
        std::string type = s["codec_type"];
        if (type == "subtitle") {
            texts++;
            continue;
        }
        if (!out.empty())
            out += ", ";
        if (type == "video")
            out += s["codec_name"] + " " + s["width"] + "x" + s["height"] + " " + s["avg_frame_rate"] + " fps";
        else if (type == "audio")
            out += s["codec_name"] + " " + s["sample_rate"] + " Hz";
        else
            out += type;
    }
    char tail[96];
    snprintf(tail, sizeof(tail), ", %d text streams, %.1f s", texts, ffprobe_duration(path));
    return out + tail;
}

std::string ffmpeg_copy_errors(const std::string &path)
{
    int status = 0;
    std::string out =
        run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0 -c copy -f null - 2>&1", status);
    if (status != 0 && out.empty())
        out = "ffmpeg exit status " + std::to_string(status);
    return out;
}

std::string ffmpeg_decode_errors(const std::string &path)
{
    int status = 0;
    std::string out =
        run("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:v -f null - 2>&1", status);
    if (status != 0 && out.empty())
        out = "ffmpeg exit status " + std::to_string(status);
    return out;
}
