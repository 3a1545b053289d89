/*
 * admonitor.main.cpp - the monitor client program.
 */
#include "report_main.h"

int main(int argc, char **argv)
{
    return report_main(argc, argv);
}
