/*
 * gps.manager.cpp - the GPS receiver task.
 *
 * Callers: the device start-up (GpsManageStart) and shutdown
 * (GpsManageStop); the encoder start and stop, the disk manager and the
 * GUI switch the recording and driving-log outputs; the speed monitor and
 * the driver-assistance result thread read status, speed and fix state.
 * Threads owned: GPSTask, from GpsManageStart to GpsManageStop.
 *
 * DESIGN: the task waits up to 1 s for bytes on /dev/ttyAMA2, assembles
 * lines that start with '$' and end with CR LF, keeps RMC, RMA, RMB and
 * GSV lines in eight 128-byte slots, then processes the slots in slot
 * order: checksum, the NMEA parser's figures (gps.nmea), the fixed-width
 * RMC or GSV reader, the RMC sentence into the recording and the PC
 * information, status and speed into the shared main data, and every 10 s
 * a driving-log sample. The fix state runs 0 (none) -> 1 (found: the first
 * fix of the run also sets the clock) -> 2 (settled, 10 s after the task
 * started); 3 s without a processed batch drop it to 0, and the next valid
 * fix finds it again. A receiver that stays without a fix for 10 minutes is
 * switched off for 200 ms.
 *
 * Readers of the status, speed and fix state run on other threads: those
 * are published as atomic words; gRMC and gGSV are the task's own.
 * Intervals are on DVRGetmsTime, a monotonic clock.
 */
#include "gps.manager.h"

#include "ViduLog.h"
#include "app_dit.h"
#include "commonipc.h"
#include "gps.nmea.h"
#include "kx_board.h"
#include "kxh_gpio.h"
#include "record.write_text2.h"
#include "share.manager.h"
#include "system.setup.h"
#include "system.time.h"
#include "ui.api.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

GPS_RMC gRMC;
GPS_GSV gGSV;
GPS_GGA gGGA;
GPS_GSA gGSA;
GPS_ZDA gZDA;

