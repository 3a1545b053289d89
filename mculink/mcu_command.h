/*
 * mcu_command.h - shell commands of mculinkd through the command server.
 *
 * The daemon's few commands (the voice prompt before a watchdog reset, the
 * card unmount of the power-down) go to the board's command server on the
 * command queue, as requests of the daemon's own type, so that torvan's
 * runner never sees their answers.
 */
#pragma once

#define MCU_CMD_REQUEST 4001 /* mculinkd -> command server */
#define MCU_CMD_ANSWER 5001  /* command server -> mculinkd */

/* Runs one command: 0 once its own answer came back, -1 when it was too
 * long, could not be sent or no answer came within the settings' bound. */
int mcu_system_command(const char *command);
