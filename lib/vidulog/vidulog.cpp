/*
 * vidulog.cpp - dbgMsg, printL and csvMsg.
 *
 * Callers: every module of torvan and mculinkd, on any thread.
 *
 * DESIGN: the configuration is set up by the first call of the process
 * (log.cfg, then the log daemon's queue) and kept for its life; a failed
 * set-up is forgotten so that the next call tries again. Each call formats
 * into buffers of its own thread, held on the heap (a line may be 100 KiB and
 * the threads that log have small stacks). One line is one System V send,
 * which is atomic, so no lock is held while writing.
 *
 * A line longer than the host's message-size limit is cut to fit and marked
 * as cut, never dropped silently.
 */
#include "ViduLog.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Indexed by syslog level. Entry 0 stays blank because vlog drops level 0 before a name is looked
// up.
constexpr const char *kLevelName[8] = {
    "",          "LOG_ALERT", "LOG_CRIT", "LOG_ERR",
    "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG",
};

constexpr size_t kLineMax = LOG_TEXT_MAX;
constexpr size_t kCfgLineMax = 1024;

std::mutex g_cfg_lock;
stLogCfg g_cfg; /* zero until set up */

// The stages of one line: the formatted message, the same with its prefix, and the queue record.
// Together they take about 300 KiB.
struct CallBuffers {
    char msg[kLineMax + 1];
    char line[kLineMax + 128]; /* the prefix never cuts the message */
    LogRecord rec;
};

CallBuffers &call_buffers()
{
    // Only the pointer sits in thread storage. The buffers are allocated by the thread's first
    // line that passes the level check, reused by its later lines and freed when the thread ends.
    thread_local std::unique_ptr<CallBuffers> buffers;
    if (!buffers)
        buffers = std::make_unique<CallBuffers>();
    return *buffers;
}

const char *level_name(int level)
{
    return level >= 0 && level < 8 ? kLevelName[level] : "";
}

/* The longest text one record may carry on this host. */
size_t record_text_limit()
{
    // Worked out once per process, so a later change of msgmax is not seen. 8192 stands in when
    // the file cannot be read.
    static const size_t limit = [] {
        long msgmax = 8192;
        if (FILE *f = fopen("/proc/sys/kernel/msgmax", "r")) {
            if (fscanf(f, "%ld", &msgmax) != 1)
                msgmax = 8192;
            fclose(f);
        }
        // The 92 bytes are the 84 between the type and the text plus the 8 zero bytes after it.
        // With a msgmax of 8192 this leaves 8100 for text.
        size_t room = msgmax > 92 ? static_cast<size_t>(msgmax) - 92 : 0;
        // LogRecord::length is a 16-bit field, so the text stays within 65535 bytes even where
        // msgmax allows more.
        return std::min({room, static_cast<size_t>(LOG_TEXT_MAX), size_t{0xFFFF}});
    }();
    return limit;
}

// Caller holds g_cfg_lock. A pid of 0 is what makes current_cfg set up again.
void clear_cfg_locked()
{
    memset(&g_cfg, 0, sizeof(g_cfg));
}

// Caller holds g_cfg_lock. Failures are reported on standard error and not through dbgMsg, which
// would take the same non-recursive lock again. Each failure clears g_cfg, so no half-made set-up
// is used.
int init_locked()
{
    g_cfg.pid = getpid();
    int rc = getCurProcName(g_cfg.procname);
    if (rc < 0) {
        fprintf(stderr, "[%s:%d(%s)]:: getCurProcName fail, iRet:%d \n", __FILE__, __LINE__,
                __func__, rc);
        clear_cfg_locked();
        return -1;
    }

    // The result is not checked because readLogCfg returns 0 even without a file, having filled in
    // the defaults first.
    readLogCfg(&g_cfg, LOG_CFG_PATH);

    // Without IPC_CREAT this only looks the queue up; ENOENT means that nobody has created it yet.
    int qid = msgget(kx_ipc_key(KX_KEY_LOG_QUEUE), 0);
    if (qid < 0 && errno == ENOENT) {
        fprintf(stderr,
                "[%s:%d(%s)]:: No messageQ for for logdaemon, set log target to "
                "LOG_ON_CONSOLE]\n",
                __FILE__, __LINE__, __func__);
        // Overrides whatever target log.cfg chose, syslog included, and holds until the module is
        // set up again. The qid of -1 makes csvMsg drop its lines.
        g_cfg.target = LOG_ON_CONSOLE;
        g_cfg.qid = -1;
    } else if (qid < 0) {
        fprintf(stderr, "[%s:%d(%s)]:: msgget key_rcv Fail: %s\n", __FILE__, __LINE__, __func__,
                strerror(errno));
        clear_cfg_locked();
        return -3;
    } else {
        g_cfg.qid = qid;
    }

    // A LOG_TARGET that is not a number becomes 0 through atoi and is refused here. Other unknown
    // targets, such as 9, pass and write nothing.
    if (g_cfg.target == 0 || g_cfg.pid == 0 || g_cfg.path[0] == '\0' ||
        g_cfg.procname[0] == '\0') {
        fprintf(stderr, "[%s:%d(%s)]:: check Fail, log=%d:%d P=%d:%s Path:%s\n", __FILE__,
                __LINE__, __func__, g_cfg.target, g_cfg.qid, g_cfg.pid, g_cfg.procname,
                g_cfg.path);
        clear_cfg_locked();
        return -4;
    }
    return 0;
}

