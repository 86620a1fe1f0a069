#include "player.h"

// Placeholder until the cursor lands.
void update_player(STATE *) {}
void try_to_move(STATE *, uint8_t) {}
