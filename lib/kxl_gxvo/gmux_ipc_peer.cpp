/*
 * gmux_ipc_peer.cpp - a process that drives another process's compositor
 * through the command channel, as the GStreamer layer multiplexer does:
 * it takes the client role and runs the commands of its command line in
 * order, printing one line "<command> <result>" for each.
 *
 *   gmux_ipc_peer show LAYER X Y W H Z   a 320x240 picture (left half
 *                                        reddish, right half bluish) bound
 *                                        to LAYER, placed on the LCD, shown
 *   gmux_ipc_peer closed LAYER           a bind whose descriptors are closed
 *   gmux_ipc_peer zoomf LAYER X Y W H    a zoom window in texture units
 *   gmux_ipc_peer flip LAYER F | hide LAYER | reset LAYER | sync
 *   gmux_ipc_peer efxwait                waits for a transition to end
 *   gmux_ipc_peer init                   takes the client role again
 *   gmux_ipc_peer slide                  prepare and slide right to left
 *
 * The picture's memory is this process's; the compositor keeps its own
 * descriptors of it, so it stays on the screen after this process ends.
 * Exit status 0 when every command answered 0.
 */
#include "KXL_GXVO.h"
#include "KXL_GXVO_IPC.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int arg_int(char **argv, int argc, int i)
{
    return i < argc ? atoi(argv[i]) : 0;
}

float arg_float(char **argv, int argc, int i)
{
    return i < argc ? static_cast<float>(atof(argv[i])) : 0.0f;
}

/* Left half Y/U/V (120, 90, 200), right half (100, 210, 110). */
void paint(KX_VID_BUFFER &b, int w, int h)
{
    const int rows = (h + 15) / 16 * 16, cw = w / 2;
    for (int r = 0; r < rows; r++) {
        memset(b.virt[0] + r * w, 120, static_cast<size_t>(w / 2));
        memset(b.virt[0] + r * w + w / 2, 100, static_cast<size_t>(w - w / 2));
    }
    for (int r = 0; r < rows / 2; r++) {
        memset(b.virt[1] + r * cw, 90, static_cast<size_t>(cw / 2));
        memset(b.virt[1] + r * cw + cw / 2, 210, static_cast<size_t>(cw - cw / 2));
        memset(b.virt[2] + r * cw, 200, static_cast<size_t>(cw / 2));
        memset(b.virt[2] + r * cw + cw / 2, 110, static_cast<size_t>(cw - cw / 2));
    }
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (KXL_GXVO_IPC_Init(0) != KX_GX_RET_OK) {
        fprintf(stderr, "gmux_ipc_peer: the command channel is not there\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc;) {
        const std::string cmd = argv[i];
        int rc = -1, used = 1;
        if (cmd == "show") {
            const int layer = arg_int(argv, argc, i + 1);
            KX_VID_BUFFER b{};
            if (KXL_CM_Alloc_Buffers(1, &b, 320, 240, 0) == 0) {
                paint(b, 320, 240);
                rc = KXL_GX_Layer_Bind_VideoBuffer(layer, 320, 240, &b, 1, KX_GX_PIXFMT_YUV420);
                if (rc == 0)
                    rc = KXL_GX_Layer_Set_Position(layer, KX_VO_DEV_LCD0, arg_int(argv, argc, i + 2),
                                                   arg_int(argv, argc, i + 3), arg_int(argv, argc, i + 4),
                                                   arg_int(argv, argc, i + 5), arg_int(argv, argc, i + 6));
                if (rc == 0)
                    rc = KXL_GX_Layer_Set_Visible(layer, 1);
                if (rc == 0)
                    rc = KXL_GX_WaitSync();
            }
            used = 7;
        } else if (cmd == "closed") {
            KX_VID_BUFFER b{};
            if (KXL_CM_Alloc_Buffers(1, &b, 64, 64, 0) == 0) {
                for (int p = 0; p < 3; p++)
                    close(b.fds[p]); /* the numbers name nothing now */
                rc = KXL_GX_Layer_Bind_VideoBuffer(arg_int(argv, argc, i + 1), 64, 64, &b, 1, KX_GX_PIXFMT_YUV420);
            }
            used = 2;
        } else if (cmd == "zoomf") {
            rc = KXL_GXIPC_Layer_Set_Zoom_F(arg_int(argv, argc, i + 1), arg_float(argv, argc, i + 2),
                                            arg_float(argv, argc, i + 3), arg_float(argv, argc, i + 4),
                                            arg_float(argv, argc, i + 5));
            used = 6;
        } else if (cmd == "flip") {
            rc = KXL_GX_Layer_Set_Flip(arg_int(argv, argc, i + 1), static_cast<KX_GX_FLIP>(arg_int(argv, argc, i + 2)));
            used = 3;
        } else if (cmd == "hide") {
            rc = KXL_GX_Layer_Set_Visible(arg_int(argv, argc, i + 1), 0);
            used = 2;
        } else if (cmd == "reset") {
            rc = KXL_GX_Layer_ResetBuffer(arg_int(argv, argc, i + 1));
            used = 2;
        } else if (cmd == "sync") {
            rc = KXL_GX_WaitSync();
        } else if (cmd == "init") {
            rc = KXL_GXVO_IPC_Init(0);
        } else if (cmd == "efxwait") {
            rc = KXL_GX_Efx_Transition_Wait();
        } else if (cmd == "slide") {
            rc = KXL_GX_Efx_Transition_Prepare();
            if (rc == 0)
                rc = KXL_GX_Efx_Transition_Start_RightToLeft();
            if (rc == 0)
                rc = KXL_GX_Efx_Transition_Wait();
        } else {
            fprintf(stderr, "gmux_ipc_peer: unknown command %s\n", cmd.c_str());
            return 2;
        }
        printf("%s %d\n", cmd.c_str(), rc);
        failures += rc != 0;
        i += used;
    }
    return failures == 0 ? 0 : 1;
}
