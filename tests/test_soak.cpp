// A long soak: every shipped level played over and over under random held
// keys for a million ticks in all, with a frame drawn every hundred ticks and
// now and then a sheep whose allocation fails. Nothing may crash, leak (the
// sanitizer build checks), lose a sheep or grow without bound.
#include <gtest/gtest.h>

#include <cmath>

#include "alloc.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
#include "datafile.h"
#include "sheep.h"
#include "support.h"
#include "support_reliability.h"

namespace {

const long TOTAL_TICKS = 1000000;
// A sheep shut in can roll for a very long time; an attempt that has not
// ended by then is given up, as a player would.
const long ATTEMPT_CAP = 40000;

// Columns run top-down and never overlap (falling blocks included).
void expect_columns_sound(const STATE *s) {
    for (int y = 0; y < s->level->h; y++)
        for (int x = 0; x < s->level->w; x++)
            for (BLOCK *b = s->columns[y][x]; b && b->next; b = b->next)
                ASSERT_GE(b->z, b->next->z + 1.0f - 0.001f) << "cell " << x << "," << y;
}

TEST(Soak, EveryShippedLevelForAMillionTicks) {
    load_game_datafile();
    LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_GT(set->num_levels, 0);
    BITMAP *bmp = create_bitmap(640, 480);
    ASSERT_NE(bmp, nullptr);

    HeldKeys keys(0x5eed);
    long per_level = TOTAL_TICKS / set->num_levels + 1;
    long releases_due = 0;
    long ticks = 0, frames = 0, attempts = 0, ended = 0, skipped_total = 0, saved_total = 0, lost_total = 0;
    // The deal runs on from attempt to attempt, as in the game.
    DEAL deal = game_deal(0);
    for (int li = 0; li < set->num_levels; li++) {
        LEVEL *level = &set->levels[li];
        SCOPED_TRACE("level " + std::to_string(li + 1));
        long level_ticks = 0;
        while (level_ticks < per_level) {
            hm_alloc_arm(0);
            STATE *s = init_state(level, &deal);
            ASSERT_NE(s, nullptr);
            attempts++;
            const long start_blocks = blocks_in_play(s);
            long blocks = start_blocks;
            int skipped = 0;
            for (long t = 1; t <= ATTEMPT_CAP && level_ticks < per_level; t++, level_ticks++) {
                INPUT held = keys.tick();
                // Every fifth release due, the next allocation fails. With
                // Space up nothing can be dropped, so the only allocation
                // the tick can make is the released sheep, which is skipped.
                bool arm = s->sheep_left > 0 && s->release_timer == 1 && ++releases_due % 5 == 0;
                if (arm) {
                    held.action = keys.held.action = 0;
                    hm_alloc_arm(1);
                }
                int over = update_logic(s, held);
                if (arm) {
                    skipped += hm_alloc_points() >= 1;
                    hm_alloc_arm(0);
                }
                ticks++;

                int in_play = sheep_in_play(s);
                int released = level->num_sheep - s->sheep_left;
                ASSERT_GE(s->sheep_left, 0);
                ASSERT_EQ(s->sheep_saved + s->sheep_lost + in_play + skipped, released) << "tick " << t;
                // One drop or one dig at most per tick, and a drop needs
                // Space to be let go first: the world grows slowly, if at all.
                long now = blocks_in_play(s);
                ASSERT_LE(std::labs(now - blocks), 1) << "tick " << t;
                ASSERT_LE(now, start_blocks + t / 2 + 1);
                blocks = now;
                ASSERT_TRUE(s->player_x >= 0 && s->player_x < level->w && s->player_y >= 0 &&
                            s->player_y < level->h && s->player_dir < 4)
                    << "tick " << t;
                for (SHEEP *sh = s->sheep; sh; sh = sh->next)
                    ASSERT_TRUE(std::isfinite(sh->x) && std::isfinite(sh->y) && std::isfinite(sh->z) &&
                                std::isfinite(sh->vx) && std::isfinite(sh->vy) && std::isfinite(sh->vz))
                        << "tick " << t;

                if (ticks % 100 == 0) {
                    expect_columns_sound(s);
                    // Now and then a frame meets a failure too (bins, a
                    // billboard, a link or the status line).
                    if (frames % 13 == 0) hm_alloc_arm(1 + frames % 7);
                    draw_level(bmp, s, game_art());
                    hm_alloc_arm(0);
                    frames++;
                }
                if (over) {
                    ended++;
                    ASSERT_EQ(s->sheep_left, 0);
                    ASSERT_EQ(in_play, 0);
                    break;
                }
            }
            skipped_total += skipped;
            saved_total += s->sheep_saved;
            lost_total += s->sheep_lost;
            deal = s->deal;
            shut_down_state(s);
        }
    }
    destroy_bitmap(bmp);
    int levels = set->num_levels;
    unload_levelset(set);
    EXPECT_GE(ticks, TOTAL_TICKS);
    EXPECT_GT(ended, 0) << "no attempt ever ended";
    EXPECT_GT(skipped_total, 0) << "no release ever met a failure";
    printf(
        "[ soak ] %d levels, %ld ticks, %ld frames, %ld attempts (%ld ended), sheep saved %ld, lost %ld, "
        "skipped %ld\n",
        levels, ticks, frames, attempts, ended, saved_total, lost_total, skipped_total);
}

}  // namespace
