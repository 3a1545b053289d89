/*
 * micom.receiver.h - torvan's side of the MCU link: the status receiver and
 * power policy (records from mculinkd through /tmp/mcu_fifo) and the
 * command sender.
 *
 * The receiver publishes the vehicle signals and the MCU speed in the shared
 * memory, keeps the latest readings for the user interface and the service
 * port, and decides parking, power-off, suspend and reset by posting power
 * messages on the application bus; the power loop sends the MCU commands.
 */
#pragma once

#include "kx/shm_records.h"

#include <stdint.h>

/* Power status of the policy. */
enum {
    MCU_POWER_OFF = 0,      /* power-off in progress: the policy does nothing more */
    MCU_POWER_NORMAL = 1,   /* at start */
    MCU_POWER_RES_RESET = 2, /* a resolution change asked for a reboot */
    MCU_POWER_PARKING = 4,
};

#define MCU_PARKING_MINUTES 120 /* parking recording time until the card says otherwise */
#define MCU_LINK_ERROR_MS 18000 /* a link in error longer than this resets the MCU */
#define MCU_IG_OFF_RECORDS 10   /* records of ignition off before the policy acts */
#define MCU_LOW_VOLT_RECORDS 600 /* records of low voltage in parking before power-off */
#define MCU_INSTALL_IG_OFF_S 60 /* ignition off in install mode before power-off */
#define MCU_HOST_BPLUS_GONE 500 /* host B+ ADC below this: the battery is gone */
#define MCU_SPEED_SAMPLES 10    /* GPS samples for learning the pulse factor */

/* Sends one MCU command (MCU_MSG_*) to mculinkd; 1. */
int mcu_msg_send(int id);

/* Loads the temperature limit, installs the temperature handler and starts
 * the receiver thread once; 0. */
int mcu_pipe_receive_start(void);
/* Ends the receiver thread and forgets its state (tests, restarts); the
 * next start begins afresh. */
void mcu_pipe_receive_stop(void);
/* Creates and opens the FIFO and the records; 1, or 0 when the FIFO cannot
 * be used (the SoC watchdog is then armed). */
int pipe_receiver_open(void);

/* Readings of the last record; 0 before the first. */
int get_mcu_fw_version(void);
int get_mcu_bplus_volt(void); /* 0.1 V */
int get_mcu_bplus_adc(void);
int get_mcu_ig_volt(void);    /* the ignition ADC value */
int get_mcu_temperature(void); /* degrees C */
int get_mcu_temperature_adc(void);
int get_mcu_turn_left(void);  /* 0/1 */
int get_mcu_turn_right(void);
int get_mcu_turn_left_adc(void);
int get_mcu_turn_right_adc(void);
int get_mcu_brake_adc(void);
int get_mcu_speed_pulse(void);
int get_mcu_power_command(void);
/* The last record as received (all zero before the first). */
McuStatusRecord mcu_last_status(void);

/* The policy's power status (MCU_POWER_*). */
int get_mcu_power_status(void);
void set_mcu_power_status(int status);
int is_mcu_parking_mode(void);

/* Records the receiver has handled since it started. */
unsigned long mcu_receiver_records(void);

/* The learnt speed-pulse calibration table (10 x {GPS speed, pulses}). */
typedef struct tagGPS_PULSE {
    uint16_t speed;
    uint16_t pulse;
} GPS_PULSE;
extern GPS_PULSE gpspulse[MCU_SPEED_SAMPLES];
extern int uSpeedKeepCnt;

/* Called once per record with the raw temperature ADC value. */
typedef int (*McuTempCallback)(int adc);
extern McuTempCallback mcu_temp_callback;