namespace {

constexpr const char *kSource = "app/lumora2/gps.manager.cpp";
constexpr int kTraceModuleGps = 2;
constexpr int kTraceModuleAdas = 22;
#define GPS_TRACE(module, level, ...) BL_Trace(kSource, __LINE__, __func__, module, level, __VA_ARGS__)

constexpr int kRingSize = 512;
constexpr int kReadSize = 512;
constexpr int kLineSize = 128;
constexpr int kWaitMs = 1000;          /* longest wait for input */
constexpr int kPauseMs = 10;
constexpr uint64_t kSettleMs = 10000;  /* after the task's start: fix settled */
constexpr uint64_t kLossMs = 3000;     /* silence that loses the fix */
constexpr uint64_t kDitPeriodMs = 10000;
constexpr uint64_t kPowerWatchMs = 600000; /* without a fix: power cycle */
constexpr int kPowerOffMs = 200;

/* The lines worth a slot. */
constexpr const char *kStoredTypes[] = {"$GPRMA", "$GNRMA", "$GPRMB", "$GNRMB",
                                        "$GPRMC", "$GNRMC", "$GPGSV", "$GNGSV"};

struct GpsCtx {
    pthread_t thread{};
    bool thread_made = false; /* a thread to join */
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> enabled{0};
    std::atomic<int32_t> fix_state{0};
    std::atomic<int32_t> recording{0};
    std::atomic<int32_t> dit{0};
    std::atomic<int32_t> raw_publish{0};
    std::mutex figures_lock;
    GPS_FIGURES figures{};
};

GpsCtx g_ctx;
std::mutex g_start_lock; /* start and stop */

/* Published for other threads. */
std::atomic<int32_t> g_status{'V'};
std::atomic<int32_t> g_speed{0};

bool g_first_fix = false; /* set by the first valid RMC of the process run */
KXH_GPIO_CTX *ctx_pwr = nullptr;
std::mutex g_pwr_lock;
uint64_t g_StartupTime = 0;
uint64_t g_CurrentTime = 0;

/* The driving-log sample the task keeps across its loop. */
struct DitSample {
    int32_t hour, minute, second, year, month, day;
    double latitude, longitude;
    int32_t speed, course;
    int32_t counters[DRV_TENDENCY_WORDS];
};

/* The task's buffers. */
struct Receiver {
    char slots[GPS_SLOTS][GPS_SLOT_SIZE];
    int slot_index;
    uint8_t ring[kRingSize];
    int ring_pos;
    uint8_t read_buf[kReadSize];
    char line[kLineSize];
    int line_index;
    int line_count; /* bytes since the '$', beyond the buffer too */
    uint8_t previous;
    uint64_t last_batch;
    uint64_t last_sample;
    DitSample sample;
};

/* ---- fixed-width readers -------------------------------------------------- */

/* A field of a sentence of length len: [pos, end). Fields end at ',', at
 * '*', at a CR, at the NUL or at the length, so no read leaves the
 * sentence. */
struct Cursor {
    const char *s;
    int len;
    int pos;
};

bool field_stop(const Cursor &c, int i)
{
    return i >= c.len || c.s[i] == '\0' || c.s[i] == ',' || c.s[i] == '*' || c.s[i] == '\r';
}

int field_length(const Cursor &c)
{
    int i = c.pos;
    while (!field_stop(c, i))
        i++;
    return i - c.pos;
}

/* Past the next comma; stays at a CR or at the end. */
void gps_skip_field(Cursor &c)
{
    while (c.pos < c.len && c.s[c.pos] != '\0' && c.s[c.pos] != ',' && c.s[c.pos] != '\r')
        c.pos++;
    if (c.pos < c.len && c.s[c.pos] == ',')
        c.pos++;
}

/* The first width characters of the field (fewer when it is shorter). */
int field_text(const Cursor &c, int offset, int width, char *out, size_t size)
{
    int n = field_length(c) - offset;
    if (n > width)
        n = width;
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) >= size)
        n = static_cast<int>(size) - 1;
    memcpy(out, c.s + c.pos + offset, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

int field_int(const Cursor &c, int offset, int width)
{
    char buf[16];
    field_text(c, offset, width, buf, sizeof(buf));
    return atoi(buf);
}

double field_double(const Cursor &c, int width)
{
    char buf[16];
    field_text(c, 0, width, buf, sizeof(buf));
    return atof(buf);
}

int bounded_length(const char *sentence, int length)
{
    int n = 0;
    while (n < length && sentence[n] != '\0')
        n++;
    return n;
}

/* The first six characters of the sentence, terminated. */
void take_id(char (&id)[7], const Cursor &c)
{
    memset(id, 0, sizeof(id));
    memcpy(id, c.s, static_cast<size_t>(c.len < 6 ? c.len : 6));
}

/* hhmmss of a time field, when it is not empty. */
void take_time(const Cursor &c, int32_t *hour, int32_t *minute, int32_t *second)
{
    if (field_length(c) == 0)
        return;
    *hour = field_int(c, 0, 2);
    *minute = field_int(c, 2, 2);
    *second = field_int(c, 4, 2);
}

/* A coordinate of width characters and its hemisphere; neg ('S' or 'W')
 * negates it. Leaves the cursor behind the hemisphere. */
void take_coordinate(Cursor &c, int width, char neg, double *value, int32_t *hemisphere)
{
    if (field_length(c) > 0)
        *value = field_double(c, width);
    gps_skip_field(c);
    if (field_length(c) > 0) {
        *hemisphere = c.s[c.pos];
        if (*hemisphere == neg)
            *value = -*value;
    }
    gps_skip_field(c);
}

} // namespace

/* ---- sentence readers ----------------------------------------------------------- */

int nmea_checksum_ok(const char *sentence)
{
    if (sentence == nullptr || sentence[0] != '$')
        return 0;
    uint8_t sum = 0;
    int count = 0;
    const char *p = sentence + 1;
    if (*p != '*') {
        if (static_cast<uint8_t>(*p) < 0x20)
            return 0;
        while (*p != '*') {
            if (count == 127 || static_cast<uint8_t>(*p) < 0x20)
                return 0;
            sum ^= static_cast<uint8_t>(*p++);
            count++;
        }
    }
    static const char kHex[] = "0123456789ABCDEF";
    if (p[1] != kHex[sum >> 4] || p[2] != kHex[sum & 0x0f])
        return 0;
    return count + 4;
}

