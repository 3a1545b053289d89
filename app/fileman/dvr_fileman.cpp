/*
 * dvr_fileman.cpp - the file manager's storage context: start and stop,
 * recovery of unfinished recordings, the folder lists, the folders' limits
 * and the deletion of the oldest files.
 *
 * Callers: start-up and the disk manager (restartFileManager, once the card
 * is ready, after an insert or a format), shutdown and the disk manager's
 * close (FileManageStop), the completion callbacks and the name builders
 * (dvr_fileman.call.cpp). Thread owned: FileManageTask, every 500 ms (and
 * FileManageInitTask for an asynchronous start).
 *
 * DESIGN: the context is one static record, cleared at every start and
 * published through pDvrFileman only once its lists are built, so a
 * completion callback never adds to a list that is being built or freed.
 * The mutex that guards the lists also guards the sizes (cur) and is held
 * for one deletion at a time, never for the task's pauses. Starts and stops
 * are serialised among themselves: a restart stops and joins the task
 * before another one is made, so there is never more than one.
 *
 * Limits: each folder may take its share (70 % normal, 20 % event) of the
 * managed total, which is what the listed recordings take plus the card's
 * free space beyond a 200 MiB reserve, worked out once at start. The lists
 * are sorted by path and names begin with the recording time, so the first
 * file of a list is its oldest.
 */
#include "dvr_fileman.h"

#include "ViduLog.h"
#include "app_dit.h"
#include "commonipc.h"
#include "disk.manager.h"
#include "gps.manager.h"
#include "kx_board.h"
#include "kx_card.h"
#include "system.setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

// Keeps each managed folder within its limit by pairing a list of files with a running size. A
// start checks the card and folders, repairs or removes unfinished files, builds the lists, works
// out the limits, deletes down to them, starts the task and publishes the context, in that order.
// After that, completions add files at the end of a list and raise cur, while the task deletes
// from the front and lowers it. Where both locks are needed, g_startstop is taken before
// g_fileman_lock, and the task is joined with g_fileman_lock free.
#define FM_TRACE(level, ...) BL_Trace(__FILE__, __LINE__, __func__, 1, level, __VA_ARGS__)

/* The snapshot writer: in the build with the snapshots, started when the
 * driving-log option is on. */
int open_dit_snap(void) __attribute__((weak));

/* ---- globals -------------------------------------------------------------------- */

DVR_FILEMAN *pDvrFileman = nullptr;
// Not recursive: FileManageCheckLimit and showinfo lock it themselves and must be called without
// it.
std::mutex g_fileman_lock;
int g_FileManRun = 1;
// Result of the last asynchronous start, 1 for success; it is written by FileManageInitTask and
// read after that thread is joined.
int g_FileManStatus = 1;
char g_topdir[FILEMAN_DIR_MAX] = FILEMAN_TOPDIR;
int g_FileFormat = 0;
int g_VideoChannels = 1;
GThread *tid_FileManThread = nullptr;
GThread *pFileManInitThread = nullptr;
void *g_hFileManMsg = nullptr;
uint64_t TEMPFILE_SIZE = 0;

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr uint64_t kDefaultBackupLimit = 52428800;
constexpr unsigned kTaskCycleUs = 500 * 1000;
constexpr unsigned kAfterDeleteUs = 1000 * 1000;
constexpr int kSnapOpenTries = 10;

/* Shares in per cent: normal, event, parking, user, event JPG, user JPG,
 * camera. */
const int kShares[FM_SHARE_COUNT] = {70, 20, 0, 1, 0, 9, 0};

/* MiB a recording file takes, by camera count (rows) and resolution
 * (columns: 1080p, 720p, other); kept for the writers' estimates. */
const uint64_t kTempFileMiB[2][3] = {{48, 24, 12}, {72, 36, 18}};

// The one context record. It outlives a stop, which only frees its lists and sets pDvrFileman to
// null, so showinfo can read it at any time.
DVR_FILEMAN g_fileman;
char g_BackupDir[FILEMAN_DIR_MAX] = "/mnt/mmc/BACKUP";
uint64_t g_backuplimit = 0;
std::mutex g_startstop; /* orders starts and stops among themselves */

// The flag is a plain int shared between threads, so it is read and written here through atomic
// operations only.
int run_flag()
{
    return __atomic_load_n(&g_FileManRun, __ATOMIC_ACQUIRE);
}

void set_run_flag(int v)
{
    __atomic_store_n(&g_FileManRun, v, __ATOMIC_RELEASE);
}

bool use_dit()
{
    return stUsetup.usB2BUseDit != 0;
}

std::string join_dir(const char *top, const char *name)
{
    return name != nullptr ? std::string(top) + "/" + name : std::string(top);
}

/* A compiled name pattern (extended, case-insensitive). */
class Pattern {
  public:
    explicit Pattern(const char *re)
    {
        // If the expression does not compile, ok_ stays false: match then refuses every name and
        // the destructor has nothing to free.
        ok_ = regcomp(&re_, re, REG_EXTENDED | REG_ICASE | REG_NOSUB) == 0;
    }
    ~Pattern()
    {
        if (ok_)
            regfree(&re_);
    }
    // A copy would free the same compiled expression twice.
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    bool match(const char *name) const { return ok_ && regexec(&re_, name, 0, nullptr, 0) == 0; }

  private:
    regex_t re_;
    bool ok_ = false;
};

/* Makes a sub-list (with the directory, when given) and appends it. */
SUB_LIST *append_sub_list(GSList **list, const char *dir, int capacity, const char *fail_make,
                          const char *fail_append)
{
    // On success the sub-list belongs to the master list; on failure it is freed here or was never
    // made, so the caller has nothing to clean up.
    SUB_LIST *sub = MakeSubList(capacity);
    if (sub == nullptr) {
        FM_TRACE(1, "%s\n", fail_make);
        return nullptr;
    }
    if (dir != nullptr) {
        snprintf(sub->dir, sizeof(sub->dir), "%s", dir);
        FM_TRACE(3, "maked new sub list dir : %s\n", sub->dir);
    }
    *list = g_slist_append(*list, sub);
    if (g_slist_find(*list, sub) == nullptr) {
        FM_TRACE(1, "%s(%p). %s\n", fail_append, static_cast<void *>(list),
                 dir != nullptr ? dir : "");
        DelSubList(sub);
        return nullptr;
    }
    return sub;
}

