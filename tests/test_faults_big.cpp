// The largest level the format allows: 255 by 255 cells with columns up to
// seventy blocks tall loads, is played for a few hundred ticks and drawn.
#include <gtest/gtest.h>

#include <string>

#include "draw.h"
#include "load.h"
#include "logic.h"
#include "datafile.h"
#include "sheep.h"
#include "support.h"
#include "support_reliability.h"

namespace {

// Writes v as the reader reads it back: 0 to 9 as digits and 10 to 35 as A to Z, so 35 becomes
// 'Z'. Above 35 the result is no longer a letter.
char cell_char(int v) { return (char)(v < 10 ? '0' + v : 'A' + v - 10); }

// Stays within 0 to 35, the range cell_char can write; (253, 254) gives 5073 % 36 = 33.
int ground_at(int x, int y) { return (x * 7 + y * 13) % 36; }
int blocks_at(int x, int y) { return (x + y) % 5 == 0 ? 35 : 0; }
// Leaves out 2 and 3, which the reader refuses in the top grid. A column is at most 35 + 35 + 1 =
// 71 high.
int top_at(int x, int y) {
    static const int kinds[] = {0, 1, 4, 5, 6, 7};
    return kinds[(x * 3 + y) % 6];
}
// Every 17th column is an empty pen, so sheep are saved as well as lost.
bool pen_at(int x, int) { return x % 17 == 0; }

std::string big_set(void) {
    std::string t = "The biggest moor\nLevels 1\nSize (255, 255)\n";
    // The grids must come in the reader's order: ground, blocks, top, base. A pen stays 0 in the
    // first three and gets 1 in the base.
    for (int grid = 0; grid < 4; grid++)
        for (int y = 0; y < 255; y++) {
            for (int x = 0; x < 255; x++) {
                int v = 0;
                if (!pen_at(x, y)) {
                    if (grid == 0) v = ground_at(x, y);
                    if (grid == 1) v = blocks_at(x, y);
                    if (grid == 2) v = top_at(x, y);
                } else if (grid == 3) {
                    v = 1;
                }
                t += cell_char(v);
            }
            t += '\n';
        }
    t += "Blowers 24\n";
    // The blowers run from (3, 250) to (233, 20) at height 75, above the highest possible column.
    for (int i = 0; i < 24; i++)
        t += "(" + std::to_string(i * 10 + 3) + ", " + std::to_string(250 - i * 10) + ", 75) " +
             std::to_string(i % 4) + "\n";
    t += "Sheep 1000 Sheep Needed 500 Initial Sheep Delay 51 Sheep Interval 51\n";
    t += "Player (128, 127) 0\n";
    return t;
}

TEST(BigLevel, LoadsPlaysAndDraws) {
    load_game_datafile();
    LEVELSET *set = load_levelset_text(big_set());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->num_levels, 1);
    LEVEL *level = &set->levels[0];
    ASSERT_EQ(level->w, 255);
    ASSERT_EQ(level->h, 255);
    // Grids are indexed row first, so [254][253] is x 253, y 254. The cells checked lie outside
    // the pens, which hold other values.
    EXPECT_EQ(level->ground[254][253], ground_at(253, 254));
    EXPECT_EQ(level->blocks[250][1], 0);
    EXPECT_EQ(level->blocks[250][5], 35);
    EXPECT_EQ(level->top[9][200], top_at(200, 9));
    EXPECT_EQ(level->blowers[23].y, 20);

    const DEAL deal = game_deal(0);
    STATE *s = init_state(level, &deal);
    ASSERT_NE(s, nullptr);
    long expected_blocks = 0;
    for (int y = 0; y < 255; y++)
        for (int x = 0; x < 255; x++)
            if (!pen_at(x, y)) expected_blocks += ground_at(x, y) + blocks_at(x, y) + (top_at(x, y) != 0);
    EXPECT_EQ(blocks_in_play(s), expected_blocks);
    // The cursor stands on its cell's surface: ground, blocks and a top piece.
    EXPECT_EQ(s->player_z, ground_at(128, 127) + blocks_at(128, 127) + (top_at(128, 127) != 0));

    BITMAP *bmp = create_bitmap(640, 480);
    ASSERT_NE(bmp, nullptr);
    HeldKeys keys(255);
    for (int t = 1; t <= 400; t++) {
        ASSERT_EQ(update_logic(s, keys.tick()), 0);
        int in_play = sheep_in_play(s);
        // The sheep released so far must equal those saved, lost and still in play, so none
        // vanishes or is counted twice.
        ASSERT_EQ(s->sheep_saved + s->sheep_lost + in_play, level->num_sheep - s->sheep_left) << "tick " << t;
        if (t % 100 == 0) {
            // Colour 255 marks what the drawing leaves untouched; every fourth pixel each way is
            // then sampled.
            clear_to_color(bmp, 255);
            draw_level(bmp, s, game_art());
            int untouched = 0;
            for (int y = 0; y < 480; y += 4)
                for (int x = 0; x < 640; x += 4) untouched += getpixel(bmp, x, y) == 255;
            EXPECT_EQ(untouched, 0) << "tick " << t;
        }
    }
    // An eighth release would fall on tick 408, past the last one played.
    EXPECT_EQ(s->sheep_left, 1000 - 7);  // released at 51, 102, ... 357
    EXPECT_GT(sheep_in_play(s), 0);
    destroy_bitmap(bmp);
    shut_down_state(s);
    unload_levelset(set);
}

}  // namespace
