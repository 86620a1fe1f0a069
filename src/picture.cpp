#include "picture.h"

#include "deal.h"
#include "draw.h"
#include "logic.h"

bool draw_level_picture(BITMAP *bmp, LEVEL *level, const ARTWORK *art) {
    // A deal of its own, as a replay from the start has: the game's deal is
    // not touched.
    DEAL fresh = game_deal(0);
    STATE *state = init_state(level, &fresh);
    if (!state) {
        clear_bitmap(bmp);
        return false;
    }
    // A level at its start is never fading.
    draw_level(bmp, state, art);
    shut_down_state(state);
    return true;
}
