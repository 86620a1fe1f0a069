// A whole frame: the walk over the grid, sheep, the heads-up display, the
// border, the palette fade, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "alloc.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
#include "support.h"
#include "support_draw.h"

using namespace hmdraw;

namespace {

struct FrameTest : DrawTest {
    void SetUp() override { open_frame(9, 3, 3, 1, 1, 0); }
    void draw() { draw_level(target, &world->state, draw_art()); }
};

// Where a cell lies from the eye: -1 on the lower side, 1 on the higher, 0 level.
struct Visit {
    int cx, cy, ry, rx;
};

// The calls made for one cell, by where it lies (row, column).
std::string expected_calls(int ry, int rx) {
    static const std::map<std::pair<int, int>, std::string> table = {
        {{-1, -1}, "L A tile rw tw R T"}, {{-1, 1}, "R A tile lw tw L T"}, {{-1, 0}, "L R A tile tw T"},
        {{1, -1}, "L T tile rw aw R A"},  {{1, 1}, "R T tile lw aw L A"},  {{1, 0}, "L R T tile aw A"},
        {{0, -1}, "L A T tile rw R"},     {{0, 1}, "R A T tile lw L"},     {{0, 0}, "L R A T tile"},
    };
    return table.at({ry, rx});
}

std::string short_name(const std::string &f) {
    static const std::map<std::string, std::string> names = {
        {"draw_left_blowers", "L"},    {"draw_right_blowers", "R"}, {"draw_away_blowers", "A"},
        {"draw_towards_blowers", "T"}, {"draw_tile", "tile"},       {"draw_left_wall", "lw"},
        {"draw_right_wall", "rw"},     {"draw_away_wall", "aw"},    {"draw_towards_wall", "tw"},
    };
    auto it = names.find(f);
    return it == names.end() ? "" : it->second;
}

// The frame's cell calls, one "x,y name" per call.
std::vector<std::string> cell_calls(void) {
    std::vector<std::string> r;
    for (const Call &c : calls) {
        std::string s = short_name(c.function);
        if (!s.empty()) r.push_back(std::to_string(c.cx) + "," + std::to_string(c.cy) + " " + s);
    }
    return r;
}

// The same for a list of visits, from the call table.
std::vector<std::string> expected_cell_calls(const std::vector<Visit> &visits) {
    std::vector<std::string> r;
    for (const Visit &v : visits) {
        std::string names = expected_calls(v.ry, v.rx), name;
        size_t at = 0;
        while (at < names.size()) {
            size_t end = names.find(' ', at);
            if (end == std::string::npos) end = names.size();
            r.push_back(std::to_string(v.cx) + "," + std::to_string(v.cy) + " " + names.substr(at, end - at));
            at = end + 1;
        }
    }
    return r;
}

TEST_F(FrameTest, DrawsWithThePicturesItIsHandedAndNoneOfTheLoadedFile) {
    add_block(world, 1, 0, KIND_BLOCK, 0);
    add_sheep(world, 1.5f, 0.9f, 1.25f);
    // Every picture swapped for one of its own size in a colour of its own;
    // with no data file loaded, reading one would crash.
    ARTWORK art = *draw_art();
    art.serial = 0;  // pictures of its own
    for (int i = 0; i < OBJ_PALETTE; i++) {
        art.pictures[i] = create_bitmap(art.pictures[i]->w, art.pictures[i]->h);
        clear_to_color(art.pictures[i], 50 + i);
    }
    DATAFILE *loaded = dat;
    dat = nullptr;
    draw_level(target, &world->state, &art);
    dat = loaded;
    for (int i = 0; i < OBJ_PALETTE; i++) destroy_bitmap(art.pictures[i]);
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, 50 + OBJ_BLOCK), 1000);
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, 50 + OBJ_SHEEP), 100);
    for (int c = COL_BLOWER; c <= COL_WATER; c++) EXPECT_EQ(count_colour(target, 0, 0, 639, 479, c), 0) << c;
}

