/*
 * system.config.cpp - the system configuration record (config.dat).
 *
 * Callers: OpenSystem (SystemConfigInit), the GUI menus, the record and
 * event managers, the sound module and the LCD opening. No thread of its own.
 *
 * DESIGN: one record per process, defaulted at every start and written to
 * both copies (NAND, then card) by every setter that saves. Nothing reads
 * config.dat back, so a damaged or missing file is simply replaced by the
 * next save; a start alone writes nothing. A write that fails (card pulled,
 * NAND full) is reported by its setter's save and leaves the record in
 * memory as set.
 */
#include "system.config.h"

#include "camera.manager.h"
#include "kx/le_bytes.h"
#include "kx_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <sys/time.h>
#include <unistd.h>

/* ---- constants ---------------------------------------------------------------- */

namespace {

// Version of the program, handed out by sysconf_get_version_string and the three version getters.
// It is separate from the 1.5.0 that SystemConfigDefault stamps into the record, so changing one
// does not move the other.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 6;
constexpr int kVersionRev = 7;
constexpr int kVersionYear = 18;
constexpr int kVersionMonth = 11;
constexpr int kVersionDay = 29;

constexpr const char *kNandFolder = "/mnt/config";
constexpr const char *kCardFolder = "/mnt/mmc";

// default_camera indexes this by channel, so there must be one title for each channel that
// SystemConfigDefault fills. A title has to fit Title with its NUL, which leaves 8 characters; a
// longer one would be cut by snprintf.
constexpr const char *kDefaultTitles[3] = {"FRONT", " REAR", " CAM "};

// The one live record. The accessors below read and change it in place, and a change reaches the
// files only when SystemConfigSave runs.
SystemConfig g_cfg;

// Gives a raw byte field its length, as the kx little-endian helpers take a span and an offset.
// The pointer is not const, so SystemConfigPrint, which has a const record, builds its own spans.
std::span<uint8_t> bytes(uint8_t *field, size_t n)
{
    return {field, n};
}

/* A channel is in range up to the camera count + 2 (and inside the record). */
bool channel_ok(int ch)
{
    // The upper limit is inclusive. With a camera count of 1, channels 0 to 3 pass; with 2,
    // channels 0 to 4 pass; from there on the five blocks of the record are the limit. The array
    // bound must stay in this test, because callers index Camera[] straight after it.
    return ch >= 0 && ch < SYSCONF_CAMERA_BLOCKS && ch <= get_camera_max_channel() + 2;
}

uint8_t low_nibble(uint8_t b)
{
    return b & 0x0F;
}

uint8_t high_nibble(uint8_t b)
{
    return b >> 4;
}

void set_low_nibble(uint8_t &b, int v)
{
    // The upper four bits survive and v is cut to four bits: 0x74 with v = 2 becomes 0x72. A v of
    // 16 would store 0, so setters that care about the range check it first.
    b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
}

void set_high_nibble(uint8_t &b, int v)
{
    // The counterpart for the upper half: 0x02 with v = 3 becomes 0x32. The mask comes before the
    // shift, so larger values cannot spill over.
    b = static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
}

// Sets only the fields that are not zero by default or that are worth naming. It relies on the
// caller having cleared the block, since the motion area and bytes 314 and 315 are not touched
// here. The channel must be 0 to 2, the size of kDefaultTitles.
void default_camera(SYSCONF_CAMERA &cam, int ch, int parking_resol)
{
    cam.channel = static_cast<uint8_t>(ch);
    snprintf(cam.Title, sizeof(cam.Title), "%s", kDefaultTitles[ch]);
    // These brace lists follow the member order of the struct, here contrast, brightness, hue,
    // saturation, sharpness. Reordering members in the header would silently move the values.
    cam.Color = {50, 50, 50, 50, 0};
    cam.Motion.bEnable = 1;
    cam.Motion.Sensitivity = {3, 3, 3, 3};
    cam.Motion.nPostEventRecTime = 20;
    cam.Motion.nBuzzerTime = 0;
    // In member order: 30 frames, quality 2, audio 1, the reserved byte, schedule 1, and the
    // channel number as resolution, so channel 1 gets nResol 1. Parking differs in quality 1,
    // audio 0, schedule 0 and the resolution the caller passes.
    cam.Record = {30, 2, 1, 0, 1, static_cast<uint8_t>(ch)};
    cam.Parking = {30, 1, 0, 0, 0, static_cast<uint8_t>(parking_resol)};
}

} // namespace

