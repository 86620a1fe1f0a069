// The sheep update: releases, motion, the terrain around each sheep, saving
// and losing, and the countdown that ends a level.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "sheep.h"
#include "support.h"

namespace {

// One over the square root of two. A unit vector along a 45 degree ridge has this size in its
// horizontal part and in its height.
const float D = 0.70710677f;
// 0.25 times the square root of two: how far the centre of a ball of radius 0.25 lies straight
// above a 45 degree slope that it touches.
const float LIFT = 0.35355338f;

// The motion step every sheep takes before its terrain tests.
SHEEP moved(SHEEP s) {
    s.x += s.vx;
    s.y += s.vy;
    // The order matters: gravity first, then drag, and z moves by the new vz. A sheep starting at
    // rest therefore already drops 0.00007 * 0.9999 in its first tick. x and y have no drag, so
    // their speed changes only in a collision.
    s.vz = (s.vz - 0.00007f) * 0.9999f;
    s.z += s.vz;
    return s;
}

// Compares position and velocity within a few float rounding steps. The list links are left out
// because expected sheep are built outside any list and hold null there.
void expect_same(const SHEEP &got, const SHEEP &want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.vx, want.vx);
    EXPECT_FLOAT_EQ(got.vy, want.vy);
    EXPECT_FLOAT_EQ(got.vz, want.vz);
}

TEST(SheepRelease, FirstAfterTheDelayThenEveryInterval) {
    HandWorld w(6, 6);
    w.column(3, 4, {2, 2});
    w.add_blower(3, 4, 2, 1);
    w.sheep_flow(3, 100, 60);
    std::vector<int> release_calls;
    // The calls run well past the third release at 220, so a fourth would show up. The first sheep
    // has 300 ticks to roll from 3.25 at 0.002 a tick and reaches about 3.85, still in its own
    // cell, so none leaves and the level cannot end meanwhile.
    for (int call = 1; call <= 400; call++) {
        int left = w.state.sheep_left;
        EXPECT_EQ(update_sheep(&w.state), 0);
        if (w.state.sheep_left != left) release_calls.push_back(call);
    }
    EXPECT_EQ(release_calls, (std::vector<int>{100, 160, 220}));
}

