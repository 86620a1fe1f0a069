#include "block.h"

#include <cstdlib>

static const float GRAVITY = 0.007f;
static const float STACKING_TOLERANCE = 1.00001f;
static const float GROUND_TOLERANCE = 0.00001f;

// Draws of rand() made for the pipeline since the program started: the
// number to skip to deal an attempt's blocks again.
static int64_t draws;

int new_pipeline_block(void) {
    draws++;
    int t = (rand() >> 8) & 7;
    return (t & 4) ? t : KIND_BLOCK;
}

int64_t pipeline_draws(void) { return draws; }

void advance_pipeline(STATE *state) {
    for (int i = 0; i < 4; i++) state->pipeline[i] = state->pipeline[i + 1];
    state->pipeline[4] = (uint8_t)new_pipeline_block();
    state->pipeline_shift += 1.0f;
}

void drop_column(BLOCK *top, BLOCK *bottom, float floor) {
    top->vz = top->vz - GRAVITY;
    top->z = top->z + top->vz;
    // The group is rigid: whatever the lower nodes were doing, they now hang
    // exactly one unit apart below the top and share its speed.
    for (BLOCK *above = top; above != bottom; above = above->next) {
        BLOCK *node = above->next;
        node->vz = above->vz;
        node->z = above->z - 1.0f;
    }
    if (bottom->z < floor) {
        float d = floor - bottom->z;
        bottom->z = floor;
        bottom->vz = 0.0f;
        for (BLOCK *node = top; node != bottom; node = node->next) {
            node->z = node->z + d;
            node->vz = 0.0f;
        }
    }
}

void update_blocks(STATE *state) {
    LEVEL *level = state->level;
    for (int y = 0; y < level->h; y++) {
        for (int x = 0; x < level->w; x++) {
            BLOCK *top = state->columns[y][x];
            if (!top) continue;
            BLOCK *cur = top;
            // Groups are handled from the top down, so each upper group's
            // floor is the lower node's top before that node moves.
            while (cur->next) {
                BLOCK *below = cur->next;
                if (below->z + STACKING_TOLERANCE > cur->z) {
                    cur = below;
                } else {
                    drop_column(top, cur, below->z + 1.0f);
                    top = cur = below;
                }
            }
            if (cur->z >= GROUND_TOLERANCE) drop_column(top, cur, 0.0f);
        }
    }
}
