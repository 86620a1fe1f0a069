// What the renderer's tests may reach inside the draw module: its records,
// the building blocks of a frame and a few hooks into its working state.
// The game itself calls draw_level only.
#pragma once

#include <allegro.h>

#include "datafile.h"
#include "records.h"

namespace hmdraw {

// A camera-facing billboard of one frame.
struct SPRITE {
    SPRITE *next;      // next billboard of the frame (the list that owns them)
    V3D_f corners[4];  // world space: top left, bottom left, bottom right, top right
    BITMAP *texture;   // drawn masked
};

// One entry of a bin; the sprite is shared between bins, not owned.
struct SPRITE_LIST {
    SPRITE_LIST *next;
    SPRITE *sprite;
};

// The bins of one frame: a list head per cell and one per region beyond
// each edge of the grid (by direction code). All null between frames.
struct SPRITE_BINS {
    SPRITE *data;           // every billboard of the frame, for freeing
    SPRITE_LIST ***inside;  // [y][x]; null when allocation failed
    SPRITE_LIST *outside[4];
};

// The eye of one frame.
struct CAMERA {
    float xc, yc, zc;  // the eye, in world units
    int xi, yi;        // the eye's column and row, clamped to 0..w and 0..h
    float xr, yr;      // the camera's right in world space
    float xd, yd, zd;  // the camera's down in world space, unstretched
    MATRIX_f matrix;   // world to camera
};

// ---- Hooks into the working state ----
// Starts a frame as draw_level does: the target, the state, the pictures,
// the viewport and the camera.
void begin_frame(BITMAP *bmp, const STATE *state, const ARTWORK *art);
// The camera of the frame begun; a test may move the eye before drawing.
CAMERA *camera(void);
// The cell that the cell functions draw.
void set_cell(int x, int y);
// The caller's polygon (8 vertices) and its fixed pointers.
V3D_f *polygon(void);
V3D_f **polygon_pointers(void);
// render_polygon's output: the clipped polygon on the screen.
const V3D_f *clipped(void);
SPRITE_BINS *sprite_bins(void);
// Probes that see every polygon as it reaches render_polygon (in camera
// space) and the start of every drawing function, with the cell drawn.
typedef void (*POLYGON_PROBE)(int x, int y, int vc, V3D_f *vertices[], int type, BITMAP *texture);
typedef void (*CALL_PROBE)(const char *function, int x, int y);
void set_probes(POLYGON_PROBE polygon, CALL_PROBE call);
// Whether draw_level draws the scene near to far, leaving out what cannot
// be seen (it does unless told otherwise). Off, every cell is drawn in the
// painter's order as it is walked, with the library's filler, which is what
// tests of that order look at.
void set_culling(bool on);

// ---- Camera and polygon path ----
void render_polygon(int vc, V3D_f *vertices[], int type, BITMAP *texture);
int anticlockwise(void);
int clip_low_x(V3D_f *in, float limit, V3D_f *outv, int n, int *flags);
int clip_high_x(V3D_f *in, float limit, V3D_f *outv, int n, int *flags);
int clip_low_y(V3D_f *in, float limit, V3D_f *outv, int n, int *flags);
int clip_high_y(V3D_f *in, float limit, V3D_f *outv, int n, int *flags);

// ---- Sprite bins ----
void create_sprite_array(void);
void add_sprite(float px, float py, float pz, float half_width, float half_height, BITMAP *texture);
void link_sprite_at(SPRITE *s, int cx, int cy);
void link_sprite(SPRITE *s, SPRITE_LIST **bin);
void draw_sprites(SPRITE_LIST **bin, int (*clip)(SPRITE_LIST *node));
int sprite_clip_tile(SPRITE_LIST *node);
int sprite_clip_away(SPRITE_LIST *node);
int sprite_clip_towards(SPRITE_LIST *node);
int sprite_clip_left(SPRITE_LIST *node);
int sprite_clip_right(SPRITE_LIST *node);
void free_sprite_list(SPRITE_LIST *p);
// Empties the bins of the frame; their storage is kept for the next frame
// of a grid of the same size.
void destroy_sprite_array(void);
// Frees the bins' storage kept between frames.
void release_sprite_array(void);

// ---- Terrain and blowers (of the cell set last) ----
void draw_water(void);
void draw_base(void);
void draw_lower_tile(const BLOCK *b);
void draw_tile(void);
void draw_left_wall(void);
void draw_right_wall(void);
void draw_away_wall(void);
void draw_towards_wall(void);
void draw_left_blowers(void);
void draw_right_blowers(void);
void draw_away_blowers(void);
void draw_towards_blowers(void);

}  // namespace hmdraw
