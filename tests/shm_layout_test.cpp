/*
 * shm_layout_test.cpp - the shared records at the board's offsets.
 *
 * One table names every field of the five segments, the MCU status record
 * and where each must sit (byte offset from the start of its segment or
 * record, and size). The same fields are laid out by the C++ compiler and,
 * in shm_layout_c.c, by the C compiler: both must match the table, so every
 * program that maps the segments (C or C++, 32- or 64-bit) reads the same
 * bytes. The programs' own writes are checked at these offsets in their
 * tests (share manager, MCU receiver, mculinkd).
 */
#include "kx/setup_records.h"
#include "kx/shm_records.h"

#include "shm_layout.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// One row of the reference table. The tests pair these rows with the compiled ones by index and
// not by name, so a field added to SHM_LAYOUT_ROWS needs its row at the same position here. The
// numbers are literals, so a change in the headers cannot move them along with it.
struct Expected {
    // Labels a failure and lets the hole test find where a span starts and ends, so its spelling
    // matters there.
    const char *field;
    // The base changes along the table: the count starts again at 0 for PcCommInfo, RearImageBlock
    // and McuStatusRecord.
    long offset;
    long size;
};

/* Offsets from the start of the segment (main data, PC information, rear
 * frames) or of the record (MCU status). */
constexpr Expected kBoard[] = {
    {"MAIN_DATA.uInVss", 0, 2},
    {"MAIN_DATA.uInVssDumy", 2, 2},
    {"MAIN_DATA.iAccRelY", 4, 2},
    {"MAIN_DATA.iAccRelZ", 6, 2},
    {"MAIN_DATA.tInWiper", 8, 2},
    {"MAIN_DATA.tInTurnL", 10, 2},
    {"MAIN_DATA.tInTurnR", 12, 2},
    {"MAIN_DATA.uVssValid", 14, 2},
    {"MAIN_DATA.tLdw_On", 16, 2},
    {"MAIN_DATA.tLdw_VssOn", 18, 2},
    {"MAIN_DATA.tLdw_Wiper", 20, 2},
    {"MAIN_DATA.tLdw_TurnL", 22, 2},
    {"MAIN_DATA.tLdw_TurnR", 24, 2},
    {"MAIN_DATA.tLdw_Status", 26, 2},
    {"MAIN_DATA.tLdw_DetectL", 28, 2},
    {"MAIN_DATA.tLdw_DetectR", 30, 2},
    {"MAIN_DATA.tLdw_WarningL", 32, 2},
    {"MAIN_DATA.tLdw_WarningR", 34, 2},
    {"MAIN_DATA.tLdw_DelayMs", 36, 2},
    {"MAIN_DATA.tG2g_On", 38, 2},
    {"MAIN_DATA.tG2g_Wiper", 40, 2},
    {"MAIN_DATA.uG2g_Status", 42, 2},
    {"MAIN_DATA.uG2g_DelayMs", 44, 2},
    {"MAIN_DATA.tFcw_On", 46, 2},
    {"MAIN_DATA.tFcw_VssOn", 48, 2},
    {"MAIN_DATA.tFcw_Wiper", 50, 2},
    {"MAIN_DATA.uFcw_Status", 52, 2},
    {"MAIN_DATA.uFcw_TTCms", 54, 2},
    {"MAIN_DATA.uFcw_DelayMs", 56, 2},
    {"MAIN_DATA.uFcw_SecondAlarm", 58, 2},
    {"MAIN_DATA.uFcw_SecondAlarmII", 60, 2},
    {"MAIN_DATA.uUI_AliveCnt", 62, 2},
    {"MAIN_DATA.uDVR_AliveCnt", 64, 2},
    {"MAIN_DATA.uAdas_AliveCnt", 66, 2},
    {"MAIN_DATA.uNew_Data", 68, 2},
    {"MAIN_DATA.uPower", 70, 2},
    {"MAIN_DATA.uParkingMode", 72, 2},
    {"MAIN_DATA.uVanishX", 74, 2},
    {"MAIN_DATA.uVanishY", 76, 2},
    {"MAIN_DATA.uAutoVanish", 78, 2},
    {"MAIN_DATA.uMcuSpeed", 80, 2},
    {"MAIN_DATA.uTemperature", 82, 2},
    {"MAIN_DATA.uCarPulse", 84, 2},
    {"MAIN_DATA.uSuperCapAvailable", 86, 2},
    {"MAIN_DATA.gpsStatus", 88, 2},
    {"MAIN_DATA.speedOverGnd", 90, 2},
    {"MAIN_DATA.sdWriteCount", 92, 2},
    {"MAIN_DATA.tInBrake", 94, 2},
    {"MAIN_DATA.uPermitManager", 96, 2},
    {"MAIN_DATA.reserved4", 98, 2},
    {"MAIN_DATA.ImgProc.uIndex", 100, 4},
    {"MAIN_DATA.ImgProc.uWait", 104, 4},
    {"MAIN_DATA.ImgProc.Img[0]", 108, 1612812},
    {"MAIN_DATA.ImgProc.Img[1]", 1612920, 1612812},
    {"slot 1 uNew", 1612920, 4},
    {"slot 1 uLock", 1612924, 4},
    {"slot 1 uLuminance", 1612928, 4},
    {"slot 1 arYbuf", 1612932, 358400},
    {"slot 1 arUbuf", 1971332, 89600},
    {"slot 1 arVbuf", 2060932, 89600},
    {"slot 1 arYPrcBuf", 2150532, 358400},
    {"slot 1 arVerEdge", 2508932, 358400},
    {"slot 1 arGlobalEdge", 2867332, 358400},
    {"ShmMsgInfo.bHmwWarn", 3225732, 1},
    {"ShmMsgInfo.bFcwWarn", 3225733, 1},
    {"ShmMsgInfo.bVbWarn", 3225734, 1},
    {"ShmMsgInfo.bPdWarn", 3225735, 1},
    {"ShmMsgInfo.bPdDetect", 3225736, 1},
    {"ShmMsgInfo.bLdwLeftWarn", 3225737, 1},
    {"ShmMsgInfo.bLdwRightWarn", 3225738, 1},
    {"ShmMsgInfo.bFcdaWarn", 3225739, 1},
    {"ShmMsgInfo.bIsStartedAdas", 3225740, 1},
    {"ShmMsgInfo.bSetPulseA", 3225741, 1},
    {"ShmMsgInfo.bVolUp", 3225742, 1},
    {"ShmMsgInfo.bVolDown", 3225743, 1},
    {"ShmMsgInfo.bFcdaOn", 3225744, 1},
    {"ShmMsgInfo.bVbOn", 3225745, 1},
    {"ShmMsgInfo.bLdwOn", 3225746, 1},
    {"ShmMsgInfo.bHmwOn", 3225747, 1},
    {"ShmMsgInfo.bFcwOn", 3225748, 1},
    {"ShmMsgInfo.bPdOn", 3225749, 1},
    {"ShmMsgInfo.bDisplayOn", 3225750, 1},
    {"ShmMsgInfo.bDisplayOff", 3225751, 1},
    {"ShmMsgInfo.bDeviceReady", 3225752, 1},
    {"ShmMsgInfo.bHmwWarnToHub", 3225753, 1},
    {"ShmMsgInfo.bFcwWarnToHub", 3225754, 1},
    {"ShmMsgInfo.bLdwLeftWarnToHub", 3225755, 1},
    {"ShmMsgInfo.bLdwRightWarnToHub", 3225756, 1},
    {"ShmMsgInfo.bFcdaToHub", 3225757, 1},
    {"ShmMsgInfo.bVbWarnToHub", 3225758, 1},
    {"ShmMsgInfo.bPdWarnToHub", 3225759, 1},
    {"ShmMsgInfo.bUsrRec", 3225760, 1},
    {"ShmMsgInfo.bWipperOn", 3225761, 1},
    {"ShmMsgInfo.bHub", 3225762, 1},
    {"ShmMsgInfo.bRecOff", 3225763, 1},
    {"ShmMsgInfo.bProtocolVssOn", 3225764, 1},
    {"ShmMsgInfo.bProtocolTurnL", 3225765, 1},
    {"ShmMsgInfo.bProtocolTurnR", 3225766, 1},
    {"ShmMsgInfo.bProtocolBrake", 3225767, 1},
    {"ShmMsgInfo.bProtocolWiper", 3225768, 1},
    {"ShmMsgInfo.bMcuTurnL", 3225769, 1},
    {"ShmMsgInfo.bMcuTurnR", 3225770, 1},
    {"ShmMsgInfo.bMcuBrake", 3225771, 1},
    {"ShmMsgInfo.bIOTurnL", 3225772, 1},
    {"ShmMsgInfo.bIOTurnR", 3225773, 1},
    {"ShmMsgInfo.bIOBrake", 3225774, 1},
    {"ShmMsgInfo.bEnterParkingMode", 3225775, 1},
    {"ShmMsgInfo.bHWVersion", 3225776, 1},
    {"ShmMsgInfo.bNeedToFormat", 3225777, 1},
    {"ShmMsgInfo.bChkFrag", 3225778, 1},
    {"ShmMsgInfo.bBrakeConnectOn", 3225779, 1},
    {"ShmMsgInfo.bSDcardExist", 3225780, 1},
    {"ShmMsgInfo.bIsStartedDvr", 3225781, 1},
    {"ShmMsgInfo.bVanishReset", 3225782, 1},
    {"ShmMsgInfo.bEventState", 3225783, 1},
    {"ShmMsgInfo.bIsAdasRun", 3225784, 1},
    {"ShmMsgInfo.bInstallMode", 3225785, 1},
    {"ShmMsgInfo.bRecordingState", 3225786, 1},
    {"ShmMsgInfo.bParkingReboot", 3225787, 1},
    {"ShmMsgInfo.bBplusOff", 3225788, 1},
    {"ShmMsgInfo.bVirtualVss", 3225789, 1},
    {"ShmMsgInfo.bVirtualVssVolCtrl", 3225790, 1},
    {"ShmMsgInfo.bDbgFlag", 3225791, 1},
    {"ShmMsgInfo.bAutoWDEnd", 3225792, 1},
    {"ShmMsgInfo.bDispChanging", 3225793, 1},
    {"ShmMsgInfo.bReserved", 3225794, 2},
    {"ShmMsgInfo.latest_dit_file_path", 3225796, 64},
    {"ShmMsgInfo.latest_jpg_file_path", 3225860, 64},
    {"ShmStatusExt.semJpg", 3225924, 16},
    {"ShmStatusExt.semDit", 3225940, 16},
    {"ShmStatusExt.unused0", 3225956, 16},
    {"ShmStatusExt.AdasTextInfo", 3225972, 78},
    {"ShmStatusExt.unused1", 3226050, 706},
    {"main segment", 0, 3226756},
    {"PcCommInfo.bConnected", 0, 1},
    {"PcCommInfo.rmcRaw", 1, 128},
    {"PcCommInfo.gsensorX", 129, 2},
    {"PcCommInfo.gsensorY", 131, 2},
    {"PcCommInfo.gsensorZ", 133, 2},
    {"PcCommInfo.keyCount4000", 135, 2},
    {"PcCommInfo.keyCount2000", 137, 2},
    {"PcCommInfo.keyCount8000", 139, 2},
    {"PcCommInfo.keyCount0001", 141, 2},
    {"PcCommInfo.unused0", 143, 2},
    {"PcCommInfo.pcSpeed", 145, 2},
    {"PcCommInfo.bplusAdc", 147, 2},
    {"PcCommInfo.rtcRequest", 149, 2},
    {"PcCommInfo.rtcTime", 151, 14},
    {"PcCommInfo.unused1", 165, 7},
    {"PcCommInfo.pcRmc", 172, 57},
    {"PcCommInfo.jpegSize", 229, 4},
    {"PcCommInfo.picY", 233, 76800},
    {"PcCommInfo.picCb", 77033, 19200},
    {"PcCommInfo.picCr", 96233, 19200},
    {"PC information segment", 0, 153600},
    {"RearImageBlock.uIndex", 0, 4},
    {"RearImageBlock.uWait", 4, 4},
    {"RearImageBlock.Img[0]", 8, 537612},
    {"RearImageBlock.Img[1]", 537620, 537612},
    {"RearImageBlock.Img[1].uNew", 537620, 4},
    {"RearImageBlock.Img[1].uLock", 537624, 4},
    {"RearImageBlock.Img[1].uLuminance", 537628, 4},
    {"RearImageBlock.Img[1].arYbuf", 537632, 358400},
    {"RearImageBlock.Img[1].arUbuf", 896032, 89600},
    {"RearImageBlock.Img[1].arVbuf", 985632, 89600},
    {"rear segment", 0, 1075232},
    {"McuStatusRecord.version", 0, 2},
    {"McuStatusRecord.comm_state", 2, 2},
    {"McuStatusRecord.bplus", 4, 2},
    {"McuStatusRecord.ig", 6, 2},
    {"McuStatusRecord.temp", 8, 2},
    {"McuStatusRecord.turnL", 10, 2},
    {"McuStatusRecord.turnR", 12, 2},
    {"McuStatusRecord.brake", 14, 2},
    {"McuStatusRecord.speedpulse", 16, 2},
    {"McuStatusRecord.power_command", 18, 2},
    {"MCU status record", 0, 20},
};

