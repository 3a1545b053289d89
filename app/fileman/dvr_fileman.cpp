/*
 * dvr_fileman.cpp - the file manager's storage context: start, stop, and
 * adding files to the folder lists.
 *
 * Callers: start-up and the disk manager (restartFileManager, after the card
 * is ready), shutdown and the disk manager's close (FileManageStop), the
 * completion callbacks and the name builders (dvr_fileman.call.cpp).
 *
 * DESIGN: the context is one static record, cleared at every start and
 * published through pDvrFileman only once it is usable; the mutex that
 * guards the lists also orders start and stop against the callbacks, so a
 * callback never adds to a context that is being freed.
 *
 * This file starts the context on a FAT card with its normal and event
 * folders, so finished recordings are renamed and listed; scanning the
 * folders at start, working out the folder limits and deleting the oldest
 * files are not done here.
 */
#include "dvr_fileman.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "kx_board.h"
#include "kx_card.h"
#include "system.setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statfs.h>

#define FM_TRACE(level, ...) BL_Trace(__FILE__, __LINE__, __func__, 1, level, __VA_ARGS__)

/* ---- globals -------------------------------------------------------------------- */

DVR_FILEMAN *pDvrFileman = nullptr;
GMutex g_fileman_lock;
int g_FileManRun = 1;
int g_FileManStatus = 1;
char g_topdir[FILEMAN_DIR_MAX] = FILEMAN_TOPDIR;
int g_FileFormat = 0;
int g_VideoChannels = 1;

namespace {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr uint64_t kDefaultBackupLimit = 52428800;

/* Shares in per cent: normal, event, parking, user, event JPG, user JPG,
 * camera. */
const int kShares[FM_SHARE_COUNT] = {70, 20, 0, 1, 0, 9, 0};

DVR_FILEMAN g_fileman;
char g_BackupDir[FILEMAN_DIR_MAX] = "/mnt/mmc/BACKUP";
uint64_t g_backuplimit = 0;

/* top/name exists, or is made with mode 0775: 1; else 0. */
int FileManageCheckDir(const char *top, const char *name)
{
    char dir[FILEMAN_NAME_BUF];
    if (name != nullptr)
        snprintf(dir, sizeof(dir), "%s/%s", top, name);
    else
        snprintf(dir, sizeof(dir), "%s", top);
    std::string host = kx_path(dir);
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    FM_TRACE(2, "%s is not exist\n", dir);
    if (mkdir(host.c_str(), 0775) != 0) {
        FM_TRACE(1, "%s mkdir failed\n", dir);
        return 0;
    }
    FM_TRACE(2, "%s created\n", dir);
    return 1;
}

/* Frees the lists of every folder; the caller holds the lock. */
void free_folders(DVR_FILEMAN *fm)
{
    for (FILEMAN_FOLDER &f : fm->folder) {
        FileManageFreeList(&f.list);
        FileManageFreeList(&f.blank);
    }
}

/* Makes a sub-list (and its directory, when given) and appends it. */
SUB_LIST *append_sub_list(GSList **list, const char *dir, int capacity, const char *fail_make,
                          const char *fail_append)
{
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
        FM_TRACE(1, "%s(%p). %s\n", fail_append, static_cast<void *>(list), dir != nullptr ? dir : "");
        DelSubList(sub);
        return nullptr;
    }
    return sub;
}

} // namespace

/* ---- start and stop ---------------------------------------------------------------- */