/* $GPRMC,hhmmss.ss,A,ddmm.mmmm,N,dddmm.mmmm,E,knots,course,ddmmyy,... */
int parsing_RMC(const char *sentence, int length)
{
    Cursor c = {sentence, bounded_length(sentence, length), 0};
    take_id(gRMC.id, c);
    gps_skip_field(c);

    take_time(c, &gRMC.hour, &gRMC.minute, &gRMC.second);
    gps_skip_field(c);

    gRMC.status = field_length(c) > 0 ? c.s[c.pos] : 'V';
    gps_skip_field(c);

    take_coordinate(c, 9, 'S', &gRMC.latitude, &gRMC.ns);
    take_coordinate(c, 10, 'W', &gRMC.longitude, &gRMC.ew);

    if (field_length(c) == 0) {
        gRMC.speed = 0;
    } else {
        char whole[16];
        field_text(c, 0, 15, whole, sizeof(whole));
        whole[strcspn(whole, ".")] = '\0';
        uint32_t knots = static_cast<uint32_t>(strtoul(whole, nullptr, 10));
        gRMC.speed = static_cast<int32_t>((knots * 1852u + 1u) / 1000u);
        std::lock_guard<std::mutex> guard(g_ctx.figures_lock);
        g_ctx.figures.knots = static_cast<float>(knots);
        g_ctx.figures.mph = static_cast<float>(knots) * 1.15f;
        g_ctx.figures.kmh = static_cast<float>(knots) * 1.852f;
    }
    gps_skip_field(c);

    gRMC.course = field_length(c) == 0 ? 0 : field_int(c, 0, 15);
    gps_skip_field(c);

    if (field_length(c) > 0) {
        gRMC.day = field_int(c, 0, 2);
        gRMC.month = field_int(c, 2, 2);
        gRMC.year = field_int(c, 4, 2);
    }

    if (gRMC.status == 'A') {
        if (!g_first_fix) {
            g_first_fix = true;
            SetTime(gRMC.year, gRMC.month, gRMC.day, gRMC.hour, gRMC.minute, gRMC.second,
                    static_cast<int16_t>(stUsetup.usTimeZone));
            GPS_TRACE(kTraceModuleGps, 2, "GPS Found (%d) (%c)\n", g_ctx.fix_state.load(),
                      gRMC.status);
            g_ctx.fix_state = 1;
        } else if (g_ctx.fix_state.load() == 0) {
            /* found again after a loss: the clock was set at the first fix */
            GPS_TRACE(kTraceModuleGps, 2, "GPS Found again (%d) (%c)\n", g_ctx.fix_state.load(),
                      gRMC.status);
            g_ctx.fix_state = 1;
        }
    } else {
        gRMC.speed = 0;
    }
    g_speed = gRMC.speed;
    g_status = gRMC.status;
    return gRMC.status;
}

/* $GPGSV,messages,number,in view,{nr,elevation,azimuth,snr} x 1..4 */
int parsing_GSV(const char *sentence, int length)
{
    Cursor c = {sentence, bounded_length(sentence, length), 0};
    gps_skip_field(c);
    int messages = field_length(c) > 0 ? field_int(c, 0, 1) : 0;
    gGSV.messages = messages;
    gps_skip_field(c);
    int number = field_length(c) > 0 ? field_int(c, 0, 1) : 0;
    gps_skip_field(c);
    int in_view = field_length(c) > 0 ? field_int(c, 0, 2) : 0;
    gGSV.satellites = in_view;
    gps_skip_field(c);

    int entries = GPS_GSV_ENTRIES;
    if (number == messages) {
        /* the last message carries what is left, never more than 4 */
        entries = in_view - GPS_GSV_ENTRIES * (number - 1);
        if (entries < 0)
            entries = 0;
        if (entries > GPS_GSV_ENTRIES)
            entries = GPS_GSV_ENTRIES;
    }
    if (number < 1 || number > GPS_GSV_BLOCKS)
        return 1;
    GPS_SAT *block = gGSV.sat[number - 1];
    for (int i = 0; i < entries; i++) {
        GPS_SAT &s = block[i];
        if (field_length(c) > 0)
            s.nr = field_int(c, 0, 2);
        gps_skip_field(c);
        s.elevation = field_length(c) > 0 ? field_int(c, 0, 2) : 0;
        gps_skip_field(c);
        s.azimuth = field_length(c) > 0 ? field_int(c, 0, 3) : 0;
        gps_skip_field(c);
        s.snr = field_length(c) > 0 ? field_int(c, 0, 2) : 0;
        gps_skip_field(c);
    }
    return 1;
}