/* Copies the set-up configuration out, setting up first when needed. */
int current_cfg(stLogCfg &out)
{
    // Held through the whole set-up, so threads that log at the same time wait for one set-up.
    // They then work on their own copy, without the lock.
    std::lock_guard<std::mutex> guard(g_cfg_lock);
    if (g_cfg.pid == 0 || g_cfg.procname[0] == '\0') {
        int rc = init_locked();
        if (rc < 0)
            return rc;
    }
    out = g_cfg;
    return 0;
}

/* Fills the record around text (cut to what one message may carry). */
void fill_record(LogRecord &rec, long type, const char *tag, const stLogCfg &cfg,
                 const struct timeval &tv, const char *text)
{
    size_t len = strlen(text);
    size_t limit = record_text_limit();
    rec.mtype = type;
    rec.pid = cfg.pid;
    rec.sec = static_cast<int32_t>(tv.tv_sec);
    rec.usec = static_cast<int32_t>(tv.tv_usec);
    memset(rec.zero, 0, sizeof(rec.zero));
    snprintf(rec.tag, sizeof(rec.tag), "%s", tag);
    snprintf(rec.procname, sizeof(rec.procname), "%s", cfg.procname);
    // With a limit of 8100 and a line of 60000 bytes the mark takes 33 bytes, so 8067 bytes of the
    // line are kept and the record is exactly 8100 long. The mark brings its own newline because
    // the line's is cut off.
    if (len > limit) {
        char mark[64];
        int m = snprintf(mark, sizeof(mark), " [line cut: %zu of %zu bytes]\n", limit, len);
        size_t keep = limit - static_cast<size_t>(m);
        memcpy(rec.text, text, keep);
        memcpy(rec.text + keep, mark, static_cast<size_t>(m));
        len = limit;
    } else {
        memcpy(rec.text, text, len);
    }
    memset(rec.text + len, 0, 8); /* NUL and the tail the send size covers */
    rec.length = static_cast<uint16_t>(len);
}

enum class LineKind { Prefixed, Plain };

