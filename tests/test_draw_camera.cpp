// The camera, the polygon path, the axis clippers and the sprite bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "support.h"
#include "support_draw.h"

using namespace hmdraw;

namespace {

struct CameraTest : DrawTest {
    void SetUp() override {
        open_frame(0, 4, 4, 1, 1, 0);
        aim();
    }
    // Starts a frame of the world as it stands and returns its camera.
    const CAMERA &aim() {
        begin_frame(target, &world->state, draw_art());
        return *camera();
    }
};

TEST_F(CameraTest, HeadingZeroMatrixIsExactAndTheViewCentreLiesAhead) {
    int row = aim().yi;
    EXPECT_EQ(row, 1);
    EXPECT_EQ(camera()->xi, 1);
    EXPECT_FLOAT_EQ(camera()->xc, 1.5f);
    EXPECT_FLOAT_EQ(camera()->yc, 1.5f);
    EXPECT_FLOAT_EQ(camera()->zc, 0.7f);

    float down = (float)(1.3333333333333333 * -1.0);
    float expect[3][3] = {{1, 0, 0}, {0, 0, down}, {0, -1, 0}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(camera()->matrix.v[i][j], expect[i][j]) << "row " << i << " col " << j;

    // One unit ahead of the eye, along -y.
    float cx, cy, cz, sx, sy;
    apply_matrix_f(&camera()->matrix, camera()->xc, camera()->yc - 1, camera()->zc, &cx, &cy, &cz);
    EXPECT_NEAR(cz, 1.0f, 1e-6);
    persp_project_f(cx, cy, cz, &sx, &sy);
    EXPECT_NEAR(sx, 320.0f, 1e-3);
    EXPECT_NEAR(sy, 240.0f, 1e-3);

    // The billboard axes: right along +x, down straight down.
    EXPECT_FLOAT_EQ(camera()->xr, 1);
    EXPECT_FLOAT_EQ(camera()->yr, 0);
    EXPECT_FLOAT_EQ(camera()->zd, -1);
}

TEST_F(CameraTest, EachHeadingLooksItsWayAndTheEyeMapsToTheOrigin) {
    struct Case {
        int dir;
        float fx, fy;  // forward in the plane
    } cases[] = {{0, 0, -1}, {1, 1, 0}, {2, 0, 1}, {3, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        world->state.player_dir = (uint8_t)c.dir;
        world->state.tilt = 0;
        aim();
        EXPECT_NEAR(camera()->matrix.v[2][0], c.fx, 1e-6);
        EXPECT_NEAR(camera()->matrix.v[2][1], c.fy, 1e-6);
        EXPECT_NEAR(camera()->matrix.v[2][2], 0, 1e-6);
        // Right is forward turned a quarter clockwise seen from above.
        EXPECT_NEAR(camera()->xr, -c.fy, 1e-6);
        EXPECT_NEAR(camera()->yr, c.fx, 1e-6);

        // With a turn and a pitch the eye still sits at the camera's origin
        // and a raised pitch looks upwards.
        world->state.turn_angle = 0.3f;
        world->state.tilt = 0.2f;
        world->state.bob_phase = 16;
        aim();
        float ex, ey, ez;
        apply_matrix_f(&camera()->matrix, camera()->xc, camera()->yc, camera()->zc, &ex, &ey, &ez);
        EXPECT_NEAR(ex, 0, 1e-5);
        EXPECT_NEAR(ey, 0, 1e-5);
        EXPECT_NEAR(ez, 0, 1e-5);
        EXPECT_GT(camera()->matrix.v[2][2], 0.19f);
        // The billboard down axis is the matrix's down row, unstretched.
        EXPECT_NEAR(camera()->xd * 4 / 3, camera()->matrix.v[1][0], 1e-6);
        EXPECT_NEAR(camera()->yd * 4 / 3, camera()->matrix.v[1][1], 1e-6);
        EXPECT_NEAR(camera()->zd * 4 / 3, camera()->matrix.v[1][2], 1e-6);
        world->state.turn_angle = 0;
        world->state.bob_phase = 0;
    }
}

TEST_F(CameraTest, MovesPlaceTheEyeAndClampTheColumnAndRow) {
    struct Case {
        int px, py, dir, step, dz;
        float fall;
        float xc, yc, zc;
        int xi, row;
    } cases[] = {
        // Halfway through a move right: on the border, counted in the new column.
        {1, 1, 1, 16, 0, 0, 2.0f, 1.5f, 0.7f, 2, 1},
        {1, 1, 0, 16, 0, 0, 1.5f, 1.0f, 0.7f, 1, 1},
        {1, 2, 2, 8, 0, 0, 1.5f, 2.75f, 0.7f, 1, 2},
        {2, 1, 3, 17, 0, 0, 1.96875f, 1.5f, 0.7f, 1, 1},
        // Stepping up or down rises or sinks 1/32 per step; a fall follows its offset.
        {1, 1, 1, 16, 1, 0, 2.0f, 1.5f, 1.2f, 2, 1},
        {1, 1, 1, 8, -1, 0, 1.75f, 1.5f, 0.45f, 1, 1},
        {1, 1, 0, 0, 0, -0.25f, 1.5f, 1.5f, 0.45f, 1, 1},
        // Left of and above the grid, and beyond its right and towards edges.
        {0, 0, 3, 20, 0, 0, 0.5f - 20 / 32.0f, 0.5f, 0.7f, 0, 0},
        {0, 0, 0, 20, 0, 0, 0.5f, 0.5f - 20 / 32.0f, 0.7f, 0, 0},
        {3, 1, 1, 16, 0, 0, 4.0f, 1.5f, 0.7f, 4, 1},
        {3, 3, 2, 31, 0, 0, 3.5f, 3.5f + 31 / 32.0f, 0.7f, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.px << "," << c.py << " dir " << c.dir << " step " << c.step);
        STATE &s = world->state;
        s.player_x = c.px;
        s.player_y = c.py;
        s.move_dir = (uint8_t)c.dir;
        s.move_step = (uint8_t)c.step;
        s.move_dz = (int8_t)c.dz;
        s.fall_offset = c.fall;
        int row = aim().yi;
        EXPECT_FLOAT_EQ(camera()->xc, c.xc);
        EXPECT_FLOAT_EQ(camera()->yc, c.yc);
        EXPECT_NEAR(camera()->zc, c.zc, 1e-6);
        EXPECT_EQ(camera()->xi, c.xi);
        EXPECT_EQ(row, c.row);
    }
}

TEST_F(CameraTest, BobbingSwingsTheEyeByAFiftieth) {
    world->state.player_z = 2;
    world->state.bob_phase = 16;
    aim();
    EXPECT_NEAR(camera()->zc, 2.75f, 1e-6);
    world->state.bob_phase = 48;
    aim();
    EXPECT_NEAR(camera()->zc, 2.65f, 1e-6);
}

// A narrow strip just below the view axis in camera space (y down), from
// depth z0 to z1; at depth 0.01 it still lies inside the view's sides.
static void strip(float z0, float z1) {
    float xs[4] = {-0.005f, -0.005f, 0.005f, 0.005f}, zs[4] = {z1, z0, z0, z1};
    for (int i = 0; i < 4; i++) {
        polygon()[i].x = xs[i];
        polygon()[i].y = 0.005f;
        polygon()[i].z = zs[i];
        polygon()[i].u = 0.01f;
        polygon()[i].v = 0.01f;
    }
}

TEST_F(CameraTest, NearPlaneDropsOrCutsPolygonsAndThereIsNoFarPlane) {
    set_projection_viewport(0, 0, 640, 480);
    BITMAP *tex = texture(OBJ_BLOCK);

    strip(-1, 0.005f);
    render_polygon(4, polygon_pointers(), POLYTYPE_PTEX, tex);
    EXPECT_EQ(count_colour(target, 0, 0, 639, 479, COL_BLOCK), 0);

    // Straddling the near plane: cut at z = 0.01, where it projects to
    // x 160..480 on row 360, narrowing to the centre far away.
    strip(-1, 2);
    render_polygon(4, polygon_pointers(), POLYTYPE_PTEX, tex);
    int on_plane = 0, far_edge = 0;
    for (int i = 0; i < 4; i++) {
        if (std::fabs(clipped()[i].z - 0.01f) < 1e-6f) on_plane++;
        if (clipped()[i].z == 2.0f) far_edge++;
    }
    EXPECT_EQ(on_plane, 2);
    EXPECT_EQ(far_edge, 2);
    EXPECT_EQ(getpixel(target, 320, 300), COL_BLOCK);
    EXPECT_EQ(getpixel(target, 200, 355), COL_BLOCK);
    EXPECT_EQ(getpixel(target, 320, 370), 0);
    EXPECT_EQ(getpixel(target, 150, 355), 0);
    // The caller's vertices are left as they were.
    EXPECT_EQ(polygon()[1].z, -1.0f);

    // Very far away but large: drawn all the same.
    clear_to_color(target, 0);
    for (int i = 0; i < 4; i++) {
        float xs[4] = {-4e6f, -4e6f, 4e6f, 4e6f}, ys[4] = {-4e6f, 4e6f, 4e6f, -4e6f};
        polygon()[i].x = xs[i];
        polygon()[i].y = ys[i];
        polygon()[i].z = 1e6f;
    }
    render_polygon(4, polygon_pointers(), POLYTYPE_PTEX, tex);
    EXPECT_EQ(getpixel(target, 320, 240), COL_BLOCK);
    EXPECT_EQ(getpixel(target, 5, 5), COL_BLOCK);
}

TEST_F(CameraTest, AnOctagonCutByAllFivePlanesFitsTheClipArrays) {
    set_projection_viewport(0, 0, 640, 480);
    // An octagon crossing the four sides of the view, with one corner
    // pulled behind the eye: the clipper's worst case of 13 vertices.
    float r = 4.86f, z0 = 4.29f, a = -0.098f, b = -0.062f, ph = 0.079f;
    for (int i = 0; i < 8; i++) {
        float ang = (float)((i + ph) * M_PI / 4);
        polygon()[i].x = r * std::cos(ang);
        polygon()[i].y = r * std::sin(ang);
        polygon()[i].z = z0 + a * polygon()[i].x + b * polygon()[i].y - (i == 0 ? z0 + 0.5f : 0);
        polygon()[i].u = polygon()[i].v = 0.5f;
    }
    V3D_f res[13], tmp[13];
    V3D_f *resp[13], *tmpp[13];
    int flags[13];
    for (int i = 0; i < 13; i++) resp[i] = &res[i], tmpp[i] = &tmp[i];
    ASSERT_EQ(clip3d_f(POLYTYPE_PTEX, 0.01f, 0, 8, (const V3D_f **)polygon_pointers(), resp, tmpp, flags),
              13);

    render_polygon(8, polygon_pointers(), POLYTYPE_PTEX, texture(OBJ_BLOCK));
    for (int i = 0; i < 13; i++) {
        EXPECT_GE(clipped()[i].z, 0.01f);
        EXPECT_NEAR(clipped()[i].x, res[i].x / res[i].z * 320 + 320, 1e-2);
    }
    EXPECT_EQ(getpixel(target, 320, 240), COL_BLOCK);
}

static V3D_f vert(float px, float py, float pz = 0, float u = 0, float v = 0) {
    V3D_f r = {};
    r.x = px, r.y = py, r.z = pz, r.u = u, r.v = v;
    return r;
}

typedef int (*Clipper)(V3D_f *, float, V3D_f *, int, int *);

TEST(AxisClip, CutsKeepsOrDropsAsATable) {
    // The unit square with u, v following x, y.
    V3D_f square[4] = {vert(0, 0, 0, 0, 0), vert(0, 1, 1, 0, 256), vert(1, 1, 2, 256, 256),
                       vert(1, 0, 3, 256, 0)};
    struct Case {
        const char *name;
        Clipper clip;
        float limit;
        int count;
        bool along_y;
        bool keep_high;
    } cases[] = {
        {"low x cut", clip_low_x, 0.25f, 4, false, true}, {"high x cut", clip_high_x, 0.25f, 4, false, false},
        {"low y cut", clip_low_y, 0.75f, 4, true, true},  {"high y cut", clip_high_y, 0.75f, 4, true, false},
        {"low x all", clip_low_x, -1, 4, false, true},    {"high x none", clip_high_x, -1, 0, false, false},
        {"low y none", clip_low_y, 2, 0, true, true},     {"high y all", clip_high_y, 2, 4, true, false},
        {"low x edge", clip_low_x, 0, 4, false, true},    {"high x edge", clip_high_x, 1, 4, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        V3D_f res[5];
        int flags[4];
        int n = c.clip(square, c.limit, res, 4, flags);
        ASSERT_EQ(n, c.count);
        for (int i = 0; i < n; i++) {
            float along = c.along_y ? res[i].y : res[i].x;
            if (c.keep_high)
                EXPECT_GE(along, c.limit);
            else
                EXPECT_LE(along, c.limit);
            // Everything interpolated stays on the square's mapping.
            EXPECT_FLOAT_EQ(res[i].u, res[i].x * 256);
            EXPECT_FLOAT_EQ(res[i].v, res[i].y * 256);
        }
        if (n == 4 && (c.limit <= 0 || c.limit >= 1)) {
            // Wholly kept: the same vertices in the same order.
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(res[i].x, square[i].x);
                EXPECT_EQ(res[i].y, square[i].y);
                EXPECT_EQ(res[i].z, square[i].z);
            }
        }
    }

    // A cut interpolates z too: the edge from z=1 (0,1) to z=2 (1,1) at x=0.25.
    V3D_f res[5];
    int flags[4];
    ASSERT_EQ(clip_low_x(square, 0.25f, res, 4, flags), 4);
    bool found = false;
    for (V3D_f &r : res)
        if (r.x == 0.25f && r.y == 1.0f) {
            found = true;
            EXPECT_FLOAT_EQ(r.z, 1.25f);
        }
    EXPECT_TRUE(found);
}

TEST(AxisClip, AVertexOnTheLimitIsInsideAndCanComeTwice) {
    // A on the limit, B outside, C inside.
    V3D_f tri[3] = {vert(0.5f, 0), vert(1, 0.5f), vert(0, 1)};
    V3D_f res[4];
    int flags[3];
    int n = clip_high_x(tri, 0.5f, res, 3, flags);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(res[0].x, 0.5f);
    EXPECT_EQ(res[0].y, 0.0f);
    EXPECT_EQ(res[1].x, 0.5f);
    EXPECT_EQ(res[1].y, 0.0f);
    EXPECT_EQ(res[2].x, 0.5f);
    EXPECT_FLOAT_EQ(res[2].y, 0.75f);
    EXPECT_EQ(res[3].x, 0.0f);

    // Across every line through a convex polygon, never one or two vertices.
    V3D_f hex[6];
    for (int i = 0; i < 6; i++) hex[i] = vert(std::cos(i * 1.047f) + 0.1f * i, std::sin(i * 1.047f));
    for (float limit = -1.5f; limit <= 1.6f; limit += 0.0625f) {
        for (Clipper clip : {clip_low_x, clip_high_x, clip_low_y, clip_high_y}) {
            V3D_f out7[7];
            int f[6];
            int k = clip(hex, limit, out7, 6, f);
            EXPECT_TRUE(k == 0 || (k >= 3 && k <= 7)) << "limit " << limit << " gave " << k;
        }
    }
}

TEST(Anticlockwise, FacingEdgeOnAndAway) {
    polygon()[0] = vert(0, 0, 1);
    polygon()[1] = vert(0, 1, 1);
    polygon()[2] = vert(1, 0, 1);
    EXPECT_EQ(anticlockwise(), 1);
    polygon()[1] = vert(1, 0, 1);
    polygon()[2] = vert(0, 1, 1);
    EXPECT_EQ(anticlockwise(), 0);
    // In a plane through the eye.
    polygon()[0] = vert(0, 0, 1);
    polygon()[1] = vert(0, 0, 2);
    polygon()[2] = vert(1, 0, 1);
    EXPECT_EQ(anticlockwise(), 1);
    polygon()[1] = vert(1, 0, 1);
    polygon()[2] = vert(0, 0, 2);
    EXPECT_EQ(anticlockwise(), 1);
}

// ---------------------------------------------------------------- sprite bins

struct SpriteTest : CameraTest {
    void SetUp() override {
        CameraTest::SetUp();
        aim();
        create_sprite_array();
        ASSERT_NE(sprite_bins()->inside, nullptr);
    }
    // The cells whose bins hold s, as "x,y" or "out d".
    std::vector<std::string> bins_of(SPRITE *s) {
        std::vector<std::string> r;
        for (int cy = 0; cy < 4; cy++)
            for (int cx = 0; cx < 4; cx++)
                for (SPRITE_LIST *n = sprite_bins()->inside[cy][cx]; n; n = n->next)
                    if (n->sprite == s) r.push_back(std::to_string(cx) + "," + std::to_string(cy));
        for (int d = 0; d < 4; d++)
            for (SPRITE_LIST *n = sprite_bins()->outside[d]; n; n = n->next)
                if (n->sprite == s) r.push_back("out " + std::to_string(d));
        return r;
    }
};

TEST_F(SpriteTest, InsideOneCellIsLinkedOnceAndDrawnWhole) {
    add_sprite(1.5f, 0.5f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    ASSERT_NE(sprite_bins()->data, nullptr);
    EXPECT_EQ(bins_of(sprite_bins()->data), std::vector<std::string>{"1,0"});
    // Facing the camera squarely: corners at x 1.25 and 1.75, z 0.25 and 0.75.
    EXPECT_FLOAT_EQ(sprite_bins()->data->corners[0].x, 1.25f);
    EXPECT_FLOAT_EQ(sprite_bins()->data->corners[0].z, 0.75f);
    EXPECT_FLOAT_EQ(sprite_bins()->data->corners[2].x, 1.75f);
    EXPECT_FLOAT_EQ(sprite_bins()->data->corners[2].z, 0.25f);
    EXPECT_EQ(sprite_bins()->data->corners[1].v, 255.99f);

    start_recording();
    set_cell(1, 0);
    draw_sprites(&sprite_bins()->inside[0][1], sprite_clip_tile);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].cam.size(), 4u);
    EXPECT_EQ(drawn[0].type, POLYTYPE_ATEX_MASK);
    EXPECT_EQ(drawn[0].texture, texture(OBJ_SHEEP));
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, COL_SHEEP), 100);
}

