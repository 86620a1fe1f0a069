// Sheep: balls that roll out of the blowers, and their collision with the
// terrain.
#pragma once

#include "records.h"

struct SHEEP {
    SHEEP *next;  // older
    SHEEP *prev;  // newer
    float x, y, z;
    float vx, vy, vz;
};

// Releases, moves, saves and loses sheep; 1 on the tick that ends the level.
int update_sheep(STATE *state);

// Top block of a cell's column; null for an empty cell or one off the grid.
BLOCK *get_block_at(STATE *state, int cx, int cy);

void point_collision(SHEEP *s, float px, float py, float pz);
void edge_collision(float ea, float eb, float *a, float *b, float *va, float *vb);
void arbitrary_edge_collision(SHEEP *s, float px, float py, float pz, float dx, float dy, float dz);
void arbitrary_finite_edge_collision(SHEEP *s, float px, float py, float pz, float dx, float dy, float dz,
                                     float len);
void left_slope_collision(SHEEP *s, int cx, int cy, float b);
void right_slope_collision(SHEEP *s, int cx, int cy, float b);
void away_slope_collision(SHEEP *s, int cx, int cy, float b);
void towards_slope_collision(SHEEP *s, int cx, int cy, float b);
