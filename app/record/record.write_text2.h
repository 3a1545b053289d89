/*
 * record.write_text2.h - frame text records: the G-sensor record or GPS
 * sentence that goes with each front-camera frame of a recording.
 *
 * Producers (the G-sensor monitoring thread, the GPS task) put records into
 * two small rings with BboxAppWriteDataStream; the front encoder's per-frame
 * callback moves one ring slot per frame into a numbered table entry and
 * stamps the entry's number into the frame's stream header (bytes 54-55);
 * the recording writers look the number up when they write the frame and
 * add the record to the file as an "ADAS" chunk.
 */
#pragma once

#include "kxavi.h"

#include <stddef.h>
#include <stdint.h>

#define TEXTINFO_RECORD_BYTES 248 /* one ring slot, one table entry's data */
#define TEXTINFO_RING_SLOTS 4
#define TEXTINFO_TABLE_ENTRIES 2048
#define TEXTINFO_INDEX_OFFSET 54  /* text-record index in the frame stream header */

/* Data-stream types. */
enum { DATA_STREAM_GSENSOR = 2, DATA_STREAM_GPS = 3 };

/* 1 (stored, or nothing to store yet), -1 for a record above 248 bytes. */
int BboxAppWriteDataStream(int type, const void *data, int length);

/* The front encoder's push callback: header is the frame stream header of
 * the frame just pushed into the recording queue. */
int update_gsensor_gps_data_hlx(void *header, int size, int size2);
/* The other channels' push callback: does nothing. */
int update_gsensor_gps_data(void *header, int size, int size2);

/* Writes the table entry named by index as an "ADAS" chunk: 1 written, 0
 * refused (index out of range, no G-sensor or GPS data in the entry). */
int call_AVI_write_info(AVI_HANDLE *file, int index);

int textinfo_buffer_init(void);
int textinfo_buffer_close(void);

/* The text-record index of a frame stream header. */
uint16_t textinfo_index_of(const uint8_t *header);