/* Frees every list of the context; the caller holds the lock or the
 * context is not published. */
void free_folders(DVR_FILEMAN *fm)
{
    for (FILEMAN_FOLDER &f : fm->folder) {
        FileManageFreeList(&f.list);
        FileManageFreeList(&f.blank);
    }
}

// Stands in as the event folder's callback: it ignores its arguments and reports success.
int FileManageDummyCallback(int, void *, int)
{
    return 1;
}

/* statfs of the top directory: total and free-for-users KiB; false when it
 * cannot be examined. */
bool storage_kib(const char *top, uint64_t *total, uint64_t *avail)
{
    struct statfs st;
    if (kx_statfs(top, &st) != 0)
        return false;
    // The block size is turned into KiB first, so the products are KiB too: blocks of 32768 bytes
    // give 32, and 1000 free blocks are 32000 KiB.
    uint64_t bsize_kib = static_cast<uint64_t>(st.f_bsize) / 1024;
    *total = bsize_kib * st.f_blocks;
    *avail = bsize_kib * st.f_bavail;
    FM_TRACE(2, "fsinfo block(%lu) bsize(%lu) avail(%lu)\n", static_cast<unsigned long>(st.f_blocks),
             static_cast<unsigned long>(st.f_bsize), static_cast<unsigned long>(st.f_bavail));
    return true;
}

void CheckStorageSize(DVR_FILEMAN *fm)
{
    uint64_t avail = 0;
    // When the card cannot be examined remain keeps the 0 it got at the start, and the managed
    // total is then only what the listed files take.
    if (!storage_kib(fm->topdir, &fm->disk_total, &avail))
        return;
    FM_TRACE(2, "calc disk total(%llu) ramain(%llu)\n",
             static_cast<unsigned long long>(fm->disk_total), static_cast<unsigned long long>(avail));
    // The comparison keeps the unsigned subtraction from wrapping. With the 200 MiB reserve
    // (204800 KiB), 300000 KiB free leaves 95200, and 100000 KiB free leaves 0.
    fm->remain = avail > FILEMAN_RESERVE_KIB ? avail - FILEMAN_RESERVE_KIB : 0;
    FM_TRACE(2, "managing total(%llu) ramain(%llu)\n",
             static_cast<unsigned long long>(fm->managed_total),
             static_cast<unsigned long long>(fm->remain));
}

/* Builds and sorts one folder's list; false (with the reason logged) when
 * the folder cannot be listed. */
bool build_folder(DVR_FILEMAN *fm, int folder, const char *name, const char *tag)
{
    FILEMAN_FOLDER &f = fm->folder[folder];
    int result = 0;
    f.cur = FileManageBuildFileList(&f, &f.list, fm->topdir, name, FILEMAN_RECORD_PATTERN, 0,
                                    FILEMAN_SUB_CAPACITY, &result);
    // Both conditions are needed. An empty folder gives size 0 without an error and is fine, and a
    // single unreadable file gives an error but leaves a size, so the rest of the list is kept.
    if (f.cur == 0 && result != 0) {
        dbgMsg(2, "%s folder build error(%d) need format\n", tag, result);
        return false;
    }
    if (!FileListSort(&f.list)) {
        dbgMsg(2, "%s folder sort error\n", tag);
        return false;
    }
    return true;
}

// Runs until the run flag is cleared or a folder cannot be brought down. It works on the pointer
// it was given and not on pDvrFileman, so the lists may be freed only after it has been joined.
void *FileManageTask(void *arg)
{
    auto *fm = static_cast<DVR_FILEMAN *>(arg);
    dbgMsg(6, "[%s:%d(%s):: FileManageTask Started]\n", __FILE__, __LINE__, __func__);
    for (;;) {
        g_usleep(kTaskCycleUs);
        // Checked right after the pause, so a stop requested during the sleep begins no further
        // deletion.
        if (!run_flag())
            break;
        // Each check deletes one file at most and then pauses for a second. The flag is looked at
        // again between the folders, so a stop does not have to wait for the second one.
        if (!FileManageCheckLimit(&fm->folder[FM_FOLDER_NORMAL], 0) ||
            (run_flag() && !FileManageCheckLimit(&fm->folder[FM_FOLDER_EVENT], 0))) {
            // A failed check means the list could not be worked on. The disk manager is told, and
            // the task ends instead of trying again.
            DiskManagerSetDiskFull();
            break;
        }
        if (use_dit() && run_flag()) {
            FILEMAN_FOLDER &u = fm->folder[FM_FOLDER_USER_JPG];
            // cur changes in the completion callbacks, so even reading it for the log needs the
            // lock.
            g_fileman_lock.lock();
            FM_TRACE(3, "Usr Jpg cur(%llu) limit(%llu)\n", static_cast<unsigned long long>(u.cur),
                     static_cast<unsigned long long>(u.limit));
            g_fileman_lock.unlock();
            if (!FileManageCheckLimit(&u, 0)) {
                DiskManagerSetDiskFull();
                break;
            }
        }
    }
    dbgMsg(6, "FileManageTask Stoped\n");
    return nullptr;
}

void *FileManageInitTask(void *)
{
    dbgMsg(6, "FileManageInitTask Started\n");
    // FileManageInit does the same work as in a synchronous start; the result is kept for
    // FileManageGetStatusofAsyncStart.
    __atomic_store_n(&g_FileManStatus, FileManageInit(), __ATOMIC_RELEASE);
    dbgMsg(6, "FileManageInitTask Stoped\n");
    return nullptr;
}

/* Stops and joins the task and frees the context; the caller holds
 * g_startstop. */
