/*
 * warnsetup - the user setup of a board whose driver switched every
 * driver-assistance warning on, written where torvan finds it at power-on.
 *
 *   warnsetup
 *
 * Writes the user setup file on the board's NAND (/mnt/config/data_setup.cfg
 * under $KX_ROOT) as torvan's own code saves it: torvan's defaults, with the
 * lane-departure, forward-collision (with its headway warning), front-car-
 * start and pedestrian switches on. torvan reads it at power-on when the
 * card holds no setup of its own, and saves it to the card. The pedestrian
 * switch holds only on a board whose feature switches offer the pedestrian
 * warning (feature.cfg on the card, uPdEnable = 1): elsewhere torvan's range
 * check turns it off. The launcher runs it before power-on for a run with
 * the user's own video.
 */
#include "system.cfg.h"
#include "system.setup.h"

#include <cstdio>

int main(int argc, char **)
{
    if (argc != 1) {
        fprintf(stderr, "usage: warnsetup (with $KX_ROOT the board root)\n");
        return 2;
    }
    DefaultSetupConfig();
    stUsetup.usLdw_On = 1;
    stUsetup.usFcw_On = 1;
    stUsetup.usBnw_On = 1;
    stUsetup.usPd_On = 1;
    if (StoreSetupConfig(SETUP_CFG_NAND) != 1) {
        fprintf(stderr, "warnsetup: cannot write %s\n", SETUP_CFG_NAND);
        return 1;
    }
    return 0;
}
