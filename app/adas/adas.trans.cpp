/*
 * adas.trans.cpp - the PC tool's picture of the driver-assistance frame.
 *
 * Caller: the frame pump, on the raw-data thread, when the PC tool has
 * asked (size word 0). The JPEG output buffer is allocated once and
 * TurboJPEG is told not to grow it.
 *
 * A JPEG that does not fit the 20,480 bytes behind the size word is not
 * published (a cut JPEG is no picture): the word stays 0 and the next
 * frame tries again.
 */
#include "adas.trans.h"

#include "ViduLog.h"
#include "adas_resize.h"
#include "share.manager.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

namespace {

constexpr size_t kJpegBuffer = 537600;
constexpr size_t kPicture = PCINFO_OFF_PICTURE;       /* 233: Y 320x240 */
constexpr size_t kPictureCb = PCINFO_OFF_PICTURE + 76800;  /* 77,033 */
constexpr size_t kPictureCr = PCINFO_OFF_PICTURE + 96000;  /* 96,233 */
std::atomic<uint32_t> s_refused;

void set_size_word(int32_t v)
{
    memcpy(g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, &v, sizeof(v));
}

} // namespace

int32_t pc_jpeg_size_word(void)
{
    int32_t v = 0;
    if (g_pSharedMemPcInfo != nullptr)
        memcpy(&v, g_pSharedMemPcInfo + PCINFO_OFF_JPEG_SIZE, sizeof(v));
    return v;
}

uint32_t pc_jpeg_refused(void)
{
    return s_refused.load();
}

void send_to_pc_uts_callback(KX_VID_BUFFER *frame, int y_size, int cb_size, int cr_size)
{
    if (g_pSharedMemPcInfo == nullptr || frame == nullptr)
        return;
    dbgMsg(7, "YUVResize640_320 %d %d %d\n", y_size, cb_size, cr_size);
    uint8_t *pc = g_pSharedMemPcInfo;
    /* the 640x480 window from row 80 of the 640x560 frame */
    YUVResize640_320_YUV420(frame->virt[0] + 80 * 640, frame->virt[1] + 40 * 320,
                            frame->virt[2] + 40 * 320, pc + kPicture, pc + kPictureCb, pc + kPictureCr);

    static std::vector<unsigned char> out(kJpegBuffer);
    unsigned char *buf = out.data();
    unsigned long size = kJpegBuffer;
    const unsigned char *planes[3] = {pc + kPicture, pc + kPictureCb, pc + kPictureCr};
    const int strides[3] = {320, 160, 160};
    tjhandle tj = tjInitCompress();
    const int rc = tj != nullptr ? tjCompressFromYUVPlanes(tj, planes, 320, strides, 240, TJSAMP_420, &buf,
                                                         &size, 75, TJFLAG_FASTDCT | TJFLAG_NOREALLOC)
                                 : -1;
    if (tj != nullptr)
        tjDestroy(tj);
    if (rc != 0) {
        set_size_word(0);
        return;
    }
    if (size > PC_JPEG_MAX) {
        if (s_refused.fetch_add(1) % 100 == 0)
            dbgMsg(4, "[%s:%d(%s):: Warning! JPEG of %lu bytes, more than %d: not published]\n",
                   __FILE__, __LINE__, __func__, size, PC_JPEG_MAX);
        set_size_word(0);
        return;
    }
    memcpy(pc + kPicture, buf, size);
    set_size_word(static_cast<int32_t>(size));
}
