/*
 * shm_layout.h - where the layout test finds the shared records' offsets as
 * each compiler computes them. Compiles as C and C++.
 */
#pragma once

#include <stddef.h>

/* Describes the memory layout of shared records as a flat table of offset and size pairs, built
   from one list of fields that C and C++ both expand. A row carries no field name, so its index is
   the only link between the two languages' tables, and both must come from SHM_LAYOUT_ROWS in the
   same order. Offsets and sizes are worked out by whichever compiler expands the list, which is
   what makes a comparison of the results meaningful. A file that expands it must first have the
   definitions of ShmMainSegment, PcCommInfo, RearImageBlock and McuStatusRecord. */
typedef struct ShmLayoutRow {
    /* Counted from the start of the type named in the row, however deep the field lies:
       main.ImgProc.Img[1].uNew counts from the start of ShmMainSegment, not from Img[1]. The count
       starts again at 0 with the next record in the list. The rows for Img[0] and Img[1] together
       give the distance between array elements, so a difference in Img[1] alone points at the
       element's size. */
    long offset; /* from the start of the segment or record */
    /* In bytes, and for an array field the whole array. It shows changes that offsets can miss: if
       a 2-byte field before a 4-byte aligned one shrinks to 1 byte, padding fills the gap and the
       next offset stays at 4, but this value goes from 2 to 1. */
    long size;
} ShmLayoutRow;

/* Makes a brace initialiser for one ShmLayoutRow, so its two values must keep the order of the
   struct's members. The null pointer is never followed, because sizeof only looks at the type of
   its operand. field may be a path with dots and constant indexes, but not a bit-field, which
   neither offsetof nor sizeof accepts. For a record of a char and then a 4-byte aligned int, the
   int's row is {4, 4}: three bytes of padding come before it. */
#define SHM_FIELD(type, field) {(long)offsetof(type, field), (long)sizeof(((type *)0)->field)}
/* Closes the rows of each record. Its size includes the padding after the last field, which no
   field row shows: a 4-byte aligned int followed by a char ends at byte 5, yet the record takes 8.
   It also shows a field added at the end of a record but not to the list, unless that field fits
   into the padding. */
#define SHM_WHOLE(type) {0, (long)sizeof(type)}

/* The rows of the layout table in order, as the C compiler lays them out. */
#ifdef __cplusplus
extern "C" {
#endif
/* The C linkage lets C++ code refer to the table a C file defines. The array has no length here,
   so sizeof cannot be applied to it through this declaration, and a reader needs the count below.
   extern also matters for the definition, as a const object in C++ would otherwise be local to its
   own file. */
extern const ShmLayoutRow shm_layout_c[];
/* Valid indexes run from 0 to this count less one, with main.uInVss at 0. Comparing it with the
   number of rows on the C++ side before walking both tables keeps the walk inside the shorter one.
   The comma that ends the list adds no row, since both languages allow it before a closing brace. */
extern const int shm_layout_c_count;
#ifdef __cplusplus
}
#endif

