// Block gravity over the columns, and the kinds drawn for the pipeline.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "alloc.h"
#include "block.h"
#include "logic.h"
#include "support.h"

namespace {

using Column = std::vector<std::pair<int, float>>;

// A level of 3 by 2 empty cells; the column under test stands at (2, 1), so
// that a loop mixing up width and depth misses it.
LEVEL *empty_level() { return make_level({"000", "000"}); }

bool at_rest(STATE *s) {
    for (BLOCK *b = s->columns[1][2]; b; b = b->next)
        if (b->vz != 0.0f) return false;
    return true;
}

struct FallCase {
    const char *name;
    Column start;
    int land_tick;  // first tick that leaves the column at `end`, at rest
    Column end;
};

TEST(UpdateBlocks, GroupsFallAndLandExactly) {
    const FallCase cases[] = {
        {"one unit onto a block", {{1, 2}, {1, 0}}, 17, {{1, 1}, {1, 0}}},
        {"two units onto a block", {{1, 3}, {1, 0}}, 24, {{1, 1}, {1, 0}}},
        {"one unit onto the ground", {{4, 1}}, 17, {{4, 0}}},
        {"half the ground tolerance stays", {{1, 0.000005f}}, 1, {{1, 0.000005f}}},
        {"twice the ground tolerance lands at once", {{1, 0.00002f}}, 1, {{1, 0}}},
        {"gap under the stacking tolerance stays", {{1, 1.000005f}, {2, 0}}, 1, {{1, 1.000005f}, {2, 0}}},
        {"touching column stays", {{5, 2}, {1, 1}, {2, 0}}, 1, {{5, 2}, {1, 1}, {2, 0}}},
        {"stack of three", {{1, 4}, {6, 3}, {1, 2}, {2, 0}}, 17, {{1, 3}, {6, 2}, {1, 1}, {2, 0}}},
    };
    for (const FallCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(empty_level());
        ASSERT_NE(sim.state, nullptr);
        set_column(sim.state, 2, 1, c.start);
        for (int t = 1; t < c.land_tick; t++) {
            update_blocks(sim.state);
            ASSERT_FALSE(column_of(sim.state, 2, 1) == c.end && at_rest(sim.state)) << "landed in tick " << t;
        }
        update_blocks(sim.state);
        EXPECT_EQ(column_of(sim.state, 2, 1), c.end);
        EXPECT_TRUE(at_rest(sim.state));
        for (int t = 0; t < 30; t++) update_blocks(sim.state);
        EXPECT_EQ(column_of(sim.state, 2, 1), c.end) << "moved after landing";
        EXPECT_TRUE(at_rest(sim.state));
    }
}

TEST(UpdateBlocks, RestingGroupsAreNeverWritten) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{1, 2}, {1, 1}, {2, 0}});
    // Speeds left on resting nodes survive: a resting group is not touched.
    sim.state->columns[1][2]->vz = -0.25f;
    sim.state->columns[1][2]->next->next->vz = 0.5f;
    update_blocks(sim.state);
    EXPECT_EQ(column_of(sim.state, 2, 1), (Column{{1, 2}, {1, 1}, {2, 0}}));
    EXPECT_EQ(sim.state->columns[1][2]->vz, -0.25f);
    EXPECT_EQ(sim.state->columns[1][2]->next->next->vz, 0.5f);
}

TEST(UpdateBlocks, StackFallsAsOneRigidGroup) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{1, 4}, {1, 3}, {1, 2}, {2, 0}});
    BLOCK *top = sim.state->columns[1][2];
    top->next->vz = 0.3f;  // whatever the lower nodes did, they follow the top
    for (int t = 1; t < 17; t++) {
        update_blocks(sim.state);
        BLOCK *mid = top->next, *low = mid->next;
        ASSERT_EQ(mid->z, top->z - 1.0f) << "tick " << t;
        ASSERT_EQ(low->z, mid->z - 1.0f) << "tick " << t;
        ASSERT_EQ(mid->vz, top->vz) << "tick " << t;
        ASSERT_EQ(low->vz, top->vz) << "tick " << t;
        ASSERT_LT(top->vz, 0.0f);
    }
}

// A fast group that lands on a slower falling one stops dead, on the lower
// one's top as it was before the lower one moved.
TEST(UpdateBlocks, GroupLandingOnFallingGroupStopsDead) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{1, 3.2f}, {1, 2}, {2, 0}});
    BLOCK *upper = sim.state->columns[1][2];
    BLOCK *lower = upper->next;
    upper->vz = -0.5f;
    update_blocks(sim.state);
    EXPECT_EQ(upper->z, 3.0f);
    EXPECT_EQ(upper->vz, 0.0f);
    EXPECT_EQ(lower->vz, -0.007f);
    EXPECT_EQ(lower->z, 2.0f - 0.007f);
}

