// The player's cursor: turning, walking, falling, dropping and digging.
#pragma once

#include "records.h"

// One tick of the cursor with the given keys held.
void update_player(STATE *state, INPUT input);
void try_to_move(STATE *state, uint8_t dir);
