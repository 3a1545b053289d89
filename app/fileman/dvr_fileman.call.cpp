/*
 * dvr_fileman.call.cpp - recording and snapshot names, and the completion
 * callbacks through which a finished file reaches its folder list.
 *
 * Callers: the recording writers (names at open, callbacks at close, on the
 * recording queue's pop threads), the snapshot writer, the card recovery.
 *
 * DESIGN: a name starts with the local time ("YYYYMMDD_HHMMSS"), so sorting
 * a folder's paths sorts its recordings by time. A callback renames the
 * closed file from .tmp to .avi and lists it, both under the file manager's
 * mutex; while the file manager is stopped the file keeps its .tmp name and
 * is not listed (the next start repairs or removes it).
 */
#include "dvr_fileman.h"

#include "ViduLog.h"
#include "app_blackbox.h"
#include "commonipc.h"
#include "kx_board.h"
#include "share.manager.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Builds the path each recording or snapshot is written to and takes the finished file into its
// folder's list. A Make function fills the writer's buffer, and the matching DoneCallback passes
// the path to rec_done, which measures the file, gives a recording its final extension inside that
// same buffer and adds its size to the folder's total. Snapshots carry their last name from the
// start but need a sub-folder, so they can only be named while the file manager is started.
// rec_done and showinfo take g_fileman_lock, which is not recursive, so their callers must not
// hold it.
#define FM_TRACE(level, ...) BL_Trace(__FILE__, __LINE__, __func__, 1, level, __VA_ARGS__)

namespace {

// Room for the time string with its terminator; make_time_string is given this size.
constexpr size_t kStampLen = 32;

/* Recording kinds: folder under the top directory, letter, extension. */
int make_record_name(const char *func, const char *folder, char letter, int number, char *out)
{
    char stamp[kStampLen];
    if (make_time_string(stamp, sizeof(stamp)) == nullptr)
        return -1;
    int n = snprintf(out, FILEMAN_NAME_BUF, "%s/%s/%s_%c%d.%s", g_topdir, folder, stamp, letter,
                     number, "tmp");
    // snprintf returns the length it wanted, so a result of FILEMAN_NAME_BUF or more means the
    // name was cut. A cut name would have lost the extension that the completion later replaces.
    if (n < 0 || n >= FILEMAN_NAME_BUF)
        return -1;
    FM_TRACE(2, "%s(%s)\n", func, out);
    return 0;
}

/* Snapshot kinds: a sub-folder of the folder entry, named by the time of
 * its first file, holding up to FILEMAN_SUB_CAPACITY files. */
int make_jpg_name(const char *func, int entry, const char *folder, const char *fmt, int number,
                  char *out)
{
    char stamp[kStampLen];
    if (make_time_string(stamp, sizeof(stamp)) == nullptr)
        return -1;
    DVR_FILEMAN *fm = pDvrFileman;
    // The sub-folder may be made on disk by this call. Without a started file manager there is no
    // list to hold it, and the name fails.
    const char *sub = fm == nullptr ? nullptr
                                    : FilemanageMakeNewSubFolder(&fm->folder[entry].list, fm->topdir,
                                                                 folder, stamp,
                                                                 FILEMAN_SUB_CAPACITY);
    if (sub == nullptr) {
        FM_TRACE(1, "failed get sub dir path\n");
        return -1;
    }
    // The name is put together here first, so a failure leaves the caller's buffer as it was. For
    // a user snapshot the tail is "20261215_093000/20261215_093105_U1.jpg": the folder keeps the
    // time of its first file, the file has its own.
    char path[FILEMAN_NAME_BUF];
    int n = snprintf(path, sizeof(path), fmt, sub, stamp, number, "jpg");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
        return -1;
    memcpy(out, path, static_cast<size_t>(n) + 1);
    FM_TRACE(2, "%s(%s)\n", func, out);
    return 0;
}

} // namespace

void fileman_trace_stat_error(const char *path, int err)
{
    // The error comes in as an argument because errno may change while the trace lines are
    // written.
    FM_TRACE(1, "(%s) g_stat error (%d)\n", path, err);
    switch (err) {
    case ENOENT: FM_TRACE(1, "error ENOENT\n"); break;
    case EIO: FM_TRACE(1, "error EIO\n"); break;
    case EACCES: FM_TRACE(1, "error EACCES\n"); break;
    case ENOTDIR: FM_TRACE(1, "error ENOTDIR\n"); break;
    case ENAMETOOLONG: FM_TRACE(1, "error ENAMETOOLONG\n"); break;
    case ELOOP: FM_TRACE(1, "error ELOOP\n"); break;
    case EOVERFLOW: FM_TRACE(1, "error EOVERFLOW\n"); break;
    default: FM_TRACE(1, "error UNKNOWN(%d)\n", err); break;
    }
}

