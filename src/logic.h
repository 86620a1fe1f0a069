// The running game of one level and its logic tick.
#pragma once

#include "records.h"

// Builds a fresh state for a level; null if level is null or memory runs out.
STATE *init_state(LEVEL *level);
void shut_down_state(STATE *state);

// One logic tick with the given keys held; non-zero (1) on the tick that
// ends the level.
int update_logic(STATE *state, INPUT input);

// Builds state->blower_cells; non-zero when the index is complete.
int create_blower_array(STATE *state);
void destroy_blower_array(STATE *state);
void free_blower_list(BLOWER_LIST *list);
