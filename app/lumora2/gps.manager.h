/*
 * gps.manager.h - the GPS receiver task.
 *
 * GPSTask reads NMEA sentences from the GPS module on /dev/ttyAMA2, keeps
 * the last RMC fix in gRMC, sets the clock at the first fix of the run,
 * publishes status and speed, writes RMC sentences into the recording and
 * the PC information, and hands a driving-log sample over every 10 s.
 */
#pragma once

#include <stdint.h>

#define GPS_PORT "/dev/ttyAMA2"
#define GPS_POWER_PIN 137
#define GPS_SLOT_SIZE 128
#define GPS_SLOTS 8

/* The last RMC sentence as the fixed-width reader took it. */
typedef struct tagGPS_RMC {
    char id[7];         /* "$GPRMC" or "$GNRMC" */
    int32_t hour, minute, second; /* UTC */
    char status;        /* 'A' valid, 'V' not */
    double latitude;    /* ddmm.mmmm as written, negative for S */
    int32_t ns;
    double longitude;   /* dddmm.mmmm as written, negative for W */
    int32_t ew;
    int32_t speed;      /* km/h, 0 unless status is 'A' */
    int32_t course;     /* whole degrees */
    int32_t year, month, day; /* year of two digits */
} GPS_RMC;

#define GPS_GSV_BLOCKS 7
#define GPS_GSV_ENTRIES 4
typedef struct tagGPS_SAT {
    int32_t nr, elevation, azimuth, snr;
} GPS_SAT;
typedef struct tagGPS_GSV {
    int32_t messages;   /* of the last series */
    int32_t satellites; /* in view */
    GPS_SAT sat[GPS_GSV_BLOCKS][GPS_GSV_ENTRIES];
} GPS_GSV;

/* The position part of a GGA sentence as the fixed-width reader takes it. */
typedef struct tagGPS_GGA {
    char id[7];
    int32_t hour, minute, second; /* UTC */
    double latitude;              /* ddmm.mmmm as written, negative for S */
    int32_t ns;
    double longitude;             /* dddmm.mmmm as written, negative for W */
    int32_t ew;
} GPS_GGA;

/* A GSA sentence: its identifier only. */
typedef struct tagGPS_GSA {
    char id[7];
} GPS_GSA;

/* A ZDA sentence: UTC date and time with the local zone. */
typedef struct tagGPS_ZDA {
    char id[7];
    int32_t hour, minute, second;
    int32_t day, month, year; /* year of four digits */
    int32_t zone_hours, zone_minutes;
} GPS_ZDA;

extern GPS_RMC gRMC; /* the GPS task's alone; others use the getters */
extern GPS_GSV gGSV;
extern GPS_GGA gGGA;
extern GPS_GSA gGSA;
extern GPS_ZDA gZDA;

/* GPIO 137, the GPS module's power: 0, or -1 when it cannot be driven. */
int hlx_gps_power_ctrl(int on);
/* Powers the module and starts the task: 1 started or already running, 0
 * no thread, -1 the thread could not be made. */
int GpsManageStart(void);
/* Ends the task and waits for it (within about a second). 0. */
int GpsManageStop(void);
int gps_set_sd_status(int enable);
int gps_dit_enable(void);
int gps_dit_disable(void);
/* The status character of the last RMC sentence ('A' fix, 'V' none). */
int gps_get_status(void);
/* The speed of the last RMC sentence, km/h. */
int gps_get_speed(void);
/* 0 no fix, 1 fix found, 2 fix settled. */
int gps_get_fix_state(void);

/* The sentence readers of the task, for its tests. */
int nmea_checksum_ok(const char *sentence);
int parsing_RMC(const char *sentence, int length);
int parsing_GSV(const char *sentence, int length);
int gps_parse_sentence(const char *sentence, int length);

/* Readers and dumps the running task does not use (gps_parse_sentence
 * takes RMC and GSV only). Each reader returns 1. */
int parsing_GGA(const char *sentence, int length);
int parsing_GSA(const char *sentence, int length);
int parsing_ZDA(const char *sentence, int length);
/* Prints gRMC between two rule lines headed by title. */
void dump_RMC(const char *title);
/* Print hooks of the GGA and ZDA records: they print nothing. */
void dump_GGA(const char *title);
void dump_ZDA(const char *title);

/* What the GPS task keeps besides gRMC (read by tests). */
typedef struct tagGPS_FIGURES {
    float knots, mph, kmh;
    int32_t satellites_in_view;
    int32_t fix_quality;
} GPS_FIGURES;
void gps_update_from_nmea(const char *sentence, GPS_FIGURES *figures, int verbose);
GPS_FIGURES gps_get_figures(void);
