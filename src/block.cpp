#include "block.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc.h"

static const float GRAVITY = 0.007f;
static const float STACKING_TOLERANCE = 1.00001f;
static const float GROUND_TOLERANCE = 0.00001f;

int new_pipeline_block(DEAL *deal) {
    int t = (deal_next(deal) >> 8) & 7;
    return (t & 4) ? t : KIND_BLOCK;
}

void advance_pipeline(STATE *state) {
    for (int i = 0; i < 4; i++) state->pipeline[i] = state->pipeline[i + 1];
    state->pipeline[4] = (uint8_t)new_pipeline_block(&state->deal);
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

// The columns that may move: one bit per cell, each row in whole 64-bit
// words.
static int row_words(int w) { return (w + 63) / 64; }

int watch_columns(STATE *state) {
    int words = row_words(state->w);
    size_t size = sizeof(uint64_t) * (size_t)words * state->h;
    if (!state->unsettled) {
        // A grid of no cells still gets a record, so that it counts as watched.
        state->unsettled = (uint64_t *)hm_malloc(size ? size : 1);
        if (!state->unsettled) return 0;
    }
    for (int y = 0; y < state->h; y++)
        for (int i = 0; i < words; i++) {
            int count = state->w - i * 64;
            state->unsettled[y * words + i] = count >= 64 ? ~0ULL : (1ULL << count) - 1;
        }
    return 1;
}

void forget_columns(STATE *state) {
    free(state->unsettled);
    state->unsettled = nullptr;
}

int copy_watch(STATE *to, const STATE *from) {
    if (!from->unsettled) {
        forget_columns(to);
        return 1;
    }
    if (!to->unsettled && !watch_columns(to)) return 0;
    memcpy(to->unsettled, from->unsettled, sizeof(uint64_t) * (size_t)row_words(from->w) * from->h);
    return 1;
}

void column_changed(STATE *state, int x, int y) {
    if (state->unsettled) state->unsettled[y * row_words(state->w) + (x >> 6)] |= 1ULL << (x & 63);
    state->columns_version++;
}

// A state's versions start at a multiple of 2^32 of its own and count up
// from there: only states being made or copied, not every tick, touch the
// counter the threads share.
void new_columns_version(STATE *state) {
    static std::atomic<uint64_t> made{0};
    state->columns_version = (made.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

void update_blocks(STATE *state) {
    LEVEL *level = state->level;
    if (!state->unsettled) {
        for (int y = 0; y < level->h; y++)
            for (int x = 0; x < level->w; x++)
                if (settle_column(state->columns[y][x])) state->columns_version++;
        return;
    }
    // Row by row, left to right, as over the whole grid: the columns do not
    // touch each other, but the order stays the one the game always had.
    int words = row_words(state->w);
    for (int y = 0; y < level->h; y++)
        for (int i = 0; i < words; i++) {
            uint64_t *word = &state->unsettled[y * words + i];
            uint64_t bits = *word;
            while (bits) {
                int x = i * 64 + __builtin_ctzll(bits);
                bits &= bits - 1;
                if (settle_column(state->columns[y][x]))
                    state->columns_version++;
                else
                    *word &= ~(1ULL << (x & 63));
            }
        }
}
