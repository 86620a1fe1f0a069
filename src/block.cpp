#include "block.h"

#include <cstdint>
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

// One column's groups, from the top down; tells whether anything moved. A
// column in which nothing moved is left exactly as it was, so it stays still
// until a node is added or taken out.
static bool settle_column(BLOCK *top) {
    if (!top) return false;
    bool moved = false;
    BLOCK *cur = top;
    // Groups are handled from the top down, so each upper group's floor is
    // the lower node's top before that node moves.
    while (cur->next) {
        BLOCK *below = cur->next;
        if (below->z + STACKING_TOLERANCE > cur->z) {
            cur = below;
        } else {
            drop_column(top, cur, below->z + 1.0f);
            moved = true;
            top = cur = below;
        }
    }
    if (cur->z >= GROUND_TOLERANCE) {
        drop_column(top, cur, 0.0f);
        moved = true;
    }
    return moved;
}

// The columns that may move, one bit per cell, for one state at a time (the
// game plays one level at a time). A grid is at most 255 by 255 cells.
static const int ROW_WORDS = 4;
static uint64_t unsettled[255][ROW_WORDS];
static const STATE *watched;

void watch_columns(STATE *state) {
    watched = state;
    const LEVEL *level = state->level;
    for (int y = 0; y < 255; y++)
        for (int i = 0; i < ROW_WORDS; i++) {
            int first = i * 64;
            int count = level->w - first;
            uint64_t bits = count >= 64 ? ~0ULL : count > 0 ? (1ULL << count) - 1 : 0;
            unsettled[y][i] = y < level->h ? bits : 0;
        }
}

void forget_columns(STATE *state) {
    if (watched == state) watched = nullptr;
}

void column_changed(STATE *state, int x, int y) {
    if (state == watched) unsettled[y][x >> 6] |= 1ULL << (x & 63);
}

void update_blocks(STATE *state) {
    LEVEL *level = state->level;
    if (state != watched) {
        for (int y = 0; y < level->h; y++)
            for (int x = 0; x < level->w; x++) settle_column(state->columns[y][x]);
        return;
    }
    // Row by row, left to right, as over the whole grid: the columns do not
    // touch each other, but the order stays the one the game always had.
    for (int y = 0; y < level->h; y++)
        for (int i = 0; i < ROW_WORDS; i++) {
            uint64_t bits = unsettled[y][i];
            while (bits) {
                int x = i * 64 + __builtin_ctzll(bits);
                bits &= bits - 1;
                if (!settle_column(state->columns[y][x])) unsettled[y][i] &= ~(1ULL << (x & 63));
            }
        }
}
