// The cursor: turning, walking, falling, dropping and digging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "alloc.h"
#include "block.h"
#include "logic.h"
#include "player.h"
#include "support.h"

namespace {

using Column = std::vector<std::pair<int, float>>;

// Runs ticks with exactly the given keys held.
void run(STATE *s, INPUT held, int ticks = 1) {
    // The same INPUT is passed for each tick, so a key counts as held without a break for the
    // whole call; an empty INPUT makes every tick a release.
    for (int t = 0; t < ticks; t++) update_player(s, held);
}

// ---- Turning ----------------------------------------------------------

TEST(Turning, OneTickFromRest) {
    struct Case {
        const char *name;
        INPUT keys;
        int dir;
        float angle;
    };
    // A quarter turn in radians. The turn switches player_dir at once and leaves the quarter in
    // turn_angle for the view to catch up, and the decay by 0.94 already applies in that same
    // tick: 1.5708 * 0.94 is about 1.4765. Left gives a positive angle, right a negative one.
    const float q = 1.5707963267948966f;
    const Case cases[] = {
        {"left", {.left = 1}, 0, q * 0.94f},
        {"right", {.right = 1}, 2, -q * 0.94f},
        {"both", {.left = 1, .right = 1}, 1, 0.0f},
        {"neither", {}, 1, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"111"}));
        ASSERT_NE(sim.state, nullptr);
        run(sim.state, c.keys);
        EXPECT_EQ(sim.state->player_dir, c.dir);
        EXPECT_EQ(sim.state->turn_angle, c.angle);
    }
}

// Returns the ticks on which player_dir changed, counted from 1 at the start of this call and not
// from the start of the game, so a delay left over from earlier ticks shows up as a smaller first
// number.
std::vector<int> turn_ticks(STATE *s, INPUT held, int ticks) {
    std::vector<int> turned;
    for (int t = 1; t <= ticks; t++) {
        int before = s->player_dir;
        run(s, held);
        if (s->player_dir != before) turned.push_back(t);
    }
    return turned;
}

TEST(Turning, HeldKeyRepeatsEvery32Ticks) {
    Sim sim(make_level({"111"}));
    ASSERT_NE(sim.state, nullptr);
    // The first press turns at once, then every 32 ticks: 1, 1 + 32, 1 + 64, 1 + 96. Direction
    // goes 1, 0, 3, 2 and back to 1.
    EXPECT_EQ(turn_ticks(sim.state, {.left = 1}, 100), (std::vector<int>{1, 33, 65, 97}));
    EXPECT_EQ(sim.state->player_dir, 1);  // four quarter turns
    // After the turn on tick 97 the next would be due on tick 129, the 29th of this call. Running
    // 100 ticks therefore outlasts the delay, and the empty list is due to both keys being held.
    EXPECT_EQ(turn_ticks(sim.state, {.left = 1, .right = 1}, 100), std::vector<int>{}) << "both held";
}

TEST(Turning, DelayRunsOnEitherKeyAndResetsOnRelease) {
    Sim sim(make_level({"111"}));
    ASSERT_NE(sim.state, nullptr);
    run(sim.state, {.left = 1});
    EXPECT_EQ(sim.state->player_dir, 0);
    // Switching keys does not skip the delay.
    EXPECT_EQ(turn_ticks(sim.state, {.right = 1}, 40), (std::vector<int>{32}));
    // The 32nd tick of the right key is the 33rd counted from the left turn, the same spacing as
    // for one key held on. Turning right takes direction 0 back to 1.
    EXPECT_EQ(sim.state->player_dir, 1);
    // These ticks leave the delay far from run out, 11 ticks after the last turn, so the immediate
    // turn below can only come from the release.
    run(sim.state, {.right = 1}, 3);
    run(sim.state, {});  // release: the next press turns at once
    EXPECT_EQ(turn_ticks(sim.state, {.left = 1}, 1), (std::vector<int>{1}));
}

// ---- Walking ----------------------------------------------------------

