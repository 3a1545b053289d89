/*
 * io.h - bring-up and shutdown of the devices, board revision, accessory power.
 */
#pragma once

int io_open_all(void);
int io_close(void);
int check_pcb_rev(void);
int get_pcb_rev(void);
int get_lcd_rev(void);
int acc_callback(void);