/* ---- the record and its file ------------------------------------------------ */

int SystemConfigDefault(SystemConfig *cfg, int pal, int parking_resol)
{
    if (cfg == nullptr)
        return -1;
    // Must come first: whatever is not assigned below stays 0 through this, including the
    // password, the language, the reserved areas and camera blocks 3 and 4. It also lets callers
    // pass an uninitialised record.
    memset(cfg, 0, sizeof(*cfg));
    // Copies exactly 9 characters. The field has no room for a terminator, so it must not be read
    // as a C string.
    memcpy(cfg->signature, SYSCONF_SIGNATURE, SYSCONF_SIGNATURE_LEN);
    cfg->version_major = 1;
    cfg->version_minor1 = 5;
    cfg->version_minor2 = 0;
    memset(cfg->marker, 0xFF, sizeof(cfg->marker));
    // Two settings share each of these three bytes. 0x02 is brightness 2 with LCD mode 0, 0x74 is
    // LCD level 4 with auxiliary level 7, and 0x10 is speaker output 1 with a low nibble of 0.
    cfg->lcd = 0x02;
    cfg->lcd2 = 0x74;
    cfg->audio = 0x10;
    cfg->mic_vol = 6;
    cfg->speaker_vol = 6;
    // 31 sets bits 0 to 4, so sysconf_get_flag0 answers 1 on a default record.
    kx::put_le16(bytes(cfg->option, 2), 0, 31);

    cfg->System.bPAL = static_cast<uint8_t>(pal);
    // Stored as the bytes 15, 0, 0, 0, lowest first, whatever the byte order of the host.
    kx::put_le32(bytes(cfg->System.nLogSet, 4), 0, 15);
    kx::put_le16(bytes(cfg->System.nOverspeed, 2), 0, 100);
    cfg->System.timeinfo = {1, 11, 0};

    // Blocks 3 and 4 get no defaults. channel_ok may still admit those channels, and their getters
    // then answer the zeros left by the memset.
    for (int ch = 0; ch < 3; ch++)
        default_camera(cfg->Camera[ch], ch, parking_resol);

    cfg->Sensor.nSenseGsensor = 3;
    cfg->Sensor.bGSensorEvent = 1;
    cfg->Sensor.nPostEventRecTime = 20;
    cfg->Sensor.nBuzzerTime = 0;
    memset(cfg->table, 2, sizeof(cfg->table));

    // In member order: SystemMode 1, ReocrdMode 0x30, AutoParkingMode 0, bOverWrite 1, bAuto 1,
    // bSubStream 0, bPreEventRec 1, bAVI 1. The record mode getters return the high nibble of
    // 0x30, which is 3.
    cfg->RecMan = {1, 0x30, 0, 1, 1, 0, 1, 1};
    cfg->tail[1] = 1;
    return 0;
}

namespace {

/* The record holds the defaults from the program's start, before
 * OpenSystem defaults it again. */
[[maybe_unused]] const bool g_defaulted = SystemConfigDefault(&g_cfg, 0, 2) == 0;

} // namespace

int SystemConfigInit(void)
{
    // Calling this later throws away settings changed in memory since the start. It does not write
    // the files, and its success value is 1, where most functions here use 0.
    SystemConfigDefault(&g_cfg, 0, 2);
    return 1;
}

int SystemConfigWrite(const SystemConfig *cfg, const char *folder)
{
    if (cfg == nullptr)
        return -1;
    std::string board_path = std::string(folder != nullptr ? folder : kNandFolder) + "/" +
                             SYSCONF_FILE_NAME;
    // The file is opened at the path kx_path returns, while the error message below shows the
    // board path.
    std::string path = kx_path(board_path);
    FILE *f = fopen(path.c_str(), "w+b");
    if (f == nullptr) {
        printf("%s::%d >> ERROR File open : %s\n", __FILE__, __LINE__, board_path.c_str());
        return -1;
    }
    /* Every step of the write is checked: a short write, a failed flush or a
     * failed close (card full or pulled) is a file that was not saved. */
    bool ok = fwrite(cfg, 1, sizeof(*cfg), f) == sizeof(*cfg);
    // The order matters: fflush hands the stdio buffer to the kernel, and only then can fsync push
    // those bytes to the device. After a failed step the remaining ones are skipped.
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // Runs even when a step above failed, so the stream is released on each path that opened it.
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        perror("write p_config file\n");
        return -1;
    }
    // fsync covers the contents of this file; sync also asks for the rest of the file system to be
    // written, such as the directory entry of a newly created file.
    sync();
    return 0;
}