/* $GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,quality,... */
int parsing_GGA(const char *sentence, int length)
{
    Cursor c = {sentence, bounded_length(sentence, length), 0};
    take_id(gGGA.id, c);
    gps_skip_field(c);
    take_time(c, &gGGA.hour, &gGGA.minute, &gGGA.second);
    gps_skip_field(c);
    take_coordinate(c, 9, 'S', &gGGA.latitude, &gGGA.ns);
    take_coordinate(c, 10, 'W', &gGGA.longitude, &gGGA.ew);
    return 1;
}

/* $GPGSA,mode,fix,satellites...,PDOP,HDOP,VDOP */
int parsing_GSA(const char *sentence, int length)
{
    Cursor c = {sentence, bounded_length(sentence, length), 0};
    take_id(gGSA.id, c);
    return 1;
}

/* $GPZDA,hhmmss.ss,dd,mm,yyyy,zone hours,zone minutes */
int parsing_ZDA(const char *sentence, int length)
{
    Cursor c = {sentence, bounded_length(sentence, length), 0};
    take_id(gZDA.id, c);
    gps_skip_field(c);
    take_time(c, &gZDA.hour, &gZDA.minute, &gZDA.second);
    gps_skip_field(c);
    int32_t *fields[] = {&gZDA.day, &gZDA.month, &gZDA.year, &gZDA.zone_hours, &gZDA.zone_minutes};
    const int widths[] = {2, 2, 4, 3, 2}; /* the zone's hours may carry a sign */
    for (size_t i = 0; i < std::size(fields); i++) {
        if (field_length(c) > 0)
            *fields[i] = field_int(c, 0, widths[i]);
        gps_skip_field(c);
    }
    return 1;
}

void dump_RMC(const char *title)
{
    GPS_FIGURES f = gps_get_figures();
    printf("\n================ %s ================\n", title != nullptr ? title : "");
    printf("UTC Date:\t\t 20%02d.%02d.%02d \n", gRMC.year, gRMC.month, gRMC.day);
    printf("UTC Time:\t\t %02d:%02d:%02d\n", gRMC.hour, gRMC.minute, gRMC.second);
    printf("Status:\t\t\t %c \n", gRMC.status);
    printf("Latitude:\t\t %f(%c)\n", gRMC.latitude, static_cast<char>(gRMC.ns));
    printf("Longitude:\t\t %f(%c)\n", gRMC.longitude, static_cast<char>(gRMC.ew));
    printf("speedOverGnd:\t\t %d\n", gRMC.speed);
    printf("courseOverGnd:\t\t %d\n", gRMC.course);
    printf("speed=%f (%fkmh,%fmph)\n", static_cast<double>(f.knots), static_cast<double>(f.kmh),
           static_cast<double>(f.mph));
    printf("=======================================\n");
}

void dump_GGA(const char *title)
{
    (void)title;
}

void dump_ZDA(const char *title)
{
    (void)title;
}

int gps_parse_sentence(const char *sentence, int length)
{
    if (strncmp(sentence, "$GPRMC", 6) == 0 || strncmp(sentence, "$GNRMC", 6) == 0)
        return parsing_RMC(sentence, length);
    if (strncmp(sentence, "$GPGSV", 6) == 0 || strncmp(sentence, "$GNGSV", 6) == 0)
        return parsing_GSV(sentence, length);
    return 0;
}

void gps_update_from_nmea(const char *sentence, GPS_FIGURES *figures, int verbose)
{
    std::lock_guard<std::mutex> guard(g_ctx.figures_lock);
    switch (nmea_sentence_id(sentence, false)) {
    case NMEA_SENTENCE_GSV: {
        NmeaGsv gsv;
        if (nmea_parse_gsv(&gsv, sentence))
            figures->satellites_in_view = gsv.total_sats;
        break;
    }
    case NMEA_SENTENCE_VTG: {
        NmeaVtg vtg;
        if (nmea_parse_vtg(&vtg, sentence)) {
            auto value = [](NmeaFraction f) {
                return f.scale == 0 ? NAN : static_cast<float>(f.value) / static_cast<float>(f.scale);
            };
            figures->knots = value(vtg.speed_knots);
            figures->kmh = value(vtg.speed_kph);
            if (verbose) {
                printf("          speed knots = %f\n", figures->knots);
                printf("          speed kph = %f\n", figures->kmh);
            }
        }
        break;
    }
    case NMEA_SENTENCE_GGA: {
        NmeaGga gga;
        figures->fix_quality = nmea_parse_gga(&gga, sentence) ? gga.fix_quality : 0;
        if (verbose)
            printf("  $xxGGA: fix quality: %d\n", figures->fix_quality);
        break;
    }
    default:
        break;
    }
}

