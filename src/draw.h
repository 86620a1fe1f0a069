// The first-person view of a level and its heads-up display.
#pragma once

#include <allegro.h>

#include "records.h"

// Draws one frame of play into bmp, inside its clip rectangle.
void draw_level(BITMAP *bmp, STATE *state);