int SystemConfigSave(void)
{
    // Both writes are always tried, and their results are combined afterwards. Without a writable
    // card the NAND copy is still stored, yet the result is -1. A setter that returns this result
    // has therefore already changed the record in memory, even when it answers -1.
    int nand = SystemConfigWrite(&g_cfg, kNandFolder);
    int card = SystemConfigWrite(&g_cfg, kCardFolder);
    return nand == 0 && card == 0 ? 0 : -1;
}

int SystemConfigLoad(const SystemConfig *cfg)
{
    // The given record is taken over whole, with no look at its signature, version or value
    // ranges. It stays in memory until some later call saves it.
    if (cfg != nullptr)
        memcpy(&g_cfg, cfg, sizeof(g_cfg));
    return 0;
}

int SystemConfigWriteDefaults(int pal, int parking_resol)
{
    // Left uninitialised on purpose, since SystemConfigDefault clears the full record before
    // filling it. Only the NAND copy is written, and g_cfg plays no part.
    SystemConfig fresh;
    SystemConfigDefault(&fresh, pal, parking_resol);
    return SystemConfigWrite(&fresh, kNandFolder);
}

const SystemConfig *SystemConfigGet(void)
{
    // Points at the live record, so a caller that keeps the pointer sees later changes made by
    // setters.
    return &g_cfg;
}

namespace {

void print_rule()
{
    printf("=========================================================\n");
}

// Serves both the normal and the parking settings. Both come out under the same "Record." labels,
// and only the PARKING MODE heading between them tells them apart.
void print_record(const SYSCONF_RECORD &r)
{
    printf("- Record.nFPS :%d\n", r.nFPS);
    printf("- Record.nQuality :%d\n", r.nQuality);
    printf("- Record.bAudio :%d\n", r.bAudio);
    printf("- Record.nSchedule :%d\n", r.nSchedule);
    printf("- Record.nResol :%d\n", r.nResol);
}

} // namespace

