#include "aldumb.h"

// Placeholder until the stream player lands.
AL_DUH_PLAYER *al_start_duh(DUH *, int, long, float, long, int) { return nullptr; }
int al_poll_duh(AL_DUH_PLAYER *) { return 0; }
void al_stop_duh(AL_DUH_PLAYER *) {}