TEST_F(FrameTest, EachCellFollowsTheCallTableInBackToFrontOrder) {
    set_culling(false);  // the order as walked, every cell
    struct Case {
        const char *name;
        int w, h, px, py, dir, step;
        std::vector<Visit> visits;
    } cases[] = {
        {"eye in the middle",
         3,
         3,
         1,
         1,
         0,
         0,
         {{0, 0, -1, -1},
          {2, 0, -1, 1},
          {1, 0, -1, 0},
          {0, 2, 1, -1},
          {2, 2, 1, 1},
          {1, 2, 1, 0},
          {0, 1, 0, -1},
          {2, 1, 0, 1},
          {1, 1, 0, 0}}},
        {"eye in the corner",
         3,
         3,
         0,
         0,
         2,
         0,
         {{2, 2, 1, 1},
          {1, 2, 1, 1},
          {0, 2, 1, 0},
          {2, 1, 1, 1},
          {1, 1, 1, 1},
          {0, 1, 1, 0},
          {2, 0, 0, 1},
          {1, 0, 0, 1},
          {0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remake(c.w, c.h, c.px, c.py, c.dir);
        start_recording();
        draw();
        stop_recording();
        EXPECT_EQ(cell_calls(), expected_cell_calls(c.visits));
        // Water first, then the four outside bins, before any cell.
        ASSERT_GE(calls.size(), 5u);
        EXPECT_EQ(calls[0].function, "draw_water");
        for (int i = 1; i <= 4; i++) EXPECT_EQ(calls[i].function, "draw_sprites");
    }
}

TEST_F(FrameTest, AnEyeClampedToTheEdgeRedrawsTheLastColumnAsItsOwn) {
    set_culling(false);  // the order as walked, every cell
    // Halfway through a move right off the last column: xi = w.
    remake(3, 2, 2, 0, 1);
    world->state.move_dir = 1;
    world->state.move_step = 16;
    start_recording();
    draw();
    stop_recording();
    // Every column first by the ascending loop, then the last one again with
    // the eye's-column sequence.
    EXPECT_EQ(cell_calls(), expected_cell_calls({{0, 1, 1, -1},
                                                 {1, 1, 1, -1},
                                                 {2, 1, 1, -1},
                                                 {2, 1, 1, 0},
                                                 {0, 0, 0, -1},
                                                 {1, 0, 0, -1},
                                                 {2, 0, 0, -1},
                                                 {2, 0, 0, 0}}));
}

TEST_F(FrameTest, HiddenFacesAreLeftOutOfAWholeFrame) {
    // Two equal columns side by side in front of the eye: the wall between
    // them is never drawn, the ones facing the eye are.
    remake(3, 3, 1, 2, 0);
    stack(world, 0, 0, {KIND_GROUND, KIND_BLOCK});
    stack(world, 1, 0, {KIND_GROUND, KIND_BLOCK});
    start_recording();
    draw();
    stop_recording();
    for (const Drawn &d : drawn) {
        if (d.type != POLYTYPE_PTEX || d.texture == texture(OBJ_WATER)) continue;
        bool on_x1 = true;
        for (const V3D_f &v : d.world) on_x1 = on_x1 && std::fabs(v.x - 1) < 1e-3;
        EXPECT_FALSE(on_x1) << "a wall on x = 1 between two equal columns, drawn by " << d.function;
    }
}

int band_min_x(BITMAP *b, int colour, int y1, int y2, int *max_x, int *min_y, int *max_y) {
    int mn = 1 << 30;
    *max_x = -1, *min_y = 1 << 30, *max_y = -1;
    for (int py = y1; py <= y2; py++)
        for (int px = 0; px < b->w; px++)
            if (getpixel(b, px, py) == colour) {
                mn = std::min(mn, px), *max_x = std::max(*max_x, px);
                *min_y = std::min(*min_y, py), *max_y = std::max(*max_y, py);
            }
    return mn;
}

TEST_F(FrameTest, ViewBackgroundBorderAndClipAt640x480) {
    world->state.release_timer = 0;  // no countdown bar
    draw();
    // Border in colour 0 all round.
    EXPECT_EQ(count_colour(target, 0, 0, 639, 0, 0), 640);
    EXPECT_EQ(count_colour(target, 0, 479, 639, 479, 0), 640);
    EXPECT_EQ(count_colour(target, 0, 0, 0, 479, 0), 480);
    EXPECT_EQ(count_colour(target, 639, 0, 639, 479, 0), 480);
    // The halves meet at row 240, beyond the water's far edge.
    EXPECT_EQ(getpixel(target, 1, 239), 4);
    EXPECT_EQ(getpixel(target, 1, 240), 3);
    EXPECT_EQ(getpixel(target, 638, 1), 4);
    EXPECT_EQ(getpixel(target, 320, 300), COL_WATER);
    EXPECT_EQ(count_colour(target, 0, 0, 639, 479, 9), 0);
    int x1, y1, x2, y2;
    get_clip_rect(target, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 639);
    EXPECT_EQ(y2, 479);
}

TEST_F(FrameTest, DrawsOnlyInsideTheClipRectangleAndKeepsIt) {
    set_clip_rect(target, 100, 50, 539, 429);
    draw();
    int x1, y1, x2, y2;
    get_clip_rect(target, &x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 100);
    EXPECT_EQ(y1, 50);
    EXPECT_EQ(x2, 539);
    EXPECT_EQ(y2, 429);
    set_clip_rect(target, 0, 0, 639, 479);
    EXPECT_EQ(count_colour(target, 0, 0, 639, 49, 9), 640 * 50);
    EXPECT_EQ(count_colour(target, 0, 430, 639, 479, 9), 640 * 50);
    EXPECT_EQ(count_colour(target, 0, 50, 99, 429, 9), 100 * 380);
    EXPECT_EQ(count_colour(target, 540, 50, 639, 429, 9), 100 * 380);
    EXPECT_EQ(count_colour(target, 100, 50, 539, 50, 0), 440);
    EXPECT_EQ(count_colour(target, 100, 429, 539, 429, 0), 440);
    EXPECT_EQ(count_colour(target, 100, 50, 539, 429, 9), 0);
    // Halves meet at (50 + 430) / 2.
    EXPECT_EQ(getpixel(target, 101, 239), 4);
    EXPECT_EQ(getpixel(target, 101, 240), 3);
}

TEST_F(FrameTest, PipelinePreviewSlotsSlideAndPulse) {
    STATE &s = world->state;
    const uint8_t kinds[5] = {KIND_BLOCK, KIND_SLOPE_AWAY, KIND_SLOPE_RIGHT, KIND_SLOPE_TOWARDS,
                              KIND_SLOPE_LEFT};
    memcpy(s.pipeline, kinds, 5);
    s.bob_phase = 24;  // the pulse is at its low point: no growth
    draw();
    // Left and right halves of each slot, as (left colour, right colour).
    const int expect[5][2] = {{COL_PREVIEW_CUBE, COL_PREVIEW_CUBE},
                              {COL_PREVIEW_AWAY, COL_PREVIEW_AWAY},
                              {COL_PREVIEW_SIDE_RIGHT, COL_PREVIEW_SIDE_LEFT},  // mirrored
                              {COL_PREVIEW_TOWARDS, COL_PREVIEW_TOWARDS},
                              {COL_PREVIEW_SIDE_LEFT, COL_PREVIEW_SIDE_RIGHT}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        int left = 312 + 64 * i;
        EXPECT_EQ(getpixel(target, left + 2, 9), expect[i][0]);
        EXPECT_EQ(getpixel(target, left + 16, 40), expect[i][0]);
        EXPECT_EQ(getpixel(target, left + 48, 40), expect[i][1]);
        EXPECT_EQ(getpixel(target, left + 61, 70), expect[i][1]);
        EXPECT_NE(getpixel(target, left + 32, 6), expect[i][0]);
        EXPECT_NE(getpixel(target, left + 32, 74), expect[i][0]);
    }
    EXPECT_NE(getpixel(target, 309, 40), COL_PREVIEW_CUBE);

    // Turned right, a slope's picture follows its direction seen from the eye.
    s.player_dir = 1;
    draw();
    EXPECT_EQ(getpixel(target, 312 + 64 + 16, 40), COL_PREVIEW_SIDE_LEFT);    // away -> left
    EXPECT_EQ(getpixel(target, 312 + 128 + 16, 40), COL_PREVIEW_AWAY);        // right -> away
    EXPECT_EQ(getpixel(target, 312 + 192 + 16, 40), COL_PREVIEW_SIDE_RIGHT);  // towards -> right
    EXPECT_EQ(getpixel(target, 312 + 256 + 16, 40), COL_PREVIEW_TOWARDS);     // left -> towards

    // At the pulse's peak slot 0 grows by one eighth of its size on each side.
    s.bob_phase = 8;
    draw();
    EXPECT_EQ(getpixel(target, 306, 40), COL_PREVIEW_CUBE);
    EXPECT_EQ(getpixel(target, 340, 2), COL_PREVIEW_CUBE);
    EXPECT_EQ(getpixel(target, 340, 78), COL_PREVIEW_CUBE);

    // Sliding in after two quick drops: shifted right, and no pulse.
    s.pipeline_shift = 1.5f;
    clear_to_color(target, 9);
    draw();
    EXPECT_EQ(getpixel(target, 410, 40), COL_PREVIEW_CUBE);
    EXPECT_NE(getpixel(target, 405, 40), COL_PREVIEW_CUBE);
    EXPECT_EQ(getpixel(target, 410, 9), COL_PREVIEW_CUBE);
    EXPECT_NE(getpixel(target, 410, 6), COL_PREVIEW_CUBE);
}

// Where the status line lies in a W x H view, from its layout: it leaves an
// eightieth of the width free on either side, ends a fiftieth of the height
// above the bottom and is a twenty-fifth of the height tall (at 640 x 480:
// x 8..632, y 451.2..470.4).
struct StatusBox {
    float left, top, right, bottom;
};
StatusBox status_box(int W, int H) {
    double bottom = H - H / 50.0;
    return {(float)(W / 80.0), (float)(bottom - H / 25.0), (float)(W - W / 80.0), (float)bottom};
}

// The status line as it should look in a W x H view: text drawn with
// textprintf and laid over the status box.
BITMAP *reference_status(const char *text, int bar, int W = 640, int H = 480) {
    BITMAP *line_bmp = create_bitmap(512, 8);
    clear_to_color(line_bmp, 0);
    textprintf_ex(line_bmp, font, 0, 0, 1, 0, "%s", text);
    if (bar > 0) rectfill(line_bmp, 0, 0, bar - 1, 7, 2);
    BITMAP *ref = create_bitmap(W, H);
    clear_to_color(ref, 0);
    StatusBox box = status_box(W, H);
    V3D_f q[4] = {};
    const float xs[4] = {box.left, box.left, box.right, box.right},
                ys[4] = {box.top, box.bottom, box.bottom, box.top};
    // The 39 characters of the line are 312 texels of the 8 x 8 font.
    const float us[4] = {0.01f, 0.01f, 311.99f, 311.99f}, vs[4] = {0.01f, 7.99f, 7.99f, 0.01f};
    V3D_f *qp[4];
    for (int i = 0; i < 4; i++) {
        q[i].x = xs[i], q[i].y = ys[i], q[i].u = us[i], q[i].v = vs[i];
        qp[i] = &q[i];
    }
    set_clip_rect(ref, 1, 1, W - 2, H - 2);
    polygon3d_f(ref, POLYTYPE_ATEX_MASK, line_bmp, 4, qp);
    destroy_bitmap(line_bmp);
    return ref;
}

// Pixels of the status colours that differ between the frame and the reference.
int status_mismatches(BITMAP *frame, BITMAP *ref) {
    int bad = 0;
    for (int py = 0; py < ref->h; py++)
        for (int px = 0; px < ref->w; px++) {
            int a = getpixel(frame, px, py), b = getpixel(ref, px, py);
            bool sa = a == 1 || a == 2, sb = b == 1 || b == 2;
            if (sa != sb || (sa && a != b)) bad++;
        }
    return bad;
}

TEST_F(FrameTest, StatusLineShowsCappedCountersInItsBoxAtAnySize) {
    struct Case {
        int left, saved, lost;
        const char *text;
        int W, H;
    } cases[] = {
        {7, 3, 0, "  7 to be released    3 saved    0 lost", 640, 480},
        {1000, 1000, 1000, "999 to be released  999 saved  999 lost", 640, 480},
        {1000, 5, 123456, "999 to be released    5 saved  999 lost", 640, 480},
        {12, 345, 6, " 12 to be released  345 saved    6 lost", 1024, 768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        world->state.sheep_left = c.left;
        world->state.sheep_saved = c.saved;
        world->state.sheep_lost = c.lost;
        world->state.release_timer = 0;
        BITMAP *frame = create_bitmap(c.W, c.H);
        clear_to_color(frame, 9);
        draw_level(frame, &world->state, draw_art());
        BITMAP *ref = reference_status(c.text, 0, c.W, c.H);
        EXPECT_GT(count_colour(ref, 0, 0, c.W - 1, c.H - 1, 1), 300);
        EXPECT_EQ(status_mismatches(frame, ref), 0);
        destroy_bitmap(ref);
        int max_x, min_y, max_y;
        int min_x = band_min_x(frame, 1, 0, c.H - 1, &max_x, &min_y, &max_y);
        StatusBox box = status_box(c.W, c.H);
        EXPECT_GE(min_x, box.left);
        EXPECT_LE(max_x, box.right);
        EXPECT_GE(min_y, box.top);
        EXPECT_LE(max_y, box.bottom);
        destroy_bitmap(frame);
    }
}

TEST_F(FrameTest, CountdownBarShrinksToTheFirstRelease) {
    struct Case {
        int timer, delay, left;
        int bar;  // texels
    } cases[] = {
        {100, 100, 10, 312},
        {50, 100, 10, 156},
        {1, 100, 10, 3},
        {0, 100, 10, 0},
        {100, 100, 9, 0},  // after the first release
        // A long first delay: timer x 312 no longer fits in 32 bits.
        {10000000, 10000000, 10, 312},
        {5000000, 10000000, 10, 156},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.timer << "/" << c.delay << " left " << c.left);
        world->level.sheep_delay = c.delay;
        world->state.release_timer = c.timer;
        world->state.sheep_left = c.left;
        clear_to_color(target, 9);
        draw();
        char text[64];
        snprintf(text, sizeof text, "%3d to be released  %3d saved  %3d lost", c.left, 0, 0);
        BITMAP *ref = reference_status(text, c.bar);
        EXPECT_EQ(status_mismatches(target, ref), 0);
        destroy_bitmap(ref);
        int max_x, min_y, max_y;
        int min_x = band_min_x(target, 2, 0, 479, &max_x, &min_y, &max_y);
        if (c.bar == 312) {
            // A full bar fills the box but for the library's edge pixels.
            StatusBox box = status_box(640, 480);
            EXPECT_LE(min_x, box.left + 1);
            EXPECT_GE(max_x, box.right - 2);
            EXPECT_LE(min_y, box.top + 1);
            EXPECT_GE(max_y, box.bottom - 2);
        }
        if (c.bar == 0) {
            EXPECT_EQ(max_x, -1);
        }
    }
}

TEST_F(FrameTest, FrameAsksForTheFadeOfTheEndTimerAndLeavesThePaletteAlone) {
    const RGB *game = draw_art()->palette;
    PALETTE sentinel, now, faded;
    for (int i = 0; i < PAL_SIZE; i++) sentinel[i] = {(unsigned char)(i & 63), 5, 9, 0};
    struct Case {
        int timer, fade;
    } cases[] = {{128, -1}, {200, -1}, {255, -1}, {127, 127}, {64, 64}, {1, 1}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timer);
        set_palette(sentinel);
        world->state.end_timer = (uint8_t)c.timer;
        EXPECT_EQ(draw_level(target, &world->state, draw_art()), c.fade);
        get_palette(now);
        for (int i = 0; i < PAL_SIZE; i++) {
            ASSERT_EQ(now[i].r, sentinel[i].r) << i;
            ASSERT_EQ(now[i].g, sentinel[i].g) << i;
            ASSERT_EQ(now[i].b, sentinel[i].b) << i;
        }
        if (c.fade < 0) continue;
        fade_palette(game, c.fade, faded);
        for (int i = 0; i < PAL_SIZE; i++) {
            ASSERT_EQ(faded[i].r, game[i].r * c.fade >> 7) << i;
            ASSERT_EQ(faded[i].g, game[i].g * c.fade >> 7) << i;
            ASSERT_EQ(faded[i].b, game[i].b * c.fade >> 7) << i;
        }
    }
    // Half brightness, rounded down: the white of entry 1 (63) becomes 31.
    fade_palette(game, 64, faded);
    EXPECT_EQ(faded[1].r, 31);
}

TEST_F(FrameTest, SheepAcrossTwoCellsIsDrawnInTwoPiecesWithThem) {
    set_culling(false);  // the order as walked, every cell
    remake(3, 3, 1, 2, 0);
    add_sheep(world, 1.0f, 0.5f, 0.25f);
    unsigned char before[sizeof(STATE)];
    memcpy(before, &world->state, sizeof before);
    start_recording();
    draw();
    stop_recording();
    std::vector<const Drawn *> pieces;
    for (const Drawn &d : drawn)
        if (d.texture == texture(OBJ_SHEEP)) pieces.push_back(&d);
    ASSERT_EQ(pieces.size(), 2u);
    const int cells[2] = {0, 1};
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(pieces[i]->cx, cells[i]);
        EXPECT_EQ(pieces[i]->cy, 0);
        EXPECT_EQ(calls[pieces[i]->call].function, "draw_sprites");
        float lo = 1e9f, hi = -1e9f;
        for (const V3D_f &v : pieces[i]->world) lo = std::min(lo, v.x), hi = std::max(hi, v.x);
        EXPECT_NEAR(lo, i == 0 ? 0.75f : 1.0f, 1e-4);
        EXPECT_NEAR(hi, i == 0 ? 1.0f : 1.25f, 1e-4);
    }
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, COL_SHEEP), 100);
    // Drawing changes nothing in the game state, and the bins are gone.
    EXPECT_EQ(memcmp(before, &world->state, sizeof before), 0);
    EXPECT_EQ(sprite_bins()->inside, nullptr);
    EXPECT_EQ(sprite_bins()->data, nullptr);
}