void stop_locked()
{
    // The flag goes down before the join, otherwise the task would never leave its loop.
    set_run_flag(0);
    if (tid_FileManThread != nullptr) {
        // g_fileman_lock must be free here: the task takes it during its checks, and joining with
        // it held could wait forever.
        g_thread_join(tid_FileManThread);
        tid_FileManThread = nullptr;
    }
    if (pFileManInitThread != nullptr) {
        g_thread_join(pFileManInitThread);
        pFileManInitThread = nullptr;
    }
    g_fileman_lock.lock();
    DVR_FILEMAN *fm = pDvrFileman;
    // The pointer is cleared under the same lock as the lists are freed, so a completion callback
    // finds either the whole context or none.
    pDvrFileman = nullptr;
    if (fm != nullptr) {
        free_folders(fm);
        fm->mutex = nullptr;
    }
    g_fileman_lock.unlock();
}

} // namespace

/* ---- sizes ------------------------------------------------------------------------ */

uint64_t fileman_kib_of(const struct stat *st)
{
    // st_blocks counts units of 512 bytes, so this is the space the file takes on the card and not
    // its length.
    uint64_t bytes = static_cast<uint64_t>(st->st_blocks) * 512;
    // The smallest result is 1, so even an empty file counts. 64 blocks are 32768 bytes and give
    // 32 KiB; 3 blocks are 1536 bytes and give 1.
    return bytes <= 512 ? 1 : bytes / 1024;
}

// A file that cannot be examined counts as 0, which lets the callers sum up without checking for
// errors.
uint64_t fileman_size_kib(const char *board_path)
{
    struct stat st;
    if (stat(kx_path(board_path).c_str(), &st) != 0)
        return 0;
    return fileman_kib_of(&st);
}

/* ---- start and stop ---------------------------------------------------------------- */

int BboxAppFileManInfoInit(FILEMAN_START_INFO *info)
{
    fileman_print("++%s", __func__);
    if (g_backuplimit == 0)
        g_backuplimit = kDefaultBackupLimit;
    // The structure gets pointers to the globals, not copies of their values; FileManageStart
    // reads the values through them.
    info->topdir = g_topdir;
    info->ratio = kShares;
    info->channels = &g_VideoChannels;
    info->backup_dir = g_BackupDir;
    info->backup_limit = &g_backuplimit;
    dbgMsg(6, "%d %d %d %d \r\n ", kShares[FM_FOLDER_NORMAL], kShares[FM_FOLDER_EVENT],
           kShares[FM_FOLDER_USER], kShares[FM_FOLDER_USER_JPG]);
    fileman_print("--%s", __func__);
    return 1;
}

int FileManageCheckDir(const char *top, const char *name)
{
    std::string dir = join_dir(top, name);
    std::string host = kx_path(dir);
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    FM_TRACE(2, "%s is not exist\n", dir.c_str());
    // Only the last level is made, so the parent must exist. When a plain file has this name mkdir
    // fails as well, and the caller gets 0.
    if (mkdir(host.c_str(), 0775) != 0) {
        FM_TRACE(1, "%s mkdir failed\n", dir.c_str());
        return 0;
    }
    FM_TRACE(2, "%s created\n", dir.c_str());
    return 1;
}

int FileManageCheckDitDirectory(const char *top)
{
    // The order matters: DIT has to exist before mkdir can make the two folders inside it.
    for (const char *sub : {"DIT", "DIT/GPS", "DIT/CAPTURE"}) {
        std::string host = kx_path(join_dir(top, sub));
        struct stat st;
        if (stat(host.c_str(), &st) == 0)
            continue;
        if (mkdir(host.c_str(), 0775) != 0) {
            printf("[TVUI] %s %s was not created\n", __func__, join_dir(top, sub).c_str());
            return 0;
        }
    }
    return 1;
}

int FileManageStart(void *msg_handle, const FILEMAN_START_INFO *info, int async)
{
    printf("[TVDVR] %s ++++++++++\r\n", "FileManageStart");

    struct statfs st;
    // Clearing the record also drops its list pointers, so the lists must have been freed before.
    // restartFileManager sees to that by calling stop_locked first.
    memset(&g_fileman, 0, sizeof(g_fileman));
    if (kx_statfs(info->topdir, &st) != 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! statfs, %s err:%s(%d)]\n", __FILE__, __LINE__, __func__,
               info->topdir, strerror(errno), errno);
        return 0;
    }
    dbgMsg(6, "statfs f_type(%d)\n", static_cast<int>(st.f_type));
    dbgMsg(6, "statfs f_bsize(%d)\n", static_cast<int>(st.f_bsize));
    dbgMsg(6, "statfs f_blocks(%d)\n", static_cast<int>(st.f_blocks));
    dbgMsg(6, "statfs f_bfree(%d)\n", static_cast<int>(st.f_bfree));
    dbgMsg(6, "statfs f_bavail(%d)\n", static_cast<int>(st.f_bavail));
    dbgMsg(6, "statfs f_files(%d)\n", static_cast<int>(st.f_files));
    dbgMsg(6, "statfs f_ffree(%d)\n", static_cast<int>(st.f_ffree));
    dbgMsg(6, "statfs f_namelen(%d)\n", static_cast<int>(st.f_namelen));
    dbgMsg(6, "statfs f_frsize(%d)\n", static_cast<int>(st.f_frsize));
    dbgMsg(6, "statfs f_flags(%d)\n", static_cast<int>(st.f_flags));
    // Any other file system is refused before a folder is made or a file is touched.
    if (st.f_type != FILEMAN_FAT_MAGIC) {
        dbgMsg(2, "invalid filesystem type (%p)\n", reinterpret_cast<void *>(st.f_type));
        return 0;
    }

    DVR_FILEMAN *fm = &g_fileman;
    fm->mutex = &g_fileman_lock;
    fm->channels = *info->channels;
    // Only the shares used are copied. The others stay 0 from the clearing above and add nothing
    // to the sum checked below.
    fm->ratio[FM_FOLDER_NORMAL] = info->ratio[FM_FOLDER_NORMAL];
    fm->ratio[FM_FOLDER_EVENT] = info->ratio[FM_FOLDER_EVENT];
    if (use_dit())
        fm->ratio[FM_FOLDER_USER_JPG] = info->ratio[FM_FOLDER_USER_JPG];
    fm->msg_handle = msg_handle;
    snprintf(fm->topdir, sizeof(fm->topdir), "%s", info->topdir);
    snprintf(fm->backup_dir, sizeof(fm->backup_dir), "%s", info->backup_dir);
    fm->backup_limit = *info->backup_limit;

    if (!FileManageCheckDir(fm->topdir, "normal") || !FileManageCheckDir(fm->topdir, "event"))
        return 0;
    if (use_dit() &&
        (!FileManageCheckDitDirectory(fm->topdir) || !FileManageCheckDir(fm->topdir, "DIT/CAPTURE")))
        return 0;
    int sum = 0;
    // With the built-in shares the sum is 70 + 20 = 90, or 99 with the 9 for user snapshots. Above
    // 100 the folders together could claim more than the card has.
    for (int r : fm->ratio)
        sum += r;
    if (sum > 100) {
        dbgMsg(2, "invalid argument. check ratio %d\n", sum);
        return 0;
    }

    if (async) {
        // A start already under way is not doubled. The result says only that the thread exists;
        // how the start went comes from FileManageGetStatusofAsyncStart.
        if (pFileManInitThread == nullptr)
            pFileManInitThread = g_thread_new("FileManInitTask", FileManageInitTask, nullptr);
        return pFileManInitThread != nullptr ? 1 : 0;
    }
    int rc = FileManageInit();
    printf("[TVDVR] %s ----------\r\n", "FileManageStart");
    return rc;
}