/* The rows as a list of SHM_FIELD / SHM_WHOLE, shared by both languages. */
#define SHM_LAYOUT_ROWS \
    SHM_FIELD(ShmMainSegment, main.uInVss), \
    SHM_FIELD(ShmMainSegment, main.uInVssDumy), \
    SHM_FIELD(ShmMainSegment, main.iAccRelY), \
    SHM_FIELD(ShmMainSegment, main.iAccRelZ), \
    SHM_FIELD(ShmMainSegment, main.tInWiper), \
    SHM_FIELD(ShmMainSegment, main.tInTurnL), \
    SHM_FIELD(ShmMainSegment, main.tInTurnR), \
    SHM_FIELD(ShmMainSegment, main.uVssValid), \
    SHM_FIELD(ShmMainSegment, main.tLdw_On), \
    SHM_FIELD(ShmMainSegment, main.tLdw_VssOn), \
    SHM_FIELD(ShmMainSegment, main.tLdw_Wiper), \
    SHM_FIELD(ShmMainSegment, main.tLdw_TurnL), \
    SHM_FIELD(ShmMainSegment, main.tLdw_TurnR), \
    SHM_FIELD(ShmMainSegment, main.tLdw_Status), \
    SHM_FIELD(ShmMainSegment, main.tLdw_DetectL), \
    SHM_FIELD(ShmMainSegment, main.tLdw_DetectR), \
    SHM_FIELD(ShmMainSegment, main.tLdw_WarningL), \
    SHM_FIELD(ShmMainSegment, main.tLdw_WarningR), \
    SHM_FIELD(ShmMainSegment, main.tLdw_DelayMs), \
    SHM_FIELD(ShmMainSegment, main.tG2g_On), \
    SHM_FIELD(ShmMainSegment, main.tG2g_Wiper), \
    SHM_FIELD(ShmMainSegment, main.uG2g_Status), \
    SHM_FIELD(ShmMainSegment, main.uG2g_DelayMs), \
    SHM_FIELD(ShmMainSegment, main.tFcw_On), \
    SHM_FIELD(ShmMainSegment, main.tFcw_VssOn), \
    SHM_FIELD(ShmMainSegment, main.tFcw_Wiper), \
    SHM_FIELD(ShmMainSegment, main.uFcw_Status), \
    SHM_FIELD(ShmMainSegment, main.uFcw_TTCms), \
    SHM_FIELD(ShmMainSegment, main.uFcw_DelayMs), \
    SHM_FIELD(ShmMainSegment, main.uFcw_SecondAlarm), \
    SHM_FIELD(ShmMainSegment, main.uFcw_SecondAlarmII), \
    SHM_FIELD(ShmMainSegment, main.uUI_AliveCnt), \
    SHM_FIELD(ShmMainSegment, main.uDVR_AliveCnt), \
    SHM_FIELD(ShmMainSegment, main.uAdas_AliveCnt), \
    SHM_FIELD(ShmMainSegment, main.uNew_Data), \
    SHM_FIELD(ShmMainSegment, main.uPower), \
    SHM_FIELD(ShmMainSegment, main.uParkingMode), \
    SHM_FIELD(ShmMainSegment, main.uVanishX), \
    SHM_FIELD(ShmMainSegment, main.uVanishY), \
    SHM_FIELD(ShmMainSegment, main.uAutoVanish), \
    SHM_FIELD(ShmMainSegment, main.uMcuSpeed), \
    SHM_FIELD(ShmMainSegment, main.uTemperature), \
    SHM_FIELD(ShmMainSegment, main.uCarPulse), \
    SHM_FIELD(ShmMainSegment, main.uSuperCapAvailable), \
    SHM_FIELD(ShmMainSegment, main.gpsStatus), \
    SHM_FIELD(ShmMainSegment, main.speedOverGnd), \
    SHM_FIELD(ShmMainSegment, main.sdWriteCount), \
    SHM_FIELD(ShmMainSegment, main.tInBrake), \
    SHM_FIELD(ShmMainSegment, main.uPermitManager), \
    SHM_FIELD(ShmMainSegment, main.reserved4), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.uIndex), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.uWait), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[0]), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1]), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].uNew), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].uLock), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].uLuminance), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arYbuf), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arUbuf), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arVbuf), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arYPrcBuf), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arVerEdge), \
    SHM_FIELD(ShmMainSegment, main.ImgProc.Img[1].arGlobalEdge), \
    SHM_FIELD(ShmMainSegment, msg.bHmwWarn), \
    SHM_FIELD(ShmMainSegment, msg.bFcwWarn), \
    SHM_FIELD(ShmMainSegment, msg.bVbWarn), \
    SHM_FIELD(ShmMainSegment, msg.bPdWarn), \
    SHM_FIELD(ShmMainSegment, msg.bPdDetect), \
    SHM_FIELD(ShmMainSegment, msg.bLdwLeftWarn), \
    SHM_FIELD(ShmMainSegment, msg.bLdwRightWarn), \
    SHM_FIELD(ShmMainSegment, msg.bFcdaWarn), \
    SHM_FIELD(ShmMainSegment, msg.bIsStartedAdas), \
    SHM_FIELD(ShmMainSegment, msg.bSetPulseA), \
    SHM_FIELD(ShmMainSegment, msg.bVolUp), \
    SHM_FIELD(ShmMainSegment, msg.bVolDown), \
    SHM_FIELD(ShmMainSegment, msg.bFcdaOn), \
    SHM_FIELD(ShmMainSegment, msg.bVbOn), \
    SHM_FIELD(ShmMainSegment, msg.bLdwOn), \
    SHM_FIELD(ShmMainSegment, msg.bHmwOn), \
    SHM_FIELD(ShmMainSegment, msg.bFcwOn), \
    SHM_FIELD(ShmMainSegment, msg.bPdOn), \
    SHM_FIELD(ShmMainSegment, msg.bDisplayOn), \
    SHM_FIELD(ShmMainSegment, msg.bDisplayOff), \
    SHM_FIELD(ShmMainSegment, msg.bDeviceReady), \
    SHM_FIELD(ShmMainSegment, msg.bHmwWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bFcwWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bLdwLeftWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bLdwRightWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bFcdaToHub), \
    SHM_FIELD(ShmMainSegment, msg.bVbWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bPdWarnToHub), \
    SHM_FIELD(ShmMainSegment, msg.bUsrRec), \
    SHM_FIELD(ShmMainSegment, msg.bWipperOn), \
    SHM_FIELD(ShmMainSegment, msg.bHub), \
    SHM_FIELD(ShmMainSegment, msg.bRecOff), \
    SHM_FIELD(ShmMainSegment, msg.bProtocolVssOn), \
    SHM_FIELD(ShmMainSegment, msg.bProtocolTurnL), \
    SHM_FIELD(ShmMainSegment, msg.bProtocolTurnR), \
    SHM_FIELD(ShmMainSegment, msg.bProtocolBrake), \
    SHM_FIELD(ShmMainSegment, msg.bProtocolWiper), \
    SHM_FIELD(ShmMainSegment, msg.bMcuTurnL), \
    SHM_FIELD(ShmMainSegment, msg.bMcuTurnR), \
    SHM_FIELD(ShmMainSegment, msg.bMcuBrake), \
    SHM_FIELD(ShmMainSegment, msg.bIOTurnL), \
    SHM_FIELD(ShmMainSegment, msg.bIOTurnR), \
    SHM_FIELD(ShmMainSegment, msg.bIOBrake), \
    SHM_FIELD(ShmMainSegment, msg.bEnterParkingMode), \
    SHM_FIELD(ShmMainSegment, msg.bHWVersion), \
    SHM_FIELD(ShmMainSegment, msg.bNeedToFormat), \
    SHM_FIELD(ShmMainSegment, msg.bChkFrag), \
    SHM_FIELD(ShmMainSegment, msg.bBrakeConnectOn), \
    SHM_FIELD(ShmMainSegment, msg.bSDcardExist), \
    SHM_FIELD(ShmMainSegment, msg.bIsStartedDvr), \
    SHM_FIELD(ShmMainSegment, msg.bVanishReset), \
    SHM_FIELD(ShmMainSegment, msg.bEventState), \
    SHM_FIELD(ShmMainSegment, msg.bIsAdasRun), \
    SHM_FIELD(ShmMainSegment, msg.bInstallMode), \
    SHM_FIELD(ShmMainSegment, msg.bRecordingState), \
    SHM_FIELD(ShmMainSegment, msg.bParkingReboot), \
    SHM_FIELD(ShmMainSegment, msg.bBplusOff), \
    SHM_FIELD(ShmMainSegment, msg.bVirtualVss), \
    SHM_FIELD(ShmMainSegment, msg.bVirtualVssVolCtrl), \
    SHM_FIELD(ShmMainSegment, msg.bDbgFlag), \
    SHM_FIELD(ShmMainSegment, msg.bAutoWDEnd), \
    SHM_FIELD(ShmMainSegment, msg.bDispChanging), \
    SHM_FIELD(ShmMainSegment, msg.bReserved), \
    SHM_FIELD(ShmMainSegment, msg.latest_dit_file_path), \
    SHM_FIELD(ShmMainSegment, msg.latest_jpg_file_path), \
    SHM_FIELD(ShmMainSegment, ext.semJpg), \
    SHM_FIELD(ShmMainSegment, ext.semDit), \
    SHM_FIELD(ShmMainSegment, ext.unused0), \
    SHM_FIELD(ShmMainSegment, ext.AdasTextInfo), \
    SHM_FIELD(ShmMainSegment, ext.unused1), \
    SHM_WHOLE(ShmMainSegment), \
    SHM_FIELD(PcCommInfo, bConnected), \
    SHM_FIELD(PcCommInfo, rmcRaw), \
    SHM_FIELD(PcCommInfo, gsensorX), \
    SHM_FIELD(PcCommInfo, gsensorY), \
    SHM_FIELD(PcCommInfo, gsensorZ), \
    SHM_FIELD(PcCommInfo, keyCount4000), \
    SHM_FIELD(PcCommInfo, keyCount2000), \
    SHM_FIELD(PcCommInfo, keyCount8000), \
    SHM_FIELD(PcCommInfo, keyCount0001), \
    SHM_FIELD(PcCommInfo, unused0), \
    SHM_FIELD(PcCommInfo, pcSpeed), \
    SHM_FIELD(PcCommInfo, bplusAdc), \
    SHM_FIELD(PcCommInfo, rtcRequest), \
    SHM_FIELD(PcCommInfo, rtcTime), \
    SHM_FIELD(PcCommInfo, unused1), \
    SHM_FIELD(PcCommInfo, pcRmc), \
    SHM_FIELD(PcCommInfo, jpegSize), \
    SHM_FIELD(PcCommInfo, picY), \
    SHM_FIELD(PcCommInfo, picCb), \
    SHM_FIELD(PcCommInfo, picCr), \
    SHM_WHOLE(PcCommInfo), \
    SHM_FIELD(RearImageBlock, uIndex), \
    SHM_FIELD(RearImageBlock, uWait), \
    SHM_FIELD(RearImageBlock, Img[0]), \
    SHM_FIELD(RearImageBlock, Img[1]), \
    SHM_FIELD(RearImageBlock, Img[1].uNew), \
    SHM_FIELD(RearImageBlock, Img[1].uLock), \
    SHM_FIELD(RearImageBlock, Img[1].uLuminance), \
    SHM_FIELD(RearImageBlock, Img[1].arYbuf), \
    SHM_FIELD(RearImageBlock, Img[1].arUbuf), \
    SHM_FIELD(RearImageBlock, Img[1].arVbuf), \
    SHM_WHOLE(RearImageBlock), \
    SHM_FIELD(McuStatusRecord, version), \
    SHM_FIELD(McuStatusRecord, comm_state), \
    SHM_FIELD(McuStatusRecord, bplus), \
    SHM_FIELD(McuStatusRecord, ig), \
    SHM_FIELD(McuStatusRecord, temp), \
    SHM_FIELD(McuStatusRecord, turnL), \
    SHM_FIELD(McuStatusRecord, turnR), \
    SHM_FIELD(McuStatusRecord, brake), \
    SHM_FIELD(McuStatusRecord, speedpulse), \
    SHM_FIELD(McuStatusRecord, power_command), \
    SHM_WHOLE(McuStatusRecord),
