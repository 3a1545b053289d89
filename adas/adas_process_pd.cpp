/*
 * adas_process_pd.cpp - the pedestrian thread and its queue.
 *
 * Threads: pd_process, started once by the frame loop; the queue helpers
 * run on whichever thread calls them (requests and answers on the frame
 * loop, requests taken and answers sent on the pedestrian thread).
 *
 * DESIGN: exactly one request and one answer per frame. Both ends resume a
 * wait that a signal interrupted (System V receives are never restarted by
 * SA_RESTART), the pedestrian thread blocks the engine's signals so they
 * reach the frame loop, and the answer carries the request's sequence
 * number so a late answer can never be taken for the next frame's. The
 * thread answers at once with a zero answer by night, outside 1..35 km/h and
 * for a slot that is not marked new; otherwise it runs the pedestrian
 * detector on the slot's top 640x480 picture while the frame loop runs the
 * lane and vehicle detectors on the same frame. While the detector rests
 * it is left as it stands: its tracks and results keep their last values
 * and it goes on from them when it runs again. Only its warning level is
 * lowered for every rest (PD_Rest), and its tracks count for the warning
 * again only once a pedestrian is matched to them: the road went on while
 * they stood still, so the first frame back at a speed the alarm decision
 * takes (after a stop, or after driving faster than 35 km/h) must not warn
 * of where someone stood before the rest, nor a level standing from dusk
 * warn every few seconds all night.
 */
#include "adas_process_pd.h"

#include "adas_ctx.h"
#include "adas_detect.h"
#include "adas_globals.h"
#include "adas_resize.h"
#include "adas_setup.h"
#include "adas_trace.h"
#include "kx/ipc_keys.h"
#include "kx_board.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>

static_assert(sizeof(PD_MSG) - offsetof(PD_MSG, seq) == PD_MSG_BODY_SIZE, "PD message body");