int FileManageInit(void)
{
    // Nothing is published yet, so the lists are built without the lock and a failure only has to
    // free them.
    DVR_FILEMAN *fm = &g_fileman;
    fileman_print("++%s", "FileManageInit");

    // This comes before the lists are built, so that repaired recordings are listed and counted
    // like the others.
    FileManageRecoverTmpFiles(fm->topdir, "normal");
    FileManageRecoverTmpFiles(fm->topdir, "event");

    if (!build_folder(fm, FM_FOLDER_NORMAL, "normal", "inf") ||
        !build_folder(fm, FM_FOLDER_EVENT, "event", "evt")) {
        free_folders(fm);
        return 0;
    }
    // Set after the list is built, so the files found at the start do not go through the callback.
    fm->folder[FM_FOLDER_EVENT].callback = FileManageDummyCallback;

    // Listed files and free space are added together, so the total hardly depends on how full the
    // folders are at the start.
    fm->managed_total = fm->folder[FM_FOLDER_NORMAL].cur + fm->folder[FM_FOLDER_EVENT].cur;
    dbgMsg(6,
           "current infsize(%llu) evtsize(%llu) parksize(%llu) ejpgsize(%llu) ujpgsize(%llu) "
           "usrsize(%llu) camsize(%llu)\n",
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_NORMAL].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_EVENT].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_PARKING].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_EVENT_JPG].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_USER_JPG].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_USER].cur),
           static_cast<unsigned long long>(fm->folder[FM_FOLDER_CAMERA].cur));

    CheckStorageSize(fm);
    fm->managed_total += fm->remain;
    // The division comes first and drops the remainder. A total of 30000050 KiB gives a unit of
    // 300000, hence 21000000 for the normal folder and 6000000 for the event folder.
    uint64_t unit = fm->managed_total / 100;
    fm->folder[FM_FOLDER_NORMAL].limit = unit * static_cast<uint64_t>(fm->ratio[FM_FOLDER_NORMAL]);
    fm->folder[FM_FOLDER_EVENT].limit = unit * static_cast<uint64_t>(fm->ratio[FM_FOLDER_EVENT]);
    fm->folder[FM_FOLDER_EVENT_JPG].limit = 0;
    fm->folder[FM_FOLDER_USER_JPG].limit = use_dit() ? FILEMAN_USER_JPG_LIMIT_KIB : 0;
    dbgMsg(6, "available total(%llu) this mean is (logical sd size - user data)\n",
           static_cast<unsigned long long>(fm->managed_total));

    fm->mutex = &g_fileman_lock;
    // With loop set, each call goes on deleting until its folder fits, so recording begins with
    // the limits met. The call locks for itself, so the lock must not be held here.
    if (!FileManageCheckLimit(&fm->folder[FM_FOLDER_NORMAL], 1) ||
        !FileManageCheckLimit(&fm->folder[FM_FOLDER_EVENT], 1) ||
        (use_dit() && !FileManageCheckLimit(&fm->folder[FM_FOLDER_USER_JPG], 1))) {
        free_folders(fm);
        return 0;
    }

    // This must come before the thread is made: the task leaves as soon as it finds the flag
    // cleared after its first pause.
    set_run_flag(1);
    // g_thread_try_new returns null when no thread can be made, where g_thread_new would end the
    // program.
    tid_FileManThread = g_thread_try_new("FileManageTask", FileManageTask, fm, nullptr);
    if (tid_FileManThread == nullptr) {
        dbgMsg(2, "FileManageTask Start Fail\n");
        set_run_flag(0);
        free_folders(fm);
        return 0;
    }
    g_fileman_lock.lock();
    // The last step: from here on completion callbacks list their files. Publishing earlier would
    // let them add to lists that a failure above still frees.
    pDvrFileman = fm;
    g_fileman_lock.unlock();
    fileman_print("--%s", "FileManageInit");
    return 1;
}