int SystemConfigPrint(const SystemConfig *cfg)
{
    if (cfg == nullptr)
        return -1;
    print_rule();
    printf("\t Printing System Config File\n");
    print_rule();
    printf("- VERSION_MAJOR :%d\n", cfg->version_major);
    printf("- VERSION_MINOR1 :%d\n", cfg->version_minor1);
    printf("- VERSION_MINOR2 :%d\n", cfg->version_minor2);
    // Prints the first two camera blocks only, whatever the camera count is.
    for (int ch = 0; ch < 2; ch++) {
        const SYSCONF_CAMERA &c = cfg->Camera[ch];
        // One byte longer than the field and zeroed, so a title that fills all 9 bytes without a
        // NUL still ends properly for %s. The System text field below is copied the same way.
        char title[sizeof(c.Title) + 1] = {};
        memcpy(title, c.Title, sizeof(c.Title));
        printf("Camera CH%d =============================================\n", ch);
        printf("- Title :%s\n", title);
        printf("- Color.nBright :%d\n", c.Color.nBright);
        printf("- Color.nContrast :%d\n", c.Color.nContrast);
        printf("- Color.nHue :%d\n", c.Color.nHue);
        printf("- Color.nSaturation :%d\n", c.Color.nSaturation);
        printf("- Color.bSharpness :%d\n", c.Color.bSharpness);
        printf("- Motion.bEnable :%d\n", c.Motion.bEnable);
        printf("- Motion.Sensitivity.nSensitivity :%d\n", c.Motion.Sensitivity.nSensitivity);
        printf("- Motion.Sensitivity.nSpatial :%d\n", c.Motion.Sensitivity.nSpatial);
        printf("- Motion.Sensitivity.nBlackLevel :%d\n", c.Motion.Sensitivity.nBlackLevel);
        printf("- Motion.Sensitivity.nWhiteLevel :%d\n", c.Motion.Sensitivity.nWhiteLevel);
        printf("- Motion.nPostEventRecTime :%d\n", c.Motion.nPostEventRecTime);
        printf("- Motion.nBuzzerTime :%d\n", c.Motion.nBuzzerTime);
        print_record(c.Record);
        printf("PARKING MODE ============================================\n");
        print_record(c.Parking);
    }
    printf("RECORD ==================================================\n");
    printf("- RecMan.bOverWrite :%d\n", cfg->RecMan.bOverWrite);
    printf("- RecMan.SystemMode :%d\n", cfg->RecMan.SystemMode);
    printf("- RecMan.ReocrdMode :%#x\n", cfg->RecMan.ReocrdMode);
    printf("- RecMan.AutoParkingMode :%d\n", cfg->RecMan.AutoParkingMode);
    printf("- RecMan.bAuto :%d\n", cfg->RecMan.bAuto);
    printf("- RecMan.bSubStream :%d\n", cfg->RecMan.bSubStream);
    printf("- RecMan.bPreEventRec :%d\n", cfg->RecMan.bPreEventRec);
    printf("- RecMan.bAVI :%d\n", cfg->RecMan.bAVI);
    printf("SENSOR ==================================================\n");
    printf("- Sensor.bGSensorEvent :%d\n", cfg->Sensor.bGSensorEvent);
    printf("- Sensor.nSenseGsensor :%d\n", cfg->Sensor.nSenseGsensor);
    printf("- Sensor.nPostEventRecTime :%d\n", cfg->Sensor.nPostEventRecTime);
    printf("- Sensor.nBuzzerTime :%d\n", cfg->Sensor.nBuzzerTime);
    printf("SYSTEM ==================================================\n");
    char password[sizeof(cfg->System.Password) + 1] = {};
    memcpy(password, cfg->System.Password, sizeof(cfg->System.Password));
    // Multi-byte fields go through the little-endian readers instead of a cast, as they are plain
    // byte arrays at odd offsets (95 and 99).
    const std::span<const uint8_t> log_set(cfg->System.nLogSet, 4);
    const std::span<const uint8_t> overspeed(cfg->System.nOverspeed, 2);
    printf("- System.Password :%s\n", password);
    printf("- System.bPAL :%d\n", cfg->System.bPAL);
    printf("- System.nLanguage :%d\n", cfg->System.nLanguage);
    printf("- System.nLogSet :%lu\n", static_cast<unsigned long>(kx::get_le32(log_set, 0)));
    printf("- System.bDirIndicator :%d\n", cfg->System.bDirIndicator);
    printf("- System.bReverseGear :%d\n", cfg->System.bReverseGear);
    printf("- System.nSpeedometer :%d\n", cfg->System.nSpeedometer);
    printf("- System.nOverspeed :%d\n", kx::get_le16(overspeed, 0));
    printf("- System.timeinfo.nTimeFormat :%d\n", cfg->System.timeinfo.nTimeFormat);
    printf("- System.timeinfo.nTimezone :%d\n", cfg->System.timeinfo.nTimezone);
    printf("- System.timeinfo.nDst :%d\n", cfg->System.timeinfo.nDst);
    printf("- System.nVideoOut :%d\n", cfg->System.nVideoOut);
    print_rule();
    return 0;
}

/* ---- accessors in use -------------------------------------------------------- */

int sysconf_get_record_quality(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Record.nQuality : 0;
}

int sysconf_set_record_quality(int ch, int quality)
{
    // The value is cut to 8 bits. The result is that of the save alone, so a refused channel is
    // not visible to the caller.
    if (channel_ok(ch))
        g_cfg.Camera[ch].Record.nQuality = static_cast<uint8_t>(quality);
    return SystemConfigSave();
}

int sysconf_get_record_audio(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Record.bAudio : 0;
}

int sysconf_set_record_audio(int ch, int on)
{
    if (!channel_ok(ch))
        return -1;
    // Changes memory only. The value still reaches the files with the next setter that saves,
    // because a save writes the whole record.
    g_cfg.Camera[ch].Record.bAudio = static_cast<uint8_t>(on);
    return 0;
}

