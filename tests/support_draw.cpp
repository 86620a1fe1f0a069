/*
 * Sets up what the renderer's tests draw and records what the renderer does. Pictures and a
 * palette go into a static object table that dat is pointed at, and worlds are built through
 * HandWorld. Two probes then fill calls and drawn: a call report names the current function, and
 * polygons reported after it are filed under that name, with their vertices also taken back to
 * world space. The fixture ties these together and undoes them after a test.
 */
#include "support_draw.h"

#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "datafile.h"
#include "support.h"

static DATAFILE objects[OBJ_COUNT + 1];
static PALETTE palette;

static BITMAP *solid(int w, int h, int colour) {
    BITMAP *b = create_bitmap(w, h);
    clear_to_color(b, colour);
    return b;
}

// A picture with a border and a cross, so that faces show their edges.
static BITMAP *framed(int colour, int ink) {
    BITMAP *b = solid(256, 256, colour);
    // Six nested outlines make a border 6 pixels thick, from 0..255 down to 5..250.
    for (int i = 0; i < 6; i++) rect(b, i, i, 255 - i, 255 - i, ink);
    line(b, 0, 0, 255, 255, ink);
    line(b, 0, 255, 255, 0, ink);
    return b;
}

void make_draw_datafile(bool patterned) {
    // Clears the old pointers without destroying their bitmaps, so free_draw_datafile must run
    // before a second call.
    memset(objects, 0, sizeof objects);
    for (int i = 0; i < OBJ_PALETTE; i++) objects[i].type = DAT_BITMAP;

    BITMAP *blower = solid(256, 256, 0);
    rectfill(blower, 32, 32, 223, 223, COL_BLOWER);
    objects[OBJ_BLOWER].dat = blower;
    if (patterned) {
        objects[OBJ_BLOCK].dat = framed(COL_BLOCK, 40);
        objects[OBJ_GROUND].dat = framed(COL_GROUND, 41);
        objects[OBJ_BASE].dat = framed(COL_BASE, 42);
    } else {
        objects[OBJ_BLOCK].dat = solid(256, 256, COL_BLOCK);
        objects[OBJ_GROUND].dat = solid(256, 256, COL_GROUND);
        objects[OBJ_BASE].dat = solid(256, 256, COL_BASE);
    }
    objects[OBJ_PREVIEW_AWAY].dat = solid(256, 256, COL_PREVIEW_AWAY);
    objects[OBJ_PREVIEW_CUBE].dat = solid(256, 256, COL_PREVIEW_CUBE);
    BITMAP *side = solid(256, 256, COL_PREVIEW_SIDE_LEFT);
    rectfill(side, 128, 0, 255, 255, COL_PREVIEW_SIDE_RIGHT);
    objects[OBJ_PREVIEW_LEFT].dat = side;
    objects[OBJ_PREVIEW_TOWARDS].dat = solid(256, 256, COL_PREVIEW_TOWARDS);
    BITMAP *sheep = solid(256, 256, 0);
    circlefill(sheep, 128, 128, 100, COL_SHEEP);
    objects[OBJ_SHEEP].dat = sheep;
    BITMAP *water = solid(64, 64, COL_WATER);
    if (patterned) {
        for (int i = 0; i < 64; i += 8) hline(water, 0, i, 63, 43);
    }
    objects[OBJ_WATER].dat = water;

    // A palette in which every colour the tests look at is told apart.
    for (int i = 0; i < PAL_SIZE; i++) {
        // The odd factors give 64 different values per component before the pattern repeats, so
        // entry 1 is (7, 13, 29) and so is entry 65. The entries set by hand below must come after
        // this loop, or it would overwrite them.
        palette[i].r = (unsigned char)((i * 7) & 63);
        palette[i].g = (unsigned char)((i * 13) & 63);
        palette[i].b = (unsigned char)((i * 29) & 63);
        palette[i].filler = 0;
    }
    const RGB fixed[] = {{0, 0, 0, 0}, {63, 63, 63, 0}, {63, 20, 10, 0}, {10, 30, 12, 0}, {20, 40, 63, 0}};
    for (int i = 0; i < 5; i++) palette[i] = fixed[i];
    palette[COL_BLOCK] = {40, 30, 20, 0};
    palette[COL_GROUND] = {25, 18, 10, 0};
    palette[COL_BASE] = {50, 50, 20, 0};
    palette[COL_WATER] = {10, 20, 50, 0};
    palette[COL_SHEEP] = {60, 60, 58, 0};
    palette[COL_BLOWER] = {60, 10, 50, 0};
    palette[40] = {20, 15, 10, 0};
    palette[41] = {12, 8, 4, 0};
    palette[42] = {30, 30, 5, 0};
    palette[43] = {30, 40, 63, 0};
    objects[OBJ_PALETTE].dat = palette;
    objects[OBJ_PALETTE].type = DAT_PALETTE;
    objects[OBJ_COUNT].type = DAT_END;
    dat = objects;
}

void free_draw_datafile(void) {
    for (int i = 0; i < OBJ_PALETTE; i++) {
        // Frees whatever picture is in the slot now; a test that swapped one has to destroy the
        // picture it took out.
        if (objects[i].dat) destroy_bitmap((BITMAP *)objects[i].dat);
        objects[i].dat = nullptr;
    }
    dat = nullptr;
}