GPS_FIGURES gps_get_figures(void)
{
    std::lock_guard<std::mutex> guard(g_ctx.figures_lock);
    return g_ctx.figures;
}

/* ---- power and outputs -------------------------------------------------------- */

int hlx_gps_power_ctrl(int on)
{
    std::lock_guard<std::mutex> guard(g_pwr_lock);
    if (ctx_pwr == nullptr) {
        ctx_pwr = static_cast<KXH_GPIO_CTX *>(calloc(1, static_cast<size_t>(kxh_gpio.ctxsize)));
        if (ctx_pwr == nullptr) {
            dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, __func__,
                   strerror(errno), errno);
            return -1;
        }
    }
    kxh_gpio.open(ctx_pwr);
    int rc = kx_control(kxh_gpio, ctx_pwr, KXH_CTRL_GPIO_PIN, GPS_POWER_PIN,
                        KXH_CTRL_GPIO_DIRECTION, 1, KXH_CTRL_GPIO_SET_VALUE, on == 1 ? 1 : 0);
    kxh_gpio.close(ctx_pwr);
    return rc < 0 ? -1 : 0;
}

int gps_set_sd_status(int enable)
{
    GPS_TRACE(kTraceModuleAdas, 2, "[BEFORE]%d [AFTER] %d \n", g_ctx.dit.load(), enable);
    g_ctx.dit = enable;
    return 0;
}

int gps_dit_enable(void)
{
    g_ctx.recording = 1;
    g_ctx.dit = 1;
    return 0;
}

int gps_dit_disable(void)
{
    g_ctx.recording = 0;
    g_ctx.dit = 0;
    return 0;
}

int gps_get_status(void)
{
    return g_status.load();
}

int gps_get_speed(void)
{
    return g_speed.load();
}

int gps_get_fix_state(void)
{
    return g_ctx.fix_state.load();
}

/* ---- the task ------------------------------------------------------------------ */

namespace {

int gps_port_open(void)
{
    std::string path = kx_path(GPS_PORT);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        printf("Gps Port Open Fail [%s] \n ", GPS_PORT);
        return -1;
    }
    struct termios tio = {};
    tio.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        printf("Gps Port Open Fail [%s] \n ", GPS_PORT);
        close(fd);
        return -1;
    }
    return fd;
}

bool stored_type(const char *line, int count)
{
    if (count < 6)
        return false;
    for (const char *t : kStoredTypes)
        if (strncmp(line, t, 6) == 0)
            return true;
    return false;
}

/* Lines out of the bytes just read; true when a sentence was stored. */
bool assemble(Receiver &r, int n)
{
    for (int i = 0; i < n; i++) {
        r.ring[(r.ring_pos + i) % kRingSize] = r.read_buf[i];
    }
    bool stored = false;
    for (int i = 0; i < n; i++) {
        uint8_t b = r.ring[r.ring_pos];
        r.ring_pos = (r.ring_pos + 1) % kRingSize;
        if (b == '$') {
            memset(r.line, 0, sizeof(r.line));
            r.line[0] = '$';
            r.line_index = 1;
            r.line_count = 1;
        } else {
            /* a line longer than the buffer lost its beginning: never stored */
            if (b == '\n' && r.previous == '\r' && r.line_count <= kLineSize &&
                stored_type(r.line, r.line_count)) {
                char *slot = r.slots[r.slot_index];
                memset(slot, 0, GPS_SLOT_SIZE);
                memcpy(slot, r.line, static_cast<size_t>(r.line_count - 1));
                r.slot_index = (r.slot_index + 1) % GPS_SLOTS;
                stored = true;
                memset(r.line, 0, sizeof(r.line));
                r.line_index = 0;
                r.line_count = 0;
            }
            r.line[r.line_index] = static_cast<char>(b);
            r.line_index = (r.line_index + 1) % kLineSize;
            r.line_count++;
        }
        r.previous = b;
    }
    return stored;
}