// The same macro that fills shm_layout_c, expanded here by the C++ compiler. Being constexpr, its
// length can be checked while compiling.
constexpr ShmLayoutRow kCxx[] = {SHM_LAYOUT_ROWS};

} // namespace

// Holds both compiled tables against kBoard row by row. The offsets add up from the sizes before
// them: Img[1] starts at 108 + 1612812 = 1612920, and slot 1 arUbuf at 1612932 + 358400 = 1971332.
TEST(ShmLayout, EveryFieldSitsAtTheBoardOffsetInCAndCxx)
{
    constexpr size_t n = sizeof(kBoard) / sizeof(kBoard[0]);
    // A row missing on either side would shift the pairing by index, so unequal lengths stop the
    // build.
    static_assert(sizeof(kCxx) / sizeof(kCxx[0]) == n);
    // The C table is compiled in another unit and its length is known here only at run time. This
    // must be an ASSERT: the loop below would otherwise read past the end of a shorter table.
    ASSERT_EQ(static_cast<size_t>(shm_layout_c_count), n);
    for (size_t i = 0; i < n; i++) {
        // Adds the field's name to the failures of this round, which would otherwise show bare
        // numbers.
        SCOPED_TRACE(kBoard[i].field);
        // These four are EXPECTs, so one run lists all the misplaced fields. A field that grows
        // moves those behind it too, so the first failure listed is the one to look at.
        EXPECT_EQ(kCxx[i].offset, kBoard[i].offset) << "C++ offset";
        EXPECT_EQ(kCxx[i].size, kBoard[i].size) << "C++ size";
        EXPECT_EQ(shm_layout_c[i].offset, kBoard[i].offset) << "C offset";
        EXPECT_EQ(shm_layout_c[i].size, kBoard[i].size) << "C size";
    }
}

