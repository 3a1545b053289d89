/*
 * io.cpp - bring-up and shutdown of the devices, board revision, accessory power.
 *
 * For now the G-sensor and the least that torvan's start-up and shutdown
 * need of the other devices: the GPS receiver and the speed monitor start
 * with the devices.
 */
#include "io.h"

#include "gps.manager.h"
#include "io.gsensor.h"
#include "vss.control.h"

int io_open_all(void)
{
    open_gsensor();
    GpsManageStart();
    open_vsscontrol();
    return 0;
}

int io_close(void)
{
    GpsManageStop();
    close_gsensor();
    return 0;
}

int check_pcb_rev(void)
{
    return 1;
}

int get_pcb_rev(void)
{
    return 0;
}

int get_lcd_rev(void)
{
    return 0;
}

int acc_callback(void)
{
    return 0;
}
