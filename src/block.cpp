#include "block.h"

// Placeholder until block gravity lands.
int new_pipeline_block(void) { return KIND_BLOCK; }
void drop_column(BLOCK *, BLOCK *, float) {}
void update_blocks(STATE *) {}