void take_sample(Receiver &r, uint64_t now)
{
    DitSample &s = r.sample;
    r.last_sample = now;
    if (const ShmMainSegment *shm = g_pSharedMemory; shm != nullptr) {
        s.counters[0] += shm->main.tLdw_WarningL != 0;
        s.counters[1] += shm->main.tLdw_WarningR != 0;
        s.counters[2] += shm->msg.bLdwLeftWarn != 0;
        s.counters[3] += shm->msg.bLdwRightWarn != 0;
        s.counters[4] += shm->msg.bHmwWarn != 0;
        s.counters[5] += shm->msg.bFcwWarn != 0;
        s.counters[6] += shm->main.uFcw_TTCms;
        s.counters[7] += shm->main.uInVss;
    }
    accumulate_drvTendency(s.counters);
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    s.hour = tm.tm_hour;
    s.minute = tm.tm_min;
    s.second = tm.tm_sec;
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.counters[6] = static_cast<int32_t>(static_cast<uint32_t>(s.counters[6]) / 10u);
    s.counters[7] = static_cast<int32_t>(static_cast<uint32_t>(s.counters[7]) / 10u);
    s.latitude = gRMC.latitude;
    s.longitude = gRMC.longitude;
    s.speed = gRMC.speed;
    s.course = gRMC.course;
    if (g_ctx.dit.load() != 0)
        DitWrite(s.hour, s.minute, s.second, s.year, s.month, s.day, s.latitude, s.longitude,
                 s.speed, s.course);
    memset(s.counters, 0, sizeof(s.counters));
}

void process_slots(Receiver &r)
{
    for (char *slot : r.slots) {
        int length = nmea_checksum_ok(slot);
        if (length == 0)
            continue; /* empty, or not a good sentence: left as it is */
        if (length > GPS_SLOT_SIZE)
            length = GPS_SLOT_SIZE;
        {
            GPS_FIGURES f = gps_get_figures();
            gps_update_from_nmea(slot, &f, 0);
            std::lock_guard<std::mutex> guard(g_ctx.figures_lock);
            g_ctx.figures = f;
        }
        if (gps_parse_sentence(slot, length) == 0) {
            memset(slot, 0, GPS_SLOT_SIZE);
            continue;
        }
        if (strncmp(slot, "$GPRMC", 6) == 0 || strncmp(slot, "$GNRMC", 6) == 0) {
            if (g_ctx.recording.load() != 0)
                BboxAppWriteDataStream(DATA_STREAM_GPS, slot, length);
            if (g_ctx.raw_publish.load() != 0)
                update_gpsraw_share(slot, GPS_SLOT_SIZE);
        }
        if (stUsetup.usB2BUseHub != 0) {
            if (ShmMainSegment *shm = g_pSharedMemory; shm != nullptr) {
                shm->main.gpsStatus = static_cast<uint16_t>(static_cast<int16_t>(gRMC.status));
                shm->main.speedOverGnd = static_cast<uint16_t>(gRMC.speed);
            }
        }
        uint64_t now = DVRGetmsTime();
        if (stUsetup.usB2BUseDit != 0 && now - r.last_sample >= kDitPeriodMs)
            take_sample(r, now);
        memset(slot, 0, GPS_SLOT_SIZE);
    }
    r.last_batch = DVRGetmsTime();
}

/* Reopens a port that failed; false when it cannot be had again. */
bool reopen(int &fd)
{
    close(fd);
    fd = gps_port_open();
    if (fd < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! GPS port %s lost, the GPS service stops]\n", __FILE__,
               __LINE__, "GPSTask", GPS_PORT);
        return false;
    }
    return true;
}

