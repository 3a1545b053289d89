/*
 * camera.manager.cpp - camera management: front power and luminance, rear
 * detection, and the camera manager thread.
 *
 * Callers: OpenSystem (camera_manager_start), shutdown (camera_manager_stop),
 * the disk manager (front off, rear destroy), the device close, the
 * recording chain (bit rates, rear monitoring on at the first start), the
 * recorder and the GUI (channel count, rear detected, change status), the
 * G-sensor thread (CameraGetLuminance).
 *
 * Threads: t_camera_manager (this file) and the rear receiver's monitoring
 * thread (kxa_7301.cpp), whose reports land in rear_callback.
 *
 * DESIGN: the rear state is one word written by the receiver's reports and
 * read by everyone; the channel count is written only by the manager
 * thread, which acts on a plug-in or removal only while recording: it posts
 * itself an insert or eject message (bus address 2300), then switches the
 * live display between one and two channels; the recorder takes the new
 * count at its next file.
 */
#include "camera.manager.h"

#include "ViduLog.h"
#include "commonipc.h"
#include "i2c-io.h"
#include "kx/sys_msg.h"
#include "kx_board.h"
#include "kxa_front.h"
#include "kxa_rear.h"
#include "kxh_gpio.h"
#include "micom.receiver.h"
#include "record.manager.h"
#include "share.manager.h"
#include "sml.glue.h"
#include "system.msg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

/* ---- constants and state --------------------------------------------------------- */

