/*
 * board_warnings.h - a board that shows every warning the driver-assistance
 * engine has, for the launcher's runs with the user's own video.
 *
 * The engine warns of lane departures, forward collisions, a short headway,
 * the car ahead starting off and pedestrians. On a board as it leaves the
 * factory the pedestrian warning is neither offered (feature.cfg on the
 * card: uPdEnable 0) nor switched on (the user setup's usPd_On 0); the
 * others are on. A video run is for seeing the engine's warnings, so before
 * power-on the launcher offers and switches on every one of them.
 */
#pragma once

#include <string>

/* The engine's warnings and the user-setup switch ("SECTION.key") of each. */
struct BoardWarning {
    const char *what;
    const char *setup_key;
};
extern const BoardWarning kBoardWarnings[4];

/* Before power-on: the user setup on NAND switches every warning on
 * (torvan's own defaults otherwise, written by the warnsetup program); the
 * launcher offers the pedestrian warning in feature.cfg on the card with
 * the scenario's other settings (Board::put_settings). false with the
 * reason in err. */
bool board_switch_every_warning_on(std::string &err);

/* After the run: which warnings the board ran with, as the user setup torvan
 * saved on NAND and the card's feature switches have them:
 * "lane departure, forward collision and headway, front car start, pedestrian"
 * (a warning switched off is named with "off"). A setup file larger than
 * torvan writes one is not read, and said after them. */
std::string board_warnings_on();