void *GPSTask(void *)
{
    dbgMsg(5, "[%s:%d(%s):: Thread start! tid:%ld ########]\n", __FILE__, __LINE__, "GPSTask",
           static_cast<long>(syscall(SYS_gettid)));
    int fd = gps_port_open();
    if (fd < 0) {
        dbgMsg(2, "[%s:%d(%s):: Fail! GPS port %s, the GPS service stops]\n", __FILE__, __LINE__,
               "GPSTask", GPS_PORT);
        return nullptr;
    }
    auto *r = static_cast<Receiver *>(calloc(1, sizeof(Receiver)));
    if (r == nullptr) {
        dbgMsg(2, "[%s:%d(%s):: Fail! malloc, err:%s(%d)]\n", __FILE__, __LINE__, "GPSTask",
               strerror(errno), errno);
        close(fd);
        return nullptr;
    }
    g_StartupTime = DVRGetmsTime();
    memset(&gGSV, 0, sizeof(gGSV));
    while (g_pSharedMemory == nullptr && g_ctx.running.load() != 0)
        util_msleep(1000);
    g_ctx.raw_publish = 1;
    /* the watches count from the task's start, not from the clock's zero */
    r->last_batch = g_StartupTime;
    bool read_failed = false;

    while (g_ctx.running.load() != 0) {
        while (g_ctx.enabled.load() == 0 && g_ctx.running.load() != 0)
            util_msleep(1000);

        uint64_t now = DVRGetmsTime();
        if (g_ctx.fix_state.load() == 1) {
            g_CurrentTime = now;
            if (now - g_StartupTime > kSettleMs) {
                UIAPI_INMsgSys_GpsStatus(1);
                g_ctx.fix_state = 2;
            }
        }

        bool batch = false;
        struct pollfd pfd = {fd, POLLIN, 0};
        int rc = poll(&pfd, 1, kWaitMs);
        if (rc > 0) {
            ssize_t n = read(fd, r->read_buf, sizeof(r->read_buf));
            if (n < 0 || (n == 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0)) {
                if (!read_failed)
                    printf("Read Error\n");
                read_failed = true;
                if (!reopen(fd))
                    break;
            } else if (n > 0) {
                read_failed = false;
                batch = assemble(*r, static_cast<int>(n));
            }
        }

        if (batch) {
            process_slots(*r);
        } else {
            now = DVRGetmsTime();
            if (g_ctx.fix_state.load() != 0 && now - r->last_batch > kLossMs) {
                g_ctx.fix_state = 0;
                gRMC.speed = 0;
                gRMC.status = 'V';
                g_speed = 0;
                g_status = 'V';
                UIAPI_INMsgSys_GpsStatus(0);
            }
        }

        if (g_ctx.fix_state.load() == 0) {
            now = DVRGetmsTime();
            if (gRMC.status == 'A') {
                r->last_batch = now;
            } else if (now - r->last_batch > kPowerWatchMs) {
                r->last_batch = now;
                GPS_TRACE(kTraceModuleGps, 2, "GPS Power off/on (%d) (%c)\n",
                          g_ctx.fix_state.load(), gRMC.status);
                hlx_gps_power_ctrl(0);
                util_msleep(kPowerOffMs);
                hlx_gps_power_ctrl(1);
            }
        }
        util_msleep(kPauseMs);
    }

    if (fd >= 0)
        close(fd);
    if (stUsetup.usB2BUseDit != 0 && g_ctx.dit.load() != 0)
        DitListFree();
    free(r);
    return nullptr;
}

} // namespace

int GpsManageStart(void)
{
    dbgMsg(6, "%s(+)\r\n", "GpsManageStart");
    hlx_gps_power_ctrl(1);
    std::lock_guard<std::mutex> guard(g_start_lock);
    if (g_ctx.running.load() != 0)
        return 1;
    if (g_ctx.thread_made) {
        /* a task that was stopped is joined before another starts */
        pthread_join(g_ctx.thread, nullptr);
        g_ctx.thread_made = false;
    }
    /* nothing heard yet: no fix, whatever an earlier task saw */
    g_ctx.fix_state = 0;
    gRMC.status = 'V';
    gRMC.speed = 0;
    g_status = 'V';
    g_speed = 0;
    g_ctx.running = 1;
    g_ctx.enabled = 1;
    if (pthread_create(&g_ctx.thread, nullptr, GPSTask, nullptr) != 0) {
        printf("[ERROR] %s::%d >> thread create fale \n", __func__, __LINE__);
        g_ctx.running = 0;
        g_ctx.enabled = 0;
        return -1;
    }
    g_ctx.thread_made = true;
    dbgMsg(6, "%p \r\n", reinterpret_cast<void *>(g_ctx.thread));
    return 1;
}

int GpsManageStop(void)
{
    dbgMsg(6, "%s(+)\r\n", "GpsManageStop");
    std::lock_guard<std::mutex> guard(g_start_lock);
    g_ctx.dit = 0;
    g_ctx.running = 0;
    gps_dit_disable();
    if (g_ctx.thread_made && !pthread_equal(g_ctx.thread, pthread_self())) {
        /* the task writes into the shared segments, which the shutdown
         * releases next: it has ended before this returns */
        pthread_join(g_ctx.thread, nullptr);
        g_ctx.thread_made = false;
    }
    return 0;
}