namespace {

// Controls the two cameras and keeps the channel count that the recorder and display follow. The
// front camera is driven by short text commands to a proc file and by a GPIO pin, whose context
// front_cam_init must allocate before front_power can work. For the rear camera, rear_callback
// stores the receiver's report, the manager thread compares it with what it last acted on, and a
// difference changes the count and posts a message that handle_message takes up on a later pass.
// Luminance is separate: CameraGetLuminance first finds out which I2C device answers, then
// publishes its readings.
constexpr const char *kFrontProc = "/proc/thp7212_init";
constexpr int kFrontPowerPin = 135;
constexpr int kTraceModule = 2;

constexpr const char *kIspAdapter = "/dev/i2c-2";
constexpr int kIspAddr = 0x60;      /* luminance at register 0x6BF0 */
constexpr int kIspAltAddr = 0x28;   /* the other processor: register 0xB1 */
// Used only for the value of register 0xB1: 63 is published as 2 (dark), 64 as 0 (day).
constexpr int kDarkThreshold = 64;
constexpr int kLuminanceDark = 2;
constexpr int kLuminanceDay = 0;

#define CAM_LOG(level, fmt, ...)                                                                   \
    dbgMsg(level, "[%s:%d(%s):: " fmt "]\n", __FILE__, __LINE__, __func__, ##__VA_ARGS__)

// Zeroed as a global, so gpio is null until front_cam_init has run and front_power refuses with -1
// until then.
struct FrontControl {
    KXH_GPIO_CTX *gpio;
    int pin;
    int direction;
    int value;
    void *detect;     /* front detection context */
    int last_state;   /* last reported front detection state */
};

// Both members are atomic because the receiver's thread, the manager thread and outside callers
// use them without a lock.
struct RearControl {
    std::atomic<KXA_REAR_CTX *> ctx{nullptr};
    std::atomic<int> state{0}; /* 2 being set up, then 1 connected, 0 not */
};

// Once published in g_manager the object is not freed, so readers may use the pointer without a
// lock.
struct CameraManager {
    pthread_t thread;
    std::atomic<int> max_channel{1};
    // What the manager last acted on, not the live state; the difference between the two is what
    // reveals a plug-in or removal.
    int rear_present;
    int extra_channels; /* always 0 */
};

FrontControl g_front;
RearControl g_rear;
std::atomic<CameraManager *> g_manager{nullptr};
std::atomic<bool> g_run{false};
// Raised to 1 when a rear camera is added; a removal leaves it as it is.
std::atomic<int> g_change_status{0};

/* luminance probing */
std::atomic<int> g_probe{100};
// -1 until the first probe, 0 when register 0x6BF0 answered, 1 when it did not and 0xB1 is read in
// its place.
std::atomic<int> g_sensor{-1};

/* ---- helpers ---------------------------------------------------------------------- */

int write_control(const char *board_path, const char *text)
{
    // The callers pass on this function's result, 1 for written and 0 for failed, so 0 is not
    // success here.
    int fd = open(kx_path(board_path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("can not open: (%s)\n", board_path);
        return 0;
    }
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    if (n < 1) {
        printf("write failed (%s)\n", board_path);
        return 0;
    }
    return 1;
}

// Returns the value it set, so switching off successfully gives 0 and only a missing GPIO context
// gives -1.
int front_power(int value)
{
    printf("[%s]%s %d !!\n", __FILE__, value ? "frontcam_on" : "frontcam_off", __LINE__);
    if (g_front.gpio == nullptr) {
        printf("[ERROR] cam power gpio malloc fail : ctx ");
        return -1;
    }
    kxh_gpio.open(g_front.gpio);
    kx_control(kxh_gpio, g_front.gpio, KXH_CTRL_GPIO_PIN, g_front.pin, KXH_CTRL_GPIO_DIRECTION,
               g_front.direction, KXH_CTRL_GPIO_SET_VALUE, value);
    kxh_gpio.close(g_front.gpio);
    // Remembered because frontcam_get_power_status answers from this field and does not read the
    // pin.
    g_front.value = value;
    return value;
}

/* One byte of a luminance register: 0, or -1 after the I2C error line. */
int isp_read(int addr, const uint8_t *reg, int reg_len, uint8_t *value)
{
    int fd = i2c_open(kIspAdapter, addr);
    if (fd < 0) {
        // i2c_open hands back the negated error number, whereas a failed read below leaves it in
        // errno.
        int err = -fd;
        printf("%s::%d >>errno: %d strerror: %s %s slave_addr %d\n", __FILE__, __LINE__, err,
               strerror(err), "I2C_ERR_IOCTL", addr);
        return -1;
    }
    int rc = i2c_read2(fd, addr, reg, reg_len, value, 1);
    if (rc < 0) {
        // Saved at once, since printf may change errno before it is used.
        int err = errno;
        printf("%s::%d >>errno: %d strerror: %s %s\n", __FILE__, __LINE__, err, strerror(err),
               "I2C_ERR_IOCTL");
    }
    close(fd);
    return rc < 0 ? -1 : 0;
}

int read_luminance_6bf0(uint8_t *value)
{
    // The register address goes out low byte first: 0x6BF0 is sent as F0, 6B.
    const uint8_t reg[2] = {0xF0, 0x6B};
    return isp_read(kIspAddr, reg, 2, value);
}

int read_luminance_b1(uint8_t *value)
{
    const uint8_t reg[1] = {0xB1};
    return isp_read(kIspAltAddr, reg, 1, value);
}

void post_rear(int id)
{
    if (SysMsgPost(MSG_TYPE_REAR, id, 0, 0) != 0)
        printf("%s:%d::msgsnd error : \n", __FILE__, __LINE__);
}

/* ---- the manager thread ---------------------------------------------------------- */

void handle_message(CameraManager *m, const SYS_MSG &msg)
{
    switch (msg.id) {
    case MSG_REAR_INSERT:
        printf("[WARNING] %s::%d >>> MSG_REAR_INSERT ! (%d)\n", __FILE__, __LINE__, msg.id);
        // The count changes only while the display is stopped, so a running display does not see
        // it switch from one channel to two.
        sml_display_stop();
        sleep(1);
        // The thread has already raised the count when it saw the camera; storing 2 outright gives
        // the same result however often a message arrives.
        m->max_channel.store(2);
        set_camera_change_status(1);
        sml_encoder_add_rear(); /* recorded from the next file on */
        sml_display_start();
        break;
    case MSG_REAR_EJECT:
        sml_display_stop();
        sleep(1);
        m->max_channel.store(1);
        sml_display_start();
        break;
    default:
        printf("[WARNING] %s::%d >>> CAMERA MANAGER MAG ID Unknown ! (%d)\n", __FILE__, __LINE__,
               msg.id);
        break;
    }
}

void *t_camera_manager(void *arg)
{
    auto *m = static_cast<CameraManager *>(arg);
    CAM_LOG(5, "Thread start! tid:%ld ########", static_cast<long>(syscall(SYS_gettid)));
    m->max_channel.store(1);
    // State 2 (being set up) reads as not detected, so a camera that connects after this point is
    // handled as an insertion.
    m->rear_present = rearcam_is_detected();
    CAM_LOG(7, "max_cahnnel:%d rear:%d", m->max_channel.load(), m->rear_present);
    // One channel for the front plus the rear if present: 0 + 0 + 1 = 1, or 1 + 0 + 1 = 2. A rear
    // camera found here is counted without any insert message.
    m->max_channel.store(m->rear_present + m->extra_channels + 1);
    CAM_LOG(7, "max_cahnnel:%d rear:%d", m->max_channel.load(), m->rear_present);

    while (g_run.load()) {
        // While the MCU reports status 0 nothing is handled, and the run flag is looked at only
        // after each sleep, so a stop can take 5 seconds to be seen.
        while (get_mcu_power_status() == 0) {
            sleep(5);
            if (!g_run.load())
                return nullptr;
        }
        // A change made while not recording is not lost: rear_present keeps its old value, so the
        // first pass after recording starts sees the difference. A camera pulled and put back in
        // between leaves no trace.
        if (RecordIsActive()) {
            SYS_MSG msg;
            // Messages are taken before the state is compared, so one posted below waits for the
            // next pass, about half a second later.
            if (SysMsgRecv(&msg, MSG_TYPE_REAR, 1) > 0)
                handle_message(m, msg);
            int detected = rearcam_is_detected();
            if (m->rear_present && !detected) {
                m->max_channel.fetch_sub(1);
                m->rear_present = 0;
                post_rear(MSG_REAR_EJECT);
            } else if (!m->rear_present && detected) {
                // Plugging in takes the count from 1 to 2 here, ahead of the display, which is
                // restarted when the message is handled.
                m->max_channel.fetch_add(1);
                m->rear_present = 1;
                post_rear(MSG_REAR_INSERT);
            }
        }
        usleep(500 * 1000);
    }
    return nullptr;
}

} // namespace

/* ---- camera manager ---------------------------------------------------------------- */

int camera_manager_start(void)
{
    printf("%s:%d::init_camera_manager() front cam proc init!!!!!\n", __FILE__, __LINE__);
    front_cam_init();
    // Only a status of 0 leads to detection being set up; with any other value the rear camera's
    // power is switched off and no receiver is opened.
    int detect = rearcam_detection_status();
    if (detect != 0) {
        rearcam_power_onoff(0);
    } else {
        printf("%s:%d:: rear gpio return 0 \n", __FILE__, __LINE__);
        // After a failed open the init has already freed its context, so the destroy call finds
        // none and just cuts the rear power.
        if (rearcam_detection_init() == -1)
            rearcam_detection_destroy();
    }
    if (g_manager.load() != nullptr)
        return 0;
    auto *m = new (std::nothrow) CameraManager;
    if (m == nullptr) {
        CAM_LOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -1;
    }
    m->rear_present = 0;
    m->extra_channels = 0;
    // Published before the thread exists, so get_camera_max_channel can answer 1 from here on.
    g_manager.store(m);
    g_run.store(true);
    if (pthread_create(&m->thread, nullptr, t_camera_manager, m) != 0) {
        printf("%s:%d:: ERROR. t_camera_manager Loop : TH_CREATE\n", __FILE__, __LINE__);
        g_run.store(false);
    } else {
        // Nobody joins the thread; it ends by itself once it sees g_run lowered.
        pthread_detach(m->thread);
    }
    return 0;
}

// Returns at once without waiting for the thread, which may still finish a message or a sleep.
int camera_manager_stop(void)
{
    g_run.store(false);
    return 0;
}

// Answers 1, the front camera alone, before the manager exists, so callers need not wait for it. A
// count of 0 is reported as -1.
int get_camera_max_channel(void)
{
    CameraManager *m = g_manager.load();
    if (m == nullptr) {
        /* said once: the recorder asks for every frame */
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            perror("camera_mananger is not started");
        return 1;
    }
    int count = m->max_channel.load();
    if (count == 0) {
        printf("[ERROR] %s::%d >>> mac channel is bad (%d) \n", __FILE__, __LINE__, count);
        return -1;
    }
    return count;
}

// Sets the count without starting the thread, so nothing here changes it afterwards unless the
// manager is running.
int camera_manager_test_set_channels(int count)
{
    CameraManager *m = g_manager.load();
    if (m == nullptr) {
        m = new CameraManager;
        m->rear_present = 0;
        m->extra_channels = 0;
        CameraManager *expected = nullptr;
        // If another caller published a manager meanwhile, the exchange fails and puts that one in
        // expected; it is used and the new one deleted.
        if (!g_manager.compare_exchange_strong(expected, m)) {
            delete m;
            m = expected;
        }
    }
    m->max_channel.store(count);
    return count;
}

// Only state 1 counts as present; 2, set while the receiver is being set up, gives 0 like a
// missing camera.
int rearcam_is_detected(void)
{
    return g_rear.state.load() == 1 ? 1 : 0;
}

int get_camera_change_status(void)
{
    return g_change_status.load();
}

int set_camera_change_status(int status)
{
    int old = g_change_status.exchange(status);
    // Logged for a change in either direction, although the text speaks only of ejection.
    if (old != status)
        CAM_LOG(4, "rear camera ejected camera_manager_status:%d onOff:%d", old, status);
    return status;
}

/* ---- front camera ------------------------------------------------------------------ */

int front_cam_init(void)
{
    // Opened only to learn whether the driver is there. Without it the function returns 0 and
    // leaves g_front as it was; 1 means ready, -1 no memory.
    int fd = open(kx_path(kFrontProc).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("%s can not open: (%s)\n", "camera.front", kFrontProc);
        return 0;
    }
    close(fd);
    // Kept aside because clearing the structure would lose the pointer; on the first call it is
    // null and free does nothing.
    KXH_GPIO_CTX *old = g_front.gpio;
    g_front = FrontControl{};
    free(old);
    g_front.gpio = static_cast<KXH_GPIO_CTX *>(malloc(static_cast<size_t>(kxh_gpio.ctxsize)));
    if (g_front.gpio == nullptr) {
        CAM_LOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -1;
    }
    g_front.pin = kFrontPowerPin;
    g_front.direction = 1;
    // Records the camera as powered without touching the pin, so the status reads 1 until
    // front_power sets something else.
    g_front.value = 1;
    return 1;
}

int frontcam_on(void)
{
    return front_power(1);
}

int frontcam_off(void)
{
    return front_power(0);
}

int frontcam_get_power_status(void)
{
    return g_front.value;
}

int frontcam_set_fps(int fps)
{
    // 5 and 30 are still accepted; anything outside is refused with 0 before the file is opened.
    if (fps < 5 || fps > 30)
        return 0;
    int fd = open(kx_path(kFrontProc).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("%s can not open: (%s)\n", "camera.front", kFrontProc);
        return 0;
    }
    char text[16];
    snprintf(text, sizeof(text), "7 %d ", fps);
    int ok = 1;
    // Two commands go out on one descriptor, and the second is sent only if the first was written.
    // For 25 fps they are "7 25 " and "0 30".
    if (write(fd, text, strlen(text)) < 1 || write(fd, "0 30", 4) < 1) {
        printf("%s write failed (%s)\n", "frontcam_set_fps", kFrontProc);
        ok = 0;
    }
    close(fd);
    printf("Camera Sensor fps (%d) %s\n", fps, kFrontProc);
    return ok;
}

int dvr_camera_init_set_fps(const char *path, int fps)
{
    BL_Trace(__FILE__, __LINE__, __func__, kTraceModule, 2, "%s (%d)", __func__, fps);
    char text[16];
    // The rate is padded to three places, so 15 gives "1  15 1" with two spaces after the first 1.
    snprintf(text, sizeof(text), "1 %3d 1", fps);
    return write_control(path, text);
}

int dvr_camera_pre_set_resolution(const char *path, int value)
{
    BL_Trace(__FILE__, __LINE__, __func__, kTraceModule, 2, "%s (%d)", __func__, value);
    char text[16];
    snprintf(text, sizeof(text), "9 %d", value);
    return write_control(path, text);
}

int dvr_camera_set_brightness(const char *path, int value)
{
    BL_Trace(__FILE__, __LINE__, __func__, kTraceModule, 2, "%s (%d)", __func__, value);
    char text[16];
    snprintf(text, sizeof(text), "10 %d", value);
    return write_control(path, text);
}

void front_callback(int state)
{
    // Reports are printed only when the state changes. As last_state starts at 0, a first report
    // of 0 prints nothing.
    if (state != g_front.last_state)
        printf("front cam status = [%s] \n", state ? "CONNECT" : "DISCONNECT");
    g_front.last_state = state;
}

int frontcam_detection_init(void)
{
    if (g_front.detect != nullptr) {
        printf("[WARNING] %s::%d >>> front_cam.ctx already initialize !!\n", __FILE__, __LINE__);
        return -1;
    }
    void *ctx = calloc(1, static_cast<size_t>(kxa_front.ctxsize));
    if (ctx == nullptr) {
        CAM_LOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -1;
    }
    printf("Front camera type is =[%s] \n", "mipihlx");
    if (kxa_front.open(ctx, "mipihlx") != 0) {
        printf("[ERROR] %s::%d >>> Front Camera open \n", __FILE__, __LINE__);
        free(ctx);
        return -1;
    }
    // Stored only after a successful open, so a failed attempt can be repeated without meeting the
    // check above.
    g_front.detect = ctx;
    kx_control(kxa_front, ctx, 1, reinterpret_cast<intptr_t>(front_callback));
    return 0;
}

/* ---- rear camera -------------------------------------------------------------------- */

int rearcam_power_onoff(int on)
{
    CAM_LOG(6, "Start!");
    // A context just for this call, so rear power can be switched whether or not a receiver is
    // open.
    auto *gpio = static_cast<KXH_GPIO_CTX *>(malloc(static_cast<size_t>(kxh_gpio.ctxsize)));
    if (gpio == nullptr) {
        CAM_LOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -1;
    }
    kxa_rear_pwr_enable(gpio, on);
    free(gpio);
    CAM_LOG(6, "Done!");
    return 0;
}

// Called from the receiver's monitoring thread, so it does no more than store the state; the
// manager thread acts on it later.
void rear_callback(int state)
{
    g_rear.state.store(state);
}

int rearcam_detection_init(void)
{
    if (g_rear.ctx.load() != nullptr) {
        printf("[WARNING] %s::%d >>> rear_cam.ctx already initialize !!\n", __FILE__, __LINE__);
        return -1;
    }
    auto *ctx = static_cast<KXA_REAR_CTX *>(calloc(1, static_cast<size_t>(kxa_rear.ctxsize)));
    if (ctx == nullptr) {
        CAM_LOG(2, "Fail! malloc, err:%s(%d)", strerror(errno), errno);
        return -1;
    }
    printf("Rear camera type is =[%s] \n", KXA_REAR_CHIP_NAME);
    int rc = kxa_rear.open(ctx, KXA_REAR_CHIP_NAME);
    if (rc == -1) {
        printf("\033[31m[ERROR] %s::%d >>> rear camera (%s) not found \033[0m\n", __FILE__,
               __LINE__, KXA_REAR_CHIP_NAME);
        // The context is closed even after a failed open, and before its memory is freed.
        kxa_rear.close(ctx);
        free(ctx);
        return rc;
    }
    // Set before the callback is registered, otherwise a first report could be overwritten by this
    // 2.
    g_rear.state.store(2);
    g_rear.ctx.store(ctx);
    // Monitoring is left off here; rearcam_monitoring(1) turns it on.
    kx_control(kxa_rear, ctx, KXA_CTRL_REAR_GET_CONNECT, rear_callback,
               KXA_CTRL_REAR_MONITORING_START, 0);
    return rc;
}

int rearcam_detection_destroy(void)
{
    CAM_LOG(5, "[%s]%s %d !!", __FILE__, __func__, __LINE__);
    // Taking the pointer and clearing it in one step means that of two callers only one closes and
    // frees the context.
    KXA_REAR_CTX *ctx = g_rear.ctx.exchange(nullptr);
    if (ctx == nullptr) {
        printf("[WARNING] %s::%d >>> rear_cam.ctx already destory !!\n", __FILE__, __LINE__);
        // Power is cut even with no context, which camera_manager_start relies on after a failed
        // open.
        rearcam_power_onoff(0);
        return -1;
    }
    kx_control(kxa_rear, ctx, KXA_CTRL_REAR_MONITORING_START, 1, KXA_CTRL_REAR_RUNNING, 0);
    kxa_rear.close(ctx);
    free(ctx);
    rearcam_power_onoff(0);
    return 0;
}

int rearcam_monitoring(int on)
{
    KXA_REAR_CTX *ctx = g_rear.ctx.load();
    if (ctx == nullptr)
        return -1;
    kx_control(kxa_rear, ctx, KXA_CTRL_REAR_MONITORING_START, on);
    return 0;
}

/* ---- bit rates ------------------------------------------------------------------------ */

int frontcam_quality_to_bitrate(int quality, int *bitrate)
{
    // The rates are multiples of 1048576: 12, 6 and 4 times that, so quality 0 gives 12582912. A
    // bad quality returns -1 and leaves *bitrate untouched.
    switch (quality) {
    case 0: *bitrate = 0xC00000; return 0;
    case 1: *bitrate = 0x600000; return 0;
    case 2: *bitrate = 0x400000; return 0;
    default:
        printf("[ERROR] %s::%d >>> front camera quality value bad (%d)!!! \n", __FILE__, __LINE__,
               quality);
        return -1;
    }
}

int rearcam_quality_to_bitrate(int quality, int *bitrate)
{
    switch (quality) {
    // Qualities 0 and 1 share one rate, so the rear never gets more than half the front's highest.
    case 0:
    case 1: *bitrate = 0x600000; return 0;
    case 2: *bitrate = 0x400000; return 0;
    default:
        printf("[ERROR] %s::%d >>> rear camera quality value bad (%d)!!! \n", __FILE__, __LINE__,
               quality);
        return -1;
    }
}

/* ---- luminance ------------------------------------------------------------------------- */

int CameraGetLuminance(void)
{
    uint8_t value = 0;
    // The counter runs from 100 down to 0, so the first 101 calls only probe and publish nothing.
    // Each overwrites g_sensor, and the last one decides which register is read from then on.
    if (g_probe.load() >= 0) {
        g_sensor.store(read_luminance_6bf0(&value) < 0 ? 1 : 0);
        g_probe.fetch_sub(1);
        return 0;
    }
    if (get_mcu_power_status() != MCU_POWER_NORMAL) {
        // Parking mode is an expected reason for not reading, so it passes without a message.
        if (!is_mcu_parking_mode())
            printf("%s::%d get_mcu_power_status error \n", __FILE__, __LINE__);
        return 0;
    }
    if (frontcam_get_power_status() != 1) {
        printf("%s::%d frontcam_get_power_status error \n", __FILE__, __LINE__);
        return 0;
    }
    if (g_sensor.load() == 1) {
        // A failed read publishes nothing, so the last shared value stands.
        if (read_luminance_b1(&value) == 0)
            update_CameraLuminance_share(value < kDarkThreshold ? kLuminanceDark : kLuminanceDay);
    } else if (read_luminance_6bf0(&value) == 0) {
        // This register's value is shared as read, with no dark threshold applied.
        update_CameraLuminance_share(value);
    }
    return 0;
}