// Two touching groups are walked as one: the lower one gives up its own
// speed for the upper top's.
TEST(UpdateBlocks, TouchingGroupsMoveWithTheUpperTopsSpeed) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{1, 4}, {1, 3}, {2, 0}});
    BLOCK *upper = sim.state->columns[1][2];
    BLOCK *lower = upper->next;
    upper->vz = -0.01f;
    lower->vz = -0.3f;
    update_blocks(sim.state);
    EXPECT_EQ(upper->vz, -0.01f - 0.007f);
    EXPECT_EQ(upper->z, 4.0f + (-0.01f - 0.007f));
    EXPECT_EQ(lower->vz, upper->vz);
    EXPECT_EQ(lower->z, upper->z - 1.0f);
}

// Several groups with different gaps settle into one stack; no block ever
// sinks into the one below, and the tick allocates nothing.
TEST(UpdateBlocks, SeveralGroupsSettleWithoutOverlap) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{7, 9.5f}, {1, 8.5f}, {1, 5}, {1, 2.25f}, {1, 1.2f}});
    set_column(sim.state, 0, 0, {{1, 3}});
    hm_alloc_arm(0);
    for (int t = 1; t <= 300; t++) {
        update_blocks(sim.state);
        for (BLOCK *b = sim.state->columns[1][2]; b->next; b = b->next)
            ASSERT_GE(b->z, b->next->z + 1.0f - 0.00001f) << "tick " << t;
    }
    EXPECT_EQ(hm_alloc_points(), 0);
    EXPECT_TRUE(at_rest(sim.state));
    Column settled = column_of(sim.state, 2, 1);
    const int kinds[] = {7, 1, 1, 1, 1};
    ASSERT_EQ(settled.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(settled[i].first, kinds[i]);
        EXPECT_NEAR(settled[i].second, 4 - i, 0.0001) << "node " << i;
    }
    EXPECT_EQ(column_of(sim.state, 0, 0), (Column{{1, 0}}));
}

// Bit 10 of the draw decides between a plain block and a slope, bits 8 and
// 9 pick the slope (4 + their value); every other bit is ignored.
int kind_of_draw(int r) {
    if (!(r & (1 << 10))) return KIND_BLOCK;
    return 4 + ((r & (1 << 9)) ? 2 : 0) + ((r & (1 << 8)) ? 1 : 0);
}