TEST(SheepRelease, BlowersTakeTurnsInFileOrder) {
    HandWorld w(6, 2);
    w.add_blower(0, 0, 3, 1);
    w.add_blower(5, 1, 3, 3);
    w.sheep_flow(5, 51, 51);
    std::vector<int> from;
    // Five releases 51 calls apart fall on calls 51, 102, 153, 204 and 255, so the last call of
    // the loop makes the last release.
    for (int call = 1; call <= 51 * 5; call++) {
        SHEEP *head = w.state.sheep;
        update_sheep(&w.state);
        // A new sheep goes to the head of the list, so a changed head marks a release. No other
        // event moves the head here: the oldest sheep falls about 1.5 from its start at 3.5 and is
        // still in play at the end. The blowers stand in columns 0 and 5, so x on either side of 3
        // tells which one it came from.
        if (w.state.sheep != head) from.push_back(w.state.sheep->x < 3 ? 0 : 1);
    }
    EXPECT_EQ(from, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(w.state.sheep_left, 0);
    // The fifth sheep came from blower 0, so the turn has passed to blower 1.
    EXPECT_EQ(w.state.next_blower, 1);
    EXPECT_EQ(w.sheep_count(), 5);
    // Newest first, and the back links agree.
    SHEEP *s = w.state.sheep;
    EXPECT_EQ(s->prev, nullptr);
    for (; s->next; s = s->next) EXPECT_EQ(s->next->prev, s);
}

TEST(SheepRelease, StartsAQuarterCellBackAndMovesInItsFirstTick) {
    struct Case {
        // Directions 0 to 3 point to lower y, higher x, higher y and lower x. The start lies a
        // quarter cell behind the centre (3.5, 4.5), seen along the direction of travel: direction
        // 1 starts at x = 3.25 and moves right.
        int dir;
        float x, y, vx, vy;
    } cases[] = {
        {0, 3.5f, 4.75f, 0, -0.002f},
        {1, 3.25f, 4.5f, 0.002f, 0},
        {2, 3.5f, 4.25f, 0, 0.002f},
        {3, 3.75f, 4.5f, -0.002f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        HandWorld w(6, 6);
        w.column(3, 4, {2, 2});  // the blower stands on a surface at 2
        w.add_blower(3, 4, 2, c.dir);
        w.sheep_flow(2, 51, 77);
        // The delay is 51, so the last of these calls both releases the sheep and moves it once.
        for (int i = 0; i < 51; i++) update_sheep(&w.state);
        ASSERT_EQ(w.sheep_count(), 1);
        SHEEP *s = w.state.sheep;
        // One tick of gravity and drag from rest. The checks below are exact, not approximate,
        // because they repeat the float operations of that single tick.
        float vz = -0.00007f * 0.9999f;
        EXPECT_EQ(s->x, c.x + c.vx);
        EXPECT_EQ(s->y, c.y + c.vy);
        // The start height is half a cell above the blower's height of 2.
        EXPECT_EQ(s->z, 2.5f + vz);
        EXPECT_EQ(s->vx, c.vx);
        EXPECT_EQ(s->vy, c.vy);
        EXPECT_EQ(s->vz, vz);
        EXPECT_EQ(w.state.sheep_left, 1);
        // The release has reloaded the timer with the interval, 77, in place of the delay.
        EXPECT_EQ(w.state.release_timer, 77);
        // With a single blower the turn wraps straight back to it.
        EXPECT_EQ(w.state.next_blower, 0);
    }
}

TEST(SheepRelease, ASheepThatCannotBeAllocatedIsSkipped) {
    HandWorld w(3, 3);
    w.add_blower(1, 1, 1, 1);
    w.sheep_flow(1, 51, 51);
    // Stops one call short of the release, so that the armed failure hits the allocation of the
    // sheep itself.
    for (int i = 0; i < 50; i++) update_sheep(&w.state);
    hm_alloc_arm(1);
    EXPECT_EQ(update_sheep(&w.state), 0);
    hm_alloc_arm(0);
    EXPECT_EQ(w.state.sheep, nullptr);
    // The failed sheep is used up, not put off: the count drops, the turn passes on and the timer
    // starts again as after a normal release. Trying again later would keep the level open.
    EXPECT_EQ(w.state.sheep_left, 0);
    EXPECT_EQ(w.state.next_blower, 0);
    EXPECT_EQ(w.state.release_timer, 51);
    // Nothing is in play and nothing is due: the countdown runs to its end.
    int ticks = 0;
    while (update_sheep(&w.state) == 0 && ticks < 1000) ticks++;
    // The countdown starts at 128 and the call that brings it to zero returns 1, which leaves 127
    // calls that return 0. The limit of 1000 keeps a level that fails to end from hanging the
    // test.
    EXPECT_EQ(ticks, 127);
    // The sheep that was not allocated counts as neither saved nor lost, so the two totals need
    // not add up to the number the level began with.
    EXPECT_EQ(w.state.sheep_saved + w.state.sheep_lost, 0);
}

TEST(SheepTerrain, FloorBounceOffACube) {
    HandWorld w(1, 1);
    w.column(0, 0, {2, 2});  // top cube n.z = 1, surface at 2
    // Falls from 2.21 to just under 2.2 in this tick.
    SHEEP *s = w.add_sheep(0.5f, 0.5f, 2.21f, 0, 0, -0.01f);
    SHEEP m = moved(*s);
    // Checks the set-up: vz becomes about -0.01007, so the tick must bring z from 2.21 to about
    // 2.19993.
    ASSERT_LT(m.z, 2.2f);
    update_sheep(&w.state);
    // The sheep is put back a radius above the surface, 2 + 0.25, and nine tenths of its falling
    // speed is turned upwards, about 0.00906.
    EXPECT_EQ(s->z, 2.25f);
    EXPECT_FLOAT_EQ(s->vz, -0.9f * m.vz);
    EXPECT_NEAR(s->vz, 0.009f, 0.0001f);
}

TEST(SheepTerrain, RightWallStopsARollingSheep) {
    HandWorld w(3, 1);
    w.column(0, 0, {2});     // surface 1: the sheep rests at 1.25
    w.column(1, 0, {2, 2});  // the right neighbour's top cube, n.z = 1
    SHEEP *s = w.add_sheep(0.749f, 0.5f, 1.25f, 0.002f, 0, 0);
    update_sheep(&w.state);
    // The wall's face is at x = 1, so the centre may come no nearer than 0.75. The step takes it
    // to 0.751, and it is set back with nine tenths of its speed reversed.
    EXPECT_EQ(s->x, 0.75f);
    EXPECT_FLOAT_EQ(s->vx, -0.9f * 0.002f);
    // The floor acts in the same tick: gravity takes the sheep a little below 1.25 and the surface
    // lifts it back.
    EXPECT_EQ(s->z, 1.25f);
}

TEST(SheepTerrain, OwnSlopeLiftsAcrossTheWholeCell) {
    // A slope with bottom 1 in cell (1, 1), the sheep near its high edge,
    // where a neighbour's slope push would use the edge instead.
    struct Case {
        int kind;
        float x, y;
        // Height of the slope under the sheep's centre: the bottom at 1 plus 0.9 of a cell, as
        // each case stands a tenth of a cell from the high edge.
        float surface;
        float vx, vy, vz;  // after the mirror, from (0.001, 0.002, -0.01)
    } cases[] = {
        {KIND_SLOPE_LEFT, 1.9f, 1.5f, 1.9f, 0.9f * -0.01f, 0.002f, 0.9f * 0.001f},
        {KIND_SLOPE_RIGHT, 1.1f, 1.5f, 1.9f, -0.9f * -0.01f, 0.002f, -0.9f * 0.001f},
        {KIND_SLOPE_AWAY, 1.5f, 1.9f, 1.9f, 0.001f, 0.9f * -0.01f, 0.9f * 0.002f},
        {KIND_SLOPE_TOWARDS, 1.5f, 1.1f, 1.9f, 0.001f, -0.9f * -0.01f, -0.9f * 0.002f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        HandWorld w(3, 3);
        w.column(1, 1, {2, c.kind});
        // Set so that after this tick's motion the sheep is at (c.x, c.y, 1.5)
        // with velocity (0.001, 0.002, -0.01).
        float vz0 = -0.01f / 0.9999f + 0.00007f;
        // The start is one motion step back from the wanted place. vz0 undoes gravity and drag:
        // taking off 0.00007 and multiplying by 0.9999 gives -0.01, which brings z from 1.51 to
        // 1.5.
        SHEEP *s = w.add_sheep(c.x - 0.001f, c.y - 0.002f, 1.5f + 0.01f, 0.001f, 0.002f, vz0);
        update_sheep(&w.state);
        EXPECT_NEAR(s->z, c.surface + LIFT, 2e-6f);
        // A 45 degree mirror swaps the speed towards the slope with the vertical speed, both
        // scaled by 0.9. For the left slope vx becomes 0.9 * -0.01 and vz 0.9 * 0.001. The slopes
        // facing the other way also flip both signs, and the speed along the slope's ridge stays
        // as it was.
        EXPECT_NEAR(s->vx, c.vx, 1e-6f);
        EXPECT_NEAR(s->vy, c.vy, 1e-6f);
        EXPECT_NEAR(s->vz, c.vz, 1e-6f);
    }
}

// Each case puts one neighbour beside a sheep in cell (1, 1) of a 3 by 3
// level whose own cell is empty, and names the push that neighbour must give
// after the sheep's motion step.
struct NeighbourCase {
    const char *what;
    // Column of the neighbour. Lower x is left and lower y is away, so (0, 1) is left of the sheep
    // and (1, 2) is towards.
    int nx, ny;
    // The column from the ground up, where 2 is a cube: {2} has its top at height 1 and {2, 2} at
    // height 2.
    std::vector<int> kinds;
    SHEEP sheep;
    // Applied to the sheep after its motion step, not to the start position. It is null where no
    // push is expected.
    std::function<void(SHEEP *)> push;
};

SHEEP at(float x, float y, float z, float vx = 0, float vy = 0, float vz = 0) {
    return SHEEP{nullptr, nullptr, x, y, z, vx, vy, vz};
}

// The expected results come from the collision functions themselves, so this test is about which
// one update_sheep() picks and with which edge or corner, not about their arithmetic. A change
// inside one of them shifts both sides alike and goes unnoticed here.
TEST(SheepTerrain, EachNeighbourGetsItsPush) {
    // Height picks the push. Beside a single cube with its top at 1, a centre at 0.9 meets a wall
    // and one at 1.1 meets the top edge. Beside a cross slope the ridge height at the sheep
    // decides: the left one that rises with y has its ridge at 1.5 when y is 1.5, so a sheep at
    // 1.6 meets the ridge. At y = 1.9 the ridge is at 1.9 and the same height meets a wall.
    const NeighbourCase cases[] = {
        {"left, taller: wall",
         0,
         1,
         {2, 2},
         at(1.1f, 1.5f, 0.9f, -0.001f),
         [](SHEEP *s) {
             // The face is at x = 1, so the centre goes to 1 + 0.25, and the speed of -0.001 comes
             // back as 0.0009.
             s->x = 1.25f;
             s->vx = 0.9f * 0.001f;
         }},
        {"towards, taller: wall",
         1,
         2,
         {2, 2},
         at(1.5f, 1.9f, 0.9f, 0, 0.001f),
         [](SHEEP *s) {
             // The face at y = 2 lies on the higher side, so the radius is taken off instead.
             s->y = 1.75f;
             s->vy = -0.9f * 0.001f;
         }},
        {"left cube below the centre but above its foot: wall",
         0,
         1,
         {2},
         at(1.1f, 1.5f, 0.9f),
         [](SHEEP *s) { s->x = 1.25f; }},
        {"left cube just below: its top edge",
         0,
         1,
         {2},
         at(1.1f, 1.5f, 1.1f, -0.001f),
         [](SHEEP *s) { edge_collision(1, 1, &s->x, &s->z, &s->vx, &s->vz); }},
        {"away cube just below: its top edge",
         1,
         0,
         {2},
         at(1.5f, 1.1f, 1.1f),
         [](SHEEP *s) { edge_collision(1, 1, &s->y, &s->z, &s->vy, &s->vz); }},
        {"right cube just below: its top edge",
         2,
         1,
         {2},
         at(1.9f, 1.5f, 1.1f),
         [](SHEEP *s) { edge_collision(2, 1, &s->x, &s->z, &s->vx, &s->vz); }},
        {"towards cube just below: its top edge",
         1,
         2,
         {2},
         at(1.5f, 1.9f, 1.1f),
         [](SHEEP *s) { edge_collision(2, 1, &s->y, &s->z, &s->vy, &s->vz); }},
        {"left, facing slope: a ramp",
         0,
         1,
         {2, KIND_SLOPE_RIGHT},
         at(1.1f, 1.5f, 1.2f, -0.002f),
         [](SHEEP *s) { right_slope_collision(s, 0, 1, 1); }},
        {"right, facing slope: a ramp",
         2,
         1,
         {2, KIND_SLOPE_LEFT},
         at(1.9f, 1.5f, 1.2f, 0.002f),
         [](SHEEP *s) { left_slope_collision(s, 2, 1, 1); }},
        {"away, facing slope: a ramp",
         1,
         0,
         {2, KIND_SLOPE_TOWARDS},
         at(1.5f, 1.1f, 1.2f),
         [](SHEEP *s) { towards_slope_collision(s, 1, 0, 1); }},
        {"towards, facing slope: a ramp",
         1,
         2,
         {2, KIND_SLOPE_AWAY},
         at(1.5f, 1.9f, 1.2f),
         [](SHEEP *s) { away_slope_collision(s, 1, 2, 1); }},
        {"left, facing slope starting above the centre: a wall",
         0,
         1,
         {2, KIND_SLOPE_RIGHT},
         at(1.1f, 1.5f, 0.9f),
         [](SHEEP *s) { s->x = 1.25f; }},
        {"left, slope descending away from us: a wall",
         0,
         1,
         {2, KIND_SLOPE_LEFT},
         at(1.1f, 1.5f, 1.2f),
         [](SHEEP *s) { s->x = 1.25f; }},
        {"left, cross slope: its ridge",
         0,
         1,
         {2, KIND_SLOPE_AWAY},
         at(1.1f, 1.5f, 1.6f),
         [](SHEEP *s) { arbitrary_edge_collision(s, 1, 1, 1, 0, D, D); }},
        {"right, cross slope: its ridge",
         2,
         1,
         {2, KIND_SLOPE_TOWARDS},
         at(1.9f, 1.5f, 1.6f),
         [](SHEEP *s) { arbitrary_edge_collision(s, 2, 2, 1, 0, -D, D); }},
        {"away, cross slope: its ridge",
         1,
         0,
         {2, KIND_SLOPE_LEFT},
         at(1.5f, 1.1f, 1.6f),
         [](SHEEP *s) { arbitrary_edge_collision(s, 1, 1, 1, D, 0, D); }},
        {"towards, cross slope: its ridge",
         1,
         2,
         {2, KIND_SLOPE_RIGHT},
         at(1.5f, 1.9f, 1.6f),
         [](SHEEP *s) { arbitrary_edge_collision(s, 2, 2, 1, -D, 0, D); }},
        {"left, cross slope, centre under its surface: a wall",
         0,
         1,
         {2, KIND_SLOPE_AWAY},
         at(1.1f, 1.9f, 1.6f),
         [](SHEEP *s) { s->x = 1.25f; }},
        {"corner, taller: vertical edge",
         0,
         0,
         {2, 2, 2},
         at(1.1f, 1.1f, 1.5f, -0.001f),
         [](SHEEP *s) { edge_collision(1, 1, &s->x, &s->y, &s->vx, &s->vy); }},
        {"corner, as high: vertical edge",
         2,
         2,
         {2, 2},
         at(1.9f, 1.9f, 1.5f),
         [](SHEEP *s) { edge_collision(2, 2, &s->x, &s->y, &s->vx, &s->vy); }},
        {"corner, below: its top corner point",
         0,
         2,
         {2},
         at(1.1f, 1.9f, 1.1f),
         [](SHEEP *s) { point_collision(s, 1, 2, 1); }},
        {"corner, slope descending to us along x",
         2,
         0,
         {2, KIND_SLOPE_LEFT},
         at(1.9f, 1.1f, 1.2f),
         [](SHEEP *s) { left_slope_collision(s, 2, 0, 1); }},
        {"corner, slope starting above the centre: vertical edge",
         2,
         0,
         {2, KIND_SLOPE_LEFT},
         at(1.9f, 1.1f, 0.9f),
         [](SHEEP *s) { edge_collision(2, 1, &s->x, &s->y, &s->vx, &s->vy); }},
        {"corner, slope descending to us along y",
         0,
         2,
         {2, KIND_SLOPE_AWAY},
         at(1.1f, 1.9f, 1.2f),
         [](SHEEP *s) { away_slope_collision(s, 0, 2, 1); }},
        {"corner, slope descending to us along y (away corner)",
         0,
         0,
         {2, KIND_SLOPE_TOWARDS},
         at(1.1f, 1.1f, 1.2f),
         [](SHEEP *s) { towards_slope_collision(s, 0, 0, 1); }},
        {"corner, other slope: like a cube",
         2,
         2,
         {2, KIND_SLOPE_RIGHT},
         at(1.9f, 1.9f, 1.5f),
         [](SHEEP *s) { edge_collision(2, 2, &s->x, &s->y, &s->vx, &s->vy); }},
    };
    for (const NeighbourCase &c : cases) {
        SCOPED_TRACE(c.what);
        HandWorld w(3, 3);
        w.column(c.nx, c.ny, c.kinds);
        SHEEP *s = w.add_sheep(c.sheep.x, c.sheep.y, c.sheep.z, c.sheep.vx, c.sheep.vy, c.sheep.vz);
        SHEEP want = moved(c.sheep);
        SHEEP before = want;
        c.push(&want);
        // Without this check, a sheep placed out of reach would be expected to move freely, and
        // the case would pass without testing any push. Only the position is compared, because
        // many cases start with no sideways speed to reverse.
        ASSERT_FALSE(want.x == before.x && want.y == before.y && want.z == before.z)
            << "the case must put the sheep within reach";
        update_sheep(&w.state);
        expect_same(*s, want);
    }
}

// A sheep is a ball of radius 0.25: a wall stops it exactly when the ball
// reaches the wall's face, so its centre ends a radius from the face; a ball
// that stops a hair short of the face is not touched at all. Each wall is a
// column two cubes high beside cell (1, 1); the sheep floats at 0.9, below
// the wall's top, and moves 0.001 towards it in this tick.
TEST(SheepTerrain, AWallIsMetWhereTheBallTouchesIt) {
    const float R = 0.25f;
    // Wide enough to stand clear of float rounding, yet small beside the radius, so a wall that
    // acts a little too early or too late fails one of the two cases.
    const float HAIR = 0.004f;
    struct Wall {
        const char *name;
        int nx, ny;
        float face;   // the wall's face: x for left and right, y for away and towards
        int towards;  // -1 when the wall lies at lower x or y, +1 at higher
        bool along_x;
    };
    const Wall walls[] = {
        {"left", 0, 1, 1.0f, -1, true},
        {"right", 2, 1, 2.0f, +1, true},
        {"away", 1, 0, 1.0f, -1, false},
        {"towards", 1, 2, 2.0f, +1, false},
    };
    const float step = 0.001f;
    for (const Wall &wall : walls) {
        for (bool reaches : {false, true}) {
            SCOPED_TRACE(std::string(wall.name) + (reaches ? ", reaching the face" : ", a hair short"));
            // After its move the ball's near side is a hair short of the face,
            // or a hair into it.
            float gap = reaches ? -HAIR : HAIR;
            // For the left wall, with its face at 1, the centre ends the step at 1.246 when it
            // reaches the face and at 1.254 when it stops short.
            float centre_after = wall.face - (float)wall.towards * (R + gap);
            // One step back along the direction of travel, so the left wall's two cases start at
            // 1.247 and 1.255 with a speed of -0.001.
            float centre = centre_after - (float)wall.towards * step;
            float v = (float)wall.towards * step;
            HandWorld w(3, 3);
            w.column(wall.nx, wall.ny, {2, 2});
            SHEEP start = wall.along_x ? at(centre, 1.5f, 0.9f, v, 0) : at(1.5f, centre, 0.9f, 0, v);
            SHEEP *s = w.add_sheep(start.x, start.y, start.z, start.vx, start.vy, start.vz);
            SHEEP want = moved(start);
            // When the ball stops short, the plain motion step is the whole expected result, speed
            // included.
            if (reaches) {
                float touching = wall.face - (float)wall.towards * R;
                (wall.along_x ? want.x : want.y) = touching;
                (wall.along_x ? want.vx : want.vy) = -0.9f * v;
            }
            update_sheep(&w.state);
            expect_same(*s, want);
            // A second check that does not use the expected sheep: the side of the ball facing the
            // wall may touch the face but not pass it. The wall's side decides which way the
            // comparison runs, and 1e-6 allows for rounding.
            float near_side = (wall.along_x ? s->x : s->y) + (float)wall.towards * R;
            if (wall.towards < 0)
                EXPECT_GE(near_side, wall.face - 1e-6f) << "inside the wall";
            else
                EXPECT_LE(near_side, wall.face + 1e-6f) << "inside the wall";
        }
    }
}

TEST(SheepTerrain, OutOfReachNeighboursLeaveTheSheepAlone) {
    // The distances all exceed the radius of 0.25. The first sheep is 0.1 beside and 0.3 above the
    // cube's edge, about 0.32 away. The second is about 0.44 from the corner point, and the third
    // is 0.3 from the wall's face.
    const NeighbourCase cases[] = {
        {"left cube well below", 0, 1, {2}, at(1.1f, 1.5f, 1.3f), nullptr},
        {"corner cube below, point out of reach", 0, 0, {2}, at(1.3f, 1.3f, 1.1f), nullptr},
        {"right wall, centre inside the margin", 2, 1, {2, 2}, at(1.7f, 1.5f, 0.9f), nullptr},
    };
    for (const NeighbourCase &c : cases) {
        SCOPED_TRACE(c.what);
        HandWorld w(3, 3);
        w.column(c.nx, c.ny, c.kinds);
        SHEEP *s = w.add_sheep(c.sheep.x, c.sheep.y, c.sheep.z, c.sheep.vx, c.sheep.vy, c.sheep.vz);
        update_sheep(&w.state);
        expect_same(*s, moved(c.sheep));
    }
}

TEST(SheepLeaving, SavedOverABaseLostAnywhereElse) {
    struct Case {
        const char *what;
        // Height before the motion step. Gravity takes 0.25 to about 0.24993, low enough to leave,
        // while 0.2502 ends at about 0.25013 and stays in play.
        float x, y, z;
        // Exactly one of the three is 1 in each case, since a sheep leaves in one way or not at
        // all.
        int saved, lost, in_play;
    } cases[] = {
        {"into the empty cell with a base", 1.5f, 0.5f, 0.25f, 1, 0, 0},
        {"into an empty cell without a base", 2.5f, 0.5f, 0.25f, 0, 1, 0},
        {"off the left of the grid", -0.5f, 0.5f, 0.25f, 0, 1, 0},
        {"off the far side of the grid", 1.5f, 1.5f, 0.25f, 0, 1, 0},
        {"still high enough over the base", 1.5f, 0.5f, 0.2502f, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HandWorld w(3, 1);
        w.column(0, 0, {2});
        w.set_base(1, 0);
        // One sheep that stays on the ground cube, so that the list is
        // relinked around the one that leaves.
        SHEEP *stay = w.add_sheep(0.5f, 0.5f, 1.25f, 0, 0, 0);
        w.add_sheep(c.x, c.y, c.z, 0, 0, 0);
        w.add_sheep(0.5f, 0.5f, 1.25f, 0, 0, 0);
        EXPECT_EQ(update_sheep(&w.state), 0);
        EXPECT_EQ(w.state.sheep_saved, c.saved);
        EXPECT_EQ(w.state.sheep_lost, c.lost);
        EXPECT_EQ(w.sheep_count(), 2 + c.in_play);
        if (!c.in_play) {
            // The head and the tail must now point at each other, in both directions.
            EXPECT_EQ(w.state.sheep->next, stay);
            EXPECT_EQ(stay->prev, w.state.sheep);
        }
    }
}

TEST(SheepLeaving, TheNewestAndTheOldestUnlinkCleanly) {
    HandWorld w(2, 1);
    w.column(0, 0, {2});
    w.set_base(1, 0);
    w.add_sheep(1.5f, 0.5f, 0.25f, 0, 0, 0);  // oldest, leaves
    SHEEP *mid = w.add_sheep(0.5f, 0.5f, 1.25f, 0, 0, 0);
    w.add_sheep(1.5f, 0.5f, 0.25f, 0, 0, 0);  // newest, leaves
    // Both ends leave in the same call, so the walk must carry on past a removed head, and the
    // list must end up with the middle sheep alone and both its links null.
    update_sheep(&w.state);
    EXPECT_EQ(w.state.sheep, mid);
    EXPECT_EQ(mid->prev, nullptr);
    EXPECT_EQ(mid->next, nullptr);
    EXPECT_EQ(w.state.sheep_saved, 2);
}

TEST(SheepFlow, TheLevelEnds128TicksAfterTheLastSheepGoes) {
    HandWorld w(2, 1);
    w.column(0, 0, {2});
    w.set_base(1, 0);
    w.add_blower(0, 0, 1, 1);  // rolls right off the ground cube into the base
    w.sheep_flow(1, 51, 51);
    int ticks = 0;
    // The sheep starts at x = 0.25 and needs about 375 ticks to cross the cube's edge at x = 1
    // before it falls. The high limit is there only to stop a run in which it never leaves.
    while (w.state.sheep_saved + w.state.sheep_lost == 0 && ticks < 100000) {
        EXPECT_EQ(update_sheep(&w.state), 0);
        ticks++;
    }
    ASSERT_EQ(w.state.sheep_saved, 1);
    // The call that removes the last sheep does not count down yet.
    EXPECT_EQ(w.state.end_timer, 128);
    for (int i = 1; i <= 127; i++) {
        ASSERT_EQ(update_sheep(&w.state), 0) << i;
        EXPECT_EQ(w.state.end_timer, 128 - i);
    }
    // The 128th call after the last sheep left takes the timer to zero and reports the end.
    EXPECT_EQ(update_sheep(&w.state), 1);
    EXPECT_EQ(w.state.end_timer, 0);
}

TEST(SheepFlow, NeverEndsWhileASheepIsInPlayOrDue) {
    // Shut in a pit between taller columns: it rolls to and fro for ever.
    HandWorld w(3, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            w.column(x, y, x == 1 && y == 1 ? std::vector<int>{2} : std::vector<int>{2, 2, 2});
    w.add_blower(1, 1, 1, 1);
    // The first sheep comes at call 51 and the second at 5051, so the 3000 calls below end between
    // the two and the 5000 after them pass the second.
    w.sheep_flow(2, 51, 5000);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(update_sheep(&w.state), 0);
    EXPECT_EQ(w.state.sheep_left, 1);  // the second is still due
    EXPECT_EQ(w.state.end_timer, 128);
    for (int i = 0; i < 5000; i++) ASSERT_EQ(update_sheep(&w.state), 0);
    EXPECT_EQ(w.state.sheep_left, 0);
    EXPECT_EQ(w.sheep_count(), 2);
    // With no sheep left to release, the two in play are enough to hold the countdown at its full
    // value.
    EXPECT_EQ(w.state.end_timer, 128);
}

}  // namespace
