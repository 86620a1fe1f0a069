#include "draw.h"

// Placeholder until the renderer lands.
void draw_level(BITMAP *bmp, STATE *) { clear_to_color(bmp, 4); }
