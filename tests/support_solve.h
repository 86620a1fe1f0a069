// Levels the solver has never seen, made from others or at random: what
// its tests and its benchmark search, so that no figure rests on the
// shipped levels alone.
#pragma once

#include <random>
#include <string>

#include "records.h"
#include "solve.h"

enum {
    VARIANT_MIRRORED,  // left and right swapped
    VARIANT_FLIPPED,   // away and towards swapped
    VARIANT_SHIFTED,   // moved one cell right, a column of water on its left
    VARIANT_GROWN,     // a row of water added towards and a column on the right
    VARIANT_ALL_NEEDED,  // every sheep needed: no loss allowed
    VARIANT_COUNT,
};

const char *variant_name(int variant);

// A copy of from changed as variant says (free_level_copy frees it); null
// when memory runs out.
LEVEL *level_variant(const LEVEL *from, int variant);

// A random small level as a set's text: steps of ground, pens in the
// water, one blower, two sheep of which one is needed.
std::string random_small_level(std::mt19937 &rng);

// Levels on which one run of ticks lasts far longer than any deadline, as
// sets' text: a strip of 4 cells whose blower lets its second sheep out
// after 2,000,000,000 ticks, and a walled 8 x 8 ring with no pen that
// fills with 6000 sheep.
std::string long_wait_level(void);
std::string crowded_level(void);
// A road of 199 cells with its pen at the far end, one blower facing along
// it: its sheep comes home untouched, at tick 99,851.
std::string road_level(void);

// The solver on level as the tools run it, from the game's first deal
// (free_solve_result frees the result).
SOLVE_RESULT solve(LEVEL *level, int max_actions, double seconds);
