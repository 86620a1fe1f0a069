#include "logic.h"

#include <cstdlib>

#include "alloc.h"
#include "block.h"
#include "player.h"
#include "sheep.h"

// Appends a resting node below *tail; 0 when memory runs out.
static int append_node(STATE *state, BLOCK ***tail, uint8_t kind, int z) {
    BLOCK *node = reuse_spare(&state->spare_blocks);
    if (!node) return 0;
    node->next = nullptr;
    node->kind = kind;
    node->z = (float)z;
    node->vz = 0.0f;
    **tail = node;
    *tail = &node->next;
    return 1;
}

// Builds one cell's column from the highest piece down. A failure leaves the
// part built so far properly ended, so that it can be freed with the state.
static int build_column(STATE *state, BLOCK **head, int g, int b, int t) {
    BLOCK **tail = head;
    if (t != 0 && !append_node(state, &tail, (uint8_t)t, g + b)) return 0;
    for (int z = g + b - 1; z >= g; z--)
        if (!append_node(state, &tail, KIND_BLOCK, z)) return 0;
    for (int z = g - 1; z >= 0; z--)
        if (!append_node(state, &tail, KIND_GROUND, z)) return 0;
    return 1;
}

static void free_columns(STATE *state);

// The grid of column heads at the state's size, every head null; when memory
// runs out, no grid at all. Every pointer is nulled before anything hangs on
// it, so that a state is whole at every step.
static int make_columns(STATE *state) {
    int w = state->w, h = state->h;
    state->columns = (BLOCK ***)hm_malloc(h * sizeof(BLOCK **));
    if (!state->columns) return 0;
    for (int y = 0; y < h; y++) state->columns[y] = nullptr;
    for (int y = 0; y < h; y++) {
        BLOCK **row = (BLOCK **)hm_malloc(w * sizeof(BLOCK *));
        if (!row) {
            free_columns(state);
            return 0;
        }
        for (int x = 0; x < w; x++) row[x] = nullptr;
        state->columns[y] = row;
    }
    return 1;
}

static void free_columns(STATE *state) {
    if (!state->columns) return;
    for (int y = 0; y < state->h; y++) {
        BLOCK **row = state->columns[y];
        if (!row) continue;
        for (int x = 0; x < state->w; x++) free_chain(row[x]);
        free(row);
    }
    free(state->columns);
    state->columns = nullptr;
}

STATE *init_state(LEVEL *level, const DEAL *deal) {
    if (!level || !deal) return nullptr;
    STATE *state = (STATE *)hm_malloc(sizeof(STATE));
    if (!state) return nullptr;
    *state = STATE{};
    state->level = level;
    state->w = level->w;
    state->h = level->h;

    if (!make_columns(state)) goto fail;
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++)
            if (!build_column(state, &state->columns[y][x], level->ground[y][x], level->blocks[y][x],
                              level->top[y][x]))
                goto fail;

    if (!create_blower_array(state)) goto fail;
    if (!watch_columns(state)) goto fail;
    new_columns_version(state);

    state->sheep_left = level->num_sheep;
    state->release_timer = level->sheep_delay;
    place_cursor(state, level->player_x, level->player_y, level->player_dir);
    state->end_timer = 128;
    state->deal = *deal;
    for (int i = 0; i < 5; i++) state->pipeline[i] = (uint8_t)new_pipeline_block(&state->deal);
    return state;

fail:
    shut_down_state(state);
    return nullptr;
}

void shut_down_state(STATE *state) {
    if (!state) return;
    forget_columns(state);
    free_columns(state);
    destroy_blower_array(state);
    free_chain(state->sheep);
    free_chain(state->spare_sheep);
    free_chain(state->spare_blocks);
    free(state);
}

int update_logic(STATE *state, INPUT input) {
    state->tick++;
    update_player(state, input);
    update_blocks(state);
    return update_sheep(state);
}

// ---- Copies -----------------------------------------------------------------

