// The player's cursor: turning, walking, falling, dropping and digging.
#pragma once

#include "records.h"

void update_player(STATE *state);
void try_to_move(STATE *state, uint8_t dir);
