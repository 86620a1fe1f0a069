// Helpers for the reliability tests (fault walks, soak): counting what a
// state holds, keys held at random from a seeded generator, and the real
// data file.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "datafile.h"
#include "records.h"

int sheep_in_play(const STATE *state);
long blocks_in_play(const STATE *state);

// Points the global dat at the built data file (build/data/hurdlemoor.dat),
// once per process; starts the headless library first.
void load_game_datafile(void);
// The pictures of that data file, for the renderer (loads it first).
const ARTWORK *game_art(void);

// Every pixel of an 8-bit bitmap, row by row.
std::vector<uint8_t> pixels_of(BITMAP *bmp);

// A random set of the cursor's keys, drawn anew every few dozen ticks from
// its own generator (so the block pipeline's rand is left alone).
struct HeldKeys {
    uint64_t seed;
    int ticks_left = 0;
    INPUT held{};  // stays until the next draw; a test may let a key go
    explicit HeldKeys(uint64_t s) : seed(s) {}
    INPUT tick(void);  // the keys for the next logic tick
    uint32_t next(void);
};
