/*
 * dvr_fileman.h - the file manager: recording names, completion callbacks,
 * folder lists, and the start and stop of the storage context.
 *
 * The file manager keeps the recordings within fixed shares of the card:
 * at start it repairs or removes recordings a power loss left unfinished,
 * lists the normal and event folders, works out each folder's size limit
 * from the card's space, and deletes the oldest files until every folder
 * is within its limit; its task then deletes the oldest file of a folder
 * whenever new recordings push it over (one file per folder every cycle).
 *
 * Every recording is named by the local time it starts ("YYYYMMDD_HHMMSS"),
 * a kind letter and the camera count, first with the extension tmp. When a
 * writer closes a file it hands the path to its folder's completion
 * callback, which renames it to .avi and adds it to the folder's list: an
 * ordered list of sub-lists, each with a preallocated pool of file nodes.
 * Sorting by path sorts by recording time, so a list's first file is its
 * oldest.
 *
 * Lists are GLib singly linked lists; their link nodes come from each
 * sub-list's own pool, so adding a file allocates nothing until a sub-list
 * is full. The lists are guarded by the storage context's mutex, which the
 * callers of the list operations hold.
 */
#pragma once

#include <glib.h>
#include <mutex>
#include <sys/stat.h>
#include <stddef.h>
#include <stdint.h>

/* ---- sizes and folders ------------------------------------------------------ */

#define FILEMAN_PATH_MAX 80     /* a listed path: 79 characters and a NUL */
#define FILEMAN_DIR_MAX 64      /* a sub-list's directory, the top directory */
#define FILEMAN_NAME_BUF 128    /* what the name builders are given to write into */
#define FILEMAN_SUB_CAPACITY 1000
#define FILEMAN_TOPDIR "/mnt/mmc"
#define FILEMAN_FAT_MAGIC 0x4D44
#define FILEMAN_RESERVE_KIB 204800ULL /* 200 MiB the limits leave free */
#define FILEMAN_USER_JPG_LIMIT_KIB 1000000000ULL
#define FILEMAN_SMALL_FILE_KIB 64      /* recordings this small are removed at start */
/* Recording names: time stamp, kind letter, camera count, extension. */
#define FILEMAN_RECORD_PATTERN "^[0-9]{8}+_[0-9]{6}+_[A-Z]{1}[0-9]{1}(\\.)[A-Z]{2}[A-Z0-9]{1}$"
#define FILEMAN_TMP_PATTERN "^[0-9]{8}+_[0-9]{6}+_[A-Z]{1}[0-9]{1}(\\.)[T]{1}[M]{1}[P]{1}$"
#define FILEMAN_FOLDER_PATTERN "^[0-9]{8}+_[0-9]{6}$"

/* The eight folder entries of the storage context, in this order. */
enum {
    FM_FOLDER_NORMAL = 0,
    FM_FOLDER_EVENT,
    FM_FOLDER_PARKING,
    FM_FOLDER_USER,
    FM_FOLDER_EVENT_JPG,
    FM_FOLDER_USER_JPG,
    FM_FOLDER_CAMERA,
    FM_FOLDER_BACKUP,
    FM_FOLDER_COUNT
};

#define FM_SHARE_COUNT 7 /* shares of the first seven folders, per cent */

/* ---- list records -------------------------------------------------------------- */

/* One listed file: the data of a pool node. */
typedef struct tagFILE_NODE {
    char path[FILEMAN_PATH_MAX];
    uint64_t size; /* KiB */
} FILE_NODE;

/* A sub-list: files of one directory (or of one build), with its node pool. */
typedef struct tagSUB_LIST {
    char dir[FILEMAN_DIR_MAX]; /* "" when made without one */
    int capacity;              /* nodes in the pool */
    int count;                 /* files listed */
    GSList *pool;              /* capacity link nodes allocated together */
    FILE_NODE *entries;        /* the nodes' data, allocated together */
    GSList *free_list;         /* unused nodes */
    GSList *files;             /* listed nodes, in list order */
} SUB_LIST;

typedef int (*FileManCallback)(int op, void *data, int arg);

/* A folder of the card as the file manager accounts for it. */
typedef struct tagFILEMAN_FOLDER {
    GSList *list;       /* sub-lists */
    GSList *blank;      /* pre-made blank files (nothing fills it) */
    uint64_t cur;       /* KiB of the listed files */
    uint64_t limit;     /* KiB allowed */
    FileManCallback callback;
} FILEMAN_FOLDER;

/* The storage context: one static instance, cleared at every start. */
typedef struct tagDVR_FILEMAN {
    FILEMAN_FOLDER folder[FM_FOLDER_COUNT];
    char topdir[FILEMAN_DIR_MAX];
    uint64_t disk_total;   /* KiB */
    uint64_t remain;       /* KiB beyond the reserve */
    uint64_t managed_total;
    int ratio[FM_SHARE_COUNT];
    char backup_dir[FILEMAN_DIR_MAX];
    uint64_t backup_limit;
    int channels;
    void *msg_handle;
    std::mutex *mutex;
} DVR_FILEMAN;

/* What restartFileManager hands to FileManageStart (pointers, not copies). */
typedef struct tagFILEMAN_START_INFO {
    const char *topdir;
    const int *ratio; /* FM_SHARE_COUNT entries */
    const int *channels;
    const char *backup_dir;
    const uint64_t *backup_limit;
} FILEMAN_START_INFO;

/* ---- storage context --------------------------------------------------------- */

