/*
 * avtpcast.main.cpp - the camera streaming tool program.
 */
#include "avtp.main.h"

int main(int argc, char **argv)
{
    return avtpcast_main(argc, argv);
}
