// Terrain and blower drawing: which faces each cell draws, in what order,
// and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support.h"
#include "support_draw.h"

using namespace hmdraw;

namespace {

struct TerrainTest : DrawTest {
    void SetUp() override {
        open_frame(0, 3, 3, 1, 2, 0);
        aim();
    }
    void make(int w, int h, int px, int py) {
        remake(w, h, px, py, 0);
        aim();
    }
    void aim() { begin_frame(target, &world->state, draw_art()); }
    // Runs one drawing function for cell (cx, cy) and returns what it drew.
    std::vector<Drawn> run(void (*fn)(void), int cx, int cy) {
        set_cell(cx, cy);
        start_recording();
        fn();
        stop_recording();
        return drawn;
    }
};

float lowest(const Drawn &d) {
    float z = 1e9f;
    for (const V3D_f &v : d.world) z = std::min(z, v.z);
    return z;
}

float highest(const Drawn &d) {
    float z = -1e9f;
    for (const V3D_f &v : d.world) z = std::max(z, v.z);
    return z;
}

bool near(const V3D_f &v, float px, float py, float pz) {
    return std::fabs(v.x - px) < 1e-4 && std::fabs(v.y - py) < 1e-4 && std::fabs(v.z - pz) < 1e-4;
}

struct Node {
    int kind;
    float z;
};

TEST_F(TerrainTest, WallFacesHiddenByTheNeighbourAreSkipped) {
    struct Case {
        const char *name;
        int cx;  // the cell drawn, in row 1; its left neighbour is (cx-1, 1)
        std::vector<Node> column, neighbour;
        std::vector<float> faces;  // bottoms of the faces drawn, in order
    } cases[] = {
        {"empty neighbour", 1, {{1, 0}}, {}, {0}},
        {"equal neighbour", 1, {{1, 1}, {2, 0}}, {{1, 1}, {2, 0}}, {}},
        {"lower neighbour", 1, {{1, 1}, {2, 0}}, {{2, 0}}, {1}},
        {"higher neighbour is walked past", 1, {{1, 1}, {2, 0}}, {{1, 2}, {1, 1}, {2, 0}}, {}},
        {"grid edge, top down", 0, {{1, 1}, {2, 0}}, {}, {1, 0}},
        {"falling block beside a taller column", 1, {{1, 1.5f}, {2, 0}}, {{1, 2}, {1, 1}, {2, 0}}, {}},
        {"falling block beside a lower column", 1, {{1, 1.5f}, {2, 0}}, {{1, 1}, {2, 0}}, {1.5f}},
        {"neighbour starting lower by more than the tolerance", 1, {{1, 1}}, {{1, 0.9999f}}, {1}},
        {"neighbour starting within the tolerance", 1, {{1, 1}}, {{1, 1.000005f}}, {}},
        {"neighbour starting just below, within the tolerance", 1, {{1, 1}}, {{1, 0.999995f}}, {}},
        {"higher neighbour resting on its block", 1, {{1, 1}}, {{1, 1.5f}, {1, 0.5f}}, {}},
        {"higher neighbour hanging in the air", 1, {{1, 1}}, {{1, 1.5f}, {1, 0}}, {1}},
        {"neighbour slope turning its high side here", 1, {{1, 0}}, {{KIND_SLOPE_LEFT, 0}}, {}},
        {"neighbour slope turning its low side here", 1, {{1, 0}}, {{KIND_SLOPE_RIGHT, 0}}, {0}},
        {"neighbour slope seen from the side", 1, {{1, 0}}, {{KIND_SLOPE_AWAY, 0}}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(3, 3, 1, 2);
        for (const Node &n : c.column) add_block(world, c.cx, 1, n.kind, n.z);
        if (c.cx > 0)
            for (const Node &n : c.neighbour) add_block(world, c.cx - 1, 1, n.kind, n.z);
        std::vector<Drawn> d = run(draw_left_wall, c.cx, 1);
        ASSERT_EQ(d.size(), c.faces.size());
        for (size_t i = 0; i < d.size(); i++) {
            EXPECT_NEAR(lowest(d[i]), c.faces[i], 1e-4);
            EXPECT_NEAR(highest(d[i]), c.faces[i] + 1, 1e-4);
            ASSERT_EQ(d[i].world.size(), 4u);
            for (const V3D_f &v : d[i].world) EXPECT_NEAR(v.x, c.cx, 1e-4);
            EXPECT_EQ(d[i].type, POLYTYPE_PTEX);
        }
    }
}

TEST_F(TerrainTest, WallsTakeTheTextureOfTheirBlockAndEmptyColumnsDrawNone) {
    stack(world, 0, 1, {KIND_GROUND, KIND_BLOCK});
    std::vector<Drawn> d = run(draw_right_wall, 0, 1);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].texture, texture(OBJ_BLOCK));
    EXPECT_EQ(d[1].texture, texture(OBJ_GROUND));
    // Tile mapping: v runs down from the top edge, u along the wall.
    EXPECT_TRUE(near(d[0].world[0], 1, 2, 2));
    EXPECT_EQ(d[0].world[0].u, 0.01f);
    EXPECT_EQ(d[0].world[0].v, 0.01f);
    EXPECT_EQ(d[0].world[2].u, 255.99f);
    EXPECT_EQ(d[0].world[2].v, 255.99f);