int sysconf_get_lcd_brightness(void)
{
    return low_nibble(g_cfg.lcd);
}

int sysconf_set_lcd_brightness(int level)
{
    // The check has to come before the nibble is set, as the mask would otherwise turn 16 into 0.
    // A refused level returns -1 without saving, the same value as a failed save.
    if (level < 0 || level > 2)
        return -1;
    set_low_nibble(g_cfg.lcd, level);
    return SystemConfigSave();
}

int sysconf_get_lcd_mode(void)
{
    return high_nibble(g_cfg.lcd);
}

int sysconf_set_lcd_mode(int mode)
{
    if (mode < 0 || mode > 5)
        return -1;
    // Replaces the upper half of the shared byte, so the brightness in the lower half is kept.
    set_high_nibble(g_cfg.lcd, mode);
    return SystemConfigSave();
}

int sysconf_get_lcd_level(void)
{
    return low_nibble(g_cfg.lcd2);
}

int sysconf_set_lcd_level(int level)
{
    // Uses the full range of a nibble, unlike the LCD brightness, which stops at 2.
    if (level < 0 || level > 15)
        return -1;
    set_low_nibble(g_cfg.lcd2, level);
    return SystemConfigSave();
}

int sysconf_get_aux_level(void)
{
    return high_nibble(g_cfg.lcd2);
}

int sysconf_set_aux_level(int level)
{
    // The default byte 0x74 already holds the maximum of 7.
    if (level < 0 || level > 7)
        return -1;
    set_high_nibble(g_cfg.lcd2, level);
    return SystemConfigSave();
}

int sysconf_get_speaker_out(void)
{
    return high_nibble(g_cfg.audio);
}

int sysconf_set_speaker_out(int ch, int on)
{
    (void)ch;
    // There is one output setting for the whole unit, so the channel is ignored. Only the low four
    // bits of the argument are kept, and the low nibble that sysconf_get_audio_low reads is left
    // alone.
    set_high_nibble(g_cfg.audio, on);
    return 0;
}

int sysconf_get_audio_vol(void)
{
    return g_cfg.mic_vol;
}

int sysconf_get_speaker_vol(void)
{
    return g_cfg.speaker_vol;
}

int sysconf_get_substream(void)
{
    return g_cfg.RecMan.bSubStream;
}

int sysconf_get_avi(void)
{
    return g_cfg.RecMan.bAVI;
}

int sysconf_get_gsensor_event(void)
{
    return g_cfg.Sensor.bGSensorEvent;
}

int sysconf_get_gsensor_sense(void)
{
    return g_cfg.Sensor.nSenseGsensor;
}

int sysconf_get_gsensor_post_rec_time(void)
{
    return g_cfg.Sensor.nPostEventRecTime;
}

int sysconf_get_pal(void)
{
    return g_cfg.System.bPAL;
}

int sysconf_set_pal(int pal)
{
    // Same change as sysconf_set_pal_nosave, but followed by a write of both files.
    g_cfg.System.bPAL = static_cast<uint8_t>(pal);
    return SystemConfigSave();
}

int sysconf_get_video_out(void)
{
    return g_cfg.System.nVideoOut;
}

int sysconf_set_video_out(int mode)
{
    g_cfg.System.nVideoOut = static_cast<uint8_t>(mode);
    return SystemConfigSave();
}

int sysconf_get_language(void)
{
    return g_cfg.System.nLanguage;
}

int sysconf_get_flag0(void)
{
    return kx::get_le16(bytes(g_cfg.option, 2), 0) & 1;
}

int sysconf_set_flag0(int set)
{
    // Read, change and write back the whole word, so the other 15 bits keep their values: from the
    // default 31, clearing the flag gives 30 and setting it again gives 31.
    uint16_t word = kx::get_le16(bytes(g_cfg.option, 2), 0);
    word = static_cast<uint16_t>(set != 0 ? (word | 1) : (word & ~1u));
    kx::put_le16(bytes(g_cfg.option, 2), 0, word);
    return SystemConfigSave();
}