// Where the frame drew a sheep piece: its cell as "x,y", or the region
// beyond the grid whose bin drew it. The frame draws the four outside bins
// right after the water, in the order away, towards, left, right.
std::string piece_place(const Drawn &d) {
    static const char *const outside[4] = {"away", "towards", "left", "right"};
    if (d.call >= 1 && d.call <= 4) return outside[d.call - 1];
    return std::to_string(calls[d.call].cx) + "," + std::to_string(calls[d.call].cy);
}

TEST_F(FrameTest, SheepPiecesAreCutAtCellBordersAndGridEdgesOnAnyGrid) {
    set_culling(false);  // the order as walked, every cell
    // A billboard faces the eye and is half a cell wide; with the view level
    // it stands on a segment along the camera's right, which is +x looking
    // away (dir 0) and +y looking right (dir 1). Each border it crosses cuts
    // it there, and the part beyond a grid edge goes to that edge's bin.
    struct Piece {
        const char *place;
        float lo, hi;  // its extent along the camera's right
    };
    struct Case {
        const char *name;
        int w, h, dir;
        float sx, sy;
        std::vector<Piece> pieces;  // in drawing order
    } cases[] = {
        {"across the away edge", 3, 3, 1, 1.5f, 0.0f, {{"away", -0.25f, 0}, {"1,0", 0, 0.25f}}},
        {"across the towards edge", 3, 3, 1, 1.5f, 3.0f, {{"towards", 3, 3.25f}, {"1,2", 2.75f, 3}}},
        {"across the left edge", 3, 3, 0, 0.0f, 1.5f, {{"left", -0.25f, 0}, {"0,1", 0, 0.25f}}},
        {"across the right edge", 3, 3, 0, 3.0f, 1.5f, {{"right", 3, 3.25f}, {"2,1", 2.75f, 3}}},
        // Wider than deep, and deeper than wide: rows and columns must not
        // be taken for one another.
        {"wide grid, far column", 5, 2, 0, 3.5f, 1.5f, {{"3,1", 3.25f, 3.75f}}},
        {"wide grid, last cell", 5, 2, 0, 4.5f, 0.5f, {{"4,0", 4.25f, 4.75f}}},
        {"wide grid, across the right edge", 5, 2, 0, 5.0f, 1.5f, {{"right", 5, 5.25f}, {"4,1", 4.75f, 5}}},
        {"wide grid, beyond the towards edge", 5, 2, 0, 3.5f, 2.5f, {{"towards", 3.25f, 3.75f}}},
        {"deep grid, far row", 2, 5, 1, 1.5f, 4.5f, {{"1,4", 4.25f, 4.75f}}},
        {"deep grid, across the towards edge",
         2,
         5,
         1,
         0.5f,
         5.0f,
         {{"towards", 5, 5.25f}, {"0,4", 4.75f, 5}}},
        {"deep grid, beyond the right edge", 2, 5, 1, 2.5f, 3.5f, {{"right", 3.25f, 3.75f}}},
        {"deep grid, across the left edge", 2, 5, 0, 0.0f, 3.5f, {{"left", -0.25f, 0}, {"0,3", 0, 0.25f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remake(c.w, c.h, 0, 0, c.dir);
        add_sheep(world, c.sx, c.sy, 0.5f);
        start_recording();
        draw();
        stop_recording();
        std::vector<const Drawn *> pieces;
        for (const Drawn &d : drawn)
            if (d.texture == texture(OBJ_SHEEP)) pieces.push_back(&d);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); i++) {
            EXPECT_EQ(piece_place(*pieces[i]), c.pieces[i].place) << "piece " << i;
            float lo = 1e9f, hi = -1e9f;
            for (const V3D_f &v : pieces[i]->world) {
                float along = c.dir == 0 ? v.x : v.y;
                lo = std::min(lo, along), hi = std::max(hi, along);
            }
            EXPECT_NEAR(lo, c.pieces[i].lo, 1e-4) << "piece " << i;
            EXPECT_NEAR(hi, c.pieces[i].hi, 1e-4) << "piece " << i;
        }
    }
}

// A picture whose four quarters have their own colours, so that a face
// shows which way up and which way round it lies.
enum { QUARTER_TOP_LEFT = 50, QUARTER_TOP_RIGHT, QUARTER_BOTTOM_LEFT, QUARTER_BOTTOM_RIGHT };
BITMAP *quartered(void) {
    BITMAP *b = create_bitmap(256, 256);
    rectfill(b, 0, 0, 127, 127, QUARTER_TOP_LEFT);
    rectfill(b, 128, 0, 255, 127, QUARTER_TOP_RIGHT);
    rectfill(b, 0, 128, 127, 255, QUARTER_BOTTOM_LEFT);
    rectfill(b, 128, 128, 255, 255, QUARTER_BOTTOM_RIGHT);
    return b;
}

TEST_F(FrameTest, EveryWallShowsItsPictureUprightAndUnmirroredToTheEye) {
    // One block two cells from the eye in each direction; looking at it, the
    // eye sees only the wall facing it (the top lies above the eye), 1.5
    // units ahead, from height 0 to 1 with the eye at 0.7. A point `side`
    // units right of the view axis and `up` above the eye, d ahead, lands at
    // (320 + 320 side/d, 240 - 320 up/d): the view is 90 degrees wide over
    // 640 pixels and has square pixels.
    remake(5, 5, 2, 2, 0);
    for (int i = 0; i < 4; i++) {
        const int cells[4][2] = {{2, 0}, {4, 2}, {2, 4}, {0, 2}};
        add_block(world, cells[i][0], cells[i][1], KIND_BLOCK, 0);
    }
    BITMAP *plain = texture(OBJ_BLOCK);
    dat[OBJ_BLOCK].dat = quartered();
    struct Spot {
        float side, up;
        int colour;
    } spots[] = {{-0.25f, 0.15f, QUARTER_TOP_LEFT},
                 {0.25f, 0.15f, QUARTER_TOP_RIGHT},
                 {-0.25f, -0.4f, QUARTER_BOTTOM_LEFT},
                 {0.25f, -0.4f, QUARTER_BOTTOM_RIGHT}};
    for (int dir = 0; dir < 4; dir++) {
        SCOPED_TRACE(::testing::Message() << "looking " << dir);
        world->state.player_dir = (uint8_t)dir;
        clear_to_color(target, 9);
        draw();
        for (const Spot &p : spots) {
            int sx = (int)std::lround(320 + 320 * p.side / 1.5f),
                sy = (int)std::lround(240 - 320 * p.up / 1.5f);
            EXPECT_EQ(getpixel(target, sx, sy), p.colour) << "at " << sx << "," << sy;
        }
    }
    destroy_bitmap(texture(OBJ_BLOCK));
    dat[OBJ_BLOCK].dat = plain;
}

TEST_F(FrameTest, ASheepBeyondTheGridIsDrawnBeforeEveryCell) {
    set_culling(false);  // the order as walked, every cell
    remake(3, 3, 1, 2, 0);
    add_sheep(world, 1.5f, -1.0f, 0.5f);
    start_recording();
    draw();
    stop_recording();
    int first_tile = -1;
    for (size_t i = 0; i < calls.size() && first_tile < 0; i++)
        if (calls[i].function == "draw_tile") first_tile = (int)i;
    int sheep = 0;
    for (const Drawn &d : drawn) {
        if (d.texture != texture(OBJ_SHEEP)) continue;
        sheep++;
        EXPECT_GE(d.call, 1);  // after the water
        EXPECT_LT(d.call, first_tile);
    }
    EXPECT_EQ(sheep, 1);

    // A column in front of it covers it.
    clear_to_color(target, 9);
    draw();
    int seen = count_colour(target, 0, 0, 639, 479, COL_SHEEP);
    EXPECT_GT(seen, 0);
    stack(world, 1, 0, {KIND_GROUND, KIND_BLOCK, KIND_BLOCK});
    draw();
    EXPECT_EQ(count_colour(target, 0, 0, 639, 479, COL_SHEEP), 0);
}

TEST_F(FrameTest, AllocationFailuresCostOnlyPixels) {
    remake(3, 3, 1, 2, 0);
    add_sheep(world, 1.0f, 0.5f, 0.25f);
    add_sheep(world, 1.5f, -1.0f, 0.5f);
    world->state.release_timer = 0;  // the text shows, without the bar over it
    release_sprite_array();
    hm_alloc_arm(0);
    draw();
    long points = hm_alloc_points();
    // The bins (1 + 3 rows), two sheep, their links, and the status bitmap.
    ASSERT_EQ(points, 10);
    // The next frame of the same grid keeps the bins.
    hm_alloc_arm(0);
    draw();
    EXPECT_EQ(hm_alloc_points(), 6);
    int full_sheep = count_colour(target, 0, 0, 639, 479, COL_SHEEP);
    int full_text = count_colour(target, 0, 0, 639, 479, 1);
    ASSERT_GT(full_sheep, 0);
    ASSERT_GT(full_text, 0);
    for (long failing = 1; failing <= points; failing++) {
        SCOPED_TRACE(failing);
        clear_to_color(target, 9);
        release_sprite_array();
        hm_alloc_arm(failing);
        draw();
        hm_alloc_arm(0);
        EXPECT_EQ(sprite_bins()->inside, nullptr);
        EXPECT_EQ(sprite_bins()->data, nullptr);
        for (int d = 0; d < 4; d++) EXPECT_EQ(sprite_bins()->outside[d], nullptr);
        // The rest of the frame is all there.
        EXPECT_EQ(count_colour(target, 0, 0, 639, 479, 9), 0);
        EXPECT_EQ(count_colour(target, 0, 0, 639, 0, 0), 640);
        int sheep = count_colour(target, 0, 0, 639, 479, COL_SHEEP);
        int text = count_colour(target, 0, 0, 639, 479, 1);
        EXPECT_LE(sheep, full_sheep);
        // In order: the bins (4), the newest sheep and its link, the older
        // sheep and its links, and last the status bitmap. A failed link is
        // made again at the next corner in the same cell.
        if (failing <= 4) {
            EXPECT_EQ(sheep, 0);
        }
        if (failing == 5 || failing == 7) {
            EXPECT_LT(sheep, full_sheep);
        }
        if (failing == points) {
            EXPECT_EQ(text, 0);
            EXPECT_EQ(sheep, full_sheep);
        } else {
            EXPECT_EQ(text, full_text);
        }
    }
}

TEST_F(FrameTest, DrawsAStateBuiltFromALevelFile) {
    set_culling(false);  // the base under the eye lies below the view: counted as walked
    LEVELSET *set = load_levelset_text(
        "Drawing test\nLevels 1\nSize (3, 3)\n"
        "111\n000\n000\n"  // ground
        "000\n000\n000\n"  // blocks
        "000\n000\n000\n"  // tops
        "000\n000\n010\n"  // bases
        "Blowers 1\n(1, 0, 1) 2\n"
        "Sheep 5 Sheep Needed 3 Initial Sheep Delay 100 Sheep Interval 200\n"
        "Player (1, 2) 0\n");
    ASSERT_NE(set, nullptr);
    const DEAL deal = game_deal(0);
    STATE *s = init_state(&set->levels[0], &deal);
    ASSERT_NE(s, nullptr);
    start_recording();
    draw_level(target, s, draw_art());
    stop_recording();
    // The blower stands on the ground row, facing the eye, above the ground's top.
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, COL_BLOWER), 1000);
    EXPECT_GT(count_colour(target, 0, 0, 639, 479, COL_GROUND), 1000);
    EXPECT_EQ(count_colour(target, 0, 0, 639, 479, 9), 0);
    int bases = 0;
    for (const Drawn &d : drawn) bases += d.texture == texture(OBJ_BASE);
    EXPECT_EQ(bases, 1);
    shut_down_state(s);
    unload_levelset(set);
}

