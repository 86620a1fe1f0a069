// A level's picture for the menu: the view of a fresh game of the level, its
// pipeline dealt as a replay from the start deals it, while the game's own
// deal goes on as if no picture had been drawn, so that a recording's count
// of draws still replays the game's next attempt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "block.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
#include "picture.h"
#include "support.h"
#include "support_reliability.h"

namespace {

// The pipeline of a state built after the given number of draws, as the
// simulator's --rand-skip builds it.
std::vector<int> pipeline_after(LEVEL *level, int64_t draws) {
    srand(1);
    for (int64_t i = 0; i < draws; i++) rand();
    STATE *state = init_state(level);
    std::vector<int> kinds(state->pipeline, state->pipeline + 5);
    shut_down_state(state);
    return kinds;
}

}  // namespace

TEST(Picture, ShowsAFreshDealAndLeavesTheGamesDealAlone) {
    const ARTWORK *art = game_art();
    LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
    ASSERT_NE(set, nullptr);
    LEVEL *level = &set->levels[1];

    // The picture is the renderer's frame of a state built on the first deal.
    BITMAP *picture = create_bitmap_ex(8, 200, 150), *frame = create_bitmap_ex(8, 200, 150);
    srand(1);
    STATE *fresh = init_state(level);
    draw_level(frame, fresh, art);
    shut_down_state(fresh);
    // A game has dealt some blocks; the picture comes between its attempts.
    srand(1);
    for (int64_t i = 0; i < pipeline_draws(); i++) rand();
    for (int i = 0; i < 7; i++) new_pipeline_block();
    int64_t before = pipeline_draws();
    STATE *game = init_state(level);
    std::vector<int> game_deal(game->pipeline, game->pipeline + 5);
    shut_down_state(game);
    ASSERT_TRUE(draw_level_picture(picture, level, art));
    for (int y = 0; y < 150; y++)
        for (int x = 0; x < 200; x++)
            ASSERT_EQ(getpixel(picture, x, y), getpixel(frame, x, y)) << x << "," << y;

    // The game's next attempt deals what a replay skipping the draws counted
    // so far deals, and not the picture's blocks again.
    int64_t draws = pipeline_draws();
    STATE *next = init_state(level);
    std::vector<int> dealt(next->pipeline, next->pipeline + 5);
    shut_down_state(next);
    EXPECT_EQ(dealt, pipeline_after(level, draws));
    EXPECT_EQ(game_deal, pipeline_after(level, before));
    EXPECT_NE(dealt, pipeline_after(level, 0)) << "the fresh deal again";

    destroy_bitmap(picture);
    destroy_bitmap(frame);
    unload_levelset(set);
}