int sysconf_set_system_time(const struct tm *tm)
{
    if (tm == nullptr)
        return -1;
    // mktime normalises the structure it is given, hence the copy of the caller's const one. It
    // reads the fields as local time, so the process's time zone affects the resulting clock
    // value.
    struct tm copy = *tm;
    struct timespec ts = {mktime(&copy), 0};
    kx_set_system_time(&ts);
    return 0;
}

int sysconf_get_version_string(char *buf)
{
    if (buf == nullptr)
        return -1;
    // Yields "1.6.7/181129", which is 12 characters, so the caller's buffer needs at least 13
    // bytes.
    sprintf(buf, "%d.%d.%d/%02d%02d%02d", kVersionMajor, kVersionMinor, kVersionRev, kVersionYear,
            kVersionMonth, kVersionDay);
    return 0;
}

int sysconf_get_nTimeFormat(void)
{
    return g_cfg.System.timeinfo.nTimeFormat;
}

/* ---- one accessor per further field ------------------------------------------ */

SYSCONF_CAMERA *sysconf_get_camera(int ch)
{
    // This and the pointer getters that follow hand out the live record, not a copy. Writing
    // through the pointer changes the settings at once but saves nothing, and an out-of-range
    // channel gives null, so callers must test the result.
    return channel_ok(ch) ? &g_cfg.Camera[ch] : nullptr;
}

char *sysconf_get_title(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Title : nullptr;
}

SYSCONF_COLOR *sysconf_get_color(int ch)
{
    return channel_ok(ch) ? &g_cfg.Camera[ch].Color : nullptr;
}

SYSCONF_MOTION *sysconf_get_motion(int ch)
{
    return channel_ok(ch) ? &g_cfg.Camera[ch].Motion : nullptr;
}

SYSCONF_SENSITIVITY *sysconf_get_motion_sensitivity(int ch)
{
    return channel_ok(ch) ? &g_cfg.Camera[ch].Motion.Sensitivity : nullptr;
}

uint8_t *sysconf_get_motion_area(int ch)
{
    // The area is 288 bytes long; the length is not passed along with the pointer.
    return channel_ok(ch) ? g_cfg.Camera[ch].Motion.area : nullptr;
}

int sysconf_get_motion_enable(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Motion.bEnable : 0;
}

// Leaves out the camera count limit but not the array limit. With a camera count of 1, channel 4
// is read here, while sysconf_get_motion_enable answers 0 for it.
int sysconf_get_motion_enable_nocheck(int ch)
{
    /* the record's own bounds still hold */
    return ch >= 0 && ch < SYSCONF_CAMERA_BLOCKS ? g_cfg.Camera[ch].Motion.bEnable : 0;
}

int sysconf_get_motion_sensitivity_value(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Motion.Sensitivity.nSensitivity : 0;
}

int sysconf_set_motion_sensitivity_value(int ch, int value)
{
    // Returns before the save, so a bad channel causes no file write, unlike
    // sysconf_set_record_quality.
    if (!channel_ok(ch))
        return -1;
    g_cfg.Camera[ch].Motion.Sensitivity.nSensitivity = static_cast<uint8_t>(value);
    return SystemConfigSave();
}

int sysconf_get_motion_post_rec_time(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Motion.nPostEventRecTime : 0;
}

int sysconf_get_motion_buzzer_time(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Motion.nBuzzerTime : 0;
}

int sysconf_get_camera_byte314(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].byte314 : 0;
}

int sysconf_get_camera_byte315(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].byte315 : 0;
}

int sysconf_get_camera_byte315_nocheck(int ch)
{
    // Again only the bounds of the record count here, not the number of cameras.
    return ch >= 0 && ch < SYSCONF_CAMERA_BLOCKS ? g_cfg.Camera[ch].byte315 : 0;
}

int sysconf_set_camera_byte315(int ch, int value)
{
    if (channel_ok(ch))
        g_cfg.Camera[ch].byte315 = static_cast<uint8_t>(value);
    // The result is the highest channel number the camera count allows, not a status: with 2
    // cameras it is 4, whether or not the value was stored.
    return get_camera_max_channel() + 2;
}

int sysconf_get_record_fps(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Record.nFPS : 0;
}

int sysconf_set_record_fps(int ch, int fps)
{
    if (!channel_ok(ch))
        return -1;
    g_cfg.Camera[ch].Record.nFPS = static_cast<uint8_t>(fps);
    return 0;
}

