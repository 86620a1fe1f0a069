// The level model: making, copying, comparing and freeing levels and level
// sets, the byte grids they are made of, and the limits a level keeps. The
// reader and the editor both check against these limits, so what one writes
// the other reads.
#pragma once

#include "records.h"

enum {
    // Cells each way; a grid's size is kept in a byte.
    LEVEL_MAX_SIDE = 255,
    // Ground cubes, or plain blocks, in one cell as a designer writes them:
    // one character, a digit then A to Z. The reader takes whatever a
    // character stands for; the editor goes no higher.
    LEVEL_MAX_HEIGHT = 35,
    LEVEL_MIN_BLOWERS = 1,
    LEVEL_MIN_SHEEP = 1,
    // Ticks before the first release and between releases.
    LEVEL_MIN_DELAY = 51,
    // Characters of a set's title, its first line.
    LEVEL_MAX_TITLE = 40,
};

// A top piece: 0 (none), a plain block or one of the four slopes.
int level_top_valid(int kind);
// A direction: 0 away, 1 right, 2 towards, 3 left.
int level_direction_valid(int dir);

// count pointers, each to its own block of size bytes; null (with nothing
// left allocated) if any allocation fails.
uint8_t **malloc2(int size, int count);
// Frees rows made by malloc2; accepts null and rows never filled in.
void free2(uint8_t **rows, int count);

// Gives level four cleared grids of w by h (its other fields are left as
// they are); 0 when memory runs out, with nothing left allocated.
int make_level_grids(LEVEL *level, int w, int h);
// Frees a level's grids and blowers and nulls them; the record stays.
void free_level_contents(LEVEL *level);

// A copy of a whole level (grids and blowers its own); null when memory runs
// out. free_level_copy frees what it owns and the record; accepts null.
LEVEL *copy_level(const LEVEL *level);
void free_level_copy(LEVEL *level);
// The same into a record: 0 when memory runs out, with nothing of to left
// allocated.
int copy_level_into(LEVEL *to, const LEVEL *from);

// Non-zero when the two levels hold the same values everywhere.
int levels_equal(const LEVEL *a, const LEVEL *b);
// Non-zero when the sets' titles, counts and every level are the same.
int levelsets_equal(const LEVELSET *a, const LEVELSET *b);

// A set with no levels and an empty title; null when memory runs out.
LEVELSET *new_levelset(void);
// Frees a set with all it owns; accepts null and a half-built set (levels
// whose pointers are null).
void unload_levelset(LEVELSET *set);