// The lock is held for the whole restart, so another restart or a stop waits until this one is
// through. The result is 0 in every case; a failed start is only logged and leaves pDvrFileman
// null.
int restartFileManager(void)
{
    std::lock_guard<std::mutex> guard(g_startstop);
    dbgMsg(6, "++\n");
    stop_locked();
    dbgMsg(6, "File manager v%d.%d\n\r\n", kVersionMajor, kVersionMinor);
    snprintf(g_topdir, sizeof(g_topdir), "%s", FILEMAN_TOPDIR);
    int channels = stUsetup.usMaxChannel >= 2 ? 1 : 0;
    // Values above 1 share the last column, which keeps the index inside the table.
    int resolution = stUsetup.usResolution <= 1 ? stUsetup.usResolution : 2;
    // The shift turns MiB into bytes: two channels with resolution 1 give 36 MiB, which is
    // 37748736.
    TEMPFILE_SIZE = kTempFileMiB[channels][resolution] << 20;
    FILEMAN_START_INFO info;
    BboxAppFileManInfoInit(&info);
    if (FileManageStart(g_hFileManMsg, &info, 0))
        set_run_flag(1);
    else
        printf("File manager start failed, will be destroy this program\n\r\n");

    if (use_dit()) {
        DitInit();
        gps_set_sd_status(1);
        /* the snapshot writer: tried again while it fails, for a while */
        for (int i = 0; open_dit_snap != nullptr && i < kSnapOpenTries; i++) {
            // open_dit_snap is a weak symbol and is null when nothing defines it, so the loop
            // condition tests it before this call. A result of 0 means it started.
            if (open_dit_snap() == 0)
                break;
            dbgMsg(2, "[%s:%d(%s):: open_dit_snap fail]\n", __FILE__, __LINE__, __func__);
            g_usleep(kAfterDeleteUs);
        }
    }
    return 0;
}

int FileManageStop(void)
{
    // Waits for a running restart, and then for the task to end, so the lists are gone when this
    // returns.
    std::lock_guard<std::mutex> guard(g_startstop);
    dbgMsg(6, "++\n");
    stop_locked();
    return 0;
}

int FileManageGetStatusofAsyncStart(void)
{
    // The join makes this wait for the end of an asynchronous start. With none pending, the last
    // stored status is returned at once.
    if (pFileManInitThread != nullptr) {
        g_thread_join(pFileManInitThread);
        pFileManInitThread = nullptr;
    }
    int status = __atomic_load_n(&g_FileManStatus, __ATOMIC_ACQUIRE);
    FM_TRACE(2, "fileman async start status (%d)\n", status);
    return status;
}

void showinfo(const char *name, int folder)
{
    g_fileman_lock.lock();
    // Read from the static record and not through pDvrFileman, so a stopped file manager still
    // gives its last figures.
    const FILEMAN_FOLDER &f = g_fileman.folder[folder];
    uint64_t cur = f.cur, limit = f.limit;
    g_fileman_lock.unlock();
    FM_TRACE(2, "%s (%llu) (%llu)\n", name, static_cast<unsigned long long>(cur),
             static_cast<unsigned long long>(limit));
}

/* ---- recovery and lists ---------------------------------------------------------------- */

int FileManageRecoverTmpFiles(const char *top, const char *folder)
{
    std::string dir = join_dir(top, folder);
    GDir *d = g_dir_open(kx_path(dir).c_str(), 0, nullptr);
    if (d == nullptr)
        return 0;
    Pattern tmp(FILEMAN_TMP_PATTERN);
    int matched = 0, notmatched = 0;
    uint64_t size = 0;
    /* names first: the recovery renames files in the folder */
    std::vector<std::string> names;
    while (const char *name = g_dir_read_name(d))
        names.push_back(name);
    g_dir_close(d);
    for (const std::string &name : names) {
        if (!tmp.match(name.c_str())) {
            notmatched++;
            continue;
        }
        matched++;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(kx_path(path).c_str(), &st) != 0) {
            fileman_trace_stat_error(path.c_str(), errno);
            // A file that cannot be examined is neither repaired nor removed; it stays where it
            // is.
            continue;
        }
        // Summed for the log line only; the folder's size is worked out later from the finished
        // list.
        size += fileman_kib_of(&st);
        dbgMsg(6, "Recover (%s,%s)\n", dir.c_str(), name.c_str());
        // A result other than 1 means the recording could not be repaired, and it is removed so
        // that it does not go on taking space.
        if (DiskRecoveryAviFile(dir.c_str(), name.c_str()) != 1) {
            dbgMsg(4, "remove (%s,%s)\n", dir.c_str(), name.c_str());
            unlink(kx_link_path(path).c_str());
        }
    }
    FM_TRACE(2, "cur file matched(%d) size(%d) notmatched(%d)\n", matched, static_cast<int>(size),
             notmatched);
    return matched;
}

