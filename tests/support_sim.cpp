/*
 * Builds small levels from rows of digits, pairs a level with the state made from it, and rewrites
 * or reads single block columns. A Sim takes over the level it is given, so a test must not free
 * that level itself. Columns are handled from the top node down, both when set and when read.
 */
#include "support_sim.h"

#include <cstdlib>

#include "logic.h"

// No rows at all means a grid of zeros; otherwise the digit '2' becomes 2. There must be h rows,
// and at() throws if one is shorter than w.
static uint8_t **make_grid(const std::vector<std::string> &rows, int w, int h) {
    uint8_t **grid = (uint8_t **)malloc(h * sizeof(uint8_t *));
    for (int y = 0; y < h; y++) {
        grid[y] = (uint8_t *)malloc(w);
        for (int x = 0; x < w; x++) grid[y][x] = rows.empty() ? 0 : (uint8_t)(rows[y].at(x) - '0');
    }
    return grid;
}

static void free_grid(uint8_t **grid, int h) {
    for (int y = 0; y < h; y++) free(grid[y]);
    free(grid);
}

LEVEL *make_level(const std::vector<std::string> &ground, const std::vector<std::string> &blocks,
                  const std::vector<std::string> &top, const std::vector<BLOWER> &blowers, int player_x,
                  int player_y, int player_dir) {
    LEVEL *level = (LEVEL *)calloc(1, sizeof(LEVEL));
    // The ground grid alone sets the size, so it needs at least one row.
    int h = (int)ground.size(), w = (int)ground[0].size();
    level->w = (uint8_t)w;
    level->h = (uint8_t)h;
    level->ground = make_grid(ground, w, h);
    level->blocks = make_grid(blocks, w, h);
    level->top = make_grid(top, w, h);
    level->base = make_grid({}, w, h);
    level->num_blowers = (int32_t)blowers.size();
    level->blowers = (BLOWER *)malloc(blowers.size() * sizeof(BLOWER));
    for (size_t i = 0; i < blowers.size(); i++) level->blowers[i] = blowers[i];
    // A test that wants other sheep numbers changes these fields before building the Sim, so that
    // init_state sees them.
    level->num_sheep = 3;
    level->sheep_needed = 1;
    level->sheep_delay = 100;
    level->sheep_interval = 200;
    level->player_x = (uint8_t)player_x;
    level->player_y = (uint8_t)player_y;
    level->player_dir = (uint8_t)player_dir;
    return level;
}

void free_level(LEVEL *level) {
    if (!level) return;
    free_grid(level->ground, level->h);
    free_grid(level->blocks, level->h);
    free_grid(level->top, level->h);
    free_grid(level->base, level->h);
    free(level->blowers);
    free(level);
}

// init_state may yield null, which tests check before using the state.
Sim::Sim(LEVEL *lvl) : level(lvl), state(init_state(lvl)) {}

Sim::~Sim() {
    // The state goes first, as it was built from the level.
    shut_down_state(state);
    free_level(level);
}

// Frees the old nodes, then appends through a pointer to the last link, which keeps the given
// order: {1, 2}, {1, 0} puts the node at height 2 at the head. Nothing is reported here, so a
// column that had already settled also needs column_changed before update_blocks looks at it
// again.
void set_column(STATE *state, int x, int y, const std::vector<std::pair<int, float>> &nodes) {
    BLOCK *node = state->columns[y][x];
    while (node) {
        BLOCK *below = node->next;
        free(node);
        node = below;
    }
    BLOCK **tail = &state->columns[y][x];
    *tail = nullptr;
    for (auto [kind, z] : nodes) {
        BLOCK *b = (BLOCK *)malloc(sizeof(BLOCK));
        b->next = nullptr;
        b->kind = (uint8_t)kind;
        b->z = z;
        b->vz = 0.0f;
        *tail = b;
        tail = &b->next;
    }
}

std::vector<std::pair<int, float>> column_of(STATE *state, int x, int y) {
    std::vector<std::pair<int, float>> nodes;
    for (BLOCK *b = state->columns[y][x]; b; b = b->next) nodes.push_back({b->kind, b->z});
    return nodes;
}
