/* The setup records are read by C programs too: the header must compile as C
 * with the same layout. */
#include "kx/setup_records.h"

_Static_assert(sizeof(CFG_SETUP) == 220, "CFG_SETUP in C");
_Static_assert(sizeof(MFT_SETUP) == 82, "MFT_SETUP in C");
_Static_assert(offsetof(CFG_SETUP, usTimeZone) == 158, "usTimeZone in C");

int setup_records_c_size(void)
{
    return (int)(sizeof(CFG_SETUP) + sizeof(MFT_SETUP));
}