// Checks kBoard against itself: no compiled offset is read here. Together with the test above,
// which ties the compiled records to kBoard, it shows that the records have no holes in these
// spans.
TEST(ShmLayout, FieldsFollowEachOtherWithoutHoles)
{
    /* Within each segment the table's fields, in order, cover the bytes
     * without overlap: a field left out of the header or a hidden hole
     * shows here as a gap. */
    struct Span {
        const char *first;
        const char *last;
        // One past the last byte of the last field, counted from the same base as the offsets of
        // the span.
        long end;
    };
    // The image rows are left out because they overlap: Img[1] and slot 1 uNew both start at
    // 1612920. The PC span ends at 96233 + 19200 = 115433, short of the 153600 bytes of its
    // segment.
    const Span spans[] = {
        {"MAIN_DATA.uInVss", "MAIN_DATA.reserved4", 100},
        {"ShmMsgInfo.bHmwWarn", "ShmStatusExt.unused1", ADAS_RESULT_SHMEM_SIZE},
        {"PcCommInfo.bConnected", "PcCommInfo.picCr", 115433},
    };
    for (const Span &s : spans) {
        SCOPED_TRACE(s.first);
        // No span ends at -1, so a first label that matches no row fails the check after the loop
        // instead of passing unseen.
        long at = -1;
        bool inside = false;
        for (const Expected &e : kBoard) {
            // Compares the text. Comparing the two pointers with == would compare addresses, which
            // need not be equal for equal literals.
            if (std::string_view(e.field) == s.first) {
                inside = true;
                // Seeds the position from the first field itself, so a span may begin anywhere in
                // its segment, as the one at 3225732 does.
                at = e.offset;
            }
            if (!inside)
                continue;
            // A larger offset than expected is a hole, a smaller one an overlap. For example,
            // bReserved at 3225794 with 2 bytes puts latest_dit_file_path at 3225796.
            EXPECT_EQ(e.offset, at) << e.field;
            // Goes on from the row's own offset and not from the expected one, so one hole is
            // reported once and not again for the rows behind it.
            at = e.offset + e.size;
            if (std::string_view(e.field) == s.last)
                break;
        }
        // The break comes after the position has moved on, so this includes the size of the last
        // field.
        EXPECT_EQ(at, s.end);
    }
}