// Lists the files of one folder that match the pattern and returns their KiB. A return of 0 is
// ambiguous, so result tells an empty folder (0) from a failure (-1).
uint64_t FileManageBuildFileList(FILEMAN_FOLDER *entry, GSList **list, const char *top,
                                 const char *name, const char *pattern, int remove_empty,
                                 int min_capacity, int *result)
{
    std::string dir = join_dir(top, name);
    std::string host = kx_path(dir);
    FM_TRACE(2, "dirpath %s maxfile (%d)\n", dir.c_str(), min_capacity);
    *result = 0;
    GDir *d = g_dir_open(host.c_str(), 0, nullptr);
    if (d == nullptr) {
        FM_TRACE(1, "dir_open failed (%s)\n", dir.c_str());
        *result = -1;
        return 0;
    }
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        int err = errno;
        dbgMsg(2, "[%s:%d(%s):: Fail! g_stat, dir:%s ret:%d err:%s(%d)]\n", __FILE__, __LINE__,
               __func__, dir.c_str(), -1, strerror(err), err);
        g_dir_close(d);
        *result = -1;
        return 0;
    }
    Pattern re(pattern);
    std::vector<std::string> matches;
    int notmatched = 0, count = 0;
    while (const char *n = g_dir_read_name(d)) {
        FM_TRACE(3, "cur file count(%d) filename:%s\n", count++, n);
        if (re.match(n))
            matches.push_back(n);
        else
            notmatched++;
    }
    g_dir_close(d);
    dbgMsg(6, "[%s:%d(%s):: cur file matched:%d notmatched:%d]\n", __FILE__, __LINE__, __func__,
           static_cast<int>(matches.size()), notmatched);
    if (matches.empty()) {
        if (remove_empty) {
            if (rmdir(host.c_str()) == 0)
                FM_TRACE(2, "removed : %s\n", dir.c_str());
            else
                FM_TRACE(1, "dir remove error(%d) : %s\n", errno, dir.c_str());
        }
        // An empty folder is no error: result stays 0.
        return 0;
    }

    // The sub-list is made large enough for the whole folder: with a minimum of 100, 250 matches
    // ask for 250 places and 40 matches for 100.
    int capacity = static_cast<int>(matches.size()) > min_capacity
                       ? static_cast<int>(matches.size())
                       : min_capacity;
    uint64_t total = 0;
    bool first = true;
    for (const std::string &n : matches) {
        std::string path = dir + "/" + n;
        std::string hpath = kx_path(path);
        if (stat(hpath.c_str(), &st) != 0) {
            int err = errno;
            dbgMsg(2, "[%s:%d(%s):: Fail! g_stat, file:%s ret:%d err:%s(%d)]\n", __FILE__,
                   __LINE__, __func__, path.c_str(), -1, strerror(err), err);
            *result = -1;
            // One unreadable file sets the error but does not end the listing; build_folder
            // accepts this as long as other files gave a size.
            continue;
        }
        // This test uses the file's length, while the size added to the list below uses the space
        // it takes. A length of 500 bytes counts as 1 KiB, one of 40960 bytes as 40.
        long byte_kib = st.st_size < 1024 ? 1 : static_cast<long>(st.st_size / 1024);
        if (byte_kib <= FILEMAN_SMALL_FILE_KIB) {
            dbgMsg(5, "[%s:%d(%s):: Remove Small file! file:%s size:%dKB]\n", __FILE__, __LINE__,
                   __func__, path.c_str(), static_cast<int>(byte_kib));
            unlink(hpath.c_str());
            continue;
        }
        uint64_t size = fileman_kib_of(&st);
        FM_TRACE(3, "AddFile (%s)\n", path.c_str());
        // The first file asks for a sub-list of its own. When several folders go into one master
        // list, this keeps each folder's files under its own directory.
        if (!FilemanageAddFile(entry, list, dir.c_str(), path.c_str(), size, capacity,
                               first ? 1 : 0)) {
            FM_TRACE(1, "AddFile failed (%s)\n", path.c_str());
            *result = -1;
            // The sum so far is dropped, so build_folder sees size 0 with an error and the start
            // fails. Files already added stay listed until the caller frees the list.
            return 0;
        }
        // Cleared only after a file was added, so a leading file that is skipped does not use up
        // the request for a new sub-list.
        first = false;
        total += size;
    }
    return total;
}

// Adds one file at the end of the last sub-list and returns 1, or 0 when it was not listed. It
// does not touch cur; the caller adds the size. Once the context is published, the caller must
// hold g_fileman_lock.
int FilemanageAddFile(FILEMAN_FOLDER *entry, GSList **list, const char *dir, const char *path,
                      uint64_t size, int capacity, int build)
{
    if (list == nullptr) {
        FM_TRACE(1, "Invalid list(%p)\n", static_cast<void *>(list));
        return 0;
    }
    if (*list == nullptr) {
        FM_TRACE(2, "master list(%p) is empty\n", static_cast<void *>(list));
        if (append_sub_list(list, dir, capacity, "first MakeSubList failed",
                            "first sub list append to master list failed") == nullptr)
            return 0;
        FM_TRACE(3, "first sub list append to master list(%p). so ignore build(%d)\n",
                 static_cast<void *>(list), build);
        // The sub-list just made is new and empty, so a second one must not be made for the same
        // request.
        build = 0;
    }
    SUB_LIST *last = static_cast<SUB_LIST *>(g_slist_last(*list)->data);
    // Sub-lists do not grow: the file after the last free place opens a new one, and the order of
    // adding is kept across them.
    if (build || last->count >= last->capacity) {
        FM_TRACE(3, "sub list full or build(%d) cur(%d) max(%d). will be make new sub list\n",
                 build, last->count, last->capacity);
        last = append_sub_list(list, dir, capacity, "MakeSubList failed.",
                               "first sub list append failed to list");
        if (last == nullptr)
            return 0;
    }
    size_t len = strlen(path);
    // Checked before a node is taken, so a path that is too long costs no place in the sub-list.
    if (len >= FILEMAN_PATH_MAX) {
        FM_TRACE(1, "max string length is(%d) strlen(%d). %s\n", FILEMAN_PATH_MAX,
                 static_cast<int>(len), path);
        return 0;
    }
    GSList *node = get_sublist_node(last);
    if (node == nullptr) {
        FM_TRACE(1, "get sublist node failed (%s)\n", path);
        return 0;
    }
    FILE_NODE *file = static_cast<FILE_NODE *>(node->data);
    memcpy(file->path, path, len + 1);
    file->size = size;
    sublist_append_file(last, node);

    // Only the folder's main list reports additions, with 0 as the first argument; a deletion
    // calls the same callback with 1.
    if (entry != nullptr && entry->callback != nullptr && list == &entry->list)
        entry->callback(0, const_cast<char *>(path), 0);
    return 1;
}

/* ---- limits and deletion ---------------------------------------------------------------- */

int FileManageCheckLimit(FILEMAN_FOLDER *entry, int loop)
{
    for (;;) {
        g_fileman_lock.lock();
        /* within the limit, or nothing listed is left to delete (files
         * that could not be removed still count) */
        if (entry->cur <= entry->limit || entry->list == nullptr) {
            g_fileman_lock.unlock();
            return 1;
        }
        // With a limit of 1000, a size of 1100 and oldest files of 60 and 50, a looping call goes
        // to 1040 and then to 990 and stops. A single call stops at 1040 and leaves the rest to
        // the next cycle.
        int64_t freed = FileManageDeleteOldestFile(entry);
        if (freed < 0) {
            g_fileman_lock.unlock();
            // Reports that the list is in a state the deletion cannot work with; the start then
            // fails, or the task ends.
            return 0;
        }
        uint64_t f = static_cast<uint64_t>(freed);
        // Kept at 0 when more was freed than counted, since the unsigned difference would wrap to
        // a huge size and make the task delete everything.
        entry->cur = f < entry->cur ? entry->cur - f : 0;
        g_fileman_lock.unlock();
        if (!loop) {
            // The pause comes after the unlock, so completions can list files meanwhile.
            g_usleep(kAfterDeleteUs);
            return 1;
        }
    }
}

