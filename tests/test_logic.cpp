// Building a game state from a level, freeing it, and the order of one tick.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc.h"
#include "block.h"
#include "load.h"
#include "logic.h"
#include "support.h"

namespace {

struct ColumnCase {
    int x, y;  // cell in the level below
    std::vector<std::pair<int, float>> nodes;
    int player_z;
};

// ground, blocks and top differ per cell so that a swapped x and y or a
// wrong order of pieces shows.
LEVEL *mixed_level() { return make_level({"203", "010"}, {"100", "020"}, {"501", "004"}); }

TEST(InitState, BuildsEachColumnTopDown) {
    const ColumnCase cases[] = {
        {0, 0, {{5, 3}, {1, 2}, {2, 1}, {2, 0}}, 4}, {1, 0, {}, 0},
        {2, 0, {{1, 3}, {2, 2}, {2, 1}, {2, 0}}, 4}, {0, 1, {}, 0},
        {1, 1, {{1, 2}, {1, 1}, {2, 0}}, 3},         {2, 1, {{4, 0}}, 1},
    };
    for (const ColumnCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.x << "," << c.y);
        LEVEL *level = mixed_level();
        level->player_x = (uint8_t)c.x;
        level->player_y = (uint8_t)c.y;
        Sim sim(level);
        ASSERT_NE(sim.state, nullptr);
        EXPECT_EQ(column_of(sim.state, c.x, c.y), c.nodes);
        for (BLOCK *b = sim.state->columns[c.y][c.x]; b; b = b->next) EXPECT_EQ(b->vz, 0.0f);
        EXPECT_EQ(sim.state->player_z, c.player_z);
    }
}

// A loaded level: the state is built from the loader's grids, and a fresh
// state has nothing to fall.
TEST(InitState, BuildsALoadedLevelAtRest) {
    LEVELSET *set = load_levelset_text(
        "A tiny set\nLevels 1\nSize (3, 2)\n111\n110\n000\n010\n400\n000\n000\n001\n"
        "Blowers 1\n(0, 1, 1) 1\n"
        "Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\nPlayer (1, 0) 0\n");
    ASSERT_NE(set, nullptr);
    DEAL deal = game_deal(0);
    STATE *s = init_state(&set->levels[0], &deal);
    ASSERT_NE(s, nullptr);
    using Column = std::vector<std::pair<int, float>>;
    const Column expected[2][3] = {
        {{{4, 1}, {2, 0}}, {{2, 0}}, {{2, 0}}},
        {{{2, 0}}, {{1, 1}, {2, 0}}, {}},
    };
    EXPECT_EQ(s->player_x, 1);
    EXPECT_EQ(s->player_y, 0);
    EXPECT_EQ(s->player_z, 1);
    EXPECT_EQ(s->player_dir, 0);
    ASSERT_NE(s->blower_cells[1][0], nullptr);
    EXPECT_EQ(s->blower_cells[1][0]->blower, &set->levels[0].blowers[0]);
    for (int t = 0; t < 100; t++) update_logic(s, {});
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            EXPECT_EQ(column_of(s, x, y), expected[y][x]) << x << "," << y;
            for (BLOCK *b = s->columns[y][x]; b; b = b->next) EXPECT_EQ(b->vz, 0.0f);
        }
    shut_down_state(s);
    unload_levelset(set);
}

TEST(InitState, StartsCountersCursorAndPipeline) {
    LEVEL *level = make_level({"11", "11", "11"}, {}, {}, {{0, 0, 1, 1}}, 1, 2, 3);
    level->num_sheep = 7;
    level->sheep_delay = 123;
    DEAL deal;
    deal_start(&deal, 4242);
    DEAL dealt = deal;
    int expected[5];
    for (int &k : expected) k = new_pipeline_block(&dealt);
    Sim sim(level, &deal);
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->level, level);
    EXPECT_EQ(s->sheep, nullptr);
    EXPECT_EQ(s->sheep_left, 7);
    EXPECT_EQ(s->release_timer, 123);
    EXPECT_EQ(s->sheep_saved, 0);
    EXPECT_EQ(s->sheep_lost, 0);
    EXPECT_EQ(s->next_blower, 0);
    EXPECT_EQ(s->player_x, 1);
    EXPECT_EQ(s->player_y, 2);
    EXPECT_EQ(s->player_z, 1);
    EXPECT_EQ(s->player_dir, 3);
    EXPECT_EQ(s->move_step, 0);
    EXPECT_EQ(s->fall_offset, 0.0f);
    EXPECT_EQ(s->fall_speed, 0.0f);
    EXPECT_EQ(s->turn_angle, 0.0f);
    EXPECT_EQ(s->turn_delay, 0);
    EXPECT_EQ(s->tilt, 0.0f);
    EXPECT_EQ(s->pipeline_shift, 0.0f);
    EXPECT_EQ(s->action_timer, 0);
    EXPECT_EQ(s->tick, 0);
    EXPECT_EQ(s->end_timer, 128);
    for (int i = 0; i < 5; i++) EXPECT_EQ(s->pipeline[i], expected[i]) << "entry " << i;
}

