// Block gravity and the pipeline of blocks to come.
#pragma once

#include "records.h"

// A random kind for the pipeline drawn from the deal: 1, 4, 5, 6 or 7, never
// ground. Each call takes exactly one draw.
int new_pipeline_block(DEAL *deal);

// After the first block of the pipeline has been used: moves the rest up,
// draws a new last one from the state's deal and starts the display's slide.
void advance_pipeline(STATE *state);

// Moves one unsupported group (top down to bottom) by one tick of gravity,
// landing it on floor if it gets there.
void drop_column(BLOCK *top, BLOCK *bottom, float floor);

// One tick of gravity over every column in which something can fall.
void update_blocks(STATE *state);

// The state keeps a record of the columns in which something may still fall
// (`unsettled`), so that a tick costs what moves rather than the whole grid.
// Whatever adds a node to a column or takes one out of it must say so, or
// the column may never be looked at again. A state without the record (one
// built by hand) has every column visited.

// Starts the record (made at the state's size, w by h, when it has none):
// every column is looked at once. 0 when memory runs out.
int watch_columns(STATE *state);
// Ends it: frees the record.
void forget_columns(STATE *state);
// Makes to's record the same as from's (of the same size); 0 when memory
// runs out.
int copy_watch(STATE *to, const STATE *from);
// A node was added to or taken from the column of cell (x, y).
void column_changed(STATE *state, int x, int y);
// Gives the state a columns_version no other state has had: for a state
// made, copied into or rebuilt.
void new_columns_version(STATE *state);