namespace {

/* The common road of the completion callbacks. */
int rec_done(const char *func, int entry, char *path, bool rename_to_avi)
{
    // The file is measured before the lock is taken, so the list is not blocked by this disk
    // access. A rename does not change the size, so the figure still holds afterwards.
    struct stat st;
    if (stat(kx_path(path).c_str(), &st) != 0) {
        fileman_trace_stat_error(path, errno);
        return 0;
    }
    uint64_t size = fileman_kib_of(&st);
    if (entry == FM_FOLDER_NORMAL)
        dbgMsg(6, "[%s:%d(%s):: filename:%s st_size:%lld filesize:%lld]\n", __FILE__, __LINE__,
               func, path, static_cast<long long>(st.st_size), static_cast<long long>(size));

    g_fileman_lock.lock();
    DVR_FILEMAN *fm = pDvrFileman;
    if (fm == nullptr) {
        /* stopped: the file keeps its name and is not listed */
        g_fileman_lock.unlock();
        return 0;
    }
    // The rename edits path in place, and the list entry below takes whatever path then holds.
    // When the rename fails the old name is back in path, so the entry still names the file on the
    // card.
    if (rename_to_avi)
        dvr_rename_tmp_to_avi(path);
    FILEMAN_FOLDER *folder = &fm->folder[entry];
    int added = FilemanageAddFile(folder, &folder->list, nullptr, path, size,
                                  FILEMAN_SUB_CAPACITY, 0);
    // cur grows only for a file that was listed, since the deletion takes back the sizes of listed
    // files. Both change under one lock, so the task never sees one without the other.
    if (added)
        folder->cur += size;
    g_fileman_lock.unlock();
    if (!added)
        FM_TRACE(1, " (%s) add file fail\n", path);
    return 0;
}

} // namespace

/* ---- names -------------------------------------------------------------------- */

int MakeINFFileName(void *, int number, char *out)
{
    // showinfo takes and releases g_fileman_lock itself, and only logs the folder's size and
    // limit.
    showinfo("Inf", FM_FOLDER_NORMAL);
    showinfo("Evt", FM_FOLDER_EVENT);
    return make_record_name("MakeINFFileName", "normal", 'I', number, out);
}

int MakeEVTFileName(void *, int number, char *out)
{
    showinfo("Inf", FM_FOLDER_NORMAL);
    showinfo("Evt", FM_FOLDER_EVENT);
    return make_record_name("MakeEVTFileName", "event", 'E', number, out);
}

int MakePRKFileName(void *, int number, char *out)
{
    // Parking recordings are written to the normal folder and differ there only by the letter P.
    int rc = make_record_name("MakePRKFileName", "normal", 'P', number, out);
    if (rc == 0)
        fileman_print("MakePRKFileName (%s)", out);
    return rc;
}

int MakeUserJPGFileName(void *, int number, char *out)
{
    return make_jpg_name("MakeUserJPGFileName", FM_FOLDER_USER_JPG, "DIT/CAPTURE", "%s/%s_U%d.%s",
                         number, out);
}

int MakeEventJPGFileName(void *, int number, char *out)
{
    int rc = make_jpg_name("MakeEventJPGFileName", FM_FOLDER_EVENT_JPG, "EVENT_JPG",
                           "%s/%s_EVT%d.%s", number, out);
    if (rc == 0)
        fileman_print("MakeEventJPGFileName (%s)", out);
    return rc;
}

int MakeCameraFileName(void *, int number, char *out)
{
    int rc = make_jpg_name("MakeCameraFileName", FM_FOLDER_CAMERA, "CAMERA", "%s/%s_C%d.%s",
                           number, out);
    if (rc == 0)
        fileman_print("MakeCameraFileName (%s)", out);
    return rc;
}

int MakeUSRFileName(void *, int, char *out)
{
    char stamp[kStampLen];
    if (make_time_string(stamp, sizeof(stamp)) == nullptr)
        return -1;
    // The number after the L is the channel count, not the number passed in, which is ignored
    // here.
    int channels = pDvrFileman != nullptr ? pDvrFileman->channels : g_VideoChannels;
    snprintf(out, FILEMAN_NAME_BUF, "%s/%s/%s_L%d.%s", g_topdir, "manual", stamp, channels,
             g_FileFormat == 1 ? "mp4" : "avi");
    FM_TRACE(2, "MakeUSERFileName(%s)\n", out);
    return 0;
}

int MakeBackUPFileName(void *, int, char *out)
{
    char stamp[kStampLen];
    if (make_time_string(stamp, sizeof(stamp)) == nullptr)
        return -1;
    DVR_FILEMAN *fm = pDvrFileman;
    snprintf(out, FILEMAN_NAME_BUF, "%s/%s_B%d.%s", fm != nullptr ? fm->backup_dir : "",
             stamp, fm != nullptr ? fm->channels : g_VideoChannels,
             g_FileFormat == 1 ? "mp4" : "avi");
    FM_TRACE(2, "MakeBackUPFileName(%s)\n", out);
    return 0;
}

/* ---- completion callbacks ---------------------------------------------------------- */