int sysconf_get_record_schedule(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Record.nSchedule : 0;
}

int sysconf_get_parking_record_fps(int ch)
{
    return channel_ok(ch) ? g_cfg.Camera[ch].Parking.nFPS : 0;
}

int sysconf_get_record_resol(int ch)
{
    // 255 marks a bad channel because 0 is a real value here, the default of channel 0.
    return channel_ok(ch) ? g_cfg.Camera[ch].Record.nResol : 255;
}

int sysconf_get_record_mode(int ch)
{
    // The mode is one setting for the whole recorder. The channel only decides whether it is
    // answered, so two valid channels always give the same value.
    return channel_ok(ch) ? high_nibble(g_cfg.RecMan.ReocrdMode) : 255;
}

int sysconf_get_record_mode_camera(int ch)
{
    // Stricter than sysconf_get_record_mode: with 2 cameras, channel 2 gives 255 here but the mode
    // there. The channel never indexes the record, so no array bound is needed.
    return ch >= 0 && ch < get_camera_max_channel() ? high_nibble(g_cfg.RecMan.ReocrdMode) : 255;
}

int sysconf_get_auto_parking_mode(int ch)
{
    // Also a recorder-wide value; the channel is merely checked.
    return channel_ok(ch) ? g_cfg.RecMan.AutoParkingMode : 0;
}

int sysconf_get_overwrite(void)
{
    return g_cfg.RecMan.bOverWrite;
}

int sysconf_get_bOverWrite(void)
{
    // Reads the same field as sysconf_get_overwrite, so a change to one belongs in both.
    return g_cfg.RecMan.bOverWrite;
}

int sysconf_get_auto(void)
{
    return g_cfg.RecMan.bAuto;
}

int sysconf_get_pre_event_rec(void)
{
    return g_cfg.RecMan.bPreEventRec;
}

uint8_t *sysconf_get_table(int index)
{
    // Points at a live row of SYSCONF_TABLE_SIZE bytes, each 2 by default. Changes made through it
    // wait for the next save.
    return index >= 0 && index < SYSCONF_TABLES ? g_cfg.table[index] : nullptr;
}

SYSCONF_SENSOR *sysconf_get_sensor(void)
{
    return &g_cfg.Sensor;
}

int sysconf_get_gsensor_buzzer_time(void)
{
    return g_cfg.Sensor.nBuzzerTime;
}

int sysconf_set_gsensor_sense(int sense)
{
    // Kept in memory without a range check beyond the cut to 8 bits; another setter's save carries
    // it to the files.
    g_cfg.Sensor.nSenseGsensor = static_cast<uint8_t>(sense);
    return 0;
}

char *sysconf_get_password(void)
{
    return g_cfg.System.Password;
}

int sysconf_clear_password(void)
{
    // Clears the full field rather than just its first character, so nothing of the old text goes
    // into the next saved record.
    memset(g_cfg.System.Password, 0, sizeof(g_cfg.System.Password));
    return 0;
}

int sysconf_set_pal_nosave(int pal)
{
    g_cfg.System.bPAL = static_cast<uint8_t>(pal);
    return 0;
}

uint32_t sysconf_get_log_set(void)
{
    // Puts the value together from four bytes, lowest first: the default 15, 0, 0, 0 gives 15.
    return kx::get_le32(bytes(g_cfg.System.nLogSet, 4), 0);
}

int sysconf_get_overspeed(void)
{
    return kx::get_le16(bytes(g_cfg.System.nOverspeed, 2), 0);
}

int sysconf_get_speedometer(void)
{
    return g_cfg.System.nSpeedometer;
}

int sysconf_get_dir_indicator(void)
{
    return g_cfg.System.bDirIndicator;
}

int sysconf_get_reverse_gear(void)
{
    return g_cfg.System.bReverseGear;
}

int sysconf_set_language(int language)
{
    g_cfg.System.nLanguage = static_cast<uint8_t>(language);
    return SystemConfigSave();
}

int sysconf_get_word79(void)
{
    // Returns just the first of the two bytes. After sysconf_set_word79(0x0105) the field holds
    // 0x05, 0x01 and this answers 5.
    return g_cfg.word79[0];
}

