/*
 * card_history.h - a card that has been in use: recordings of earlier days
 * put on the simulated card before the board starts, as the recorder would
 * have left them (closed AVI files named by their time, in the normal and
 * event folders).
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct CardHistory {
    uint64_t event_bytes = 0;   /* about this much in the event folder */
    uint64_t normal_margin = 0; /* the normal folder is filled to this much below its share */
    time_t ends_at = 0;         /* the last recording ends before this */
};

/* Writes the history onto the inserted card (not mounted: the card is
 * mounted for a moment to learn its free space, as the file manager will
 * see it); the board paths of the files written, oldest first. */
bool card_history_write(const CardHistory &h, std::vector<std::string> &normal,
                        std::vector<std::string> &event, std::string &err);

/* Writes count short closed recordings of the hour before ends_at onto the
 * inserted card, as a card in daily use holds them: count in the normal
 * folder a minute apart, and every third minute one in the event folder;
 * small pictures, so that the player on the screen starts at once. The board
 * paths written, oldest first. Both never write over a recording the card
 * holds: a name taken moves the recording to the next free second. */
bool card_recent_write(int count, time_t ends_at, std::vector<std::string> &normal,
                       std::vector<std::string> &event, std::string &err);
