#include "picture.h"

#include <cstdlib>

#include "block.h"
#include "draw.h"
#include "logic.h"

bool draw_level_picture(BITMAP *bmp, LEVEL *level, const ARTWORK *art) {
    // The pipeline draws from rand(); the picture wants the first deal, and
    // the game must go on dealing as if no picture had been drawn, so that
    // a recording's count of draws still replays it. Every draw is counted
    // (pipeline_draws), so the sequence is put back at that count.
    srand(1);
    STATE *state = init_state(level);
    if (state) {
        // A level at its start is never fading.
        draw_level(bmp, state, art);
        shut_down_state(state);
    } else {
        clear_bitmap(bmp);
    }
    srand(1);
    for (int64_t i = 0, n = pipeline_draws(); i < n; i++) rand();
    return state != nullptr;
}
