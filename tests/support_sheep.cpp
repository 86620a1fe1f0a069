/*
 * Builds a level and a state by hand so that sheep tests can set up terrain, blowers and sheep
 * directly. The level and the state hold raw pointers into vectors and blocks owned by the world,
 * so they are usable only while it lives. Sheep are the exception: they form a linked list of
 * malloc'ed nodes that the destructor frees.
 */
#include "support_sheep.h"

#include <cstdlib>

SheepWorld::SheepWorld(int w, int h)
    : base_cells(h, std::vector<uint8_t>(w, 0)), cells(h, std::vector<BLOCK *>(w, nullptr)) {
    level.w = (uint8_t)w;
    level.h = (uint8_t)h;
    // These row pointers stay valid because the grids are not resized after construction.
    for (auto &row : base_cells) base_rows.push_back(row.data());
    for (auto &row : cells) column_rows.push_back(row.data());
    level.base = base_rows.data();
    level.sheep_delay = 100;
    level.sheep_interval = 100;
    state.level = &level;
    state.columns = column_rows.data();
    state.end_timer = 128;
}

SheepWorld::~SheepWorld() {
    SHEEP *s = state.sheep;
    while (s) {
        // The link is read before the node holding it is freed.
        SHEEP *next = s->next;
        free(s);  // sheep come from hm_malloc
        s = next;
    }
}

// Each block links to the one before it, so the last kind becomes the column's head: {2, 1} gives
// kind 1 at height 1 over kind 2 at height 0. An empty list empties the cell.
void SheepWorld::column(int x, int y, const std::vector<int> &kinds) {
    BLOCK *below = nullptr;
    float z = 0;
    for (int kind : kinds) {
        nodes.push_back(std::make_unique<BLOCK>());
        BLOCK *b = nodes.back().get();
        b->next = below;
        b->kind = (uint8_t)kind;
        b->z = z;
        b->vz = 0;
        below = b;
        z += 1;
    }
    cells[y][x] = below;
}

void SheepWorld::add_blower(int x, int y, int z, int dir) {
    blowers.push_back(BLOWER{(uint8_t)x, (uint8_t)y, (uint8_t)z, (uint8_t)dir});
    // push_back may move the array, so the level's pointer is set again after each addition.
    level.blowers = blowers.data();
    level.num_blowers = (int32_t)blowers.size();
}

void SheepWorld::sheep_flow(int num_sheep, int delay, int interval) {
    level.num_sheep = num_sheep;
    level.sheep_delay = delay;
    level.sheep_interval = interval;
    state.sheep_left = num_sheep;
    state.release_timer = delay;
}

SHEEP *SheepWorld::add_sheep(float x, float y, float z, float vx, float vy, float vz) {
    SHEEP *s = (SHEEP *)malloc(sizeof(SHEEP));
    *s = SHEEP{state.sheep, nullptr, x, y, z, vx, vy, vz};
    // The former head needs its back link; in an empty list there is none to set.
    if (state.sheep) state.sheep->prev = s;
    state.sheep = s;
    return s;
}

int SheepWorld::sheep_count() const {
    int n = 0;
    for (SHEEP *s = state.sheep; s; s = s->next) n++;
    return n;
}