int BboxAppFileManInfoInit(FILEMAN_START_INFO *info)
{
    fileman_print("++%s", __func__);
    if (g_backuplimit == 0)
        g_backuplimit = kDefaultBackupLimit;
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

int FileManageStart(void *msg_handle, const FILEMAN_START_INFO *info, int async)
{
    (void)async; /* the recorder starts it synchronously */
    printf("[TVDVR] %s ++++++++++\r\n", "FileManageStart");

    struct statfs st;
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
    if (st.f_type != FILEMAN_FAT_MAGIC) {
        dbgMsg(2, "invalid filesystem type (%p)\n", reinterpret_cast<void *>(st.f_type));
        return 0;
    }

    DVR_FILEMAN *fm = &g_fileman;
    fm->mutex = &g_fileman_lock;
    fm->channels = *info->channels;
    fm->ratio[FM_FOLDER_NORMAL] = info->ratio[FM_FOLDER_NORMAL];
    fm->ratio[FM_FOLDER_EVENT] = info->ratio[FM_FOLDER_EVENT];
    if (stUsetup.usB2BUseDit)
        fm->ratio[FM_FOLDER_USER_JPG] = info->ratio[FM_FOLDER_USER_JPG];
    fm->msg_handle = msg_handle;
    snprintf(fm->topdir, sizeof(fm->topdir), "%s", info->topdir);
    snprintf(fm->backup_dir, sizeof(fm->backup_dir), "%s", info->backup_dir);
    fm->backup_limit = *info->backup_limit;

    if (!FileManageCheckDir(fm->topdir, "normal") || !FileManageCheckDir(fm->topdir, "event"))
        return 0;
    int sum = 0;
    for (int r : fm->ratio)
        sum += r;
    if (sum > 100) {
        dbgMsg(2, "invalid argument. check ratio %d\n", sum);
        return 0;
    }

    fileman_print("++%s", "FileManageInit");
    g_mutex_lock(&g_fileman_lock);
    pDvrFileman = fm;
    g_mutex_unlock(&g_fileman_lock);
    fileman_print("--%s", "FileManageInit");
    printf("[TVDVR] %s ----------\r\n", "FileManageStart");
    return 1;
}

int restartFileManager(void)
{
    FileManageStop();
    dbgMsg(6, "File manager v%d.%d\n\r\n", kVersionMajor, kVersionMinor);
    snprintf(g_topdir, sizeof(g_topdir), "%s", FILEMAN_TOPDIR);
    FILEMAN_START_INFO info;
    BboxAppFileManInfoInit(&info);
    if (FileManageStart(nullptr, &info, 0))
        g_FileManRun = 1;
    else
        printf("File manager start failed, will be destroy this program\n\r\n");
    return 0;
}

int FileManageStop(void)
{
    dbgMsg(6, "++\n");
    if (g_FileManRun == 0)
        return 0;
    g_FileManRun = 0;
    g_mutex_lock(&g_fileman_lock);
    DVR_FILEMAN *fm = pDvrFileman;
    if (fm != nullptr) {
        pDvrFileman = nullptr;
        free_folders(fm);
        fm->mutex = nullptr;
    }
    g_mutex_unlock(&g_fileman_lock);
    return 0;
}

void showinfo(const char *name, int folder)
{
    const FILEMAN_FOLDER &f = g_fileman.folder[folder];
    FM_TRACE(2, "%s (%llu) (%llu)\n", name, static_cast<unsigned long long>(f.cur),
             static_cast<unsigned long long>(f.limit));
}

/* ---- lists -------------------------------------------------------------------------- */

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
        build = 0;
    }
    SUB_LIST *last = static_cast<SUB_LIST *>(g_slist_last(*list)->data);
    if (build || last->count >= last->capacity) {
        FM_TRACE(3, "sub list full or build(%d) cur(%d) max(%d). will be make new sub list\n",
                 build, last->count, last->capacity);
        last = append_sub_list(list, dir, capacity, "MakeSubList failed.",
                               "first sub list append failed to list");
        if (last == nullptr)
            return 0;
    }
    size_t len = strlen(path);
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

    if (entry != nullptr && entry->callback != nullptr && list == &entry->list)
        entry->callback(0, const_cast<char *>(path), 0);
    return 1;
}

const char *FilemanageMakeNewSubFolder(GSList **list, const char *top, const char *folder,
                                       const char *stamp, int capacity)
{
    if (list == nullptr) {
        FM_TRACE(1, "Invalid list(%p)\n", static_cast<void *>(list));
        return nullptr;
    }
    if (*list != nullptr) {
        SUB_LIST *last = static_cast<SUB_LIST *>(g_slist_last(*list)->data);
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
        printf("sub folder exist!!!!!\n");
    } else if (mkdir(host.c_str(), 0777) != 0) {
        FM_TRACE(1, "make dir failed (%s) error(0x%08x)\n", sub->dir, errno);
        *list = g_slist_remove(*list, sub);
        DelSubList(sub);
        return nullptr;
    }
    FM_TRACE(2, "mkdir sub(0x%08lx) dir:%s\n", reinterpret_cast<unsigned long>(sub), sub->dir);
    FM_TRACE(2, "mkdir:%s\n", sub->dir);
    return sub->dir;
}
