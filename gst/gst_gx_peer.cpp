/*
 * gst_gx_peer.cpp - a pipeline process with layer multiplexer elements,
 * driven one step at a time, so that a test can look at the compositor
 * (in the test's own process) between the steps.
 *
 *   gst_gx_peer PLUGIN   then, one command a line on standard input:
 *     load                     loads the plug-in file PLUGIN
 *     make [prop=value ...]    makes a gx element (numbered from 0)
 *     set N prop=value ...     writes properties of element N
 *     state N null|ready|paused|playing
 *     show N W H Y U V         feeds element N's pad "sink" (N to PLAYING)
 *                              one I420 frame of W x H in plain memory,
 *                              all of one colour
 *     unref N                  drops element N (finalized when unfed)
 *     quit
 *
 * Each command is answered by one line "gx_peer: <command> <result>"
 * (0 or an element's number for success) once all it caused is done;
 * whatever else the process prints comes in between.
 *
 * GStreamer scans no plug-in folder here (a registry of its own in the
 * board root, no paths), so the plug-in is loaded by "load" alone.
 */
#include "kx_board.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Element {
    GstElement *gx = nullptr;
    GstHarness *feed = nullptr; /* while shown */
};

void answer(const std::string &cmd, int result)
{
    printf("gx_peer: %s %d\n", cmd.c_str(), result);
    fflush(stdout);
}

bool state_of(const std::string &word, GstState *state)
{
    static const struct {
        const char *word;
        GstState state;
    } states[] = {{"null", GST_STATE_NULL},
                  {"ready", GST_STATE_READY},
                  {"paused", GST_STATE_PAUSED},
                  {"playing", GST_STATE_PLAYING}};
    for (const auto &s : states)
        if (word == s.word) {
            *state = s.state;
            return true;
        }
    return false;
}

/* Writes the prop=value words that follow on the line, in order. */
void set_properties(GstElement *gx, std::istringstream &in)
{
    for (std::string prop; in >> prop;) {
        const size_t eq = prop.find('=');
        if (eq != std::string::npos)
            gst_util_set_object_arg(G_OBJECT(gx), prop.substr(0, eq).c_str(), prop.substr(eq + 1).c_str());
    }
}

/* One frame of I420, every pixel (y, u, v). */
GstBuffer *frame(int w, int h, int y, int u, int v)
{
    const gsize luma = static_cast<gsize>(w) * h, chroma = luma / 4;
    GstBuffer *b = gst_buffer_new_allocate(nullptr, luma + 2 * chroma, nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    memset(map.data, y, luma);
    memset(map.data + luma, u, chroma);
    memset(map.data + luma + chroma, v, chroma);
    gst_buffer_unmap(b, &map);
    GST_BUFFER_PTS(b) = 0;
    GST_BUFFER_DURATION(b) = GST_SECOND / 30;
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gst_gx_peer PLUGIN\n");
        return 2;
    }
    const std::string registry = kx_path("/sim/gx_peer_registry.bin");
    unlink(registry.c_str());
    setenv("GST_REGISTRY", registry.c_str(), 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    unsetenv("GST_PLUGIN_PATH");
    unsetenv("GST_PLUGIN_PATH_1_0");
    gst_init(nullptr, nullptr);

    std::vector<Element> elements;
    auto element = [&](const std::string &n) -> Element * {
        const size_t i = strtoul(n.c_str(), nullptr, 10);
        return i < elements.size() && elements[i].gx != nullptr ? &elements[i] : nullptr;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "load") {
            GstPlugin *p = gst_plugin_load_file(argv[1], nullptr);
            answer(cmd, p != nullptr ? 0 : 1);
            if (p != nullptr)
                gst_object_unref(p);
        } else if (cmd == "make") {
            GstElement *gx = gst_element_factory_make("gx", nullptr);
            if (gx == nullptr) {
                answer(cmd, -1);
                continue;
            }
            gst_object_ref_sink(gx);
            set_properties(gx, in);
            elements.push_back(Element{gx, nullptr});
            answer(cmd, static_cast<int>(elements.size() - 1));
        } else if (cmd == "set") {
            std::string n;
            in >> n;
            Element *e = element(n);
            if (e == nullptr) {
                answer(cmd, -1);
                continue;
            }
            set_properties(e->gx, in);
            answer(cmd, 0);
        } else if (cmd == "state") {
            std::string n, word;
            in >> n >> word;
            Element *e = element(n);
            GstState state;
            if (e == nullptr || !state_of(word, &state)) {
                answer(cmd, -1);
                continue;
            }
            answer(cmd, gst_element_set_state(e->gx, state) == GST_STATE_CHANGE_FAILURE ? 1 : 0);
        } else if (cmd == "show") {
            std::string n;
            int w = 0, h = 0, y = 0, u = 0, v = 0;
            in >> n >> w >> h >> y >> u >> v;
            Element *e = element(n);
            if (e == nullptr || w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) {
                answer(cmd, -1);
                continue;
            }
            if (e->feed == nullptr)
                e->feed = gst_harness_new_with_element(e->gx, "sink", "src"); /* to PLAYING */
            gchar *caps = g_strdup_printf("video/x-raw,format=I420,width=%d,height=%d,framerate=30/1", w, h);
            gst_harness_set_src_caps_str(e->feed, caps);
            g_free(caps);
            const GstFlowReturn flow = gst_harness_push(e->feed, frame(w, h, y, u, v));
            if (GstBuffer *out = gst_harness_try_pull(e->feed))
                gst_buffer_unref(out);
            answer(cmd, flow == GST_FLOW_OK ? 0 : 1);
        } else if (cmd == "unref") {
            std::string n;
            in >> n;
            Element *e = element(n);
            if (e == nullptr) {
                answer(cmd, -1);
                continue;
            }
            if (e->feed != nullptr)
                gst_harness_teardown(e->feed); /* to NULL, its reference dropped */
            gst_object_unref(e->gx);
            *e = Element{};
            answer(cmd, 0);
        } else if (cmd == "quit") {
            break;
        } else {
            answer(cmd, -1);
        }
    }
    for (Element &e : elements) {
        if (e.feed != nullptr)
            gst_harness_teardown(e.feed);
        if (e.gx != nullptr)
            gst_object_unref(e.gx);
    }
    answer("quit", 0);
    return 0;
}