namespace {

constexpr size_t kHogImage = 1230720;

std::atomic<int> s_qid{-1};
uint32_t s_request_seq; /* frame loop: the last request sent */
int32_t s_answer_seq;   /* pedestrian thread: the request being answered */

int send_words(long type, int32_t seq, const int32_t *words)
{
    PD_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.mtype = type;
    msg.seq = seq;
    msg.length = ADAS_PD_WORDS * 4;
    memcpy(msg.words, words, sizeof(msg.words));
    return msgsnd(s_qid.load(), &msg, PD_MSG_BODY_SIZE, IPC_NOWAIT);
}

/* One message of the type, waiting; false when the queue is gone. A
 * longer message is cut to the record (it cannot block the queue); what a
 * shorter one does not hold reads as zero. */
bool receive(long type, PD_MSG &msg)
{
    for (;;) {
        memset(&msg, 0, sizeof(msg));
        ssize_t n = msgrcv(s_qid.load(), &msg, PD_MSG_BODY_SIZE, type, MSG_NOERROR);
        if (n >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

/* ---- the queue ---------------------------------------------------------------- */

void CreatePDMsg(int unused)
{
    (void)unused;
    int id = msgget(kx_ipc_key(KX_KEY_ADAS_PD_QUEUE), IPC_CREAT | 0600);
    if (id < 0)
        perror("msgget create failed");
    s_qid.store(id);
}

void DestoryPDMsg(void)
{
    if (msgctl(s_qid.load(), IPC_RMID, nullptr) != 0)
        perror("msgctl failed");
}

int ResetPDMsg(long type)
{
    PD_MSG msg;
    for (;;) {
        ssize_t n = msgrcv(s_qid.load(), &msg, PD_MSG_BODY_SIZE, type, IPC_NOWAIT | MSG_NOERROR);
        if (n < 0 && errno != EINTR)
            break;
    }
    return 1;
}

int ReciveMsg(long type, int32_t *words)
{
    PD_MSG msg;
    for (;;) {
        if (!receive(type, msg)) {
            const int err = errno;
            perror("msgsnd failed");
            errno = err;
            return 0;
        }
        if (type == ADAS_PD_REQUEST) {
            s_answer_seq = msg.seq;
            break;
        }
        if (static_cast<uint32_t>(msg.seq) == s_request_seq)
            break;
        /* an answer to an earlier request: not this frame's */
    }
    memcpy(words, msg.words, sizeof(msg.words));
    return 1;
}

int SendToPD(const int32_t *words)
{
    s_request_seq++;
    return send_words(ADAS_PD_REQUEST, static_cast<int32_t>(s_request_seq), words);
}

int SendToAdasMain(const int32_t *words)
{
    return send_words(ADAS_PD_ANSWER, s_answer_seq, words);
}

int StopPD(void)
{
    int32_t words[ADAS_PD_WORDS] = {ADAS_PD_STOP};
    return send_words(ADAS_PD_REQUEST, 0, words);
}

/* ---- the thread --------------------------------------------------------------- */

int32_t adas_pd_vehicle_distance(int32_t bottom, int32_t v, int32_t height_mm, int32_t bonnet_mm)
{
    const float rows = static_cast<float>((bottom + 40) - (280 - v));
    const float q = (static_cast<float>(height_mm) / 0.24f) * static_cast<float>(v - 40) / rows;
    if (!std::isfinite(q))
        return 0; /* the box bottom on the vanishing row: no distance */
    const int32_t qi = adas_trunc_i32(q);
    return adas_trunc_i32((static_cast<double>(qi) - bonnet_mm) / 1000.0);
}

void *pd_process(void *context)
{
    (void)context;
    auto *o_ybuf = static_cast<uint8_t *>(g_try_malloc(307200));
    auto *o_ubuf = static_cast<uint8_t *>(g_try_malloc(153600));
    auto *o_vbuf = static_cast<uint8_t *>(g_try_malloc(153600));
    ADAS_ASSERT(o_ybuf != nullptr);
    ADAS_ASSERT(o_ubuf != nullptr);
    ADAS_ASSERT(o_vbuf != nullptr);
    auto *ImgSobel = static_cast<int16_t *>(g_try_malloc(153600));
    g_assert(ImgSobel != NULL);
    auto *p_hog = static_cast<uint8_t *>(g_try_malloc0(kHogImage));
    g_assert(p_hog != NULL);
    auto *p_pec = static_cast<uint8_t *>(g_try_malloc0(kHogImage));
    g_assert(p_pec != NULL);
    int32_t processed = 0;

    for (;;) {
        int32_t req[ADAS_PD_WORDS] = {0};
        if (ReciveMsg(ADAS_PD_REQUEST, req) == 0) {
            const int err = errno;
            printf("\x1b[1;31m");
            printf("PD buffer empty\n");
            printf("\x1b[0m");
            if (err == EIDRM || err == EINVAL)
                break; /* the queue is gone: nobody will ask again */
            g_usleep(10000); /* a failing queue is retried, not spun on */
            continue;
        }
        if (req[0] == ADAS_PD_STOP)
            break;

        int32_t distance = 0;
        const int32_t slot_index = req[0];
        if ((slot_index == 0 || slot_index == 1) && g_pSharedMemory != nullptr &&
            adas_slot_state(adas_slot(slot_index)) == 1) {
            ADAS_TRACE(3, "new buff %d\n", processed);
            processed = slot_index;
            const int32_t speed = ctx.scen_Vss;
            if (m_DayMode != 0 || speed < 1 || speed > 35) {
                PD_Rest();
            } else {
                const _IMAGE_DATA *slot = adas_slot(slot_index);
                const int32_t H = Get_usInstall_CamHeight() * 10;
                const int32_t B = Get_usInstall_BonnetLength() * 10;
                const int32_t v = req[7];
                const int32_t flag = req[1] == 1 || req[3] > 0 ? 1 : 0;
                ADAS_PD_FRAME f{};
                if (flag == 1) {
                    f.exclusion_row = (req[2] + 40) * 2;
                    f.bottom_row = (req[3] + 40) * 2;
                    f.left = req[4] * 2;
                    f.right = req[5] * 2;
                }
                if (flag == 1 && f.bottom_row != 0)
                    distance = adas_pd_vehicle_distance(req[3], v, H, B);
                ADAS_TRACE(3, "YUVResize640_320_YUV422 \n");
                YUVResize640_320_YUV422(slot->arYbuf, slot->arUbuf, slot->arVbuf, o_ybuf, o_ubuf,
                                        o_vbuf);
                f.slotY = slot->arYbuf;
                f.halfY = o_ybuf;
                f.halfCb = o_ubuf;
                f.halfCr = o_vbuf;
                f.sobel = ImgSobel;
                f.code = p_pec;
                f.integral = p_hog;
                f.vanish = (280 - v) * 2;
                f.speed = speed;
                f.car_width_mm = Get_usInstall_CarWidth() * 10;
                f.camera_height_mm = H;
                f.bonnet_mm = B;
                f.vehicle_flag = flag;
                PD_DetectFrame(&f);
            }
        }

        int32_t answer[ADAS_PD_WORDS] = {0};
        answer[8] = distance;
        /* The frame loop waits for this answer before it releases the slot:
         * keep trying while the queue is there. */
        while (SendToAdasMain(answer) != 0) {
            const int err = errno;
            printf("message queue full\n");
            if (err == EIDRM || err == EINVAL)
                goto out;
            g_usleep(10000);
        }
    }
out:
    g_free(p_pec);
    g_free(p_hog);
    g_free(ImgSobel);
    g_free(o_vbuf);
    g_free(o_ubuf);
    g_free(o_ybuf);
    return nullptr;
}

int adas_pd_thread_start(void)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    pthread_t t;
    int rc = pthread_create(&t, nullptr, pd_process, &ctx);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc == 0)
        ctx.pd_thread = t;
    return rc;
}