TEST_F(SpriteTest, AcrossACellBorderIsDrawnInTwoPiecesCutThere) {
    add_sprite(2.0f, 0.5f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    auto bins = bins_of(sprite_bins()->data);
    std::sort(bins.begin(), bins.end());
    EXPECT_EQ(bins, (std::vector<std::string>{"1,0", "2,0"}));

    start_recording();
    for (int cx = 1; cx <= 2; cx++) {
        set_cell(cx, 0);
        draw_sprites(&sprite_bins()->inside[0][cx], sprite_clip_tile);
    }
    ASSERT_EQ(drawn.size(), 2u);
    for (int piece = 0; piece < 2; piece++) {
        float lo = 1e9f, hi = -1e9f;
        for (const V3D_f &v : drawn[piece].world) {
            lo = std::min(lo, v.x), hi = std::max(hi, v.x);
            if (std::fabs(v.x - 2.0f) < 1e-4) {
                EXPECT_NEAR(v.u, 128.0f, 0.01);
            }
        }
        EXPECT_NEAR(lo, piece == 0 ? 1.75f : 2.0f, 1e-4);
        EXPECT_NEAR(hi, piece == 0 ? 2.0f : 2.25f, 1e-4);
        EXPECT_EQ(drawn[piece].world.size(), 4u);
    }
}

TEST_F(SpriteTest, DiagonalEdgePicksTheCellTheCrossingNames) {
    // Turned an eighth: the billboard runs from cell (1,1) to (2,2).
    world->state.turn_angle = (float)(M_PI / 4);
    aim();
    add_sprite(2.0f, 2.05f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    auto bins = bins_of(sprite_bins()->data);
    std::sort(bins.begin(), bins.end());
    EXPECT_EQ(bins, (std::vector<std::string>{"1,1", "1,2", "2,2"}));

    add_sprite(2.0f, 1.95f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    bins = bins_of(sprite_bins()->data);
    std::sort(bins.begin(), bins.end());
    EXPECT_EQ(bins, (std::vector<std::string>{"1,1", "2,1", "2,2"}));
}

TEST_F(SpriteTest, OutsideTheGridGoesToItsRegionBin) {
    struct Case {
        float px, py;
        const char *bin;
    } cases[] = {
        {-1.0f, -1.0f, "out 0"}, {1.5f, -1.0f, "out 0"}, {5.5f, -1.0f, "out 0"}, {5.5f, 1.5f, "out 1"},
        {5.5f, 5.0f, "out 2"},   {-1.0f, 5.0f, "out 2"}, {-1.0f, 1.5f, "out 3"}, {1.5f, 1.5f, "1,1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bin);
        add_sprite(c.px, c.py, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
        EXPECT_EQ(bins_of(sprite_bins()->data), std::vector<std::string>{c.bin});
    }
}

TEST_F(SpriteTest, PartlyBeyondTheAwayEdgeIsSplitBetweenTheOutsideBinAndItsCell) {
    // Seen from the side (looking along +x) the billboard spans y -0.25..0.25.
    world->state.player_dir = 1;
    aim();
    add_sprite(2.5f, 0.0f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    auto bins = bins_of(sprite_bins()->data);
    std::sort(bins.begin(), bins.end());
    EXPECT_EQ(bins, (std::vector<std::string>{"2,0", "out 0"}));
    start_recording();
    draw_sprites(&sprite_bins()->outside[0], sprite_clip_away);
    ASSERT_EQ(drawn.size(), 1u);
    for (const V3D_f &v : drawn[0].world) EXPECT_LE(v.y, 1e-5);
}

TEST_F(SpriteTest, DrawnFarToNearAndEqualDepthsKeepTheirOrder) {
    // All in cell (1,0); the camera looks along -y from row 1.
    add_sprite(1.3f, 0.6f, 0.5f, 0.05f, 0.05f, texture(OBJ_BLOCK));   // nearer, first
    add_sprite(1.7f, 0.6f, 0.5f, 0.05f, 0.05f, texture(OBJ_GROUND));  // same depth
    add_sprite(1.5f, 0.2f, 0.5f, 0.05f, 0.05f, texture(OBJ_BASE));    // farthest, last
    start_recording();
    set_cell(1, 0);
    draw_sprites(&sprite_bins()->inside[0][1], sprite_clip_tile);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].texture, texture(OBJ_BASE));
    EXPECT_EQ(drawn[1].texture, texture(OBJ_GROUND));
    EXPECT_EQ(drawn[2].texture, texture(OBJ_BLOCK));
    // The bin keeps its nodes, now in drawing order.
    SPRITE_LIST *n = sprite_bins()->inside[0][1];
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sprite->texture, texture(OBJ_BASE));
    EXPECT_EQ(n->next->next->next, nullptr);
}

TEST_F(SpriteTest, LinkingTheSameBillboardTwiceLeavesOneNode) {
    add_sprite(1.5f, 1.5f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    SPRITE *s = sprite_bins()->data;
    link_sprite(s, &sprite_bins()->inside[1][1]);
    link_sprite_at(s, 1, 1);
    ASSERT_NE(sprite_bins()->inside[1][1], nullptr);
    EXPECT_EQ(sprite_bins()->inside[1][1]->next, nullptr);
}

TEST_F(SpriteTest, FailedBinsAddNothingAndStillClearTheOutsideBins) {
    destroy_sprite_array();
    release_sprite_array();  // else the bins kept from the last frame are used
    for (int failing = 1; failing <= 5; failing++) {  // the row array, then each of the 4 rows
        SCOPED_TRACE(failing);
        hm_alloc_arm(failing);
        create_sprite_array();
        hm_alloc_arm(0);
        EXPECT_EQ(sprite_bins()->inside, nullptr);
        add_sprite(1.5f, 1.5f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
        EXPECT_EQ(sprite_bins()->data, nullptr);

        // Something left in an outside bin is still freed.
        SPRITE *s = (SPRITE *)malloc(sizeof(SPRITE));
        s->next = nullptr;
        sprite_bins()->data = s;
        link_sprite(s, &sprite_bins()->outside[1]);
        ASSERT_NE(sprite_bins()->outside[1], nullptr);

        destroy_sprite_array();
        for (int d = 0; d < 4; d++) EXPECT_EQ(sprite_bins()->outside[d], nullptr);
        EXPECT_EQ(sprite_bins()->data, nullptr);
    }
}

TEST_F(SpriteTest, DrawTileDrawsACellsSpritesOnlyWhileTheBinsExist) {
    // Ahead of the eye: an empty cell, a column below the cursor's level
    // (its sprites come after it) and one above it (its sprites come first).
    add_block(world, 1, 0, KIND_BLOCK, 0);
    add_block(world, 2, 0, KIND_BLOCK, 2);
    world->state.player_z = 1;
    struct Count {
        int terrain, masked;
    };
    auto tile = [&](int cx) {
        start_recording();
        set_cell(cx, 0);
        draw_tile();
        stop_recording();
        Count n = {0, 0};
        for (const Drawn &d : drawn) (d.type == POLYTYPE_ATEX_MASK ? n.masked : n.terrain)++;
        return n;
    };
    auto add_sheep_to_each_cell = [&] {
        for (int cx = 0; cx < 3; cx++) add_sprite(cx + 0.5f, 0.5f, 1.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    };

    destroy_sprite_array();
    aim();
    create_sprite_array();
    add_sheep_to_each_cell();
    Count with[3];
    for (int cx = 0; cx < 3; cx++) {
        with[cx] = tile(cx);
        EXPECT_EQ(with[cx].masked, 1) << cx;
    }
    EXPECT_GT(with[1].terrain, 0);
    EXPECT_GT(with[2].terrain, 0);

    // Bins that could not be made: the same terrain, and no sheep.
    destroy_sprite_array();
    release_sprite_array();
    hm_alloc_arm(1);
    create_sprite_array();
    hm_alloc_arm(0);
    ASSERT_EQ(sprite_bins()->inside, nullptr);
    add_sheep_to_each_cell();
    for (int cx = 0; cx < 3; cx++) {
        Count without = tile(cx);
        EXPECT_EQ(without.masked, 0) << cx;
        EXPECT_EQ(without.terrain, with[cx].terrain) << cx;
    }
}

TEST_F(SpriteTest, FailuresInAddingCostOnlyThatBillboardOrItsLinks) {
    // Diagonal, so that one cell is reached only through the crossing test.
    world->state.turn_angle = (float)(M_PI / 4);
    aim();
    hm_alloc_arm(0);
    add_sprite(2.0f, 2.05f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
    long points = hm_alloc_points();
    ASSERT_GE(points, 4);
    for (long failing = 1; failing <= points; failing++) {
        SCOPED_TRACE(failing);
        destroy_sprite_array();
        create_sprite_array();
        hm_alloc_arm(failing);
        add_sprite(2.0f, 2.05f, 0.5f, 0.25f, 0.25f, texture(OBJ_SHEEP));
        hm_alloc_arm(0);
        if (failing == 1) {
            EXPECT_EQ(sprite_bins()->data, nullptr);
            continue;
        }
        ASSERT_NE(sprite_bins()->data, nullptr);
        EXPECT_LE(bins_of(sprite_bins()->data).size(), 3u);
        EXPECT_GE(bins_of(sprite_bins()->data).size(), 2u);
    }
}

}  // namespace
