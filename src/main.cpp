#include "main.h"

DATAFILE *dat;
BITMAP *buffer;
DUH *duh;
AL_DUH_PLAYER *dp;

// Placeholder until start-up lands.
int check_datafile(DATAFILE *) { return 0; }
int hurdlemoor_main(int, char **) { return 1; }
