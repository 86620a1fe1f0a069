// Allocation failures met in the middle of play: every allocation point of a
// scripted session (dropped blocks, released sheep, the frame's sprite bins,
// billboards, their links and the status bitmap) is made to fail in turn, and
// each failure must cost exactly what it is allowed to cost. The loader,
// init_state and single frames have their own walks next to their modules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "alloc.h"
#include "draw.h"
#include "draw_hooks.h"
#include "load.h"
#include "logic.h"
#include "datafile.h"
#include "sheep.h"
#include "support.h"
#include "support_reliability.h"

namespace {

// The cursor starts facing a ground cell at its own height, so Space drops a
// block there; two blowers release four sheep towards the pens.
const char *WALK_SET = R"(Fault walk
Levels 1
Size (4, 3)
1111
1110
1100
0000
0000
0000
0000
0000
0000
0000
0001
0011
Blowers 2
(2, 0, 1) 2
(3, 0, 1) 2
Sheep 4 Sheep Needed 1 Initial Sheep Delay 51 Sheep Interval 51
Player (0, 1) 1
)";

const int TICKS = 220;
const int FRAME_EVERY = 20;

// Drops at ticks 1, 40 and 110 (right, then away after one turn, then
// towards after two more); releases at 51, 102, 153 and 204.
INPUT keys_for(int tick) {
    INPUT held;
    held.left = (tick >= 6 && tick <= 7) || (tick >= 45 && tick <= 46) || (tick >= 80 && tick <= 81);
    held.action = (tick >= 1 && tick <= 3) || (tick >= 40 && tick <= 42) || (tick >= 110 && tick <= 112);
    return held;
}

struct Snap {
    int sheep_left, saved, lost, in_play, next_blower, release_timer;
    int px, py, pz, dir, action_timer;
    long blocks;
    uint8_t pipeline[5];
    bool operator==(const Snap &o) const {
        return sheep_left == o.sheep_left && saved == o.saved && lost == o.lost && in_play == o.in_play &&
               next_blower == o.next_blower && release_timer == o.release_timer && px == o.px && py == o.py &&
               pz == o.pz && dir == o.dir && action_timer == o.action_timer && blocks == o.blocks &&
               memcmp(pipeline, o.pipeline, 5) == 0;
    }
};

Snap snap(const STATE *s) {
    Snap r{s->sheep_left,
           s->sheep_saved,
           s->sheep_lost,
           sheep_in_play(s),
           s->next_blower,
           s->release_timer,
           s->player_x,
           s->player_y,
           s->player_z,
           s->player_dir,
           s->action_timer,
           blocks_in_play(s),
           {}};
    memcpy(r.pipeline, s->pipeline, 5);
    return r;
}

class FaultWalk : public ::testing::Test {
protected:
    void SetUp() override {
        load_game_datafile();
        set = load_levelset_text(WALK_SET);
        ASSERT_NE(set, nullptr);
        bmp = create_bitmap(320, 240);
        ASSERT_NE(bmp, nullptr);
    }
    void TearDown() override {
        hm_alloc_arm(0);
        if (bmp) destroy_bitmap(bmp);
        unload_levelset(set);
    }
    LEVELSET *set = nullptr;
    BITMAP *bmp = nullptr;
};