// Removes the first file of the first sub-list and returns the KiB freed, or -1 when the list is
// unusable. The caller holds g_fileman_lock and takes the result off cur. A result of 0 is not a
// failure, as each such call still shortens the list.
int64_t FileManageDeleteOldestFile(FILEMAN_FOLDER *entry)
{
    if (entry == nullptr) {
        dbgMsg(2, "Invalid list(%p) %s\n", static_cast<void *>(entry), __func__);
        return -1;
    }
    if (entry->list == nullptr) {
        dbgMsg(6, "MasterList is empty. %s\n", __func__);
        return 0;
    }
    SUB_LIST *sub = static_cast<SUB_LIST *>(entry->list->data);
    if (sub->count == 0) {
        dbgMsg(6, "sub length is 0. delete sub(0x%08lx) pool(0x%08lx). %s\n",
               reinterpret_cast<unsigned long>(sub), reinterpret_cast<unsigned long>(sub->pool),
               __func__);
        // Nothing is deleted from the card in this pass; the next call begins with the following
        // sub-list.
        entry->list = g_slist_remove(entry->list, sub);
        DelSubList(sub);
        return 0;
    }
    GSList *node = sub->files;
    // A count above 0 with no files contradicts itself, so the sub-list is dropped and the caller
    // is told with -1.
    if (node == nullptr) {
        dbgMsg(2, "sub list is empty already. delete sub(0x%08lx) pool(0x%08lx). %s\n",
               reinterpret_cast<unsigned long>(sub), reinterpret_cast<unsigned long>(sub->pool),
               __func__);
        entry->list = g_slist_remove(entry->list, sub);
        DelSubList(sub);
        return -1;
    }
    FILE_NODE *file = static_cast<FILE_NODE *>(node->data);
    dbgMsg(6, "file:(%s) will be remove\n", file->path);
    std::string host = kx_path(file->path);
    int64_t freed;
    if (access(host.c_str(), F_OK) == 0) {
        // When unlink fails nothing was freed, so 0 is returned and cur stays. The entry still
        // leaves the list below, so the next call tries the next file and does not get stuck on
        // this one.
        freed = unlink(host.c_str()) == 0 ? static_cast<int64_t>(file->size) : 0;
        // A companion file with the same name plus ".HAS" goes with the recording; its size is not
        // part of the result.
        std::string has = host + ".HAS";
        if (access(has.c_str(), F_OK) == 0)
            unlink(has.c_str());
        if (entry->callback != nullptr)
            entry->callback(1, file, 0);
    } else {
        dbgMsg(2, "invalid file:(%s) does not exist. %s\n", file->path, __func__);
        // The file is gone already, so its whole listed size is given back; otherwise cur would
        // count it until the next start.
        freed = static_cast<int64_t>(file->size);
    }

    sub->files = g_slist_remove_link(sub->files, node);
    // The node goes back to the sub-list's pool only now, because file points into it and was
    // still needed above.
    if (!put_sublist_node(sub, node)) {
        dbgMsg(2, "put sublist node failed. %s\n", __func__);
        return -1;
    }
    sub->count--;
    if (sub->files != nullptr)
        return freed;

    /* the sub-list is empty: its directory goes too, when it has one */
    if (sub->dir[0] != '\0') {
        dbgMsg(6, "sub list is empty. delete dir : %s\n", sub->dir);
        if (rmdir(kx_path(sub->dir).c_str()) == 0) {
            dbgMsg(6, "sub dir deleted : %s\n", sub->dir);
        } else if (errno == EEXIST || errno == ENOTEMPTY) {
            dbgMsg(6, "sub dir delete error(%d) : %s is not empty(check user file)\n", errno,
                   sub->dir);
        } else {
            dbgMsg(6, "sub dir delete error(%d) : %s\n", errno, sub->dir);
            freed = 0;
        }
    }
    // Taken out of the master list before it is freed, so the list never holds a dangling entry.
    entry->list = g_slist_remove(entry->list, sub);
    DelSubList(sub);
    return freed;
}

// Returns the directory for the next snapshot: the last one while it has room, else a new one
// named by stamp. The text belongs to the sub-list and is valid only as long as that exists, so
// callers should use or copy it at once.
const char *FilemanageMakeNewSubFolder(GSList **list, const char *top, const char *folder,
                                       const char *stamp, int capacity)
{
    if (list == nullptr) {
        FM_TRACE(1, "Invalid list(%p)\n", static_cast<void *>(list));
        return nullptr;
    }
    if (*list != nullptr) {
        SUB_LIST *last = static_cast<SUB_LIST *>(g_slist_last(*list)->data);
        // count follows the listed files, not the names handed out.
        if (last->count < last->capacity)
            return last->dir;
    } else {
        FM_TRACE(2, "master list(%p) is empty\n", static_cast<void *>(list));
    }

    char dir[FILEMAN_DIR_MAX];
    snprintf(dir, sizeof(dir), "%s/%s/%s", top, folder, stamp);
    SUB_LIST *sub = append_sub_list(list, dir, capacity, "first MakeSubList failed.",
                                    "first sub list append to master list failed");
    if (sub == nullptr)
        return nullptr;
    std::string host = kx_path(sub->dir);
    struct stat st;
    if (stat(host.c_str(), &st) == 0) {
        // A folder left from before with the same stamp is used as it is.
        printf("sub folder exist!!!!!\n");
    } else if (mkdir(host.c_str(), 0777) != 0) {
        FM_TRACE(1, "make dir failed (%s) error(0x%08x)\n", sub->dir, errno);
        *list = g_slist_remove(*list, sub);
        // The entry was added before the folder was made, so it is taken back here; otherwise
        // later snapshots would be sent to a folder that does not exist.
        DelSubList(sub);
        return nullptr;
    }
    FM_TRACE(2, "mkdir sub(0x%08lx) dir:%s\n", reinterpret_cast<unsigned long>(sub), sub->dir);
    FM_TRACE(2, "mkdir:%s\n", sub->dir);
    return sub->dir;
}