// Makes the column at *head hold from's nodes, reusing the nodes already
// there; those left over are put aside. On failure the column is still
// properly ended.
static int copy_column(STATE *state, BLOCK **head, const BLOCK *from) {
    BLOCK **link = head;
    for (; from; from = from->next) {
        BLOCK *node = *link;
        if (!node) {
            node = reuse_spare(&state->spare_blocks);
            if (!node) return 0;
            node->next = nullptr;
            *link = node;
        }
        node->kind = from->kind;
        node->z = from->z;
        node->vz = from->vz;
        link = &node->next;
    }
    give_spares(&state->spare_blocks, *link);
    *link = nullptr;
    return 1;
}

// The same for the sheep, newest first, with their links both ways.
static int copy_sheep(STATE *state, const SHEEP *from) {
    SHEEP **link = &state->sheep;
    SHEEP *newer = nullptr;
    for (; from; from = from->next) {
        SHEEP *s = *link;
        if (!s) {
            s = reuse_spare(&state->spare_sheep);
            if (!s) return 0;
            s->next = nullptr;
            *link = s;
        }
        s->prev = newer;
        s->x = from->x;
        s->y = from->y;
        s->z = from->z;
        s->vx = from->vx;
        s->vy = from->vy;
        s->vz = from->vz;
        newer = s;
        link = &s->next;
    }
    give_spares(&state->spare_sheep, *link);
    *link = nullptr;
    return 1;
}

STATE *copy_state(STATE *to, const STATE *from) {
    STATE *made = nullptr;
    if (!to) {
        to = made = (STATE *)hm_malloc(sizeof(STATE));
        if (!to) return nullptr;
        *to = STATE{};
    }
    // Grids of another size are dropped, an index of another level too; what
    // stays is of from's level and size.
    if (to->w != from->w || to->h != from->h) {
        if (to->columns)
            for (int y = 0; y < to->h; y++)
                if (to->columns[y])
                    for (int x = 0; x < to->w; x++) {
                        give_spares(&to->spare_blocks, to->columns[y][x]);
                        to->columns[y][x] = nullptr;
                    }
        free_columns(to);
        destroy_blower_array(to);
        forget_columns(to);
    } else if (to->level != from->level) {
        destroy_blower_array(to);
    }
    to->level = from->level;
    to->w = from->w;
    to->h = from->h;
    if (!to->columns && !make_columns(to)) goto fail;
    if (!to->blower_cells && !create_blower_array(to)) goto fail;
    for (int y = 0; y < from->h; y++)
        for (int x = 0; x < from->w; x++)
            if (!copy_column(to, &to->columns[y][x], from->columns[y][x])) goto fail;
    if (!copy_sheep(to, from->sheep) || !copy_watch(to, from)) goto fail;
    {
        // Everything else is plain values.
        STATE owned = *to;
        *to = *from;
        to->columns = owned.columns;
        to->blower_cells = owned.blower_cells;
        to->sheep = owned.sheep;
        to->unsettled = owned.unsettled;
        to->spare_blocks = owned.spare_blocks;
        to->spare_sheep = owned.spare_sheep;
    }
    new_columns_version(to);
    return to;

fail:
    // An index left half-made would be taken for a whole one next time.
    destroy_blower_array(to);
    new_columns_version(to);
    if (made) shut_down_state(made);
    return nullptr;
}

// ---- A state that follows a level being edited ----------------------------

int rebuild_column(STATE *state, const LEVEL *level, int x, int y) {
    if (level->w != state->w || level->h != state->h || x < 0 || y < 0 || x >= state->w || y >= state->h)
        return 0;
    // The state only reads its level.
    state->level = const_cast<LEVEL *>(level);
    BLOCK *head = nullptr;
    if (!build_column(state, &head, level->ground[y][x], level->blocks[y][x], level->top[y][x])) {
        give_spares(&state->spare_blocks, head);
        return 0;
    }
    give_spares(&state->spare_blocks, state->columns[y][x]);
    state->columns[y][x] = head;
    column_changed(state, x, y);
    return 1;
}

int relink_blowers(STATE *state, const LEVEL *level) {
    if (level->w != state->w || level->h != state->h) return 0;
    destroy_blower_array(state);
    state->level = const_cast<LEVEL *>(level);
    state->columns_version++;
    if (create_blower_array(state)) return 1;
    destroy_blower_array(state);
    return 0;
}