TEST_F(FaultWalk, EveryAllocationOfAPlayedLevelFailsInTurn) {
    LEVEL *level = &set->levels[0];

    // The clean session: the state after every tick, every frame, and how
    // many allocation points had been passed after each step.
    const DEAL deal = game_deal(0);
    STATE *state = init_state(level, &deal);
    ASSERT_NE(state, nullptr);
    uint8_t first_pipeline[5];
    memcpy(first_pipeline, state->pipeline, 5);
    std::vector<Snap> ref_snap(TICKS + 1);
    std::vector<std::vector<uint8_t>> ref_frame(TICKS + 1);
    std::vector<long> points_after_tick(TICKS + 1), points_after_frame(TICKS + 1);
    ref_snap[0] = snap(state);
    // Each session starts as a fresh game's: the renderer makes its bins
    // for the first frame and keeps them for the rest.
    hmdraw::release_sprite_array();
    hm_alloc_arm(0);
    int drops = 0, releases = 0;
    for (int t = 1; t <= TICKS; t++) {
        update_logic(state, keys_for(t));
        ref_snap[t] = snap(state);
        points_after_tick[t] = hm_alloc_points();
        drops += ref_snap[t].blocks > ref_snap[t - 1].blocks;
        releases += ref_snap[t].sheep_left < ref_snap[t - 1].sheep_left;
        if (t % FRAME_EVERY == 0) {
            draw_level(bmp, state, game_art());
            ref_frame[t] = pixels_of(bmp);
            points_after_frame[t] = hm_alloc_points();
        }
    }
    long total = hm_alloc_points();
    shut_down_state(state);
    ASSERT_EQ(drops, 3);
    ASSERT_EQ(releases, 4);
    ASSERT_GT(total, drops + releases);

    int failed_drops = 0, skipped_sheep = 0, failed_in_frames = 0;
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE("allocation point " + std::to_string(n));
        hm_alloc_arm(0);
        state = init_state(level, &deal);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(memcmp(state->pipeline, first_pipeline, 5), 0);
        hmdraw::release_sprite_array();
        hm_alloc_arm(n);
        enum { NONE, DROP, SHEEP, FRAME } failed = NONE;
        int skipped = 0;
        for (int t = 1; t <= TICKS; t++) {
            long before = hm_alloc_points();
            update_logic(state, keys_for(t));
            long after = hm_alloc_points();
            Snap now = snap(state);
            if (before < n && after >= n) {
                const Snap &ref = ref_snap[t];
                // The release and the pipeline's timing go on as if nothing
                // had happened.
                EXPECT_EQ(now.sheep_left, ref.sheep_left);
                EXPECT_EQ(now.next_blower, ref.next_blower);
                EXPECT_EQ(now.release_timer, ref.release_timer);
                if (now.in_play == ref.in_play - 1 && now.blocks == ref.blocks) {
                    failed = SHEEP;
                    skipped = 1;
                    skipped_sheep++;
                } else if (now.blocks == ref.blocks - 1 && now.in_play == ref.in_play) {
                    failed = DROP;
                    failed_drops++;
                    EXPECT_EQ(memcmp(now.pipeline, ref_snap[t - 1].pipeline, 5), 0) << "the pipeline moved";
                    EXPECT_EQ(now.action_timer, 65);
                } else {
                    ADD_FAILURE() << "tick " << t << ": the failure cost something else";
                }
            }
            if (failed == NONE || failed == FRAME) {
                EXPECT_TRUE(now == ref_snap[t]) << "tick " << t << ": a failed frame changed the game";
            }
            // Every sheep released is saved, lost, in play or was skipped.
            int released = level->num_sheep - state->sheep_left;
            ASSERT_EQ(state->sheep_saved + state->sheep_lost + now.in_play + skipped, released)
                << "tick " << t;

            if (t % FRAME_EVERY == 0) {
                before = hm_alloc_points();
                draw_level(bmp, state, game_art());
                after = hm_alloc_points();
                if (before < n && after >= n) {
                    failed = FRAME;
                    failed_in_frames++;
                    // The very next frame, with nothing failing, is whole.
                    draw_level(bmp, state, game_art());
                    EXPECT_TRUE(pixels_of(bmp) == ref_frame[t]) << "tick " << t << ": the next frame differs";
                } else if (failed == NONE || failed == FRAME) {
                    EXPECT_TRUE(pixels_of(bmp) == ref_frame[t]) << "tick " << t;
                }
            }
        }
        EXPECT_NE(failed, NONE);
        hm_alloc_arm(0);
        shut_down_state(state);
    }
    EXPECT_EQ(failed_drops, drops);
    EXPECT_EQ(skipped_sheep, releases);
    EXPECT_EQ(failed_in_frames, total - drops - releases);
    printf("[ walk ] %ld allocation points failed in turn: %d drops, %d sheep, %d in frames\n", total,
           failed_drops, skipped_sheep, failed_in_frames);
}

}  // namespace