// A small moor with everything the renderer draws: columns of one to four
// blocks with slopes on top, a block in mid-fall, one hanging above a gap,
// pools with pens, blowers facing every way and sheep in cells, in the air
// and beyond the edges.
void build_moor(World *w, int size) {
    for (int cy = 0; cy < size; cy++)
        for (int cx = 0; cx < size; cx++) {
            int height = (cx * 7 + cy * 5 + cx * cy) % 5;
            if ((cx + 2 * cy) % 11 == 0) height = 0;
            std::vector<int> kinds(height, KIND_GROUND);
            if (height > 1 && (cx + cy) % 3 == 0) kinds.back() = KIND_SLOPE_AWAY + (cx + cy / 3) % 4;
            if (height > 2 && (cx * cy) % 4 == 1) kinds[height - 2] = KIND_BLOCK;
            stack(w, cx, cy, kinds);
            if (!height) w->level.base[cy][cx] = (cx + cy) % 2;
        }
    add_block(w, 2, 1, KIND_BLOCK, 5.4f);
    add_block(w, size - 2, 3, KIND_BLOCK, 6);
    for (int i = 0; i < 8; i++) add_blower(w, (i * 5) % size, (i * 3) % size, i % 4 + 1, i % 4);
    const float sheep[][3] = {{1.5f, 1.5f, 2.25f},
                              {3.0f, 2.5f, 3.25f},
                              {4.5f, 4.0f, 1.25f},
                              {-0.5f, 3.0f, 0.25f},
                              {size + 0.2f, 2.0f, 0.25f},
                              {2.0f, -0.3f, 0.25f},
                              {5.0f, size + 0.1f, 0.25f},
                              // high above their cells' columns
                              {0.5f, 0.5f, 4.0f},
                              {6.5f, 6.5f, 6.0f},
                              {9.5f, 2.5f, 5.5f},
                              {4.5f, 9.5f, 7.0f}};
    for (const auto &p : sheep) add_sheep(w, p[0], p[1], p[2]);
}