    for (void (*fn)(void) : {draw_left_wall, draw_right_wall, draw_away_wall, draw_towards_wall})
        EXPECT_TRUE(run(fn, 1, 1).empty());
}

// Height of a slope's surface of kind `kind` with bottom 0 in cell (1,1).
float slope_height(int kind, float px, float py) {
    switch (kind & 3) {
    case 0: return py - 1;        // descends away: high at y = 2
    case 1: return 1 - (px - 1);  // descends right: high at x = 1
    case 2: return 1 - (py - 1);  // descends towards: high at y = 1
    default: return px - 1;       // descends left: high at x = 2
    }
}

TEST_F(TerrainTest, ATopmostSlopeHasNoLowWallAFullHighWallAndSideTriangles) {
    struct Wall {
        void (*fn)(void);
        int facing;  // direction the wall looks out to
    } walls[] = {{draw_away_wall, 0}, {draw_right_wall, 1}, {draw_towards_wall, 2}, {draw_left_wall, 3}};
    for (int kind = KIND_SLOPE_AWAY; kind <= KIND_SLOPE_LEFT; kind++) {
        for (const Wall &w : walls) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " wall facing " << w.facing);
            make(3, 3, 1, 2);
            add_block(world, 1, 1, kind, 0);
            std::vector<Drawn> d = run(w.fn, 1, 1);
            int descent = kind & 3;
            if (w.facing == descent) {
                EXPECT_TRUE(d.empty());
                continue;
            }
            ASSERT_EQ(d.size(), 1u);
            size_t corners = w.facing == ((descent + 2) & 3) ? 4 : 3;
            ASSERT_EQ(d[0].world.size(), corners);
            EXPECT_EQ(d[0].texture, texture(OBJ_BLOCK));
            int tops = 0;
            for (const V3D_f &v : d[0].world) {
                float surface = slope_height(kind, v.x, v.y);
                EXPECT_LE(v.z, surface + 1e-4);
                if (v.z > 0.5f) {
                    tops++;
                    EXPECT_NEAR(v.z, surface, 1e-4);
                }
            }
            EXPECT_EQ(tops, corners == 4 ? 2 : 1);
        }
    }

    // Equal slopes side by side hide each other's triangles; another kind does not.
    make(3, 3, 1, 2);
    add_block(world, 1, 1, KIND_SLOPE_LEFT, 0);
    add_block(world, 1, 2, KIND_SLOPE_LEFT, 0);
    EXPECT_TRUE(run(draw_towards_wall, 1, 1).empty());
    EXPECT_TRUE(run(draw_away_wall, 1, 2).empty());
    world->state.columns[2][1]->kind = KIND_SLOPE_RIGHT;
    EXPECT_EQ(run(draw_towards_wall, 1, 1).size(), 1u);
    // A slope below the top is a full block.
    add_block(world, 1, 1, KIND_SLOPE_RIGHT, 1);
    std::vector<Drawn> d = run(draw_right_wall, 1, 1);
    ASSERT_EQ(d.size(), 1u);  // the topmost slope's low side has no face
    EXPECT_NEAR(lowest(d[0]), 0, 1e-4);
    EXPECT_EQ(d[0].world.size(), 4u);
}

// Which face of the cell: "top 3" for the top of a block whose top is at 3,
// "under 4" for an underside at 4, "base" for the base square.
std::string face(const Drawn &d, int cx, int cy) {
    if (d.texture == (BITMAP *)dat[OBJ_BASE].dat) return "base";
    char buf[32];
    bool underside = near(d.world[0], cx, cy + 1, d.world[0].z);
    snprintf(buf, sizeof buf, "%s %g", underside ? "under" : "top", std::round(d.world[0].z * 1000) / 1000);
    return buf;
}