TEST(ShmLayout, SetupRecordsFitTheirSegmentsWithTheCropWindowAt208)
{
    // The records may be smaller than their segments, but a larger one would reach past the mapped
    // bytes.
    EXPECT_LE(sizeof(MFT_SETUP), static_cast<size_t>(ADAS_MFT_SETUP_SHMEM_SIZE));
    EXPECT_LE(sizeof(CFG_SETUP), static_cast<size_t>(ADAS_CFG_SETUP_SHMEM_SIZE));
    EXPECT_EQ(offsetof(CFG_SETUP, roi_x), static_cast<size_t>(SHM_CFG_ROI_OFFSET));
    // tar_h takes two bytes and must end the record: a member added behind it, or padding at the
    // end, fails here.
    EXPECT_EQ(offsetof(CFG_SETUP, tar_h) + 2, sizeof(CFG_SETUP));
}

// pcSpeed at 145 and jpegSize at 229 lie on odd offsets, so they are written and read through the
// byte helpers and not as plain integers.
TEST(ShmLayout, OddOffsetFieldsReadLittleEndian)
{
    PcCommInfo pc = {};
    kx_shm_put_le16(pc.pcSpeed, 0x1234);
    kx_shm_put_le32(pc.jpegSize, 0x89ABCDEFu);
    // Looks at the bytes without the helpers. Otherwise a put and a get with the same wrong byte
    // order would cancel out.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&pc);
    // The PCINFO_OFF constants index the raw bytes while the helper wrote through the member, so
    // this also ties the constants to the struct.
    EXPECT_EQ(raw[PCINFO_OFF_PC_SPEED], 0x34);
    EXPECT_EQ(raw[PCINFO_OFF_PC_SPEED + 1], 0x12);
    // 0x89ABCDEF is stored as EF CD AB 89; the first and last byte are enough to tell the order.
    EXPECT_EQ(raw[PCINFO_OFF_JPEG_SIZE], 0xEF);
    EXPECT_EQ(raw[PCINFO_OFF_JPEG_SIZE + 3], 0x89);
    EXPECT_EQ(kx_shm_get_le16(pc.pcSpeed), 0x1234);
    EXPECT_EQ(kx_shm_get_le32(pc.jpegSize), 0x89ABCDEFu);
}