TEST_F(FrameTest, LeavingOutWhatCannotBeSeenChangesNoPixel) {
    // Every frame drawn twice, once leaving out what lies outside the view
    // or under nearer terrain and once drawing every cell in the painter's
    // order, from eyes all over a moor, every way, level, turning and
    // pitched; at two sizes and inside a narrowed clip.
    free_draw_datafile();
    make_draw_datafile(true);  // detailed textures, so any difference shows
    const int size = 24;
    remake(size, size, 0, 0, 0);
    build_moor(world, size);
    struct Target {
        int w, h;
        bool narrowed;
    } targets[] = {{640, 480, false}, {1024, 768, false}, {640, 480, true}};
    int frames = 0, culled = 0;
    for (const Target &t : targets) {
        BITMAP *seen = create_bitmap(t.w, t.h), *all = create_bitmap(t.w, t.h);
        for (int view = 0; view < 60; view++) {
            STATE &s = world->state;
            s.player_x = (view * 7) % size;
            s.player_y = (view * 5 + view / 12) % size;
            BLOCK *head = s.columns[s.player_y][s.player_x];
            s.player_z = head ? (int)(head->z + 1) + view % 2 : view % 3;
            s.player_dir = (uint8_t)(view % 4);
            s.turn_angle = (float)((view % 5) * 0.35 - 0.7);
            s.tilt = view % 3 == 0 ? 0 : (view % 3 == 1 ? 0.3f : -0.35f);
            s.bob_phase = (uint8_t)(view * 9 & 63);
            s.move_dir = (uint8_t)(view % 4), s.move_step = (uint8_t)(view % 7 * 3);
            long polygons[2];
            BITMAP *out[2] = {seen, all};
            for (int pass = 0; pass < 2; pass++) {
                set_culling(pass == 0);
                clear_to_color(out[pass], 9);
                if (t.narrowed) set_clip_rect(out[pass], 37, 21, 600, 450);
                start_recording();
                draw_level(out[pass], &s, draw_art());
                stop_recording();
                set_clip_rect(out[pass], 0, 0, t.w - 1, t.h - 1);
                polygons[pass] = (long)drawn.size();
            }
            int differ = 0;
            for (int py = 0; py < t.h; py++)
                if (memcmp(seen->line[py], all->line[py], t.w)) differ++;
            EXPECT_EQ(differ, 0) << t.w << "x" << t.h << (t.narrowed ? " narrowed" : "") << " view " << view;
            frames++;
            culled += polygons[0] < polygons[1];
        }
        destroy_bitmap(seen);
        destroy_bitmap(all);
    }
    EXPECT_EQ(frames, 180);
    // Much of the moor lies behind or beside most eyes: something is left out.
    EXPECT_GT(culled, 150);
}

