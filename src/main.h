// The program shell: start-up, the play loop and the level sequence.
#pragma once

#include <allegro.h>

#include <cstdint>

#include "aldumb.h"
#include "datafile.h"
#include "records.h"

extern BITMAP *buffer;         // every frame and message screen is composed here
extern DUH *duh;               // the music, or null
extern AL_DUH_PLAYER *dp;      // its player, or null

// Logic ticks due, counted by the timer callback 100 times a second, and
// logic ticks run so far in the current attempt.
extern volatile int32_t true_time;
extern int32_t logic_time;

// The timer callback: counts real time in true_time and nothing else.
void timer_handler(void);

// Runs one attempt at a level at 100 logic ticks a second; returns 1 when
// the level ended by itself, KEY_ESC when the player quit it.
int play(STATE *state);

// Writes winners.txt with the addresses of the ending pictures; does nothing
// when the file cannot be created.
void output_winners_txt(void);

// Non-zero when a loaded data file holds the objects the game draws with.
int check_datafile(DATAFILE *d);

// The whole program; what main returns.
int hurdlemoor_main(int argc, char **argv);
