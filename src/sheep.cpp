#include "sheep.h"

// Placeholder until the sheep land.
int update_sheep(STATE *) { return 0; }
BLOCK *get_block_at(STATE *, int, int) { return nullptr; }
void point_collision(SHEEP *, float, float, float) {}
void edge_collision(float, float, float *, float *, float *, float *) {}
void arbitrary_edge_collision(SHEEP *, float, float, float, float, float, float) {}
void arbitrary_finite_edge_collision(SHEEP *, float, float, float, float, float, float, float) {}
void left_slope_collision(SHEEP *, int, int, float) {}
void right_slope_collision(SHEEP *, int, int, float) {}
void away_slope_collision(SHEEP *, int, int, float) {}
void towards_slope_collision(SHEEP *, int, int, float) {}
