// The program shell: start-up, the play loop and the level sequence.
#pragma once

#include <allegro.h>

#include "aldumb.h"
#include "records.h"

extern DATAFILE *dat;          // the resource data file
extern BITMAP *buffer;         // every frame and message screen is composed here
extern DUH *duh;               // the music, or null
extern AL_DUH_PLAYER *dp;      // its player, or null

// Non-zero when a loaded data file holds the objects the game draws with.
int check_datafile(DATAFILE *d);

// The whole program; what main returns.
int hurdlemoor_main(int argc, char **argv);