// Common path of dbgMsg and printL. The threshold is part of the configuration, so even a line
// that is then dropped triggers the set-up.
int vlog(LineKind kind, int level, const char *fmt, va_list ap)
{
    stLogCfg cfg;
    int rc = current_cfg(cfg);
    if (rc < 0) {
        fprintf(stderr, "[%s(%s:%d)]:: dbgMsg fail, iRet:%d \n", __func__, __FILE__, __LINE__, rc);
        return -1;
    }
    // With the default threshold of 5, levels 1 to 5 pass while 6 and 7 stop here, before any
    // buffer is allocated or text formatted.
    if (level > cfg.level || level == 0)
        return 0;

    CallBuffers &b = call_buffers();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    localtime_r(&tv.tv_sec, &lt);
    vsnprintf(b.msg, sizeof(b.msg), fmt, ap);
    // An error from torvan's main thread with pid 42 starts "[    torvan(00042/00042)][09:05:07][
    // LOG_ERR] ". The second number is the thread id, which differs from the pid on other threads.
    if (kind == LineKind::Prefixed)
        snprintf(b.line, sizeof(b.line), "[%10s(%05d/%05ld)][%02d:%02d:%02d][%11s] %s",
                 cfg.procname, cfg.pid, static_cast<long>(gettid()), lt.tm_hour, lt.tm_min,
                 lt.tm_sec, level_name(level), b.msg);
    else
        snprintf(b.line, sizeof(b.line), "%s", b.msg);

    switch (cfg.target) {
    case LOG_ON_CONSOLE:
        fputs(b.line, stderr);
        fflush(stderr);
        break;
    case LOG_ON_DAEMON:
        fill_record(b.rec, LOG_MSG_TYPE_DBG, "debug", cfg, tv, b.line);
        if (sendMsQ(cfg.qid, &b.rec) < 0) {
            fprintf(stderr, "[%s(%s:%d)]:: sendMsQ fail, iRet:%d \n", __func__, __FILE__,
                    __LINE__, -1);
            return -2;
        }
        break;
    case LOG_ON_SYSLOG:
        // The message goes in as an argument, so a percent sign in it is not read as a format.
        syslog(level, "%s", b.line);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

/* ---- public ------------------------------------------------------------------ */

int dbgMsg(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(LineKind::Prefixed, level, fmt, ap);
    va_end(ap);
    return rc;
}

// Same level check and targets as dbgMsg, but the text goes out without the prefix.
int printL(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = vlog(LineKind::Plain, level, fmt, ap);
    va_end(ap);
    return rc;
}

// Ignores the configured target and uses only the queue. The text gets a time column in front:
// "12,34" becomes "09:05:07,12,34".
int csvMsg(int level, const char *tag, const char *fmt, ...)
{
    stLogCfg cfg;
    if (current_cfg(cfg) < 0) {
        fprintf(stderr, "[%s(%s:%d)]:: dbgMsg fail, iRet:%d \n", __func__, __FILE__, __LINE__, -1);
        return -1;
    }
    if (level > cfg.level || level == 0 || cfg.qid < 0)
        return 0; /* no log daemon: csv lines have nowhere to go */

    CallBuffers &b = call_buffers();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    localtime_r(&tv.tv_sec, &lt);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b.msg, sizeof(b.msg), fmt, ap);
    va_end(ap);
    snprintf(b.line, sizeof(b.line), "%02d:%02d:%02d,%s", lt.tm_hour, lt.tm_min, lt.tm_sec, b.msg);
    fill_record(b.rec, LOG_MSG_TYPE_CSV, tag, cfg, tv, b.line);
    return sendMsQ(cfg.qid, &b.rec) < 0 ? -2 : 0;
}

// Sets up again even when that was done before, so it rereads log.cfg and finds a queue created
// since. If it fails, the earlier configuration is gone.
int initLogTool(void)
{
    std::lock_guard<std::mutex> guard(g_cfg_lock);
    return init_locked();
}

void resetLogTool(void)
{
    std::lock_guard<std::mutex> guard(g_cfg_lock);
    clear_cfg_locked();
}

// Writes only target, level and path, so the pid and procname that init_locked filled in before
// survive. "#D" lines set the target and level, "#S" lines the path, and "#E" ends the file.
int readLogCfg(stLogCfg *cfg, const char *path)
{
    cfg->target = LOG_ON_DAEMON;
    cfg->level = LOG_DEFAULT_LEVEL;
    snprintf(cfg->path, sizeof(cfg->path), "%s", LOG_DEFAULT_PATH);

    FILE *f = kx_fopen_regular(kx_path(path).c_str(), "r");
    if (f == nullptr) {
        fprintf(stderr, "[%s:%d(%s):: No log config file(%s), set as default]\n", __FILE__,
                __LINE__, __func__, path);
        return 0;
    }
    char line[kCfgLineMax];
    while (fgets(line, sizeof(line), f) != nullptr) {
        // A blank line also ends the reading; settings read up to there stay in force.
        if (line[0] != '#') {
            fprintf(stderr, "#[%s:%d(%s):: File format Error]\n", __FILE__, __LINE__, __func__);
            break;
        }
        char name[64] = "";
        char value[128] = "";
        if (line[1] == 'E')
            break;
        if (line[1] != 'D' && line[1] != 'S')
            continue;
        // The widths leave room for the NUL in both buffers. A name without a value is skipped.
        if (sscanf(line + 2, "%63s %127s", name, value) != 2)
            continue;
        if (line[1] == 'D') {
            if (strcasecmp(name, "LOG_TARGET") == 0)
                cfg->target = atoi(value);
            else if (strcasecmp(name, "DEBUG_LEVEL") == 0)
                cfg->level = atoi(value);
        } else if (strcasecmp(name, "LOG_PATH") == 0) {
            // Up to 95 characters fit. A longer path is refused whole, since a cut one would name
            // another place.
            if (strlen(value) < sizeof(cfg->path))
                snprintf(cfg->path, sizeof(cfg->path), "%s", value);
            else
                fprintf(stderr, "#[%s:%d(%s):: LOG_PATH longer than %zu, kept %s]\n", __FILE__,
                        __LINE__, __func__, sizeof(cfg->path) - 1, cfg->path);
        }
    }
    fclose(f);
    return 0;
}

// buf must hold the 32 bytes of stLogCfg::procname; a longer name is cut to 31 characters.
// "/usr/bin/torvan" gives "torvan".
int getCurProcName(char *buf)
{
    char link[64];
    char exe[4096];
    snprintf(link, sizeof(link), "/proc/%d/exe", getpid());
    ssize_t n = readlink(link, exe, sizeof(exe) - 1);
    if (n < 0) {
        fprintf(stderr, "#[%s:%d(%s)]:: readlink Error(%s)", __FILE__, __LINE__, __func__,
                strerror(errno));
        return -1;
    }
    // readlink writes no NUL; the size passed to it left one byte for this.
    exe[n] = '\0';
    const char *base = strrchr(exe, '/');
    snprintf(buf, sizeof(stLogCfg::procname), "%s", base != nullptr ? base + 1 : exe);
    return buf[0] != '\0' ? 0 : -1;
}

// rec->length must be set already, as the send size comes from it. IPC_NOWAIT makes a full queue
// an error, so a slow log daemon cannot block the thread that logs.
int sendMsQ(int qid, LogRecord *rec)
{
    size_t size = LOG_RECORD_SEND_SIZE(rec->length);
    if (msgsnd(qid, rec, size, IPC_NOWAIT) != 0) {
        fprintf(stderr, "#[%s:%d(%s)]:: msgsnd fail(%s), Qid:%d iSize:%d mtype:%ld\n", __FILE__,
                __LINE__, __func__, strerror(errno), qid, static_cast<int>(size), rec->mtype);
        return -1;
    }
    return 0;
}
