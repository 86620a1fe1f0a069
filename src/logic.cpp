#include "logic.h"

#include <cstdlib>

#include "alloc.h"
#include "block.h"
#include "player.h"
#include "sheep.h"

static void free_column(BLOCK *node) {
    while (node) {
        BLOCK *below = node->next;
        free(node);
        node = below;
    }
}

// Appends a resting node below *tail; 0 when memory runs out.
static int append_node(BLOCK ***tail, uint8_t kind, int z) {
    BLOCK *node = (BLOCK *)hm_malloc(sizeof(BLOCK));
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
static int build_column(BLOCK **head, int g, int b, int t) {
    BLOCK **tail = head;
    if (t != 0 && !append_node(&tail, (uint8_t)t, g + b)) return 0;
    for (int z = g + b - 1; z >= g; z--)
        if (!append_node(&tail, KIND_BLOCK, z)) return 0;
    for (int z = g - 1; z >= 0; z--)
        if (!append_node(&tail, KIND_GROUND, z)) return 0;
    return 1;
}

STATE *init_state(LEVEL *level) {
    if (!level) return nullptr;
    STATE *state = (STATE *)hm_malloc(sizeof(STATE));
    if (!state) return nullptr;
    *state = STATE{};
    state->level = level;
    int w = level->w, h = level->h;

    // Every pointer is nulled before anything hangs on it, so a state that
    // runs out of memory half-way can always be freed.
    state->columns = (BLOCK ***)hm_malloc(h * sizeof(BLOCK **));
    if (!state->columns) goto fail;
    for (int y = 0; y < h; y++) state->columns[y] = nullptr;
    for (int y = 0; y < h; y++) {
        BLOCK **row = (BLOCK **)hm_malloc(w * sizeof(BLOCK *));
        if (!row) goto fail;
        for (int x = 0; x < w; x++) row[x] = nullptr;
        state->columns[y] = row;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (!build_column(&state->columns[y][x], level->ground[y][x], level->blocks[y][x],
                              level->top[y][x]))
                goto fail;

    if (!create_blower_array(state)) goto fail;

    state->sheep_left = level->num_sheep;
    state->release_timer = level->sheep_delay;
    state->player_x = level->player_x;
    state->player_y = level->player_y;
    state->player_dir = level->player_dir;
    {
        BLOCK *start = state->columns[state->player_y][state->player_x];
        state->player_z = start ? (int)(start->z + 1.0f) : 0;
    }
    state->end_timer = 128;
    for (int i = 0; i < 5; i++) state->pipeline[i] = (uint8_t)new_pipeline_block();
    watch_columns(state);
    return state;

fail:
    shut_down_state(state);
    return nullptr;
}

void shut_down_state(STATE *state) {
    if (!state) return;
    forget_columns(state);
    if (state->columns) {
        for (int y = 0; y < state->level->h; y++) {
            BLOCK **row = state->columns[y];
            if (!row) continue;
            for (int x = 0; x < state->level->w; x++) free_column(row[x]);
            free(row);
        }
        free(state->columns);
    }
    destroy_blower_array(state);
    SHEEP *s = state->sheep;
    while (s) {
        SHEEP *older = s->next;
        free(s);
        s = older;
    }
    free(state);
}

int update_logic(STATE *state, INPUT input) {
    state->tick++;
    update_player(state, input);
    update_blocks(state);
    return update_sheep(state);
}

int create_blower_array(STATE *state) {
    LEVEL *level = state->level;
    int w = level->w, h = level->h;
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
    for (int y = 0; y < state->level->h; y++) {
        if (!cells[y]) continue;
        for (int x = 0; x < state->level->w; x++) free_blower_list(cells[y][x]);
        free(cells[y]);
    }
    free(cells);
    state->blower_cells = nullptr;
}

void free_blower_list(BLOWER_LIST *list) {
    while (list) {
        BLOWER_LIST *next = list->next;
        free(list);
        list = next;
    }
}
