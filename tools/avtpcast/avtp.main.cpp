/*
 * avtp.main.cpp - avtpcast, the camera streaming tool: encodes the camera
 * channels through the media layer and sends every encoded frame of
 * channels 0 and 1 as IEEE 1722 packets on a raw Ethernet socket.
 *
 * Started by hand with an optional interface name (default "eth0"); runs
 * until it is killed. Its lines go to standard output.
 *
 * Threads: the main thread sleeps after the set-up; the media layer's pop
 * session thread calls record_proc_normal_cb for every record, and the
 * rear chip's monitoring thread calls rear_callback.
 */
#include "avtp.main.h"

#include "avtp.encoder.h"
#include "avtp.sender.h"
#include "kx/kx_fsh.h"
#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

CAMERA_CONTROL rear_cam;

namespace {

constexpr const char *kBanner = "#########################################";

/* One text to the sensor: a short write makes the result 0 and the next
 * text still follows. */
void sensor_write(int fd, const char *text, int *result)
{
    ssize_t n = write(fd, text, strlen(text));
    if (n < 1) {
        printf("%s write failed (%s)\n", "front_cam_init", AVTP_FRONT_SENSOR_PROC);
        *result = 0;
    }
}

} // namespace

int front_cam_init(int uResolution, int uGeneralBright, int uNightExposure)
{
    int fd = open(kx_path(AVTP_FRONT_SENSOR_PROC).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("%s can not open: (%s)\n", "camera.front", AVTP_FRONT_SENSOR_PROC);
        return 0;
    }
    int result = 1;
    char text[32];
    printf("Camera Sensor Brightness uGeneralBright(%d), uNightExposure(%d) %s\n", uGeneralBright,
           uNightExposure, AVTP_FRONT_SENSOR_PROC);
    snprintf(text, sizeof(text), "8 %d %d", uGeneralBright, uNightExposure);
    sensor_write(fd, text, &result);
    printf("Camera Sensor Pre Set Resolution %s (%d)\n", AVTP_FRONT_SENSOR_PROC, uResolution);
    snprintf(text, sizeof(text), "10 %d", uResolution);
    sensor_write(fd, text, &result);
    sensor_write(fd, "0 30", &result);
    close(fd);
    return result;
}

int32_t record_proc_normal_cb(void *, int8_t *record)
{
    if (record == nullptr) {
        printf("%s:%d >>pdata is NULL!\n", "main", __LINE__);
        return -1;
    }
    const std::span<const uint8_t> h(reinterpret_cast<const uint8_t *>(record), KX_FSH_SIZE);
    const uint32_t length = kx::fsh_get(h, kx::FshField::v_length);
    if (length == 0)
        return 0;
    const uint32_t start = kx::fsh_get(h, kx::FshField::startcode);
    if (start != KX_FSH_STARTCODE) {
        printf("[%s:%d] error:start code = 0x%08X\n", "main", __LINE__, start);
        return -1;
    }
    /* the frame never reaches past its record */
    const uint32_t record_length = kx::fsh_get(h, kx::FshField::fshlength);
    if (length > KX_FSH_MAX_V_LENGTH || length + KX_FSH_SIZE > record_length) {
        printf("[%s:%d] error:frame length %u beyond its record (%u)\n", "main", __LINE__, length, record_length);
        return -1;
    }
    const uint32_t channel = kx::fsh_get(h, kx::FshField::v_ch_id_l);
    if (channel == 0 || channel == 1)
        avb_send_data(static_cast<int>(channel), reinterpret_cast<const uint8_t *>(record) + KX_FSH_SIZE, length);
    return 0;
}

int32_t record_proc_event_cb(void *, int8_t *)
{
    return 0;
}

void rear_callback(int status)
{
    printf("rear cam status = [%s] \n", status == KXA_REAR_CONNECT ? "CONNECT" : "DISCONNET");
    __atomic_store_n(&rear_cam.status, status, __ATOMIC_RELEASE);
}

int32_t textoverlay_proc_front(void *)
{
    return 0;
}

int32_t textoverlay_proc_rear(void *)
{
    return 0;
}

int avtpcast_main(int argc, char **argv)
{
    const char *interface = argc > 1 ? argv[1] : AVTP_DEFAULT_INTERFACE;
    printf("%s\nAVB Streamer start....\n%s\n", kBanner, kBanner);
    if (avb_init(interface) != 0) {
        printf("avtpcast: cannot stream on %s: nothing would be sent\n", interface);
        return 1;
    }
    front_cam_init(0, 5, 5);

    if (rear_cam.ctx == nullptr) {
        rear_cam.ctx = static_cast<KXA_REAR_CTX *>(calloc(1, static_cast<size_t>(kxa_rear.ctxsize)));
        if (rear_cam.ctx == nullptr) {
            printf("[ERROR] %s::%d >>> MEmory error \n", "main", __LINE__);
            return 0;
        }
        if (kxa_rear.open(rear_cam.ctx, KXA_REAR_CHIP_NAME) == -1) {
            printf("camera channel is 1ch! \n");
            return -1;
        }
        rear_cam.status = 2;
        kx_control(kxa_rear, rear_cam.ctx, KXA_CTRL_REAR_GET_CONNECT, rear_callback,
                   KXA_CTRL_REAR_MONITORING_START, 0);
    }

    printf("sleep start !!! \n");
    fflush(stdout);
    sleep(2);
    printf("sleep end !!! \n");

    if (sml_encoder_start() != 0)
        return 1;
    int session = sml_encoder_nq_open(3);
    if (session < 0) {
        printf("avtpcast: no pop session of the recording queue: nothing would be sent\n");
        return 1;
    }
    sml_encoder_nq_onoff(session, 1);
    fflush(stdout);

    for (int pass = 1;; pass++) {
        sleep(1);
        if (pass == 3)
            kx_control(kxa_rear, rear_cam.ctx, KXA_CTRL_REAR_MONITORING_START, 1);
        fflush(stdout);
    }
}