TEST(Walking, MoveCompletesOn31stTickAfterItsStart) {
    Sim sim(make_level({"111"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    run(s, {.forward = 1});
    EXPECT_EQ(s->move_step, 1);
    EXPECT_EQ(s->move_dir, 1);
    EXPECT_EQ(s->move_dz, 0);
    EXPECT_EQ(s->action_timer, 1);
    // The key is up from here on, yet move_step keeps climbing from 2 to 31: a move once started
    // finishes by itself. The position stays that of the old cell until the final tick, so code
    // reading player_x during a move sees where the cursor came from.
    for (int t = 1; t <= 30; t++) {
        run(s, {});
        ASSERT_EQ(s->move_step, t + 1);
        ASSERT_EQ(s->player_x, 0) << "tick " << t;
        ASSERT_EQ(s->player_z, 1);
    }
    run(s, {});
    EXPECT_EQ(s->move_step, 0);
    EXPECT_EQ(s->player_x, 1);
    EXPECT_EQ(s->player_y, 0);
    EXPECT_EQ(s->player_z, 1);
}

TEST(Walking, HeldKeyWalksOnAndStopsAtTheEdge) {
    Sim sim(make_level({"111"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    std::vector<int> arrivals;
    for (int t = 1; t <= 120; t++) {
        int x = s->player_x;
        run(s, {.forward = 1});
        if (s->player_x != x) arrivals.push_back(t);
    }
    // The first move starts on tick 1 and arrives 31 ticks later, on 32. The next starts on 33 and
    // arrives on 64. A third would arrive on 96, well within the 120 ticks, but x 2 is the last
    // cell.
    EXPECT_EQ(arrivals, (std::vector<int>{32, 64}));
    EXPECT_EQ(s->move_step, 0);
}

TEST(Walking, BackwardKeyStepsWithoutTurningAndBothKeysDoNothing) {
    // The last three arguments place the cursor at x 1, y 0, facing direction 1, so that there is
    // a cell behind it to step back to.
    Sim sim(make_level({"111"}, {}, {}, {{0, 0, 1, 1}}, 1, 0, 1));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    run(s, {.forward = 1, .backward = 1});
    EXPECT_EQ(s->move_step, 0);
    run(s, {.backward = 1});
    run(s, {}, 31);
    EXPECT_EQ(s->player_x, 0);
    EXPECT_EQ(s->player_dir, 1);
}

TEST(Walking, TurningDuringAMoveKeepsTheMove) {
    Sim sim(make_level({"111"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    run(s, {.forward = 1});
    // The move follows move_dir, fixed when it started, and not player_dir. The turn costs no time
    // either: 1 + 1 + 30 ticks is the usual 32 from key press to arrival.
    run(s, {.left = 1});
    run(s, {}, 30);
    EXPECT_EQ(s->player_x, 1);
    EXPECT_EQ(s->player_y, 0);
    EXPECT_EQ(s->player_dir, 0);
}

// ---- Falling ----------------------------------------------------------

TEST(Falling, LandsAfterTheTableOfTicks) {
    struct Case {
        const char *ground;
        int land_z;
        int land_tick;  // counted in falling ticks after the move completes
    };
    // The ticks fit a speed that becomes (speed - 0.007) * 0.97 on each tick and is then added to
    // the height. The drop is about 0.985 after 18 ticks and 1.085 after 19, so one level takes
    // 19; it is 2.975 after 34 and 3.124 after 35, so three levels take 35.
    const Case cases[] = {{"30", 0, 35}, {"21", 1, 19}, {"41", 1, 35}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ground);
        Sim sim(make_level({c.ground}));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        int start_z = s->player_z;
        run(s, {.forward = 1});
        // Walking off an edge is a level move. The fall begins only on the tick after arrival,
        // which is why player_z still equals start_z below.
        EXPECT_EQ(s->move_dz, 0);
        run(s, {}, 31);
        ASSERT_EQ(s->player_x, 1);
        ASSERT_EQ(s->player_z, start_z);
        int t = 1;
        for (; t <= 200; t++) {
            // Keys are not looked at while falling.
            run(s, {.forward = 1, .action = 1});
            // During a fall the height is player_z + fall_offset, with player_z left at the
            // starting level. Landing moves the whole drop into player_z and sets the offset to
            // exactly 0, so comparing with 0.0f is a sound test for it. Without a landing t ends
            // at 201 and fails the check.
            if (s->fall_offset == 0.0f) break;
            ASSERT_EQ(s->player_z, start_z);
            ASSERT_LT(s->fall_offset, 0.0f);
        }
        EXPECT_EQ(t, c.land_tick);
        EXPECT_EQ(s->player_z, c.land_z);
        EXPECT_EQ(s->fall_speed, 0.0f);
        EXPECT_EQ(s->move_step, 0);
        EXPECT_EQ(s->action_timer, 1);
        EXPECT_EQ(column_of(s, 0, 0).size(), (size_t)(c.ground[0] - '0'));
    }
}

// The rest height rounds a top that is still falling up to the next whole
// level.
TEST(Falling, RestHeightAndLandingMargin) {
    struct Case {
        const char *name;
        // Kind and bottom height of each block, top block first. A block is one level high, so its
        // top is at its height plus 1.
        Column here;
        int player_z;
        float fall_offset;
        int falling_ticks;  // the tick it lands in; 0: stands at once
        int land_z;
    };
    // The top block starts at 1.5 and ends at 2.5, so the rest height is 3. From 4 that leaves one
    // level to fall, hence the same 19 ticks as in the test above.
    const Case cases[] = {
        {"on a falling top rounded up", {{1, 1.5f}, {2, 0}}, 3, 0.0f, 0, 3},
        {"above a falling top lands on the rounded level", {{1, 1.5f}, {2, 0}}, 4, 0.0f, 19, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"0"}));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        set_column(s, 0, 0, c.here);
        s->player_z = c.player_z;
        s->fall_offset = c.fall_offset;
        int t = 0;
        // The tick has to run before the check: speed and offset both start at 0, so a cursor that
        // is about to fall looks the same as one at rest. A cursor that stands therefore ends with
        // t at 1.
        do {
            run(s, {});
            t++;
        } while (t < 200 && (s->fall_speed != 0.0f || s->fall_offset != 0.0f));
        EXPECT_EQ(t, c.falling_ticks == 0 ? 1 : c.falling_ticks);
        EXPECT_EQ(s->player_z, c.land_z);
        EXPECT_EQ(s->fall_offset, 0.0f);
    }
}

// A fall ends only once the cursor is more than the landing margin below
// its rest height (0.00001 over an empty cell).
TEST(Falling, LandsOnlyBelowTheLandingMargin) {
    const float first_step = (0.0f - 0.007f) * 0.97f;
    struct Case {
        float end_height;  // where the first falling tick takes the cursor
        bool lands;
    };
    const Case cases[] = {{0.0f, false}, {-0.000005f, false}, {-0.00002f, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.end_height);
        Sim sim(make_level({"0"}));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        s->player_z = 1;
        // Solved backwards from player_z + fall_offset + first_step = end_height. For an end
        // height of 0 the offset is 0 - 1 + 0.00679 = -0.99321, and the first falling step of
        // -0.00679 brings it to -1, level with the floor of the empty cell.
        s->fall_offset = c.end_height - 1.0f - first_step;
        run(s, {});
        EXPECT_EQ(s->fall_offset == 0.0f, c.lands);
        EXPECT_EQ(s->player_z, c.lands ? 0 : 1);
    }
}

// ---- Starting a move over slopes ----------------------------------------

TEST(TryToMove, SlopeRulesAndRefusals) {
    // Stands for no move at all. The real level changes in the table are -1, 0 and 1, so 9 cannot
    // be mistaken for one.
    const int REFUSED = 9;
    struct Case {
        const char *name;
        Column here;
        int player_z;
        int dir;
        // In these cases slope kind 4 + d descends towards direction d. Leaving that way goes down
        // one level; climbing needs a slope that descends towards the cursor, so going in
        // direction 1 takes kind 7, with its bottom at the cursor's own level.
        Column dest;
        // The change during the move itself, not the whole drop: stepping from a plain top to a
        // lower one is 0, and the rest is left to falling.
        int dz;
    };
    // The cursor stands in the middle of a 3 by 3 level; dest is the cell in
    // direction dir.
    const Case cases[] = {
        {"off a right slope down onto a low top", {{5, 1}, {2, 0}}, 2, 1, {{1, 0}}, -1},
        {"off a right slope onto a top one lower", {{5, 1}, {2, 0}}, 2, 1, {{1, 1}, {2, 0}}, 0},
        {"off a right slope into an empty cell", {{5, 1}, {2, 0}}, 2, 1, {}, -1},
        {"left slope does not descend to the right", {{7, 1}, {2, 0}}, 2, 1, {{1, 0}}, 0},
        {"off an away slope going away", {{4, 1}, {2, 0}}, 2, 0, {{2, 0}}, -1},
        {"level into an empty cell", {{2, 0}}, 1, 1, {}, 0},
        {"level onto a lower top", {{1, 1}, {2, 0}}, 2, 3, {{2, 0}}, 0},
        {"up a slope descending towards us", {{1, 1}, {2, 0}}, 2, 1, {{7, 2}, {1, 1}, {2, 0}}, 1},
        {"up a slope going left", {{1, 1}, {2, 0}}, 2, 3, {{5, 2}, {1, 1}, {2, 0}}, 1},
        {"up a slope going away", {{1, 1}, {2, 0}}, 2, 0, {{6, 2}, {1, 1}, {2, 0}}, 1},
        {"up a slope going towards", {{1, 1}, {2, 0}}, 2, 2, {{4, 2}, {1, 1}, {2, 0}}, 1},
        {"slope descending away from us", {{1, 1}, {2, 0}}, 2, 1, {{5, 2}, {1, 1}, {2, 0}}, REFUSED},
        {"plain wall", {{1, 1}, {2, 0}}, 2, 1, {{1, 2}, {1, 1}, {2, 0}}, REFUSED},
        {"slope one level too high", {{1, 1}, {2, 0}}, 2, 1, {{7, 3}, {1, 2}, {1, 1}, {2, 0}}, REFUSED},
        {"slope top level with us", {{1, 1}, {2, 0}}, 2, 1, {{7, 1}, {2, 0}}, 0},
        {"off a slope onto a wall", {{5, 1}, {2, 0}}, 2, 1, {{1, 2}, {1, 1}}, REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"000", "000", "000"}, {}, {}, {{0, 0, 1, 1}}, 1, 1, c.dir));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        // One table serves both axes: the x offset is the entry after the y offset, so direction 3
        // reads entry 4.
        int nx = 1 + ymove[c.dir + 1], ny = 1 + ymove[c.dir];
        set_column(s, 1, 1, c.here);
        set_column(s, nx, ny, c.dest);
        s->player_z = c.player_z;
        // A value that is neither 0 nor the 1 a started move sets, so a refused move can be seen
        // to leave the timer alone.
        s->action_timer = 7;
        try_to_move(s, (uint8_t)c.dir);
        if (c.dz == REFUSED) {
            EXPECT_EQ(s->move_step, 0);
            EXPECT_EQ(s->action_timer, 7);
            continue;
        }
        EXPECT_EQ(s->move_step, 1);
        EXPECT_EQ(s->move_dir, c.dir);
        EXPECT_EQ(s->move_dz, c.dz);
        EXPECT_EQ(s->action_timer, 1);
        run(s, {}, 31);
        EXPECT_EQ(s->player_x, nx);
        EXPECT_EQ(s->player_y, ny);
        EXPECT_EQ(s->player_z, c.player_z + c.dz);
    }
}

TEST(TryToMove, RefusesToLeaveTheGrid) {
    for (int dir = 0; dir < 4; dir++) {
        SCOPED_TRACE(dir);
        // A 1 by 1 level: every direction leads off the grid.
        Sim sim(make_level({"1"}, {}, {}, {{0, 0, 1, 1}}, 0, 0, dir));
        ASSERT_NE(sim.state, nullptr);
        try_to_move(sim.state, (uint8_t)dir);
        EXPECT_EQ(sim.state->move_step, 0);
    }
}

// ---- Space: dropping --------------------------------------------------

TEST(Dropping, OnePressDropsOneBlockAndAdvancesThePipeline) {
    Sim sim(make_level({"11"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    uint8_t before[5];
    for (int i = 0; i < 5; i++) before[i] = s->pipeline[i];
    // A copy of the deal, so that predicting the block that refills the pipeline does not use up
    // the draw the drop itself is about to make.
    DEAL deal = s->deal;
    int next = new_pipeline_block(&deal);
    run(s, {.action = 1});
    EXPECT_EQ(column_of(s, 1, 0), (Column{{before[0], 1}, {2, 0}}));
    EXPECT_EQ(s->columns[0][1]->vz, 0.0f);
    for (int i = 0; i < 4; i++) EXPECT_EQ(s->pipeline[i], before[i + 1]) << i;
    EXPECT_EQ(s->pipeline[4], next);
    EXPECT_EQ(s->pipeline_shift, 0.94f);
    // The drop puts the timer straight at 65, the value at which a dig has already happened.
    // Holding the key on therefore does nothing more until a release sets it back to 0.
    EXPECT_EQ(s->action_timer, 65);
    // Held on: neither another drop nor a dig of the new block.
    run(s, {.action = 1}, 200);
    EXPECT_EQ(column_of(s, 1, 0), (Column{{before[0], 1}, {2, 0}}));
    EXPECT_EQ(s->pipeline[0], before[1]);
    run(s, {});
    EXPECT_EQ(s->action_timer, 0);
}

TEST(Dropping, OnlyOntoALevelFrontCell) {
    struct Case {
        const char *name;
        Column here;
        int player_z;
        Column front;
        bool drops;
    };
    // The front top must match the cursor's level to within 0.00001, and an empty cell counts as
    // height 0. A top at 1.000005 is level with 1, while one at 1.99998 is not level with 2.
    const Case cases[] = {
        {"empty cell from height 0", {}, 0, {}, true},
        {"empty cell from height 1", {{2, 0}}, 1, {}, false},
        {"plain top level", {{2, 1}, {2, 0}}, 2, {{1, 1}, {2, 0}}, true},
        {"ground top level", {{2, 0}}, 1, {{2, 0}}, true},
        {"slope top level", {{2, 0}}, 1, {{4, 0}}, false},
        {"slope top level, any slope", {{2, 0}}, 1, {{7, 0}}, false},
        {"top within the tolerance", {{2, 0}}, 1, {{1, 0.000005f}}, true},
        {"top below by twice the tolerance", {{2, 1}, {2, 0}}, 2, {{1, 1 - 0.00002f}, {2, 0}}, false},
        {"top one level lower", {{2, 1}, {2, 0}}, 2, {{2, 0}}, false},
        {"wall in front", {{2, 0}}, 1, {{2, 1}, {2, 0}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"00"}));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        set_column(s, 0, 0, c.here);
        set_column(s, 1, 0, c.front);
        s->player_z = c.player_z;
        int first = s->pipeline[0];
        run(s, {.action = 1});
        Column expected = c.front;
        // The new block sits at the cursor's whole level, not on the measured top: over a block at
        // 0.000005 it is expected at exactly 1.
        if (c.drops) expected.insert(expected.begin(), {first, (float)c.player_z});
        EXPECT_EQ(column_of(s, 1, 0), expected);
        // The next block may be of the same kind as the one dropped, so an unchanged first entry
        // proves nothing; the pipeline's slide tells the two apart.
        EXPECT_EQ(s->pipeline[0] != first || s->pipeline_shift != 0.0f, c.drops);
    }
}

TEST(Dropping, SpaceComesBeforeTheStepInTheSameTick) {
    Sim sim(make_level({"11"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    run(s, {.forward = 1, .action = 1});
    EXPECT_EQ(column_of(s, 1, 0).size(), 2u);
    EXPECT_EQ(s->move_step, 0) << "the new block stands in the way";
}

TEST(Dropping, FailedAllocationLinksNothingAndKeepsThePipeline) {
    Sim sim(make_level({"11"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    uint8_t before[5];
    for (int i = 0; i < 5; i++) before[i] = s->pipeline[i];
    // Armed for the tick of the drop only. It is disarmed before the second press, which needs its
    // allocation to succeed.
    hm_alloc_arm(1);
    run(s, {.action = 1});
    hm_alloc_arm(0);
    EXPECT_EQ(column_of(s, 1, 0), (Column{{2, 0}}));
    for (int i = 0; i < 5; i++) EXPECT_EQ(s->pipeline[i], before[i]) << i;
    EXPECT_EQ(s->pipeline_shift, 0.0f);
    // A failed drop still spends the key press, so a held key does not try again on every tick.
    EXPECT_EQ(s->action_timer, 65);
    // Released and pressed again, the drop goes through.
    run(s, {});
    run(s, {.action = 1});
    EXPECT_EQ(column_of(s, 1, 0), (Column{{before[0], 1}, {2, 0}}));
}

TEST(Dropping, FrontOffTheGridDoesNothing) {
    Sim sim(make_level({"11"}, {}, {}, {{0, 0, 1, 1}}, 1, 0, 1));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    // With no cell in front the timer neither counts nor resets. A start at 30 shows both, where 0
    // would hide a reset.
    s->action_timer = 30;
    run(s, {.action = 1}, 5);
    EXPECT_EQ(s->action_timer, 30);
    EXPECT_EQ(column_of(s, 0, 0), (Column{{2, 0}}));
}

// ---- Space: digging ---------------------------------------------------

TEST(Digging, HoldingSpaceDigsAtTheCursorsLevel) {
    struct Case {
        const char *name;
        Column front;
        int dig_tick;  // 0: never
        Column after;
        int timer;  // action_timer at the end
    };
    // The cursor stands at level 1, so only a block whose bottom is at 1 can go. Ground there is
    // never dug though the timer runs to 65, and a gap at that level does not even start the
    // timer.
    const Case cases[] = {
        {"plain wall", {{1, 1}, {2, 0}}, 65, {{2, 0}}, 65},
        {"ground wall", {{2, 1}, {2, 0}}, 0, {{2, 1}, {2, 0}}, 65},
        {"slope at the cursor's level", {{5, 1}, {2, 0}}, 65, {{2, 0}}, 65},
        {"block at the level under a higher one", {{1, 2}, {1, 1}, {2, 0}}, 65, {{1, 2}, {2, 0}}, 65},
        {"nothing starts at the level", {{1, 2}, {2, 0}}, 0, {{1, 2}, {2, 0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"10"}));
        STATE *s = sim.state;
        ASSERT_NE(s, nullptr);
        set_column(s, 1, 0, c.front);
        int dug = 0;
        for (int t = 1; t <= 200 && !dug; t++) {
            run(s, {.action = 1});
            if (column_of(s, 1, 0) != c.front) dug = t;
        }
        // Digging the plain wall leaves a top level with the cursor, where a fresh press would
        // drop a block. Holding on for 100 ticks shows that the same press does neither that nor a
        // second dig.
        run(s, {.action = 1}, 100);
        EXPECT_EQ(dug, c.dig_tick);
        EXPECT_EQ(column_of(s, 1, 0), c.after);
        EXPECT_EQ(s->action_timer, c.timer);
        EXPECT_EQ(s->pipeline_shift, 0.0f) << "nothing was dropped";
    }
}

TEST(Digging, AfterAMoveTheDigComesOnThe64thStandingTick) {
    Sim sim(make_level({"111"}, {"001"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    run(s, {.forward = 1});
    run(s, {.action = 1}, 31);  // the move: Space is not looked at
    ASSERT_EQ(s->player_x, 1);
    EXPECT_EQ(s->action_timer, 1);
    // The move left the timer at 1, so 63 ticks bring it to 64 and the next reaches 65 and digs:
    // one tick sooner than from a fresh press, which starts at 0.
    run(s, {.action = 1}, 63);
    EXPECT_EQ(column_of(s, 2, 0).size(), 2u);
    EXPECT_EQ(s->action_timer, 64);
    run(s, {.action = 1});
    EXPECT_EQ(column_of(s, 2, 0), (Column{{2, 0}}));
}

// ---- View and bookkeeping --------------------------------------------

TEST(View, TiltSettlesAndDecays) {
    struct Case {
        const char *name;
        INPUT keys;
        float start;
        int ticks;
        float expected;
        // A tolerance of 0 demands the exact float, which fits the single tick of decay; the long
        // runs only come near their limit.
        float tolerance;
    };
    const Case cases[] = {
        {"down held", {.down = 1}, 0.0f, 1000, 0.754f, 0.001f},
        {"up held", {.up = 1}, 0.0f, 1000, -0.754f, 0.001f},
        {"both held only decay", {.up = 1, .down = 1}, 0.5f, 1, 0.5f * 0.96f, 0.0f},
        {"released returns towards 0", {}, 0.75f, 400, 0.0f, 0.00001f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(make_level({"1"}));
        ASSERT_NE(sim.state, nullptr);
        sim.state->tilt = c.start;
        run(sim.state, c.keys, c.ticks);
        EXPECT_NEAR(sim.state->tilt, c.expected, c.tolerance);
    }
}

TEST(View, BobbingWrapsAndSlidesDecay) {
    Sim sim(make_level({"1"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    // Starting at 62 shows the last phase, 63, and the wrap to 0 within two ticks.
    s->bob_phase = 62;
    s->pipeline_shift = 2.0f;
    s->turn_angle = -1.0f;
    run(s, {});
    EXPECT_EQ(s->bob_phase, 63);
    EXPECT_EQ(s->pipeline_shift, 2.0f * 0.94f);
    EXPECT_EQ(s->turn_angle, -0.94f);
    run(s, {});
    EXPECT_EQ(s->bob_phase, 0);
}

}  // namespace
