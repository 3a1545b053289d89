/*
 * fcfg.cpp - the INI-file wrapper over SimpleIni.
 *
 * Callers: system.cfg (setup, product and feature files), on start-up,
 * menu, service-port and disk-manager threads. Threads: none.
 *
 * A written file is, in order: a banner comment, the build date and time,
 * the local date and time of writing, the sections as SimpleIni saves them
 * (in the order they were added), and ten "don't remove it" lines.
 */
#include "fcfg.h"

#include "kx_board.h"
#include "kx_file.h"

/* The setup files are plain ASCII: no character conversion. */
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

struct fcfg {
    CSimpleIniA doc;
    char mode;                      /* 'r' or 'w' */
    char path[FCFG_PATH_MAX + 1];   /* board path */
    int tmp_fd = -1;                /* mode 'w': the new file, not yet in place */
    std::string host_path;
    std::string tmp_path;
};

namespace {

std::mutex *g_ini_lock; /* created by fcfg_lock_init */
std::mutex g_fallback_lock;

std::mutex &ini_lock()
{
    return g_ini_lock != nullptr ? *g_ini_lock : g_fallback_lock;
}

void open_failed()
{
    printf("%s %s\n", "fcfg_open", "load error");
}

std::string build_text(const CSimpleIniA &doc, bool &ok)
{
    std::string body;
    ok = doc.Save(body) >= 0;

    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char line[128];
    std::string text = "############### lmx config ###############\n";
    snprintf(line, sizeof(line), "%s%s %s%s", "### ", __DATE__, __TIME__, " ###\n");
    text += line;
    snprintf(line, sizeof(line), "### %d-%d-%d %d:%d:%d ###\n", lt.tm_year + 1900,
             lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    text += line;
    text += body;
    for (int i = 0; i < 10; i++)
        text += "############### don't remove it ###############\n";
    return text;
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/* Flushes the folder of path, so that a rename in it is on the medium. */
void sync_folder(const std::string &path)
{
    std::string dir = path.substr(0, path.rfind('/') + 1);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

int fcfg_lock_init(void)
{
    if (g_ini_lock == nullptr)
        g_ini_lock = new std::mutex;
    return 0;
}

int fcfg_lock_destroy(void)
{
    delete g_ini_lock;
    g_ini_lock = nullptr;
    return 0;
}

fcfg *fcfg_open(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr || strlen(path) > FCFG_PATH_MAX ||
        (mode[0] != 'r' && mode[0] != 'w')) {
        open_failed();
        return nullptr;
    }
    fcfg *cfg = new fcfg;
    cfg->mode = mode[0];
    snprintf(cfg->path, sizeof(cfg->path), "%s", path);
    cfg->host_path = kx_path(path);

    std::lock_guard<std::mutex> guard(ini_lock());
    if (cfg->mode == 'w') {
        /* the old file stays as it is until the new one is complete; each
         * writer has a temporary file of its own, so two writers of one
         * file never write into each other's text: the last close replaces
         * the file whole */
        cfg->tmp_path = cfg->host_path + ".XXXXXX";
        cfg->tmp_fd = mkostemp(cfg->tmp_path.data(), O_CLOEXEC);
        if (cfg->tmp_fd >= 0)
            fchmod(cfg->tmp_fd, 0644);
        if (cfg->tmp_fd < 0) {
            open_failed();
            delete cfg;
            return nullptr;
        }
        return cfg;
    }
    /* a FIFO or a device under a setup file's name is refused, not waited on */
    FILE *f = kx_fopen_regular(cfg->host_path.c_str(), "rb");
    bool loaded = f != nullptr && cfg->doc.LoadFile(f) >= 0;
    if (f != nullptr)
        fclose(f);
    if (!loaded) {
        open_failed();
        delete cfg;
        return nullptr;
    }
    return cfg;
}

int fcfg_close(fcfg *cfg)
{
    if (cfg == nullptr)
        return 0;
    int rc = 1;
    if (cfg->mode == 'w') {
        std::lock_guard<std::mutex> guard(ini_lock());
        bool ok = false;
        std::string text = build_text(cfg->doc, ok);
        /* nothing reaches the file unless the whole text is on the medium */
        if (ok && write_all(cfg->tmp_fd, text) && fsync(cfg->tmp_fd) == 0) {
            close(cfg->tmp_fd);
            if (rename(cfg->tmp_path.c_str(), cfg->host_path.c_str()) == 0) {
                sync_folder(cfg->host_path);
            } else {
                unlink(cfg->tmp_path.c_str());
                rc = 0;
            }
        } else {
            close(cfg->tmp_fd);
            unlink(cfg->tmp_path.c_str());
            rc = 0;
        }
        if (rc == 0)
            fprintf(stderr, "fcfg_close: write %s: %s\n", cfg->path, strerror(errno));
    }
    delete cfg;
    return rc;
}

int fcfg_has_section(const char *section, fcfg *cfg)
{
    return cfg != nullptr && section != nullptr && cfg->doc.SectionExists(section) ? 1 : 0;
}

int fcfg_add_section(const char *section, fcfg *cfg)
{
    if (cfg == nullptr || section == nullptr || cfg->mode != 'w')
        return 0;
    return cfg->doc.SetValue(section, nullptr, nullptr) >= 0 ? 1 : 0;
}

int fcfg_get_int(const char *section, const char *key, fcfg *cfg)
{
    if (cfg == nullptr || section == nullptr || key == nullptr)
        return 0;
    const char *v = cfg->doc.GetValue(section, key, nullptr);
    return v != nullptr ? static_cast<int>(strtol(v, nullptr, 10)) : 0;
}

int fcfg_get_string(const char *section, const char *key, char *buf, int len, fcfg *cfg)
{
    if (cfg == nullptr || section == nullptr || key == nullptr || buf == nullptr || len <= 0)
        return 0;
    const char *v = cfg->doc.GetValue(section, key, nullptr);
    if (v == nullptr)
        return 0;
    strncpy(buf, v, static_cast<size_t>(len));
    return 1;
}

int fcfg_set_int(const char *section, const char *key, int value, fcfg *cfg)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return fcfg_set_string(section, key, text, cfg);
}

int fcfg_set_string(const char *section, const char *key, const char *text, fcfg *cfg)
{
    if (cfg == nullptr || section == nullptr || key == nullptr || text == nullptr)
        return 0;
    return cfg->doc.SetValue(section, key, text) >= 0 ? 1 : 0;
}
