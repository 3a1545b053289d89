/*
 * lmx_mcu_manual.h - the manual test console (option -m).
 *
 * A line console on standard input with which a tester sets the power
 * command the link sends. Runs on the main thread; the link, status and
 * watchdog threads go on meanwhile.
 */
#pragma once

#include <cstdio>

int manual_main(int argc, char **argv);
void manual_print_banner(FILE *out);
void manual_power_menu(FILE *in, FILE *out);
/* The console on any pair of streams (manual_main uses stdin and stdout). */
int manual_run(FILE *in, FILE *out);
