/*
 * mculinkd - the MCU link and power daemon.
 */
#include "lmx_mcu_main.h"

int main(int argc, char **argv)
{
    return mculinkd_main(argc, argv);
}
