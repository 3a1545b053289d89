/*
 * gst_test_util.h - what the GStreamer elements' tests share: the plug-in
 * folder of this build, a registry of the test's own, and commands run
 * with their output.
 */
#pragma once

#include "kx_test.h"

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gsttest {

/* Runs a shell command, standard error joined to standard output; its exit
 * status (-1 when it could not run). */
inline int run(const std::string &cmd, std::string *out)
{
    std::string text;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        text.append(chunk, n);
    const int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Runs GStreamer's tools outside the board root, where no compositor's
 * command channel exists: loading the layer multiplexer in a board whose
 * frame buffers are there but whose compositor is not would wait for the
 * compositor for ever. Keys keep the board's offset. */
constexpr const char kNoCompositor[] = "env -u KX_ROOT ";

/* Points GStreamer at this build's plug-ins with a registry in dir. */
inline void use_plugins(const std::string &dir)
{
    setenv("GST_PLUGIN_PATH", KX_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", (dir + "/gst-registry.bin").c_str(), 1);
    setenv("GST_DEBUG_NO_COLOR", "1", 1);
}

/* GStreamer in this process, once, with a registry in a folder of the
 * process's own. */
inline void init_in_process()
{
    static kxtest::ScratchDir *dir = nullptr;
    if (dir != nullptr)
        return;
    dir = new kxtest::ScratchDir("gst");
    use_plugins(dir->path());
    gst_init(nullptr, nullptr);
    /* Removed when the process leaves. */
    atexit([] { delete dir; });
}

/* A test case with its own board (its key offset and folder), GStreamer
 * commands pointed at the build's plug-ins. */
class GstBoard : public kxtest::BoardTest {
  protected:
    void SetUp() override { use_plugins(board.root()); }
    std::string path(const std::string &name) const { return board.root() + "/" + name; }
};

} // namespace gsttest