int INFRecDoneCallback(void *, char *path)
{
    dbgMsg(6, "Done (%s)\n", path);
    rec_done(__func__, FM_FOLDER_NORMAL, path, true);
    struct stat st;
    // path already has the new extension if rec_done renamed the file, so this second look checks
    // the file under its present name.
    if (stat(kx_path(path).c_str(), &st) == 0)
        dbgMsg(6, "[%s:%d(%s):: filename:%s st_size:%d]\n", __FILE__, __LINE__, __func__, path,
               static_cast<int>(st.st_size));
    else
        dbgMsg(2, "[%s:%d(%s):: Fail! g_stat, filename:%s ret:%d err:%s(%d)]\n", __FILE__,
               __LINE__, __func__, path, -1, strerror(errno), errno);
    // The result is 1 even when the file could not be listed; a failure shows only in the log.
    return 1;
}

int EVTRecDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    fileman_print("+EVTRecDoneCallback (%s)", path);
    rec_done(__func__, FM_FOLDER_EVENT, path, true);
    return 1;
}

int UserJPGRecDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    fileman_print("+UserJPGRecDoneCallback (%s)", path);
    rec_done(__func__, FM_FOLDER_USER_JPG, path, false);
    /* the service port fetches the newest snapshot by this path */
    if (ShmMainSegment *shm = g_pSharedMemory; shm != nullptr && path != nullptr) {
        char *field = shm->msg.latest_jpg_file_path;
        memset(field, 0, sizeof(shm->msg.latest_jpg_file_path));
        // One byte less than the field is copied into the cleared field, so a longer path is cut
        // but still ends with a zero.
        strncpy(field, path, sizeof(shm->msg.latest_jpg_file_path) - 1);
    }
    printf("[%s] Update latest jpg file path - %s\n", "FILE_FM", path);
    return 1;
}

int ParkRecDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    rec_done(__func__, FM_FOLDER_PARKING, path, true);
    return 1;
}

int EventJPGRecDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    rec_done(__func__, FM_FOLDER_EVENT_JPG, path, false);
    return 1;
}

int UsrRecDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    rec_done(__func__, FM_FOLDER_USER, path, true);
    return 1;
}

int CameraDoneCallback(void *, char *path)
{
    FM_TRACE(2, "Done (%s)\n", path);
    // No rename is asked for, as the snapshot was given its jpg extension when it was named.
    rec_done(__func__, FM_FOLDER_CAMERA, path, false);
    return 1;
}

int BackUPRecDoneCallback(void *, char *path)
{
    static int backup_files = 0;
    FM_TRACE(2, "Done (%s)\n", path);
    rec_done(__func__, FM_FOLDER_BACKUP, path, true);
    // Counts completed calls since the program started, including those whose file was not listed.
    backup_files++;
    FM_TRACE(3, "backup files (%d)\n", backup_files);
    return 1;
}

/* ---- renames ------------------------------------------------------------------------ */

int dvr_rename_tmp_to_avi(char *path)
{
    size_t len = strlen(path);
    // Three characters are the least that can be replaced, and the upper bound keeps the copy
    // below inside old. Both cases report ENAMETOOLONG.
    if (len < 3 || len >= FILEMAN_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char old[FILEMAN_PATH_MAX];
    memcpy(old, path, len + 1);
    // Only the last three characters change: "x_I1.tmp" becomes "x_I1.avi". The length stays the
    // same, so the caller's buffer cannot overflow.
    memcpy(path + len - 3, "avi", 3);
    // A path that already ends in avi needs no rename, and the existence check below would refuse
    // it as its own duplicate.
    if (strcmp(old, path) == 0)
        return 0;
    std::string to = kx_path(path);
    /* a clock stepped back can reuse a name: never replace a recording */
    if (access(to.c_str(), F_OK) == 0) {
        memcpy(path, old, len + 1);
        errno = EEXIST;
        return -1;
    }
    if (rename(kx_link_path(old).c_str(), to.c_str()) != 0) {
        // errno is saved before the old name is put back, so the caller gets the reason rename
        // gave.
        int saved = errno;
        memcpy(path, old, len + 1);
        errno = saved;
        return -1;
    }
    return 0;
}

namespace {

int remove_regular(const char *path)
{
    struct stat st;
    std::string host = kx_path(path);
    if (stat(host.c_str(), &st) != 0) {
        perror("error : ");
        return -1;
    }
    // Only a regular file is unlinked; a directory or a FIFO with that name is left alone and
    // reported as a failure.
    if (!S_ISREG(st.st_mode) || unlink(host.c_str()) != 0) {
        FM_TRACE(1, "unlink fail %s \n", path);
        return -1;
    }
    FM_TRACE(2, "unlink sucess  %s \n", path);
    return 0;
}

} // namespace

// Nothing is renamed here despite the name: the file is deleted. The result is 0 when it is gone
// and -1 otherwise.
int dvr_rename_normalblank(const char *path)
{
    return remove_regular(path);
}

int dvr_rename_evtblank(const char *path)
{
    return remove_regular(path);
}

void fileman_print(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 255 characters is cut, as vsnprintf keeps the line within its buffer.
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    printf("\33[33;44m[%s]\33[0m\r\n", line);
}