/* ---- operations nothing in the system calls ----------------------------------------- */

void FilemanagePrintFile(GSList **list)
{
    if (list == nullptr)
        return;
    for (GSList *s = *list; s != nullptr; s = s->next) {
        int idx = 0;
        for (GSList *f = static_cast<SUB_LIST *>(s->data)->files; f != nullptr; f = f->next)
            FM_TRACE(2, "sub(%p)idx(%d)(%s)\n", s->data, idx++,
                     static_cast<FILE_NODE *>(f->data)->path);
    }
}

// Takes the first file of the blank list that still exists and writes its path to out. Entries are
// used up on the way, also those whose file is gone, so a name is handed out once. The result is 0
// when none is left.
int FilemanageMakeNewFileName(FILEMAN_FOLDER *entry, char *out, size_t len)
{
    while (entry != nullptr && entry->blank != nullptr) {
        SUB_LIST *sub = static_cast<SUB_LIST *>(entry->blank->data);
        if (sub->files == nullptr) {
            entry->blank = g_slist_remove(entry->blank, sub);
            DelSubList(sub);
            continue;
        }
        GSList *node = sub->files;
        FILE_NODE *file = static_cast<FILE_NODE *>(node->data);
        bool exists = access(kx_path(file->path).c_str(), F_OK) == 0;
        if (exists) {
            snprintf(out, len, "%s", file->path);
            FM_TRACE(2, "new blank file : %s(%d)\n", out, sub->count);
        }
        sub->files = g_slist_remove_link(sub->files, node);
        put_sublist_node(sub, node);
        sub->count--;
        if (exists)
            return 1;
    }
    return 0;
}

// Takes a file's path and removes the folder it lies in: "/a/b/c.jpg" tries "/a/b". rmdir refuses
// a folder with anything in it, so no file is lost.
int FilemanageRemoveEmptyFolder(const char *path)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // Without a slash there is no folder to remove, and a slash only at the start would mean the
    // root.
    if (slash == std::string::npos || slash == 0)
        return 0;
    dir.resize(slash);
    if (rmdir(kx_path(dir).c_str()) == 0) {
        FM_TRACE(2, "deleted : %s\n", dir.c_str());
        return 1;
    }
    FM_TRACE(1, "delete error(%d) : %s\n", errno, dir.c_str());
    return 0;
}

namespace {

/* The names in a board folder that match a pattern. */
std::vector<std::string> names_matching(const char *dir, const char *pattern)
{
    std::vector<std::string> out;
    GDir *d = g_dir_open(kx_path(dir).c_str(), 0, nullptr);
    // A folder that cannot be opened looks the same as one without matches.
    if (d == nullptr)
        return out;
    Pattern re(pattern);
    while (const char *n = g_dir_read_name(d))
        if (re.match(n))
            out.push_back(n);
    g_dir_close(d);
    return out;
}

} // namespace

uint64_t FileManageCheckFileSize(const char *dir, const char *pattern)
{
    uint64_t total = 0;
    for (const std::string &n : names_matching(dir, pattern))
        total += fileman_size_kib((std::string(dir) + "/" + n).c_str());
    return total;
}

// Goes one level down: it picks the sub-folders by name and sums the matching files in each,
// without descending further.
uint64_t FileManageCheckFolderSize(const char *dir, const char *pattern)
{
    uint64_t total = 0;
    for (const std::string &n : names_matching(dir, FILEMAN_FOLDER_PATTERN))
        total += FileManageCheckFileSize((std::string(dir) + "/" + n).c_str(), pattern);
    return total;
}

int FileManageBuildFolderList(FILEMAN_FOLDER *entry, GSList **list, const char *dir,
                              const char *pattern)
{
    std::vector<std::string> subs = names_matching(dir, FILEMAN_FOLDER_PATTERN);
    int built = 0;
    for (const std::string &s : subs) {
        int result = 0;
        // The sizes go straight into cur. remove_empty is set here, so a sub-folder without a
        // matching file is removed from the card.
        entry->cur += FileManageBuildFileList(entry, list, dir, s.c_str(), pattern, 1,
                                              FILEMAN_SUB_CAPACITY, &result);
        built += result == 0 ? 1 : 0;
    }
    return built;
}

// Works out what recordings could take now: listed files, unfinished ones in the normal folder and
// free space, less the reserve. The figures are copied under the lock and the card is read after
// it is released.
uint64_t FileManageCalcStorageSize(void)
{
    g_fileman_lock.lock();
    DVR_FILEMAN *fm = pDvrFileman;
    uint64_t listed = 0;
    char top[FILEMAN_DIR_MAX] = FILEMAN_TOPDIR;
    if (fm != nullptr) {
        listed = fm->folder[FM_FOLDER_NORMAL].cur + fm->folder[FM_FOLDER_EVENT].cur;
        snprintf(top, sizeof(top), "%s", fm->topdir);
    }
    g_fileman_lock.unlock();
    uint64_t total = 0, avail = 0;
    storage_kib(top, &total, &avail);
    uint64_t recoverable = FileManageCheckFileSize((std::string(top) + "/normal").c_str(),
                                                   FILEMAN_TMP_PATTERN);
    // For example 50000 unfinished, 1000000 listed and 4000000 free make 5050000 KiB; less the
    // reserve of 204800 this gives 4845200. When the sum does not exceed the reserve the result is
    // 0.
    uint64_t all = recoverable + listed + avail;
    uint64_t size = all > FILEMAN_RESERVE_KIB ? all - FILEMAN_RESERVE_KIB : 0;
    FM_TRACE(2, "availablesize (%llu)\n", static_cast<unsigned long long>(size));
    return size;
}
