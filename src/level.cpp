/*
 * Builds, copies, compares and frees levels and level sets in memory. A level owns four grids,
 * each an array of separately allocated rows read as grid[y][x], and an array of blowers; a set
 * owns its array of levels. Allocation goes through hm_malloc, and a failure part way releases
 * what was already built before null or 0 is returned. Freeing takes the row count from the
 * level's own h, so h must not change while its grids are allocated.
 */
#include "level.h"

#include <cstdlib>
#include <cstring>

#include "alloc.h"

// Steps for directions 0 to 3, both axes in one table: the y step of d is ymove[d], the x step
// ymove[d + 1]. Direction 1 gives y 0 and x 1; direction 3 gives y 0 and x -1, which is why there
// is a fifth entry.
const signed char ymove[5] = {-1, 0, 1, 0, -1};

// The range test relies on the slope kinds being numbered in a row from KIND_SLOPE_AWAY to
// KIND_SLOPE_LEFT.
int level_top_valid(int kind) {
    return kind == 0 || kind == KIND_BLOCK || (kind >= KIND_SLOPE_AWAY && kind <= KIND_SLOPE_LEFT);
}

int level_direction_valid(int dir) { return dir >= 0 && dir <= 3; }

// size is the length of a row, count the number of rows; the bytes are left uninitialised.
uint8_t **malloc2(int size, int count) {
    uint8_t **rows = (uint8_t **)hm_malloc(sizeof(uint8_t *) * (size_t)count);
    if (!rows) return nullptr;
    for (int i = 0; i < count; i++) {
        rows[i] = (uint8_t *)hm_malloc((size_t)size);
        if (!rows[i]) {
            // Only the rows before i exist; the later pointers were never set and must not be
            // freed.
            free2(rows, i);
            return nullptr;
        }
    }
    return rows;
}

void free2(uint8_t **rows, int count) {
    if (!rows) return;
    for (int i = 0; i < count; i++)
        if (rows[i]) free(rows[i]);
    free(rows);
}

int make_level_grids(LEVEL *level, int w, int h) {
    level->w = (uint8_t)w;
    level->h = (uint8_t)h;
    level->ground = malloc2(w, h);
    level->blocks = level->ground ? malloc2(w, h) : nullptr;
    level->top = level->blocks ? malloc2(w, h) : nullptr;
    level->base = level->top ? malloc2(w, h) : nullptr;
    // Each allocation above is tried only if the one before it succeeded, so a null base stands
    // for a failure at any of the four.
    if (!level->base) {
        free2(level->ground, h);
        free2(level->blocks, h);
        free2(level->top, h);
        level->ground = level->blocks = level->top = nullptr;
        return 0;
    }
    for (int y = 0; y < h; y++) {
        memset(level->ground[y], 0, (size_t)w);
        memset(level->blocks[y], 0, (size_t)w);
        memset(level->top[y], 0, (size_t)w);
        memset(level->base[y], 0, (size_t)w);
    }
    return 1;
}

// Leaves the LEVEL struct itself to the caller. The pointers are cleared, so a second call does no
// harm.
void free_level_contents(LEVEL *level) {
    free2(level->ground, level->h);
    free2(level->blocks, level->h);
    free2(level->top, level->h);
    free2(level->base, level->h);
    free(level->blowers);
    level->ground = level->blocks = level->top = level->base = nullptr;
    level->blowers = nullptr;
    level->num_blowers = 0;
}

int copy_level_into(LEVEL *to, const LEVEL *from) {
    *to = *from;
    // The struct assignment also copied from's pointers; they are dropped here so that a failed
    // copy can't free or share from's memory. Whatever to owned before is not freed.
    to->ground = to->blocks = to->top = to->base = nullptr;
    to->blowers = nullptr;
    if (!make_level_grids(to, from->w, from->h)) return 0;
    for (int y = 0; y < from->h; y++) {
        memcpy(to->ground[y], from->ground[y], from->w);
        memcpy(to->blocks[y], from->blocks[y], from->w);
        memcpy(to->top[y], from->top[y], from->w);
        memcpy(to->base[y], from->base[y], from->w);
    }
    to->num_blowers = from->num_blowers;
    if (from->num_blowers > 0) {
        to->blowers = (BLOWER *)hm_malloc(sizeof(BLOWER) * (size_t)from->num_blowers);
        if (!to->blowers) {
            free_level_contents(to);
            return 0;
        }
        memcpy(to->blowers, from->blowers, sizeof(BLOWER) * (size_t)from->num_blowers);
    }
    return 1;
}

LEVEL *copy_level(const LEVEL *level) {
    LEVEL *copy = (LEVEL *)hm_malloc(sizeof(LEVEL));
    if (!copy) return nullptr;
    if (!copy_level_into(copy, level)) {
        free(copy);
        return nullptr;
    }
    return copy;
}

void free_level_copy(LEVEL *level) {
    if (!level) return;
    free_level_contents(level);
    free(level);
}

int levels_equal(const LEVEL *a, const LEVEL *b) {
    if (a->w != b->w || a->h != b->h) return 0;
    uint8_t **ga[4] = {a->ground, a->blocks, a->top, a->base},
            **gb[4] = {b->ground, b->blocks, b->top, b->base};
    for (int g = 0; g < 4; g++)
        for (int y = 0; y < a->h; y++)
            if (memcmp(ga[g][y], gb[g][y], a->w) != 0) return 0;
    if (a->num_blowers != b->num_blowers) return 0;
    // Blowers are compared in order: the same ones listed differently make the levels unequal.
    for (int i = 0; i < a->num_blowers; i++) {
        const BLOWER &p = a->blowers[i], &q = b->blowers[i];
        if (p.x != q.x || p.y != q.y || p.z != q.z || p.dir != q.dir) return 0;
    }
    return a->num_sheep == b->num_sheep && a->sheep_needed == b->sheep_needed &&
           a->sheep_delay == b->sheep_delay && a->sheep_interval == b->sheep_interval &&
           a->player_x == b->player_x && a->player_y == b->player_y && a->player_dir == b->player_dir;
}

// The title is what the game shows: the text up to its first zero byte.
int levelsets_equal(const LEVELSET *a, const LEVELSET *b) {
    if (strncmp(a->title, b->title, sizeof a->title) != 0 || a->num_levels != b->num_levels) return 0;
    for (int i = 0; i < a->num_levels; i++)
        if (!levels_equal(&a->levels[i], &b->levels[i])) return 0;
    return 1;
}

LEVELSET *new_levelset(void) {
    LEVELSET *set = (LEVELSET *)hm_malloc(sizeof(LEVELSET));
    if (!set) return nullptr;
    set->num_levels = 0;
    set->levels = nullptr;
    memset(set->title, 0, sizeof set->title);
    return set;
}

void unload_levelset(LEVELSET *set) {
    if (!set) return;
    // The level array may be missing when its allocation failed after the
    // count had already been stored.
    if (set->levels) {
        for (int i = 0; i < set->num_levels; i++) free_level_contents(&set->levels[i]);
        free(set->levels);
    }
    free(set);
}