// Draws the state into seen (640 x 480) leaving out what the renderer takes
// as hidden, and into all cell by cell; the rows in which the two differ.
static int rows_differing_both_ways(BITMAP *seen, BITMAP *all, const STATE *state) {
    BITMAP *out[2] = {seen, all};
    for (int pass = 0; pass < 2; pass++) {
        set_culling(pass == 0);
        clear_to_color(out[pass], 9);
        draw_level(out[pass], state, draw_art());
    }
    set_culling(true);
    int differ = 0;
    for (int py = 0; py < 480; py++)
        if (memcmp(seen->line[py], all->line[py], 640)) differ++;
    return differ;
}

TEST_F(FrameTest, ColumnsThatRiseOrFallBetweenFramesShowAsTheyStandNow) {
    // A wall across a long grid hides everything behind it; then a column
    // far behind rises above it (a drop), falls back (digging, falling),
    // and a sheep climbs over it. Every frame is drawn both ways: what was
    // hidden in one frame must not be taken as hidden in the next.
    free_draw_datafile();
    make_draw_datafile(true);
    const int size = 40;
    remake(size, size, 20, 36, 0);
    for (int cx = 0; cx < size; cx++) stack(world, cx, 30, {KIND_GROUND, KIND_GROUND});
    add_block(world, 20, 3, KIND_BLOCK, 0);
    BITMAP *seen = create_bitmap(640, 480), *all = create_bitmap(640, 480);
    auto both_ways = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(rows_differing_both_ways(seen, all, &world->state), 0);
        return count_colour(seen, 0, 0, 639, 479, COL_BLOCK) + count_colour(seen, 0, 0, 639, 479, 40);
    };
    int hidden = both_ways("behind the wall");
    for (int z = 1; z <= 12; z++) add_block(world, 20, 3, KIND_BLOCK, (float)z);
    int risen = both_ways("risen above it");
    EXPECT_GT(risen, hidden);
    // Dug down to two blocks, the upper one falling.
    set_column(&world->state, 20, 3, {{KIND_BLOCK, 3.5f}, {KIND_BLOCK, 0}});
    EXPECT_EQ(both_ways("dug and falling behind it"), hidden);
    SHEEP *sheep = add_sheep(world, 20.5f, 3.5f, 9.0f);
    both_ways("a sheep above it");
    EXPECT_GT(count_colour(seen, 0, 0, 639, 479, COL_SHEEP), 0);
    // Down behind the wall again: nothing of the last frame's bins is left.
    sheep->z = 0.5f;
    both_ways("the sheep behind it");
    EXPECT_EQ(count_colour(seen, 0, 0, 639, 479, COL_SHEEP), 0);
    destroy_bitmap(seen);
    destroy_bitmap(all);
}