std::vector<std::string> faces(const std::vector<Drawn> &d, int cx, int cy) {
    std::vector<std::string> r;
    for (const Drawn &p : d) r.push_back(face(p, cx, cy));
    return r;
}

TEST_F(TerrainTest, FacesInsideAColumnGoTopDownAboveTheCursorAndBottomUpBelow) {
    // Gaps between 1 and 2, 3 and 4, 5 and 6; a base under the column.
    for (float z : {0.0f, 2.0f, 4.0f, 6.0f}) add_block(world, 1, 1, z == 0 ? KIND_GROUND : KIND_BLOCK, z);
    world->level.base[1][1] = 1;

    // Cursor at level 3, eye at 3.7: undersides above the eye, tops below it.
    world->state.player_z = 3;
    aim();
    std::vector<Drawn> d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"under 6", "under 4", "top 3", "base", "top 1"}));
    // The top of the ground block takes the ground texture.
    EXPECT_EQ(d.back().texture, texture(OBJ_GROUND));

    // Cursor above it all: bottom up, then the top face, which faces the eye.
    world->state.player_z = 7;
    aim();
    d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"base", "top 1", "top 3", "top 5", "top 7"}));

    // An eye exactly at a face's height still draws it.
    world->state.player_z = 3;
    aim();
    camera()->zc = 4.0f;
    d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"under 6", "under 4", "top 3", "base", "top 1"}));
    camera()->zc = 4.0001f;
    d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"under 6", "top 3", "base", "top 1"}));
    camera()->zc = 5.0f;
    d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"under 6", "top 5", "top 3", "base", "top 1"}));

    // A block level with the cursor counts as below it: its gap comes after
    // everything deeper.
    world->state.player_z = 4;
    aim();
    d = run(draw_tile, 1, 1);
    EXPECT_EQ(faces(d, 1, 1), (std::vector<std::string>{"under 6", "base", "top 1", "top 3"}));
}

TEST_F(TerrainTest, SpritesComeAfterAColumnAtOrBelowTheCursorAndBeforeOneAbove) {
    add_block(world, 1, 1, KIND_BLOCK, 3);
    add_block(world, 1, 1, KIND_GROUND, 0);
    for (int level : {3, 2}) {
        SCOPED_TRACE(level);
        world->state.player_z = level;
        aim();
        create_sprite_array();
        add_sprite(1.5f, 1.5f, 2.0f, 0.25f, 0.25f, texture(OBJ_SHEEP));
        std::vector<Drawn> d = run(draw_tile, 1, 1);
        destroy_sprite_array();
        std::vector<std::string> order;
        for (const Drawn &p : d) order.push_back(p.texture == texture(OBJ_SHEEP) ? "sprite" : face(p, 1, 1));
        if (level == 3) {
            EXPECT_EQ(order, (std::vector<std::string>{"top 1", "sprite"}));
        } else {
            EXPECT_EQ(order, (std::vector<std::string>{"sprite", "under 3", "top 1"}));
        }
    }
}

TEST_F(TerrainTest, TouchingBlocksAndEmptyCellsDrawOnlyWhatShows) {
    stack(world, 1, 1, {KIND_GROUND, KIND_BLOCK, KIND_BLOCK});
    world->state.columns[1][1]->z = 2.00001f - 1e-6f;  // just within touching
    world->state.player_z = 4;
    aim();
    EXPECT_EQ(faces(run(draw_tile, 1, 1), 1, 1), std::vector<std::string>{"top 3"});

    // Empty: the base square only, and only where the level has one.
    EXPECT_TRUE(run(draw_tile, 0, 0).empty());
    world->level.base[0][0] = 1;
    std::vector<Drawn> d = run(draw_tile, 0, 0);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].texture, texture(OBJ_BASE));
    EXPECT_TRUE(near(d[0].world[0], 0, 0, 0));
    EXPECT_TRUE(near(d[0].world[2], 1, 1, 0));
    EXPECT_EQ(d[0].world[1].v, 255.99f);
}

