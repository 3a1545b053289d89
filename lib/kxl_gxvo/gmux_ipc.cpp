/*
 * gmux_ipc.cpp - the compositor's command channel: the host thread that
 * serves other processes' commands, and the client operations that send
 * them.
 *
 * Callers: the process that runs the compositor takes the host role once
 * (KXL_GXVO_IPC_Init(1)); a process without a compositor of its own (the
 * GStreamer layer multiplexer, test tools) takes the client role, after
 * which the KXL_GX_ operations that go over the channel send commands.
 * Threads: the host thread (t_gmux_ipc), one per host process.
 *
 * DESIGN: one command record in the kx_gfb driver's shared memory and
 * three owner-only System V semaphores: the lock that lets one client at a
 * time use the record, client-to-host and host-to-client. The host copies
 * the record before it acts, so a client that writes during the command
 * changes nothing the host uses. A buffer goes over as its DMA-buffer
 * descriptors, registered with the driver by the client and converted
 * into the host's own by the host; the client's addresses never cross
 * (the host binds with no mapped address). A failed semaphore operation is
 * reported to the caller with its cause; nothing ends the process.
 *
 * A client may take its role again (the layer multiplexer does as its
 * plug-in loads and as each element is made): the set-up is repeated. Where
 * no compositor can run (no kx_gfb driver: a host without a board,
 * GStreamer scanning its plug-ins there) the process is told so once, and
 * later set-ups and commands are refused without a word more.
 */
#include "KXL_GXVO_IPC.h"
#include "gmux.h"

#include "kx/ipc_keys.h"
#include "kx_board.h"
#include "kx_fb.h"

#include <pthread.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace gmux {

std::atomic<int> GmuxIsSlave{0};

namespace {

enum Sem : int { C2H = 0, H2C = 1, LOCK = 2 };

struct Channel {
    std::mutex m; /* role changes */
    std::atomic<int> sem[3]{-1, -1, -1};
    _IPC_Cmd *rec = nullptr; /* set before ready, then kept */
    std::atomic<bool> ready{false};
    bool host = false;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> served{0};
    std::thread thread;

