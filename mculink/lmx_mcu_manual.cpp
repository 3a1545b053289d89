/*
 * lmx_mcu_manual.cpp - the manual test console.
 *
 * DESIGN: lines are read after a poll of the input, 100 ms at a time, so
 * that a recorded SIGUSR1 is acted on while the console waits for a tester.
 */
#include "lmx_mcu_manual.h"

#include "lmx_mcu_jtp.h"
#include "lmx_mcu_main.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

constexpr const char *kFrame = "+------------------------------------------------------+";

/* One line into buf; false at the end of the input. */
bool read_line(FILE *in, char *buf, int size)
{
    // The 100 ms limit keeps signal checks going while nobody types: a timeout (0) or an
    // interrupted poll starts another round.
    for (;;) {
        struct pollfd pfd = {fileno(in), POLLIN, 0};
        int rc = poll(&pfd, 1, 100);
        mculinkd_check_signal();
        // poll also reports a hang-up as ready, so the end of a pipe reaches fgets, whose null
        // result becomes false.
        if (rc > 0)
            return fgets(buf, size, in) != nullptr;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

void print_menu(FILE *out)
{
    fprintf(out, "%s\n", kFrame);
    fprintf(out, "  mcu_test Run                                      \n");
    fprintf(out, "%s\n", kFrame);
    fprintf(out, " 0 : POWER_STATE_OFF                                    \n");
    fprintf(out, " 1 : POWER_STATE_ON                                    \n");
    fprintf(out, " 2 : POWER_STATE_REBOOT                                \n");
    fprintf(out, " 3 : POWER_STATE_SUSPEND                                               \n");
    fprintf(out, " 4 : POWER_STATE_PARKING                                               \n");
    fprintf(out, " 5 : POWER_STATE_MCU_RESET                                               \n");
    fprintf(out, " 6 : show                                               \n");
    fprintf(out, " q : quit                                               \n");
    fprintf(out, "%s\n", kFrame);
}

} // namespace

void manual_print_banner(FILE *out)
{
    fprintf(out, "\n");
    fprintf(out, "%s\n", kFrame);
    fprintf(out, "  MCU Test Application (Build : %s, %s)                 \n", __TIME__, __DATE__);
    fprintf(out, "%s\n", kFrame);
    fprintf(out, " %s                           \n", "cmd: 0 - mcu_test Run");
    fprintf(out, " %s                           \n", "cmd: q - quit");
    fprintf(out, "%s\n", kFrame);
}

// Each choice only stores the power command; the link thread puts it into its next request.
// Returns on q or at the end of input; in the latter case the caller's next read fails too, which
// ends the console.
void manual_power_menu(FILE *in, FILE *out)
{
    print_menu(out);
    char line[8];
    for (;;) {
        fprintf(out, "#> ");
        fflush(out);
        if (!read_line(in, line, sizeof(line)))
            return;
        // Only the first character counts, so "12" acts as 1, and an empty line just brings the
        // prompt back.
        switch (line[0]) {
        case '0':
            set_mcu_power_command(POWER_STATE_OFF);
            break;
        case '1':
            set_mcu_power_command(POWER_STATE_ON);
            break;
        case '2':
            set_mcu_power_command(POWER_STATE_REBOOT);
            break;
        case '3':
            set_mcu_power_command(POWER_STATE_SUSPEND);
            break;
        case '4':
            set_mcu_power_command(POWER_STATE_PARKING);
            break;
        case '5':
            // The menu digit is not the protocol value here: 5 stores POWER_STATE_MCU_RESET, which
            // is 7. The digits 0 to 4 match their values.
            set_mcu_power_command(POWER_STATE_MCU_RESET);
            break;
        case '6':
            fprintf(out, "get_mcu_power_command(%d)\n", get_mcu_power_command());
            break;
        case 'q':
            fprintf(out, "Quit..\n");
            return;
        case 'h':
            print_menu(out);
            break;
        default:
            break;
        }
    }
}

int manual_run(FILE *in, FILE *out)
{
    // Must stay ahead of the first read. With a buffer, one read could take in several lines, and
    // poll would then wait on an empty descriptor while they sat in stdio.
    setvbuf(in, nullptr, _IONBF, 0); /* the poll sees every line not yet read */
    manual_print_banner(out);
    char line[256];
    for (;;) {
        fprintf(out, "#> ");
        fflush(out);
        if (!read_line(in, line, sizeof(line)))
            return 0;
        if (line[0] == 'q') {
            fprintf(out, "Exit.\n");
            return 0;
        }
        if (line[0] == 'h') {
            manual_print_banner(out);
        } else if (strcmp(line, "0\n") == 0) {
            manual_power_menu(in, out);
            manual_print_banner(out);
        }
    }
}

// The options are already parsed, so the arguments go unused. After the return the start-up falls
// into its idle loop: quitting the console leaves the daemon running.
int manual_main(int, char **)
{
    return manual_run(stdin, stdout);
}
