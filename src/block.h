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

// One tick of gravity over every column.
void update_blocks(STATE *state);