TEST(NewPipelineBlock, KindComesFromBitsEightToTen) {
    // The game deal's first draws, decoded by hand: in 0x6B8B4567 bits
    // 10..8 are 101, a slope 4 + 01; in 0x74B0DC51 they are 100, slope 4 +
    // 00; the other three have bit 10 clear.
    const struct {
        int draw;
        int kind;
    } first[] = {{0x6B8B4567, 5}, {0x327B23C6, 1}, {0x643C9869, 1}, {0x66334873, 1}, {0x74B0DC51, 4}};
    DEAL deal = game_deal(0);
    for (const auto &d : first) {
        ASSERT_EQ(kind_of_draw(d.draw), d.kind) << std::hex << d.draw;
        EXPECT_EQ(new_pipeline_block(&deal), d.kind) << std::hex << d.draw;
    }
    EXPECT_EQ(deal.draws, 5) << "one draw per block";
    // And over many draws of other seeds, each draw alone decides its kind.
    for (unsigned seed : {1u, 7u, 99u, 12345u, 777777u}) {
        DEAL draws, kinds;
        deal_start(&draws, seed);
        kinds = draws;
        for (int i = 0; i < 50; i++) {
            int r = deal_next(&draws);
            ASSERT_EQ(new_pipeline_block(&kinds), kind_of_draw(r)) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(NewPipelineBlock, HalfPlainAnEighthEachSlopeNeverGround) {
    DEAL deal;
    deal_start(&deal, 2024);
    const int draws = 160000;
    int counts[8] = {};
    for (int i = 0; i < draws; i++) {
        int k = new_pipeline_block(&deal);
        ASSERT_TRUE(k == 1 || (k >= 4 && k <= 7)) << k;
        counts[k]++;
    }
    EXPECT_NEAR(counts[1] / (double)draws, 0.5, 0.01);
    for (int k = 4; k <= 7; k++) EXPECT_NEAR(counts[k] / (double)draws, 0.125, 0.01) << "kind " << k;
}

}  // namespace

// ---- Only the columns where something can fall are visited ---------------
// A tick looks at a column only after something changed it; these cases make
// a fall start in a column that had been standing still for a while.

namespace {

using Column = std::vector<std::pair<int, float>>;

// Ticks the whole game, with the action key held or not.
void ticks(STATE *s, int n, bool action = false) {
    INPUT input{};
    input.action = action;
    for (int t = 0; t < n; t++) update_logic(s, input);
}

TEST(UnsettledColumns, DiggingUnderAStackLetsItFallAsOne) {
    // The cursor stands on ground 1 facing right; in front a block at its
    // level carries a stack of three.
    Sim sim(make_level({"10"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    set_column(s, 1, 0, {{5, 4}, {1, 3}, {1, 2}, {1, 1}, {2, 0}});
    ticks(s, 10);
    ticks(s, 64, true);
    ASSERT_EQ(column_of(s, 1, 0).size(), 5u) << "dug too early";
    ticks(s, 1, true);
    BLOCK *top = s->columns[0][1];
    EXPECT_EQ(top->vz, -0.007f) << "the stack starts falling in the tick of the dig";
    EXPECT_EQ(top->next->next->vz, -0.007f);
    ticks(s, 100);
    EXPECT_EQ(column_of(s, 1, 0), (Column{{5, 3}, {1, 2}, {1, 1}, {2, 0}}));
}

TEST(UnsettledColumns, DroppedBlockSettlesOntoATopAHairLow) {
    // The front top lies a hair under the cursor's level, within what still
    // takes a block, yet too far for the new block to rest on it at once.
    const float hair_low = 0x1.fffeb2p-1f;  // just under 1
    Sim sim(make_level({"20"}));
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    set_column(s, 1, 0, {{1, hair_low}, {2, 0}});
    ticks(s, 10);
    ASSERT_EQ(s->player_z, 2);
    int kind = s->pipeline[0];
    ticks(s, 1, true);
    ASSERT_EQ(column_of(s, 1, 0).size(), 3u) << "no block was dropped";
    EXPECT_EQ(column_of(s, 1, 0), (Column{{kind, hair_low + 1.0f}, {1, hair_low}, {2, 0}}));
    EXPECT_NE(hair_low + 1.0f, 2.0f);
    EXPECT_EQ(s->columns[0][1]->vz, 0.0f);
}

// Two groups land in the same tick, the upper one on the lower one's top as
// it was before that moved: every speed is 0 afterwards, yet a gap remains,
// so the column is not done.
TEST(UnsettledColumns, GroupLandedOnAFallingOneFallsAgain) {
    Sim sim(empty_level());
    ASSERT_NE(sim.state, nullptr);
    set_column(sim.state, 2, 1, {{1, 2.5f}, {1, 1.004f}, {2, 0}});
    sim.state->columns[1][2]->vz = -0.5f;
    update_blocks(sim.state);
    Column after_one = column_of(sim.state, 2, 1);
    ASSERT_EQ(after_one[1].second, 1.0f);
    ASSERT_GT(after_one[0].second, 2.0f);
    ASSERT_TRUE(at_rest(sim.state));
    for (int t = 0; t < 30; t++) update_blocks(sim.state);
    EXPECT_EQ(column_of(sim.state, 2, 1), (Column{{1, 2}, {1, 1}, {2, 0}}));
    EXPECT_TRUE(at_rest(sim.state));
}

// On the largest grid, wherever a column stands (at both ends of a row, on
// either side of every 64th cell, in the last row): changed by hand before
// the first tick it is looked at anyway; changed after it had settled, it
// falls once the change is reported.
TEST(UnsettledColumns, ChangedColumnsFallAnywhereOnTheLargestGrid) {
    std::vector<std::string> rows(255, std::string(255, '1'));
    LEVEL *level = make_level(rows);
    level->num_sheep = 0;
    Sim sim(level);
    STATE *s = sim.state;
    ASSERT_NE(s, nullptr);
    const int places[][2] = {{0, 0},     {254, 0},   {63, 7},    {64, 7},  {127, 100},
                             {128, 100}, {191, 200}, {192, 200}, {0, 254}, {254, 254}};
    for (bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported after settling" : "before the first tick");
        for (const auto &p : places) {
            set_column(s, p[0], p[1], {{1, 3}, {2, 0}});
            if (reported) column_changed(s, p[0], p[1]);
        }
        for (int t = 0; t < 30; t++) update_blocks(s);
        for (const auto &p : places)
            EXPECT_EQ(column_of(s, p[0], p[1]), (Column{{1, 1}, {2, 0}})) << p[0] << ", " << p[1];
    }
}

// Each state keeps its own record, so a second level built and played
// meanwhile changes nothing for the first.
TEST(UnsettledColumns, AnOlderStateStillSettlesBesideANewerOne) {
    Sim older(make_level({"10"}));
    ASSERT_NE(older.state, nullptr);
    set_column(older.state, 1, 0, {{1, 2}, {1, 1}, {2, 0}});
    ticks(older.state, 10);
    Sim newer(make_level({"10"}));
    ASSERT_NE(newer.state, nullptr);
    ticks(newer.state, 10);
    ticks(older.state, 65, true);
    ticks(older.state, 50);
    EXPECT_EQ(column_of(older.state, 1, 0), (Column{{1, 1}, {2, 0}}));
}

}  // namespace
