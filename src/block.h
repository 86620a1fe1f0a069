// Block gravity and the pipeline of blocks to come.
#pragma once

#include "records.h"

// A random kind for the pipeline: 1, 4, 5, 6 or 7, never ground.
int new_pipeline_block(void);

// How many times new_pipeline_block has drawn from rand() so far; each call
// draws exactly once.
int64_t pipeline_draws(void);

// After the first block of the pipeline has been used: moves the rest up,
// draws a new last one and starts the display's slide.
void advance_pipeline(STATE *state);

// Moves one unsupported group (top down to bottom) by one tick of gravity,
// landing it on floor if it gets there.
void drop_column(BLOCK *top, BLOCK *bottom, float floor);

// One tick of gravity over every column in which something can fall.
void update_blocks(STATE *state);

// The block module keeps, for the state being played, a record of the
// columns in which something may still fall, so that a tick costs what moves
// rather than the whole grid. Whatever adds a node to a column or takes one
// out of it must say so, or the column may never be looked at again.
// A state it is not told about (one built by hand) has every column visited.

// Starts the record for a freshly built state: every column is looked at once.
void watch_columns(STATE *state);
// Ends it; called before the state is freed.
void forget_columns(STATE *state);
// A node was added to or taken from the column of cell (x, y).
void column_changed(STATE *state, int x, int y);
