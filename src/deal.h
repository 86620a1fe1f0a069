// The deal of blocks: the pseudo-random sequence the block pipeline draws
// from, owned by the game rather than borrowed from the C library.
//
// It is the additive feedback generator with which the GNU C library's
// rand() answers (31 words of state, taps 3 apart, seeded through the
// minimal standard multiplier and warmed up by 310 draws), so the game deals
// exactly the blocks it always dealt here, and now the same on any system.
// A deal is a plain value: copying it copies the rest of the sequence.
#pragma once

#include <cstdint>

struct DEAL {
    int32_t table[31];
    uint8_t front, rear;  // the two taps into table
    int64_t draws;        // draws made since the deal was started
};

// The seed the game deals from; the C library's rand() starts there too
// when nothing seeds it.
enum { DEAL_GAME_SEED = 1 };

// Starts a deal from seed (0 counts as 1, as the C library has it).
void deal_start(DEAL *deal, uint32_t seed);

// The game's deal after skip draws: where a recording's rand-skip says its
// attempt began.
DEAL game_deal(int64_t skip);

// The next draw, 0 to 2^31 - 1.
int32_t deal_next(DEAL *deal);
