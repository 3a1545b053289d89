/*
 * kx_recorder.h - the recorder in a test's own process: the command server
 * beside it, the sound thread, a card in the slot with the disk manager and
 * the file manager, the media layer at a small picture size and the record
 * manager, as start-up brings them up; and what tests ask of it.
 */
#pragma once

#include "kx_test.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kxtest {

class RecorderTest : public BoardTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    /* The card (capacity and cluster, 0 for the defaults), the disk manager
     * on it and, when the card is ready, the file manager. */
    void card(uint64_t capacity = 0, uint32_t cluster = 0);
    /* The media layer at 320x240 and the record manager. */
    void recorder();
    /* Ready and the silent start, as at start-up; true once both are
     * handled and a normal file takes frames. */
    bool start_recording();

    /* The sounds played, as "1606:inf_start.pcm". */
    std::vector<std::string> sounds();
    bool played(const std::string &sound);
    /* Host paths of a board folder's files with the extension, sorted. */
    std::vector<std::string> files(const char *folder, const char *ext = ".avi");
    /* Frames of the normal writer's open file, -1 without one. */
    int front_frames_written();
    /* Front frames of the event writer's open file, -1 without one. */
    int event_frames_written();

    pid_t cmdserver_ = -1;
};

/* Host paths of a host folder's files with the extension, sorted. */
std::vector<std::string> files_with(const std::string &dir, const char *ext);
/* The wall clock in seconds. */
double wall_clock();

} // namespace kxtest