    /* A host process that ends through exit() without KXL_GXVO_IPC_Host_Exit
     * stops the channel's thread first (a joinable thread would end it
     * with std::terminate). */
    ~Channel()
    {
        if (!thread.joinable())
            return;
        stop.store(true);
        struct sembuf op {};
        op.sem_num = 0;
        op.sem_op = 1;
        if (sem[C2H] >= 0 && semop(sem[C2H], &op, 1) == 0)
            thread.join();
        else
            thread.detach();
    }
};

Channel g_ch;

/* Whether this process has been told that there is no channel. */
std::atomic<bool> g_told_absent{false};

/* The commands the host served, kept for tests: serial n at n % kLogSize. */
constexpr uint32_t kLogSize = 1024;
struct HostLog {
    std::mutex m;
    KXL_GXIPC_HOST_CMD cmds[kLogSize]{};
};
HostLog g_log;

constexpr const char *kSemNames[3] = {"_C2H", "_H2C", "Mutex"};

int sem_value(int which)
{
    return g_ch.sem[which] < 0 ? -1 : semctl(g_ch.sem[which], 0, GETVAL);
}

/* One semop on a semaphore; on failure the message names it and its cause. */
int sem_op(int which, short delta, short flags, const char *what)
{
    sembuf op{0, delta, flags};
    for (;;) {
        const int id = g_ch.sem[which].load();
        if (id >= 0 && semop(id, &op, 1) == 0)
            return 0;
        if (id >= 0 && errno == EINTR)
            continue;
        const int e = id < 0 ? EINVAL : errno;
        printf("KXL_GXVO_IPC : %s : semop failed\n ", what);
        printf("ERROR : %d, %s\n", e, strerror(e));
        if (which == C2H && g_ch.host)
            printf("sd0(%d)(%u)\n", sem_value(which), g_ch.served.load());
        else if (which != LOCK)
            printf("sd%d(%d)\n", which, sem_value(which));
        errno = e;
        return -1;
    }
}

/* Creates or opens the three semaphores (owner-only). */
bool open_semaphores()
{
    for (int i = 0; i < 3; i++) {
        const key_t key = kx_ipc_key(KX_KEY_GFB_SEM_BASE + i);
        if (key == -1) {
            printf(i == LOCK ? "KXL_GXVO_IPC : Failed to generate Mutex key\n"
                             : "KXL_GXVO_IPC : Failed to generate Sem key\n");
            return false;
        }
        g_ch.sem[i].store(semget(key, 1, IPC_CREAT | 0600));
        if (g_ch.sem[i].load() < 0) {
            printf(i == LOCK ? "KXL_GXVO_IPC : MUTEX : semget failed : %s\n"
                             : "KXL_GXVO_IPC : SEM : semget failed : %s\n",
                   strerror(errno));
            return false;
        }
    }
    return true;
}

float float_of(uint32_t bits)
{
    float f = 0;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bits_of(float f)
{
    uint32_t b = 0;
    memcpy(&b, &f, sizeof b);
    return b;
}

int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

/* IPC_CMD_LAYER_BIND_VIDEOBUFFER on the host: the client's descriptors
 * become the host's through the driver; without them nothing is bound. */
void host_bind(const _IPC_Cmd &c)
{
    const int32_t layer = s32(c.arg[0]);
    if (c.arg[3] != 1) {
        printf("GMUX : IPC bind : (%d) %u buffers refused: one buffer a command\n", layer, c.arg[3]);
        return;
    }
    _ion_cnvt cv{};
    cv.ch = layer;
    for (int p = 0; p < 3; p++)
        cv.IN_ion_fds[p] = s32(c.arg[5 + p]);
    const int fd = _GMux_VFBIF_Get_fd();
    if (fd < 0 || kx_ioctl(fd, KX_GFB_CUSTOM_DMA_FD_TRANS_CONVERT, &cv) != 0 || cv.OUT_ion_fds[0] == 0) {
        printf("GMUX : IPC bind : (%d) descriptors (%d,%d,%d) were not handed over : nothing bound\n", layer,
               cv.IN_ion_fds[0], cv.IN_ion_fds[1], cv.IN_ion_fds[2]);
        return;
    }
    KX_VID_BUFFER b{};
    b.plane_num = s32(c.arg[8]);
    for (int p = 0; p < 3; p++) {
        b.fds[p] = cv.OUT_ion_fds[p];
        b.virt[p] = nullptr; /* the client's addresses mean nothing here */
        b.phys[p] = c.arg[15 + p];
        b.sizes[p] = s32(c.arg[18 + p]);
    }
    KXL_GX_Layer_Bind_VideoBuffer(layer, s32(c.arg[1]), s32(c.arg[2]), &b, 1, static_cast<KX_GX_PIXFMT>(c.arg[4]));
    KXL_GX_Set_TriggerUpdate(1);
}

/* Runs one command; what it answers beyond cmd goes into answer. */
void host_execute(const _IPC_Cmd &c, _IPC_Cmd &answer)
{
    const uint32_t *a = c.arg;
    switch (c.cmd) {
    case IPC_CMD_NONE:
        break;
    case IPC_CMD_LAYER_BIND_VIDEOBUFFER:
        host_bind(c);
        break;
    case IPC_CMD_LAYER_SET_POSITION:
        KXL_GX_Layer_Set_Position(s32(a[0]), static_cast<KX_VO_DEV>(a[1]), s32(a[2]), s32(a[3]), s32(a[4]), s32(a[5]),
                                  s32(a[6]));
        KXL_GX_Set_TriggerUpdate(1);
        break;
    case IPC_CMD_LAYER_SET_FLIP:
        KXL_GX_Layer_Set_Flip(s32(a[0]), static_cast<KX_GX_FLIP>(a[1]));
        KXL_GX_Set_TriggerUpdate(1);
        break;
    case IPC_CMD_LAYER_SET_VISIBLE:
        KXL_GX_Layer_Set_Visible(s32(a[0]), s32(a[1]));
        KXL_GX_Set_TriggerUpdate(1);
        break;
    case IPC_CMD_LAYER_RESET_BUFFER:
        printf("############# GMUX : KXL_GXIPC_Layer_ResetBuffer : ($$$$%d$$$$) ###############\n", s32(a[0]));
        KXL_GX_Layer_ResetBuffer(s32(a[0]));
        break;
    case IPC_CMD_LAYER_SET_ZOOM:
        KXL_GX_Layer_Set_Zoom(s32(a[0]), s32(a[1]), s32(a[2]), s32(a[3]), s32(a[4]));
        break;
    case IPC_CMD_LAYER_SET_ZOOM_F:
        KXL_GX_Layer_Set_Zoom_F(s32(a[0]), float_of(c.arg_f[1]), float_of(c.arg_f[2]), float_of(c.arg_f[3]),
                                float_of(c.arg_f[4]));
        break;
    case IPC_CMD_WAIT_SYNC:
        KXL_GX_WaitSync();
        break;
    case IPC_CMD_EFX_TRANSITION_PREPARE:
        KXL_GX_Efx_Transition_Prepare();
        break;
    case IPC_CMD_EFX_TRANSITION_START_RIGHTTOLEFT:
        KXL_GX_Efx_Transition_Start_RightToLeft();
        break;
    case IPC_CMD_EFX_TRANSITION_START_LEFTTORIGHT:
        KXL_GX_Efx_Transition_Start_LeftToRight();
        break;
    case IPC_CMD_EFX_TRANSITION_WAIT:
        KXL_GX_Efx_Transition_Wait();
        break;
    case IPC_CMD_EFX_TRANSITION_CHECK_RUN:
        answer.arg[1] = static_cast<uint32_t>(_GMux_AnimateEn(s32(a[0])));
        break;
    case IPC_CMD_VO_SET_ROTATE:
        KXL_VO_Set_Rotate(static_cast<KX_VO_DEV>(a[0]), s32(a[1]));
        break;
    case IPC_CMD_DOUBLE_BUFFER_SET:
        KXL_GX_Layer_DoubleBuffer_Set(s32(a[0]), s32(a[1]));
        break;
    case IPC_CMD_DOUBLE_BUFFER_UPDATE_AREA:
        KXL_GX_Layer_DoubleBuffer_UpdateArea(s32(a[0]), s32(a[1]), s32(a[2]), s32(a[3]), s32(a[4]));
        break;
    default:
        break; /* answered without action */
    }
}

void t_gmux_ipc()
{
    pthread_setname_np(pthread_self(), "gmux_ipc");
    printf("##### GMux IPC Thread Started ####\n");
    for (;;) {
        if (KXL_GXVO_IPC_Sem_C2H_Wait() != 0) {
            printf("GMUX : IPC thread ends : the channel's semaphores are gone\n");
            return;
        }
        if (g_ch.stop.load())
            return;
        _IPC_Cmd c{};
        memcpy(&c, g_ch.rec, sizeof c);
        _IPC_Cmd answer{};
        host_execute(c, answer);
        if (c.cmd == IPC_CMD_EFX_TRANSITION_CHECK_RUN)
            g_ch.rec->arg[1] = answer.arg[1];
        {
            std::lock_guard lock(g_log.m);
            KXL_GXIPC_HOST_CMD &l = g_log.cmds[g_ch.served.load() % kLogSize];
            l.cmd = c.cmd;
            memcpy(l.arg, c.arg, sizeof l.arg);
        }
        g_ch.served.fetch_add(1);
        g_ch.rec->cmd = 0;
        if (KXL_GXVO_IPC_Sem_H2C_Post() != 0) {
            printf("GMUX : IPC thread ends : the channel's semaphores are gone\n");
            return;
        }
    }
}

/* One command from a client: args into arg[0..], floats into arg_f[1..4],
 * an optional hand-over registered first, arg[1] of the answer back. */
KX_GX_RET client_send(uint32_t cmd, std::initializer_list<uint32_t> args, const float *f = nullptr,
                      const _ion_cnvt *hand_over = nullptr, uint32_t *answer1 = nullptr)
{
    if (!g_ch.ready.load()) {
        if (!g_told_absent.exchange(true))
            printf("KXL_GXVO_IPC : command %u : the channel is not set up\n", cmd);
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    if (KXL_GXVO_IPC_Mutex_In() != 0)
        return KX_GX_RET_ERR_INVALID_CALL;
    _IPC_Cmd *r = g_ch.rec;
    memset(r->arg, 0, sizeof r->arg);
    memset(r->arg_f, 0, sizeof r->arg_f);
    size_t i = 0;
    for (uint32_t v : args)
        r->arg[i++] = v;
    if (f != nullptr)
        for (int k = 0; k < 4; k++)
            r->arg_f[1 + k] = bits_of(f[k]);
    KX_GX_RET ret = KX_GX_RET_OK;
    if (hand_over != nullptr) {
        _ion_cnvt add = *hand_over;
        if (kx_ioctl(_GMux_VFBIF_Get_fd(), KX_GFB_CUSTOM_DMA_FD_TRANS_ADD, &add) != 0) {
            printf("KXL_GXVO_IPC : bind : the driver did not take the buffer's descriptors : %s\n", strerror(errno));
            ret = KX_GX_RET_ERR_INVALID_CALL;
        }
    }
    if (ret == KX_GX_RET_OK) {
        r->cmd = cmd;
        if (KXL_GXVO_IPC_Sem_C2H_Post() != 0 || KXL_GXVO_IPC_Sem_H2C_Wait() != 0)
            ret = KX_GX_RET_ERR_INVALID_CALL;
        else if (answer1 != nullptr)
            *answer1 = r->arg[1];
    }
    if (KXL_GXVO_IPC_Mutex_Out() != 0)
        ret = KX_GX_RET_ERR_INVALID_CALL;
    return ret;
}

uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

} // namespace

int _GMux_AnimateEn(int dev)
{
    if (dev < 0 || dev >= kDevices)
        return 0;
    std::lock_guard lock(g_gmux.m);
    return g_gmux.gKxGlesSurfaceObj[static_cast<size_t>(dev)].AnimateEn;
}

} // namespace gmux

using namespace gmux;

// ---------------------------------------------------------------------------
// Semaphores

extern "C" int KXL_GXVO_IPC_Sem_C2H_Wait(void) { return sem_op(C2H, -1, 0, "_C2H SemWait"); }
extern "C" int KXL_GXVO_IPC_Sem_C2H_Post(void) { return sem_op(C2H, 1, 0, "_C2H SemPost"); }
extern "C" int KXL_GXVO_IPC_Sem_H2C_Wait(void) { return sem_op(H2C, -1, 0, "_H2C SemWait"); }
extern "C" int KXL_GXVO_IPC_Sem_H2C_Post(void) { return sem_op(H2C, 1, 0, "_H2C SemPost"); }
extern "C" int KXL_GXVO_IPC_Mutex_In(void) { return sem_op(LOCK, -1, SEM_UNDO, "Mutex_In"); }
extern "C" int KXL_GXVO_IPC_Mutex_Out(void) { return sem_op(LOCK, 1, SEM_UNDO, "Mutex_Out"); }

// ---------------------------------------------------------------------------
// Roles

extern "C" KX_GX_RET KXL_GXVO_IPC_Init(int32_t IsParent)
{
    _GMux_VFBIF_Init();
    std::lock_guard lock(g_ch.m);
    /* A client's set-up is repeated; the host's role is taken once. */
    if (g_ch.ready.load() && (g_ch.host || IsParent != 0))
        return KX_GX_RET_ERR_ALREADY_INITIALIZED;
    if (!g_ch.ready.load()) {
        auto *rec = static_cast<_IPC_Cmd *>(_GMux_VFBIF_pSharedMem());
        if (rec == nullptr || _GMux_VFBIF_SharedMemSize() < sizeof(_IPC_Cmd)) {
            if (!g_told_absent.exchange(true))
                printf("KXL_GXVO_IPC : no compositor runs here (no kx_gfb shared memory) : the channel is not used\n");
            return KX_GX_RET_ERR_INVALID_CALL;
        }
        g_ch.rec = rec;
    }
    if (!open_semaphores()) {
        g_ch.ready.store(false);
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    if (IsParent != 0) {
        /* The record is cleared before the lock is given out: a client may
         * write its first command as soon as it is, before the host's
         * thread has first run, and the thread serves what it finds. */
        _GMux_VFBIF_Clear_SharedMem();
        const int values[3] = {0, 0, 1};
        for (int i = 0; i < 3; i++)
            if (semctl(g_ch.sem[i], 0, SETVAL, values[i]) != 0) {
                perror("Error in setting semaphore value");
                return KX_GX_RET_ERR_INVALID_CALL;
            }
        if (const int rc = kx_gfb_host_take_over(); rc != 0) {
            printf("KXL_GXVO_IPC : cannot take clients' buffers over : %s\n", strerror(-rc));
            return KX_GX_RET_ERR_INVALID_CALL;
        }
        g_ch.host = true;
        g_ch.stop.store(false);
        g_ch.served.store(0);
        g_ch.thread = std::thread(t_gmux_ipc);
        GmuxIsSlave.store(0);
        printf("\n\nGMUX : Server Init..\n");
    } else {
        _GMux_VFBIF_ResetTransFd();
        printf("\n\nGMUX : Client Init..\n");
        GmuxIsSlave.store(1);
    }
    g_ch.ready.store(true);
    return KX_GX_RET_OK;
}

extern "C" uint32_t KXL_GXVO_IPC_Host_Served(void) { return g_ch.served.load(); }

extern "C" int KXL_GXVO_IPC_Host_Commands(uint32_t from, KXL_GXIPC_HOST_CMD *out, int max)
{
    std::lock_guard lock(g_log.m);
    const uint32_t served = g_ch.served.load();
    if (served - from > served) /* from lies ahead */
        return 0;
    if (served - from > kLogSize)
        from = served - kLogSize;
    int n = 0;
    for (uint32_t i = from; i != served && n < max; i++)
        out[n++] = g_log.cmds[i % kLogSize];
    return n;
}

extern "C" int KXL_GXVO_IPC_Host_IsSlave(void) { return GmuxIsSlave.load(); }

extern "C" void KXL_GXVO_IPC_Host_Exit(void)
{
    std::lock_guard lock(g_ch.m);
    if (g_ch.thread.joinable()) {
        g_ch.stop.store(true);
        KXL_GXVO_IPC_Sem_C2H_Post();
        g_ch.thread.join();
    }
    if (g_ch.host)
        kx_gfb_host_give_up();
    g_ch.host = false;
    g_ch.ready.store(false);
    g_ch.rec = nullptr;
    g_ch.served.store(0);
    for (std::atomic<int> &s : g_ch.sem)
        s.store(-1);
    GmuxIsSlave.store(0);
}

// ---------------------------------------------------------------------------
// Client operations

extern "C" KX_GX_RET KXL_GXIPC_Layer_Bind_VideoBuffer(int32_t layer, int32_t src_width, int32_t src_height,
                                                      KX_VID_BUFFER *pVidBuf, int32_t NumberOfBufs,
                                                      KX_GX_PIXFMT format)
{
    if (pVidBuf == nullptr || NumberOfBufs != 1) {
        printf("KXL_GXVO_IPC : bind : (%d) one caller buffer a command (%d given)\n", layer,
               pVidBuf == nullptr ? 0 : NumberOfBufs);
        return KX_GX_RET_ERR_INVALID_CALL;
    }
    const KX_VID_BUFFER &b = pVidBuf[0];
    _ion_cnvt add{};
    add.ch = layer;
    for (int p = 0; p < 3; p++)
        add.IN_ion_fds[p] = b.fds[p];
    /* virt[] goes over as 0: an address of this process means nothing there */
    return client_send(IPC_CMD_LAYER_BIND_VIDEOBUFFER,
                       {u32(layer), u32(src_width), u32(src_height), u32(NumberOfBufs), u32(format), u32(b.fds[0]),
                        u32(b.fds[1]), u32(b.fds[2]), u32(b.plane_num), u32(b.fds[0]), u32(b.fds[1]), u32(b.fds[2]), 0,
                        0, 0, static_cast<uint32_t>(b.phys[0]), static_cast<uint32_t>(b.phys[1]),
                        static_cast<uint32_t>(b.phys[2]), u32(b.sizes[0]), u32(b.sizes[1]), u32(b.sizes[2])},
                       nullptr, &add);
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_Set_Position(int32_t layer, KX_VO_DEV dev, int32_t x, int32_t y, int32_t w,
                                                  int32_t h, int32_t z_order)
{
    return client_send(IPC_CMD_LAYER_SET_POSITION,
                       {u32(layer), u32(dev), u32(x), u32(y), u32(w), u32(h), u32(z_order)});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_Set_Flip(int32_t layer, KX_GX_FLIP flip)
{
    return client_send(IPC_CMD_LAYER_SET_FLIP, {u32(layer), u32(flip)});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_Set_Visible(int32_t layer, int32_t visible)
{
    return client_send(IPC_CMD_LAYER_SET_VISIBLE, {u32(layer), u32(visible)});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_ResetBuffer(int32_t layer)
{
    if (g_ch.ready.load()) /* the command goes over */
        printf("############# GMUX : KXL_GXIPC_Layer_ResetBuffer : (----%d----) ###############\n", layer);
    return client_send(IPC_CMD_LAYER_RESET_BUFFER, {u32(layer), 0, 0, 0, 0, 0, 0});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_Set_Zoom(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h)
{
    return client_send(IPC_CMD_LAYER_SET_ZOOM, {u32(layer), u32(x), u32(y), u32(w), u32(h), 0, 0});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_Set_Zoom_F(int32_t layer, float x, float y, float w, float h)
{
    const float f[4] = {x, y, w, h};
    return client_send(IPC_CMD_LAYER_SET_ZOOM_F, {u32(layer), 0, 0, 0, 0, 0, 0}, f);
}

extern "C" KX_GX_RET KXL_GXIPC_WaitSync(void) { return client_send(IPC_CMD_WAIT_SYNC, {0}); }

extern "C" KX_GX_RET KXL_GXIPC_Efx_Transition_Prepare(void)
{
    return client_send(IPC_CMD_EFX_TRANSITION_PREPARE, {0, 0});
}

extern "C" KX_GX_RET KXL_GXIPC_Efx_Transition_Start_RightToLeft(void)
{
    return client_send(IPC_CMD_EFX_TRANSITION_START_RIGHTTOLEFT, {0, 0});
}

extern "C" KX_GX_RET KXL_GXIPC_Efx_Transition_Start_LeftToRight(void)
{
    return client_send(IPC_CMD_EFX_TRANSITION_START_LEFTTORIGHT, {0, 0});
}

extern "C" KX_GX_RET KXL_GXIPC_Efx_Transition_Wait(void)
{
    for (int i = 0; i < 600; i++) {
        uint32_t running = 0;
        if (client_send(IPC_CMD_EFX_TRANSITION_CHECK_RUN, {u32(KX_VO_DEV_LCD0)}, nullptr, nullptr, &running) !=
            KX_GX_RET_OK)
            return KX_GX_RET_ERR_INVALID_CALL;
        if (running == 0)
            return KX_GX_RET_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    printf("KXL_GXVO_IPC : the transition did not end within 30 s\n");
    return KX_GX_RET_ERR_INVALID_CALL;
}

extern "C" KX_GX_RET KXL_GXIPC_VO_Set_Rotate(KX_VO_DEV dev, int32_t degrees)
{
    return client_send(IPC_CMD_VO_SET_ROTATE, {u32(dev), u32(degrees)});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_DoubleBuffer_Set(int32_t layer, int32_t enable)
{
    return client_send(IPC_CMD_DOUBLE_BUFFER_SET, {u32(layer), u32(enable)});
}

extern "C" KX_GX_RET KXL_GXIPC_Layer_DoubleBuffer_UpdateArea(int32_t layer, int32_t x, int32_t y, int32_t w,
                                                             int32_t h)
{
    return client_send(IPC_CMD_DOUBLE_BUFFER_UPDATE_AREA, {u32(layer), u32(x), u32(y), u32(w), u32(h)});
}