TEST_F(TerrainTest, TopFacesFollowTheirSlopeAndFaceAwayTopsAreCulled) {
    struct Case {
        int kind;
        float z[4];  // heights of slots 0..3 above the block's bottom
    } cases[] = {{KIND_BLOCK, {1, 1, 1, 1}},         {KIND_GROUND, {1, 1, 1, 1}},
                 {KIND_SLOPE_AWAY, {0, 1, 1, 0}},    {KIND_SLOPE_RIGHT, {1, 1, 0, 0}},
                 {KIND_SLOPE_TOWARDS, {1, 0, 0, 1}}, {KIND_SLOPE_LEFT, {0, 0, 1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        make(3, 3, 1, 2);
        world->state.player_z = 3;
        aim();
        add_block(world, 1, 1, c.kind, 1);
        std::vector<Drawn> d = run(draw_tile, 1, 1);
        ASSERT_EQ(d.size(), 1u);
        const float px[4] = {1, 1, 2, 2}, py[4] = {1, 2, 2, 1};
        for (int i = 0; i < 4; i++) EXPECT_TRUE(near(d[0].world[i], px[i], py[i], 1 + c.z[i])) << i;
        EXPECT_EQ(d[0].texture, texture(c.kind == KIND_GROUND ? OBJ_GROUND : OBJ_BLOCK));

        // Seen from below, the top is turned away and left out; the
        // underside shows instead.
        world->state.player_z = 0;
        world->state.columns[1][1]->z = 3;
        aim();
        EXPECT_EQ(faces(run(draw_tile, 1, 1), 1, 1), std::vector<std::string>{"under 3"});
    }
}

TEST_F(TerrainTest, WaterReachesOutByTheEyeHeightCappedAt512) {
    world->state.tick = 200;
    struct Case {
        int player_z;
        float margin;
    } cases[] = {{0, 0.7f * 64}, {5, 5.7f * 64}, {10, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.player_z);
        world->state.player_z = c.player_z;
        aim();
        std::vector<Drawn> d = run(draw_water, 0, 0);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].texture, texture(OBJ_WATER));
        EXPECT_EQ(d[0].type, POLYTYPE_PTEX);
        float m = c.margin;
        const float px[4] = {-m, -m, 3 + m, 3 + m}, py[4] = {-m, 3 + m, 3 + m, -m};
        for (int i = 0; i < 4; i++) {
            // Taken back from camera space, so only near the exact corner.
            EXPECT_NEAR(d[0].world[i].x, px[i], 1e-3 * m);
            EXPECT_NEAR(d[0].world[i].y, py[i], 1e-3 * m);
            EXPECT_NEAR(d[0].world[i].z, 0, 1e-3 * m);
            EXPECT_FLOAT_EQ(d[0].world[i].u, 64 * px[i]);
            EXPECT_FLOAT_EQ(d[0].world[i].v, 64 * py[i] + 200);
        }
    }
}

TEST_F(TerrainTest, BlowersStandOnTheSideOppositeTheirFacing) {
    add_blower(world, 1, 1, 2, 0);
    add_blower(world, 1, 1, 2, 1);
    add_blower(world, 1, 1, 2, 2);
    add_blower(world, 1, 1, 2, 3);
    add_blower(world, 1, 1, 0, 1);  // a second one facing right, at the water
    struct Case {
        void (*fn)(void);
        std::vector<std::vector<float>> corners;  // per square drawn: x,y of slots 0..3
        std::vector<float> z;                     // per square drawn: its bottom
    } cases[] = {
        // List order is reverse file order: the height-0 blower comes first.
        {draw_left_blowers, {{1, 2, 1, 2, 1, 1, 1, 1}, {1, 2, 1, 2, 1, 1, 1, 1}}, {0, 2}},
        {draw_right_blowers, {{2, 1, 2, 1, 2, 2, 2, 2}}, {2}},
        {draw_away_blowers, {{1, 1, 1, 1, 2, 1, 2, 1}}, {2}},
        {draw_towards_blowers, {{2, 2, 2, 2, 1, 2, 1, 2}}, {2}},
    };
    const float dz[4] = {1, 0, 0, 1};
    for (const Case &c : cases) {
        std::vector<Drawn> d = run(c.fn, 1, 1);
        ASSERT_EQ(d.size(), c.corners.size());
        for (size_t s = 0; s < d.size(); s++) {
            EXPECT_EQ(d[s].type, POLYTYPE_ATEX_MASK);
            EXPECT_EQ(d[s].texture, texture(OBJ_BLOWER));
            for (int i = 0; i < 4; i++)
                EXPECT_TRUE(near(d[s].world[i], c.corners[s][2 * i], c.corners[s][2 * i + 1], c.z[s] + dz[i]))
                    << "square " << s << " slot " << i;
            EXPECT_EQ(d[s].world[1].v, 255.99f);
            EXPECT_EQ(d[s].world[3].u, 255.99f);
        }
        EXPECT_TRUE(run(c.fn, 0, 0).empty());
    }
}

}  // namespace