const ARTWORK *draw_art(void) {
    // Rebuilt on each call into the same storage, so an earlier pointer sees the new contents too.
    static ARTWORK art;
    art = datafile_artwork(objects);
    return &art;
}

World *make_world(int w, int h, int px, int py, int dir) {
    World *world = new World(w, h);
    world->hand.sheep_flow(10, 100, 60);
    LEVEL &l = world->level;
    l.sheep_needed = 5;
    l.player_x = (uint8_t)px;
    l.player_y = (uint8_t)py;
    l.player_dir = (uint8_t)dir;
    STATE &s = world->state;
    s.player_x = px;
    s.player_y = py;
    s.player_dir = (uint8_t)dir;
    for (int i = 0; i < 5; i++) s.pipeline[i] = KIND_BLOCK;
    return world;
}

void free_world(World *world) { delete world; }

BLOCK *add_block(World *world, int cx, int cy, int kind, float z) {
    return world->hand.insert_block(cx, cy, kind, z);
}

void stack(World *world, int cx, int cy, std::vector<int> kinds_bottom_up) {
    for (size_t i = 0; i < kinds_bottom_up.size(); i++)
        add_block(world, cx, cy, kinds_bottom_up[i], (float)i);
}

void add_blower(World *world, int cx, int cy, int z, int dir) { world->hand.add_blower(cx, cy, z, dir); }

SHEEP *add_sheep(World *world, float sx, float sy, float sz) {
    return world->hand.add_sheep(sx, sy, sz, 0, 0, 0);
}

std::vector<Drawn> drawn;
std::vector<Call> calls;
static std::string current_function;

void camera_to_world(const V3D_f &c, float *wx, float *wy, float *wz) {
    // The matrix takes world to camera as c = M w + t, so this subtracts t and solves the 3 x 3
    // system for w. A matrix with determinant 0 has no single answer, and the division by det then
    // gives no usable point.
    const MATRIX_f &m = hmdraw::camera()->matrix;
    double a[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) a[i][j] = m.v[i][j];
    double r[3] = {c.x - m.t[0], c.y - m.t[1], c.z - m.t[2]};
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                 a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                 a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // Cramer's rule, one column at a time.
    double res[3];
    for (int k = 0; k < 3; k++) {
        double b[3][3];
        // Column k of the matrix gives way to the right-hand side; the determinant of that over
        // det is component k.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) b[i][j] = j == k ? r[i] : a[i][j];
        res[k] = (b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                  b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                  b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0])) /
                 det;
    }
    *wx = (float)res[0];
    *wy = (float)res[1];
    *wz = (float)res[2];
}

static void on_polygon(int cx, int cy, int vc, V3D_f *vertices[], int type, BITMAP *texture) {
    Drawn d;
    d.function = current_function;
    // The newest call; with calls still empty this is 0 - 1 = -1.
    d.call = (int)calls.size() - 1;
    d.cx = cx;
    d.cy = cy;
    d.type = type;
    d.texture = texture;
    for (int i = 0; i < vc; i++) {
        d.cam.push_back(*vertices[i]);
        // Starts as a full copy so that the texture coordinates and colour carry over; x, y and z
        // are replaced next.
        V3D_f w = *vertices[i];
        camera_to_world(*vertices[i], &w.x, &w.y, &w.z);
        d.world.push_back(w);
    }
    drawn.push_back(d);
}

static void on_call(const char *function, int cx, int cy) {
    // Stays until the next report: when a nested function returns, nothing puts the caller's name
    // back.
    current_function = function;
    calls.push_back({function, cx, cy});
}

void start_recording(void) {
    drawn.clear();
    calls.clear();
    current_function.clear();
    hmdraw::set_probes(on_polygon, on_call);
}

void stop_recording(void) { hmdraw::set_probes(nullptr, nullptr); }

int count_colour(BITMAP *b, int x1, int y1, int x2, int y2, int colour) {
    int n = 0;
    // getpixel gives -1 outside the bitmap, so a rectangle reaching past the edge counts just the
    // part inside.
    for (int py = y1; py <= y2; py++)
        for (int px = x1; px <= x2; px++)
            if (getpixel(b, px, py) == colour) n++;
    return n;
}

void DrawTest::open_frame(int background, int w, int h, int px, int py, int dir) {
    start_allegro_headless();
    make_draw_datafile();
    target = create_bitmap(640, 480);
    clear_to_color(target, background);
    world = make_world(w, h, px, py, dir);
}

void DrawTest::remake(int w, int h, int px, int py, int dir) {
    free_world(world);
    world = make_world(w, h, px, py, dir);
}

void DrawTest::TearDown() {
    // Probes and culling are set in the renderer, not in the fixture, so they are put back here or
    // the next test would inherit them.
    stop_recording();
    hmdraw::set_culling(true);
    hm_alloc_arm(0);
    hmdraw::destroy_sprite_array();
    // A test that never opened a frame leaves world and target null, which delete and
    // destroy_bitmap accept.
    free_world(world);
    world = nullptr;
    destroy_bitmap(target);
    free_draw_datafile();
}

BITMAP *DrawTest::texture(DATAFILE_OBJECT_INDEX object) { return (BITMAP *)dat[object].dat; }