int reshape_state(STATE *state, const LEVEL *level) {
    int ow = state->w, oh = state->h, w = level->w, h = level->h;
    // Whatever it gets done before a failure, the state is no longer the one
    // drawn before.
    new_columns_version(state);
    if (w != ow || h != oh) {
        // The new grid is made whole before the old one is let go, so that a
        // failure leaves the state as it was.
        BLOCK ***columns = (BLOCK ***)hm_malloc(h * sizeof(BLOCK **));
        if (!columns) return 0;
        int made = 0;
        for (; made < h; made++) {
            columns[made] = (BLOCK **)hm_malloc(w * sizeof(BLOCK *));
            if (!columns[made]) break;
            for (int x = 0; x < w; x++) columns[made][x] = nullptr;
        }
        bool ok = made == h;
        for (int y = 0; ok && y < h; y++)
            for (int x = 0; ok && x < w; x++)
                if (x >= ow || y >= oh)
                    ok = build_column(state, &columns[y][x], level->ground[y][x], level->blocks[y][x],
                                      level->top[y][x]);
        if (!ok) {
            for (int y = 0; y < made; y++) {
                for (int x = 0; x < w; x++)
                    if (x >= ow || y >= oh) give_spares(&state->spare_blocks, columns[y][x]);
                free(columns[y]);
            }
            free(columns);
            return 0;
        }
        for (int y = 0; y < oh; y++) {
            for (int x = 0; x < ow; x++) {
                if (x < w && y < h)
                    columns[y][x] = state->columns[y][x];
                else
                    give_spares(&state->spare_blocks, state->columns[y][x]);
            }
            free(state->columns[y]);
        }
        free(state->columns);
        // The blower index and the watch go with the old size.
        destroy_blower_array(state);
        forget_columns(state);
        state->columns = columns;
        state->w = (uint8_t)w;
        state->h = (uint8_t)h;
    }
    state->level = const_cast<LEVEL *>(level);
    // A grid without its index or its watch still frees and draws whole; the
    // caller builds afresh.
    if (!relink_blowers(state, level)) return 0;
    if (!watch_columns(state)) return 0;
    state->sheep_left = level->num_sheep;
    state->release_timer = level->sheep_delay;
    return 1;
}

void place_cursor(STATE *state, int x, int y, int dir) {
    state->player_x = x;
    state->player_y = y;
    state->player_dir = (uint8_t)dir;
    // The surface of a column at rest: the top node's bottom, plus one.
    BLOCK *top = state->columns[y][x];
    state->player_z = top ? (int)(top->z + 1.0f) : 0;
}

// ---- The blower index -------------------------------------------------------

int create_blower_array(STATE *state) {
    LEVEL *level = state->level;
    int w = state->w, h = state->h;
    BLOWER_LIST ***cells = (BLOWER_LIST ***)hm_malloc(h * sizeof(BLOWER_LIST **));
    state->blower_cells = cells;
    if (!cells) return 0;
    for (int y = 0; y < h; y++) cells[y] = nullptr;
    for (int y = 0; y < h; y++) {
        cells[y] = (BLOWER_LIST **)hm_malloc(w * sizeof(BLOWER_LIST *));
        if (!cells[y]) {
            destroy_blower_array(state);
            return 0;
        }
        for (int x = 0; x < w; x++) cells[y][x] = nullptr;
    }
    for (int i = 0; i < level->num_blowers; i++) {
        BLOWER *blower = &level->blowers[i];
        // The loader refuses such a blower; never write outside the grid.
        if (blower->x >= w || blower->y >= h) continue;
        BLOWER_LIST *node = (BLOWER_LIST *)hm_malloc(sizeof(BLOWER_LIST));
        if (!node) return 0;
        node->blower = blower;
        node->next = cells[blower->y][blower->x];
        cells[blower->y][blower->x] = node;
    }
    return 1;
}

void destroy_blower_array(STATE *state) {
    BLOWER_LIST ***cells = state->blower_cells;
    if (!cells) return;
    for (int y = 0; y < state->h; y++) {
        if (!cells[y]) continue;
        for (int x = 0; x < state->w; x++) free_blower_list(cells[y][x]);
        free(cells[y]);
    }
    free(cells);
    state->blower_cells = nullptr;
}

void free_blower_list(BLOWER_LIST *list) { free_chain(list); }
