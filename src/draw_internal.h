// Drawing internals: the draw module's shared state and its building blocks.
// Only draw.cpp and the tests include this; the game itself calls draw_level.
#pragma once

#include <allegro.h>

#include "records.h"

namespace hmdraw {

// A camera-facing billboard of one frame.
struct SPRITE {
    SPRITE *next;        // next billboard of the frame (the list that owns them)
    V3D_f corners[4];    // world space: top left, bottom left, bottom right, top right
    BITMAP *texture;     // drawn masked
};

// One entry of a bin; the sprite is shared between bins, not owned.
struct SPRITE_LIST {
    SPRITE_LIST *next;
    SPRITE *sprite;
};

// ---- Module state (rebuilt every frame) ----
extern BITMAP *bmp;
extern STATE *state;
extern float xc, yc, zc;   // the eye, in world units
extern int xi;             // the eye's column, clamped to 0..w
extern float xr, yr;       // camera right in world space
extern float xd, yd, zd;   // camera down in world space, unstretched
extern MATRIX_f camera;    // world to camera
extern int x, y;           // the cell being drawn
extern V3D_f vtx[8];
extern V3D_f *vtxp[8];
extern V3D_f vtc[13];
extern V3D_f *vtcp[13];
extern V3D_f vtt[13];
extern V3D_f *vttp[13];
extern int out[13];

extern SPRITE *spritedata;
extern SPRITE_LIST ***spriteinside;   // [y][x], null between frames
extern SPRITE_LIST *spriteoutside[4]; // by direction code

// ---- Camera and polygon path ----
// Sets the viewport and the camera from bmp and state; returns the camera row
// (clamped to 0..h).
int setup_camera(void);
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
void destroy_sprite_array(void);

// ---- Terrain and blowers (the cell is x, y) ----
void draw_water(void);
void draw_base(void);
void draw_lower_tile(BLOCK *b);
void draw_tile(void);
void draw_left_wall(void);
void draw_right_wall(void);
void draw_away_wall(void);
void draw_towards_wall(void);
void draw_left_blowers(void);
void draw_right_blowers(void);
void draw_away_blowers(void);
void draw_towards_blowers(void);

// ---- Probes for the tests; null in the game ----
// Sees every polygon as it reaches render_polygon, in camera space.
extern void (*polygon_probe)(int vc, V3D_f *vertices[], int type, BITMAP *texture);
// Told the name of each drawing function of a cell (and of draw_water and
// draw_sprites) as it starts.
extern void (*call_probe)(const char *function);

}  // namespace hmdraw