TEST(InitState, NullLevelOrDealGivesNull) {
    DEAL deal = game_deal(0);
    EXPECT_EQ(init_state(nullptr, &deal), nullptr);
    Sim sim(make_level({"1"}));
    EXPECT_EQ(init_state(sim.level, nullptr), nullptr);
}

TEST(BlowerIndex, ListsEachCellsBlowersInReverseFileOrder) {
    Sim sim(make_level({"111", "111"}, {}, {}, {{2, 1, 1, 0}, {0, 0, 2, 1}, {2, 1, 3, 2}, {2, 1, 0, 3}}));
    ASSERT_NE(sim.state, nullptr);
    BLOWER *b = sim.level->blowers;
    BLOWER_LIST *l = sim.state->blower_cells[1][2];
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->blower, &b[3]);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->blower, &b[2]);
    ASSERT_NE(l->next->next, nullptr);
    EXPECT_EQ(l->next->next->blower, &b[0]);
    EXPECT_EQ(l->next->next->next, nullptr);
    l = sim.state->blower_cells[0][0];
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->blower, &b[1]);
    EXPECT_EQ(l->next, nullptr);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            if (!(x == 2 && y == 1) && !(x == 0 && y == 0)) {
                EXPECT_EQ(sim.state->blower_cells[y][x], nullptr);
            }

    destroy_blower_array(sim.state);
    EXPECT_EQ(sim.state->blower_cells, nullptr);
    destroy_blower_array(sim.state);  // already gone: nothing to do
}

TEST(InitState, EveryAllocationFailureGivesNullAndLeaksNothing) {
    LEVEL *level = make_level({"203", "010"}, {"100", "020"}, {"501", "004"},
                              {{2, 1, 1, 0}, {0, 0, 2, 1}, {2, 1, 3, 2}});
    STATE *state = nullptr;
    const DEAL deal = game_deal(0);
    long n = 1;
    for (; n < 1000; n++) {
        hm_alloc_arm(n);
        state = init_state(level, &deal);
        long points = hm_alloc_points();
        hm_alloc_arm(0);
        if (state) {
            // Armed beyond the last allocation point: the build is whole.
            EXPECT_LT(points, n);
            break;
        }
        EXPECT_GE(points, n) << "failed without reaching the armed point";
    }
    ASSERT_NE(state, nullptr);
    // A whole build frees nothing on the way, so every allocation point it
    // passed is a block the state now owns: the state itself, each of its
    // two grids (a row array and a row per line), its record of the columns
    // that may move, and every node hanging in the grids, counted here by
    // walking what was built.
    long owned = 1 + 2 * (1 + level->h) + 1;
    long column_nodes = 0, blower_nodes = 0;
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++) {
            for (BLOCK *b = state->columns[y][x]; b; b = b->next) column_nodes++;
            for (BLOWER_LIST *l = state->blower_cells[y][x]; l; l = l->next) blower_nodes++;
        }
    EXPECT_EQ(column_nodes, 12);  // the six columns of BuildsEachColumnTopDown
    EXPECT_EQ(blower_nodes, level->num_blowers);
    EXPECT_EQ(n - 1, owned + column_nodes + blower_nodes);
    shut_down_state(state);
    shut_down_state(nullptr);
    free_level(level);
}

TEST(UpdateLogic, TickWrapsFrom255To0) {
    Sim sim(make_level({"11"}));
    ASSERT_NE(sim.state, nullptr);
    sim.state->tick = 254;
    EXPECT_EQ(update_logic(sim.state, {}), 0);
    EXPECT_EQ(sim.state->tick, 255);
    EXPECT_EQ(update_logic(sim.state, {}), 0);
    EXPECT_EQ(sim.state->tick, 0);
    EXPECT_EQ(sim.state->player_z, 1);
    EXPECT_EQ(column_of(sim.state, 1, 0), (std::vector<std::pair<int, float>>{{2, 0}}));
}

TEST(UpdateLogic, EndsOn128thTickAfterTheLastSheepIsGone) {
    Sim sim(make_level({"11"}));
    ASSERT_NE(sim.state, nullptr);
    sim.state->sheep_left = 0;
    for (int t = 1; t <= 127; t++) ASSERT_EQ(update_logic(sim.state, {}), 0) << "tick " << t;
    EXPECT_EQ(update_logic(sim.state, {}), 1);
}

