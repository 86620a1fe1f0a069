// Helpers for the renderer's tests: a small data file built in memory, a
// hand-made level and game state, and a recorder of what the renderer does.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile.h"
#include "draw_hooks.h"
#include "records.h"
#include "sheep.h"
#include "support.h"

// Solid colours of the pictures in the test data file. The sheep and the
// blower picture have a transparent (0) border; the sideways slope's preview
// is split into a left and a right half so that mirroring shows.
enum {
    COL_BLOWER = 20,
    COL_BLOCK = 21,
    COL_GROUND = 22,
    COL_BASE = 23,
    COL_PREVIEW_AWAY = 24,
    COL_PREVIEW_CUBE = 25,
    COL_PREVIEW_SIDE_LEFT = 26,   // left half of OBJ_PREVIEW_LEFT
    COL_PREVIEW_SIDE_RIGHT = 27,  // right half of OBJ_PREVIEW_LEFT
    COL_PREVIEW_TOWARDS = 28,
    COL_SHEEP = 29,
    COL_WATER = 30,
};

// Builds the objects the renderer uses (plus the end marker) and points
// the global dat at them. patterned draws textures with visible detail.
void make_draw_datafile(bool patterned = false);
void free_draw_datafile(void);
// The pictures of that data file as the renderer takes them, as they are
// now (a test may swap one).
const ARTWORK *draw_art(void);

// A level and its state, made by the tests' one world builder (HandWorld)
// with the cursor and a flow of sheep as the renderer's tests expect.
struct World {
    HandWorld hand;
    LEVEL &level;
    STATE &state;
    World(int w, int h) : hand(w, h), level(hand.level), state(hand.state) {}
};

// w x h empty cells, cursor at (px, py) facing dir at height 0, a countdown
// of 100 ticks before the first of 10 sheep.
World *make_world(int w, int h, int px, int py, int dir);
void free_world(World *world);
// Inserts a block into a cell's column, keeping it ordered from the top down.
BLOCK *add_block(World *world, int cx, int cy, int kind, float z);
// Stacks blocks from height 0 up, bottom first.
void stack(World *world, int cx, int cy, std::vector<int> kinds_bottom_up);
void add_blower(World *world, int cx, int cy, int z, int dir);
SHEEP *add_sheep(World *world, float sx, float sy, float sz);

// What the renderer did, seen through its probes.
struct Drawn {
    std::string function;  // the drawing function running when it was drawn
    int call;              // index of that call in calls, -1 before any
    int cx, cy;            // the cell x, y at that moment
    int type;
    BITMAP *texture;
    std::vector<V3D_f> cam;    // as handed to render_polygon
    std::vector<V3D_f> world;  // the same, taken back to world space
};
struct Call {
    std::string function;
    int cx, cy;
};
extern std::vector<Drawn> drawn;
extern std::vector<Call> calls;
void start_recording(void);
void stop_recording(void);

// World point of a camera-space point under the current camera.
void camera_to_world(const V3D_f &c, float *wx, float *wy, float *wz);

// Counts the pixels of one colour in a rectangle (inclusive corners).
int count_colour(BITMAP *b, int x1, int y1, int x2, int y2, int colour);

// What every renderer test starts from: the test data file, a 640 x 480
// target cleared to one colour, and a hand-made world; all freed afterwards.
struct DrawTest : ::testing::Test {
    BITMAP *target = nullptr;
    World *world = nullptr;

    void open_frame(int background, int w, int h, int px, int py, int dir);
    // Replaces the world with a fresh one.
    void remake(int w, int h, int px, int py, int dir);
    void TearDown() override;
    BITMAP *texture(DATAFILE_OBJECT_INDEX object);
};
