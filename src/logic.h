// The running game of one level and its logic tick.
#pragma once

#include "records.h"

// Builds a fresh state for a level, dealing its blocks from a copy of deal
// (the caller's deal is left as it was: the attempt's own goes on in
// state->deal). Null if level or deal is null or memory runs out.
STATE *init_state(LEVEL *level, const DEAL *deal);
void shut_down_state(STATE *state);

// One logic tick with the given keys held; non-zero (1) on the tick that
// ends the level.
int update_logic(STATE *state, INPUT input);

// A deep copy of from, which from then on runs exactly as from would and
// independently of it. to, when not null, is a state to copy into: its
// storage is reused (a state of the same level that has held as many blocks
// and sheep needs no new memory), so that an attempt can be rewound again
// and again. Returns the copy (to itself when given), or null when memory
// runs out; a state given as to can then only be freed or copied into again.
STATE *copy_state(STATE *to, const STATE *from);

// For a state that shows a level while the level is being edited (it runs
// no tick): bring it up to date with level, of the size the state was built
// at, wherever its record now is. 0 when the size differs or memory runs
// out; the state is then to be built afresh.
//   rebuild_column: the column of cell (x, y) as init_state builds it.
//   relink_blowers: the blower index, from the level's blowers.
int rebuild_column(STATE *state, const LEVEL *level, int x, int y);
int relink_blowers(STATE *state, const LEVEL *level);
// The same for a level of any size (the origin stays): the columns of the
// cells in both sizes are kept as they are (rebuild_column those that
// changed), the new cells' are built, and the blower index, the watch on the
// columns and the sheep to come are as init_state makes them; the deal and
// the blocks dealt are kept. 0 when memory runs out; the state can then
// only be freed (it is built afresh).
int reshape_state(STATE *state, const LEVEL *level);
// Puts the cursor on cell (x, y) facing dir, standing on the column's top.
void place_cursor(STATE *state, int x, int y, int dir);

// Builds state->blower_cells; non-zero when the index is complete.
int create_blower_array(STATE *state);
void destroy_blower_array(STATE *state);
void free_blower_list(BLOWER_LIST *list);