extern DVR_FILEMAN *pDvrFileman; /* null while the file manager is stopped */
/* The context's mutex: guards the folder lists, their sizes and the start
 * and stop of the context itself (pDvrFileman is read under it). */
extern std::mutex g_fileman_lock;
extern int g_FileManRun;       /* the task goes on while set */
extern int g_FileManStatus;    /* result of an asynchronous start */
extern char g_topdir[FILEMAN_DIR_MAX];
extern int g_FileFormat;         /* 1: manual and backup names end in mp4 */
extern int g_VideoChannels;

int restartFileManager(void);
int FileManageStop(void);
int FileManageStart(void *msg_handle, const FILEMAN_START_INFO *info, int async);
int BboxAppFileManInfoInit(FILEMAN_START_INFO *info);
/* Builds the lists, works out the limits, deletes down to them and starts
 * the task: 1, or 0 with the file manager stopped. */
int FileManageInit(void);
/* The asynchronous start's result, once its thread has ended. */
int FileManageGetStatusofAsyncStart(void);
/* Deletes the oldest files while the folder is over its limit (all of them
 * with loop set, else one and a 1 s pause): 1, or 0 on a list failure. */
int FileManageCheckLimit(FILEMAN_FOLDER *entry, int loop);
/* Deletes the folder's oldest file: the KiB freed, negative on a list
 * failure. The caller holds the context's mutex. */
int64_t FileManageDeleteOldestFile(FILEMAN_FOLDER *entry);
/* Lists top/name's files that match pattern; the KiB they take. */
uint64_t FileManageBuildFileList(FILEMAN_FOLDER *entry, GSList **list, const char *top,
                                 const char *name, const char *pattern, int remove_empty,
                                 int min_capacity, int *result);
/* Repairs (or removes) the .tmp recordings of top/folder. */
int FileManageRecoverTmpFiles(const char *top, const char *folder);
int FileManageCheckDir(const char *top, const char *name);
int FileManageCheckDitDirectory(const char *top);
/* A file's size on the card in KiB: its allocated blocks, at least 1. */
uint64_t fileman_size_kib(const char *board_path);
uint64_t fileman_kib_of(const struct stat *st);
/* Traces a failed stat of path: the error and its name. */
void fileman_trace_stat_error(const char *path, int err);
int FilemanageAddFile(FILEMAN_FOLDER *entry, GSList **list, const char *dir, const char *path,
                      uint64_t size, int capacity, int build);
const char *FilemanageMakeNewSubFolder(GSList **list, const char *top, const char *folder,
                                       const char *stamp, int capacity);
/* Traces a folder's size and limit: "%s (%llu) (%llu)\n". */
void showinfo(const char *name, int folder);

/* Operations nothing in the system calls. */
void FilemanagePrintFile(GSList **list);
int FilemanageMakeNewFileName(FILEMAN_FOLDER *entry, char *out, size_t len);
int FilemanageRemoveEmptyFolder(const char *path);
uint64_t FileManageCheckFileSize(const char *dir, const char *pattern);
uint64_t FileManageCheckFolderSize(const char *dir, const char *pattern);
int FileManageBuildFolderList(FILEMAN_FOLDER *entry, GSList **list, const char *dir,
                              const char *pattern);
uint64_t FileManageCalcStorageSize(void);

/* ---- names ------------------------------------------------------------------- */

/* (unused, number, out): write the path into out (FILEMAN_NAME_BUF bytes). */
int MakeINFFileName(void *unused, int number, char *out);
int MakeEVTFileName(void *unused, int number, char *out);
int MakePRKFileName(void *unused, int number, char *out);
int MakeUserJPGFileName(void *unused, int number, char *out);
int MakeEventJPGFileName(void *unused, int number, char *out);
int MakeCameraFileName(void *unused, int number, char *out);
int MakeUSRFileName(void *unused, int number, char *out);
int MakeBackUPFileName(void *unused, int number, char *out);

/* ---- completion callbacks (unused, path): 1 --------------------------------- */

int INFRecDoneCallback(void *unused, char *path);
int EVTRecDoneCallback(void *unused, char *path);
int UserJPGRecDoneCallback(void *unused, char *path);
int ParkRecDoneCallback(void *unused, char *path);
int EventJPGRecDoneCallback(void *unused, char *path);
int UsrRecDoneCallback(void *unused, char *path);
int CameraDoneCallback(void *unused, char *path);
int BackUPRecDoneCallback(void *unused, char *path);

/* Replaces the path's last three characters by "avi" and renames the file;
 * 0 or -1. An existing file of the new name is never replaced: the rename
 * fails (EEXIST) and the path keeps its old name. */
int dvr_rename_tmp_to_avi(char *path);
int dvr_rename_normalblank(const char *path);
int dvr_rename_evtblank(const char *path);

/* "\33[33;44m[%s]\33[0m\r\n" on standard output. */
void fileman_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- list operations (the caller holds the context's mutex) -------------------- */

SUB_LIST *MakeSubList(int capacity);
GSList *get_sublist_node(SUB_LIST *sub);
int put_sublist_node(SUB_LIST *sub, GSList *node);
void DelSubList(SUB_LIST *sub);
void FileManageFreeList(GSList **list);
int FileListSort(GSList **list);
int DirCompare(const void *a, const void *b);
int NameCompare(const void *a, const void *b);
/* Appends a listed node to the sub-list's files. */
void sublist_append_file(SUB_LIST *sub, GSList *node);