// A 40 x 40 level (width w) with a wall of two ground cubes across row 30
// between the eye at (20, 36), facing away, and cell (tx, 3), whose column
// of tall ground cubes the wall hides; cell (20, 4) as high, for a cursor
// that drops onto it. Its blower stands in a corner.
std::string walled_level(int w, int tx, char tall) {
    std::string text = "Size (" + std::to_string(w) + ", 40)\n";
    for (int y = 0; y < 40; y++) {
        std::string row(w, '0');
        if (y == 30) row.assign(w, '2');
        if (y == 3) row[tx] = tall;
        if (y == 4) row[20] = '8';
        text += row + "\n";
    }
    for (int grid = 0; grid < 3; grid++)
        for (int y = 0; y < 40; y++) text += std::string(w, '0') + "\n";
    text += "Blowers 1\n(0, 0, 0) 0\n";
    return text + "Sheep 1 Sheep Needed 1 Initial Sheep Delay 1000 Sheep Interval 200\nPlayer (20, 36) 0\n";
}

TEST_F(FrameTest, ColumnsChangedThroughTheLogicShowInTheNextFrame) {
    // The renderer keeps what it read of a state's columns from frame to
    // frame while the logic says they are unchanged. Each way the logic can
    // raise a column or a blower behind the wall must say so: every frame
    // drawn leaving out what it takes as hidden must be the one drawn cell
    // by cell, and the change must show.
    free_draw_datafile();
    make_draw_datafile(true);
    LEVELSET *set = load_levelset_text("Drawing test\nLevels 2\n" + walled_level(40, 20, '8') +
                                       walled_level(41, 40, 'C'));
    ASSERT_NE(set, nullptr);
    LEVEL *level = &set->levels[0];
    const DEAL deal = game_deal(0);
    STATE *s = init_state(level, &deal), *base = init_state(level, &deal), *risen = init_state(level, &deal);
    ASSERT_TRUE(s && base && risen);
    // The editor changes its level in place, then brings the state up to
    // date with it.
    auto edit_column = [](STATE *state, LEVEL *level, int height) {
        level->ground[3][20] = (uint8_t)height;
        ASSERT_TRUE(rebuild_column(state, level, 20, 3));
        level->ground[3][20] = 8;
    };
    edit_column(risen, level, 12);
    BITMAP *seen = create_bitmap(640, 480), *all = create_bitmap(640, 480), *before = create_bitmap(640, 480);
    auto both_ways = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(rows_differing_both_ways(seen, all, s), 0);
    };
    auto changed_rows = [&] {
        int n = 0;
        for (int py = 0; py < 480; py++) n += memcmp(seen->line[py], before->line[py], 640) != 0;
        return n;
    };
    struct Step {
        const char *name;
        void (*raise)(STATE *s, const STATE *risen, LEVEL *level);
    } steps[] = {
        {"a block dropped onto it",
         [](STATE *s, const STATE *, LEVEL *) {
             s->player_y = 4, s->player_z = 8;
             INPUT drop{};
             drop.action = 1;
             update_logic(s, drop);
             update_logic(s, INPUT{});
             s->player_y = 36, s->player_z = 0;
         }},
        {"a risen state copied in", [](STATE *s, const STATE *risen, LEVEL *) { copy_state(s, risen); }},
        {"its column rebuilt from the level edited",
         [](STATE *s, const STATE *, LEVEL *level) {
             level->ground[3][20] = 12;
             rebuild_column(s, level, 20, 3);
             level->ground[3][20] = 8;
         }},
        {"a blower raised in the level edited",
         [](STATE *s, const STATE *, LEVEL *level) {
             level->blowers[0] = BLOWER{20, 2, 12, 0};
             relink_blowers(s, level);
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        level->blowers[0] = BLOWER{0, 0, 0, 0};
        ASSERT_TRUE(relink_blowers(s, level));
        ASSERT_NE(copy_state(s, base), nullptr);
        both_ways("behind the wall");
        blit(seen, before, 0, 0, 0, 0, 640, 480);
        step.raise(s, risen, level);
        both_ways("risen above it");
        EXPECT_GT(changed_rows(), 0);
    }
    // A state grown by a column, tall behind the wall: the grid is no longer
    // the size its heights were read at.
    ASSERT_NE(copy_state(s, base), nullptr);
    both_ways("behind the wall");
    blit(seen, before, 0, 0, 0, 0, 640, 480);
    ASSERT_TRUE(reshape_state(s, &set->levels[1]));
    both_ways("grown");
    EXPECT_GT(changed_rows(), 0);
    destroy_bitmap(seen);
    destroy_bitmap(all);
    destroy_bitmap(before);
    shut_down_state(s);
    shut_down_state(base);
    shut_down_state(risen);
    unload_levelset(set);
}

}  // namespace