int sysconf_set_word79(int value)
{
    kx::put_le16(bytes(g_cfg.word79, 2), 0, static_cast<uint16_t>(value));
    return SystemConfigSave();
}

int sysconf_get_byte81(void)
{
    return g_cfg.byte81;
}

int sysconf_set_byte81(int value)
{
    // The value is cut to 8 bits, so 300 would be stored as 44. Clearing byte82 along with it
    // keeps an older value there from outliving the change.
    g_cfg.byte81 = static_cast<uint8_t>(value);
    g_cfg.byte82 = 0;
    return SystemConfigSave();
}

SYSCONF_TIMEINFO *sysconf_get_timeinfo(void)
{
    return &g_cfg.System.timeinfo;
}

int sysconf_get_nTimezone(void)
{
    return g_cfg.System.timeinfo.nTimezone;
}

int sysconf_set_audio_vol(int ch, int vol)
{
    (void)ch;
    // One microphone volume serves the whole unit, so the channel is ignored. This setter does not
    // save, whereas sysconf_set_speaker_vol does.
    g_cfg.mic_vol = static_cast<uint8_t>(vol);
    return 0;
}

int sysconf_set_speaker_vol(int ch, int vol)
{
    (void)ch;
    g_cfg.speaker_vol = static_cast<uint8_t>(vol);
    return SystemConfigSave();
}

int sysconf_get_audio_low(void)
{
    // Shares its byte with the speaker output setting; a default record gives 0.
    return low_nibble(g_cfg.audio);
}

uint8_t *sysconf_get_tail(void)
{
    // The 16 bytes of the tail field, live. Despite its name, sysconf_get_tail_byte reads the
    // field after this one.
    return g_cfg.tail;
}

int sysconf_get_byte2801(void)
{
    // The name is the offset in the file: index 0 of this array is byte 2801 of the record, so
    // index = offset - 2801.
    return g_cfg.byte2801[0];
}

int sysconf_set_byte2801(int ch, int value)
{
    (void)ch;
    g_cfg.byte2801[0] = static_cast<uint8_t>(value);
    return SystemConfigSave();
}

int sysconf_get_byte2802(void)
{
    return g_cfg.byte2801[1];
}

int sysconf_set_byte2802(int ch, int value)
{
    (void)ch;
    g_cfg.byte2801[1] = static_cast<uint8_t>(value);
    return SystemConfigSave();
}

int sysconf_set_byte2803(int ch, int value)
{
    (void)ch;
    // Byte 2803 lies just below the range of sysconf_get_tail_byte; it can be read through
    // SystemConfigGet.
    g_cfg.byte2801[2] = static_cast<uint8_t>(value);
    return SystemConfigSave();
}

int sysconf_get_tail_byte(int offset)
{
    // Offsets are those of the file. 2804 maps to index 3 and 2811 to index 10, the last of the 11
    // bytes, so this check is also the array bound.
    if (offset < 2804 || offset > 2811)
        return -1;
    return g_cfg.byte2801[offset - 2801];
}

/* ---- constants and checks ------------------------------------------------------ */

int sysconf_get_version_major(void)
{
    // The program's version, not the version_major field of the record.
    return kVersionMajor;
}

int sysconf_get_version_minor(void)
{
    return kVersionMinor;
}

int sysconf_get_version_rev(void)
{
    return kVersionRev;
}

int sysconf_get_const0(void)
{
    // This and the other fixed answers below do not look at the record, so loading or changing
    // settings has no effect on them.
    return 0;
}

int sysconf_get_const1(void)
{
    return 1;
}

int sysconf_get_const3(void)
{
    return 3;
}

int sysconf_get_zero(void)
{
    return 0;
}

time_t sysconf_get_current_time(void)
{
    return time(nullptr);
}

int sysconf_check_no_audio(void)
{
    // Only real cameras count here, without the extra 2 of channel_ok, and the loop also stops at
    // the end of the record if the count is larger.
    int count = get_camera_max_channel();
    for (int ch = 0; ch < count && ch < SYSCONF_CAMERA_BLOCKS; ch++)
        if (g_cfg.Camera[ch].Record.bAudio != 255)
            return 0;
    return 1;
}