// The only sheep drops into an empty cell without a base: it is lost, the
// level still ends 128 ticks later, and a state freed while a sheep is out
// frees the sheep too.
TEST(UpdateLogic, LevelWhoseOnlySheepIsLostEndsAfterTheSameCountdown) {
    LEVEL *level = make_level({"000"}, {}, {}, {{0, 0, 1, 1}});
    level->num_sheep = 1;
    level->sheep_delay = 60;
    Sim sim(level);
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    int t = 1, lost_at = 0, result = 0;
    bool seen_sheep = false;
    for (; t <= 5000; t++) {
        result = update_logic(s, {});
        if (s->sheep) seen_sheep = true;
        if (!lost_at && s->sheep_lost == 1) lost_at = t;
        if (result) break;
    }
    ASSERT_TRUE(seen_sheep);
    ASSERT_NE(lost_at, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(t, lost_at + 128);
    EXPECT_EQ(s->sheep_saved, 0);

    Sim again(make_level({"000"}, {}, {}, {{0, 0, 1, 1}}));
    ASSERT_NE(again.state, nullptr);
    again.level->sheep_delay = 60;
    again.state->release_timer = 1;
    update_logic(again.state, {});
    EXPECT_NE(again.state->sheep, nullptr);  // freed with the state below
}

// The player acts before the blocks fall: a block dug out from under a
// stack lets the stack start falling in the same tick, and a freshly
// dropped block is already in place when the blocks are checked.
TEST(UpdateLogic, PlayerActsBeforeBlocksFall) {
    Sim sim(make_level({"11"}, {"01"}, {"01"}));
    ASSERT_NE(sim.state, nullptr);
    // Front column: top at 2, plain block at the cursor's level 1, ground.
    ASSERT_EQ(column_of(sim.state, 1, 0), (std::vector<std::pair<int, float>>{{1, 2}, {1, 1}, {2, 0}}));
    const INPUT space{.action = 1};
    for (int t = 1; t < 65; t++) update_logic(sim.state, space);
    EXPECT_EQ(sim.state->columns[0][1]->next->z, 1.0f);
    update_logic(sim.state, space);
    BLOCK *top = sim.state->columns[0][1];
    ASSERT_NE(top->next, nullptr);
    EXPECT_EQ(top->next->kind, KIND_GROUND);
    EXPECT_EQ(top->vz, -0.007f);
    EXPECT_EQ(top->z, 2.0f - 0.007f);
}

}  // namespace

// ---- A state that follows a level being edited ------------------------------

namespace {

// The blowers listed in a cell, first to last.
std::vector<const BLOWER *> listed(const STATE *s, int x, int y) {
    std::vector<const BLOWER *> out;
    for (const BLOWER_LIST *l = s->blower_cells[y][x]; l; l = l->next) out.push_back(l->blower);
    return out;
}

}  // namespace

// The editor edits a copy of the level that moves in memory: the state is
// brought up to date with the moved level, column by column, and then is
// what a state built from it afresh would be, with its blowers listed from
// the new place. It never reads the old level again, not even when freed.
TEST(FollowLevel, ColumnsAndBlowersFollowTheEditedLevel) {
    LEVEL *level = mixed_level();
    Sim sim(level);
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    LEVEL *edited = copy_level(level);
    ASSERT_NE(edited, nullptr);
    edited->ground[1][1] = 3;
    edited->top[1][1] = 6;
    edited->top[0][2] = 0;
    edited->blowers[0] = BLOWER{2, 1, 2, 3};
    ASSERT_TRUE(rebuild_column(s, edited, 1, 1));
    ASSERT_TRUE(rebuild_column(s, edited, 2, 0));
    ASSERT_TRUE(relink_blowers(s, edited));
    EXPECT_EQ(s->level, edited);

    const DEAL deal = game_deal(0);
    STATE *fresh = init_state(edited, &deal);
    ASSERT_NE(fresh, nullptr);
    for (int y = 0; y < level->h; y++)
        for (int x = 0; x < level->w; x++) {
            EXPECT_EQ(column_of(s, x, y), column_of(fresh, x, y)) << x << "," << y;
            EXPECT_EQ(listed(s, x, y), listed(fresh, x, y)) << x << "," << y;
        }
    EXPECT_EQ(listed(s, 2, 1), std::vector<const BLOWER *>{&edited->blowers[0]});
    // The cursor stands on the rebuilt column's top.
    place_cursor(s, 1, 1, 2);
    EXPECT_EQ(s->player_z, 6);
    EXPECT_EQ(s->player_dir, 2);
    shut_down_state(fresh);

    // A level of another size is refused and changes nothing.
    LEVEL *wider = make_level({"1111"});
    EXPECT_FALSE(rebuild_column(s, wider, 0, 0));
    EXPECT_FALSE(relink_blowers(s, wider));
    EXPECT_EQ(s->level, edited);
    free_level(wider);

    // The state was built from `level`; with the old level gone it is still
    // freed by its own size (Sim frees its level after the state).
    free_level_copy(edited);
    shut_down_state(s);
    sim.state = nullptr;
}
